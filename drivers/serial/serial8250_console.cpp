// The "ttyS" console of the legacy serial ports, in place of the 8250 driver
// until the terminal layer and its UART drivers land: polled output on the
// port the early console set up, so the log keeps reaching the serial line
// once the boot console is turned off. Input and the terminal device come
// with the real driver.
#include <orvane/types.h>
#include <orvane/init.h>
#include <orvane/console.h>
#include <orvane/errno.h>
#include <asm/udbg.h>

static void serial8250_console_write(struct console *, const char *text, unsigned len)
{
	early_console_write(text, (int)len);
}

static int serial8250_console_setup(struct console *con, char *)
{
	// Only the port the early console drives is reachable without the driver.
	return early_console_hooks.putc && con->index == 0 ? 0 : -ENODEV;
}

static struct console serial8250_console = {
	.name = "ttyS",
	.write = serial8250_console_write,
	.setup = serial8250_console_setup,
	.flags = CON_PRINTBUFFER,
	.index = -1,
};

static int serial8250_console_init(void)
{
	if (!early_console_hooks.putc)
		return -ENODEV;
	register_console(&serial8250_console);
	return 0;
}
console_initcall(serial8250_console_init);
