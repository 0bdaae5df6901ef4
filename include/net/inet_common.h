// include/net/inet_common.h: the PF_INET family's socket calls
// (net/ipv4/af_inet.cpp) that transports, ICMP and start-up share, and the
// datagram connect of UDP and raw sockets (net/ipv4/datagram.cpp).
#pragma once
#include <orvane/types.h>
#include <orvane/io_buf.h>

extern "C" {
struct socket;
struct sock;
struct sockaddr;
struct kiocb;
struct msghdr;
struct page;
struct net_namespace;
struct socket_ops;
struct net_family_entry;
struct ip_dst;
struct flow_key;

extern const struct socket_ops inet_stream_ops;
extern const struct socket_ops inet_dgram_ops;
extern const struct socket_ops inet_raw_socket_ops;
extern const struct net_family_entry inet_family_entry;

// A random non-zero key of the connection hash; 0 until the first stream
// socket is created.
extern u32 inet_ehash_secret;
void build_ehash_secret(void);

int inet_socket_create(struct net_namespace *net, struct socket *sock, int protocol);
int inet_release(struct socket *sock);
int inet_bind(struct socket *sock, struct sockaddr *uaddr, int addr_len);
int inet_dgram_connect(struct socket *sock, struct sockaddr *uaddr, int addr_len, int flags);
int inet_stream_connect(struct socket *sock, struct sockaddr *uaddr, int addr_len, int flags);
int inet_listen(struct socket *sock, int backlog);
int inet_accept(struct socket *sock, struct socket *newsock, int flags);
int inet_getname(struct socket *sock, struct sockaddr *uaddr, int *uaddr_len, int peer);
int inet_shutdown(struct socket *sock, int how);
int inet_sendmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *msg, size_t size);
ssize_t inet_send_page(struct socket *sock, struct page *page, int offset, size_t size, int flags);
int inet_ioctl(struct socket *sock, unsigned int cmd, io_buf arg);
// Gives an unbound socket a local port: 0, or -EAGAIN.
int inet_bind_ephemeral(struct sock *sk);
int inet_sk_rebuild_header(struct sock *sk);
int inet_sk_reselect_saddr(struct sock *sk);
void inet_sock_destruct(struct sock *sk);
// A kernel socket input never finds, living in net.
int inet_ctl_sock_create(struct sock **sk, unsigned short family, unsigned short type, unsigned char protocol,
			 struct net_namespace *net);

// Datagram connect of UDP, UDP-Lite and raw sockets.
int ip4_datagram_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len);
// The flow of a socket's packets to daddr:dport from saddr through oif.
void ip4_sk_flow(struct sock *sk, struct flow_key *fl, int oif, __be32 daddr, __be32 saddr, __be16 dport);
// The output route of a socket's flow; an unset destination or source is
// first taken from a plain lookup. 0 or an error.
// flags: the IPsec lookup's (XFRM_LKUP_WAIT only where the caller may sleep).
int ip4_route_connect(struct net_namespace *net, struct ip_dst **rp, struct flow_key *fl, struct sock *sk,
		      int flags);
}
