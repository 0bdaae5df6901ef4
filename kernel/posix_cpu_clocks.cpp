// kernel/posix_cpu_clocks.cpp: the clocks that read the CPU time of a
// thread or a process, and the fixed process and thread clock ids.
#include "posix_cpu_internal.h"
#include <orvane/spinlock.h>
#include <orvane/kernel_stat.h>
#include <orvane/errno.h>
#include <orvane/pid.h>
#include <orvane/bug.h>

extern "C" {

// The task a valid CPU clock names, or null.
static struct task_struct *cpu_clock_task(s32 clock) REQUIRES_SHARED(tasklist_lock)
{
	// The kind takes two bits but only 0 to 2 name a clock, so 3 is refused before any lookup.
	if (cpuclock_kind(clock) == 3)
		return nullptr;
	// The pid is stored complemented, which keeps the id negative: -46 gives kind 2, no thread bit
	// and -46 >> 3 = -6, whose complement is pid 5.
	s32 pid = cpuclock_pid(clock);
	struct task_struct *me = current;
	if (!pid)
		return cpuclock_thread(clock) ? me : me->thread_group_leader;
	struct task_struct *p = find_task_by_vpid(pid);
	if (!p)
		return nullptr;
	// A thread clock can be read only from within its own process, while a process clock may name
	// another process, but only by its leader's pid.
	if (cpuclock_thread(clock))
		return p->thread_group_leader == me->thread_group_leader ? p : nullptr;
	return thread_group_leader(p) ? p : nullptr;
}

// 0 for a CPU clock id that names a live thread of ours or a process.
static int cpu_clock_check(s32 clock)
{
	tasklist_read_guard g;
	return cpu_clock_task(clock) ? 0 : -EINVAL;
}

int cpu_clock_getres(s32 clock, struct timespec *ts)
{
	int err = cpu_clock_check(clock);
	if (err)
		return err;
	ts->tv_sec = 0;
	// SCHED counts nanoseconds; the other kinds advance in ticks, so their resolution is one tick.
	ts->tv_nsec = cpuclock_kind(clock) == CPUCLOCK_SCHED ? 1 : (s32)CPU_TICK_NSEC;
	return 0;
}

int cpu_clock_settime(s32 clock, const struct timespec *)
{
	// A bad id gives -EINVAL and a good one -EPERM, so no CPU clock is ever set.
	int err = cpu_clock_check(clock);
	return err ? err : -EPERM;
}

int cpu_clock_gettime(s32 clock, struct timespec *ts)
{
	unsigned int kind = cpuclock_kind(clock);
	u64 v;
	{
		// No reference is taken on the task, so the lock must cover the sampling as well as the
		// lookup; the conversion after the block needs only v.
		tasklist_read_guard g;
		struct task_struct *p = cpu_clock_task(clock);
		if (!p)
			return -EINVAL;
		if (cpuclock_thread(clock)) {
			v = cpu_thread_sample(kind, p);
		} else if (kind == CPUCLOCK_SCHED) {
			v = group_sched_runtime_now(p);
		} else {
			struct task_cputime t;
			group_cpu_times_total(p, &t);
			v = cputime_pick(kind, &t);
		}
	}
	*ts = cpu_sample_to_timespec(kind, v);
	return 0;
}

// -6 is the caller's process and -2 the calling thread: both decode to kind 2 and pid 0, and
// differ in bit 2, the thread bit.
static int process_clock_getres(s32, struct timespec *ts) { return cpu_clock_getres(-6, ts); }
static int process_clock_get(s32, struct timespec *ts) { return cpu_clock_gettime(-6, ts); }
static int thread_clock_getres(s32, struct timespec *ts) { return cpu_clock_getres(-2, ts); }
static int thread_clock_get(s32, struct timespec *ts) { return cpu_clock_gettime(-2, ts); }
static int thread_clock_nsleep(s32, int, struct timespec *, struct timespec __user *) { return -EINVAL; }
static int process_clock_nsleep(s32, int flags, struct timespec *rq, struct timespec __user *rmtp)
{
	// Passing -6 instead of the fixed id also puts -6 in the restart record, so a restarted sleep
	// takes the negative-id branch to cpu_clock_nanosleep_restart.
	return cpu_clock_nanosleep(-6, flags, rq, rmtp);
}
static long cpu_fixed_restart(struct restart_record *) { return -EINVAL; }

void cpu_timers_boot_init(void)
{
	struct posix_clock process = {}, thread = {};
	process.getres = process_clock_getres;
	process.get = process_clock_get;
	process.set = do_posix_clock_nosettime;
	process.nsleep = process_clock_nsleep;
	process.nsleep_restart = cpu_fixed_restart;
	thread.nsleep_restart = cpu_fixed_restart;
	thread.getres = thread_clock_getres;
	thread.get = thread_clock_get;
	thread.set = do_posix_clock_nosettime;
	thread.nsleep = thread_clock_nsleep;
	register_posix_clock(CLOCK_PROCESS_CPUTIME_ID, &process);
	register_posix_clock(CLOCK_THREAD_CPUTIME_ID, &thread);
}

}

