// Neighbours of the e500 memory code for its unit tests: the running
// core's record, the memory-block map, boot pages, vmalloc areas, the PID
// register and the kernel log, plus a reset of the code's own state.
#pragma once
// The system's headers first: the kernel's section markers and
// __always_inline would change what they declare.
#include <gtest/gtest.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#undef __always_inline
#include "ktypes.h"
#include "../../arch/powerpc/mm/mmu_decl.h"
#include <asm/mmu.h>
#include <asm/pgtable.h>
#include <asm/tlb-hw.h>
#include <asm/tlbflush.h>
#include <asm/mmu_context.h>
#include <asm/fixmap.h>
#include <asm/io-map.h>
#include <orvane/gfp.h>
#include <orvane/irqflags.h>

// Page records are the kernel's own, in a frame array of the fakes
// (mmu_support_test.cpp) that covers the frames the tests name; frames
// from FAKE_HIGH_PFN up are high memory.
#include <orvane/mm.h>
constexpr unsigned long FAKE_FRAMES = 0x38010, FAKE_HIGH_PFN = 0x30000;

struct fake_mm {
	struct cpu_spec cpu_spec;  // the running core's record
	std::string log;           // everything printed
	u64 alloc_limit = ~0ull;   // last boot-allocation limit set
	int early_pages_left = -1; // boot pages still available (-1: unlimited)
	std::vector<void *> pages; // boot pages handed out, freed on reset
	unsigned long next_area = 0xe8000000ul; // vmalloc space of 512 MB low memory
	std::vector<unsigned long> areas_put;
	std::vector<memblock_region> memory, reserved;
	unsigned long pid_loads = 0;
	std::vector<unsigned long> zones; // what the zone set-up was given
	int pagefault_disabled = 0;
};
extern fake_mm fake;

// Fresh state: e500v2 features unless told otherwise, a TLB1 of 16 entries
// taking up to 4 GB, RAM [0, ram) with the kernel's first 4 MB reserved.
void fake_mm_reset(u32 mmu_features = 0x00020010, u64 ram = 256ull << 20);
void fake_memory_set(std::vector<memblock_region> memory, std::vector<memblock_region> reserved);
// Host pointer for a kernel-virtual address the code handed out.
template <typename T> static inline T *host_ptr(unsigned long kva) { return (T *)kva; }
