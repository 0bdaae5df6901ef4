// The network core with netlink and generic netlink started, and netlink
// sockets of the test's own, made through the kernel socket calls, that
// send requests and read what the kernel answers.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "../net_core/net_fixture.h"
#include "kheaders_prep.h"
#include <orvane/net.h>
#include <orvane/socket.h>
#include <orvane/abi/socket.h>
#include <orvane/abi/netlink.h>
#include <orvane/abi/genetlink.h>
#include <net/netlink.h>
#include <net/genetlink.h>

void genl_boot();

// A user-side netlink socket of protocol proto in net, bound to groups.
struct nl_sock {
	struct socket *sock = nullptr;
	explicit nl_sock(int proto, u32 groups = 0, struct net_namespace *net = &init_net)
	{
		EXPECT_EQ(net_sock_create_kern(net, AF_NETLINK, SOCK_RAW, proto, &sock), 0);
		struct netlink_address a = {AF_NETLINK, 0, 0, groups};
		EXPECT_EQ(kernel_bind(sock, (struct sockaddr *)&a, sizeof(a)), 0);
	}
	~nl_sock() { sock_release(sock); }
	nl_sock(const nl_sock &) = delete;
	nl_sock &operator=(const nl_sock &) = delete;

	int send(const std::vector<u8> &msg)
	{
		struct netlink_address dst = {AF_NETLINK, 0, 0, 0};
		struct msghdr m {};
		m.msg_name = &dst;
		m.msg_namelen = sizeof(dst);
		struct kvec v = {(void *)msg.data(), msg.size()};
		return kernel_sendmsg(sock, &m, &v, 1, msg.size());
	}
	// One datagram, or an empty vector when none is queued.
	std::vector<u8> recv()
	{
		std::vector<u8> buf(16384);
		struct msghdr m {};
		struct kvec v = {buf.data(), buf.size()};
		int n = kernel_recvmsg(sock, &m, &v, 1, buf.size(), MSG_DONTWAIT);
		buf.resize(n > 0 ? (size_t)n : 0);
		return buf;
	}
};

// A request of family type with generic command cmd and the given attributes.
struct genl_request {
	std::vector<u8> b;
	genl_request(u16 type, u8 cmd, u16 flags = NLM_F_REQUEST, u32 seq = 1)
	{
		b.resize(NLMSG_HDRLEN + GENL_HDRLEN);
		auto *nlh = (struct netlink_msg_header *)b.data();
		nlh->nlmsg_type = type;
		nlh->nlmsg_flags = flags;
		nlh->nlmsg_seq = seq;
		auto *g = (struct genl_msg_header *)(b.data() + NLMSG_HDRLEN);
		g->cmd = cmd;
		g->version = 1;
		fix();
	}
	genl_request &attr(u16 type, const void *data, size_t len)
	{
		size_t at = b.size();
		b.resize(at + NLA_ALIGN(NLA_HDRLEN + len));
		auto *a = (struct nla *)&b[at];
		a->nla_len = (u16)(NLA_HDRLEN + len);
		a->nla_type = type;
		memcpy(&b[at + NLA_HDRLEN], data, len);
		fix();
		return *this;
	}
	genl_request &str(u16 type, const char *s) { return attr(type, s, strlen(s) + 1); }
	genl_request &u16_(u16 type, u16 v) { return attr(type, &v, 2); }
	void fix() { ((struct netlink_msg_header *)b.data())->nlmsg_len = (u32)b.size(); }
};

// One message of a datagram, with its attributes after the generic header.
struct genl_reply {
	struct netlink_msg_header hdr {};
	u8 cmd = 0;
	int error = 0; // of an NLMSG_ERROR
	std::vector<u8> attrs;
	const struct nla *find(int type) const
	{
		int rem = (int)attrs.size();
		const struct nla *a;
		nla_for_each_attr (a, (const struct nla *)attrs.data(), (int)attrs.size(), rem)
			if (nla_type(a) == type)
				return a;
		return nullptr;
	}
	std::string name() const
	{
		const struct nla *a = find(CTRL_ATTR_FAMILY_NAME);
		return a ? std::string((const char *)nla_data(a)) : std::string();
	}
	int id() const
	{
		const struct nla *a = find(CTRL_ATTR_FAMILY_ID);
		return a ? nla_get_u16(a) : -1;
	}
};

inline std::vector<genl_reply> parse(const std::vector<u8> &d)
{
	std::vector<genl_reply> out;
	int rem = (int)d.size();
	auto *nlh = (const struct netlink_msg_header *)d.data();
	for (; nlmsg_ok(nlh, rem); nlh = nlmsg_next(nlh, &rem)) {
		genl_reply r;
		r.hdr = *nlh;
		if (nlh->nlmsg_type == NLMSG_ERROR) {
			r.error = ((const struct netlink_error_payload *)nlmsg_data(nlh))->error;
		} else if (nlh->nlmsg_type != NLMSG_DONE && nlmsg_len(nlh) >= (int)GENL_HDRLEN) {
			r.cmd = ((const struct genl_msg_header *)nlmsg_data(nlh))->cmd;
			const u8 *a = (const u8 *)nlmsg_data(nlh) + GENL_HDRLEN;
			r.attrs.assign(a, (const u8 *)nlh + nlh->nlmsg_len);
		}
		out.push_back(r);
	}
	return out;
}
