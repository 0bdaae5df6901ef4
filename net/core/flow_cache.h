// net/core/flow_cache.h: the flow cache's entries and its one set of
// buckets (net/core/flow.cpp), shared only with the host tests.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/interrupt.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/timer.h>
#include <net/flow.h>

// One cached answer: 80 bytes on the board.
struct flow_cache {
	struct flow_cache *next;
	u16 family;
	u8 dir;
	u32 genid;              // flow_cache_genid when last resolved
	struct flow_key key;
	void *object;           // may be NULL
	atomic_t *object_ref;   // the object's reference counter
};
static_assert(sizeof(void *) != 4 || sizeof(struct flow_cache) == 80);

#define FLOW_HASH_SHIFT 10
#define FLOW_HASH_SIZE (1u << FLOW_HASH_SHIFT)
#define FLOW_REKEY_TICKS 600000u // ten minutes

// The system has one processor, so one set of buckets.
struct flow_cache_state {
	struct flow_cache **table; // FLOW_HASH_SIZE chains; NULL until start-up
	u32 hash_rnd;
	int hash_rnd_recalc;       // draw a new key (and empty the cache) first
	int count;
	int hash_shift;
	int low_watermark;         // what a shrink leaves: low / buckets per chain
	int high_watermark;        // a miss above this shrinks first
	struct timer rnd_timer;
	struct tasklet flush_tasklet;
	struct mutex flush_mutex;
	spinlock_t lock;           // the buckets, the count and the key
};

extern "C" {
extern struct flow_cache_state flow_state;
// The re-key timer's function.
void flow_cache_new_hashrnd(unsigned long data);
}
