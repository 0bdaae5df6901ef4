// include/orvane/interrupt.h: what drivers call to attach handlers to lines,
// and the deferred work (softirqs, tasklets) that handlers hand off.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/irqdesc.h>
#include <orvane/hardirq.h>

// Action flags; bits 0-3 are the trigger type.
#define IRQF_TRIGGER_MASK 0xfu
#define IRQF_DISABLED 0x20u
#define IRQF_ENTROPY 0x40u
#define IRQF_SHARED_LINE 0x80u
#define IRQF_PER_CPU 0x400u
#define IRQF_NO_BALANCE 0x800u
#define IRQF_POLL_FIXUP 0x1000u
#define IRQF_ONE_SHOT 0x2000u
#define IRQF_NO_SUSPEND 0x4000u
#define IRQF_FORCE_RESUME 0x8000u

enum {
	HI_SOFTIRQ = 0,
	TIMER_SOFTIRQ,
	NET_TX_SOFTIRQ,
	NET_RX_SOFTIRQ,
	BLOCK_SOFTIRQ,
	BLOCK_IOPOLL_SOFTIRQ,
	TASKLET_SOFTIRQ,
	SCHED_SOFTIRQ,
	HRTIMER_SOFTIRQ,
	RCU_SOFTIRQ,
	NR_SOFTIRQS
};

// Tasklet state bits.
#define TASKLET_STATE_SCHED 0
#define TASKLET_STATE_RUN 1
#define TASKLET_STATE_PENDING 2

extern "C" {
[[nodiscard]] int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_handler,
				       unsigned long flags, const char *name, void *dev_cookie);
int setup_irq(unsigned int irq, struct irq_action_entry *action);
void free_irq(unsigned int irq, void *dev_cookie);
struct device;
// A handler freed when the device's driver detaches (a managed resource).
[[nodiscard]] int devm_request_threaded_irq(struct device *dev, unsigned int irq, irq_handler_t handler,
					    irq_handler_t thread_fn, unsigned long irqflags, const char *devname,
					    void *dev_id);
void devm_free_irq(struct device *dev, unsigned int irq, void *dev_id);
void remove_irq(unsigned int irq, struct irq_action_entry *action);
void disable_irq_nosync(unsigned int irq);
void disable_irq(unsigned int irq);
void enable_irq(unsigned int irq);
void synchronize_irq(unsigned int irq);
int set_irq_wake(unsigned int irq, unsigned int on);
int irq_can_request(unsigned int irq, unsigned long flags);
void irq_thread_exit_check(void);
// Interrupt actions that have a thread.
extern int irq_threads_alive;
// Suspend-time forms of the depth changes, and the plain ones under the lock.
void irq_depth_disable(struct irq_desc *desc, unsigned int irq, bool suspend);
void irq_depth_enable(struct irq_desc *desc, unsigned int irq, bool resume);

struct softirq_action {
	void (*action)(struct softirq_action *);
};

struct softirq_thread_slot {
	u32 nr;
	u32 cpu;
	struct task_struct *task;
	u32 running;
};

// The processor's interrupt statistics: the pending vectors.
struct irq_cpustat {
	u32 softirq_pending;
};
extern struct irq_cpustat irq_stat;

struct kernel_stat {
	u32 softirqs[NR_SOFTIRQS];
};
extern struct kernel_stat per_cpu__kstat;

extern struct softirq_action softirq_vector[NR_SOFTIRQS];
extern u32 softirq_running_mask;
extern struct softirq_thread_slot softirq_thread_slot[NR_SOFTIRQS];
extern int softirq_preemption;
extern struct list_head softirq_work_list[NR_SOFTIRQS];
extern const char *const softirq_to_name[NR_SOFTIRQS];

void softirq_register_action(int nr, void (*action)(struct softirq_action *));
void softirq_raise_and_wake(unsigned int nr);
void softirq_raise(unsigned int nr);
// The running task is one of the softirq threads.
int softirq_thread_running(void);
void __send_remote_softirq(struct list_head *entry, int cpu, int this_cpu, int nr);
void send_remote_softirq(struct list_head *entry, int cpu, int nr);
void softirq_run_pending(void);
void softirq_pending_idle_warn(void);
void otk_dump_softirq_vec(void);
void softirq_boot_init(void);
int softirq_threads_cpu_callback(void *nb, unsigned long action, void *hcpu);
int softirq_threads_start(void);
// Handler of the "softirq-preempt=" boot option.
int softirq_preempt_setup(char *str);

struct tasklet {
	struct tasklet *next;
	unsigned long state;
	atomic_t count;
	void (*func)(unsigned long);
	unsigned long data;
};

void tasklet_init(struct tasklet *t, void (*func)(unsigned long), unsigned long data);
void __tasklet_schedule(struct tasklet *t);
void __tasklet_hi_schedule(struct tasklet *t);
void __tasklet_hi_schedule_first(struct tasklet *t);
void tasklet_enable(struct tasklet *t);
void tasklet_hi_enable(struct tasklet *t);
void tasklet_kill(struct tasklet *t);
}

[[nodiscard]] static inline int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
					    const char *name, void *dev)
{
	return request_threaded_irq(irq, handler, nullptr, flags, name, dev);
}
[[nodiscard]] static inline int devm_request_irq(struct device *dev, unsigned int irq, irq_handler_t handler,
						 unsigned long flags, const char *name, void *dev_id)
{
	return devm_request_threaded_irq(dev, irq, handler, nullptr, flags, name, dev_id);
}
static inline u32 local_softirq_pending(void) { return irq_stat.softirq_pending; }

static inline void tasklet_schedule(struct tasklet *t)
{
	if (!(__atomic_fetch_or(&t->state, 1UL << TASKLET_STATE_SCHED, __ATOMIC_SEQ_CST) & (1UL << TASKLET_STATE_SCHED)))
		__tasklet_schedule(t);
}
static inline void tasklet_hi_schedule(struct tasklet *t)
{
	if (!(__atomic_fetch_or(&t->state, 1UL << TASKLET_STATE_SCHED, __ATOMIC_SEQ_CST) & (1UL << TASKLET_STATE_SCHED)))
		__tasklet_hi_schedule(t);
}
static inline void tasklet_disable_nosync(struct tasklet *t) { atomic_inc(&t->count); smp_mb(); }
static inline void tasklet_disable(struct tasklet *t) { tasklet_disable_nosync(t); }

// The exit's test in line: with no interrupt thread alive the dying task
// is none of them, and the search through every descriptor is not made.
static inline void irq_thread_exit_test(void)
{
	if (__atomic_load_n(&irq_threads_alive, __ATOMIC_RELAXED))
		irq_thread_exit_check();
}
