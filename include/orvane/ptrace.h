// include/orvane/ptrace.h: process tracing: who may inspect or attach to
// another task, the requests of the ptrace call and the platform's register
// access beneath them.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/syscalls.h>

// Access modes of the check.
#define PTRACE_MODE_READ 1
#define PTRACE_MODE_ATTACH 2

extern "C" {
struct task_struct;

// 0 when the caller may access the task in this mode, else -EPERM; the
// caller holds the task's lock.
int ptrace_access_check(struct task_struct *task, unsigned int mode);
// 1 when the caller may access the task in this mode, else 0.
int ptrace_access_allowed(struct task_struct *task, unsigned int mode);
}

#include <orvane/abi/ptrace.h>

// trace_flags of a task traced by the classic path, through the engine,
// and either way.
#define PT_PTRACED 0x1u
#define PT_UTRACED 0x1000u
#define PT_TRACED_ANY (PT_PTRACED | PT_UTRACED)
#define PT_PTRACE_CAP 0x8u

extern "C" {
struct trap_frame;
struct utrace_engine;

// Requests the platform does not handle itself.
int ptrace_request_generic(struct task_struct *child, long request, long addr, long data);
// Exit and wait.
void ptrace_tracer_exit(struct task_struct *tracer);
void ptrace_unlink(struct task_struct *task);
// tasklist_lock held for writing; true when the caller must release the
// dead task.
bool ptrace_tracer_detach_child(struct task_struct *tracer, struct task_struct *task);
void ptrace_link_to_tracer(struct task_struct *task, struct task_struct *tracer);
// The task stopped for its engine: its tracer hears of it.
void ptrace_stop_hook(struct task_struct *task);
// 0 when the caller traces the task and it is stopped (or kill is set), else
// -ESRCH.
int ptrace_check_stopped_child(struct task_struct *task, int kill);
int ptrace_write_block(struct task_struct *task, const void __user *src, unsigned long dst, int len);
int ptrace_read_block(struct task_struct *task, unsigned long src, void __user *dst, int len);

// The platform: register access, stepping and the system-call hooks.
long ptrace_reg_read(struct task_struct *task, unsigned int index);
int ptrace_reg_write(struct task_struct *task, unsigned int index, unsigned long value);
void ptrace_single_step_on(struct task_struct *task);
void ptrace_branch_step_on(struct task_struct *task);
void ptrace_step_off(struct task_struct *task);
int ptrace_debugreg_set(struct task_struct *task, unsigned long index, unsigned long value);
int arch_ptrace(struct task_struct *child, long request, long addr, long data);
// Prints of a call's number and arguments and of its result.
void syscall_entry_print(struct trap_frame *f);
void syscall_exit_print(struct trap_frame *f);

// Register sets as core files and register-set requests see them.
struct user_regset;
typedef int user_regset_active_fn(struct task_struct *target, const struct user_regset *regset);
typedef int user_regset_get_fn(struct task_struct *target, const struct user_regset *regset, unsigned int pos,
			       unsigned int count, void *kbuf, void __user *ubuf);
typedef int user_regset_set_fn(struct task_struct *target, const struct user_regset *regset, unsigned int pos,
			       unsigned int count, const void *kbuf, const void __user *ubuf);
struct user_regset {
	user_regset_get_fn *get;
	user_regset_set_fn *set;
	user_regset_active_fn *active;
	unsigned int n;
	unsigned int size;
	unsigned int align;
	unsigned int bias;
	unsigned int core_note_type;
};
struct user_regset_view {
	const char *name;
	const struct user_regset *regsets;
	unsigned int n;
	u32 e_flags;
	u16 e_machine;
	u8 ei_osabi;
};
const struct user_regset_view *task_user_regset_view(struct task_struct *task);
}
