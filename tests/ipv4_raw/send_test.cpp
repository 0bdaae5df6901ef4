// What raw sockets send: datagrams behind a header IPv4 builds, and the
// header-included form (completed, or sent as given for a short header
// length), with the address, flag and size rules of the send call.
#include "raw_fixture.h"
#include <orvane/abi/errqueue.h>
#include <asm/host-user.h>

namespace {

using Send = raw_test;

unsigned long mib(const snmp_mib_pair &m, int field) { return m.copy[0][field] + m.copy[1][field]; }
unsigned long out_discards() { return mib(init_net.ipv4.mib.ip_statistics, IP_MIB_OUTDISCARDS); }
unsigned long icmp_out(int type) { return mib(init_net.ipv4.mib.icmpmsg_statistics, ICMPMSG_MIB_OUT + type); }

u16 be16_at(const std::vector<u8> &d, size_t at) { return (u16)(d[at] << 8 | d[at + 1]); }
__be32 addr_at(const std::vector<u8> &d, size_t at)
{
	__be32 a;
	std::memcpy(&a, &d[at], 4);
	return a;
}

// A header for header-included sends: version 4, the given length in
// words, protocol 200, us to the peer, then counting bytes; cut to len.
std::vector<u8> header(u8 ihl, size_t len, __be32 saddr, u16 id = 0, u16 frag = 0)
{
	std::vector<u8> h(len < 20 ? 20 : len, 0);
	h[0] = (u8)(0x40 | ihl);
	h[2] = 0xde; // a total length the send replaces
	h[3] = 0xad;
	h[4] = (u8)(id >> 8);
	h[5] = (u8)id;
	h[6] = (u8)(frag >> 8);
	h[7] = (u8)frag;
	h[8] = 64;
	h[9] = 200;
	std::memcpy(&h[12], &saddr, 4);
	__be32 d = ip("10.0.0.2");
	std::memcpy(&h[16], &d, 4);
	for (size_t i = 20; i < len; i++)
		h[i] = (u8)i;
	h.resize(len);
	return h;
}

TEST_F(Send, KernelBuiltHeader)
{
	struct sock *sk = raw_sock(IPPROTO_ICMP);
	std::vector<u8> echo = icmp(ICMP_ECHO, 0, 0x00070001, {'h', 'i'});
	// Type and code come first in a vector of one-byte pieces as well.
	struct iovec iov[3] = {{(void __user *)&echo[0], 1}, {(void __user *)&echo[1], 1},
			       {(void __user *)&echo[2], echo.size() - 2}};
	struct sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = ip("10.0.0.2");
	ASSERT_EQ(send_iov(sk, iov, 3, echo.size(), &sin), (int)echo.size());
	auto out = sent_ip();
	ASSERT_EQ(out.size(), 1u);
	const std::vector<u8> &d = out[0];
	EXPECT_EQ(d[0], 0x45);
	EXPECT_EQ(be16_at(d, 2), 20 + echo.size());
	EXPECT_EQ(d[9], IPPROTO_ICMP);
	EXPECT_EQ(addr_at(d, 12), ip("10.0.0.1"));
	EXPECT_EQ(addr_at(d, 16), ip("10.0.0.2"));
	EXPECT_EQ(ip_fast_csum(d.data(), 5), 0);
	EXPECT_EQ(std::vector<u8>(d.begin() + 20, d.end()), echo);

	// An unreadable first byte is a fault before anything is routed.
	struct iovec bad = {(void __user *)8, 8};
	struct msghdr msg = {};
	msg.msg_name = &sin;
	msg.msg_namelen = sizeof(sin);
	msg.msg_iov = &bad;
	msg.msg_iovlen = 1;
	EXPECT_EQ(raw_prot.sendmsg(nullptr, sk, &msg, 8), -EFAULT);
}

TEST_F(Send, HeaderIncludedCompletesOrKeepsTheHeader)
{
	struct sock *sk = raw_sock(IPPROTO_RAW);

	// A header longer than the data is refused, and counted.
	unsigned long discards = out_discards();
	EXPECT_EQ(send(sk, header(6, 20, 0)), -EINVAL);
	EXPECT_EQ(send(sk, {}), -EINVAL) << "no byte to read a header length from";
	EXPECT_EQ(out_discards(), discards + 2);
	EXPECT_TRUE(sent_ip().empty());

	// A header length below 5 goes out exactly as given.
	std::vector<u8> short_hdr = header(4, 16, 0);
	ASSERT_EQ(send(sk, short_hdr), 16);
	ASSERT_EQ(sent_ip().size(), 1u);
	EXPECT_EQ(sent_ip()[0], short_hdr);
	sent_frames.clear();

	// Source 0 is the route's, the total length the data's, the checksum
	// recomputed; identification 0 comes from the generator (consecutive
	// numbers here), stays 0 with don't-fragment, and a given one stays.
	ASSERT_EQ(send(sk, header(5, 30, 0)), 30);
	ASSERT_EQ(send(sk, header(5, 30, 0)), 30);
	ASSERT_EQ(send(sk, header(5, 30, 0, 0, IP_DF)), 30);
	ASSERT_EQ(send(sk, header(5, 30, ip("10.0.0.7"), 0x1234)), 30);
	auto out = sent_ip();
	ASSERT_EQ(out.size(), 4u);
	std::vector<u8> body = header(5, 30, 0);
	body.erase(body.begin(), body.begin() + 20);
	for (auto &d : out) {
		EXPECT_EQ(be16_at(d, 2), 30);
		EXPECT_EQ(ip_fast_csum(d.data(), 5), 0);
		EXPECT_EQ(std::vector<u8>(d.begin() + 20, d.end()), body);
	}
	EXPECT_EQ(addr_at(out[0], 12), ip("10.0.0.1"));
	EXPECT_EQ((u16)(be16_at(out[1], 4) - be16_at(out[0], 4)), 1);
	EXPECT_EQ(be16_at(out[2], 4), 0);
	EXPECT_EQ(be16_at(out[2], 6), IP_DF);
	EXPECT_EQ(be16_at(out[3], 4), 0x1234);
	EXPECT_EQ(addr_at(out[3], 12), ip("10.0.0.7"));
}

TEST_F(Send, HeaderIncludedIcmpIsCountedUnderItsType)
{
	struct sock *sk = raw_sock(IPPROTO_RAW);
	std::vector<u8> d = header(5, 20, 0);
	d[9] = IPPROTO_ICMP;
	std::vector<u8> m = icmp(ICMP_ECHO, 0, 1);
	d.insert(d.end(), m.begin(), m.end());
	unsigned long echo = icmp_out(ICMP_ECHO), first_byte = icmp_out(0x45);
	ASSERT_EQ(send(sk, d), (int)d.size());
	EXPECT_EQ(icmp_out(ICMP_ECHO), echo + 1);
	EXPECT_EQ(icmp_out(0x45), first_byte);
}

TEST_F(Send, HeaderIncludedAboveTheMtuQueuesALocalError)
{
	struct sock *sk = raw_sock(IPPROTO_RAW);
	EXPECT_EQ(send(sk, header(5, 1501, 0)), -EMSGSIZE);
	EXPECT_TRUE(sent_ip().empty());
	ASSERT_EQ(skb_queue_len(&sk->error_queue), 1u);
	struct sock_exterr_skb *serr = SKB_EXT_ERR(skb_peek(&sk->error_queue));
	EXPECT_EQ(serr->ee.ee_errno, (u32)EMSGSIZE);
	EXPECT_EQ(serr->ee.ee_origin, SO_EE_ORIGIN_LOCAL);
	EXPECT_EQ(serr->ee.ee_info, 1500u);
	EXPECT_EQ(send(sk, header(5, 1500, 0)), 1500);

	// A probe sends nothing.
	sent_frames.clear();
	EXPECT_EQ(send(sk, header(5, 40, 0), "10.0.0.2", MSG_PROBE), 40);
	EXPECT_TRUE(sent_ip().empty());
}

TEST_F(Send, AddressFlagAndSizeRules)
{
	struct sock *sk = raw_sock(200);
	std::vector<u8> data = {1, 2, 3, 4};

	// A family other than AF_INET: said once per boot, refused unless 0.
	EXPECT_EQ(send(sk, data, "10.0.0.2", 0, 10), -EAFNOSUPPORT);
	EXPECT_EQ(send(sk, data, "10.0.0.2", 0, 10), -EAFNOSUPPORT);
	std::string log(fake_printk_log, fake_printk_len);
	const std::string msg = "forgot to set AF_INET in raw sendmsg. Fix it!\n";
	size_t at = log.find(msg);
	ASSERT_NE(at, std::string::npos) << log;
	EXPECT_EQ(log.find(msg, at + 1), std::string::npos) << "once";
	EXPECT_EQ(send(sk, data, "10.0.0.2", 0, 0), 4);
	ASSERT_EQ(sent_ip().size(), 1u);
	EXPECT_EQ(sent_ip()[0][9], 200);
	sent_frames.clear();

	struct rule {
		const char *what;
		size_t len;
		const char *to;
		unsigned flags;
		int namelen;
		int result;
	};
	const rule rules[] = {
		{"too long", 65536, "10.0.0.2", 0, 16, -EMSGSIZE},
		{"out of band", 4, "10.0.0.2", MSG_OOB, 16, -EOPNOTSUPP},
		{"short address", 4, "10.0.0.2", 0, 15, -EINVAL},
		{"no address, not connected", 4, nullptr, 0, 0, -EDESTADDRREQ},
		{"broadcast without the option", 4, "10.0.0.255", 0, 16, -EACCES},
		{"confirm and probe of nothing", 0, "10.0.0.2", MSG_CONFIRM | MSG_PROBE, 16, 0},
	};
	std::vector<u8> big(65536, 0);
	for (const rule &r : rules) {
		SCOPED_TRACE(r.what);
		std::vector<u8> d(big.begin(), big.begin() + (long)r.len);
		EXPECT_EQ(send(sk, d, r.to, r.flags, AF_INET, r.namelen), r.result);
	}
	EXPECT_TRUE(sent_ip().empty());

	sock_set_flag(sk, SOCK_BROADCAST);
	EXPECT_EQ(send(sk, data, "10.0.0.255"), 4);
	EXPECT_EQ(sent_ip().size(), 1u);
	sent_frames.clear();

	// A connected socket sends to its peer without an address.
	inet_sk(sk)->daddr = ip("10.0.0.2");
	sk->state = TCP_ESTABLISHED;
	EXPECT_EQ(send(sk, data, nullptr), 4);
	ASSERT_EQ(sent_ip().size(), 1u);
	EXPECT_EQ(addr_at(sent_ip()[0], 16), ip("10.0.0.2"));

	// Options of the socket and a header of the program's own do not mix.
	struct sock *hi = raw_sock(IPPROTO_RAW);
	auto *opt = (struct ip_option_set *)kzalloc(sizeof(struct ip_option_set) + 4, GFP_KERNEL);
	opt->optlen = 4;
	inet_sk(hi)->opt = opt;
	EXPECT_EQ(send(hi, header(5, 20, 0)), -EINVAL);
	inet_sk(hi)->opt = nullptr;
	kfree(opt);
}

} // namespace
