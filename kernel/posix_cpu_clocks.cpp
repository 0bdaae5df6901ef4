// kernel/posix_cpu_clocks.cpp: the clocks that read the CPU time of a
// thread or a process, and the fixed process and thread clock ids.
#include <orvane/posix-timers.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/spinlock.h>
#include <orvane/jiffies.h>
#include <orvane/time.h>
#include <orvane/errno.h>
#include <orvane/pid.h>

extern "C" {

static constexpr u64 TICK_NSEC = NSEC_PER_SEC / HZ;

// CPU clock ids: bits 0-1 the kind, bit 2 a thread clock, the bits above
// the complement of the pid (0: the caller).
static inline unsigned int cpuclock_kind(s32 clock) { return (u32)clock & 3u; }
static inline bool cpuclock_thread(s32 clock) { return (u32)clock & 4u; }
static inline s32 cpuclock_pid(s32 clock) { return ~(clock >> 3); }

// The task a valid CPU clock names, or null. The caller holds the
// task-list lock.
static struct task_struct *cpu_clock_task(s32 clock)
{
	if (cpuclock_kind(clock) == 3)
		return nullptr;
	s32 pid = cpuclock_pid(clock);
	struct task_struct *me = current;
	if (!pid)
		return cpuclock_thread(clock) ? me : me->thread_group_leader;
	struct task_struct *p = find_task_by_vpid(pid);
	if (!p)
		return nullptr;
	if (cpuclock_thread(clock))
		return p->thread_group_leader == me->thread_group_leader ? p : nullptr;
	return thread_group_leader(p) ? p : nullptr;
}

int cpu_clock_getres(s32 clock, struct timespec *ts)
{
	read_lock(&tasklist_lock);
	bool ok = cpu_clock_task(clock);
	read_unlock(&tasklist_lock);
	if (!ok)
		return -EINVAL;
	ts->tv_sec = 0;
	ts->tv_nsec = cpuclock_kind(clock) == CPUCLOCK_SCHED ? 1 : (s32)TICK_NSEC;
	return 0;
}

int cpu_clock_settime(s32 clock, const struct timespec *)
{
	read_lock(&tasklist_lock);
	bool ok = cpu_clock_task(clock);
	read_unlock(&tasklist_lock);
	return ok ? -EPERM : -EINVAL;
}

int cpu_clock_gettime(s32 clock, struct timespec *ts)
{
	read_lock(&tasklist_lock);
	struct task_struct *p = cpu_clock_task(clock);
	if (!p) {
		read_unlock(&tasklist_lock);
		return -EINVAL;
	}
	struct task_cputime t;
	if (cpuclock_thread(clock)) {
		t.utime = p->utime;
		t.stime = p->stime;
		t.sum_exec_runtime = p->se.sum_exec_runtime;
	} else {
		group_cpu_times_total(p, &t);
	}
	read_unlock(&tasklist_lock);
	unsigned int kind = cpuclock_kind(clock);
	if (kind == CPUCLOCK_SCHED) {
		ts->tv_sec = (s32)(t.sum_exec_runtime / NSEC_PER_SEC);
		ts->tv_nsec = (s32)(t.sum_exec_runtime % NSEC_PER_SEC);
	} else {
		u64 ticks = kind == CPUCLOCK_PROF ? t.utime + t.stime : t.utime;
		ts->tv_sec = (s32)(ticks / HZ);
		ts->tv_nsec = (s32)(ticks % HZ * TICK_NSEC);
	}
	return 0;
}

static int process_clock_getres(s32, struct timespec *ts) { return cpu_clock_getres(-6, ts); }
static int process_clock_get(s32, struct timespec *ts) { return cpu_clock_gettime(-6, ts); }
static int thread_clock_getres(s32, struct timespec *ts) { return cpu_clock_getres(-2, ts); }
static int thread_clock_get(s32, struct timespec *ts) { return cpu_clock_gettime(-2, ts); }
static int thread_clock_nsleep(s32, int, struct timespec *, struct timespec __user *) { return -EINVAL; }

void cpu_timers_boot_init(void)
{
	struct posix_clock process = {}, thread = {};
	process.getres = process_clock_getres;
	process.get = process_clock_get;
	process.set = do_posix_clock_nosettime;
	process.nsleep = do_posix_clock_nonanosleep;
	thread.getres = thread_clock_getres;
	thread.get = thread_clock_get;
	thread.set = do_posix_clock_nosettime;
	thread.nsleep = thread_clock_nsleep;
	register_posix_clock(CLOCK_PROCESS_CPUTIME_ID, &process);
	register_posix_clock(CLOCK_THREAD_CPUTIME_ID, &thread);
}

}

extern "C" int cpu_clock_nanosleep(s32 clock, int, struct timespec *, struct timespec __user *)
{
	read_lock(&tasklist_lock);
	struct task_struct *p = cpu_clock_task(clock);
	read_unlock(&tasklist_lock);
	// Sleeping on one's own thread clock would never end.
	if (!p || (cpuclock_thread(clock) && p == current))
		return -EINVAL;
	// Sleeps need CPU-clock timers, which this kernel does not have.
	return -EOPNOTSUPP;
}
