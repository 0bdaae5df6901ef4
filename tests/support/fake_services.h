// fake_services.h: controls of the host stand-ins in fake_services.cpp.
#pragma once
#include <orvane/jiffies.h>

extern "C" {
extern unsigned char fake_random_pool[64];
extern unsigned fake_random_pool_len;
// From fake_slab.cpp: fail every allocation after this many (-1: never).
extern int fake_slab_fail_after;
// Sees the size of each allocation as it is asked for.
extern void (*fake_slab_on_alloc)(size_t size);
// The flags of the allocation fake_slab_on_alloc is seeing.
extern gfp_t fake_slab_gfp;
}
