// Routing-netlink requests sent through the input function of the initial
// namespace's socket, as a user socket would, and what the kernel socket
// sends back or to its groups (recorded by the netlink calls under it).
#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "fake_printk.h"
#include "../net_core/net_fixture.h"
#include <orvane/etherdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/skbuff.h>
#include <orvane/capability.h>
#include <net/netlink.h>
#include <net/sock.h>

struct sent_msg {
	enum way { UNICAST, NOTIFY, SET_ERR, ACK, DUMP } how;
	struct sock *sk;
	u32 portid;
	u32 group;
	int code; // SET_ERR: the error; ACK: the request's result
	std::vector<unsigned char> bytes;
};
std::vector<sent_msg> &netlink_sent();

constexpr u32 REQ_PORT = 4242;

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
	static struct sock *requester()
	{
		static struct sock *sk = [] {
			auto *s = (struct sock *)std::calloc(1, sizeof(struct sock));
			s->net = &init_net;
			return s;
		}();
		return sk;
	}
	static void boot()
	{
		static bool done = [] {
			net_boot_once();
			skb_init();
			rtnetlink_init();
			return true;
		}();
		(void)done;
	}
	void SetUp() override
	{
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

	// Sends the request through the socket's input function; the result
	// is what the acknowledgement would carry.
	int send(rtnl_req &r, bool admin = true, struct sock *from = nullptr)
	{
		struct skbuff *skb = alloc_skb(r.b.size(), GFP_KERNEL);
		std::memcpy(skb_put(skb, r.b.size()), r.b.data(), r.b.size());
		skb->sk = from ? from : requester();
		NETLINK_CB(skb)->portid = REQ_PORT;
		NETLINK_CB(skb)->eff_cap = admin ? (1ull << CAP_NET_ADMIN) : 0;
		netlink_sent().clear();
		rtnetlink_rcv(skb);
		kfree_skb(skb);
		for (const sent_msg &m : netlink_sent())
			if (m.how == sent_msg::ACK)
				return m.code;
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
					v.push_back(l);
		return v;
	}
};
