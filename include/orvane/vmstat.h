// include/orvane/vmstat.h: event counters of memory management.
#pragma once
#include <orvane/types.h>

extern "C" {
enum vm_event_item {
	PGINODESTEAL,       // page-cache pages freed with inodes by direct reclaim
	KSWAPD_INODESTEAL,  // the same by the background reclaim thread
	PGACTIVATE,         // pages moved to an active list
	PGROTATED,          // pages moved to the reclaim end after writeback
	PGMAJFAULT,         // faults that had to read the page
	UNEVICTABLE_PGS_CULLED,
	UNEVICTABLE_PGS_SCANNED,
	UNEVICTABLE_PGS_RESCUED,
	UNEVICTABLE_PGS_MLOCKED,
	UNEVICTABLE_PGS_MUNLOCKED,
	UNEVICTABLE_PGS_CLEARED,
	UNEVICTABLE_PGS_STRANDED,
	PGFAULT,            // page faults resolved or refused by the fault layer
	NR_VM_EVENT_ITEMS
};

extern unsigned long vm_event_states[NR_VM_EVENT_ITEMS];
void __count_vm_events(enum vm_event_item item, long delta);
static inline void count_vm_event(enum vm_event_item item) { __count_vm_events(item, 1); }
}

