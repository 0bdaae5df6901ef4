// lib/kservices.h: the services of other subsystems that the library calls,
// declared here until their owners' headers exist. Until those services
// land, the image links without them: on the target the references are
// weak, and callers check service_present() and fall back to what the
// kernel would do without that service (no ticks yet, no entropy pool,
// no module loader). The host tests link fakes of all of them.
#pragma once
#include <orvane/types.h>
#include <orvane/gfp.h>
#include <orvane/compiler.h>
#include <orvane/random.h>
#include <orvane/jiffies.h>

#ifdef ORVANE_TARGET
#define __service_ref __weak
#else
#define __service_ref
#endif

extern "C" {
// A copy of at most max characters of s, terminated; null when out of memory.
char *kstrndup(const char *s, size_t max, gfp_t gfp) __service_ref;

struct module;
// Pins a module unless it is being unloaded; null (built in) always succeeds.
bool try_module_get(struct module *mod) __service_ref;
void module_put(struct module *mod) __service_ref;
// Asks the module loader for the module named by the format.
int __request_module(bool wait, const char *fmt, ...) __printf(2, 3) __service_ref;

void get_random_bytes(void *buf, int nbytes) __service_ref;

// Tells the soft-lockup detector the processor is making progress.
void touch_softlockup_watchdog(void) __service_ref;
}

// Through a function so the check is not folded away where the symbol is
// known to be defined.
template <typename T> static inline bool service_present(T *sym) { return sym != nullptr; }

static inline unsigned long service_jiffies(void) { return jiffies; }
