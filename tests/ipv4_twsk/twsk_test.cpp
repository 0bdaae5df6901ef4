// TIME-WAIT records over the real lookup tables and timer wheel: the hash
// dance, references, the calendar and slow wheel with their worker,
// descheduling and the purge of a dismantled namespace.
#include "../ipv4_hash/fixture.h"
#include "fake_workqueue.h"
#include <orvane/hardirq.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/workqueue.h>

extern "C" unsigned host_warn_count;

namespace hasht {
namespace {

constexpr int TW_LEN = 60000; // the protocol's TIME-WAIT length
constexpr u16 LPORT = 1000;

std::vector<struct tw_sock *> freed;
void note_free(struct tw_sock *tw) { freed.push_back(tw); }

class TimeWait : public Tables {
protected:
	void SetUp() override
	{
		Tables::SetUp();
		freed.clear();
		test_prot.twsk_prot->twsk_destructor = note_free;
		death_row.period = 7500;
		death_row.sysctl_max_tw_buckets = 16384;
		death_row.twcal_timer.function = inet_twdr_twcal_tick;
		death_row.twcal_timer.data = (unsigned long)&death_row;
		death_row.tw_timer.function = inet_twdr_hangman;
		death_row.tw_timer.data = (unsigned long)&death_row;
		INIT_WORK(&death_row.twkill_work, inet_twdr_twkill_work);
	}
	void TearDown() override
	{
		(void)del_timer(&death_row.twcal_timer);
		(void)del_timer(&death_row.tw_timer);
		fake_workqueue_run();
		test_prot.twsk_prot->twsk_destructor = nullptr;
		Tables::TearDown();
	}

	// An established socket of the identity with its port bound.
	struct sock *established(struct net_namespace *net, const char *raddr, u16 rport)
	{
		struct sock *sk = sock4(net, "10.0.0.1", LPORT, raddr, rport);
		sk->prot_creator = &test_prot;
		sk->state = TCP_ESTABLISHED;
		bind_port(sk, LPORT);
		EXPECT_EQ(__inet_hash_nolisten(sk, nullptr), 0);
		return sk;
	}
	// The socket closes into TIME-WAIT; the caller's reference is kept.
	struct tw_sock *dance(struct sock *sk)
	{
		struct tw_sock *tw = inet_twsk_alloc(sk, TCP_TIME_WAIT);
		EXPECT_NE(tw, nullptr);
		__inet_twsk_hashdance(tw, sk, &hinfo);
		return tw;
	}
	// What a closing transport does: dance, schedule, drop its reference.
	struct tw_sock *closed(struct sock *sk, int timeo)
	{
		struct tw_sock *tw = dance(sk);
		inet_twsk_schedule(tw, &death_row, timeo, TW_LEN);
		inet_twsk_put(tw);
		return tw;
	}
	struct sock *lookup(struct net_namespace *net, const char *raddr, u16 rport)
	{
		struct sock *got = __inet_lookup_established(net, &hinfo, ip(raddr), cpu_to_be16(rport),
							      ip("10.0.0.1"), LPORT, 0);
		if (got)
			drop(got);
		return got;
	}
	bool is_freed(struct tw_sock *tw) { return std::count(freed.begin(), freed.end(), tw) == 1; }
	// Jiffy by jiffy through the timer wheel, as the tick would.
	void run_to(u32 when)
	{
		while (time_before(jiffies, when)) {
			jiffies = jiffies + 1;
			preempt_count_add(SOFTIRQ_OFFSET);
			timer_run_softirq(nullptr);
			preempt_count_add(-SOFTIRQ_OFFSET);
		}
	}
	// The jiffy at which tw is freed, searched up to limit.
	u32 death_tick(struct tw_sock *tw, u32 limit)
	{
		while (!is_freed(tw) && time_before(jiffies, limit))
			run_to(jiffies + 1);
		return jiffies;
	}
	unsigned long stat(struct net_namespace *net, int field)
	{
		auto &m = net->ipv4.mib.net_statistics;
		return m.copy[0][field] + m.copy[1][field];
	}
};

TEST_F(TimeWait, HashDanceTakesTheSocketsPlace)
{
	struct sock *sk = established(&init_net, "10.0.0.2", 2000);
	inet_sk(sk)->transparent = 1;
	sk->reuse = 1;
	EXPECT_EQ(inuse(&init_net), 1);
	struct tw_sock *tw = inet_twsk_alloc(sk, TCP_FIN_WAIT2);
	ASSERT_NE(tw, nullptr);
	EXPECT_EQ(atomic_read(&tw->refcnt), 0);
	EXPECT_EQ(tw->state, TCP_TIME_WAIT);
	EXPECT_EQ(tw->substate, TCP_FIN_WAIT2);
	EXPECT_EQ(tw->hash, sk->hash);
	EXPECT_EQ(tw->portpair, inet_sk(sk)->portpair);
	EXPECT_EQ(tw->daddr, inet_sk(sk)->daddr);
	EXPECT_EQ(tw->rcv_saddr, inet_sk(sk)->rcv_saddr);
	EXPECT_EQ(tw->sport, inet_sk(sk)->sport);
	EXPECT_EQ(tw->reuse, 1);
	EXPECT_EQ(tw->transparent, 1);
	EXPECT_EQ(tw->ipv6only, 0);
	EXPECT_EQ(tw->prot, &test_prot);
	EXPECT_EQ(tw->net, &init_net);
	EXPECT_TRUE(hlist_unhashed(&tw->death_node));

	struct bind_bucket *tb = bucket(&init_net, LPORT);
	__inet_twsk_hashdance(tw, sk, &hinfo);
	EXPECT_EQ(atomic_read(&tw->refcnt), 3);
	EXPECT_TRUE(sk_unhashed(sk));
	EXPECT_EQ(inuse(&init_net), 0);
	EXPECT_EQ(lookup(&init_net, "10.0.0.2", 2000), (struct sock *)tw);
	EXPECT_EQ(lookup(&init_net, "10.0.0.2", 2001), nullptr);
	EXPECT_EQ(lookup(vrf, "10.0.0.2", 2000), nullptr);
	// Both own the bucket, the record at the head; the count is the socket's.
	EXPECT_EQ(tw->tb, tb);
	EXPECT_EQ(tb->owners.first, &tw->bind_node);
	EXPECT_EQ(tb->num_owners, 1);
	// The socket lets its port go: the bucket stays, held by the record.
	inet_put_port(sk);
	EXPECT_EQ(bucket(&init_net, LPORT), tb);
	EXPECT_EQ(tb->owners.first, &tw->bind_node);
	EXPECT_EQ(tw->bind_node.next, nullptr);

	// Leaving: the last of the three references frees it, once.
	inet_twsk_deschedule(tw, &death_row);
	EXPECT_EQ(lookup(&init_net, "10.0.0.2", 2000), nullptr);
	EXPECT_EQ(bucket(&init_net, LPORT), nullptr);
	EXPECT_EQ(atomic_read(&tw->refcnt), 1);
	EXPECT_TRUE(freed.empty());
	inet_twsk_put(tw);
	EXPECT_EQ(freed.size(), 1u);
}

TEST_F(TimeWait, DanceWithoutBindBucketWarns)
{
	struct sock *sk = established(&init_net, "10.0.0.2", 2000);
	inet_put_port(sk);
	unsigned warns = host_warn_count;
	struct tw_sock *tw = dance(sk);
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_EQ(tw->tb, nullptr);
	// No bind link, so no reference for one: killing it still frees it.
	EXPECT_EQ(atomic_read(&tw->refcnt), 2);
	inet_twsk_deschedule(tw, &death_row);
	inet_twsk_put(tw);
	EXPECT_TRUE(is_freed(tw));
}

TEST_F(TimeWait, CalendarRows)
{
	struct {
		int timeo;
		u32 dies_after; // jiffies from scheduling
	} cases[] = {
		{0, 1}, // due at once: the next tick
		{100, 128},
		{128, 128},
		{129, 256},
		{3968, 3968}, // the last row
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.timeo);
		struct sock *sk = established(&init_net, "10.0.0.2", 2000);
		unsigned long killed = stat(&init_net, NET_MIB_TWKILLED);
		u32 start = jiffies;
		struct tw_sock *tw = closed(sk, c.timeo);
		EXPECT_EQ(atomic_read(&tw->refcnt), 3);
		EXPECT_EQ(death_row.tw_count, 1);
		EXPECT_GE(death_row.twcal_hand, 0);
		EXPECT_TRUE(timer_pending(&death_row.tw_timer));
		EXPECT_EQ(death_tick(tw, start + 5000) - start, c.dies_after);
		EXPECT_EQ(lookup(&init_net, "10.0.0.2", 2000), nullptr);
		EXPECT_EQ(stat(&init_net, NET_MIB_TWKILLED), killed + 1);
		EXPECT_EQ(death_row.tw_count, 0);
		// The last death stops the slow timer.
		EXPECT_FALSE(timer_pending(&death_row.tw_timer));
		inet_put_port(sk);
	}
	// A tick that passes every row leaves the calendar idle.
	run_to(jiffies + 4096);
	EXPECT_EQ(death_row.twcal_hand, -1);
	EXPECT_EQ(freed.size(), std::size(cases));
}

TEST_F(TimeWait, CalendarKeepsRowsApart)
{
	struct sock *a = established(&init_net, "10.0.0.2", 2000);
	struct sock *b = established(&init_net, "10.0.0.3", 2000);
	u32 start = jiffies;
	struct tw_sock *late = closed(a, 1000);  // row 8
	struct tw_sock *early = closed(b, 200); // row 2: pulls the timer in
	EXPECT_EQ(death_row.twcal_timer.expiry, start + 256);
	EXPECT_EQ(death_tick(early, start + 5000) - start, 256u);
	EXPECT_FALSE(is_freed(late));
	EXPECT_EQ(death_row.tw_count, 1);
	EXPECT_TRUE(timer_pending(&death_row.tw_timer));
	EXPECT_EQ(death_tick(late, start + 5000) - start, 1024u);
	EXPECT_EQ(death_row.tw_count, 0);
	inet_put_port(a);
	inet_put_port(b);
}

TEST_F(TimeWait, SlowSlots)
{
	struct {
		int timeo;
		u32 dies_after;
	} cases[] = {
		{3969, 15000},   // past the calendar: one slot ahead, killed when the wheel reaches it
		{7500, 15000},
		{7501, 22500},   // two slots ahead
		{59999, 60000},  // capped at seven
		{TW_LEN, 60000}, // the full length: always seven ahead
		{TW_LEN * 4, 60000},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.timeo);
		struct sock *sk = established(&init_net, "10.0.0.2", 2000);
		unsigned long tw_stat = stat(&init_net, NET_MIB_TW);
		int slot = death_row.slot;
		u32 start = jiffies;
		struct tw_sock *tw = closed(sk, c.timeo);
		EXPECT_EQ(tw->ttd, start + (u32)c.timeo);
		EXPECT_EQ(death_row.twcal_hand, -1); // the calendar stays idle
		EXPECT_EQ(death_row.tw_timer.expiry, start + 7500);
		EXPECT_EQ(death_tick(tw, start + 70000) - start, c.dies_after);
		EXPECT_EQ(stat(&init_net, NET_MIB_TW), tw_stat + 1);
		EXPECT_EQ(death_row.tw_count, 0);
		EXPECT_EQ(death_row.slot, (slot + (int)c.dies_after / 7500) & 7);
		EXPECT_FALSE(timer_pending(&death_row.tw_timer));
		inet_put_port(sk);
	}
}

TEST_F(TimeWait, RescheduleMoves)
{
	struct sock *sk = established(&init_net, "10.0.0.2", 2000);
	u32 start = jiffies;
	struct tw_sock *tw = closed(sk, 100);
	inet_twsk_schedule(tw, &death_row, TW_LEN, TW_LEN);
	EXPECT_EQ(atomic_read(&tw->refcnt), 3);
	EXPECT_EQ(death_row.tw_count, 1);
	EXPECT_EQ(death_row.cells[7].first, &tw->death_node);
	// Back to the calendar.
	inet_twsk_schedule(tw, &death_row, 300, TW_LEN);
	EXPECT_EQ(atomic_read(&tw->refcnt), 3);
	EXPECT_EQ(death_row.tw_count, 1);
	EXPECT_EQ(death_row.cells[7].first, nullptr);
	EXPECT_EQ(death_tick(tw, start + 5000) - start, 384u);
	inet_put_port(sk);
}

TEST_F(TimeWait, FullSlotGoesToTheWorker)
{
	std::vector<struct sock *> sks;
	std::vector<struct tw_sock *> tws_;
	for (u16 i = 0; i < 250; i++)
		sks.push_back(established(&init_net, "10.0.0.2", 3000 + i));
	u32 start = jiffies;
	for (struct sock *sk : sks)
		tws_.push_back(closed(sk, 5000)); // all one slot ahead
	EXPECT_EQ(death_row.tw_count, 250);
	run_to(start + 7500);
	EXPECT_TRUE(freed.empty());
	EXPECT_EQ(death_row.slot, 1);
	run_to(start + 15000);
	EXPECT_EQ(freed.size(), 101u);
	EXPECT_EQ(death_row.tw_count, 149);
	EXPECT_EQ(death_row.thread_slots, 1u << 1);
	EXPECT_EQ(death_row.slot, 1); // stays current
	EXPECT_TRUE(timer_pending(&death_row.tw_timer));
	EXPECT_EQ(fake_workqueue_pending(), 1u);
	EXPECT_EQ(fake_workqueue_run(), 1u);
	EXPECT_EQ(freed.size(), 250u);
	EXPECT_EQ(death_row.tw_count, 0);
	EXPECT_EQ(death_row.thread_slots, 0u);
	for (struct tw_sock *tw : tws_)
		EXPECT_TRUE(is_freed(tw));
	// The next tick finds nothing and lets the timer rest.
	run_to(start + 22500);
	EXPECT_FALSE(timer_pending(&death_row.tw_timer));
	// A new record starts it again.
	struct sock *sk = established(&init_net, "10.0.0.9", 9);
	struct tw_sock *tw = closed(sk, TW_LEN);
	EXPECT_EQ(death_row.tw_timer.expiry, jiffies + 7500);
	inet_twsk_deschedule(tw, &death_row);
	EXPECT_TRUE(is_freed(tw));
	EXPECT_FALSE(timer_pending(&death_row.tw_timer));
	for (struct sock *s : sks)
		inet_put_port(s);
	inet_put_port(sk);
}

TEST_F(TimeWait, DescheduleKillsAtOnce)
{
	struct sock *sk = established(&init_net, "10.0.0.2", 2000);
	struct tw_sock *tw = dance(sk);
	inet_twsk_schedule(tw, &death_row, 1000, TW_LEN);
	EXPECT_EQ(atomic_read(&tw->refcnt), 4);
	inet_put_port(sk);
	inet_twsk_deschedule(tw, &death_row);
	EXPECT_EQ(atomic_read(&tw->refcnt), 1); // the caller's
	EXPECT_EQ(death_row.tw_count, 0);
	EXPECT_TRUE(hlist_unhashed(&tw->death_node));
	EXPECT_FALSE(timer_pending(&death_row.tw_timer));
	EXPECT_EQ(lookup(&init_net, "10.0.0.2", 2000), nullptr);
	EXPECT_EQ(bucket(&init_net, LPORT), nullptr);
	// Twice is harmless: nothing left to drop.
	inet_twsk_deschedule(tw, &death_row);
	EXPECT_EQ(atomic_read(&tw->refcnt), 1);
	inet_twsk_put(tw);
	EXPECT_EQ(freed.size(), 1u);
	// The calendar fires on empty rows and goes idle.
	run_to(jiffies + 5000);
	EXPECT_EQ(death_row.twcal_hand, -1);
}

TEST_F(TimeWait, PurgeOfADismantledNamespace)
{
	struct sock *home = established(&init_net, "10.0.0.2", 2000);
	struct sock *gone = established(vrf, "10.0.0.2", 2000);
	struct sock *gone6 = established(vrf, "10.0.0.3", 2000);
	struct sock *freeing = established(vrf, "10.0.0.4", 2000);
	struct tw_sock *t_home = closed(home, TW_LEN);
	struct tw_sock *t_gone = closed(gone, TW_LEN);
	struct tw_sock *t_gone6 = closed(gone6, TW_LEN);
	struct tw_sock *t_freeing = closed(freeing, TW_LEN);
	t_gone6->family = AF_INET6;
	for (struct sock *sk : {home, gone, gone6, freeing})
		inet_put_port(sk);
	EXPECT_EQ(death_row.tw_count, 4);

	int saved = atomic_read(&vrf->count);
	atomic_set(&vrf->count, 0); // being dismantled
	atomic_set(&t_freeing->refcnt, 0); // found while being freed: left alone
	inet_twsk_purge(&hinfo, &death_row, AF_INET);
	atomic_set(&t_freeing->refcnt, 3);
	EXPECT_EQ(freed, std::vector<struct tw_sock *>{t_gone});
	EXPECT_EQ(death_row.tw_count, 3);
	EXPECT_EQ(lookup(&init_net, "10.0.0.2", 2000), (struct sock *)t_home);

	inet_twsk_purge(&hinfo, &death_row, AF_INET6);
	EXPECT_TRUE(is_freed(t_gone6));
	inet_twsk_purge(&hinfo, &death_row, AF_INET);
	EXPECT_TRUE(is_freed(t_freeing));
	atomic_set(&vrf->count, saved);
	EXPECT_FALSE(is_freed(t_home));
	EXPECT_EQ(death_row.tw_count, 1);
	inet_twsk_purge(&hinfo, &death_row, AF_INET); // a live namespace keeps its records
	EXPECT_FALSE(is_freed(t_home));
	struct tw_sock *keep = t_home;
	atomic_inc(&keep->refcnt);
	inet_twsk_deschedule(keep, &death_row);
	inet_twsk_put(keep);
	EXPECT_EQ(freed.size(), 4u);
}

} // namespace
} // namespace hasht
