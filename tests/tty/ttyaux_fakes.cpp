// The terminal core's calls made by termios control, the flip buffers and
// the ports, answered as the tests set them; and the recording driver and
// discipline of ttyaux_fixture.h.
#include "ttyaux_fixture.h"

// Stands in for the terminal core and supplies the driver and discipline that the fixture attaches
// to its tty. Both method tables write into the one global ttyaux_rec, which also carries the
// hooks and switches a test sets beforehand, so ttyaux_reset has to run between tests. The core
// calls reach the discipline through a counted reference, and skip it when TTY_LDISC is clear.
int ttyaux_check_change_result;
int ttyaux_hung_up;
ttyaux_record ttyaux_rec;

extern "C" {

int tty_check_change(struct tty *) { return ttyaux_check_change_result; }

struct tty_ldisc *tty_ldisc_ref(struct tty *tty)
{
	if (!tty->ldisc || !test_bit(TTY_LDISC, &tty->flags))
		return nullptr;
	atomic_inc(&tty->ldisc->users);
	return tty->ldisc;
}

struct tty_ldisc *tty_ldisc_ref_wait(struct tty *tty)
{
	atomic_inc(&tty->ldisc->users);
	return tty->ldisc;
}

void tty_ldisc_deref(struct tty_ldisc *ld) { atomic_dec(&ld->users); }

void tty_wakeup(struct tty *tty)
{
	// Without this bit the discipline is not told, but sleepers on write_wait are woken in both
	// cases.
	if (test_bit(TTY_DO_WRITE_WAKEUP, &tty->flags)) {
		struct tty_ldisc *ld = tty_ldisc_ref(tty);
		if (ld) {
			if (ld->ops->write_wakeup)
				ld->ops->write_wakeup(tty);
			tty_ldisc_deref(ld);
		}
	}
	wake_up_interruptible(&tty->write_wait);
}

int tty_chars_in_buffer(struct tty *tty)
{
	return tty->ops && tty->ops->chars_in_buffer ? tty->ops->chars_in_buffer(tty) : 0;
}

void tty_driver_flush_buffer(struct tty *tty)
{
	if (tty->ops && tty->ops->flush_buffer)
		tty->ops->flush_buffer(tty);
}

int tty_hung_up_p(struct file *) { return ttyaux_hung_up; }

void tty_ldisc_flush(struct tty *tty)
{
	struct tty_ldisc *ld = tty_ldisc_ref(tty);
	if (ld) {
		if (ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		tty_ldisc_deref(ld);
	}
	tty_flip_discard(tty);
}

// The last put frees nothing, because ttyaux_instance frees the tty itself.
static void no_release(struct kref *) {}
void tty_kref_put(struct tty *tty)
{
	if (tty)
		kref_put(&tty->kref, no_release);
}
}

namespace {
void drv_set_termios(struct tty *tty, struct termios *old)
{
	ttyaux_rec.drv_set_termios++;
	ttyaux_rec.drv_old = *old;
	// Clearing the bit in the tty's live settings models a driver that refuses it; the caller sees
	// the refusal by reading them back.
	if (ttyaux_rec.refuse_clocal)
		tty->termios->c_cflag &= ~CLOCAL;
}
void drv_throttle(struct tty *) { ttyaux_rec.throttles++; }
void drv_unthrottle(struct tty *) { ttyaux_rec.unthrottles++; }
void drv_stop(struct tty *) { ttyaux_rec.stops++; }
void drv_start(struct tty *) { ttyaux_rec.starts++; }
void drv_flush(struct tty *) { ttyaux_rec.drv_flushes++; }
// Takes every byte: "ab" is recorded as "ab" while output runs and as "!!" while it is stopped, so
// the length still tells how many went out.
int drv_write(struct tty *tty, const unsigned char *buf, int count)
{
	// Records whether output was running when the byte went out.
	for (int i = 0; i < count; i++)
		ttyaux_rec.written += tty->stopped ? '!' : (char)buf[i];
	return count;
}
int drv_chars(struct tty *) { return ttyaux_rec.chars_in_buffer; }
void drv_wait_until_sent(struct tty *, int timeout)
{
	ttyaux_rec.wait_until_sent_calls++;
	ttyaux_rec.wait_until_sent_timeout = timeout;
}

void ld_flush(struct tty *) { ttyaux_rec.ld_flushes++; }
void ld_write_wakeup(struct tty *) { ttyaux_rec.write_wakeups++; }
void ld_set_termios(struct tty *tty, struct termios *)
{
	ttyaux_rec.ld_set_termios++;
	// The counter is raised before the hook runs, so a hook can push data in the middle of a
	// settings change and see the call already counted.
	if (ttyaux_rec.on_ld_set_termios)
		ttyaux_rec.on_ld_set_termios(tty);
}
void ld_receive(struct tty *tty, const unsigned char *cp, char *fp, int count)
{
	// Recording comes before the hook, which may then change receive_room for the next step. With
	// "hello" waiting and room 2, "he" is stored, the hook sets the room to 0, and "llo" stays in
	// the flip buffers.
	ttyaux_rec.received.append((const char *)cp, (size_t)count);
	// The explicit length keeps flags of value zero, which a C string append would stop at.
	ttyaux_rec.flags.append(fp, (size_t)count);
	ttyaux_rec.receive_counts.push_back(count);
	if (ttyaux_rec.on_receive)
		ttyaux_rec.on_receive(tty);
}
}

// Methods not named here are null, so code that calls an optional one has to test the pointer
// first.
const struct tty_driver_methods ttyaux_driver_ops = {
	.write = drv_write,
	.chars_in_buffer = drv_chars,
	.set_termios = drv_set_termios,
	.throttle = drv_throttle,
	.unthrottle = drv_unthrottle,
	.stop = drv_stop,
	.start = drv_start,
	.flush_buffer = drv_flush,
	.wait_until_sent = drv_wait_until_sent,
};

struct tty_ldisc_methods ttyaux_ldisc_ops = {
	.magic = TTY_LDISC_MAGIC,
	.name = "ttyaux",
	.flush_buffer = ld_flush,
	.set_termios = ld_set_termios,
	.receive_buf = ld_receive,
	.write_wakeup = ld_write_wakeup,
};
