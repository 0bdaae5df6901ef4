// include/orvane/proportions.h: floating proportions. Each source's share of
// a stream of global events, with old events fading: every half period of
// global events, local counts are halved.
#pragma once
#include <orvane/types.h>
#include <orvane/spinlock.h>
#include <orvane/mutex.h>

extern "C" {

#define PROP_MAX_SHIFT 24

struct prop_global {
	int shift;  // the period is 2^shift global events
	s64 events; // global events counted
};

struct proportion_descriptor {
	int index; // the current record of pg
	struct prop_global pg[2];
	struct mutex mutex; // serialises shift changes
};

struct proportion_local_single {
	u32 events;
	u32 period; // the global period last normalised to
	int shift;
	spinlock_t lock;
};

// One processor: the per-processor count is one plain 64-bit count.
struct proportion_local_percpu {
	s64 events;
	int shift;
	u32 period;
	spinlock_t lock;
};

int prop_descriptor_setup(struct proportion_descriptor *pd, int shift);
void prop_period_shift_set(struct proportion_descriptor *pd, int new_shift);
int prop_local_single_setup(struct proportion_local_single *pl);
void prop_local_single_release(struct proportion_local_single *pl);
int prop_local_percpu_setup(struct proportion_local_percpu *pl);
void prop_local_percpu_release(struct proportion_local_percpu *pl);
void prop_event_count_single(struct proportion_descriptor *pd, struct proportion_local_single *pl);
void prop_event_count_percpu(struct proportion_descriptor *pd, struct proportion_local_percpu *pl);
// Counts the event unless the source already holds more than frac/128.
void prop_event_count_percpu_capped(struct proportion_descriptor *pd, struct proportion_local_percpu *pl, long frac);
void prop_share_single(struct proportion_descriptor *pd, struct proportion_local_single *pl, long *numerator,
		       long *denominator);
void prop_share_percpu(struct proportion_descriptor *pd, struct proportion_local_percpu *pl, long *numerator,
		       long *denominator);

}
