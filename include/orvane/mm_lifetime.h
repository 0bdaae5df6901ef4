// include/orvane/mm_lifetime.h: an address space's life: a fresh one for
// exec, a copy for fork, users and references, and the deferred release of
// records dropped by the context switch.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/mm_types.h>
#include <orvane/sched.h>
#include <orvane/completion.h>

#define MMF_DUMPABLE_MASK 0x3u
#define MMF_DUMP_FILTER_SHIFT 2
#define MMF_DUMP_FILTER_MASK 0x1fcu
#define MMF_INIT_MASK 0x1ffu
#define MMF_DUMP_FILTER_DEFAULT 0x23u
// The dump flags of a new address space without a parent one.
#define MMF_DEFAULT_FLAGS (MMF_DUMP_FILTER_DEFAULT << MMF_DUMP_FILTER_SHIFT)
// Free-area cache of a fresh record.
#define TASK_UNMAPPED_BASE 0x30000000ul

extern "C" {
struct task_struct;
struct notifier_block;

extern struct mm_struct init_mm;
extern u32 default_dump_filter;
extern struct list_head deferred_mm_list;
extern struct task_struct *desched_task;

struct mm_struct *get_task_mm(struct task_struct *task);
void mmput(struct mm_struct *mm);
void __mmdrop(struct mm_struct *mm);
struct mm_struct *mm_struct_alloc_new(void);
struct mm_struct *mm_init_fresh(struct mm_struct *mm);
struct mm_struct *mm_dup_for_fork(struct task_struct *tsk);
void mm_release_for_task(struct task_struct *task, struct mm_struct *mm);
void mm_defer_drop(struct mm_struct *mm);
int desched_cpu_callback(struct notifier_block *nfb, unsigned long action, void *hcpu);
void desched_threads_start(void);
int desched_thread(void *unused);
int coredump_filter_option(char *val);
}

static inline void mmdrop(struct mm_struct *mm)
{
	if (atomic_dec_and_test(&mm->mm_refs))
		__mmdrop(mm);
}

// A vfork parent waiting on the task is let go.
static __always_inline void vfork_done_answer(struct task_struct *tsk)
{
	if (struct completion *vfork_done = tsk->transient.vfork_completion) {
		tsk->transient.vfork_completion = nullptr;
		complete(vfork_done);
	}
}

// mm_release_for_task with its tests in line, for the exit's own frame: a
// task with no robust list, priority-inheritance records or thread-id word
// to clear (a kernel thread) has at most its vfork completion to answer,
// which it does without the call. The rest goes the whole way, in order.
// The three tests are one: the two words and the list's head xor its
// address or'ed.
static __always_inline void mm_release_for_task_inline(struct task_struct *tsk, struct mm_struct *mm)
{
	if ((uintptr_t)tsk->robust_list_head | (uintptr_t)tsk->child_tid_clear_addr |
	    ((uintptr_t)tsk->pi_records.next ^ (uintptr_t)&tsk->pi_records)) {
		mm_release_for_task(tsk, mm);
		return;
	}
	vfork_done_answer(tsk);
}
