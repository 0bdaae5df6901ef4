#include <cstdlib>
#include <cstring>
#include "fixture.h"
#include "fake_printk.h"
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/gfp.h>
#include <orvane/inet.h>
#include <orvane/net.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/timer.h>
#include <net/inet_hashtables.h>
#include <net/ipv4_setup.h>

extern "C" void idr_cache_boot_init(void);

struct sibling_doubles doubles;

namespace tcpt {

std::vector<seg> sent;
int xmit_result = 0;
bool child_fails = false;

namespace {

int record_xmit(struct skbuff *skb, int)
{
	const struct tcp_seg_cb *cb = TCP_SKB_CB(skb);
	sent.push_back({cb->seq, cb->end_seq, cb->flags, skb->len});
	kfree_skb(skb);
	return xmit_result;
}
int no_rebuild(struct sock *) { return 0; }
int remember(struct sock *) { return 1; }
struct sock *syn_recv(struct sock *sk, struct skbuff *skb, struct request_sock *req, struct dst *)
{
	return child_fails ? nullptr : tcp_create_openreq_child(sk, req, skb);
}

struct timewait_sock_ops test_tw_ops = {
	.twsk_slab = nullptr,
	.twsk_slab_name = nullptr,
	.twsk_obj_size = sizeof(struct tcp_tw_sock),
	.twsk_unique = nullptr,
	.twsk_destructor = tcp_twsk_destructor,
};

void error_report(struct sock *) {}

constexpr u32 EHASH = 16, EHASH_LOCKS = 4, BHASH = 16;

void boot_once()
{
	static bool done = [] {
		idr_cache_boot_init();
		net_ns_init();
		skb_init();
		EXPECT_EQ(net_sysctl_init(), 0);
		EXPECT_EQ(sock_core_init(), 0);
		EXPECT_EQ(ipv4_stats_setup(), 0);
		strcpy(test_prot.name, "TCPTEST");
		test_prot.obj_size = sizeof(struct tcp_control_block);
		test_prot.twsk_prot = &test_tw_ops;
		EXPECT_EQ(proto_register(&test_prot, 1), 0);

		struct inet_hashinfo *h = &tcp_hashinfo;
		h->ehash = static_cast<established_bucket *>(calloc(EHASH, sizeof(established_bucket)));
		for (u32 i = 0; i < EHASH; i++) {
			INIT_HLIST_NULLS_HEAD(&h->ehash[i].chain, i);
			INIT_HLIST_NULLS_HEAD(&h->ehash[i].twchain, i);
		}
		h->ehash_mask = EHASH - 1;
		h->ehash_locks = static_cast<spinlock_t *>(calloc(EHASH_LOCKS, sizeof(spinlock_t)));
		for (u32 i = 0; i < EHASH_LOCKS; i++)
			spin_lock_init(&h->ehash_locks[i]);
		h->ehash_locks_mask = EHASH_LOCKS - 1;
		h->bhash = static_cast<bind_hash_bucket *>(calloc(BHASH, sizeof(bind_hash_bucket)));
		for (u32 i = 0; i < BHASH; i++) {
			spin_lock_init(&h->bhash[i].lock);
			INIT_HLIST_HEAD(&h->bhash[i].chain);
		}
		h->bhash_size = BHASH;
		h->bind_bucket_cachep = kmem_cache_create("test_bind_bucket", sizeof(bind_bucket), 0, 0, nullptr);
		inet_hashinfo_init(h);
		test_prot.h = h;
		// What start-up does for the death row's timers.
		init_timer(&tcp_death_row.twcal_timer);
		init_timer(&tcp_death_row.tw_timer);
		return true;
	}();
	(void)done;
}

} // namespace

struct proto test_prot = {};
const struct conn_sock_methods test_af_ops = {
	.queue_xmit = record_xmit,
	.rebuild_header = no_rebuild,
	.syn_recv_sock = syn_recv,
	.remember_stamp = remember,
	.net_header_len = 20,
};

unsigned long net_mib(int field) { return snmp_fold_field(&init_net.ipv4.mib.net_statistics, field); }
unsigned long tcp_mib(int field) { return snmp_fold_field(&init_net.ipv4.mib.tcp_statistics, field); }

void Tcp::SetUp()
{
	boot_once();
	sent.clear();
	xmit_result = 0;
	child_fails = false;
	doubles = sibling_doubles{};
	net_ratelimit_state.interval = 0;
	fake_printk_clear();
	set_now(100000);
}

void Tcp::TearDown()
{
	for (struct sock *sk : socks) {
		struct inet_conn_sock *icsk = inet_csk(sk);
		sk_stop_timer(sk, &icsk->retransmit_timer);
		sk_stop_timer(sk, &icsk->delack_timer);
		sk_stop_timer(sk, &sk->timer);
		EXPECT_EQ(atomic_read(&sk->refcnt), 1) << "socket references leaked";
		__skb_queue_purge(&sk->write_queue);
		__skb_queue_purge(&tcp_sk(sk)->ucopy.prequeue);
		if (icsk->bind_hash)
			inet_put_port(sk);
		inet_unhash(sk);
		free(sk);
	}
	sysctl_tcp_rfc1337 = 0;
	sysctl_tcp_retries2 = 15;
	sysctl_tcp_orphan_retries = 0;
	tcp_death_row.sysctl_tw_recycle = 0;
	tcp_death_row.sysctl_max_tw_buckets = 16384;
}

struct sock *Tcp::make_sock(int state, u16 rport)
{
	auto *tp = static_cast<struct tcp_control_block *>(calloc(1, sizeof(struct tcp_control_block)));
	struct sock *sk = &tp->inet_conn.inet.sk;
	atomic_set(&sk->refcnt, 1);
	sk->family = AF_INET;
	sk->state = (u8)state;
	sk->net = &init_net;
	sk->prot = sk->prot_creator = &test_prot;
	sk->sndbuf = 65536;
	sk->rcvbuf = 65536;
	sk->error_report = error_report;
	spin_lock_init(&sk->lock.slock);
	rwlock_init(&sk->dst_lock);
	skb_queue_head_init(&sk->write_queue);
	skb_queue_head_init(&sk->receive_queue);
	skb_queue_head_init(&tp->ucopy.prequeue);
	skb_queue_head_init(&tp->out_of_order_queue);
	struct ipv4_sock *inet = inet_sk(sk);
	inet->rcv_saddr = inet->saddr = in_aton("10.0.0.1");
	inet->num = 1000;
	inet->sport = cpu_to_be16(1000);
	inet->daddr = in_aton("10.0.0.2");
	inet->dport = cpu_to_be16(rport);
	struct inet_conn_sock *icsk = inet_csk(sk);
	icsk->af_ops = &test_af_ops;
	icsk->rto = TCP_RTO_MIN;
	tp->snd_una = tp->snd_nxt = tp->write_seq = 1000;
	tp->rcv_nxt = tp->rcv_wnd_base = 5000;
	tp->rcv_wnd = 8000;
	tp->snd_wnd = 65535;
	tp->snd_cwnd = 10;
	tp->send_mss = 1460;
	tp->ack_rcv_time = tp->data_send_time = jiffies;
	tcp_init_xmit_timers(sk);
	socks.push_back(sk);
	return sk;
}

struct skbuff *Tcp::queue_data(struct sock *sk, u32 len, bool sent_already)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct skbuff *skb = alloc_skb(MAX_TCP_HEADER + 1460, GFP_KERNEL);
	skb_reserve(skb, MAX_TCP_HEADER);
	memset(skb_put(skb, len), 'x', len);
	TCP_SKB_CB(skb)->seq = tp->write_seq;
	TCP_SKB_CB(skb)->end_seq = tp->write_seq + len;
	TCP_SKB_CB(skb)->flags = TCPCB_FLAG_ACK;
	TCP_SKB_CB(skb)->sacked = 0;
	TCP_SKB_CB(skb)->when = jiffies;
	skb_shinfo(skb)->gso_segs = 1;
	tp->write_seq += len;
	tcp_add_write_queue_tail(sk, skb);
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
	t->function(t->data);
}

} // namespace tcpt
