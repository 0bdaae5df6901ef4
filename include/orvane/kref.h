// include/orvane/kref.h: a reference count with a release callback.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/bug.h>

extern "C" {

struct kref {
	atomic_t refcount;
};

void kref_init(struct kref *kref);
void kref_set(struct kref *kref, int num);
void kref_get(struct kref *kref);
// Drops one reference; calls release and returns 1 when it was the last.
int kref_put(struct kref *kref, void (*release)(struct kref *kref));

}

// kref_get in line for hot paths whose ordering comes from a lock they
// hold or from this one processor: the same warning, an add without the
// barrier.
// kref_get_n_inline takes n references in one add.
static inline __attribute__((always_inline)) void kref_get_n_inline(struct kref *kref, int n)
{
	WARN_ON(!atomic_read(&kref->refcount));
	__atomic_add_fetch(&kref->refcount.counter, n, __ATOMIC_RELAXED);
}

static inline __attribute__((always_inline)) void kref_get_inline(struct kref *kref) { kref_get_n_inline(kref, 1); }
