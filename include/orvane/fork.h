// include/orvane/fork.h: creating tasks (fork, vfork, clone, kernel
// threads), unshare and set_tid_address, and the task counters.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/spinlock.h>
#include <orvane/syscalls.h>

// The trace event a new child reports to a tracer of its parent.
#define PTRACE_EVENT_FORK 1
#define PTRACE_EVENT_VFORK 2
#define PTRACE_EVENT_CLONE 3
#define PTRACE_EVENT_VFORK_DONE 5

extern "C" {
struct task_struct;
struct trap_frame;
struct pid;
struct files_struct;
struct kmem_cache;

extern int thread_limit;
extern int thread_count;
extern unsigned long fork_count;
extern struct kmem_cache *task_struct_cachep;
extern struct kmem_cache *vm_area_cachep;
extern struct kmem_cache *mm_cachep;

long do_fork_task(unsigned long clone_flags, unsigned long stack_start, struct trap_frame *regs,
		  unsigned long stack_size, int __user *parent_tidptr, int __user *child_tidptr);
// do_fork_task from a frame of kernel mode (no trace event, no thread-id
// addresses, the frame's stack).
long do_fork_kernel(unsigned long clone_flags, struct trap_frame *regs);
struct task_struct *fork_copy_task(unsigned long clone_flags, unsigned long stack_start, struct trap_frame *regs,
				   unsigned long stack_size, int __user *child_tidptr, struct pid *pid, int trace);
int task_record_copy(struct task_struct *dst, struct task_struct *src);
int files_unshare_current(struct files_struct **displaced);
void free_task(struct task_struct *tsk);
int process_count_get(void);
// Thread-group leaders alive, the value process_count_get reports.
extern int process_counts;

void task_cache_init(unsigned long mempages);
void process_caches_init(void);
}
