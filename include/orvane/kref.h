// include/orvane/kref.h: a reference count with a release callback.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>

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
