// fs/exec_internal.h: what the exec files share among themselves.
#pragma once
#include <orvane/sched.h>
#include <orvane/signal.h>

struct binprm;

// Allows writing to the exec's file again, releases it and clears file.
void release_bprm_file(struct binprm *bprm);

// An argument or environment vector, and which space it and its strings
// are in: an execve's come from the caller's user memory, a kernel exec's
// (the init program, user-mode helpers, a script's interpreter) from ours.
struct exec_strv {
	bool kernel;
	union {
		const char __user *const __user *user;
		const char *const *kern;
	};
};

static inline struct exec_strv exec_strv_user(char __user *__user *v)
{
	struct exec_strv s = {};
	s.user = v;
	return s;
}

static inline struct exec_strv exec_strv_kernel(const char *const *v)
{
	struct exec_strv s = {};
	s.kernel = true;
	s.kern = v;
	return s;
}

// The strings of a vector up to a null entry: their number, -E2BIG past
// max, -EFAULT.
extern "C" int exec_strv_count(struct exec_strv v, int max);
// Copies the vector's first argc strings below bprm->arg_pos, last first.
extern "C" int exec_strv_copy(int argc, struct exec_strv v, struct binprm *bprm);

// The argument page the copies write into, held and mapped from one
// vector's copy to the next: the strings of a small exec share one page,
// which is looked up once.
struct exec_arg_cursor {
	struct page *page;
	char *kaddr;
	unsigned long kpos;
};
// exec_strv_copy through the cursor's page; the cursor keeps its page.
extern "C" int exec_strv_copy_at(struct exec_arg_cursor *c, int argc, struct exec_strv v, struct binprm *bprm);
// Lets the cursor's page go.
extern "C" void exec_arg_cursor_release(struct exec_arg_cursor *c);

// A SIGKILL waits for the caller: long copies stop for it.
static inline bool fatal_signal_pending_now()
{
	struct task_struct *t = current;
	return task_signal_pending(t) && (t->private_pending.signal[0] & (1u << (SIGKILL - 1)));
}
