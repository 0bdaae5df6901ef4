// The e500 core's watchdog as the misc device "watchdog": armed by the
// first open and never stopped after that. Each watchdog exception is
// logged; the first one after a stroke strokes by itself, a second in a row
// is a time hog: the interrupt goes off, the frame is kept for the crash
// hook, and the hardware resets the board at the next expiry.
#include <orvane/watchdog.h>
#include <orvane/miscdevice.h>
#include <orvane/fs.h>
#include <orvane/spinlock.h>
#include <orvane/irqflags.h>
#include <orvane/syspage.h>
#include <orvane/byteorder.h>
#include <orvane/uaccess.h>
#include <orvane/printk.h>
#include <orvane/init.h>
#include <orvane/string.h>
#include <orvane/kstrtox.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <asm/cputable.h>
#include <asm/reg.h>
#include <asm/time-hw.h>
#include <asm/trap-hw.h>
#include <asm/traps.h>

extern "C" {

u32 booke_wdt_enabled;
u32 wdt_period = WDT_PERIOD_DEFAULT;
static unsigned long wdt_in_use;
static u32 wdt_interrupt_on;
static u32 wdt_monitored;
static u32 wdt_missed;
static u32 wdt_strokes;
static u32 wdt_period_changes;
static u64 wdt_last_stroke_syspage, wdt_last_stroke_tb;
static DEFINE_SPINLOCK(booke_wdt_lock);

struct trap_frame *vesk_booke_wdt_register_struct;
EXPORT_SYMBOL(vesk_booke_wdt_register_struct);
u32 vesk_booke_wdt_sprn_spr3;
EXPORT_SYMBOL(vesk_booke_wdt_sprn_spr3);

static struct watchdog_info booke_wdt_info = {
	.options = WDIOF_KEEPALIVEPING | WDIOF_SETTIMEOUT,
	.firmware_version = 0,
	.identity = "PowerPC Book-E Watchdog",
};

// Ticks since boot as the system page publishes them; 0 without the page.
static u64 syspage_time(void)
{
	if (!syspage)
		return 0;
	u64 v;
	memcpy(&v, syspage + SYSPAGE_OFF_TICKS, sizeof(v));
	return be64_to_cpu(v);
}

// TCR with the time-base bit selector for period: 64 - period, its low
// two bits in WP and the next four in WPEXT.
u32 booke_wdt_tcr_period(u32 tcr, u32 period)
{
	u32 sel = (64 - period) & 0x3f;
	tcr &= ~(TCR_WP_MASK | TCR_WPEXT_MASK);
	return tcr | ((sel & 3) << 30) | (((sel >> 2) & 0xf) << 17);
}

static void stroke(void)
{
	irqsave_scope irq;
	trap_hw_tsr_clear(TSR_ENW | TSR_WIS);
	wdt_missed = 0;
	wdt_last_stroke_syspage = syspage_time();
	wdt_last_stroke_tb = tb_read();
	wdt_strokes++;
	if (!wdt_interrupt_on) {
		trap_hw_tcr_write(trap_hw_tcr() | TCR_WIE);
		wdt_interrupt_on = 1;
	}
}

static void arm(void) REQUIRES(booke_wdt_lock)
{
	irqsave_scope irq;
	u64 sp = syspage_time(), tb = tb_read();
	stroke();
	u32 tcr = booke_wdt_tcr_period(trap_hw_tcr(), wdt_period);
	tcr = (tcr & ~TCR_WRC_MASK) | TCR_WRC_RESET | TCR_WIE;
	printk(KERN_INFO "PowerPC Watchdog starting at syspage time: %llu with time base bit set to %u\n",
	       (unsigned long long)sp, wdt_period);
	printk(KERN_INFO "PowerPC Watchdog starting at timebase time: %llu with time base bit set to %u\n",
	       (unsigned long long)tb, wdt_period);
	wdt_period_changes++;
	printk(KERN_INFO "PowerPC Watchdog driver wrote 0x%x to SPRN_TCR register to set watchdog period of %d\n", tcr,
	       wdt_period);
	trap_hw_tcr_write(tcr);
}

int booke_wdt_exception_report(struct trap_frame *f)
{
	u64 sp = syspage_time(), tb = tb_read();
	printk(KERN_INFO "PowerPC Book-E Watchdog exception at syspage time %llu\n", (unsigned long long)sp);
	printk(KERN_INFO "PowerPC Book-E Watchdog last stroke at syspage time %llu\n",
	       (unsigned long long)wdt_last_stroke_syspage);
	printk(KERN_INFO "PowerPC Book-E Watchdog exception at timebase time %llu\n", (unsigned long long)tb);
	printk(KERN_INFO "PowerPC Book-E Watchdog last stroke at timebase time %llu\n",
	       (unsigned long long)wdt_last_stroke_tb);
	printk(KERN_INFO "PowerPC Book-E Watchdog time bit value set to %u\n", wdt_period);
	printk(KERN_INFO "PowerPC Book-E Watchdog stroked %u time(s) before exception\n", wdt_strokes);
	printk(KERN_INFO "PowerPC Book-E Watchdog time bit value changed %u time(s)\n", wdt_period_changes);
	printk(KERN_INFO "PowerPC Book-E Watchdog TCR register value: 0x%lx\n", (unsigned long)trap_hw_tcr());
	if (wdt_missed) {
		printk(KERN_INFO "PowerPC Book-E Watchdog TIMEHOG event\n");
		wdt_interrupt_on = 0;
		trap_hw_tcr_write(trap_hw_tcr() & ~TCR_WIE);
		printk(KERN_EMERG "PowerPC Book-E Watchdog exception at syspage time %llu\n", (unsigned long long)sp);
		printk(KERN_EMERG "PowerPC Book-E Watchdog last stroke at syspage time %llu\n",
		       (unsigned long long)wdt_last_stroke_syspage);
		printk(KERN_EMERG "PowerPC Book-E Watchdog exception handler invoking core dumper\n");
		vesk_booke_wdt_register_struct = f;
		vesk_booke_wdt_sprn_spr3 = trap_hw_sprg3();
		// Not stroked: the hardware resets the board at the next expiry.
		if (vesk_mchk)
			return vesk_mchk(f, (int)0x80000000u);
		return 0;
	}
	printk(KERN_INFO "PowerPC Book-E Watchdog is in %s mode\n", wdt_monitored ? "monitored" : "unmonitored");
	wdt_missed++;
	wdt_last_stroke_syspage = sp;
	wdt_last_stroke_tb = tb;
	trap_hw_tsr_clear(TSR_ENW | TSR_WIS);
	wdt_strokes++;
	return 0;
}

// --- The device ---

static ssize_t booke_wdt_write(struct file *, const char __user *, size_t count, loff_t *)
{
	stroke();
	return (ssize_t)count;
}

static long booke_wdt_ioctl(struct file *, unsigned int cmd, unsigned long arg)
{
	void __user *argp = (void __user *)arg;
	int __user *p = (int __user *)arg;
	int v;
	switch (cmd) {
	case WDIOC_GETSUPPORT:
		if (copy_to_user(argp, &booke_wdt_info, sizeof(booke_wdt_info)))
			return -EFAULT;
		return put_user((u32)booke_wdt_info.options, (u32 __user *)argp) ? -EFAULT : 0;
	case WDIOC_GETSTATUS:
		return put_user((int)(WDIOF_KEEPALIVEPING | WDIOF_SETTIMEOUT), p) ? -EFAULT : 0;
	case WDIOC_GETBOOTSTATUS:
		// The last reset came from the watchdog.
		return (trap_hw_tsr() & TSR_WRS_MASK) ? 1 : 0;
	case WDIOC_SETOPTIONS:
		if (get_user(v, p))
			return -EINVAL;
		if (v != WDIOS_ENABLECARD)
			return -EINVAL;
		stroke();
		return 0;
	case WDIOC_KEEPALIVE:
		stroke();
		return 0;
	case WDIOC_SETTIMEOUT: {
		if (get_user(v, p))
			return -EFAULT;
		wdt_period = (u32)v;
		{
			irqsave_scope irq;
			trap_hw_tcr_write(booke_wdt_tcr_period(trap_hw_tcr(), wdt_period));
		}
		u64 sp = syspage_time(), tb = tb_read();
		printk(KERN_INFO "PowerPC Book-E Watchdog time base bit set  to %u at syspage time %llu\n", wdt_period,
		       (unsigned long long)sp);
		printk(KERN_INFO "PowerPC Book-E Watchdog time base bit set  to %u at timebase time %llu\n", wdt_period,
		       (unsigned long long)tb);
		wdt_period_changes++;
		wdt_monitored = 1;
		return 0;
	}
	case WDIOC_GETTIMEOUT:
		return put_user((int)wdt_period, p) ? -EFAULT : 0;
	default:
		return -ENOTTY;
	}
}

static int booke_wdt_open(struct inode *inode, struct file *file)
{
	printk(KERN_INFO "PowerPC Book-E Watchdog timer device opened at syspage time %llu\n",
	       (unsigned long long)syspage_time());
	printk(KERN_INFO "PowerPC Book-E Watchdog timer device opened at timebase time %llu\n",
	       (unsigned long long)tb_read());
	if (__atomic_fetch_or(&wdt_in_use, 1ul, __ATOMIC_SEQ_CST) & 1)
		return -EBUSY;
	spin_lock(&booke_wdt_lock);
	if (!booke_wdt_enabled) {
		booke_wdt_enabled = 1;
		arm();
		printk(KERN_INFO "PowerPC Book-E Watchdog Timer Enabled (wdt_period=%d)\n", wdt_period);
	}
	spin_unlock(&booke_wdt_lock);
	return nonseekable_open(inode, file);
}

// The watchdog keeps running: there is no way to stop it.
static int booke_wdt_release(struct inode *, struct file *)
{
	spin_lock(&booke_wdt_lock);
	__atomic_fetch_and(&wdt_in_use, ~1ul, __ATOMIC_SEQ_CST);
	spin_unlock(&booke_wdt_lock);
	return 0;
}

static const struct file_operations booke_wdt_fops = {
	.llseek = no_llseek,
	.write = booke_wdt_write,
	.unlocked_ioctl = booke_wdt_ioctl,
	.open = booke_wdt_open,
	.release = booke_wdt_release,
};

static struct misc_dev_entry booke_wdt_miscdev = {
	.minor = WATCHDOG_MINOR,
	.name = "watchdog",
	.fops = &booke_wdt_fops,
};

// "wdt=0..." keeps the watchdog off; nothing here turns it on at boot.
static int wdt_option(char *p)
{
	if (p && *p == '0')
		booke_wdt_enabled = 0;
	return 0;
}
early_param("wdt", wdt_option);

static int wdt_period_option(char *p)
{
	if (p)
		wdt_period = (u32)simple_strtoul(p, nullptr, 0);
	return 0;
}
early_param("wdt_period", wdt_period_option);

int booke_wdt_init(void)
{
	printk(KERN_INFO "PowerPC Book-E Watchdog Timer Loaded\n");
	booke_wdt_info.firmware_version = cur_cpu_spec ? cur_cpu_spec->version_value : 0;
	int err = misc_register(&booke_wdt_miscdev);
	if (err) {
		printk(KERN_CRIT "Cannot register miscdev on minor=%d: %d\n", WATCHDOG_MINOR, err);
		return err;
	}
	spin_lock(&booke_wdt_lock);
	if (booke_wdt_enabled == 1) {
		printk(KERN_INFO "PowerPC Book-E Watchdog Timer Enabled (wdt_period=%d)\n", wdt_period);
		arm();
	}
	spin_unlock(&booke_wdt_lock);
	return 0;
}
device_initcall(booke_wdt_init);

void booke_wdt_exit(void)
{
	(void)misc_deregister(&booke_wdt_miscdev);
}
}
