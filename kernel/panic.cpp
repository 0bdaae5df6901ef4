// Panic, the oops bracket and the taint mask. A panic prints its reason,
// runs the panic notifiers and restarts the board after panic_timeout
// seconds; the oops path brackets each report so that a second oopsing
// processor can be stalled and every report ends with its id.
#include <orvane/kexec.h>
#include <orvane/ring_buffer.h>
#include <orvane/softlockup.h>
#include <orvane/random.h>
#include <asm/machdep.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/console.h>
#include <orvane/vsprintf.h>
#include <orvane/irqflags.h>
#include <orvane/spinlock.h>
#include <orvane/notifier.h>
#include <orvane/init.h>
#include <orvane/export.h>
#include <asm/timebase.h>


extern "C" {
int panic_timeout = 1;
int panic_on_oops = 1;
ATOMIC_NOTIFIER_HEAD(panic_notifier_list);
long (*panic_blink)(long ms_so_far);
int oops_in_progress;
int pause_on_oops;
int pause_on_oops_flag;
int pause_spin_counter;
u64 oops_id;
u32 tainted_mask;
char panic_buf[1024];
}
EXPORT_SYMBOL(panic_notifier_list);
EXPORT_SYMBOL(panic_blink);
EXPORT_SYMBOL(oops_in_progress);

// An emergency restart is the board's restart hook through the architecture.
extern "C" void emergency_restart(void) { machine_reboot(nullptr); }

namespace {

DEFINE_SPINLOCK(pause_on_oops_lock);

long panic_no_blink(long) { return 0; }

// No clock exists yet: a millisecond is measured on the time base, at the
// rate the architecture reads from the device tree.
void wait_1ms()
{
	u64 start = get_tb(), span = tb_ticks_per_ms();
	while (get_tb() - start < span)
		barrier();
}

void touch_watchdog()
{
	touch_softlockup_watchdog();
}

void oops_pause_step()
{
	unsigned long flags;
	spin_lock_irqsave(&pause_on_oops_lock, flags);
	if (pause_on_oops == 0)
		goto out;
	if (pause_on_oops_flag == 0) {
		// The first one in prints its report without delay.
		pause_on_oops_flag = 1;
	} else if (!pause_spin_counter) {
		pause_spin_counter = pause_on_oops;
		do {
			spin_unlock_irqrestore(&pause_on_oops_lock, flags);
			for (int i = 0; i < 1000; i++) {
				touch_watchdog();
				wait_1ms();
			}
			spin_lock_irqsave(&pause_on_oops_lock, flags);
		} while (--pause_spin_counter);
		pause_on_oops_flag = 0;
	} else {
		while (pause_spin_counter) {
			spin_unlock_irqrestore(&pause_on_oops_lock, flags);
			wait_1ms();
			spin_lock_irqsave(&pause_on_oops_lock, flags);
		}
	}
out:
	spin_unlock_irqrestore(&pause_on_oops_lock, flags);
}

} // namespace

extern "C" __noreturn void panic(const char *fmt, ...)
{
	oops_in_progress++;
	va_list ap;
	va_start(ap, fmt);
	vscnprintf(panic_buf, sizeof(panic_buf), fmt, ap);
	va_end(ap);
	printk(KERN_EMERG "Kernel panic - not syncing: %s\n", panic_buf);
	atomic_notifier_call_chain(&panic_notifier_list, 0, panic_buf);

	console_unblank_all();
	if (--oops_in_progress == 0)
		klog_request_wakeup();

	if (&crash_kexec)
		crash_kexec(nullptr);

	if (!panic_blink)
		panic_blink = panic_no_blink;

	long i = 0;
	if (panic_timeout > 0) {
		printk(KERN_EMERG "Rebooting in %d seconds..", panic_timeout);
		for (i = 0; i < (long)panic_timeout * 1000;) {
			touch_watchdog();
			i += panic_blink(i);
			wait_1ms();
			i++;
		}
		emergency_restart();
	}
	// No restart: keep the consoles and the watchdog served.
	local_irq_enable();
	for (i = 0;;) {
		touch_watchdog();
		i += panic_blink(i);
		wait_1ms();
		i++;
	}
}
EXPORT_SYMBOL(panic);

extern "C" void add_taint(unsigned flag)
{
	if (flag != TAINT_WARN && flag != TAINT_CRAP &&
	    __atomic_exchange_n(&lock_debugging_enabled, 0, __ATOMIC_SEQ_CST))
		printk(KERN_WARNING "Disabling lock debugging due to kernel taint\n");
	__atomic_fetch_or(&tainted_mask, 1u << flag, __ATOMIC_SEQ_CST);
}
EXPORT_SYMBOL(add_taint);

extern "C" int test_taint(unsigned flag) { return (__atomic_load_n(&tainted_mask, __ATOMIC_SEQ_CST) >> flag) & 1; }
EXPORT_SYMBOL(test_taint);

extern "C" unsigned long get_taint(void) { return __atomic_load_n(&tainted_mask, __ATOMIC_SEQ_CST); }
EXPORT_SYMBOL(get_taint);

extern "C" const char *taint_flags_string(void)
{
	static const char letters[] = "FSRMBUDAWC"; // bits 1 to 10
	static char buf[22];
	u32 mask = get_taint();
	if (!mask) {
		scnprintf(buf, sizeof(buf), "Not tainted");
		return buf;
	}
	char *p = buf + scnprintf(buf, sizeof(buf), "Tainted: ");
	for (unsigned bit = 1; bit <= 10; bit++)
		*p++ = (mask >> bit) & 1 ? letters[bit - 1] : ' ';
	*p = 0;
	return buf;
}

extern "C" int oops_may_print(void) { return pause_on_oops_flag == 0; }

extern "C" int oops_id_init(void)
{
	if (!oops_id) {
		get_random_bytes(&oops_id, sizeof(oops_id));
	} else {
		oops_id++;
	}
	return 0;
}
late_initcall(oops_id_init);

extern "C" void oops_begin_report(void)
{
	tracing_off();
	lock_debugging_disable();
	oops_pause_step();
}

extern "C" void oops_end_trace(void)
{
	oops_id_init();
	printk(KERN_WARNING "---[ end trace %016llx ]---\n", (unsigned long long)oops_id);
}

extern "C" void oops_finish_report(void)
{
	oops_pause_step();
	oops_end_trace();
}
