// drivers/char/selection.cpp: the console selection. A mouse program marks
// characters, words or lines of the foreground console; the cells are shown
// inverted, the text is kept in one kernel buffer and can be pasted into a
// terminal's input as if typed.
#include <orvane/vt_ioctl.h>
#include <orvane/vt_kern.h>
#include <orvane/vt_display.h>
#include <orvane/kbd_kern.h>
#include <orvane/console.h>
#include <orvane/errno.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/timer.h>
#include <orvane/tty.h>
#include <orvane/uaccess.h>
#include <orvane/wait.h>
#include <orvane/abi/kd.h>
#include <orvane/abi/vt.h>

extern "C" {

struct vc_record *sel_console;
int sel_first = -1, sel_last;
char *sel_text;
unsigned sel_text_len;
int sel_unicode;

// Digits, upper-case letters and '_', lower-case letters, Latin-1 letters
// other than the multiplication and division signs.
u32 sel_word_chars[8] = {
	0x00000000, 0x03ff0000, 0x87fffffe, 0x07fffffe, 0x00000000, 0x00000000, 0xff7fffff, 0xff7fffff,
};

u16 vt_sel_char(int offset)
{
	return (u16)inverse_translate(sel_console, screen_glyph(sel_console, offset), sel_unicode);
}

static bool sel_is_space(u16 c) { return c == ' '; }
static bool sel_in_word(u16 c) { return c > 0xff || ((sel_word_chars[c >> 5] >> (c & 31)) & 1); }

static bool sel_at_edge(int p, unsigned row_bytes)
{
	return !(p % row_bytes) || !((p + 2) % row_bytes);
}

static void sel_highlight(int from, int to)
{
	vt_invert_screen(sel_console, from, to - from + 2, 1);
}

void vt_clear_selection(void)
{
	vt_mouse_pointer(sel_console, -1);
	if (sel_first != -1) {
		sel_highlight(sel_first, sel_last);
		sel_first = -1;
	}
}

// 1-3 bytes; the text buffer has room for three per cell.
static unsigned sel_store_utf8(u16 c, char *p)
{
	if (c < 0x80) {
		p[0] = (char)c;
		return 1;
	}
	if (c < 0x800) {
		p[0] = (char)(0xc0 | (c >> 6));
		p[1] = (char)(0x80 | (c & 0x3f));
		return 2;
	}
	p[0] = (char)(0xe0 | (c >> 12));
	p[1] = (char)(0x80 | ((c >> 6) & 0x3f));
	p[2] = (char)(0x80 | (c & 0x3f));
	return 3;
}

int vt_set_selection(const void __user *arg, struct tty *tty)
{
	struct vc_record *vc = vc_cons[fg_console].d;
	struct tiocl_selection sel;
	vt_poke_blank();
	if (copy_from_user(&sel, arg, sizeof(sel)))
		return -EFAULT;

	// 1-based coordinates; a 0 wraps to 0xffff and is clipped like any
	// other value past the screen.
	u16 xs = min<u16>((u16)(sel.xs - 1), (u16)(vc->cols - 1));
	u16 ys = min<u16>((u16)(sel.ys - 1), (u16)(vc->rows - 1));
	u16 xe = min<u16>((u16)(sel.xe - 1), (u16)(vc->cols - 1));
	u16 ye = min<u16>((u16)(sel.ye - 1), (u16)(vc->rows - 1));
	unsigned row_bytes = vc->row_bytes;
	int ps = ys * row_bytes + xs * 2;
	int pe = ye * row_bytes + xe * 2;
	unsigned mode = sel.sel_mode;

	if (mode == TIOCL_SELCLEAR) {
		vt_clear_selection();
		return 0;
	}
	if ((mode & TIOCL_SELMOUSEREPORT) && vt_mouse_mode()) {
		vt_mouse_report(tty, mode & TIOCL_SELBUTTONMASK, xs, ys);
		return 0;
	}
	if (ps > pe) {
		int t = ps;
		ps = pe;
		pe = t;
	}
	if (sel_console != vc) {
		vt_clear_selection();
		sel_console = vc;
	}
	sel_unicode = kbd_get_mode(fg_console) == K_UNICODE;

	int new_first, new_last;
	switch (mode) {
	case TIOCL_SELCHAR:
		new_first = ps;
		new_last = pe;
		break;
	case TIOCL_SELWORD: {
		bool spc = sel_is_space(vt_sel_char(ps));
		for (new_first = ps;; ps -= 2) {
			u16 c = vt_sel_char(ps);
			if ((spc && !sel_is_space(c)) || (!spc && !sel_in_word(c)))
				break;
			new_first = ps;
			if (!(ps % row_bytes))
				break;
		}
		spc = sel_is_space(vt_sel_char(pe));
		for (new_last = pe;; pe += 2) {
			u16 c = vt_sel_char(pe);
			if ((spc && !sel_is_space(c)) || (!spc && !sel_in_word(c)))
				break;
			new_last = pe;
			if (!((pe + 2) % row_bytes))
				break;
		}
		break;
	}
	case TIOCL_SELLINE:
		new_first = ps - ps % row_bytes;
		new_last = pe + row_bytes - pe % row_bytes - 2;
		break;
	case TIOCL_SELPOINTER:
		vt_mouse_pointer(sel_console, pe);
		return 0;
	default:
		return -EINVAL;
	}

	vt_mouse_pointer(sel_console, -1);

	// A selection ending in blanks takes the rest of the row's blanks.
	if (new_last > new_first && !sel_at_edge(new_last, row_bytes) && sel_is_space(vt_sel_char(new_last))) {
		for (pe = new_last + 2;; pe += 2)
			if (!sel_is_space(vt_sel_char(pe)) || sel_at_edge(pe, row_bytes))
				break;
		if (sel_is_space(vt_sel_char(pe)))
			new_last = pe;
	}

	// Invert only what changed.
	if (sel_first == -1) {
		sel_highlight(new_first, new_last);
	} else if (new_first == sel_first) {
		if (new_last == sel_last)
			return 0;
		if (new_last > sel_last)
			sel_highlight(sel_last + 2, new_last);
		else
			sel_highlight(new_last + 2, sel_last);
	} else if (new_last == sel_last) {
		if (new_first < sel_first)
			sel_highlight(new_first, sel_first - 2);
		else
			sel_highlight(sel_first, new_first - 2);
	} else {
		vt_clear_selection();
		sel_highlight(new_first, new_last);
	}
	sel_first = new_first;
	sel_last = new_last;

	unsigned cells = (unsigned)(sel_last - sel_first) / 2 + 1;
	char *text = (char *)kmalloc(sel_unicode ? 3 * cells : cells, GFP_KERNEL);
	if (!text) {
		printk("<4>selection: kmalloc() failed\n");
		vt_clear_selection();
		return -ENOMEM;
	}
	kfree(sel_text);
	sel_text = text;

	// Trailing blanks of each row give way to one CR.
	char *bp = text, *obp = text;
	for (int i = sel_first; i <= sel_last; i += 2) {
		u16 c = vt_sel_char(i);
		if (sel_unicode)
			bp += sel_store_utf8(c, bp);
		else
			*bp++ = (char)c;
		if (!sel_is_space(c))
			obp = bp;
		if (!((i + 2) % row_bytes)) {
			if (obp != bp) {
				bp = obp;
				*bp++ = '\r';
			}
			obp = bp;
		}
	}
	sel_text_len = (unsigned)(bp - text);
	return 0;
}

int vt_load_word_chars(const void __user *arg)
{
	u32 table[8];
	if (copy_from_user(table, (const char __user *)arg + 4, sizeof(table)))
		return -EFAULT;
	for (unsigned i = 0; i < 8; i++)
		sel_word_chars[i] = table[i];
	return 0;
}

// Bytes handed to the line discipline per step: taken from the selection
// under the console lock, so a new selection freeing the text meanwhile
// cannot pull it from under the paste.
static constexpr unsigned PASTE_STEP = 256;

int vt_paste_selection(struct tty *tty)
{
	struct vc_record *vc = (struct vc_record *)tty->driver_data;
	unsigned char step[PASTE_STEP];
	unsigned pasted = 0;

	acquire_console_mutex();
	vt_poke_blank();
	release_console_mutex();

	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	DECLARE_WAITQUEUE(wait, current);
	add_wait_queue(&vc->paste_wait, &wait);
	for (;;) {
		if (test_bit(TTY_THROTTLED, &tty->flags)) {
			// Woken by the unthrottle. Signals do not end the paste;
			// with one pending the sleep would not last, so poll.
			set_current_state(TASK_INTERRUPTIBLE);
			if (!test_bit(TTY_THROTTLED, &tty->flags))
				set_current_state(TASK_RUNNING);
			else if (signal_pending(current))
				schedule_timeout_uninterruptible(1);
			else
				schedule();
			set_current_state(TASK_RUNNING);
			continue;
		}
		unsigned room = tty->receive_room;
		acquire_console_mutex();
		unsigned n = 0;
		if (sel_text && pasted < sel_text_len) {
			n = min(min(sel_text_len - pasted, room), PASTE_STEP);
			memcpy(step, sel_text + pasted, n);
		}
		bool done = !sel_text || pasted >= sel_text_len;
		release_console_mutex();
		if (done)
			break;
		if (!n) {
			// No room and not throttled: wait a tick for the reader
			// rather than spin or drop the text.
			schedule_timeout_uninterruptible(1);
			continue;
		}
		ld->ops->receive_buf(tty, step, nullptr, (int)n);
		pasted += n;
	}
	remove_wait_queue(&vc->paste_wait, &wait);
	tty_ldisc_deref(ld);
	return 0;
}
}
