// kernel/perf/clock_event.cpp: the processor clock and the task clock, two
// software events that count nanoseconds and sample from a monotonic
// high-resolution timer.
#include "sample.h"
#include <orvane/hrtimer.h>
#include <orvane/irq_regs.h>
#include <orvane/irqflags.h>
#include <orvane/kernel.h>
#include <orvane/ktime.h>
#include <orvane/sched.h>
#include <asm/processor.h>

extern "C" {

// The timer never fires more often than this, whatever the period.
constexpr u64 PERF_CLOCK_MIN_PERIOD_NS = 10000;

static u64 clock_period(const struct perf_event *event) { return max<u64>(PERF_CLOCK_MIN_PERIOD_NS, event->hw.period); }

// The task clock follows its context's time, brought up to date.
static u64 task_clock_now(struct perf_event *event)
{
	struct perf_context *ctx = event->context;
	perf_update_context_time(ctx);
	return ctx->time;
}

static u64 clock_now(struct perf_event *event)
{
	return event->ops == &perf_task_clock_ops ? task_clock_now(event) : cpu_clock(0);
}

static void clock_fold(struct perf_event *event)
{
	irqsave_scope irqs; // the timer reads too
	u64 now = clock_now(event);
	u64 prev = event->hw.clock_prev;
	event->hw.clock_prev = now;
	atomic64_add((s64)(now - prev), &event->count);
}

static enum hrtimer_restart clock_timer_fn(struct hrtimer *timer)
{
	struct perf_event *event = container_of(timer, struct perf_event, hw.timer);
	event->ops->read(event);

	struct perf_sample_data data = {.addr = 0, .period = event->hw.prev_period, .raw = nullptr};
	struct trap_frame *regs = __irq_regs;
	// Excluding the kernel, or outside an interrupt: the task's user
	// registers are the nearest interrupted state.
	if ((perf_attr_has(event, PERF_ATTR_EXCLUDE_KERNEL) || !regs) && !perf_attr_has(event, PERF_ATTR_EXCLUDE_USER))
		regs = current->thread.user_frame;

	enum hrtimer_restart ret = HRTIMER_RESTART;
	if (regs && !(perf_attr_has(event, PERF_ATTR_EXCLUDE_IDLE) && cpu_is_idle())) {
		if (perf_handle_overflow(event, 0, &data, regs))
			ret = HRTIMER_NORESTART;
	}
	if (ret == HRTIMER_RESTART)
		hrtimer_forward(timer, timer->base->get_time(), ns_to_ktime((s64)clock_period(event)));
	return ret;
}

static void clock_timer_start(struct perf_event *event)
{
	struct perf_hw_state *hw = &event->hw;
	if (!hw->period)
		return;
	hrtimer_init(&hw->timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	hw->timer.function = clock_timer_fn;
	hw->timer.irqsafe = 1; // the sample wants the interrupted registers
	s64 first;
	if (hw->remaining_ns) {
		// Resume where the last stop left the period, but no sooner than
		// the floor: an expiry that is past before the device is set
		// waits for the next softirq run and loses a period.
		first = max<s64>(hw->remaining_ns, (s64)PERF_CLOCK_MIN_PERIOD_NS);
		hw->remaining_ns = 0;
	} else {
		first = (s64)clock_period(event);
	}
	// Enabled from the context switch, under the run-queue lock: a timer
	// already due waits for the softirq's next look instead of a wake-up.
	hrtimer_enqueue_range(&hw->timer, ns_to_ktime(first), 0, HRTIMER_MODE_REL, 0);
}

static void clock_timer_stop(struct perf_event *event)
{
	struct perf_hw_state *hw = &event->hw;
	if (!hw->period)
		return;
	hw->remaining_ns = ktime_to_ns(hrtimer_get_remaining(&hw->timer));
	hrtimer_cancel(&hw->timer);
}

static int clock_enable(struct perf_event *event)
{
	event->hw.clock_prev = clock_now(event);
	clock_timer_start(event);
	return 0;
}

static void clock_disable(struct perf_event *event)
{
	clock_timer_stop(event);
	clock_fold(event);
}

constinit const struct perf_pmu_ops perf_cpu_clock_ops = {
	.enable = clock_enable,
	.disable = clock_disable,
	.start = nullptr,
	.stop = nullptr,
	.read = clock_fold,
	.unthrottle = nullptr,
};

constinit const struct perf_pmu_ops perf_task_clock_ops = {
	.enable = clock_enable,
	.disable = clock_disable,
	.start = nullptr,
	.stop = nullptr,
	.read = clock_fold,
	.unthrottle = nullptr,
};
}
