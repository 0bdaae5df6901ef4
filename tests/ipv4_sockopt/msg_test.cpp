// Control messages of a send and a receive, the error queue fed by the real
// ICMP receive path and by local errors, and the oversized-datagram report
// of the datagram output.
#include "sockopt_fixture.h"
#include <string>
#include <net/icmp.h>
#include <net/protocol.h>
#include <orvane/socket.h>
#include <orvane/uio.h>
#include <orvane/abi/errqueue.h>
#include <orvane/abi/icmp.h>
#include <orvane/abi/if_packet.h>
#include <asm/checksum.h>

using namespace sot;

namespace {

struct cmsg_seen {
	int level, type;
	bytes data;
};

// Control messages laid out as a sender gives them.
struct cmsg_buf {
	bytes b;
	cmsg_buf &add(int level, int type, const bytes &data, int len_delta = 0)
	{
		size_t at = b.size();
		b.resize(at + CMSG_SPACE(data.size()), 0);
		cmsghdr h = {(u32)((int)CMSG_LEN(data.size()) + len_delta), level, type};
		memcpy(&b[at], &h, sizeof(h));
		if (!data.empty())
			memcpy(&b[at + sizeof(h)], data.data(), data.size());
		return *this;
	}
};

std::vector<cmsg_seen> parse_cmsgs(const bytes &b, size_t used)
{
	std::vector<cmsg_seen> v;
	size_t off = 0;
	while (off + sizeof(cmsghdr) <= used) {
		cmsghdr h;
		memcpy(&h, &b[off], sizeof(h));
		if (h.cmsg_len < sizeof(h) || off + h.cmsg_len > used)
			break;
		v.push_back({h.cmsg_level, h.cmsg_type, bytes(&b[off + sizeof(h)], &b[off + h.cmsg_len])});
		off += CMSG_ALIGN(h.cmsg_len);
	}
	return v;
}

// A receive into kernel buffers: data, name and control space.
struct receive_msg {
	bytes data, control;
	sockaddr_in name = {};
	iovec iov = {};
	msghdr msg = {};
	receive_msg(size_t data_len, size_t control_len) : data(data_len, 0xee), control(control_len, 0)
	{
		iov.iov_base = data.data();
		iov.iov_len = data.size();
		msg.msg_name = &name;
		msg.msg_namelen = sizeof(name);
		msg.msg_iov = &iov;
		msg.msg_iovlen = 1;
		msg.msg_control = control.data();
		msg.msg_controllen = control.size();
		msg.msg_kernel = true;
	}
	std::vector<cmsg_seen> cmsgs() const { return parse_cmsgs(control, control.size() - msg.msg_controllen); }
};

const __be32 US = __builtin_bswap32(0x0a010001);   // 10.1.0.1
const __be32 PEER = __builtin_bswap32(0x0a010009); // 10.1.0.9
const __be32 FAR = __builtin_bswap32(0xc0a80105);  // 192.168.1.5

struct msg_test : sockopt_test {
	ip_dst *rt = nullptr;
	void SetUp() override
	{
		sockopt_test::SetUp();
		rt = static_cast<ip_dst *>(calloc(1, sizeof(ip_dst)));
		rt->dst.dev = dev;
		rt->dst.metrics[RTAX_MTU - 1] = 1500;
		atomic_set(&rt->dst.__refcnt, 1);
		rt->rt_flags = RTCF_LOCAL;
		rt->rt_type = ROUTE_LOCAL;
		rt->rt_iif = dev->ifindex;
		rt->rt_spec_dst = US;
		rt->rt_dst = FAR;
	}
	void TearDown() override
	{
		EXPECT_EQ(atomic_read(&rt->dst.__refcnt), 1) << "a packet kept the route";
		free(rt);
		sockopt_test::TearDown();
	}

	// A datagram as the transport's receive holds it: network header at
	// the IP header (with opts), data and transport header at the
	// transport header.
	skbuff *datagram(const bytes &opts, const bytes &transport, u8 ttl = 33, u8 tos = 0x28)
	{
		skbuff *skb = alloc_skb(512, GFP_KERNEL);
		skb_reserve(skb, 64);
		auto *iph = (iphdr *)skb_put(skb, (unsigned)(sizeof(iphdr) + opts.size()));
		memset(iph, 0, sizeof(*iph));
		iph->version = 4;
		iph->ihl = (u8)(5 + opts.size() / 4);
		iph->tot_len = cpu_to_be16((u16)(sizeof(iphdr) + opts.size() + transport.size()));
		iph->ttl = ttl;
		iph->tos = tos;
		iph->protocol = 17;
		iph->saddr = PEER;
		iph->daddr = US;
		if (!opts.empty())
			memcpy(iph + 1, opts.data(), opts.size());
		if (!transport.empty())
			memcpy(skb_put(skb, (unsigned)transport.size()), transport.data(), transport.size());
		skb_reset_network_header(skb);
		skb_pull(skb, (unsigned)(sizeof(iphdr) + opts.size()));
		skb_reset_transport_header(skb);
		skb->dev = dev;
		memset(IPCB(skb), 0, sizeof(inet_skb_parm));
		IPCB(skb)->opt.optlen = (u8)opts.size();
		return skb;
	}
	void route_it(skbuff *skb)
	{
		dst_hold(&rt->dst);
		skb->dst = &rt->dst;
	}
	// The receive control messages the socket gets for skb, which goes.
	static void receive_cmsgs(ipv4_sock *inet, skbuff *skb, receive_msg &r)
	{
		skb->sk = &inet->sk;
		ip_cmsg_recv(&r.msg, skb);
		skb->sk = nullptr;
		kfree_skb(skb);
	}
};

// ---- sending ----

TEST_F(msg_test, SendControlMessagesTable)
{
	in_pktinfo info = {7, {US}, {PEER}};
	const bytes rr = {IPOPT_RR, 7, 4, 0, 0, 0, 0};
	struct send_case {
		const char *what;
		cmsg_buf c;
		int err;
		int oif;
		__be32 addr;
		int optlen; // -1: none
	};
	const send_case cases[] = {
		{"packet info", cmsg_buf().add(IPPROTO_IP, IP_PKTINFO, rec(info)), 0, 7, US, -1},
		{"packet info of 20 bytes", cmsg_buf().add(IPPROTO_IP, IP_PKTINFO, bytes(8, 0)), -EINVAL, 0, 0, -1},
		{"packet info one byte longer", cmsg_buf().add(IPPROTO_IP, IP_PKTINFO, rec(info), 1), -EINVAL, 0, 0, -1},
		{"reply options", cmsg_buf().add(IPPROTO_IP, IP_RETOPTS, rr), 0, 0, 0, 8},
		{"a malformed option", cmsg_buf().add(IPPROTO_IP, IP_RETOPTS, {IPOPT_RR, 2}), -EINVAL, 0, 0, -1},
		{"other levels are skipped", cmsg_buf().add(SOL_SOCKET, 99, i32(1)).add(IPPROTO_IP, IP_PKTINFO, rec(info)),
		 0, 7, US, -1},
		{"unknown type", cmsg_buf().add(IPPROTO_IP, IP_TTL, i32(1)), -EINVAL, 0, 0, -1},
		{"shorter than its header", cmsg_buf().add(IPPROTO_IP, IP_PKTINFO, rec(info), -(int)sizeof(info) - 4),
		 -EINVAL, 0, 0, -1},
		{"longer than the buffer", cmsg_buf().add(IPPROTO_IP, IP_PKTINFO, rec(info), 4), -EINVAL, 0, 0, -1},
		{"both", cmsg_buf().add(IPPROTO_IP, IP_RETOPTS, rr).add(IPPROTO_IP, IP_PKTINFO, rec(info)), 0, 7, US, 8},
	};
	for (const auto &c : cases) {
		bytes ctl = c.c.b;
		msghdr msg = {};
		msg.msg_control = ctl.data();
		msg.msg_controllen = ctl.size();
		ipcm_cookie ipc = {0, 0, nullptr};
		EXPECT_EQ(ip_cmsg_parse_send(&init_net, &msg, &ipc), c.err) << c.what;
		if (!c.err) {
			EXPECT_EQ(ipc.oif, c.oif) << c.what;
			EXPECT_EQ(ipc.addr, c.addr) << c.what;
			EXPECT_EQ(ipc.opt ? ipc.opt->optlen : -1, c.optlen) << c.what;
		}
		kfree(ipc.opt);
	}
}

TEST_F(msg_test, ReplyOptionsOfASendAreCutAtForty)
{
	// 44 bytes of no-operation: the first 40 are taken.
	cmsg_buf c;
	c.add(IPPROTO_IP, IP_RETOPTS, bytes(44, IPOPT_NOOP));
	msghdr msg = {};
	msg.msg_control = c.b.data();
	msg.msg_controllen = c.b.size();
	ipcm_cookie ipc = {0, 0, nullptr};
	ASSERT_EQ(ip_cmsg_parse_send(&init_net, &msg, &ipc), 0);
	ASSERT_NE(ipc.opt, nullptr);
	EXPECT_EQ(ipc.opt->optlen, MAX_IPOPTLEN);
	kfree(ipc.opt);
}

// ---- receiving ----

TEST_F(msg_test, ReceiveControlMessagesInOrder)
{
	ipv4_sock *inet = new_sock(SOCK_DGRAM, 17);
	inet->cmsg_flags = IP_CMSG_PKTINFO | IP_CMSG_TTL | IP_CMSG_TOS | IP_CMSG_RECVOPTS | IP_CMSG_RETOPTS |
			   IP_CMSG_ORIGDSTADDR;
	// A full record-route option: the reply carries it as it came.
	const bytes opts = {IPOPT_RR, 7, 8, 10, 9, 9, 9, IPOPT_END};
	skbuff *skb = datagram(opts, {0x30, 0x39, 0x04, 0xd2, 0, 12, 0, 0, 1, 2, 3, 4});
	IPCB(skb)->opt.rr = sizeof(iphdr);
	route_it(skb);
	receive_msg r(0, 256);
	receive_cmsgs(inet, skb, r);

	auto v = r.cmsgs();
	ASSERT_EQ(v.size(), 6u);
	std::string order;
	for (auto &m : v) {
		EXPECT_EQ(m.level, IPPROTO_IP);
		order += std::to_string(m.type) + " ";
	}
	EXPECT_EQ(order, "8 2 1 6 7 20 ");
	in_pktinfo info;
	ASSERT_EQ(v[0].data.size(), sizeof(info));
	memcpy(&info, v[0].data.data(), sizeof(info));
	EXPECT_EQ(info.ipi_ifindex, dev->ifindex);
	EXPECT_EQ(info.ipi_spec_dst.s_addr, US);
	EXPECT_EQ(info.ipi_addr.s_addr, US);
	EXPECT_EQ(v[1].data, i32(33));
	EXPECT_EQ(v[2].data, bytes{0x28});
	EXPECT_EQ(v[3].data, opts);
	EXPECT_EQ(v[4].data, opts);
	sockaddr_in sin;
	ASSERT_EQ(v[5].data.size(), sizeof(sin));
	memcpy(&sin, v[5].data.data(), sizeof(sin));
	EXPECT_EQ(sin.sin_family, AF_INET);
	EXPECT_EQ(sin.sin_port, cpu_to_be16(1234));
	EXPECT_EQ(sin.sin_addr.s_addr, US);
	EXPECT_EQ(r.msg.msg_flags & MSG_CTRUNC, 0u);
}

TEST_F(msg_test, ReceiveWithoutRouteOptionsOrPorts)
{
	ipv4_sock *inet = new_sock(SOCK_DGRAM, 17);
	inet->cmsg_flags = IP_CMSG_PKTINFO | IP_CMSG_RECVOPTS | IP_CMSG_RETOPTS | IP_CMSG_ORIGDSTADDR;
	skbuff *skb = datagram({}, {0x30, 0x39, 0x04});
	receive_msg r(0, 256);
	receive_cmsgs(inet, skb, r);
	auto v = r.cmsgs();
	ASSERT_EQ(v.size(), 1u) << "no options and three bytes of ports give nothing";
	in_pktinfo info;
	memcpy(&info, v[0].data.data(), sizeof(info));
	EXPECT_EQ(info.ipi_ifindex, 0);
	EXPECT_EQ(info.ipi_spec_dst.s_addr, 0u);
	EXPECT_EQ(info.ipi_addr.s_addr, US);
}

TEST_F(msg_test, UnbuildableReplyOptionsTruncate)
{
	ipv4_sock *inet = new_sock(SOCK_DGRAM, 17);
	inet->cmsg_flags = IP_CMSG_RETOPTS;
	// A record route whose free slot runs past the option.
	skbuff *skb = datagram({IPOPT_RR, 7, 6, 0, 0, 0, 0, IPOPT_END}, {});
	IPCB(skb)->opt.rr = sizeof(iphdr);
	IPCB(skb)->opt.rr_needaddr = 1;
	receive_msg r(0, 256);
	receive_cmsgs(inet, skb, r);
	EXPECT_TRUE(r.cmsgs().empty());
	EXPECT_NE(r.msg.msg_flags & MSG_CTRUNC, 0u);
}

// ---- the error queue ----

struct ip_error_record {
	sock_extended_err ee;
	sockaddr_in offender;
};
static_assert(sizeof(ip_error_record) == 32);

ip_error_record error_record(const receive_msg &r)
{
	ip_error_record e;
	memset(&e, 0x55, sizeof(e));
	for (auto &m : r.cmsgs())
		if (m.level == IPPROTO_IP && m.type == IP_RECVERR) {
			EXPECT_EQ(m.data.size(), sizeof(e));
			memcpy(&e, m.data.data(), sizeof(e));
		}
	return e;
}

// The transport's error handler as UDP's would be: the socket errors go to
// the one socket of the test.
constexpr u8 TEST_PROTO = 253;
struct sock *error_sock;
void test_err(skbuff *skb, u32 info)
{
	const auto *quoted = (const iphdr *)skb->data;
	const u8 *th = skb->data + quoted->ihl * 4;
	__be16 dport;
	memcpy(&dport, th + 2, 2);
	const icmphdr *icmph = (const icmphdr *)skb_transport_header(skb);
	int err = icmph->type == ICMP_DEST_UNREACH ? icmp_err_convert[icmph->code & 15].errno_value : EPROTO;
	if (error_sock)
		ip_queue_icmp_error(error_sock, skb, err, dport, info, (u8 *)th + 8);
}
int test_rcv(skbuff *skb)
{
	kfree_skb(skb);
	return 0;
}
const inet_protocol_entry test_protocol = {.handler = test_rcv, .err_handler = test_err, .gso_send_check = nullptr,
					   .gso_segment = nullptr, .gro_receive = nullptr, .gro_complete = nullptr,
					   .flags = INET_PROTO_NETNS_OK};

struct error_queue_test : msg_test {
	ipv4_sock *inet = nullptr;
	static inline int reports;
	static void count_report(struct sock *) { reports++; }
	void SetUp() override
	{
		msg_test::SetUp();
		static bool added = inet_add_protocol(&test_protocol, TEST_PROTO) == 0;
		ASSERT_TRUE(added);
		inet = new_sock(SOCK_DGRAM, TEST_PROTO);
		inet->recverr = 1;
		inet->sk.error_report = count_report;
		error_sock = &inet->sk;
		reports = 0;
	}
	void TearDown() override
	{
		error_sock = nullptr;
		msg_test::TearDown();
	}

	// An ICMP error from PEER about a datagram US sent to FAR, port 4000,
	// quoting payload bytes, through the ICMP receive.
	void icmp_error(u8 type, u8 code, const bytes &payload)
	{
		bytes quoted(20 + 8, 0);
		auto *q = (iphdr *)quoted.data();
		q->version = 4;
		q->ihl = 5;
		q->ttl = 1;
		q->protocol = TEST_PROTO;
		q->tot_len = cpu_to_be16((u16)(28 + payload.size()));
		q->saddr = US;
		q->daddr = FAR;
		quoted[20] = 0x13;
		quoted[21] = 0x88; // source port 5000
		quoted[22] = 0x0f;
		quoted[23] = 0xa0; // destination port 4000
		quoted.insert(quoted.end(), payload.begin(), payload.end());
		bytes m(8, 0);
		m[0] = type;
		m[1] = code;
		m.insert(m.end(), quoted.begin(), quoted.end());
		u16 sum = csum_fold(csum_partial(m.data(), (int)m.size(), 0));
		memcpy(&m[2], &sum, 2);
		skbuff *skb = datagram({}, m, 64, 0);
		ip_hdr(skb)->protocol = IPPROTO_ICMP;
		skb->pkt_type = PACKET_HOST;
		skb->ip_summed = CHECKSUM_NONE;
		route_it(skb);
		icmp_protocol.handler(skb);
	}
};

TEST_F(error_queue_test, PortUnreachableGivesAnIcmpRecord)
{
	inet->cmsg_flags = IP_CMSG_TTL;
	icmp_error(ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, {'a', 'b', 'c', 'd'});
	ASSERT_EQ(skb_queue_len(&inet->sk.error_queue), 1u);

	receive_msg r(64, 256);
	ASSERT_EQ(ip_receive_error_queue(&inet->sk, &r.msg, 64), 4) << "the quoted payload";
	EXPECT_EQ(bytes(r.data.begin(), r.data.begin() + 4), (bytes{'a', 'b', 'c', 'd'}));
	EXPECT_NE(r.msg.msg_flags & MSG_ERRQUEUE, 0u);
	EXPECT_EQ(r.msg.msg_flags & MSG_TRUNC, 0u);
	EXPECT_EQ(r.name.sin_family, AF_INET);
	EXPECT_EQ(r.name.sin_addr.s_addr, FAR) << "the quoted destination";
	EXPECT_EQ(r.name.sin_port, cpu_to_be16(4000));

	auto v = r.cmsgs();
	ASSERT_EQ(v.size(), 2u);
	EXPECT_EQ(v[0].type, IP_TTL) << "the ICMP packet's own control messages first";
	EXPECT_EQ(v[0].data, i32(64));
	ip_error_record e = error_record(r);
	EXPECT_EQ(e.ee.ee_errno, (u32)ECONNREFUSED);
	EXPECT_EQ(e.ee.ee_origin, SO_EE_ORIGIN_ICMP);
	EXPECT_EQ(e.ee.ee_type, ICMP_DEST_UNREACH);
	EXPECT_EQ(e.ee.ee_code, ICMP_PORT_UNREACH);
	EXPECT_EQ(e.ee.ee_pad, 0);
	EXPECT_EQ(e.ee.ee_info, 0u);
	EXPECT_EQ(e.ee.ee_data, 0u);
	EXPECT_EQ(e.offender.sin_family, AF_INET);
	EXPECT_EQ(e.offender.sin_addr.s_addr, PEER) << "the ICMP sender";
	EXPECT_EQ(e.offender.sin_port, 0);
	EXPECT_EQ(atomic_read(&inet->sk.rmem_alloc), 0) << "the charge went with the record";
}

TEST_F(error_queue_test, NothingQueuedWithoutRecvErr)
{
	inet->recverr = 0;
	icmp_error(ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, {});
	ip_queue_local_error(&inet->sk, EMSGSIZE, FAR, 0, 1500);
	EXPECT_EQ(skb_queue_len(&inet->sk.error_queue), 0u);
	receive_msg r(8, 64);
	EXPECT_EQ(ip_receive_error_queue(&inet->sk, &r.msg, 8), -EAGAIN);
	EXPECT_EQ(r.msg.msg_flags, 0u);
}

TEST_F(error_queue_test, AFullQueueDropsTheError)
{
	inet->sk.rcvbuf = 1;
	icmp_error(ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, {});
	ip_queue_local_error(&inet->sk, EMSGSIZE, FAR, 0, 1500);
	EXPECT_EQ(skb_queue_len(&inet->sk.error_queue), 0u);
}

TEST_F(error_queue_test, LocalErrorRecord)
{
	ip_queue_local_error(&inet->sk, EMSGSIZE, FAR, cpu_to_be16(53), 1400);
	inet->cmsg_flags = IP_CMSG_TTL; // not for local errors
	receive_msg r(16, 256);
	ASSERT_EQ(ip_receive_error_queue(&inet->sk, &r.msg, 16), 0) << "no data";
	EXPECT_EQ(r.name.sin_addr.s_addr, FAR);
	EXPECT_EQ(r.name.sin_port, cpu_to_be16(53));
	auto v = r.cmsgs();
	ASSERT_EQ(v.size(), 1u);
	ip_error_record e = error_record(r);
	EXPECT_EQ(e.ee.ee_errno, (u32)EMSGSIZE);
	EXPECT_EQ(e.ee.ee_origin, SO_EE_ORIGIN_LOCAL);
	EXPECT_EQ(e.ee.ee_type, 0);
	EXPECT_EQ(e.ee.ee_code, 0);
	EXPECT_EQ(e.ee.ee_info, 1400u);
	EXPECT_EQ(e.offender.sin_family, AF_UNSPEC);
	EXPECT_EQ(e.offender.sin_addr.s_addr, 0u);
}

TEST_F(error_queue_test, LongErrorDataIsTruncated)
{
	icmp_error(ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, bytes(20, 'x'));
	receive_msg r(64, 256);
	ASSERT_EQ(ip_receive_error_queue(&inet->sk, &r.msg, 5), 5);
	EXPECT_NE(r.msg.msg_flags & MSG_TRUNC, 0u);
	EXPECT_EQ(error_record(r).ee.ee_errno, (u32)EHOSTUNREACH);
}

TEST_F(error_queue_test, AFaultingBufferKeepsTheRecord)
{
	icmp_error(ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, {'a', 'b', 'c', 'd'});
	receive_msg bad(64, 256);
	bad.msg.msg_kernel = false;
	bad.iov.iov_base = nullptr; // no user memory there
	EXPECT_EQ(ip_receive_error_queue(&inet->sk, &bad.msg, 64), -EFAULT);
	ASSERT_EQ(skb_queue_len(&inet->sk.error_queue), 1u);
	receive_msg r(64, 256);
	EXPECT_EQ(ip_receive_error_queue(&inet->sk, &r.msg, 64), 4);
	EXPECT_EQ(error_record(r).ee.ee_code, ICMP_PORT_UNREACH);
}

TEST_F(error_queue_test, PendingErrorFollowsTheQueue)
{
	ip_queue_local_error(&inet->sk, EMSGSIZE, FAR, 0, 0);
	ip_queue_local_error(&inet->sk, EHOSTUNREACH, FAR, 0, 0);
	inet->sk.err = EMSGSIZE;
	receive_msg r1(8, 128);
	ASSERT_EQ(ip_receive_error_queue(&inet->sk, &r1.msg, 8), 0);
	EXPECT_EQ(error_record(r1).ee.ee_errno, (u32)EMSGSIZE);
	EXPECT_EQ(inet->sk.err, EHOSTUNREACH) << "the next record's";
	EXPECT_EQ(reports, 1);
	receive_msg r2(8, 128);
	ASSERT_EQ(ip_receive_error_queue(&inet->sk, &r2.msg, 8), 0);
	EXPECT_EQ(error_record(r2).ee.ee_errno, (u32)EHOSTUNREACH);
	EXPECT_EQ(inet->sk.err, 0);
	EXPECT_EQ(reports, 1) << "nothing left to report";
}

TEST_F(error_queue_test, ShortControlBufferTruncatesTheRecord)
{
	ip_queue_local_error(&inet->sk, EMSGSIZE, FAR, 0, 0);
	receive_msg r(8, CMSG_LEN(16));
	ASSERT_EQ(ip_receive_error_queue(&inet->sk, &r.msg, 8), 0);
	EXPECT_NE(r.msg.msg_flags & MSG_CTRUNC, 0u);
	EXPECT_NE(r.msg.msg_flags & MSG_ERRQUEUE, 0u);
}

// ---- the datagram output's report ----

int fill(void *from, char *to, int offset, int len, int, skbuff *)
{
	memset(to, *(int *)from + offset, (size_t)len);
	return 0;
}

TEST_F(error_queue_test, OversizedDatagramIsReported)
{
	inet->dport = cpu_to_be16(7000);
	int pattern = 0;
	ipcm_cookie ipc = {US, 0, nullptr};
	ip_dst *r = rt;
	dst_hold(&rt->dst);
	EXPECT_EQ(ip_append_datagram(&inet->sk, fill, &pattern, 0xffff, 8, &ipc, &r, 0), -EMSGSIZE);
	if (r)
		ip_rt_put(r);
	ASSERT_EQ(skb_queue_len(&inet->sk.error_queue), 1u);
	receive_msg m(8, 128);
	ASSERT_EQ(ip_receive_error_queue(&inet->sk, &m.msg, 8), 0);
	ip_error_record e = error_record(m);
	EXPECT_EQ(e.ee.ee_errno, (u32)EMSGSIZE);
	EXPECT_EQ(e.ee.ee_origin, SO_EE_ORIGIN_LOCAL);
	EXPECT_EQ(e.ee.ee_info, 1500u) << "the MTU";
	EXPECT_EQ(m.name.sin_addr.s_addr, FAR) << "the route's destination";
	EXPECT_EQ(m.name.sin_port, cpu_to_be16(7000));

	// Page appends to a collected datagram are held to the same limit.
	dev->features |= NETIF_F_SG;
	r = rt;
	dst_hold(&rt->dst);
	ip_flush_datagram(&inet->sk);
	ASSERT_EQ(ip_append_datagram(&inet->sk, fill, &pattern, 100, 8, &ipc, &r, 0), 0);
	if (r)
		ip_rt_put(r);
	EXPECT_EQ(ip_append_datagram_page(&inet->sk, nullptr, 0, 0xffff, 0), -EMSGSIZE);
	EXPECT_EQ(skb_queue_len(&inet->sk.error_queue), 1u);
	ip_flush_datagram(&inet->sk);
	dev->features &= ~NETIF_F_SG;
}

} // namespace
