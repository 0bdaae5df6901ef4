// include/orvane/vmstat.h: event counters of memory management.
#pragma once
#include <orvane/types.h>

extern "C" {
enum vm_event_item {
	PGINODESTEAL,       // page-cache pages freed with inodes by direct reclaim
	KSWAPD_INODESTEAL,  // the same by the background reclaim thread
	PGFAULT,            // page faults resolved or refused by the fault layer
	PGMAJFAULT,         // of them, pages read from backing store
	NR_VM_EVENT_ITEMS
};

extern unsigned long vm_event_states[NR_VM_EVENT_ITEMS];
void __count_vm_events(enum vm_event_item item, long delta);
static inline void count_vm_event(enum vm_event_item item) { __count_vm_events(item, 1); }
}
