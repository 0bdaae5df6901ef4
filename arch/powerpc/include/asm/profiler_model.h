// asm/profiler_model.h: the sampling profiler's view of a processor's
// performance monitor: the per-counter settings of the control files and
// the operations of a counter model.
#pragma once
#include <orvane/types.h>
#include <asm/pmr-regs.h>

extern "C" {
struct trap_frame;
struct profiler_ops;
struct superblock;
struct dentry;

// One counter's settings, as the control files show them (unsigned long
// is the board's 32-bit word, and what the number files take).
struct counter_config {
	unsigned long enabled;
	unsigned long event;     // event number
	unsigned long count;     // events per sample
	unsigned long kernel;    // count in supervisor mode
	unsigned long user;      // count in user mode
	unsigned long unit_mask;
};

struct profiler_sys_config {
	unsigned long enable_kernel;
	unsigned long enable_user;
};

struct pmc_model {
	int (*reg_setup)(struct counter_config *ctr, struct profiler_sys_config *sys, int num_counters);
	int (*cpu_setup)(struct counter_config *ctr);
	int (*start)(struct counter_config *ctr);
	int (*global_start)(struct counter_config *ctr);
	void (*stop)(void);
	void (*global_stop)(void);
	void *unused[2];
	void (*handle_interrupt)(struct trap_frame *regs, struct counter_config *ctr);
	int num_counters;
};

// The embedded monitor's model.
extern struct pmc_model emb_pmc_model;
int emb_pm_reg_setup(struct counter_config *ctr, struct profiler_sys_config *sys, int num_counters);
int emb_pm_cpu_setup(struct counter_config *ctr);
int emb_pm_start(struct counter_config *ctr);
void emb_pm_stop(void);
void emb_pm_interrupt(struct trap_frame *regs, struct counter_config *ctr);
// The model's state: what each counter is loaded with to overflow after
// its count, and whether samples are being taken.
extern u32 emb_pm_reset_value[PMC_MAX_COUNTERS];
extern u32 emb_pm_running;

// The glue the profiler core calls through its operations.
extern struct counter_config ppc_counter_config[PMC_MAX_COUNTERS];
extern struct profiler_sys_config ppc_sys_config;
int ppc_profiler_setup(void);
void ppc_profiler_shutdown(void);
int ppc_profiler_start(void);
void ppc_profiler_stop(void);
void ppc_profiler_interrupt(struct trap_frame *regs);
int ppc_profiler_create_files(struct superblock *sb, struct dentry *root);
void ppc_profiler_backtrace(struct trap_frame *const regs, unsigned int depth);
}
