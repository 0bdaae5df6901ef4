// The recording driver and discipline of ttyaux_fixture.h.
#include "ttyaux_fixture.h"

// Collects what the driver and line discipline stubs are called with, so that tests can check
// which calls the terminal code made. The two method tables at the end lead into these stubs, and
// most of them only count. Tests also steer them through the same record: a pretended output
// backlog, a driver that refuses CLOCAL, and hooks run from inside discipline calls.
ttyaux_record ttyaux_rec;

namespace {
void drv_set_termios(struct tty *tty, struct termios *old)
{
	ttyaux_rec.drv_set_termios++;
	ttyaux_rec.drv_old = *old;
	// Acts as hardware that cannot ignore carrier: the bit is taken back after the request was
	// applied, so a caller learns of it only by reading c_cflag again.
	if (ttyaux_rec.refuse_clocal)
		tty->termios->c_cflag &= ~CLOCAL;
}
void drv_throttle(struct tty *) { ttyaux_rec.throttles++; }
void drv_unthrottle(struct tty *) { ttyaux_rec.unthrottles++; }
void drv_stop(struct tty *) { ttyaux_rec.stops++; }
void drv_start(struct tty *) { ttyaux_rec.starts++; }
void drv_flush(struct tty *) { ttyaux_rec.drv_flushes++; }
int drv_write(struct tty *tty, const unsigned char *buf, int count)
{
	// Records whether output was running when the byte went out.
	for (int i = 0; i < count; i++)
		ttyaux_rec.written += tty->stopped ? '!' : (char)buf[i];
	// Claims the whole count, so callers never meet a partial write.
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
	if (ttyaux_rec.on_ld_set_termios)
		ttyaux_rec.on_ld_set_termios(tty);
}
void ld_receive(struct tty *tty, const unsigned char *cp, char *fp, int count)
{
	// Appending by length keeps zero bytes. fp needs as many entries as cp, since both are read
	// for count.
	ttyaux_rec.received.append((const char *)cp, (size_t)count);
	ttyaux_rec.flags.append(fp, (size_t)count);
	ttyaux_rec.receive_counts.push_back(count);
	// Runs after the recording, so the hook already sees this delivery.
	if (ttyaux_rec.on_receive)
		ttyaux_rec.on_receive(tty);
}
}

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
