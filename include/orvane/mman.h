// include/orvane/mman.h: the protection and mapping flags of the mmap
// family of calls, as user space passes them on this platform, and the
// bodies the mmap entries share. The area calls are in orvane/mm.h.
#pragma once
#include <orvane/types.h>
#include <orvane/mm.h>
#include <orvane/mm_lifetime.h> // TASK_UNMAPPED_BASE

#include <orvane/abi/mman.h>

extern "C" {
struct mm_struct;

// The mmap and mmap2 bodies.
long mmap_syscall_common(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
			 unsigned long fd, unsigned long pgoff);
// The default layout of a new address space.
void mmap_layout_choose(struct mm_struct *mm);
}
