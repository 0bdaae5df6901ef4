// asm/mmu.h (powerpc): the e500 MMU as the kernel programs it: MAS register
// fields, MMU feature bits, the per-address-space context and the TLB1
// (CAM) entries that map low memory.
#pragma once

// MAS0
#define MAS0_TLBSEL1 0x10000000
#define MAS0_TLBSEL(x) (((x) << 28) & 0x30000000)
#define MAS0_ESEL(x) (((x) << 16) & 0x0fff0000)
#define MAS0_ESEL_OF(m) (((m) >> 16) & 0xfff)
#define MAS0_NV(x) ((x) & 0xfff)
// MAS1
#define MAS1_VALID 0x80000000
#define MAS1_IPROT 0x40000000
#define MAS1_TID(x) (((x) << 16) & 0x3fff0000)
#define MAS1_TID_MASK 0x3fff0000
#define MAS1_TID_OF(m) (((m) >> 16) & 0x3fff)
#define MAS1_TS 0x00001000
#define MAS1_TSIZE_SHIFT 7
#define MAS1_TSIZE_MASK 0x00000f80
// TSIZE holds log2(size) - 10.
#define MAS1_TSIZE(log2sz) ((((log2sz) - 10) << MAS1_TSIZE_SHIFT) & MAS1_TSIZE_MASK)
#define MAS1_TSIZE_LOG2(m) ((((m) & MAS1_TSIZE_MASK) >> MAS1_TSIZE_SHIFT) + 10)
// MAS2
#define MAS2_EPN_MASK 0xfffff000
#define MAS2_W 0x10
#define MAS2_I 0x08
#define MAS2_M 0x04
#define MAS2_G 0x02
#define MAS2_E 0x01
#define MAS2_WIMGE_MASK 0x1f
// MAS3
#define MAS3_RPN_MASK 0xfffff000
#define MAS3_UX 0x20
#define MAS3_SX 0x10
#define MAS3_UW 0x08
#define MAS3_SW 0x04
#define MAS3_UR 0x02
#define MAS3_SR 0x01
#define MAS3_PERM_MASK 0x3f
// MAS6
#define MAS6_SPID(x) (((x) << 16) & 0x00ff0000)
#define MAS6_SIZE_4K 0x00000100
#define MAS6_SAS 0x00000001
// MMUCSR0: flash-invalidate every TLB array's unprotected entries.
#define MMUCSR0_FLASH_ALL 0x66
// TLBnCFG
#define TLBnCFG_N_ENTRY(c) ((c) & 0xfff)
#define TLBnCFG_MAXSIZE(c) (((c) >> 16) & 0xf) // power of 4 KB

#ifndef __ASSEMBLY__
#include <orvane/types.h>

extern "C" {
// Inside every address-space record. id is all ones while no PID is assigned.
typedef struct mmu_context {
	u32 id;
	u32 active;
} mm_context_t;

#define MMU_NO_CONTEXT 0xffffffffu

// One TLB1 entry the kernel loads, as the MAS registers take it.
struct tlbcam_entry {
	u32 MAS0;
	u32 MAS1;
	u32 MAS2;
	u32 MAS3;
	u32 MAS7;
};

// The range an entry covers; limit is inclusive.
struct tlbcam_range {
	unsigned long start;
	unsigned long limit;
	phys_addr_t phys;
};

#define NUM_TLBCAMS 64

extern struct tlbcam_entry tlbcam_table[NUM_TLBCAMS];
extern struct tlbcam_range tlbcam_addrs[NUM_TLBCAMS];
extern int tlbcam_index;
// TLB1CFG[NENTRY], stored by the boot entry.
extern u32 tlb1_entry_count;
}

// mmu_has_feature tests the running core's record.
#include <asm/cputable.h>
#endif
