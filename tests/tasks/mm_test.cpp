// Address spaces: the copy at fork, dump flags, users and references, the
// deferred release.
#include "task_fixture.h"
#include <orvane/slab.h>
#include <orvane/completion.h>
#include <orvane/swap.h>
#include <string>
#include <vector>

// Forks tasks and calls the address-space functions directly, then checks counts, lists and
// globals after each step. Two counts run through the tests: mmput gives up one of the users in
// mm_user_count, while mm_refs keeps the record itself alive until mmdrop. The dump filter
// default, the swap token, the deferred list and the release thread pointer are globals shared by
// all tests, so a test that changes one has to leave it as the next expects.
extern std::vector<std::string> fake_kthread_names;
extern int fake_kthread_fail;
extern "C" char fake_printk_last[512];
// Page directories outstanding (the host stand-in counts them).
extern "C" int fake_pgd_live;

namespace {

using AddressSpace = TasksTest;

// Appends at the tail without sorting, so callers add areas in ascending address order. Sizes
// count in 4 KiB pages: 0x10000 to 0x12000 adds 2 to total_vm.
struct vm_area_struct *add_area(struct mm_struct *mm, unsigned long start, unsigned long end, u32 flags)
{
	auto *v = (struct vm_area_struct *)kmem_cache_zalloc(vm_area_cachep, GFP_KERNEL);
	v->vm_mm = mm;
	v->vm_start = start;
	v->vm_end = end;
	v->vm_flags = flags;
	struct vm_area_struct **pp = &mm->mmap;
	while (*pp)
		pp = &(*pp)->vm_next;
	*pp = v;
	mm->map_count++;
	mm->total_vm += (end - start) >> 12;
	return v;
}

TEST_F(AddressSpace, fork_copies_areas_but_dontcopy_and_unlocks)
{
	// Taken after the parent has its directory, so the difference later counts the child's alone.
	int pgds = fake_pgd_live;
	struct mm_struct *mm = cur()->addr_space;
	add_area(mm, 0x10000, 0x12000, 0);
	add_area(mm, 0x20000, 0x24000, AREA_DONTCOPY);
	add_area(mm, 0x30000, 0x31000, AREA_LOCKED);
	// The value is 0x2cd; the child keeps the two low bits and the seven filter bits above them,
	// giving 0xcd.
	mm->dump_flags = 0x1 | (0x33 << 2) | 0x200; // 0x200 is not inherited

	struct task_struct *p = fork_copy_task(SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_FALSE(IS_ERR(p));
	struct mm_struct *c = p->addr_space;
	ASSERT_NE(c, mm);
	EXPECT_EQ(atomic_read(&c->mm_user_count), 1);
	EXPECT_EQ(atomic_read(&c->mm_refs), 1);
	EXPECT_EQ(c->map_count, 2);
	ASSERT_NE(c->mmap, nullptr);
	EXPECT_EQ(c->mmap->vm_start, 0x10000u);
	EXPECT_EQ(c->mmap->vm_mm, c);
	ASSERT_NE(c->mmap->vm_next, nullptr);
	EXPECT_EQ(c->mmap->vm_next->vm_start, 0x30000u);
	EXPECT_FALSE(c->mmap->vm_next->vm_flags & AREA_LOCKED);
	EXPECT_EQ(c->mmap->vm_next->vm_next, nullptr);
	// The parent has 2 + 4 + 1 = 7 pages; leaving out the 4 of the middle area gives 3.
	EXPECT_EQ(c->total_vm, 3u); // the do-not-copy area's pages are not counted
	EXPECT_EQ(c->hiwater_vm, 3u);
	EXPECT_EQ(c->locked_vm, 0u);
	EXPECT_EQ(c->dump_flags, 0x1u | (0x33u << 2));
	EXPECT_NE(c->pgd, mm->pgd);
	EXPECT_EQ(c->free_area_cache, TASK_UNMAPPED_BASE);
	EXPECT_EQ(mm->map_count, 3);
	EXPECT_EQ(fake_pgd_live, pgds + 1);
	release_task(p);
	EXPECT_EQ(fake_pgd_live, pgds);
}

TEST_F(AddressSpace, coredump_filter_sets_default_for_kernel_thread_children)
{
	u32 saved = default_dump_filter;
	char arg[] = "0x33";
	EXPECT_EQ(coredump_filter_option(arg), 1);
	struct mm_struct *own = cur()->addr_space;
	// With no current address space there are no flags to inherit, so the new one must take the
	// default just set.
	cur()->addr_space = nullptr; // a kernel thread starting a program
	struct mm_struct *mm = mm_struct_alloc_new();
	ASSERT_NE(mm, nullptr);
	EXPECT_EQ((mm->dump_flags >> 2) & 0x7f, 0x33u);
	EXPECT_EQ(mm->dump_flags & 3, 0u);
	EXPECT_EQ(mm->cached_hole_size, ~0ul);
	cur()->addr_space = own;
	mmput(mm);
	default_dump_filter = saved;
}

TEST_F(AddressSpace, get_task_mm_counts_users_and_refuses_kernel_threads)
{
	struct mm_struct *mm = get_task_mm(cur());
	EXPECT_EQ(mm, cur()->addr_space);
	EXPECT_EQ(atomic_read(&mm->mm_user_count), 2);
	// Back to one user, the task's own, which keeps mm valid for the rest of the test.
	mmput(mm);
	// The flag alone must cause the refusal, as addr_space is still set here.
	cur()->process_flags |= PF_KTHREAD;
	EXPECT_EQ(get_task_mm(cur()), nullptr);
	cur()->process_flags &= ~PF_KTHREAD;

	// A kernel-thread fork has no address space at all.
	cur()->addr_space = nullptr;
	// CLONE_VM normally shares the parent's space; here there is none to share, and the fork must
	// still succeed.
	struct task_struct *k = fork_copy_task(CLONE_VM | SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_FALSE(IS_ERR(k));
	EXPECT_EQ(k->addr_space, nullptr);
	EXPECT_EQ(k->active_addr_space, nullptr);
	cur()->addr_space = mm;
	release_task(k);
}

TEST_F(AddressSpace, references_outlive_users)
{
	struct mm_struct *mm = mm_struct_alloc_new();
	// The users together hold one reference, so this makes two and the mmput below leaves one.
	atomic_inc(&mm->mm_refs); // a borrower, such as a kernel thread
	mmput(mm);                // last user: mappings go, the record stays
	EXPECT_EQ(atomic_read(&mm->mm_refs), 1);
	mmdrop(mm);
}

TEST_F(AddressSpace, last_user_gives_up_the_swap_token)
{
	struct mm_struct *mm = mm_struct_alloc_new();
	struct mm_struct *other = mm_struct_alloc_new();
	grab_swap_token(mm);
	ASSERT_EQ(swap_token_mm, mm);
	// Two users now: the first mmput leaves one and the token stays, the last one clears it.
	atomic_inc(&mm->mm_user_count);
	mmput(mm); // a user remains
	EXPECT_EQ(swap_token_mm, mm);
	mmput(other); // another space's teardown leaves it alone
	EXPECT_EQ(swap_token_mm, mm);
	mmput(mm);
	EXPECT_EQ(swap_token_mm, nullptr);
}

TEST_F(AddressSpace, release_signals_vfork_and_clears_tid)
{
	struct task_struct *p = fork_copy_task(CLONE_VM | CLONE_VFORK | CLONE_CHILD_CLEARTID | SIGCHLD, 0, nullptr, 0,
					       (int *)0x1234, nullptr, 0);
	ASSERT_FALSE(IS_ERR(p));
	struct completion done;
	init_completion(&done);
	// The completion lives on this stack frame, so the release must both signal it and clear the
	// task's pointer to it.
	p->transient.vfork_completion = &done;
	p->process_flags |= PF_SIGNALED; // killed: the word is left alone
	mm_release_for_task(p, p->addr_space);
	EXPECT_EQ(done.done_count, 1u);
	EXPECT_EQ(p->transient.vfork_completion, nullptr);
	EXPECT_EQ(p->child_tid_clear_addr, nullptr);
	release_task(p);
}

TEST_F(AddressSpace, deferred_release_thread_and_queue)
{
	fake_kthread_names.clear();
	fake_kthread_fail = 1;
	// The CPU number travels in the pointer argument, hence the 0 in the message and in the thread
	// name further down.
	EXPECT_EQ(desched_cpu_callback(nullptr, 3, (void *)0L), 0x8002);
	EXPECT_NE(std::string(fake_printk_last).find("desched_thread for 0 failed"), std::string::npos);
	EXPECT_EQ(desched_task, nullptr);
	// Without the thread a dropped space waits on the list.
	struct mm_struct *mm = mm_struct_alloc_new();
	mm_defer_drop(mm);
	EXPECT_EQ(deferred_mm_list.next, &mm->deferred_link);
	// No thread exists to empty the queue, so the test does it by hand. Unlinking comes first, or
	// the list head would point into a freed record.
	list_del(&mm->deferred_link);
	__mmdrop(mm);

	desched_threads_start();
	ASSERT_EQ(fake_kthread_names.size(), 1u);
	EXPECT_EQ(fake_kthread_names[0], "desched/0");
	EXPECT_NE(desched_task, nullptr);
	EXPECT_EQ(desched_cpu_callback(nullptr, 2, (void *)0L), 1);
	desched_task = nullptr;
}

} // namespace
