// Memory-management event counters (one processor, so one array, changed
// with interrupts off unless only tasks write the word) and the names the
// /proc texts print them by.
#include <orvane/vmstat.h>
#include <orvane/mmzone.h>
#include <orvane/irqflags.h>
#include <orvane/export.h>

extern "C" {
// Holds the running event totals, one word per item, and the name table for printing them. Writers
// add through __count_vm_events, while all_vm_events adds the totals into a caller's array. The
// names are matched to counters purely by position.
unsigned long vm_event_states[NR_VM_EVENT_ITEMS];

void __count_vm_events(enum vm_event_item item, long delta)
{
	unsigned long flags;
	// The addition is a load and a store. If an interrupt counted the same item between them, its
	// update would be overwritten: two increments from 10 could end at 11.
	local_irq_save(flags);
	vm_event_states[item] += delta;
	local_irq_restore(flags);
}
EXPORT_SYMBOL(__count_vm_events);

// Adds to ret instead of overwriting it, so a caller wanting plain totals must zero the array
// first.
void all_vm_events(unsigned long *ret)
{
	for (int i = 0; i < NR_VM_EVENT_ITEMS; i++)
		ret[i] += vm_event_states[i];
}
EXPORT_SYMBOL(all_vm_events);

// There is only processor 0: nothing can depart, nothing to fold.
void vm_events_fold(int) {}

// Zone counters fill indexes 0 to 22, events 23 to 66, and migrate types follow from 67.
const char *const vmstat_text[] = {
	"nr_free_pages", "nr_inactive_anon", "nr_active_anon", "nr_inactive_file", "nr_active_file",
	"nr_unevictable", "nr_mlock", "nr_anon_pages", "nr_mapped", "nr_file_pages", "nr_dirty",
	"nr_writeback", "nr_slab_reclaimable", "nr_slab_unreclaimable", "nr_page_table_pages",
	"nr_kernel_stack", "nr_unstable", "nr_bounce", "nr_vmscan_write", "nr_writeback_temp",
	"nr_isolated_anon", "nr_isolated_file", "nr_shmem",

	"pgpgin", "pgpgout", "pswpin", "pswpout",
	"pgalloc_dma", "pgalloc_normal", "pgalloc_high", "pgalloc_movable",
	"pgfree", "pgactivate", "pgdeactivate", "pgfault", "pgmajfault",
	"pgrefill_dma", "pgrefill_normal", "pgrefill_high", "pgrefill_movable",
	"pgsteal_dma", "pgsteal_normal", "pgsteal_high", "pgsteal_movable",
	"pgscan_kswapd_dma", "pgscan_kswapd_normal", "pgscan_kswapd_high", "pgscan_kswapd_movable",
	"pgscan_direct_dma", "pgscan_direct_normal", "pgscan_direct_high", "pgscan_direct_movable",
	"pginodesteal", "slabs_scanned", "kswapd_steal", "kswapd_inodesteal", "pageoutrun", "allocstall",
	"pgrotated", "unevictable_pgs_culled", "unevictable_pgs_scanned", "unevictable_pgs_rescued",
	"unevictable_pgs_mlocked", "unevictable_pgs_munlocked", "unevictable_pgs_cleared",
	"unevictable_pgs_stranded", "unevictable_pgs_mlockfreed",

	"Unmovable", "Reclaimable", "Movable", "Reserve", "Isolate",
};
// This checks only the length; two swapped names would still compile and mislabel their values.
static_assert(sizeof(vmstat_text) / sizeof(vmstat_text[0]) == (int)NR_VM_ZONE_STAT_ITEMS + (int)NR_VM_EVENT_ITEMS + (int)MIGRATE_TYPES);
static_assert(NR_VM_ZONE_STAT_ITEMS == 23 && NR_VM_EVENT_ITEMS == 44);
}
