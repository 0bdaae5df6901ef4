// Host kernel threads run on demand; see fake_kthread.h.
#include "fake_kthread.h"
#include "fake_sched.h"
#include <orvane/err.h>
#include <orvane/errno.h>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int fake_kthread_created;
fake_kthread *fake_kthread_last;
// A negative errno for the next kthread_create to return, used once; 0 lets creation succeed.
int fake_kthread_fail_next;
int fake_rcu_bh_quiescent;
int fake_entropy_events;
extern "C" int fake_preempt_count;
int fake_preempt_count;

// Owns every fake made by kthread_create until fake_kthread_reset deletes them.
static std::vector<fake_kthread *> threads;

// Matches by the address of the embedded task, and gives null for a task that kthread_create did
// not make.
fake_kthread *fake_kthread_of(struct task_struct *t)
{
	for (auto *k : threads)
		if (&k->task == t)
			return k;
	return nullptr;
}

static fake_kthread *running()
{
	return fake_kthread_of(fake_current);
}

// Runs the thread function on the caller's stack until it returns or calls schedule. A schedule
// jumps back here and abandons the function's frame, so the next run starts it from the top
// instead of resuming. The result is true once the thread has exited, and false for an unknown
// task.
bool fake_kthread_run(struct task_struct *t)
{
	fake_kthread *k = fake_kthread_of(t);
	if (!k || k->exited)
		return k && k->exited;
	task_struct *saved_current = fake_current;
	auto saved_hook = fake_schedule_hook;
	// The hook captures nothing, so it finds its jump target through this static. The old value is
	// saved so that one fake thread may run another.
	static std::jmp_buf *env_slot;
	std::jmp_buf *saved_env = env_slot;
	std::jmp_buf env;
	env_slot = &env;
	fake_current = &k->task;
	k->task.run_state = 0;
	k->runs++;
	fake_schedule_hook = [] { std::longjmp(*env_slot, 1); };
	// The jump comes back with 1, which skips the exit bookkeeping for a thread that only went to
	// sleep.
	if (setjmp(env) == 0) {
		k->exit_code = k->fn(k->data);
		k->exited = true;
	}
	env_slot = saved_env;
	fake_schedule_hook = saved_hook;
	fake_current = saved_current;
	return k->exited;
}

// Task pointers from earlier kthread_create calls dangle after this.
void fake_kthread_reset()
{
	for (auto *k : threads)
		delete k;
	threads.clear();
	fake_kthread_created = 0;
	fake_kthread_last = nullptr;
	fake_kthread_fail_next = 0;
	fake_rcu_bh_quiescent = 0;
	fake_entropy_events = 0;
	fake_preempt_count = 0;
}

extern "C" {

struct task_struct *kthread_create(int (*fn)(void *), void *data, const char *namefmt, ...)
{
	if (fake_kthread_fail_next) {
		int err = fake_kthread_fail_next;
		fake_kthread_fail_next = 0;
		return (struct task_struct *)ERR_PTR(err);
	}
	auto *k = new fake_kthread();
	k->fn = fn;
	k->data = data;
	k->bound_cpu = -1;
	k->task.run_state = 2; // created asleep
	va_list ap;
	va_start(ap, namefmt);
	std::vsnprintf(k->task.comm, sizeof(k->task.comm), namefmt, ap);
	va_end(ap);
	threads.push_back(k);
	fake_kthread_last = k;
	fake_kthread_created++;
	return &k->task;
}

int kthread_should_stop(void)
{
	fake_kthread *k = running();
	return k && k->stop;
}

// A thread that was never woken ends with -EINTR without its function being called. Any other runs
// once more with stop already set and must return; if it schedules instead, the test program
// aborts. One that has already exited just yields its stored code.
int kthread_stop(struct task_struct *t)
{
	fake_kthread *k = fake_kthread_of(t);
	if (!k)
		std::abort();
	k->stop = true;
	if (!k->woken) {
		k->exited = true;
		k->exit_code = -EINTR;
	}
	if (!fake_kthread_run(t)) {
		std::fprintf(stderr, "fake kthread_stop: %s did not exit\n", t->comm);
		std::abort();
	}
	return k->exit_code;
}

void kthread_bind(struct task_struct *t, unsigned int cpu)
{
	if (fake_kthread *k = fake_kthread_of(t))
		k->bound_cpu = (int)cpu;
}

// No run queue: its lock is never held.
int runqueue_is_locked(void) { return 0; }

// Only records the wake-up; the thread runs when a test calls fake_kthread_run or kthread_stop.
int wake_up_process(struct task_struct *t)
{
	fake_wakeups++;
	if (t == fake_current)
		fake_task_state = 0;
	if (fake_kthread *k = fake_kthread_of(t)) {
		k->woken = true;
		k->wakeups++;
		t->run_state = 0;
	}
	return 1;
}

void set_task_state(struct task_struct *t, long state)
{
	if (fake_kthread *k = fake_kthread_of(t))
		k->task.run_state = (int)state;
	else
		fake_task_state = state;
}

// The count is for tests to inspect, and reaching zero frees nothing.
void get_task_struct(struct task_struct *t)
{
	if (fake_kthread *k = fake_kthread_of(t))
		k->refs++;
}

void put_task_struct(struct task_struct *t)
{
	if (fake_kthread *k = fake_kthread_of(t))
		k->refs--;
}

struct sched_param;
int sched_setscheduler_kernel(struct task_struct *t, int policy, const struct sched_param *param)
{
	if (fake_kthread *k = fake_kthread_of(t)) {
		k->policy = policy;
		// The struct is only declared here, so the priority is read as the int at its start.
		k->priority = *(const int *)param;
	}
	return 0;
}

int _cond_resched(void) { return 0; }

void rcu_note_bh_quiescent(int) { fake_rcu_bh_quiescent++; }
void irq_entropy_event(unsigned int) { fake_entropy_events++; }
void irq_entropy_state_alloc(unsigned int) {}

// Each fake thread has its own count, so what it leaves behind does not leak into the caller's.
s32 *preempt_count_ptr(void)
{
	if (fake_kthread *k = running())
		return &k->preempt_count;
	return &fake_preempt_count;
}
}
