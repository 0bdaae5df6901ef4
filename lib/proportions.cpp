// Floating proportions: local event counts normalised lazily to a global
// event clock whose period boundaries halve them.
#include <orvane/proportions.h>
#include <orvane/irqflags.h>
#include <orvane/kernel.h>
#include <orvane/compiler.h>
#include <orvane/export.h>
#include <orvane/rcupdate.h>

namespace {

// Picks the record in force. Callers fetch it once and keep it for the whole call, so shift and
// events come from the same record even if prop_period_shift_set switches meanwhile.
struct prop_global *current_global(struct proportion_descriptor *pd)
{
	return &pd->pg[READ_ONCE(pd->index)];
}

// Rounds the event clock down to a multiple of 2^(shift - 1): with shift 4, 21 events give 16.
// shift must be at least 1 here.
u32 global_period(const struct prop_global *pg)
{
	u32 mask = ~((1u << (pg->shift - 1)) - 1);
	return (u32)pg->events & mask;
}

u32 half_period(const struct prop_global *pg)
{
	return 1u << (pg->shift - 1);
}

// The common part of both flavours: adopt the global shift, then count the
// periods missed since the last look.
template <typename Local>
int prop_norm_periods(struct prop_global *pg, Local *pl, u32 period)
{
	// A shift change scales the global clock by a power of two, so the stored period moves with
	// it: 16 at shift 4 becomes 64 at shift 6. Otherwise the jump would look like missed periods.
	if (pl->shift != pg->shift) {
		int offset = pl->shift - pg->shift;
		if (offset < 0)
			pl->period <<= -offset;
		else
			pl->period >>= offset;
		pl->shift = pg->shift;
	}
	u32 missed = (period - pl->period) >> (pg->shift - 1);
	pl->period = period;
	return missed;
}

// The per-processor count is signed: halving keeps its sign.
template <typename Local>
void prop_norm(struct prop_global *pg, Local *pl)
{
	u32 period = global_period(pg);
	// Within one period there is nothing to halve, so the common path does not take the lock.
	if (pl->period == period)
		return;
	unsigned long flags;
	spin_lock_irqsave(&pl->lock, flags);
	u32 missed = prop_norm_periods(pg, pl, period);
	// From 32 missed periods on the count is simply zero; 12 events after two missed periods
	// become 3.
	pl->events = missed < 32 ? pl->events >> missed : 0;
	spin_unlock_irqrestore(&pl->lock, flags);
}

template <typename Local>
int prop_local_setup(Local *pl)
{
	spin_lock_init(&pl->lock);
	pl->shift = 0;
	pl->period = 0;
	pl->events = 0;
	return 0;
}

template <typename Local>
void prop_event_count(struct prop_global *pg, Local *pl)
{
	// The old count is halved before it grows, so the new event counts in full in the current
	// period.
	prop_norm(pg, pl);
	pl->events++;
	pg->events++;
}

// Ranges from half_period to just under twice that: shift 4 and 21 events give 8 + 5 = 13.
long prop_denominator(const struct prop_global *pg)
{
	u32 p = half_period(pg);
	return (long)p + ((u32)pg->events & (p - 1));
}

} // namespace

extern "C" {

int prop_descriptor_setup(struct proportion_descriptor *pd, int shift)
{
	if (shift > PROP_MAX_SHIFT)
		shift = PROP_MAX_SHIFT;
	pd->index = 0;
	// Only the first record gets a shift; prop_period_shift_set fills in the other before
	// switching to it.
	pd->pg[0].shift = shift;
	pd->pg[0].events = 0;
	pd->pg[1].events = 0;
	mutex_init(&pd->mutex, "&pd->mutex");
	return 0;
}
EXPORT_SYMBOL(prop_descriptor_setup);

void prop_period_shift_set(struct proportion_descriptor *pd, int shift)
{
	if (shift > PROP_MAX_SHIFT)
		shift = PROP_MAX_SHIFT;

	mutex_lock(&pd->mutex);
	int index = pd->index ^ 1;
	int offset = pd->pg[pd->index].shift - shift;
	if (offset) {
		pd->pg[index].shift = shift;
		unsigned long flags;
		local_irq_save(flags);
		u64 events = (u64)pd->pg[pd->index].events;
		events = offset < 0 ? events << -offset : events >> offset;
		pd->pg[index].events = (s64)events;
		// The new record is whole before readers can pick it.
		smp_wmb();
		pd->index = index;
		local_irq_restore(flags);
		// Waits out readers that run with preemption off and may still hold the old record, before
		// the mutex lets another change rewrite it.
		synchronize_sched();
	}
	mutex_unlock(&pd->mutex);
}
EXPORT_SYMBOL(prop_period_shift_set);

int prop_local_single_setup(struct proportion_local_single *pl)
{
	return prop_local_setup(pl);
}
EXPORT_SYMBOL(prop_local_single_setup);

void prop_local_single_release(struct proportion_local_single *pl) {}
EXPORT_SYMBOL(prop_local_single_release);

int prop_local_percpu_setup(struct proportion_local_percpu *pl)
{
	return prop_local_setup(pl);
}
EXPORT_SYMBOL(prop_local_percpu_setup);

void prop_local_percpu_release(struct proportion_local_percpu *pl) {}
EXPORT_SYMBOL(prop_local_percpu_release);

void prop_event_count_single(struct proportion_descriptor *pd, struct proportion_local_single *pl)
{
	prop_event_count(current_global(pd), pl);
}
EXPORT_SYMBOL(prop_event_count_single);

void prop_event_count_percpu(struct proportion_descriptor *pd, struct proportion_local_percpu *pl)
{
	prop_event_count(current_global(pd), pl);
}
EXPORT_SYMBOL(prop_event_count_percpu);

void prop_event_count_percpu_capped(struct proportion_descriptor *pd, struct proportion_local_percpu *pl, long frac)
{
	struct prop_global *pg = current_global(pd);
	// frac is in 128ths, so 128 means no cap. With frac 32 and denominator 13 the limit is 416 >>
	// 7 = 3: at a local count of 4 neither the local nor the global count is raised.
	if (frac != 128) {
		prop_norm(pg, pl);
		s64 numerator = (s32)(u32)pl->events;
		s64 denominator = prop_denominator(pg);
		if (numerator > ((denominator * frac) >> 7))
			return;
	}
	prop_event_count(pg, pl);
}
EXPORT_SYMBOL(prop_event_count_percpu_capped);

// Normalises first, so that numerator and denominator refer to the same period.
void prop_share_single(struct proportion_descriptor *pd, struct proportion_local_single *pl, long *numerator,
		       long *denominator)
{
	struct prop_global *pg = current_global(pd);
	prop_norm(pg, pl);
	*numerator = pl->events;
	*denominator = prop_denominator(pg);
}
EXPORT_SYMBOL(prop_share_single);

void prop_share_percpu(struct proportion_descriptor *pd, struct proportion_local_percpu *pl, long *numerator,
		       long *denominator)
{
	struct prop_global *pg = current_global(pd);
	prop_norm(pg, pl);
	*numerator = (u32)pl->events;
	*denominator = prop_denominator(pg);
}
EXPORT_SYMBOL(prop_share_percpu);

}
