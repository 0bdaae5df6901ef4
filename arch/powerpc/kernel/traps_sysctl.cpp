// The trap code's run-time settings: debug/exception-trace and
// kernel/panic_on_oops, both 0644.
#include <asm/traps.h>
#include <orvane/kernel.h>
#include <orvane/sysctl.h>
#include <orvane/errno.h>
#include <orvane/init.h>

extern "C" {
static struct sysctl_table trap_debug_table[] = {
	{.name = "exception-trace", .data = &exception_trace_enabled, .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec},
	{},
};
static struct sysctl_table trap_kernel_table[] = {
	{.name = "panic_on_oops", .data = &panic_on_oops, .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec},
	{},
};
// One registration per directory, so each hangs below the top's own one.
static const struct sysctl_path_entry trap_kernel_path[] = {{"kernel", 1}, {}};
static const struct sysctl_path_entry trap_debug_path[] = {{"debug", 6}, {}};

int trap_sysctl_register(void)
{
	if (!register_sysctl_paths(trap_kernel_path, trap_kernel_table) ||
	    !register_sysctl_paths(trap_debug_path, trap_debug_table))
		return -ENOMEM;
	return 0;
}
arch_initcall(trap_sysctl_register);
}
