/*
 * Checks that a reference count runs its release function when the last reference goes, and that
 * misuse is warned about without stopping.
 */
#include <gtest/gtest.h>
#include "kheaders_prep.h"
#include <orvane/kref.h>
#include <orvane/slab.h>

extern "C" unsigned host_warn_count;

namespace {
int released;
void count_release(kref *) { released++; }

TEST(kref, put_releases_at_zero_only)
{
	kref k;
	kref_init(&k);
	kref_get(&k);
	released = 0;
	EXPECT_EQ(kref_put(&k, count_release), 0);
	EXPECT_EQ(kref_put(&k, count_release), 1);
	EXPECT_EQ(released, 1);
	kref_set(&k, 3);
	// From 3 to 2 is not the last reference, so nothing is released and the put returns 0.
	EXPECT_EQ(kref_put(&k, count_release), 0);
	EXPECT_EQ(atomic_read(&k.refcount), 2);
}

TEST(kref, misuse_warns_and_goes_on)
{
	unsigned w = host_warn_count;
	kref k;
	// A count of 0 means the object is already gone, so taking a reference from there is misuse.
	kref_set(&k, 0);
	kref_get(&k);
	EXPECT_EQ(host_warn_count, w + 1) << "get from zero";

	auto *p = (kref *)kmalloc(sizeof(kref), GFP_KERNEL);
	kref_init(p);
	EXPECT_EQ(kref_put(p, (void (*)(kref *))kfree), 1) << "kfree warns and still releases";
	EXPECT_EQ(host_warn_count, w + 2);

	kref_init(&k);
	EXPECT_EQ(kref_put(&k, nullptr), 1);
	EXPECT_EQ(host_warn_count, w + 3);
}
} // namespace
