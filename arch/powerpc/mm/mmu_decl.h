// arch/powerpc/mm/mmu_decl.h: the headers the e500 memory code builds on
// and the few helpers shared between the files of this directory.
#pragma once
#include <asm/pci-bridge.h>
#include <orvane/types.h>

#include <asm/pgtable.h>
#include <asm/mmu_context.h>
#include <asm/cputable.h>
#include <orvane/printk.h>
#include <orvane/memblock.h>
#include <orvane/highmem.h>

// Page records, the page allocator and the zone set-up.
#include <orvane/mm.h>
#include <orvane/gfp.h>
#include <orvane/bootmem.h>

// Boundary of the early/late split, defined by init.cpp on the board and by
// the unit tests on the host.
extern "C" {
// A page for a page table before the page allocator exists (kernel-virtual, not cleared).
void *early_page_get(void);
// A cleared kernel-virtual table before the page allocator exists, or null.
// Once the boot allocator has taken over from the memory-block map it must
// serve these: the map's later reservations never reach it, so it would
// hand their memory to the page allocator while the table is still in use.
void *boot_table_zalloc(size_t size, size_t align);
// vmalloc space for an I/O mapping after memory initialisation: the area's
// start or 0; put gives it back.
unsigned long ioremap_area_get(unsigned long size, phys_addr_t phys, void *caller);
void ioremap_area_put(unsigned long addr);
// ioremap may map RAM that the memory-block map reserves (board setting).
extern int ioremap_allow_reserved;
}

// Clears boot-time tables without the library's memset: it may not be
// linked yet when this runs. p is at least word aligned.
static inline void mmu_zero(void *p, size_t n)
{
	volatile u32 *w = (volatile u32 *)p;
	for (; n >= 4; n -= 4)
		*w++ = 0;
	for (volatile u8 *b = (volatile u8 *)w; n; n--)
		*b++ = 0;
}
