// Start-up and exit of the profiler: pick the sample source and register
// the control filesystem.
#include "profiler_internal.h"
#include <orvane/moduleparam.h>
#include <orvane/init.h>
#include <orvane/printk.h>

extern "C" {

// Forces the timer source even where the counters could be used.
static bool timer;
module_param_named(timer, "oprofile.timer", timer, bool, 0644);

int profiler_boot_init(void)
{
	int err = ppc_profiler_arch_init(&profiler_ops);
	if (err < 0 || timer) {
		printk(KERN_INFO "oprofile: using timer interrupt.\n");
		profiler_timer_init(&profiler_ops);
	}
	err = profilefs_register();
	if (err)
		ppc_profiler_arch_exit();
	return err;
}
device_initcall(profiler_boot_init);

void profiler_exit(void)
{
	profilefs_unregister();
	ppc_profiler_arch_exit();
}
}
