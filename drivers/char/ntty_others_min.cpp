// What N_TTY calls in the terminal core, termios control and the flip
// buffers, until those land: the plain forms, with no controlling terminal
// and nothing buffered ahead of the discipline.
#include <orvane/errno.h>
#include <orvane/bitops.h>
#include <orvane/tty.h>
#include <orvane/tty_flip.h>

extern "C" {

int tty_put_char(struct tty *tty, unsigned char c)
{
	if (tty->ops->put_char)
		return tty->ops->put_char(tty, c);
	return tty->ops->write ? tty->ops->write(tty, &c, 1) : 0;
}

int tty_write_room(struct tty *tty)
{
	return tty->ops->write_room ? tty->ops->write_room(tty) : TTY_DEFAULT_WRITE_ROOM;
}

int tty_chars_in_buffer(struct tty *tty)
{
	return tty->ops->chars_in_buffer ? tty->ops->chars_in_buffer(tty) : 0;
}

void tty_driver_flush_buffer(struct tty *tty)
{
	if (tty->ops->flush_buffer)
		tty->ops->flush_buffer(tty);
}

// No terminal is anybody's controlling terminal yet.
int tty_check_change(struct tty *) { return 0; }
int tty_hung_up_p(struct file *) { return 0; }

void tty_throttle(struct tty *tty)
{
	if (!test_and_set_bit(TTY_THROTTLED, &tty->flags) && tty->ops->throttle)
		tty->ops->throttle(tty);
}

void tty_unthrottle(struct tty *tty)
{
	if (test_and_clear_bit(TTY_THROTTLED, &tty->flags) && tty->ops->unthrottle)
		tty->ops->unthrottle(tty);
}

void stop_tty(struct tty *tty)
{
	if (tty->stopped)
		return;
	tty->stopped = 1;
	if (tty->ops->stop)
		tty->ops->stop(tty);
}

void start_tty(struct tty *tty)
{
	if (!tty->stopped || tty->flow_stopped)
		return;
	tty->stopped = 0;
	if (tty->ops->start)
		tty->ops->start(tty);
}

int n_tty_ioctl_helper(struct tty *, struct file *, unsigned int, unsigned long) { return -ENOIOCTLCMD; }

// Nothing is held back in flip buffers yet.
void tty_flip_deliver_now(struct tty *) {}
}
