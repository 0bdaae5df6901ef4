// asm/pmr-hw.h (powerpc): access to the performance-monitor registers.
// mfpmr and mtpmr take the register number as an immediate, so the
// accessors switch over the numbers the monitor code uses. The emulated
// board has no monitor (the instructions are illegal there): nothing
// touches these registers before pmr_hw_present() said yes.
#pragma once
#include <orvane/types.h>
#include <asm/pmr-regs.h>

extern "C" {
// Whether the core has the monitor's registers: probed once, under a
// fix-up, on the first call.
bool pmr_hw_present(void);
}

#define __PMR_CASES(X)                                                        \
	X(16) X(17) X(18) X(19) X(144) X(145) X(146) X(147) X(272) X(273) X(274) \
	X(275) X(400)

static inline u32 pmr_hw_read(unsigned int pmr)
{
	u32 v = 0;
	switch (pmr) {
#define __PMR_READ(n)                                             \
	case n:                                                   \
		__asm__ __volatile__("mfpmr %0," #n : "=r"(v)); \
		break;
		__PMR_CASES(__PMR_READ)
#undef __PMR_READ
	}
	return v;
}

static inline void pmr_hw_write(unsigned int pmr, u32 v)
{
	switch (pmr) {
#define __PMR_WRITE(n)                                                    \
	case n:                                                           \
		__asm__ __volatile__("mtpmr " #n ",%0" ::"r"(v) : "memory"); \
		break;
		__PMR_CASES(__PMR_WRITE)
#undef __PMR_WRITE
	}
}

// Makes earlier monitor writes take effect before what follows.
static inline void pmr_hw_sync(void) { __asm__ __volatile__("isync" ::: "memory"); }

// Sets MSR[PMM]; the return from the exception clears it again.
static inline void pmr_hw_mark_set(void)
{
	unsigned long msr;
	__asm__ __volatile__("mfmsr %0" : "=r"(msr));
	msr |= MSR_PMM;
	__asm__ __volatile__("mtmsr %0; isync" ::"r"(msr) : "memory");
}
