// The fault layer over real page tables and page records: the zero page,
// fresh anonymous pages, file pages through an area's fault operation,
// copy-on-write breaks and reuse, the refusals of the platform handler,
// and the range operations (get_user_pages, access_process_vm, zap).
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include "fake_pages.h"
#include "fake_sched.h"
#include "fake_printk.h"
#include "kernel_time_names.h"
#include "kheaders_prep.h"
#include <orvane/writeback.h>
#include <orvane/memory.h>
#include <orvane/rmap.h>
#include <orvane/slab.h>
#include <orvane/swap.h>
#include <orvane/mman.h>
#include <orvane/mm.h>
#include <orvane/mmzone.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>
#include <orvane/pagemap.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/sched_signal.h>
#include <orvane/cred.h>
#include <orvane/rwsem.h>
#include <orvane/mutex.h>
#include <orvane/prio_tree.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/jiffies.h>
#include <asm/pgtable.h>
#include <asm/tlb.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <asm/host-user.h>
#include <orvane/extable.h>
#include "fake_pagefault_oom.h"
#include <orvane/kernel.h>
#include <orvane/radix-tree.h>

extern "C" {
struct cpu_spec;
extern struct cpu_spec *cur_cpu_spec;
extern int host_preempt_count;

// Neighbours the fault layer calls that these tests keep apart: the data
// cache, the exception table (no fix-ups on the host) and the oops.
int fake_flushes;
void flush_dcache_page(struct page *) { fake_flushes++; }
void flush_icache_user_range(struct vm_area_struct *, struct page *, unsigned long, int) { fake_flushes++; }
const struct exception_table_entry *exception_table_lookup(unsigned long) { return nullptr; }
int die(const char *msg, struct trap_frame *, long) { ADD_FAILURE() << "oops: " << msg; return 0; }
}

namespace {

TEST(pte_format, conversions)
{
	// The frame sits above bit 24, across both words.
	pte_t e = pfn_pte(0xabcdeull, 0x4020d);
	EXPECT_EQ(pte_pfn(e), 0xabcdeull);
	EXPECT_EQ((u32)(e >> 32), 0xabcdeu >> 8);
	EXPECT_EQ((u32)e >> 24, 0xdeu);
	EXPECT_EQ(pte_flags(e), 0x4020du);

	struct { u32 low; bool writable; } w[] = {{0x1, false}, {0x11, true}, {0x21, true}, {0x31, true}};
	for (auto &c : w)
		EXPECT_EQ(pte_writable(c.low), c.writable) << std::hex << c.low;
	EXPECT_EQ((u32)pte_mkwrite(1) & 0x30, 0x30u);
	EXPECT_FALSE(pte_writable(pte_wrprotect(pfn_pte(5, 0x4023d))));

	// A protection change keeps frame, dirty, special and accessed only.
	pte_t old = pfn_pte(7, 0x4023d | _PAGE_DIRTY | _PAGE_SPECIAL);
	pte_t mod = pte_modify(old, 0x4020d);
	EXPECT_EQ(pte_pfn(mod), 7u);
	EXPECT_EQ(pte_flags(mod), 0x4020du | _PAGE_DIRTY | _PAGE_SPECIAL);

	// File offsets and swap entries live above bit 3.
	pte_t f = pgoff_to_pte(0x1fffffff);
	EXPECT_TRUE(pte_file(f));
	EXPECT_FALSE(pte_present(f));
	EXPECT_EQ(pte_to_pgoff(f), 0x1fffffffu);
	u32 v = swap_value_make(3, 0x12345);
	pte_t s = swap_value_pte(v);
	EXPECT_FALSE(pte_file(s));
	EXPECT_FALSE(pte_none(s));
	EXPECT_EQ(swap_value_type(pte_swap_value(s)), 3u);
	EXPECT_EQ(swap_value_offset(pte_swap_value(s)), 0x12345u);

	// Clearing writes the low word only.
	pte_t c = pfn_pte(0x123456, 0x4020d);
	pte_clear(&c);
	EXPECT_TRUE(pte_none(c));
	EXPECT_EQ(c >> 32, 0x1234u);
}

// A file of a few pages that hands out its cached pages.
struct fake_file {
	struct page *pages[8] = {};
	int faults = 0, mkwrites = 0;
	bool locked = false;
};
fake_file file;

unsigned file_fault(struct vm_area_struct *, struct fault_request *req)
{
	file.faults++;
	if (req->pgoff >= 8 || !file.pages[req->pgoff])
		return FAULT_SIGBUS;
	struct page *p = file.pages[req->pgoff];
	get_page(p);
	req->page = p;
	if (file.locked) {
		__lock_page(p);
		return FAULT_LOCKED;
	}
	return 0;
}

unsigned file_mkwrite(struct vm_area_struct *, struct fault_request *req)
{
	file.mkwrites++;
	EXPECT_EQ(req->flags, FREQ_WRITE | FREQ_MKWRITE);
	return 0;
}

const struct vm_area_ops file_ops = {.fault = file_fault};
const struct vm_area_ops file_mkwrite_ops = {.fault = file_fault, .page_mkwrite = file_mkwrite};
struct address_space file_mapping;

unsigned char cpu_plain[512];
alignas(64) unsigned char task_stack[1024];

// The faulting task is an ordinary user with the signal records a process
// has: refused user accesses are sent as real signals.
struct cred user_cred;
struct sighand_cache task_handlers;
struct signal_cache task_group;

struct fault_test : ::testing::Test {
	struct mm_struct mm {};
	struct vm_area_struct areas[4] {};
	int nr_areas = 0;
	struct task_struct task {};
	struct task_struct *saved = nullptr;
	struct page *zero = nullptr;
	long pages_before = 0;
	long tables_before = 0;

	void SetUp() override
	{
		fake_pages_setup();
		fake_sched_reset();
		host_preempt_count = 0;
		// Anonymous pages join their area's anon_vma, a slab object.
		if (!slab_ready())
			slub_boot_init();
		static bool anon_ready;
		if (!anon_ready) {
			anon_vma_cache_init();
			// A swap-in preloads swap-cache tree nodes; the pool
			// keeps them, so fill it before any test counts pages.
			radix_tree_boot_init();
			EXPECT_EQ(radix_tree_preload(GFP_KERNEL), 0);
			// The cache's first slab stays with it: not a test's leak.
			static struct mm_struct scratch_mm;
			static struct vm_area_struct scratch;
			spin_lock_init(&scratch_mm.page_table_lock);
			scratch.vm_mm = &scratch_mm;
			scratch.vm_start = 0x1000;
			scratch.vm_end = 0x2000;
			scratch_mm.mmap = &scratch;
			vma_rbtree_link(&scratch_mm, &scratch);
			EXPECT_EQ(anon_vma_ensure(&scratch), 0);
			anon_vma_detach(&scratch);
			anon_ready = true;
		}
		if (!cur_cpu_spec)
			cur_cpu_spec = (struct cpu_spec *)cpu_plain;
		pages_before = fake_pages_in_use;
		tables_before = global_page_state(NR_PAGETABLE);
		zero = alloc_pages(GFP_KERNEL | __GFP_ZERO, 0);
		zero_pfn = page_to_pfn(zero);
		highest_page_pfn = max_mapnr - 1;
		mm.pgd = std::calloc(PTRS_PER_PGD, sizeof(pgd_t));
		spin_lock_init(&mm.page_table_lock);
		__init_anon_rwsem(&mm.mmap_sem, "&mm->mmap_sem", nullptr);
		INIT_LIST_HEAD(&mm.mmlist);
		atomic_set(&mm.mm_user_count, 1);
		atomic_set(&mm.mm_refs, 1);
		saved = fake_current;
		std::strcpy(task.comm, "faulter");
		task.addr_space = &mm;
		std::memset(task_stack, 0, sizeof task_stack);
		task.kernel_stack = task_stack; // the signal flags live at its base
		spin_lock_init(&task.alloc_lock);
		user_cred = {};
		atomic_set(&user_cred.usage, 1);
		user_cred.uid = user_cred.euid = user_cred.suid = user_cred.fsuid = 1000;
		user_cred.gid = user_cred.egid = user_cred.sgid = user_cred.fsgid = 1000;
		user_cred.user = &root_user_record;
		user_cred.group_info = &boot_group_list;
		task.real_cred = task.cred = &user_cred;
		std::memset(&task_handlers, 0, sizeof task_handlers);
		atomic_set(&task_handlers.ref_count, 1);
		spin_lock_init(&task_handlers.siglock);
		task_handlers.action = task_handlers.own_action;
		init_waitqueue_head(&task_handlers.signalfd_wqh);
		std::memset(&task_group, 0, sizeof task_group);
		atomic_set(&task_group.ref_count, 1);
		atomic_set(&task_group.live_threads, 1);
		INIT_LIST_HEAD(&task_group.group_pending.list);
		for (auto &r : task_group.rlimits)
			r = {RLIM_INFINITY, RLIM_INFINITY};
		task.handlers = &task_handlers;
		task.group_signals = &task_group;
		task.thread_group_leader = &task;
		INIT_LIST_HEAD(&task.thread_link);
		INIT_LIST_HEAD(&task.private_pending.list);
		fake_current = &task;
		file = {};
		std::memset(&file_mapping, 0, sizeof file_mapping);
		// Its pages are in no page-cache tree: dirtying marks them only.
		static const struct address_space_ops file_aops = {.set_page_dirty = __set_page_dirty_no_writeback};
		file_mapping.a_ops = &file_aops;
		for (int i = 0; i < 4; i++) {
			struct page *p = alloc_pages(GFP_KERNEL, 0);
			std::memset(page_address(p), 'a' + i, PAGE_SIZE);
			p->mapping = &file_mapping;
			p->index = (u32)i;
			SetPageUptodate(p);
			file.pages[i] = p;
		}
	}

	void TearDown() override
	{
		pending_flush(&task.private_pending);
		fake_current = saved;
		// Unmap what the test left and free its tables.
		for (int i = 0; i < nr_areas; i++)
			zap_page_range(&areas[i], areas[i].vm_start, areas[i].vm_end - areas[i].vm_start, nullptr);
		struct mmu_gather tlb;
		tlb_gather_mmu(&tlb, &mm, 1);
		page_tables_free_range(&tlb, 0, 0xc0000000ul, 0, 0xc0000000ul);
		tlb_finish_mmu(&tlb, 0, 0xc0000000ul);
		EXPECT_EQ(mm.nr_ptes, 0ul);
		EXPECT_EQ(global_page_state(NR_PAGETABLE), tables_before);
		EXPECT_EQ(mm.anon_rss, 0ul);
		EXPECT_EQ(mm.file_rss, 0ul);
		for (auto *p : file.pages)
			if (p) {
				EXPECT_EQ(page_count(p), 1) << "file page " << p->index;
				EXPECT_EQ(page_mapcount(p), 0) << "file page " << p->index;
				EXPECT_FALSE(PageLocked(p));
				p->mapping = nullptr;
				put_page(p);
			}
		std::free(mm.pgd);
		put_page(zero);
		EXPECT_EQ(fake_pages_in_use, pages_before) << "pages leaked";
	}

	struct vm_area_struct *area(unsigned long start, unsigned long end, u32 flags,
				    const struct vm_area_ops *ops = nullptr, unsigned long pgoff = 0)
	{
		struct vm_area_struct *v = &areas[nr_areas++];
		v->vm_mm = &mm;
		v->vm_start = start;
		v->vm_end = end;
		v->vm_flags = flags;
		v->vm_page_prot = vm_get_page_prot(flags);
		v->vm_ops = ops;
		// Anonymous areas count their pages from address 0, as mmap sets them.
		v->vm_pgoff = ops ? pgoff : start >> PAGE_SHIFT;
		// Keep the list in address order.
		struct vm_area_struct **link = &mm.mmap, *prev = nullptr;
		while (*link && (*link)->vm_start < start) {
			prev = *link;
			link = &(*link)->vm_next;
		}
		v->vm_next = *link;
		v->vm_prev = prev;
		if (v->vm_next)
			v->vm_next->vm_prev = v;
		*link = v;
		vma_rbtree_link(&mm, v);
		mm.map_count++;
		return v;
	}

	// The entry for addr in the test's space, or in another (a fork's child).
	pte_t pte(unsigned long addr, const struct mm_struct *in = nullptr)
	{
		pgd_t e = ((pgd_t *)(in ? in : &mm)->pgd)[pgd_index(addr)];
		return e ? ((pte_t *)e)[pte_index(addr)] : 0;
	}
	// A fork's child: an empty space with copies of the parent's areas,
	// in order, linked into it.
	static void child_space(struct mm_struct &child, struct vm_area_struct *copies,
				struct vm_area_struct *const *orig, int n)
	{
		child.pgd = std::calloc(PTRS_PER_PGD, sizeof(pgd_t));
		spin_lock_init(&child.page_table_lock);
		INIT_LIST_HEAD(&child.mmlist);
		for (int i = 0; i < n; i++) {
			copies[i] = *orig[i];
			copies[i].vm_mm = &child;
			copies[i].vm_next = i + 1 < n ? &copies[i + 1] : nullptr;
			vma_rbtree_link(&child, &copies[i]);
		}
		child.mmap = n ? &copies[0] : nullptr;
	}
	struct page *mapped(unsigned long addr) { return pfn_to_page((unsigned long)pte_pfn(pte(addr))); }
	unsigned char *bytes(unsigned long addr) { return (unsigned char *)page_address(mapped(addr)); }
};

constexpr u32 ANON_RW = AREA_READ | AREA_WRITE | AREA_MAYREAD | AREA_MAYWRITE;
constexpr u32 FILE_RO = AREA_READ | AREA_MAYREAD | AREA_MAYWRITE;

TEST_F(fault_test, read_of_untouched_memory_maps_the_zero_page_and_a_write_copies_it)
{
	auto *v = area(0x10000000, 0x10004000, ANON_RW);
	EXPECT_EQ(mm_fault_dispatch(&mm, v, 0x10001234, 0), 0u);
	pte_t e = pte(0x10001000);
	EXPECT_TRUE(pte_present(e));
	EXPECT_TRUE(pte_special(e));
	EXPECT_FALSE(pte_writable(e));
	EXPECT_EQ(pte_pfn(e), zero_pfn);
	EXPECT_EQ(mm.anon_rss, 0ul);
	EXPECT_EQ(mm.nr_ptes, 1ul);
	EXPECT_EQ(global_page_state(NR_PAGETABLE), tables_before + 1);

	EXPECT_EQ(mm_fault_dispatch(&mm, v, 0x10001234, FREQ_WRITE), FAULT_WRITE);
	e = pte(0x10001000);
	EXPECT_NE(pte_pfn(e), zero_pfn);
	EXPECT_TRUE(pte_writable(e) && pte_dirty(e));
	EXPECT_FALSE(pte_special(e));
	EXPECT_EQ(mm.anon_rss, 1ul);
	EXPECT_TRUE(PageAnon(mapped(0x10001000)));
	for (int i = 0; i < 4096; i++)
		ASSERT_EQ(bytes(0x10001000)[i], 0) << i;
	EXPECT_EQ(((unsigned char *)page_address(zero))[0], 0);
}

TEST_F(fault_test, first_write_gets_a_fresh_page_and_a_present_entry_only_updates_its_bits)
{
	auto *v = area(0x10000000, 0x10004000, ANON_RW);
	EXPECT_EQ(mm_fault_dispatch(&mm, v, 0x10002000, FREQ_WRITE), 0u);
	pte_t e = pte(0x10002000);
	EXPECT_TRUE(pte_writable(e) && pte_dirty(e) && pte_young(e));
	EXPECT_EQ(mm.anon_rss, 1ul);
	struct page *p = mapped(0x10002000);
	// A second fault on the mapped page changes nothing but the bits.
	EXPECT_EQ(mm_fault_dispatch(&mm, v, 0x10002000, FREQ_WRITE), 0u);
	EXPECT_EQ(mapped(0x10002000), p);
	EXPECT_EQ(mm.anon_rss, 1ul);
}

TEST_F(fault_test, file_read_fault_maps_the_cache_page_through_the_fault_operation)
{
	auto *v = area(0x20000000, 0x20004000, FILE_RO, &file_ops, 1);
	for (bool locked : {false, true}) {
		file.locked = locked;
		unsigned long a = locked ? 0x20001000 : 0x20000000;
		EXPECT_EQ(mm_fault_dispatch(&mm, v, a + 8, 0), 0u);
		EXPECT_EQ(mapped(a), file.pages[(a - 0x20000000) / 4096 + 1]);
		EXPECT_FALSE(pte_writable(pte(a)));
		EXPECT_FALSE(PageLocked(mapped(a)));
	}
	EXPECT_EQ(file.faults, 2);
	EXPECT_EQ(mm.file_rss, 2ul);
	EXPECT_EQ(page_count(file.pages[1]), 2);
	EXPECT_EQ(page_mapcount(file.pages[1]), 1);
	// Past the file's pages the operation refuses: a bus error.
	auto *w = area(0x20100000, 0x20110000, FILE_RO, &file_ops, 6);
	EXPECT_EQ(mm_fault_dispatch(&mm, w, 0x20104000, 0), FAULT_SIGBUS);
	EXPECT_TRUE(pte_none(pte(0x20104000)));
}

TEST_F(fault_test, private_write_to_a_file_page_copies_it_and_leaves_the_file_alone)
{
	auto *v = area(0x20000000, 0x20004000, FILE_RO | AREA_WRITE, &file_ops);
	// Read first: the file page is mapped read-only.
	EXPECT_EQ(mm_fault_dispatch(&mm, v, 0x20002000, 0), 0u);
	EXPECT_EQ(mapped(0x20002000), file.pages[2]);
	EXPECT_EQ(mm.file_rss, 1ul);
	// The write breaks the sharing: one file page fewer, one anonymous more.
	EXPECT_EQ(mm_fault_dispatch(&mm, v, 0x20002010, FREQ_WRITE), FAULT_WRITE);
	struct page *copy = mapped(0x20002000);
	EXPECT_NE(copy, file.pages[2]);
	EXPECT_TRUE(PageAnon(copy));
	EXPECT_EQ(mm.file_rss, 0ul);
	EXPECT_EQ(mm.anon_rss, 1ul);
	EXPECT_EQ(bytes(0x20002000)[100], 'c');
	bytes(0x20002000)[100] = 'X';
	EXPECT_EQ(((unsigned char *)page_address(file.pages[2]))[100], 'c');
	EXPECT_EQ(page_mapcount(file.pages[2]), 0);

	// A first write on an empty entry copies straight away.
	EXPECT_EQ(mm_fault_dispatch(&mm, v, 0x20003000, FREQ_WRITE), 0u);
	EXPECT_NE(mapped(0x20003000), file.pages[3]);
	EXPECT_EQ(bytes(0x20003000)[0], 'd');
	EXPECT_TRUE(pte_writable(pte(0x20003000)));
	EXPECT_EQ(mm.anon_rss, 2ul);
	EXPECT_EQ(page_mapcount(file.pages[3]), 0);
}

TEST_F(fault_test, shared_write_dirties_the_file_page_in_place_after_page_mkwrite)
{
	auto *v = area(0x20000000, 0x20004000, FILE_RO | AREA_WRITE | AREA_SHARED | AREA_MAYSHARE, &file_mkwrite_ops);
	// With page_mkwrite the entries start read-only, so the first write is seen.
	v->vm_page_prot = vm_get_page_prot(v->vm_flags & ~AREA_SHARED);
	// A writable file on a filesystem that versions its inodes: each time
	// update of a shared write shows as one more version.
	static const struct sb_operations sb_ops {};
	struct superblock sb {};
	sb.s_flags = MS_I_VERSION;
	sb.s_op = &sb_ops;
	struct inode inode {};
	inode.i_sb = &sb;
	inode.i_mode = S_IFREG | 0644;
	spin_lock_init(&inode.i_lock);
	struct dentry dentry {};
	dentry.d_inode = &inode;
	struct vfsmount mnt {};
	mnt.mnt_sb = &sb;
	struct file backing {};
	backing.f_path.dentry = &dentry;
	backing.f_path.mnt = &mnt;
	backing.f_mode = FM_READ | FM_WRITE;
	v->vm_file = &backing;
	EXPECT_EQ(mm_fault_dispatch(&mm, v, 0x20001000, FREQ_WRITE), 0u);
	EXPECT_EQ(mapped(0x20001000), file.pages[1]);
	EXPECT_TRUE(pte_writable(pte(0x20001000)) && pte_dirty(pte(0x20001000)));
	EXPECT_TRUE(PageDirty(file.pages[1]));
	EXPECT_EQ(file.mkwrites, 1);

	// Read-mapped, then written: the entry is reused, not copied.
	EXPECT_EQ(mm_fault_dispatch(&mm, v, 0x20002000, 0), 0u);
	EXPECT_FALSE(PageDirty(file.pages[2]));
	EXPECT_EQ(mm_fault_dispatch(&mm, v, 0x20002000, FREQ_WRITE), FAULT_WRITE);
	EXPECT_EQ(mapped(0x20002000), file.pages[2]);
	EXPECT_TRUE(PageDirty(file.pages[2]));
	EXPECT_EQ(file.mkwrites, 2);
	EXPECT_EQ(inode.i_version, 2u);
	EXPECT_EQ(mnt.mnt_writers, 0);
	EXPECT_EQ(mm.file_rss, 2ul);
	EXPECT_EQ(mm.anon_rss, 0ul);
	v->vm_file = nullptr;
}

TEST_F(fault_test, copy_on_write_reuses_a_page_mapped_once_and_copies_a_shared_one)
{
	auto *v = area(0x10000000, 0x10004000, ANON_RW);
	EXPECT_EQ(mm_fault_dispatch(&mm, v, 0x10000000, FREQ_WRITE), 0u);
	struct page *p = mapped(0x10000000);
	bytes(0x10000000)[7] = 42;
	pgd_t *pgd = (pgd_t *)mm.pgd + pgd_index(0x10000000);
	pte_t *ptep = (pte_t *)*pgd + pte_index(0x10000000);

	// Write-protected with the only mapping here: reused in place.
	*ptep = pte_wrprotect(*ptep);
	EXPECT_EQ(mm_fault_dispatch(&mm, v, 0x10000000, FREQ_WRITE), FAULT_WRITE);
	EXPECT_EQ(mapped(0x10000000), p);
	EXPECT_TRUE(pte_writable(*ptep));

	// Mapped twice (as after fork): copied, the old page keeps its data.
	*ptep = pte_wrprotect(*ptep);
	get_page(p);
	atomic_inc(&p->_mapcount);
	EXPECT_EQ(mm_fault_dispatch(&mm, v, 0x10000000, FREQ_WRITE), FAULT_WRITE);
	EXPECT_NE(mapped(0x10000000), p);
	EXPECT_EQ(bytes(0x10000000)[7], 42);
	EXPECT_EQ(page_mapcount(p), 1);
	lru_pagevecs_drain_local(); // the LRU batch holds a reference of its own
	EXPECT_EQ(page_count(p), 1);
	EXPECT_EQ(mm.anon_rss, 1ul);
	atomic_dec(&p->_mapcount);
	put_page(p);
}

TEST_F(fault_test, out_of_memory_leaves_nothing_installed)
{
	auto *v = area(0x10000000, 0x10004000, ANON_RW);
	fake_pages_fail_after = 0; // not even the page-table page
	EXPECT_EQ(mm_fault_dispatch(&mm, v, 0x10000000, FREQ_WRITE), FAULT_OOM);
	EXPECT_EQ(mm.nr_ptes, 0ul);
	fake_pages_fail_after = 1; // the table, then no user page
	EXPECT_EQ(mm_fault_dispatch(&mm, v, 0x10000000, FREQ_WRITE), FAULT_OOM);
	EXPECT_TRUE(pte_none(pte(0x10000000)));
	EXPECT_EQ(mm.anon_rss, 0ul);
	// The zero page needs no memory.
	fake_pages_fail_after = 0;
	EXPECT_EQ(mm_fault_dispatch(&mm, v, 0x10000000, 0), 0u);
	fake_pages_fail_after = -1;
}

TEST_F(fault_test, stack_guard_refuses_the_first_page_right_above_another_area)
{
	area(0x30000000, 0x30010000, ANON_RW);
	auto *stack = area(0x30010000, 0x30020000, ANON_RW | AREA_GROWSDOWN);
	EXPECT_EQ(mm_fault_dispatch(&mm, stack, 0x30010000, FREQ_WRITE), FAULT_SIGBUS);
	auto *lower = area(0x40000000, 0x40010000, ANON_RW | AREA_GROWSDOWN);
	auto *upper = area(0x40010000, 0x40020000, ANON_RW | AREA_GROWSDOWN);
	(void)lower;
	EXPECT_EQ(mm_fault_dispatch(&mm, upper, 0x40010000, FREQ_WRITE), 0u);
	EXPECT_EQ(mm.anon_rss, 1ul);
}

TEST_F(fault_test, file_offset_entry_in_a_linear_area_is_reported_and_a_bus_error)
{
	auto *v = area(0x20000000, 0x20004000, FILE_RO, &file_ops);
	EXPECT_EQ(mm_fault_dispatch(&mm, v, 0x20000000, 0), 0u);
	pgd_t *pgd = (pgd_t *)mm.pgd + pgd_index(0x20001000);
	pte_t *ptep = (pte_t *)*pgd + pte_index(0x20001000);
	*ptep = pgoff_to_pte(3);
	fake_printk_clear();
	EXPECT_EQ(mm_fault_dispatch(&mm, v, 0x20001000, 0), FAULT_SIGBUS);
	EXPECT_NE(std::strstr(fake_printk_log, "BUG: Bad page map in process faulter"), nullptr);
	pte_clear(ptep);
}

TEST_F(fault_test, swap_and_migration_entries)
{
	auto *v = area(0x10000000, 0x10004000, ANON_RW);
	EXPECT_EQ(mm_fault_dispatch(&mm, v, 0x10000000, 0), 0u); // installs the table
	pgd_t *pgd = (pgd_t *)mm.pgd + pgd_index(0x10001000);
	pte_t *ptep = (pte_t *)*pgd + pte_index(0x10001000);
	// A migration entry whose page is in its slot switch (count 0, locked):
	// nothing to wait on, the caller retries.
	struct page *moving = alloc_page(GFP_KERNEL);
	ASSERT_NE(moving, nullptr);
	SetPageLocked(moving);
	set_page_count(moving, 0);
	*ptep = swap_value_pte(swap_value_make(SWP_MIGRATION_WRITE, (u32)page_to_pfn(moving)));
	EXPECT_EQ(mm_fault_dispatch(&mm, v, 0x10001000, FREQ_WRITE), 0u);
	EXPECT_EQ(page_count(moving), 0) << "no reference kept";
	EXPECT_EQ(*ptep, swap_value_pte(swap_value_make(SWP_MIGRATION_WRITE, (u32)page_to_pfn(moving))));
	ClearPageLocked(moving);
	set_page_count(moving, 1);
	__free_page(moving);
	// A swap entry whose page cannot be read back, entry unchanged: no memory.
	*ptep = swap_value_pte(swap_value_make(1, 9));
	EXPECT_EQ(mm_fault_dispatch(&mm, v, 0x10001000, 0), FAULT_OOM);
	EXPECT_EQ(*ptep, swap_value_pte(swap_value_make(1, 9)));
	pte_clear(ptep);
}

TEST_F(fault_test, bad_entry_reports_come_in_bursts_of_sixty)
{
	auto *v = area(0x10000000, 0x10004000, ANON_RW);
	jiffies = jiffies + 60001; // a fresh burst
	fake_printk_clear();
	for (int i = 0; i < 61; i++)
		report_bad_pte(v, 0x10000000, 0x1a, nullptr);
	unsigned reports = 0;
	for (const char *p = fake_printk_log; (p = std::strstr(p, "Bad page map in process")); p++)
		reports++;
	EXPECT_EQ(reports, 60u);
	jiffies = jiffies + 59999; // still inside the minute
	report_bad_pte(v, 0x10000000, 0x1a, nullptr);
	jiffies = jiffies + 1;
	fake_printk_clear();
	report_bad_pte(v, 0x10000000, 0x1a, nullptr);
	EXPECT_NE(std::strstr(fake_printk_log, "BUG: Bad page map: 2 messages suppressed"), nullptr);
	EXPECT_NE(std::strstr(fake_printk_log, "Bad page map in process"), nullptr);
}

// The platform handler: refusals become signals for user mode and a
// signal number for kernel mode, never an oops.
struct trap_frame frame_for(bool user, unsigned trap)
{
	struct trap_frame f {};
	f.msr = user ? 0x4000 : 0;
	f.trap = trap;
	return f;
}

TEST_F(fault_test, platform_handler_refuses_writes_to_read_only_areas_and_holes)
{
	area(0x20000000, 0x20004000, FILE_RO, &file_ops);
	struct trap_frame uf = frame_for(true, 0x300);
	task.thread.user_frame = &uf;
	struct { unsigned long addr; unsigned long esr; bool user; int ret; bool signalled; } cases[] = {
		{0x20000000, 0x00800000, true, 0, true},        // store to a read-only area
		{0x50000000, 0, true, 0, true},                 // no area at all
		{0x20000000, 0x00800000, false, SIGSEGV, false}, // kernel mode: its fix-up decides
		{0xc0001000, 0, false, SIGSEGV, false},          // kernel address from kernel mode
	};
	for (auto &c : cases) {
		task.private_pending.signal[0] = 0;
		struct trap_frame f = frame_for(c.user, 0x300);
		EXPECT_EQ(page_fault_resolve(&f, c.addr, c.esr), c.ret) << std::hex << c.addr;
		EXPECT_EQ((task.private_pending.signal[0] >> (SIGSEGV - 1)) & 1, c.signalled ? 1u : 0u)
			<< std::hex << c.addr;
	}
	// A load of the same read-only area is resolved.
	task.private_pending.signal[0] = 0;
	struct trap_frame f = frame_for(true, 0x300);
	EXPECT_EQ(page_fault_resolve(&f, 0x20000010, 0), 0);
	EXPECT_EQ(task.private_pending.signal[0], 0u);
	EXPECT_EQ(mapped(0x20000000), file.pages[0]);
	EXPECT_EQ(task.acct.min_flt, 1u);
	// In atomic context a kernel fault is never resolved.
	s32 *count = &((struct task_stack_info *)task_stack)->preempt_count;
	*count = 1;
	struct trap_frame kf = frame_for(false, 0x300);
	EXPECT_EQ(page_fault_resolve(&kf, 0x20001000, 0), SIGSEGV);
	*count = 0;
	EXPECT_TRUE(pte_none(pte(0x20001000)));
	task.thread.user_frame = nullptr;
}

// Every way out of a user fault gives mmap_sem back: resolved, refused
// after the area look-up, and a bus error from the fault layer; a reader
// already holding the semaphore changes none of the answers.
TEST_F(fault_test, user_faults_give_mmap_sem_back_on_every_way_out)
{
	area(0x10000000, 0x10004000, ANON_RW);
	area(0x20000000, 0x20004000, FILE_RO, &file_ops);
	area(0x30000000, 0x30001000, FILE_RO, &file_ops, 6); // a page the file does not have
	area(0x40000000, 0x40001000, FILE_RO | AREA_EXEC, &file_ops);
	struct trap_frame uf = frame_for(true, 0x300);
	task.thread.user_frame = &uf;
	struct { unsigned trap; unsigned long addr; unsigned long esr; int sig; bool present; } cases[] = {
		{0x300, 0x10000010, 0x00800000, 0, true},       // first write to anonymous memory
		{0x300, 0x10001010, 0, 0, true},                // first read: the zero page
		{0x300, 0x20000010, 0x00800000, SIGSEGV, false}, // store to a read-only area
		{0x300, 0x50000000, 0, SIGSEGV, false},          // no area at all
		{0x300, 0x30000010, 0, SIGBUS, false},           // past the file's pages
		{0x400, 0x40000010, 0, 0, true},                // instruction fetch from program text
		{0x400, 0x50000000, 0, SIGSEGV, false},          // instruction fetch from nowhere
	};
	for (s32 others : {0, 1}) {
		for (auto &c : cases) {
			mm.mmap_sem.holders = others;
			task.private_pending.signal[0] = 0;
			unsigned long before = task.acct.min_flt;
			struct trap_frame f = frame_for(true, c.trap);
			EXPECT_EQ(page_fault_resolve(&f, c.addr, c.esr), 0) << std::hex << c.addr;
			EXPECT_EQ(mm.mmap_sem.holders, others) << std::hex << c.addr;
			EXPECT_EQ(task.private_pending.signal[0], c.sig ? 1u << (c.sig - 1) : 0u) << std::hex << c.addr;
			EXPECT_EQ(task.acct.min_flt, before + (c.sig ? 0 : 1)) << std::hex << c.addr;
			EXPECT_EQ(pte_present(pte(c.addr)), c.present) << std::hex << c.addr;
			if (c.present) // run again from no entry the second time round
				zap_page_range(find_vma(&mm, c.addr), c.addr & PAGE_MASK, PAGE_SIZE, nullptr);
		}
	}
	mm.mmap_sem.holders = 0;
	task.thread.user_frame = nullptr;
}

// Out of memory in a user fault goes to the out-of-memory killer's page-
// fault entry, which picks its victim, and the access runs again; the
// faulting task is not killed out of hand.
TEST_F(fault_test, user_out_of_memory_asks_the_oom_killer_and_retries)
{
	area(0x10000000, 0x10004000, ANON_RW);
	struct trap_frame uf = frame_for(true, 0x300);
	task.thread.user_frame = &uf;
	fake_pagefault_oom_calls = 0;
	fake_printk_clear();
	task.private_pending.signal[0] = 0;
	fake_pages_fail_after = 0;
	struct trap_frame f = frame_for(true, 0x300);
	EXPECT_EQ(page_fault_resolve(&f, 0x10000000, 0x00800000), 0);
	EXPECT_EQ(fake_pagefault_oom_calls, 1);
	EXPECT_EQ((task.private_pending.signal[0] >> (SIGKILL - 1)) & 1, 0u) << "not killed out of hand";
	EXPECT_EQ(strstr(fake_printk_log, "VM: killing"), nullptr) << fake_printk_log;
	EXPECT_TRUE(pte_none(pte(0x10000000)));
	// Memory back: the same access, run again, is resolved.
	fake_pages_fail_after = -1;
	EXPECT_EQ(page_fault_resolve(&f, 0x10000000, 0x00800000), 0);
	EXPECT_FALSE(pte_none(pte(0x10000000)));
	// A kernel-mode fault still hands SIGKILL to its fix-up.
	fake_pages_fail_after = 0;
	struct trap_frame kf = frame_for(false, 0x300);
	EXPECT_EQ(page_fault_resolve(&kf, 0x10001000, 0x00800000), SIGKILL);
	fake_pages_fail_after = -1;
	EXPECT_EQ(fake_pagefault_oom_calls, 1);
	task.thread.user_frame = nullptr;
}

TEST_F(fault_test, far_below_the_stack_pointer_only_a_stack_pointer_update_grows_the_stack)
{
	auto *stack = area(0x30300000, 0x30400000, ANON_RW | AREA_GROWSDOWN);
	// The faulting instructions live in the host's user-memory model.
	u32 *code = (u32 *)host_user_map(HOST_USER_PAGE);
	code[0] = 0x90010000; // stw r0,0(r1)
	code[1] = 0x9421fff0; // stwu r1,-16(r1)
	struct trap_frame uf = frame_for(true, 0x300);
	uf.gpr[1] = 0x30300100;
	task.thread.user_frame = &uf;
	unsigned long addr = 0x30400000 - 0x180000; // 1.5 MB below the end

	struct trap_frame f = frame_for(true, 0x300);
	f.nip = (u32)HOST_USER_BASE;
	task.private_pending.signal[0] = 0;
	EXPECT_EQ(page_fault_resolve(&f, addr, 0x00800000), 0);
	EXPECT_TRUE(task.private_pending.signal[0] & (1u << (SIGSEGV - 1)));
	EXPECT_EQ(stack->vm_start, 0x30300000ul);

	f.nip = (u32)HOST_USER_BASE + 4;
	task.private_pending.signal[0] = 0;
	EXPECT_EQ(page_fault_resolve(&f, addr, 0x00800000), 0);
	EXPECT_EQ(task.private_pending.signal[0], 0u);
	// Grown to the address, and by one guard page more by the first fault there.
	EXPECT_EQ(stack->vm_start, addr - PAGE_SIZE);
	EXPECT_TRUE(pte_present(pte(addr)));
	// Within 2048 bytes of the stack pointer a plain store is fine.
	uf.gpr[1] = (u32)addr;
	f.nip = (u32)HOST_USER_BASE;
	EXPECT_EQ(page_fault_resolve(&f, addr - 1024, 0x00800000), 0);
	EXPECT_EQ(task.private_pending.signal[0], 0u);
	task.thread.user_frame = nullptr;
	host_user_unmap();
}

TEST_F(fault_test, get_user_pages_stops_at_a_hole)
{
	area(0x10000000, 0x10003000, ANON_RW);
	area(0x10004000, 0x10006000, ANON_RW);
	struct page *pages[6] = {};
	struct vm_area_struct *vmas[6] = {};
	EXPECT_EQ(get_user_pages(&task, &mm, 0x10001000, 5, 1, 0, pages, vmas), 2);
	EXPECT_EQ(pages[0], mapped(0x10001000));
	EXPECT_EQ(pages[1], mapped(0x10002000));
	EXPECT_EQ(vmas[0], &areas[0]);
	for (int i = 0; i < 2; i++)
		put_page(pages[i]);
	EXPECT_EQ(get_user_pages(&task, &mm, 0x10003000, 1, 0, 0, pages, nullptr), -EFAULT);
	// Across an area boundary without a hole: both areas.
	EXPECT_EQ(get_user_pages(&task, &mm, 0x10004000, 2, 0, 0, nullptr, vmas), 2);
	EXPECT_EQ(task.acct.min_flt, 4u);
	// Read-only areas refuse writes unless forced.
	area(0x20000000, 0x20004000, FILE_RO, &file_ops);
	EXPECT_EQ(get_user_pages(&task, &mm, 0x20000000, 1, 1, 0, nullptr, nullptr), -EFAULT);
	// A pending kill ends the walk.
	task.private_pending.signal[0] = 1u << (SIGKILL - 1);
	set_tsk_thread_flag(&task, TIF_SIGPENDING);
	EXPECT_EQ(get_user_pages(&task, &mm, 0x10000000, 1, 0, 0, nullptr, nullptr), -ERESTARTSYS);
	clear_tsk_thread_flag(&task, TIF_SIGPENDING);
	task.private_pending.signal[0] = 0;
}

TEST_F(fault_test, forced_write_through_access_process_vm_breaks_copy_on_write_once)
{
	area(0x20000000, 0x20004000, FILE_RO, &file_ops);
	char text[] = "poke";
	EXPECT_EQ(access_process_vm(&task, 0x20001ffe, text, 4, 1), 4);
	// Both pages are private copies now; the file is unchanged.
	EXPECT_NE(mapped(0x20001000), file.pages[1]);
	EXPECT_NE(mapped(0x20002000), file.pages[2]);
	EXPECT_EQ(std::memcmp(bytes(0x20001000) + 0xffe, "po", 2), 0);
	EXPECT_EQ(std::memcmp(bytes(0x20002000), "ke", 2), 0);
	EXPECT_EQ(((char *)page_address(file.pages[1]))[0xffe], 'b');
	EXPECT_EQ(mm.anon_rss, 2ul);
	struct page *copy = mapped(0x20001000);
	// A second write uses the same copy.
	EXPECT_EQ(access_process_vm(&task, 0x20001000, text, 4, 1), 4);
	EXPECT_EQ(mapped(0x20001000), copy);
	char back[8] = {};
	EXPECT_EQ(access_process_vm(&task, 0x20001ffe, back, 4, 0), 4);
	EXPECT_STREQ(back, "poke");
	// Reads of a hole transfer nothing.
	EXPECT_EQ(access_process_vm(&task, 0x60000000, back, 4, 0), 0);
	EXPECT_EQ(atomic_read(&mm.mm_user_count), 1);
}

TEST_F(fault_test, zap_removes_entries_and_gives_the_pages_back)
{
	auto *v = area(0x10000000, 0x10400000, ANON_RW);
	auto *f = area(0x20000000, 0x20004000, FILE_RO, &file_ops);
	for (unsigned long a = 0x101fe000; a < 0x10202000; a += 4096) // across two tables
		EXPECT_EQ(mm_fault_dispatch(&mm, v, a, FREQ_WRITE), 0u);
	EXPECT_EQ(mm_fault_dispatch(&mm, f, 0x20000000, 0), 0u);
	EXPECT_EQ(mm.anon_rss, 4ul);
	EXPECT_EQ(mm.nr_ptes, 3ul);
	long in_use = fake_pages_in_use;
	EXPECT_EQ(zap_page_range(v, 0x101ff000, 0x2000, nullptr), 0x10201000ul);
	EXPECT_TRUE(pte_none(pte(0x101ff000)));
	EXPECT_TRUE(pte_none(pte(0x10200000)));
	EXPECT_FALSE(pte_none(pte(0x101fe000)));
	EXPECT_EQ(mm.anon_rss, 2ul);
	EXPECT_EQ(fake_pages_in_use, in_use - 2);
	zap_page_range(f, 0x20000000, 0x4000, nullptr);
	EXPECT_EQ(mm.file_rss, 0ul);
	EXPECT_EQ(page_mapcount(file.pages[0]), 0);
	// Not a raw-frame area: refused, nothing changes.
	EXPECT_EQ(zap_vma_ptes(v, 0x101fe000, 0x1000), -1);
	EXPECT_FALSE(pte_none(pte(0x101fe000)));
}

TEST_F(fault_test, unmapping_a_file_range_reaches_every_area_and_keeps_private_copies_unless_asked)
{
	prio_tree_index_boot_init();
	prio_tree_root_init(&file_mapping.i_mmap, 1);
	INIT_LIST_HEAD(&file_mapping.i_mmap_nonlinear);
	spin_lock_init(&file_mapping.i_mmap_lock);
	mutex_init(&file_mapping.unmap_mutex, "&mapping->unmap_mutex");
	u32 shared = FILE_RO | AREA_WRITE | AREA_SHARED | AREA_MAYSHARE;
	// Pages 0-3, 1-3 (shared) and 0-2 (private).
	struct vm_area_struct *a = area(0x20000000, 0x20004000, shared, &file_ops, 0);
	struct vm_area_struct *b = area(0x24000000, 0x24003000, shared, &file_ops, 1);
	struct vm_area_struct *p = area(0x28000000, 0x28003000, FILE_RO | AREA_WRITE, &file_ops, 0);
	for (auto *v : {a, b, p}) {
		vma_tree_insert(v, &file_mapping.i_mmap);
		for (unsigned long addr = v->vm_start; addr < v->vm_end; addr += PAGE_SIZE)
			EXPECT_EQ(mm_fault_dispatch(&mm, v, addr, 0), 0u);
	}
	EXPECT_EQ(mm_fault_dispatch(&mm, p, 0x28001000, FREQ_WRITE), FAULT_WRITE); // a private copy of page 1
	EXPECT_EQ(mm.file_rss, 9ul);

	// Pages 1 and 2 go from every area; the private copy stays.
	unmap_mapping_range(&file_mapping, PAGE_SIZE, 2 * PAGE_SIZE, 0);
	struct { unsigned long addr; bool mapped; } after[] = {
		{0x20000000, true}, {0x20001000, false}, {0x20002000, false}, {0x20003000, true},
		{0x24000000, false}, {0x24001000, false}, {0x24002000, true},
		{0x28000000, true}, {0x28001000, true}, {0x28002000, false},
	};
	for (auto &c : after)
		EXPECT_EQ(!pte_none(pte(c.addr)), c.mapped) << std::hex << c.addr;
	EXPECT_TRUE(PageAnon(mapped(0x28001000)));
	EXPECT_EQ(page_mapcount(file.pages[1]), 0);
	EXPECT_EQ(page_mapcount(file.pages[0]), 2);
	EXPECT_EQ(mm.file_rss, 4ul);

	// Everything from page 1 on, private copies too.
	unmap_mapping_range(&file_mapping, PAGE_SIZE, 0, 1);
	for (unsigned long addr : {0x20003000ul, 0x24002000ul, 0x28001000ul})
		EXPECT_TRUE(pte_none(pte(addr))) << std::hex << addr;
	EXPECT_EQ(mm.anon_rss, 0ul);
	EXPECT_EQ(mm.file_rss, 2ul);
	for (auto *v : {a, b, p})
		vma_tree_remove(v, &file_mapping.i_mmap);
}

TEST_F(fault_test, page_tables_go_only_where_no_neighbour_still_uses_them)
{
	auto *a = area(0x10000000, 0x10001000, ANON_RW);
	auto *b = area(0x10100000, 0x10101000, ANON_RW); // same 2 MB table as a
	auto *c = area(0x10600000, 0x10601000, ANON_RW);
	for (auto *v : {a, b, c})
		EXPECT_EQ(mm_fault_dispatch(&mm, v, v->vm_start, FREQ_WRITE), 0u);
	EXPECT_EQ(mm.nr_ptes, 2ul);
	for (auto *v : {a, b, c})
		zap_page_range(v, v->vm_start, PAGE_SIZE, nullptr);

	struct mmu_gather tlb;
	tlb_gather_mmu(&tlb, &mm, 0);
	// b still lives in a's table: freeing a's range up to b keeps it.
	page_tables_free_range(&tlb, a->vm_start, a->vm_end, 0, b->vm_start);
	EXPECT_EQ(mm.nr_ptes, 2ul);
	// a and b together, below c: their table goes, c's stays.
	a->vm_next = b;
	b->vm_next = nullptr;
	area_tables_free(&tlb, a, 0, c->vm_start);
	tlb_finish_mmu(&tlb, 0, 0);
	EXPECT_EQ(mm.nr_ptes, 1ul);
	EXPECT_EQ(((pgd_t *)mm.pgd)[pgd_index(0x10000000)], 0ul);
	EXPECT_NE(((pgd_t *)mm.pgd)[pgd_index(0x10600000)], 0ul);
	b->vm_next = c;
}

TEST_F(fault_test, inserted_pages_and_frames_take_empty_entries_only)
{
	auto *v = area(0x50000000, 0x50004000, AREA_READ | AREA_MAYREAD | AREA_SHARED);
	struct page *p = alloc_pages(GFP_KERNEL, 0);
	EXPECT_EQ(vm_insert_page(v, 0x50000000, p), 0);
	EXPECT_EQ(vm_insert_page(v, 0x50000000, p), -EBUSY);
	EXPECT_EQ(vm_insert_page(v, 0x50004000, p), -EFAULT);
	EXPECT_TRUE(v->vm_flags & AREA_INSERTPAGE);
	EXPECT_EQ(mm.file_rss, 1ul);
	EXPECT_EQ(page_count(p), 2);
	zap_page_range(v, 0x50000000, 0x4000, nullptr);
	EXPECT_EQ(page_count(p), 1);
	put_page(p);

	auto *io = area(0x60000000, 0x60002000, AREA_READ | AREA_WRITE | AREA_MAYREAD | AREA_SHARED);
	EXPECT_EQ(remap_pfn_range(io, 0x60000000, 0x80000, 0x2000, io->vm_page_prot), 0);
	EXPECT_TRUE(io->vm_flags & AREA_PFNMAP);
	EXPECT_EQ(io->vm_pgoff, 0x80000ul);
	EXPECT_TRUE(pte_special(pte(0x60001000)));
	unsigned long pfn = 0;
	EXPECT_EQ(follow_pfn(io, 0x60001000, &pfn), 0);
	EXPECT_EQ(pfn, 0x80001ul);
	EXPECT_EQ(pte_normal_page(io, 0x60001000, pte(0x60001000)), nullptr);
	EXPECT_EQ(zap_vma_ptes(io, 0x60000000, 0x2000), 0);
	EXPECT_TRUE(pte_none(pte(0x60001000)));
	EXPECT_EQ(follow_pfn(io, 0x60001000, &pfn), -EINVAL);
}

TEST_F(fault_test, fork_copy_write_protects_both_sides_of_a_private_area)
{
	auto *v = area(0x10000000, 0x10002000, ANON_RW);
	EXPECT_EQ(mm_fault_dispatch(&mm, v, 0x10000000, FREQ_WRITE), 0u);
	struct page *p = mapped(0x10000000);
	struct mm_struct child {};
	child_space(child, nullptr, nullptr, 0);
	EXPECT_EQ(fork_copy_page_tables(&child, &mm, v), 0);
	pte_t ce = pte(0x10000000, &child);
	EXPECT_EQ(pte_pfn(ce), page_to_pfn(p));
	EXPECT_FALSE(pte_writable(ce));
	// The parent's accessed bit comes along: the child's first read does
	// not fault for it.
	EXPECT_TRUE(pte_young(pte(0x10000000)));
	EXPECT_TRUE(pte_young(ce));
	EXPECT_FALSE(pte_writable(pte(0x10000000)));
	EXPECT_EQ(child.anon_rss, 1ul);
	EXPECT_EQ(page_mapcount(p), 2);
	// The parent's next write copies; the child keeps the page.
	EXPECT_EQ(mm_fault_dispatch(&mm, v, 0x10000000, FREQ_WRITE), FAULT_WRITE);
	EXPECT_NE(mapped(0x10000000), p);
	EXPECT_EQ(page_mapcount(p), 1);

	struct vm_area_struct cv = *v;
	cv.vm_mm = &child;
	cv.vm_next = nullptr;
	zap_page_range(&cv, cv.vm_start, cv.vm_end - cv.vm_start, nullptr);
	struct mmu_gather tlb;
	tlb_gather_mmu(&tlb, &child, 1);
	page_tables_free_range(&tlb, 0x10000000, 0x10002000, 0, 0);
	tlb_finish_mmu(&tlb, 0, 0);
	EXPECT_EQ(child.anon_rss, 0ul);
	std::free(child.pgd);
}

// Fork's copy a table at a time: the file pages of an area that shares a
// table with anonymous memory come along, young as the parent's (the
// child does not fault to set the bit), a table of file areas alone is
// left to faults, the anonymous pages are copy-on-write on both sides but
// the one under the parent's stack pointer, of which the child gets a
// copy. The exit's teardown takes the child's entries and tables in one
// walk and gives back every reference.
TEST_F(fault_test, fork_copies_whole_tables_and_the_teardown_gives_everything_back)
{
	auto *text = area(0x10000000, 0x10002000, FILE_RO, &file_ops, 0);
	auto *data = area(0x10004000, 0x10006000, ANON_RW);
	auto *lone = area(0x40000000, 0x40002000, FILE_RO, &file_ops, 2);
	EXPECT_EQ(mm_fault_dispatch(&mm, text, 0x10000000, 0), 0u);
	EXPECT_EQ(mm_fault_dispatch(&mm, text, 0x10001000, 0), 0u);
	EXPECT_EQ(mm_fault_dispatch(&mm, data, 0x10004000, FREQ_WRITE), 0u);
	EXPECT_EQ(mm_fault_dispatch(&mm, data, 0x10005000, FREQ_WRITE), 0u);
	EXPECT_EQ(mm_fault_dispatch(&mm, lone, 0x40000000, 0), 0u);
	std::memset(bytes(0x10004000), 'p', 16);
	std::memset(bytes(0x10005000), 's', 16);
	struct page *anon = mapped(0x10004000), *stack = mapped(0x10005000);
	pte_t stack_before = pte(0x10005000);

	struct mm_struct child {};
	struct vm_area_struct copies[3];
	struct vm_area_struct *const orig[] = {text, data, lone};
	child_space(child, copies, orig, 3);
	// The parent's stack pointer in the second data page.
	EXPECT_EQ(fork_copy_address_tables(&child, &mm, 0x10005ff0), 0);

	auto cpte = [&](unsigned long a) { return pte(a, &child); };
	EXPECT_EQ(child.nr_ptes, 1ul);
	for (unsigned long a : {0x10000000ul, 0x10001000ul}) {
		pte_t ce = cpte(a);
		EXPECT_EQ(pte_pfn(ce), pte_pfn(pte(a))) << std::hex << a;
		EXPECT_TRUE(pte_young(ce)) << std::hex << a;
		EXPECT_FALSE(pte_writable(ce)) << std::hex << a;
		EXPECT_EQ(page_mapcount(mapped(a)), 2) << std::hex << a;
	}
	EXPECT_EQ(child.file_rss, 2ul);
	EXPECT_EQ(child.anon_rss, 2ul);
	// The page under the stack pointer: a copy of the child's own, both
	// sides writable.
	EXPECT_EQ(pte(0x10005000), stack_before);
	EXPECT_EQ(page_mapcount(stack), 1);
	pte_t cs = cpte(0x10005000);
	ASSERT_TRUE(pte_present(cs));
	EXPECT_NE(pte_pfn(cs), page_to_pfn(stack));
	EXPECT_TRUE(pte_writable(cs) && pte_dirty(cs) && pte_young(cs));
	auto *cstack = (unsigned char *)page_address(pfn_to_page((unsigned long)pte_pfn(cs)));
	EXPECT_EQ(std::memcmp(cstack, bytes(0x10005000), PAGE_SIZE), 0);
	EXPECT_TRUE(PageAnon(pfn_to_page((unsigned long)pte_pfn(cs))));
	bytes(0x10005000)[0] = 'P';
	EXPECT_EQ(cstack[0], 's');
	pte_t ca = cpte(0x10004000);
	EXPECT_EQ(pte_pfn(ca), page_to_pfn(anon));
	EXPECT_FALSE(pte_writable(ca));
	EXPECT_TRUE(pte_young(ca));
	EXPECT_FALSE(pte_writable(pte(0x10004000)));
	EXPECT_TRUE(pte_none(cpte(0x40000000)));
	EXPECT_EQ(page_mapcount(mapped(0x40000000)), 1);

	// The parent's write copies; the child's page keeps what it had.
	EXPECT_EQ(mm_fault_dispatch(&mm, data, 0x10004000, FREQ_WRITE), FAULT_WRITE);
	EXPECT_NE(mapped(0x10004000), anon);
	bytes(0x10004000)[0] = 'q';
	EXPECT_EQ(((unsigned char *)page_address(anon))[0], 'p');
	EXPECT_EQ(page_mapcount(anon), 1);

	struct mmu_gather tlb;
	unsigned long accounted = 0;
	LIST_HEAD(tables);
	tlb_gather_mmu(&tlb, &child, 1);
	areas_teardown(&tlb, child.mmap, &accounted, &tables);
	EXPECT_EQ(child.nr_ptes, 0ul);
	EXPECT_EQ(((pgd_t *)child.pgd)[pgd_index(0x10000000)], 0ul);
	EXPECT_FALSE(list_empty(&tables));
	tlb_finish_mmu(&tlb, 0, ~0ul);
	page_tables_release(&tables);
	EXPECT_EQ(global_page_state(NR_PAGETABLE), tables_before + 2);
	EXPECT_EQ(child.file_rss, 0ul);
	EXPECT_EQ(child.anon_rss, 0ul);
	for (unsigned long a : {0x10000000ul, 0x10001000ul})
		EXPECT_EQ(page_mapcount(mapped(a)), 1) << std::hex << a;
	std::free(child.pgd);
}

// A parent with other threads copies no page at fork; page 0, which a
// space may map, is then copy-on-write like any other.
TEST_F(fault_test, fork_without_a_hot_page_leaves_page_zero_copy_on_write)
{
	auto *low = area(0x0, 0x1000, ANON_RW);
	EXPECT_EQ(mm_fault_dispatch(&mm, low, 0x0, FREQ_WRITE), 0u);
	struct page *zero = mapped(0x0);

	struct mm_struct child {};
	struct vm_area_struct copy;
	struct vm_area_struct *const orig[] = {low};
	child_space(child, &copy, orig, 1);
	EXPECT_EQ(fork_copy_address_tables(&child, &mm, FORK_NO_HOT_PAGE), 0);
	pte_t ce = pte(0x0, &child);
	ASSERT_TRUE(pte_present(ce));
	EXPECT_EQ(pte_pfn(ce), page_to_pfn(zero));
	EXPECT_FALSE(pte_writable(ce));
	EXPECT_FALSE(pte_writable(pte(0x0)));
	EXPECT_EQ(page_mapcount(zero), 2);
	EXPECT_EQ(child.anon_rss, 1ul);

	struct mmu_gather tlb;
	unsigned long accounted = 0;
	LIST_HEAD(tables);
	tlb_gather_mmu(&tlb, &child, 1);
	areas_teardown(&tlb, child.mmap, &accounted, &tables);
	tlb_finish_mmu(&tlb, 0, ~0ul);
	page_tables_release(&tables);
	EXPECT_EQ(page_mapcount(zero), 1);
	std::free(child.pgd);
}

} // namespace
