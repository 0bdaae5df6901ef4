// include/net/sock.h: what the socket-buffer core asks of the generic
// socket core (net/core/sock.cpp).
#pragma once

extern "C" {
struct skbuff;
struct sock;

// The socket buffer limits of net.core (net/core/sysctl_net_core.cpp).
extern int sysctl_wmem_max;
extern int sysctl_rmem_max;
extern int sysctl_wmem_default;
extern int sysctl_rmem_default;
extern int sysctl_optmem_max;

// Charges skb to sk's send allocation; its destructor gives it back.
void skb_set_owner_w(struct skbuff *skb, struct sock *sk);
}
