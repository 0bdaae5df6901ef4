// include/orvane/irqdesc.h: the per-line descriptor, the installed actions
// and the descriptor table.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/spinlock.h>
#include <orvane/list.h>
#include <orvane/irqreturn.h>
#include <orvane/wait.h> // thread_waitq: tasks waiting for a line's threads
#include <orvane/timer.h>

#define NR_IRQS 512
#define NR_IRQS_LEGACY 16

// Trigger bits (status and action flags alike).
#define IRQ_TYPE_NONE 0x0u
#define IRQ_TYPE_EDGE_RISING 0x1u
#define IRQ_TYPE_EDGE_FALLING 0x2u
#define IRQ_TYPE_EDGE_BOTH 0x3u
#define IRQ_TYPE_LEVEL_HIGH 0x4u
#define IRQ_TYPE_LEVEL_LOW 0x8u
#define IRQ_TYPE_LEVEL_MASK 0xcu
#define IRQ_TYPE_SENSE_MASK 0xfu

// Status bits.
#define IRQ_INPROGRESS 0x100u
#define IRQ_DISABLED 0x200u
#define IRQ_PENDING 0x400u
#define IRQ_REPLAY 0x800u
#define IRQ_AUTODETECT 0x1000u
#define IRQ_WAITING 0x2000u
#define IRQ_LEVEL 0x4000u
#define IRQ_MASKED 0x8000u
#define IRQ_PER_CPU 0x10000u
#define IRQ_NOPROBE 0x20000u
#define IRQ_NOREQUEST 0x40000u
#define IRQ_NOAUTOEN 0x80000u
#define IRQ_WAKE_ARMED 0x100000u
#define IRQ_NO_BALANCE 0x400000u
#define IRQ_SPURIOUS_OFF 0x800000u
#define IRQ_SUSPEND_OFF 0x4000000u
#define IRQ_ONE_SHOT 0x8000000u
#define IRQ_NESTED 0x10000000u

// Action thread_flags bits.
#define IRQTF_RUNTHREAD 0
#define IRQTF_DIED 1
#define IRQTF_WARNED 2

extern "C" {
struct irq_desc;
struct irq_chip;
struct task_struct;
struct msi_entry;

typedef void (*irq_flow_handler_t)(unsigned int irq, struct irq_desc *desc);
typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_cookie);


struct irq_action_entry {
	irq_handler_t handler;
	u32 flags;
	const char *name;
	void *dev_cookie;
	struct irq_action_entry *next;
	u32 irq;
	void *proc_dir;
	irq_handler_t thread_handler;
	struct task_struct *thread;
	unsigned long thread_flags;
	u32 thread_mask;
};

struct irq_desc {
	u32 number;
	void *entropy_state;
	u32 *kstat_irqs;
	irq_flow_handler_t handle_irq;
	struct irq_chip *chip;
	struct msi_entry *msi;
	void *handler_data;
	void *chip_data;
	struct irq_action_entry *action;
	u32 status;
	u32 depth;
	u32 wake_depth;
	u32 count;
	u32 last_unhandled;
	u32 unhandled;
	spinlock_t lock;
	atomic_t threads_active;
	u32 forced_mask;
	struct waitqueue_head thread_waitq;
	void *proc_dir;
	const char *name;
};

extern int nr_irqs;
extern struct irq_desc **irq_desc_table;
extern struct irq_desc irq_desc_legacy[NR_IRQS_LEGACY];
extern spinlock_t irq_desc_alloc_lock;

struct irq_desc *irq_to_desc(unsigned int irq);
struct irq_desc *irq_to_desc_alloc(unsigned int irq, int node);
unsigned int kstat_irqs_cpu(unsigned int irq, int cpu);
irqreturn_t irq_run_actions(unsigned int irq, struct irq_action_entry *action);
void irq_flow_bad(unsigned int irq, struct irq_desc *desc);
void irq_ack_bad(unsigned int irq);
void irq_dynamic_init(unsigned int irq);
void irq_dynamic_init_keep(unsigned int irq);
void irq_dynamic_cleanup(unsigned int irq);
void irq_dynamic_cleanup_keep(unsigned int irq);
int irq_desc_boot_init(void);
void irq_lock_class_init_stub(void);

// The spurious-interrupt detector's side (its own subsystem): flow handlers
// hand it every result unless noirqdebug is set.
extern int noirqdebug;
void irq_note_result(unsigned int irq, struct irq_desc *desc, irqreturn_t result);
// 0 off, 1 unclaimed events try the other lines, 2 also polls them.
extern int irqfixup;
// Bogus-result reports still allowed.
extern int bad_irq_reports;
// 1 when one of the line's shared actions handled an event.
int irq_try_one(unsigned int irq, struct irq_desc *desc);
// The poll of lines switched off as stuck; armed once a line is.
void irq_poll_spurious(unsigned long data);
extern struct timer spurious_poll_timer;
}
