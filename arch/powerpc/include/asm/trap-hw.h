// asm/trap-hw.h: the processor registers the trap handlers read and write
// (version, machine-check syndrome and address, debug control and status,
// the data address compare, the timer control), behind inline names that
// the host build models with plain variables.
#pragma once
#include <orvane/types.h>
#include <asm/reg.h>

static inline u32 trap_hw_pvr(void) { return mfspr(SPRN_PVR); }
static inline u32 trap_hw_mcsr(void) { return mfspr(SPRN_MCSR); }
static inline void trap_hw_mcsr_write(u32 v) { mtspr(SPRN_MCSR, v); }
static inline u64 trap_hw_mcar(void) { return mfspr(SPRN_MCAR); }
static inline u32 trap_hw_l1csr1(void) { return mfspr(SPRN_L1CSR1); }
static inline void trap_hw_l1csr1_write(u32 v)
{
	mtspr(SPRN_L1CSR1, v);
	__asm__ __volatile__("isync" ::: "memory");
}
static inline u32 trap_hw_dbcr0(void) { return mfspr(SPRN_DBCR0); }
static inline void trap_hw_dbcr0_write(u32 v)
{
	mtspr(SPRN_DBCR0, v);
	__asm__ __volatile__("isync" ::: "memory");
}
// DBSR bits are cleared by writing ones.
static inline void trap_hw_dbsr_clear(u32 bits) { mtspr(SPRN_DBSR, bits); }
static inline u32 trap_hw_dac1(void) { return mfspr(SPRN_DAC1); }
static inline u32 trap_hw_tcr(void) { return mfspr(SPRN_TCR); }
static inline void trap_hw_tcr_write(u32 v) { mtspr(SPRN_TCR, v); }
static inline u32 trap_hw_tsr(void) { return mfspr(SPRN_TSR); }
// The SPE status register: the running task's own (it changes hands at the
// switch, not lazily).
static inline u32 trap_hw_spefscr(void) { return mfspr(SPRN_SPEFSCR); }
static inline void trap_hw_spefscr_write(u32 v) { mtspr(SPRN_SPEFSCR, v); }
// TSR bits are cleared by writing ones.
static inline void trap_hw_tsr_clear(u32 v) { mtspr(SPRN_TSR, v); }
static inline u32 trap_hw_sprg3(void) { return mfspr(SPRN_SPRG3); }
