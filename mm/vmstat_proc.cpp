// The /proc texts of the memory counters: vmstat (a snapshot of every
// counter), and zoneinfo, buddyinfo and pagetypeinfo, each zone printed
// under its zone lock so its free counts agree with each other.
#include <orvane/vmstat.h>
#include <orvane/mmzone.h>
#include <orvane/mm.h>
#include <orvane/pageblock-flags.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/gfp.h>
#include <orvane/init.h>
#include <orvane/list.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>

// A stack is low memory, so its record is the linear map's, found in line.
extern "C" void zone_kernel_stack_count(void *stack, int delta)
{
	// The count goes to the zone owning the stack's page, so a later call undoes it only with the
	// same stack and the opposite delta.
	zone_page_state_add(delta, page_zone(pfn_to_page((unsigned long)(lowmem_phys(stack) >> PAGE_SHIFT))),
			    NR_KERNEL_STACK);
}

// ---- the node walk shared by the zone reports (one node) ----

static void *node_seq_start(struct seq_file *, loff_t *pos) { return *pos == 0 ? &contig_page_data : nullptr; }
// Moving the position to 1 matters even though nothing follows: the next start then returns null.
// If it stayed at 0, the reader would be given the whole report again.
static void *node_seq_next(struct seq_file *, void *, loff_t *pos)
{
	++*pos;
	return nullptr;
}
// Empty because start takes no lock and allocates nothing; the zone locks are taken and dropped
// inside show.
static void node_seq_stop(struct seq_file *, void *) {}

// The callback runs with the zone lock held and interrupts off, so it must not sleep or take that
// lock again. Zones without pages are skipped. The lock is dropped between zones, so figures from
// different zones may belong to different moments.
extern "C" void node_zones_walk(struct seq_file *m, int node, void (*print)(struct seq_file *, int, struct zone *))
{
	for (struct zone &z : contig_page_data.node_zones) {
		if (!populated_zone(&z))
			continue;
		unsigned long flags;
		spin_lock_irqsave(&z.lock, flags);
		print(m, node, &z);
		spin_unlock_irqrestore(&z.lock, flags);
	}
}

// ---- buddyinfo ----

static void buddyinfo_zone_print(struct seq_file *m, int node, struct zone *z) REQUIRES(z->lock)
{
	seq_printf(m, "Node %d, zone %8s ", node, z->name);
	// Column o counts free blocks of 2^o pages: a 3 in column 2 means 12 free pages.
	for (unsigned o = 0; o < MAX_ORDER; o++)
		seq_printf(m, "%6lu ", (unsigned long)z->free_area[o].nr_free);
	seq_putc(m, '\n');
}

static int buddyinfo_show(struct seq_file *m, void *)
{
	node_zones_walk(m, 0, buddyinfo_zone_print);
	return 0;
}

// ---- pagetypeinfo ----

static void pagetypeinfo_free_print(struct seq_file *m, int node, struct zone *z)
{
	// nr_free is not split by migrate type, so each list is walked and its entries counted. The
	// time spent under the zone lock therefore grows with the number of free blocks.
	for (int mt = 0; mt < MIGRATE_TYPES; mt++) {
		seq_printf(m, "Node %4d, zone %8s, type %12s ", node, z->name, migratetype_names[mt]);
		for (unsigned o = 0; o < MAX_ORDER; o++) {
			unsigned long n = 0;
			struct list_head *e;
			list_for_each(e, &z->free_area[o].free_list[mt])
				n++;
			seq_printf(m, "%6lu ", n);
		}
		seq_putc(m, '\n');
	}
}

static void pagetypeinfo_blocks_print(struct seq_file *m, int node, struct zone *z)
{
	unsigned long count[MIGRATE_TYPES] = {};
	// Takes one sample per pageblock, and a partial last block counts as a whole one. With
	// 1024-page blocks, a zone from 4096 to 6596 is sampled at 4096, 5120 and 6144, giving three.
	for (unsigned long pfn = z->zone_start_pfn; pfn < zone_end_pfn(z); pfn += pageblock_nr_pages) {
		// Frames from max_mapnr up have no page record to look up, so the walk ends there even if
		// the zone spans further.
		if (pfn >= max_mapnr)
			break;
		int mt = get_pageblock_migratetype(pfn_to_page(pfn));
		// The type is used as an array index, so a value outside the range is left uncounted.
		if (mt >= 0 && mt < MIGRATE_TYPES)
			count[mt]++;
	}
	seq_printf(m, "Node %d, zone %8s ", node, z->name);
	for (int mt = 0; mt < MIGRATE_TYPES; mt++)
		seq_printf(m, "%12lu ", count[mt]);
	seq_putc(m, '\n');
}

// The two tables come from separate walks, with each zone's lock released in between, so blocks
// may change type before the second is printed.
static int pagetypeinfo_show(struct seq_file *m, void *)
{
	seq_printf(m, "Page block order: %d\n", (int)pageblock_order);
	seq_printf(m, "Pages per block:  %lu\n", pageblock_nr_pages);
	seq_putc(m, '\n');
	// The 43-character field and its space match the 44 characters before the counts in each row,
	// which keeps the order numbers above their columns.
	seq_printf(m, "%-43s ", "Free pages count per migrate type at order");
	for (unsigned o = 0; o < MAX_ORDER; o++)
		seq_printf(m, "%6d ", (int)o);
	seq_putc(m, '\n');
	node_zones_walk(m, 0, pagetypeinfo_free_print);
	seq_printf(m, "\n%-23s", "Number of blocks type ");
	for (int mt = 0; mt < MIGRATE_TYPES; mt++)
		seq_printf(m, "%12s ", migratetype_names[mt]);
	seq_putc(m, '\n');
	node_zones_walk(m, 0, pagetypeinfo_blocks_print);
	return 0;
}

// ---- zoneinfo ----

static void zoneinfo_zone_print(struct seq_file *m, int node, struct zone *z)
{
	// No newline here: each later piece begins with its own, and the final seq_putc ends the
	// zone's text.
	seq_printf(m, "Node %d, zone %8s", node, z->name);
	seq_printf(m,
		   "\n  pages free     %lu\n        min      %lu\n        low      %lu\n        high     %lu"
		   "\n        scanned  %lu\n        spanned  %lu\n        present  %lu",
		   (unsigned long)zone_page_state(z, NR_FREE_PAGES), (unsigned long)z->watermark[WMARK_MIN],
		   (unsigned long)z->watermark[WMARK_LOW], (unsigned long)z->watermark[WMARK_HIGH],
		   (unsigned long)z->pages_scanned, (unsigned long)z->spanned_pages, (unsigned long)z->present_pages);
	// The zone counters' names come first in vmstat_text, so the item number serves as the name
	// index without an offset.
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		seq_printf(m, "\n    %-12s %lu", vmstat_text[i], (unsigned long)zone_page_state(z, (enum zone_stat_item)i));
	// The first value is printed outside the loop so that commas appear only between values.
	seq_printf(m, "\n        protection: (%lu", (unsigned long)z->lowmem_reserve[0]);
	for (unsigned i = 1; i < MAX_NR_ZONES; i++)
		seq_printf(m, ", %lu", (unsigned long)z->lowmem_reserve[i]);
	seq_printf(m, ")\n  pagesets");
	// A pair holds two pages: count 5 with pair_count 3 prints 11. The cpu number is a constant 0
	// because there is one processor.
	seq_printf(m, "\n    cpu: %i\n              count: %i\n              high:  %i\n              batch: %i", 0,
		   z->pageset.count + 2 * z->pageset.pair_count, z->pageset.high, z->pageset.batch);
	// ZONE_ALL_UNRECLAIMABLE is a bit number, not a mask, hence the shift before the test.
	seq_printf(m, "\n  all_unreclaimable: %u\n  prev_priority:     %i\n  start_pfn:         %lu\n  inactive_ratio:    %u",
		   (unsigned)((z->flags >> ZONE_ALL_UNRECLAIMABLE) & 1), (int)z->prev_priority,
		   (unsigned long)z->zone_start_pfn, (unsigned)z->inactive_ratio);
	seq_putc(m, '\n');
}

static int zoneinfo_show(struct seq_file *m, void *)
{
	node_zones_walk(m, 0, zoneinfo_zone_print);
	return 0;
}

// The three zone reports share the node walk; each node shows once.
#define ZONE_REPORT(name)                                                            \
	static int name##_node_show(struct seq_file *m, void *) { return name##_show(m, nullptr); } \
	static constinit const struct seq_iter_ops name##_op = {                        \
		.start = node_seq_start,                                                \
		.stop = node_seq_stop,                                                  \
		.next = node_seq_next,                                                  \
		.show = name##_node_show,                                               \
	};
// Each use needs a matching _show function defined above it. The wrapper drops the iterator value,
// which those functions ignore.
ZONE_REPORT(buddyinfo)
ZONE_REPORT(pagetypeinfo)
ZONE_REPORT(zoneinfo)

extern "C" int proc_buddyinfo_open(struct inode *, struct file *file) { return seq_open(file, &buddyinfo_op); }
extern "C" int proc_pagetypeinfo_open(struct inode *, struct file *file) { return seq_open(file, &pagetypeinfo_op); }
extern "C" int proc_zoneinfo_open(struct inode *, struct file *file) { return seq_open(file, &zoneinfo_op); }

// ---- vmstat ----

static constexpr int VMSTAT_LINES = (int)NR_VM_ZONE_STAT_ITEMS + (int)NR_VM_EVENT_ITEMS;

// Copies all counters into a fresh array, zone counters first and events after, then resumes at
// *pos. Each start takes a new snapshot, so text read in several pieces can mix values from
// different moments. The end check precedes the allocation, so a start past the last line
// allocates nothing.
static void *vmstat_seq_start(struct seq_file *m, loff_t *pos)
{
	if (*pos >= VMSTAT_LINES)
		return nullptr;
	auto *v = (unsigned long *)kmalloc(VMSTAT_LINES * sizeof(unsigned long), GFP_MAY_SLEEP | GFP_MAY_IO | GFP_MAY_FS);
	// Stored before the null check, so after a failed allocation stop finds null and kfree does
	// nothing.
	m->private_data = v;
	if (!v)
		return ERR_PTR(-ENOMEM);
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		v[i] = (unsigned long)global_page_state((enum zone_stat_item)i);
	unsigned long *e = v + NR_VM_ZONE_STAT_ITEMS;
	// kmalloc memory is not cleared and all_vm_events adds to what it finds, so the event part
	// must be zeroed first.
	memset(e, 0, NR_VM_EVENT_ITEMS * sizeof(unsigned long));
	all_vm_events(e);
	// Counted in 512-byte sectors; shown in kB.
	e[PGPGIN] /= 2;
	e[PGPGOUT] /= 2;
	return v + *pos;
}

static void *vmstat_seq_next(struct seq_file *m, void *, loff_t *pos)
{
	// The position advances even on the last line: 66 becomes 67, so the following start sees the
	// end instead of repeating that line.
	if (++*pos >= VMSTAT_LINES)
		return nullptr;
	return (unsigned long *)m->private_data + *pos;
}

static int vmstat_seq_show(struct seq_file *m, void *arg)
{
	unsigned long *v = (unsigned long *)arg;
	// The line number is recovered from the pointer's distance into the snapshot: v + 25 gives 25,
	// which prints as pswpin. Start and next must therefore return pointers into this same array.
	int i = (int)(v - (unsigned long *)m->private_data);
	seq_printf(m, "%s %lu\n", vmstat_text[i], *v);
	return 0;
}

static void vmstat_seq_stop(struct seq_file *m, void *)
{
	kfree(m->private_data);
	// A later start at the end of the text returns without setting private_data; clearing it here
	// keeps the stop after that from freeing the old array twice.
	m->private_data = nullptr;
}

static constinit const struct seq_iter_ops vmstat_op = {
	.start = vmstat_seq_start,
	.stop = vmstat_seq_stop,
	.next = vmstat_seq_next,
	.show = vmstat_seq_show,
};

extern "C" int proc_vmstat_open(struct inode *, struct file *file) { return seq_open(file, &vmstat_op); }

// The matching proc_..._open function must already be declared. It calls seq_open, whose state
// seq_release frees on close.
#define PROC_FOPS(name)                                        \
	static constinit const struct file_operations name##_fops = { \
		.llseek = seq_lseek,                           \
		.read = seq_read,                              \
		.open = proc_##name##_open,                    \
		.release = seq_release,                        \
	};
PROC_FOPS(buddyinfo)
PROC_FOPS(pagetypeinfo)
PROC_FOPS(vmstat)
PROC_FOPS(zoneinfo)

extern "C" int vmstat_proc_init(void)
{
	// Mode 0444 grants reading to everyone, and the operations have no write handler.
	proc_create("buddyinfo", 0444, nullptr, &buddyinfo_fops);
	proc_create("pagetypeinfo", 0444, nullptr, &pagetypeinfo_fops);
	proc_create("vmstat", 0444, nullptr, &vmstat_fops);
	proc_create("zoneinfo", 0444, nullptr, &zoneinfo_fops);
	return 0;
}
module_init(vmstat_proc_init);
