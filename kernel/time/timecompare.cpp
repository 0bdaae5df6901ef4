// kernel/time/timecompare.cpp: how far a driver's time-stamp counter is
// from a kernel clock, and how fast that distance drifts.
#include <orvane/timecompare.h>
#include <orvane/clocksource.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/div64.h>
#include <orvane/export.h>

extern "C" {

// Estimates the offset between a counter and a clock, and its drift, from repeated paired
// readings. An update measures the offset, compares it with the one stored by the previous update
// and blends the resulting skew into the old one. The transform then applies the stored offset and
// skew to a single counter stamp.
static constexpr int STACK_SAMPLES = 10;
static constexpr int MAX_TRIES = 100000;

struct timecompare_sample {
	s64 offset;
	u64 duration;
};
static_assert(sizeof(struct timecompare_sample) == 16);

ktime_t timecompare_transform(struct timecompare *sync, u64 source_tstamp)
{
	// The skew is a fraction with 30 bits: with a skew of 1 << 20, 1024 ns since the last update
	// add 1 ns.
	s64 drift = (s64)(source_tstamp - sync->last_update) * sync->skew;
	// Truncated toward zero, as the skew was measured.
	drift = drift < 0 ? -(s64)((u64)-drift >> 30) : (s64)((u64)drift >> 30);
	return ns_to_ktime((s64)source_tstamp + sync->offset + drift);
}
EXPORT_SYMBOL(timecompare_transform);

int timecompare_offset(struct timecompare *sync, s64 *offset, u64 *source_tstamp)
{
	struct timecompare_sample buffer[STACK_SAMPLES];
	struct timecompare_sample *samples = buffer;
	int want = sync->num_samples;
	if (want > STACK_SAMPLES) {
		samples = (struct timecompare_sample *)kmalloc(sizeof(*samples) * (size_t)want, GFP_ATOMIC);
		// Without memory the measurement goes on with the ten samples on the stack.
		if (!samples) {
			samples = buffer;
			want = STACK_SAMPLES;
		}
	}

	int have = 0;
	u64 first = 0, last = 0;
	for (int i = 0; i < MAX_TRIES && have < want; i++) {
		ktime_t start = sync->target();
		u64 ts = timecounter_read(sync->source);
		ktime_t end = sync->target();
		if (!i)
			first = ts;
		last = ts;
		s64 duration = ktime_to_ns(end) - ktime_to_ns(start);
		// The target clock stepped back between the readings; such a try yields no sample but
		// still counts toward MAX_TRIES, which bounds the loop.
		if (duration < 0)
			continue;
		// Assumes that the counter was read halfway between the two clock readings.
		s64 off = (ktime_to_ns(start) + ktime_to_ns(end)) / 2 - (s64)ts;
		// Shortest first; a sample goes before older ones of its duration.
		int at = have;
		while (at > 0 && samples[at - 1].duration >= (u64)duration) {
			samples[at] = samples[at - 1];
			at--;
		}
		samples[at] = {off, (u64)duration};
		have++;
	}
	*source_tstamp = (first + last) / 2;

	// Drops the slowest quarter, whose midpoints are the least certain: of 10 samples the 7
	// shortest are averaged. A lone sample would round to none, so it is kept.
	int used = have * 3 / 4;
	if (!used)
		used = have;
	if (used) {
		s64 sum = 0;
		for (int i = 0; i < used; i++)
			sum += samples[i].offset;
		*offset = div64_s64(sum, used);
	}
	if (samples != buffer)
		kfree(samples);
	return used;
}
EXPORT_SYMBOL(timecompare_offset);

void __timecompare_update(struct timecompare *sync, u64 source_tstamp)
{
	s64 offset;
	u64 stamp;
	// With no usable sample offset is unset, and the old state stays.
	if (!timecompare_offset(sync, &offset, &stamp))
		return;
	if (!sync->last_update) {
		sync->last_update = stamp;
		sync->offset = offset;
		sync->skew = 0;
		return;
	}
	s64 delta = (s64)(stamp - sync->last_update);
	// Too short or negative a span would make the quotient meaningless; the stored reference
	// stays, so the span can grow until a later update.
	if (delta < 10000)
		return;
	s64 num = (offset - sync->offset) * ((s64)1 << 30);
	// Halves both sides until the divisor fits 32 bits, which leaves their ratio nearly unchanged.
	while (delta > 0x7fffffff || delta < -0x7fffffffLL - 1) {
		num /= 2;
		delta /= 2;
	}
	s64 skew_new = div_s64(num, (s32)delta);
	// A quarter old, three quarters new: 160 and 320 give 280.
	sync->skew = (4 * sync->skew + 12 * skew_new) / 16;
	sync->last_update = stamp;
	sync->offset = offset;
}
EXPORT_SYMBOL(__timecompare_update);

}
