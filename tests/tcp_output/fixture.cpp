/*
 * Builds a bare established TCP socket by hand and records what the output code hands to the IP
 * layer. SetUp allocates the control block and a route record and hooks in tables whose transmit
 * operation copies each segment into a vector, frees the packet and returns a code the test picks.
 * Tests queue patterned data, push it, then inspect the vector and the write queue. TearDown
 * drains the queue, checks that no packet stayed charged and puts the sysctls back, so SetUp and
 * TearDown must alternate. The recorded state is file-wide, and SetUp clears it.
 */
#include <cstdlib>
#include <cstring>
#include "fixture.h"
#include <orvane/gfp.h>
#include <orvane/jiffies.h>
#include <orvane/skbuff.h>
#include <orvane/timer.h>
#include <orvane/abi/rtnetlink.h>
#include <orvane/abi/socket.h>
#include <net/ipv4_setup.h>
#include <net/snmp.h>
#include <asm/checksum.h>
#include <orvane/netdevice.h>

extern "C" void idr_cache_boot_init(void);

namespace tcpout {


namespace {

std::vector<segment> captured;
std::vector<int> events;
int result_code;
struct proto test_proto = {};

// The bytes are copied with skb_copy_bits because the payload may sit in page fragments. The
// packet is consumed whatever result is returned, so a segment given an error result is still
// recorded.
int capture_xmit(struct skbuff *skb, int)
{
	segment s;
	s.bytes.resize(skb->len);
	EXPECT_EQ(skb_copy_bits(skb, 0, s.bytes.data(), (int)skb->len), 0);
	captured.push_back(s);
	kfree_skb(skb);
	return result_code;
}

int check_calls;
void note_check(struct sock *, int len, struct skbuff *skb)
{
	check_calls++;
	EXPECT_EQ((unsigned)len, skb->len);
}

const struct conn_sock_methods test_af = {
	.queue_xmit = capture_xmit,
	.send_check = note_check,
	.net_header_len = 20,
	.sockaddr_len = 16,
};

void timer_noop(unsigned long) {}

void note_event(struct sock *, enum tcp_ca_event ev) { events.push_back(ev); }

struct tcp_congestion_methods test_ca = {};

// Saved and restored by position in saved_sysctls. A new entry needs that array in the header to
// grow too, which the static_assert in SetUp enforces.
int *const sysctls[] = {&sysctl_tcp_timestamps, &sysctl_tcp_window_scaling, &sysctl_tcp_sack,
			&sysctl_tcp_ecn, &sysctl_tcp_workaround_signed_windows, &sysctl_tcp_rmem[2],
			&sysctl_tcp_mtu_probing, &sysctl_tcp_slow_start_after_idle, &sysctl_tcp_tso_win_divisor,
			&sysctl_tcp_adv_win_scale, &tcp_memory_pressure, &sysctl_tcp_base_mss};

void boot_once()
{
	// Initialising a static local runs the boot steps once per process, although SetUp runs for
	// each test and again inside some of them.
	static bool done = [] {
		idr_cache_boot_init();
		net_ns_init();
		skb_init();
		EXPECT_EQ(net_sysctl_init(), 0);
		EXPECT_EQ(sock_core_init(), 0);
		EXPECT_EQ(ipv4_stats_setup(), 0);
		test_ca.window_event = note_event;
		strcpy(test_ca.name, "test");
		return true;
	}();
	(void)done;
}

} // namespace

std::vector<segment> &TcpOut::sent() { return captured; }
std::vector<int> &TcpOut::ca_events() { return events; }
int &TcpOut::xmit_result() { return result_code; }

void TcpOut::SetUp()
{
	boot_once();
	static_assert(sizeof(saved_sysctls) / sizeof(int) == sizeof(sysctls) / sizeof(sysctls[0]));
	for (size_t i = 0; i < sizeof(sysctls) / sizeof(sysctls[0]); i++)
		saved_sysctls[i] = *sysctls[i];
	// Changed only after the save loop, so TearDown restores the earlier value and not this one.
	sysctl_tcp_rmem[2] = 174760;
	captured.clear();
	events.clear();
	result_code = 0;
	check_calls = 0;
	jiffies = 100000;

	// Zeroed memory gives the fields not set below their start: nothing in flight, no Nagle bits,
	// no SACK. The socket is embedded in this block, so freeing tp frees sk as well.
	tp = static_cast<tcp_control_block *>(calloc(1, sizeof(tcp_control_block)));
	sk = &tp->inet_conn.inet.sk;
	icsk = inet_csk(sk);
	atomic_set(&sk->refcnt, 1);
	// One is the idle level. Packets handed to transmit raise it until freed, and TearDown expects
	// one again.
	atomic_set(&sk->wmem_alloc, 1);
	sk->family = AF_INET;
	sk->state = TCP_ESTABLISHED;
	sk->net = &init_net;
	sk->prot = &test_proto;
	sk->allocation = GFP_KERNEL;
	sk->rcvbuf = 87380;
	sk->sndbuf = 1 << 20;
	sock_set_flag(sk, SOCK_USE_WRITE_QUEUE);
	skb_queue_head_init(&sk->write_queue);
	skb_queue_head_init(&tp->out_of_order_queue);
	init_timer(&icsk->retransmit_timer);
	init_timer(&icsk->delack_timer);
	init_timer(&sk->timer);
	// The handlers belong to the timer code; here a firing does nothing.
	icsk->retransmit_timer.function = icsk->delack_timer.function = timer_noop;
	inet_sk(sk)->sport = cpu_to_be16(1000);
	inet_sk(sk)->dport = cpu_to_be16(2000);
	icsk->af_ops = &test_af;
	icsk->ca_ops = &test_ca;
	icsk->rto = 200;
	icsk->ack.rcv_mss = 1460;

	dst = static_cast<struct dst *>(calloc(1, sizeof(struct dst)));
	atomic_set(&dst->__refcnt, 1);
	// Metric identifiers count from 1, hence the index less one.
	dst->metrics[RTAX_MTU - 1] = 1500;
	dst->metrics[RTAX_ADVMSS - 1] = 1460;
	sk->dst_cache = dst;

	tp->header_len = 20;
	tp->rx_opt.mss_clamp = 1460;
	tp->send_mss = 1000;
	icsk->pmtu_cookie = 1500;
	tp->adv_mss = 1460;
	tp->snd_cwnd = 10;
	tp->snd_cwnd_clamp = 0xffffffff;
	tp->snd_ssthresh = 0x7fffffff;
	tp->snd_wnd = 65535;
	tp->reordering = 3;
	tp->window_clamp = 65535;
	tp->rcv_wnd_limit = 65535;
	tp->rcv_wnd = 64240;
	// Equal marks mean an empty stream starting at 1000: nothing unacknowledged, no small segment
	// outstanding, no urgent data.
	tp->snd_una = tp->snd_nxt = tp->write_seq = tp->pushed_seq = tp->snd_up = tp->snd_small_end = 1000;
	tp->rcv_nxt = tp->rcv_wnd_base = 5000;
	tp->data_send_time = tp->snd_cwnd_stamp = jiffies; // not idle
}

void TcpOut::TearDown()
{
	(void)del_timer(&icsk->retransmit_timer);
	(void)del_timer(&icsk->delack_timer);
	struct skbuff *skb;
	while ((skb = __skb_dequeue(&sk->write_queue)))
		kfree_skb(skb);
	EXPECT_EQ(atomic_read(&sk->wmem_alloc), 1) << "a segment handed on was not freed";
	free(dst);
	free(tp);
	for (size_t i = 0; i < sizeof(sysctls) / sizeof(sysctls[0]); i++)
		*sysctls[i] = saved_sysctls[i];
}

// Queues without sending. A FIN takes one sequence number but no byte: 500 bytes with a FIN from
// 1000 end at 1501.
struct skbuff *TcpOut::queue_data(u32 len, u8 flags, int ip_summed)
{
	struct skbuff *skb = alloc_skb(MAX_TCP_HEADER + len, GFP_KERNEL);
	skb_reserve(skb, MAX_TCP_HEADER);
	u8 *p = skb_put(skb, len);
	for (u32 i = 0; i < len; i++)
		p[i] = (u8)(tp->write_seq + i);
	skb->ip_summed = (u8)ip_summed;
	if (ip_summed == CHECKSUM_NONE)
		skb->csum = csum_partial(p, (int)len, 0);
	TCP_SKB_CB(skb)->seq = tp->write_seq;
	TCP_SKB_CB(skb)->end_seq = tp->write_seq + len + ((flags & TCPCB_FLAG_FIN) ? 1 : 0);
	TCP_SKB_CB(skb)->flags = flags;
	TCP_SKB_CB(skb)->sacked = 0;
	// Zero leaves the packet uncounted until its segments are worked out for an MSS.
	skb_shinfo(skb)->gso_segs = 0;
	tcp_add_write_queue_tail(sk, skb);
	tcp_charge_queued(sk, skb);
	tp->write_seq = TCP_SKB_CB(skb)->end_seq;
	return skb;
}

void TcpOut::enable_offload()
{
	sk->gso_type = SKB_GSO_TCPV4;
	sk->route_caps = NETIF_F_TSO | NETIF_F_SG | NETIF_F_HW_CSUM;
	sk->gso_max_size = 65536;
	sk->gso_max_segs = 65535;
}

unsigned long TcpOut::tcp_stat(int field)
{
	auto &m = sock_net(sk)->ipv4.mib.tcp_statistics;
	// The counter is kept in two copies, and only their sum is its value.
	return m.copy[0][field] + m.copy[1][field];
}

unsigned long TcpOut::net_stat(int field)
{
	auto &m = sock_net(sk)->ipv4.mib.net_statistics;
	return m.copy[0][field] + m.copy[1][field];
}

void TcpOut::expect_queue_consistent()
{
	struct skbuff *skb = tcp_write_queue_head(sk);
	// With an empty queue the walk is skipped and the last check holds trivially.
	u32 seq = skb ? TCP_SKB_CB(skb)->seq : tp->write_seq;
	for (skb = sk->write_queue.next; skb != (struct skbuff *)&sk->write_queue; skb = skb->next) {
		struct tcp_seg_cb *cb = TCP_SKB_CB(skb);
		EXPECT_EQ(cb->seq, seq);
		u32 fin = (cb->flags & TCPCB_FLAG_FIN) ? 1 : 0;
		EXPECT_EQ(cb->end_seq, cb->seq + skb->len + fin);
		// Counts of 0 and 1 are passed over, as a packet not yet prepared for sending has no real
		// count. 1800 bytes at an MSS of 1000 must count 2.
		if (tcp_skb_pcount(skb) > 1)
			EXPECT_EQ(tcp_skb_pcount(skb), (int)DIV_ROUND_UP(skb->len, (u32)tcp_skb_mss(skb)));
		std::vector<u8> data(skb->len);
		EXPECT_EQ(skb_copy_bits(skb, 0, data.data(), (int)skb->len), 0);
		for (u32 i = 0; i < skb->len; i++)
			if (data[i] != (u8)(cb->seq + i)) {
				ADD_FAILURE() << "byte " << cb->seq + i << " out of place";
				break;
			}
		seq = cb->end_seq;
	}
	EXPECT_EQ(seq, tp->write_seq);
}

} // namespace tcpout
