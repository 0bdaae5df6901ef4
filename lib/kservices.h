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

extern "C" {
struct module;
// Pins a module unless it is being unloaded; null (built in) always succeeds.
bool try_module_get(struct module *mod);
void module_put(struct module *mod);
// Asks the module loader for the module named by the format.
int __request_module(bool wait, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
}
