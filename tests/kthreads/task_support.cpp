// kernel_thread, do_exit, kernel_wait4 and a fake program loader over the host
// task harness, for the kernel-thread and user-mode-helper tests. A thread
// runs on its own copy of its parent's credentials, as after a fork.
#include "task_support.h"
#include "../sched/fifo_class.h"
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include "kheaders_prep.h"
#include <orvane/sched.h>
#include <orvane/completion.h>
#include <orvane/errno.h>
#include <orvane/cred.h>
#include <orvane/kthread.h>
#include <orvane/list.h>


extern "C" {
extern struct list_head kthread_request_list;
long kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
}

namespace kts {
void boot_with_kthreadd()
{
	cred_cache_init();
	fifo_class_reset();
	host_sched_boot(&test_fifo_class);
	reset();
	kthread_creator_task = nullptr;
	INIT_LIST_HEAD(&kthread_request_list);
	kernel_thread(kthreadd, nullptr, CLONE_FS | CLONE_FILES);
	ASSERT_TRUE(host_sched_run_until_idle());
}

namespace {
void run_to_end(std::function<void()> body, unsigned max_ticks, bool as_caller)
{
	bool done = false;
	struct task_struct *t = host_task_create(
		"test",
		[&] {
			body();
			done = true;
		},
		&test_fifo_class);
	if (as_caller && get_current()->fs) {
		t->files = get_current()->files;
		t->fs = get_current()->fs;
		t->namespaces = get_current()->namespaces;
		t->cred = t->real_cred = get_current()->cred;
	}
	for (unsigned i = 0;; i++) {
		ASSERT_TRUE(host_sched_run_until_idle());
		if (done)
			return;
		ASSERT_LT(i, max_ticks) << "the test task never finished";
		host_timer_tick();
	}
}
} // namespace

void drive(std::function<void()> body, unsigned max_ticks) { run_to_end(std::move(body), max_ticks, false); }

void drive_as_caller(std::function<void()> body, unsigned max_ticks)
{
	run_to_end(std::move(body), max_ticks, true);
}

::testing::Environment *scheduler_end()
{
	class SchedulerEnd : public ::testing::Environment {
	public:
		void TearDown() override
		{
			release();
			host_sched_release();
			kthread_creator_task = nullptr;
		}
	};
	return new SchedulerEnd;
}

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

// The exit and the reap in one, for the credentials: the user's process
// count and the task's references go.
static void creds_drop(struct task_struct *t)
{
	if (t->real_cred && t->real_cred->user)
		atomic_dec(&t->real_cred->user->processes);
	task_creds_release(t);
}

void release()
{
	for (auto &e : by_pid)
		if (!e.second.dead)
			creds_drop(e.second.t);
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
	auto forked = std::make_shared<bool>(true);
	struct task_struct *t = host_task_create(get_current()->comm, [fn, arg, forked] {
		if (*forked)
			fn(arg);
		do_exit(0);
	}, &test_fifo_class);
	if (!t)
		return -ENOMEM;
	// A fixture may leave the boot task without credentials; its threads
	// have none either.
	if (get_current()->real_cred) {
		if (int err = fork_copy_creds(t, flags)) {
			*forked = false; // a fork that failed: the task only ends
			return err;
		}
	}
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
	kts::creds_drop(t);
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
		if (const struct cred *cr = get_current()->cred) {
			c.euid = cr->euid;
			c.cap_effective = cr->cap_effective;
		}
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
