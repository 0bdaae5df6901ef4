// The memory-block map: the first memory manager of the boot. Two sorted
// lists of merged physical ranges (memory present, memory taken) and
// top-down, first-fit allocation below a limit. Runs single-threaded
// before any page allocator exists.
#include <orvane/memblock.h>
#include <orvane/init.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/kernel.h>
#include <orvane/bug.h>

extern "C" {
// Keeps two arrays of physical ranges, memory and reserved, and allocates by finding a spot inside
// memory that no reserved entry overlaps and then reserving it. memblock_add_entry merges what it
// adds and memblock_remove_range trims or splits, so both lists stay sorted and free of overlaps,
// which the searches rely on. memblock_setup must run first, as it points the lists at their
// static arrays. An array can grow only once memblock_can_resize and memblock_virt_of are set.
// Once memblock_late_alloc is set, the allocation calls go to it and leave the lists alone.
void *(*memblock_virt_of)(u64 phys);
u64 (*memblock_late_alloc)(u64 size, u64 align, u64 limit);
}

namespace {

constexpr u32 INIT_REGIONS = 128;
constexpr u64 GUARD = 0x09F911029D74E35BULL;

// One entry more than max: the extra one holds GUARD, which memblock_finalize_sizes checks to
// notice a write past the end.
memblock_region memory_init[INIT_REGIONS + 1];
memblock_region reserved_init[INIT_REGIONS + 1];
u64 memory_phys, reserved_phys; // where a grown array lives; 0 while static
bool set_up;

const char *type_name(const memblock_type *t)
{
	if (t == &memblock.memory)
		return "memory";
	if (t == &memblock.reserved)
		return "reserved";
	return "unknown";
}

u64 rend(const memblock_region &r) { return r.base + r.size; }

bool is_static(const memblock_type *t) { return t->regions == memory_init || t->regions == reserved_init; }
u64 *phys_of(const memblock_type *t) { return t == &memblock.memory ? &memory_phys : &reserved_phys; }

// cnt does not drop to 0: an emptied list keeps one entry of size 0, which first_overlap skips and
// memblock_add_entry overwrites.
void remove_entry(memblock_type *t, u32 i)
{
	for (u32 j = i; j + 1 < t->cnt; j++)
		t->regions[j] = t->regions[j + 1];
	if (--t->cnt == 0) {
		t->cnt = 1;
		t->regions[0] = {0, 0};
	}
}

// Index of the first reserved entry overlapping [base, base + size), or -1.
long first_overlap(u64 base, u64 size)
{
	const memblock_type &r = memblock.reserved;
	for (u32 i = 0; i < r.cnt; i++) {
		const memblock_region &e = r.regions[i];
		// Ranges are half-open, so two that only touch do not overlap.
		if (e.size && e.base < base + size && base < rend(e))
			return i;
	}
	return -1;
}

// Both helpers need a to be a power of two.
u64 align_down(u64 x, u64 a) { return x & ~(a - 1); }
u64 align_up(u64 x, u64 a) { return (x + a - 1) & ~(a - 1); }

// Top-down candidate walk inside [bottom, top).
u64 find_in(u64 bottom, u64 top, u64 size, u64 align)
{
	if (bottom >= top || top < size)
		return 0;
	if (bottom == 0)
		bottom = 4096; // 0 means failure to every caller
	// The highest aligned spot is tried first. On a clash the next try ends at or below the start
	// of the reserved entry it hit, so cand falls each time and the loop ends. With top 0x200000,
	// size 0x4000, align 0x1000 and [0x1fe000, 0x200000) reserved, 0x1fc000 clashes and 0x1fa000
	// is returned if nothing else is in the way.
	u64 cand = align_down(top - size, align);
	while (cand >= bottom) {
		long j = first_overlap(cand, size);
		if (j < 0)
			return cand;
		u64 rb = memblock.reserved.regions[j].base;
		// There is no room below this entry, and rb - size would wrap.
		if (rb < size)
			return 0;
		cand = align_down(rb - size, align);
	}
	return 0;
}

// Doubles t's array, using memory taken from the map itself. The caller has already put its newest
// entry in the list, so when that is a reservation the spot found here cannot overlap it.
int double_array(memblock_type *t)
{
	if (!memblock_can_resize)
		return -1;
	u64 old = t->max, bytes = old * 2 * sizeof(memblock_region);
	u64 addr = memblock_find_base(bytes, 8, 0, 0);
	memblock_region *n = addr && memblock_virt_of ? (memblock_region *)memblock_virt_of(addr) : nullptr;
	if (!n) {
		printk(KERN_ERR "memblock: Failed to double %s array from %ld to %ld entries !\n", type_name(t),
		       (long)old, (long)old * 2);
		return -1;
	}
	if (memblock_debug)
		printk(KERN_INFO "memblock: %s array is doubled to %ld at [%#010llx-%#010llx]", type_name(t),
		       (long)old * 2, (unsigned long long)addr, (unsigned long long)(addr + bytes - 1));
	memcpy(n, t->regions, old * sizeof(memblock_region));
	memset(n + old, 0, old * sizeof(memblock_region));
	// Both values describe the old array, so they are read before the switch.
	bool was_static = is_static(t);
	u64 old_phys = *phys_of(t);
	t->regions = n;
	t->max = old * 2;
	*phys_of(t) = addr;
	// Done after the switch because, when t is the reserved list, this entry needs the room just
	// gained.
	BUG_ON(memblock_add_entry(&memblock.reserved, addr, bytes) < 0);
	if (!was_static)
		memblock_free_reserved(old_phys, old * sizeof(memblock_region));
	return 0;
}

void dump_list(memblock_type *t)
{
	const char *name = type_name(t);
	printk(KERN_INFO " %s.cnt  = 0x%lx\n", name, (unsigned long)t->cnt);
	for (u32 i = 0; i < t->cnt; i++) {
		const memblock_region &r = t->regions[i];
		printk(KERN_INFO " %s[%#x]\t[%#016llx-%#016llx], %#llx bytes\n", name, i, (unsigned long long)r.base,
		       (unsigned long long)(rend(r) - 1), (unsigned long long)r.size);
	}
}

// The entry of t holding addr, or -1.
long search(const memblock_type *t, u64 addr)
{
	u32 lo = 0, hi = t->cnt;
	while (lo < hi) {
		u32 mid = lo + (hi - lo) / 2;
		const memblock_region &r = t->regions[mid];
		if (addr < r.base)
			hi = mid;
		else if (addr >= rend(r))
			lo = mid + 1;
		else
			return mid;
	}
	return -1;
}

} // namespace

extern "C" {

struct memblock_rec memblock;
int memblock_debug;
int memblock_can_resize;

void memblock_setup(void)
{
	// A second call must not wipe entries already added.
	if (set_up)
		return;
	set_up = true;
	memblock.memory = {1, INIT_REGIONS, memory_init};
	memblock.reserved = {1, INIT_REGIONS, reserved_init};
	memory_init[0] = reserved_init[0] = {0, 0};
	memory_init[INIT_REGIONS].base = reserved_init[INIT_REGIONS].base = GUARD;
	memblock.current_limit = ~0ULL;
}

// Adds a range, joining it with the entries it overlaps or touches. Given [0x1000, 0x2000) and
// [0x3000, 0x4000), adding [0x2000, 0x3000) first swallows the lower entry, making the range
// [0x1000, 0x3000), and then extends the upper one down to [0x1000, 0x4000).
long memblock_add_entry(struct memblock_type *type, u64 base, u64 size)
{
	if (base + size < base)
		size = ~0ULL - base; // a range cannot wrap past the top of the address space
	u64 end = base + size;
	for (u32 i = 0; i < type->cnt; i++) {
		memblock_region *r = &type->regions[i];
		if (r->base > end || r->size == 0)
			break;
		if (r->base <= base && rend(*r) >= end)
			return 0;
		if (base < r->base && end >= r->base) {
			u64 top = rend(*r);
			r->base = base;
			r->size = top - base;
			if (top >= end)
				return 0;
			base = top;
			size = end - base;
		}
		// The range takes over this entry's base and the entry goes, so the merged range can still
		// join the next one. i may wrap below 0 here; the loop's i++ brings it back.
		if (base <= rend(*r) && end > rend(*r)) {
			size += base - r->base;
			base = r->base;
			remove_entry(type, i);
			i--;
		}
	}
	if (type->cnt == 1 && type->regions[0].size == 0) {
		type->regions[0] = {base, size};
		return 0;
	}
	if (type->cnt == type->max) {
		WARN_ON(1);
		return -1;
	}
	long slot = 0;
	// Entries with a larger base move up by one; slot stays 0 when all of them do.
	for (long j = (long)type->cnt - 1; j >= 0; j--) {
		if (type->regions[j].base > base) {
			type->regions[j + 1] = type->regions[j];
		} else {
			slot = j + 1;
			break;
		}
	}
	type->regions[slot] = {base, size};
	type->cnt++;
	// Growing as soon as the last slot is filled keeps one free for the next call, also for the
	// nested one from double_array. If growing fails the new entry is taken out again, so a static
	// array holds at most 127 entries.
	if (type->cnt == type->max && double_array(type) < 0) {
		remove_entry(type, (u32)slot);
		return -1;
	}
	return 0;
}

// Entries inside the range are dropped, those at its edges trimmed, and one that surrounds it is
// split: taking [0x2000, 0x3000) from [0x1000, 0x4000) leaves [0x1000, 0x2000) and adds [0x3000,
// 0x4000).
long memblock_remove_range(struct memblock_type *type, u64 base, u64 size)
{
	u64 end = base + size;
	for (u32 i = 0; i < type->cnt; i++) {
		memblock_region *r = &type->regions[i];
		u64 rb = r->base, re = rend(*r);
		if (rb > end || r->size == 0)
			break;
		if (re <= base)
			continue;
		if (rb >= end)
			break;
		if (base <= rb && end >= re) {
			remove_entry(type, i);
			i--;
			continue;
		}
		if (base > rb && end < re) {
			r->size = base - rb;
			// The split needs a new entry, so even removing can fail when the array cannot grow;
			// the old size is then put back. r must not be used after this call, which may move
			// the array.
			if (memblock_add_entry(type, end, re - end) < 0) {
				type->regions[i].size = re - rb;
				WARN_ON(1);
				return -1;
			}
			return 0;
		}
		if (base <= rb) {
			r->base = end;
			r->size = re - end;
			return 0;
		}
		r->size = base - rb;
	}
	return 0;
}

long memblock_add_memory(u64 base, u64 size) { return memblock_add_entry(&memblock.memory, base, size); }
long memblock_remove_memory(u64 base, u64 size) { return memblock_remove_range(&memblock.memory, base, size); }
long memblock_mark_reserved(u64 base, u64 size)
{
	BUG_ON(size == 0);
	return memblock_add_entry(&memblock.reserved, base, size);
}
long memblock_free_reserved(u64 base, u64 size) { return memblock_remove_range(&memblock.reserved, base, size); }

// The region reserved for good (set aside for another kernel): the zones'
// set-up may leave most of its page records for later (mmzone.cpp).
static u64 held_base, held_size;
void memblock_hold(u64 base, u64 size)
{
	held_base = base;
	held_size = size;
}
u64 memblock_held(u64 *size)
{
	*size = held_size;
	return held_base;
}

void memblock_cap_memory(u64 limit)
{
	if (!limit)
		return;
	// limit counts bytes of memory from the lowest entry up; it is not an address. With entries of
	// 32 MB and 256 MB, a limit of 64 MB keeps the first whole and cuts the second to 32 MB.
	memblock_type &m = memblock.memory;
	u64 left = limit;
	for (u32 i = 0; i < m.cnt; i++) {
		if (m.regions[i].size < left) {
			left -= m.regions[i].size;
			continue;
		}
		m.regions[i].size = left;
		m.cnt = i + 1;
		break;
	}
	u64 end = memblock_memory_top();
	memblock_type &r = memblock.reserved;
	for (u32 i = 0; i < r.cnt; i++) {
		// Reservations above the new top are cut as well. One that starts exactly at end also
		// comes out with size 0 and is dropped below.
		memblock_region &e = r.regions[i];
		if (e.base > end)
			e.size = 0;
		else if (rend(e) > end)
			e.size = end - e.base;
	}
	for (u32 i = 0; i < r.cnt; i++)
		if (r.regions[i].size == 0 && !(r.cnt == 1))
			remove_entry(&r, i--);
	if (r.cnt == 1 && r.regions[0].size == 0)
		r.regions[0].base = 0;
}

void memblock_finalize_sizes(void)
{
	WARN_ON(memory_init[INIT_REGIONS].base != GUARD);
	WARN_ON(reserved_init[INIT_REGIONS].base != GUARD);
	u64 sum = 0;
	for (u32 i = 0; i < memblock.memory.cnt; i++)
		sum += memblock.memory.regions[i].size;
	// A snapshot: memblock_total_memory does not see later changes to the list.
	memblock.memory_size = sum;
	memblock_can_resize = 1;
}

void memblock_report_layout(void)
{
	if (!memblock_debug)
		return;
	printk(KERN_INFO "MEMBLOCK configuration:\n");
	printk(KERN_INFO " memory size = 0x%llx\n", (unsigned long long)memblock.memory_size);
	dump_list(&memblock.memory);
	dump_list(&memblock.reserved);
}

u64 memblock_total_memory(void) { return memblock.memory_size; }
u64 memblock_memory_top(void)
{
	const memblock_type &m = memblock.memory;
	// cnt is at least 1, so the index is valid; an empty list gives 0.
	return rend(m.regions[m.cnt - 1]);
}
void memblock_set_alloc_limit(u64 limit) { memblock.current_limit = limit; }

int memblock_addr_is_memory(u64 addr) { return search(&memblock.memory, addr) >= 0; }
int memblock_addr_reserved(u64 addr) { return search(&memblock.reserved, addr) >= 0; }

int memblock_range_is_memory(u64 base, u64 size)
{
	long i = search(&memblock.memory, base);
	// Touching entries are merged, so a range wholly in memory lies within one entry. The middle
	// test rejects a sum that wraps.
	return i >= 0 && base + size >= base && base + size <= rend(memblock.memory.regions[i]);
}

int memblock_range_overlaps_reserved(u64 base, u64 size) { return first_overlap(base, size) >= 0; }

u64 memblock_find_base(u64 size, u64 align, u64 start, u64 end)
{
	BUG_ON(size == 0);
	if (!align)
		align = 1;
	if (end == 0)
		end = memblock.current_limit;
	const memblock_type &m = memblock.memory;
	for (u32 i = m.cnt; i-- > 0;) {
		const memblock_region &r = m.regions[i];
		if (r.size < size)
			continue;
		// The list is sorted, so the entries further down lie below start too.
		if (rend(r) <= start)
			break;
		u64 found = find_in(max(r.base, start), min(rend(r), end), size, align);
		if (found)
			return found;
	}
	return 0;
}

u64 memblock_find_in_range(u64 start, u64 end, u64 size, u64 align)
{
	return memblock_find_base(size, align, start, end);
}

u64 memblock_alloc_below(u64 size, u64 align, u64 limit)
{
	if (memblock_late_alloc)
		return memblock_late_alloc(size, align, limit);
	// The rounded size is what gets reserved: 100 bytes aligned to 64 take 128, and freeing only
	// 100 would leave 28 reserved.
	if (align)
		size = align_up(size, align);
	u64 base = memblock_find_base(size, align, 0, limit);
	if (!base || memblock_mark_reserved(base, size) < 0)
		return 0;
	return base;
}

u64 memblock_alloc_below_or_panic(u64 size, u64 align, u64 limit)
{
	u64 base = memblock_alloc_below(size, align, limit);
	if (!base)
		panic("ERROR: Failed to allocate 0x%llx bytes below 0x%llx.\n", (unsigned long long)size,
		      (unsigned long long)limit);
	return base;
}

u64 memblock_alloc_or_panic(u64 size, u64 align) { return memblock_alloc_below_or_panic(size, align, 0); }

// Unlike memblock_alloc_below, this starts from the lowest entry and ignores current_limit, though
// the search within an entry is still top-down. A node other than 0 gets 0, which makes
// memblock_alloc_on_node_or_any fall back to the general search.
u64 memblock_alloc_on_node(u64 size, u64 align, int node)
{
	BUG_ON(size == 0);
	if (memblock_late_alloc)
		return node == 0 ? memblock_late_alloc(size, align, 0) : 0;
	if (!align)
		align = 1;
	size = align_up(size, align);
	const memblock_type &m = memblock.memory;
	// One node: every part of memory belongs to node 0.
	for (u32 i = 0; i < m.cnt; i++) {
		const memblock_region &r = m.regions[i];
		u64 start = align_up(r.base, align);
		if (node != 0 || start >= rend(r))
			continue;
		u64 found = find_in(start, rend(r), size, align);
		if (found && memblock_mark_reserved(found, size) == 0)
			return found;
	}
	return 0;
}

u64 memblock_alloc_on_node_or_any(u64 size, u64 align, int node)
{
	u64 base = memblock_alloc_on_node(size, align, node);
	return base ? base : memblock_alloc_below_or_panic(size, align, MEMBLOCK_ALLOC_ANYWHERE);
}

void memblock_reserve_own_array(void)
{
	if (!is_static(&memblock.reserved))
		memblock_mark_reserved(reserved_phys, memblock.reserved.max * sizeof(memblock_region));
}

// Undoes the reservation made by double_array, but only in the list: the array stays in use. An
// allocation made before memblock_reserve_own_array restores the entry could be given the array's
// own memory.
void memblock_free_own_array(void)
{
	if (!is_static(&memblock.reserved))
		memblock_free_reserved(reserved_phys, memblock.reserved.max * sizeof(memblock_region));
}

int memblock_option(char *val)
{
	if (val && strstr(val, "debug"))
		memblock_debug = 1;
	return 0;
}
early_param("memblock", memblock_option);

}
