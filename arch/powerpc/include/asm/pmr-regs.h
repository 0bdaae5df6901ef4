// asm/pmr-regs.h: the embedded performance monitor's register numbers and
// control bits (the register space of mfpmr/mtpmr).
#pragma once

#define PMRN_PMC0 16    // counters PMC0-PMC3: 16-19
#define PMRN_PMLCA0 144 // local control A: 144-147
#define PMRN_PMLCB0 272 // local control B: 272-275
#define PMRN_PMGC0 400  // global control

#define PMC_MAX_COUNTERS 4

// PMGC0.
#define PMGC0_FAC 0x80000000u   // freeze all counters
#define PMGC0_PMIE 0x40000000u  // interrupt enable
#define PMGC0_FCECE 0x20000000u // freeze counters on an enabled condition or event

// PMLCa.
#define PMLCA_FC 0x80000000u   // freeze
#define PMLCA_FCS 0x40000000u  // freeze in supervisor mode
#define PMLCA_FCU 0x20000000u  // freeze in user mode
#define PMLCA_FCM1 0x10000000u // freeze while the mark bit is 1
#define PMLCA_FCM0 0x08000000u // freeze while the mark bit is 0
#define PMLCA_CE 0x04000000u   // condition enable
#define PMLCA_EVENT_MASK 0x00ff0000u
#define PMLCA_EVENT_SHIFT 16

// PMLCb: the threshold and its multiplier.
#define PMLCB_THRESHOLD_MASK 0x0000073fu

// A counter with this bit set has overflowed (and raises the interrupt).
#define PMC_OVERFLOW 0x80000000u

// MSR[PMM], the performance-monitor mark.
#define MSR_PMM 0x00000004u
