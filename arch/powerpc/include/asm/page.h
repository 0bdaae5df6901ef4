// asm/page.h (powerpc): page size and the linear map of low memory
// (virtual = physical + KERNEL_BASE).
#pragma once
#include <orvane/types.h>
#include <asm/processor.h>

#define PAGE_SHIFT 12
#define PAGE_SIZE (1UL << PAGE_SHIFT)
#define PAGE_MASK (~(PAGE_SIZE - 1))
#define PAGE_OFFSET ((unsigned long)KERNEL_BASE)

#define PAGE_ALIGN(x) (((x) + PAGE_SIZE - 1) & PAGE_MASK)

// Low memory starts at physical 0 on this board.
#define __pa(v) ((phys_addr_t)((unsigned long)(v) - PAGE_OFFSET))
#define __va(p) ((void *)((unsigned long)(p) + PAGE_OFFSET))
#define PFN_PHYS(pfn) ((phys_addr_t)(pfn) << PAGE_SHIFT)
#define PHYS_PFN(p) ((unsigned long)((p) >> PAGE_SHIFT))
#define PFN_UP(p) ((unsigned long)(((p) + PAGE_SIZE - 1) >> PAGE_SHIFT))
#define PFN_DOWN(p) ((unsigned long)((p) >> PAGE_SHIFT))
