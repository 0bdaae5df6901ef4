// Host stand-ins for the task services the notifier, SRCU and sysctl code
// use: the system state, reader/writer semaphores that catch misuse, and a
// tick sleep that lets the test run what would happen meanwhile.
#include <cstdio>
#include <cstdlib>
#include "fake_sched.h"
#include "kheaders_prep.h"
#include <orvane/rwsem.h>
#include <orvane/completion.h>
#include "fake_ksvc.h"

extern "C" {
task_struct *get_current(void);
void set_task_state(task_struct *, long);
void schedule(void);

// Running: the locked paths are the ones under test.
__attribute__((weak)) int system_state = 2;
__attribute__((weak)) void vmalloc_sync_all(void) {}

__attribute__((weak)) long schedule_timeout_interruptible(long)
{
	set_task_state(get_current(), 2);
	schedule();
	return 0;
}

uid_t fake_euid;
bool fake_in_group0;
struct nsproxy *fake_nsproxy;

__attribute__((weak)) struct nsproxy *current_nsproxy(void) { return fake_nsproxy; }
__attribute__((weak)) uid_t current_euid(void) { return fake_euid; }
__attribute__((weak)) int in_egroup_p(gid_t gid) { return gid == 0 && fake_in_group0; }

__attribute__((weak)) void __init_waitqueue_head(struct waitqueue_head *q, struct lock_class_key *)
{
	spin_lock_init(&q->lock);
	INIT_LIST_HEAD(&q->task_list);
}
__attribute__((weak)) void complete(struct completion *x) { x->done++; }
// The test's schedule hook stands for whoever completes it meanwhile.
__attribute__((weak)) void wait_for_completion(struct completion *x)
{
	while (!x->done)
		schedule();
	x->done--;
}

// One task: a semaphore held against the caller can never be released.
__attribute__((weak)) void __init_anon_rwsem(struct anon_rwsem *sem, const char *, struct lock_class_key *)
{
	sem->holders = 0;
	spin_lock_init(&sem->wait_lock);
	INIT_LIST_HEAD(&sem->waiters);
}
static void rwsem_misuse(const char *what)
{
	std::fprintf(stderr, "fake rwsem: %s\n", what);
	std::abort();
}
__attribute__((weak)) void anon_down_read(struct anon_rwsem *sem)
{
	if (sem->holders < 0)
		rwsem_misuse("read while written");
	sem->holders++;
}
__attribute__((weak)) void anon_up_read(struct anon_rwsem *sem)
{
	if (sem->holders <= 0)
		rwsem_misuse("read release while not read");
	sem->holders--;
}
__attribute__((weak)) void anon_down_write(struct anon_rwsem *sem)
{
	if (sem->holders != 0)
		rwsem_misuse("write while held");
	sem->holders = -1;
}
__attribute__((weak)) void anon_up_write(struct anon_rwsem *sem)
{
	if (sem->holders != -1)
		rwsem_misuse("write release while not written");
	sem->holders = 0;
}

}
