// lib/kservices.h: the services of other subsystems that the library calls,
// declared here until their owners' headers exist.
#pragma once
#include <orvane/types.h>
#include <orvane/gfp.h>

extern "C" {
// The tick counter, 1000 per second.
extern volatile unsigned long jiffies;
// A copy of at most max characters of s, terminated; null when out of memory.
char *kstrndup(const char *s, size_t max, gfp_t gfp);
}
