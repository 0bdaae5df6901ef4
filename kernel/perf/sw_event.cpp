// kernel/perf/sw_event.cpp: software events: the reports of the kernel
// (page faults, context switches, ...) counted into the events that listen,
// per-class recursion guards, elapsed periods and the generic operations.
#include "sample.h"
#include <orvane/compiler.h>
#include <orvane/div64.h>
#include <orvane/hardirq.h>
#include <orvane/irqflags.h>
#include <orvane/rcupdate.h>
#include <orvane/sched.h>
#include <orvane/startup.h>
#include <asm/ptrace.h>

extern "C" {

atomic_t perf_swevent_enabled[PERF_COUNT_SW_MAX];

// How many whole periods have elapsed; leaves the remainder negative.
static u64 perf_swevent_elapsed(struct perf_event *event)
{
	struct perf_hw_state *hw = &event->hw;
	u64 p = hw->prev_period;
	hw->prev_period = hw->period;
	if (!p)
		return 0;
	for (;;) {
		s64 r = atomic64_read(&hw->period_remaining);
		if (r < 0)
			return 0;
		u64 n = div64_u64(p + (u64)r, p);
		if (atomic64_cmpxchg(&hw->period_remaining, r, r - (s64)(n * p)) == r)
			return n;
	}
}

void perf_swevent_add(struct perf_event *event, u64 nr, int nmi, struct perf_sample_data *data,
		      struct trap_frame *regs)
{
	atomic64_add((s64)nr, &event->count);
	struct perf_hw_state *hw = &event->hw;
	if (!hw->period || !regs)
		return;
	if (atomic64_add_return((s64)nr, &hw->period_remaining) < 0)
		return;
	data->period = hw->prev_period;
	u64 n = perf_swevent_elapsed(event);
	if (hw->tick_overflows == PERF_HW_THROTTLED)
		return;
	// The first overflow of a report may not throttle: one report that
	// spans many periods still gets its sample.
	for (int throttle = 0; n; n--, throttle = 1)
		if (perf_overflow_common(event, nmi, throttle, data, regs))
			break;
}

static bool perf_swevent_counting(const struct perf_event *event)
{
	if (event->state == PERF_EVENT_STATE_ACTIVE)
		return true;
	// Inactive in a context that is out: its task is what is reported on.
	return event->state == PERF_EVENT_STATE_INACTIVE && !event->context->scheduled;
}

static bool perf_mode_excluded(const struct perf_event *event, const struct trap_frame *regs)
{
	if (!regs)
		return false;
	if (user_mode(regs))
		return perf_attr_has(event, PERF_ATTR_EXCLUDE_USER);
	return perf_attr_has(event, PERF_ATTR_EXCLUDE_KERNEL);
}

static void perf_swevent_ctx(struct perf_context *ctx, u32 event_id, u64 nr, int nmi,
			     struct perf_sample_data *data, struct trap_frame *regs)
{
	struct perf_event *event;
	list_for_each_entry(event, &ctx->event_list, event_entry) {
		if (!perf_swevent_counting(event))
			continue;
		if (event->cpu != -1 && event->cpu != 0)
			continue;
		if (event->attr.type != PERF_TYPE_SOFTWARE || event->attr.config != event_id)
			continue;
		if (perf_mode_excluded(event, regs))
			continue;
		perf_swevent_add(event, nr, nmi, data, regs);
	}
}

static s32 *perf_recursion_flag(int nmi)
{
	s32 *flags = perf_cpu_state.recursion;
	if (nmi)
		return &flags[3];
	if (in_irq())
		return &flags[2];
	if (in_softirq())
		return &flags[1];
	return &flags[0];
}

void perf_count_sw_event(u32 event_id, u64 nr, int nmi, struct trap_frame *regs, u64 addr)
{
	if (event_id >= PERF_COUNT_SW_MAX || !atomic_read(&perf_swevent_enabled[event_id]))
		return;
	s32 *flag = perf_recursion_flag(nmi);
	if (*flag)
		return;
	*flag = 1;
	barrier();
	if (system_state == SYSTEM_RUNNING) {
		struct perf_sample_data data = {.addr = addr, .period = 0, .raw = nullptr};
		// A tick between the count and its overflow would re-enable the
		// event and take the period this report just completed.
		irqsave_scope irqs;
		rcu_read_guard rcu;
		perf_swevent_ctx(&perf_cpu_state.ctx, event_id, nr, nmi, &data, regs);
		struct perf_context *ctx = rcu_dereference(current->perf_event_ctxp);
		if (ctx)
			perf_swevent_ctx(ctx, event_id, nr, nmi, &data, regs);
	}
	barrier();
	*flag = 0;
}

void perf_count_watch_event(struct perf_event *event, struct trap_frame *regs)
{
	if (perf_mode_excluded(event, regs))
		return;
	struct perf_sample_data data = {.addr = event->attr.reserved_56, .period = 0, .raw = nullptr};
	perf_swevent_add(event, 1, 1, &data, regs);
}

static int perf_swevent_enable(struct perf_event *event)
{
	struct perf_hw_state *hw = &event->hw;
	if (hw->period) {
		hw->prev_period = hw->period;
		perf_swevent_elapsed(event);
	}
	return 0;
}

static void perf_swevent_nop(struct perf_event *) {}

void perf_swevent_put_disable(struct perf_event *event)
{
	u64 id = event->attr.config;
	if (event->attr.type == PERF_TYPE_SOFTWARE && id < PERF_COUNT_SW_MAX)
		atomic_dec(&perf_swevent_enabled[id]);
}

constinit const struct perf_pmu_ops perf_generic_sw_ops = {
	.enable = perf_swevent_enable,
	.disable = perf_swevent_nop,
	.start = nullptr,
	.stop = nullptr,
	.read = perf_swevent_nop,
	.unthrottle = perf_swevent_nop,
};
}
