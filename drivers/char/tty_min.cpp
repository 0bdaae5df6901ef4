// The console start-up calls, without a line discipline to set up first.
#include <orvane/console.h>
#include <orvane/init.h>

extern initcall_t __con_initcall_start[], __con_initcall_end[];

extern "C" void console_initcalls_run(void)
{
	for (initcall_t *call = __con_initcall_start; call < __con_initcall_end; call++)
		(*call)();
}
