// The e500 core's watchdog: its state, strokes, arming and the report of
// each watchdog exception. The first exception after a stroke strokes by
// itself; a second in a row is a time hog: the interrupt goes off, the frame
// is kept for the crash hook, and the hardware resets the board at the next
// expiry. The misc device is in booke_wdt_dev.cpp.
#include <orvane/watchdog.h>
#include "booke_wdt_internal.h"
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
unsigned long wdt_in_use;
u32 wdt_interrupt_on;
u32 wdt_monitored;
u32 wdt_missed;
u32 wdt_strokes;
u32 wdt_period_changes;
u64 wdt_last_stroke_syspage, wdt_last_stroke_tb;
DEFINE_SPINLOCK(booke_wdt_lock);

struct trap_frame *vesk_booke_wdt_register_struct;
EXPORT_SYMBOL(vesk_booke_wdt_register_struct);
u32 vesk_booke_wdt_sprn_spr3;
EXPORT_SYMBOL(vesk_booke_wdt_sprn_spr3);

struct watchdog_info booke_wdt_info = {
	.options = WDIOF_KEEPALIVEPING | WDIOF_SETTIMEOUT,
	.firmware_version = 0,
	.identity = "PowerPC Book-E Watchdog",
};

// Ticks since boot as the system page publishes them; 0 without the page.
u64 booke_wdt_syspage_time(void)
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

void booke_wdt_stroke(void)
{
	irqsave_scope irq;
	// Only a watchdog that has expired has status to clear. TSR also holds
	// the decrementer's status, and the emulated board's timer model can
	// drop a decrementer expiry that comes in while TSR is being written:
	// the tick then never fires again, so write TSR no more than needed.
	u32 expired = trap_hw_tsr() & (TSR_ENW | TSR_WIS);
	if (expired)
		trap_hw_tsr_clear(expired);
	wdt_missed = 0;
	wdt_last_stroke_syspage = booke_wdt_syspage_time();
	wdt_last_stroke_tb = tb_read();
	wdt_strokes++;
	if (!wdt_interrupt_on) {
		trap_hw_tcr_write(trap_hw_tcr() | TCR_WIE);
		wdt_interrupt_on = 1;
	}
}

void booke_wdt_arm(void)
{
	irqsave_scope irq;
	u64 sp = booke_wdt_syspage_time(), tb = tb_read();
	booke_wdt_stroke();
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
	u64 sp = booke_wdt_syspage_time(), tb = tb_read();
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
}
