// The profiler's part of the tick: the timer hook, and a hit at the
// interrupted kernel address when tick profiling is on.
#include <orvane/profile.h>
#include <orvane/irq_regs.h>
#include <orvane/compiler.h>
#include <asm/ptrace.h>

extern "C" {

void profile_tick(int type)
{
	struct trap_frame *regs = __irq_regs;
	if (!regs)
		return;
	if (type == CPU_PROFILING) {
		profile_timer_hook_t hook = READ_ONCE(profile_timer_hook);
		if (hook)
			hook(regs);
	}
	if (!user_mode(regs) && cpumask_test_cpu(0, &prof_cpu_mask) && type == imv_read(prof_on__imv))
		profile_hits(type, (void *)instruction_pointer(regs), 1);
}
}
