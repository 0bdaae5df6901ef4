// TCP tracking over scripted segment sequences: the state table, the
// window checks, the timeouts and settings, and the invalid-packet logging
// of the TCP and UDP trackers.
#include "../nf_conntrack/ct_fixture.h"
#include "sysctl_io.h"
#include <net/netfilter/nf_conntrack_tcp.h>
#include <orvane/netfilter.h>
#include <orvane/sysctl.h>
#include <orvane/seq_file.h>
#include <string>

namespace {

constexpr u8 FIN = 0x01, SYN = 0x02, RST = 0x04, PSH = 0x08, ACK = 0x10, URG = 0x20, ECE = 0x40;

struct seg {
	bool reply = false; // from the server B:80 to the client A:4000
	u8 flags = ACK;
	u32 seq = 0, ack = 0;
	u16 win = 1000;
	std::vector<u8> opts;
	unsigned int payload = 0;
	int doff = -1;          // the data-offset field; -1: from the options
	int tcpbytes = -1;      // bytes of TCP header present; -1: all
};

skbuff *make_seg(const seg &s)
{
	unsigned int hl = 20 + (unsigned int)s.opts.size();
	unsigned int l4 = s.tcpbytes >= 0 ? (unsigned int)s.tcpbytes : hl + s.payload;
	skbuff *skb = alloc_skb(128 + l4, GFP_KERNEL);
	skb_reserve(skb, 16);
	u8 *h = skb_put(skb, 20 + l4);
	memset(h, 0, 20 + l4);
	h[0] = 0x45;
	h[9] = IPPROTO_TCP;
	u32 src = __builtin_bswap32(s.reply ? B : A), dst = __builtin_bswap32(s.reply ? A : B);
	memcpy(h + 12, &src, 4);
	memcpy(h + 16, &dst, 4);
	skb_reset_network_header(skb);
	u8 t[60] = {};
	u16 sp = s.reply ? 80 : 4000, dp = s.reply ? 4000 : 80;
	t[0] = (u8)(sp >> 8), t[1] = (u8)sp, t[2] = (u8)(dp >> 8), t[3] = (u8)dp;
	u32 seq = __builtin_bswap32(s.seq), ack = __builtin_bswap32(s.ack);
	memcpy(t + 4, &seq, 4);
	memcpy(t + 8, &ack, 4);
	t[12] = (u8)((s.doff >= 0 ? s.doff : (int)hl / 4) << 4);
	t[13] = s.flags;
	t[14] = (u8)(s.win >> 8), t[15] = (u8)s.win;
	if (!s.opts.empty())
		memcpy(t + 20, s.opts.data(), s.opts.size());
	memcpy(h + 20, t, l4 < hl ? l4 : hl);
	return skb;
}

std::vector<u8> wscale(u8 shift) { return {1, 3, 3, shift}; }

// What the test logger was handed.
std::vector<std::string> logged;
void test_logfn(u8, unsigned int, const skbuff *, const net_device *, const net_device *, const nf_log_settings *,
		const char *prefix)
{
	logged.push_back(prefix);
}
nf_log_backend test_logger = {nullptr, test_logfn, "test", {}};

struct nat_call {
	int dir;
	u32 seq;
} last_nat;
s16 test_nat_offset(const nf_conn *, int dir, u32 seq)
{
	last_nat = {dir, seq};
	return 50;
}

struct tcp_ct : ct_test {
	void SetUp() override
	{
		ct_test::SetUp();
		ASSERT_EQ(nf_conntrack_l4proto_register(&nf_conntrack_l4proto_tcp4), 0);
		nf_ct_tcp_loose = 1;
		nf_ct_tcp_be_liberal = 0;
		nf_ct_tcp_max_retrans = 3;
		logged.clear();
	}
	void TearDown() override
	{
		nf_ct_nat_offset = nullptr;
		init_net.ct.sysctl_log_invalid = 0;
		if (started)
			nf_conntrack_l4proto_unregister(&nf_conntrack_l4proto_tcp4);
		ct_test::TearDown();
	}
	// A segment through tracking at PRE_ROUTING; a connection's first
	// accepted one is confirmed. The verdict; the segment stays held.
	unsigned int send(const seg &s)
	{
		skbuff *skb = make_seg(s);
		held.push_back(skb);
		last = skb;
		unsigned int v = nf_conntrack_in(&init_net, 2, NF_INET_PRE_ROUTING, skb);
		nf_conn *ct = ct_of(skb);
		if (v == VERDICT_ACCEPT && ct && !nf_ct_is_confirmed(ct)) {
			EXPECT_EQ(__nf_conntrack_confirm(skb), VERDICT_ACCEPT);
		}
		return v;
	}
	bool tracked() { return ct_of(last) != nullptr; }
	u32 left(nf_conn *ct) { return ct->timeout.expiry - jiffies; }

	// Client A:4000 (seq from 100) to server B:80 (seq from 500), with
	// the given window-scale options on the two SYNs.
	nf_conn *handshake(std::vector<u8> copts = {}, std::vector<u8> sopts = {}, u16 cwin = 1000, u16 swin = 1000)
	{
		EXPECT_EQ(send({false, SYN, 100, 0, cwin, copts}), (unsigned)VERDICT_ACCEPT);
		nf_conn *ct = ct_of(last);
		EXPECT_EQ(send({true, SYN | ACK, 500, 101, swin, sopts}), (unsigned)VERDICT_ACCEPT);
		EXPECT_EQ(send({false, ACK, 101, 501, cwin}), (unsigned)VERDICT_ACCEPT);
		EXPECT_EQ(ct->proto.tcp.state, TCP_CONNTRACK_ESTABLISHED);
		return ct;
	}
	void log_on()
	{
		init_net.ct.sysctl_log_invalid = IPPROTO_TCP;
		ASSERT_EQ(nf_log_register(2, &test_logger), 0);
	}
	void log_off() { nf_log_unregister(&test_logger); }
	skbuff *last = nullptr;
};

std::string state_text(nf_conn *ct)
{
	char buf[32] = {};
	seq_file s{};
	s.buffer = buf;
	s.size = sizeof(buf);
	nf_conntrack_l4proto_tcp4.print_conntrack(&s, ct);
	return std::string(buf, s.count);
}

TEST_F(tcp_ct, handshake_reaches_established_and_assured)
{
	EXPECT_EQ(send({false, SYN, 100, 0}), (unsigned)VERDICT_ACCEPT);
	nf_conn *ct = ct_of(last);
	ASSERT_NE(ct, nullptr);
	EXPECT_EQ(ct->proto.tcp.state, TCP_CONNTRACK_SYN_SENT);
	EXPECT_EQ(left(ct), 120u * HZ);
	EXPECT_EQ(state_text(ct), "SYN_SENT ");

	EXPECT_EQ(send({true, SYN | ACK, 500, 101}), (unsigned)VERDICT_ACCEPT);
	EXPECT_EQ(ct_of(last), ct);
	EXPECT_EQ(ct->proto.tcp.state, TCP_CONNTRACK_SYN_RECV);
	EXPECT_EQ(left(ct), 60u * HZ);
	EXPECT_TRUE(ct->status & CT_SEEN_REPLY);
	EXPECT_FALSE(ct->status & CT_ASSURED);

	EXPECT_EQ(send({false, ACK, 101, 501}), (unsigned)VERDICT_ACCEPT);
	EXPECT_EQ(ct->proto.tcp.state, TCP_CONNTRACK_ESTABLISHED);
	EXPECT_TRUE(ct->status & CT_ASSURED);
	EXPECT_EQ(left(ct), 432000u * HZ);
	EXPECT_EQ(state_text(ct), "ESTABLISHED ");
	EXPECT_EQ(ct->proto.tcp.seen[0].td_end, 101u);
	EXPECT_EQ(ct->proto.tcp.seen[1].td_end, 501u);
	EXPECT_EQ(ct->proto.tcp.seen[1].td_maxack, 101u);
	EXPECT_EQ(stat().invalid, 0u);
}

TEST_F(tcp_ct, teardown_states_and_timeouts)
{
	nf_conn *ct = handshake();
	struct {
		seg s;
		u8 state;
		unsigned int secs;
	} steps[] = {
		{{false, FIN | ACK, 101, 501}, TCP_CONNTRACK_FIN_WAIT, 120},
		{{true, ACK, 501, 102}, TCP_CONNTRACK_CLOSE_WAIT, 60},
		{{true, FIN | ACK, 501, 102}, TCP_CONNTRACK_LAST_ACK, 30},
		{{false, ACK, 102, 502}, TCP_CONNTRACK_TIME_WAIT, 120},
		{{true, RST, 502, 0}, TCP_CONNTRACK_CLOSE, 10},
	};
	for (auto &st : steps) {
		EXPECT_EQ(send(st.s), (unsigned)VERDICT_ACCEPT);
		EXPECT_TRUE(tracked());
		EXPECT_EQ(ct->proto.tcp.state, st.state);
		EXPECT_EQ(left(ct), st.secs * HZ);
	}
	// The side that sent the first FIN began the close.
	EXPECT_TRUE(ct->proto.tcp.seen[0].flags & CT_TCP_FLAG_CLOSE_INIT);
	EXPECT_FALSE(ct->proto.tcp.seen[1].flags & CT_TCP_FLAG_CLOSE_INIT);
	EXPECT_EQ(stat().invalid, 0u);
}

TEST_F(tcp_ct, syn_in_time_wait_reopens)
{
	nf_conn *old = handshake();
	send({false, FIN | ACK, 101, 501});
	send({true, FIN | ACK, 501, 102});
	send({false, ACK, 102, 502});
	ASSERT_EQ(old->proto.tcp.state, TCP_CONNTRACK_TIME_WAIT);

	// The old connection dies and the hooks are asked to run again.
	seg syn = {false, SYN, 9000, 0};
	EXPECT_EQ(send(syn), (unsigned)VERDICT_REPEAT);
	EXPECT_FALSE(tracked());
	EXPECT_TRUE(nf_ct_is_dying(old));
	EXPECT_EQ(send(syn), (unsigned)VERDICT_ACCEPT);
	nf_conn *fresh = ct_of(last);
	ASSERT_NE(fresh, nullptr);
	EXPECT_NE(fresh, old);
	EXPECT_EQ(fresh->proto.tcp.state, TCP_CONNTRACK_SYN_SENT);
	EXPECT_EQ(fresh->proto.tcp.seen[0].td_end, 9001u);
}

TEST_F(tcp_ct, syn_on_closed_connection_without_close_init_is_ignored)
{
	// Closed by the server's RST; a SYN from the client (the other
	// direction) reopens nothing.
	nf_conn *ct = handshake();
	send({true, RST, 501, 0});
	ASSERT_EQ(ct->proto.tcp.state, TCP_CONNTRACK_CLOSE);
	EXPECT_EQ(send({false, SYN, 9000, 0}), (unsigned)VERDICT_ACCEPT);
	EXPECT_EQ(ct_of(last), ct);
	EXPECT_EQ(ct->proto.tcp.state, TCP_CONNTRACK_CLOSE);
	EXPECT_FALSE(nf_ct_is_dying(ct));
	// From the side that sent the RST it does.
	release_all();
	nf_ct_iterate_cleanup(&init_net, [](nf_conn *, void *) { return 1; }, nullptr);
	ct = handshake();
	send({false, RST, 101, 0});
	ASSERT_EQ(ct->proto.tcp.state, TCP_CONNTRACK_CLOSE);
	EXPECT_EQ(send({false, SYN, 9000, 0}), (unsigned)VERDICT_REPEAT);
	EXPECT_TRUE(nf_ct_is_dying(ct));
}

TEST_F(tcp_ct, loose_pick_up)
{
	// A plain ACK for an unknown connection joins it in the middle with
	// relaxed windows.
	EXPECT_EQ(send({false, ACK, 7000, 3000}), (unsigned)VERDICT_ACCEPT);
	nf_conn *ct = ct_of(last);
	ASSERT_NE(ct, nullptr);
	EXPECT_EQ(ct->proto.tcp.state, TCP_CONNTRACK_ESTABLISHED);
	u8 want = CT_TCP_FLAG_SACK_PERM | CT_TCP_FLAG_BE_LIBERAL;
	EXPECT_EQ(ct->proto.tcp.seen[0].flags & want, want);
	EXPECT_EQ(ct->proto.tcp.seen[1].flags & want, want);
	// Far out of window, yet accepted.
	EXPECT_EQ(send({false, ACK, 7000 + 5000000, 3000}), (unsigned)VERDICT_ACCEPT);
	EXPECT_EQ(ct_of(last), ct);
	EXPECT_EQ(stat().invalid, 0u);

	// Without loose tracking it passes untracked and counts invalid.
	nf_ct_tcp_loose = 0;
	seg other = {false, ACK, 7000, 3000};
	other.payload = 4;
	skbuff *skb = make_seg(other);
	skb->data[20 + 1] = 99; // another source port
	held.push_back(skb);
	EXPECT_EQ(nf_conntrack_in(&init_net, 2, NF_INET_PRE_ROUTING, skb), (unsigned)VERDICT_ACCEPT);
	EXPECT_EQ(skb->nfct, nullptr);
	EXPECT_EQ(stat().invalid, 1u);
	EXPECT_EQ(count(), 1);
}

TEST_F(tcp_ct, error_check_refuses_bad_headers_and_flags)
{
	struct {
		seg s;
		bool tracked;
	} cases[] = {
		{[] { seg s{false, SYN}; s.tcpbytes = 19; return s; }(), false},        // short header
		{[] { seg s{false, SYN}; s.doff = 4; return s; }(), false},             // offset below 20
		{[] { seg s{false, SYN}; s.doff = 6; return s; }(), false},             // offset past the packet
		{{false, SYN | FIN, 1}, false},
		{{false, FIN, 1}, false},                                                  // FIN without ACK
		{{false, 0, 1}, false},                                                    // no flags
		{{false, SYN | RST, 1}, false},
		{{false, ACK | PSH | URG, 1}, true},
		{{false, SYN | ECE | 0x80, 2}, true},                                      // ECN bits are ignored
	};
	unsigned int invalid = 0, n = 0;
	for (auto &c : cases) {
		seg s = c.s;
		// A connection of its own for each.
		skbuff *skb = make_seg(s);
		skb->data[20 + 1] = (u8)++n;
		held.push_back(skb);
		EXPECT_EQ(nf_conntrack_in(&init_net, 2, NF_INET_PRE_ROUTING, skb), (unsigned)VERDICT_ACCEPT) << n;
		EXPECT_EQ(skb->nfct != nullptr, c.tracked) << n;
		invalid += !c.tracked;
	}
	EXPECT_EQ(stat().invalid, invalid);
	EXPECT_EQ(stat().icmp_error, invalid);

	// A bad checksum counts only at PRE_ROUTING, with the switch on.
	udp_sum_bad = true;
	EXPECT_EQ(send({false, SYN, 1}), (unsigned)VERDICT_ACCEPT);
	EXPECT_FALSE(tracked());
	skbuff *skb = make_seg({false, SYN, 1});
	held.push_back(skb);
	nf_conntrack_in(&init_net, 2, NF_INET_LOCAL_OUT, skb);
	EXPECT_NE(skb->nfct, nullptr);
}

TEST_F(tcp_ct, invalid_state_and_rst_checks)
{
	log_on();
	// The client answering its own SYN is in no state.
	send({false, SYN, 100, 0});
	nf_conn *ct = ct_of(last);
	EXPECT_EQ(send({false, SYN | ACK, 100, 0}), (unsigned)VERDICT_ACCEPT);
	EXPECT_FALSE(tracked());
	EXPECT_EQ(ct->proto.tcp.state, TCP_CONNTRACK_SYN_SENT);
	send({true, SYN | ACK, 500, 101});
	send({false, ACK, 101, 501});

	// The server has acknowledged up to 101: a RST before that is refused.
	EXPECT_EQ(send({false, RST | ACK, 50, 501}), (unsigned)VERDICT_ACCEPT);
	EXPECT_FALSE(tracked());
	EXPECT_EQ(ct->proto.tcp.state, TCP_CONNTRACK_ESTABLISHED);
	EXPECT_EQ(send({false, RST | ACK, 101, 501}), (unsigned)VERDICT_ACCEPT);
	EXPECT_TRUE(tracked());
	EXPECT_EQ(ct->proto.tcp.state, TCP_CONNTRACK_CLOSE);
	log_off();
	EXPECT_EQ(logged, (std::vector<std::string>{"nf_ct_tcp: invalid state ", "nf_ct_tcp: invalid RST "}));
	EXPECT_EQ(stat().invalid, 2u);
}

TEST_F(tcp_ct, rst_answering_an_ignored_syn_skips_the_window_check)
{
	nf_conn *ct = handshake();
	send({false, SYN, 9000, 0}); // ignored; the server answers it with a RST
	seg rst = {true, RST | ACK, 501 + 100000, 9001};
	EXPECT_EQ(send(rst), (unsigned)VERDICT_ACCEPT);
	EXPECT_TRUE(tracked());
	EXPECT_EQ(ct->proto.tcp.state, TCP_CONNTRACK_CLOSE);
	EXPECT_EQ(left(ct), 10u * HZ);

	// The same RST answering nothing we let through lies out of window.
	release_all();
	nf_ct_iterate_cleanup(&init_net, [](nf_conn *, void *) { return 1; }, nullptr);
	ct = handshake();
	EXPECT_EQ(send(rst), (unsigned)VERDICT_ACCEPT);
	EXPECT_FALSE(tracked());
	EXPECT_EQ(ct->proto.tcp.state, TCP_CONNTRACK_ESTABLISHED);
}

TEST_F(tcp_ct, rst_before_any_reply_kills)
{
	send({false, SYN, 100, 0});
	nf_conn *ct = ct_of(last);
	EXPECT_EQ(send({false, RST | ACK, 101, 0}), (unsigned)VERDICT_ACCEPT);
	EXPECT_TRUE(nf_ct_is_dying(ct));
}

TEST_F(tcp_ct, out_of_sync_syn_ack_kills)
{
	nf_conn *ct = handshake();
	log_on();
	// A new SYN on an established connection is let through unchanged...
	EXPECT_EQ(send({false, SYN, 9000, 0}), (unsigned)VERDICT_ACCEPT);
	EXPECT_TRUE(tracked());
	EXPECT_EQ(ct->proto.tcp.state, TCP_CONNTRACK_ESTABLISHED);
	// ...a SYN-ACK answering something else is ignored too...
	EXPECT_EQ(send({true, SYN | ACK, 700, 1234}), (unsigned)VERDICT_ACCEPT);
	EXPECT_FALSE(nf_ct_is_dying(ct));
	// ...but one answering that SYN shows both ends lost our step.
	EXPECT_EQ(send({false, SYN, 9000, 0}), (unsigned)VERDICT_ACCEPT);
	EXPECT_EQ(send({true, SYN | ACK, 700, 9001}), (unsigned)VERDICT_DROP);
	EXPECT_TRUE(nf_ct_is_dying(ct));
	EXPECT_EQ(stat().drop, 1u);
	log_off();
	EXPECT_EQ(logged, (std::vector<std::string>{"nf_ct_tcp: invalid packet ignored ",
						     "nf_ct_tcp: invalid packet ignored ",
						     "nf_ct_tcp: invalid packet ignored ",
						     "nf_ct_tcp: killing out of sync session "}));
}

TEST_F(tcp_ct, retransmissions_cap_the_timeout)
{
	nf_conn *ct = handshake();
	// The handshake's ACK, again and again.
	for (int i = 1; i <= 3; i++) {
		send({false, ACK, 101, 501});
		EXPECT_EQ(ct->proto.tcp.retrans, i);
		EXPECT_EQ(left(ct), (i < 3 ? 432000u : 300u) * HZ) << i;
	}
	// Anything new resets the count.
	send({false, ACK, 101, 501, 999});
	EXPECT_EQ(ct->proto.tcp.retrans, 0);
	EXPECT_EQ(left(ct), 432000u * HZ);

	// Data not yet acknowledged caps the timeout as well.
	seg data = {true, ACK | PSH, 501, 101};
	data.payload = 10;
	send(data);
	EXPECT_TRUE(ct->proto.tcp.seen[1].flags & CT_TCP_FLAG_DATA_UNACKNOWLEDGED);
	EXPECT_EQ(left(ct), 300u * HZ);
	send({false, ACK, 101, 511});
	EXPECT_FALSE(ct->proto.tcp.seen[1].flags & CT_TCP_FLAG_DATA_UNACKNOWLEDGED);
	EXPECT_EQ(left(ct), 432000u * HZ);
}

TEST_F(tcp_ct, out_of_window_refused_unless_liberal)
{
	nf_conn *ct = handshake();
	log_on();
	struct {
		seg s;
		const char *why;
	} cases[] = {
		{{false, ACK, 101 + 100000, 501, 1000, {}, 10}, "SEQ is over the upper bound (over the window of the receiver)"},
		{{false, ACK, 101u - 100000, 501, 1000, {}, 10},
		 "SEQ is under the lower bound (already ACKed data retransmitted)"},
		{{false, ACK, 101, 501 + 10}, "ACK is over the upper bound (ACKed data not seen yet)"},
		{{false, ACK, 101, 501u - 100000}, "ACK is under the lower bound (possible overly delayed ACK)"},
	};
	for (auto &c : cases) {
		logged.clear();
		EXPECT_EQ(send(c.s), (unsigned)VERDICT_ACCEPT);
		EXPECT_FALSE(tracked()) << c.why;
		EXPECT_EQ(logged, (std::vector<std::string>{std::string("nf_ct_tcp: ") + c.why + " "}));
	}
	EXPECT_EQ(stat().invalid, 4u);
	nf_ct_tcp_be_liberal = 1;
	for (auto &c : cases) {
		send(c.s);
		EXPECT_EQ(ct_of(last), ct) << c.why;
	}
	EXPECT_EQ(stat().invalid, 4u);
	log_off();
}

TEST_F(tcp_ct, window_scaling)
{
	// Both sides scale: the server's 100 is 400 bytes, so data at 401 fits.
	nf_conn *ct = handshake(wscale(20), wscale(2), 1000, 100);
	EXPECT_EQ(ct->proto.tcp.seen[0].td_scale, 14); // capped
	EXPECT_EQ(ct->proto.tcp.seen[1].td_scale, 2);
	EXPECT_TRUE(ct->proto.tcp.seen[0].flags & CT_TCP_FLAG_WINDOW_SCALE);
	send({true, ACK, 501, 101, 100});
	EXPECT_EQ(ct->proto.tcp.seen[0].td_maxend, 501u);
	seg data = {false, ACK, 401, 501};
	data.payload = 10;
	EXPECT_EQ(send(data), (unsigned)VERDICT_ACCEPT);
	EXPECT_TRUE(tracked());
	EXPECT_EQ(ct->proto.tcp.seen[0].td_end, 411u);

	// Only one side offers it: neither scales, and 401 lies past 201.
	release_all();
	ct = nullptr;
	nf_ct_iterate_cleanup(&init_net, [](nf_conn *, void *) { return 1; }, nullptr);
	ct = handshake(wscale(7), {}, 1000, 100);
	EXPECT_EQ(ct->proto.tcp.seen[0].td_scale, 0);
	EXPECT_EQ(ct->proto.tcp.seen[1].td_scale, 0);
	send({true, ACK, 501, 101, 100});
	EXPECT_EQ(ct->proto.tcp.seen[0].td_maxend, 201u);
	EXPECT_EQ(send(data), (unsigned)VERDICT_ACCEPT);
	EXPECT_FALSE(tracked());
}

TEST_F(tcp_ct, options_and_sack)
{
	// A malformed option ends the walk: the SACK permission after it is
	// not seen.
	nf_conn *ct = handshake({1, 3, 3, 5, 8, 1, 4, 2, 0, 0, 0, 0}, {1, 1, 4, 2, 1, 3, 3, 0}, 10);
	EXPECT_EQ(ct->proto.tcp.seen[0].flags & (CT_TCP_FLAG_SACK_PERM | CT_TCP_FLAG_WINDOW_SCALE),
		  CT_TCP_FLAG_WINDOW_SCALE);
	EXPECT_EQ(ct->proto.tcp.seen[0].td_scale, 5);
	EXPECT_TRUE(ct->proto.tcp.seen[1].flags & CT_TCP_FLAG_SACK_PERM);
	EXPECT_EQ(ct->proto.tcp.seen[0].td_maxwin, 10u << 5);

	// The server sends 100 bytes at 501; the client's selective ACK of
	// 551..601 stands for the acknowledgement in the window check, so the
	// client's window grows by the span and the server may send further.
	seg data = {true, ACK, 501, 101};
	data.payload = 100;
	send(data);
	ASSERT_TRUE(tracked());
	auto be = [](std::vector<u8> &v, u32 x) {
		for (int i = 3; i >= 0; i--)
			v.push_back((u8)(x >> (8 * i)));
	};
	std::vector<u8> sack = {1, 1, 5, 10};
	be(sack, 551);
	be(sack, 601);
	EXPECT_EQ(send({false, ACK, 101, 501, 10, sack}), (unsigned)VERDICT_ACCEPT);
	EXPECT_TRUE(tracked());
	EXPECT_EQ(ct->proto.tcp.seen[0].td_maxwin, (10u << 5) + 100);
	EXPECT_EQ(ct->proto.tcp.seen[1].td_maxend, 601u + (10u << 5));
	// A block beyond what the server sent is refused like such an ACK.
	std::vector<u8> far = {1, 1, 5, 10};
	be(far, 601);
	be(far, 700);
	EXPECT_EQ(send({false, ACK, 101, 501, 10, far}), (unsigned)VERDICT_ACCEPT);
	EXPECT_FALSE(tracked());
}

TEST_F(tcp_ct, nat_offset_applies_to_ack)
{
	nf_conn *ct = handshake();
	// NAT moved the server's stream by 50: the client acknowledges 551
	// for the 501 the tracker saw.
	seg moved = {false, ACK, 101, 551};
	EXPECT_EQ(send(moved), (unsigned)VERDICT_ACCEPT);
	EXPECT_FALSE(tracked());
	nf_ct_nat_offset = test_nat_offset;
	EXPECT_EQ(send(moved), (unsigned)VERDICT_ACCEPT);
	EXPECT_EQ(ct_of(last), ct);
	EXPECT_EQ(last_nat.dir, 1);
	EXPECT_EQ(last_nat.seq, 550u);
	EXPECT_EQ(ct->proto.tcp.seen[0].td_maxack, 501u);
}

TEST_F(tcp_ct, simultaneous_open)
{
	send({false, SYN, 100, 0});
	nf_conn *ct = ct_of(last);
	EXPECT_EQ(send({true, SYN, 500, 0}), (unsigned)VERDICT_ACCEPT);
	EXPECT_EQ(ct->proto.tcp.state, TCP_CONNTRACK_SYN_SENT2);
	EXPECT_EQ(left(ct), 120u * HZ);
	// Each side answers the other's SYN; the original side's ACK ends it.
	EXPECT_EQ(send({false, SYN | ACK, 100, 501}), (unsigned)VERDICT_ACCEPT);
	EXPECT_EQ(ct->proto.tcp.state, TCP_CONNTRACK_SYN_RECV);
	EXPECT_EQ(send({true, SYN | ACK, 500, 101}), (unsigned)VERDICT_ACCEPT);
	EXPECT_EQ(ct->proto.tcp.state, TCP_CONNTRACK_SYN_RECV);
	EXPECT_FALSE(ct->status & CT_ASSURED);
	EXPECT_EQ(send({false, ACK, 101, 501}), (unsigned)VERDICT_ACCEPT);
	EXPECT_EQ(ct->proto.tcp.state, TCP_CONNTRACK_ESTABLISHED);
	EXPECT_TRUE(ct->status & CT_ASSURED);
}

// The settings' entry under net.netfilter.
sysctl_table *setting(const char *name)
{
	for (sysctl_table_header *h = sysctl_header_iterate(nullptr); h; h = sysctl_header_iterate(h)) {
		for (sysctl_table *t = h->caller_table; t && t->name; t++)
			if (!strcmp(t->name, name) && t->parent && !strcmp(t->parent->name, "netfilter")) {
				sysctl_header_done(h);
				return t;
			}
	}
	return nullptr;
}

int setting_io(const char *name, bool write, std::string &text)
{
	sysctl_table *t = setting(name);
	if (!t)
		return -999;
	return sysctl_entry_io(t, write, text);
}

TEST_F(tcp_ct, settings)
{
	struct {
		const char *name;
		const char *value;
	} defaults[] = {
		{"nf_conntrack_tcp_timeout_syn_sent", "120\n"},    {"nf_conntrack_tcp_timeout_syn_recv", "60\n"},
		{"nf_conntrack_tcp_timeout_established", "432000\n"}, {"nf_conntrack_tcp_timeout_fin_wait", "120\n"},
		{"nf_conntrack_tcp_timeout_close_wait", "60\n"},   {"nf_conntrack_tcp_timeout_last_ack", "30\n"},
		{"nf_conntrack_tcp_timeout_time_wait", "120\n"},   {"nf_conntrack_tcp_timeout_close", "10\n"},
		{"nf_conntrack_tcp_timeout_max_retrans", "300\n"}, {"nf_conntrack_tcp_timeout_unacknowledged", "300\n"},
		{"nf_conntrack_tcp_loose", "1\n"},                 {"nf_conntrack_tcp_be_liberal", "0\n"},
		{"nf_conntrack_tcp_max_retrans", "3\n"},
	};
	for (auto &d : defaults) {
		std::string text;
		EXPECT_EQ(setting_io(d.name, false, text), 0) << d.name;
		EXPECT_EQ(text, d.value) << d.name;
		EXPECT_EQ(setting(d.name)->mode, 0644u);
	}
	// Both families share one table, registered once.
	ASSERT_EQ(nf_conntrack_l4proto_register(&nf_conntrack_l4proto_tcp6), 0);
	nf_conntrack_l4proto_unregister(&nf_conntrack_l4proto_tcp6);
	EXPECT_NE(setting("nf_conntrack_tcp_loose"), nullptr);

	// Seconds in, ticks kept; a new connection uses the new value.
	std::string text = "5\n";
	ASSERT_EQ(setting_io("nf_conntrack_tcp_timeout_syn_sent", true, text), 0);
	EXPECT_EQ(nf_ct_tcp_timeouts[TCP_CONNTRACK_SYN_SENT], 5u * HZ);
	send({false, SYN, 100, 0});
	EXPECT_EQ(left(ct_of(last)), 5u * HZ);
	text = "120\n";
	setting_io("nf_conntrack_tcp_timeout_syn_sent", true, text);
}

TEST_F(tcp_ct, invalid_packets_are_logged_only_when_asked)
{
	ASSERT_EQ(nf_log_register(2, &test_logger), 0);
	seg bad = {false, SYN | FIN, 1};
	send(bad);
	EXPECT_TRUE(logged.empty());
	init_net.ct.sysctl_log_invalid = IPPROTO_UDP;
	send(bad);
	EXPECT_TRUE(logged.empty());
	init_net.ct.sysctl_log_invalid = 255;
	send(bad);
	init_net.ct.sysctl_log_invalid = IPPROTO_TCP;
	seg s{false, SYN};
	s.tcpbytes = 10;
	send(s);
	s.tcpbytes = -1;
	s.doff = 7;
	send(s);
	udp_sum_bad = true;
	send({false, SYN, 1});
	udp_sum_bad = false;
	EXPECT_EQ(logged, (std::vector<std::string>{"nf_ct_tcp: invalid TCP flag combination ",
						     "nf_ct_tcp: short packet ",
						     "nf_ct_tcp: truncated/malformed packet ", "nf_ct_tcp: bad TCP checksum "}));

	// The UDP tracker's the same way, under its own protocol number.
	logged.clear();
	pkt u;
	u.l4bytes = 6;
	in(u);
	EXPECT_TRUE(logged.empty());
	init_net.ct.sysctl_log_invalid = IPPROTO_UDP;
	in(u);
	pkt t;
	t.udplen = 9;
	in(t);
	pkt c;
	c.check = 0x1234;
	udp_sum_bad = true;
	in(c);
	EXPECT_EQ(logged, (std::vector<std::string>{"nf_ct_udp: short packet ", "nf_ct_udp: truncated/malformed packet ",
						     "nf_ct_udp: bad UDP checksum "}));
	nf_log_unregister(&test_logger);
}

} // namespace
