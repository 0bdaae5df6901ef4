// The watchdog's device: the misc file, its ioctls, the boot options and
// the start-up call. The timer state and the exception report are in
// booke_wdt.cpp.
#include <orvane/watchdog.h>
#include "booke_wdt_internal.h"
#include <orvane/miscdevice.h>
#include <orvane/fs.h>
#include <orvane/spinlock.h>
#include <orvane/irqflags.h>
#include <orvane/uaccess.h>
#include <orvane/printk.h>
#include <orvane/init.h>
#include <orvane/kstrtox.h>
#include <orvane/errno.h>
#include <asm/cputable.h>
#include <asm/reg.h>
#include <asm/time-hw.h>
#include <asm/trap-hw.h>

extern "C" {

// Gives user space a single-opener device over the watchdog state. The first open arms the timer
// unless start-up already did, and from then on a write or a keepalive ioctl strokes it. Closing
// frees the device for the next opener but leaves booke_wdt_enabled set, so a later open does not
// arm again. The boot options are parsed before booke_wdt_init, which registers the device and
// arms the timer if it is enabled by then.
static ssize_t booke_wdt_write(struct file *, const_io_buf, size_t count, loff_t *)
{
	booke_wdt_stroke();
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
		// Disabling is refused, and enabling merely strokes, because an open device means the
		// timer is already armed.
		if (v != WDIOS_ENABLECARD)
			return -EINVAL;
		booke_wdt_stroke();
		return 0;
	case WDIOC_KEEPALIVE:
		booke_wdt_stroke();
		return 0;
	case WDIOC_SETTIMEOUT: {
		if (get_user(v, p))
			return -EFAULT;
		// The value is a time-base bit number, not seconds. For example, 38 gives the selector 64
		// - 38 = 26, which booke_wdt_tcr_period splits into 2 for WP and 6 for WPEXT.
		if (v < WDT_PERIOD_MIN || v > WDT_PERIOD_MAX)
			return -EINVAL;
		wdt_period = (u32)v;
		{
			// TCR is read, changed and written back; a handler changing another of its bits in
			// between would have that change undone.
			irqsave_scope irq;
			trap_hw_tcr_write(booke_wdt_tcr_period(trap_hw_tcr(), wdt_period));
		}
		u64 sp = booke_wdt_syspage_time(), tb = tb_read();
		printk(KERN_INFO "PowerPC Book-E Watchdog time base bit set  to %u at syspage time %llu\n", wdt_period,
		       (unsigned long long)sp);
		printk(KERN_INFO "PowerPC Book-E Watchdog time base bit set  to %u at timebase time %llu\n", wdt_period,
		       (unsigned long long)tb);
		wdt_period_changes++;
		// From here on the exception report says "monitored".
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
	       (unsigned long long)booke_wdt_syspage_time());
	printk(KERN_INFO "PowerPC Book-E Watchdog timer device opened at timebase time %llu\n",
	       (unsigned long long)tb_read());
	// The old bit tells who won: the first opener sees 0, a second sees 1 and leaves the bit as it
	// found it.
	if (__atomic_fetch_or(&wdt_in_use, 1ul, __ATOMIC_SEQ_CST) & 1)
		return -EBUSY;
	spin_lock(&booke_wdt_lock);
	// Checked under the lock that booke_wdt_arm requires.
	if (!booke_wdt_enabled) {
		booke_wdt_enabled = 1;
		booke_wdt_arm();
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

// nonseekable_open takes seeking away.
static const struct file_operations booke_wdt_fops = {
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
	// Just the first character counts; a missing value or any other text leaves the setting alone.
	if (p && *p == '0')
		booke_wdt_enabled = 0;
	return 0;
}
early_param("wdt", wdt_option);

static int wdt_period_option(char *p)
{
	// Base 0 accepts decimal, octal and 0x forms. The value reaches TCR when the timer is armed.
	if (p)
		wdt_period = (u32)simple_strtoul(p, nullptr, 0);
	return 0;
}
early_param("wdt_period", wdt_period_option);

int booke_wdt_init(void)
{
	printk(KERN_INFO "PowerPC Book-E Watchdog Timer Loaded\n");
	booke_wdt_info.firmware_version = cur_cpu_spec ? cur_cpu_spec->version_value : 0;
	// Registration comes before arming, so a failure here returns without having started the
	// timer.
	int err = misc_register(&booke_wdt_miscdev);
	if (err) {
		printk(KERN_CRIT "Cannot register miscdev on minor=%d: %d\n", WATCHDOG_MINOR, err);
		return err;
	}
	spin_lock(&booke_wdt_lock);
	if (booke_wdt_enabled == 1) {
		printk(KERN_INFO "PowerPC Book-E Watchdog Timer Enabled (wdt_period=%d)\n", wdt_period);
		booke_wdt_arm();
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
