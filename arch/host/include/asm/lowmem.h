// asm/lowmem.h (host): low memory is a buffer of the test's: physical
// address p lives at host_lowmem_offset + p.
#pragma once
#include <orvane/types.h>

extern "C" unsigned long host_lowmem_offset;
static inline void *lowmem_virt(phys_addr_t phys) { return (void *)(host_lowmem_offset + (unsigned long)phys); }
static inline phys_addr_t lowmem_phys(const void *virt) { return (phys_addr_t)((unsigned long)virt - host_lowmem_offset); }
