// In-kernel check of the board's fixed reservations once the page
// allocator has the memory: every frame of a board range that lies in RAM
// is still reserved and was never handed out.
#include <orvane/mm.h>
#include <orvane/memblock.h>
#include <orvane/page-flags.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/errno.h>
#include <orvane/bootmem.h>
#include <asm/board_cpld.h>
#include <asm/page.h>

namespace {

int memrsv_hold()
{
	unsigned long checked = 0;
	const struct vesk_memrsv *t = board_memrsv_table();
	for (unsigned i = 0; i < 10 && t[i].start_pfn; i++) {
		// An end below the start runs to 4 GB.
		unsigned long end = t[i].end_pfn > t[i].start_pfn ? t[i].end_pfn : 0x100000;
		for (unsigned long pfn = t[i].start_pfn; pfn < end && pfn < max_pfn; pfn++, checked++)
			if (!memblock_addr_reserved((u64)pfn << PAGE_SHIFT) || !PageReserved(pfn_to_page(pfn))) {
				printk(KERN_ERR "memrsv_hold: frame %lx of board range %u is not reserved\n", pfn, i);
				return -EINVAL;
			}
	}
	printk(KERN_INFO "memrsv_hold: %lu frames of board ranges hold\n", checked);
	return checked ? 0 : -ENOENT;
}

} // namespace

KTEST(memrsv_hold);
