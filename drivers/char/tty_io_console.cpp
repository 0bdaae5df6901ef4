// drivers/char/tty_io_console.cpp: the console start-up calls, run from the
// kernel start before any console exists; N_TTY must be there first.
#include <orvane/tty.h>
#include <orvane/tty_ldisc.h>
#include <orvane/console.h>
#include <orvane/init.h>

extern "C" {

extern initcall_t __con_initcall_start[], __con_initcall_end[];

void console_initcalls_run(void)
{
	tty_register_ldisc(N_TTY, &tty_ldisc_N_TTY);
	for (initcall_t *call = __con_initcall_start; call < __con_initcall_end; call++)
		(*call)();
}
}
