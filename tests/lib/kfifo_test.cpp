// The byte FIFO: sizing, full and empty, wrapping of the buffer and of the
// counters, checked against a std::deque model.
#include <gtest/gtest.h>
#include <deque>
#include <random>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/kfifo.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/slab.h>

// Number of allocations that still succeed before the fake allocator fails one; -1 turns failures
// off.
extern "C" int fake_slab_fail_after;

namespace {

TEST(kfifo, AllocRoundsUpToAPowerOfTwo)
{
	for (auto [asked, got] : {std::pair<u32, u32>{100, 128}, {128, 128}, {1, 1}, {129, 256}, {3, 4}}) {
		struct kfifo *f = kfifo_alloc(asked, GFP_KERNEL, nullptr);
		ASSERT_FALSE(IS_ERR(f)) << asked;
		EXPECT_EQ(f->size, got) << asked;
		EXPECT_EQ(f->in, 0u);
		EXPECT_EQ(f->out, 0u);
		kfifo_free(f);
	}
}

TEST(kfifo, AllocationFailureIsENOMEMAndLeaksNothing)
{
	for (int after : {0, 1}) { // the buffer, then the record
		fake_slab_fail_after = after;
		struct kfifo *f = kfifo_alloc(64, GFP_KERNEL, nullptr);
		fake_slab_fail_after = -1;
		ASSERT_TRUE(IS_ERR(f)) << after;
		EXPECT_EQ(PTR_ERR(f), -ENOMEM);
	}
}

TEST(kfifo, PutStopsWhenFullAndGetWhenEmpty)
{
	unsigned char buf[16], out[32];
	spinlock_t lock;
	struct kfifo *f = kfifo_init(buf, sizeof buf, GFP_KERNEL, &lock);
	ASSERT_FALSE(IS_ERR(f));
	EXPECT_EQ(f->lock, &lock);
	const unsigned char src[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
	EXPECT_EQ(__kfifo_put(f, src, 10), 10u);
	EXPECT_EQ(__kfifo_put(f, src, 2), 2u);
	EXPECT_EQ(__kfifo_put(f, src, 10), 4u) << "only 4 bytes were free";
	EXPECT_EQ(__kfifo_put(f, src, 1), 0u);
	EXPECT_EQ(__kfifo_len(f), 16u);
	EXPECT_EQ(__kfifo_get(f, out, 32), 16u);
	EXPECT_EQ(__kfifo_get(f, out, 1), 0u);
	EXPECT_EQ(std::vector<unsigned char>(out, out + 16),
		  (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 1, 2, 3, 4}));
	// The buffer is on the stack, so just the record made by kfifo_init goes back, through kfree
	// instead of kfifo_free.
	kfree(f);
}

TEST(kfifo, PutAcrossTheEndWrapsAndGetKeepsTheOrder)
{
	unsigned char buf[8], out[8];
	struct kfifo *f = kfifo_init(buf, sizeof buf, GFP_KERNEL, nullptr);
	const unsigned char a[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
	__kfifo_put(f, a, 6);
	__kfifo_get(f, out, 5);
	const unsigned char b[6] = {'g', 'h', 'i', 'j', 'k', 'l'};
	// One byte, 'f', is left at offset 5, so 7 of 8 are free. The put fills offsets 6 and 7 with
	// 'g' and 'h', then 0 to 3 with 'i' to 'l'.
	EXPECT_EQ(__kfifo_put(f, b, 6), 6u);
	EXPECT_EQ(buf[0], 'i') << "the tail of the put lands at the start";
	EXPECT_EQ(__kfifo_get(f, out, 8), 7u);
	EXPECT_EQ(std::string((char *)out, 7), "fghijkl");
	kfree(f);
}

// The counters are free-running: start them just below 2^32 and drive a
// random mix of puts and gets against a model.
TEST(kfifo, CountersWrapPast32Bits)
{
	unsigned char buf[32], tmp[64];
	struct kfifo *f = kfifo_init(buf, sizeof buf, GFP_KERNEL, nullptr);
	// Equal counters mean an empty FIFO. 0xfffffff0 modulo 32 is 16, so data starts mid-buffer,
	// and in wraps to 0 after 16 bytes.
	f->in = f->out = 0xfffffff0u;
	std::deque<unsigned char> model;
	std::mt19937 rng(7);
	unsigned char next = 0;
	for (int step = 0; step < 2000; step++) {
		// Up to 39 bytes at a time, more than the 32 the buffer holds, so short puts and short
		// gets both come up.
		u32 n = rng() % 40;
		if (rng() & 1) {
			for (u32 i = 0; i < n; i++)
				tmp[i] = next + i;
			u32 put = __kfifo_put(f, tmp, n);
			ASSERT_EQ(put, std::min<u32>(n, 32 - model.size()));
			for (u32 i = 0; i < put; i++)
				model.push_back(tmp[i]);
			// Moves on by the accepted count alone: refused bytes are offered again by a later
			// put, and the byte sequence stays unbroken.
			next += put;
		} else {
			u32 got = __kfifo_get(f, tmp, n);
			ASSERT_EQ(got, std::min<u32>(n, model.size()));
			for (u32 i = 0; i < got; i++) {
				ASSERT_EQ(tmp[i], model.front()) << "step " << step;
				model.pop_front();
			}
		}
		// Must also hold while in has wrapped and out has not: in = 4 with out = 0xfffffffc is 8
		// bytes.
		ASSERT_EQ(__kfifo_len(f), model.size());
	}
	// At most 2000 * 39 = 78000 bytes pass through, far from a full turn of 2^32, so a value below
	// the start can come only from the wrap.
	EXPECT_LT(f->in, 0xfffffff0u) << "in did wrap";
	kfree(f);
}

} // namespace
