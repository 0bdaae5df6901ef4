// include/orvane/hardirq.h: the interrupt-context count in the running
// task's stack record, and entering and leaving interrupt context.
#pragma once
#include <orvane/types.h>
#include <asm/thread_info.h>
// preempt_count_ptr: where the running context keeps its count.
#include <asm/preempt.h>

#define PREEMPT_OFFSET 0x1
#define SOFTIRQ_OFFSET 0x100

extern "C" {

void hardirq_enter(void);
void hardirq_exit(void);
void local_bh_disable(void);
void local_bh_enable(void);
void local_bh_enable_ip(unsigned long ip);
void _local_bh_enable(void);
}

static inline u32 preempt_count(void) { return (u32)*preempt_count_ptr(); }
static inline void preempt_count_add(s32 v)
{
	volatile s32 *p = preempt_count_ptr();
	*p = *p + v;
}
static inline u32 hardirq_count(void) { return preempt_count() & HARDIRQ_MASK; }
static inline u32 softirq_count(void) { return preempt_count() & SOFTIRQ_MASK; }
static inline bool in_interrupt(void) { return preempt_count() & IN_INTERRUPT_MASK; }
static inline bool in_irq(void) { return hardirq_count() != 0; }
static inline bool in_softirq(void) { return softirq_count() != 0; }
