// include/orvane/timekeeping.h: the wall and monotonic clocks, their
// readers and setters, and the sequence lock that guards them.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/spinlock.h>
#include <orvane/time.h>
#include <orvane/ktime.h>
#include <orvane/clocksource.h>
#include <orvane/bug.h>

struct clocksource;

extern "C" {

// Writers: interrupts off, lock, odd count while writing. Readers retry
// while the count is odd or has moved.
struct seqlock {
	volatile u32 sequence;
	spinlock_t lock;
};
typedef struct seqlock seqlock_t;

extern seqlock_t time_seqlock;

struct timespec;
extern struct timespec wall_time;
extern struct timespec wall_to_mono;
extern struct timespec raw_monotonic;
extern struct timespec sleep_total;
extern ktime_t realtime_offset;

struct timekeeping_state {
	struct clocksource *clock;
	u32 shift;
	u64 cycle_interval;
	u64 xtime_interval;
	s64 xtime_remainder;
	u32 raw_interval;
	s64 xtime_nsec;
	s64 ntp_error;
	int ntp_error_shift;
	u32 mult;
};
extern struct timekeeping_state timekeeper;

void getnstimeofday(struct timespec *ts);
void do_gettimeofday(struct timeval *tv);
ktime_t ktime_get_real(void);
ktime_t ktime_get(void);
void ktime_get_ts(struct timespec *ts);
// The monotonic time and the boot-based one of the same instant, from one
// read of the clock.
void ktime_get_ts_boot(struct timespec *mono, struct timespec *boot);
// Set while the clocks are suspended: no reader may run then.
extern int timekeeping_suspended;
ktime_t ktime_get_with_realtime_offset(ktime_t *offset);
void getrawmonotonic(struct timespec *ts);
// current_kernel_time and get_seconds: time.h.
void wall_time_snapshot(struct timespec *ts);
void boot_clock_read(struct timespec *ts);
void monotonic_coarse_get(struct timespec *ts);
void monotonic_to_bootbased(struct timespec *ts);
void getboottime(struct timespec *ts);
int timekeeping_hres_capable(void);
u64 timekeeping_max_idle_ns(void);

int do_settimeofday(const struct timespec *ts);
int timekeeping_inject_offset(const struct timespec *ts);
void timekeeping_add_sleep_time(const struct timespec *delta);
void timekeeping_clocksource_changed(struct clocksource *cs);

// The per-tick update; the caller holds time_seqlock for writing.
void wall_time_advance(void) REQUIRES(time_seqlock.lock);
// The write side for the tick code.
void time_seqlock_write_begin(unsigned long *flags) ACQUIRE(time_seqlock.lock);
void time_seqlock_write_end(unsigned long flags) RELEASE(time_seqlock.lock);

int timekeeping_sysdev_suspend(void);
int timekeeping_sysdev_resume(void);
int timekeeping_sysdev_init(void);
void timekeeping_boot_init(void);

// The architecture's side of time keeping: the battery-backed clock and the
// shared time page.
struct clocksource;
void persistent_clock_read(struct timespec *ts);
int persistent_clock_write(const struct timespec *now);
void vdso_update_timekeeping(const struct timespec *wall, struct clocksource *cs, u32 mult);
void vdso_update_timezone(void);
}

// The last tick's wall time and wall-to-monotonic offset, read under the
// time-keeping sequence lock.
void hrtimer_tick_time_snapshot(ktime_t *wall, ktime_t *wall_to_mono);

static inline u32 read_seqbegin(const seqlock_t *sl)
{
	u32 s;
	do {
		s = sl->sequence;
		barrier();
	} while (s & 1);
	return s;
}
static inline bool read_seqretry(const seqlock_t *sl, u32 start)
{
	barrier();
	return sl->sequence != start;
}
// A macro so that the lock's class is named after the caller's lock.
#define seqlock_init(sl)                        \
	do {                                    \
		(sl)->sequence = 0;             \
		spin_lock_init(&(sl)->lock);    \
	} while (0)
static inline void write_seqlock(seqlock_t *sl) ACQUIRE(sl->lock)
{
	spin_lock(&sl->lock);
	sl->sequence = sl->sequence + 1;
	barrier();
}
static inline void write_sequnlock(seqlock_t *sl) RELEASE(sl->lock)
{
	barrier();
	sl->sequence = sl->sequence + 1;
	spin_unlock(&sl->lock);
}

// Runs body until it read the time state without a writer in between.
template <typename F> static inline void time_read_consistent(F &&body)
{
	u32 seq;
	do {
		seq = read_seqbegin(&time_seqlock);
		body();
	} while (read_seqretry(&time_seqlock, seq));
}

// ktime_get_ts_boot's sums the general way: nanoseconds out of range (only
// a direct store makes them) or a second or more since the last update.
extern "C" void start_times_general(struct timespec *mono, struct timespec *boot, struct timespec wall,
				   struct timespec w2m, struct timespec slept, u64 nsecs);

// ktime_get_ts_boot's body, for a caller (the fork) whose own frame already
// saves what the clock's call needs kept: the call, its frame and the
// times' pointers as arguments go. The attribute is spelled out: host tests
// that take the C library's headers first undefine __always_inline.
static inline __attribute__((always_inline)) void ktime_get_ts_boot_inline(struct timespec *mono, struct timespec *boot)
{
	struct timespec wall, w2m, slept;
	u64 nsecs;
	WARN_ON(timekeeping_suspended);
	// The clock first: the times read after the call need no saved
	// registers across it.
	time_read_consistent([&] {
		struct clocksource *clock = timekeeper.clock;
		u64 cycles = (clock->read(clock) - clock->cycle_last) & clock->mask;
		nsecs = (cycles * timekeeper.mult) >> timekeeper.shift;
		wall = wall_time;
		w2m = wall_to_mono;
		slept = sleep_total;
	});
	u32 wn = (u32)wall.tv_nsec, mn = (u32)w2m.tv_nsec, sn = (u32)slept.tv_nsec;
	// The clock's part by its words: as one 64-bit compare it tested the
	// high word twice and joined the answers in condition bits.
	if (unlikely(wn >= NSEC_PER_SEC || mn >= NSEC_PER_SEC || sn >= NSEC_PER_SEC || (u32)(nsecs >> 32) ||
		     (u32)nsecs >= NSEC_PER_SEC)) {
		start_times_general(mono, boot, wall, w2m, slept, nsecs);
		return;
	}
	// Each sum of two nanosecond counts below a second fits 32 bits and
	// carries at most one second.
	u32 s = (u32)wall.tv_sec + (u32)w2m.tv_sec, ns = wn + mn;
	if (ns >= NSEC_PER_SEC) {
		ns -= NSEC_PER_SEC;
		s++;
	}
	ns += (u32)nsecs;
	if (ns >= NSEC_PER_SEC) {
		ns -= NSEC_PER_SEC;
		s++;
	}
	mono->tv_sec = (s32)s;
	mono->tv_nsec = (s32)ns;
	s += (u32)slept.tv_sec;
	ns += sn;
	if (ns >= NSEC_PER_SEC) {
		ns -= NSEC_PER_SEC;
		s++;
	}
	boot->tv_sec = (s32)s;
	boot->tv_nsec = (s32)ns;
}
