// kernel/ksvc_services.h: what the kernel services here use from subsystems
// that have no interface header yet (tasks, timers, memory management).
#pragma once
#include <orvane/types.h>

extern "C" {
// 0 and 1 while booting, 2 when running, higher while going down.
extern int system_state;
void synchronize_sched(void);
// Nothing to synchronise on this platform: kernel mappings are shared.
void vmalloc_sync_all(void);
// Sleeps for about timeout ticks unless woken; the remaining ticks.
long schedule_timeout_interruptible(long timeout);
}
