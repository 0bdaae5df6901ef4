// ICMP errors on connections and listeners, the active open's argument
// and route errors, /proc/net/tcp and the start-up sizing.
#include "tcp_fixture.h"
#include <orvane/bootmem.h>
#include <orvane/mm.h>
#include <orvane/timekeeping.h>
#include <orvane/slab.h>
#include <net/icmp.h>
#include <asm/checksum.h>
#include <net/secure_seq.h>
#include "proc_read.h"
#include "fake_crypto_deps.h"
#include <cstdarg>

namespace {

// Drives TCP's entry points directly and compares the sockets, tables, counters and captured
// segments left behind. The ICMP tests build a raw error and hand it to the protocol's error
// handler, the connect tests use the socket's connect operation, and the rest read the proc
// listing, rerun the table sizing or call sysctl handlers. Much of this state is global, so
// settings changed on the way are put back. error_reports counts calls of the error hook, and
// conn() zeroes it.
int error_reports;
void count_report(sock *) { error_reports++; }

struct icmp_test : tcp_test {
	// An ICMP error quoting a segment (US:lport -> PEER:rport, seq).
	void deliver(u8 type, u8 code, u16 lport, u16 rport, u32 seq, u32 info = 0, size_t quoted_tcp = 8)
	{
		// The layout is 8 bytes of ICMP header, 20 of quoted IP header, then the quoted TCP bytes,
		// which puts the ports at 28 and 30 and the sequence number at 32. With fewer than 8
		// quoted bytes these fields have no room and are left out.
		std::vector<u8> m(8 + 20 + quoted_tcp);
		m[0] = type;
		m[1] = code;
		m[8] = 0x45;
		m[8 + 9] = IPPROTO_TCP;
		memcpy(&m[8 + 12], &US, 4);
		memcpy(&m[8 + 16], &PEER, 4);
		if (quoted_tcp >= 8) {
			put16(m, 28, lport);
			put16(m, 30, rport);
			put32(m, 32, seq);
		}
		skbuff *skb = alloc_skb(256, GFP_KERNEL);
		skb_reserve(skb, 64);
		memcpy(skb_put(skb, (unsigned)m.size()), m.data(), m.size());
		skb_reset_transport_header(skb);
		// The handler gets its data at the quoted IP header and the ICMP header through the
		// transport header mark, so the mark is set before the pull.
		skb_pull(skb, 8);
		skb->dev = dev;
		tcp_protocol.err_handler(skb, info);
		kfree_skb(skb);
	}
	// A segment of `len` bytes at `seq`, sent and awaiting its ACK.
	skbuff *queue_sent(sock *sk, u32 seq, u32 len)
	{
		skbuff *skb = alloc_skb(MAX_TCP_HEADER + len, GFP_KERNEL);
		skb_reserve(skb, MAX_TCP_HEADER);
		void *data = skb_put(skb, len);
		memset(data, 0x61, len);
		skb->csum = csum_partial(data, (int)len, 0);
		tcp_seg_cb *cb = TCP_SKB_CB(skb);
		cb->seq = seq;
		cb->end_seq = seq + len;
		cb->flags = TCPCB_FLAG_ACK;
		cb->when = tcp_time_stamp();
		skb_shinfo(skb)->gso_segs = 1;
		// Charged as the send path charges it; the destructor gives it back.
		sk->wmem_queued += (int)skb->truesize;
		sk->forward_alloc -= (int)skb->truesize;
		tcp_add_write_queue_tail(sk, skb);
		// Queueing may make the segment the next one to send. Clearing send_head marks the whole
		// queue as sent, and packets_out has to count the segment to agree with that.
		sk->send_head = nullptr;
		tcp_sk(sk)->packets_out++;
		return skb;
	}
	sock *conn(int state = TCP_ESTABLISHED)
	{
		sock *sk = connection(5000, 80, state);
		// Sequence numbers 1000 to 2000 are outstanding, so an error quoting 1500 belongs to this
		// connection's window.
		tcp_sk(sk)->snd_una = 1000;
		tcp_sk(sk)->snd_nxt = 2000;
		sk->error_report = count_report;
		error_reports = 0;
		return sk;
	}
};

// An error is hard when no user owns the socket and either recverr is set or the state is
// SYN-SENT; otherwise it goes to err_soft. A parameter problem with recverr gives err = EPROTO,
// but on an owned socket err_soft = EPROTO. Source quench, redirect and an unreachable code past
// 15 change neither.
TEST_F(icmp_test, errors_by_type_and_state)
{
	struct ecase {
		const char *what;
		u8 type, code;
		int state;
		bool recverr;
		bool owned;
		int hard, soft;
	} cases[] = {
		{"time exceeded", ICMP_TIME_EXCEEDED, 0, TCP_ESTABLISHED, false, false, 0, EHOSTUNREACH},
		{"time exceeded, recverr", ICMP_TIME_EXCEEDED, 0, TCP_ESTABLISHED, true, false, EHOSTUNREACH, 0},
		{"parameter problem", ICMP_PARAMETERPROB, 0, TCP_ESTABLISHED, true, false, EPROTO, 0},
		{"port unreachable", ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, TCP_ESTABLISHED, false, false, 0,
		 ECONNREFUSED},
		{"host unreachable, SYN-SENT", ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, TCP_SYN_SENT, false, false,
		 EHOSTUNREACH, 0},
		{"SYN-SENT owned", ICMP_DEST_UNREACH, ICMP_PROT_UNREACH, TCP_SYN_SENT, false, true, 0, ENOPROTOOPT},
		{"owned with recverr", ICMP_PARAMETERPROB, 0, TCP_ESTABLISHED, true, true, 0, EPROTO},
		{"unreachable code 16", ICMP_DEST_UNREACH, 16, TCP_ESTABLISHED, true, false, 0, 0},
		{"source quench", ICMP_SOURCE_QUENCH, 0, TCP_ESTABLISHED, true, false, 0, 0},
		{"redirect", ICMP_REDIRECT, 0, TCP_ESTABLISHED, true, false, 0, 0},
	};
	for (const ecase &c : cases) {
		SCOPED_TRACE(c.what);
		sock *sk = conn(c.state);
		inet_sk(sk)->recverr = c.recverr;
		sk->lock.owned = c.owned;
		deliver(c.type, c.code, 5000, 80, 1500);
		EXPECT_EQ(sk->err, c.hard);
		EXPECT_EQ(sk->err_soft, c.soft);
		EXPECT_EQ(error_reports, c.hard ? 1 : 0);
		// A hard error ends a connection still opening.
		bool done = c.state == TCP_SYN_SENT && c.hard;
		EXPECT_EQ(sk->state, done ? TCP_CLOSE : c.state);
		EXPECT_EQ(sk_unhashed(sk), done);
		sk->lock.owned = 0;
		// The next case opens the same address and port pair, and its lookup must find the new
		// socket, not this one.
		sk->prot->unhash(sk);
	}
}

TEST_F(icmp_test, counters)
{
	sock *sk = conn();
	// The accepted range is snd_una to snd_nxt inclusive, so 999 and 2001 are counted and leave
	// err_soft alone.
	deliver(ICMP_TIME_EXCEEDED, 0, 5000, 80, 999); // below snd_una
	deliver(ICMP_TIME_EXCEEDED, 0, 5000, 80, 2001); // past snd_nxt
	EXPECT_EQ(net_mib(NET_MIB_OUTOFWINDOWICMPS), 2u);
	EXPECT_EQ(sk->err_soft, 0);
	deliver(ICMP_TIME_EXCEEDED, 0, 5000, 80, 2000); // snd_nxt itself is in
	EXPECT_EQ(sk->err_soft, EHOSTUNREACH);

	deliver(ICMP_TIME_EXCEEDED, 0, 5000, 81, 1500); // no such connection
	deliver(ICMP_TIME_EXCEEDED, 0, 5000, 80, 1500, 0, 7); // quote too short
	EXPECT_EQ(icmp_mib(ICMP_MIB_INERRORS), 2u);

	ip_dst *rt = route(0, US, PEER);
	sk->dst_cache = &rt->dst;
	dst_hold(&rt->dst);
	rt->dst.metrics[RTAX_MTU - 1] = 576;
	inet_csk(sk)->pmtu_cookie = 1500;
	queue_sent(sk, 1000, 1000);
	// While a user owns the socket the new MTU is not applied: the packet is counted, the cookie
	// stays 1500, and the queued 1000-byte segment is not resent although it exceeds 576.
	sk->lock.owned = 1;
	deliver(ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, 5000, 80, 1500, 576);
	EXPECT_EQ(net_mib(NET_MIB_LOCKDROPPEDICMPS), 1u);
	EXPECT_EQ(inet_csk(sk)->pmtu_cookie, 1500u) << "an owned socket ignores the MTU";
	EXPECT_EQ(inet_csk(sk)->ca_state, TCP_CA_Open);
	EXPECT_TRUE(tcp_sent.empty()) << "nothing resent";
	sk->lock.owned = 0;
	sk_dst_reset(sk);
	free(rt);
}

TEST_F(icmp_test, closed_sockets_ignore_errors)
{
	sock *sk = conn(TCP_CLOSE);
	// With recverr set the same packet gives EPROTO on an established connection, so two zeros
	// show that the closed state stops it.
	inet_sk(sk)->recverr = 1;
	deliver(ICMP_PARAMETERPROB, 0, 5000, 80, 1500);
	EXPECT_EQ(sk->err, 0);
	EXPECT_EQ(sk->err_soft, 0);
}

TEST_F(icmp_test, unreachable_for_the_oldest_segment_undoes_a_backoff)
{
	sock *sk = conn();
	inet_conn_sock *icsk = inet_csk(sk);
	tcp_control_block *tp = tcp_sk(sk);
	icsk->retransmits = 3;
	icsk->backoff = 3;
	// srtt is stored times eight, so the base timeout is 100 + 200 = 300. One backoff step is
	// undone, 3 to 2, giving 300 << 2 = 1200; the head was sent 500 ticks ago, so the timer is set
	// for the remaining 700.
	tp->srtt = 100 << 3;
	tp->rttvar = 200;
	tp->snd_wnd = 5840;
	skbuff *head = queue_sent(sk, 1000, 100);
	TCP_SKB_CB(head)->when = (u32)jiffies - 500;
	deliver(ICMP_DEST_UNREACH, ICMP_NET_UNREACH, 5000, 80, 1000);
	EXPECT_EQ(icsk->backoff, 2);
	EXPECT_EQ(icsk->rto, 300u << 2);
	EXPECT_EQ(icsk->pending_timer, ICSK_TIME_RETRANS);
	EXPECT_EQ(icsk->xmit_timeout, jiffies + 1200u - 500u);
	EXPECT_TRUE(timer_pending(&icsk->retransmit_timer));
	EXPECT_TRUE(tcp_sent.empty());
	EXPECT_EQ(sk->err_soft, ENETUNREACH);

	// Time already up: the timeout runs at once, resends the head and
	// backs off again.
	TCP_SKB_CB(head)->when = (u32)jiffies - 100000;
	deliver(ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 5000, 80, 1000);
	ASSERT_EQ(tcp_sent.size(), 1u);
	EXPECT_EQ(get32(sent_bytes(0), 24), 1000u);
	EXPECT_EQ(icsk->backoff, 2) << "one undone, one by the timeout";
	EXPECT_EQ(icsk->retransmits, 4);
	// Not the oldest segment: nothing undone.
	deliver(ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 5000, 80, 1001);
	EXPECT_EQ(icsk->backoff, 2);
	EXPECT_EQ(tcp_sent.size(), 1u);
}

TEST_F(icmp_test, fragmentation_needed_resyncs_the_mss)
{
	sock *sk = conn();
	ip_dst *rt = route(0, US, PEER);
	sk->dst_cache = &rt->dst;
	dst_hold(&rt->dst);
	rt->dst.metrics[RTAX_MTU - 1] = 1200; // the route already lowered
	inet_csk(sk)->pmtu_cookie = 1500;
	// The clamp of 1460 is above 1200 - 40 = 1160, so the MTU decides the MSS, and the 1400-byte
	// segment below no longer fits.
	tcp_sk(sk)->rx_opt.mss_clamp = 1460;
	queue_sent(sk, 1000, 1400); // sent, no longer fits
	deliver(ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, 5000, 80, 1500, 1200);
	EXPECT_EQ(inet_csk(sk)->pmtu_cookie, 1200u);
	EXPECT_EQ(tcp_sk(sk)->send_mss, 1200u - 40u);
	EXPECT_EQ(inet_csk(sk)->ca_state, TCP_CA_Loss) << "what no longer fits is resent";
	EXPECT_FALSE(tcp_sent.empty());
	for (size_t i = 0; i < tcp_sent.size(); i++)
		EXPECT_LE(sent_bytes(i).size(), 1200u);
	EXPECT_EQ(sk->err, 0);
	// The references of the socket and of the captured buffers must go before the count is back at
	// the test's own 1 and the route can be freed.
	sk_dst_reset(sk);
	for (skbuff *skb : tcp_sent) // they hold the route
		kfree_skb(skb);
	tcp_sent.clear();
	EXPECT_EQ(atomic_read(&rt->dst.__refcnt), 1);
	free(rt);
}

TEST_F(icmp_test, listener_requests)
{
	sock *l = listener(US, 5000);
	// The ports are mirrored, peer 80 to local 5000, so that an error quoting US:5000 to PEER:80
	// finds this request.
	segment syn;
	syn.sport = 80;
	syn.dport = 5000;
	receive(syn);
	listen_sock *lopt = inet_csk(l)->accept_queue.listen_opt;
	ASSERT_EQ(lopt->qlen, 1);
	ASSERT_NE(find_req(l, 80), nullptr);
	u32 iss = tcp_rsk(find_req(l, 80))->own_iss;
	// A pending request has sent just its SYN-ACK, so the quoted number must be own_iss exactly.
	// iss + 1 counts as out of window and the request stays; iss removes it and lowers both
	// counters, with no error on the listener itself.
	deliver(ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 5000, 80, iss + 1);
	EXPECT_EQ(net_mib(NET_MIB_OUTOFWINDOWICMPS), 1u);
	EXPECT_EQ(lopt->qlen, 1);
	deliver(ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 5000, 80, iss);
	EXPECT_EQ(lopt->qlen, 0);
	EXPECT_EQ(lopt->qlen_young, 0);
	EXPECT_EQ(find_req(l, 80), nullptr);
	EXPECT_EQ(chained_requests(l), 0);
	EXPECT_EQ(l->err, 0);
}

struct connect_test : tcp_test {
	static int connect_to(sock *sk, __be32 addr, u16 port, int len = sizeof(sockaddr_in), int family = AF_INET)
	{
		sockaddr_in sin = {};
		sin.sin_family = (u16)family;
		sin.sin_port = cpu_to_be16(port);
		sin.sin_addr.s_addr = addr;
		return sk->prot->connect(sk, (sockaddr *)&sin, len);
	}
};

TEST_F(connect_test, argument_errors)
{
	sock *sk = new_sock();
	// A sockaddr_in has 16 bytes, so 15 is the longest length that is too short. Adding a wrong
	// family still gives -EINVAL, which shows the order of the checks.
	EXPECT_EQ(connect_to(sk, PEER, 80, 15), -EINVAL);
	EXPECT_EQ(connect_to(sk, PEER, 80, 15, AF_INET6), -EINVAL) << "the length is checked first";
	EXPECT_EQ(connect_to(sk, PEER, 80, 0), -EINVAL);
	EXPECT_EQ(connect_to(sk, PEER, 80, sizeof(sockaddr_in), AF_INET6), -EAFNOSUPPORT);
	EXPECT_EQ(connect_to(sk, PEER, 80, sizeof(sockaddr_in), AF_UNSPEC), -EAFNOSUPPORT);
	EXPECT_EQ(sk->state, TCP_CLOSE);
	EXPECT_TRUE(tcp_sent.empty()) << "no SYN";
}

TEST_F(connect_test, route_errors)
{
	sock *sk = new_sock();
	inet_sk(sk)->saddr = US;
	// The lookup finds a broadcast route, so connect holds a reference that it must give back when
	// it refuses.
	EXPECT_EQ(connect_to(sk, BCAST, 80), -ENETUNREACH);
	EXPECT_EQ(sk->state, TCP_CLOSE);
	EXPECT_EQ(atomic_read(&out_bc->dst.__refcnt), 1) << "the route went back";
	EXPECT_TRUE(tcp_sent.empty()) << "no SYN";
}

TEST_F(connect_test, active_open_and_its_failure)
{
	sock *sk = new_sock();
	inet_sk(sk)->saddr = US;
	ASSERT_EQ(connect_to(sk, PEER, 80), 0);
	ipv4_sock *inet = inet_sk(sk);
	EXPECT_EQ(sk->state, TCP_SYN_SENT);
	ASSERT_EQ(tcp_sent.size(), 1u);
	std::vector<u8> syn = sent_bytes(0);
	EXPECT_EQ(syn[33], F_SYN);
	EXPECT_EQ(get16(syn, 20), inet->num);
	EXPECT_EQ(get16(syn, 22), 80u);
	EXPECT_EQ(inet->daddr, PEER);
	EXPECT_EQ(inet->dport, cpu_to_be16(80));
	EXPECT_EQ(inet->rcv_saddr, US);
	EXPECT_NE(inet->num, 0);
	EXPECT_EQ(sk->dst_cache, &out_rt->dst);
	EXPECT_EQ(sk->gso_type, SKB_GSO_TCPV4);
	u32 iss = secure_tcpv4_isn(US, PEER, inet->sport, cpu_to_be16(80));
	EXPECT_EQ(get32(syn, 24), iss);
	// The SYN uses up one sequence number, so writing goes on at iss + 1, and the SYN-ACK below
	// has to acknowledge that value.
	EXPECT_EQ(tcp_sk(sk)->write_seq, iss + 1);
	EXPECT_EQ(tcp_sk(sk)->rx_opt.mss_clamp, TCP_MSS_DEFAULT);
	EXPECT_FALSE(sk_unhashed(sk));
	// The connection is found by the peer's SYN-ACK, which completes it.
	segment s;
	s.sport = 80;
	s.dport = inet->num;
	s.flags = F_SYN | F_ACK;
	s.seq = 5000;
	s.ack = iss + 1;
	EXPECT_EQ(receive(s), 0);
	EXPECT_EQ(sk->state, TCP_ESTABLISHED);
	EXPECT_EQ(tcp_sk(sk)->rcv_nxt, 5001u);
	EXPECT_EQ(tcp_sk(sk)->snd_una, iss + 1);
	tcp_set_state(sk, TCP_CLOSE);
	sk_dst_reset(sk);

	// Every local port taken towards PEER:80: the open fails and is undone.
	int range[2] = {init_net.ipv4.sysctl_local_ports.range[0], init_net.ipv4.sysctl_local_ports.range[1]};
	// The range shrinks to port 40000 alone, and the explicit bind of holder keeps connect from
	// sharing it, so the search finds no port.
	init_net.ipv4.sysctl_local_ports.range[0] = init_net.ipv4.sysctl_local_ports.range[1] = 40000;
	sock *holder = new_sock();
	inet_sk(holder)->rcv_saddr = inet_sk(holder)->saddr = US;
	ASSERT_EQ(holder->prot->get_port(holder, 40000), 0) << "bound explicitly";
	sock *bad = new_sock();
	inet_sk(bad)->saddr = US;
	size_t sent = tcp_sent.size();
	EXPECT_EQ(connect_to(bad, PEER, 80), -EADDRNOTAVAIL);
	init_net.ipv4.sysctl_local_ports.range[0] = range[0];
	init_net.ipv4.sysctl_local_ports.range[1] = range[1];
	EXPECT_EQ(tcp_sent.size(), sent) << "no SYN";
	EXPECT_EQ(bad->state, TCP_CLOSE);
	// A failed open must take back the destination port and the route capabilities and leave the
	// socket closed and unhashed.
	EXPECT_EQ(inet_sk(bad)->dport, 0);
	EXPECT_EQ(bad->route_caps, 0);
	EXPECT_TRUE(sk_unhashed(bad));
	sk_dst_reset(bad);
}

TEST_F(tcp_test, sock_init_defaults)
{
	sock *sk = new_sock();
	tcp_control_block *tp = tcp_sk(sk);
	inet_conn_sock *icsk = inet_csk(sk);
	EXPECT_EQ(sk->state, TCP_CLOSE);
	EXPECT_EQ(icsk->rto, (u32)TCP_TIMEOUT_INIT);
	EXPECT_EQ(tp->mdev, (u32)TCP_TIMEOUT_INIT);
	EXPECT_EQ(tp->snd_cwnd, 2u);
	EXPECT_EQ(tp->snd_ssthresh, 0x7fffffffu);
	EXPECT_EQ(tp->snd_cwnd_clamp, ~0u);
	EXPECT_EQ(tp->send_mss, 536u);
	EXPECT_EQ(tp->reordering, sysctl_tcp_reordering);
	EXPECT_EQ(icsk->af_ops, &ipv4_conn_methods);
	EXPECT_EQ(icsk->ca_ops, &tcp_init_cc_methods);
	EXPECT_EQ(sk->sndbuf, sysctl_tcp_wmem[1]);
	EXPECT_EQ(sk->rcvbuf, sysctl_tcp_rmem[1]);
	EXPECT_TRUE(sock_flag(sk, SOCK_USE_WRITE_QUEUE));
	int before = atomic_read(&tcp_sockets_allocated);
	new_sock();
	EXPECT_EQ(atomic_read(&tcp_sockets_allocated), before + 1);
}

TEST_F(tcp_test, twsk_unique_takes_over_a_record)
{
	sock *sk = new_sock();
	wall_time.tv_sec += 100000; // a clock well past the epoch
	tcp_tw_sock tw = {};
	atomic_set(&tw.tw.refcnt, 1);
	tw.snd_nxt = 0xfffeffff; // + 65537 wraps to 0
	tw.ts_recent = 777;
	EXPECT_EQ(tcp_twsk_unique(sk, &tw.tw, 0), 0) << "no timestamp saved";
	tw.ts_recent_stamp = (s32)get_seconds();
	// The last argument 1 adds two conditions: sysctl_tcp_tw_reuse must be on and the timestamp
	// old enough. With 0 a saved timestamp will do. A takeover also takes a reference on the
	// record, hence 1 to 2 below.
	EXPECT_EQ(tcp_twsk_unique(sk, &tw.tw, 1), 0) << "reuse is off";
	EXPECT_EQ(tcp_twsk_unique(sk, &tw.tw, 0), 1);
	// The new connection starts 65537 past snd_nxt, beyond the largest unscaled window. Here the
	// sum wraps to 0, and 1 is stored instead, because a write_seq of 0 stands for no number
	// chosen yet.
	EXPECT_EQ(tcp_sk(sk)->write_seq, 1u);
	EXPECT_EQ(tcp_sk(sk)->rx_opt.ts_recent, 777u);
	EXPECT_EQ(atomic_read(&tw.tw.refcnt), 2);
	sysctl_tcp_tw_reuse = 1;
	EXPECT_EQ(tcp_twsk_unique(sk, &tw.tw, 1), 0) << "saved under 2 s ago";
	tw.ts_recent_stamp -= 2;
	tw.snd_nxt = 100;
	EXPECT_EQ(tcp_twsk_unique(sk, &tw.tw, 1), 1);
	EXPECT_EQ(tcp_sk(sk)->write_seq, 100u + 65537u);
	sysctl_tcp_tw_reuse = 0;
}

// /proc/net/tcp through the entry the boot registered.
std::string read_proc_tcp()
{
	// The listing is registered under a name of its own to get hold of its file operations, then
	// removed. The read goes through a hand-built pair of entries, with the namespace in the
	// parent's data and the address family record in the entry's own.
	static tcp_seq_afinfo info = {"tcp_test_listing", AF_INET, {}, {}};
	EXPECT_EQ(tcp_proc_register(&init_net, &info), 0);
	const struct file_operations *fops = nullptr;
	for (const fake_proc_entry &e : fake_proc_entries)
		if (e.name == info.name)
			fops = e.fops;
	tcp_proc_unregister(&init_net, &info);
	if (!fops)
		return "<not registered>";
	struct proc_dir_entry dir {}, entry {};
	dir.data = &init_net;
	entry.parent = &dir;
	entry.data = &info;
	return proc_read_whole(fops, &entry, 200);
}

// Declared apart from its definition, where the compiler does not accept the attribute after the
// parameter list.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
// The kernel prints a pointer as all its hex digits, without 0x.
std::string kptr(const void *p)
{
	char buf[32];
	snprintf(buf, sizeof(buf), "%0*lx", (int)(2 * sizeof(void *)), (unsigned long)p);
	return buf;
}
std::string fmt(const char *f, ...)
{
	char buf[256];
	va_list ap;
	va_start(ap, f);
	vsnprintf(buf, sizeof(buf), f, ap);
	va_end(ap);
	return buf;
}

TEST_F(tcp_test, proc_lines_of_a_listener_its_request_and_a_time_wait_record)
{
	sock *l = listener(US, 80);
	segment syn;
	syn.sport = 1234;
	receive(syn);
	listen_sock *lopt = inet_csk(l)->accept_queue.listen_opt;
	ASSERT_EQ(lopt->qlen, 1);
	request_sock *req = find_req(l, 1234);
	ASSERT_NE(req, nullptr);

	tcp_tw_sock *tw = static_cast<tcp_tw_sock *>(calloc(1, sizeof(tcp_tw_sock)));
	tw->tw.state = TCP_TIME_WAIT;
	tw->tw.substate = TCP_TIME_WAIT;
	tw->tw.family = PF_INET;
	tw->tw.net = &init_net;
	tw->tw.rcv_saddr = US;
	tw->tw.daddr = PEER;
	tw->tw.sport = cpu_to_be16(8080);
	tw->tw.dport = cpu_to_be16(40000);
	tw->tw.ttd = (u32)jiffies + 3000;
	atomic_set(&tw->tw.refcnt, 3);
	// The record is chained by hand, so the hash must be made from the same addresses and ports as
	// its fields. The local port goes in host order, the remote one in network order.
	u32 h = inet_ehashfn(&init_net, US, 8080, PEER, cpu_to_be16(40000));
	hlist_nulls_add_head_rcu(&tw->tw.node, &inet_ehash_bucket(&tcp_hashinfo, h)->twchain,
				 inet_ehash_nulls(&tcp_hashinfo, h));

	std::string text = read_proc_tcp();
	// Unlinked before the text is checked, because a failing ASSERT leaves the function and the
	// record would stay in the global table.
	hlist_nulls_del_init_rcu(&tw->tw.node);

	std::vector<std::string> lines;
	for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
		lines.push_back(text.substr(at, nl - at));
	ASSERT_EQ(lines.size(), 4u) << text;
	// Lines are padded to 149 characters, which is why the wanted strings below are compared as
	// prefixes.
	for (const std::string &line : lines)
		EXPECT_EQ(line.size(), 149u) << "[" << line << "]";
	EXPECT_EQ(lines[0].rfind("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
				 "timeout inode",
				 0),
		  0u);
	EXPECT_EQ(lines[0].find_last_not_of(' '), 95u) << "padded with spaces";

	// The listener's timer runs for its pending request.
	ASSERT_TRUE(timer_pending(&l->timer));
	// Addresses and ports are in hex, so 0050 is port 80. State 0A is listening, and 02 marks the
	// running socket timer. The last two numbers are the congestion window 2 and -1, printed for
	// the initial, unlimited threshold.
	std::string want = fmt("   0: 0A000002:0050 00000000:0000 0A 00000000:00000000 02:%08lX 00000000     0        0 "
			       "0 %d %s %lu %lu 0 2 -1",
			       jiffies_to_clock_t(l->timer.expiry - jiffies), atomic_read(&l->refcnt), kptr(l).c_str(),
			       jiffies_to_clock_t(TCP_TIMEOUT_INIT), 0ul);
	EXPECT_EQ(lines[1].substr(0, want.size()), want);
	want = fmt("   1: 0A000002:0050 C0A80001:04D2 03 00000000:00000000 01:%08lX 00000000     0        0 0 %d %s",
		   jiffies_to_clock_t(TCP_TIMEOUT_INIT), atomic_read(&l->refcnt), kptr(req).c_str());
	EXPECT_EQ(lines[2].substr(0, want.size()), want);
	// State 06 is TIME-WAIT, 1F90 and 9C40 are ports 8080 and 40000, and the 3 after the zeros is
	// the refcnt set above.
	want = fmt("   2: 0A000002:1F90 C0A80001:9C40 06 00000000:00000000 03:%08lX 00000000     0        0 0 3 %s",
		   jiffies_to_clock_t(3000), kptr(tw).c_str());
	EXPECT_EQ(lines[3].substr(0, want.size()), want);
	free(tw);
}

// Start-up sizing, run again with another memory size or boot option;
// the tables of the boot come back afterwards.
struct sizing_test : tcp_test {
	inet_hashinfo saved;
	unsigned long ram = totalram_pages, high = totalhigh_pages;
	int mem[3], wmem[3], rmem[3], syn, orphans, twb;
	void SetUp() override
	{
		tcp_test::SetUp(); // the boot's tables exist from here on
		saved = tcp_hashinfo;
		syn = sysctl_max_syn_backlog;
		orphans = sysctl_tcp_max_orphans;
		twb = tcp_death_row.sysctl_max_tw_buckets;
		memcpy(mem, sysctl_tcp_mem, sizeof(mem));
		memcpy(wmem, sysctl_tcp_wmem, sizeof(wmem));
		memcpy(rmem, sysctl_tcp_rmem, sizeof(rmem));
	}
	// Sizes the tables anew for the given option and memory size. This overwrites the pointers in
	// tcp_hashinfo, so undo() has to follow before another run() or the end of the test.
	void run(const char *option, unsigned long pages)
	{
		char buf[32];
		strcpy(buf, option);
		EXPECT_EQ(thash_entries_setup(buf), 1);
		totalram_pages = pages;
		totalhigh_pages = 0;
		tcp_init_tables();
		totalram_pages = ram;
		totalhigh_pages = high;
	}
	// Frees what run() made, using the call that matches the allocator of the table, and restores
	// the saved struct. Without a run() before it, it would free the boot's own tables.
	void undo()
	{
		// The host's boot tables come from calloc (fake_init_task).
		free(tcp_hashinfo.ehash);
		free(tcp_hashinfo.bhash);
		kfree(tcp_hashinfo.bhash_owed);
		kfree(tcp_hashinfo.ehash_locks);
		kmem_cache_destroy(tcp_hashinfo.bind_bucket_cachep);
		// The whole struct is copied back, so the current bsockets goes into the copy first;
		// otherwise the count would jump back to its value at SetUp.
		saved.bsockets = tcp_hashinfo.bsockets;
		tcp_hashinfo = saved;
	}
	void TearDown() override
	{
		char zero[] = "0";
		EXPECT_EQ(thash_entries_setup(zero), 1);
		memcpy(sysctl_tcp_mem, mem, sizeof(mem));
		memcpy(sysctl_tcp_wmem, wmem, sizeof(wmem));
		memcpy(sysctl_tcp_rmem, rmem, sizeof(rmem));
		sysctl_max_syn_backlog = syn;
		sysctl_tcp_max_orphans = orphans;
		tcp_death_row.sysctl_max_tw_buckets = twb;
		tcp_test::TearDown();
	}
};

TEST_F(sizing_test, thash_entries_fixes_the_tables)
{
	// The same 4096 in decimal, hex and octal (8 to the 4th power), so the prefix must choose the
	// base.
	for (const char *opt : {"4096", "0x1000", "010000"}) {
		SCOPED_TRACE(opt);
		fake_printk_clear();
		run(opt, 131072);
		EXPECT_EQ(tcp_hashinfo.ehash_mask + 1, 4096u);
		EXPECT_LE(tcp_hashinfo.bhash_size, 4096u);
		EXPECT_EQ(tcp_hashinfo.bhash_size & (tcp_hashinfo.bhash_size - 1), 0u);
		EXPECT_EQ(tcp_hashinfo.ehash_locks_mask, 255u);
		EXPECT_EQ(sysctl_max_syn_backlog, 128);
		EXPECT_EQ(sysctl_tcp_max_orphans, 2048);
		EXPECT_EQ(tcp_death_row.sysctl_max_tw_buckets, 2048);
		EXPECT_TRUE(printed(fmt("<6>TCP: Hash tables configured (established 4096 bind %u)\n",
					tcp_hashinfo.bhash_size)
					    .c_str()));
		// Every chain starts empty, the last bucket's too.
		EXPECT_TRUE(hlist_nulls_empty(&tcp_hashinfo.ehash[77].chain));
		EXPECT_TRUE(hlist_nulls_empty(&tcp_hashinfo.ehash[4095].twchain));
		undo();
	}
}

// In these rows the low mark is three quarters of the middle one and the high mark twice the low:
// 65536 gives 49152 and 98304. The largest buffer is the middle mark times 32, 65536 * 32 =
// 2097152, with a cap of 4 MB and a floor of 65536 for sending or 87380 for receiving. 512 * 32 =
// 16384 falls under both floors.
TEST_F(sizing_test, memory_limits_from_the_memory_size)
{
	struct mcase {
		unsigned long pages;
		int mem[3], wmax, rmax;
	} cases[] = {
		{131072, {49152, 65536, 98304}, 2097152, 2097152}, // 512 MB
		{262144, {98304, 131072, 196608}, 4194304, 4194304}, // 1 GB: the 4 MB cap
		{8192, {384, 512, 768}, 65536, 87380},                // 32 MB
		{1024, {96, 128, 192}, 65536, 87380},                 // the floor of 128 pages
	};
	for (const mcase &c : cases) {
		SCOPED_TRACE(c.pages);
		run("8192", c.pages);
		EXPECT_EQ(sysctl_tcp_mem[0], c.mem[0]);
		EXPECT_EQ(sysctl_tcp_mem[1], c.mem[1]);
		EXPECT_EQ(sysctl_tcp_mem[2], c.mem[2]);
		EXPECT_EQ(sysctl_tcp_wmem[0], 4096);
		EXPECT_EQ(sysctl_tcp_wmem[1], 16384);
		EXPECT_EQ(sysctl_tcp_wmem[2], c.wmax);
		EXPECT_EQ(sysctl_tcp_rmem[0], 4096);
		EXPECT_EQ(sysctl_tcp_rmem[1], 87380);
		EXPECT_EQ(sysctl_tcp_rmem[2], c.rmax);
		undo();
	}
}

TEST_F(tcp_test, control_socket_and_default_algorithm)
{
	sock *ctl = tcp_ctl_sock(&init_net);
	ASSERT_NE(ctl, nullptr);
	EXPECT_EQ(ctl->protocol, IPPROTO_TCP);
	EXPECT_EQ(ctl->type, SOCK_RAW);
	EXPECT_EQ(tcp_cc_default_init(), 0);
	char name[TCP_CA_NAME_MAX];
	tcp_cc_get_default(name);
	EXPECT_STREQ(name, "cubic");
}

} // namespace

namespace {

// An entry of the global net.ipv4 table, found among the registered headers.
struct sysctl_table *ipv4_global_entry(const char *name)
{
	struct sysctl_table *found = nullptr;
	// The walk goes on after a match but skips the later headers, so the first table holding the
	// name wins. Headers without a caller_table are passed over, and so is an entry that points at
	// the namespace's port range. An unknown name gives null.
	for (struct sysctl_table_header *h = sysctl_header_iterate(nullptr); h; h = sysctl_header_iterate(h)) {
		if (found || !h->caller_table)
			continue;
		for (struct sysctl_table *e = h->caller_table; e->name; e++)
			if (!strcmp(e->name, name) && e->data != &init_net.ipv4.sysctl_local_ports.range[0])
				found = e;
	}
	return found;
}

// A value means a write; without one it is a read, and out must be given. The length goes both
// ways: for a write it is the text without its terminator, for a read it is the room offered, and
// afterwards the bytes produced, from which out is made.
int sysctl_text(struct sysctl_table *e, const char *value, std::string *out = nullptr)
{
	char buf[128] = {};
	size_t len = sizeof(buf) - 1;
	loff_t pos = 0;
	if (value) {
		strcpy(buf, value);
		len = strlen(buf);
		return e->handler(e, 1, io_buf::kernel(buf), &len, &pos);
	}
	int ret = e->handler(e, 0, io_buf::kernel(buf), &len, &pos);
	*out = std::string(buf, len);
	return ret;
}

TEST_F(tcp_test, settings_reach_their_variables)
{
	struct vcase {
		const char *name;
		const void *data;
		int number;
		int mode;
	} cases[] = {
		{"tcp_max_syn_backlog", &sysctl_max_syn_backlog, 55, 0644},
		{"tcp_tw_recycle", &tcp_death_row.sysctl_tw_recycle, 66, 0644},
		{"tcp_max_tw_buckets", &tcp_death_row.sysctl_max_tw_buckets, 78, 0644},
		{"tcp_keepalive_time", &sysctl_tcp_keepalive_time, 45, 0644},
		{"tcp_no_metrics_save", &sysctl_tcp_nometrics_save, 97, 0644},
		{"tcp_rmem", sysctl_tcp_rmem, 85, 0644},
		{"tcp_available_congestion_control", nullptr, 0, 0444},
	};
	// The list of available algorithms has no variable behind it, hence its null data, and mode
	// 0444 makes it read-only.
	for (const vcase &c : cases) {
		SCOPED_TRACE(c.name);
		struct sysctl_table *e = ipv4_global_entry(c.name);
		ASSERT_NE(e, nullptr);
		EXPECT_EQ(e->data, c.data);
		EXPECT_EQ(e->number, c.number);
		EXPECT_EQ(e->mode, c.mode);
	}
	std::string out;
	EXPECT_EQ(sysctl_text(ipv4_global_entry("tcp_keepalive_time"), nullptr, &out), 0);
	EXPECT_EQ(out, "7200\n");
	int r1 = sysctl_tcp_retries1;
	EXPECT_EQ(sysctl_text(ipv4_global_entry("tcp_retries1"), "256"), -EINVAL);
	EXPECT_EQ(sysctl_tcp_retries1, r1);
}

TEST_F(tcp_test, congestion_control_settings_go_to_the_registry)
{
	// The default is global, so it is set to a known name first and put back to cubic at the end.
	ASSERT_EQ(tcp_cc_set_default("cubic"), 0);
	std::string out;
	struct sysctl_table *cc = ipv4_global_entry("tcp_congestion_control");
	ASSERT_NE(cc, nullptr);
	EXPECT_EQ(sysctl_text(cc, nullptr, &out), 0);
	EXPECT_EQ(out, "cubic\n");
	// The newline, as a shell's echo sends it, must not become part of the name looked up.
	EXPECT_EQ(sysctl_text(cc, "reno\n"), 0);
	char name[TCP_CA_NAME_MAX];
	tcp_cc_get_default(name);
	EXPECT_STREQ(name, "reno");
	EXPECT_EQ(sysctl_text(cc, "no-such-algorithm"), -ENOENT);
	tcp_cc_get_default(name);
	EXPECT_STREQ(name, "reno");
	char list[256];
	tcp_cc_list_available(list, sizeof(list));
	EXPECT_EQ(sysctl_text(ipv4_global_entry("tcp_available_congestion_control"), nullptr, &out), 0);
	EXPECT_EQ(out, std::string(list) + "\n");
	struct sysctl_table *allowed = ipv4_global_entry("tcp_allowed_congestion_control");
	// A write replaces the allowed list instead of adding to it, so cubic then stands alone.
	EXPECT_EQ(sysctl_text(allowed, "cubic"), 0);
	tcp_cc_list_allowed(list, sizeof(list));
	EXPECT_STREQ(list, "cubic");
	EXPECT_EQ(sysctl_text(allowed, nullptr, &out), 0);
	EXPECT_EQ(out, "cubic\n");
	EXPECT_EQ(sysctl_text(allowed, "reno cubic"), 0);
	tcp_cc_list_allowed(list, sizeof(list));
	EXPECT_TRUE(strstr(list, "reno") && strstr(list, "cubic")) << list;
	EXPECT_EQ(tcp_cc_set_default("cubic"), 0);
}

} // namespace
