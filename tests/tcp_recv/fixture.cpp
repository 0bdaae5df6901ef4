/*
 * Builds a lone established TCP socket for receive tests and catches what it sends. The kernel
 * parts are started once per process, while each test gets a new socket with reset limits and an
 * emptied `sent`. Tests make packets with Conn::segment, pass them to the receive code, and read
 * the outcome from the queues, the SACK blocks and `sent`, which keep_xmit fills. TearDown empties
 * the queues and checks that all memory charged to the socket came back.
 */
#include "fixture.h"
#include "fake_pages.h"
#include "../fs_pipe/pipe_boot.h"
#include <orvane/abi/socket.h>
#include <net/ipv4_setup.h>

namespace rcvtest {

struct proto test_prot = {};
std::vector<sent_segment> sent;

namespace {

// The family's transmit: keeps the header of what leaves.
int keep_xmit(struct skbuff *skb, int)
{
	const struct tcphdr *th = tcp_hdr(skb);
	// The packet starts at its TCP header, so the payload length is what remains after doff words
	// of 4 bytes.
	sent_segment seg{be32_to_cpu(th->seq), be32_to_cpu(th->ack_seq), be16_to_cpu(th->window), th->ack != 0,
			 th->fin != 0, th->rst != 0, skb->len - (u32)th->doff * 4, {}};
	const u8 *opt = (const u8 *)(th + 1), *end = (const u8 *)th + th->doff * 4;
	// NOP is a single byte without a length; the other options give their whole size in the second
	// byte.
	while (opt < end && *opt != TCPOPT_EOL) {
		if (*opt == TCPOPT_NOP) {
			opt++;
			continue;
		}
		// A length below 2 would not move the cursor past the option and the loop would not end.
		if (opt + 1 >= end || opt[1] < 2)
			break;
		// Blocks of 8 bytes follow the two leading bytes: a length of 18 gives i = 2 and i = 10,
		// two blocks.
		if (opt[0] == TCPOPT_SACK)
			for (int i = 2; i + 8 <= opt[1]; i += 8) {
				__be32 b[2];
				memcpy(b, opt + i, sizeof(b));
				seg.sacks.emplace_back(be32_to_cpu(b[0]), be32_to_cpu(b[1]));
			}
		opt += opt[1];
	}
	sent.push_back(seg);
	// The transmit operation owns the packet, so it is freed here once its fields are copied.
	kfree_skb(skb);
	return 0;
}

// The checksum is left as it is, since keep_xmit does not look at it.
void no_check(struct sock *, int, struct skbuff *) {}

const struct conn_sock_methods test_af_ops = {
	.queue_xmit = keep_xmit,
	.send_check = no_check,
	.net_header_len = 20,
	.sockaddr_len = 16,
};

} // namespace

void boot_once()
{
	// A function-local static runs its initialiser on the first call only, so later tests skip the
	// whole start-up and do not register the protocol twice.
	static bool done = [] {
		fake_pages_setup();
		pipe_vfs_boot(); // the VFS with its id caches, and pipes
		net_ns_init();
		skb_init();
		EXPECT_EQ(sock_core_init(), 0);
		EXPECT_EQ(ipv4_stats_setup(), 0);
		strcpy(test_prot.name, "TCPRCVTEST");
		// sk_alloc takes the size of each socket from here; it must cover the whole control block,
		// or tcp_sk would reach past the object. It has to be set before proto_register.
		test_prot.obj_size = sizeof(tcp_control_block);
		test_prot.memory_allocated = &tcp_memory_allocated;
		test_prot.memory_pressure = &tcp_memory_pressure;
		test_prot.sysctl_mem = sysctl_tcp_mem;
		test_prot.sysctl_rmem = sysctl_tcp_rmem;
		test_prot.sysctl_wmem = sysctl_tcp_wmem;
		EXPECT_EQ(proto_register(&test_prot, 1), 0);
		// The one congestion control the start-up always registers.
		EXPECT_EQ(tcp_register_congestion_control(&tcp_reno), 0);
		return true;
	}();
	(void)done;
}

void Conn::SetUp()
{
	boot_once();
	// What the start-up computes for a small board.
	sysctl_tcp_mem[0] = 1024, sysctl_tcp_mem[1] = 2048, sysctl_tcp_mem[2] = 4096;
	sysctl_tcp_rmem[0] = 4096, sysctl_tcp_rmem[1] = 87380, sysctl_tcp_rmem[2] = 1 << 20;
	sysctl_tcp_wmem[0] = 4096, sysctl_tcp_wmem[1] = 16384, sysctl_tcp_wmem[2] = 1 << 20;
	tcp_memory_pressure = 0;
	// The protocol's accounting is global, so what one test leaves would otherwise count against
	// the next.
	atomic_set(&tcp_memory_allocated, 0);

	sk = sk_alloc(&init_net, PF_INET, GFP_KERNEL, &test_prot);
	ASSERT_NE(sk, nullptr);
	sock_init_data(nullptr, sk);
	sk->state = TCP_ESTABLISHED;
	// The transport's own timers, as its constructor installs them.
	tcp_init_xmit_timers(sk);
	sent.clear();
	sk->rcvbuf = 87380;
	sk->sndbuf = 16384;
	tp = tcp_sk(sk);
	icsk = inet_csk(sk);
	skb_queue_head_init(&tp->out_of_order_queue);
	skb_queue_head_init(&tp->ucopy.prequeue);
	// All four start equal: nothing is unread, nothing waits, and the advertised window runs from
	// 1000 to 21000.
	tp->rcv_nxt = tp->read_seq = tp->rcv_wnd_base = tp->rcvq_seq = 1000;
	tp->rcv_wnd = 20000;
	tp->window_clamp = 65535;
	tp->rcv_wnd_limit = 20000;
	tp->adv_mss = 1460;
	tp->send_mss = 1460;
	tp->header_len = 20;
	tp->rx_opt.sack_ok = TCP_SACK_SEEN;
	tp->rx_opt.mss_clamp = 1460;
	icsk->ack.rcv_mss = 536;
	icsk->rto = TCP_TIMEOUT_INIT;
	icsk->af_ops = &test_af_ops;
	icsk->ca_ops = &tcp_init_cc_methods;
	// The counters are global and keep growing across tests, so their starting values are kept for
	// comparison.
	for (int i = 0; i < NET_MIB_MAX; i++)
		base[i] = snmp_fold_field(&init_net.ipv4.mib.net_statistics, i);
}

void Conn::TearDown()
{
	// SetUp stops early when the socket cannot be allocated, and TearDown still runs.
	if (!sk)
		return;
	// The timers point into the socket and have to be stopped before it is freed.
	inet_csk_clear_xmit_timers(sk);
	sk_stop_timer(sk, &sk->timer);
	__skb_queue_purge(&tp->out_of_order_queue);
	__skb_queue_purge(&sk->receive_queue);
	__skb_queue_purge(&tp->ucopy.prequeue);
	// Everything charged came back.
	EXPECT_EQ(atomic_read(&sk->rmem_alloc), 0);
	// Whole quanta go back to the protocol; a remainder smaller than one quantum may stay.
	if (sk->forward_alloc >= SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk);
	EXPECT_LT(sk->forward_alloc, SK_MEM_QUANTUM);
	sk_free(sk);
	sk = nullptr;
}

// Each payload byte is derived from its own sequence number, so overlapping or repeated segments
// agree and a misplaced byte shows. truesize_extra makes a packet look more expensive to the
// memory accounting without more data.
struct skbuff *Conn::segment(u32 seq, u32 len, bool fin, bool psh, u32 truesize_extra)
{
	struct skbuff *skb = alloc_skb(MAX_TCP_HEADER + len, GFP_KERNEL);
	EXPECT_NE(skb, nullptr);
	skb_reserve(skb, MAX_TCP_HEADER);
	u8 *p = skb_put(skb, len);
	for (u32 i = 0; i < len; i++)
		p[i] = data(seq + i);
	struct tcphdr *th = (struct tcphdr *)skb_push(skb, sizeof(struct tcphdr));
	memset(th, 0, sizeof(*th));
	th->doff = 5;
	th->ack = 1;
	th->fin = fin;
	th->psh = psh;
	skb_reset_transport_header(skb);
	skb->truesize += truesize_extra;
	struct tcp_seg_cb *cb = TCP_SKB_CB(skb);
	// The sequence numbers go in the control block, in host order; those in the header stay zero.
	// A FIN takes one number: seq 1000 with 100 bytes and a FIN ends at 1101.
	cb->seq = seq;
	cb->end_seq = seq + len + (fin ? 1 : 0);
	return skb;
}

// Returns the unread bytes in order from read_seq up to the first gap. With 100 bytes collected
// from 1000, only sequence 1100 is accepted next, so overlaps are skipped and bytes beyond a hole
// are left out.
std::vector<u8> Conn::queued_bytes()
{
	std::vector<u8> out;
	struct skbuff *skb;
	skb_queue_walk(&sk->receive_queue, skb) {
		u32 seq = TCP_SKB_CB(skb)->seq;
		std::vector<u8> b(skb->len);
		EXPECT_EQ(skb_copy_bits(skb, 0, b.data(), (int)skb->len), 0);
		for (u32 i = 0; i < skb->len; i++)
			if (!before(seq + i, tp->read_seq) && (out.size() + tp->read_seq == seq + i))
				out.push_back(b[i]);
	}
	return out;
}

std::vector<range> Conn::sack_blocks()
{
	std::vector<range> v;
	for (int i = 0; i < tp->rx_opt.num_sacks; i++)
		v.emplace_back(tp->sack_blocks[i].start_seq, tp->sack_blocks[i].end_seq);
	return v;
}

// Counts pure ACKs for one number: segments with data, a FIN or a reset do not qualify.
size_t Conn::acks_sent(u32 ack_seq) const
{
	size_t n = 0;
	for (const auto &s : sent)
		n += s.ack && !s.fin && !s.rst && s.len == 0 && s.ack_seq == ack_seq;
	return n;
}

// Keeps the order of the queue itself, so tests can check sorting as well as content; each end is
// exclusive.
std::vector<range> Conn::ofo_ranges()
{
	std::vector<range> v;
	struct skbuff *skb;
	skb_queue_walk(&tp->out_of_order_queue, skb)
		v.emplace_back(TCP_SKB_CB(skb)->seq, TCP_SKB_CB(skb)->end_seq);
	return v;
}

} // namespace rcvtest
