// Slab caches over the page-record fake: layout and order rules, merging,
// the fast and slow paths, shrinking and destruction.
#include <gtest/gtest.h>
#include <vector>
#include <set>
#include "slab_boot.h"
#include "../../mm/slab_internal.h"
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>
#include <orvane/mmzone.h>
#include <orvane/rcupdate.h>
#include <orvane/irqflags.h>

extern "C" unsigned long host_msr;

namespace {

// The size classes keep their CPU slabs between tests; shrinking them
// leaves only pages that hold live objects.
long settled_pages()
{
	for (int i = 1; i < KMALLOC_CLASSES; i++)
		kmem_cache_shrink(&kmalloc_caches[i]);
	return fake_pages_in_use;
}

struct slab_test : ::testing::Test {
	void SetUp() override
	{
		slab_boot_once();
		pages_before = settled_pages();
	}
	void TearDown() override
	{
		fake_pages_setup();
		EXPECT_EQ(settled_pages(), pages_before) << "slab pages leaked";
	}
	long pages_before = 0;
};

kmem_cache *make(const char *name, size_t size, size_t align = 0, unsigned long flags = 0,
		 void (*ctor)(void *) = nullptr)
{
	kmem_cache *s = kmem_cache_create(name, size, align, flags, ctor);
	EXPECT_NE(s, nullptr) << name;
	return s;
}

std::string printed() { return std::string(fake_printk_log, fake_printk_len); }

struct page *slab_of(const void *p) { return compound_head(virt_to_page(p)); }

} // namespace

TEST_F(slab_test, objects_per_slab_follow_the_order_rule)
{
	struct shape_case {
		size_t size, align;
		unsigned long flags;
		int slot, order, objects;
	};
	static const shape_case cases[] = {
		{8, 0, 0, 8, 0, 512},      {96, 0, 0, 96, 0, 42},      {192, 0, 0, 192, 0, 21},
		{512, 0, 0, 512, 0, 8},    {1024, 0, 0, 1024, 1, 8},   {2048, 0, 0, 2048, 2, 8},
		{4096, 0, 0, 4096, 3, 8},  {8192, 0, 0, 8192, 3, 4},   {1500, 0, 0, 1504, 3, 21},
		{20000, 0, 0, 20000, 3, 1}, {40000, 0, 0, 40000, 4, 1}, {32, 0, 0, 32, 0, 128},
		{24, 0, SLAB_HWCACHE_ALIGN, 32, 0, 128}, {12, 0, SLAB_HWCACHE_ALIGN, 16, 0, 256},
		{10, 64, SLAB_RED_ZONE, 64, 0, 64},
	};
	for (const auto &c : cases) {
		kmem_cache *s = make("shape", c.size, c.align, c.flags | SLAB_NOLEAKTRACE);
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(s->size, c.slot) << c.size;
		EXPECT_EQ(slab_shape_order(s->shape), (unsigned)c.order) << c.size;
		EXPECT_EQ(slab_shape_objects(s->shape), (unsigned)c.objects) << c.size;
		kmem_cache_destroy(s);
	}
}

TEST_F(slab_test, new_slab_hands_out_slots_in_address_order_and_reuses_the_last_freed)
{
	kmem_cache *s = make("order32", 32, 0, SLAB_NOLEAKTRACE);
	std::vector<char *> objs;
	for (int i = 0; i < 128; i++)
		objs.push_back((char *)kmem_cache_alloc(s, GFP_KERNEL));
	for (int i = 1; i < 128; i++)
		EXPECT_EQ(objs[i], objs[0] + 32 * i) << i;
	EXPECT_EQ(atomic_read(&s->lists.slab_count), 1);
	EXPECT_EQ(atomic_read(&s->lists.total_objects), 128);
	kmem_cache_free(s, objs[40]);
	EXPECT_EQ(kmem_cache_alloc(s, GFP_KERNEL), objs[40]);
	char *next = (char *)kmem_cache_alloc(s, GFP_KERNEL); // a second slab
	EXPECT_NE(slab_of(next), slab_of(objs[0]));
	EXPECT_EQ(atomic_read(&s->lists.slab_count), 2);
	kmem_cache_free(s, next);
	for (char *p : objs)
		kmem_cache_free(s, p);
	kmem_cache_destroy(s);
}

static int ctor_calls;
static void ctor_mark(void *p)
{
	ctor_calls++;
	std::memcpy(p, "CTOR", 4);
}

TEST_F(slab_test, constructor_runs_once_per_slot_and_the_free_pointer_stays_out_of_the_object)
{
	ctor_calls = 0;
	kmem_cache *s = make("ctor", 32, 0, 0, ctor_mark);
	EXPECT_EQ(s->free_offset, 32);
	EXPECT_EQ(s->size, 32 + (int)ALIGN(sizeof(void *), 8));
	int per_slab = (int)slab_shape_objects(s->shape);
	std::vector<void *> objs;
	for (int i = 0; i < per_slab; i++)
		objs.push_back(kmem_cache_alloc(s, GFP_KERNEL));
	EXPECT_EQ(ctor_calls, per_slab);
	for (void *p : objs)
		kmem_cache_free(s, p);
	for (auto &p : objs) {
		p = kmem_cache_alloc(s, GFP_KERNEL);
		EXPECT_EQ(std::memcmp(p, "CTOR", 4), 0);
	}
	EXPECT_EQ(ctor_calls, per_slab);
	for (void *p : objs)
		kmem_cache_free(s, p);
	kmem_cache_destroy(s);
}

TEST_F(slab_test, merging_shares_compatible_caches_and_only_those)
{
	kmem_cache *s = make("sixty", 60);
	EXPECT_EQ(s, &kmalloc_caches[6]) << s->name;
	EXPECT_EQ(s->users, 2);
	EXPECT_EQ(s->object_size, 64);

	slub_nomerge = 1;
	kmem_cache *own = make("sixty-nomerge", 60);
	slub_nomerge = 0;
	kmem_cache *rz = make("sixty-rz", 60, 0, SLAB_RED_ZONE);
	kmem_cache *ct = make("sixty-ctor", 60, 0, 0, ctor_mark);
	for (kmem_cache *c : {own, rz, ct}) {
		EXPECT_NE(c, &kmalloc_caches[6]);
		EXPECT_EQ(c->users, 1);
	}
	// A cache made since is newer and so the first candidate.
	kmem_cache *again = make("sixty-two", 62);
	EXPECT_EQ(again, own);
	EXPECT_EQ(own->users, 2);
	EXPECT_EQ(own->object_size, 62);

	kmem_cache_destroy(s);
	EXPECT_EQ(kmalloc_caches[6].users, 1);
	for (kmem_cache *c : {again, own, rz, ct})
		kmem_cache_destroy(c);
}

// The merge search finds its candidates by size: what it knows must follow
// caches that go away and caches whose size changes after it saw them.
TEST_F(slab_test, merging_follows_removed_and_resized_caches)
{
	kmem_cache *old = make("m-old", 100);
	slub_nomerge = 1;
	kmem_cache *newer = make("m-newer", 100);
	slub_nomerge = 0;
	ASSERT_NE(old, newer);
	EXPECT_EQ(make("m-joins-newer", 100), newer);
	kmem_cache_destroy(newer);
	kmem_cache_destroy(newer);
	// The newer one is gone: the older of the size takes the next.
	EXPECT_EQ(make("m-joins-old", 100), old);
	EXPECT_EQ(old->users, 2);

	// A red zone makes its own, larger cache; without it again the cache
	// has the plain size and is a candidate for that size.
	kmem_cache *rz = make("m-rz", 300, 0, SLAB_RED_ZONE);
	s32 zoned = rz->size;
	kmem_cache *other = make("m-other", 500);
	rz->flags &= ~SLAB_RED_ZONE;
	ASSERT_TRUE(slab_resize(rz, -1));
	EXPECT_LT(rz->size, zoned);
	EXPECT_EQ(make("m-joins-rz", 300), rz);
	// And the size it had leads to it no more.
	kmem_cache *at_old_size = make("m-old-size", (size_t)zoned);
	EXPECT_NE(at_old_size, rz);

	for (kmem_cache *c : {at_old_size, rz, rz, other, old, old})
		kmem_cache_destroy(c);
}

TEST_F(slab_test, zero_fill_clears_the_largest_object_size_of_the_sharers)
{
	kmem_cache *a = make("z38", 38);
	kmem_cache *b = make("z40", 40);
	ASSERT_EQ(a, b);
	EXPECT_EQ(a->percpu.object_size, 40u);
	char *p = (char *)kmem_cache_alloc(a, GFP_KERNEL);
	std::memset(p, 0xee, a->size);
	kmem_cache_free(a, p);
	p = (char *)kmem_cache_zalloc(a, GFP_KERNEL);
	for (int i = 0; i < 40; i++)
		EXPECT_EQ(p[i], 0) << i;
	for (int i = 40; i < a->size; i++)
		EXPECT_EQ((unsigned char)p[i], 0xee) << i;
	kmem_cache_free(a, p);
	kmem_cache_destroy(a);
	kmem_cache_destroy(b);
}

TEST_F(slab_test, metadata_layout_of_red_zone_and_tracking)
{
	kmem_cache *s = make("rz-user", 32, 0, SLAB_RED_ZONE | SLAB_STORE_USER);
	EXPECT_EQ(s->used_bytes, 36);
	EXPECT_EQ(s->free_offset, 0);
	EXPECT_EQ(s->size, 72);
	kmem_cache *odd = make("rz-odd", 30, 0, SLAB_RED_ZONE);
	EXPECT_EQ(odd->used_bytes, 32); // the rounding gap is the red zone
	kmem_cache *po = make("poison", 32, 0, SLAB_POISON);
	EXPECT_TRUE(po->flags & SLAB_OBJECT_POISON);
	EXPECT_EQ(po->free_offset, 32);
	void *p = kmem_cache_alloc(po, GFP_KERNEL);
	char *base = (char *)page_address(slab_of(p));
	unsigned long slab_bytes = PAGE_SIZE << slab_shape_order(po->shape);
	EXPECT_EQ((unsigned char)base[slab_bytes - 1], 0x5a); // slab padding poisoned
	kmem_cache_free(po, p);
	for (kmem_cache *c : {s, odd, po})
		kmem_cache_destroy(c);
}

// Takes every object of one slab.
static std::vector<void *> fill_slab(kmem_cache *s)
{
	std::vector<void *> v;
	for (unsigned i = 0; i < slab_shape_objects(s->shape); i++)
		v.push_back(kmem_cache_alloc(s, GFP_KERNEL));
	return v;
}

static void free_from(kmem_cache *s, const std::vector<void *> &v, size_t first)
{
	for (size_t i = first; i < v.size(); i++)
		kmem_cache_free(s, v[i]);
}

TEST_F(slab_test, frees_move_full_slabs_to_the_partial_tail_and_free_empty_ones_at_once)
{
	kmem_cache *s = make("lists", 512, 0, SLAB_NOLEAKTRACE);
	auto a = fill_slab(s), b = fill_slab(s);
	void *extra = kmem_cache_alloc(s, GFP_KERNEL); // b is off the CPU now
	struct page *pa = slab_of(a[0]), *pb = slab_of(b[0]);
	EXPECT_EQ(s->lists.partial_count, 0u);
	for (struct page *full : {pa, pb}) {
		EXPECT_FALSE(PageActive(full));
		EXPECT_FALSE(PageLocked(full));
	}
	EXPECT_NE(s->percpu.page, pb);
	kmem_cache_free(s, a[0]);
	kmem_cache_free(s, b[0]);
	ASSERT_EQ(s->lists.partial_count, 2u);
	EXPECT_EQ(list_first_entry(&s->lists.partial, struct page, lru), pa);
	EXPECT_EQ(list_last_entry(&s->lists.partial, struct page, lru), pb);
	EXPECT_LT(s->lists.partial_count, s->min_partial);
	long pages = fake_pages_in_use;
	free_from(s, a, 1);
	EXPECT_EQ(s->lists.partial_count, 1u);
	EXPECT_EQ(fake_pages_in_use, pages - 1);
	free_from(s, b, 1);
	kmem_cache_free(s, extra);
	kmem_cache_destroy(s);
}

// The free's fast path knows the processor's slab by the span of its
// page records: an object past a compound slab's first page goes back on
// the processor's list, and objects of the slabs around it do not.
TEST_F(slab_test, frees_of_a_compound_cpu_slab_take_its_tail_pages_and_only_those)
{
	kmem_cache *s = make("span", 1024, 0, SLAB_NOLEAKTRACE);
	ASSERT_GT(slab_shape_order(s->shape), 0u);
	auto a = fill_slab(s), b = fill_slab(s), c = fill_slab(s);
	struct page *pc = slab_of(c[0]);
	ASSERT_EQ(s->percpu.page, pc);
	void *in_tail = c.back();
	ASSERT_NE(virt_to_page(in_tail), pc);
	kmem_cache_free(s, in_tail);
	EXPECT_EQ(kmem_cache_alloc(s, GFP_KERNEL), in_tail);
	// The full slabs' first and last objects, in their first and last pages.
	for (auto *v : {&a, &b}) {
		kmem_cache_free(s, v->front());
		kmem_cache_free(s, v->back());
	}
	EXPECT_EQ(s->lists.partial_count, 2u);
	EXPECT_EQ(s->percpu.freelist, nullptr);
	EXPECT_EQ(s->percpu.page, pc);
	for (auto *v : {&a, &b}) {
		v->pop_back();
		free_from(s, *v, 1);
	}
	free_from(s, c, 0);
	kmem_cache_destroy(s);
}

TEST_F(slab_test, an_empty_cpu_slab_is_kept_until_shrink)
{
	kmem_cache *s = make("shrink", 256, 0, SLAB_NOLEAKTRACE);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, p); // back on the CPU list; the slab stays
	// The shrink's own list array comes from a size class: one of its
	// objects held keeps that class's CPU slab, so the count shows only
	// this cache's slab whatever the records allocated before left there.
	void *warm = kmalloc(sizeof(struct list_head) * slab_shape_objects(s->max_shape), GFP_KERNEL);
	long pages = fake_pages_in_use;
	ASSERT_EQ(kmem_cache_shrink(s), 0);
	EXPECT_EQ(atomic_read(&s->lists.slab_count), 0);
	EXPECT_EQ(fake_pages_in_use, pages - 1);
	kfree(warm);

	// With min_partial reached the deactivated empty slab goes at once.
	p = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, p);
	s->min_partial = 0;
	ASSERT_EQ(kmem_cache_shrink(s), 0);
	EXPECT_EQ(atomic_read(&s->lists.slab_count), 0);
	kmem_cache_destroy(s);
}

TEST_F(slab_test, shrink_orders_partial_slabs_fullest_first)
{
	kmem_cache *s = make("order", 512, 0, SLAB_NOLEAKTRACE);
	auto a = fill_slab(s), b = fill_slab(s), c = fill_slab(s);
	void *extra = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, a[0]); // a: 7 in use
	for (int i = 0; i < 5; i++)
		kmem_cache_free(s, b[i]); // b: 3 in use
	for (int i = 0; i < 2; i++)
		kmem_cache_free(s, c[i]); // c: 6 in use
	ASSERT_EQ(kmem_cache_shrink(s), 0);
	std::vector<unsigned> inuse;
	struct page *pg;
	list_for_each_entry(pg, &s->lists.partial, lru) inuse.push_back(pg->inuse);
	EXPECT_EQ(inuse, (std::vector<unsigned>{7, 6, 3, 1})); // the flushed CPU slab too
	free_from(s, a, 1);
	free_from(s, b, 5);
	free_from(s, c, 2);
	kmem_cache_free(s, extra);
	kmem_cache_destroy(s);
}

TEST_F(slab_test, destroying_a_cache_with_live_objects_reports_and_keeps_them_usable)
{
	kmem_cache *s = make("leaky", 128, 0, SLAB_NOLEAKTRACE);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	fake_printk_clear();
	unsigned stacks = fake_dump_stack_count;
	kmem_cache_destroy(s);
	EXPECT_NE(printed().find("SLUB leaky: kmem_cache_destroy called for cache that still has objects."),
		  std::string::npos)
		<< printed();
	EXPECT_NE(printed().find("BUG leaky: Objects remaining on kmem_cache_close()"), std::string::npos)
		<< "the slab with the object left is listed: " << printed();
	EXPECT_NE(printed().find("INFO: Object 0x"), std::string::npos) << printed();
	EXPECT_EQ(fake_dump_stack_count, stacks + 2) << "the listing's slab report and the destroy's own";
	struct kmem_cache *c;
	list_for_each_entry(c, &cache_list, cache_link) EXPECT_NE(c, s);
	// The record outlives the destroy, so the object can still be freed.
	kmem_cache_free(s, p);
	EXPECT_EQ(atomic_read(&s->lists.slab_count), 0);
	kfree(s);
}

TEST_F(slab_test, pointer_validation_accepts_only_slot_starts_of_the_cache)
{
	kmem_cache *s = make("valid", 100, 0, SLAB_NOLEAKTRACE);
	kmem_cache *t = make("other", 100, 0, SLAB_NOLEAKTRACE);
	char *p = (char *)kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_EQ(kmem_ptr_validate(s, p), 1);
	EXPECT_EQ(kmem_ptr_validate(s, p + s->size), 1);
	EXPECT_EQ(kmem_ptr_validate(s, p + 8), 0);
	EXPECT_EQ(kmem_ptr_validate(t, p), 0);
	unsigned long slab_end = (unsigned long)page_address(slab_of(p)) + PAGE_SIZE;
	EXPECT_EQ(kmem_ptr_validate(s, (void *)(slab_end - 8)), 0); // slab padding
	int local;
	EXPECT_EQ(kmem_ptr_validate(s, &local), 0);
	// A free frame whose record is not written yet, whatever it holds.
	const unsigned long pfn = FAKE_LOW_PAGES - 3;
	struct page saved = *pfn_to_page(pfn);
	memset((void *)pfn_to_page(pfn), 0xff, sizeof saved);
	fake_pages_unwritten_unit = pfn / RECORD_UNIT;
	EXPECT_EQ(kmem_ptr_validate(s, (char *)page_address(pfn_to_page(pfn)) + 64), 0);
	fake_pages_unwritten_unit = ~0ul;
	*pfn_to_page(pfn) = saved;
	EXPECT_EQ(kmem_cache_size(s), 100u);
	EXPECT_STREQ(kmem_cache_name(s), "valid");
	kmem_cache_free(s, p);
	kmem_cache_destroy(s);
	kmem_cache_destroy(t);
}

TEST_F(slab_test, page_shortage_falls_back_to_the_smallest_order_then_fails)
{
	kmem_cache *s = make("fallback", 1024, 0, SLAB_NOLEAKTRACE);
	ASSERT_EQ(slab_shape_order(s->shape), 1u);
	fake_pages_max_order = 0;
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(slab_of(p)->objects, 4);
	EXPECT_FALSE(PageHead(slab_of(p)));
	EXPECT_TRUE(fake_pages_last_gfp & __GFP_WAIT);
	kmem_cache_free(s, p);
	ASSERT_EQ(kmem_cache_shrink(s), 0);

	fake_pages_fail_after = 0;
	fake_printk_clear();
	EXPECT_EQ(kmem_cache_alloc(s, GFP_KERNEL), nullptr);
	EXPECT_NE(printed().find("SLUB: Unable to allocate memory"), std::string::npos);
	fake_printk_clear();
	EXPECT_EQ(kmem_cache_alloc(s, GFP_ATOMIC | __GFP_NOWARN), nullptr);
	EXPECT_EQ(printed(), "");
	fake_pages_fail_after = -1;
	kmem_cache_destroy(s);
}

// A full debug slab of a store_user cache sits on the full list; freeing
// into it must take it off that list before it goes anywhere else.
TEST_F(slab_test, full_list_slabs_leave_it_on_free)
{
	kmem_cache *s = make("tracked", 500, 0, SLAB_STORE_USER);
	unsigned n = slab_shape_objects(s->shape);
	std::vector<void *> a;
	for (unsigned i = 0; i < n; i++)
		a.push_back(kmem_cache_alloc(s, GFP_KERNEL));
	void *extra = kmem_cache_alloc(s, GFP_KERNEL); // the full slab leaves the CPU
	ASSERT_FALSE(list_empty(&s->lists.full));
	kmem_cache_free(s, a[0]);
	EXPECT_TRUE(list_empty(&s->lists.full));
	EXPECT_EQ(s->lists.partial_count, 1u);
	for (unsigned i = 1; i < n; i++)
		kmem_cache_free(s, a[i]);
	EXPECT_EQ(s->lists.partial_count, 0u);
	kmem_cache_free(s, extra);
	kmem_cache_destroy(s);
}

TEST_F(slab_test, rcu_caches_return_pages_only_after_the_grace_period)
{
	kmem_cache *s = make("rcu", 64, 0, SLAB_DESTROY_BY_RCU);
	EXPECT_EQ(s->free_offset, 64);
	std::vector<void *> a = fill_slab(s);
	void *extra = kmem_cache_alloc(s, GFP_KERNEL);
	long pages = fake_pages_in_use;
	for (void *p : a)
		kmem_cache_free(s, p);
	EXPECT_EQ(atomic_read(&s->lists.slab_count), 1); // discarded...
	EXPECT_EQ(fake_pages_in_use, pages);            // ...but not yet freed
	rcu_barrier();
	EXPECT_EQ(fake_pages_in_use, pages - 1);
	kmem_cache_free(s, extra);
	kmem_cache_destroy(s);
}

TEST_F(slab_test, null_name_is_refused)
{
	EXPECT_EQ(kmem_cache_create(nullptr, 32, 0, 0, nullptr), nullptr);
	EXPECT_EQ(kmem_cache_create("huge", (PAGE_SIZE << 15) + 1, 0, 0, nullptr), nullptr);
}

// A sleeping allocation runs the page allocator with interrupts on; an
// interrupt that allocates from the same cache meanwhile installs a CPU
// slab, which gives way to the slab being made.
TEST_F(slab_test, a_cpu_slab_installed_during_the_page_allocation_gives_way)
{
	kmem_cache *s = make("irq", 256, 0, SLAB_NOLEAKTRACE);
	void *from_irq = nullptr;
	bool irqs_on = false;
	fake_pages_alloc_hook = [&] {
		irqs_on = host_msr & 0x8000;
		from_irq = kmem_cache_alloc(s, GFP_ATOMIC);
	};
	unsigned long flags;
	local_irq_save(flags);
	local_irq_enable();
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	local_irq_restore(flags);
	EXPECT_TRUE(irqs_on);
	ASSERT_NE(from_irq, nullptr);
	ASSERT_NE(p, nullptr);
	EXPECT_NE(slab_of(p), slab_of(from_irq));
	EXPECT_EQ(s->percpu.page, slab_of(p));
	EXPECT_EQ(s->lists.partial_count, 1u); // the interrupt's slab, one object used
	EXPECT_EQ(atomic_read(&s->lists.slab_count), 2);
	kmem_cache_free(s, from_irq);
	kmem_cache_free(s, p);
	kmem_cache_destroy(s);

	// Without may-sleep the page allocation runs with interrupts off.
	kmem_cache *t = make("irq-off", 256, 0, SLAB_NOLEAKTRACE);
	fake_pages_alloc_hook = [&] { irqs_on = host_msr & 0x8000; };
	local_irq_enable();
	void *q = kmem_cache_alloc(t, GFP_ATOMIC);
	EXPECT_FALSE(irqs_on);
	kmem_cache_free(t, q);
	kmem_cache_destroy(t);
	local_irq_restore(flags);
}

// Zeroing clears the whole object, a line at a time where the layout is
// whole lines, and never the debugging metadata behind it: a red zone or
// alignment padding that a clear spoils is reported at the free.
TEST_F(slab_test, zero_fill_clears_the_object_and_spares_the_metadata)
{
	struct layout {
		const char *name;
		size_t size, align;
		unsigned long flags;
	};
	static const layout cases[] = {
		{"zf-line", 32, 32, 0},              // one whole line
		{"zf-lines", 200, 32, 0},            // seven lines, the last one part padding
		{"zf-many", 1000, 32, 0},            // more than four lines a step
		{"zf-odd", 44, 0, 0},                // not whole lines
		{"zf-redzone", 60, 32, SLAB_RED_ZONE}, // red zone inside the object's last line
		{"zf-poison", 50, 32, SLAB_POISON},  // alignment padding likewise
	};
	for (const layout &l : cases) {
		std::string before = printed();
		kmem_cache *s = make(l.name, l.size, l.align, l.flags);
		char *p = (char *)kmem_cache_alloc(s, GFP_KERNEL);
		ASSERT_NE(p, nullptr) << l.name;
		std::memset(p, 0xee, l.size);
		kmem_cache_free(s, p);
		char *z = (char *)kmem_cache_zalloc(s, GFP_KERNEL);
		ASSERT_EQ(z, p) << l.name;
		for (size_t i = 0; i < l.size; i++)
			ASSERT_EQ(z[i], 0) << l.name << " byte " << i;
		kmem_cache_free(s, z);
		EXPECT_EQ(printed(), before) << l.name << ": metadata spoilt";
		kmem_cache_destroy(s);
	}
}
