// In-kernel checks of the exception and system-call entry and exit, run by
// the guest tests through "ktest=NAME".
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/timer.h>
#include <asm/irqflags.h>
#include <asm/reg.h>
#include "probe_access.h"

// The probes' fix-ups: a fault reports -EFAULT, a mapped access goes through.
static u32 probe_target = 0x600dcafe;

static int extable_fixup(void)
{
	u32 v = 0;
	long e1 = probe_read(0x10000000, &v);    // unmapped user address
	long e2 = probe_write(0x10000ffc, 1);     // unmapped, store
	long e3 = probe_read(0xbffffffc, &v);    // highest user word
	long e4 = probe_read((unsigned long)&probe_target, &v); // mapped: no fault
	long e5 = probe_write((unsigned long)&probe_target, 0x12345678);
	printk(KERN_INFO "extable_fixup: %ld %ld %ld %ld %ld value %08x\n", e1, e2, e3, e4, e5,
	       (unsigned)probe_target);
	if (e1 != -EFAULT || e2 != -EFAULT || e3 != -EFAULT || e4 != 0 || e5 != 0 || v != 0x600dcafe ||
	    probe_target != 0x12345678)
		return -EINVAL;
	return 0;
}
KTEST(extable_fixup);

// A plain kernel access to an unmapped address has no fix-up: it must be
// reported, never hang. The oops panics (panic_on_oops), so nothing follows.
static int bad_kernel_access(void)
{
	printk(KERN_INFO "bad_kernel_access: reading 0x10000010\n");
	u32 v = *(volatile u32 *)0x10000010;
	printk(KERN_ERR "bad_kernel_access: read %08x and continued\n", (unsigned)v);
	return -EINVAL;
}
KTEST(bad_kernel_access);

// No kernel code issues sc: one in kernel mode is a fault, reported as an
// unexpected exception with the oops (panic_on_oops), never dispatched.
// getpid would succeed if it were.
static int kernel_sc_report(void)
{
	printk(KERN_INFO "kernel_sc_report: sc in kernel mode\n");
	register unsigned long r0 __asm__("r0") = 20;
	register unsigned long r3 __asm__("r3") = 0;
	__asm__ __volatile__("sc"
			     : "+r"(r0), "+r"(r3)
			     :
			     : "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "ctr", "xer", "cr0",
			       "memory");
	printk(KERN_ERR "kernel_sc_report: the call was dispatched (r3=%lu)\n", r3);
	return -EINVAL;
}
KTEST(kernel_sc_report);

// A warning is a trap word in the bug table: reported, then execution goes
// on after it.
static int warn_continues(void)
{
	volatile int one = 1;
	bool hit = WARN_ON(one);
	printk(KERN_INFO "warn_continues: after the warning (%d)\n", hit ? 1 : 0);
	return hit ? 0 : -EINVAL;
}
KTEST(warn_continues);

// An SPE instruction in kernel code is reported and allowed to run.
static int spe_kernel_use(void)
{
	unsigned long out;
	__asm__ __volatile__("li %0,7\n\tevmergelo %0,%0,%0" : "=&r"(out));
	return out == 7 ? 0 : -EINVAL;
}
KTEST(spe_kernel_use);

// The same in the init thread with the scheduler running: the unit stays
// on for the task up to its next switch away, which turns it off (the
// switch back does not turn it on again).
static int spe_kernel_switch(void)
{
	unsigned long out;
	__asm__ __volatile__("li %0,9\n\tevmergelo %0,%0,%0" : "=&r"(out));
	bool on = arch_local_save_flags() & MSR_SPE;
	schedule_timeout_uninterruptible(2);
	bool off = !(arch_local_save_flags() & MSR_SPE);
	printk(KERN_INFO "spe_kernel_switch: result %lu, on after the use %d, off after a switch %d\n", out, on, off);
	return out == 9 && on && off ? 0 : -EINVAL;
}
KTEST_LATE(spe_kernel_switch);

// A critical-level exception from kernel code: an instruction-complete
// debug event builds its frame through the level prologue and reaches the
// debug handler, which reports the trace trap in kernel mode as an oops.
static int debug_crit_report(void)
{
	printk(KERN_INFO "debug_crit_report: single step\n");
	__asm__ __volatile__("lis 3,0x4800\n\t" // DBCR0: IDM | IC
			     "mtspr 308,3\n\t"
			     "isync\n\t"
			     "mfmsr 3\n\t"
			     "ori 3,3,0x200\n\t" // MSR[DE]
			     "mtmsr 3\n\t"
			     "isync\n\t"
			     "nop"
			     ::: "r3", "memory");
	printk(KERN_ERR "debug_crit_report: no debug exception\n");
	return -EINVAL;
}
KTEST(debug_crit_report);
