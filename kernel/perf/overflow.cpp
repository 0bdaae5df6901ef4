// kernel/perf/overflow.cpp: what happens when an event's period elapses:
// throttling, the frequency-mode period, the overflow budget and the sample
// record; and the tick's unthrottle and frequency step.
#include "sample.h"
#include <orvane/bitops.h>
#include <orvane/bug.h>
#include <orvane/div64.h>
#include <orvane/kernel.h>
#include <orvane/pid.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/spinlock.h>
#include <asm/ptrace.h>

extern "C" {

// Frequency steps only trust spans shorter than two ticks.
constexpr u64 PERF_FREQ_SPAN_MAX_NS = 2000000;
// The tick step takes this as the elapsed time instead of measuring it.
constexpr u64 PERF_TICK_NS = 1000000;

// The process id as seen in the pid namespace of the original event. A copy is resolved first,
// since its records go to the original's buffer and the copy's own namespace pointer is not
// consulted.
u32 perf_event_pid(struct perf_event *event, struct task_struct *task)
{
	if (event->inherited_from)
		event = event->inherited_from;
	return (u32)task_tgid_nr_ns(task, event->pid_ns);
}

// The same for the thread id; the two differ for threads other than the group leader.
u32 perf_event_tid(struct perf_event *event, struct task_struct *task)
{
	if (event->inherited_from)
		event = event->inherited_from;
	return (u32)__task_pid_nr_ns(task, PIDTYPE_PID, event->pid_ns);
}

// Records from a copy carry the id of the event that was opened; the stream id in samples and
// throttle records tells copies apart.
u64 perf_primary_id(const struct perf_event *event)
{
	return event->inherited_from ? event->inherited_from->id : event->id;
}

// Both read(2) and sample records rely on this matching the words actually written. A group of a
// leader and two siblings with ids takes 8 + 3 * 16 = 56 bytes: the member number, then a count
// and an id for each.
u32 perf_read_format_size(const struct perf_event *event)
{
	u64 fmt = event->attr.read_format;
	u32 per_member = 8 + ((fmt & PERF_FORMAT_ID) ? 8 : 0);
	u32 size = ((fmt & PERF_FORMAT_TOTAL_TIME_ENABLED) ? 8 : 0) + ((fmt & PERF_FORMAT_TOTAL_TIME_RUNNING) ? 8 : 0);
	if (fmt & PERF_FORMAT_GROUP)
		return 8 + size + (u32)(event->leader->member_count + 1) * per_member;
	return size + per_member;
}

static void output_u64(struct perf_output_handle *h, u64 v) { perf_output_copy(h, &v, sizeof(v)); }

static void output_read_group(struct perf_output_handle *h, struct perf_event *event)
{
	// The word order is the same as in perf_read_values: member number, times, leader, siblings.
	struct perf_event *leader = event->leader;
	u64 fmt = event->attr.read_format;
	output_u64(h, (u64)leader->member_count + 1);
	if (fmt & PERF_FORMAT_TOTAL_TIME_ENABLED)
		output_u64(h, leader->enabled_ns + (u64)atomic64_read(&leader->copies_enabled_ns));
	if (fmt & PERF_FORMAT_TOTAL_TIME_RUNNING)
		output_u64(h, leader->running_ns + (u64)atomic64_read(&leader->copies_running_ns));

	// The overflowing event was read by its caller; the others now.
	if (leader != event && leader->state == PERF_EVENT_STATE_ACTIVE)
		leader->ops->read(leader);
	output_u64(h, (u64)atomic64_read(&leader->count));
	if (fmt & PERF_FORMAT_ID)
		output_u64(h, perf_primary_id(leader));
	struct perf_event *sub;
	list_for_each_entry(sub, &leader->members, group_entry) {
		// An active sibling's stored count lags behind its counter, so it is refreshed first; an
		// inactive one is reported from the stored count.
		if (sub != event && sub->state == PERF_EVENT_STATE_ACTIVE)
			sub->ops->read(sub);
		output_u64(h, (u64)atomic64_read(&sub->count));
		if (fmt & PERF_FORMAT_ID)
			output_u64(h, perf_primary_id(sub));
	}
}

// Writes exactly perf_read_format_size bytes, which the caller must have included in the size it
// claimed.
void perf_output_read_values(struct perf_output_handle *h, struct perf_event *event)
{
	u64 fmt = event->attr.read_format;
	if (fmt & PERF_FORMAT_GROUP) {
		output_read_group(h, event);
		return;
	}
	// The event's own count: its copies report their own.
	output_u64(h, (u64)atomic64_read(&event->count));
	if (fmt & PERF_FORMAT_TOTAL_TIME_ENABLED)
		output_u64(h, event->enabled_ns + (u64)atomic64_read(&event->copies_enabled_ns));
	if (fmt & PERF_FORMAT_TOTAL_TIME_RUNNING)
		output_u64(h, event->running_ns + (u64)atomic64_read(&event->copies_running_ns));
	if (fmt & PERF_FORMAT_ID)
		output_u64(h, perf_primary_id(event));
}

static void perf_output_sample(struct perf_event *event, int nmi, struct perf_sample_data *data,
			       struct trap_frame *regs)
{
	// The record is built in two passes, sizing and then writing, because perf_output_begin claims
	// the whole space at once. A field added to one pass must be added to the other, under the
	// same condition.
	u64 type = event->attr.sample_type;
	struct perf_event_header header;
	header.type = PERF_RECORD_SAMPLE;
	header.misc = user_mode(regs) ? PERF_RECORD_MISC_USER : PERF_RECORD_MISC_KERNEL;
	u32 size = sizeof(header);

	static constexpr u64 words = PERF_SAMPLE_IP | PERF_SAMPLE_TID | PERF_SAMPLE_TIME | PERF_SAMPLE_ADDR |
				     PERF_SAMPLE_ID | PERF_SAMPLE_STREAM_ID | PERF_SAMPLE_CPU | PERF_SAMPLE_PERIOD;
	// Each of these fields takes one 8-byte word, so a sample of ip, tid and time adds 24 bytes.
	size += 8 * (u32)__builtin_popcountll(type & words);
	if (type & PERF_SAMPLE_READ)
		size += perf_read_format_size(event);
	struct perf_callchain_entry *chain = nullptr;
	if (type & PERF_SAMPLE_CALLCHAIN) {
		// Captured before the claim because its length is part of the size. Without a chain only
		// the count word is written, as 0.
		chain = perf_capture_callchain(regs);
		size += 8 + (chain ? (u32)chain->nr * 8 : 0);
	}
	u32 raw_size = 0;
	if (type & PERF_SAMPLE_RAW) {
		// Without raw data four zero bytes stand in, which together with the size word fill 8
		// bytes.
		raw_size = data->raw ? data->raw->size : 4;
		u32 block = sizeof(u32) + raw_size;
		// Size word and data together should end on 8 bytes: 12 bytes of data make 16, while 8
		// make 12 and warn. The warning appears once, and the record is written all the same.
		if (block & 7) {
			static bool warned;
			if (!warned) {
				warned = true;
				printk(KERN_WARNING "perf: raw sample data of %u bytes is not 8-byte aligned\n", raw_size);
			}
		}
		size += block;
	}
	if (size > 0xffff)
		return; // no header can say so

	struct perf_output_handle h;
	header.size = (u16)size;
	// A failed begin has already left the RCU section, so perf_output_end must not be called.
	if (perf_output_begin(&h, event, size, nmi, 1))
		return;
	perf_output_copy(&h, &header, sizeof(header));
	if (type & PERF_SAMPLE_IP)
		output_u64(&h, (u64)instruction_pointer(regs));
	if (type & PERF_SAMPLE_TID) {
		// Two 32-bit ids share the one word counted for this field.
		u32 ids[2] = {perf_event_pid(event, current), perf_event_tid(event, current)};
		perf_output_copy(&h, ids, sizeof(ids));
	}
	if (type & PERF_SAMPLE_TIME)
		output_u64(&h, cpu_clock(0));
	if (type & PERF_SAMPLE_ADDR)
		output_u64(&h, data->addr);
	if (type & PERF_SAMPLE_ID)
		output_u64(&h, perf_primary_id(event));
	if (type & PERF_SAMPLE_STREAM_ID)
		output_u64(&h, event->id);
	if (type & PERF_SAMPLE_CPU) {
		// The processor number is 0, and the second half pads the word.
		u32 cpu[2] = {0, 0};
		perf_output_copy(&h, cpu, sizeof(cpu));
	}
	if (type & PERF_SAMPLE_PERIOD)
		output_u64(&h, data->period);
	if (type & PERF_SAMPLE_READ)
		perf_output_read_values(&h, event);
	if (type & PERF_SAMPLE_CALLCHAIN) {
		output_u64(&h, chain ? chain->nr : 0);
		if (chain)
			perf_output_copy(&h, chain->ip, (u32)chain->nr * 8);
	}
	if (type & PERF_SAMPLE_RAW) {
		perf_output_copy(&h, &raw_size, sizeof(raw_size));
		if (data->raw)
			perf_output_copy(&h, data->raw->data, raw_size);
		else {
			u32 zero = 0;
			perf_output_copy(&h, &zero, sizeof(zero));
		}
	}
	// Publishes the record and leaves the RCU section entered by perf_output_begin, so nothing
	// after a successful claim may return early.
	perf_output_end(&h);
}

void perf_record_throttle(struct perf_event *event, int throttled)
{
	struct perf_record_throttle rec;
	rec.header.type = throttled ? PERF_RECORD_THROTTLE : PERF_RECORD_UNTHROTTLE;
	rec.header.misc = 0;
	rec.header.size = sizeof(rec);
	rec.time = cpu_clock(0);
	rec.id = perf_primary_id(event);
	rec.stream_id = event->id;
	struct perf_output_handle h;
	// The nmi flag defers a wake-up to the pending work, and the zero sample flag keeps this
	// record out of the wakeup_events count.
	if (perf_output_begin(&h, event, sizeof(rec), 1, 0))
		return;
	perf_output_copy(&h, &rec, sizeof(rec));
	perf_output_end(&h);
}

// count * 10^9 / (nsec * freq) in 64 bits: low bits of the wider operand
// of each product go until the product fits; the shifts are given back to
// the quotient.
static u64 perf_target_period(u64 count, u64 nsec, u64 freq)
{
	// With 1000000 counts in 1000000 ns and a wanted rate of 1000 per second, 10^15 / 10^9 gives a
	// period of 1000000.
	u64 a = count, b = 1000000000ull;
	u64 c = nsec, d = freq;
	int shift = 0; // quotient = (a*b)/(c*d) << shift
	// If the bit lengths add up to at most 64, the product is below 2^64. Halving the longer
	// operand loses the least precision.
	while (fls64(a) + fls64(b) > 64) {
		if (fls64(a) >= fls64(b))
			a >>= 1;
		else
			b >>= 1;
		shift++;
	}
	while (fls64(c) + fls64(d) > 64) {
		if (fls64(c) >= fls64(d))
			c >>= 1;
		else
			d >>= 1;
		shift--;
	}
	u64 dividend = a * b, divisor = c * d;
	// A zero span or rate gives no usable quotient, so the dividend is returned instead of
	// dividing by zero.
	if (!divisor)
		return dividend;
	u64 q = div64_u64(dividend, divisor);
	// Shifting a 64-bit value by 64 or more is undefined, so that case is answered with 0.
	if (shift < 0)
		return -shift >= 64 ? 0 : q >> -shift;
	// Saturates where the left shift would push bits out of the top.
	if (shift > 0 && fls64(q) + shift > 64)
		return ~0ull;
	return q << shift;
}

void perf_adjust_period(struct perf_event *event, u64 nsec, u64 count)
{
	struct perf_hw_state *hw = &event->hw;
	u64 target = perf_target_period(count, nsec, event->attr.sample_period);
	// Taken as signed so that a shorter target gives a negative step.
	s64 delta = (s64)(target - hw->period);
	// Moves an eighth of the way, which damps swings: from 1000 towards 2000 the step is 1007 / 8
	// = 125, giving 1125. Division truncates towards zero, so a rise of 1 still counts, while a
	// fall of up to 14 changes nothing.
	hw->period += (u64)((delta + 7) / 8);
	if (!hw->period)
		hw->period = 1;

	// A period far behind the new one would leave the counter silent for
	// long: restart it on the new period.
	if (atomic64_read(&hw->period_remaining) > (s64)(8 * hw->period)) {
		// The remaining count may only be reset while the event is stopped. Event types without
		// stop and start are disabled and enabled instead.
		perf_hw_disable_nested();
		if (event->ops->stop)
			event->ops->stop(event);
		else
			event->ops->disable(event);
		atomic64_set(&hw->period_remaining, 0);
		if (event->ops->start)
			event->ops->start(event);
		else
			event->ops->enable(event);
		perf_hw_enable_nested();
	}
}

int perf_overflow_common(struct perf_event *event, int nmi, int throttle, struct perf_sample_data *data,
			 struct trap_frame *regs)
{
	struct perf_hw_state *hw = &event->hw;
	// Becomes 1 when the event is throttled or its budget is used up.
	int ret = 0;

	// Throttling applies only to event types with an unthrottle operation, since
	// perf_ctx_adjust_freq needs it to set them going again.
	if (throttle && event->ops->unthrottle) {
		if (hw->tick_overflows != PERF_HW_THROTTLED) {
			hw->tick_overflows++;
			// The count is per 1 ms tick, so times 1000 it is a rate per second: with a limit of
			// 100000, 100 overflows in a tick pass and the 101st throttles.
			if (1000 * hw->tick_overflows > (u64)sysctl_perf_event_max_sample_rate) {
				// The marker replaces the count, so the throttle record is written once and later
				// overflows in the tick take the other branch.
				hw->tick_overflows = PERF_HW_THROTTLED;
				perf_record_throttle(event, 1);
				ret = 1;
			}
		} else {
			ret = 1;
		}
	} else if (hw->tick_overflows != PERF_HW_THROTTLED) {
		// Counted without a limit; the test above keeps the marker from being incremented.
		hw->tick_overflows++;
	}

	if (perf_attr_has(event, PERF_ATTR_FREQ)) {
		u64 now = cpu_clock(0);
		// The time since the previous overflow, in which prev_period counts were made. The stamp
		// moves on even when the span is rejected as too long or not positive.
		s64 delta = (s64)(now - hw->freq_time_stamp);
		hw->freq_time_stamp = now;
		if (delta > 0 && (u64)delta < PERF_FREQ_SPAN_MAX_NS)
			perf_adjust_period(event, (u64)delta, hw->prev_period);
	}

	event->pending_kill = PERF_POLL_IN;
	// A zero budget means no limit and is tested first, so it never drops below zero. With a
	// budget of 3, the third overflow reaches zero, signals hang-up and leaves the disabling to
	// perf_event_pending_work.
	if (atomic_read(&event->overflow_budget) && atomic_dec_and_test(&event->overflow_budget)) {
		ret = 1;
		event->pending_kill = PERF_POLL_HUP;
		event->pending_disable = 1;
		perf_pending_queue(&event->pending, perf_event_pending_work);
	}

	// A handler takes the place of the sample record; throttling and the budget have been dealt
	// with by then either way.
	if (event->on_overflow)
		event->on_overflow(event, nmi, data, regs);
	else
		perf_output_sample(event, nmi, data, regs);
	return ret;
}

int perf_handle_overflow(struct perf_event *event, int nmi, struct perf_sample_data *data, struct trap_frame *regs)
{
	return perf_overflow_common(event, nmi, 1, data, regs);
}

void perf_ctx_adjust_freq(struct perf_context *ctx)
{
	spin_irqsave_guard guard(&ctx->lock);
	struct perf_event *event;
	list_for_each_entry(event, &ctx->event_list, event_entry) {
		if (event->state != PERF_EVENT_STATE_ACTIVE)
			continue;
		// Only events bound to no processor or to processor 0, the one there is, are handled.
		if (event->cpu != -1 && event->cpu != 0)
			continue;
		struct perf_hw_state *hw = &event->hw;
		// Taken and cleared together, so each tick starts with a fresh allowance and the throttle
		// marker is removed.
		u64 overflows = hw->tick_overflows;
		hw->tick_overflows = 0;
		if (overflows == PERF_HW_THROTTLED) {
			// The record goes out before the event restarts, so it precedes the samples that
			// follow.
			perf_record_throttle(event, 0);
			if (event->ops->unthrottle)
				event->ops->unthrottle(event);
		}
		if (!perf_attr_has(event, PERF_ATTR_FREQ) || !event->attr.sample_period)
			continue;
		// Brings the count up to date, so the difference below covers what was counted since the
		// last stamp.
		event->ops->read(event);
		u64 now = (u64)atomic64_read(&event->count);
		s64 delta = (s64)(now - hw->freq_count_stamp);
		hw->freq_count_stamp = now;
		// Without new counts the period is kept, as the target would be zero. With 5000 counts in
		// the tick and a rate of 1000 per second, the target is 5000.
		if (delta > 0)
			perf_adjust_period(event, PERF_TICK_NS, (u64)delta);
	}
}
}
