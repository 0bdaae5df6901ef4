// Routing-netlink requests handed to the input function of the initial
// namespace's kernel socket as netlink delivers a user socket's request
// (the sender's capabilities stamped as the test says), and what comes
// back on that user socket (bound to REQ_PORT) and on a second one joined
// to the link group.
#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "fake_printk.h"
#include "../net_netlink/sock_fixture.h"
#include <orvane/etherdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/skbuff.h>
#include <orvane/capability.h>
#include <net/netlink.h>
#include <net/sock.h>

struct sent_msg {
	enum way { UNICAST, NOTIFY, SET_ERR, ACK, DUMP } how;
	u32 portid; // of the socket it was read from
	u32 group;  // NOTIFY, SET_ERR: the link group
	int code;   // SET_ERR: the receive error; ACK: the request's result
	std::vector<unsigned char> bytes;
};

constexpr u32 REQ_PORT = 4242;
constexpr u32 EV_PORT = 4243;

// The requester's socket and the link-group listener, made once.
struct rtnl_sockets {
	struct socket *req;
	struct socket *ev;
};
inline struct socket *rtnl_user_socket(u32 port, u32 groups)
{
	struct socket *s = nullptr;
	EXPECT_EQ(sock_create_lite(PF_NETLINK, SOCK_RAW, NETLINK_ROUTE, &s), 0);
	EXPECT_EQ(netlink_create(&init_net, s, NETLINK_ROUTE), 0);
	EXPECT_EQ(nl_sockets::bind(s, port, groups), 0);
	return s;
}
inline rtnl_sockets &rtnl_socks()
{
	static rtnl_sockets socks = [] {
		// The socket layer's start-up makes the socket-buffer caches.
		net_boot_once();
		EXPECT_EQ(sock_init(), 0);
		EXPECT_EQ(sock_core_init(), 0);
		EXPECT_EQ(netlink_table_init(), 0);
		rtnetlink_init();
		return rtnl_sockets{rtnl_user_socket(REQ_PORT, 0), rtnl_user_socket(EV_PORT, 1u << (RTNLGRP_LINK - 1))};
	}();
	return socks;
}

// Takes what a user socket holds straight off its receive queue (a
// receive into kernel memory is refused by netlink's receive call), and
// runs the next round of a dump in progress as a receive would.
inline void rtnl_drain(struct socket *s, u32 port, std::vector<sent_msg> &v)
{
	struct sock *sk = s->sk;
	for (int i = 0; i < 1000; i++) {
		if (int err = sock_error(sk)) {
			v.push_back({sent_msg::SET_ERR, port, RTNLGRP_LINK, err, {}});
			continue;
		}
		struct skbuff *skb = skb_dequeue(&sk->receive_queue);
		if (!skb) {
			if (nlk_sk(sk)->cb && netlink_dump(sk) == 0)
				continue;
			return;
		}
		std::vector<unsigned char> out(skb->data, skb->data + skb->len);
		kfree_skb(skb);
		sent_msg m{port == EV_PORT ? sent_msg::NOTIFY : sent_msg::UNICAST, port,
			   port == EV_PORT ? (u32)RTNLGRP_LINK : 0u, 0, out};
		struct netlink_msg_header h = {};
		if (out.size() >= sizeof(h))
			std::memcpy(&h, out.data(), sizeof(h));
		if (port == REQ_PORT && h.nlmsg_type == NLMSG_ERROR) {
			struct netlink_error_payload e;
			std::memcpy(&e, out.data() + NLMSG_HDRLEN, sizeof(e));
			m.how = sent_msg::ACK;
			m.code = e.error;
		} else if (port == REQ_PORT && (h.nlmsg_flags & NLM_F_MULTI || h.nlmsg_type == NLMSG_DONE)) {
			m.how = sent_msg::DUMP;
		}
		v.push_back(std::move(m));
	}
	ADD_FAILURE() << "the socket does not run dry";
}

// Everything the two sockets held, read out and kept until cleared.
inline std::vector<sent_msg> &netlink_sent()
{
	static std::vector<sent_msg> v;
	rtnl_drain(rtnl_socks().req, REQ_PORT, v);
	rtnl_drain(rtnl_socks().ev, EV_PORT, v);
	return v;
}

// A request being built: header, body, attributes (nests by offset).
struct rtnl_req {
	std::vector<unsigned char> b;
	explicit rtnl_req(int type, int flags = NLM_F_REQUEST, const void *body = nullptr, size_t len = 0)
	{
		b.resize(NLMSG_HDRLEN);
		hdr()->nlmsg_type = type;
		hdr()->nlmsg_flags = flags;
		hdr()->nlmsg_seq = 7;
		hdr()->nlmsg_pid = REQ_PORT;
		if (body)
			raw(body, len);
		fix();
	}
	struct netlink_msg_header *hdr() { return (struct netlink_msg_header *)b.data(); }
	void fix() { hdr()->nlmsg_len = b.size(); }
	rtnl_req &raw(const void *p, size_t len)
	{
		b.insert(b.end(), (const unsigned char *)p, (const unsigned char *)p + len);
		b.resize(NLMSG_ALIGN(b.size()));
		fix();
		return *this;
	}
	rtnl_req &attr(int type, const void *p, size_t len)
	{
		struct nla a = {(u16)(NLA_HDRLEN + len), (u16)type};
		size_t at = b.size();
		b.resize(at + NLA_ALIGN(NLA_HDRLEN + len));
		std::memcpy(&b[at], &a, sizeof(a));
		if (len)
			std::memcpy(&b[at + NLA_HDRLEN], p, len);
		fix();
		return *this;
	}
	rtnl_req &u32_(int type, u32 v) { return attr(type, &v, 4); }
	rtnl_req &u8_(int type, u8 v) { return attr(type, &v, 1); }
	rtnl_req &str(int type, const char *s) { return attr(type, s, std::strlen(s) + 1); }
	size_t nest() { size_t at = b.size(); attr(0, nullptr, 0); return at; }
	rtnl_req &nest_end(size_t at, int type)
	{
		struct nla a = {(u16)(b.size() - at), (u16)type};
		std::memcpy(&b[at], &a, sizeof(a));
		return *this;
	}
};

inline struct ifinfomsg ifi(int index, u32 flags = 0, u32 change = 0)
{
	struct ifinfomsg m = {};
	m.ifi_index = index;
	m.ifi_flags = flags;
	m.ifi_change = change;
	return m;
}

// One parsed link message; tb points into its own copy of the bytes.
struct link_msg {
	int type = 0;
	u32 seq = 0, flags = 0;
	struct ifinfomsg ifm = {};
	std::vector<unsigned char> raw;
	std::vector<int> order; // attribute numbers as they came
	struct nla *tb[IFLA_MAX + 1] = {};
	int rem = 0;

	link_msg() = default;
	explicit link_msg(std::vector<unsigned char> bytes) : raw(std::move(bytes)) { index(); }
	link_msg(const link_msg &o) : raw(o.raw) { index(); }
	link_msg &operator=(const link_msg &o)
	{
		raw = o.raw;
		index();
		return *this;
	}
	void index()
	{
		struct netlink_msg_header h;
		std::memcpy(&h, raw.data(), sizeof(h));
		type = h.nlmsg_type;
		seq = h.nlmsg_seq;
		flags = h.nlmsg_flags;
		order.clear();
		std::memset(tb, 0, sizeof(tb));
		if (type != RTM_NEWLINK && type != RTM_DELLINK)
			return;
		std::memcpy(&ifm, &raw[NLMSG_HDRLEN], sizeof(ifm));
		auto *head = (struct nla *)&raw[NLMSG_HDRLEN + sizeof(struct ifinfomsg)];
		int len = raw.size() - NLMSG_HDRLEN - sizeof(struct ifinfomsg);
		struct nla *a;
		nla_for_each_attr(a, head, len, rem) {
			order.push_back(nla_type(a));
			if (nla_type(a) <= IFLA_MAX)
				tb[nla_type(a)] = a;
		}
	}
	bool has(int t) const { return tb[t] != nullptr; }
	std::string str(int t) const { return tb[t] ? std::string((const char *)nla_data(tb[t])) : "<none>"; }
	u32 u32_(int t) const { u32 v = 0; std::memcpy(&v, nla_data(tb[t]), 4); return v; }
	u8 u8_(int t) const { return *(const u8 *)nla_data(tb[t]); }
};

// Every message of a reply buffer.
inline std::vector<link_msg> parse_msgs(const std::vector<unsigned char> &bytes)
{
	std::vector<link_msg> out;
	size_t off = 0;
	while (off + NLMSG_HDRLEN <= bytes.size()) {
		struct netlink_msg_header h;
		std::memcpy(&h, &bytes[off], sizeof(h));
		if (h.nlmsg_len < (u32)NLMSG_HDRLEN || off + h.nlmsg_len > bytes.size())
			break;
		out.emplace_back(std::vector<unsigned char>(bytes.begin() + off, bytes.begin() + off + h.nlmsg_len));
		EXPECT_EQ(out.back().rem, 0) << "attributes fill the message";
		off += NLMSG_ALIGN(h.nlmsg_len);
	}
	EXPECT_EQ(off, bytes.size()) << "messages fill the buffer";
	return out;
}

struct rtnl_test : net_registry {
	static void boot() { rtnl_socks(); }
	void SetUp() override
	{
		static const int pages = (fake_pages_setup(), 0); // the VFS boot allocates from them
		(void)pages;
		net_registry::SetUp();
		boot();
		netlink_sent().clear();
		fake_printk_clear();
	}
	void TearDown() override
	{
		net_registry::TearDown();
		netlink_sent().clear();
	}

	// Hands the request to the kernel socket's input as netlink delivers
	// one from REQ_PORT, asking for an acknowledgement; the result is what
	// it carries, or -EINTR for a dump (which sends none).
	int send(rtnl_req &r, bool admin = true)
	{
		netlink_sent().clear();
		r.hdr()->nlmsg_flags |= NLM_F_ACK;
		struct skbuff *skb = alloc_skb(r.b.size(), GFP_KERNEL);
		std::memcpy(skb_put(skb, r.b.size()), r.b.data(), r.b.size());
		skb->sk = init_net.rtnl;
		NETLINK_CB(skb)->portid = REQ_PORT;
		NETLINK_CB(skb)->eff_cap = admin ? (1ull << CAP_NET_ADMIN) : 0;
		rtnetlink_rcv(skb);
		skb->sk = nullptr;
		kfree_skb(skb);
		bool dumped = false;
		for (const sent_msg &m : netlink_sent()) {
			if (m.how == sent_msg::ACK)
				return m.code;
			dumped |= m.how == sent_msg::DUMP;
		}
		if (dumped)
			return -EINTR;
		ADD_FAILURE() << "no acknowledgement";
		return 1;
	}
	// The messages sent by one way (unicast replies, dumps, notifications).
	static std::vector<link_msg> sent(sent_msg::way how)
	{
		std::vector<link_msg> v;
		for (const sent_msg &m : netlink_sent())
			if (m.how == how)
				for (link_msg &l : parse_msgs(m.bytes))
					if (l.type >= NLMSG_MIN_TYPE)
						v.push_back(l);
		return v;
	}
};
