#include <gtest/gtest.h>
#include <random>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/proportions.h>

extern int fake_grace_periods;

namespace {

struct prop_test : ::testing::Test {
	proportion_descriptor pd;
	proportion_local_single a, other;
	void SetUp() override
	{
		prop_descriptor_setup(&pd, 4); // half period 8
		prop_local_single_setup(&a);
		prop_local_single_setup(&other);
	}
	void others(int n)
	{
		for (int i = 0; i < n; i++)
			prop_event_count_single(&pd, &other);
	}
};

// A count last normalised at global event 0, then left alone for n events.
TEST_F(prop_test, missed_periods_halve_the_count)
{
	struct {
		u32 events;
		int global_events;
		long expect;
	} cases[] = {
		{64, 24, 8},          // three periods: divided by 8
		{64, 7, 64},          // still in the same period
		{0x80000000u, 8 * 31, 1},
		{0xffffffffu, 8 * 32, 0}, // 32 or more periods: reset
	};
	for (auto &c : cases) {
		SetUp();
		a.events = c.events;
		a.shift = 4;
		others(c.global_events);
		long num, den;
		prop_share_single(&pd, &a, &num, &den);
		EXPECT_EQ(num, c.expect) << c.global_events;
		EXPECT_EQ(den, 8 + (c.global_events & 7)) << c.global_events;
	}
}

TEST_F(prop_test, percpu_count_halves_with_its_sign)
{
	proportion_local_percpu p;
	prop_local_percpu_setup(&p);
	p.events = -64;
	p.shift = 4;
	others(24);
	prop_event_count_percpu(&pd, &p);
	EXPECT_EQ(p.events, -8 + 1);
	EXPECT_EQ(pd.pg[0].events, 25);
}

TEST_F(prop_test, capped_counting)
{
	proportion_local_percpu p;
	prop_local_percpu_setup(&p);
	for (int i = 0; i < 100; i++)
		prop_event_count_percpu_capped(&pd, &p, 128);
	EXPECT_EQ(pd.pg[0].events, 100) << "a cap of 128/128 always counts";

	// Over half of the denominator: an event capped at half is dropped.
	long num, den;
	prop_share_percpu(&pd, &p, &num, &den);
	ASSERT_GT(num * 2, den);
	s64 before = pd.pg[0].events;
	prop_event_count_percpu_capped(&pd, &p, 64);
	EXPECT_EQ(pd.pg[0].events, before);

	proportion_local_percpu q;
	prop_local_percpu_setup(&q);
	prop_event_count_percpu_capped(&pd, &q, 64);
	EXPECT_EQ(pd.pg[0].events, before + 1) << "a source below its cap counts";
	EXPECT_EQ(q.events, 1);
}

TEST_F(prop_test, shift_changes_switch_records)
{
	others(1000);
	int grace = fake_grace_periods;
	prop_period_shift_set(&pd, 4);
	EXPECT_EQ(pd.index, 0) << "the same shift changes nothing";
	EXPECT_EQ(fake_grace_periods, grace);

	prop_period_shift_set(&pd, 2);
	EXPECT_EQ(pd.index, 1);
	EXPECT_EQ(pd.pg[1].shift, 2);
	EXPECT_EQ(pd.pg[1].events, 250);
	EXPECT_EQ(fake_grace_periods, grace + 1);

	prop_period_shift_set(&pd, 30);
	EXPECT_EQ(pd.index, 0);
	EXPECT_EQ(pd.pg[0].shift, PROP_MAX_SHIFT);
	EXPECT_EQ(pd.pg[0].events, 250LL << 22);

	proportion_descriptor big;
	prop_descriptor_setup(&big, 40);
	EXPECT_EQ(big.pg[0].shift, PROP_MAX_SHIFT);
}

// Random streams over a few sources: each share stays a fraction, the shares
// add up to at most one, and a source's share tracks its part of the recent
// events. Right after a shift change local counts still have the old scale,
// so the sum is checked once they have decayed.
TEST_F(prop_test, random_streams_keep_shares_fractional)
{
	std::mt19937 rng(5);
	prop_descriptor_setup(&pd, 10);
	std::vector<proportion_local_single> src(4);
	for (auto &s : src)
		prop_local_single_setup(&s);
	const unsigned weight[4] = {1, 2, 4, 8};
	for (int step = 0; step < 200000; step++) {
		unsigned r = rng() % 15, i = 0;
		while (r >= weight[i])
			r -= weight[i++];
		prop_event_count_single(&pd, &src[i]);
		if (step == 100000)
			prop_period_shift_set(&pd, 8);
		if (step % 997 == 0 || step == 199999) {
			long sum = 0, den = 0;
			for (auto &s : src) {
				long num;
				prop_share_single(&pd, &s, &num, &den);
				ASSERT_LE(num, den) << step;
				sum += num;
			}
			if (step < 100000 || step > 100000 + 2048) {
				ASSERT_LE(sum, den + 4) << step;
			}
		}
	}
	long num, den;
	prop_share_single(&pd, &src[3], &num, &den);
	EXPECT_NEAR((double)num / den, 8.0 / 15, 0.15);
	prop_share_single(&pd, &src[0], &num, &den);
	EXPECT_NEAR((double)num / den, 1.0 / 15, 0.1);
}

} // namespace
