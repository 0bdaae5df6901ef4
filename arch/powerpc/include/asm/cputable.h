// asm/cputable.h: the table of supported cores and the running core's record.
#pragma once

// Core features tested by the feature sections and by other code.
#define CPU_FTR_COHERENT_ICACHE 0x00000001 // instruction fetch sees data stores
#define CPU_FTR_CAN_DOZE 0x00000020
#define CPU_FTR_USE_TB 0x00000040          // a time base user code may read
#define CPU_FTR_L2CSR 0x00000080           // L2 with its own control register
#define CPU_FTR_NO_CORE 0x00000100         // set on no core: its sections keep their default code
#define CPU_FTR_CAN_NAP 0x00000400
#define CPU_FTR_UNIFIED_ID_CACHE 0x01000000
#define CPU_FTR_SPE 0x02000000
#define CPU_FTR_NEED_PAIRED_STWCX 0x04000000
#define CPU_FTR_LWSYNC 0x08000000

// Memory-management features.
#define MMU_FTR_SMALL_PID_RANGE 0x00000002 // PIDs 0 to 15 only
#define MMU_FTR_TYPE_FSL_E 0x00000010
#define MMU_FTR_BIG_PHYS 0x00020000  // 36-bit physical: the TLB code writes MAS7
#define MMU_FTR_USE_TLBILX 0x00080000 // local TLB invalidation

// Hardware capabilities shown to user programs.
#define PPC_FEATURE_32 0x80000000
#define PPC_FEATURE_HAS_FPU 0x08000000
#define PPC_FEATURE_HAS_MMU 0x04000000
#define PPC_FEATURE_HAS_SPE 0x00800000
#define PPC_FEATURE_HAS_EFP_SINGLE 0x00400000
#define PPC_FEATURE_HAS_EFP_DOUBLE 0x00200000
#define PPC_FEATURE_BOOKE 0x00008000

#define CPU_TABLE_ROWS 5

// cpu_spec.profiler_kind: the profiler's counter model.
#define PROFILER_FSL_EMB 4u // the embedded performance monitor

#ifndef __ASSEMBLY__
#include <orvane/types.h>

extern "C" {
struct trap_frame;
struct cpu_spec;

typedef void (*cpu_setup_t)(unsigned long offset, struct cpu_spec *spec);

struct cpu_spec {
	u32 version_mask;
	u32 version_value;
	const char *core_name;
	u32 core_features;
	u32 user_features;
	u32 mmu_feature_bits;
	u32 icache_line;
	u32 dcache_line;
	u32 counter_count;
	u32 counter_kind;
	cpu_setup_t core_setup;
	cpu_setup_t core_restore; // on resume, called like core_setup
	const char *profiler_cpu_name;
	u32 profiler_kind;
	u32 profiler_words[3];
	const char *platform_name;
	int (*machine_check_report)(struct trap_frame *frame);
};

extern const struct cpu_spec cpu_table[CPU_TABLE_ROWS];
extern struct cpu_spec *cur_cpu_spec;
// Set once from the chosen row unless something named the platform first.
extern const char *base_platform_name;

// Copies the row matching pvr into the running record, calls its set-up
// routine and returns the row; the last row matches every processor.
struct cpu_spec *cpu_identify(unsigned long offset, unsigned int pvr);

// Per-core set-up routines named by the table (assembly).
void cpu_setup_e500(unsigned long offset, struct cpu_spec *spec);
void cpu_setup_e500mc(unsigned long offset, struct cpu_spec *spec);
void hid0_bit8_setup(void);
unsigned long l1_icache_enable(void);
unsigned long l1_dcache_enable(void);

// Processor-specific machine-check decoders: > 0 when the event was handled.
int mcsr_report_e500(struct trap_frame *frame);
int mcsr_report_e500mc(struct trap_frame *frame);
}

static inline bool cpu_has_feature(u32 feature)
{
	return (cur_cpu_spec->core_features & feature) != 0;
}

static inline bool mmu_has_feature(u32 feature)
{
	return (cur_cpu_spec->mmu_feature_bits & feature) != 0;
}

#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(struct cpu_spec) == 76, "each field is one 32-bit word");
static_assert(__builtin_offsetof(struct cpu_spec, platform_name) == 68);
#endif
#endif
