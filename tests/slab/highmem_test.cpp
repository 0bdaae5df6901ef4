// Persistent mappings of high pages: slot counts and reuse, the lazy
// flush when slots are recycled, waiting for a slot and for the per-task
// accounting, mappings of frames outside the page array.
#include <gtest/gtest.h>
#include <set>
#include "slab_boot.h"
#include "fake_sched.h"
#include <orvane/highmem.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mmzone.h>
#include <orvane/sched.h>
#include <asm/pgtable.h>

extern "C" struct cpu_spec *cur_cpu_spec;

namespace {

// The window flush runs the e500 TLB code: a processor without features.
alignas(8) unsigned char plain_cpu[512];
pte_t window[LAST_PKMAP];
struct task_struct task, other_task;

struct highmem_test : ::testing::Test {
	void SetUp() override
	{
		fake_pages_setup();
		fake_sched_reset();
		std::memset(window, 0, sizeof(window));
		pkmap_page_table = window;
		if (!cur_cpu_spec)
			cur_cpu_spec = (struct cpu_spec *)plain_cpu;
		kmap_prot = PAGE_KERNEL;
		page_address_table_init();
		task = {};
		saved_current = fake_current;
		fake_current = &task;
		host_preempt_count = 0;
	}
	void TearDown() override
	{
		fake_current = saved_current;
		fake_sched_reset();
	}
	int count_of(const void *addr) { return atomic_read(&kmap_slots[((unsigned long)addr - PKMAP_BASE) >> 12].count); }
	struct task_struct *saved_current;
};

} // namespace

TEST_F(highmem_test, low_pages_map_at_their_direct_address)
{
	struct page *low = pfn_to_page(5);
	void *direct = lowmem_virt(5 * PAGE_SIZE);
	EXPECT_EQ(page_address(low), direct);
	EXPECT_EQ(kmap(low), direct);
	kunmap(low);
	EXPECT_EQ(atomic_read(&kmap_users), 0);
}

TEST_F(highmem_test, mapping_a_page_twice_shares_one_slot_and_leaves_it_mapped)
{
	struct page *hp = fake_high_page(3);
	EXPECT_EQ(page_address(hp), nullptr);
	void *a = kmap(hp);
	void *b = kmap(hp);
	ASSERT_EQ(a, b);
	EXPECT_GE((unsigned long)a, PKMAP_BASE);
	EXPECT_LT((unsigned long)a, PKMAP_END);
	EXPECT_EQ(count_of(a), 3);
	unsigned s = ((unsigned long)a - PKMAP_BASE) >> 12;
	EXPECT_EQ(pte_pfn(window[s]), page_to_pfn(hp));
	EXPECT_EQ(pte_flags(window[s]), PAGE_KERNEL);
	EXPECT_EQ(atomic_read(&kmap_users), 2); // the second mapping was charged with the first
	kunmap(hp);
	kunmap(hp);
	EXPECT_EQ(count_of(a), 1);
	EXPECT_EQ(page_address(hp), a); // still mapped for a cheap reuse
	EXPECT_EQ(atomic_read(&kmap_users), 0);
	EXPECT_EQ(kmap(hp), a);
	kunmap(hp);
}

TEST_F(highmem_test, recycling_stale_slots_clears_their_mappings)
{
	struct page *hp = fake_high_page(0);
	void *first = kmap_high_get(hp);
	kmap_high_put(hp);
	// Every other slot gets used and given back; the next search must
	// recycle the stale ones, including the first page's.
	std::set<void *> seen;
	for (unsigned i = 1; i < LAST_PKMAP; i++) {
		void *v = kmap_high_get(fake_high_page(i));
		EXPECT_TRUE(seen.insert(v).second);
		kmap_high_put(fake_high_page(i));
	}
	EXPECT_EQ(page_address(hp), first);
	// The search comes round to the first slot again and recycles it.
	void *again = kmap_high_get(fake_high_page(600));
	EXPECT_EQ(page_address(hp), nullptr) << "the stale mapping was not removed";
	EXPECT_EQ(again, first);
	EXPECT_EQ(pte_pfn(window[((unsigned long)first - PKMAP_BASE) >> 12]), page_to_pfn(fake_high_page(600)));
	EXPECT_EQ(page_address(fake_high_page(1)), nullptr); // recycled in the same batch
	kmap_high_put(fake_high_page(600));
}

TEST_F(highmem_test, a_full_window_waits_for_an_unmap)
{
	for (unsigned i = 0; i < LAST_PKMAP; i++)
		kmap_high_get(fake_high_page(i));
	fake_schedule_hook = [] { kmap_high_put(fake_high_page(7)); };
	void *v = kmap_high_get(fake_high_page(900));
	EXPECT_EQ(fake_schedules, 1);
	EXPECT_EQ(v, page_address(fake_high_page(900)));
	EXPECT_EQ(page_address(fake_high_page(7)), nullptr);
	kmap_high_put(fake_high_page(900));
	for (unsigned i = 0; i < LAST_PKMAP; i++)
		if (i != 7)
			kmap_high_put(fake_high_page(i));
}

TEST_F(highmem_test, the_user_count_holds_back_first_mappings_only)
{
	atomic_set(&kmap_users, 496);
	// A task already holding one mapping maps a second without waiting.
	task.process_flags |= 0x20;
	void *second = kmap(fake_high_page(1));
	EXPECT_EQ(fake_schedules, 0);
	EXPECT_FALSE(task.process_flags & 0x20);
	// A first mapping waits (496 + 2 > 497) until another task unmaps.
	fake_schedule_hook = [] {
		fake_current = &other_task;
		kunmap(fake_high_page(1));
		fake_current = &task;
	};
	void *first = kmap(fake_high_page(2));
	EXPECT_EQ(fake_schedules, 1);
	EXPECT_EQ(first, page_address(fake_high_page(2)));
	EXPECT_EQ(atomic_read(&kmap_users), 497);
	EXPECT_TRUE(task.process_flags & 0x20);
	(void)second;
}

TEST_F(highmem_test, device_frames_map_without_a_page_address_entry)
{
	unsigned long dev_pfn = max_mapnr + 100;
	void *v = kmap_pfn_prot(dev_pfn, PAGE_KERNEL_NCG);
	unsigned s = ((unsigned long)v - PKMAP_BASE) >> 12;
	EXPECT_EQ(kmap_slots[s].no_address, 1u);
	EXPECT_EQ(pte_pfn(window[s]), dev_pfn);
	kunmap_address(v);
	kunmap_address((void *)0x1000); // outside the window: ignored
	// Recycle every slot: recycling the device slot must not look for a
	// page-address entry (the frame has no page record).
	for (unsigned i = 0; i < LAST_PKMAP; i++)
		kmap_high_get(fake_high_page(i));
	EXPECT_EQ(kmap_slots[s].no_address, 0u);
	EXPECT_LT(pte_pfn(window[s]), max_mapnr);
	for (unsigned i = 0; i < LAST_PKMAP; i++)
		kmap_high_put(fake_high_page(i));
	// A high frame with the normal protection is an ordinary mapping.
	void *h = kmap_pfn_prot(page_to_pfn(fake_high_page(4)), kmap_prot);
	EXPECT_EQ(page_address(fake_high_page(4)), h);
	kunmap_high(fake_high_page(4));
}

TEST_F(highmem_test, an_unmap_to_zero_is_fatal)
{
	void *v = kmap_high_get(fake_high_page(9));
	kmap_high_put(fake_high_page(9));
	EXPECT_DEATH(kunmap_address(v), "kernel BUG");
}
