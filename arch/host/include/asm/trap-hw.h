// asm/trap-hw.h (host): a register model of what the trap handlers touch
// on the e500, so the handlers run unchanged in the unit tests. MCSR is
// write-one-to-clear and the instruction-cache flash invalidate completes
// at once, as on the board.
#pragma once
#include <orvane/types.h>

struct host_trap_regs {
	u32 pvr, mcsr, l1csr1, dbcr0, dbsr, dac1, tcr, tsr, sprg3, spefscr;
	u64 mcar;
	unsigned icache_flashes;
	unsigned tsr_writes;
	u32 mcsr_sticky; // bits that a write cannot clear (an event still pending)
};
inline host_trap_regs host_trap_hw;

static inline u32 trap_hw_pvr(void) { return host_trap_hw.pvr; }
static inline u32 trap_hw_mcsr(void) { return host_trap_hw.mcsr; }
static inline void trap_hw_mcsr_write(u32 v) { host_trap_hw.mcsr &= ~v | host_trap_hw.mcsr_sticky; }
static inline u64 trap_hw_mcar(void) { return host_trap_hw.mcar; }
static inline u32 trap_hw_l1csr1(void) { return host_trap_hw.l1csr1; }
static inline void trap_hw_l1csr1_write(u32 v)
{
	if (v & 0x2)
		host_trap_hw.icache_flashes++;
	host_trap_hw.l1csr1 = v & ~0x2u;
}
static inline u32 trap_hw_dbcr0(void) { return host_trap_hw.dbcr0; }
static inline void trap_hw_dbcr0_write(u32 v) { host_trap_hw.dbcr0 = v; }
static inline void trap_hw_dbsr_clear(u32 bits) { host_trap_hw.dbsr &= ~bits; }
static inline u32 trap_hw_dac1(void) { return host_trap_hw.dac1; }
static inline u32 trap_hw_tcr(void) { return host_trap_hw.tcr; }
static inline void trap_hw_tcr_write(u32 v) { host_trap_hw.tcr = v; }
static inline u32 trap_hw_tsr(void) { return host_trap_hw.tsr; }
static inline void trap_hw_tsr_clear(u32 v)
{
	host_trap_hw.tsr_writes++;
	host_trap_hw.tsr &= ~v;
}
static inline u32 trap_hw_sprg3(void) { return host_trap_hw.sprg3; }
static inline u32 trap_hw_spefscr(void) { return host_trap_hw.spefscr; }
static inline void trap_hw_spefscr_write(u32 v) { host_trap_hw.spefscr = v; }
