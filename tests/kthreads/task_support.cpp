// kernel_thread, do_exit, kernel_wait4 and a fake program loader over the host
// task harness, for the kernel-thread and user-mode-helper tests.
#include "task_support.h"
#include "../sched/fifo_class.h"
#include <map>
#include "kheaders_prep.h"
#include <orvane/sched.h>
#include <orvane/completion.h>
#include <orvane/errno.h>


namespace kts {
int fork_error;
std::vector<exec_call> execs;
int exec_error;
int exec_exit_status;

namespace {
struct task_record {
	struct task_struct *t;
	bool dead;
	struct task_struct *reaper; // in wait4 for this one
};
std::map<int, task_record> by_pid;
int last_pid;

task_record *record_of(struct task_struct *t)
{
	for (auto &e : by_pid)
		if (e.second.t == t)
			return &e.second;
	return nullptr;
}
}

void reset()
{
	by_pid.clear();
	last_pid = 1;
	fork_error = 0;
	execs.clear();
	exec_error = 0;
	exec_exit_status = 0;
}

struct task_struct *task_of(int pid)
{
	auto it = by_pid.find(pid);
	return it == by_pid.end() ? nullptr : it->second.t;
}
}

extern "C" {

// As on the board: the thread runs fn and then exits with status 0.
long kernel_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
	if (kts::fork_error) {
		int err = kts::fork_error;
		kts::fork_error = 0;
		return err;
	}
	struct task_struct *t = host_task_create(get_current()->comm, [fn, arg] {
		fn(arg);
		do_exit(0);
	}, &test_fifo_class);
	if (!t)
		return -ENOMEM;
	int pid = ++kts::last_pid;
	t->thread_id = t->group_id = pid;
	kts::by_pid[pid] = {t, false, nullptr};
	if (flags & CLONE_VFORK) {
		struct completion vfork;
		init_completion(&vfork);
		t->transient.vfork_completion = &vfork;
		wait_for_completion(&vfork);
	}
	return pid;
}

// What the kernel threads rely on of the exit path: the status kept, the
// vfork completion signalled and cleared, a waiting parent woken.
void do_exit(long code)
{
	struct task_struct *t = get_current();
	t->inherited.exit_status = (u32)code;
	if (struct completion *c = t->transient.vfork_completion) {
		t->transient.vfork_completion = nullptr;
		complete(c);
	}
	if (auto *r = kts::record_of(t)) {
		r->dead = true;
		if (r->reaper)
			wake_up_process(r->reaper);
	}
	set_task_state(t, TASK_DEAD);
	schedule();
	std::abort();
}

long kernel_wait4(s32 pid, int *status, int)
{
	auto it = kts::by_pid.find(pid);
	if (it == kts::by_pid.end())
		return -ECHILD;
	kts::task_record &r = it->second;
	r.reaper = get_current();
	for (;;) {
		set_task_state(get_current(), TASK_INTERRUPTIBLE);
		if (r.dead)
			break;
		schedule();
	}
	set_task_state(get_current(), TASK_RUNNING);
	r.reaper = nullptr;
	if (status)
		*status = (int)r.t->inherited.exit_status;
	return pid;
}

int kernel_execve(const char *path, char *const argv[], char *const envp[])
{
	{
		// Scoped: a successful "exec" never returns to run destructors.
		kts::exec_call c;
		c.path = path;
		for (int i = 0; argv && argv[i]; i++)
			c.argv.push_back(argv[i]);
		for (int i = 0; envp && envp[i]; i++)
			c.envp.push_back(envp[i]);
		kts::execs.push_back(std::move(c));
	}
	if (kts::exec_error)
		return kts::exec_error;
	do_exit(kts::exec_exit_status);
}
}
