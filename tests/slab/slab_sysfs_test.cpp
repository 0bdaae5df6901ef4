// The cache directories of /sys/kernel/slab: their names, and the attribute
// files read and written through the directory type's dispatch.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include "slab_boot.h"
#include "../../mm/slab_internal.h"
#include <orvane/errno.h>

namespace {

struct attr_result {
	ssize_t ret;
	std::string text;
};

struct attribute *find_attr(const char *name)
{
	for (struct attribute **a = slab_attr_group.attrs; *a; a++)
		if (!strcmp((*a)->name, name))
			return *a;
	return nullptr;
}

attr_result read_attr(struct kmem_cache *s, const char *name)
{
	static char page[4096];
	memset(page, 0, sizeof(page));
	struct attribute *a = find_attr(name);
	EXPECT_NE(a, nullptr) << name;
	// A missing attribute gives -1. An error and an empty output both give empty text, so ret has
	// to be checked to tell them apart.
	ssize_t n = a ? slab_sysfs_ops.show(&s->dir_kobject, a, page) : -1;
	return {n, n > 0 ? std::string(page, (size_t)n) : std::string()};
}

ssize_t write_attr(struct kmem_cache *s, const char *name, const char *text)
{
	struct attribute *a = find_attr(name);
	EXPECT_NE(a, nullptr) << name;
	// The length leaves out the terminating zero. A successful store returns the bytes it took:
	// "1" gives 1 and "1\n" gives 2.
	return a ? slab_sysfs_ops.store(&s->dir_kobject, a, text, strlen(text)) : -1;
}

std::string dir_name(struct kmem_cache *s)
{
	char buf[SLAB_DIR_NAME_LEN];
	slab_dir_name(s, buf);
	return buf;
}

std::string padded(const char *prefix, int size)
{
	char buf[64];
	snprintf(buf, sizeof(buf), "%s%07d", prefix, size);
	return buf;
}

// A cache with a constructor is not merged, so a test that passes this one gets a cache of its
// own, with its own counters and settings.
void ctor_noop(void *) {}

struct slab_dirs : ::testing::Test {
	void SetUp() override { slab_boot_once(); }
	std::vector<struct kmem_cache *> made;
	struct kmem_cache *make(const char *name, size_t size, unsigned long flags, void (*ctor)(void *) = nullptr)
	{
		struct kmem_cache *s = kmem_cache_create(name, size, 0, flags, ctor);
		EXPECT_NE(s, nullptr) << name;
		made.push_back(s);
		return s;
	}
	void TearDown() override
	{
		for (auto it = made.rbegin(); it != made.rend(); ++it)
			kmem_cache_destroy(*it);
	}
};

// The size is written by hand as "%07d" would: padded below seven digits,
// whole above.
TEST(slab_dir_names, size_is_written_as_seven_padded_digits)
{
	struct kmem_cache s = {};
	struct {
		s32 size;
		const char *want;
	} cases[] = {
		{0, ":t-0000000"},          {8, ":t-0000008"},          {1234567, ":t-1234567"},
		{12345678, ":t-12345678"}, {2147483647, ":t-2147483647"}, {-64, ":t--000064"},
	};
	for (auto &c : cases) {
		s.size = c.size;
		// The sign counts as one of the seven characters, so -64 becomes "-000064", with six
		// digits. 2147483647 is longer than seven and stays whole.
		EXPECT_EQ(dir_name(&s), c.want) << c.size;
		EXPECT_EQ(dir_name(&s), padded(":t-", c.size)) << c.size;
	}
}

TEST_F(slab_dirs, mergeable_caches_get_generated_names_others_their_own)
{
	EXPECT_EQ(dir_name(&kmalloc_caches[6]), ":t-0000064");
	EXPECT_TRUE(slab_cache_mergeable(&kmalloc_caches[6]));

	// The letters stand in a fixed order: d for DMA, a for reclaim accounting, F for free checks,
	// then t.
	struct {
		const char *name;
		unsigned long flags;
		const char *prefix;
	} cases[] = {
		{"t-dma", SLAB_CACHE_DMA, ":dt-"},
		{"t-reclaim", SLAB_RECLAIM_ACCOUNT, ":at-"},
		{"t-checked", SLAB_DEBUG_FREE, ":Ft-"},
		{"t-all", SLAB_CACHE_DMA | SLAB_RECLAIM_ACCOUNT | SLAB_DEBUG_FREE, ":daFt-"},
	};
	for (auto &c : cases) {
		struct kmem_cache *s = make(c.name, 1000, c.flags);
		ASSERT_NE(s, nullptr);
		EXPECT_TRUE(slab_cache_mergeable(s)) << c.name;
		// The size is read from the cache, since the slot may be larger than the 1000 bytes asked
		// for.
		EXPECT_EQ(dir_name(s), padded(c.prefix, s->size)) << c.name;
	}

	// A constructor, a never-merge flag or the boot option keep the name.
	EXPECT_FALSE(slab_cache_mergeable(make("t-ctor", 64, 0, ctor_noop)));
	EXPECT_FALSE(slab_cache_mergeable(make("t-user", 64, SLAB_STORE_USER)));
	// The option is a global shared with the other tests, so it is put back for caches to merge
	// again.
	slub_nomerge = 1;
	EXPECT_FALSE(slab_cache_mergeable(&kmalloc_caches[6]));
	slub_nomerge = 0;
}

TEST_F(slab_dirs, aliases_count_the_merged_names)
{
	struct kmem_cache *c = &kmalloc_caches[6];
	// Other caches may already share this class, so only the change is compared.
	long before = std::stol(read_attr(c, "aliases").text);
	// 60 bytes round up to the 64-byte slot, so both creations return the kmalloc class itself.
	// Destroying them only takes the names off and leaves the class alive.
	struct kmem_cache *a = kmem_cache_create("t-merge-a", 60, 0, 0, nullptr);
	struct kmem_cache *b = kmem_cache_create("t-merge-b", 64, 0, 0, nullptr);
	ASSERT_EQ(a, c);
	ASSERT_EQ(b, c);
	EXPECT_EQ(read_attr(c, "aliases").text, std::to_string(before + 2) + "\n");
	kmem_cache_destroy(b);
	kmem_cache_destroy(a);
	EXPECT_EQ(read_attr(c, "aliases").text, std::to_string(before) + "\n");
}

TEST_F(slab_dirs, geometry_and_counters_follow_the_cache)
{
	struct kmem_cache *s = make("t-geometry", 100, SLAB_HWCACHE_ALIGN, ctor_noop);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(read_attr(s, "object_size").text, "100\n");
	EXPECT_EQ(read_attr(s, "slab_size").text, std::to_string(s->size) + "\n");
	EXPECT_EQ(read_attr(s, "hwcache_align").text, "1\n");
	EXPECT_EQ(read_attr(s, "cache_dma").text, "0\n");
	EXPECT_NE(read_attr(s, "ctor").text, "");
	EXPECT_EQ(read_attr(&kmalloc_caches[6], "ctor").ret, 0);
	EXPECT_EQ(read_attr(s, "objects").text, "0\n");

	void *p[3];
	for (auto &o : p)
		o = kmem_cache_alloc(s, GFP_KERNEL);
	// Takes the slab away from the processor that was allocating from it, so that it counts as a
	// partial one.
	slab_cpu_flush(s);
	// The flushed slab is partial: three of its objects are in use.
	EXPECT_EQ(read_attr(s, "objects").text, "3\n");
	EXPECT_EQ(read_attr(s, "objects_partial").text, "3\n");
	EXPECT_EQ(read_attr(s, "slabs").text, "1\n");
	EXPECT_EQ(read_attr(s, "total_objects").text, read_attr(s, "objs_per_slab").text);
	for (auto o : p)
		kmem_cache_free(s, o);
	EXPECT_EQ(write_attr(s, "shrink", "1"), 1);
	// The three frees left the slab without objects, so the shrink could give it back.
	EXPECT_EQ(read_attr(s, "slabs").text, "0\n");
	EXPECT_EQ(write_attr(s, "shrink", "0"), -EINVAL);
	EXPECT_EQ(write_attr(s, "validate", "x"), -EINVAL);
	EXPECT_EQ(write_attr(s, "validate", "1\n"), 2);
	EXPECT_EQ(write_attr(s, "slab_size", "1"), -EIO);
}

TEST_F(slab_dirs, writable_tunables_check_their_values)
{
	struct kmem_cache *s = make("t-tunables", 2000, 0, ctor_noop);
	ASSERT_NE(s, nullptr);
	// The rows run in order on one cache, so a refused write is checked by reading back the value
	// the row before left. min_partial is held between 5 and 10: 2 becomes 5 and 12 becomes 10.
	struct {
		const char *attr, *value;
		ssize_t ret;
		const char *after;
	} cases[] = {
		{"min_partial", "2", 1, "5\n"},
		{"min_partial", "12", 2, "10\n"},
		{"min_partial", "7", 1, "7\n"},
		{"min_partial", "x", -EINVAL, "7\n"},
		{"order", "4", -EINVAL, nullptr},  // above slub_max_order
		{"order", "0", 1, "0\n"},
		{"order", "2", 1, "2\n"},
		{"order", "-1", -EINVAL, "2\n"},
		{"sanity_checks", "1", 1, "1\n"},
		{"sanity_checks", "0", 1, "0\n"},
		{"reclaim_account", "1", 1, "1\n"},
	};
	for (auto &c : cases) {
		EXPECT_EQ(write_attr(s, c.attr, c.value), c.ret) << c.attr << "=" << c.value;
		if (c.after) {
			EXPECT_EQ(read_attr(s, c.attr).text, c.after) << c.attr << "=" << c.value;
		}
	}
	// The last accepted order is 2, four pages or 16384 bytes; with 2000-byte slots that makes 8
	// objects.
	EXPECT_EQ(read_attr(s, "objs_per_slab").text, std::to_string((4096 << 2) / s->size) + "\n");

	// One 8192-byte object does not fit a single page.
	struct kmem_cache *big = make("t-big", 8192, 0, ctor_noop);
	ASSERT_NE(big, nullptr);
	EXPECT_EQ(write_attr(big, "order", "0"), -EINVAL);
}

TEST_F(slab_dirs, layout_flags_only_change_while_the_cache_is_empty)
{
	struct kmem_cache *s = make("t-layout", 64, 0, ctor_noop);
	ASSERT_NE(s, nullptr);
	int size = s->size;
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	// A red zone changes the slot size, and objects already handed out lie at the old spacing, so
	// the flag cannot change while one exists.
	EXPECT_EQ(write_attr(s, "red_zone", "1"), -EBUSY);
	EXPECT_EQ(read_attr(s, "red_zone").text, "0\n");
	kmem_cache_free(s, p);
	// Freeing the object can leave an empty slab laid out the old way. Shrinking gives it back, so
	// that total_objects is 0 when the flag is written.
	kmem_cache_shrink(s);
	ASSERT_EQ(read_attr(s, "total_objects").text, "0\n");
	EXPECT_EQ(write_attr(s, "red_zone", "1"), 1);
	EXPECT_EQ(read_attr(s, "red_zone").text, "1\n");
	EXPECT_GT(s->size, size);
	// The cache still works with its new layout.
	p = kmem_cache_alloc(s, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	memset(p, 0x11, 64);
	kmem_cache_free(s, p);
	kmem_cache_shrink(s);
}

TEST_F(slab_dirs, call_lists_need_tracking_records)
{
	EXPECT_EQ(read_attr(&kmalloc_caches[6], "alloc_calls").ret, -ENOSYS);
	struct kmem_cache *s = make("t-calls", 48, SLAB_STORE_USER);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(read_attr(s, "alloc_calls").text, "No data\n");
	void *p[3];
	for (auto &o : p)
		o = kmem_cache_alloc(s, GFP_KERNEL);
	// One caller for all three; one free.
	attr_result r = read_attr(s, "alloc_calls");
	// rfind with position 0 tests the start of the text. The three objects come from one call in
	// the loop, so they share one line with the count 3.
	EXPECT_EQ(r.text.rfind("      3 ", 0), 0u) << r.text;
	EXPECT_NE(r.text.find(" pid="), std::string::npos) << r.text;
	EXPECT_EQ(std::count(r.text.begin(), r.text.end(), '\n'), 1) << r.text;
	kmem_cache_free(s, p[0]);
	r = read_attr(s, "alloc_calls");
	EXPECT_EQ(r.text.rfind("      2 ", 0), 0u) << r.text;
	kmem_cache_free(s, p[1]);
	kmem_cache_free(s, p[2]);
	// The free records live in the slots, so giving back the empty slab removes them and
	// free_calls has nothing to list.
	kmem_cache_shrink(s);
	EXPECT_EQ(read_attr(s, "free_calls").text, "No data\n");
}

} // namespace
