// asm/time-hw.h: the few instructions behind the time base and the
// decrementer, inline so the arithmetic above them also builds for the host
// (which models these registers in its own version of this header).
#pragma once
#include <orvane/types.h>
#include <asm/reg.h>

// Reads the upper word again so a carry out of the lower word between the
// two reads is never seen. A carry seen reads the lower word again under
// the newer upper one; that rare loop sits off the straight path, so the
// padding that aligns it is not run on every read.
static inline u64 tb_read(void)
{
	u32 hi = (u32)mfspr(SPRN_TBRU), lo = (u32)mfspr(SPRN_TBRL), hi2 = (u32)mfspr(SPRN_TBRU);
	while (__builtin_expect(hi != hi2, 0)) {
		hi = hi2;
		lo = (u32)mfspr(SPRN_TBRL);
		hi2 = (u32)mfspr(SPRN_TBRU);
	}
	return ((u64)hi << 32) | lo;
}
static inline u32 tb_read_low(void) { return (u32)mfspr(SPRN_TBRL); }
static inline void decr_write(u32 ticks) { mtspr(SPRN_DEC, ticks); }
static inline void tsr_write(u32 v) { mtspr(SPRN_TSR, v); }
static inline void tcr_write(u32 v) { mtspr(SPRN_TCR, v); }
static inline void tb_spin_hint(void) { __asm__ __volatile__("" ::: "memory"); }
