// In-kernel check of the boot's reservations once the page allocator has
// the memory: every frame of a memory-block reservation (the image, the
// tree, the initramfs and the board's fixed ranges) is still reserved,
// in low memory as in high memory, and no board range below the end of
// RAM was left out of the map.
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
	for (u32 i = 0; i < memblock.reserved.cnt; i++) {
		const struct memblock_region &r = memblock.reserved.regions[i];
		unsigned long first = PFN_DOWN(r.base), end = PFN_UP(r.base + r.size);
		for (unsigned long pfn = first; pfn < end && pfn < max_pfn; pfn++, checked++)
			if (!PageReserved(pfn_to_page(pfn))) {
				printk(KERN_ERR "memrsv_hold: frame %lx of reservation %llx+%llx is not reserved\n", pfn,
				       (unsigned long long)r.base, (unsigned long long)r.size);
				return -EINVAL;
			}
	}
	const struct vesk_memrsv *t = board_memrsv_table();
	for (unsigned i = 0; i < 10 && t[i].start_pfn; i++)
		if (t[i].start_pfn < max_pfn && !memblock_addr_reserved((u64)t[i].start_pfn << PAGE_SHIFT)) {
			printk(KERN_ERR "memrsv_hold: board range %u at frame %lx is not in the map\n", i,
			       (unsigned long)t[i].start_pfn);
			return -EINVAL;
		}
	printk(KERN_INFO "memrsv_hold: %lu reserved frames hold\n", checked);
	return checked ? 0 : -ENOENT;
}

} // namespace

KTEST(memrsv_hold);
