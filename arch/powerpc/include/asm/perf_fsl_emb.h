// asm/perf_fsl_emb.h: the driver of the embedded performance monitor: the
// description of one core family (its counters, its event translation and
// tables) and the per-processor state.
#pragma once
#include <orvane/types.h>
#include <asm/pmr-regs.h>

extern "C" {
struct perf_event;
struct trap_frame;

// What a translated event code says about the event.
#define FSL_EMB_EVENT_VALID 0x1u
#define FSL_EMB_EVENT_RESTRICTED 0x2u
// Cache-event table values besides a code.
#define FSL_EMB_CACHE_UNSUPPORTED 0
#define FSL_EMB_CACHE_INVALID (-1)

#define FSL_EMB_CACHE_TYPES 6
#define FSL_EMB_CACHE_OPS 3
#define FSL_EMB_CACHE_RESULTS 2

struct fsl_emb_pmu {
	const char *name;
	int n_counter;    // counters in all
	int n_restricted; // of which this many take restricted events
	// Upper word: the PMLCb image; lower word: FSL_EMB_EVENT_* (0: invalid).
	u64 (*xlate_event)(u64 event_id);
	int n_generic;
	const int *generic_events;
	const int (*cache_events)[FSL_EMB_CACHE_OPS][FSL_EMB_CACHE_RESULTS];
};

struct fsl_emb_cpu_hw {
	int n_events;     // events on counters
	int disabled;     // frozen by the core's whole-monitor disable
	u8 pmcs_enabled;  // ppc_enable_pmcs has run
	struct perf_event *event[PMC_MAX_COUNTERS];
};

extern struct fsl_emb_cpu_hw fsl_emb_cpu_hw;
extern struct fsl_emb_pmu *fsl_emb_ppmu;
// Event numbers at or above this are invalid (128; 256 on the e500mc).
extern u32 fsl_emb_event_limit;

int fsl_emb_pmu_register(struct fsl_emb_pmu *pmu);
int e500_pmu_init(void);
int fsl_emb_pmu_event_init(struct perf_event *event);
void fsl_emb_pmu_freeze(void);
void fsl_emb_pmu_resume(void);
// The counter interrupt while an event owns the monitor.
void perf_event_overflow_handler(struct trap_frame *regs);
// The e500 family's event translation.
u64 e500_xlate_event(u64 event_id);
extern struct fsl_emb_pmu e500_pmu;
}
