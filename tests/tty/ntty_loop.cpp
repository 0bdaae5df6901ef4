// The loopback line, with N_TTY over the terminal layer's own driver
// helpers, background check, throttling and flow control and flip buffers.
#include "ntty_loop.h"
#include "kheaders_prep.h"
#include <orvane/bitops.h>
#include <orvane/errno.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>
#include <orvane/tty_flip.h>
#include <orvane/workqueue.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>

// Builds a terminal instance by hand around the N_TTY discipline and records what reaches its
// driver. Input goes straight to the discipline's receive method through rx, or into the flip
// buffers through pend; output comes back through loop_write into the line's own string. The
// driver methods find their LoopLine through driver_data, but the flow-control and flush counters
// are one global record, zeroed whenever a line is constructed.
ntty_calls ntty_seen;

namespace {

LoopLine *line_of(struct tty *tty) { return (LoopLine *)tty->driver_data; }

int loop_write(struct tty *tty, const unsigned char *buf, int count)
{
	LoopLine *l = line_of(tty);
	// Set before the error check, so a test can tell a refused write from one that never got to
	// the driver.
	l->reached_write = true;
	if (l->write_error)
		return l->write_error;
	// With room 3 and count 5, three bytes are kept and 3 is returned; a negative room takes
	// nothing.
	int n = count < l->room ? count : l->room;
	if (n < 0)
		n = 0;
	l->out.append((const char *)buf, (size_t)n);
	// Otherwise room is a limit per call, and the next write gets the same amount again.
	if (l->room_shrinks)
		l->room -= n;
	return n;
}

int loop_write_room(struct tty *tty) { return line_of(tty)->room; }
int loop_chars_in_buffer(struct tty *tty) { return line_of(tty)->queued; }
void loop_flush_chars(struct tty *) { ntty_seen.flush_chars++; }
void loop_flush_buffer(struct tty *) { ntty_seen.driver_flush++; }
void loop_throttle(struct tty *) { ntty_seen.throttle++; }
void loop_unthrottle(struct tty *) { ntty_seen.unthrottle++; }
void loop_stop(struct tty *) { ntty_seen.stop++; }
void loop_start(struct tty *) { ntty_seen.start++; }

const struct tty_driver_methods loop_ops = {
	.write = loop_write,
	.flush_chars = loop_flush_chars,
	.write_room = loop_write_room,
	.chars_in_buffer = loop_chars_in_buffer,
	.throttle = loop_throttle,
	.unthrottle = loop_unthrottle,
	.stop = loop_stop,
	.start = loop_start,
	.flush_buffer = loop_flush_buffer,
};

} // namespace

struct termios ntty_std_termios()
{
	struct termios t {};
	t.c_iflag = ICRNL | IXON;
	t.c_oflag = OPOST | ONLCR;
	t.c_cflag = B38400 | CS8 | CREAD | HUPCL;
	t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
	const unsigned char cc[NCCS] = {3, 28, 127, 21, 4, 1, 0, 0, 0, 0, 23, 18, 26, 17, 19, 22, 21, 0, 0};
	memcpy(t.c_cc, cc, sizeof(cc));
	t.c_ispeed = t.c_ospeed = 38400;
	return t;
}

LoopLine::LoopLine()
{
	memset(&ntty_seen, 0, sizeof(ntty_seen));
	// The reader's signal record: the boot task's, as the kernel gives it.
	if (!current->group_signals)
		current->group_signals = &init_signals;
	if (!current->handlers)
		current->handlers = &init_sighand;
	tty = (struct tty *)calloc(1, sizeof(*tty));
	tty->magic = TTY_MAGIC;
	tty->driver = &driver;
	tty->ops = &loop_ops;
	tty->driver_data = this;
	tty->count = 1;
	strcpy(tty->name, "ttyL0");
	termios = ntty_std_termios();
	tty->termios = &termios;
	tty->termios_locked = &locked;
	mutex_init(&tty->atomic_read_lock, "&tty->atomic_read_lock");
	mutex_init(&tty->atomic_write_lock, "&tty->atomic_write_lock");
	mutex_init(&tty->output_lock, "&tty->output_lock");
	mutex_init(&tty->echo_lock, "&tty->echo_lock");
	mutex_init(&tty->termios_mutex, "&tty->termios_mutex");
	spin_lock_init(&tty->read_lock);
	spin_lock_init(&tty->ctrl_lock);
	init_waitqueue_head(&tty->read_wait);
	init_waitqueue_head(&tty->write_wait);
	tty_flip_setup(tty);
	ld.ops = &tty_ldisc_N_TTY;
	atomic_set(&ld.users, 1);
	tty->ldisc = &ld;
	// Flip-buffer delivery hands nothing over while this bit is clear, so bytes given to pend
	// would stay queued.
	set_bit(TTY_LDISC, &tty->flags);
	EXPECT_EQ(tty_ldisc_N_TTY.open(tty), 0);
}

LoopLine::~LoopLine()
{
	// The delayed delivery must be stopped first: it works on the chunks and the tty that are
	// freed below.
	cancel_delayed_work_sync(&tty->buf.work);
	tty_flip_release_all(tty);
	tty_ldisc_N_TTY.close(tty);
	EXPECT_EQ(tty->read_buf, nullptr);
	free(tty);
}

void LoopLine::rx(const std::string &bytes, char flag)
{
	rx_flags(bytes, std::vector<char>(bytes.size(), flag));
}

void LoopLine::rx_flags(const std::string &bytes, const std::vector<char> &flags)
{
	// The receive method takes a writable flag pointer, so it gets a copy. Only the byte count is
	// passed on, so flags needs at least one entry per byte.
	std::vector<char> f = flags;
	tty_ldisc_N_TTY.receive_buf(tty, (const unsigned char *)bytes.data(), f.data(), (int)bytes.size());
}

void LoopLine::pend(const std::string &bytes)
{
	EXPECT_EQ(tty_insert_flip_string(tty, (const unsigned char *)bytes.data(), bytes.size()), (int)bytes.size());
	tty_flip_buffer_push(tty);
}

void LoopLine::apply(const std::function<void(struct termios &)> &change)
{
	// The old settings are copied first because tty->termios points at this same struct, which
	// change edits in place.
	struct termios old = termios;
	change(termios);
	tty_ldisc_N_TTY.set_termios(tty, &old);
}
