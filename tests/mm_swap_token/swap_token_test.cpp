// The swap token: who gets it at a swap-in fault by fault rate and claim,
// the holder keeping it, a busy lock skipping the round, and giving it up.
#include <gtest/gtest.h>
#include "kheaders_prep.h"
#include <orvane/swap.h>
#include <orvane/spinlock.h>
#include <orvane/mm_types.h>

namespace {

struct SwapToken : ::testing::Test {
	struct mm_struct a {}, b {}, c {};

	void SetUp() override { swap_token_mm = nullptr; }
	void TearDown() override { swap_token_mm = nullptr; }

	// One contention of mm whose fault comes `interval` faults after its
	// previous one, which came `last` faults after the one before.
	void contend(struct mm_struct *mm, u32 interval, u32 last)
	{
		mm->faultstamp = global_faults + 1 - interval;
		mm->last_interval = last;
		grab_swap_token(mm);
	}
};

TEST_F(SwapToken, first_contender_takes_it_with_priority_two_and_its_stamp)
{
	global_faults = 1000;
	a.faultstamp = 990;
	a.last_interval = 3;
	grab_swap_token(&a);
	EXPECT_EQ(swap_token_mm, &a);
	EXPECT_EQ(a.token_priority, 2u);
	EXPECT_EQ(global_faults, 1001u);
	EXPECT_EQ(a.faultstamp, 1001u);
	EXPECT_EQ(a.last_interval, 11u);
	EXPECT_TRUE(swap_token_holds(&a));
	EXPECT_FALSE(swap_token_holds(&b));
	EXPECT_FALSE(swap_token_holds(nullptr));

	// The holder gains two at each of its own faults, fast or slow.
	contend(&a, 50, 5);
	contend(&a, 1, 5);
	EXPECT_EQ(swap_token_mm, &a);
	EXPECT_EQ(a.token_priority, 6u);
	EXPECT_EQ(a.last_interval, 1u);
}

// A rival's claim moves by one per contention with its fault rate, and it
// takes the token only once its claim is above the holder's.
struct rival_step {
	u32 interval, last;
	u32 priority_after;
	bool holds_after;
};
static const rival_step faster_rival[] = {
	{4, 10, 1, false},
	{4, 10, 2, false}, // equal to the holder's claim: not enough
	{4, 10, 5, true},  // 3 > 2: taken, with the taker's two
	{9, 2, 7, true},   // now the holder: slower does not matter
};
static const rival_step slower_rival[] = {
	{10, 4, 1, false},
	{10, 10, 0, false}, // as fast as before is not faster
	{30, 4, 0, false},  // never below zero
	{1, 4, 1, false},
};

TEST_F(SwapToken, rival_claim_follows_its_fault_rate)
{
	struct {
		const char *name;
		const rival_step *steps;
		size_t n;
		u32 start;
	} runs[] = {
		{"faster", faster_rival, sizeof faster_rival / sizeof *faster_rival, 0},
		{"slower", slower_rival, sizeof slower_rival / sizeof *slower_rival, 2},
	};
	for (const auto &r : runs) {
		swap_token_mm = nullptr;
		a = {};
		b = {};
		grab_swap_token(&a);
		ASSERT_EQ(a.token_priority, 2u);
		b.token_priority = r.start;
		for (size_t i = 0; i < r.n; i++) {
			const rival_step &s = r.steps[i];
			contend(&b, s.interval, s.last);
			EXPECT_EQ(b.token_priority, s.priority_after) << r.name << " step " << i;
			EXPECT_EQ(swap_token_mm, s.holds_after ? &b : &a) << r.name << " step " << i;
			// Bookkeeping is done whether or not the claim moved.
			EXPECT_EQ(b.faultstamp, global_faults) << r.name << " step " << i;
			EXPECT_EQ(b.last_interval, s.interval) << r.name << " step " << i;
		}
		EXPECT_EQ(a.token_priority, 2u) << r.name << ": a rival leaves the holder's claim alone";
	}
}

TEST_F(SwapToken, interval_is_counted_across_the_fault_counter_wrap)
{
	global_faults = 0xfffffffeu;
	a.faultstamp = 0xfffffffau;
	grab_swap_token(&a);
	b.faultstamp = 0xfffffff0u;
	b.last_interval = 0x20;
	grab_swap_token(&b); // global_faults wraps to 0: interval 0x10
	EXPECT_EQ(global_faults, 0u);
	EXPECT_EQ(a.last_interval, 5u);
	EXPECT_EQ(b.last_interval, 0x10u);
	EXPECT_EQ(b.token_priority, 1u) << "0x10 is below 0x20: faster";
	EXPECT_EQ(b.faultstamp, 0u);
}

TEST_F(SwapToken, busy_lock_skips_the_round_but_counts_the_fault)
{
	grab_swap_token(&a);
	b.faultstamp = global_faults - 3;
	b.last_interval = 100;
	b.token_priority = 7;
	u32 faults = global_faults;
	// Held by someone else (the one-CPU board's lock debugging reports the
	// failed trylocks).
	spin_lock(&swap_token_lock);
	grab_swap_token(&b);
	grab_swap_token(&a);
	spin_unlock(&swap_token_lock);
	EXPECT_EQ(global_faults, faults + 2);
	EXPECT_EQ(swap_token_mm, &a);
	EXPECT_EQ(a.token_priority, 2u);
	EXPECT_EQ(b.token_priority, 7u);
	EXPECT_EQ(b.faultstamp, faults - 3) << "the stamp waits for a round that takes the lock";
	EXPECT_EQ(b.last_interval, 100u);

	// Free again: b's long-standing claim wins at once.
	grab_swap_token(&b);
	EXPECT_EQ(swap_token_mm, &b);
	EXPECT_EQ(b.token_priority, 10u);
}

TEST_F(SwapToken, put_frees_it_only_from_the_holder)
{
	put_swap_token(&a); // nobody holds it
	EXPECT_EQ(swap_token_mm, nullptr);
	grab_swap_token(&a);
	a.token_priority = 40;
	put_swap_token(&b);
	put_swap_token(nullptr);
	EXPECT_EQ(swap_token_mm, &a);
	put_swap_token(&a);
	EXPECT_EQ(swap_token_mm, nullptr);
	EXPECT_FALSE(swap_token_holds(&a));

	// The next contender takes it whatever its claim and rate.
	contend(&c, 500, 1);
	EXPECT_EQ(swap_token_mm, &c);
	EXPECT_EQ(c.token_priority, 2u);
	// And a's big claim still wins it back from c later.
	contend(&a, 500, 1);
	EXPECT_EQ(swap_token_mm, &a);
	EXPECT_EQ(a.token_priority, 41u);
}

} // namespace
