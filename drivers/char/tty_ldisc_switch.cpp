// drivers/char/tty_ldisc_switch.cpp: changing the discipline of a line:
// blocking new references and waiting out the old ones, switching with its
// fall-back, and the fresh discipline a hang-up or the last close leaves.
#include <orvane/tty.h>
#include <orvane/tty_flip.h>
#include <orvane/tty_ldisc.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/timer.h>
#include <orvane/workqueue.h>
#include "tty_io_internal.h"

extern "C" {

#define LDISC_SWITCH_WAIT 5000 // ticks a switch waits for users to leave

static void tty_ldisc_assign(struct tty *tty, struct tty_ldisc *ld) { tty->ldisc = ld; }

int tty_ldisc_block(struct tty *tty)
{
	clear_bit(TTY_LDISC, &tty->flags);
	bool pending = delayed_work_pending(&tty->buf.work);
	cancel_delayed_work_sync(&tty->buf.work);
	return pending;
}

// --- replacing and switching -----------------------------------------------

int tty_ldisc_replace(struct tty *tty, int disc)
{
	struct tty_ldisc *ld = tty_ldisc_obtain(disc);
	if (IS_ERR(ld))
		return -1;
	// A discipline whose open failed is not closed again.
	if (test_bit(TTY_LDISC_OPEN, &tty->flags))
		tty_ldisc_do_close(tty, tty->ldisc);
	tty_ldisc_release_ref(tty->ldisc);
	tty_ldisc_assign(tty, ld);
	tty_termios_set_line(tty, disc);
	return 0;
}

// The new discipline would not open: the old number again, else N_TTY.
static void tty_ldisc_fallback(struct tty *tty, struct tty_ldisc *old)
{
	int old_num = old->ops->num;
	struct tty_ldisc *ld = tty_ldisc_obtain(old_num);
	if (IS_ERR(ld)) {
		printk(KERN_WARNING "%s: cannot reload line discipline %d\n", tty->name, old_num);
	} else {
		tty_ldisc_assign(tty, ld);
		tty_termios_set_line(tty, old_num);
		if (tty_ldisc_do_open(tty, ld) == 0)
			return;
		tty_ldisc_release_ref(ld);
	}
	ld = tty_ldisc_obtain(N_TTY);
	if (IS_ERR(ld))
		panic("n_tty: get");
	tty_ldisc_assign(tty, ld);
	tty_termios_set_line(tty, N_TTY);
	int r = tty_ldisc_do_open(tty, ld);
	if (r < 0)
		panic("Couldn't open N_TTY ldisc for %s --- error %d.", tty->name, r);
}

// Waits until the old record has only the instance's own hold: 0, or
// -ERESTARTSYS on a signal and -EBUSY after the time-out.
static int tty_ldisc_wait_idle(struct tty_ldisc *ld)
{
	long left = LDISC_SWITCH_WAIT;
	for (;;) {
		DEFINE_WAIT(wait);
		prepare_to_wait(&ldisc_idle_wait, &wait, TASK_INTERRUPTIBLE);
		if (atomic_read(&ld->users) == 1) {
			finish_wait(&ldisc_idle_wait, &wait);
			return 0;
		}
		if (signal_pending(current)) {
			finish_wait(&ldisc_idle_wait, &wait);
			return -ERESTARTSYS;
		}
		if (left <= 0) {
			finish_wait(&ldisc_idle_wait, &wait);
			return -EBUSY;
		}
		left = schedule_timeout(left);
		finish_wait(&ldisc_idle_wait, &wait);
	}
}

int tty_ldisc_switch(struct tty *tty, int disc)
{
	struct tty *o_tty = tty->link;
	struct tty_ldisc *new_ldisc = tty_ldisc_obtain(disc);
	if (IS_ERR(new_ldisc))
		return (int)PTR_ERR(new_ldisc);
	if (tty->ldisc->ops->num == disc) {
		tty_ldisc_release_ref(new_ldisc);
		return 0;
	}

	tty_wait_until_sent(tty, 0);

	mutex_lock(&tty->ldisc_mutex);
	while (test_bit(TTY_LDISC_CHANGING, &tty->flags)) {
		mutex_unlock(&tty->ldisc_mutex);
		for (;;) {
			DEFINE_WAIT(wait);
			prepare_to_wait(&ldisc_available_wait, &wait, TASK_UNINTERRUPTIBLE);
			bool changing = test_bit(TTY_LDISC_CHANGING, &tty->flags);
			if (changing)
				schedule();
			finish_wait(&ldisc_available_wait, &wait);
			if (!changing)
				break;
		}
		mutex_lock(&tty->ldisc_mutex);
	}
	set_bit(TTY_LDISC_CHANGING, &tty->flags);
	tty->receive_room = 0;
	struct tty_ldisc *o_ldisc = tty->ldisc;

	int work = tty_ldisc_block(tty);
	int o_work = o_tty ? tty_ldisc_block(o_tty) : 0;

	mutex_unlock(&tty->ldisc_mutex);
	flush_scheduled_work();

	int retval = tty_ldisc_wait_idle(o_ldisc);
	mutex_lock(&tty->ldisc_mutex);
	if (retval) {
		tty_ldisc_release_ref(new_ldisc);
		goto enable;
	}
	if (test_bit(TTY_HUPPED, &tty->flags)) {
		// The hang-up makes the discipline available again itself.
		clear_bit(TTY_LDISC_CHANGING, &tty->flags);
		mutex_unlock(&tty->ldisc_mutex);
		tty_ldisc_release_ref(new_ldisc);
		return -EIO;
	}

	tty_ldisc_do_close(tty, o_ldisc);
	tty_ldisc_assign(tty, new_ldisc);
	tty_termios_set_line(tty, disc);
	if (tty_ldisc_do_open(tty, new_ldisc) < 0) {
		tty_ldisc_release_ref(new_ldisc);
		tty_ldisc_fallback(tty, o_ldisc);
	}
	if (tty->ldisc->ops->num != o_ldisc->ops->num && tty->ops->set_ldisc)
		tty->ops->set_ldisc(tty);
	tty_ldisc_release_ref(o_ldisc);

enable:
	tty_ldisc_unblock(tty);
	if (o_tty)
		tty_ldisc_unblock(o_tty);
	if (work)
		schedule_delayed_work(&tty->buf.work, 1);
	if (o_work)
		schedule_delayed_work(&o_tty->buf.work, 1);
	mutex_unlock(&tty->ldisc_mutex);
	return retval;
}

// --- hang-up and last close ------------------------------------------------

void tty_termios_reset(struct tty *tty)
{
	mutex_lock(&tty->termios_mutex);
	*tty->termios = tty->driver->init_termios;
	tty->termios->c_ispeed = tty_termios_input_baud_rate(tty->termios);
	tty->termios->c_ospeed = tty_termios_baud_rate(tty->termios);
	mutex_unlock(&tty->termios_mutex);
}

void tty_ldisc_on_hangup(struct tty *tty)
{
	int reset = tty->driver->flags & TTY_DRIVER_RESET_TERMIOS;

	struct tty_ldisc *ld = tty_ldisc_ref(tty);
	if (ld) {
		if (ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		tty_driver_flush_buffer(tty);
		if (test_bit(TTY_DO_WRITE_WAKEUP, &tty->flags) && ld->ops->write_wakeup)
			ld->ops->write_wakeup(tty);
		if (ld->ops->hangup)
			ld->ops->hangup(tty);
		tty_ldisc_deref(ld);
	}
	tty_wake_poll(&tty->write_wait, POLLOUT);
	tty_wake_poll(&tty->read_wait, POLLIN);

	mutex_lock(&tty->ldisc_mutex);
	tty_ldisc_block(tty);
	if (tty->ldisc) {
		bool fresh = false;
		if (!reset && tty_ldisc_replace(tty, tty->termios->c_line) == 0 &&
		    tty_ldisc_do_open(tty, tty->ldisc) == 0)
			fresh = true;
		if (!fresh) {
			if (tty_ldisc_replace(tty, N_TTY) < 0)
				panic("%s: could not switch to N_TTY after hang-up", tty->name);
			if (tty_ldisc_do_open(tty, tty->ldisc))
				printk(KERN_WARNING "%s: N_TTY did not open after hang-up\n", tty->name);
		}
	}
	tty_ldisc_unblock(tty);
	mutex_unlock(&tty->ldisc_mutex);
	if (reset)
		tty_termios_reset(tty);
}

// Closes and detaches the discipline of one side; N_TTY is what the next
// open starts with.
static void tty_ldisc_detach(struct tty *tty)
{
	mutex_lock(&tty->ldisc_mutex);
	if (tty->ldisc) {
		tty_ldisc_do_close(tty, tty->ldisc);
		tty_ldisc_release_ref(tty->ldisc);
		tty->ldisc = nullptr;
		tty_termios_set_line(tty, N_TTY);
	}
	mutex_unlock(&tty->ldisc_mutex);
}

void tty_ldisc_final_close(struct tty *tty, struct tty *o_tty)
{
	tty_ldisc_block(tty);
	flush_scheduled_work();
	tty_ldisc_detach(tty);
	if (o_tty) {
		tty_ldisc_block(o_tty);
		tty_ldisc_detach(o_tty);
	}
}
}
