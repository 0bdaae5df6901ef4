// In-kernel check of the interrupt core on the board: a software chip, a
// level line and a fast-EOI line, their actions, and a tasklet run inline
// on the way out of the interrupt level.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/errno.h>
#include <orvane/string.h>
#include <orvane/irq.h>
#include <orvane/interrupt.h>
#include <orvane/hardirq.h>

// Chip callbacks append their names to one shared log, and the check compares that log and the
// handler's count with the exact sequence expected. One line goes through the level flow, then
// through the fast-EOI flow while disabled; last, a tasklet is scheduled inside a hand-made
// interrupt level. The log must be emptied before each pass, since the callbacks only append.
static char chip_log[128];
static void note(const char *op)
{
	size_t n = strlen(chip_log);
	// The 2 leaves room for the space and the terminating zero. A word that does not fit is
	// dropped whole: at length 120 "mask" still goes in (126), "unmask" does not (128).
	if (n + strlen(op) + 2 < sizeof(chip_log)) {
		strcpy(chip_log + n, op);
		strcpy(chip_log + n + strlen(op), " ");
	}
}
static void sw_ack(unsigned int) { note("ack"); }
static void sw_mask(unsigned int) { note("mask"); }
static void sw_unmask(unsigned int) { note("unmask"); }
static void sw_eoi(unsigned int) { note("eoi"); }

static struct irq_chip sw_chip = {
	.name = "sw",
	.ack = sw_ack,
	.mask = sw_mask,
	.unmask = sw_unmask,
	.eoi = sw_eoi,
};

static int handled;
static bool irqs_off_in_handler;
static irqreturn_t sw_handler(int irq, void *cookie)
{
	handled++;
	irqs_off_in_handler = irqs_disabled();
	return IRQ_HANDLED;
}

static int tasklet_ran;
// Adds its argument, so with data 1 the sum counts the runs.
static void sw_tasklet(unsigned long data) { tasklet_ran += (int)data; }

static void deliver(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	local_irq_disable();
	hardirq_enter();
	desc->handle_irq(irq, desc);
	hardirq_exit();
}

static int irq_core(void)
{
	if (!irq_desc_table)
		irq_desc_boot_init();
	softirq_boot_init();
	const unsigned int irq = 100;
	if (!irq_to_desc_alloc(irq, 0))
		return -ENOMEM;
	irq_install_chip_and_flow(irq, &sw_chip, handle_level_irq);
	int cookie;
	int ret = request_irq(irq, sw_handler, IRQF_DISABLED, "sw", &cookie);
	if (ret)
		return ret;
	chip_log[0] = 0;
	deliver(irq);
	printk("irq_core: level %s(%d)\n", chip_log, handled);
	if (strcmp(chip_log, "mask ack unmask ") || handled != 1 || !irqs_off_in_handler)
		return -EIO;

	free_irq(irq, &cookie);
	irq_install_chip_and_flow(irq, &sw_chip, irq_flow_fasteoi);
	if (request_irq(irq, sw_handler, IRQF_DISABLED, "sw", &cookie))
		return -EIO;
	chip_log[0] = 0;
	// The log was emptied before this call, so it covers disable, delivery and enable together.
	// The count must stay at 1 from the level pass: the handler may not run while the line is
	// disabled.
	disable_irq(irq);
	deliver(irq);
	enable_irq(irq);
	printk("irq_core: disabled fasteoi %s(%d)\n", chip_log, handled);
	if (strcmp(chip_log, "mask eoi unmask ") || handled != 1)
		return -EIO;
	free_irq(irq, &cookie);

	// No softirq threads yet: with preemption off the tasklet runs inline.
	int saved = softirq_preemption;
	softirq_preemption = 0;
	struct tasklet t;
	tasklet_init(&t, sw_tasklet, 1);
	local_irq_disable();
	hardirq_enter();
	tasklet_schedule(&t);
	// Scheduling again before the first run must merge with it: the sum ends at 1, not 2.
	tasklet_schedule(&t);
	hardirq_exit();
	local_irq_disable();
	softirq_preemption = saved;
	printk("irq_core: tasklet ran %d, count %08x\n", tasklet_ran, preempt_count());
	return tasklet_ran == 1 && preempt_count() == 0 ? 0 : -EIO;
}
KTEST(irq_core);
