// include/orvane/posix-timers.h: CPU-time timers and limits of tasks and
// thread groups.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

// Kinds of CPU clock, in the low two bits of a CPU clock id.
#define CPUCLOCK_PROF 0u
#define CPUCLOCK_VIRT 1u
#define CPUCLOCK_SCHED 2u

#define CLOCK_PROCESS_CPUTIME_ID 2
#define CLOCK_THREAD_CPUTIME_ID 3
#define CLOCK_MONOTONIC_RAW 4
#define CLOCK_REALTIME_COARSE 5
#define CLOCK_MONOTONIC_COARSE 6
#define MAX_CLOCKS 16
#define TIMER_ABSTIME 1

extern "C" {
struct task_struct;
struct task_cputime;
struct timespec;
struct restart_record;
struct posix_timer;
struct itimerspec;

// One clock's operations; a null operation is the common behaviour.
struct posix_clock {
	s32 res;
	int (*getres)(s32 clock, struct timespec *ts);
	int (*set)(s32 clock, const struct timespec *ts);
	int (*get)(s32 clock, struct timespec *ts);
	int (*timer_create)(struct posix_timer *timer);
	int (*nsleep)(s32 clock, int flags, struct timespec *rq, struct timespec __user *rmtp);
	long (*nsleep_restart)(struct restart_record *r);
	int (*timer_set)(struct posix_timer *timer, int flags, struct itimerspec *nval, struct itimerspec *oval);
	int (*timer_del)(struct posix_timer *timer);
	void (*timer_get)(struct posix_timer *timer, struct itimerspec *cur);
};

void register_posix_clock(s32 clock, const struct posix_clock *rec);
int do_posix_clock_nosettime(s32 clock, const struct timespec *ts);
int do_posix_clock_nonanosleep(s32 clock, int flags, struct timespec *rq, struct timespec __user *rmtp);
long clock_nanosleep_restart_dispatch(struct restart_record *r);
int posix_timers_boot_init(void);
struct signal_cache;
// Deletes every POSIX timer of a thread group.
void posix_timers_delete_all(struct signal_cache *sig);
void cpu_timers_boot_init(void);

// Negative ids and the fixed CPU-time ids.
int cpu_clock_getres(s32 clock, struct timespec *ts);
int cpu_clock_gettime(s32 clock, struct timespec *ts);
int cpu_clock_settime(s32 clock, const struct timespec *ts);
int cpu_clock_nanosleep(s32 clock, int flags, struct timespec *rq, struct timespec __user *rmtp);

long syscall_clock_settime(s32 clock, const struct timespec __user *tp);
long syscall_clock_gettime(s32 clock, struct timespec __user *tp);
long syscall_clock_getres(s32 clock, struct timespec __user *tp);
long syscall_clock_nanosleep(s32 clock, int flags, const struct timespec __user *rqtp,
			     struct timespec __user *rmtp);

// Charges ns of run time to the group's CPU timer when one runs.
void group_cputimer_charge(struct task_struct *p, u64 ns);
// RLIMIT_RTTIME, soft and hard, in microseconds; all ones for no limit.
void task_rttime_limits(struct task_struct *p, u32 *soft, u32 *hard);
// The running task's CPU-time timers, at each tick.
// Interrupts off; the tick's call of run_cpu_timers.
void cpu_timers_tick(struct task_struct *tsk);
void run_cpu_timers(struct task_struct *tsk);
// Sum over all threads of the group, the exited ones included.
void group_cpu_times_total(struct task_struct *tsk, struct task_cputime *out);
// The group's running totals, started when stopped.
void group_cputimer_read(struct task_struct *tsk, struct task_cputime *out);
// A process-wide PROF or VIRT expiry, in ticks: *newval relative becomes
// absolute; *oldval (may be null) absolute becomes what remains. The
// caller holds the signal-handler lock.
void process_cpu_expiry_set(struct task_struct *tsk, unsigned int kind, u64 *newval, u64 *oldval);
// RLIMIT_CPU's soft limit changed to seconds.
void cpu_rlimit_rearm(u32 seconds);
}
