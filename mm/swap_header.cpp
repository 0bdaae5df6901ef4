// The checks of an untrusted swap header and the extents of a swap file.
#include <orvane/swap.h>
#include <orvane/errno.h>
#include <orvane/byteorder.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <asm/page.h>

namespace {

// Validates a swap header and maps a swap file onto disk pages. swap_header_check converts a
// header of the other byte order in place and fills the info that swap_map_mark_bad later needs,
// together with the same header, to mark unusable slots. swap_file_extents asks a lookup callback
// for block numbers and hands each aligned, page-sized run to extent_add, which grows the area's
// extent list. swap_extents_destroy empties that list, also when the mapping fails halfway.
constexpr u32 HDR_VERSION = 1024;
constexpr u32 HDR_LAST_PAGE = 1028;
constexpr u32 HDR_NR_BAD = 1032;
constexpr u32 HDR_BADPAGES = 1536;
constexpr u32 HDR_MAGIC = 4086;

u32 get32(const u8 *hdr, u32 off)
{
	u32 v;
	memcpy(&v, hdr + off, 4);
	return v;
}

void put32(u8 *hdr, u32 off, u32 v) { memcpy(hdr + off, &v, 4); }

} // namespace

extern "C" int swap_header_check(u8 *hdr, u32 file_pages, bool is_file, struct swap_header_info *out)
{
	if (memcmp(hdr + HDR_MAGIC, "SWAPSPACE2", 10)) {
		printk("<3>Unable to find swap-space signature\n");
		return -EINVAL;
	}
	if (swab32(get32(hdr, HDR_VERSION)) == 1) {
		// With the version now 1 in native order, a second call skips the conversion, and
		// swap_map_mark_bad can read the list as it stands.
		put32(hdr, HDR_VERSION, 1);
		put32(hdr, HDR_LAST_PAGE, swab32(get32(hdr, HDR_LAST_PAGE)));
		u32 nr = swab32(get32(hdr, HDR_NR_BAD));
		put32(hdr, HDR_NR_BAD, nr);
		// Only the entries that fit the page; a longer list is refused below.
		for (u32 i = 0; i < nr && i < SWAP_MAX_BADPAGES; i++)
			put32(hdr, HDR_BADPAGES + 4 * i, swab32(get32(hdr, HDR_BADPAGES + 4 * i)));
	}
	u32 version = get32(hdr, HDR_VERSION);
	if (version != 1) {
		printk("<4>Unable to handle swap header version %d\n", (int)version);
		return -EINVAL;
	}
	u32 last_page = get32(hdr, HDR_LAST_PAGE);
	u32 nr_bad = get32(hdr, HDR_NR_BAD);
	u32 maxpages = last_page < SWAP_MAX_PAGES ? last_page : SWAP_MAX_PAGES;
	if (!maxpages)
		return -EINVAL;
	// A file_pages of zero skips this test.
	if (file_pages && file_pages < maxpages) {
		printk("<4>Swap area shorter than signature indicates\n");
		return -EINVAL;
	}
	if (nr_bad && is_file)
		return -EINVAL;
	if (nr_bad > SWAP_MAX_BADPAGES)
		return -EINVAL;
	for (u32 i = 0; i < nr_bad; i++) {
		// Read as signed, so 0x80000000 and above turn negative and are refused along with page 0,
		// the header.
		s32 p = (s32)get32(hdr, HDR_BADPAGES + 4 * i);
		if (p <= 0 || p >= (s32)last_page)
			return -EINVAL;
	}
	// Every bad page is distinct and inside the area, so this cannot wrap
	// unless the list repeats a page: count such lists as empty areas.
	if (last_page - 1 <= nr_bad) {
		// With last_page 10 the usable pages are 1 to 9, so nine bad entries leave nothing.
		printk("<4>Empty swap-file\n");
		return -EINVAL;
	}
	out->last_page = last_page;
	out->nr_badpages = nr_bad;
	out->maxpages = maxpages;
	return 0;
}

extern "C" int swap_map_mark_bad(const u8 *hdr, const struct swap_header_info *info, u16 *map)
{
	u32 good = info->last_page - 1;
	for (u32 i = 0; i < info->nr_badpages; i++) {
		u32 p = get32(hdr, HDR_BADPAGES + 4 * i);
		if (p < info->maxpages) {
			// A page listed twice is subtracted once: its word is already SWAP_MAP_BAD the second
			// time.
			if (map[p] != SWAP_MAP_BAD)
				good--;
			map[p] = SWAP_MAP_BAD;
		} else {
			// The count began at last_page, not maxpages, so bad pages beyond the map come off
			// too.
			good--;
		}
	}
	map[0] = SWAP_MAP_BAD;
	return (int)good;
}

namespace {

// Returns 1 for a new extent, 0 when the last one grew, or -ENOMEM. Growth needs both sides to
// continue: after pages 0-3 at block 100, page 4 joins only at block 104.
int extent_add(struct swap_info_struct *si, u32 start_page, u64 block)
{
	if (!list_empty(&si->extent_list)) {
		struct swap_extent *last = list_entry(si->extent_list.prev, struct swap_extent, list);
		if (last->start_page + last->nr_pages == start_page && last->start_block + last->nr_pages == block) {
			last->nr_pages++;
			return 0;
		}
	}
	auto *se = (struct swap_extent *)kmalloc(sizeof(struct swap_extent), GFP_KERNEL);
	if (!se)
		return -ENOMEM;
	se->start_page = start_page;
	se->nr_pages = 1;
	se->start_block = block;
	list_add_tail(&se->list, &si->extent_list);
	return 1;
}

} // namespace

extern "C" void swap_extents_destroy(struct swap_info_struct *si)
{
	while (!list_empty(&si->extent_list)) {
		struct swap_extent *se = list_entry(si->extent_list.next, struct swap_extent, list);
		list_del(&se->list);
		kfree(se);
	}
	// map_swap_page starts from this cursor, which would otherwise point at freed memory.
	si->curr_swap_extent = nullptr;
}

extern "C" int swap_file_extents(struct swap_info_struct *si, u32 blkbits, u64 size, swap_block_fn lookup,
				 void *data, u64 *span)
{
	if (blkbits > PAGE_SHIFT)
		return -EINVAL;
	u32 per_page = 1u << (PAGE_SHIFT - blkbits);
	u64 last_block = size >> blkbits;
	u64 lowest = ~0ull, highest = 0;
	u32 page_no = 0;
	int extents = 0;
	for (u64 probe = 0; probe + per_page <= last_block && page_no < si->max;) {
		u64 first = lookup(data, (u32)probe);
		if (!first)
			goto holes;
		// A slot must start on a page boundary on disk. With 4 KB pages and 1 KB blocks per_page
		// is 4: block 41 is skipped and probing moves on by one block, while 44 becomes disk page
		// 11.
		if (first & (per_page - 1)) {
			probe++;
			continue;
		}
		bool contiguous = true;
		for (u32 i = 1; i < per_page; i++) {
			u64 b = lookup(data, (u32)(probe + i));
			if (!b)
				goto holes;
			if (b != first + i) {
				contiguous = false;
				break;
			}
		}
		if (!contiguous) {
			probe++;
			continue;
		}
		u64 disk_page = first >> (PAGE_SHIFT - blkbits);
		// The header page is left out of the span, which covers swap slots only.
		if (page_no) {
			if (disk_page < lowest)
				lowest = disk_page;
			if (disk_page > highest)
				highest = disk_page;
		}
		int r = extent_add(si, page_no, disk_page);
		if (r < 0) {
			swap_extents_destroy(si);
			return r;
		}
		extents += r;
		page_no++;
		probe += per_page;
	}
	if (!page_no)
		page_no = 1;
	// max came in as the upper limit and leaves as the number of pages mapped, header included. If
	// none was found it becomes 1, giving zero usable slots.
	si->max = page_no;
	si->pages = page_no - 1;
	si->highest_bit = page_no - 1;
	*span = lowest <= highest ? 1 + highest - lowest : 0;
	if (!list_empty(&si->extent_list))
		si->curr_swap_extent = list_entry(si->extent_list.prev, struct swap_extent, list);
	return extents;
holes:
	printk("<3>swapon: swapfile has holes\n");
	swap_extents_destroy(si);
	return -EINVAL;
}
