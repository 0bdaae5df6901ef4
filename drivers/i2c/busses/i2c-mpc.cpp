// drivers/i2c/busses/i2c-mpc.cpp: the SoC's I2C controllers as adapters.
// Byte-wide registers, one byte at a time, waiting on the controller's
// interrupt or polling its status; with per-adapter timing statistics in
// /proc/i2c.
#include "i2c-mpc.h"
#include <orvane/of.h>
#include <orvane/of_address.h>
#include <orvane/of_irq.h>
#include <orvane/of_platform.h>
#include <orvane/interrupt.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/init.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/jiffies.h>
#include <orvane/byteorder.h>
#include <orvane/timer.h>
#include <asm/io.h>
#include <asm/irq.h>
#include <asm/time.h>
#include <asm/fsl_soc.h>

namespace {

constexpr unsigned MPC_I2C_CR = 0x08;
constexpr unsigned MPC_I2C_SR = 0x0c;
constexpr unsigned MPC_I2C_DR = 0x10;

constexpr u8 CCR_MEN = 0x80;
constexpr u8 CCR_MIEN = 0x40;
constexpr u8 CCR_MSTA = 0x20;
constexpr u8 CCR_MTX = 0x10;
constexpr u8 CCR_TXAK = 0x08;
constexpr u8 CCR_RSTA = 0x04;

constexpr u8 CSR_MCF = 0x80;
constexpr u8 CSR_MBB = 0x20;
constexpr u8 CSR_MAL = 0x10;
constexpr u8 CSR_MIF = 0x02;
constexpr u8 CSR_RXAK = 0x01;

constexpr unsigned BUS_FREE_TICKS = 1000;

u8 rd(struct mpc_i2c_port *p, unsigned reg) { return in_8((volatile u8 *)(p->base + reg)); }
void wr(struct mpc_i2c_port *p, unsigned reg, u8 v) { out_8((volatile u8 *)(p->base + reg), v); }

void stat_update(struct mpc_i2c_stat *longest, struct mpc_i2c_stat *shortest, struct mpc_i2c_stat *last, u32 ms,
		 u32 dev)
{
	if (ms > longest->ms)
		*longest = {ms, dev};
	if (ms < shortest->ms)
		*shortest = {ms, dev};
	*last = {ms, dev};
}

} // namespace

extern "C" {

static irqreturn_t mpc_i2c_isr(int, void *cookie)
{
	auto *port = (struct mpc_i2c_port *)cookie;
	if (rd(port, MPC_I2C_SR) & CSR_MIF) {
		port->interrupt = rd(port, MPC_I2C_SR);
		wr(port, MPC_I2C_SR, 0);
		wake_up(&port->queue);
	}
	return IRQ_HANDLED;
}

// Waits for the byte in flight: 0 or a negative error.
static int mpc_i2c_wait(struct mpc_i2c_port *port, bool writing)
{
	u32 start = jiffies, timeout = (u32)port->adap.timeout;
	int result = 0;
	u8 status;
	if (!port->irq) {
		while (!(rd(port, MPC_I2C_SR) & CSR_MIF)) {
			yield();
			if (time_after(jiffies, start + timeout)) {
				wr(port, MPC_I2C_CR, 0);
				result = -EIO;
				break;
			}
		}
		status = rd(port, MPC_I2C_SR);
		wr(port, MPC_I2C_SR, 0);
	} else {
		DEFINE_WAIT(wait);
		for (;;) {
			prepare_to_wait(&port->queue, &wait, TASK_UNINTERRUPTIBLE);
			if ((port->interrupt & CSR_MIF) || time_after(jiffies, start + timeout))
				break;
			(void)schedule_timeout((long)(start + timeout - jiffies) + 1);
		}
		finish_wait(&port->queue, &wait);
		if (!(port->interrupt & CSR_MIF)) {
			wr(port, MPC_I2C_CR, 0);
			result = -ETIMEDOUT;
		}
		status = port->interrupt;
		port->interrupt = 0;
	}
	if (result == 0) {
		if (!(status & CSR_MCF) || (status & CSR_MAL))
			result = -EIO;
		else if (writing && (status & CSR_RXAK)) {
			wr(port, MPC_I2C_CR, CCR_MEN);
			result = -EIO;
		}
	}
	if (mpc_i2c_monitoring)
		stat_update(&port->longest_wait, &port->shortest_wait, &port->last_wait, jiffies - start, port->cur_dev);
	return result;
}

static int mpc_i2c_write(struct mpc_i2c_port *port, const struct i2c_message *msg, bool restart)
{
	wr(port, MPC_I2C_CR, (u8)(CCR_MEN | CCR_MIEN | CCR_MSTA | CCR_MTX | (restart ? CCR_RSTA : 0)));
	wr(port, MPC_I2C_DR, (u8)((msg->addr & 0x7f) << 1));
	int err = mpc_i2c_wait(port, true);
	for (unsigned k = 0; err == 0 && k < msg->len; k++) {
		wr(port, MPC_I2C_DR, msg->buf[k]);
		err = mpc_i2c_wait(port, true);
	}
	return err;
}

static int mpc_i2c_read(struct mpc_i2c_port *port, const struct i2c_message *msg, bool restart)
{
	unsigned n = msg->len;
	wr(port, MPC_I2C_CR, (u8)(CCR_MEN | CCR_MIEN | CCR_MSTA | CCR_MTX | (restart ? CCR_RSTA : 0)));
	wr(port, MPC_I2C_DR, (u8)(((msg->addr & 0x7f) << 1) | 1));
	int err = mpc_i2c_wait(port, true);
	if (err || n == 0)
		return err;
	wr(port, MPC_I2C_CR, (u8)(CCR_MEN | CCR_MIEN | CCR_MSTA | (n == 1 ? CCR_TXAK : 0)));
	(void)rd(port, MPC_I2C_DR); // starts the reception
	for (unsigned j = 0; j < n; j++) {
		err = mpc_i2c_wait(port, false);
		if (err)
			return err;
		if (j + 2 == n)
			wr(port, MPC_I2C_CR, CCR_MEN | CCR_MIEN | CCR_MSTA | CCR_TXAK);
		if (j + 1 == n)
			wr(port, MPC_I2C_CR, CCR_MEN | CCR_MIEN | CCR_MSTA | CCR_MTX);
		msg->buf[j] = rd(port, MPC_I2C_DR);
	}
	return 0;
}

int mpc_i2c_xfer(struct i2c_adapter *adap, struct i2c_message *msgs, int num)
{
	auto *port = (struct mpc_i2c_port *)adap->algo_data;
	u32 start = jiffies;
	wr(port, MPC_I2C_SR, 0);
	wr(port, MPC_I2C_CR, CCR_MEN);
	while (rd(port, MPC_I2C_SR) & CSR_MBB) {
		if (signal_pending(current)) {
			wr(port, MPC_I2C_CR, 0);
			return -EINTR;
		}
		if (time_after(jiffies, start + BUS_FREE_TICKS)) {
			// A slave holding the data line low: clock it free.
			if (rd(port, MPC_I2C_SR) == 0xa1) {
				static const u8 unstick[] = {0x00, 0x80, 0x30, 0xb0, 0x80};
				for (u8 v : unstick) {
					wr(port, MPC_I2C_CR, v);
					udelay(30);
				}
			}
			return -EIO;
		}
		yield();
	}
	int err = 0;
	for (int i = 0; err == 0 && i < num; i++) {
		port->cur_dev = msgs[i].addr;
		err = msgs[i].flags & I2C_M_RD ? mpc_i2c_read(port, &msgs[i], i > 0) : mpc_i2c_write(port, &msgs[i], i > 0);
	}
	wr(port, MPC_I2C_CR, CCR_MEN);
	if (mpc_i2c_monitoring)
		stat_update(&port->longest_trans, &port->shortest_trans, &port->last_trans, jiffies - start,
			    port->cur_dev);
	return err ? err : num;
}

static u32 mpc_i2c_functionality(struct i2c_adapter *) { return MPC_I2C_FUNCTIONALITY; }

static const struct i2c_algo_ops mpc_algo = {
	.master_xfer = mpc_i2c_xfer,
	.functionality = mpc_i2c_functionality,
};

// The prescaler of the 8544, from the power-on device status register.
u32 mpc8544_prescaler(void)
{
	u32 prescaler = 2;
	struct of_node *guts = of_find_node_by_name(nullptr, "global-utilities");
	int len = 0;
	const be32 *reg = guts ? (const be32 *)of_get_property(guts, "reg", &len) : nullptr;
	u64 base = get_immrbase();
	void __iomem *p = nullptr;
	if (reg && len >= 4 && base != ~0ull)
		p = ioremap(base + be32_to_cpu(*reg) + 0x14, 4);
	if (p) {
		if (in_be32((volatile u32 *)p) & 0x80)
			prescaler = 3;
		iounmap(p);
	} else {
		printk(KERN_ERR "Error: couldn't map PORDEVSR2\n");
	}
	of_node_put(guts);
	return prescaler;
}

static void mpc_i2c_setclock_none(struct of_node *, struct mpc_i2c_port *, u32, u32) {}

static const struct mpc_i2c_clock_data clk_none = {mpc_i2c_setclock_none, 0};
static const struct mpc_i2c_clock_data clk_8313 = {mpc_i2c_setclock_8xxx, 0};
static const struct mpc_i2c_clock_data clk_8543 = {mpc_i2c_setclock_8xxx, 2};
static const struct mpc_i2c_clock_data clk_8544 = {mpc_i2c_setclock_8xxx, 3};

static const struct of_match_entry mpc_i2c_of_match[] = {
	{"", "", "mpc5200-i2c", &clk_none},      {"", "", "fsl,mpc5200b-i2c", &clk_none},
	{"", "", "fsl,mpc5200-i2c", &clk_none},  {"", "", "fsl,mpc8313-i2c", &clk_8313},
	{"", "", "fsl,mpc8543-i2c", &clk_8543},  {"", "", "fsl,mpc8544-i2c", &clk_8544},
	{"", "", "fsl-i2c", nullptr},            {"", "", "", nullptr},
};

static void monitor_add(struct mpc_i2c_port *port)
{
	if (mpc_i2c_monitored_count >= MPC_I2C_MONITOR_MAX) {
		printk(KERN_INFO "i2c-mpc: monitoring not enabled on adapter %d\n", port->adap.nr);
		return;
	}
	mpc_i2c_monitored[mpc_i2c_monitored_count++] = port;
}

// Later ports move down one place, so the report never meets a gap.
static void monitor_remove(struct mpc_i2c_port *port)
{
	for (int i = 0; i < mpc_i2c_monitored_count; i++)
		if (mpc_i2c_monitored[i] == port) {
			memmove(&mpc_i2c_monitored[i], &mpc_i2c_monitored[i + 1],
				sizeof(mpc_i2c_monitored[0]) * (size_t)(mpc_i2c_monitored_count - i - 1));
			mpc_i2c_monitored[--mpc_i2c_monitored_count] = nullptr;
			return;
		}
}

static int mpc_i2c_probe(struct platform_device *op, const struct of_match_entry *match)
{
	struct of_node *node = of_device_node(&op->dev);
	auto *port = (struct mpc_i2c_port *)kzalloc(sizeof(struct mpc_i2c_port), GFP_KERNEL);
	if (!port)
		return -ENOMEM;
	port->dev = &op->dev;
	init_waitqueue_head(&port->queue);
	port->base = (u8 __iomem *)of_iomap(node, 0);
	if (!port->base) {
		printk(KERN_ERR "%s %s: failed to map controller\n", dev_driver_string(&op->dev), dev_name(&op->dev));
		kfree(port);
		return -ENOMEM;
	}
	port->irq = irq_of_parse_and_map(node, 0);
	if (port->irq) {
		int err = request_irq(port->irq, mpc_i2c_isr, IRQF_SHARED_LINE, "i2c-mpc", port);
		if (err) {
			printk(KERN_ERR "%s %s: failed to attach interrupt\n", dev_driver_string(&op->dev),
			       dev_name(&op->dev));
			iounmap(port->base);
			kfree(port);
			return err;
		}
	}
	if (!of_get_property(node, "fsl,preserve-clocking", nullptr)) {
		int len = 0;
		const be32 *prop = (const be32 *)of_get_property(node, "clock-frequency", &len);
		u32 clock = prop && len == 4 ? be32_to_cpu(*prop) : 0;
		auto *data = match ? (const struct mpc_i2c_clock_data *)match->data : nullptr;
		if (data)
			data->setclock(node, port, clock, data->prescaler);
		else if (of_get_property(node, "dfsrr", nullptr))
			mpc_i2c_setclock_8xxx(node, port, clock, 0);
	}
	dev_set_drvdata(&op->dev, port);

	strlcpy(port->adap.name, "MPC adapter", sizeof(port->adap.name));
	port->adap.class_bits = 0x81;
	port->adap.timeout = 1000;
	port->adap.retries = 0;
	port->adap.algo = &mpc_algo;
	port->adap.algo_data = port;
	port->adap.dev.parent = &op->dev;
	port->adap.dev.archdata.of_node = of_node_get(node);
	mpc_i2c_stats_reset(port);

	int err = i2c_add_adapter(&port->adap);
	if (err) {
		printk(KERN_ERR "%s %s: failed to add adapter\n", dev_driver_string(&op->dev), dev_name(&op->dev));
		of_node_put(port->adap.dev.archdata.of_node);
		dev_set_drvdata(&op->dev, nullptr);
		if (port->irq)
			free_irq(port->irq, port);
		iounmap(port->base);
		kfree(port);
		return err;
	}
	monitor_add(port);
	return 0;
}

static int mpc_i2c_remove(struct platform_device *op)
{
	auto *port = (struct mpc_i2c_port *)dev_get_drvdata(&op->dev);
	(void)i2c_del_adapter(&port->adap);
	monitor_remove(port);
	dev_set_drvdata(&op->dev, nullptr);
	if (port->irq)
		free_irq(port->irq, port);
	iounmap(port->base);
	kfree(port);
	return 0;
}

static struct of_platform_driver mpc_i2c_driver = {
	.probe = mpc_i2c_probe,
	.remove = mpc_i2c_remove,
	.driver = {.name = "mpc-i2c", .of_match_table = mpc_i2c_of_match},
};

// --- /proc/i2c ---

static int report_open(struct inode *, struct file *file) { return single_open(file, mpc_i2c_report_show, nullptr); }
static int debug_open(struct inode *, struct file *file) { return single_open(file, mpc_i2c_debug_show, nullptr); }

static const struct file_operations report_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = report_open,
	.release = single_release,
};
static const struct file_operations debug_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = debug_open,
	.release = single_release,
};

static struct proc_dir_entry *mpc_i2c_proc_dir;

int mpc_i2c_init(void)
{
	int err = of_register_platform_driver(&mpc_i2c_driver);
	if (err)
		printk(KERN_ERR "mpc-i2c of_register_platform_driver failed (%i)\n", err);
	mpc_i2c_proc_dir = proc_mkdir("i2c", nullptr);
	if (!mpc_i2c_proc_dir) {
		printk("Could not make i2c-mpc proc directory\n");
	} else {
		(void)proc_create_data("i2c-mpc", 0444, mpc_i2c_proc_dir, &report_fops, nullptr);
		(void)proc_create_data("i2c-debug", 0444, mpc_i2c_proc_dir, &debug_fops, nullptr);
	}
	return err;
}
module_init(mpc_i2c_init);

void mpc_i2c_exit(void)
{
	if (mpc_i2c_proc_dir) {
		remove_proc_entry("i2c-mpc", mpc_i2c_proc_dir);
		remove_proc_entry("i2c-debug", mpc_i2c_proc_dir);
	}
	of_unregister_platform_driver(&mpc_i2c_driver);
}

}
