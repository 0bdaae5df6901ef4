// Address-space lifetime: fresh records for exec, copies for fork, the
// user and reference counts, and the deferred release of records whose
// last reference went at a context switch.
#include <orvane/mm_lifetime.h>
#include <orvane/fork.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/bug.h>
#include <orvane/printk.h>
#include <orvane/kthread.h>
#include <orvane/kstrtox.h>
#include <orvane/notifier.h>
#include <orvane/completion.h>
#include <orvane/uaccess.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <asm/tlbflush.h>
#include <orvane/init.h>
#include <asm/mmu_context.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <orvane/sem.h>
#include <orvane/signal.h>
#include <orvane/profile.h>
#include <orvane/mm.h>
#include <orvane/dcache.h>
#include <orvane/rmap.h>
#include <orvane/swap.h>
#include <orvane/aio.h>
#include <orvane/futex.h>
#include <asm/processor.h>
#include <asm/ptrace.h>


extern "C" {

u32 default_dump_filter = MMF_DEFAULT_FLAGS;
LIST_HEAD(deferred_mm_list);
struct task_struct *desched_task;

constinit struct mm_struct init_mm = {
	.mmap = nullptr,
	.mm_rb = {},
	.mmap_cache = nullptr,
	.pgd = kernel_page_directory,
	.mm_user_count = ATOMIC_INIT(2),
	.mm_refs = ATOMIC_INIT(1),
	.map_count = 0,
	.mmap_sem = __ANON_RWSEM_INITIALIZER(init_mm.mmap_sem),
	.page_table_lock = __SPIN_LOCK_UNLOCKED(init_mm.page_table_lock),
	.mmlist = LIST_HEAD_INIT(init_mm.mmlist),
	.file_rss = 0, .anon_rss = 0, .hiwater_rss = 0, .hiwater_vm = 0, .total_vm = 0, .locked_vm = 0,
	.nr_ptes = 0,
	.def_flags = 0,
	.free_area_cache = TASK_UNMAPPED_BASE,
	.cached_hole_size = ~0ul,
	.deferred_link = LIST_HEAD_INIT(init_mm.deferred_link),
	.faultstamp = 0,
	.token_priority = 0,
	.last_interval = 0,
	.dump_flags = MMF_DEFAULT_FLAGS,
	.core_state = nullptr,
	.ioctx_lock = __SPIN_LOCK_UNLOCKED(init_mm.ioctx_lock),
	.ioctx_list = LIST_HEAD_INIT(init_mm.ioctx_list),
	.exe_file = nullptr,
	.binfmt = nullptr,
	.vdso_base = 0,
	.brk = 0,
	.context = {MMU_NO_CONTEXT, 0},
};

}

extern "C" struct mm_struct *mm_init_fresh(struct mm_struct *mm)
{
	atomic_set(&mm->mm_user_count, 1);
	atomic_set(&mm->mm_refs, 1);
	init_anon_rwsem(&mm->mmap_sem);
	INIT_LIST_HEAD(&mm->mmlist);
	struct mm_struct *parent = current->addr_space;
	mm->dump_flags = parent ? parent->dump_flags & MMF_INIT_MASK : default_dump_filter;
	mm->core_state = nullptr;
	mm->nr_ptes = 0;
	mm->file_rss = 0;
	mm->anon_rss = 0;
	spin_lock_init(&mm->page_table_lock);
	mm->free_area_cache = TASK_UNMAPPED_BASE;
	mm->cached_hole_size = ~0ul;
	spin_lock_init(&mm->ioctx_lock);
	INIT_LIST_HEAD(&mm->ioctx_list);
	INIT_LIST_HEAD(&mm->deferred_link);
	mm->pgd = pgd_table_alloc();
	if (!mm->pgd) {
		kmem_cache_free(mm_cachep, mm);
		return nullptr;
	}
	mm->def_flags = 0;
	return mm;
}

extern "C" struct mm_struct *mm_struct_alloc_new(void)
{
	auto *mm = (struct mm_struct *)kmem_cache_alloc(mm_cachep, GFP_KERNEL);
	if (!mm)
		return nullptr;
	memset(mm, 0, sizeof(*mm));
	if (!mm_init_fresh(mm))
		return nullptr;
	mmu_context_init_new(current, &mm->context);
	return mm;
}

// Copies the parent's areas in address order into the new space. Each
// copy goes at the right end of the tree (the areas come in order), and
// a run of areas of one file (a program's text, data and the like) takes
// the file's tree lock once.
static int dup_mmap(struct mm_struct *mm, struct mm_struct *oldmm)
	// holds a file's tree lock from one copied area to the next of the same file
	NO_THREAD_SAFETY_ANALYSIS
{
	int retval = 0;
	anon_down_write(&oldmm->mmap_sem);
	anon_down_write(&mm->mmap_sem); // nested: nobody else knows mm yet

	mm_exe_file_copy(mm, oldmm);
	mm->locked_vm = 0;
	mm->mmap = nullptr;
	mm->mmap_cache = nullptr;
	mm->mm_rb = {};
	mm->map_count = 0;

	// The copies' records first, so that no lock is held across an
	// allocation that may sleep.
	struct vm_area_struct *fresh = nullptr;
	for (struct vm_area_struct *mpnt = oldmm->mmap; mpnt; mpnt = mpnt->vm_next) {
		if (mpnt->vm_flags & AREA_DONTCOPY)
			continue;
		auto *tmp = (struct vm_area_struct *)kmem_cache_alloc(vm_area_cachep, GFP_KERNEL);
		if (!tmp) {
			retval = -ENOMEM;
			break;
		}
		tmp->vm_next = fresh;
		fresh = tmp;
	}

	struct vm_area_struct **pprev = &mm->mmap, *prev = nullptr;
	struct address_space *locked = nullptr;
	for (struct vm_area_struct *mpnt = oldmm->mmap; mpnt && !retval; mpnt = mpnt->vm_next) {
		unsigned long pages = (mpnt->vm_end - mpnt->vm_start) >> PAGE_SHIFT;
		if (mpnt->vm_flags & AREA_DONTCOPY) {
			mm->total_vm -= pages;
			vma_stat_account(mm, mpnt->vm_flags, mpnt->vm_file, -(long)pages);
			continue;
		}
		if ((mpnt->vm_flags & AREA_ACCOUNT) && vm_commit_charge(mm, (long)pages, 0)) {
			retval = -ENOMEM;
			break;
		}
		struct vm_area_struct *tmp = fresh;
		fresh = fresh->vm_next;
		*tmp = *mpnt;
		tmp->vm_mm = mm;
		tmp->vm_flags &= ~AREA_LOCKED;
		tmp->vm_next = nullptr;
		tmp->vm_prev = prev;
		anon_vma_attach(tmp);
		struct file *file = tmp->vm_file;
		struct address_space *mapping = file ? file->f_mapping : nullptr;
		if (locked && locked != mapping) {
			spin_unlock(&locked->i_mmap_lock);
			locked = nullptr;
		}
		if (file) {
			get_file(file);
			// The copy sits next to its original in the file's tree.
			if (!locked) {
				spin_lock(&mapping->i_mmap_lock);
				locked = mapping;
			}
			if (tmp->vm_flags & AREA_DENYWRITE)
				atomic_dec(&file->f_path.dentry->d_inode->i_writecount);
			if (tmp->vm_flags & AREA_SHARED)
				mapping->i_mmap_writable++;
			if (tmp->vm_flags & AREA_NONLINEAR)
				list_add(&tmp->shared.vm_set.list, &mpnt->shared.vm_set.list);
			else
				vma_prio_tree_link_alias(tmp, mpnt);
		}
		*pprev = tmp;
		pprev = &tmp->vm_next;
		// The last copy so far is the rightmost node: the new one is its
		// right child.
		rb_link_node(&tmp->vm_rb, prev ? &prev->vm_rb : nullptr, prev ? &prev->vm_rb.rb_right : &mm->mm_rb.rb_node);
		rb_insert_color(&tmp->vm_rb, &mm->mm_rb);
		prev = tmp;
		mm->map_count++;
		if (tmp->vm_ops && tmp->vm_ops->open) {
			if (locked) {
				spin_unlock(&locked->i_mmap_lock);
				locked = nullptr;
			}
			tmp->vm_ops->open(tmp);
		}
	}
	if (locked)
		spin_unlock(&locked->i_mmap_lock);
	while (fresh) {
		struct vm_area_struct *tmp = fresh;
		fresh = fresh->vm_next;
		kmem_cache_free(vm_area_cachep, tmp);
	}
	// The entries, a table at a time over all the areas. The page under
	// the stack pointer of a parent alone in its space is copied at once:
	// both sides write it first thing (no other thread can meanwhile).
	if (!retval) {
		struct trap_frame *regs = current->thread.user_frame;
		bool alone = regs && atomic_read(&oldmm->mm_user_count) == 1;
		unsigned long hot = alone ? user_stack_pointer(regs) & PAGE_MASK : FORK_NO_HOT_PAGE;
		retval = fork_copy_address_tables(mm, oldmm, hot);
	}
	// The parent's writable private pages are read-only now.
	local_flush_tlb_mm(&oldmm->context);
	anon_up_write(&mm->mmap_sem);
	anon_up_write(&oldmm->mmap_sem);
	return retval;
}

extern "C" struct mm_struct *mm_dup_for_fork(struct task_struct *tsk)
{
	struct mm_struct *oldmm = current->addr_space;
	if (!oldmm)
		return nullptr;
	auto *mm = (struct mm_struct *)kmem_cache_alloc(mm_cachep, GFP_KERNEL);
	if (!mm)
		return nullptr;
	memcpy(mm, oldmm, sizeof(*mm));
	// The copy must not claim the parent's PID, not even for a moment.
	mmu_context_init_new(tsk, &mm->context);
	mm->token_priority = 0;
	mm->last_interval = 0;
	if (!mm_init_fresh(mm))
		return nullptr;

	if (dup_mmap(mm, oldmm)) {
		mm->binfmt = nullptr; // not pinned yet
		mmput(mm);
		return nullptr;
	}
	mm->hiwater_rss = mm->file_rss + mm->anon_rss;
	mm->hiwater_vm = mm->total_vm;
	return mm;
}

extern "C" void __mmdrop(struct mm_struct *mm)
{
	BUG_ON(mm == &init_mm);
	pgd_table_free((pgd_t *)mm->pgd);
	mmu_context_release(&mm->context);
	kmem_cache_free(mm_cachep, mm);
}
EXPORT_SYMBOL(__mmdrop);

extern "C" void mmput(struct mm_struct *mm)
{
	if (!atomic_dec_and_test(&mm->mm_user_count))
		return;
	exit_aio(mm);
	mm_teardown_mappings(mm);
	mm_exe_file_replace(mm, nullptr);
	if (!list_empty(&mm->mmlist)) {
		spin_lock(&mm_swaplist_lock);
		list_del_init(&mm->mmlist);
		spin_unlock(&mm_swaplist_lock);
	}
	put_swap_token(mm);
	mmdrop(mm);
}
EXPORT_SYMBOL(mmput);

extern "C" struct mm_struct *get_task_mm(struct task_struct *task)
{
	spin_lock(&task->alloc_lock);
	struct mm_struct *mm = task->addr_space;
	if (mm) {
		if (task->process_flags & PF_KTHREAD)
			mm = nullptr; // a borrowed space is not the thread's to hand out
		else
			atomic_inc(&mm->mm_user_count);
	}
	spin_unlock(&task->alloc_lock);
	return mm;
}
EXPORT_SYMBOL(get_task_mm);

extern "C" void mm_release_for_task(struct task_struct *tsk, struct mm_struct *mm)
{
	if (tsk->robust_list_head) {
		futex_exit_robust_list(tsk);
		tsk->robust_list_head = nullptr;
	}
	if (!list_empty(&tsk->pi_records))
		futex_exit_pi_records(tsk);

	vfork_done_answer(tsk);

	// A thread library waits on this word for the thread to be gone, with
	// or without the private flag: the wake is a plain one, which reaches
	// both kinds of waiter on a private mapping and every process mapping
	// a shared one. A task killed by a signal, or the last user, has
	// nobody to tell.
	if (tsk->child_tid_clear_addr) {
		if (!(tsk->process_flags & PF_SIGNALED) && atomic_read(&mm->mm_user_count) > 1) {
			int __user *addr = (int __user *)tsk->child_tid_clear_addr;
			(void)put_user(0, addr);
			futex_wake_waiters((u32 __user *)addr, 1, 1, FUTEX_BITSET_MATCH_ANY);
		}
		tsk->child_tid_clear_addr = nullptr;
	}
}

extern "C" void mm_defer_drop(struct mm_struct *mm)
{
	list_add_tail(&mm->deferred_link, &deferred_mm_list);
	if (desched_task)
		wake_up_process(desched_task);
}

extern "C" int desched_thread(void *)
{
	set_user_nice(current, -10);
	current->process_flags |= PF_NOFREEZE;
	current->extra_flags |= XF_DEFERRED_OR_SOFTIRQ;

	set_task_state(current, TASK_INTERRUPTIBLE);
	while (!kthread_should_stop()) {
		// Only the switch tail and this thread touch the list, on one
		// processor without kernel preemption: no lock.
		while (!list_empty(&deferred_mm_list)) {
			set_task_state(current, TASK_RUNNING);
			struct mm_struct *mm = container_of(deferred_mm_list.next, struct mm_struct, deferred_link);
			list_del(&mm->deferred_link);
			__mmdrop(mm);
		}
		schedule();
		set_task_state(current, TASK_INTERRUPTIBLE);
	}
	set_task_state(current, TASK_RUNNING);
	return 0;
}

extern "C" int desched_cpu_callback(struct notifier_block *, unsigned long action, void *hcpu)
{
	int cpu = (int)(long)hcpu;
	switch (action) {
	case CPU_UP_PREPARE: {
		BUG_ON(desched_task);
		INIT_LIST_HEAD(&deferred_mm_list);
		struct task_struct *p = kthread_create(desched_thread, hcpu, "desched/%d", cpu);
		if (IS_ERR(p)) {
			printk("desched_thread for %i failed\n", cpu);
			return NOTIFY_BAD;
		}
		desched_task = p;
		kthread_bind(p, cpu);
		break;
	}
	case CPU_ONLINE:
		if (desched_task)
			wake_up_process(desched_task);
		break;
	}
	return NOTIFY_OK;
}

extern "C" void desched_threads_start(void)
{
	desched_cpu_callback(nullptr, CPU_UP_PREPARE, (void *)0L);
	desched_cpu_callback(nullptr, CPU_ONLINE, (void *)0L);
}

extern "C" int coredump_filter_option(char *val)
{
	unsigned long filter = simple_strtoul(val, nullptr, 0);
	default_dump_filter = (u32)((filter << MMF_DUMP_FILTER_SHIFT) & MMF_DUMP_FILTER_MASK);
	return 1;
}
__setup("coredump_filter=", coredump_filter_option);
