// drivers/char/tty_ioctl.cpp: a line's termios: the speed encoding, how a
// change reaches the driver and the discipline past the locked termios, the
// mode commands in their three generations of forms, and the flow-control
// operations (throttle, stop and start, priority characters, draining,
// flushing) that drivers and disciplines share.
#include "tty_ioctl.h"
#include <orvane/capability.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/fcntl.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/string.h>
#include <orvane/timer.h>
#include <orvane/tty_flip.h>
#include <orvane/uaccess.h>

extern "C" {

// Bits per second of the speed codes 0 .. 30; 31 (BOTHER) means the speed
// field holds the exact value.
static constexpr u32 baud_table[] = {
	0,	 50,	  75,	   110,	    134,     150,     200,     300,	600,	 1200,	  1800,
	2400,	 4800,	  9600,	   19200,   38400,   57600,   115200,  230400,	460800,	 500000,  576000,
	921600,	 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000,
};
// The codes 0 to 30 index the table and BOTHER is the first that does not. A speed added without
// moving BOTHER stops the build.
static constexpr unsigned n_baud_table = sizeof(baud_table) / sizeof(baud_table[0]);
static_assert(n_baud_table == BOTHER);

// Codes past the table (32 .. 255) stand for no speed at all.
static u32 baud_of_code(u32 code, u32 field)
{
	if (code == BOTHER)
		return field;
	return code < n_baud_table ? baud_table[code] : 0;
}

// The code in c_cflag decides, and c_ospeed counts just with BOTHER: code 13 gives 9600 whatever
// the field holds.
u32 tty_termios_baud_rate(struct termios *termios)
{
	return baud_of_code(termios->c_cflag & CBAUD, termios->c_ospeed);
}

// An input code of B0 means "same as output", not zero: output code 13 with input code 0 gives
// 9600 for both.
u32 tty_termios_input_baud_rate(struct termios *termios)
{
	u32 code = (termios->c_cflag >> IBSHIFT) & CBAUD;
	if (code == B0)
		return tty_termios_baud_rate(termios);
	return baud_of_code(code, termios->c_ispeed);
}

// Stores the exact speeds and looks for codes within a fiftieth of them. An obaud of 9700 accepts
// 9506 to 9894 and gets code 13, for 9600; 10000 accepts 9800 to 10200, finds no entry and gets
// BOTHER. The speed fields keep the exact values either way.
void tty_termios_encode_baud_rate(struct termios *termios, u32 ibaud, u32 obaud)
{
	if (obaud == 0)
		ibaud = 0; // hanging up: no input speed either
	termios->c_ispeed = ibaud;
	termios->c_ospeed = obaud;

	// A code already at BOTHER asks for the exact speed: no tolerance.
	u32 oclose = (termios->c_cflag & CBAUD) == BOTHER ? 0 : obaud / 50;
	u32 iclose = ((termios->c_cflag >> IBSHIFT) & CBAUD) == BOTHER ? 0 : ibaud / 50;
	// Whether the caller had a separate input code. It must be read before the loop, which can set
	// those same bits.
	bool ibinput = (termios->c_cflag >> IBSHIFT) & CBAUD;
	int ofound = -1, ifound = -1;

	termios->c_cflag &= ~CBAUD;
	for (unsigned i = 0; i < n_baud_table; i++) {
		if (baud_table[i] >= obaud - oclose && baud_table[i] <= obaud + oclose) {
			termios->c_cflag |= i;
			ofound = (int)i;
		}
		if (baud_table[i] >= ibaud - iclose && baud_table[i] <= ibaud + iclose) {
			// The same entry as the output one needs no input code of
			// its own unless the caller set one before.
			if (ofound != (int)i || ibinput)
				termios->c_cflag |= i << IBSHIFT;
			ifound = (int)i;
		}
	}
	if (ofound == -1)
		termios->c_cflag |= BOTHER;
	// An unlisted input speed equal to the output speed needs no code of its own, since B0 there
	// already means the output's speed.
	if (ifound == -1 && (ibaud != obaud || ibinput))
		termios->c_cflag |= (u32)BOTHER << IBSHIFT;
}

void tty_encode_baud_rate(struct tty *tty, u32 ibaud, u32 obaud)
{
	tty_termios_encode_baud_rate(tty->termios, ibaud, obaud);
}

u32 tty_get_baud_rate(struct tty *tty)
{
	u32 baud = tty_termios_baud_rate(tty->termios);
	// alt_speed stands in for 38400 and for no other speed. warned limits the message to one per
	// instance.
	if (baud == 38400 && tty->alt_speed) {
		if (!tty->warned) {
			printk(KERN_WARNING "Use of setserial/setrocket to set SPD_* flags is deprecated\n");
			tty->warned = 1;
		}
		baud = (u32)tty->alt_speed;
	}
	return baud;
}

// The c_cflag bits that ask nothing of the hardware: tty_termios_copy_hw lets them change and
// tty_termios_hw_change ignores them.
static constexpr u32 soft_cflags = HUPCL | CREAD | CLOCAL;

// Takes back the part of a request that needs hardware. On a 9600 line, a request for 115200 with
// CLOCAL newly set ends as 9600 with CLOCAL.
void tty_termios_copy_hw(struct termios *new_termios, struct termios *old)
{
	new_termios->c_cflag = (new_termios->c_cflag & soft_cflags) | (old->c_cflag & ~soft_cflags);
	new_termios->c_ispeed = old->c_ispeed;
	new_termios->c_ospeed = old->c_ospeed;
}

// The speeds are compared besides the flags because two settings can both carry BOTHER and still
// differ in speed.
int tty_termios_hw_change(struct termios *a, struct termios *b)
{
	if (a->c_ispeed != b->c_ispeed || a->c_ospeed != b->c_ospeed)
		return 1;
	return ((a->c_cflag ^ b->c_cflag) & ~soft_cflags) != 0;
}

// The side whose settings a command changes: the slave of a pseudo-terminal
// pair when given the master.
static struct tty *real_tty_of(struct tty *tty)
{
	if (tty->driver && tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER &&
	    tty->link)
		return tty->link;
	return tty;
}

static bool uses_flow_chars(const struct termios *t)
{
	// 0x13 and 0x11 are Ctrl-S and Ctrl-Q. IXON with other characters counts as not in use.
	return (t->c_iflag & IXON) && t->c_cc[VSTOP] == 0x13 && t->c_cc[VSTART] == 0x11;
}

// A set bit in locked keeps the old value: old 1100, now 1010 and locked 0110 give 0100 | 1000 =
// 1100.
static u32 keep_locked(u32 old, u32 now, u32 locked) { return (old & locked) | (now & ~locked); }

// Waits for a running flip-buffer delivery to finish, then marks the
// discipline as changing so that no new one starts until the change is done.
static void block_deliveries(struct tty *tty)
{
	u32 flags;
	spin_lock_irqsave(&tty->buf.lock, flags);
	// The lock is dropped for the sleep, so the bit is tested again under it; a delivery that
	// began in between would otherwise go unseen.
	while (test_bit(TTY_FLUSHING, &tty->flags)) {
		spin_unlock_irqrestore(&tty->buf.lock, flags);
		DEFINE_WAIT(wait);
		for (;;) {
			// Queued before the test, so that a wake-up between the test and schedule() is not
			// lost. The sleep has no timeout and ignores signals: whoever clears TTY_FLUSHING must
			// wake read_wait.
			prepare_to_wait(&tty->read_wait, &wait, TASK_UNINTERRUPTIBLE);
			if (!test_bit(TTY_FLUSHING, &tty->flags))
				break;
			schedule();
		}
		finish_wait(&tty->read_wait, &wait);
		spin_lock_irqsave(&tty->buf.lock, flags);
	}
	set_bit(TTY_LDISC_CHANGING, &tty->flags);
	spin_unlock_irqrestore(&tty->buf.lock, flags);
}

static void unblock_deliveries(struct tty *tty)
{
	u32 flags;
	spin_lock_irqsave(&tty->buf.lock, flags);
	clear_bit(TTY_LDISC_CHANGING, &tty->flags);
	spin_unlock_irqrestore(&tty->buf.lock, flags);
}

// Merges the request with the locked settings, then lets the driver and the discipline act on the
// result; both get the old settings to compare with. It may sleep, and the caller must not hold
// termios_mutex.
void tty_apply_termios(struct tty *tty, struct termios *new_termios)
{
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	// Comes before termios_mutex is taken: tty_throttle takes that mutex, so waiting under it for
	// a delivery that throttles the line would deadlock.
	block_deliveries(tty);

	mutex_lock(&tty->termios_mutex);
	struct termios old = *tty->termios;
	struct termios *t = tty->termios;
	*t = *new_termios;
	struct termios *locked = tty->termios_locked;
	if (!locked) {
		printk(KERN_WARNING "Warning?!? termios_locked is NULL.\n");
	} else {
		// The request is already stored whole; here the locked parts are put back from old, bit by
		// bit in the flag words and as whole values for c_line and each character.
		t->c_iflag = keep_locked(old.c_iflag, t->c_iflag, locked->c_iflag);
		t->c_oflag = keep_locked(old.c_oflag, t->c_oflag, locked->c_oflag);
		t->c_cflag = keep_locked(old.c_cflag, t->c_cflag, locked->c_cflag);
		t->c_lflag = keep_locked(old.c_lflag, t->c_lflag, locked->c_lflag);
		if (locked->c_line)
			t->c_line = old.c_line;
		for (int i = 0; i < NCCS; i++)
			if (locked->c_cc[i])
				t->c_cc[i] = old.c_cc[i];
	}

	// A packet-mode master learns whether the stop and start characters
	// are in use.
	if (tty->link && tty->link->packet) {
		// Compared after the locked values were put back, so the master hears of what really
		// changed. The status is kept on this side, while the master's reader sleeps on the link's
		// queue.
		bool was = uses_flow_chars(&old), now = uses_flow_chars(t);
		if (was != now) {
			u32 flags;
			spin_lock_irqsave(&tty->ctrl_lock, flags);
			tty->ctrl_status &= ~(TIOCPKT_NOSTOP | TIOCPKT_DOSTOP);
			tty->ctrl_status |= now ? TIOCPKT_DOSTOP : TIOCPKT_NOSTOP;
			spin_unlock_irqrestore(&tty->ctrl_lock, flags);
			wake_up_interruptible(&tty->link->read_wait);
		}
	}

	// With no driver method the hardware cannot follow, so its bits and speeds return to the old
	// values. The discipline comes second and so sees the settings as the driver left them.
	if (tty->ops && tty->ops->set_termios)
		tty->ops->set_termios(tty, &old);
	else
		tty_termios_copy_hw(t, &old);
	if (ld->ops->set_termios)
		ld->ops->set_termios(tty, &old);

	unblock_deliveries(tty);
	tty_ldisc_deref(ld);
	mutex_unlock(&tty->termios_mutex);
}

static struct termios termios_snapshot(struct tty *tty)
{
	mutex_lock(&tty->termios_mutex);
	struct termios t = *tty->termios;
	mutex_unlock(&tty->termios_mutex);
	return t;
}

// Whatever can fail comes before tty_apply_termios, so an error leaves the settings as they were.
// With TERMIOS_FLUSH, though, pending input may already be gone when a signal ends the wait with
// -EINTR.
int tty_set_termios_cmd(struct tty *tty, unsigned long arg, int opt)
{
	int ret = tty_check_change(tty);
	if (ret)
		return ret;

	struct termios tmp = termios_snapshot(tty);
	if (opt & TERMIOS_TERMIO) {
		// The older form replaces only the low half of each flag word.
		struct termio tio;
		if (copy_from_user(&tio, (const void __user *)arg, sizeof(tio)))
			return -EFAULT;
		// A word of 0x00012345 given 0x0002 becomes 0x00010002: flags the older form has no room
		// for survive.
		tmp.c_iflag = (tmp.c_iflag & 0xffff0000u) | tio.c_iflag;
		tmp.c_oflag = (tmp.c_oflag & 0xffff0000u) | tio.c_oflag;
		tmp.c_cflag = (tmp.c_cflag & 0xffff0000u) | tio.c_cflag;
		tmp.c_lflag = (tmp.c_lflag & 0xffff0000u) | tio.c_lflag;
		tmp.c_line = tio.c_line;
		memcpy(tmp.c_cc, tio.c_cc, NCC);
	} else if (copy_from_user(&tmp, (const void __user *)arg, sizeof(tmp))) {
		return -EFAULT;
	}
	// A caller's own speed fields count just with BOTHER; under a table code they are replaced, so
	// code 13 gives 9600 even if the field says 0.
	tmp.c_ispeed = tty_termios_input_baud_rate(&tmp);
	tmp.c_ospeed = tty_termios_baud_rate(&tmp);

	if (opt & TERMIOS_FLUSH) {
		struct tty_ldisc *ld = tty_ldisc_ref(tty);
		if (ld) {
			if (ld->ops->flush_buffer)
				ld->ops->flush_buffer(tty);
			tty_ldisc_deref(ld);
		}
	}
	if (opt & TERMIOS_WAIT) {
		tty_wait_until_sent(tty, 0);
		if (signal_pending(current))
			return -EINTR;
	}
	tty_apply_termios(tty, &tmp);
	return 0;
}

static int copy_out(unsigned long arg, const void *from, unsigned long n)
{
	return copy_to_user((void __user *)arg, from, n) ? -EFAULT : 0;
}

static int get_termio(struct tty *tty, unsigned long arg)
{
	struct termios t = termios_snapshot(tty);
	struct termio tio;
	// The structure is copied out whole, so bytes that no assignment below reaches, such as
	// padding, must not carry old stack contents to the user.
	memset(&tio, 0, sizeof(tio));
	tio.c_iflag = (u16)t.c_iflag;
	tio.c_oflag = (u16)t.c_oflag;
	tio.c_cflag = (u16)t.c_cflag;
	tio.c_lflag = (u16)t.c_lflag;
	tio.c_line = t.c_line;
	memcpy(tio.c_cc, t.c_cc, NCC);
	return copy_out(arg, &tio, sizeof(tio));
}

static int get_sgttyb(struct tty *tty, unsigned long arg)
{
	struct termios t = termios_snapshot(tty);
	struct sgttyb sg;
	sg.sg_ispeed = (u8)t.c_ispeed;
	sg.sg_ospeed = (u8)t.c_ospeed;
	sg.sg_erase = t.c_cc[VERASE];
	sg.sg_kill = t.c_cc[VKILL];
	// Canonical mode sets neither mode flag; without ICANON, ISIG tells SG_CBREAK from SG_RAW.
	int flags = 0;
	if (!(t.c_lflag & ICANON))
		flags |= (t.c_lflag & ISIG) ? SG_CBREAK : SG_RAW;
	if (t.c_lflag & ECHO)
		flags |= SG_ECHO;
	if ((t.c_oflag & OPOST) && (t.c_oflag & ONLCR))
		flags |= SG_CRMOD;
	sg.sg_flags = (s16)flags;
	return copy_out(arg, &sg, sizeof(sg));
}

// Builds the three flag words anew, so settings that this old form cannot express are dropped.
// With no flag given, the line is canonical, with signals, ICRNL and IXON, and without echo or
// output processing.
static void set_sgflags(struct termios *t, int flags)
{
	t->c_iflag = ICRNL | IXON;
	t->c_oflag = 0;
	t->c_lflag = ISIG | ICANON;
	if (flags & SG_CBREAK) {
		t->c_iflag = 0;
		t->c_lflag &= ~ICANON;
	}
	if (flags & SG_ECHO)
		t->c_lflag |= ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
	if (flags & SG_CRMOD)
		t->c_oflag |= OPOST | ONLCR;
	// Comes after SG_CBREAK so that raw wins when both are given: it clears ISIG as well as
	// ICANON.
	if (flags & SG_RAW) {
		t->c_iflag = 0;
		t->c_lflag &= ~(ISIG | ICANON);
	}
	// Without canonical mode a read now waits for one byte and uses no timer.
	if (!(t->c_lflag & ICANON)) {
		t->c_cc[VMIN] = 1;
		t->c_cc[VTIME] = 0;
	}
}

static int set_sgttyb(struct tty *tty, unsigned long arg)
{
	int ret = tty_check_change(tty);
	if (ret)
		return ret;
	struct sgttyb sg;
	if (copy_from_user(&sg, (const void __user *)arg, sizeof(sg)))
		return -EFAULT;

	mutex_lock(&tty->termios_mutex);
	struct termios t = *tty->termios;
	t.c_cc[VERASE] = sg.sg_erase;
	t.c_cc[VKILL] = sg.sg_kill;
	set_sgflags(&t, sg.sg_flags);
	// The speed bytes given are ignored; the codes follow the speed fields.
	tty_termios_encode_baud_rate(&t, t.c_ispeed, t.c_ospeed);
	mutex_unlock(&tty->termios_mutex);
	tty_apply_termios(tty, &t);
	return 0;
}

static int get_tchars(struct tty *tty, unsigned long arg)
{
	struct termios t = termios_snapshot(tty);
	struct tchars tc = {t.c_cc[VINTR], t.c_cc[VQUIT], t.c_cc[VSTART], t.c_cc[VSTOP], t.c_cc[VEOF], t.c_cc[VEOL2]};
	return copy_out(arg, &tc, sizeof(tc));
}

// Writes into the live settings under termios_mutex without going through tty_apply_termios, so no
// set_termios method is called for these characters.
static int set_tchars(struct tty *tty, unsigned long arg)
{
	struct tchars tc;
	if (copy_from_user(&tc, (const void __user *)arg, sizeof(tc)))
		return -EFAULT;
	mutex_lock(&tty->termios_mutex);
	u8 *cc = tty->termios->c_cc;
	cc[VINTR] = tc.t_intrc;
	cc[VQUIT] = tc.t_quitc;
	cc[VSTART] = tc.t_startc;
	cc[VSTOP] = tc.t_stopc;
	cc[VEOF] = tc.t_eofc;
	cc[VEOL2] = tc.t_brkc;
	mutex_unlock(&tty->termios_mutex);
	return 0;
}

static int get_ltchars(struct tty *tty, unsigned long arg)
{
	struct termios t = termios_snapshot(tty);
	// VSUSP fills the first two fields, and set_ltchars takes back just the first. VEOL2 is also
	// the last field of get_tchars, so a change through one form shows in the other.
	struct ltchars lc = {t.c_cc[VSUSP], t.c_cc[VSUSP], t.c_cc[VREPRINT], t.c_cc[VEOL2], t.c_cc[VWERASE], t.c_cc[VLNEXT]};
	return copy_out(arg, &lc, sizeof(lc));
}

static int set_ltchars(struct tty *tty, unsigned long arg)
{
	struct ltchars lc;
	if (copy_from_user(&lc, (const void __user *)arg, sizeof(lc)))
		return -EFAULT;
	mutex_lock(&tty->termios_mutex);
	u8 *cc = tty->termios->c_cc;
	cc[VSUSP] = lc.t_suspc; // no delayed suspend here
	cc[VREPRINT] = lc.t_rprntc;
	cc[VEOL2] = lc.t_flushc;
	cc[VWERASE] = lc.t_werasc;
	cc[VLNEXT] = lc.t_lnextc;
	mutex_unlock(&tty->termios_mutex);
	return 0;
}

static int get_locked(struct tty *tty, unsigned long arg)
{
	mutex_lock(&tty->termios_mutex);
	struct termios t;
	bool have = tty->termios_locked;
	if (have)
		t = *tty->termios_locked;
	mutex_unlock(&tty->termios_mutex);
	return have ? copy_out(arg, &t, sizeof(t)) : -EINVAL;
}

static int set_locked(struct tty *tty, unsigned long arg)
{
	// A lock holds for everyone who changes modes through tty_apply_termios, hence the capability.
	// The record is a mask: set flag bits and nonzero characters freeze their settings.
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	struct termios t;
	if (copy_from_user(&t, (const void __user *)arg, sizeof(t)))
		return -EFAULT;
	mutex_lock(&tty->termios_mutex);
	bool have = tty->termios_locked;
	if (have)
		*tty->termios_locked = t;
	mutex_unlock(&tty->termios_mutex);
	return have ? 0 : -EINVAL;
}

static int get_soft_carrier(struct tty *tty, unsigned long arg)
{
	int on = (termios_snapshot(tty).c_cflag & CLOCAL) ? 1 : 0;
	return put_user(on, (int __user *)arg);
}

static int set_soft_carrier(struct tty *tty, unsigned long arg)
{
	int on;
	if (get_user(on, (const int __user *)arg))
		return -EFAULT;
	mutex_lock(&tty->termios_mutex);
	struct termios old = *tty->termios;
	tty->termios->c_cflag = (tty->termios->c_cflag & ~CLOCAL) | (on ? CLOCAL : 0);
	if (tty->ops && tty->ops->set_termios)
		tty->ops->set_termios(tty, &old);
	// Read back after the driver's method, which may have changed the bit again; a result other
	// than the one asked for is reported as -EINVAL.
	bool now = tty->termios->c_cflag & CLOCAL;
	mutex_unlock(&tty->termios_mutex);
	return now == (on != 0) ? 0 : -EINVAL;
}

// Given a pseudo-terminal master, the commands read and change its slave's settings. A command not
// known here returns -ENOIOCTLCMD, which lets the caller tell it from a failed one.
int tty_mode_ioctl(struct tty *tty, struct file *file, unsigned int cmd, unsigned long arg)
{
	struct tty *real_tty = real_tty_of(tty);
	switch (cmd) {
	case TIOCGETP:
		return get_sgttyb(real_tty, arg);
	case TIOCSETP:
	case TIOCSETN:
		return set_sgttyb(real_tty, arg);
	case TIOCGETC:
		return get_tchars(real_tty, arg);
	case TIOCSETC:
		return set_tchars(real_tty, arg);
	case TIOCGLTC:
		return get_ltchars(real_tty, arg);
	case TIOCSLTC:
		return set_ltchars(real_tty, arg);
	case TCGETS: {
		struct termios t = termios_snapshot(real_tty);
		return copy_out(arg, &t, sizeof(t));
	}
	case TCSETS:
		return tty_set_termios_cmd(real_tty, arg, TERMIOS_OLD);
	case TCSETSW:
		return tty_set_termios_cmd(real_tty, arg, TERMIOS_WAIT | TERMIOS_OLD);
	case TCSETSF: {
		// A non-blocking caller is not held up by a stalled line.
		int opt = TERMIOS_FLUSH | TERMIOS_OLD;
		if (!file || !(file->f_flags & O_NONBLOCK))
			opt |= TERMIOS_WAIT;
		return tty_set_termios_cmd(real_tty, arg, opt);
	}
	case TCGETA:
		return get_termio(real_tty, arg);
	case TCSETA:
		return tty_set_termios_cmd(real_tty, arg, TERMIOS_TERMIO);
	case TCSETAW:
		return tty_set_termios_cmd(real_tty, arg, TERMIOS_WAIT | TERMIOS_TERMIO);
	case TCSETAF:
		return tty_set_termios_cmd(real_tty, arg, TERMIOS_FLUSH | TERMIOS_WAIT | TERMIOS_TERMIO);
	case TIOCGLCKTRMIOS:
		return get_locked(real_tty, arg);
	case TIOCSLCKTRMIOS:
		return set_locked(real_tty, arg);
	case TIOCGSOFTCAR:
		return get_soft_carrier(real_tty, arg);
	case TIOCSSOFTCAR:
		return set_soft_carrier(real_tty, arg);
	default:
		return -ENOIOCTLCMD;
	}
}

int tty_perform_flush(struct tty *tty, unsigned long arg)
{
	int ret = tty_check_change(tty);
	if (ret)
		return ret;
	if (arg != TCIFLUSH && arg != TCOFLUSH && arg != TCIOFLUSH)
		return -EINVAL;

	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	// TCIOFLUSH passes both this test and the one for output, so it clears both directions.
	if (arg != TCOFLUSH) {
		if (ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		// Bytes received but not yet handed to the discipline are input too.
		tty_flip_discard(tty);
	}
	if (arg != TCIFLUSH)
		tty_driver_flush_buffer(tty);
	tty_ldisc_deref(ld);
	return 0;
}

static bool is_pty_master(struct tty *tty)
{
	return tty->driver && tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER;
}

// Flow control, flushing and packet mode act on the tty given, even a master; the mode commands
// passed on to tty_mode_ioctl act on the slave.
int n_tty_ioctl_helper(struct tty *tty, struct file *file, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case TCXONC: {
		int ret = tty_check_change(tty);
		if (ret)
			return ret;
		switch (arg) {
		case TCOOFF:
			if (!tty->flow_stopped) {
				// Marks a stop asked for by TCOOFF. While it is set start_tty does nothing, so the
				// output stays stopped until TCOON.
				tty->flow_stopped = 1;
				stop_tty(tty);
			}
			return 0;
		case TCOON:
			if (tty->flow_stopped) {
				// Cleared first, because start_tty returns without effect while it is set.
				tty->flow_stopped = 0;
				start_tty(tty);
			}
			return 0;
		case TCIOFF:
			// A zero character means that none is set: nothing is sent and the command still
			// succeeds.
			if (tty->termios->c_cc[VSTOP])
				return tty_send_priority_char(tty, (char)tty->termios->c_cc[VSTOP]);
			return 0;
		case TCION:
			if (tty->termios->c_cc[VSTART])
				return tty_send_priority_char(tty, (char)tty->termios->c_cc[VSTART]);
			return 0;
		default:
			return -EINVAL;
		}
	}
	case TCFLSH:
		return tty_perform_flush(tty, arg);
	case TIOCPKT: {
		if (!is_pty_master(tty))
			return -ENOTTY;
		int on;
		if (get_user(on, (const int __user *)arg))
			return -EFAULT;
		u32 flags;
		spin_lock_irqsave(&tty->ctrl_lock, flags);
		if (on) {
			// Turning packet mode on drops the status the slave had gathered, so the master starts
			// without old notes. Asking again while it is on leaves pending status alone.
			if (!tty->packet) {
				tty->packet = 1;
				if (tty->link)
					tty->link->ctrl_status = 0;
			}
		} else {
			tty->packet = 0;
		}
		spin_unlock_irqrestore(&tty->ctrl_lock, flags);
		return 0;
	}
	default:
		return tty_mode_ioctl(tty, file, cmd, arg);
	}
}

void tty_throttle(struct tty *tty)
{
	mutex_lock(&tty->termios_mutex);
	// The bit turns repeated calls into one call of the driver. The mutex keeps throttle,
	// unthrottle and the set_termios call in tty_apply_termios from overlapping.
	if (!test_and_set_bit(TTY_THROTTLED, &tty->flags) && tty->ops && tty->ops->throttle)
		tty->ops->throttle(tty);
	mutex_unlock(&tty->termios_mutex);
}

void tty_unthrottle(struct tty *tty)
{
	mutex_lock(&tty->termios_mutex);
	if (test_and_clear_bit(TTY_THROTTLED, &tty->flags) && tty->ops && tty->ops->unthrottle)
		tty->ops->unthrottle(tty);
	mutex_unlock(&tty->termios_mutex);
}

// Tells a packet-mode master that output stopped or started.
static void packet_note(struct tty *tty, unsigned char set, unsigned char clear)
{
	// Both callers hold tty->ctrl_lock, which guards ctrl_status. They clear the stop and start
	// bits together before setting one, so a stop followed by a start leaves just the start for
	// the master to read.
	if (tty->link && tty->link->packet) {
		tty->ctrl_status &= ~clear;
		tty->ctrl_status |= set;
		wake_up_interruptible(&tty->link->read_wait);
	}
}

void stop_tty(struct tty *tty)
{
	u32 flags;
	spin_lock_irqsave(&tty->ctrl_lock, flags);
	if (tty->stopped) {
		spin_unlock_irqrestore(&tty->ctrl_lock, flags);
		return;
	}
	// Set under the lock, so of two callers one goes on to the driver and the other returns above.
	// The driver's method runs after the lock is released.
	tty->stopped = 1;
	packet_note(tty, TIOCPKT_STOP, TIOCPKT_STOP | TIOCPKT_START);
	spin_unlock_irqrestore(&tty->ctrl_lock, flags);
	if (tty->ops && tty->ops->stop)
		tty->ops->stop(tty);
}

void start_tty(struct tty *tty)
{
	u32 flags;
	spin_lock_irqsave(&tty->ctrl_lock, flags);
	if (!tty->stopped || tty->flow_stopped) {
		spin_unlock_irqrestore(&tty->ctrl_lock, flags);
		return;
	}
	tty->stopped = 0;
	packet_note(tty, TIOCPKT_START, TIOCPKT_STOP | TIOCPKT_START);
	spin_unlock_irqrestore(&tty->ctrl_lock, flags);
	if (tty->ops && tty->ops->start)
		tty->ops->start(tty);
	// Comes after stopped is cleared and the driver is started, so that writers woken here find
	// the line running.
	tty_wakeup(tty);
}

int tty_send_priority_char(struct tty *tty, char ch)
{
	if (tty->ops && tty->ops->send_xchar) {
		tty->ops->send_xchar(tty, ch);
		return 0;
	}
	if (mutex_lock_interruptible(&tty->atomic_write_lock))
		return -ERESTARTSYS;
	// Without send_xchar the character goes out as ordinary output, so a stopped line is started
	// for this one byte and stopped again. atomic_write_lock keeps out other writers that take it.
	bool was_stopped = tty->stopped;
	if (was_stopped)
		start_tty(tty);
	if (tty->ops && tty->ops->write)
		tty->ops->write(tty, (const unsigned char *)&ch, 1);
	if (was_stopped)
		stop_tty(tty);
	mutex_unlock(&tty->atomic_write_lock);
	return 0;
}

void tty_wait_until_sent(struct tty *tty, long timeout)
{
	// Zero means no time limit, not an immediate return.
	if (!timeout)
		timeout = MAX_SCHEDULE_TIMEOUT;
	long left = timeout;
	bool interrupted = false;
	if (tty_chars_in_buffer(tty)) {
		DEFINE_WAIT(wait);
		for (;;) {
			prepare_to_wait(&tty->write_wait, &wait, TASK_INTERRUPTIBLE);
			// Tested after queueing, so a wake-up in between is not lost; left reaches 0 when the
			// time is used up.
			if (!tty_chars_in_buffer(tty) || !left)
				break;
			if (signal_pending(current)) {
				interrupted = true;
				break;
			}
			left = schedule_timeout(left);
		}
		finish_wait(&tty->write_wait, &wait);
	}
	// The driver may still be sending after its buffer has emptied, so its own wait follows. It
	// also runs after a timeout, but not after a signal.
	if (!interrupted && tty->ops && tty->ops->wait_until_sent)
		tty->ops->wait_until_sent(tty, (int)timeout);
}

EXPORT_SYMBOL(tty_termios_baud_rate);
EXPORT_SYMBOL(tty_termios_input_baud_rate);
EXPORT_SYMBOL(tty_termios_encode_baud_rate);
EXPORT_SYMBOL(tty_encode_baud_rate);
EXPORT_SYMBOL(tty_get_baud_rate);
EXPORT_SYMBOL(tty_termios_copy_hw);
EXPORT_SYMBOL(tty_termios_hw_change);
EXPORT_SYMBOL(tty_mode_ioctl);
EXPORT_SYMBOL(n_tty_ioctl_helper);
EXPORT_SYMBOL(tty_perform_flush);
EXPORT_SYMBOL(tty_throttle);
EXPORT_SYMBOL(tty_unthrottle);
EXPORT_SYMBOL(stop_tty);
EXPORT_SYMBOL(start_tty);
EXPORT_SYMBOL(tty_wait_until_sent);

}
