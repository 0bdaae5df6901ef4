// Boot-time zone and memory-map set-up: the early node map of the frames
// that hold memory, the zone ranges derived from it and the platform's zone
// limits, the page array and the per-zone tables from boot memory, every
// page record; plus the node's record and the walks over it.
#include <orvane/mmzone.h>
#include <orvane/pageblock-flags.h>
#include <orvane/bootmem.h>
#include <orvane/memblock.h>
#include <orvane/mm.h>
#include <orvane/highmem.h>
#include <orvane/printk.h>
#include <orvane/printk_lines.h>
#include <orvane/kernel.h>
#include <orvane/bitops.h>
#include <orvane/kstrtox.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/sort.h>
#include <orvane/string.h>
#include <orvane/init.h>
#include "internal.h"

extern "C" {
// The single node's record. Its zones sit in one array in index order, so zone_next can step by
// pointer and memmap_init_zone can find a zone by its index.
struct pglist_data contig_page_data;
// Biased by the node's first frame, so that mem_map[pfn] is the record of frame pfn even when
// memory does not start at frame 0.
struct page *mem_map;
unsigned long max_mapnr;
unsigned long highest_memmap_pfn;
// Index of the zone that ZONE_MOVABLE is cut from. movable_zone_find sets it only when a kernel
// share was asked for; until then it stays 0.
int movable_zone;
atomic_t vm_stat[NR_VM_ZONE_STAT_ITEMS];
const char *const zone_names[MAX_NR_ZONES] = {"DMA", "Normal", "HighMem", "Movable"};
const char *const migratetype_names[MIGRATE_TYPES] = {"Unmovable", "Reclaimable", "Movable", "Reserve", "Isolate"};

// Half-open frame ranges [start_pfn, end_pfn). Entries past nr_nodemap_entries hold nothing. The
// order is that of insertion until zone_ranges_boot_init sorts them, and the hole count depends on
// that sort.
struct early_map_range early_node_map[MAX_ACTIVE_REGIONS];
int nr_nodemap_entries;
// Together with the next array this gives each zone's platform range, half-open; equal values mean
// an empty zone.
unsigned long arch_zone_lowest_possible_pfn[MAX_NR_ZONES];
unsigned long arch_zone_highest_possible_pfn[MAX_NR_ZONES];
// First frame of ZONE_MOVABLE, or 0 when there is none, which adjust_for_movable takes as nothing
// to carve.
unsigned long zone_movable_pfn[MAX_NUMNODES];
// Both in frames, 0 when not asked for. movable_zone_find may raise required_kernelcore and then
// counts it down as it places frames, so it no longer holds the option's value afterwards.
unsigned long required_kernelcore, required_movablecore;
unsigned long dma_reserve;
// Summed up zone by zone in node_zones_init, the first without high memory. boot_hash_table_alloc
// derives table sizes and limits from them, so the zones must be set up before it is asked for a
// default size.
unsigned long nr_kernel_pages, nr_all_pages;
// Holds only until watermark_min_boot_init replaces it with a value computed from the size of low
// memory.
int min_free_kbytes = 1024;
unsigned long memmap_reserved_pages;
}

namespace {

constexpr unsigned long BOOTMEM_GOAL = 0x3fffffff; // above low memory: search from the bottom

// MAX_NUMNODES is no real node number and serves as the wildcard: passed as want, it matches the
// ranges of every node.
bool node_matches(int want, int nid) { return want == (int)MAX_NUMNODES || want == nid; }

unsigned long pageblock_bitmap_bytes(unsigned long zonesize)
{
	// A partial pageblock still needs its bits, and the map is read in 32-bit words, so both steps
	// round up. If a block had 3 bits, 100 blocks would need 300 bits, hence 10 words or 40 bytes.
	unsigned long bits = DIV_ROUND_UP(zonesize, pageblock_nr_pages) * NR_PAGEBLOCK_BITS;
	return DIV_ROUND_UP(bits, 32) * 4;
}

// The zone kinds' frame range on a node, with ZONE_MOVABLE carved out.
void adjust_for_movable(int nid, unsigned zone_type, unsigned long node_end, unsigned long *start,
			unsigned long *end)
{
	unsigned long mpfn = zone_movable_pfn[nid];
	if (!mpfn)
		return;
	// Three cases besides no change: the movable zone runs from mpfn to the end of the zone it is
	// cut from; a zone that mpfn splits keeps the part below it; a zone wholly at or above mpfn
	// becomes empty. With mpfn 5000, a zone 4096 to 9000 shrinks to 4096 to 5000.
	if (zone_type == ZONE_MOVABLE) {
		*start = mpfn;
		*end = min(node_end, arch_zone_highest_possible_pfn[movable_zone]);
	} else if (*start < mpfn && *end > mpfn) {
		*end = mpfn;
	} else if (*start >= mpfn) {
		*start = *end;
	}
}

// Frames from the zone's start to its end within the node, holes included. The platform range is
// carved first and then cut to the node, so a zone that lies outside the node gives 0 instead of a
// wrapped difference.
unsigned long zone_spanned_pages(int nid, unsigned zone_type)
{
	unsigned long node_start, node_end;
	node_frame_range(nid, &node_start, &node_end);
	unsigned long zs = arch_zone_lowest_possible_pfn[zone_type], ze = arch_zone_highest_possible_pfn[zone_type];
	adjust_for_movable(nid, zone_type, node_end, &zs, &ze);
	if (ze < node_start || zs > node_end)
		return 0;
	return min(ze, node_end) - max(zs, node_start);
}

// Counts the frames of [rs, re) that no range of the node covers. It walks the map once with prev
// as the end of the memory seen so far, which needs the ranges in ascending order. For ranges
// 0-159 and 256-1000 and the query 0-1000, the second range adds 256 - 159 = 97 and nothing is
// left after it.
unsigned long node_absent_pages(int nid, unsigned long rs, unsigned long re)
{
	int first = -1;
	for (int i = 0; i < nr_nodemap_entries; i++)
		if (node_matches(nid, early_node_map[i].nid)) {
			first = i;
			break;
		}
	if (first < 0)
		return 0;
	unsigned long prev = min<unsigned long>(early_node_map[first].start_pfn, re);
	// The gap before the first range, clipped to re when that range starts beyond the query. The
	// loop then finds prev equal to start for this range and does not count the gap twice.
	unsigned long holes = early_node_map[first].start_pfn > rs ? prev - rs : 0;
	for (int i = first; i < nr_nodemap_entries && prev < re; i++) {
		if (!node_matches(nid, early_node_map[i].nid))
			continue;
		unsigned long start = min<unsigned long>(early_node_map[i].start_pfn, re);
		// Memory that ended before rs must not make frames below the query count as a hole.
		prev = max(prev, rs);
		if (start > rs) {
			// Fires when two ranges overlap or are out of order; the subtraction below would wrap.
			BUG_ON(prev > start);
			holes += start - prev;
		}
		prev = early_node_map[i].end_pfn;
	}
	// The gap after the last range, or the whole query when all memory ends below rs.
	if (re > prev)
		holes += re - max(prev, rs);
	return holes;
}

// Unlike zone_spanned_pages this clamps the limits to the node first, so a zone outside the node
// collapses to an empty range and has no holes.
unsigned long zone_absent_pages(int nid, unsigned zone_type)
{
	unsigned long node_start, node_end;
	node_frame_range(nid, &node_start, &node_end);
	unsigned long zs = clamp(arch_zone_lowest_possible_pfn[zone_type], node_start, node_end);
	unsigned long ze = clamp(arch_zone_highest_possible_pfn[zone_type], node_start, node_end);
	adjust_for_movable(nid, zone_type, node_end, &zs, &ze);
	return node_absent_pages(nid, zs, ze);
}

void node_page_array_alloc(pglist_data *pgdat)
{
	if (!pgdat->node_spanned_pages)
		return;
	if (!pgdat->node_mem_map) {
		// The array is widened to whole pageblocks at both ends, so records exist for the frames
		// beside a ragged start or end. With blocks of 1024 frames, a node of frames 100 to 5000
		// gets records for 0 to 5120, a head of 100 and a tail margin of 120.
		unsigned long start = pgdat->node_start_pfn & ~(pageblock_nr_pages - 1);
		unsigned long end = ALIGN((unsigned long)pgdat->node_start_pfn + pgdat->node_spanned_pages,
					  pageblock_nr_pages);
		// The zones tile the node's span and memmap_init_zone writes
		// each of their records whole; only the alignment margins are
		// cleared here.
		auto *map = (struct page *)bootmem_alloc_on_node_uncleared(
			pgdat->node_id, (end - start) * sizeof(struct page), 32, BOOTMEM_GOAL);
		unsigned long head = pgdat->node_start_pfn - start;
		unsigned long tail = head + pgdat->node_spanned_pages;
		memset(map, 0, head * sizeof(struct page));
		memset(map + tail, 0, (end - start - tail) * sizeof(struct page));
		// Points at the record of the node's first frame, not at the start of the allocation; the
		// head margin lies in front of it.
		pgdat->node_mem_map = map + head;
	}
	if (pgdat == &contig_page_data) {
		mem_map = pgdat->node_mem_map - pgdat->node_start_pfn;
		// One past the last frame number that has a record within the node's span.
		max_mapnr = (unsigned long)pgdat->node_start_pfn + pgdat->node_spanned_pages;
	}
}

void zone_wait_table_init(zone *z, unsigned long zone_size_pages)
{
	// The hashed wait queues need the scheduler's wait-queue record; until
	// it exists the table is sized but not allocated.
	unsigned long entries = 4;
	// One entry for each 256 pages, rounded up to a power of two and held between 4 and 4096. A
	// zone of 100000 pages gives 390, hence 512 entries and 9 bits. The power of two is what lets
	// __ffs return the logarithm.
	if (zone_size_pages / 256 > 1) {
		entries = 1;
		while (entries < zone_size_pages / 256)
			entries <<= 1;
		entries = clamp(entries, 4ul, 4096ul);
	}
	z->wait_table_hash_nr_entries = (u32)entries;
	z->wait_table_bits = (u32)__ffs(entries);
	z->wait_table = nullptr;
}

void zone_free_lists_init(zone *z, unsigned long zone_start_pfn, unsigned long size)
{
	zone_wait_table_init(z, size);
	// Called in ascending zone order and only for zones with frames, so the last call leaves the
	// index of the highest such zone plus one.
	z->zone_pgdat->nr_zones = (s32)(zone_idx(z) + 1);
	z->zone_start_pfn = (u32)zone_start_pfn;
	for (auto &area : z->free_area) {
		for (auto &l : area.free_list)
			INIT_LIST_HEAD(&l);
		area.nr_free = 0;
	}
}

// Walks the zones in index order and lays them end to end from the node's first frame. An empty
// zone still gets its name, locks, counters and LRU lists, so walks over all zones can read it,
// but no block bitmap, free lists or page records.
void node_zones_init(pglist_data *pgdat)
{
	unsigned long zone_start_pfn = pgdat->node_start_pfn;
	pgdat->nr_zones = 0;
	pgdat->kswapd_wait = {};
	pgdat->kswapd_max_order = 0;

	for (unsigned j = 0; j < MAX_NR_ZONES; j++) {
		zone *z = &pgdat->node_zones[j];
		unsigned long size = zone_spanned_pages(pgdat->node_id, j);
		unsigned long realsize = size - zone_absent_pages(pgdat->node_id, j);

		unsigned long memmap_pages = pages_up(size * sizeof(struct page));
		// The zone is charged for its own page records. When these need more than the zone has,
		// nothing is taken off, since the unsigned count would wrap.
		if (realsize >= memmap_pages) {
			realsize -= memmap_pages;
			if (memmap_pages)
				printk(KERN_DEBUG "  %s zone: %lu pages used for memmap\n", zone_names[j], memmap_pages);
		} else {
			printk(KERN_WARNING "  %s zone: %lu pages exceeds realsize %lu\n", zone_names[j], memmap_pages,
			       realsize);
		}
		if (j == ZONE_DMA && realsize > dma_reserve) {
			realsize -= dma_reserve;
			printk(KERN_DEBUG "  %s zone: %lu pages reserved\n", zone_names[0], dma_reserve);
		}
		// High memory counts in nr_all_pages only; tables sized by nr_kernel_pages must not grow
		// with it.
		if (!is_highmem_idx(j))
			nr_kernel_pages += realsize;
		nr_all_pages += realsize;

		z->spanned_pages = (u32)size;
		z->present_pages = (u32)realsize;
		z->name = zone_names[j];
		spin_lock_init(&z->lock);
		spin_lock_init(&z->lru_lock);
		z->zone_pgdat = pgdat;
		z->prev_priority = DEF_PRIORITY;

		int batch = zone_pcp_batch_size(z);
		zone_pcp_init(&z->pageset, batch);
		if (z->present_pages)
			printk(KERN_DEBUG "  %s zone: %lu pages, LIFO batch:%d\n", zone_names[j],
			       (unsigned long)z->present_pages, batch);

		for (auto &l : z->lru)
			INIT_LIST_HEAD(&l);
		z->reclaim_stat = {};
		for (auto &c : z->vm_stat)
			atomic_set(&c, 0);
		z->flags = 0;
		z->pageblock_flags = nullptr;
		// A size of 0 also leaves zone_start_pfn where it is, so the next zone starts where the
		// last real one ended.
		if (!size)
			continue;

		if (unsigned long bytes = pageblock_bitmap_bytes(size))
			z->pageblock_flags = (u32 *)bootmem_alloc_on_node(pgdat->node_id, bytes, 32,
										    BOOTMEM_GOAL);
		// The zone's start must be set before the records are written: memmap_init_zone asks
		// zone_spans_pfn about this zone and sets block types, which also needs the bitmap from
		// above.
		zone_free_lists_init(z, zone_start_pfn, size);
		memmap_init_zone(size, (int)j, zone_start_pfn);
		zone_start_pfn += size;
	}
}

// The order matters: the span decides the size of the page array, and the array must exist before
// node_zones_init writes records into it.
void node_init(int nid, unsigned long node_start_pfn)
{
	pglist_data *pgdat = NODE_DATA(nid);
	pgdat->node_id = nid;
	pgdat->node_start_pfn = (u32)node_start_pfn;
	unsigned long spanned = 0, absent = 0;
	for (unsigned j = 0; j < MAX_NR_ZONES; j++) {
		spanned += zone_spanned_pages(nid, j);
		absent += zone_absent_pages(nid, j);
	}
	pgdat->node_spanned_pages = (u32)spanned;
	pgdat->node_present_pages = (u32)(spanned - absent);
	printk(KERN_DEBUG "On node %d totalpages: %lu\n", nid, spanned - absent);

	node_page_array_alloc(pgdat);
	printk(KERN_DEBUG "free_area_init_node: node %d, pgdat %08lx, node_mem_map %08lx\n", nid,
	       (unsigned long)pgdat, (unsigned long)pgdat->node_mem_map);
	node_zones_init(pgdat);
}

// The kernel's share of memory for "kernelcore=" / "movablecore=", and
// where ZONE_MOVABLE starts.
void movable_zone_find(void)
{
	unsigned long total = 0;
	for (int i = 0; i < nr_nodemap_entries; i++)
		total += early_node_map[i].end_pfn - early_node_map[i].start_pfn;
	zone_movable_pfn[0] = 0;

	if (required_movablecore) {
		unsigned long movable = ALIGN(required_movablecore, pageblock_nr_pages);
		// Larger than memory wraps to a huge kernel share: no movable zone.
		unsigned long corepages = total - movable;
		// When both options are given, the one that leaves the kernel more memory wins.
		required_kernelcore = max(required_kernelcore, corepages);
	}
	if (!required_kernelcore)
		return;

	// The highest zone with a non-empty platform range is the one that gives up frames.
	// ZONE_MOVABLE is passed over because it has no range of its own yet.
	int zone = -1;
	for (int z = MAX_NR_ZONES - 1; z >= 0; z--) {
		if (z == ZONE_MOVABLE)
			continue;
		if (arch_zone_highest_possible_pfn[z] > arch_zone_lowest_possible_pfn[z]) {
			zone = z;
			break;
		}
	}
	BUG_ON(zone < 0);
	movable_zone = zone;
	unsigned long usable_start = arch_zone_lowest_possible_pfn[movable_zone];

	// Hands out the kernel's share from low frames upwards; the movable zone starts where the
	// share runs out. Frames below usable_start count towards it first. With memory 0 to 65536,
	// usable_start 32768 and a share of 40960, 32768 are met below, 8192 more are taken, and the
	// movable zone starts at frame 40960.
	unsigned long kernelcore_node = required_kernelcore; // one node with memory
	for (int i = 0; i < nr_nodemap_entries && kernelcore_node; i++) {
		unsigned long start = early_node_map[i].start_pfn, end = early_node_map[i].end_pfn;
		if (start < usable_start) {
			unsigned long below = min(end, usable_start) - start;
			kernelcore_node -= min(below, kernelcore_node);
			required_kernelcore -= min(below, required_kernelcore);
			if (end <= usable_start) {
				zone_movable_pfn[0] = end;
				continue;
			}
			start = usable_start;
		}
		// If the share is larger than what is left, each range is used up whole and the start ends
		// at the end of memory, which leaves the movable zone empty.
		unsigned long size = min(end - start, kernelcore_node);
		zone_movable_pfn[0] = start + size;
		kernelcore_node -= size;
		required_kernelcore -= min(size, required_kernelcore);
	}
	// Rounded up so that no pageblock is shared between the movable zone and the one below it.
	zone_movable_pfn[0] = ALIGN(zone_movable_pfn[0], pageblock_nr_pages);
}

// Compares instead of subtracting: an unsigned difference above 0x7fffffff would turn negative as
// an int and reverse the order.
int cmp_range(const void *a, const void *b)
{
	u32 x = ((const early_map_range *)a)->start_pfn, y = ((const early_map_range *)b)->start_pfn;
	return x < y ? -1 : x > y ? 1 : 0;
}

// Takes a size such as 512M and stores whole pages, 131072 of them if pages are 4 KB. A size below
// one page gives 0, which movable_zone_find treats as no option at all.
int core_option(char *val, unsigned long *pages)
{
	if (!val)
		return -EINVAL;
	unsigned long long bytes = memparse(val, &val);
	unsigned long long n = bytes >> PAGE_SHIFT;
	WARN_ON(n > 0xffffffffULL);
	*pages = (unsigned long)n;
	return 0;
}

// The flags word of a new record of zone j.
u32 record_flags(int zone_idx)
{
	// Built once on a scratch record, so that the bulk writers can store one finished word per
	// record instead of setting the zone links in each.
	struct page tmpl = {};
	set_page_links(&tmpl, (unsigned)zone_idx);
	return tmpl.flags;
}

// Needs the zones' start and span to be set. A frame outside all zones stops the kernel, because
// there is no zone to put into its record.
int zone_of_pfn(unsigned long pfn)
{
	for (int j = 0; j < (int)MAX_NR_ZONES; j++)
		if (zone_spans_pfn(&contig_page_data.node_zones[j], pfn))
			return j;
	BUG();
}

// One record, every word stored.
template <int count> inline void record_write(struct page *page, u32 flags)
{
	page->flags = flags;
	atomic_set(&page->_count, count);
	reset_page_mapcount(page);
	page->private_ = 0;
	page->mapping = nullptr;
	page->index = 0;
	INIT_LIST_HEAD(&page->lru);
}

// Records [page, end) with the flags and reference count given, no
// mappings, the list head pointed at itself. Whole lines are cleared first
// (memset zeroes whole cache lines without reading them, and each record is
// one line), a unit (8 KB) at a time so that the stores after find them still in the
// cache; only the non-zero words are stored.
template <int count> void records_write(struct page *page, struct page *end, u32 flags)
{
	// An empty range falls straight through, which reserved_records_write relies on for its edge
	// pieces. A piece shorter than a unit can only be the last, so leaving the loop after the
	// short path loses nothing.
	constexpr unsigned long CHUNK = RECORD_UNIT;
	while (page < end) {
		struct page *stop = page + min<unsigned long>(CHUNK, (unsigned long)(end - page));
		if (stop - page < 4) {
			// Too few for the call.
			for (; page < stop; page++)
				record_write<count>(page, flags);
			break;
		}
		memset(page, 0, (size_t)(stop - page) * sizeof(struct page));
		loop_unroll(4)
		for (; page < stop; page++) {
			page->flags = flags;
			// count is a template argument, so this test is settled at compile time; for 0 the
			// memset has already stored the value.
			if (count)
				atomic_set(&page->_count, count);
			reset_page_mapcount(page);
			INIT_LIST_HEAD(&page->lru);
		}
	}
}

// Units of low memory whose records but the first are unwritten while
// they lie in a free block (bit set and cleared under the zone lock; read
// without it by walkers, which see the records written once the bit is
// clear).
u32 units_unwritten[LAZY_RECORD_UNITS / 32];

bool unit_unwritten(unsigned long u)
{
	// The acquire load pairs with the release in unit_write: whoever sees the bit clear also sees
	// the records. Units beyond the map are never deferred and so read as written.
	return u < LAZY_RECORD_UNITS && (__atomic_load_n(&units_unwritten[u / 32], __ATOMIC_ACQUIRE) >> (u % 32) & 1);
}

// Units of low memory held reserved for good from the set-up on (memory
// set aside for another kernel): only their first record is written by the
// set-up, in the reserved state; the others are written in that state when
// something asks for them (bit cleared under the zone lock as above).
u32 units_held[LAZY_RECORD_UNITS / 32];
unsigned long units_held_nr;
unsigned long held_start_pfn, held_end_pfn; // the whole units of the held region

// The held region's whole units of low memory, as boot memory has it now.
void held_range_read()
{
	// The start is rounded up and the end down, first to frames and then to units, because a unit
	// only partly held must be written in full. With 4 KB pages and units of 256 frames, 4 MB held
	// at 0x150000 is frames 336 to 1360, which leaves 512 to 1280, three units.
	u64 size, base = memblock_held(&size);
	u64 first = (base + PAGE_SIZE - 1) >> PAGE_SHIFT, last = (base + size) >> PAGE_SHIFT;
	held_start_pfn = (unsigned long)min<u64>(ALIGN(first, (u64)RECORD_UNIT), LAZY_RECORD_UNITS << RECORD_UNIT_ORDER);
	held_end_pfn = (unsigned long)min<u64>(last & ~(u64)(RECORD_UNIT - 1), LAZY_RECORD_UNITS << RECORD_UNIT_ORDER);
	// An empty or too small region becomes 0 to 0, which makes the test in reserved_records_write
	// fail for all input.
	if (!size || held_start_pfn >= held_end_pfn)
		held_start_pfn = held_end_pfn = 0;
}

bool unit_held(unsigned long u)
{
	return u < LAZY_RECORD_UNITS && (__atomic_load_n(&units_held[u / 32], __ATOMIC_ACQUIRE) >> (u % 32) & 1);
}

// Call with the zone lock held. The first record is skipped since the set-up wrote it. The records
// go in before the bit is cleared with release, so a reader without the lock cannot take stale
// records for finished ones.
void held_unit_write(unsigned long u, u32 flags)
{
	unsigned long pfn = u << RECORD_UNIT_ORDER;
	records_write<1>(pfn_to_page(pfn + 1), pfn_to_page(pfn + RECORD_UNIT), flags | 1u << PG_reserved);
	// Atomic because a map word covers 32 units, and these may belong to zones with different
	// locks.
	__atomic_fetch_and(&units_held[u / 32], ~(1u << (u % 32)), __ATOMIC_RELEASE);
	// Once this reaches 0, memmap_range_ensure returns without looking at the map.
	units_held_nr--;
}

// The set-up (reserved) records [from, to): a unit wholly inside the held
// region gets its first record only, and its bit.
void reserved_records_write(unsigned long from, unsigned long to, u32 flags)
{
	// Cuts the held units out of the middle. With units of 256 frames and the held range 512 to
	// 1280, a call for 300 to 1400 writes 300 to 512 in full, only the records 512, 768 and 1024
	// of the held part, then 1280 to 1400 in full.
	unsigned long hs = ALIGN(max(from, held_start_pfn), RECORD_UNIT), he = min(to, held_end_pfn) & ~(RECORD_UNIT - 1);
	if (hs >= he) {
		records_write<1>(pfn_to_page(from), pfn_to_page(to), flags);
		return;
	}
	records_write<1>(pfn_to_page(from), pfn_to_page(hs), flags);
	for (unsigned long pfn = hs; pfn < he; pfn += RECORD_UNIT) {
		unsigned long u = pfn >> RECORD_UNIT_ORDER;
		record_write<1>(pfn_to_page(pfn), flags);
		units_held[u / 32] |= 1u << (u % 32);
		units_held_nr++;
	}
	records_write<1>(pfn_to_page(he), pfn_to_page(to), flags);
}

// The released state a free block's records have; the first record is
// left alone, it may head a free block.
void unit_write(unsigned long u, u32 flags)
{
	unsigned long pfn = u << RECORD_UNIT_ORDER;
	records_write<0>(pfn_to_page(pfn + 1), pfn_to_page(pfn + RECORD_UNIT), flags);
	__atomic_fetch_and(&units_unwritten[u / 32], ~(1u << (u % 32)), __ATOMIC_RELEASE);
}

} // namespace

extern "C" {

// True for either kind of deferred unit. The answer is for the unit as a whole: its first record
// is written even when this returns true.
bool memmap_unit_unwritten(unsigned long pfn)
{
	unsigned long u = pfn >> RECORD_UNIT_ORDER;
	if (u >= LAZY_RECORD_UNITS)
		return false;
	u32 w = __atomic_load_n(&units_unwritten[u / 32], __ATOMIC_ACQUIRE) |
		__atomic_load_n(&units_held[u / 32], __ATOMIC_ACQUIRE);
	return w >> (u % 32) & 1;
}

bool memmap_unit_held(unsigned long pfn) { return unit_held(pfn >> RECORD_UNIT_ORDER); }

// Works unit by unit and rounds the start down, so a unit that the range only touches is completed
// too. It returns at once when no held unit remains, so callers may count on it for held units
// only, not for those deferred in free blocks.
void memmap_range_ensure(unsigned long start_pfn, unsigned long end_pfn)
{
	if (!READ_ONCE(units_held_nr))
		return;
	for (unsigned long pfn = start_pfn & ~(RECORD_UNIT - 1); pfn < end_pfn; pfn += RECORD_UNIT)
		memmap_unit_ensure(pfn);
}

// Defers the records of a block going free. Bit n of fresh stands for unit n of the block; only
// the first record of each such unit is written here. As fresh has 64 bits, a block may have at
// most 64 units. It must be aligned to its size and lie inside the map, which the BUG_ON checks.
void memmap_units_defer(struct page *page, unsigned int order, u64 fresh)
{
	unsigned long first = page_to_pfn(page) >> RECORD_UNIT_ORDER;
	const unsigned long units = 1ul << (order - RECORD_UNIT_ORDER);
	BUG_ON(order < RECORD_UNIT_ORDER || first % units || first + units > LAZY_RECORD_UNITS);
	const u32 flags = record_flags((int)page_zonenum(page));
	// Clears the lowest set bit on each turn: fresh 0b101 writes the first records of units 0 and
	// 2 and no others.
	for (u64 f = fresh; f; f &= f - 1)
		record_write<0>(page + ((unsigned long)__builtin_ctzll(f) << RECORD_UNIT_ORDER), flags);
	// The block is aligned to its size: its bits go in a map word at a time.
	for (unsigned long done = 0; done < units;) {
		unsigned long u = first + done;
		// Takes the bits up to the next word border. A block of 8 units at unit 40 goes into word
		// 1 with shift 8; one of 64 units fills two words.
		unsigned shift = (unsigned)(u % 32), take = (unsigned)min<unsigned long>(units - done, 32 - shift);
		u32 bits = (u32)(fresh >> done) & u32_bit_run(0, take);
		if (bits)
			__atomic_fetch_or(&units_unwritten[u / 32], bits << shift, __ATOMIC_RELAXED);
		done += take;
	}
}

// Completes the deferred units of a block, under the zone lock. A block smaller than a unit still
// completes the whole unit around it. Units past the end of the map are cut off by the min, since
// their records were never deferred.
void memmap_block_write(struct page *page, unsigned int order)
{
	unsigned long first = page_to_pfn(page) >> RECORD_UNIT_ORDER;
	unsigned long end = first + (order > RECORD_UNIT_ORDER ? 1ul << (order - RECORD_UNIT_ORDER) : 1);
	end = min(end, LAZY_RECORD_UNITS);
	u32 flags = record_flags((int)page_zonenum(page));
	for (unsigned long u = first; u < end; u++) {
		u32 word = units_unwritten[u / 32];
		if (!word) {
			// Jumps to the last unit of this word and the loop step moves to the next: from unit
			// 40 to 63, then 64.
			u |= 31; // the word's other units are written too
			continue;
		}
		if (word >> (u % 32) & 1)
			unit_write(u, flags);
	}
}

// Looks without the lock first, so the usual case of a finished unit costs two loads. The tests
// are repeated under the lock because another CPU may have written the unit in between, and
// writing again would wipe records already in use.
void memmap_unit_ensure(unsigned long pfn)
{
	unsigned long u = pfn >> RECORD_UNIT_ORDER;
	if (!unit_unwritten(u) && !unit_held(u))
		return;
	// The unit's first record is written even while the rest are not, so the zone can be read from
	// it.
	struct page *head = pfn_to_page(u << RECORD_UNIT_ORDER);
	struct zone *zone = page_zone(head);
	unsigned long flags;
	spin_lock_irqsave(&zone->lock, flags);
	if (unit_unwritten(u))
		unit_write(u, record_flags((int)page_zonenum(head)));
	else if (unit_held(u))
		held_unit_write(u, record_flags((int)page_zonenum(head)));
	spin_unlock_irqrestore(&zone->lock, flags);
}

// Writes the records of one zone as reserved with count 1, leaving out those that can wait. The
// size must not be 0; node_zones_init skips empty zones. The zone's start, span and block bitmap
// must be in place.
void memmap_init_zone(unsigned long size, int zone_idx, unsigned long start_pfn)
{
	zone *z = &contig_page_data.node_zones[zone_idx];
	unsigned long end_pfn = start_pfn + size;
	if (highest_memmap_pfn < end_pfn - 1)
		highest_memmap_pfn = end_pfn - 1;
	const u32 flags = record_flags(zone_idx) | 1u << PG_reserved;
	held_range_read();
	// A unit of records wholly free in boot memory keeps only its first
	// record (the one a buddy check or the block type can read); the rest
	// are written when boot memory reserves the unit, or by the allocator
	// once it is released. Set up again, no unit is the allocator's yet.
	for (unsigned long u = start_pfn >> RECORD_UNIT_ORDER, last = min(DIV_ROUND_UP(end_pfn, RECORD_UNIT), LAZY_RECORD_UNITS);
	     u < last;) {
		unsigned take = (unsigned)min<unsigned long>(last - u, 32 - u % 32);
		// Clears whole words' worth of bits at a time. A unit across a zone border never gets a
		// bit, because only units wholly inside a zone are deferred, so this cannot drop a bit of
		// the neighbouring zone.
		u32 run = u32_bit_run((unsigned)(u % 32), take);
		units_unwritten[u / 32] &= ~run;
		units_held_nr -= (unsigned long)hweight32(units_held[u / 32] & run);
		units_held[u / 32] &= ~run;
		u += take;
	}
	// Everything below eager is dealt with. Each turn takes the next run of deferrable units,
	// writes the records between eager and the run together with the run's first one, then just
	// the first record of each further unit. What remains after the last run is written below the
	// loop.
	unsigned long eager = start_pfn;
	for (unsigned long pfn = ALIGN(start_pfn, RECORD_UNIT); pfn + RECORD_UNIT <= end_pfn;) {
		unsigned long run_end;
		pfn = bootmem_records_defer(pfn, end_pfn, &run_end);
		if (pfn + RECORD_UNIT > end_pfn)
			break;
		reserved_records_write(eager, pfn + 1, flags);
		for (unsigned long head = pfn + RECORD_UNIT; head < run_end; head += RECORD_UNIT)
			record_write<1>(pfn_to_page(head), flags);
		eager = pfn = run_end;
	}
	reserved_records_write(eager, end_pfn, flags);
	memmap_reserved_pages += size;
	// Starts at the first block border inside the zone, so a block that began in the zone below
	// keeps the type set there.
	for (unsigned long pfn = ALIGN(start_pfn, pageblock_nr_pages); pfn < end_pfn; pfn += pageblock_nr_pages)
		if (zone_spans_pfn(z, pfn))
			set_pageblock_migratetype(pfn_to_page(pfn), MIGRATE_MOVABLE);
}

// The zone is looked up for the first frame only, so the whole range must lie in one zone. The
// deferred bits are left as they are.
void memmap_records_reserved(unsigned long pfn, unsigned long n)
{
	records_write<1>(pfn_to_page(pfn), pfn_to_page(pfn + n), record_flags(zone_of_pfn(pfn)) | 1u << PG_reserved);
}

void memmap_records_released(unsigned long pfn, unsigned long n)
{
	records_write<0>(pfn_to_page(pfn), pfn_to_page(pfn + n), record_flags(zone_of_pfn(pfn)));
}

// Widens an existing entry where it can, which saves slots in the fixed array. A range that merely
// touches counts: 159-300 added to 0-159 gives 0-300. A range already covered changes nothing.
void early_map_add_range(int nid, unsigned long start_pfn, unsigned long end_pfn)
{
	for (int i = 0; i < nr_nodemap_entries; i++) {
		early_map_range &r = early_node_map[i];
		if (r.nid != nid)
			continue;
		if (start_pfn >= r.start_pfn && end_pfn <= r.end_pfn)
			return;
		if (start_pfn <= r.end_pfn && end_pfn > r.end_pfn) {
			r.end_pfn = (u32)end_pfn;
			return;
		}
		if (start_pfn < r.start_pfn && end_pfn >= r.start_pfn) {
			r.start_pfn = (u32)start_pfn;
			return;
		}
	}
	// With the array full the range is dropped, and its frames are then treated as a hole by
	// everything that reads the map.
	if (nr_nodemap_entries >= MAX_ACTIVE_REGIONS) {
		printk(KERN_CRIT "More than %d memory regions, truncating\n", MAX_ACTIVE_REGIONS);
		return;
	}
	early_node_map[nr_nodemap_entries++] = {(u32)start_pfn, (u32)end_pfn, nid};
}

void early_map_remove_range(int nid, unsigned long start_pfn, unsigned long end_pfn)
{
	printk(KERN_DEBUG "remove_active_range (%d, %lu, %lu)\n", nid, start_pfn, end_pfn);
	for (int i = 0; i < nr_nodemap_entries; i++) {
		early_map_range &r = early_node_map[i];
		if (r.nid != nid)
			continue;
		if (start_pfn <= r.start_pfn && end_pfn >= r.end_pfn) {
			r.start_pfn = r.end_pfn = 0;
			continue;
		}
		// A cut in the middle. The entry is shortened before the tail is added; otherwise the tail
		// would be found inside it and dropped. Removing 200-300 from 0-1000 leaves 0-200 and
		// appends 300-1000 at the end, so the map may need sorting again.
		if (start_pfn > r.start_pfn && end_pfn < r.end_pfn) {
			unsigned long tail = r.end_pfn;
			r.end_pfn = (u32)start_pfn;
			early_map_add_range(nid, end_pfn, tail);
			continue;
		}
		if (start_pfn <= r.start_pfn && end_pfn > r.start_pfn)
			r.start_pfn = (u32)end_pfn;
		else if (start_pfn < r.end_pfn && end_pfn >= r.end_pfn)
			r.end_pfn = (u32)start_pfn;
	}
	// Closes the gaps left by emptied entries, keeping the order of the rest, and clears the freed
	// slots.
	int j = 0;
	for (int i = 0; i < nr_nodemap_entries; i++) {
		const early_map_range &r = early_node_map[i];
		if (r.nid == nid && r.start_pfn == r.end_pfn)
			continue;
		early_node_map[j++] = r;
	}
	for (int i = j; i < nr_nodemap_entries; i++)
		early_node_map[i] = {};
	nr_nodemap_entries = j;
}

void early_map_clear(void)
{
	for (auto &r : early_node_map)
		r = {};
	nr_nodemap_entries = 0;
}

// Stops at the first non-zero result of fn and returns it; 0 means that all matching ranges were
// visited.
int early_map_walk_node(int nid, int (*fn)(unsigned long, unsigned long, void *), void *data)
{
	for (int i = 0; i < nr_nodemap_entries; i++) {
		if (!node_matches(nid, early_node_map[i].nid))
			continue;
		if (int ret = fn(early_node_map[i].start_pfn, early_node_map[i].end_pfn, data))
			return ret;
	}
	return 0;
}

void bootmem_free_active_ranges(int nid, unsigned long max_low_pfn)
{
	for (int i = 0; i < nr_nodemap_entries; i++) {
		const early_map_range &r = early_node_map[i];
		if (!node_matches(nid, r.nid) || r.start_pfn >= max_low_pfn)
			continue;
		// Boot memory takes only the part below max_low_pfn; a range that crosses the limit is cut
		// there.
		unsigned long end = min<unsigned long>(r.end_pfn, max_low_pfn);
		bootmem_free_node_range(r.nid, pfn_phys(r.start_pfn), (unsigned long)pfn_phys(end - r.start_pfn));
	}
}

// No per-frame presence map in this build: nothing to record.
void active_ranges_mark_present(int nid) {}

unsigned long node_first_frame(int nid)
{
	// Scans for the minimum instead of taking the first entry, so it is right before the map is
	// sorted. All ones marks that nothing was found.
	unsigned long first = ~0ul;
	for (int i = 0; i < nr_nodemap_entries; i++)
		if (node_matches(nid, early_node_map[i].nid))
			first = min<unsigned long>(first, early_node_map[i].start_pfn);
	if (first == ~0ul) {
		printk(KERN_WARNING "Could not find start_pfn for node %d\n", nid);
		return 0;
	}
	return first;
}

unsigned long first_active_frame(void) { return node_first_frame(MAX_NUMNODES); }

// The span from the lowest start to the highest end, holes included. A node without ranges yields
// 0 and 0, which the zone functions see as empty.
void node_frame_range(int nid, unsigned long *start_pfn, unsigned long *end_pfn)
{
	unsigned long s = ~0ul, e = 0;
	for (int i = 0; i < nr_nodemap_entries; i++) {
		if (!node_matches(nid, early_node_map[i].nid))
			continue;
		s = min<unsigned long>(s, early_node_map[i].start_pfn);
		e = max<unsigned long>(e, early_node_map[i].end_pfn);
	}
	*start_pfn = s == ~0ul ? 0 : s;
	*end_pfn = e;
}

int early_frame_node_or_none(unsigned long pfn)
{
	for (int i = 0; i < nr_nodemap_entries; i++)
		if (pfn >= early_node_map[i].start_pfn && pfn < early_node_map[i].end_pfn)
			return early_node_map[i].nid;
	return -1;
}

// A frame in a hole is put on node 0, where early_frame_node_or_none gives -1; callers who must
// tell the two apart need the latter.
int early_frame_node(unsigned long pfn)
{
	int nid = early_frame_node_or_none(pfn);
	return nid < 0 ? 0 : nid;
}

// Counts over all nodes, and needs the sorted map as node_absent_pages does.
unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn)
{
	return node_absent_pages(MAX_NUMNODES, start_pfn, end_pfn);
}

// Has to be called before zone_ranges_boot_init, whose zone set-up takes these pages off the DMA
// zone's count.
void set_dma_reserve(unsigned long pages) { dma_reserve = pages; }

void zone_ranges_boot_init(unsigned long *max_zone_pfn)
{
	// Comes first: the hole count and the search for the movable zone both walk the map in
	// ascending order.
	sort(early_node_map, (size_t)nr_nodemap_entries, sizeof(early_node_map[0]), cmp_range, nullptr);

	arch_zone_lowest_possible_pfn[0] = first_active_frame();
	arch_zone_highest_possible_pfn[0] = max_zone_pfn[0];
	for (unsigned i = 1; i < MAX_NR_ZONES; i++) {
		if (i == ZONE_MOVABLE) {
			arch_zone_lowest_possible_pfn[i] = arch_zone_highest_possible_pfn[i] = 0;
			continue;
		}
		// Each zone starts where the one before ends, and the max makes a zone with a lower limit
		// empty rather than negative. Limits 4096, 229376, 0 give 0-4096, 4096-229376 and an empty
		// third zone when memory starts at frame 0.
		arch_zone_lowest_possible_pfn[i] = arch_zone_highest_possible_pfn[i - 1];
		arch_zone_highest_possible_pfn[i] = max(max_zone_pfn[i], arch_zone_lowest_possible_pfn[i]);
	}

	// Needs the zone ranges above and must precede node_init, whose zone sizes depend on
	// zone_movable_pfn.
	movable_zone_find();

	struct printk_lines lines;
	printk_lines_start(&lines, "");
	printk_lines_add(&lines, "Zone PFN ranges:\n");
	for (unsigned i = 0; i < MAX_NR_ZONES; i++) {
		if (i == ZONE_MOVABLE)
			continue;
		printk_lines_add(&lines, "  %-8s %0#10lx -> %0#10lx\n", zone_names[i], arch_zone_lowest_possible_pfn[i],
				 arch_zone_highest_possible_pfn[i]);
	}
	printk_lines_add(&lines, "Movable zone start PFN for each node\n");
	if (zone_movable_pfn[0])
		printk_lines_add(&lines, "  Node %d: %lu\n", 0, zone_movable_pfn[0]);
	printk_lines_add(&lines, "early_node_map[%d] active PFN ranges\n", nr_nodemap_entries);
	for (int i = 0; i < nr_nodemap_entries; i++)
		printk_lines_add(&lines, "  %3d: %0#10lx -> %0#10lx\n", early_node_map[i].nid,
				 (unsigned long)early_node_map[i].start_pfn, (unsigned long)early_node_map[i].end_pfn);
	printk_lines_end(&lines);

	memmap_reserved_pages = 0;
	node_init(0, node_first_frame(0));
}

int watermark_min_boot_init(void)
{
	unsigned long lowmem_kbytes = nr_free_buffer_pages() * (PAGE_SIZE >> 10);
	// Grows with the square root of low memory, so large machines keep back a smaller share: 1 GB
	// is 1048576 KB, times 16 is 16777216, whose root is 4096 KB.
	min_free_kbytes = (int)clamp(int_sqrt(lowmem_kbytes * 16), 128ul, 65536ul);
	zone_watermarks_setup();
	lowmem_reserve_setup();
	for_each_zone(z)
		zone_inactive_ratio_compute(z);
	return 0;
}

// Picks a power-of-two number of buckets, allocates them and reports shift and mask through the
// pointers that are not null. It does not return without a table: the size is halved on failure,
// and the kernel panics if even the smallest try fails.
void *boot_hash_table_alloc(const char *tablename, unsigned long bucketsize, unsigned long numentries, int scale,
			    int flags, unsigned int *hash_shift, unsigned int *hash_mask, unsigned long limit)
{
	if (!numentries) {
		// One bucket for each 2^scale bytes of low memory. With 4 KB pages, 1 GB is 262144 pages,
		// and scale 14 shifts that right by 2 to 65536 buckets.
		numentries = ALIGN(nr_kernel_pages, 256ul); // whole megabytes
		if (scale > PAGE_SHIFT)
			numentries >>= scale - PAGE_SHIFT;
		else
			numentries <<= PAGE_SHIFT - scale;
		if (flags & HASH_SMALL) {
			WARN_ON(!(flags & HASH_EARLY));
			// For HASH_SMALL the shift is also an input, the least size the caller accepts, so
			// hash_shift must then be set and not null.
			if (!(numentries >> *hash_shift)) {
				numentries = 1ul << *hash_shift;
				BUG_ON(!numentries);
			}
		} else if (numentries * bucketsize < PAGE_SIZE) {
			numentries = PAGE_SIZE / bucketsize;
		}
	}
	// Rounds up to a power of two: 3000 has its top bit at 11 and becomes 4096.
	if (numentries & (numentries - 1))
		numentries = 1ul << (__fls(numentries) + 1);
	// The default cap is one sixteenth of all memory, high memory included; the 64-bit shift keeps
	// the byte count from wrapping.
	if (!limit)
		limit = (unsigned long)(((u64)nr_all_pages << PAGE_SHIFT) / 16 / bucketsize);
	numentries = min(numentries, limit);

	// The limit may have left a number that is no power of two, and here it rounds down, so the
	// cap holds: 3000 gives shift 11, or 2048 buckets. Zero is kept away from __fls, whose result
	// for it is undefined.
	unsigned log2qty = numentries ? (unsigned)__fls(numentries) : 0;
	void *table = nullptr;
	unsigned long size;
	for (;;) {
		size = bucketsize << log2qty;
		// Both come zeroed, which is a table of empty list heads, unless
		// the caller writes every bucket anyway.
		if (flags & HASH_EARLY)
			table = bootmem_alloc_nopanic(size, 32, BOOTMEM_GOAL);
		else if (pages_up(size) <= (1ul << (MAX_ORDER - 1)))
			table = alloc_pages_exact(size, GFP_ATOMIC | ((flags & HASH_NOZERO) ? 0 : __GFP_ZERO));
		// Gives up at one page or two buckets. A table too large for the page allocator also
		// arrives here as null and is halved until it fits.
		if (table || size <= PAGE_SIZE || log2qty <= 1)
			break;
		log2qty--;
	}
	if (!table)
		panic("Failed to allocate %s hash table\n", tablename);
	printk(KERN_INFO "%s hash table entries: %d (order: %d, %lu bytes)\n", tablename, 1 << log2qty,
	       (int)__fls(size) - PAGE_SHIFT, size);
	if (hash_shift)
		*hash_shift = log2qty;
	if (hash_mask)
		*hash_mask = (1u << log2qty) - 1;
	return table;
}

// Like the option below, it only records the wish; it must be parsed before zone_ranges_boot_init
// to have an effect.
int kernelcore_option(char *val) { return core_option(val, &required_kernelcore); }
int movablecore_option(char *val) { return core_option(val, &required_movablecore); }

struct pglist_data *node_data_first(void) { return &contig_page_data; }
// There is one node, so a walk over the nodes ends after the first.
struct pglist_data *node_data_next(struct pglist_data *) { return nullptr; }

// Returns empty zones as well. Before the zone set-up zone_pgdat is still null, and the single
// node's record stands in for it.
struct zone *zone_next(struct zone *zone)
{
	pglist_data *pgdat = zone->zone_pgdat ? zone->zone_pgdat : &contig_page_data;
	if (zone < pgdat->node_zones + MAX_NR_ZONES - 1)
		return zone + 1;
	return nullptr;
}
struct zone *first_zone(void) { return contig_page_data.node_zones; }
struct zone *next_zone(struct zone *zone) { return zone_next(zone); }

struct zoneref *zonelist_skip_zones(struct zoneref *z, unsigned highest_zoneidx, void *, struct zone **zone)
{
	z = zoneref_skip(z, highest_zoneidx);
	*zone = z->zone;
	return z;
}

}

// Runs with the initcalls, when the zones already exist and the free buffer pages can be counted.
module_init(watermark_min_boot_init);
