// asm/pmr-hw.h (host): the performance-monitor registers as a model the
// tests drive: four counters, their control registers and the global one.
// host_pmr_count() advances a counter as the hardware would, honouring the
// freeze bits and the mark bit of the simulated MSR.
#pragma once
#include <orvane/types.h>
#include <asm/pmr-regs.h>
#include <asm/irqflags.h>

extern "C" {
struct host_pmr_model {
	u32 pmc[PMC_MAX_COUNTERS];
	u32 pmlca[PMC_MAX_COUNTERS];
	u32 pmlcb[PMC_MAX_COUNTERS];
	u32 pmgc0;
	int present;       // the probe's answer
	unsigned syncs;    // pmr_hw_sync calls
	unsigned accesses; // reads and writes, to see that an absent monitor is left alone
};
extern struct host_pmr_model host_pmr;

// Back to power-on state: all zero, monitor present.
void host_pmr_reset(void);
// Counts events on counter ctr unless it is frozen; true when the counter
// overflowed with its condition and the interrupt enabled (PMGC0 then
// freezes everything when FCECE is set, as the hardware does).
bool host_pmr_count(unsigned int ctr, u32 events);
u32 host_pmr_read(unsigned int pmr);
void host_pmr_write(unsigned int pmr, u32 v);
}

static inline bool pmr_hw_present(void) { return host_pmr.present != 0; }
static inline u32 pmr_hw_read(unsigned int pmr) { return host_pmr_read(pmr); }
static inline void pmr_hw_write(unsigned int pmr, u32 v) { host_pmr_write(pmr, v); }
static inline void pmr_hw_sync(void) { host_pmr.syncs++; }
static inline void pmr_hw_mark_set(void) { host_msr |= MSR_PMM; }
