// The terminal core's calls that termios control, the flip buffers and the
// ports make, until the core itself is in the tree.
#include <orvane/tty.h>
#include <orvane/tty_flip.h>
#include <orvane/tty_ldisc.h>

extern "C" {

// No task has a controlling terminal yet: nobody is in the background.
int tty_check_change(struct tty *) { return 0; }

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

// Without the terminal files no file is ever hung up.
int tty_hung_up_p(struct file *) { return 0; }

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

// Instances are made and freed only by the core.
static void tty_release_none(struct kref *) {}
void tty_kref_put(struct tty *tty)
{
	if (tty)
		kref_put(&tty->kref, tty_release_none);
}
}
