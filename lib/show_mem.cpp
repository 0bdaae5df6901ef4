// The memory summary printed by the SysRq memory dump and the out-of-memory
// report: the free areas, then a census of every page frame of the node.
#include <orvane/mm.h>
#include <orvane/mmzone.h>
#include <orvane/page-flags.h>
#include <orvane/printk.h>
#include <orvane/export.h>
#include <orvane/string.h>
#include <orvane/module.h>
#include <orvane/kmod.h>
#include <orvane/random.h>
#include <orvane/softlockup.h>
#include <orvane/jiffies.h>
#include <orvane/gfp.h>

extern "C" {

void mem_summary_print(void)
{
	unsigned long total = 0, highmem = 0, reserved = 0, shared = 0, nonshared = 0;

	printk(KERN_INFO "Mem-Info:\n");
	report_free_areas();
	for (struct pglist_data *pgdat = node_data_first(); pgdat; pgdat = node_data_next(pgdat)) {
		for (unsigned long i = 0; i < pgdat->node_spanned_pages; i++) {
			// A long walk: let the lock-up detector see progress.
			if ((i & 16383) == 0)
				touch_softlockup_watchdog();
			unsigned long pfn = pgdat->node_start_pfn + i;
			if (!pfn_valid(pfn))
				continue;
			if (pfn % RECORD_UNIT == 1 && memmap_unit_unwritten(pfn)) {
				// The rest of a unit still unwritten: free pages of its
				// first record's zone, or reserved ones of a held unit.
				unsigned long n = min(RECORD_UNIT - 1, pgdat->node_spanned_pages - i);
				total += n;
				if (PageHighMem(pfn_to_page(pfn - 1)))
					highmem += n;
				if (memmap_unit_held(pfn))
					reserved += n;
				i += n - 1;
				continue;
			}
			struct page *page = pfn_to_page(pfn);
			total++;
			if (PageHighMem(page))
				highmem++;
			if (PageReserved(page)) {
				reserved++;
			} else {
				int count = page_count(page);
				if (count > 1)
					shared += count - 1;
				else if (count == 1)
					nonshared++;
			}
		}
	}
	printk(KERN_INFO "%lu pages RAM\n", total);
	printk(KERN_INFO "%lu pages HighMem\n", highmem);
	printk(KERN_INFO "%lu pages reserved\n", reserved);
	printk(KERN_INFO "%lu pages shared\n", shared);
	printk(KERN_INFO "%lu pages non-shared\n", nonshared);
}
EXPORT_SYMBOL(mem_summary_print);
}
