// include/net/inet_diag.h: socket monitoring over netlink
// (net/ipv4/inet_diag.cpp): the handlers a transport registers to have its
// connection sockets listed and looked up; TCP's is net/ipv4/tcp_diag.cpp.
#pragma once
#include <orvane/types.h>
#include <orvane/abi/inet_diag.h>

extern "C" {
struct sock;
struct skbuff;
struct inet_hashinfo;
struct netlink_msg_header;

struct inet_diag_provider {
	struct inet_hashinfo *idiag_hashinfo;
	// Fills the reply's queue sizes and, with info, the protocol record.
	void (*idiag_get_info)(struct sock *sk, struct inet_diag_msg *r, void *info);
	u16 idiag_info_size;
	u16 idiag_type;
};

// 0, -EINVAL for a type of INET_DIAG_GETSOCK_MAX or more, -EEXIST when
// the type is taken.
int inet_diag_register(const struct inet_diag_provider *h);
void inet_diag_unregister(const struct inet_diag_provider *h);
void inet_diag_netlink_input(struct skbuff *skb);
int inet_diag_handle_msg(struct skbuff *skb, struct netlink_msg_header *nlh);
int inet_diag_setup(void);

// What one candidate socket shows the filter program.
struct inet_diag_match_entry {
	const u32 *saddr;
	const u32 *daddr;
	u16 sport; // host order
	u16 dport;
	u16 family;
	u16 userlocks; // 0 for TIME-WAIT and request entries
};
// Whether a program of len bytes is well formed (checked once on arrival).
int inet_diag_bc_audit(const void *bytecode, int len);
// Whether entry passes the program.
int inet_diag_bc_match(const void *bc, int len, const struct inet_diag_match_entry *entry);

extern const struct inet_diag_provider tcp_diag_provider;
void tcp_diag_info(struct sock *sk, struct inet_diag_msg *r, void *info);
}
