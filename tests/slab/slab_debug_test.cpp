// Debug slabs: poisoned and red-zoned slots, the checks on allocation and
// free that catch overflows, double frees and writes after free, the
// reports that name the cache, and validation of a sound cache.
#include <gtest/gtest.h>
#include "slab_boot.h"
#include "../../mm/slab_internal.h"
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>

namespace {

std::string printed() { return std::string(fake_printk_log, fake_printk_len); }
struct page *slab_of(const void *p) { return compound_head(virt_to_page(p)); }

struct slab_debug : ::testing::Test {
	void SetUp() override
	{
		slab_boot_once();
		// The log is shared by the whole process; clearing it after the start lets the emptiness
		// checks see this test's output only.
		fake_printk_clear();
	}
	kmem_cache *make(const char *name, size_t size, unsigned long flags)
	{
		kmem_cache *s = kmem_cache_create(name, size, 0, flags, nullptr);
		EXPECT_NE(s, nullptr);
		return s;
	}
};

bool all_bytes(const u8 *p, size_t n, u8 v)
{
	for (size_t i = 0; i < n; i++)
		if (p[i] != v)
			return false;
	return true;
}

TEST_F(slab_debug, poisoned_slot_layout_and_a_padding_overflow_still_frees)
{
	kmem_cache *s = make("dbg-poison-30", 30, SLAB_POISON);
	auto *p = (u8 *)kmem_cache_alloc(s, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	// Nothing clears a new object, so it still carries the pattern of a free one: bytes 0 to 28
	// hold 0x6b and byte 29 the end mark 0xa5. The slot is then padded from 30 to 32 bytes with
	// 0x5a.
	EXPECT_TRUE(all_bytes(p, 29, 0x6b));
	EXPECT_EQ(p[29], 0xa5);
	EXPECT_TRUE(all_bytes(p + 30, 2, 0x5a)) << "alignment padding";
	EXPECT_TRUE(printed().empty()) << printed();

	// Byte 30 is the first one past the object. Damage there is reported and repaired, but the
	// free goes ahead.
	p[30] = 0;
	struct page *slab = slab_of(p);
	unsigned inuse = slab->inuse;
	kmem_cache_free(s, p);
	std::string log = printed();
	EXPECT_NE(log.find("BUG dbg-poison-30: Alignment padding overwritten"), std::string::npos) << log;
	EXPECT_NE(log.find("First byte 0x0 instead of 0x5a"), std::string::npos) << log;
	EXPECT_NE(log.find("FIX dbg-poison-30: Restoring"), std::string::npos) << log;
	EXPECT_EQ(p[30], 0x5a) << "repaired";
	EXPECT_EQ(slab->inuse, inuse - 1) << "padding damage does not stop the free";
	EXPECT_EQ(log.find("not freed"), std::string::npos);
	kmem_cache_destroy(s);
}

TEST_F(slab_debug, damage_is_found_and_the_object_kept)
{
	struct {
		const char *name;
		unsigned long flags;
		const char *report;
		// True when the log must also say that the object was not freed.
		bool fix_line;
	} cases[] = {
		{"dbg-rz-overflow", SLAB_RED_ZONE, "BUG dbg-rz-overflow: Redzone overwritten", false},
		{"dbg-double-free", SLAB_POISON, "BUG dbg-double-free: Object already free", true},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		fake_printk_clear();
		kmem_cache *s = make(c.name, 32, c.flags);
		auto *p = (u8 *)kmem_cache_alloc(s, GFP_KERNEL);
		// With a second object in use the slab does not become empty, so its record can still be
		// read after the frees.
		auto *keep = kmem_cache_alloc(s, GFP_KERNEL); // keeps the slab alive
		struct page *slab = slab_of(p);
		bool double_free = c.flags == SLAB_POISON;
		if (double_free)
			kmem_cache_free(s, p);
		else
			p[32] = 0x11;
		// Taken after the first, valid free, so that the comparison below shows only what the
		// refused free did.
		void *freelist = slab->freelist;
		unsigned inuse = slab->inuse;
		kmem_cache_free(s, p);
		std::string log = printed();
		EXPECT_NE(log.find(c.report), std::string::npos) << log;
		EXPECT_EQ(log.find("not freed") != std::string::npos, c.fix_line) << log;
		EXPECT_EQ(slab->inuse, inuse) << "the object is not freed";
		EXPECT_EQ(slab->freelist, freelist) << "the free list is unchanged";
		if (!double_free) {
			EXPECT_NE(log.find("First byte 0x11 instead of 0xcc"), std::string::npos) << log;
			EXPECT_EQ(p[32], 0xcc) << "the red zone is restored";
		}
		kmem_cache_free(s, keep);
	}
}

TEST_F(slab_debug, a_write_after_free_is_caught_by_the_next_allocation)
{
	// SLAB_STORE_USER keeps the record of the last free, which the "Freed in" line of the report
	// needs.
	kmem_cache *s = make("dbg-uaf", 64, SLAB_POISON | SLAB_STORE_USER);
	auto *p = (u8 *)kmem_cache_alloc(s, GFP_KERNEL);
	auto *q = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, p);
	EXPECT_TRUE(printed().empty()) << printed();
	p[5] = 'X';
	struct page *slab = slab_of(p);
	// p is the next free object, so this allocation checks its poison. The damaged slab is then
	// taken out of use, with an empty free list and inuse equal to objects, and r comes from
	// another slab.
	auto *r = (u8 *)kmem_cache_alloc(s, GFP_KERNEL);
	std::string log = printed();
	EXPECT_NE(log.find("BUG dbg-uaf: Poison overwritten"), std::string::npos) << log;
	EXPECT_NE(log.find("INFO: Freed in "), std::string::npos) << "who freed it: " << log;
	EXPECT_NE(log.find("FIX dbg-uaf: Marking all objects used"), std::string::npos) << log;
	ASSERT_NE(r, nullptr) << "allocation goes on from another slab";
	EXPECT_NE(slab_of(r), slab);
	EXPECT_EQ(slab->freelist, nullptr);
	EXPECT_EQ(slab->inuse, slab->objects);
	kmem_cache_free(s, r);
	kmem_cache_free(s, q);
}

TEST_F(slab_debug, a_slab_given_back_is_checked_whole)
{
	kmem_cache *s = make("dbg-release", 128, SLAB_POISON);
	auto *p = (u8 *)kmem_cache_alloc(s, GFP_KERNEL);
	struct page *slab = slab_of(p);
	kmem_cache_free(s, p);
	// No allocation follows, so only the check of the whole slab at its release can find this
	// write.
	p[0] = 0; // after the free
	char *end = (char *)page_address(slab) + (PAGE_SIZE << slab_order_of(slab)) - 1;
	// Bytes are left over behind the last slot only when the slot size does not divide the slab
	// size; otherwise the last byte belongs to a slot and there is no padding to damage.
	bool padded = (PAGE_SIZE << slab_order_of(slab)) % s->size != 0;
	if (padded)
		*end = 0;
	kmem_cache_destroy(s);
	std::string log = printed();
	EXPECT_NE(log.find("BUG dbg-release: Poison overwritten"), std::string::npos) << log;
	if (padded) {
		EXPECT_NE(log.find("BUG dbg-release: Padding overwritten"), std::string::npos) << log;
	}
}

TEST_F(slab_debug, validation_of_a_sound_cache_counts_its_slabs_quietly)
{
	kmem_cache *s = make("dbg-valid", 100, SLAB_POISON | SLAB_RED_ZONE | SLAB_STORE_USER);
	std::vector<void *> objs;
	for (int i = 0; i < 100; i++)
		objs.push_back(kmem_cache_alloc(s, GFP_KERNEL));
	// Freeing every second object leaves holes, so slabs end up partly used instead of being
	// emptied.
	for (size_t i = 0; i < objs.size(); i += 2)
		kmem_cache_free(s, objs[i]);
	long n = cache_validate(s);
	EXPECT_EQ(n, (long)atomic_read(&s->lists.slab_count)) << "partial and full slabs";
	EXPECT_GT(n, 1);
	EXPECT_TRUE(printed().empty()) << printed();
	for (size_t i = 1; i < objs.size(); i += 2)
		kmem_cache_free(s, objs[i]);
	kmem_cache_destroy(s);
	// Destruction checks the slabs it releases, and a sound cache must pass that silently too.
	EXPECT_TRUE(printed().empty()) << printed();
}

} // namespace
