// asm/tlb-hw.h (powerpc): the few TLB instructions and MAS accesses the
// TLB code needs, one inline each, so the logic around them stays plain
// C++ (the host build puts a TLB register model behind the same names).
#pragma once
#include <orvane/types.h>
#include <asm/reg.h>

template <unsigned spr> static inline void tlbhw_mtspr(u32 v)
{
	__asm__ __volatile__("mtspr %0,%1" ::"i"(spr), "r"(v) : "memory");
}
template <unsigned spr> static inline u32 tlbhw_mfspr()
{
	u32 v;
	__asm__ __volatile__("mfspr %0,%1" : "=r"(v) : "i"(spr) : "memory");
	return v;
}
// Writes the entry MAS0-MAS3 (and MAS7) describe.
static inline void tlbhw_we() { __asm__ __volatile__("isync; tlbwe; isync" ::: "memory"); }
// Reads the entry MAS0 (and MAS2 for TLB0) select into MAS1-MAS3, MAS7.
static inline void tlbhw_re() { __asm__ __volatile__("tlbre; isync" ::: "memory"); }
// Looks the address up under MAS6's PID and space; MAS1[V] says whether it hit.
static inline void tlbhw_sx(unsigned long ea) { __asm__ __volatile__("tlbsx 0,%0; isync" ::"r"(ea) : "memory"); }
// Broadcast invalidation: ea | 0x4 invalidates a whole array, | 0x8 selects TLB1.
static inline void tlbhw_ivax(unsigned long ea) { __asm__ __volatile__("tlbivax 0,%0" ::"r"(ea) : "memory"); }
// Local invalidation (cores with MMU_FTR_USE_TLBILX): all, MAS6's PID, one address.
static inline void tlbhw_ilx_all() { __asm__ __volatile__(".long 0x7c000024" ::: "memory"); }
static inline void tlbhw_ilx_pid() { __asm__ __volatile__(".long 0x7c200024" ::: "memory"); }
static inline void tlbhw_ilx_va(unsigned long ea)
{
	register unsigned long r3 __asm__("r3") = ea;
	__asm__ __volatile__(".long 0x7c601824" ::"r"(r3) : "memory"); // tlbilx 3,0,r3
}
static inline void tlbhw_tlbsync() { __asm__ __volatile__("tlbsync" ::: "memory"); }
static inline void tlbhw_sync() { __asm__ __volatile__("sync; isync" ::: "memory"); }
// The instruction cache holds no translation, but code run after a change
// of the kernel's own mappings must be refetched.
static inline void tlbhw_icache_invalidate()
{
	u32 v = tlbhw_mfspr<SPRN_L1CSR1>() | L1CSR1_ICFI;
	tlbhw_mtspr<SPRN_L1CSR1>(v);
	__asm__ __volatile__("isync" ::: "memory");
}
