// kernel/fork_services.h: what process creation and address-space
// lifetime call in their neighbours (credentials, architecture thread
// state, System V semaphores, signals, memory areas, futexes).
#pragma once
#include <orvane/types.h>
#include <orvane/spinlock.h>

extern "C" {
struct task_struct;
struct trap_frame;
struct mm_struct;
struct vm_area_struct;
struct file;
struct completion;

void arch_prepare_fork_copy(struct task_struct *tsk);
int copy_thread(unsigned long clone_flags, unsigned long usp, unsigned long unused, struct task_struct *p,
		struct trap_frame *regs);

int sysv_sem_fork_copy(unsigned long clone_flags, struct task_struct *tsk);
void sysv_sem_exit(struct task_struct *tsk);

int force_sig(int sig, struct task_struct *p);
int profile_handoff_task(struct task_struct *task);
void wait_for_completion(struct completion *x);
void set_user_nice(struct task_struct *p, long nice);

void zone_kernel_stack_count(void *stack, int delta);
void vm_commit_counter_init(void);
int vm_commit_charge(struct mm_struct *mm, long pages, int admin);
extern s64 vm_committed_pages;
// The copy overwrites newmm's pointer without dropping a file it already held, so newmm must not
// own one on entry. A non-null file gains one reference for newmm.
void mm_exe_file_copy(struct mm_struct *newmm, struct mm_struct *oldmm);
// The caller keeps its own reference on file, since the mm takes a separate one. A null file just
// clears the association.
void mm_exe_file_replace(struct mm_struct *mm, struct file *file);
void vma_stat_account(struct mm_struct *mm, u32 flags, struct file *file, long pages);
void anon_vma_attach(struct vm_area_struct *vma);
void vma_prio_tree_link_alias(struct vm_area_struct *vma, struct vm_area_struct *old);
void vma_rbtree_link(struct mm_struct *mm, struct vm_area_struct *vma);
int fork_copy_page_tables(struct mm_struct *dst, struct mm_struct *src, struct vm_area_struct *vma);
void mm_teardown_mappings(struct mm_struct *mm);
void exit_aio(struct mm_struct *mm);
void swap_token_release(struct mm_struct *mm);
extern spinlock_t mm_swaplist_lock;

int kthread_should_stop(void);
void kthread_bind(struct task_struct *k, unsigned int cpu);

void futex_exit_robust_list(struct task_struct *tsk);
void futex_exit_pi_records(struct task_struct *tsk);
// Returns the number woken or a negative error; a zero bitset gives -EINVAL. Waiters whose
// wake_mask shares no bit with bitset are passed over and not counted. The limit is tested after
// each wake-up, so nr_wake 0 still wakes one matching waiter, while 2 stops after the second.
int futex_wake_waiters(u32 __user *uaddr, int shared, int nr_wake, u32 bitset);
}
