// Allocation by size: the class of every size, the page path above 8192,
// the zero-size marker, ksize, the DMA classes, start-up and boot options.
#include <gtest/gtest.h>
#include <string>
#include "slab_boot.h"
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>

namespace {

struct kmalloc_test : ::testing::Test {
	void SetUp() override
	{
		banner = slab_boot_once();
	}
	void TearDown() override { fake_pages_setup(); }
	std::string banner;
};

// An object in a slab of several pages may lie in a tail page, while the slab pointer and the
// flags are read from the head page.
struct page *head_of(const void *p) { return compound_head(virt_to_page(p)); }
std::string printed() { return std::string(fake_printk_log, fake_printk_len); }

} // namespace

TEST_F(kmalloc_test, every_size_gets_the_class_that_holds_it)
{
	struct range {
		size_t lo, hi;
		int index;
	};
	// The index does not follow the size: 1 and 2 are the 96 and 192 byte classes, and from 3 on
	// index n holds 2^n bytes. So 65 goes to index 1, but 97 to index 7.
	static const range ranges[] = {
		{1, 8, 3},       {9, 16, 4},       {17, 32, 5},      {33, 64, 6},       {65, 96, 1},
		{97, 128, 7},    {129, 192, 2},    {193, 256, 8},    {257, 512, 9},     {513, 1024, 10},
		{1025, 2048, 11}, {2049, 4096, 12}, {4097, 8192, 13},
	};
	for (const auto &r : ranges) {
		// Both edges of each range are tried, because an off-by-one in the choice shows there:
		// from the second range on, lo is one above the previous hi.
		for (size_t size : {r.lo, r.hi}) {
			void *p = kmalloc(size, GFP_KERNEL);
			ASSERT_NE(p, nullptr) << size;
			EXPECT_EQ(head_of(p)->slab, &kmalloc_caches[r.index]) << size;
			EXPECT_GE(ksize(p), size);
			std::memset(p, 0xab, size);
			kfree(p);
		}
	}
	EXPECT_STREQ(kmalloc_caches[1].name, "kmalloc-96");
	EXPECT_STREQ(kmalloc_caches[2].name, "kmalloc-192");
	EXPECT_STREQ(kmalloc_caches[13].name, "kmalloc-8192");
	void *p = kmalloc(100, GFP_KERNEL);
	EXPECT_EQ(ksize(p), 128u);
	kfree(p);
}

TEST_F(kmalloc_test, large_requests_are_compound_blocks)
{
	long pages = fake_pages_in_use;
	void *p = kmalloc(8193, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	struct page *pg = head_of(p);
	EXPECT_FALSE(PageSlab(pg));
	EXPECT_TRUE(PageHead(pg));
	// 8193 bytes need three 4096-byte pages, and blocks come in powers of two, so the request
	// takes four pages, 16384 bytes.
	EXPECT_EQ(ksize(p), 16384u);
	EXPECT_EQ(fake_pages_in_use, pages + 4);
	kfree(p);
	EXPECT_EQ(fake_pages_in_use, pages);
	// One byte more than a block of 2^14 pages would need order 15, so the request fails with
	// null.
	EXPECT_EQ(kmalloc((PAGE_SIZE << 14) + 1, GFP_KERNEL), nullptr);
}

TEST_F(kmalloc_test, zero_size_marker)
{
	void *p = kmalloc(0, GFP_KERNEL);
	// The marker is not null, so a caller that tests for null does not take a zero-size request
	// for a failure.
	EXPECT_EQ(p, ZERO_SIZE_PTR);
	EXPECT_EQ(ksize(p), 0u);
	kfree(p);
	kfree(nullptr);
	EXPECT_EQ(ksize(nullptr), 0u);
}

TEST_F(kmalloc_test, zeroed_and_array_allocations)
{
	char *p = (char *)kmalloc(100, GFP_KERNEL);
	// Dirties the whole 128-byte slot, not just the 100 bytes asked for. If kzalloc gets the same
	// slot back, a byte it leaves uncleared reads 0x77.
	std::memset(p, 0x77, 128);
	kfree(p);
	p = (char *)kzalloc(100, GFP_KERNEL);
	for (int i = 0; i < 128; i++)
		EXPECT_EQ(p[i], 0) << i; // the class's whole object size
	kfree(p);
	EXPECT_EQ(kcalloc((size_t)-1 / 2, 4, GFP_KERNEL), nullptr);
	int *a = (int *)kcalloc(10, sizeof(int), GFP_KERNEL);
	EXPECT_EQ(a[9], 0);
	kfree(a);
}

TEST_F(kmalloc_test, krealloc_keeps_the_contents)
{
	char *p = (char *)kmalloc(20, GFP_KERNEL);
	std::memcpy(p, "0123456789012345678", 20);
	EXPECT_EQ(krealloc(p, 30, GFP_KERNEL), p); // still fits the 32-byte slot
	char *q = (char *)krealloc(p, 300, GFP_KERNEL);
	ASSERT_NE(q, nullptr);
	EXPECT_STREQ(q, "0123456789012345678");
	EXPECT_EQ(head_of(q)->slab, &kmalloc_caches[9]);
	EXPECT_EQ(krealloc(q, 0, GFP_KERNEL), ZERO_SIZE_PTR);
}

TEST_F(kmalloc_test, dma_classes_are_made_on_first_use)
{
	void *p = kmalloc(100, GFP_KERNEL | __GFP_DMA);
	ASSERT_NE(p, nullptr);
	struct kmem_cache *s = head_of(p)->slab;
	EXPECT_STREQ(s->name, "kmalloc_dma-128");
	EXPECT_TRUE(s->flags & SLAB_CACHE_DMA);
	EXPECT_TRUE(fake_pages_last_gfp & __GFP_DMA);
	void *q = kmalloc(120, GFP_ATOMIC | __GFP_DMA);
	EXPECT_EQ(head_of(q)->slab, s);
	// The new cache stands at the head of the list, and the second request, 120 bytes in the same
	// class, put no other in front of it.
	EXPECT_EQ(list_first_entry(&cache_list, struct kmem_cache, cache_link), s);
	kfree(p);
	kfree(q);
}

TEST_F(kmalloc_test, nothing_is_allocated_before_start_up)
{
	enum slab_boot_phase saved = slab_boot_state;
	slab_boot_state = slab_boot_phase::down;
	EXPECT_EQ(kmalloc(32, GFP_KERNEL), nullptr);
	EXPECT_EQ(kmem_cache_create("early", 32, 0, SLAB_NOLEAKTRACE, nullptr), nullptr);
	slab_boot_state = saved;
}

TEST_F(kmalloc_test, start_up_makes_thirteen_classes_and_prints_the_banner)
{
	int found = 0;
	struct kmem_cache *c;
	list_for_each_entry(c, &cache_list, cache_link) {
		// Matching by address leaves caches made by other tests out of the count.
		for (int i = 1; i < KMALLOC_CLASSES; i++)
			found += c == &kmalloc_caches[i];
	}
	EXPECT_EQ(found, 13);
	EXPECT_EQ(kmalloc_caches[1].object_size, 96);
	EXPECT_EQ(kmalloc_caches[8].align, 8);
	EXPECT_EQ(slab_boot_state, slab_boot_phase::up);
	EXPECT_EQ(banner, "<6>SLUB: Genslabs=13, HWalign=32, Order=0-3, MinObjects=0, CPUs=1, Nodes=1\n");
}

TEST(slab_options, debug_option_forms)
{
	// rest is the text after the option's word, with its equals sign. Letters choose flags and a
	// comma starts the name prefix. No letters, as in "=,dentry", means the default set 0x10d00,
	// while "=-" means none. "=O" keeps the default and sets no_raise.
	struct debug_case {
		const char *rest;
		u32 flags;
		const char *prefix;
		int no_raise;
		const char *message;
	};
	static const debug_case cases[] = {
		{"", 0x10d00, nullptr, 0, nullptr},
		{"=", 0x10d00, nullptr, 0, nullptr},
		{"=FZ,dentry", SLAB_DEBUG_FREE | SLAB_RED_ZONE, "dentry", 0, nullptr},
		{"=,dentry", 0x10d00, "dentry", 0, nullptr},
		{"=-", 0, nullptr, 0, nullptr},
		{"=O", 0x10d00, nullptr, 1, nullptr},
		{"=pUt", SLAB_POISON | SLAB_STORE_USER | SLAB_TRACE, nullptr, 0, nullptr},
		{"=Fx", SLAB_DEBUG_FREE, nullptr, 0, "<3>slub_debug option 'x' unknown. skipped\n"},
	};
	for (const auto &c : cases) {
		slub_debug = 0;
		slub_debug_prefix = nullptr;
		slub_debug_no_raise = 0;
		fake_printk_clear();
		EXPECT_EQ(slub_debug_setup(c.rest), 1);
		EXPECT_EQ(slub_debug, c.flags) << c.rest;
		EXPECT_STREQ(slub_debug_prefix, c.prefix) << c.rest;
		EXPECT_EQ(slub_debug_no_raise, c.no_raise) << c.rest;
		EXPECT_EQ(printed(), c.message ? c.message : "") << c.rest;
	}
	slub_debug = 0;
	slub_debug_prefix = nullptr;
	slub_debug_no_raise = 0;
}

TEST(slab_options, order_and_merge_options)
{
	slub_max_order_setup("=20");
	EXPECT_EQ(slub_max_order, 14);
	slub_max_order_setup("=3");
	slub_min_objects_setup("=4");
	EXPECT_EQ(slub_min_objects, 4);
	slub_min_objects_setup("=0");
	slub_nomerge_setup("");
	EXPECT_EQ(slub_nomerge, 1);
	slub_nomerge = 0;
}

TEST_F(kmalloc_test, debug_flags_follow_the_name_prefix_and_min_order_raises_slabs)
{
	slub_debug_setup("=FZ,dentry");
	struct kmem_cache *d = kmem_cache_create("dentry_cache", 100, 0, 0, nullptr);
	struct kmem_cache *o = kmem_cache_create("inode_cache", 100, 0, SLAB_NOLEAKTRACE, nullptr);
	// The prefix only has to match the start of the name, so dentry_cache gets the two chosen
	// flags and inode_cache none.
	EXPECT_EQ(d->flags & 0x10d00, SLAB_DEBUG_FREE | SLAB_RED_ZONE);
	EXPECT_EQ(o->flags & 0x10d00, 0u);
	slub_debug = 0;
	slub_debug_prefix = nullptr;

	slub_min_order_setup("=4");
	struct kmem_cache *big = kmem_cache_create("big", 64, 0, SLAB_NOLEAKTRACE, nullptr);
	// The minimum order wins over the maximum of 3, though 64-byte objects would fit in a single
	// page.
	EXPECT_EQ(slab_shape_order(big->shape), 4u);
	slub_min_order_setup("=0");

	// "O": the metadata would push a 4096-byte object past one page.
	slub_debug_setup("=O");
	struct kmem_cache *page_sized = kmem_cache_create("pagesized", 4096, 0, 0, nullptr);
	struct kmem_cache *small = kmem_cache_create("smallone", 200, 0, 0, nullptr);
	// The mask leaves out the 0x100 bit, so only the other bits of the default set must be gone.
	// Without their metadata the object still fills exactly one page.
	EXPECT_EQ(page_sized->flags & 0x10c00u, 0u);
	EXPECT_EQ(page_sized->size, 4096);
	EXPECT_EQ(small->flags & 0x10d00, 0x10d00u);
	slub_debug = 0;
	slub_debug_no_raise = 0;
	for (struct kmem_cache *c : {d, o, big, page_sized, small})
		kmem_cache_destroy(c);
}

TEST(slab_options, command_line_words_reach_their_handlers)
{
	// The line mixes in a foreign word, a longer word that merely begins with an option's name,
	// and a debug option whose prefix has to end at the space.
	slab_boot_options("console=ttyS0 slub_max_order=20 slub_min_objects=4 slub_nomergeX slub_debug=FZ,dentry "
			  "slub_min_order=1");
	EXPECT_EQ(slub_max_order, 14);
	EXPECT_EQ(slub_min_objects, 4);
	EXPECT_EQ(slub_nomerge, 0); // not the option's word
	EXPECT_EQ(slub_debug, SLAB_DEBUG_FREE | SLAB_RED_ZONE);
	EXPECT_STREQ(slub_debug_prefix, "dentry"); // ends with its word
	EXPECT_EQ(slub_min_order, 1);
	slab_boot_options("slub_nomerge");
	EXPECT_EQ(slub_nomerge, 1);
	slub_max_order = 3;
	slub_min_objects = slub_min_order = slub_nomerge = 0;
	slub_debug = 0;
	slub_debug_prefix = nullptr;
}

TEST_F(kmalloc_test, freeing_a_plain_page_by_kfree_is_fatal)
{
	struct page *pg = alloc_pages(GFP_KERNEL, 0);
	void *addr = page_address(pg);
	// An order-0 page straight from the page allocator is neither a slab nor a compound block, so
	// kfree stops. EXPECT_DEATH makes the call in a child process, so here the page is still
	// allocated and has to be freed.
	EXPECT_DEATH(kfree(addr), "kernel BUG");
	__free_pages(pg, 0);
}
