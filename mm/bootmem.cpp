// The boot-memory bitmap allocator: one bit per frame of low memory, from
// the architecture's set-up until the page allocator takes the free frames
// over. Runs on the boot processor only, with interrupts off (the slab
// allocator serves before they come on): the bitmap is private to it, and
// is marked with plain word loads and stores.
#include <orvane/bitops.h>
#include <orvane/bootmem.h>
#include <orvane/mm.h>
#include <orvane/mmzone.h>
#include <orvane/page-flags.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/kernel.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/slab.h>
#include "internal.h"

extern "C" {
struct bootmem_data bootmem_node_data[1];
struct list_head bdata_list = LIST_HEAD_INIT(bdata_list);
int bootmem_debug;
}

#define bdebug_as(func, fmt, ...)                                                               \
	do {                                                                                    \
		if (bootmem_debug)                                                              \
			printk(KERN_INFO "bootmem::%s " fmt, func, ##__VA_ARGS__);              \
	} while (0)
#define bdebug(fmt, ...) bdebug_as(__func__, fmt, ##__VA_ARGS__)

namespace {

constexpr unsigned WORD_BITS = 32;

ptrdiff_t node_of(const bootmem_data *bdata) { return bdata - bootmem_node_data; }

unsigned long bitmap_bytes(unsigned long pages) { return ALIGN((pages + 7) / 8, 4ul); }

// The bits [i, end) that fall in the word of bit i: ranges are marked a
// word at a time, not bit by bit.
u32 word_mask(unsigned long i, unsigned long end)
{
	unsigned long first = i % WORD_BITS, n = min<unsigned long>(end - i, WORD_BITS - first);
	return u32_bit_run((unsigned)first, (unsigned)n);
}

unsigned long next_word(unsigned long i) { return (i | (WORD_BITS - 1)) + 1; }

// The first bit in [i, end) that is clear (flip ~0u) or set (flip 0), or
// end; a word at a time.
unsigned long next_bit(const u32 *map, unsigned long end, unsigned long i, u32 flip)
{
	while (i < end) {
		u32 w = (map[i / WORD_BITS] ^ flip) & word_mask(i, end);
		if (w)
			return i - i % WORD_BITS + (unsigned long)__builtin_ctz(w);
		i = next_word(i);
	}
	return end;
}

unsigned long next_zero_bit(const u32 *map, unsigned long size, unsigned long i) { return next_bit(map, size, i, ~0u); }
unsigned long next_set_bit(const u32 *map, unsigned long end, unsigned long i) { return next_bit(map, end, i, 0); }

// The units of page records the zones' set-up left unwritten, one bit per
// unit of absolute frames, until the release (units beyond low memory are
// always written at once).
constexpr unsigned long DEFER_UNITS = LAZY_RECORD_UNITS;
u32 records_deferred[DEFER_UNITS / WORD_BITS];
unsigned long records_deferred_nr;
static_assert(MAX_ORDER - 1 - RECORD_UNIT_ORDER <= 6, "a block's units fit a u64");

bool unit_take(unsigned long u)
{
	u32 bit = 1u << (u % WORD_BITS);
	if (u >= DEFER_UNITS || !(records_deferred[u / WORD_BITS] & bit))
		return false;
	records_deferred[u / WORD_BITS] &= ~bit;
	records_deferred_nr--;
	return true;
}

// The frames [start, end) are reserved, or released one by one: their
// unwritten units get the set-up state first.
void records_undefer(unsigned long start, unsigned long end)
{
	if (likely(!records_deferred_nr))
		return;
	for (unsigned long u = start >> RECORD_UNIT_ORDER; u << RECORD_UNIT_ORDER < end; u++)
		if (unit_take(u))
			memmap_records_reserved(u << RECORD_UNIT_ORDER, RECORD_UNIT);
}

// The unwritten units of a block about to be released, taken off the map:
// bit i for the block's unit i. A block smaller than a unit has its unit
// written first.
u64 records_take(unsigned long pfn, unsigned order)
{
	if (likely(!records_deferred_nr))
		return 0;
	if (order < RECORD_UNIT_ORDER) {
		records_undefer(pfn, pfn + (1ul << order));
		return 0;
	}
	// The block is aligned to its size: its units' bits are taken a map
	// word at a time.
	u64 fresh = 0;
	const unsigned long first = pfn >> RECORD_UNIT_ORDER, units = 1ul << (order - RECORD_UNIT_ORDER);
	for (unsigned long done = 0; done < units && first + done < DEFER_UNITS;) {
		unsigned long u = first + done;
		unsigned shift = u % WORD_BITS, take = (unsigned)min<unsigned long>(units - done, WORD_BITS - shift);
		u32 mask = u32_bit_run(shift, take);
		u32 got = records_deferred[u / WORD_BITS] & mask;
		records_deferred[u / WORD_BITS] &= ~mask;
		fresh |= (u64)(got >> shift) << done;
		for (; got; got &= got - 1)
			records_deferred_nr--;
		done += take;
	}
	return fresh;
}

// A unit still deferred was wholly free when its zone was set up and has
// been neither reserved nor released since: its bitmap words are all clear.
bool unit_deferred(unsigned long u) { return u < DEFER_UNITS && (records_deferred[u / WORD_BITS] >> (u % WORD_BITS) & 1); }

int do_reserve(bootmem_data *bdata, unsigned long sidx, unsigned long eidx, int flags)
{
	bool exclusive = flags & BOOTMEM_EXCLUSIVE;
	bdebug("nid=%td start=%lx end=%lx flags=%x\n", node_of(bdata), sidx + bdata->node_min_pfn,
	       eidx + bdata->node_min_pfn, flags);
	u32 *map = bdata->node_bootmem_map;
	if (exclusive) {
		// Refused before anything is marked: nothing of the range is left behind.
		for (unsigned long idx = sidx; idx < eidx; idx = next_word(idx))
			if (map[idx / WORD_BITS] & word_mask(idx, eidx))
				return -EBUSY;
	}
	const bool debug = bootmem_debug;
	auto mark = [&](unsigned long idx, u32 m) {
		u32 *w = &map[idx / WORD_BITS];
		u32 old = *w & m;
		*w |= m;
		if (unlikely(old) && debug) {
			unsigned long base = idx - idx % WORD_BITS;
			for (unsigned b = 0; b < WORD_BITS; b++)
				if (old & (1u << b))
					bdebug_as("do_reserve", "silent double reserve of PFN %lx\n", base + b + bdata->node_min_pfn);
		}
	};
	unsigned long idx = sidx;
	if (idx < eidx && (idx % WORD_BITS || eidx - idx < WORD_BITS)) {
		mark(idx, word_mask(idx, eidx));
		idx = next_word(idx);
	}
	// Whole words, then the part word at the end.
	for (; idx + WORD_BITS <= eidx; idx += WORD_BITS)
		mark(idx, ~0u);
	if (idx < eidx)
		mark(idx, word_mask(idx, eidx));
	records_undefer(sidx + bdata->node_min_pfn, eidx + bdata->node_min_pfn);
	return 0;
}

void do_free(bootmem_data *bdata, unsigned long sidx, unsigned long eidx)
{
	bdebug("nid=%td start=%lx end=%lx\n", node_of(bdata), sidx + bdata->node_min_pfn, eidx + bdata->node_min_pfn);
	// Frames given back are released with the rest: held records first.
	memmap_range_ensure(sidx + bdata->node_min_pfn, eidx + bdata->node_min_pfn);
	if (bdata->hint_idx > sidx)
		bdata->hint_idx = (u32)sidx;
	u32 *map = bdata->node_bootmem_map;
	unsigned long idx = sidx;
	if (idx % WORD_BITS) {
		u32 m = word_mask(idx, eidx);
		// Freeing a frame that is not reserved is a bug.
		if ((map[idx / WORD_BITS] & m) != m)
			BUG();
		map[idx / WORD_BITS] &= ~m;
		idx = next_word(idx);
	}
	if (idx >= eidx)
		return;
	// Whole words: their bits tested together (a word at a time, no
	// stores), then cleared at once.
	u32 *first = &map[idx / WORD_BITS], *last = &map[eidx / WORD_BITS];
	u32 all = ~0u;
	for (const u32 *w = first; w < last; w++)
		all &= *w;
	if (all != ~0u)
		BUG();
	memset(first, 0, (size_t)(last - first) * sizeof(*first));
	if (eidx % WORD_BITS) {
		u32 m = word_mask(eidx & ~(unsigned long)(WORD_BITS - 1), eidx);
		if ((map[eidx / WORD_BITS] & m) != m)
			BUG();
		map[eidx / WORD_BITS] &= ~m;
	}
}

// Rounding to the step is done on absolute frame numbers.
unsigned long align_idx(const bootmem_data *bdata, unsigned long idx, unsigned long step)
{
	unsigned long base = bdata->node_min_pfn;
	return ALIGN(base + idx, step) - base;
}

unsigned long align_off(const bootmem_data *bdata, unsigned long off, unsigned long align)
{
	unsigned long base = pfn_phys(bdata->node_min_pfn);
	return ALIGN(base + off, align) - base;
}

// Boot-memory calls after the slab allocator is up get slab memory, with
// one warning for each entry point.
#define SLAB_FALLBACK(size)                                        \
	do {                                                       \
		if (slab_ready()) {                                \
			WARN_ON_ONCE(1);                           \
			return kzalloc((size), 0); /* no sleeping */ \
		}                                                  \
	} while (0)

void *alloc_nopanic_limit(unsigned long size, unsigned long align, unsigned long goal, unsigned long limit)
{
	for (;;) {
		bootmem_data *bdata;
		list_for_each_entry(bdata, &bdata_list, list) {
			if (goal && bdata->node_low_pfn <= pfn_of(goal))
				continue;
			if (limit && bdata->node_min_pfn >= pfn_of(limit))
				break;
			if (void *region = alloc_bootmem_core(bdata, size, align, goal, limit))
				return region;
		}
		if (!goal)
			return nullptr;
		goal = 0;
	}
}

__noreturn void out_of_memory(unsigned long size)
{
	printk(KERN_ALERT "bootmem alloc of %lu bytes failed!\n", size);
	panic("Out of memory");
}

} // namespace

extern "C" {

unsigned long bootmem_map_pages_needed(unsigned long pages)
{
	return DIV_ROUND_UP(bitmap_bytes(pages), PAGE_SIZE);
}

unsigned long init_bootmem_core(struct bootmem_data *bdata, unsigned long mapstart, unsigned long start,
				unsigned long end)
{
	bdata->node_bootmem_map = (u32 *)lowmem_virt(pfn_phys(mapstart));
	bdata->node_min_pfn = (u32)start;
	bdata->node_low_pfn = (u32)end;
	bdata->last_end_off = 0;
	bdata->hint_idx = 0;

	struct list_head *pos = &bdata_list;
	bootmem_data *ent;
	list_for_each_entry(ent, &bdata_list, list) {
		if (ent == bdata)
			break; // set up again: keep its place
		if (bdata->node_min_pfn < ent->node_min_pfn) {
			pos = &ent->list;
			break;
		}
	}
	if (ent != bdata)
		list_add_tail(&bdata->list, pos);

	unsigned long mapsize = bitmap_bytes(end - start);
	memset(bdata->node_bootmem_map, 0xff, mapsize);
	// Boot memory is set up before the zones: no unit is unwritten yet.
	memset(records_deferred, 0, sizeof records_deferred);
	records_deferred_nr = 0;
	bdebug("nid=%td start=%lx map=%lx end=%lx mapsize=%lx\n", node_of(bdata), start, mapstart, end, mapsize);
	return mapsize;
}

unsigned long bootmem_node_setup(int nid, unsigned long map_pfn, unsigned long start_pfn, unsigned long end_pfn)
{
	NODE_DATA(nid)->bdata = &bootmem_node_data[nid];
	return init_bootmem_core(&bootmem_node_data[nid], map_pfn, start_pfn, end_pfn);
}

unsigned long bootmem_setup(unsigned long map_pfn, unsigned long pages)
{
	min_low_pfn = map_pfn;
	max_low_pfn = pages;
	return bootmem_node_setup(0, map_pfn, 0, pages);
}

int mark_bootmem_node(struct bootmem_data *bdata, unsigned long start, unsigned long end, int reserve, int flags)
{
	bdebug("nid=%td start=%lx end=%lx reserve=%d flags=%x\n", node_of(bdata), start, end, reserve, flags);
	BUG_ON(start < bdata->node_min_pfn || start > end || end > bdata->node_low_pfn);
	unsigned long sidx = start - bdata->node_min_pfn, eidx = end - bdata->node_min_pfn;
	if (reserve)
		return do_reserve(bdata, sidx, eidx, flags);
	do_free(bdata, sidx, eidx);
	return 0;
}

int bootmem_mark_range(unsigned long start, unsigned long end, int reserve, int flags)
{
	unsigned long pos = start;
	bootmem_data *bdata;
	list_for_each_entry(bdata, &bdata_list, list) {
		if (pos < bdata->node_min_pfn || pos >= bdata->node_low_pfn) {
			BUG_ON(pos != start);
			continue;
		}
		unsigned long max = min<unsigned long>(bdata->node_low_pfn, end);
		int err = mark_bootmem_node(bdata, pos, max, reserve, flags);
		if (reserve && err) {
			if (pos > start)
				bootmem_mark_range(start, pos, 0, 0);
			return err;
		}
		if (max == end)
			return 0;
		pos = bdata->node_low_pfn;
	}
	BUG();
}

int bootmem_reserve_range(phys_addr_t addr, unsigned long size, int flags)
{
	unsigned long start = pfn_of(addr), end = pfn_of(addr + size + PAGE_SIZE - 1);
	if (start >= end)
		return 0;
	return bootmem_mark_range(start, end, 1, flags);
}

void bootmem_free_range(phys_addr_t addr, unsigned long size)
{
	unsigned long start = pfn_of(addr + PAGE_SIZE - 1), end = pfn_of(addr + size);
	if (start < end)
		bootmem_mark_range(start, end, 0, 0);
}

int bootmem_reserve_node_range(int nid, phys_addr_t addr, unsigned long size, int flags)
{
	unsigned long start = pfn_of(addr), end = pfn_of(addr + size + PAGE_SIZE - 1);
	if (start >= end)
		return 0;
	return mark_bootmem_node(&bootmem_node_data[nid], start, end, 1, flags);
}

void bootmem_free_node_range(int nid, phys_addr_t addr, unsigned long size)
{
	unsigned long start = pfn_of(addr + PAGE_SIZE - 1), end = pfn_of(addr + size);
	if (start < end)
		mark_bootmem_node(&bootmem_node_data[nid], start, end, 0, 0);
}

static void *alloc_bootmem_region(struct bootmem_data *bdata, unsigned long size, unsigned long align,
				  unsigned long goal, unsigned long limit, bool clear);

void *alloc_bootmem_core(struct bootmem_data *bdata, unsigned long size, unsigned long align, unsigned long goal,
			 unsigned long limit)
{
	return alloc_bootmem_region(bdata, size, align, goal, limit, true);
}

static void *alloc_bootmem_region(struct bootmem_data *bdata, unsigned long size, unsigned long align,
				  unsigned long goal, unsigned long limit, bool clear)
{
	// Traced under the one name whether the region is cleared or not.
	bdebug_as("alloc_bootmem_core", "nid=%td size=%lx [%lu pages] align=%lx goal=%lx limit=%lx\n", node_of(bdata), size,
	       pages_up(size), align, goal, limit);
	BUG_ON(!size);
	BUG_ON(align & (align - 1));
	BUG_ON(limit && goal + size > limit);
	if (!bdata->node_bootmem_map)
		return nullptr;
	if (!align)
		align = 1;

	unsigned long min = bdata->node_min_pfn, max = bdata->node_low_pfn;
	goal >>= PAGE_SHIFT;
	limit >>= PAGE_SHIFT;
	if (limit && max > limit)
		max = limit;
	if (max <= min)
		return nullptr;

	unsigned long step = ::max(align >> PAGE_SHIFT, 1ul);
	unsigned long start = goal && min < goal && goal < max ? ALIGN(goal, step) : ALIGN(min, step);
	unsigned long sidx = start - min, midx = max - min;
	bool have_fallback = false;
	unsigned long fallback = 0;
	if (bdata->hint_idx > sidx) {
		// Searching from the hint first keeps start-up allocations packed.
		have_fallback = true;
		fallback = sidx;
		sidx = align_idx(bdata, bdata->hint_idx, step);
	}

	for (;;) {
		sidx = align_idx(bdata, next_zero_bit(bdata->node_bootmem_map, midx, sidx), step);
		unsigned long eidx = sidx + pages_up(size);
		if (sidx >= midx || eidx > midx) {
			if (!have_fallback)
				return nullptr;
			have_fallback = false;
			sidx = align_idx(bdata, fallback, step);
			continue;
		}
		unsigned long busy = next_set_bit(bdata->node_bootmem_map, eidx, sidx);
		if (busy < eidx) {
			sidx = align_idx(bdata, busy, step);
			if (sidx == busy)
				sidx += step;
			continue;
		}

		// Share the partly used frame the last allocation ended in.
		unsigned long start_off;
		if ((bdata->last_end_off & (PAGE_SIZE - 1)) && (bdata->last_end_off >> PAGE_SHIFT) + 1 == sidx)
			start_off = align_off(bdata, bdata->last_end_off, align);
		else
			start_off = sidx << PAGE_SHIFT;
		bool merge = (start_off >> PAGE_SHIFT) < sidx;
		unsigned long end_off = start_off + size;
		bdata->last_end_off = (u32)end_off;
		bdata->hint_idx = (u32)pages_up(end_off);

		if (do_reserve(bdata, (start_off >> PAGE_SHIFT) + merge, pages_up(end_off), BOOTMEM_EXCLUSIVE))
			BUG();
		void *region = lowmem_virt(pfn_phys(bdata->node_min_pfn) + start_off);
		if (clear)
			memset(region, 0, size);
		return region;
	}
}

void *bootmem_alloc_nopanic_limit(unsigned long size, unsigned long align, unsigned long goal, unsigned long limit)
{
	SLAB_FALLBACK(size);
	return alloc_nopanic_limit(size, align, goal, limit);
}

void *bootmem_alloc_nopanic(unsigned long size, unsigned long align, unsigned long goal)
{
	SLAB_FALLBACK(size);
	return alloc_nopanic_limit(size, align, goal, 0);
}

void *bootmem_alloc_limit_or_panic(unsigned long size, unsigned long align, unsigned long goal, unsigned long limit)
{
	SLAB_FALLBACK(size);
	if (void *region = alloc_nopanic_limit(size, align, goal, limit))
		return region;
	out_of_memory(size);
}

void *bootmem_alloc_or_panic(unsigned long size, unsigned long align, unsigned long goal)
{
	SLAB_FALLBACK(size);
	return bootmem_alloc_limit_or_panic(size, align, goal, 0);
}

void *bootmem_alloc_low_or_panic(unsigned long size, unsigned long align, unsigned long goal)
{
	SLAB_FALLBACK(size);
	return bootmem_alloc_limit_or_panic(size, align, goal, 0xffffffffUL);
}

void *bootmem_alloc_node_limit_or_panic(struct bootmem_data *bdata, unsigned long size, unsigned long align,
					unsigned long goal, unsigned long limit)
{
	SLAB_FALLBACK(size);
	if (void *region = alloc_bootmem_core(bdata, size, align, goal, limit))
		return region;
	return bootmem_alloc_limit_or_panic(size, align, goal, limit);
}

void *bootmem_alloc_on_node(int nid, unsigned long size, unsigned long align, unsigned long goal)
{
	SLAB_FALLBACK(size);
	return bootmem_alloc_node_limit_or_panic(&bootmem_node_data[nid], size, align, goal, 0);
}

void *bootmem_alloc_on_node_uncleared(int nid, unsigned long size, unsigned long align, unsigned long goal)
{
	SLAB_FALLBACK(size);
	if (void *region = alloc_bootmem_region(&bootmem_node_data[nid], size, align, goal, 0, false))
		return region;
	return bootmem_alloc_limit_or_panic(size, align, goal, 0);
}

void *bootmem_alloc_low_on_node(int nid, unsigned long size, unsigned long align, unsigned long goal)
{
	SLAB_FALLBACK(size);
	return bootmem_alloc_node_limit_or_panic(&bootmem_node_data[nid], size, align, goal, 0xffffffffUL);
}

void *bootmem_alloc_on_node_nopanic(int nid, unsigned long size, unsigned long align, unsigned long goal)
{
	SLAB_FALLBACK(size);
	if (void *region = alloc_bootmem_core(&bootmem_node_data[nid], size, align, goal, 0))
		return region;
	return alloc_nopanic_limit(size, align, goal, 0);
}

// The node whose map hands the unit at pfn over in whole blocks: an
// aligned node, and not the node's last word, which goes page by page.
static const bootmem_data *records_defer_node(unsigned long pfn)
{
	bootmem_data *bdata;
	list_for_each_entry(bdata, &bdata_list, list) {
		if (bdata->node_bootmem_map && !(bdata->node_min_pfn % WORD_BITS) && pfn >= bdata->node_min_pfn &&
		    pfn + RECORD_UNIT < bdata->node_low_pfn)
			return bdata;
	}
	return nullptr;
}

// The units are taken a word of the deferred map at a time: within one
// word and one node the loop only tests the unit's map words, and the
// word and the count are stored once.
unsigned long bootmem_records_defer(unsigned long pfn, unsigned long end, unsigned long *run_end)
{
	const bootmem_data *node = nullptr;
	unsigned long first = end;
	bool done = false;
	while (!done && pfn + RECORD_UNIT <= end) {
		unsigned long u = pfn >> RECORD_UNIT_ORDER;
		if (u >= DEFER_UNITS)
			break;
		if (!node || pfn < node->node_min_pfn || pfn + RECORD_UNIT >= node->node_low_pfn)
			node = records_defer_node(pfn);
		// This pass: pfn + RECORD_UNIT <= lim for each of its units.
		unsigned long lim = min(end, min(next_word(u), DEFER_UNITS) << RECORD_UNIT_ORDER);
		lim = min(lim, node ? node->node_low_pfn - 1 : pfn + RECORD_UNIT);
		const u32 shift = (u32)(u % WORD_BITS);
		u32 visited = 0, deferred = 0;
		for (u32 bit = 1u << shift; pfn + RECORD_UNIT <= lim; pfn += RECORD_UNIT, bit <<= 1) {
			visited |= bit;
			u32 any = 1;
			if (node) {
				const u32 *map = node->node_bootmem_map + (pfn - node->node_min_pfn) / WORD_BITS;
				any = 0;
				for (unsigned i = 0; i < RECORD_UNIT / WORD_BITS; i++)
					any |= map[i];
			}
			if (any) {
				if (first != end) {
					done = true;
					break;
				}
				continue;
			}
			deferred |= bit;
			if (first == end)
				first = pfn;
		}
		// A visited unit's old bit goes (set up again: written now), a
		// deferred one's comes.
		u32 &word = records_deferred[u / WORD_BITS];
		records_deferred_nr += (unsigned long)hweight32(deferred) - (unsigned long)hweight32(word & visited);
		word = (word & ~visited) | deferred;
	}
	*run_end = pfn;
	return first;
}

void bootmem_pages_release(struct page *page, unsigned int order)
{
	if (order == 0) {
		memmap_reserved_pages -= PageReserved(page);
		__ClearPageReserved(page);
		init_page_count(page);
		__free_pages(page, 0);
		return;
	}
	free_boot_block(page, order);
}

unsigned long free_all_bootmem_core(struct bootmem_data *bdata)
{
	u32 *map = bdata->node_bootmem_map;
	if (!map)
		return 0;
	unsigned long start = bdata->node_min_pfn, end = bdata->node_low_pfn;
	bool aligned = !(start & (WORD_BITS - 1));
	bdebug("nid=%td start=%lx end=%lx aligned=%d\n", node_of(bdata), start, end, aligned);

	// Wholly free words (but the last) go to the page allocator together,
	// in the largest aligned blocks a run of them allows, so the buddy
	// lists need no merging; the frames of the other words go one by one,
	// as single pages through the per-CPU lists. Runs of wholly reserved
	// words are passed over in one tight loop.
	unsigned long count = 0;
	auto release_run = [&](unsigned long run, unsigned long run_end) {
		while (run < run_end) {
			unsigned order = run ? min<unsigned>((unsigned)__builtin_ctzl(run), MAX_ORDER - 1) : MAX_ORDER - 1;
			while (run + (1ul << order) > run_end)
				order--;
			if (u64 fresh = records_take(run, order))
				free_boot_block_units(pfn_to_page(run), order, fresh);
			else
				bootmem_pages_release(pfn_to_page(run), order);
			count += 1ul << order;
			run += 1ul << order;
		}
	};
	const unsigned long words = (end - start + WORD_BITS - 1) / WORD_BITS;
	for (unsigned long i = 0; i < words;) {
		u32 w = map[i];
		if (w == ~0u) {
			do
				i++;
			while (i < words && map[i] == ~0u);
			continue;
		}
		unsigned long pfn = start + i * WORD_BITS;
		if (!w && aligned && i + 1 < words) {
			// A deferred unit is known free without reading its words
			// (and never holds the last word).
			unsigned long j = i;
			while (j + 1 < words) {
				unsigned long at = start + j * WORD_BITS;
				if (at % RECORD_UNIT == 0 && unit_deferred(at >> RECORD_UNIT_ORDER))
					j += RECORD_UNIT / WORD_BITS;
				else if (!map[j])
					j++;
				else
					break;
			}
			release_run(pfn, start + j * WORD_BITS);
			i = j; // the word that ended the run comes next
			continue;
		}
		records_undefer(pfn, pfn + WORD_BITS);
		for (u32 vec = ~w; vec; vec &= vec - 1) {
			bootmem_pages_release(pfn_to_page(pfn + (unsigned)__builtin_ctz(vec)), 0);
			count++;
		}
		i++;
	}
	// Whatever was not released keeps its set-up records.
	records_undefer(start, end);

	// The bitmap itself goes last; after this only the slab fallback serves.
	struct page *page = virt_to_page(map);
	unsigned long pages = bootmem_map_pages_needed(end - start);
	bdata->node_bootmem_map = nullptr;
	for (unsigned long i = 0; i < pages; i++, count++)
		bootmem_pages_release(page + i, 0);
	bdebug("nid=%td released=%lx\n", node_of(bdata), count);
	return count;
}

unsigned long bootmem_release_all(void) { return free_all_bootmem_core(&bootmem_node_data[0]); }
unsigned long bootmem_release_node(int nid) { return free_all_bootmem_core(&bootmem_node_data[nid]); }

void bootmem_release_late(phys_addr_t addr, unsigned long size)
{
	unsigned long start = pfn_of(addr + PAGE_SIZE - 1), end = pfn_of(addr + size);
	memmap_range_ensure(start, end);
	for (unsigned long pfn = start; pfn < end; pfn++) {
		struct page *page = pfn_to_page(pfn);
		memmap_reserved_pages -= PageReserved(page);
		__ClearPageReserved(page);
		init_page_count(page);
		__free_page(page);
		totalram_pages++;
	}
}

// "bootmem_debug" (any value) traces every boot-memory operation.
int bootmem_debug_option(char *)
{
	bootmem_debug = 1;
	return 0;
}

}
