// net/netlink/datagram_pending.h: the datagram receive calls netlink uses,
// until their owner's header declares them; removed then.
#pragma once
#include <orvane/types.h>
extern "C" {
struct sock;
struct skbuff;
struct iovec;
struct file;
struct socket;
struct poll_hook;
struct skbuff *skb_recv_datagram(struct sock *sk, unsigned flags, int noblock, int *err);
void skb_free_datagram(struct sock *sk, struct skbuff *skb);
int skb_copy_datagram_iovec(const struct skbuff *from, int offset, struct iovec *to, int size);
unsigned int datagram_poll(struct file *file, struct socket *sock, struct poll_hook *wait);
}
