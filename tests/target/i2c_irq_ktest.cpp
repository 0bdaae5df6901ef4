// The SoC I2C controller on its interrupt: the boot set up the MPIC, so the
// controller's probe mapped its interrupt, and the clock reads through it.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/errno.h>
#include <orvane/i2c.h>
#include <orvane/irq.h>
#include <orvane/irqdesc.h>
#include <orvane/of.h>
#include <orvane/of_platform.h>
#include <orvane/rtc.h>
#include <orvane/timekeeping.h>
#include <asm/irq.h>
#include <asm/mpic.h>
#include "../../drivers/i2c/busses/i2c-mpc.h"

static int i2c_irq_mode(void)
{
	if (!mpic_primary_controller)
		return -ENODEV;
	struct of_node *np = of_find_node_by_path("/soc@fe0000000/i2c@3000");
	struct platform_device *pdev = np ? of_find_device_by_node(np) : nullptr;
	of_node_put(np);
	if (!pdev)
		return -ENODEV;
	struct device *dev = &pdev->dev;
	auto *port = (struct mpc_i2c_port *)dev_get_drvdata(dev);
	printk(KERN_INFO "i2c_irq_mode: irq %u hwirq %u\n", port ? port->irq : 0,
	       port && port->irq ? (unsigned)virq_to_hw(port->irq) : 0);
	if (!port || !port->irq) {
		put_device(dev);
		return -ENODEV;
	}
	unsigned irqs_before = kstat_irqs_cpu(port->irq, 0);

	struct rtc_device *rtc = rtc_class_open("rtc0");
	struct rtc_time tm {};
	int err = rtc ? rtc_read_time(rtc, &tm) : -ENODEV;
	if (rtc)
		rtc_class_close(rtc);
	unsigned long secs = 0;
	if (!err)
		err = rtc_tm_to_time(&tm, &secs);
	struct timespec now;
	getnstimeofday(&now);
	unsigned irqs = kstat_irqs_cpu(port->irq, 0) - irqs_before;
	printk(KERN_INFO "i2c_irq_mode: read %d, chip %lu, system %ld, interrupts %u\n", err, secs, (long)now.tv_sec,
	       irqs);
	put_device(dev);
	if (err)
		return err;
	// Two messages of the clock's time block: address, register, address
	// and seven bytes, one interrupt each.
	return (long)secs >= now.tv_sec - 2 && (long)secs <= now.tv_sec + 2 && irqs >= 10 ? 0 : -EIO;
}
KTEST_LATE(i2c_irq_mode);
