// include/orvane/posix-timers.h: CPU-time timers and limits of tasks and
// thread groups.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/list.h>
#include <orvane/atomic.h>
#include <orvane/spinlock.h>
#include <orvane/hrtimer.h>
#include <orvane/ktime.h>
#include <orvane/time.h>
#include <orvane/syscalls.h>

// Kinds of CPU clock, in the low two bits of a CPU clock id.
#define CPUCLOCK_PROF 0u
#define CPUCLOCK_VIRT 1u
#define CPUCLOCK_SCHED 2u

#include <orvane/abi/time.h>

// How a POSIX timer tells of its expiry.
#ifdef _SIGNAL_H
#undef SIGEV_SIGNAL
#undef SIGEV_NONE
#undef SIGEV_THREAD_ID
#endif
#include <orvane/abi/sigevent.h>

extern "C" {
struct task_struct;
struct task_cputime;
struct timespec;
struct restart_record;
struct posix_timer;
struct sigqueue;
struct pid;
struct signal_cache;

// The part of a POSIX timer on a CPU clock.
struct cpu_timer_entry {
	struct list_head entry;
	u64 expires; // absolute, in the clock's units; 0 = disarmed
	u64 incr;    // 0 = one-shot
	struct task_struct *task;
	int firing; // 1 on the firing list, -1 when a set or delete met it there
};

struct posix_timer {
	struct list_head list;
	spinlock_t it_lock;
	s32 it_clock;
	s32 it_id;
	s32 it_overrun;
	s32 it_overrun_last;
	s32 it_requeue_pending; // bit 0: a periodic signal is queued
	s32 it_sigev_notify;
	struct signal_cache *it_signal;
	struct pid *it_pid;
	struct sigqueue *sigq;
	union {
		struct {
			struct hrtimer timer;
			ktime_t interval;
		} real;
		struct cpu_timer_entry cpu;
	} it;
	// A CPU-clock sleep's timer has no signal entry: it wakes this task.
	struct task_struct *sleeper;
};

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
// The table record of a valid non-negative id.
const struct posix_clock *posix_clock_lookup(s32 clock);
// True for an id that is neither registered nor a CPU clock id.
bool posix_clock_invalid(s32 clock);
// The timer cache and the id allocator, at start-up.
void posix_timer_objects_init(void);
int posix_timers_boot_init(void);
struct signal_cache;
// Deletes every POSIX timer of a thread group.
void posix_timers_delete_all(struct signal_cache *sig);
void cpu_timers_boot_init(void);
// Queues the timer's signal with private as its requeue word; nonzero
// only when the target ignores the signal.
int posix_timer_event(struct posix_timer *timer, int priv);
// A timer signal with a nonzero private word was taken off a queue.
void posix_timer_rearm_on_dequeue(struct siginfo *info);
enum hrtimer_restart posix_timer_expire_fn(struct hrtimer *timer);

// POSIX timers on CPU clocks.
int cpu_timer_create(struct posix_timer *timer);
int cpu_timer_set(struct posix_timer *timer, int flags, struct itimerspec *nval, struct itimerspec *oval);
int cpu_timer_del(struct posix_timer *timer);
void cpu_timer_get(struct posix_timer *timer, struct itimerspec *cur);
void cpu_timer_reschedule(struct posix_timer *timer);
// Fires a due CPU timer: its signal, or the wake-up of a CPU-clock sleep.
void cpu_timer_deliver(struct posix_timer *timer);
// Moves a periodic timer's expiry past now, counting the skipped periods.
void cpu_timer_bump(struct posix_timer *timer, u64 now);
long cpu_clock_nanosleep_restart(struct restart_record *r);
// Exit: the thread's (or the process's) timers leave their lists.
void cpu_timers_detach_thread(struct task_struct *tsk);
void cpu_timers_detach_group(struct task_struct *tsk);
// The entries on every task's and group's CPU-timer lists together, each
// change made with its list's under the target's siglock: a release that
// reads none under that lock has no list of its own or its group's to
// look at. Entries on a tick's firing list are not counted.
extern atomic_t cpu_timers_queued;

// Negative ids and the fixed CPU-time ids.
int cpu_clock_getres(s32 clock, struct timespec *ts);
int cpu_clock_gettime(s32 clock, struct timespec *ts);
int cpu_clock_settime(s32 clock, const struct timespec *ts);
int cpu_clock_nanosleep(s32 clock, int flags, struct timespec *rq, struct timespec __user *rmtp);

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
