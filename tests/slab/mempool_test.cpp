// Memory pools under allocation failure: the reserve, the waits served by
// frees, the flags of each attempt, resizing and destruction.
#include <gtest/gtest.h>
#include <vector>
#include "slab_boot.h"
#include "fake_sched.h"
#include <orvane/mempool.h>

namespace {

// A backing allocator whose failures the test controls.
struct backing {
	int fail_from = -1; // calls from this one on fail; -1 never
	// Counted only while fail_from is not negative, since the && stops before it. A test that
	// later sets fail_from to n therefore gets n more successes before the first failure.
	int calls = 0;
	int live = 0;
	std::vector<gfp_t> flags;
};

void *backing_alloc(gfp_t gfp, void *data)
{
	auto *b = (backing *)data;
	// Recorded before the failure check, so failed attempts are listed too.
	b->flags.push_back(gfp);
	if (b->fail_from >= 0 && b->calls++ >= b->fail_from)
		return nullptr;
	b->live++;
	return kmalloc(64, GFP_KERNEL);
}

void backing_free(void *element, void *data)
{
	((backing *)data)->live--;
	kfree(element);
}

struct mempool_test : ::testing::Test {
	void SetUp() override
	{
		slab_boot_once();
		fake_sched_reset();
	}
	void TearDown() override { fake_sched_reset(); }
	backing b;
};

} // namespace

TEST_F(mempool_test, creation_fills_the_reserve_or_gives_everything_back)
{
	// Calls 0 and 1 succeed and call 2 fails, so creation has two elements to give back before it
	// returns null.
	b.fail_from = 2;
	EXPECT_EQ(mempool_create(4, backing_alloc, backing_free, &b), nullptr);
	EXPECT_EQ(b.live, 0);
	b = backing();
	mempool *pool = mempool_create(4, backing_alloc, backing_free, &b);
	ASSERT_NE(pool, nullptr);
	EXPECT_EQ(pool->curr_nr, 4);
	EXPECT_EQ(b.flags, std::vector<gfp_t>(4, GFP_KERNEL));
	mempool_destroy(pool);
	EXPECT_EQ(b.live, 0);
}

TEST_F(mempool_test, failing_backing_uses_the_reserve_last_in_first_out)
{
	mempool *pool = mempool_create(2, backing_alloc, backing_free, &b);
	// The reserve is a stack: with two elements, index 1 is the top and the next to go out.
	void *top = pool->elements[1];
	// From here on the backing fails at every call, and only the reserve can serve.
	b.fail_from = b.calls = 0;
	b.flags.clear();
	EXPECT_EQ(mempool_alloc(pool, GFP_KERNEL), top);
	// First try without sleeping or I/O, never dipping into emergency memory.
	EXPECT_EQ(b.flags[0], (gfp_t)((GFP_KERNEL & ~(__GFP_WAIT | __GFP_IO)) | __GFP_NOMEMALLOC | __GFP_NORETRY |
				      __GFP_NOWARN));
	void *second = mempool_alloc(pool, GFP_ATOMIC);
	EXPECT_NE(second, nullptr);
	EXPECT_EQ(mempool_alloc(pool, GFP_ATOMIC), nullptr); // empty, may not sleep
	EXPECT_EQ(fake_schedules, 0);
	// A reserve below its minimum takes elements back, so curr_nr returns to 2 although the
	// backing still fails.
	mempool_free(top, pool);
	mempool_free(second, pool);
	EXPECT_EQ(pool->curr_nr, 2);
	mempool_destroy(pool);
	EXPECT_EQ(b.live, 0);
}

TEST_F(mempool_test, a_sleeping_allocation_waits_for_a_free)
{
	mempool *pool = mempool_create(1, backing_alloc, backing_free, &b);
	b.fail_from = b.calls = 0;
	void *held = mempool_alloc(pool, GFP_KERNEL);
	b.flags.clear();
	fake_schedule_hook = [&] {
		// the wait queue's sleep sets the task's own state
		EXPECT_EQ(get_current()->run_state, TASK_UNINTERRUPTIBLE);
		mempool_free(held, pool); // another task gives one back
	};
	// The first attempt fails and the reserve is empty, so the task sleeps and the hook returns
	// the held element. The second attempt fails too, and the reserve then hands out that element.
	EXPECT_EQ(mempool_alloc(pool, GFP_KERNEL), held);
	EXPECT_EQ(fake_schedules, 1);
	EXPECT_GE(fake_wakeups, 1);
	ASSERT_EQ(b.flags.size(), 2u);
	EXPECT_TRUE(b.flags[1] & __GFP_WAIT); // after the wait, the full flags
	mempool_free(held, pool);
	mempool_destroy(pool);
}

TEST_F(mempool_test, freeing_into_a_full_reserve_goes_to_the_backing)
{
	mempool *pool = mempool_create(2, backing_alloc, backing_free, &b);
	// The backing is tried first, so the full reserve stays untouched and a third element is live.
	void *extra = mempool_alloc(pool, GFP_KERNEL); // from the backing
	EXPECT_EQ(b.live, 3);
	mempool_free(extra, pool);
	EXPECT_EQ(b.live, 2);
	EXPECT_EQ(pool->curr_nr, 2);
	mempool_free(nullptr, pool);
	mempool_destroy(pool);
}

TEST_F(mempool_test, resize_shrinks_the_reserve_and_grows_it_as_far_as_it_can)
{
	mempool *pool = mempool_create(4, backing_alloc, backing_free, &b);
	EXPECT_EQ(mempool_resize(pool, 2, GFP_KERNEL), 0);
	EXPECT_EQ(pool->min_nr, 2);
	EXPECT_EQ(pool->curr_nr, 2);
	EXPECT_EQ(b.live, 2);
	b.fail_from = 3; // three more elements, then failure
	// Two elements plus three new ones give five of the eight wanted. Growth that falls short
	// still returns 0, and the shortfall shows only in curr_nr.
	EXPECT_EQ(mempool_resize(pool, 8, GFP_KERNEL), 0);
	EXPECT_EQ(pool->min_nr, 8);
	EXPECT_EQ(pool->curr_nr, 5);
	b.fail_from = -1;
	EXPECT_DEATH(mempool_resize(pool, 0, GFP_KERNEL), "kernel BUG");
	EXPECT_EQ(mempool_resize(pool, 5, GFP_KERNEL), 0);
	mempool_destroy(pool);
	EXPECT_EQ(b.live, 0);
}

TEST_F(mempool_test, destroying_with_elements_out_stops_the_system)
{
	mempool *pool = mempool_create(2, backing_alloc, backing_free, &b);
	b.fail_from = b.calls = 0;
	void *e = mempool_alloc(pool, GFP_KERNEL);
	// The death test stops a child process, so here the pool is unchanged and can still be
	// refilled and destroyed.
	EXPECT_DEATH(mempool_destroy(pool), "kernel BUG");
	mempool_free(e, pool);
	mempool_destroy(pool);
}

TEST_F(mempool_test, ready_made_backings)
{
	struct kmem_cache *c = kmem_cache_create("pool-objs", 48, 0, SLAB_NOLEAKTRACE, nullptr);
	mempool *slab_pool = mempool_create(2, mempool_alloc_slab, mempool_free_slab, c);
	void *o = mempool_alloc(slab_pool, GFP_KERNEL);
	EXPECT_EQ(kmem_ptr_validate(c, o), 1);
	mempool_free(o, slab_pool);
	mempool_destroy(slab_pool);
	kmem_cache_destroy(c);

	// The pool's data pointer carries the size itself, not an address.
	mempool *sized = mempool_create(1, mempool_kmalloc, mempool_kfree, (void *)(unsigned long)300);
	void *k = mempool_alloc(sized, GFP_KERNEL);
	EXPECT_GE(ksize(k), 300u);
	mempool_free(k, sized);
	mempool_destroy(sized);

	long pages = fake_pages_in_use;
	mempool *pages_pool = mempool_create(1, mempool_alloc_pages, mempool_free_pages, (void *)1UL);
	// Here the data pointer is the order: 1 means two pages per element.
	EXPECT_EQ(fake_pages_in_use, pages + 2);
	mempool_destroy(pages_pool);
	EXPECT_EQ(fake_pages_in_use, pages);
}
