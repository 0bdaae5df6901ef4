// Kernel messages: formatting, the level prefix of every line, a 64 KB ring
// that keeps what was printed before any console existed, and the copy of
// new text to the registered consoles. The console lock, syslog and the
// boot options come with the full log layer; the interface names are its.
#include <orvane/printk.h>
#include <orvane/vsprintf.h>
#include <orvane/console.h>
#include <orvane/irqflags.h>
#include <orvane/spinlock.h>
#include <orvane/kernel.h>
#include <orvane/bug.h>


namespace {
constexpr u32 LOG_BUF_LEN = 1u << 16;
char static_log_buf[LOG_BUF_LEN];
} // namespace

extern "C" {
char *log_buf = static_log_buf;
u32 log_buf_len = LOG_BUF_LEN;
u32 log_end, log_start, con_start, logged_chars;
int console_printk[4] = {7, 4, 1, 7};
int ignore_loglevel;
char printk_buf[1024];
int new_text_line = 1;
int printk_cpu = -1;
int printk_recursion_bug;
int oops_in_progress;
struct console *console_drivers;
DEFINE_SPINLOCK(logbuf_lock);
}

namespace {

int msg_level = -1; // level of the line being sent to the consoles

void log_store_char(char c)
{
	log_buf[log_end & (log_buf_len - 1)] = c;
	log_end++;
	if (log_end - log_start > log_buf_len)
		log_start = log_end - log_buf_len;
	if (log_end - con_start > log_buf_len)
		con_start = log_end - log_buf_len;
	if (logged_chars < log_buf_len)
		logged_chars++;
}

void send_piece(u32 start, u32 end, int level)
{
	if (start == end)
		return;
	if (level >= console_loglevel && !ignore_loglevel)
		return;
	while (start != end) {
		u32 s = start & (log_buf_len - 1);
		u32 n = end - start;
		if (s + n > log_buf_len)
			n = log_buf_len - s; // wraps: to the end first, then from the start
		for (struct console *con = console_drivers; con; con = con->next)
			if ((con->flags & CON_ENABLED) && con->write)
				con->write(con, log_buf + s, n);
		start += n;
	}
}

char log_char(u32 i) { return log_buf[i & (log_buf_len - 1)]; }

// Sends [start, end) line by line, stripping each line's "<N>" prefix.
void send_range(u32 start, u32 end)
{
	while (start != end) {
		if (msg_level < 0 && end - start >= 3 && log_char(start) == '<' && log_char(start + 1) >= '0' &&
		    log_char(start + 1) <= '7' && log_char(start + 2) == '>') {
			msg_level = log_char(start + 1) - '0';
			start += 3;
		}
		u32 p = start;
		while (p != end && log_char(p) != '\n')
			p++;
		if (p != end) {
			send_piece(start, p + 1, msg_level < 0 ? default_message_loglevel : msg_level);
			msg_level = -1;
			start = p + 1;
		} else {
			send_piece(start, p, msg_level < 0 ? default_message_loglevel : msg_level);
			start = p;
		}
	}
}

void flush_consoles()
{
	while (con_start != log_end) {
		u32 s = con_start, e = log_end;
		con_start = e;
		send_range(s, e);
	}
}

} // namespace

extern "C" int vprintk(const char *fmt, va_list args)
{
	unsigned long flags;
	local_irq_save(flags);
	if (printk_cpu == 0) {
		// A printk from inside printk (a console that prints): drop it.
		printk_recursion_bug = 1;
		local_irq_restore(flags);
		return 0;
	}
	spin_lock(&logbuf_lock);
	printk_cpu = 0;

	int len = 0;
	if (printk_recursion_bug) {
		static const char msg[] = "<2>BUG: recent printk recursion!\n";
		printk_recursion_bug = 0;
		for (len = 0; msg[len]; len++)
			printk_buf[len] = msg[len];
	}
	int n = vsnprintf(printk_buf + len, sizeof(printk_buf) - len, fmt, args);
	if (n > (int)sizeof(printk_buf) - 1 - len)
		n = sizeof(printk_buf) - 1 - len;
	if (n > 0)
		len += n;
	printk_buf[len] = 0;

	const char *p = printk_buf;
	int level = default_message_loglevel;
	if (p[0] == '<' && p[1] && p[2] == '>') {
		if ((p[1] >= '0' && p[1] <= '7') || p[1] == 'd') {
			if (p[1] != 'd')
				level = p[1] - '0';
			p += 3;
			len -= 3;
			if (!new_text_line) {
				log_store_char('\n');
				new_text_line = 1;
			}
		} else if (p[1] == 'c') {
			p += 3;
			len -= 3;
		}
	}
	int printed = len;
	for (; *p; p++) {
		if (new_text_line) {
			log_store_char('<');
			log_store_char((char)('0' + level));
			log_store_char('>');
			printed += 3;
			new_text_line = 0;
		}
		log_store_char(*p);
		if (*p == '\n')
			new_text_line = 1;
	}
	flush_consoles();
	printk_cpu = -1;
	spin_unlock(&logbuf_lock);
	local_irq_restore(flags);
	return printed;
}

extern "C" int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = vprintk(fmt, ap);
	va_end(ap);
	return r;
}

extern "C" void register_console(struct console *con)
{
	for (struct console *c = console_drivers; c; c = c->next)
		if (c == con)
			return;
	if ((con->flags & CON_BOOT)) {
		for (struct console *c = console_drivers; c; c = c->next)
			if (!(c->flags & CON_BOOT)) {
				printk(KERN_INFO "Too late to register bootconsole %s%d\n", con->name, con->index);
				return;
			}
	}
	if (con->early_setup)
		con->early_setup();
	if (con->index < 0)
		con->index = 0;
	if (con->setup && con->setup(con, nullptr) != 0)
		return;
	con->flags |= CON_ENABLED;

	unsigned long flags;
	spin_lock_irqsave(&logbuf_lock, flags);
	con->next = console_drivers;
	console_drivers = con;
	if (con->flags & CON_PRINTBUFFER) {
		// Only the new console sees the replay: the others have it already.
		struct console *rest = con->next;
		con->next = nullptr;
		int saved_level = msg_level;
		msg_level = -1;
		send_range(log_start, con_start);
		msg_level = saved_level;
		con->next = rest;
	}
	flush_consoles();
	spin_unlock_irqrestore(&logbuf_lock, flags);
	printk(KERN_INFO "%sconsole [%s%d] enabled\n", (con->flags & CON_BOOT) ? "boot" : "", con->name, con->index);
}

extern "C" int unregister_console(struct console *con)
{
	unsigned long flags;
	spin_lock_irqsave(&logbuf_lock, flags);
	for (struct console **pp = &console_drivers; *pp; pp = &(*pp)->next) {
		if (*pp == con) {
			*pp = con->next;
			con->next = nullptr;
			spin_unlock_irqrestore(&logbuf_lock, flags);
			return 0;
		}
	}
	spin_unlock_irqrestore(&logbuf_lock, flags);
	return 1;
}

extern "C" __noreturn void panic(const char *fmt, ...)
{
	static char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	printk(KERN_EMERG "Kernel panic - not syncing: %s\n", buf);
#ifdef ORVANE_TARGET
	local_irq_disable();
	for (;;)
		__asm__ __volatile__("" ::: "memory");
#else
	BUG(); // the host test process stops here
#endif
}
