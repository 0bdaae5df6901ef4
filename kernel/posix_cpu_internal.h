// kernel/posix_cpu_internal.h: what the CPU-clock files share: the parts of
// a CPU clock id and the samples of a thread or a process.
#pragma once
#include <orvane/posix-timers.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/time.h>
#include <orvane/jiffies.h>

static constexpr u64 CPU_TICK_NSEC = NSEC_PER_SEC / HZ;
static_assert(CPU_TICK_NSEC < NSEC_PER_SEC, "a tick is shorter than a second");

// Bits 0-1 the kind, bit 2 a thread clock, the bits above the complement
// of the pid (0: the caller).
static inline unsigned int cpuclock_kind(s32 clock) { return (u32)clock & 3u; }
static inline bool cpuclock_thread(s32 clock) { return (u32)clock & 4u; }
static inline s32 cpuclock_pid(s32 clock) { return ~(clock >> 3); }

static inline u64 cputime_pick(unsigned int kind, const struct task_cputime *t)
{
	switch (kind) {
	case CPUCLOCK_PROF:
		return t->utime + t->stime;
	case CPUCLOCK_VIRT:
		return t->utime;
	default:
		return t->sum_exec_runtime;
	}
}

// A sample in the clock's units as a time: nanoseconds for SCHED, ticks
// otherwise.
static inline struct timespec cpu_sample_to_timespec(unsigned int kind, u64 v)
{
	if (kind == CPUCLOCK_SCHED)
		return timespec{(s32)(v / NSEC_PER_SEC), (s32)(v % NSEC_PER_SEC)};
	return timespec{(s32)(v / HZ), (s32)(v % HZ * CPU_TICK_NSEC)};
}

static inline u64 cpu_timespec_to_sample(unsigned int kind, const struct timespec *ts)
{
	if (kind == CPUCLOCK_SCHED)
		return (u64)ts->tv_sec * NSEC_PER_SEC + (u64)ts->tv_nsec;
	// Whole ticks, rounded up, as for any tick count; past this many
	// seconds the count saturates.
	constexpr u32 sec_limit = 1073741;
	if ((u32)ts->tv_sec >= sec_limit)
		return (u64)sec_limit * HZ;
	return (u64)(u32)ts->tv_sec * HZ + ((u32)ts->tv_nsec + (u32)CPU_TICK_NSEC - 1) / (u32)CPU_TICK_NSEC;
}

extern "C" {
// The thread's own clock now.
u64 cpu_thread_sample(unsigned int kind, struct task_struct *p);
// The process's clock from its running totals (started when stopped).
u64 cpu_group_timer_sample(unsigned int kind, struct task_struct *p);
}
