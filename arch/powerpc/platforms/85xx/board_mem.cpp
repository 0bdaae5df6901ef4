// orvane:host-build
// The board's fixed physical reservations.
#include <asm/board_cpld.h>
#include <asm/page.h>
#include <orvane/memblock.h>
#include <orvane/bootmem.h>
#include <orvane/mm.h>
#include <orvane/gfp.h>
#include <orvane/slab.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/bug.h>
#include <orvane/byteorder.h>
#include <orvane/init.h>
#include <orvane/export.h>

namespace {

// Bounds are page frame numbers with the end exclusive: 0x80000 to 0x88000 is 0x8000 pages, 128 MB
// at 4 KB each. Unnamed trailing entries are zero, and a zero start ends the walk.
constinit const struct vesk_memrsv memrsv_default[10] = {
	{0x80000, 0x88000, {}}, {0x90000, 0x90010, {}},  {0xA8000, 0xA8800, {}}, {0xA8800, 0xA9000, {}},
	{0xC0000, 0xC0201, {}}, {0xFBF00, 0xFC000, {}},  {0xFC000, 0x0, {}},     {0x100000, 0x100001, {}},
};
constinit const struct vesk_memrsv memrsv_fp[10] = {
	{0x80000, 0x88000, {}}, {0x90000, 0x90010, {}}, {0xA8000, 0xA8800, {}},    {0xA8800, 0xA8FFF, {}},
	{0xFBF00, 0xFC000, {}}, {0xFC000, 0xFFFFF, {}}, {0x100000, 0x100001, {}},
};
// Differs from the default table only in the 0xC0000 range, which runs to 0xD0000 instead of
// 0xC0201.
constinit const struct vesk_memrsv memrsv_cc4[10] = {
	{0x80000, 0x88000, {}}, {0x90000, 0x90010, {}},  {0xA8000, 0xA8800, {}}, {0xA8800, 0xA9000, {}},
	{0xC0000, 0xD0000, {}}, {0xFBF00, 0xFC000, {}},  {0xFC000, 0x0, {}},     {0x100000, 0x100001, {}},
};

// An end below the start (the last page of the 32-bit space wrapping to
// 0) reserves up to 4 GB; nothing past the end of RAM is reserved.
void reserve_pages(u64 start, u64 end, u64 top)
{
	// For the entry 0xFC000 to 0x0 the end becomes 0x100000, giving 0x4000 pages before the cut to
	// RAM.
	if (end <= start)
		end = 0x100000;
	// This cut must follow the wrap fix, or an end of 0 would pass it unchanged.
	if (end > top)
		end = top;
	if (end > start)
		memblock_mark_reserved(start << PAGE_SHIFT, (end - start) << PAGE_SHIFT);
}

} // namespace

extern "C" {

const struct vesk_memrsv *board_memrsv_table(void)
{
	if (drev_bdtype == BOARD_TYPE_FP)
		return memrsv_fp;
	if (drev_bdtype == BOARD_TYPE_CC && drev_subtype == 4)
		return memrsv_cc4;
	return memrsv_default;
}

void board_memory_reserve(void)
{
	if (drev_bdtype == BOARD_TYPE_FP)
		printk("Brisal: using vesk_memrsv_fp\n");
	if (drev_bdtype == BOARD_TYPE_CC)
		printk("Brisal: ERROR. Too much mem in CC?\n");
	const struct vesk_memrsv *t = board_memrsv_table();
	u64 last_pfn = memblock_memory_top() >> PAGE_SHIFT;
	for (unsigned i = 0; i < 10 && t[i].start_pfn; i++) {
		// Skips rather than stops, so a table need not be sorted by address.
		if (t[i].start_pfn >= last_pfn)
			continue;
		// Shows the table's own bounds, before reserve_pages adjusts them, so a wrapped entry
		// prints an end of 0x0.
		printk("Brisal: resv 0x%lx - 0x%lx \n", (unsigned long)t[i].start_pfn << PAGE_SHIFT,
		       (unsigned long)t[i].end_pfn << PAGE_SHIFT);
		reserve_pages(t[i].start_pfn, t[i].end_pfn, last_pfn);
	}
}


}

