// include/net/sock.h: what the socket-buffer core asks of the generic
// socket core (net/core/sock.cpp).
#pragma once

extern "C" {
struct skbuff;
struct sock;

// Charges skb to sk's send allocation; its destructor gives it back.
void skb_set_owner_w(struct skbuff *skb, struct sock *sk);
}
