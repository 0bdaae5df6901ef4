// include/orvane/timekeeping.h: the wall and monotonic clocks, their
// readers and setters, and the sequence lock that guards them.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/spinlock.h>
#include <orvane/time.h>
#include <orvane/ktime.h>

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
ktime_t ktime_get_with_realtime_offset(ktime_t *offset);
void getrawmonotonic(struct timespec *ts);
struct timespec current_kernel_time(void);
u32 get_seconds(void);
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
