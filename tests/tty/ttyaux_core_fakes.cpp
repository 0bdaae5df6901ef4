// The terminal core's calls made by termios control, the flip buffers and
// the ports, answered as the tests set them, until the tests link the core.
#include "ttyaux_fixture.h"

// Answers the terminal core's calls: two integers set the results of the background and hang-up
// checks, while the discipline calls work on the tty's own fields. A reference is a count in the
// discipline's users, taken before a method is called and dropped after it.
int ttyaux_check_change_result;
int ttyaux_hung_up;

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
	// Neither waits nor tests TTY_LDISC, so the tty must already have a discipline.
	atomic_inc(&tty->ldisc->users);
	return tty->ldisc;
}

void tty_ldisc_deref(struct tty_ldisc *ld) { atomic_dec(&ld->users); }

void tty_wakeup(struct tty *tty)
{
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
	// Runs even when no discipline could be referenced, so undelivered flip-buffer bytes are
	// dropped either way.
	tty_flip_discard(tty);
}

static void no_release(struct kref *) {}
void tty_kref_put(struct tty *tty)
{
	if (tty)
		kref_put(&tty->kref, no_release);
}
}
