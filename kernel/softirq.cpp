// Softirqs: ten vectors, each with its own thread; with softirq preemption
// off, pending vectors also run inline on the way out of the last interrupt
// level. Tasklets ride on two of the vectors. Also the interrupt-context
// count that the entry code moves.
#include <orvane/notifier.h>
#include <orvane/interrupt.h>
#include <orvane/hardirq.h>
#include <orvane/irqflags.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/bitops.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/kstrtox.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/kthread.h>
#include <orvane/sched.h>
#include <orvane/wait.h>
#include <orvane/timer.h>
#include <orvane/rcupdate.h>

extern "C" {

// Raising a vector sets its bit in irq_stat.softirq_pending and wakes its thread. That thread or
// an inline run, entered on leaving an interrupt or a bottom-half-disabled section, clears the bit
// and calls the registered action; softirq_running_mask keeps the two out of the same vector at
// once. Both masks need interrupts disabled while they change. Tasklets wait on two lists drained
// by the HI and TASKLET actions, so softirq_boot_init must run before the first one is queued.
struct irq_cpustat irq_stat;
struct kernel_stat per_cpu__kstat;
struct softirq_action softirq_vector[NR_SOFTIRQS];
u32 softirq_running_mask;
struct softirq_thread_slot softirq_thread_slot[NR_SOFTIRQS];
int softirq_preemption = 1;
struct list_head softirq_work_list[NR_SOFTIRQS];
EXPORT_SYMBOL(irq_stat);
EXPORT_SYMBOL(softirq_preemption);

const char *const softirq_to_name[NR_SOFTIRQS] = {"HI", "TIMER", "NET_TX", "NET_RX", "BLOCK",
						  "BLOCK_IOPOLL", "TASKLET", "SCHED", "HRTIMER", "RCU"};
static const char *const softirq_thread_names[NR_SOFTIRQS] = {
	"high", "timer", "net-tx", "net-rx", "block", "block-iopoll", "tasklet", "sched", "hrtimer", "rcu"};

// Limits one inline run to 20 passes; what is still pending after the twentieth goes to the
// threads instead of holding the processor.
constexpr int SOFTIRQ_RESTART_BUDGET = 20;

struct tasklet_head {
	struct tasklet *head;
	// Address of the link the next append writes: the last tasklet's next field, or head itself
	// when the list is empty.
	struct tasklet **tail;
};
static struct tasklet_head tasklet_vec;
static struct tasklet_head tasklet_hi_vec;

void softirq_register_action(int nr, void (*action)(struct softirq_action *))
{
	softirq_vector[nr].action = action;
}

static void softirq_wake_thread(unsigned int nr)
{
	struct task_struct *t = softirq_thread_slot[nr].task;
	if (t && !task_is_runnable(t))
		wake_up_process(t);
}

// Callers need interrupts disabled: the bit is set by read-modify-write, and an interrupt raising
// another vector in between would lose its bit.
void softirq_raise_and_wake(unsigned int nr)
{
	irq_stat.softirq_pending |= 1u << nr;
	softirq_wake_thread(nr);
}

void softirq_raise(unsigned int nr)
{
	irqsave_scope irqs;
	softirq_raise_and_wake(nr);
}

// Needs interrupts disabled, as send_remote_softirq has them. An entry added to a non-empty list
// brings no raise of its own, so the vector's action has to drain the whole list.
void __send_remote_softirq(struct list_head *entry, int cpu, int this_cpu, int nr)
{
	struct list_head *head = &softirq_work_list[nr];
	bool was_empty = list_empty(head);
	list_add_tail(entry, head);
	if (was_empty)
		softirq_raise_and_wake((unsigned int)nr);
}

void send_remote_softirq(struct list_head *entry, int cpu, int nr)
{
	irqsave_scope irqs;
	__send_remote_softirq(entry, cpu, 0, nr);
}

// Visits the pending vectors only: before their threads exist every
// bottom-half enable lands here with the same bits still set.
static void softirq_wake_pending(void)
{
	// Each step drops the lowest set bit: 0b1010 wakes thread 1, becomes 0b1000, wakes thread 3
	// and ends at 0.
	for (u32 pending = irq_stat.softirq_pending; pending; pending &= pending - 1)
		softirq_wake_thread((unsigned int)__ffs(pending));
}

// Offers the processor to a higher-priority task between vectors.
static void softirq_cond_resched(void) { cond_resched_softirq_context(); }

void softirq_run_pending(void)
{
	if (softirq_preemption) {
		if (irq_stat.softirq_pending)
			softirq_wake_pending();
		return;
	}
	// The raised count makes in_interrupt() true, so an interrupt ending during an action does not
	// start a second inline run.
	preempt_count_add(SOFTIRQ_OFFSET);
	int budget = SOFTIRQ_RESTART_BUDGET;
	for (;;) {
		// Taken and cleared before the actions run: a raise made meanwhile sets the bit afresh and
		// is found by a later pass.
		u32 pending = irq_stat.softirq_pending;
		irq_stat.softirq_pending = 0;
		u32 restart = ~0u;
		for (unsigned int nr = 0; nr < NR_SOFTIRQS; nr++) {
			u32 bit = 1u << nr;
			if (!(pending & bit))
				continue;
			if (softirq_running_mask & bit) {
				// Its thread has it; the thread sees the pending bit again.
				restart &= ~bit;
				irq_stat.softirq_pending |= bit;
				continue;
			}
			softirq_running_mask |= bit;
			per_cpu__kstat.softirqs[nr]++;
			local_irq_enable();
			if (softirq_vector[nr].action)
				softirq_vector[nr].action(&softirq_vector[nr]);
			rcu_note_bh_quiescent(0);
			softirq_cond_resched();
			local_irq_disable();
			softirq_running_mask &= ~bit;
		}
		budget--;
		if ((irq_stat.softirq_pending & restart & ~softirq_running_mask) && budget > 0)
			continue;
		local_irq_disable();
		if (!irq_stat.softirq_pending)
			break;
		// Bits put back because a thread holds their vector use up passes too, so the loop stays
		// bounded while that thread is unfinished; at budget 0 the threads are woken for the rest.
		if (budget > 0)
			continue;
		softirq_wake_pending();
		break;
	}
	preempt_count_add(-SOFTIRQ_OFFSET);
}

// The platform's softirq entry: only outside interrupt context.
static void softirq_entry(void)
{
	if (in_interrupt())
		return;
	irqsave_scope irqs;
	if (irq_stat.softirq_pending)
		softirq_run_pending();
}

// The tick never stops in this system, so leaving idle needs nothing yet.
static void tick_idle_exit(void) {}

void hardirq_enter(void)
{
	bool was_in_interrupt = in_interrupt();
	preempt_count_add(HARDIRQ_OFFSET);
	if (!was_in_interrupt)
		tick_idle_exit();
}

// The count drops first, so in_interrupt() describes the context returned to. After a nested
// interrupt, or one that hit a bottom-half-disabled section, nothing starts here and the bits wait
// for the outer exit or enable.
void hardirq_exit(void)
{
	preempt_count_add(-HARDIRQ_OFFSET);
	if (!in_interrupt() && irq_stat.softirq_pending)
		softirq_entry();
}

void local_bh_disable(void) { preempt_count_add(SOFTIRQ_OFFSET); }

void local_bh_enable(void)
{
	// Stay non-preemptible (one below the softirq step) while running them.
	preempt_count_add(-(SOFTIRQ_OFFSET - 1));
	if (!in_interrupt() && irq_stat.softirq_pending)
		softirq_entry();
	preempt_count_add(-1);
}
EXPORT_SYMBOL(local_bh_enable);

void local_bh_enable_ip(unsigned long ip) { local_bh_enable(); }

// Drops the count without looking at the pending vectors; one raised in the section waits for its
// thread or a later exit or enable.
void _local_bh_enable(void)
{
	WARN_ON_ONCE(!irqs_disabled());
	preempt_count_add(-SOFTIRQ_OFFSET);
}

// True in a softirq vector's own thread.
int softirq_thread_running(void) { return (get_current()->extra_flags & XF_DEFERRED_OR_SOFTIRQ) != 0; }

// Softirq threads: one per vector.
static int softirq_thread(void *data)
{
	struct softirq_thread_slot *slot = (struct softirq_thread_slot *)data;
	static const struct sched_param param = {.sched_priority = 49};
	u32 bit = 1u << slot->nr;

	sched_setscheduler_kernel(get_current(), SCHED_FIFO, &param);
	get_current()->extra_flags |= XF_DEFERRED_OR_SOFTIRQ;
	// The state is set before the pending bit is tested, so a wake-up arriving between the test
	// and schedule() makes the thread runnable again instead of being lost.
	set_current_state(TASK_INTERRUPTIBLE);
	while (!kthread_should_stop()) {
		if (!(irq_stat.softirq_pending & bit)) {
			schedule();
			if (kthread_should_stop())
				break;
		}
		set_current_state(TASK_RUNNING);
		slot->running = 1;
		while (irq_stat.softirq_pending & bit) {
			if (slot->cpu != 0)
				goto wait_to_die;
			local_irq_disable();
			if (softirq_running_mask & bit) {
				// An inline run of this vector was interrupted: let it finish.
				local_irq_enable();
				set_current_state(TASK_INTERRUPTIBLE);
				schedule();
				set_current_state(TASK_RUNNING);
				continue;
			}
			// Claims the vector and clears its bit before the action: a raise made while it runs
			// sets the bit again, and the inner loop goes round once more.
			softirq_running_mask |= bit;
			irq_stat.softirq_pending &= ~bit;
			local_bh_disable();
			local_irq_enable();
			if (softirq_vector[slot->nr].action)
				softirq_vector[slot->nr].action(&softirq_vector[slot->nr]);
			rcu_note_bh_quiescent((int)slot->cpu);
			// The rescheduling point is for code inside the bottom-half
			// section: after leaving it, it would leave it twice.
			softirq_cond_resched();
			local_irq_disable();
			// Released before local_bh_enable(), whose inline run can then take this vector if it
			// was raised again.
			softirq_running_mask &= ~bit;
			local_bh_enable();
			local_irq_enable();
		}
		set_current_state(TASK_INTERRUPTIBLE);
		slot->running = 0;
	}
	set_current_state(TASK_RUNNING);
	return 0;

wait_to_die:
	set_current_state(TASK_INTERRUPTIBLE);
	while (!kthread_should_stop()) {
		schedule();
		set_current_state(TASK_INTERRUPTIBLE);
	}
	set_current_state(TASK_RUNNING);
	return 0;
}

// Tasklets.
static void tasklet_queue(struct tasklet_head *list, struct tasklet *t, unsigned int nr)
{
	irqsave_scope irqs;
	// The caller must have set TASKLET_STATE_SCHED already; with the bit clear, nothing is queued.
	if (!test_bit(TASKLET_STATE_SCHED, &t->state))
		return;
	t->next = nullptr;
	*list->tail = t;
	list->tail = &t->next;
	softirq_raise_and_wake(nr);
}

void __tasklet_schedule(struct tasklet *t) { tasklet_queue(&tasklet_vec, t, TASKLET_SOFTIRQ); }
EXPORT_SYMBOL(__tasklet_schedule);
void __tasklet_hi_schedule(struct tasklet *t) { tasklet_queue(&tasklet_hi_vec, t, HI_SOFTIRQ); }
EXPORT_SYMBOL(__tasklet_hi_schedule);
void __tasklet_hi_schedule_first(struct tasklet *t) { __tasklet_hi_schedule(t); }

void tasklet_init(struct tasklet *t, void (*func)(unsigned long), unsigned long data)
{
	t->next = nullptr;
	t->state = 0;
	atomic_set(&t->count, 0);
	t->func = func;
	t->data = data;
}
EXPORT_SYMBOL(tasklet_init);

// Each call takes one from count: from 2, the first returns at 1 and the second reaches 0. Only
// then is a tasklet that tasklet_run_list marked TASKLET_STATE_PENDING queued again, unless it has
// been scheduled in the meantime.
static void tasklet_enable_on(struct tasklet_head *list, struct tasklet *t, unsigned int nr)
{
	if (!atomic_dec_and_test(&t->count))
		return;
	if (test_and_clear_bit(TASKLET_STATE_PENDING, &t->state) && !test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		tasklet_queue(list, t, nr);
}

void tasklet_enable(struct tasklet *t) { tasklet_enable_on(&tasklet_vec, t, TASKLET_SOFTIRQ); }
void tasklet_hi_enable(struct tasklet *t) { tasklet_enable_on(&tasklet_hi_vec, t, HI_SOFTIRQ); }

void tasklet_kill(struct tasklet *t)
{
	if (in_interrupt())
		printk("Attempt to kill tasklet from interrupt\n");
	// Goes on until this call is the one that sets the scheduled bit. It sleeps a millisecond at a
	// time, so the caller must be able to sleep.
	while (test_and_set_bit(TASKLET_STATE_SCHED, &t->state)) {
		do
			msleep(1);
		while (test_bit(TASKLET_STATE_SCHED, &t->state));
	}
	clear_bit(TASKLET_STATE_SCHED, &t->state);
}
EXPORT_SYMBOL(tasklet_kill);

static void tasklet_run_list(struct tasklet_head *list)
{
	struct tasklet *t;
	{
		// Detaches the whole list with interrupts disabled; tasklets queued from now on start a
		// fresh list and raise the vector again.
		irqsave_scope irqs;
		t = list->head;
		list->head = nullptr;
		list->tail = &list->head;
	}
	while (t) {
		// Read before the function runs, since t can be queued again from then on and its next
		// field rewritten.
		struct tasklet *next = t->next;
		t->next = nullptr;
		if (atomic_read(&t->count)) {
			// Disabled: tasklet_enable queues it again.
			__atomic_store_n(&t->state, 1UL << TASKLET_STATE_PENDING, __ATOMIC_SEQ_CST);
		} else {
			// Cleared before the call, so that a schedule made during the function is kept and
			// leads to another run.
			WARN_ON(!test_and_clear_bit(TASKLET_STATE_SCHED, &t->state));
			t->func(t->data);
		}
		t = next;
	}
}

static void tasklet_action(struct softirq_action *a) { tasklet_run_list(&tasklet_vec); }
static void tasklet_hi_action(struct softirq_action *a) { tasklet_run_list(&tasklet_hi_vec); }

void softirq_pending_idle_warn(void)
{
	static int warned;
	if (warned < 10) {
		printk(KERN_ERR "NOHZ: local_softirq_pending %02x\n", irq_stat.softirq_pending);
		warned++;
	}
}

void otk_dump_softirq_vec(void)
{
	char scratch[64];
	for (unsigned int nr = 0; nr < NR_SOFTIRQS; nr++)
		snprintf(scratch, sizeof(scratch), "%pS", (void *)softirq_vector[nr].action);
}
EXPORT_SYMBOL(otk_dump_softirq_vec);

void softirq_boot_init(void)
{
	// An empty list has its tail at its own head; with a null tail, the first tasklet_queue would
	// write through a null pointer.
	tasklet_vec.head = nullptr;
	tasklet_vec.tail = &tasklet_vec.head;
	tasklet_hi_vec.head = nullptr;
	tasklet_hi_vec.tail = &tasklet_hi_vec.head;
	for (unsigned int nr = 0; nr < NR_SOFTIRQS; nr++)
		INIT_LIST_HEAD(&softirq_work_list[nr]);
	softirq_register_action(TASKLET_SOFTIRQ, tasklet_action);
	softirq_register_action(HI_SOFTIRQ, tasklet_hi_action);
}

int softirq_threads_cpu_callback(void *nb, unsigned long action, void *hcpu)
{
	int cpu = (int)(unsigned long)hcpu;
	switch (action) {
	case CPU_UP_PREPARE:
	case CPU_UP_PREPARE | CPU_TASKS_FROZEN:
		// All slots are filled before a thread is created, as each thread is handed its slot and
		// reads nr and cpu from it.
		for (unsigned int nr = 0; nr < NR_SOFTIRQS; nr++) {
			softirq_thread_slot[nr].nr = nr;
			softirq_thread_slot[nr].cpu = (u32)cpu;
			softirq_thread_slot[nr].task = nullptr;
		}
		for (unsigned int nr = 0; nr < NR_SOFTIRQS; nr++) {
			struct task_struct *t = kthread_create(softirq_thread, &softirq_thread_slot[nr], "sirq-%s/%d",
							       softirq_thread_names[nr], cpu);
			if (IS_ERR(t)) {
				printk("ksoftirqd %d for %i failed\n", nr, cpu);
				return NOTIFY_BAD;
			}
			kthread_bind(t, (unsigned int)cpu);
			softirq_thread_slot[nr].task = t;
		}
		break;
	case CPU_ONLINE:
	case CPU_ONLINE | CPU_TASKS_FROZEN:
		for (unsigned int nr = 0; nr < NR_SOFTIRQS; nr++)
			if (softirq_thread_slot[nr].task)
				wake_up_process(softirq_thread_slot[nr].task);
		break;
	}
	return NOTIFY_OK;
}

// Plays both processor events by hand for processor 0: prepare creates and binds the threads,
// online wakes them.
int softirq_threads_start(void)
{
	if (softirq_threads_cpu_callback(nullptr, CPU_UP_PREPARE, (void *)0UL) == NOTIFY_BAD)
		BUG();
	softirq_threads_cpu_callback(nullptr, CPU_ONLINE, (void *)0UL);
	return 0;
}
early_initcall(softirq_threads_start);

int softirq_preempt_setup(char *str)
{
	if (!strcmp(str, "off")) {
		softirq_preemption = 0;
	} else {
		// Base 0 accepts decimal, octal or hex; a value of 0 acts like "off".
		softirq_preemption = (int)simple_strtol(str, nullptr, 0);
	}
	if (!softirq_preemption)
		printk("turning off softirq preemption!\n");
	return 1;
}
}
