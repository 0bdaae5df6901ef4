// Weak stand-ins for the neighbours of process creation that are not built
// yet; each goes when its owner lands (see docs/status.md).
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/cred.h>
#include <orvane/slab.h>
#include <orvane/fs.h>
#include <orvane/fdtable.h>
#include <orvane/file.h>
#include <orvane/mm_types.h>
#include <orvane/completion.h>
#include <orvane/errno.h>
#include <orvane/string.h>
#include <orvane/compiler.h>
#include "fork_services.h"

extern "C" {

__weak struct user_struct root_user_record = {ATOMIC_INIT(2), ATOMIC_INIT(1), 0};

// Credentials: the effective capability set of the caller decides.
__weak int capable(int cap)
{
	const struct cred *c = current->cred;
	if (!c || cap < 0 || cap > 33)
		return 0;
	// Each word holds 32 capabilities: cap 33, the highest accepted, is bit 1 of word 1.
	if (!(c->cap_effective.cap[cap / 32] & (1u << (cap % 32))))
		return 0;
	current->process_flags |= PF_SUPERPRIV;
	return 1;
}

__weak int fork_copy_creds(struct task_struct *p, unsigned long clone_flags)
{
	struct cred *parent = (struct cred *)current->cred;
	if (!parent)
		return 0;
	if (clone_flags & CLONE_THREAD) {
		// One reference each for real_cred and cred, which task_creds_release drops separately.
		// The thread shares the parent's record, so the user gains a process but no further
		// __count.
		atomic_add(2, &parent->usage);
		p->real_cred = p->cred = parent;
		atomic_inc(&parent->user->processes);
		return 0;
	}
	if (clone_flags & CLONE_NEWUSER)
		return -EINVAL;
	auto *n = (struct cred *)kmalloc(sizeof(struct cred), GFP_KERNEL);
	if (!n)
		return -ENOMEM;
	memcpy(n, parent, sizeof(*n));
	// The memcpy also copied the parent's usage count, so it is set afresh for the two pointers
	// below.
	atomic_set(&n->usage, 2);
	// The new record carries its own pointer to the same user, which needs its own count.
	atomic_inc(&n->user->__count);
	atomic_inc(&n->user->processes);
	p->real_cred = p->cred = n;
	return 0;
}

static void cred_drop(const struct cred *c) { put_cred(c); }

__weak void task_creds_release(struct task_struct *p)
{
	const struct cred *real = p->real_cred, *cur = p->cred;
	// Both pointers are cleared before the puts, so the task never names a record that may already
	// be freed.
	p->real_cred = p->cred = nullptr;
	if (real)
		cred_drop(real);
	if (cur)
		cred_drop(cur);
}

// System V semaphores: no undo records exist yet.
__weak int sysv_sem_fork_copy(unsigned long, struct task_struct *) { return 0; }
__weak void sysv_sem_exit(struct task_struct *) {}

// Signals.
__weak void recalc_sigpending(void)
{
	struct task_struct *t = current;
	bool pending = false;
	for (int i = 0; i < 2; i++) {
		u32 set = t->private_pending.signal[i];
		if (t->group_signals)
			set |= t->group_signals->group_pending.signal[i];
		// A blocked signal stays in its pending set but does not raise the flag; private and group
		// signals are merged first, so either source is enough.
		if (set & ~t->blocked_set.sig[i])
			pending = true;
	}
	if (pending)
		set_tsk_thread_flag(t, TIF_SIGPENDING);
	else
		clear_tsk_thread_flag(t, TIF_SIGPENDING);
}
__weak enum hrtimer_restart itimer_real_expire(struct hrtimer *) { return HRTIMER_NORESTART; }
__weak int force_sig(int sig, struct task_struct *p)
{
	// Signals count from 1, bits from 0: signal 9 is bit 8 of word 0, signal 33 bit 0 of word 1. A
	// sig of 0 has no bit and must not be passed.
	p->private_pending.signal[(sig - 1) / 32] |= 1u << ((sig - 1) % 32);
	set_tsk_thread_flag(p, TIF_SIGPENDING);
	return 0;
}
__weak int profile_handoff_task(struct task_struct *) { return 0; }

// Memory management.
__weak s64 vm_committed_pages;
__weak spinlock_t mm_swaplist_lock;
__weak void zone_kernel_stack_count(void *, int) {}
__weak void vm_commit_counter_init(void) { vm_committed_pages = 0; }
__weak int vm_commit_charge(struct mm_struct *, long pages, int)
{
	// The charge is added without comparing it to a limit, so it always succeeds; a negative count
	// lowers the total.
	vm_committed_pages += pages;
	return 0;
}
__weak void mm_exe_file_copy(struct mm_struct *newmm, struct mm_struct *oldmm)
{
	newmm->exe_file = oldmm->exe_file;
	if (newmm->exe_file)
		get_file(newmm->exe_file);
}
__weak void mm_exe_file_replace(struct mm_struct *mm, struct file *file)
{
	// The new reference is taken before the old one is dropped. If file is already mm's exe_file,
	// dropping first could release its last reference.
	if (file)
		get_file(file);
	if (mm->exe_file)
		fput(mm->exe_file);
	mm->exe_file = file;
}
__weak void vma_stat_account(struct mm_struct *, u32, struct file *, long) {}
__weak void anon_vma_attach(struct vm_area_struct *) {}
__weak void vma_prio_tree_link_alias(struct vm_area_struct *, struct vm_area_struct *) {}
__weak void vma_rbtree_link(struct mm_struct *, struct vm_area_struct *) {}
__weak int fork_copy_page_tables(struct mm_struct *, struct mm_struct *, struct vm_area_struct *) { return 0; }
extern struct kmem_cache *vm_area_cachep;
__weak void mm_teardown_mappings(struct mm_struct *mm)
{
	struct vm_area_struct *vma = mm->mmap;
	while (vma) {
		// The link is read now because vma is freed before the loop advances.
		struct vm_area_struct *next = vma->vm_next;
		// The close hook runs while the area and its file reference still exist, so it may use
		// both.
		if (vma->vm_ops && vma->vm_ops->close)
			vma->vm_ops->close(vma);
		if (vma->vm_file)
			fput(vma->vm_file);
		kmem_cache_free(vm_area_cachep, vma);
		vma = next;
	}
	// With the list empty, a repeated call finds nothing to free twice.
	mm->mmap = nullptr;
	mm->map_count = 0;
	mm->total_vm = 0;
}
__weak void exit_aio(struct mm_struct *) {}
__weak void swap_token_release(struct mm_struct *) {}

// Futexes.
__weak void futex_exit_robust_list(struct task_struct *) {}
__weak void futex_exit_pi_records(struct task_struct *) {}
// The non-weak definition in kernel/futex.cpp takes precedence when both are linked; this one
// reports that nobody was woken.
__weak int futex_wake_waiters(u32 __user *, int, int, u32) { return 0; }

}
