// include/orvane/hrtimer.h: high-resolution timers on the real-time and
// monotonic clocks, each clock's timers in a tree ordered by hard expiry.
#pragma once
#include <orvane/types.h>
#include <orvane/ktime.h>
#include <orvane/list.h>
#include <orvane/rbtree.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>
#include <orvane/abi/time.h>

extern "C" {

struct task_struct;
struct timespec;
struct clockevent_device;
struct hrtimer_clock_base;
struct hrtimer_cpu_base;

// The clocks with a timer base of their own: their ids index clock_base[].
enum hrtimer_clock_id {
	HRTIMER_MAX_CLOCK_BASES = CLOCK_MONOTONIC + 1,
};
static_assert(CLOCK_REALTIME < HRTIMER_MAX_CLOCK_BASES && CLOCK_MONOTONIC < HRTIMER_MAX_CLOCK_BASES);

enum hrtimer_mode {
	HRTIMER_MODE_ABS = 0,
	HRTIMER_MODE_REL = 1,
	HRTIMER_MODE_ABS_PINNED = 2,
	HRTIMER_MODE_REL_PINNED = 3,
};

enum hrtimer_restart {
	HRTIMER_NORESTART = 0,
	HRTIMER_RESTART = 1,
};

#define HRTIMER_STATE_INACTIVE 0x0
#define HRTIMER_STATE_ENQUEUED 0x1
#define HRTIMER_STATE_CALLBACK 0x2

struct hrtimer {
	struct rbtree_node node;
	ktime_t expires;     // hard: the latest time the callback should run
	ktime_t softexpires; // soft: the earliest time it may run
	enum hrtimer_restart (*function)(struct hrtimer *timer);
	struct hrtimer_clock_base *base;
	unsigned long state;
	struct list_head cb_entry; // on the base's deferred list, else empty
	int irqsafe;
};

struct hrtimer_sleeper {
	struct hrtimer timer;
	struct task_struct *task; // cleared by the callback when it fired
};

struct hrtimer_clock_base {
	struct hrtimer_cpu_base *cpu_base;
	int index;
	struct rbtree_root active;
	struct list_head expired;
	struct rbtree_node *first;
	ktime_t resolution;
	ktime_t (*get_time)(void);
	ktime_t softirq_time;
	ktime_t offset;
};

struct hrtimer_cpu_base {
	spinlock_t lock;
	const char *lock_name;
	struct hrtimer_clock_base clock_base[HRTIMER_MAX_CLOCK_BASES];
	int clock_was_set;
	ktime_t expires_next;
	int hres_active;
	int hang_detected;
	u32 nr_events;
	u32 nr_retries;
	u32 nr_hangs;
	ktime_t max_hang_time;
	struct waitqueue_head wait; // cancellers of a running deferred callback
};

extern struct hrtimer_cpu_base hrtimer_base_cpu0;
extern int hrtimer_hres_enabled;

void hrtimer_init(struct hrtimer *timer, int clock, enum hrtimer_mode mode);
// The same for a timer whose memory is all zero already (a record just
// cleared); in line, so a constant clock and mode leave three stores.
static inline void hrtimer_init_cleared(struct hrtimer *timer, int clock, enum hrtimer_mode mode)
{
	if (clock == CLOCK_REALTIME && mode != HRTIMER_MODE_ABS)
		clock = CLOCK_MONOTONIC;
	timer->base = &hrtimer_base_cpu0.clock_base[clock];
	RB_CLEAR_NODE(&timer->node);
	INIT_LIST_HEAD(&timer->cb_entry);
}
void hrtimer_init_sleeper(struct hrtimer_sleeper *sl, struct task_struct *task);
enum hrtimer_restart hrtimer_sleeper_wake(struct hrtimer *timer);
int hrtimer_start(struct hrtimer *timer, ktime_t tim, enum hrtimer_mode mode);
int hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, unsigned long slack_ns, enum hrtimer_mode mode);
int hrtimer_enqueue_range(struct hrtimer *timer, ktime_t tim, unsigned long slack_ns, enum hrtimer_mode mode,
			  int wakeup);
int hrtimer_try_to_cancel(struct hrtimer *timer);
int hrtimer_cancel(struct hrtimer *timer);
void hrtimer_wait_callback_done(struct hrtimer *timer);
u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval);
ktime_t hrtimer_get_remaining(const struct hrtimer *timer);
int hrtimer_get_res(int clock, struct timespec *ts);

ktime_t ktime_add_safe(ktime_t a, ktime_t b);
ktime_t ktime_add_ns(ktime_t kt, u64 ns);
ktime_t ktime_sub_ns(ktime_t kt, u64 ns);
u64 ktime_div_ns(ktime_t kt, s64 div);

void hrtimer_lowres_expire(void);
void hrtimer_softirq_check_highres(void);
void hrtimer_expiry_interrupt(struct clockevent_device *dev);
void hrtimer_clock_changed(void);
void hrtimer_rearm_after_clock_change(void);
void hrtimer_clock_change_deferred(void);
void hrtimer_resume_after_sleep(void);
void hrtimer_run_early(void);
int highres_option(char *str);
void hrtimer_boot_init(void);
int hrtimer_base_cpu_callback(void *nb, unsigned long action, void *hcpu);
// Sleeps (state set by the caller) until *expires, give or take delta ns.
int schedule_hrtimeout_range(ktime_t *expires, unsigned long delta, int mode);
int schedule_hrtimeout(ktime_t *expires, int mode);

// The sleeps of nanosleep and the clock sleeps. hrtimer_sleep_until is 1
// when the timer fired, 0 when a signal ended the sleep.
struct restart_record;
int hrtimer_sleep_until(struct hrtimer_sleeper *sl, enum hrtimer_mode mode);
int nanosleep_copy_remaining(struct hrtimer *timer, struct timespec __user *rmtp);
long nanosleep_restart_resume(struct restart_record *r);
long hrtimer_nanosleep_core(const struct timespec *rqtp, struct timespec __user *rmtp, enum hrtimer_mode mode,
			    int clock);
}

static inline bool hrtimer_is_queued(const struct hrtimer *t) { return t->state & HRTIMER_STATE_ENQUEUED; }
static inline bool hrtimer_callback_running(const struct hrtimer *t) { return t->state & HRTIMER_STATE_CALLBACK; }
static inline bool hrtimer_active(const struct hrtimer *t) { return t->state != HRTIMER_STATE_INACTIVE; }
