// Flip buffers on the board: bytes pushed from interrupt context reach the
// discipline a tick later on the "events" thread, in order with their
// flags; a low-latency push delivers before it returns; and a port's drain
// delay sleeps on the real timer wheel.
#include <orvane/ktest.h>
#include <orvane/tty_flip.h>
#include <orvane/tty_port.h>
#include <orvane/completion.h>
#include <orvane/fs.h>
#include <orvane/irqflags.h>
#include <orvane/jiffies.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/errno.h>

namespace {

struct flip_seen {
	char bytes[64];
	char flags[64];
	int len;
	bool on_events;
	struct completion done;
	int expect;
};
flip_seen seen;

void record_receive(struct tty *, const unsigned char *cp, char *fp, int count)
{
	if (seen.len + count > (int)sizeof(seen.bytes))
		count = (int)sizeof(seen.bytes) - seen.len;
	memcpy(seen.bytes + seen.len, cp, (size_t)count);
	memcpy(seen.flags + seen.len, fp, (size_t)count);
	seen.len += count;
	seen.on_events = current_is_events_worker();
	if (seen.len >= seen.expect)
		complete(&seen.done);
}

struct tty_ldisc_methods record_ops = {.magic = TTY_LDISC_MAGIC, .name = "ktest", .receive_buf = record_receive};
struct tty_ldisc record_ld;
struct termios pair[2];
const struct tty_driver_methods no_methods = {};
struct tty line;
struct file closing_file;

void line_setup(void)
{
	memset(&line, 0, sizeof(line));
	line.magic = TTY_MAGIC;
	kref_init(&line.kref);
	line.ops = &no_methods;
	init_waitqueue_head(&line.read_wait);
	init_waitqueue_head(&line.write_wait);
	mutex_init(&line.termios_mutex, "&tty->termios_mutex");
	spin_lock_init(&line.ctrl_lock);
	tty_flip_setup(&line);
	pair[0].c_cflag = B9600 | CS8 | CREAD;
	line.termios = &pair[0];
	line.termios_locked = &pair[1];
	record_ld.ops = &record_ops;
	atomic_set(&record_ld.users, 1);
	line.ldisc = &record_ld;
	set_bit(TTY_LDISC, &line.flags);
	line.receive_room = 4096;
}

int fail(const char *what, long v)
{
	printk(KERN_ERR "tty_flip: %s (%ld)\n", what, v);
	return -EINVAL;
}

int tty_flip(void)
{
	line_setup();
	memset(&seen, 0, sizeof(seen));
	init_completion(&seen.done);
	seen.expect = 5;

	// As a receive interrupt would: interrupts off, no sleeping.
	const unsigned char in[] = "ab";
	const char fl[] = {TTY_NORMAL, TTY_PARITY};
	u32 irq;
	local_irq_save(irq);
	tty_insert_flip_string_flags(&line, in, fl, 2);
	tty_insert_flip_char(&line, 'c', TTY_BREAK);
	tty_insert_flip_string(&line, (const unsigned char *)"de", 2);
	tty_flip_buffer_push(&line);
	u32 pushed = jiffies; // before a tick that was held off can come in
	local_irq_restore(irq);
	if (seen.len)
		return fail("delivered in the pushing context", seen.len);
	if (!wait_for_completion_timeout(&seen.done, HZ))
		return fail("nothing delivered within a second", seen.len);
	if ((s32)(jiffies - pushed) < 1)
		return fail("delivered before a tick passed", (long)(jiffies - pushed));
	if (!seen.on_events)
		return fail("delivery not on the events thread", 0);
	if (memcmp(seen.bytes, "abcde", 5) || memcmp(seen.flags, "\0\3\1\0\0", 5))
		return fail("bytes or flags out of order", seen.len);

	// Low latency: the discipline has the bytes when the push returns.
	line.low_latency = 1;
	seen.expect = 7;
	tty_insert_flip_string(&line, (const unsigned char *)"fg", 2);
	tty_flip_buffer_push(&line);
	if (seen.len != 7 || seen.on_events)
		return fail("low-latency push did not deliver at once", seen.len);
	tty_flip_release_all(&line);

	// A close with a drain delay of 1 at 9600 bit/s sleeps 100 ticks.
	struct tty_port port;
	tty_port_init(&port);
	port.count = 1;
	port.closing_wait = TTY_PORT_CLOSING_WAIT_NONE;
	port.drain_delay = 1;
	line.count = 1;
	u32 start = jiffies;
	if (tty_port_close_start(&port, &line, &closing_file) != 1)
		return fail("close start", 0);
	s32 slept = (s32)(jiffies - start);
	if (slept < 100 || slept > 110)
		return fail("drain delay", slept);
	printk(KERN_INFO "tty_flip: delivered \"%.*s\", drain %d ticks\n", seen.len, seen.bytes, slept);
	return 0;
}
}
KTEST_LATE(tty_flip);
