/*
 * Runs TCP sockets of a private test protocol against global tables and counters, then checks that
 * nothing is left behind. Shared state is booted once per process; each test then resets only the
 * recordings, the clock and the failure switches. Sockets built here go on a list, and what they
 * transmit is noted and freed. At the end each listed socket loses its timers, is destroyed if the
 * test has not done so, and must be down to one reference before that one is dropped. The
 * protocol's destructor notes its sockets, which is how tear-down tells the two cases apart.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include "fixture.h"
#include "fake_printk.h"
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/gfp.h>
#include <orvane/inet.h>
#include <orvane/net.h>
#include <orvane/netdevice.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/timer.h>
#include <net/inet_hashtables.h>
#include "../ipv4_hash/tables.h"
#include <net/ipv4_setup.h>

extern "C" void idr_cache_boot_init(void);
extern "C" unsigned host_warn_count;

namespace tcpt {

std::vector<seg> sent;
int xmit_result = 0;
bool child_fails = false;

namespace {

std::vector<struct sock *> destroyed_socks;

// What reaches the network layer: the header as written, the payload
// after it.
int record_xmit(struct skbuff *skb, int)
{
	const struct tcphdr *th = tcp_hdr(skb);
	const u32 hlen = th->doff * 4u;
	EXPECT_EQ(skb->data, (unsigned char *)th);
	// Both lengths are unsigned, so a shorter buffer would make the payload length recorded below
	// wrap.
	EXPECT_GE(skb->len, hlen);
	// Byte 13 of a TCP header holds the flag bits. The end sequence comes from the control block,
	// as the header carries only the start.
	sent.push_back({be32_to_cpu(th->seq), TCP_SKB_CB(skb)->end_seq, ((const u8 *)th)[13], skb->len - hlen});
	// The buffer is consumed whatever xmit_result says, so a sender told of a drop must not touch
	// it again.
	kfree_skb(skb);
	return xmit_result;
}
void no_check(struct sock *, int, struct skbuff *) {}
int no_rebuild(struct sock *) { return 0; }
int remember(struct sock *) { return 1; }
// The family's part of a child: the protocol's child, in the tables and
// on the listener's port.
struct sock *syn_recv(struct sock *sk, struct skbuff *skb, struct request_sock *req, struct dst *)
{
	if (child_fails)
		return nullptr;
	struct sock *child = tcp_create_openreq_child(sk, req, skb);
	if (!child)
		return nullptr;
	const struct inet_request_sock *ireq = inet_rsk(req);
	inet_sk(child)->daddr = ireq->rmt_addr;
	inet_sk(child)->rcv_saddr = inet_sk(child)->saddr = ireq->loc_addr;
	// The hash depends on the connection's addresses, so it is taken after they are set and before
	// the child enters the table.
	child->hash = inet_sk_ehashfn(child);
	(void)__inet_hash_nolisten(child, nullptr);
	__inet_inherit_port(sk, child);
	return child;
}
// The protocol's destructor, noted.
void destroy(struct sock *sk)
{
	// Only the pointer is kept, for comparison; it may outlive the socket and is never followed.
	destroyed_socks.push_back(sk);
	tcp_v4_destroy_sock(sk);
}

struct timewait_sock_ops test_tw_ops = {
	.twsk_slab = nullptr,
	.twsk_slab_name = nullptr,
	.twsk_obj_size = sizeof(struct tcp_tw_sock),
	.twsk_unique = nullptr,
	.twsk_destructor = tcp_twsk_destructor,
};


void boot_once()
{
	// A function-local static runs its initialiser on the first call only, so the protocol is
	// registered and the tables allocated once however many tests run.
	static bool done = [] {
		idr_cache_boot_init();
		net_ns_init();
		skb_init();
		EXPECT_EQ(net_sysctl_init(), 0);
		EXPECT_EQ(sock_core_init(), 0);
		EXPECT_EQ(ipv4_stats_setup(), 0);
		strcpy(test_prot.name, "TCPTEST");
		// Sockets are allocated at the full control block's size, which lets tcp_sk() reach the
		// TCP fields behind the plain sock.
		test_prot.obj_size = sizeof(struct tcp_control_block);
		test_prot.destroy = destroy;
		test_prot.hash = inet_hash;
		test_prot.unhash = inet_unhash;
		test_prot.orphan_count = &tcp_orphan_count;
		test_prot.sockets_allocated = &tcp_sockets_allocated;
		test_prot.enter_memory_pressure = tcp_enter_memory_pressure;
		test_prot.memory_allocated = &tcp_memory_allocated;
		test_prot.memory_pressure = &tcp_memory_pressure;
		// The limits start-up sizes from memory.
		sysctl_tcp_mem[0] = 768, sysctl_tcp_mem[1] = 1024, sysctl_tcp_mem[2] = 1536;
		sysctl_tcp_wmem[0] = 4096, sysctl_tcp_wmem[1] = 16384, sysctl_tcp_wmem[2] = 131072;
		sysctl_tcp_rmem[0] = 4096, sysctl_tcp_rmem[1] = 87380, sysctl_tcp_rmem[2] = 174760;
		test_prot.sysctl_mem = sysctl_tcp_mem;
		test_prot.sysctl_wmem = sysctl_tcp_wmem;
		test_prot.sysctl_rmem = sysctl_tcp_rmem;
		test_prot.twsk_prot = &test_tw_ops;
		EXPECT_EQ(proto_register(&test_prot, 1), 0);

		struct inet_hashinfo *h = &tcp_hashinfo;
		// These are the global tables the TCP code uses itself, so a test's own lookups see what
		// that code inserts or removes.
		hasht::tables_alloc(h, "test_bind_bucket");
		test_prot.h = h;
		// What start-up does for the death row's timers.
		init_timer(&tcp_death_row.twcal_timer);
		init_timer(&tcp_death_row.tw_timer);
		return true;
	}();
	(void)done;
}

// Onto the bind bucket of the socket's port, made if need be.
void bind_port(struct sock *sk, u16 port)
{
	struct bind_hash_bucket *head = inet_bhash_bucket(&tcp_hashinfo, sk->net, port);
	spin_lock(&head->lock);
	struct bind_bucket *tb = nullptr, *b;
	hlist_for_each_entry(b, &head->chain, node) {
		// Different ports can share a hash chain, so the port is compared as well as the
		// namespace. Two live sockets of one test both use port 1000, and the second joins the
		// first one's bucket.
		if (b->net == sk->net && b->port == port)
			tb = b;
	}
	if (!tb)
		tb = inet_bind_bucket_create(tcp_hashinfo.bind_bucket_cachep, sk->net, head, port);
	inet_bind_hash(sk, tb, port);
	spin_unlock(&head->lock);
}

} // namespace

struct proto test_prot = {};
const struct conn_sock_methods test_af_ops = {
	.queue_xmit = record_xmit,
	.send_check = no_check,
	.rebuild_header = no_rebuild,
	.syn_recv_sock = syn_recv,
	.remember_stamp = remember,
	.net_header_len = 20,
};

// The counters are not cleared between tests, so a test reads one beforehand and checks the
// difference.
unsigned long net_mib(int field) { return snmp_fold_field(&init_net.ipv4.mib.net_statistics, field); }
unsigned long tcp_mib(int field) { return snmp_fold_field(&init_net.ipv4.mib.tcp_statistics, field); }

void Tcp::SetUp()
{
	boot_once();
	sent.clear();
	// A new socket may get the address of one freed in an earlier test; a stale entry would make
	// it look destroyed.
	destroyed_socks.clear();
	xmit_result = 0;
	child_fails = false;
	// A zero interval turns rate limiting off, so messages a test looks for in the log are not
	// suppressed.
	net_ratelimit_state.interval = 0;
	fake_printk_clear();
	set_now(100000);
	warnings_before = host_warn_count;
}

void Tcp::TearDown()
{
	for (struct sock *sk : socks) {
		struct inet_conn_sock *icsk = inet_csk(sk);
		// A pending timer holds a socket reference; stopping all three first leaves only the
		// references the checks below count.
		sk_stop_timer(sk, &icsk->retransmit_timer);
		sk_stop_timer(sk, &icsk->delack_timer);
		sk_stop_timer(sk, &sk->timer);
		const bool dead = sock_flag(sk, SOCK_DEAD);
		if (!destroyed(sk)) {
			// A live socket has just the reference from its creation. One that went through
			// orphan() has a second, the test's own.
			EXPECT_EQ(atomic_read(&sk->refcnt), dead ? 2 : 1) << "socket references leaked";
			if (!dead) {
				// Brings a live socket to the same state as an orphaned one: two references and a
				// place in the orphan count. Destruction then gives back one of each, leaving the
				// single reference checked below.
				sock_hold(sk);
				sock_orphan(sk);
				atomic_inc(&tcp_orphan_count);
			}
			sk->prot->unhash(sk);
			if (icsk->bind_hash)
				inet_put_port(sk);
			sk->state = TCP_CLOSE;
			inet_csk_destroy_sock(sk);
		}
		EXPECT_EQ(atomic_read(&sk->refcnt), 1) << "socket references leaked";
		sock_put(sk);
	}
	socks.clear();
	EXPECT_EQ(host_warn_count, warnings_before) << "the kernel warned";
	// Checked after the loop because sockets give back their charged memory only when they are
	// destroyed.
	EXPECT_EQ(atomic_read(&tcp_memory_allocated), 0) << "socket memory leaked";
	// These settings are global, so a test's changes would otherwise carry over into the next one.
	sysctl_tcp_rfc1337 = 0;
	sysctl_tcp_retries2 = 15;
	sysctl_tcp_orphan_retries = 0;
	tcp_death_row.sysctl_tw_recycle = 0;
	tcp_death_row.sysctl_max_tw_buckets = 16384;
}

struct sock *Tcp::make_sock(int state, u16 rport)
{
	struct sock *sk = sk_alloc(&init_net, AF_INET, GFP_KERNEL, &test_prot);
	sock_init_data(nullptr, sk);
	// Runs before the assignments below, so the test's values replace whatever defaults it sets.
	EXPECT_EQ(tcp_ipv4_sock_init(sk), 0);
	struct tcp_control_block *tp = tcp_sk(sk);
	sk->type = SOCK_STREAM;
	sk->protocol = IPPROTO_TCP;
	sk->state = (u8)state;
	sk->sndbuf = 65536;
	sk->rcvbuf = 65536;
	struct ipv4_sock *inet = inet_sk(sk);
	inet->rcv_saddr = inet->saddr = in_aton("10.0.0.1");
	inet->sport = cpu_to_be16(1000);
	inet->daddr = in_aton("10.0.0.2");
	inet->dport = cpu_to_be16(rport);
	bind_port(sk, 1000);
	// The hash is only stored: the socket is on its port's bucket but not in the established
	// table, so a lookup will not find it.
	sk->hash = inet_sk_ehashfn(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	icsk->af_ops = &test_af_ops;
	icsk->rto = TCP_RTO_MIN;
	// With all send marks equal, nothing is queued, in flight or urgent.
	tp->snd_una = tp->snd_nxt = tp->write_seq = tp->pushed_seq = tp->snd_up = 1000;
	tp->rcv_nxt = tp->rcv_wnd_base = 5000;
	tp->rcv_wnd = 8000;
	tp->snd_wnd = tp->max_window = 65535;
	tp->snd_cwnd = 10;
	tp->send_mss = 1460;
	tp->header_len = sizeof(struct tcphdr);
	tp->ack_rcv_time = tp->data_send_time = jiffies;
	socks.push_back(sk);
	return sk;
}

void Tcp::orphan(struct sock *sk)
{
	sock_hold(sk);
	sock_orphan(sk);
	atomic_inc(&tcp_orphan_count);
}

bool Tcp::destroyed(struct sock *sk) const
{
	return std::find(destroyed_socks.begin(), destroyed_socks.end(), sk) != destroyed_socks.end();
}

struct skbuff *Tcp::queue_data(struct sock *sk, u32 len, bool sent_already)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	// There is room for one full segment, so len may not exceed 1460.
	struct skbuff *skb = alloc_skb(MAX_TCP_HEADER + 1460, GFP_KERNEL);
	skb_reserve(skb, MAX_TCP_HEADER);
	memset(skb_put(skb, len), 'x', len);
	skb->ip_summed = CHECKSUM_NONE;
	TCP_SKB_CB(skb)->seq = tp->write_seq;
	// With write_seq at 1000 and len 100 the segment covers 1000 to 1099 and end_seq is 1100,
	// where the next one starts.
	TCP_SKB_CB(skb)->end_seq = tp->write_seq + len;
	TCP_SKB_CB(skb)->flags = TCPCB_FLAG_ACK;
	TCP_SKB_CB(skb)->sacked = 0;
	TCP_SKB_CB(skb)->when = jiffies;
	skb_shinfo(skb)->gso_segs = 1;
	tp->write_seq += len;
	tcp_add_write_queue_tail(sk, skb);
	// Memory is reserved before the charge below when the socket's allowance does not cover the
	// buffer.
	if (sk->forward_alloc < (int)skb->truesize) {
		EXPECT_TRUE(__sk_mem_schedule(sk, (int)skb->truesize, SK_MEM_SEND));
	}
	tcp_charge_queued(sk, skb);
	// Ask for this only when all earlier segments count as sent: snd_nxt jumps to the end of the
	// queue, while packets_out grows by just one.
	if (sent_already) {
		tcp_advance_send_head(sk, skb);
		tp->snd_nxt = tp->write_seq;
		tp->packets_out++;
	}
	return skb;
}

void Tcp::fire(struct sock *sk, struct timer *t)
{
	// A pending timer hands its reference to the handler.
	if (!del_timer(t))
		sock_hold(sk);
	// The handler drops one reference in either case; the hold above supplies it when the timer
	// was not pending.
	t->function(t->data);
}

} // namespace tcpt
