// What the Unix-domain files share among themselves: the send, receive and
// poll operations of net/unix/unix_data.cpp, named in the operation tables
// of net/unix/af_unix.cpp.
#pragma once
#include <net/af_unix.h>
#include <orvane/net.h>

extern "C" {
struct kiocb;
struct msghdr;
struct poll_hook;

int unix_stream_sendmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *msg, size_t len);
int unix_stream_recvmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *msg, size_t size, int flags);
int unix_dgram_sendmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *msg, size_t len);
int unix_dgram_recvmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *msg, size_t size, int flags);
int unix_seqpacket_sendmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *msg, size_t len);
int unix_seqpacket_recvmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *msg, size_t size, int flags);
unsigned int unix_stream_poll(struct file *file, struct socket *sock, struct poll_hook *wait);
unsigned int unix_dgram_poll(struct file *file, struct socket *sock, struct poll_hook *wait);

// Waits on other's peer wait queue while its receive queue is full; called
// with other's state lock held, which it drops. The time left.
long unix_wait_for_peer(struct sock *other, long timeo);
// More queued packets than the socket's backlog allows.
static inline bool unix_recvq_full(const struct sock *sk) { return skb_queue_len(&sk->receive_queue) > sk->max_ack_backlog; }
}
