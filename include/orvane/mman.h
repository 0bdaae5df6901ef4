// include/orvane/mman.h: the protection and mapping flags of the mmap
// family of calls, as user space passes them on this platform, and the
// bodies the mmap entries share. The area calls are in orvane/mm.h.
#pragma once
#include <orvane/types.h>
#include <orvane/mm.h>
#include <orvane/mm_lifetime.h> // TASK_UNMAPPED_BASE

#define PROT_NONE 0x0u
#define PROT_READ 0x1u
#define PROT_WRITE 0x2u
#define PROT_EXEC 0x4u

#define MAP_SHARED 0x1u
#define MAP_PRIVATE 0x2u
#define MAP_TYPE 0xfu
#define MAP_FIXED 0x10u
#define MAP_ANONYMOUS 0x20u
#define MAP_NORESERVE 0x40u
#define MAP_LOCKED 0x80u
#define MAP_GROWSDOWN 0x100u
#define MAP_DENYWRITE 0x800u
#define MAP_EXECUTABLE 0x1000u
#define MAP_POPULATE 0x8000u
#define MAP_NONBLOCK 0x10000u
#define MAP_HUGETLB 0x40000u

extern "C" {
struct mm_struct;

// The mmap and mmap2 bodies.
long mmap_syscall_common(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
			 unsigned long fd, unsigned long pgoff);
// The default layout of a new address space.
void mmap_layout_choose(struct mm_struct *mm);
}
