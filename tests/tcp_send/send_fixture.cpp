/*
 * Builds one stream socket by hand for a test and takes it apart again, checking that its memory
 * went back. SetUp boots the shared services on the first call, resets the global counters and
 * limits, then wires the socket to test_prot and test_af_ops, whose hooks write into the global
 * rec. A test then calls established before sending, and send turns user ranges into a message for
 * tcp_sendmsg. TearDown runs release first and compares page and accounting totals afterwards.
 */
#include "send_fixture.h"
#include "../ipv4_hash/tables.h"
#include <cstring>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/pagemap.h>
#include <orvane/page-flags.h>
#include <orvane/err.h>
#include <orvane/slab.h>
#include <net/ipv4_setup.h>

extern "C" void idr_cache_boot_init(void);

namespace tcpsend {

record rec;

namespace {

void note_unhash(struct sock *) { rec.unhashed++; }
void note_state_change(struct sock *) { rec.state_changes++; }
void note_error_report(struct sock *) { rec.error_reports++; }

// What the transport's destructor gives back: its timers, the write queue
// with its memory, the cached send page.
void test_destroy(struct sock *sk)
{
	rec.destroyed++;
	inet_csk_clear_xmit_timers(sk);
	struct skbuff *skb;
	// Moves a buffer's truesize from wmem_queued to forward_alloc before the free, because the
	// size is read from the buffer itself. Once the queue is empty, wmem_queued has to be zero,
	// which release checks.
	while ((skb = __skb_dequeue(&sk->write_queue)) != nullptr) {
		sk->wmem_queued -= (int)skb->truesize;
		sk->forward_alloc += (int)skb->truesize;
		__kfree_skb(skb);
	}
	__skb_queue_purge(&tcp_sk(sk)->out_of_order_queue);
	// Reclaim works in whole quanta, so a remainder smaller than one is left alone.
	if (sk->forward_alloc >= SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk);
	// Drops the reference the cache holds. Clearing the pointer keeps a second run from putting
	// the same page twice.
	if (sk->sndmsg_page) {
		put_page(sk->sndmsg_page);
		sk->sndmsg_page = nullptr;
	}
}

// The transmit hook: keeps the header of what it is handed.
int test_queue_xmit(struct skbuff *skb, int)
{
	// The header lies inside the buffer, so its fields are copied out, with the sequence number in
	// host order, before the buffer is freed. The hook owns the buffer it is handed.
	const struct tcphdr *th = tcp_hdr(skb);
	rec.xmit.push_back({be32_to_cpu(th->seq), th->rst != 0, th->fin != 0, th->syn != 0, th->ack != 0});
	kfree_skb(skb);
	return 0;
}

void test_send_check(struct sock *, int, struct skbuff *) {}

} // namespace

struct timewait_sock_ops test_tw_ops = {
	.twsk_slab = nullptr,
	.twsk_slab_name = nullptr,
	.twsk_obj_size = sizeof(struct tcp_tw_sock),
	.twsk_unique = nullptr,
	.twsk_destructor = tcp_twsk_destructor,
};

// The connection tables TIME-WAIT records go into.
void hashinfo_boot()
{
	hasht::tables_alloc(&tcp_hashinfo, "send_test_bind_bucket");
	// What start-up does for the death row's timers.
	init_timer(&tcp_death_row.twcal_timer);
	init_timer(&tcp_death_row.tw_timer);
}

const struct conn_sock_methods test_af_ops = {
	.queue_xmit = test_queue_xmit,
	.send_check = test_send_check,
	.net_header_len = 20,
	.sockaddr_len = 16,
};

// Holds the addresses of the counters and limit arrays, not their values, so what SetUp writes
// later is seen through this table without building it again.
struct proto test_prot = [] {
	struct proto p {};
	p.disconnect = tcp_disconnect;
	p.destroy = test_destroy;
	p.shutdown = tcp_shutdown;
	p.unhash = note_unhash;
	p.enter_memory_pressure = tcp_enter_memory_pressure;
	p.memory_allocated = &tcp_memory_allocated;
	p.sockets_allocated = &tcp_sockets_allocated;
	p.memory_pressure = &tcp_memory_pressure;
	p.sysctl_mem = sysctl_tcp_mem;
	p.sysctl_wmem = sysctl_tcp_wmem;
	p.sysctl_rmem = sysctl_tcp_rmem;
	p.max_header = MAX_TCP_HEADER;
	p.obj_size = sizeof(struct tcp_control_block);
	p.orphan_count = &tcp_orphan_count;
	p.twsk_prot = &test_tw_ops;
	p.h = &tcp_hashinfo;
	strcpy(p.name, "TCPSEND");
	return p;
}();

unsigned long net_stat(int field) { return snmp_fold_field(&init_net.ipv4.mib.net_statistics, field); }
unsigned long tcp_stat(int field) { return snmp_fold_field(&init_net.ipv4.mib.tcp_statistics, field); }

struct tw_sock *time_wait_record(u32 hash)
{
	struct hlist_nulls_head *chain = &inet_ehash_bucket(&tcp_hashinfo, hash)->twchain;
	// A nulls list ends in an odd-valued marker rather than a null pointer, so an empty chain has
	// to be recognised by that marker. The result is the first entry of the chain; its own hash is
	// not compared.
	if (is_a_nulls(chain->first))
		return nullptr;
	return hlist_nulls_entry(chain->first, struct tw_sock, node);
}

void bind_port(struct sock *sk, u16 port)
{
	struct inet_hashinfo *h = &tcp_hashinfo;
	struct bind_hash_bucket *head = inet_bhash_bucket(h, sk->net, port);
	spin_lock(&head->lock);
	struct bind_bucket *tb = inet_bind_bucket_create(h->bind_bucket_cachep, sk->net, head, port);
	ASSERT_NE(tb, nullptr);
	inet_bind_hash(sk, tb, port);
	spin_unlock(&head->lock);
}

void boot_once()
{
	// The initialiser of a function-local static runs on the first call alone, so later tests
	// reuse the same caches, tables and registered protocol.
	static bool done = [] {
		idr_cache_boot_init();
		fake_pages_setup();
		net_ns_init();
		skb_init();
		EXPECT_EQ(sock_core_init(), 0);
		EXPECT_EQ(ipv4_stats_setup(), 0);
		EXPECT_EQ(proto_register(&test_prot, 1), 0);
		hashinfo_boot();
		return true;
	}();
	(void)done;
}

void TcpSock::SetUp()
{
	boot_once();
	rec = record{};
	// These are process-wide globals that tests change, such as the allocation count and the
	// pressure flag, so they are set again for each test.
	const int mem[3] = {1000, 2000, 3000}, wmem[3] = {4096, 16384, 4194304}, rmem[3] = {4096, 87380, 4194304};
	memcpy(sysctl_tcp_mem, mem, sizeof(mem));
	memcpy(sysctl_tcp_wmem, wmem, sizeof(wmem));
	memcpy(sysctl_tcp_rmem, rmem, sizeof(rmem));
	atomic_set(&tcp_memory_allocated, 0);
	atomic_set(&tcp_sockets_allocated, 1);
	atomic_set(&tcp_orphan_count, 0);
	tcp_memory_pressure = 0;
	// What start-up sizes the death row to.
	tcp_death_row.sysctl_max_tw_buckets = 16384;
	// Taken after the boot steps and before the socket exists: pages held by the shared services
	// are part of the baseline, pages the socket takes are not.
	pages_before = fake_pages_in_use;

	user = (char *)host_user_map(USER_LEN);
	init_waitqueue_head(&bsd.wait);
	bsd.type = SOCK_STREAM;
	bsd.state = SS_CONNECTED;
	bsd_ops.family = PF_INET;
	bsd_ops.sendmsg = tcp_sendmsg;
	bsd.ops = &bsd_ops;
	sk = sk_alloc(&init_net, AF_INET, GFP_KERNEL, &test_prot);
	ASSERT_NE(sk, nullptr);
	sock_init_data(&bsd, sk);
	// Installed after sock_init_data, so that the counting callbacks are the ones in force.
	sk->state_change = note_state_change;
	sk->error_report = note_error_report;
	tp = tcp_sk(sk);
	skb_queue_head_init(&tp->out_of_order_queue);
	struct inet_conn_sock *icsk = inet_csk(sk);
	icsk->af_ops = &test_af_ops;
	icsk->rto = TCP_TIMEOUT_INIT;
	tcp_init_xmit_timers(sk);
	tp->header_len = sizeof(struct tcphdr);
	tp->snd_cwnd = 10;
	tp->snd_ssthresh = 0x7fffffff;
}

// May run twice, once from a test and again from TearDown; the null pointer left by the first run
// turns the second into a no-op.
void TcpSock::release()
{
	if (!sk)
		return;
	inet_csk_clear_xmit_timers(sk);
	(void)del_timer(&sk->timer);
	test_destroy(sk);
	EXPECT_EQ(sk->wmem_queued, 0);
	sock_put(sk);
	sk = nullptr;
}

void TcpSock::TearDown()
{
	release();
	host_user_unmap();
	EXPECT_EQ(fake_pages_in_use, pages_before) << "every page went back";
	EXPECT_EQ(atomic_read(&tcp_memory_allocated), 0) << "every page of accounting went back";
}

void TcpSock::established(u32 iss, u32 mss, int caps)
{
	sk->state = TCP_ESTABLISHED;
	// With all four sequence numbers equal to iss, nothing is queued, in flight or waiting for a
	// push mark.
	tp->write_seq = tp->snd_nxt = tp->snd_una = tp->pushed_seq = iss;
	tp->send_mss = mss;
	tp->max_window = 65535;
	tp->snd_wnd = 0; // nothing leaves: the queue stays as the calls built it
	sk->route_caps = caps;
	sk->gso_type = SKB_GSO_TCPV4;
	sk->gso_max_size = 65536;
	sk->gso_max_segs = 65535;
	sk->sndbuf = 1 << 20;
}

// Writes through the host's view of the mapping, while send passes addresses from HOST_USER_BASE.
// The range must fit in USER_LEN.
void TcpSock::put_user_bytes(size_t off, const std::string &bytes) { memcpy(user + off, bytes.data(), bytes.size()); }

std::string TcpSock::pattern(size_t len, unsigned first)
{
	std::string s(len, 0);
	// The i / 251 term breaks the 256-byte period of i * 7: with first 0, byte 0 is 0 but byte 256
	// is (1792 + 1) & 0xff = 1. Data shifted by 256 bytes therefore shows up.
	for (size_t i = 0; i < len; i++)
		s[i] = (char)((first + i * 7 + i / 251) & 0xff);
	return s;
}

int TcpSock::send(std::vector<std::pair<size_t, size_t>> ranges, int flags)
{
	std::vector<struct iovec> iov;
	size_t total = 0;
	for (auto &r : ranges) {
		iov.push_back({(void __user *)(HOST_USER_BASE + r.first), r.second});
		total += r.second;
	}
	struct msghdr msg {};
	// Taken after the last push_back, since a growing vector moves its elements.
	msg.msg_iov = iov.data();
	msg.msg_iovlen = iov.size();
	msg.msg_flags = (unsigned)flags;
	return tcp_sendmsg(nullptr, &bsd, &msg, total);
}

int TcpSock::send_bytes(const std::string &bytes, int flags)
{
	// Reuses the start of user memory on each call, overwriting what an earlier call put there.
	put_user_bytes(0, bytes);
	return send({{0, bytes.size()}}, flags);
}

// The pointers are borrowed from the queue and go stale once a segment is freed, for instance by
// release.
std::vector<struct skbuff *> TcpSock::segments() const
{
	std::vector<struct skbuff *> v;
	struct skbuff *skb;
	skb_queue_walk(&sk->write_queue, skb)
		v.push_back(skb);
	return v;
}

std::string TcpSock::payload(const struct skbuff *skb)
{
	std::string s(skb->len, 0);
	// Gathers the linear part and the page fragments alike, so callers need not care where the
	// bytes lie.
	EXPECT_EQ(skb_copy_bits(skb, 0, s.data(), (int)skb->len), 0);
	return s;
}

std::string TcpSock::queued() const
{
	std::string s;
	for (struct skbuff *skb : segments())
		s += payload(skb);
	return s;
}

} // namespace tcpsend
