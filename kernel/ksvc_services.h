// kernel/ksvc_services.h: what the kernel services here use from subsystems
// that have no interface header yet (tasks, timers, memory management).
#pragma once
#include <orvane/types.h>

extern "C" {
void synchronize_sched(void);
// Nothing to synchronise on this platform: kernel mappings are shared.
void vmalloc_sync_all(void);
// Sleeps for about timeout ticks unless woken; the remaining ticks.
long schedule_timeout_interruptible(long timeout);
}

struct completion;
struct nsproxy;
extern "C" {
// Sleeps until the completion is done.
void wait_for_completion(struct completion *x);
void complete(struct completion *x);
// The caller's namespaces; NULL until namespaces exist.
struct nsproxy *current_nsproxy(void);
// The caller's effective user id.
uid_t current_euid(void);
// Nonzero when gid is the caller's effective or a supplementary group.
int in_egroup_p(gid_t gid);
}

// Tick conversions at 1000 Hz, user ticks at 100 Hz.
#include <orvane/jiffies.h>
