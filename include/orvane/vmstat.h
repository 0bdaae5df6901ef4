// include/orvane/vmstat.h: event counters of memory management (the zone
// counters are in mmzone.h) and the /proc texts that show both.
#pragma once
#include <orvane/types.h>

extern "C" {
// Groups of four are per zone: the event of zone z is the group's first + z.
enum vm_event_item {
	PGPGIN,
	PGPGOUT,
	PSWPIN,
	PSWPOUT,
	PGALLOC_DMA,
	PGALLOC_NORMAL,
	PGALLOC_HIGH,
	PGALLOC_MOVABLE,
	PGFREE,
	PGACTIVATE,   // pages moved to an active list
	PGDEACTIVATE,
	PGFAULT,      // page faults resolved or refused by the fault layer
	PGMAJFAULT,   // faults that had to read the page
	PGREFILL_DMA,
	PGREFILL_NORMAL,
	PGREFILL_HIGH,
	PGREFILL_MOVABLE,
	PGSTEAL_DMA,
	PGSTEAL_NORMAL,
	PGSTEAL_HIGH,
	PGSTEAL_MOVABLE,
	PGSCAN_KSWAPD_DMA,
	PGSCAN_KSWAPD_NORMAL,
	PGSCAN_KSWAPD_HIGH,
	PGSCAN_KSWAPD_MOVABLE,
	PGSCAN_DIRECT_DMA,
	PGSCAN_DIRECT_NORMAL,
	PGSCAN_DIRECT_HIGH,
	PGSCAN_DIRECT_MOVABLE,
	PGINODESTEAL,      // page-cache pages freed with inodes by direct reclaim
	SLABS_SCANNED,
	KSWAPD_STEAL,
	KSWAPD_INODESTEAL, // the same by the background reclaim thread
	PAGEOUTRUN,
	ALLOCSTALL,
	PGROTATED,         // pages moved to the reclaim end after writeback
	UNEVICTABLE_PGS_CULLED,
	UNEVICTABLE_PGS_SCANNED,
	UNEVICTABLE_PGS_RESCUED,
	UNEVICTABLE_PGS_MLOCKED,
	UNEVICTABLE_PGS_MUNLOCKED,
	UNEVICTABLE_PGS_CLEARED,
	UNEVICTABLE_PGS_STRANDED,
	UNEVICTABLE_PGS_MLOCKFREED,
	NR_VM_EVENT_ITEMS
};

// One processor: one array.
extern unsigned long vm_event_states[NR_VM_EVENT_ITEMS];
void __count_vm_events(enum vm_event_item item, long delta);
static inline void count_vm_event(enum vm_event_item item) { __count_vm_events(item, 1); }
// A counter only tasks write: the kernel is not preemptive, so no interrupt
// guard is needed around the add.
static inline void count_vm_event_task(enum vm_event_item item) { vm_event_states[item]++; }
static inline void count_zone_vm_events(enum vm_event_item first, unsigned zone, long delta)
{
	__count_vm_events((enum vm_event_item)(first + zone), delta);
}
// Adds every processor's counts into ret (which the caller clears).
void all_vm_events(unsigned long *ret);
// Moves a departed processor's counts to the running one.
void vm_events_fold(int cpu);

// The names of the zone counters, the events and the migrate types, in
// that order.
extern const char *const vmstat_text[];

struct seq_file;
struct zone;
struct file;
struct inode;
// For each populated zone of the node, print under its zone lock.
void node_zones_walk(struct seq_file *m, int node, void (*print)(struct seq_file *, int, struct zone *));
int proc_buddyinfo_open(struct inode *inode, struct file *file);
int proc_pagetypeinfo_open(struct inode *inode, struct file *file);
int proc_vmstat_open(struct inode *inode, struct file *file);
int proc_zoneinfo_open(struct inode *inode, struct file *file);
// Start-up call: the four files in /proc.
int vmstat_proc_init(void);
}
