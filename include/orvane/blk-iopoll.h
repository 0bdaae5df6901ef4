// include/orvane/blk-iopoll.h: I/O polling, a driver's budgeted completion
// processing from the I/O-poll softirq.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>

// State bits.
#define IOPOLL_F_SCHED 0   // scheduled (or disabled)
#define IOPOLL_F_DISABLE 1 // disabling: complete at the next full turn

extern "C" {
struct blk_iopoll;
struct softirq_action;
// Returns the work done, at most budget.
typedef int(blk_iopoll_fn)(struct blk_iopoll *iop, int budget);

// Embedded in a driver's structure.
struct blk_iopoll {
	struct list_head list;
	unsigned long state;
	unsigned long data;
	int weight;
	int max;
	blk_iopoll_fn *poll;
};

void blk_iopoll_init(struct blk_iopoll *iop, int weight, blk_iopoll_fn *poll_fn);
void blk_iopoll_enable(struct blk_iopoll *iop);
// Sleeps until the record is idle; not from atomic context.
void blk_iopoll_disable(struct blk_iopoll *iop);
// The driver set IOPOLL_F_SCHED itself first.
void blk_iopoll_sched(struct blk_iopoll *iop);
void __blk_iopoll_complete(struct blk_iopoll *iop);
void blk_iopoll_complete(struct blk_iopoll *iop);
// The I/O-poll softirq handler.
void blk_iopoll_run(struct softirq_action *h);
}
