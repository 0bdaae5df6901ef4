// kernel/time/clockevents.cpp: clock-event devices: registration, the
// notifier chain that offers them to the tick layer, mode changes and
// programming an absolute expiry in device cycles.
#include <orvane/clockchips.h>
#include <orvane/notifier.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/irqflags.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/export.h>

// Keeps registered devices on one list and those given up by the tick layer on another.
// Registration announces a device through the notifier chain; a device displaced by
// clockevents_device_swap lands on the released list and is offered again before registration
// ends. Mode changes go through clockevents_mode_set, which keeps the recorded mode in step with
// the driver, and clockevents_program turns an absolute time into a cycle count.
static LIST_HEAD(clockevent_devices);
static LIST_HEAD(clockevents_released);
static struct raw_notifier_chain clockevents_chain;
static DEFINE_SPINLOCK(clockevents_lock);

// Looks at the first mask word only, so cpu must be less than the number of bits in an unsigned
// long.
static inline bool cpumask_single(const struct cpumask *m, unsigned int cpu)
{
	return m->bits[0] == 1UL << cpu;
}

static inline bool cpumask_has(const struct cpumask *m, unsigned int cpu)
{
	return m->bits[0] & (1UL << cpu);
}

// The raw chain does no locking of its own; both callers hold clockevents_lock.
static void clockevents_do_notify(unsigned long reason, void *dev)
{
	raw_notifier_call_chain(&clockevents_chain, reason, dev);
}

extern "C" {

// Reverses the conversion in clockevents_program. With mult 2 and shift 11, 5 cycles give 5 * 2048
// / 2 = 5120 ns. Results are held between 1000 ns and the largest signed 32-bit value.
u32 clockevent_delta2ns(u32 cycles, struct clockevent_device *dev)
{
	if (WARN_ON(!dev->mult))
		dev->mult = 1;
	u64 ns = ((u64)cycles << dev->shift) / dev->mult;
	if (ns < 1000)
		ns = 1000;
	if (ns > 0x7fffffff)
		ns = 0x7fffffff;
	return (u32)ns;
}
EXPORT_SYMBOL(clockevent_delta2ns);

void clockevents_mode_set(struct clockevent_device *dev, enum clock_event_mode mode)
{
	if (dev->mode == (s32)mode)
		return;
	dev->set_mode(mode, dev);
	dev->mode = mode;
	// A zero multiplier would program every event as zero cycles.
	if (mode == CLOCK_EVT_MODE_ONESHOT && WARN_ON(!dev->mult))
		dev->mult = 1;
}

void clockevents_device_shutdown(struct clockevent_device *dev)
{
	clockevents_mode_set(dev, CLOCK_EVT_MODE_SHUTDOWN);
	dev->next_event = KTIME_INFINITE;
}

int clockevents_program(struct clockevent_device *dev, ktime_t expires, ktime_t now)
{
	if (expires.sec < 0) {
		WARN_ON_ONCE(1);
		return -ETIME;
	}
	s64 delta = ktime_to_ns(expires) - ktime_to_ns(now);
	if (delta <= 0)
		return -ETIME;
	// Keeps the requested time, not the clamped one. A device that is shut down gets only this
	// record and its hardware is left alone.
	dev->next_event = expires;
	if (dev->mode == CLOCK_EVT_MODE_SHUTDOWN)
		return 0;
	// An expiry beyond the device's reach fires early, at the maximum, and one too close fires
	// late, at the minimum.
	if (delta > (s64)dev->max_delta_ns)
		delta = dev->max_delta_ns;
	if (delta < (s64)dev->min_delta_ns)
		delta = dev->min_delta_ns;
	u64 cycles = ((u64)delta * dev->mult) >> dev->shift;
	return dev->set_next_event((u32)cycles, dev);
}

void clockevents_register_device(struct clockevent_device *dev)
{
	BUG_ON(dev->mode != CLOCK_EVT_MODE_UNUSED);
	BUG_ON(!dev->cpumask);

	unsigned long flags;
	// Held across the notifier calls, so listeners run with interrupts off and must not take this
	// lock again.
	spin_lock_irqsave(&clockevents_lock, flags);
	list_add(&dev->list, &clockevent_devices);
	clockevents_do_notify(CLOCK_EVT_NOTIFY_ADD, dev);
	// A device the tick layer handed back may now be wanted again.
	while (!list_empty(&clockevents_released)) {
		struct clockevent_device *d = list_entry(clockevents_released.next, struct clockevent_device, list);
		// Moved before it is offered, so a device that it displaces in turn can join the released
		// list for a later pass.
		list_del(&d->list);
		list_add(&d->list, &clockevent_devices);
		clockevents_do_notify(CLOCK_EVT_NOTIFY_ADD, d);
	}
	spin_unlock_irqrestore(&clockevents_lock, flags);
}
EXPORT_SYMBOL(clockevents_register_device);

int clockevents_notifier_add(struct notifier *nb)
{
	unsigned long flags;
	spin_lock_irqsave(&clockevents_lock, flags);
	// The new listener is not told about devices registered earlier.
	int ret = raw_notifier_chain_register(&clockevents_chain, nb);
	spin_unlock_irqrestore(&clockevents_lock, flags);
	return ret;
}
EXPORT_SYMBOL(clockevents_notifier_add);

// Disables local interrupts but takes no lock, though it moves list entries: call it with
// clockevents_lock held, as it is during a notifier call.
void clockevents_device_swap(struct clockevent_device *old, struct clockevent_device *nw)
{
	irqsave_scope irqs;
	if (old) {
		// A released device must be unused, or the tick layer could not take it up again past the
		// check below.
		clockevents_mode_set(old, CLOCK_EVT_MODE_UNUSED);
		list_del(&old->list);
		list_add(&old->list, &clockevents_released);
	}
	if (nw) {
		BUG_ON(nw->mode != CLOCK_EVT_MODE_UNUSED);
		clockevents_device_shutdown(nw);
	}
}

void clockevents_notify(unsigned long reason, void *arg)
{
	spin_irqsave_guard guard(&clockevents_lock);
	clockevents_do_notify(reason, arg);
	if (reason == CLOCK_EVT_NOTIFY_CPU_DEAD) {
		unsigned int cpu = *(unsigned int *)arg;
		struct clockevent_device *dev, *n;
		// Listeners have already run, so devices they gave up for the dead CPU are dropped here
		// too.
		list_for_each_entry_safe(dev, n, &clockevents_released, list)
			list_del(&dev->list);
		list_for_each_entry_safe(dev, n, &clockevent_devices, list) {
			// A device that also serves other CPUs stays registered.
			if (cpumask_has(dev->cpumask, cpu) && cpumask_single(dev->cpumask, cpu)) {
				BUG_ON(dev->mode != CLOCK_EVT_MODE_UNUSED);
				list_del(&dev->list);
			}
		}
	}
}
EXPORT_SYMBOL(clockevents_notify);

void clockevents_noop_handler(struct clockevent_device *dev) {}
}
