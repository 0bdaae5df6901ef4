// N_TTY, the default line discipline: its state, its settings, and the
// input side: the receive path with its character map, canonical editing,
// echo through the echo buffer, signal and flow-control characters, and
// output processing of single bytes. Reading, writing and polling are in
// n_tty_io.cpp.
#include "n_tty.h"
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/bitops.h>
#include <orvane/ctype.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/fcntl.h>
#include <orvane/gfp.h>
#include <orvane/kernel.h>
#include <orvane/jiffies.h>
#include <orvane/mutex.h>
#include <orvane/pid.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/termios.h>
#include <orvane/tty.h>
#include <orvane/tty_buffer.h>
#include <orvane/tty_flip.h>
#include <orvane/tty_ldisc.h>
#include <orvane/wait.h>

namespace {

constexpr unsigned int BUF_MASK = N_TTY_BUF_SIZE - 1;

// Echo-buffer entries: 0xff introduces an operation or a control character.
constexpr unsigned char ECHO_OP_START = 0xff;
constexpr unsigned char ECHO_OP_MOVE_BACK_COL = 0x80;
constexpr unsigned char ECHO_OP_SET_CANON_COL = 0x81;
constexpr unsigned char ECHO_OP_ERASE_TAB = 0x82;

// The overrun report is rate-limited to one a second.
constexpr unsigned long OVERRUN_REPORT_TICKS = 1000;

} // namespace

// --- buffer state and room -----------------------------------------------------

void n_tty_set_room(struct tty *tty)
{
	int left = N_TTY_BUF_SIZE - tty->read_cnt - 1;
	// A full canonical buffer without a complete line keeps one byte of
	// room, so that the line end the reader waits for can still arrive.
	if (left <= 0)
		left = tty->icanon && !tty->canon_data;
	tty->receive_room = (unsigned int)left;
}

void n_tty_check_unthrottle(struct tty *tty)
{
	if (tty->count)
		tty_unthrottle(tty);
}

int n_tty_input_available(struct tty *tty, int amt)
{
	if (tty->icanon)
		return tty->canon_data != 0;
	return tty->read_cnt >= (amt ? amt : 1);
}

static void put_tty_queue_nolock(unsigned char c, struct tty *tty) REQUIRES(tty->read_lock)
{
	if (tty->read_cnt < N_TTY_BUF_SIZE) {
		tty->read_buf[tty->read_head] = c;
		tty->read_head = (tty->read_head + 1) & BUF_MASK;
		tty->read_cnt++;
	}
}

static void put_tty_queue(unsigned char c, struct tty *tty)
{
	spin_irqsave_guard guard(&tty->read_lock);
	put_tty_queue_nolock(c, tty);
}

static void reset_buffer_flags(struct tty *tty)
{
	{
		spin_irqsave_guard guard(&tty->read_lock);
		tty->read_head = tty->read_tail = tty->read_cnt = 0;
	}
	{
		mutex_guard guard(&tty->echo_lock);
		tty->echo_pos = tty->echo_cnt = 0;
		tty->echo_overrun = 0;
	}
	tty->canon_head = 0;
	tty->canon_data = 0;
	tty->erasing = 0;
	memset(tty->read_flags, 0, sizeof(tty->read_flags));
	n_tty_set_room(tty);
	n_tty_check_unthrottle(tty);
}

// The discipline's flush: buffered input goes; a packet-mode master hears
// of it.
static void n_tty_flush_buffer(struct tty *tty)
{
	if (!tty)
		return;
	reset_buffer_flags(tty);
	if (!tty->link || !tty->link->packet)
		return;
	{
		spin_irqsave_guard guard(&tty->ctrl_lock);
		tty->ctrl_status |= TIOCPKT_FLUSHREAD;
	}
	wake_up_interruptible(&tty->link->read_wait);
}

static ssize_t n_tty_chars_in_buffer(struct tty *tty)
{
	spin_irqsave_guard guard(&tty->read_lock);
	if (!tty->icanon)
		return tty->read_cnt;
	if (!tty->canon_data)
		return 0;
	ssize_t n = (ssize_t)((tty->canon_head - (unsigned long)tty->read_tail) & BUF_MASK);
	// Complete lines filling the whole buffer.
	return n ? n : tty->read_cnt;
}

// --- output of single bytes -----------------------------------------------------

int n_tty_output_char(unsigned char c, struct tty *tty, int space)
{
	if (space <= 0)
		return -1;
	switch (c) {
	case '\n':
		if (n_tty_oflag(tty, ONLRET))
			tty->column = 0;
		if (n_tty_oflag(tty, ONLCR)) {
			if (space < 2)
				return -1;
			tty->canon_column = tty->column = 0;
			tty->ops->write(tty, (const unsigned char *)"\r\n", 2);
			return 2;
		}
		tty->canon_column = tty->column;
		break;
	case '\r':
		if (n_tty_oflag(tty, ONOCR) && tty->column == 0)
			return 0;
		if (n_tty_oflag(tty, OCRNL)) {
			c = '\n';
			if (n_tty_oflag(tty, ONLRET))
				tty->canon_column = tty->column = 0;
			break;
		}
		tty->canon_column = tty->column = 0;
		break;
	case '\t': {
		int spaces = 8 - (int)(tty->column & 7);
		if (n_tty_oflag(tty, TABDLY) == TAB3) {
			if (space < spaces)
				return -1;
			tty->column += spaces;
			tty->ops->write(tty, (const unsigned char *)"        ", spaces);
			return spaces;
		}
		tty->column += spaces;
		break;
	}
	case '\b':
		if (tty->column > 0)
			tty->column--;
		break;
	default:
		if (!iscntrl(c)) {
			if (n_tty_oflag(tty, OLCUC))
				c = (unsigned char)toupper(c);
			if (!n_tty_is_continuation(c, tty))
				tty->column++;
		}
		break;
	}
	tty_put_char(tty, c);
	return 1;
}
EXPORT_SYMBOL(n_tty_output_char);

int n_tty_process_output(unsigned char c, struct tty *tty)
{
	mutex_guard guard(&tty->output_lock);
	return n_tty_output_char(c, tty, tty_write_room(tty)) < 0 ? -1 : 0;
}

// The bell of a full buffer goes out at once, not through the echo buffer.
static void n_tty_bell(struct tty *tty)
{
	if (n_tty_lflag(tty, ECHO))
		n_tty_process_output('\a', tty);
}

// --- the echo buffer -----------------------------------------------------------

// Stores one byte. A full buffer drops its oldest entry whole, so the
// buffer stays bounded however long the line grows while output is stalled.
static void add_echo_byte(unsigned char c, struct tty *tty) REQUIRES(tty->echo_lock)
{
	if (tty->echo_cnt == N_TTY_BUF_SIZE) {
		unsigned int pos = tty->echo_pos, drop = 1;
		if (tty->echo_buf[pos] == ECHO_OP_START)
			drop = tty->echo_buf[(pos + 1) & BUF_MASK] == ECHO_OP_ERASE_TAB ? 3 : 2;
		tty->echo_pos = (pos + drop) & BUF_MASK;
		tty->echo_cnt -= drop;
		tty->echo_overrun = 1;
	}
	tty->echo_buf[(tty->echo_pos + tty->echo_cnt) & BUF_MASK] = c;
	tty->echo_cnt++;
}

static void echo_op(unsigned char op, struct tty *tty)
{
	mutex_guard guard(&tty->echo_lock);
	add_echo_byte(ECHO_OP_START, tty);
	add_echo_byte(op, tty);
}

static void echo_move_back_col(struct tty *tty) { echo_op(ECHO_OP_MOVE_BACK_COL, tty); }
static void echo_set_canon_col(struct tty *tty) { echo_op(ECHO_OP_SET_CANON_COL, tty); }

static void echo_erase_tab(unsigned int num_chars, int after_tab, struct tty *tty)
{
	mutex_guard guard(&tty->echo_lock);
	add_echo_byte(ECHO_OP_START, tty);
	add_echo_byte(ECHO_OP_ERASE_TAB, tty);
	num_chars &= 7;
	if (after_tab)
		num_chars |= 0x80;
	add_echo_byte((unsigned char)num_chars, tty);
}

static void echo_char_raw(unsigned char c, struct tty *tty)
{
	mutex_guard guard(&tty->echo_lock);
	if (c == ECHO_OP_START)
		add_echo_byte(ECHO_OP_START, tty);
	add_echo_byte(c, tty);
}

void n_tty_echo_byte(unsigned char c, struct tty *tty)
{
	mutex_guard guard(&tty->echo_lock);
	if (c == ECHO_OP_START) {
		add_echo_byte(ECHO_OP_START, tty);
		add_echo_byte(ECHO_OP_START, tty);
		return;
	}
	if (n_tty_lflag(tty, ECHOCTL) && c != '\t' && iscntrl(c))
		add_echo_byte(ECHO_OP_START, tty);
	add_echo_byte(c, tty);
}
EXPORT_SYMBOL(n_tty_echo_byte);

static void finish_erasing(struct tty *tty)
{
	if (tty->erasing) {
		echo_char_raw('/', tty);
		tty->erasing = 0;
	}
}

void n_tty_flush_echoes(struct tty *tty)
{
	if (!tty->echo_cnt)
		return;
	{
		mutex_guard out(&tty->output_lock);
		mutex_guard echo(&tty->echo_lock);
		int space = tty_write_room(tty);
		unsigned int pos = tty->echo_pos, nr = tty->echo_cnt;
		const unsigned char *eb = tty->echo_buf;
		while (nr > 0) {
			unsigned char c = eb[pos];
			unsigned int used;
			if (c == ECHO_OP_START) {
				unsigned char op = eb[(pos + 1) & BUF_MASK];
				if (op == ECHO_OP_ERASE_TAB) {
					unsigned int num = eb[(pos + 2) & BUF_MASK];
					if (!(num & 0x80))
						num += tty->canon_column;
					int num_bs = 8 - (int)(num & 7);
					if (num_bs > space)
						break;
					space -= num_bs;
					while (num_bs--) {
						tty_put_char(tty, '\b');
						if (tty->column > 0)
							tty->column--;
					}
					used = 3;
				} else if (op == ECHO_OP_SET_CANON_COL) {
					tty->canon_column = tty->column;
					used = 2;
				} else if (op == ECHO_OP_MOVE_BACK_COL) {
					if (tty->column > 0)
						tty->column--;
					used = 2;
				} else if (op == ECHO_OP_START) {
					if (space < 1)
						break;
					tty_put_char(tty, ECHO_OP_START);
					tty->column++;
					space--;
					used = 2;
				} else {
					if (space < 2)
						break;
					tty_put_char(tty, '^');
					tty_put_char(tty, op ^ 0x40);
					tty->column += 2;
					space -= 2;
					used = 2;
				}
			} else if (n_tty_oflag(tty, OPOST) && !test_bit(TTY_HW_COOK_OUT, &tty->flags)) {
				int n = n_tty_output_char(c, tty, space);
				if (n < 0)
					break;
				space -= n;
				used = 1;
			} else {
				if (space < 1)
					break;
				tty_put_char(tty, c);
				space--;
				used = 1;
			}
			pos = (pos + used) & BUF_MASK;
			nr -= used;
		}
		if (nr == 0) {
			tty->echo_pos = 0;
			tty->echo_cnt = 0;
			tty->echo_overrun = 0;
		} else {
			unsigned int done = tty->echo_cnt - nr;
			tty->echo_pos = pos;
			tty->echo_cnt = nr;
			if (done)
				tty->echo_overrun = 0;
		}
	}
	if (tty->ops->flush_chars)
		tty->ops->flush_chars(tty);
}
EXPORT_SYMBOL(n_tty_flush_echoes);

// --- canonical editing -------------------------------------------------------------

enum erase_kind { ERASE_CHAR, ERASE_WORD, ERASE_LINE };

static void drop_line(struct tty *tty)
{
	spin_irqsave_guard guard(&tty->read_lock);
	tty->read_cnt -= (int)(((unsigned long)tty->read_head - tty->canon_head) & BUF_MASK);
	tty->read_head = (int)tty->canon_head;
}

static void eraser(unsigned char c, struct tty *tty)
{
	if ((unsigned long)tty->read_head == tty->canon_head)
		return;
	erase_kind kind;
	if (c == n_tty_cc(tty, VERASE)) {
		kind = ERASE_CHAR;
	} else if (c == n_tty_cc(tty, VWERASE)) {
		kind = ERASE_WORD;
	} else {
		if (!n_tty_lflag(tty, ECHO)) {
			drop_line(tty);
			return;
		}
		if (!n_tty_lflag(tty, ECHOK) || !n_tty_lflag(tty, ECHOKE) || !n_tty_lflag(tty, ECHOE)) {
			drop_line(tty);
			finish_erasing(tty);
			n_tty_echo_byte(n_tty_cc(tty, VKILL), tty);
			if (n_tty_lflag(tty, ECHOK))
				echo_char_raw('\n', tty);
			return;
		}
		kind = ERASE_LINE;
	}

	int seen_word = 0;
	while ((unsigned long)tty->read_head != tty->canon_head) {
		// Back to the start of the previous character, never past the
		// start of the line.
		unsigned int head = (unsigned int)tty->read_head;
		do {
			head = (head - 1) & BUF_MASK;
			c = tty->read_buf[head];
		} while (n_tty_is_continuation(c, tty) && head != tty->canon_head);
		if (n_tty_is_continuation(c, tty))
			break;
		if (kind == ERASE_WORD) {
			if (isalnum(c) || c == '_')
				seen_word++;
			else if (seen_word)
				break;
		}
		int cnt = (int)(((unsigned int)tty->read_head - head) & BUF_MASK);
		{
			spin_irqsave_guard guard(&tty->read_lock);
			tty->read_head = (int)head;
			tty->read_cnt -= cnt;
		}
		if (n_tty_lflag(tty, ECHO)) {
			if (n_tty_lflag(tty, ECHOPRT)) {
				if (!tty->erasing) {
					echo_char_raw('\\', tty);
					tty->erasing = 1;
				}
				n_tty_echo_byte(c, tty);
				while (--cnt > 0) {
					head = (head + 1) & BUF_MASK;
					echo_char_raw(tty->read_buf[head], tty);
					echo_move_back_col(tty);
				}
			} else if (kind == ERASE_CHAR && !n_tty_lflag(tty, ECHOE)) {
				n_tty_echo_byte(n_tty_cc(tty, VERASE), tty);
			} else if (c == '\t') {
				// The columns the tab took: back to the previous tab,
				// or to the start of the line (whose column the echo
				// processing adds).
				unsigned int num_chars = 0;
				int after_tab = 0;
				unsigned int tail = (unsigned int)tty->read_head;
				while (tail != tty->canon_head) {
					tail = (tail - 1) & BUF_MASK;
					unsigned char p = tty->read_buf[tail];
					if (p == '\t') {
						after_tab = 1;
						break;
					}
					if (iscntrl(p)) {
						if (n_tty_lflag(tty, ECHOCTL))
							num_chars += 2;
					} else if (!n_tty_is_continuation(p, tty)) {
						num_chars++;
					}
				}
				echo_erase_tab(num_chars, after_tab, tty);
			} else {
				if (iscntrl(c) && n_tty_lflag(tty, ECHOCTL)) {
					echo_char_raw('\b', tty);
					echo_char_raw(' ', tty);
					echo_char_raw('\b', tty);
				}
				if (!iscntrl(c) || n_tty_lflag(tty, ECHOCTL)) {
					echo_char_raw('\b', tty);
					echo_char_raw(' ', tty);
					echo_char_raw('\b', tty);
				}
			}
		}
		if (kind == ERASE_CHAR)
			break;
	}
	if ((unsigned long)tty->read_head == tty->canon_head && n_tty_lflag(tty, ECHO))
		finish_erasing(tty);
}

// --- signals, breaks and errors -----------------------------------------------------

static void signal_foreground(struct tty *tty, int sig)
{
	struct pid *pgrp;
	{
		spin_irqsave_guard guard(&tty->ctrl_lock);
		pgrp = get_pid(tty->pgrp);
	}
	if (pgrp) {
		kill_pgrp(pgrp, sig, 1);
		put_pid(pgrp);
	}
}

static void flush_input_and_output(struct tty *tty)
{
	n_tty_flush_buffer(tty);
	tty_driver_flush_buffer(tty);
}

static void receive_break(struct tty *tty)
{
	if (n_tty_iflag(tty, IGNBRK))
		return;
	if (n_tty_iflag(tty, BRKINT)) {
		signal_foreground(tty, SIGINT);
		flush_input_and_output(tty);
		return;
	}
	if (n_tty_iflag(tty, PARMRK)) {
		put_tty_queue(0xff, tty);
		put_tty_queue(0x00, tty);
	}
	put_tty_queue(0x00, tty);
	wake_up_interruptible(&tty->read_wait);
}

static void receive_overrun(struct tty *tty)
{
	tty->num_overrun++;
	unsigned long now = jiffies;
	if (time_after((u32)now, (u32)(tty->overrun_time + OVERRUN_REPORT_TICKS)) ||
	    time_after((u32)tty->overrun_time, (u32)now)) {
		printk(KERN_WARNING "%s: %d input overrun(s)\n", tty->name, tty->num_overrun);
		tty->overrun_time = now;
		tty->num_overrun = 0;
	}
}

static void receive_parity_error(struct tty *tty, unsigned char c)
{
	if (n_tty_iflag(tty, IGNPAR))
		return;
	if (n_tty_iflag(tty, PARMRK)) {
		put_tty_queue(0xff, tty);
		put_tty_queue(0x00, tty);
		put_tty_queue(c, tty);
	} else if (n_tty_iflag(tty, INPCK)) {
		put_tty_queue(0x00, tty);
	} else {
		put_tty_queue(c, tty);
	}
	wake_up_interruptible(&tty->read_wait);
}

// --- one received byte -----------------------------------------------------------

static void end_line(unsigned char c, struct tty *tty)
{
	{
		spin_irqsave_guard guard(&tty->read_lock);
		__set_bit((unsigned long)tty->read_head, tty->read_flags);
		put_tty_queue_nolock(c, tty);
		tty->canon_head = (unsigned long)tty->read_head;
		tty->canon_data++;
	}
	kill_fasync(&tty->fasync, SIGIO, KSI_POLL_IN);
	if (waitqueue_active(&tty->read_wait))
		wake_up_interruptible(&tty->read_wait);
}

static bool line_empty(const struct tty *tty) { return tty->canon_head == (unsigned long)tty->read_head; }

static void receive_char(struct tty *tty, unsigned char c)
{
	if (tty->raw) {
		put_tty_queue(c, tty);
		return;
	}
	if (n_tty_iflag(tty, ISTRIP))
		c &= 0x7f;
	if (n_tty_iflag(tty, IUCLC) && n_tty_lflag(tty, IEXTEN))
		c = (unsigned char)tolower(c);

	if (tty->stopped && !tty->flow_stopped && n_tty_iflag(tty, IXON) && n_tty_iflag(tty, IXANY) &&
	    c != n_tty_cc(tty, VSTART) && c != n_tty_cc(tty, VSTOP) && c != n_tty_cc(tty, VINTR) &&
	    c != n_tty_cc(tty, VQUIT) && c != n_tty_cc(tty, VSUSP)) {
		start_tty(tty);
		n_tty_flush_echoes(tty);
	}

	// A line that drains for its close honours only flow control.
	if (tty->closing) {
		if (n_tty_iflag(tty, IXON)) {
			if (c == n_tty_cc(tty, VSTART)) {
				start_tty(tty);
				n_tty_flush_echoes(tty);
			} else if (c == n_tty_cc(tty, VSTOP)) {
				stop_tty(tty);
			}
		}
		return;
	}

	if (!test_bit(c, tty->process_char_map) || tty->lnext) {
		tty->lnext = 0;
		int parmrk = c == 0xff && n_tty_iflag(tty, PARMRK);
		if (tty->read_cnt >= N_TTY_BUF_SIZE - 1 - parmrk) {
			n_tty_bell(tty);
			return;
		}
		if (n_tty_lflag(tty, ECHO)) {
			finish_erasing(tty);
			if (line_empty(tty))
				echo_set_canon_col(tty);
			n_tty_echo_byte(c, tty);
			n_tty_flush_echoes(tty);
		}
		if (parmrk)
			put_tty_queue(c, tty);
		put_tty_queue(c, tty);
		return;
	}

	if (n_tty_iflag(tty, IXON)) {
		if (c == n_tty_cc(tty, VSTART)) {
			start_tty(tty);
			n_tty_flush_echoes(tty);
			return;
		}
		if (c == n_tty_cc(tty, VSTOP)) {
			stop_tty(tty);
			return;
		}
	}

	if (n_tty_lflag(tty, ISIG)) {
		int sig = 0;
		if (c == n_tty_cc(tty, VINTR))
			sig = SIGINT;
		else if (c == n_tty_cc(tty, VQUIT))
			sig = SIGQUIT;
		else if (c == n_tty_cc(tty, VSUSP))
			sig = SIGTSTP;
		if (sig) {
			if (!n_tty_lflag(tty, NOFLSH))
				flush_input_and_output(tty);
			if (n_tty_iflag(tty, IXON))
				start_tty(tty);
			if (n_tty_lflag(tty, ECHO)) {
				n_tty_echo_byte(c, tty);
				n_tty_flush_echoes(tty);
			}
			signal_foreground(tty, sig);
			return;
		}
	}

	if (c == '\r') {
		if (n_tty_iflag(tty, IGNCR))
			return;
		if (n_tty_iflag(tty, ICRNL))
			c = '\n';
	} else if (c == '\n' && n_tty_iflag(tty, INLCR)) {
		c = '\r';
	}

	if (tty->icanon) {
		bool iexten = n_tty_lflag(tty, IEXTEN);
		if (c == n_tty_cc(tty, VERASE) || c == n_tty_cc(tty, VKILL) ||
		    (c == n_tty_cc(tty, VWERASE) && iexten)) {
			eraser(c, tty);
			n_tty_flush_echoes(tty);
			return;
		}
		if (c == n_tty_cc(tty, VLNEXT) && iexten) {
			tty->lnext = 1;
			if (n_tty_lflag(tty, ECHO)) {
				finish_erasing(tty);
				if (n_tty_lflag(tty, ECHOCTL)) {
					echo_char_raw('^', tty);
					echo_char_raw('\b', tty);
					n_tty_flush_echoes(tty);
				}
			}
			return;
		}
		if (c == n_tty_cc(tty, VREPRINT) && n_tty_lflag(tty, ECHO) && iexten) {
			finish_erasing(tty);
			n_tty_echo_byte(c, tty);
			echo_char_raw('\n', tty);
			for (unsigned int tail = (unsigned int)tty->canon_head; tail != (unsigned int)tty->read_head;
			     tail = (tail + 1) & BUF_MASK)
				n_tty_echo_byte(tty->read_buf[tail], tty);
			n_tty_flush_echoes(tty);
			return;
		}
		if (c == '\n') {
			if (tty->read_cnt >= N_TTY_BUF_SIZE) {
				n_tty_bell(tty);
				return;
			}
			if (n_tty_lflag(tty, ECHO | ECHONL)) {
				echo_char_raw('\n', tty);
				n_tty_flush_echoes(tty);
			}
			end_line(c, tty);
			return;
		}
		if (c == n_tty_cc(tty, VEOF)) {
			if (tty->read_cnt >= N_TTY_BUF_SIZE)
				return;
			if (!line_empty(tty))
				set_bit(TTY_PUSH, &tty->flags);
			end_line(N_TTY_EOF_BYTE, tty);
			return;
		}
		if (c == n_tty_cc(tty, VEOL) || (c == n_tty_cc(tty, VEOL2) && iexten)) {
			int parmrk = c == 0xff && n_tty_iflag(tty, PARMRK);
			if (tty->read_cnt >= N_TTY_BUF_SIZE - parmrk) {
				n_tty_bell(tty);
				return;
			}
			if (n_tty_lflag(tty, ECHO)) {
				if (line_empty(tty))
					echo_set_canon_col(tty);
				n_tty_echo_byte(c, tty);
				n_tty_flush_echoes(tty);
			}
			if (parmrk)
				put_tty_queue(c, tty);
			end_line(c, tty);
			return;
		}
	}

	int parmrk = c == 0xff && n_tty_iflag(tty, PARMRK);
	if (tty->read_cnt >= N_TTY_BUF_SIZE - 1 - parmrk) {
		n_tty_bell(tty);
		return;
	}
	if (n_tty_lflag(tty, ECHO)) {
		finish_erasing(tty);
		if (c == '\n') {
			echo_char_raw('\n', tty);
		} else {
			if (line_empty(tty))
				echo_set_canon_col(tty);
			n_tty_echo_byte(c, tty);
		}
		n_tty_flush_echoes(tty);
	}
	if (parmrk)
		put_tty_queue(c, tty);
	put_tty_queue(c, tty);
}

static void n_tty_receive_buf(struct tty *tty, const unsigned char *cp, char *fp, int count)
{
	if (!tty->read_buf)
		return;

	if (tty->real_raw) {
		spin_irqsave_guard guard(&tty->read_lock);
		for (int piece = 0; piece < 2 && count > 0; piece++) {
			int i = min(N_TTY_BUF_SIZE - tty->read_cnt, N_TTY_BUF_SIZE - tty->read_head);
			i = min(count, i);
			memcpy(tty->read_buf + tty->read_head, cp, (size_t)i);
			tty->read_head = (tty->read_head + i) & BUF_MASK;
			tty->read_cnt += i;
			cp += i;
			count -= i;
		}
	} else {
		for (int i = 0; i < count; i++) {
			char flag = fp ? fp[i] : TTY_NORMAL;
			switch (flag) {
			case TTY_NORMAL:
				receive_char(tty, cp[i]);
				break;
			case TTY_BREAK:
				receive_break(tty);
				break;
			case TTY_PARITY:
			case TTY_FRAME:
				receive_parity_error(tty, cp[i]);
				break;
			case TTY_OVERRUN:
				receive_overrun(tty);
				break;
			default:
				printk(KERN_ERR "%s: unknown flag %d\n", tty->name, flag);
				break;
			}
		}
		if (tty->ops->flush_chars)
			tty->ops->flush_chars(tty);
	}

	n_tty_set_room(tty);
	if (!tty->icanon && tty->read_cnt >= tty->minimum_to_wake) {
		kill_fasync(&tty->fasync, SIGIO, KSI_POLL_IN);
		if (waitqueue_active(&tty->read_wait))
			wake_up_interruptible(&tty->read_wait);
	}
	// Throttle early: the driver may still deliver what it holds.
	if (tty->receive_room < N_TTY_THROTTLE_ROOM)
		tty_throttle(tty);
}

// --- settings -----------------------------------------------------------------------

static void n_tty_set_termios(struct tty *tty, struct termios *old)
{
	bool canon_changed = !old || ((old->c_lflag ^ tty->termios->c_lflag) & ICANON);
	if (canon_changed) {
		memset(tty->read_flags, 0, sizeof(tty->read_flags));
		tty->canon_head = (unsigned long)tty->read_tail;
		tty->canon_data = 0;
		tty->erasing = 0;
	}
	if (canon_changed && !n_tty_lflag(tty, ICANON) && tty->read_cnt)
		wake_up_interruptible(&tty->read_wait);

	tty->icanon = n_tty_lflag(tty, ICANON) != 0;
	if (test_bit(TTY_HW_COOK_IN, &tty->flags)) {
		tty->raw = 1;
		tty->real_raw = 1;
		n_tty_set_room(tty);
		return;
	}

	if (n_tty_iflag(tty, ISTRIP | IUCLC | IGNCR | ICRNL | INLCR | IXON | PARMRK) ||
	    n_tty_lflag(tty, ICANON | ISIG | ECHO)) {
		unsigned long *map = tty->process_char_map;
		memset(map, 0, sizeof(tty->process_char_map));
		if (n_tty_iflag(tty, IGNCR | ICRNL))
			__set_bit('\r', map);
		if (n_tty_iflag(tty, INLCR))
			__set_bit('\n', map);
		if (n_tty_lflag(tty, ICANON)) {
			__set_bit(n_tty_cc(tty, VERASE), map);
			__set_bit(n_tty_cc(tty, VKILL), map);
			__set_bit(n_tty_cc(tty, VEOF), map);
			__set_bit('\n', map);
			__set_bit(n_tty_cc(tty, VEOL), map);
			if (n_tty_lflag(tty, IEXTEN)) {
				__set_bit(n_tty_cc(tty, VWERASE), map);
				__set_bit(n_tty_cc(tty, VLNEXT), map);
				__set_bit(n_tty_cc(tty, VEOL2), map);
				if (n_tty_lflag(tty, ECHO))
					__set_bit(n_tty_cc(tty, VREPRINT), map);
			}
		}
		if (n_tty_iflag(tty, IXON)) {
			__set_bit(n_tty_cc(tty, VSTART), map);
			__set_bit(n_tty_cc(tty, VSTOP), map);
		}
		if (n_tty_lflag(tty, ISIG)) {
			__set_bit(n_tty_cc(tty, VINTR), map);
			__set_bit(n_tty_cc(tty, VQUIT), map);
			__set_bit(n_tty_cc(tty, VSUSP), map);
		}
		// A control character set to 0 is disabled.
		__clear_bit(0, map);
		tty->raw = 0;
		tty->real_raw = 0;
	} else {
		tty->raw = 1;
		tty->real_raw = (n_tty_iflag(tty, IGNBRK) || !n_tty_iflag(tty, BRKINT | PARMRK)) &&
				(n_tty_iflag(tty, IGNPAR) || !n_tty_iflag(tty, INPCK)) &&
				(tty->driver->flags & TTY_DRIVER_REAL_RAW);
	}
	n_tty_set_room(tty);
	wake_up_interruptible(&tty->write_wait);
	wake_up_interruptible(&tty->read_wait);
}

// --- open and close ---------------------------------------------------------------

static int n_tty_open(struct tty *tty)
{
	if (!tty)
		return -EINVAL;
	unsigned char *fresh_read = nullptr;
	if (!tty->read_buf) {
		fresh_read = (unsigned char *)kzalloc(N_TTY_BUF_SIZE, GFP_KERNEL);
		if (!fresh_read)
			return -ENOMEM;
		tty->read_buf = fresh_read;
	}
	if (!tty->echo_buf) {
		tty->echo_buf = (unsigned char *)kzalloc(N_TTY_BUF_SIZE, GFP_KERNEL);
		if (!tty->echo_buf) {
			// The close that would free it never comes for a failed open.
			if (fresh_read) {
				kfree(fresh_read);
				tty->read_buf = nullptr;
			}
			return -ENOMEM;
		}
	}
	reset_buffer_flags(tty);
	tty->column = 0;
	n_tty_set_termios(tty, nullptr);
	tty->minimum_to_wake = 1;
	tty->closing = 0;
	return 0;
}

static void n_tty_close(struct tty *tty)
{
	n_tty_flush_buffer(tty);
	kfree(tty->read_buf);
	tty->read_buf = nullptr;
	kfree(tty->echo_buf);
	tty->echo_buf = nullptr;
}

extern "C" {
struct tty_ldisc_methods tty_ldisc_N_TTY = {
	.magic = TTY_LDISC_MAGIC,
	.name = "n_tty",
	.num = 0,
	.flags = 0,
	.open = n_tty_open,
	.close = n_tty_close,
	.flush_buffer = n_tty_flush_buffer,
	.chars_in_buffer = n_tty_chars_in_buffer,
	.read = n_tty_read,
	.write = n_tty_write,
	.ioctl = n_tty_ioctl,
	.compat_ioctl = nullptr,
	.set_termios = n_tty_set_termios,
	.poll = n_tty_poll,
	.hangup = nullptr,
	.receive_buf = n_tty_receive_buf,
	.write_wakeup = n_tty_write_wakeup,
	.owner = nullptr,
	.refcount = 0,
};
EXPORT_SYMBOL(tty_ldisc_N_TTY);
}
