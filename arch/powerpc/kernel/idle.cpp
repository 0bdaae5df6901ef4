// orvane:host-build
// The idle task's loop: it polls for rescheduling and, when the machine
// offers a power-save hook, waits in it with interrupts off until the next
// interrupt. The "powersave-nap" setting makes the e500 hook write the
// caches back first.
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/init.h>
#include <orvane/irqflags.h>
#include <orvane/sched.h>
#include <orvane/sysctl.h>
#include <asm/machdep.h>
#include <asm/processor.h>

extern "C" {
int nap_enabled;
}

static bool need_resched_set(struct task_stack_info *ti)
{
	return __atomic_load_n(&ti->work_flags, __ATOMIC_SEQ_CST) & TIF_NEED_RESCHED;
}

extern "C" void cpu_idle_loop(void)
{
	if (ppc_md.idle_loop_hook)
		ppc_md.idle_loop_hook();

	struct task_stack_info *ti = task_stack_info_of(current);
	// While polling, a waker need not interrupt us to be noticed.
	__atomic_fetch_or(&ti->work_flags, TIF_POLLING, __ATOMIC_SEQ_CST);
	for (;;) {
		while (!need_resched_set(ti)) {
			void (*power_save)(void) = ppc_md.power_save_hook;
			if (!power_save) {
				__asm__ __volatile__("" ::: "memory");
				continue;
			}
			__atomic_fetch_and(&ti->work_flags, ~TIF_POLLING, __ATOMIC_SEQ_CST);
			local_irq_disable();
			// A wake-up that came before interrupts went off is not lost.
			if (!need_resched_set(ti))
				power_save();
			local_irq_enable();
			__atomic_fetch_or(&ti->work_flags, TIF_POLLING, __ATOMIC_SEQ_CST);
		}
		local_irq_disable();
		sched_run_pass();
		local_irq_enable();
	}
}

static struct sysctl_table powersave_nap_table[] = {
	{
		.number = 0x1b,
		.name = "powersave-nap",
		.data = &nap_enabled,
		.maxlen = sizeof(int),
		.mode = 0644,
		.handler = proc_dointvec,
	},
	{},
};

static struct sysctl_table powersave_nap_dir[] = {
	{.number = 1, .name = "kernel", .mode = 0555, .child = powersave_nap_table},
	{},
};

extern "C" int powersave_nap_register(void)
{
	register_sysctl_table(powersave_nap_dir);
	return 0;
}
arch_initcall(powersave_nap_register);

// "powersave=off": the idle loop polls instead.
extern "C" int powersave_off(char *)
{
	ppc_md.power_save_hook = nullptr;
	return 1;
}
__setup("powersave=off", powersave_off);
