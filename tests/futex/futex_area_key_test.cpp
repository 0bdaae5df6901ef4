// Which futex a word names depends on its mapping, not on the private flag
// alone: on a private mapping a key built with and without the flag is the
// same (address space and address, no reference), a read-only anonymous
// area is refused without the flag, and on a shared mapping the key
// without the flag is the file page's (inode, index) with a reference.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include "fake_pages.h"
#include "kheaders_prep.h"
#include <orvane/futex.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/memory.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/rmap.h>
#include <orvane/slab.h>
#include <orvane/sched.h>
#include <orvane/rwsem.h>
#include <orvane/page-flags.h>
#include <orvane/pagemap.h>
#include <orvane/errno.h>
#include <asm/pgtable.h>
#include <asm/tlb.h>

extern "C" {
extern int host_preempt_count;
struct cpu_spec;
extern struct cpu_spec *cur_cpu_spec;
}

namespace {

unsigned char cpu_plain[512]; // a processor with no cache quirks

// The shared file's one page, handed out by its area's fault operation.
struct page *file_page;
unsigned file_fault(struct vm_area_struct *, struct fault_request *req)
{
	if (req->pgoff != 5)
		return FAULT_SIGBUS;
	get_page(file_page);
	req->page = file_page;
	return 0;
}
const struct vm_area_ops file_ops = {.fault = file_fault};

constexpr unsigned long PRIV = 0x10000000, RO = 0x10010000, PRIV_FILE = 0x10020000, SHARED = 0x10030000;

struct futex_area_key_test : ::testing::Test {
	struct mm_struct mm {};
	struct vm_area_struct areas[4] {};
	struct inode inode {};
	struct address_space mapping {};
	struct file file {};
	struct dentry dentry {};
	struct mm_struct *saved = nullptr;
	long pages_before = 0;
	struct page *zero = nullptr;

	void SetUp() override
	{
		fake_pages_setup();
		host_preempt_count = 0;
		if (!slab_ready())
			slub_boot_init();
		if (!cur_cpu_spec)
			cur_cpu_spec = (struct cpu_spec *)cpu_plain;
		pages_before = fake_pages_in_use;
		zero = alloc_pages(GFP_KERNEL | __GFP_ZERO, 0);
		zero_pfn = page_to_pfn(zero);
		highest_page_pfn = max_mapnr - 1;
		mm.pgd = std::calloc(PTRS_PER_PGD, sizeof(pgd_t));
		spin_lock_init(&mm.page_table_lock);
		init_anon_rwsem(&mm.mmap_sem);
		INIT_LIST_HEAD(&mm.mmlist);
		atomic_set(&mm.mm_user_count, 1);
		atomic_set(&mm.mm_refs, 1);
		saved = current->addr_space;
		current->addr_space = &mm;

		atomic_set(&inode.i_count, 1);
		spin_lock_init(&inode.i_lock);
		inode.i_flags |= INODE_NOCMTIME; // a write fault leaves the times alone
		dentry.d_inode = &inode;
		file.f_path.dentry = &dentry;
		mapping.host = &inode;
		static const struct address_space_ops aops = {.set_page_dirty = __set_page_dirty_no_writeback};
		mapping.a_ops = &aops;
		file_page = alloc_pages(GFP_KERNEL, 0);
		file_page->mapping = &mapping;
		file_page->index = 5;
		SetPageUptodate(file_page);

		area(0, PRIV, AREA_READ | AREA_WRITE, nullptr);
		area(1, RO, AREA_READ, nullptr);
		area(2, PRIV_FILE, AREA_READ, &file_ops, &file);
		area(3, SHARED, AREA_READ | AREA_WRITE | AREA_SHARED | AREA_MAYSHARE, &file_ops, &file);
	}

	void TearDown() override
	{
		for (auto &a : areas)
			zap_page_range(&a, a.vm_start, a.vm_end - a.vm_start, nullptr);
		struct mmu_gather tlb;
		tlb_gather_mmu(&tlb, &mm, 1);
		page_tables_free_range(&tlb, 0, 0xc0000000ul, 0, 0xc0000000ul);
		tlb_finish_mmu(&tlb, 0, 0xc0000000ul);
		current->addr_space = saved;
		EXPECT_EQ(page_count(file_page), 1);
		file_page->mapping = nullptr;
		put_page(file_page);
		std::free(mm.pgd);
		put_page(zero);
		EXPECT_EQ(fake_pages_in_use, pages_before) << "pages leaked";
	}

	// One page; the file areas map the file's page 5.
	void area(int i, unsigned long start, u32 flags, const struct vm_area_ops *ops, struct file *f = nullptr)
	{
		struct vm_area_struct *v = &areas[i];
		v->vm_mm = &mm;
		v->vm_start = start;
		v->vm_end = start + PAGE_SIZE;
		v->vm_flags = flags | AREA_MAYREAD | AREA_MAYWRITE;
		v->vm_page_prot = vm_get_page_prot(flags);
		v->vm_ops = ops;
		v->vm_file = f;
		v->vm_pgoff = ops ? 5 : start >> PAGE_SHIFT;
		struct vm_area_struct **link = &mm.mmap, *prev = nullptr;
		while (*link) {
			prev = *link;
			link = &(*link)->vm_next;
		}
		v->vm_prev = prev;
		*link = v;
		vma_rbtree_link(&mm, v);
		mm.map_count++;
	}
	static u32 __user *at(unsigned long a) { return (u32 __user *)a; }
};

TEST_F(futex_area_key_test, private_mappings_give_one_key_with_or_without_the_flag)
{
	for (unsigned long base : {PRIV, PRIV_FILE}) {
		struct futex_hash_key flagged = {}, plain = {};
		ASSERT_EQ(futex_key_get(at(base + 0x24), 0, &flagged, 0), 0) << std::hex << base;
		ASSERT_EQ(futex_key_get(at(base + 0x24), 1, &plain, 0), 0) << std::hex << base;
		EXPECT_TRUE(futex_key_match(&flagged, &plain)) << std::hex << base;
		EXPECT_EQ(plain.word, base);
		EXPECT_EQ(plain.object, &mm);
		EXPECT_EQ(plain.offset, 0x24u) << "kind 0: no reference to hold";
		futex_key_put(&plain);
		futex_key_put(&flagged);
	}
	EXPECT_EQ(atomic_read(&mm.mm_refs), 1);
	EXPECT_EQ(atomic_read(&inode.i_count), 1) << "a private file mapping's key holds no inode";
}

TEST_F(futex_area_key_test, read_only_anonymous_area_is_refused_without_the_flag)
{
	struct futex_hash_key k = {};
	EXPECT_EQ(futex_key_get(at(RO + 8), 1, &k, 0), -EFAULT) << "nothing can ever change the word";
	EXPECT_EQ(futex_key_get(at(RO + 8), 0, &k, 0), 0);
	EXPECT_EQ(k.object, &mm);
}

TEST_F(futex_area_key_test, shared_mapping_names_the_file_page_without_the_flag)
{
	struct futex_hash_key plain = {}, again = {}, flagged = {};
	ASSERT_EQ(futex_key_get(at(SHARED + 0x40), 1, &plain, 0), 0);
	EXPECT_EQ(plain.word, 5u) << "the page's index in the file";
	EXPECT_EQ(plain.object, &inode);
	EXPECT_EQ(plain.offset, 0x40u | FUTEX_KEY_INODE);
	EXPECT_EQ(atomic_read(&inode.i_count), 2);
	ASSERT_EQ(futex_key_get(at(SHARED + 0x40), 1, &again, 1), 0);
	EXPECT_TRUE(futex_key_match(&plain, &again));
	// With the flag the word is named by this address space alone.
	ASSERT_EQ(futex_key_get(at(SHARED + 0x40), 0, &flagged, 0), 0);
	EXPECT_FALSE(futex_key_match(&plain, &flagged));
	EXPECT_EQ(flagged.object, &mm);
	futex_key_put(&again);
	futex_key_put(&plain);
	EXPECT_EQ(atomic_read(&inode.i_count), 1);
}

} // namespace
