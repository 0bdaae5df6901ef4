// No watchdog driver yet: the exception is reported and its interrupt
// turned off, so it is not taken again and again.
#include <orvane/watchdog.h>
#include <orvane/printk.h>
#include <asm/ptrace.h>
#include <asm/traps.h>

extern "C" void booke_wdt_exception_report(struct trap_frame *f)
{
	printk(KERN_CRIT "Watchdog timer exception at %08lx\n", (unsigned long)f->nip);
	watchdog_interrupt_off();
}
