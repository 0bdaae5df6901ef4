// kernel/time/hrtimer.cpp: the high-resolution timer queue. Interrupt-safe
// timers run in hard-interrupt context; every other expired timer moves to
// its base's deferred list and runs in the HRTIMER softirq thread.
#include <orvane/notifier.h>
#include <orvane/hrtimer.h>
#include <orvane/interrupt.h>
#include <orvane/irqflags.h>
#include <orvane/kernel.h>
#include <orvane/bug.h>
#include <orvane/div64.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/string.h>
#include <orvane/time.h>
#include <orvane/clockchips.h>
#include <orvane/tick.h>
#include <orvane/timekeeping.h>

// Timers sit in one red-black tree per clock, ordered by hard expiry, with the earliest node
// cached in base->first. Starting a timer inserts it and, in high-resolution mode, sets the tick
// device if the timer is now the earliest. Expiry comes through hrtimer_expiry_interrupt, or
// through hrtimer_lowres_expire while hres_active is clear. The lock in the cpu base covers
// changes to the trees, the deferred lists and the timer states, and it is dropped around each
// callback. hrtimer_boot_init has to set up the bases before a timer is started on them.
#define HANG_BACKOFF_MAX_NS 100000000LL


extern "C" {

struct hrtimer_cpu_base hrtimer_base_cpu0;
int hrtimer_hres_enabled = 1;

}

namespace {

constexpr ktime_t ktime_zero = {0, 0};
// One millisecond. Each base starts with this resolution, and hrtimer_softirq_check_highres lowers
// it to 1 ns; hrtimer_forward takes it as the shortest interval.
constexpr ktime_t low_res = {0, 1000000};

hrtimer_cpu_base *cpu_base() { return &hrtimer_base_cpu0; }

hrtimer *timer_of(rbtree_node *n) { return rb_entry(n, struct hrtimer, node); }

// An unlinked cb_entry points to itself. The state cannot tell tree from list, because
// HRTIMER_STATE_ENQUEUED stays set in both.
bool on_deferred_list(const hrtimer *t) { return t->cb_entry.next != &t->cb_entry; }

// Equal expiries go right, so they fire in the order they were started.
bool tree_insert(hrtimer *timer, hrtimer_clock_base *base)
{
	// link is the address of the child pointer to fill, so an empty tree needs no case of its own.
	rbtree_node **link = &base->active.rb_node, *parent = nullptr;
	bool leftmost = true;
	while (*link) {
		parent = *link;
		if (ktime_before(timer->expires, timer_of(parent)->expires)) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	if (leftmost)
		base->first = &timer->node;
	rb_link_node(&timer->node, parent, link);
	rb_insert_color(&timer->node, &base->active);
	// Setting the bit with |= keeps HRTIMER_STATE_CALLBACK when a timer is put back while its
	// callback still counts as running.
	timer->state |= HRTIMER_STATE_ENQUEUED;
	return leftmost;
}

// Finds the earliest first timer over all bases, in device time. A real-time expiry of 1005 s with
// an offset of 1000 s counts as 5 s. With no timer left, expires_next becomes infinite and the
// device is not touched. skip_equal saves the device write when the earliest time has not changed.
void device_reprogram_all(hrtimer_cpu_base *cb, int skip_equal)
{
	ktime_t next = KTIME_INFINITE;
	for (auto &base : cb->clock_base) {
		if (!base.first)
			continue;
		ktime_t e = ktime_sub(timer_of(base.first)->expires, base.offset);
		// An expiry smaller than its base's offset comes out negative; as zero it counts as long
		// due.
		if (e.sec < 0)
			e = ktime_zero;
		if (ktime_before(e, next))
			next = e;
	}
	if (skip_equal && ktime_equal(next, cb->expires_next))
		return;
	cb->expires_next = next;
	if (!ktime_equal(next, KTIME_INFINITE))
		tick_program_next(next, 1);
}

// Reprograms the tick device when this timer is now the earliest; -ETIME
// when its expiry has already passed.
int device_reprogram(hrtimer *timer, hrtimer_clock_base *base)
{
	hrtimer_cpu_base *cb = base->cpu_base;
	WARN_ON_ONCE(timer->expires.sec < 0);
	// Whoever runs the callback sets the device afterwards: the interrupt through its scan, the
	// softirq by calling here once the bit is clear.
	if (hrtimer_callback_running(timer))
		return 0;
	ktime_t e = ktime_sub(timer->expires, base->offset);
	if (e.sec < 0)
		return -ETIME;
	if (!ktime_before(e, cb->expires_next))
		return 0;
	// After a hang the device holds a forced back-off, which a newly started timer must not pull
	// forward.
	if (cb->hang_detected)
		return 0;
	int r = tick_program_next(e, 0);
	// Recorded only on success, or later timers would be measured against an event that was never
	// set.
	if (!r)
		cb->expires_next = e;
	return r;
}

// Takes the timer off whichever structure holds it and replaces its whole state, so a caller that
// must keep HRTIMER_STATE_CALLBACK passes it in newstate. The expiry paths pass reprogram as 0.
void unqueue(hrtimer *timer, hrtimer_clock_base *base, unsigned long newstate, int reprogram)
{
	if (!(timer->state & HRTIMER_STATE_ENQUEUED)) {
		timer->state = newstate;
		return;
	}
	// A deferred timer has already left the tree, so erasing it there would corrupt the tree.
	if (on_deferred_list(timer)) {
		list_del_init(&timer->cb_entry);
		timer->state = newstate;
		return;
	}
	if (base->first == &timer->node) {
		base->first = rb_next(&timer->node);
		hrtimer_cpu_base *cb = base->cpu_base;
		// The device needs a new time only if it was set for this very timer.
		if (reprogram && cb->hres_active &&
		    ktime_equal(ktime_sub(timer->expires, base->offset), cb->expires_next)) {
			// Reprogram for what remains once this timer is gone.
			rb_erase(&timer->node, &base->active);
			RB_CLEAR_NODE(&timer->node);
			timer->state = newstate;
			device_reprogram_all(cb, 1);
			return;
		}
	}
	rb_erase(&timer->node, &base->active);
	RB_CLEAR_NODE(&timer->node);
	timer->state = newstate;
}

// Leaves the timer "queued", on the deferred list, for the softirq.
void defer(hrtimer *timer, hrtimer_clock_base *base)
{
	if (base->first == &timer->node)
		base->first = rb_next(&timer->node);
	rb_erase(&timer->node, &base->active);
	RB_CLEAR_NODE(&timer->node);
	list_add_tail(&timer->cb_entry, &base->expired);
}

// Called with the cpu base's lock held, which it drops around the
// callback; the callers name that lock through the base they walk, which
// the analysis cannot tie to this one.
void run_one(hrtimer *timer, hrtimer_clock_base *base) NO_THREAD_SAFETY_ANALYSIS
{
	hrtimer_cpu_base *cb = base->cpu_base;
	WARN_ON(!irqs_disabled());
	// The state becomes exactly HRTIMER_STATE_CALLBACK before the lock is dropped, so
	// hrtimer_try_to_cancel returns -1 during the callback instead of taking the timer for idle.
	unqueue(timer, base, HRTIMER_STATE_CALLBACK, 0);
	spin_unlock(&cb->lock);
	// The timer is still used after this returns, so a callback must not free it.
	enum hrtimer_restart r = timer->function(timer);
	spin_lock(&cb->lock);
	if (r != HRTIMER_NORESTART) {
		// A callback that asks for a restart must not have started the timer itself, since a
		// second insertion of the same node would corrupt the tree.
		BUG_ON(timer->state != HRTIMER_STATE_CALLBACK);
		tree_insert(timer, base);
	}
	WARN_ON_ONCE(!(timer->state & HRTIMER_STATE_CALLBACK));
	timer->state &= ~HRTIMER_STATE_CALLBACK;
}

// Takes the monotonic time and the real-time offset from a single call, so that expiry works with
// a matching pair. The monotonic base keeps the zero offset it got at setup.
ktime_t refresh_offsets(hrtimer_cpu_base *cb)
{
	ktime_t off;
	ktime_t now = ktime_get_with_realtime_offset(&off);
	cb->clock_base[CLOCK_REALTIME].offset = off;
	return now;
}

// Divides only when there is a whole second to split off.
ktime_t split_ns(u64 ns)
{
	if (ns < (u64)NSEC_PER_SEC)
		return ktime_t{0, (s32)ns};
	u32 rem;
	// 2500000000 ns splits into 2 s and 500000000 ns.
	u64 sec = div_u64_rem(ns, NSEC_PER_SEC, &rem);
	return ktime_t{(s32)sec, (s32)rem};
}

// Expires one due timer: now if it is interrupt-safe, else hands it to the
// softirq. Returns whether it was deferred.
bool expire_one(hrtimer *t, hrtimer_clock_base *base)
{
	if (t->irqsafe) {
		run_one(t, base);
		return false;
	}
	defer(t, base);
	return true;
}

// Limits the hang warning to one line; later hangs show only in nr_hangs and max_hang_time.
bool hang_reported;

} // namespace

extern "C" {

ktime_t ktime_add_safe(ktime_t a, ktime_t b)
{
	ktime_t r = ktime_add(a, b);
	// The saturation value is a ceiling: nothing past it comes out either.
	if (r.sec < 0 || ktime_before(r, a) || ktime_before(r, b) || ktime_before(KTIME_SATURATED, r))
		r = KTIME_SATURATED;
	return r;
}
EXPORT_SYMBOL(ktime_add_safe);

ktime_t ktime_add_ns(ktime_t kt, u64 ns) { return ktime_add(kt, split_ns(ns)); }
EXPORT_SYMBOL(ktime_add_ns);

ktime_t ktime_sub_ns(ktime_t kt, u64 ns) { return ktime_sub(kt, split_ns(ns)); }
EXPORT_SYMBOL(ktime_sub_ns);

// div_u64 takes a 32-bit divisor, so both operands are halved until the divisor fits. For 10 s by
// 5 s, one halving gives 5000000000 / 2500000000 = 2. The bits shifted out make the result
// approximate for divisors of 2^32 ns (about 4.3 s) and more.
u64 ktime_div_ns(ktime_t kt, s64 div)
{
	u64 dclc = (u64)ktime_to_ns(kt);
	u64 d = (u64)div;
	while (d >> 32) {
		d >>= 1;
		dclc >>= 1;
	}
	return div_u64(dclc, (u32)d);
}

void hrtimer_init(struct hrtimer *timer, int clock, enum hrtimer_mode mode)
{
	memset(timer, 0, sizeof(*timer));
	hrtimer_init_cleared(timer, clock, mode);
}
EXPORT_SYMBOL(hrtimer_init);

enum hrtimer_restart hrtimer_sleeper_wake(struct hrtimer *timer)
{
	struct hrtimer_sleeper *sl = container_of(timer, struct hrtimer_sleeper, timer);
	struct task_struct *task = sl->task;
	// A null task is how the sleeper learns that the timer expired, so it is cleared before the
	// wake-up.
	sl->task = nullptr;
	if (task)
		wake_up_process(task);
	return HRTIMER_NORESTART;
}

void hrtimer_init_sleeper(struct hrtimer_sleeper *sl, struct task_struct *task)
{
	sl->timer.function = hrtimer_sleeper_wake;
	sl->task = task;
	// The wake-up then comes straight from the expiry path, without a detour through the softirq
	// thread.
	sl->timer.irqsafe = 1;
}
EXPORT_SYMBOL(hrtimer_init_sleeper);

// Starts or restarts a timer and returns 1 if it was already queued. tim is the soft expiry, from
// which the interrupt may run it; tim plus slack_ns is the hard expiry, which orders the tree and
// sets the device. A relative 5 ms with 50000 ns of slack, started at 100 s, gives 100.005 s and
// 100.00505 s.
int hrtimer_enqueue_range(struct hrtimer *timer, ktime_t tim, unsigned long slack_ns, enum hrtimer_mode mode,
			  int wakeup)
{
	struct hrtimer_clock_base *base = timer->base;
	struct hrtimer_cpu_base *cb = base->cpu_base;
	unsigned long flags;
	int ret = 0;

	spin_lock_irqsave(&cb->lock, flags);
	if (hrtimer_is_queued(timer)) {
		// Keeps the callback bit, since a running callback may be restarting its own timer.
		unqueue(timer, base, timer->state & HRTIMER_STATE_CALLBACK, 1);
		ret = 1;
	}
	if (mode & HRTIMER_MODE_REL)
		tim = ktime_add_safe(tim, base->get_time());
	timer->softexpires = tim;
	timer->expires = ktime_add_safe(tim, ns_to_ktime((s64)slack_ns));
	if (tree_insert(timer, base) && cb->hres_active && device_reprogram(timer, base) == -ETIME) {
		// Already due: the timer stays queued for the softirq's next look.
		if (wakeup) {
			// Only the lock is dropped; interrupts stay off until flags are restored at the end.
			spin_unlock(&cb->lock);
			softirq_raise_and_wake(HRTIMER_SOFTIRQ);
			spin_lock(&cb->lock);
		} else {
			irq_stat.softirq_pending |= 1u << HRTIMER_SOFTIRQ;
		}
	}
	spin_unlock_irqrestore(&cb->lock, flags);
	return ret;
}

int hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, unsigned long slack_ns, enum hrtimer_mode mode)
{
	return hrtimer_enqueue_range(timer, tim, slack_ns, mode, 1);
}
EXPORT_SYMBOL(hrtimer_start_range_ns);

int hrtimer_start(struct hrtimer *timer, ktime_t tim, enum hrtimer_mode mode)
{
	return hrtimer_enqueue_range(timer, tim, 0, mode, 1);
}
EXPORT_SYMBOL(hrtimer_start);

// Returns 1 if a queued timer was removed, 0 if it was idle, and -1, with nothing changed, while
// its callback runs. A timer without a base counts as idle.
int hrtimer_try_to_cancel(struct hrtimer *timer)
{
	struct hrtimer_clock_base *base = timer->base;
	if (!base)
		return 0;
	unsigned long flags;
	int ret = -1;
	spin_lock_irqsave(&base->cpu_base->lock, flags);
	if (!hrtimer_callback_running(timer)) {
		ret = hrtimer_is_queued(timer) ? 1 : 0;
		if (ret)
			unqueue(timer, base, HRTIMER_STATE_INACTIVE, 1);
	}
	spin_unlock_irqrestore(&base->cpu_base->lock, flags);
	return ret;
}
EXPORT_SYMBOL(hrtimer_try_to_cancel);

void hrtimer_wait_callback_done(struct hrtimer *timer)
{
	struct hrtimer_clock_base *base = timer->base;
	if (!base || timer->irqsafe)
		return;
	struct hrtimer_cpu_base *cb = base->cpu_base;
	DEFINE_WAIT(wait);
	for (;;) {
		// Queueing comes before the state test, so a wake-up from the softirq between the test and
		// schedule() is not lost. Interrupt-safe timers returned above, because the interrupt path
		// never wakes this queue.
		prepare_to_wait(&cb->wait, &wait, TASK_UNINTERRUPTIBLE);
		if (!(__atomic_load_n(&timer->state, __ATOMIC_RELAXED) & HRTIMER_STATE_CALLBACK))
			break;
		schedule();
	}
	finish_wait(&cb->wait, &wait);
}

// Tries again after each wait, because the callback may have restarted the timer. Called from the
// timer's own callback it would never return, as the callback bit stays set until that callback
// ends.
int hrtimer_cancel(struct hrtimer *timer)
{
	for (;;) {
		int r = hrtimer_try_to_cancel(timer);
		if (r >= 0)
			return r;
		hrtimer_wait_callback_done(timer);
	}
}
EXPORT_SYMBOL(hrtimer_cancel);

// Moves the expiry past now in whole intervals and returns how many were added, 0 if it is not yet
// due. With expiry 10 ms, now 35 ms and interval 10 ms, n is 2 and the expiry 30 ms; one more step
// makes it 40 ms and the result 3. The timer must not be in the tree, whose order depends on
// expires.
u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval)
{
	ktime_t delta = ktime_sub(now, timer->expires);
	if (delta.sec < 0)
		return 0;
	if (ktime_before(interval, timer->base->resolution))
		interval = timer->base->resolution;
	u64 overruns = 1;
	s64 inc = ktime_to_ns(interval);
	if (!ktime_before(delta, interval)) {
		u64 n = ktime_div_ns(delta, inc);
		u64 step = n * (u64)inc;
		timer->expires = ktime_add_ns(timer->expires, step);
		timer->softexpires = ktime_add_ns(timer->softexpires, step);
		// An exact quotient cannot land past now; this catches the rounding of ktime_div_ns for
		// long intervals.
		if (ktime_before(now, timer->expires))
			return n;
		overruns = n + 1;
	}
	timer->expires = ktime_add_safe(timer->expires, interval);
	timer->softexpires = ktime_add_safe(timer->softexpires, interval);
	return overruns;
}
EXPORT_SYMBOL(hrtimer_forward);

// Measures to the hard expiry, so slack is included; the result is negative once that has passed.
ktime_t hrtimer_get_remaining(const struct hrtimer *timer)
{
	struct hrtimer_clock_base *base = timer->base;
	unsigned long flags;
	spin_lock_irqsave(&base->cpu_base->lock, flags);
	ktime_t rem = ktime_sub(timer->expires, base->get_time());
	spin_unlock_irqrestore(&base->cpu_base->lock, flags);
	return rem;
}
EXPORT_SYMBOL(hrtimer_get_remaining);

int hrtimer_get_res(int clock, struct timespec *ts)
{
	ktime_t res = cpu_base()->clock_base[clock].resolution;
	ts->tv_sec = res.sec;
	ts->tv_nsec = res.nsec;
	return 0;
}
EXPORT_SYMBOL(hrtimer_get_res);

// Runs what is due, then sets the device for the earliest timer left. If the device refuses that
// time, the clock is read again and the scan repeated, three scans at most, after which it counts
// as a hang.
void hrtimer_expiry_interrupt(struct clockevent_device *dev)
{
	struct hrtimer_cpu_base *cb = cpu_base();
	BUG_ON(!cb->hres_active);
	cb->nr_events++;
	dev->next_event = KTIME_INFINITE;

	spin_lock(&cb->lock);
	ktime_t now = refresh_offsets(cb);
	ktime_t entry = now;
	ktime_t expires_next;
	bool deferred = false;
	int retries = 0;
	for (;;) {
		expires_next = KTIME_INFINITE;
		cb->expires_next = KTIME_INFINITE;
		for (auto &base : cb->clock_base) {
			ktime_t basenow = ktime_add(now, base.offset);
			while (base.first) {
				hrtimer *t = timer_of(base.first);
				// The soft expiry decides what may run, the hard expiry when the device fires.
				// Timers with ranges 10 to 12 and 11 to 13 therefore both run at 12. The walk
				// stops at the first timer not yet due, even if a later one has passed its soft
				// expiry.
				if (ktime_before(basenow, t->softexpires)) {
					ktime_t e = ktime_sub(t->expires, base.offset);
					if (ktime_before(e, expires_next))
						expires_next = e;
					break;
				}
				deferred |= expire_one(t, &base);
			}
		}
		cb->expires_next = expires_next;
		spin_unlock(&cb->lock);
		if (ktime_equal(expires_next, KTIME_INFINITE) || !tick_program_next(expires_next, 0)) {
			cb->hang_detected = 0;
			if (deferred)
				softirq_raise_and_wake(HRTIMER_SOFTIRQ);
			return;
		}
		spin_lock(&cb->lock);
		now = refresh_offsets(cb);
		cb->nr_retries++;
		if (++retries >= 3)
			break;
	}
	cb->nr_hangs++;
	cb->hang_detected = 1;
	spin_unlock(&cb->lock);
	ktime_t delta = ktime_sub(now, entry);
	if (ktime_before(cb->max_hang_time, delta))
		cb->max_hang_time = delta;
	s64 delta_ns = ktime_to_ns(delta);
	// Puts the next event off for as long as this handler took, up to 100 ms, so other work can
	// run: 3 ms spent gives 3 ms of pause, 250 ms gives 100 ms.
	tick_program_next(ktime_add_ns(now, delta_ns > HANG_BACKOFF_MAX_NS ? HANG_BACKOFF_MAX_NS : delta_ns), 1);
	if (!hang_reported) {
		hang_reported = true;
		printk(KERN_WARNING "hrtimer: interrupt took %llu ns\n", (unsigned long long)delta_ns);
	}
	if (deferred)
		softirq_raise_and_wake(HRTIMER_SOFTIRQ);
}

// Works from the last tick's time instead of reading the clock, and goes by the hard expiry alone.
// Interrupts must already be off, since the lock is taken plainly and run_one warns otherwise.
void hrtimer_lowres_expire(void)
{
	struct hrtimer_cpu_base *cb = cpu_base();
	if (cb->hres_active)
		return;
	bool snapped = false, deferred = false;
	for (auto &base : cb->clock_base) {
		if (!base.first)
			continue;
		if (!snapped) {
			ktime_t wall, w2m;
			hrtimer_tick_time_snapshot(&wall, &w2m);
			cb->clock_base[CLOCK_REALTIME].softirq_time = wall;
			// With a wall time of 1000 s and an offset of -990 s, the monotonic base expires
			// timers before 10 s.
			cb->clock_base[CLOCK_MONOTONIC].softirq_time = ktime_add(wall, w2m);
			snapped = true;
		}
		spin_lock(&cb->lock);
		while (base.first) {
			hrtimer *t = timer_of(base.first);
			if (!ktime_before(t->expires, base.softirq_time))
				break;
			deferred |= expire_one(t, &base);
		}
		spin_unlock(&cb->lock);
	}
	if (deferred)
		softirq_raise_and_wake(HRTIMER_SOFTIRQ);
}

// Runs the deferred callbacks with interrupts on. A timer that comes back already due goes to the
// deferred list again, and the same loop picks it up.
static void hrtimer_softirq_handler(struct softirq_action *)
{
	struct hrtimer_cpu_base *cb = cpu_base();
	if (cb->clock_was_set) {
		// Cleared before the call, so a change flagged meanwhile is kept for the next run.
		cb->clock_was_set = 0;
		hrtimer_clock_changed();
	}
	spin_lock_irq(&cb->lock);
	for (auto &base : cb->clock_base) {
		while (!list_empty(&base.expired)) {
			hrtimer *t = list_entry(base.expired.next, struct hrtimer, cb_entry);
			unqueue(t, &base, HRTIMER_STATE_CALLBACK, 0);
			spin_unlock_irq(&cb->lock);
			enum hrtimer_restart r = t->function(t);
			spin_lock_irq(&cb->lock);
			// Has to come before device_reprogram, which does nothing while this bit is set.
			t->state &= ~HRTIMER_STATE_CALLBACK;
			if (r != HRTIMER_NORESTART) {
				BUG_ON(hrtimer_active(t));
				if (tree_insert(t, &base) && device_reprogram(t, &base))
					defer(t, &base);
			} else if (hrtimer_is_queued(t) && !on_deferred_list(t) && base.first == &t->node) {
				// The callback started it again as the earliest timer.
				if (device_reprogram(t, &base))
					defer(t, &base);
			}
		}
	}
	spin_unlock_irq(&cb->lock);
	// Wakes the waiters of hrtimer_wait_callback_done only after all lists are drained; each then
	// checks its own timer.
	wake_up_all(&cb->wait);
}

// Real-time timers keep their absolute expiry when the clock is set, so their device time moves:
// if the offset goes from 1000 s to 1010 s, a timer for 1020 s is due at 10 s instead of 20 s.
void hrtimer_rearm_after_clock_change(void)
{
	struct hrtimer_cpu_base *cb = cpu_base();
	if (!cb->hres_active)
		return;
	unsigned long flags;
	spin_lock_irqsave(&cb->lock, flags);
	refresh_offsets(cb);
	device_reprogram_all(cb, 0);
	spin_unlock_irqrestore(&cb->lock, flags);
}

void hrtimer_clock_changed(void)
{
	irqsave_scope irqs;
	hrtimer_rearm_after_clock_change();
}

// Only sets flags and takes no lock; the softirq handler does the reprogramming.
void hrtimer_clock_change_deferred(void)
{
	// Interrupt exit wakes the softirq thread.
	cpu_base()->clock_was_set = 1;
	irq_stat.softirq_pending |= 1u << HRTIMER_SOFTIRQ;
}

void hrtimer_resume_after_sleep(void)
{
	if (!irqs_disabled()) {
		static bool warned;
		if (!warned) {
			warned = true;
			printk(KERN_INFO "hres_timers_resume() called with IRQs enabled!");
			__arch_warn();
		}
	}
	hrtimer_rearm_after_clock_change();
}

void hrtimer_softirq_check_highres(void)
{
	struct hrtimer_cpu_base *cb = cpu_base();
	if (cb->hres_active)
		return;
	if (tick_oneshot_change_check(!hrtimer_hres_enabled) != 1)
		return;
	irqsave_scope irqs;
	if (tick_highres_init()) {
		printk(KERN_WARNING "Could not switch to high resolution mode on CPU %d\n", 0);
		return;
	}
	// Set only once the tick device has switched, and before the rearm below, which returns at
	// once while it is clear.
	cb->hres_active = 1;
	for (auto &base : cb->clock_base)
		base.resolution = ktime_t{0, 1};
	tick_sched_timer_setup();
	hrtimer_rearm_after_clock_change();
}

int highres_option(char *str)
{
	if (!str)
		return 0;
	if (!strcmp(str, "off")) {
		hrtimer_hres_enabled = 0;
		return 1;
	}
	if (!strcmp(str, "on")) {
		hrtimer_hres_enabled = 1;
		return 1;
	}
	return 0;
}

// Clears the tree roots without looking at them, so no timer may be queued when it runs. Other
// actions are ignored and also return 1.
int hrtimer_base_cpu_callback(void *, unsigned long action, void *)
{
	if (action != CPU_UP_PREPARE && action != CPU_UP_PREPARE_FROZEN)
		return 1;
	struct hrtimer_cpu_base *cb = cpu_base();
	spin_lock_init(&cb->lock);
	cb->lock_name = "&cpu_base->lock";
	for (int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++) {
		struct hrtimer_clock_base *b = &cb->clock_base[i];
		b->cpu_base = cb;
		b->index = i;
		b->active.rb_node = nullptr;
		b->first = nullptr;
		INIT_LIST_HEAD(&b->expired);
		b->resolution = low_res;
		b->get_time = i == CLOCK_REALTIME ? ktime_get_real : ktime_get;
		b->offset = ktime_zero;
		b->softirq_time = ktime_zero;
	}
	cb->expires_next = KTIME_INFINITE;
	cb->hres_active = 0;
	__init_waitqueue_head(&cb->wait, nullptr);
	return 1;
}

void hrtimer_run_early(void)
{
	irqsave_scope irqs;
	struct tick_device *td = tick_device_get(0);
	if (cpu_base()->hres_active && td && td->evtdev)
		hrtimer_expiry_interrupt(td->evtdev);
}

void hrtimer_boot_init(void)
{
	// The bases come first, because the softirq handler walks their lists.
	hrtimer_base_cpu_callback(nullptr, CPU_UP_PREPARE, nullptr);
	softirq_register_action(HRTIMER_SOFTIRQ, hrtimer_softirq_handler);
}

}
