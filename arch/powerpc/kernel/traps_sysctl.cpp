// The trap code's run-time settings: debug/exception-trace and
// kernel/panic_on_oops, both 0644.
#include <asm/traps.h>
#include <orvane/kernel.h>
#include <orvane/sysctl.h>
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
static struct sysctl_table trap_sysctl_dirs[] = {
	{.number = 1, .name = "kernel", .mode = 0555, .child = trap_kernel_table},
	{.number = 6, .name = "debug", .mode = 0555, .child = trap_debug_table},
	{},
};

int trap_sysctl_register(void)
{
	register_sysctl_table(trap_sysctl_dirs);
	return 0;
}
arch_initcall(trap_sysctl_register);
}
