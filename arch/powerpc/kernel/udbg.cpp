// orvane:host-build
// The early debug console: text goes out through the hooks a UART back-end
// installs, and the "udbg" boot console carries printk there until the
// real serial console takes over.
#include <asm/udbg.h>
#include <orvane/console.h>
#include <orvane/printk.h>
#include <orvane/vsprintf.h>
#include <orvane/string.h>
#include <orvane/startup.h>

extern "C" {

// Output is gated on the putc hook: until a back-end fills it in, the write routines return
// quietly and registration does nothing, so the back-end's set-up must run before
// early_console_register. After that, printk text arrives through the console's write callback and
// early_console_write, while direct callers use puts and printf. The write and flush hooks are
// optional.
struct early_console_ops early_console_hooks;

void early_console_puts(const char *s)
{
	if (!early_console_hooks.putc)
		return;
	for (; *s; s++)
		early_console_hooks.putc(*s);
	if (early_console_hooks.flush)
		early_console_hooks.flush();
}

int early_console_write(const char *s, int n)
{
	if (!early_console_hooks.putc)
		return 0;
	int i = 0;
	if (early_console_hooks.write)
		i = early_console_hooks.write(s, n);
	else
		for (; i < n && s[i]; i++)
			early_console_hooks.putc(s[i]);
	if (early_console_hooks.flush)
		early_console_hooks.flush();
	return i;
}

// A 0 or -1 from getc ends the read early; flow-control bytes are dropped without using up n. The
// result is -1, not 0, when nothing was stored.
int early_console_read(char *buf, int n)
{
	if (!early_console_hooks.getc)
		return -1;
	int i = 0;
	while (i < n) {
		int c = early_console_hooks.getc();
		if (c == -1 || c == 0)
			break;
		if (c == 0x11 || c == 0x13) // flow control, not input
			continue;
		buf[i++] = (char)c;
	}
	return i ? i : -1;
}

int early_console_printf(const char *fmt, ...)
{
	if (!early_console_hooks.putc)
		return 0;
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	early_console_puts(buf);
	// This is the full formatted length, not the length printed: a text of 300 characters is cut
	// to 255 but returns 300.
	return n;
}

static void early_console_con_write(struct console *con, const char *text, unsigned len)
{
	early_console_write(text, (int)len);
}

static struct console early_console = {
	.name = "udbg",
	.write = early_console_con_write,
	.flags = CON_PRINTBUFFER | CON_ENABLED | CON_BOOT | CON_ANYTIME,
	.index = 0,
};
static bool early_console_registered;

void early_console_register(void)
{
	if (early_console_registered || !early_console_hooks.putc)
		return;
	early_console_registered = true;
	if (strstr(boot_cmdline, "udbg-immortal")) {
		printk(KERN_INFO "early console immortal !\n");
		// Cleared before registration, so the console is not retired when the real one arrives.
		early_console.flags &= ~CON_BOOT;
	}
	register_console(&early_console);
}

void early_console_progress(const char *text, unsigned short code)
{
	early_console_puts(text);
	early_console_puts("\n");
}

}
