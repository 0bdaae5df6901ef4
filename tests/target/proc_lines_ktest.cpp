// In-kernel set-up for the guest program ksysfs_test: the board installs
// no interrupt line and claims no range at boot, so this check leaves one
// software line with a named action (and one unclaimed event on it) and a
// window with a busy region in each resource tree, for /proc/irq,
// /proc/iomem and /proc/ioports to show.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/errno.h>
#include <orvane/irq.h>
#include <orvane/interrupt.h>
#include <orvane/hardirq.h>
#include <orvane/ioport.h>

static void sw_noop(unsigned int) {}

static struct irq_chip lines_chip = {
	.name = "ktest",
	.ack = sw_noop,
	.mask = sw_noop,
	.unmask = sw_noop,
	.eoi = sw_noop,
};

static irqreturn_t unclaimed(int, void *) { return IRQ_NONE; }

static int cookie;
static struct resource mem_window = {.start = 0xe0000000, .end = 0xe00fffff, .name = "ktest window",
				     .flags = IORESOURCE_MEM};

static int proc_lines(void)
{
	const unsigned int irq = 101;
	if (!irq_to_desc_alloc(irq, 0))
		return -ENOMEM;
	irq_install_chip_and_flow(irq, &lines_chip, handle_level_irq);
	int ret = request_irq(irq, unclaimed, IRQF_DISABLED, "ktest", &cookie);
	if (ret)
		return ret;
	struct irq_desc *desc = irq_to_desc(irq);
	local_irq_disable();
	hardirq_enter();
	desc->handle_irq(irq, desc);
	hardirq_exit();
	local_irq_enable();
	if ((ret = request_resource(&iomem_resource, &mem_window)))
		return ret;
	if (!__request_region(&mem_window, 0xe0001000, 0x100, "ktest region", 0))
		return -EBUSY;
	if (!request_region(0x300, 0x20, "ktest ports"))
		return -EBUSY;
	printk("proc_lines: irq %u count %u unhandled %u\n", irq, desc->count, desc->unhandled);
	return 0;
}
KTEST_LATE(proc_lines);
