// The table of supported cores and the identification of the running one.
// orvane:host-build
#include <asm/cputable.h>
#include <orvane/export.h>

extern "C" {

// early_cpu_setup hands the chosen row's feature word to the feature and lwsync fixups, so
// changing a bit here changes which code gets patched on that core.
#define E500_CORE_FTRS 0x12100460u
#define E500MC_CORE_FTRS 0x181002c0u
// Differs from the e500mc word only in bit 0x00080000.
#define E5500_CORE_FTRS 0x181802c0u
#define E500_USER_FTRS (PPC_FEATURE_32 | PPC_FEATURE_HAS_MMU | PPC_FEATURE_HAS_SPE | \
			PPC_FEATURE_HAS_EFP_SINGLE | PPC_FEATURE_BOOKE)
// Offers the FPU where the e500 word offers SPE and embedded floating point; a row must use the
// word of its own kind.
#define E500MC_USER_FTRS (PPC_FEATURE_32 | PPC_FEATURE_HAS_FPU | PPC_FEATURE_HAS_MMU | PPC_FEATURE_BOOKE)

// Searched from the top with the first match winning, so the catch-all row has to stay last: any
// row after it could not be reached. The profiler names are compared as strings by e500_pmu_init,
// which is why the e5500 row, named ppc/e500mc there, also gets the event limit of 256.
constinit const struct cpu_spec cpu_table[CPU_TABLE_ROWS] = {
	{
		.version_mask = 0xffff0000,
		.version_value = 0x80200000,
		.core_name = "e500",
		.core_features = E500_CORE_FTRS,
		.user_features = E500_USER_FTRS,
		.mmu_feature_bits = MMU_FTR_TYPE_FSL_E,
		.icache_line = 32,
		.dcache_line = 32,
		.counter_count = 4,
		.core_setup = cpu_setup_e500,
		.profiler_cpu_name = "ppc/e500",
		.profiler_kind = PROFILER_FSL_EMB,
		.platform_name = "ppc8540",
		.machine_check_report = mcsr_report_e500,
	},
	{
		.version_mask = 0xffff0000,
		.version_value = 0x80210000,
		.core_name = "e500v2",
		.core_features = E500_CORE_FTRS,
		.user_features = E500_USER_FTRS | PPC_FEATURE_HAS_EFP_DOUBLE,
		.mmu_feature_bits = MMU_FTR_TYPE_FSL_E | MMU_FTR_BIG_PHYS,
		.icache_line = 32,
		.dcache_line = 32,
		.counter_count = 4,
		.core_setup = cpu_setup_e500,
		.profiler_cpu_name = "ppc/e500",
		.profiler_kind = PROFILER_FSL_EMB,
		.platform_name = "ppc8548",
		.machine_check_report = mcsr_report_e500,
	},
	{
		.version_mask = 0xffff0000,
		.version_value = 0x80230000,
		.core_name = "e500mc",
		.core_features = E500MC_CORE_FTRS,
		.user_features = E500MC_USER_FTRS,
		.mmu_feature_bits = MMU_FTR_TYPE_FSL_E | MMU_FTR_BIG_PHYS | MMU_FTR_USE_TLBILX,
		.icache_line = 64,
		.dcache_line = 64,
		.counter_count = 4,
		.core_setup = cpu_setup_e500mc,
		.profiler_cpu_name = "ppc/e500mc",
		.profiler_kind = PROFILER_FSL_EMB,
		.platform_name = "ppce500mc",
		.machine_check_report = mcsr_report_e500mc,
	},
	{
		.version_mask = 0xffff0000,
		.version_value = 0x80240000,
		.core_name = "e5500",
		.core_features = E5500_CORE_FTRS,
		.user_features = E500MC_USER_FTRS,
		.mmu_feature_bits = MMU_FTR_TYPE_FSL_E | MMU_FTR_BIG_PHYS | MMU_FTR_USE_TLBILX,
		.icache_line = 64,
		.dcache_line = 64,
		.counter_count = 4,
		.core_setup = cpu_setup_e500mc,
		.core_restore = cpu_setup_e500mc,
		.profiler_cpu_name = "ppc/e500mc",
		.profiler_kind = PROFILER_FSL_EMB,
		.platform_name = "ppce5500",
		.machine_check_report = mcsr_report_e500mc,
	},
	{
		// Matches every processor, so identification never fails.
		.version_mask = 0,
		.version_value = 0,
		.core_name = "(generic E500 PPC)",
		.core_features = E500_CORE_FTRS,
		.user_features = E500_USER_FTRS,
		.mmu_feature_bits = MMU_FTR_TYPE_FSL_E,
		.icache_line = 32,
		.dcache_line = 32,
		.platform_name = "powerpc",
		.machine_check_report = mcsr_report_e500,
	},
};

// The writable copy of the matching row. The table itself is constant, while the copy may take
// over counter details from an earlier identification.
static struct cpu_spec the_cpu_spec;
struct cpu_spec *cur_cpu_spec;
const char *base_platform_name;

// Finds the row for a PVR, copies it to the_cpu_spec and runs the core's set-up. The offset is the
// distance between where the data lies now and its link address, so each global is reached by
// adding it; early_cpu_setup passes 0. The result points into the table, not at the merged copy.
struct cpu_spec *cpu_identify(unsigned long offset, unsigned int pvr)
{
	const struct cpu_spec *table = (const struct cpu_spec *)((unsigned long)cpu_table + offset);
	struct cpu_spec *row = nullptr;
	for (unsigned i = 0; i < CPU_TABLE_ROWS; i++) {
		// For PVR 0x80210022 the masked value is 0x80210000, which selects the second row. The
		// zero mask of the last row turns the test into 0 == 0, so row is set when the loop ends.
		if ((pvr & table[i].version_mask) == table[i].version_value) {
			row = (struct cpu_spec *)&table[i];
			break;
		}
	}

	struct cpu_spec *t = (struct cpu_spec *)((unsigned long)&the_cpu_spec + offset);
	// Saved before the copy is overwritten. On the first call its counter count is 0 only because
	// early_cpu_setup clears the uninitialised data beforehand; clearing it after identification
	// would wipe the result.
	struct cpu_spec old = *t;
	*t = *row;
	// A later identification with the generic row keeps what is known of the
	// real core's performance counters.
	if (old.counter_count && !t->counter_count) {
		t->counter_count = old.counter_count;
		t->counter_kind = old.counter_kind;
		t->profiler_kind = old.profiler_kind;
		for (unsigned i = 0; i < 3; i++)
			t->profiler_words[i] = old.profiler_words[i];
		// Without an earlier name the new row's own entry stands, even if that is null.
		if (old.profiler_cpu_name)
			t->profiler_cpu_name = old.profiler_cpu_name;
	}

	*(struct cpu_spec **)((unsigned long)&cur_cpu_spec + offset) = &the_cpu_spec;
	// The first identification fixes the platform name; later ones leave it alone.
	const char **bpn = (const char **)((unsigned long)&base_platform_name + offset);
	if (!*bpn)
		*bpn = row->platform_name;
	// The catch-all row has no set-up routine. The others get the table row, so counter details
	// carried over into the copy are not visible to them through this argument.
	if (row->core_setup)
		row->core_setup(offset, row);
	return row;
}

EXPORT_SYMBOL(cur_cpu_spec);
}
