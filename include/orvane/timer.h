// include/orvane/timer.h: the timer wheel (callbacks at a jiffy), the
// sleeping calls built on it, and the per-tick entry points.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/jiffies.h>
#include <orvane/timekeeping.h>

// Left in a removed timer's previous link.
#define TIMER_POISON ((struct list_head *)0x00200200)
// A deferrable timer does not pull the next-expiry hint earlier.
#define TIMER_FLAG_DEFERRABLE 0x1UL
#define MAX_SCHEDULE_TIMEOUT 0x7fffffffL

extern "C" {
struct timer_base;
struct notifier;
struct lock_class_key;
struct softirq_action;

struct timer {
	struct list_head links; // links.next == NULL: not pending
	u32 expiry;
	void (*function)(unsigned long data);
	unsigned long data;
	struct timer_base *base_and_flags; // bit 0: deferrable
};

void init_timer_key(struct timer *timer, const char *name, struct lock_class_key *key);
void init_timer_deferrable_key(struct timer *timer, const char *name, struct lock_class_key *key);

// Each returns 1 when the timer was pending, else 0.
int mod_timer(struct timer *timer, u32 expiry);
int mod_timer_pinned(struct timer *timer, u32 expiry);
int mod_timer_pending(struct timer *timer, u32 expiry);
void add_timer(struct timer *timer);
void add_timer_on(struct timer *timer, int cpu);
int del_timer(struct timer *timer);
// -1 while the callback runs (nothing changed), else as del_timer.
int try_to_del_timer_sync(struct timer *timer);
// Returns with the timer idle and its callback not running.
int del_timer_sync(struct timer *timer);
// -1 while the callback runs, 1 when pending, else 0.
int timer_active_state(struct timer *timer);
struct timer_base *timer_lock_base(struct timer *timer, unsigned long *flags);

u32 __round_jiffies(u32 j, int cpu);
u32 __round_jiffies_relative(u32 j, int cpu);
u32 round_jiffies(u32 j);
u32 round_jiffies_relative(u32 j);
u32 __round_jiffies_up(u32 j, int cpu);
u32 __round_jiffies_up_relative(u32 j, int cpu);
u32 round_jiffies_up(u32 j);
u32 round_jiffies_up_relative(u32 j);

// Sleeps in the state the caller set; returns the jiffies left.
long schedule_timeout(long timeout);
long schedule_timeout_interruptible(long timeout);
long schedule_timeout_killable(long timeout);
long schedule_timeout_uninterruptible(long timeout);
void msleep(unsigned int msecs);
unsigned long msleep_interruptible(unsigned int msecs);
void usleep_range(unsigned long min_us, unsigned long max_us);

// The tick: jiffies, wall time and load average, once per elapsed tick;
// the caller holds time_seqlock for writing.
void global_tick(unsigned long ticks) REQUIRES(time_seqlock.lock);
// Charges one tick to the running task and runs the per-tick work.
void process_tick(int user_tick);
void local_timer_tick(void);

void timer_wheel_boot_init(void);
int timer_wheel_cpu_callback(struct notifier *nb, unsigned long action, void *hcpu);
void timer_run_softirq(struct softirq_action *h);
}

static inline void init_timer(struct timer *timer) { init_timer_key(timer, nullptr, nullptr); }
static inline void init_timer_deferrable(struct timer *timer)
{
	init_timer_deferrable_key(timer, nullptr, nullptr);
}
static inline void setup_timer(struct timer *timer, void (*fn)(unsigned long), unsigned long data)
{
	init_timer(timer);
	timer->function = fn;
	timer->data = data;
}
static inline bool timer_pending(const struct timer *timer) { return timer->links.next != nullptr; }
