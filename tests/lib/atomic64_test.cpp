/*
 * Checks the results of the 64-bit atomic operations from a single thread: carries between the
 * 32-bit halves, what the exchange and conditional forms return and store, and the interrupt state
 * they leave behind. The last test picks two counters that share a lock and shows that neither
 * disturbs the other.
 */
#include <gtest/gtest.h>
#include "ktypes.h"
#include <orvane/atomic64.h>
#include <orvane/irqflags.h>

TEST(atomic64, arithmetic_carries_across_words)
{
	atomic64_t v = ATOMIC64_INIT(0x00000000ffffffffLL);
	atomic64_add(1, &v);
	EXPECT_EQ(atomic64_read(&v), 0x0000000100000000LL);
	EXPECT_EQ(atomic64_sub_return(1, &v), 0x00000000ffffffffLL);
	// Borrows from the upper half: 0xffffffff - 0x100000000 is -1. Subtracting -2 then gives 1.
	EXPECT_EQ(atomic64_add_return(-0x100000000LL, &v), -1LL);
	atomic64_sub(-2, &v);
	EXPECT_EQ(atomic64_read(&v), 1);
	atomic64_set(&v, INT64_MAX);
	EXPECT_EQ(atomic64_inc_return(&v), INT64_MIN) << "wraps like the 32-bit counters";
	EXPECT_FALSE(irqs_disabled());
}

TEST(atomic64, exchange_and_conditional_operations)
{
	atomic64_t v = ATOMIC64_INIT(10);
	EXPECT_EQ(atomic64_xchg(&v, 20), 10);
	EXPECT_EQ(atomic64_cmpxchg(&v, 19, 30), 20) << "wrong expected value";
	EXPECT_EQ(atomic64_read(&v), 20);
	EXPECT_EQ(atomic64_cmpxchg(&v, 20, 30), 20);
	EXPECT_EQ(atomic64_read(&v), 30);

	atomic64_set(&v, 0);
	// Returns the lowered value even when it is not stored: 0 gives -1 and stays 0.
	EXPECT_EQ(atomic64_dec_if_positive(&v), -1);
	EXPECT_EQ(atomic64_read(&v), 0);
	atomic64_set(&v, 1);
	EXPECT_EQ(atomic64_dec_if_positive(&v), 0);
	EXPECT_EQ(atomic64_read(&v), 0);

	atomic64_set(&v, 5);
	EXPECT_EQ(atomic64_add_unless(&v, 1, 5), 0);
	EXPECT_EQ(atomic64_read(&v), 5);
	EXPECT_EQ(atomic64_add_unless(&v, 1, 4), 1);
	EXPECT_EQ(atomic64_read(&v), 6);
	atomic64_set(&v, 0);
	EXPECT_EQ(atomic64_inc_not_zero(&v), 0);
}

TEST(atomic64, counters_sharing_a_lock_stay_independent)
{
	// Find a second counter, on another cache line, that the address hash
	// sends to the same lock.
	static atomic64_t pool[0x50000];
	// Must match the hash that picks the lock, with its 16 results; otherwise b may use another
	// lock and the test proves nothing about sharing.
	auto index = [](const void *p) {
		unsigned long a = (unsigned long)p;
		return ((a >> 5) ^ (a >> 13) ^ (a >> 21)) & 15;
	};
	atomic64_t *a = &pool[0], *b = nullptr;
	for (size_t i = 1; i < sizeof(pool) / sizeof(pool[0]); i++)
		if (index(&pool[i]) == index(a) && (char *)&pool[i] - (char *)a >= 64) {
			b = &pool[i];
			break;
		}
	ASSERT_NE(b, nullptr);
	atomic64_set(a, 1);
	atomic64_set(b, 100);
	atomic64_add(5, a);
	atomic64_sub(7, b);
	EXPECT_EQ(atomic64_read(a), 6);
	EXPECT_EQ(atomic64_read(b), 93);
	unsigned long f;
	local_irq_save(f);
	atomic64_inc(a);
	EXPECT_TRUE(irqs_disabled()) << "an operation inside a disabled section keeps it disabled";
	local_irq_restore(f);
	EXPECT_EQ(atomic64_read(a), 7);
}
