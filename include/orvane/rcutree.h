// include/orvane/rcutree.h: the grace-period records of the two flavours,
// one tree node (the root) and one processor each.
#pragma once
#include <orvane/rcupdate.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>

// Segments of a processor's callback list, each ended by a tail pointer.
enum {
	RCU_DONE_TAIL,       // grace period over: ready to invoke
	RCU_WAIT_TAIL,       // waiting for the current grace period
	RCU_NEXT_READY_TAIL, // ready for the next grace period
	RCU_NEXT_TAIL,       // newly queued
	RCU_NEXT_SIZE
};

#define RCU_FQS_IDLE 0
#define RCU_FQS_INIT 1
#define RCU_FQS_ALLOWED 3

// Ticks from the start of a grace period until quiescent states are
// forced, and after a forcing run until the next.
#define RCU_FORCE_DELAY 3
#define RCU_FORCE_BACKOFF 3000

#define RCU_CPU_UP_PREPARE 3
#define RCU_CPU_UP_PREPARE_FROZEN 19

extern "C" {
struct rcu_cpu_state;

struct rcu_tree_node {
	spinlock_t lock;
	u32 gp_number;
	u32 completed;
	u32 qs_mask;
	u32 qs_mask_init;
	u32 group_mask;
	u32 group_low;
	u32 group_high;
	u8 group_number;
	u8 level;
	struct rcu_tree_node *parent;
	struct list_head blocked_tasks[2]; // preemptible readers: always empty here
};

struct rcu_flavour {
	struct rcu_tree_node root;
	struct rcu_tree_node *level_nodes[1];
	int level_count[1];
	struct rcu_cpu_state *cpu_data;
	u8 fqs_state;
	u32 gp_number;
	u32 completed; // equal to gp_number: no grace period in progress
	spinlock_t onoff_lock;
	u32 force_deadline;
	u32 force_count;
};

struct rcu_cpu_state {
	u32 completed_seen;
	u32 gp_seen;
	u32 qs_completed_snap;
	u8 passed_qs;
	u8 qs_pending;
	u8 online;
	u8 preemptible;
	struct rcu_tree_node *node;
	u32 group_mask;
	struct rcu_callback *cb_list;
	struct rcu_callback **cb_tails[RCU_NEXT_SIZE];
	u32 cb_count;
	u32 cb_count_at_force;
	u32 force_count_snap;
	u32 batch_limit;
	u32 cpu;
};

extern struct rcu_flavour rcu_sched_flavour, rcu_bh_flavour;
extern struct rcu_cpu_state rcu_sched_cpu, rcu_bh_cpu;

// Tunables: "rcutree.blimit", "rcutree.qhimark", "rcutree.qlowmark".
extern int rcu_blimit, rcu_qhimark, rcu_qlowmark;

// Whether the processor has work for the flavour.
int rcu_pending_check(struct rcu_flavour *fl, struct rcu_cpu_state *cs);
struct softirq_action;
void rcu_softirq_handler(struct softirq_action *unused);
int rcu_cpu_callback(void *nb, unsigned long action, void *hcpu);
}

// A quiescent state of the flavour's processor.
static inline void rcu_note_qs(struct rcu_cpu_state *cs)
{
	cs->qs_completed_snap = cs->completed_seen;
	barrier();
	cs->passed_qs = 1;
}

extern "C" {
struct rcu_callback;
// The queue's own steps, shared with the barriers.
void rcu_queue_callback(struct rcu_callback *head, void (*func)(struct rcu_callback *), struct rcu_flavour *fl);
void rcu_process_flavour(struct rcu_flavour *fl, struct rcu_cpu_state *cs);
}
