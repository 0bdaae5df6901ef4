// Statistics dumps into a netlink buffer (the container with its
// attributes, the older fixed record, a buffer without room) and the rate
// estimators (parameter checks, the sampled rates, removal).
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "fake_printk.h"
#include "genl_fixture.h"
#include "kheaders_prep.h"
#include <orvane/skbuff.h>
#include <orvane/nlattr.h>
#include <net/netlink.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/hardirq.h>
#include <orvane/rtnetlink.h>
#include <net/sch_generic.h>
#include <net/gen_stats.h>

namespace {

void stats_boot() { genl_boot(); }

const qdisc_basic_stats basic = {.bytes = 0x123456789aull, .packets = 77};
const qdisc_rate_est rate = {.bps = 5000, .pps = 40};
const qdisc_queue_stats queue = {.qlen = 3, .backlog = 900, .drops = 5, .requeues = 6, .overlimits = 7};
const char app[] = "appdata"; // 8 bytes with its NUL

constexpr int TCA_STATS2 = 7, TCA_STATS = 3, TCA_XSTATS = 4;

// Every copy of one dump; the first failing call's number, 0 when all passed.
int dump_all(skbuff *skb, spinlock_t *lock, bool compat, int container)
{
	gnet_dump d;
	qdisc_basic_stats b = basic;
	qdisc_rate_est r = rate;
	qdisc_queue_stats q = queue;
	int err = compat ? gnet_stats_start_copy_compat(skb, container, TCA_STATS, TCA_XSTATS, lock, &d)
			 : gnet_stats_start_copy(skb, container, lock, &d);
	if (err)
		return 1;
	if (gnet_stats_copy_basic(&d, &b))
		return 2;
	if (gnet_stats_copy_rate_est(&d, &r))
		return 3;
	if (gnet_stats_copy_queue(&d, &q))
		return 4;
	if (gnet_stats_copy_app(&d, (void *)app, sizeof(app)))
		return 5;
	if (gnet_stats_finish_copy(&d))
		return 6;
	return 0;
}

// A buffer with exactly room bytes of tail room.
skbuff *room_for(unsigned room)
{
	skbuff *skb = alloc_skb(room, GFP_KERNEL);
	skb_reserve(skb, skb_tailroom(skb) - (int)room);
	return skb;
}

struct gen_stats_test : ::testing::Test {
	spinlock_t lock;
	void SetUp() override
	{
		stats_boot();
		spin_lock_init(&lock);
	}
};

TEST_F(gen_stats_test, container_holds_each_attribute_and_the_older_record_follows)
{
	for (bool compat : {false, true}) {
		skbuff *skb = alloc_skb(512, GFP_KERNEL);
		ASSERT_EQ(dump_all(skb, &lock, compat, TCA_STATS2), 0) << compat;
		EXPECT_FALSE(spin_is_locked(&lock)) << "released at the finish";

		nla *top[8] = {};
		ASSERT_EQ(nla_parse(top, 7, (nla *)skb->data, (int)skb->len, nullptr), 0);
		ASSERT_NE(top[TCA_STATS2], nullptr);
		nla *tb[5] = {};
		ASSERT_EQ(nla_parse_nested(tb, 4, top[TCA_STATS2], nullptr), 0);
		ASSERT_TRUE(tb[TCA_STATS_BASIC] && tb[TCA_STATS_RATE_EST] && tb[TCA_STATS_QUEUE] && tb[TCA_STATS_APP]);
		ASSERT_EQ(nla_len(tb[TCA_STATS_BASIC]), 16);
		gnet_stats_basic sb;
		memcpy(&sb, nla_data(tb[TCA_STATS_BASIC]), sizeof(sb));
		EXPECT_EQ(sb.bytes, basic.bytes);
		EXPECT_EQ(sb.packets, basic.packets);
		EXPECT_EQ(sb.pad, 0u);
		ASSERT_EQ(nla_len(tb[TCA_STATS_RATE_EST]), 8);
		EXPECT_EQ(((gnet_stats_rate_est *)nla_data(tb[TCA_STATS_RATE_EST]))->pps, rate.pps);
		ASSERT_EQ(nla_len(tb[TCA_STATS_QUEUE]), 20);
		auto *qs = (gnet_stats_queue *)nla_data(tb[TCA_STATS_QUEUE]);
		EXPECT_EQ(qs->requeues, queue.requeues);
		EXPECT_EQ(qs->overlimits, queue.overlimits);
		EXPECT_STREQ((char *)nla_data(tb[TCA_STATS_APP]), app);
		// The container ends where the last copy did.
		EXPECT_EQ(NLA_ALIGN(top[TCA_STATS2]->nla_len), 4 + 20 + 12 + 24 + 12);

		EXPECT_EQ(top[TCA_STATS] != nullptr, compat);
		EXPECT_EQ(top[TCA_XSTATS] != nullptr, compat);
		if (compat) {
			ASSERT_EQ(nla_len(top[TCA_STATS]), 40);
			tc_stats st;
			memcpy(&st, nla_data(top[TCA_STATS]), sizeof(st));
			EXPECT_EQ(st.bytes, basic.bytes);
			EXPECT_EQ(st.packets, basic.packets);
			EXPECT_EQ(st.drops, queue.drops);
			EXPECT_EQ(st.overlimits, queue.overlimits);
			EXPECT_EQ(st.bps, rate.bps);
			EXPECT_EQ(st.pps, rate.pps);
			EXPECT_EQ(st.qlen, queue.qlen);
			EXPECT_EQ(st.backlog, queue.backlog);
			EXPECT_EQ(st.pad, 0u);
			EXPECT_EQ(nla_len(top[TCA_XSTATS]), (int)sizeof(app));
		}
		kfree_skb(skb);
	}
}

// Without a container only the older record and the application data go out.
TEST_F(gen_stats_test, older_record_without_a_container)
{
	skbuff *skb = alloc_skb(512, GFP_KERNEL);
	ASSERT_EQ(dump_all(skb, &lock, true, 0), 0);
	nla *top[8] = {};
	ASSERT_EQ(nla_parse(top, 7, (nla *)skb->data, (int)skb->len, nullptr), 0);
	ASSERT_NE(top[TCA_STATS], nullptr);
	EXPECT_EQ(nla_len(top[TCA_STATS]), 40);
	tc_stats st;
	memcpy(&st, nla_data(top[TCA_STATS]), sizeof(st));
	EXPECT_EQ(st.backlog, queue.backlog);
	EXPECT_NE(top[TCA_XSTATS], nullptr);
	EXPECT_EQ(skb->len, 44u + 12u) << "nothing else";
	kfree_skb(skb);
}

// A buffer too small fails at the first put that does not fit, with the
// lock given back once.
TEST_F(gen_stats_test, no_room_fails_the_copy_and_releases_the_lock)
{
	const struct {
		unsigned room;
		int fails_at;
	} cases[] = {{0, 1}, {4, 2}, {24, 3}, {36, 4}, {60, 5}, {72, 0}};
	for (const auto &c : cases) {
		skbuff *skb = room_for(c.room);
		EXPECT_EQ(dump_all(skb, &lock, false, TCA_STATS2), c.fails_at) << c.room;
		EXPECT_FALSE(spin_is_locked(&lock)) << c.room;
		kfree_skb(skb);
	}
	skbuff *skb = room_for(72);
	EXPECT_EQ(dump_all(skb, &lock, true, TCA_STATS2), 6) << "no room for the older record";
	EXPECT_FALSE(spin_is_locked(&lock));
	kfree_skb(skb);
}

// ---- Estimators ----

struct estimator_test : ::testing::Test {
	spinlock_t lock;
	qdisc_basic_stats bstats{};
	qdisc_rate_est est{};
	void SetUp() override
	{
		stats_boot();
		spin_lock_init(&lock);
		fake_printk_clear();
	}
	void TearDown() override
	{
		gen_kill_estimator(&bstats, &est);
	}
	// The attribute carrying a parameter, with len bytes of payload.
	static nla *param(std::string &buf, s8 interval, u8 ewma_log, int len = 2)
	{
		buf.assign(8, '\0');
		auto *a = (nla *)buf.data();
		a->nla_len = (u16)(NLA_HDRLEN + len);
		a->nla_type = 1;
		auto *p = (gnet_estimator *)nla_data(a);
		p->interval = interval;
		p->ewma_log = ewma_log;
		return a;
	}
	// ticks jiffies pass with the timer soft interrupt run after each.
	static void pass(unsigned ticks)
	{
		for (unsigned i = 0; i < ticks; i++) {
			jiffies = jiffies + 1;
			preempt_count_add(SOFTIRQ_OFFSET);
			timer_run_softirq(nullptr);
			preempt_count_add(-SOFTIRQ_OFFSET);
		}
	}
	int add(s8 interval, u8 ewma_log)
	{
		std::string buf;
		return gen_new_estimator(&bstats, &est, &lock, param(buf, interval, ewma_log));
	}
	bool active()
	{
		rtnl_lock();
		bool a = gen_estimator_active(&bstats, &est);
		rtnl_unlock();
		return a;
	}
};

TEST_F(estimator_test, parameter_checks)
{
	std::string buf;
	EXPECT_EQ(gen_new_estimator(&bstats, &est, &lock, param(buf, 0, 1, 1)), -EINVAL) << "1-byte payload";
	const struct {
		s8 interval;
		u8 ewma_log;
		int err;
	} cases[] = {{-3, 1, -EINVAL}, {4, 1, -EINVAL}, {0, 32, -EINVAL}, {-2, 0, 0}, {3, 31, 0}};
	for (const auto &c : cases) {
		EXPECT_EQ(add(c.interval, c.ewma_log), c.err) << (int)c.interval << " " << (int)c.ewma_log;
		EXPECT_EQ(active(), c.err == 0) << (int)c.interval;
		gen_kill_estimator(&bstats, &est);
	}
}

// With weight 1 (ewma_log 0) the estimate is the last period's rate; the
// period is 250 ms << (interval + 2).
TEST_F(estimator_test, exact_rates_at_each_interval)
{
	const struct {
		s8 interval;
		unsigned period;
	} cases[] = {{-2, 250}, {-1, 500}, {0, 1000}, {1, 2000}, {2, 4000}, {3, 8000}};
	for (const auto &c : cases) {
		bstats = {};
		est = {};
		ASSERT_EQ(add(c.interval, 0), 0);
		// 3000 bytes and 12 packets per second.
		u64 bytes = 3ull * c.period;
		u32 packets = 12 * c.period / 1000;
		pass(c.period - 1);
		bstats.bytes += bytes;
		bstats.packets += packets;
		EXPECT_EQ(est.bps, 0u) << "not yet sampled, interval " << (int)c.interval;
		pass(1);
		EXPECT_EQ(est.bps, 3000u) << (int)c.interval;
		EXPECT_EQ(est.pps, 12u) << (int)c.interval;
		// A quiet period brings the rate back to 0.
		pass(c.period);
		EXPECT_EQ(est.bps, 0u) << (int)c.interval;
		EXPECT_EQ(est.pps, 0u) << (int)c.interval;
		gen_kill_estimator(&bstats, &est);
	}
}

// A smaller weight moves the estimate part way each period, towards the
// steady rate; it starts from the rate already in place.
TEST_F(estimator_test, weighted_average_converges)
{
	est.bps = 1000;
	est.pps = 10;
	ASSERT_EQ(add(0, 2), 0);
	pass(1000);
	// Quarter weight: 1000 + (0 - 1000) / 4.
	EXPECT_EQ(est.bps, 750u);
	for (int s = 0; s < 60; s++) {
		bstats.bytes += 8000;
		bstats.packets += 80;
		pass(1000);
	}
	EXPECT_NEAR(est.bps, 8000, 1);
	EXPECT_NEAR(est.pps, 80, 1);
}

// Killing a pair removes all its estimators and leaves other pairs alone.
TEST_F(estimator_test, kill_removes_every_estimator_of_the_pair)
{
	qdisc_rate_est other{};
	std::string buf;
	ASSERT_EQ(add(0, 0), 0);
	ASSERT_EQ(add(1, 0), 0);
	ASSERT_EQ(gen_new_estimator(&bstats, &other, &lock, param(buf, 0, 0)), 0);
	gen_kill_estimator(&bstats, &est);
	EXPECT_FALSE(active());
	rtnl_lock();
	EXPECT_TRUE(gen_estimator_active(&bstats, &other));
	rtnl_unlock();
	bstats.bytes += 5000;
	pass(1000);
	EXPECT_EQ(est.bps, 0u) << "no estimator writes a killed pair";
	EXPECT_EQ(other.bps, 5000u);
	gen_kill_estimator(&bstats, &other);

	// Replacing keeps one estimator at the new interval.
	ASSERT_EQ(add(0, 0), 0);
	ASSERT_EQ(gen_replace_estimator(&bstats, &est, &lock, param(buf, -2, 0)), 0);
	bstats.bytes += 100;
	pass(250);
	EXPECT_EQ(est.bps, 400u);
}

TEST_F(estimator_test, active_asserts_the_configuration_lock)
{
	ASSERT_EQ(add(0, 0), 0);
	EXPECT_TRUE(gen_estimator_active(&bstats, &est));
	EXPECT_NE(strstr(fake_printk_log, "RTNL: assertion failed at net/core/gen_estimator (314)"), nullptr)
		<< fake_printk_log;
}

} // namespace
