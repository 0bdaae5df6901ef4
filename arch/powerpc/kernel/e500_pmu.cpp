// orvane:host-build
// The e500 family's performance-monitor description: its generic and
// cache event codes and the translation that marks the restricted events
// (the ones with a threshold), registered at start-up on cores that have
// the monitor.
#include <asm/perf_fsl_emb.h>
#include <asm/pmr-hw.h>
#include <asm/cputable.h>
#include <orvane/errno.h>
#include <orvane/init.h>
#include <orvane/perf_event.h>
#include <orvane/string.h>

namespace {

// In the order of the generic event numbers: cycles, instructions, cache
// references (no such event), cache misses, branches, branch misses.
constinit const int e500_generic_events[PERF_COUNT_HW_MAX] = {1, 2, 0, 41, 12, 15};

constexpr int X = FSL_EMB_CACHE_INVALID;

// (access, miss) codes for read, write and prefetch of each cache, in the
// order of the cache numbers; 0: not counted, X: no such combination.
constinit const int e500_cache_events[FSL_EMB_CACHE_TYPES][FSL_EMB_CACHE_OPS][FSL_EMB_CACHE_RESULTS] = {
	{{27, 0}, {28, 0}, {29, 0}}, // L1 data
	{{2, 60}, {X, X}, {0, 0}},   // L1 instruction
	{{0, 0}, {0, 0}, {0, 0}},    // last level
	{{26, 66}, {X, X}, {X, X}},  // data TLB
	{{0, 0}, {0, 0}, {0, 0}},    // instruction TLB
	{{12, 15}, {X, X}, {X, X}},  // branch prediction
};

// Events 76-81 compare against a threshold and run only on the
// restricted counters.
constexpr u32 E500_THRESHOLD_FIRST = 76, E500_THRESHOLD_LAST = 81;

} // namespace

extern "C" {

u64 e500_xlate_event(u64 event_id)
{
	u32 event_low = (u32)event_id;
	u32 threshold = (u32)(event_id >> 32) & PMLCB_THRESHOLD_MASK;
	if (event_low >= fsl_emb_event_limit)
		return 0;
	if (event_low >= E500_THRESHOLD_FIRST && event_low <= E500_THRESHOLD_LAST)
		return (u64)threshold << 32 | FSL_EMB_EVENT_VALID | FSL_EMB_EVENT_RESTRICTED;
	if (threshold)
		return 0;
	return FSL_EMB_EVENT_VALID;
}

struct fsl_emb_pmu e500_pmu = {
	.name = "e500 family",
	.n_counter = 4,
	.n_restricted = 2,
	.xlate_event = e500_xlate_event,
	.n_generic = PERF_COUNT_HW_MAX,
	.generic_events = e500_generic_events,
	.cache_events = e500_cache_events,
};

int e500_pmu_init(void)
{
	const char *type = cur_cpu_spec ? cur_cpu_spec->profiler_cpu_name : nullptr;
	if (!type)
		return -ENODEV;
	if (!strcmp(type, "ppc/e500mc"))
		fsl_emb_event_limit = 256;
	else if (strcmp(type, "ppc/e500"))
		return -ENODEV;
	// Without the registers (the emulated board) there is no description:
	// hardware events fail to open instead of faulting.
	if (!pmr_hw_present())
		return -ENODEV;
	return fsl_emb_pmu_register(&e500_pmu);
}
early_initcall(e500_pmu_init);
}
