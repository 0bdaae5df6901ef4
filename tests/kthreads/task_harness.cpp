// Cooperative tasks for the host tests: the scheduler calls the kernel code
// makes (schedule, wake-ups, states), kernel_thread and do_exit, the
// completions, and a fake program loader. Stack switches are announced to
// AddressSanitizer.
#include "task_harness.h"
#include <pthread.h>
#include <sanitizer/common_interface_defs.h>
#include <ucontext.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include "kheaders_prep.h"
#include <orvane/sched.h>
#include <orvane/completion.h>
#include <orvane/wait.h>
#include <orvane/timer.h>
#include <orvane/errno.h>

extern "C" {
__attribute__((noreturn)) void do_exit(long code);
void wait_for_completion(struct completion *x);
void global_tick(unsigned long ticks);
}

namespace {
constexpr size_t EXEC_STACK = 256 * 1024;

// Owns t, info and stack, which free_task releases. The test body's stack stays null because it
// runs on the thread's own; stack_bottom and stack_size still describe that one for
// AddressSanitizer.
struct htask {
	task_struct *t;
	void *info; // the task_stack_info block the kernel code reads
	ucontext_t ctx;
	void *stack;
	const void *stack_bottom;
	size_t stack_size;
	void *fake_stack;
	int (*fn)(void *);
	void *arg;
	bool dead;
	htask *reaper; // a task in wait4 for this one
};

// Entry 0 is the test body. Dead tasks stay listed until teardown, so their pid and exit status
// can still be looked up.
std::vector<htask *> tasks;
std::deque<htask *> runq;
htask *cur;
int next_pid;

htask *find(const task_struct *t)
{
	for (auto *h : tasks)
		if (h->t == t)
			return h;
	return nullptr;
}

htask *new_task(const char *name)
{
	auto *h = new htask();
	h->t = (task_struct *)std::calloc(1, sizeof(task_struct));
	h->info = std::aligned_alloc(THREAD_SIZE, THREAD_SIZE);
	std::memset(h->info, 0, THREAD_SIZE);
	((task_stack_info *)h->info)->task = h->t;
	h->t->kernel_stack = h->info;
	// Counting restarts at teardown, so the test body gets pid 1 and the first spawned task 2.
	h->t->thread_id = h->t->group_id = ++next_pid;
	atomic_set(&h->t->ref_count, 1);
	std::strncpy(h->t->comm, name, sizeof(h->t->comm) - 1);
	tasks.push_back(h);
	return h;
}

void free_task(htask *h)
{
	std::free(h->t);
	std::free(h->info);
	std::free(h->stack);
	delete h;
}

void switch_to(htask *next)
{
	htask *prev = cur;
	if (prev == next)
		return;
	cur = next;
	// A null save slot tells AddressSanitizer that the dead task never resumes and its fake stack
	// can go.
	__sanitizer_start_switch_fiber(prev->dead ? nullptr : &prev->fake_stack, next->stack_bottom, next->stack_size);
	swapcontext(&prev->ctx, &next->ctx);
	// Reached only when prev is resumed. By then cur names prev again, so this restores its own
	// fake stack.
	__sanitizer_finish_switch_fiber(cur->fake_stack, nullptr, nullptr);
}

void enqueue(htask *h)
{
	// A task woken after marking itself asleep but before schedule() is already queued when
	// schedule() queues it again; the queue must hold it once.
	for (auto *q : runq)
		if (q == h)
			return;
	runq.push_back(h);
}

void idle_tick()
{
	global_tick(1);
	timer_run_softirq(nullptr);
}

void task_entry()
{
	// A fresh stack has no saved fake stack to restore, hence the null.
	__sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
	htask *me = cur;
	me->fn(me->arg);
	// uc_link is null, so returning from here would end the whole thread. The status is 0 whatever
	// fn returned.
	do_exit(0);
}
}

namespace harness {
std::vector<exec_call> execs;
int fork_error;
int exec_error;
int exec_exit_status;
std::function<void()> exec_hook;

void reset()
{
	teardown();
	htask *h = new_task("test");
	pthread_attr_t attr;
	// AddressSanitizer needs the bounds of the stack the test body already runs on, for switches
	// back to it.
	pthread_getattr_np(pthread_self(), &attr);
	void *addr;
	size_t size;
	pthread_attr_getstack(&attr, &addr, &size);
	pthread_attr_destroy(&attr);
	h->stack_bottom = addr;
	h->stack_size = size;
	cur = h;
	execs.clear();
	fork_error = 0;
	exec_error = 0;
	exec_exit_status = 0;
	exec_hook = nullptr;
}

void teardown()
{
	// Another task would free the very stack it is running on.
	if (cur && cur != (tasks.empty() ? nullptr : tasks[0])) {
		std::fprintf(stderr, "harness: teardown from a task other than the test body\n");
		std::abort();
	}
	for (auto *h : tasks)
		free_task(h);
	tasks.clear();
	runq.clear();
	cur = nullptr;
	next_pid = 0;
}

int spawn(int (*fn)(void *), void *arg, unsigned long)
{
	htask *h = new_task(cur ? cur->t->comm : "task");
	h->fn = fn;
	h->arg = arg;
	h->stack = std::malloc(EXEC_STACK);
	h->stack_bottom = h->stack;
	h->stack_size = EXEC_STACK;
	getcontext(&h->ctx);
	h->ctx.uc_stack.ss_sp = h->stack;
	h->ctx.uc_stack.ss_size = EXEC_STACK;
	h->ctx.uc_link = nullptr;
	makecontext(&h->ctx, task_entry, 0);
	// Only queued: the task starts when somebody calls schedule(), so the caller can still fill in
	// its fields.
	enqueue(h);
	return h->t->thread_id;
}

task_struct *task_of(int pid)
{
	for (auto *h : tasks)
		if (h->t->thread_id == pid)
			return h->t;
	return nullptr;
}

int settle()
{
	int n = 0;
	// The caller goes to the back each time. With A and B queued and both falling asleep, one
	// schedule() runs both and the result is 1. The clock stands still because the caller keeps
	// the queue non-empty.
	while (!runq.empty()) {
		set_task_state(cur->t, TASK_RUNNING);
		schedule();
		n++;
	}
	return n;
}

void sleep_ticks(unsigned n)
{
	// Lets runnable tasks start their own sleeps before the first tick is counted.
	settle();
	while (n--) {
		idle_tick();
		settle();
	}
}

void send_signal(task_struct *t, int sig)
{
	// Signal n is bit n - 1 counted across the two words: 9 sets bit 8 of the first, 33 sets bit 0
	// of the second.
	if (sig <= 32)
		t->private_pending.signal[0] |= 1u << (sig - 1);
	else
		t->private_pending.signal[1] |= 1u << (sig - 33);
	set_tsk_thread_flag(t, TIF_SIGPENDING);
	wake_up_process(t);
}
}

extern "C" {

// Before the first test (static set-up) a zeroed boot task stands in.
alignas(THREAD_SIZE) static char boot_info[THREAD_SIZE];
static char boot_task[sizeof(task_struct)] alignas(task_struct);

task_struct *get_current(void) { return cur ? cur->t : (task_struct *)boot_task; }
s32 *preempt_count_ptr(void)
{
	return &((task_stack_info *)(cur ? cur->info : boot_info))->preempt_count;
}

void set_task_state(task_struct *t, long state) { __atomic_store_n(&t->run_state, (s32)state, __ATOMIC_SEQ_CST); }

int wake_up_process(task_struct *t)
{
	htask *h = find(t);
	if (!h || h->dead || t->run_state == TASK_RUNNING)
		return 0;
	t->run_state = TASK_RUNNING;
	enqueue(h);
	return 1;
}

// The current task goes to the back when it stays runnable; with nothing
// else to run, time passes until a timer wakes somebody.
void schedule(void)
{
	htask *prev = cur;
	if (prev->t->run_state == TASK_RUNNING && !prev->dead)
		enqueue(prev);
	// The sleeper itself may be the one a timer wakes; switch_to then returns at once.
	for (int ticks = 0; runq.empty(); ticks++) {
		if (ticks > 1000000) {
			std::fprintf(stderr, "harness: every task sleeps and no timer wakes one\n");
			std::abort();
		}
		idle_tick();
	}
	htask *next = runq.front();
	runq.pop_front();
	switch_to(next);
}

void sched_run_pass(void) { schedule(); }

void get_task_struct(task_struct *t) { atomic_inc(&t->ref_count); }
// Only counts: reaching 0 frees nothing, since teardown releases the memory.
void put_task_struct(task_struct *t) { atomic_dec(&t->ref_count); }

int kernel_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
	if (harness::fork_error) {
		int err = harness::fork_error;
		harness::fork_error = 0;
		return err;
	}
	int pid = harness::spawn(fn, arg, flags);
	if (flags & CLONE_VFORK) {
		struct completion vfork;
		init_completion(&vfork);
		// The completion lives on this stack. The wait below cannot be interrupted, and do_exit
		// clears the pointer before signalling, so it never outlives this frame.
		harness::task_of(pid)->vfork_completion = &vfork;
		wait_for_completion(&vfork);
	}
	return pid;
}

// The exit path's part that the kernel threads rely on: the status is
// kept and the vfork completion signalled.
__attribute__((noreturn)) void do_exit(long code)
{
	task_struct *t = cur->t;
	// Stored before any waiter is woken, as the waiter reads it next.
	t->exit_status = (u32)code;
	if (struct completion *c = t->vfork_completion) {
		t->vfork_completion = nullptr;
		complete(c);
	}
	t->run_state = TASK_DEAD;
	cur->dead = true;
	if (cur->reaper)
		wake_up_process(cur->reaper->t);
	schedule();
	std::abort();
}

long syscall_wait4(s32 pid, int *status, int, void *)
{
	task_struct *t = harness::task_of(pid);
	if (!t)
		return -ECHILD;
	htask *child = find(t);
	child->reaper = cur;
	while (!child->dead) {
		// State first, then the second look at dead, so that an exit in between is not slept
		// through.
		set_task_state(current, TASK_INTERRUPTIBLE);
		if (!child->dead)
			schedule();
	}
	set_task_state(current, TASK_RUNNING);
	child->reaper = nullptr;
	if (status)
		*status = (int)t->exit_status;
	return pid;
}

int kernel_execve(const char *path, char *const argv[], char *const envp[])
{
	{
		// Scoped: a successful "exec" never returns to run destructors.
		harness::exec_call c;
		c.path = path;
		for (int i = 0; argv && argv[i]; i++)
			c.argv.push_back(argv[i]);
		for (int i = 0; envp && envp[i]; i++)
			c.envp.push_back(envp[i]);
		// Recorded before exec_error is looked at, so failed runs are listed too.
		harness::execs.push_back(std::move(c));
	}
	if (harness::exec_error)
		return harness::exec_error;
	if (harness::exec_hook)
		harness::exec_hook();
	do_exit(harness::exec_exit_status);
}

void complete(struct completion *x)
{
	x->done++;
	__wake_up(&x->wait, TASK_NORMAL, 1, nullptr);
}

void complete_all(struct completion *x)
{
	// This value marks the completion as done for good; completion_wait does not count it down.
	x->done = 0x7fffffff;
	__wake_up(&x->wait, TASK_NORMAL, 0, nullptr);
}

static int completion_wait(struct completion *x, long state)
{
	while (!x->done) {
		DEFINE_WAIT(w);
		prepare_to_wait(&x->wait, &w, (int)state);
		// Only signal 9 (bit 8) ends a killable wait. Other signals wake the task, but the loop
		// puts it back to sleep.
		if ((state & TASK_WAKEKILL) && test_tsk_thread_flag(current, TIF_SIGPENDING) &&
		    (current->private_pending.signal[0] & (1u << 8))) {
			finish_wait(&x->wait, &w);
			return -ERESTARTSYS;
		}
		if (!x->done)
			schedule();
		finish_wait(&x->wait, &w);
	}
	// Each waiter uses up one complete(). One made before the wait still counts, and the wait then
	// returns without sleeping.
	if (x->done != 0x7fffffff)
		x->done--;
	return 0;
}

void wait_for_completion(struct completion *x) { completion_wait(x, TASK_UNINTERRUPTIBLE); }
int wait_for_completion_killable(struct completion *x) { return completion_wait(x, TASK_KILLABLE); }
}
