// drivers/char/tty_others_min.cpp: what the terminal core calls of the
// termios code, the flip buffers and N_TTY before they land. N_TTY here is
// a plain byte pipe: no editing, echo, signals or output processing.
#include <orvane/tty.h>
#include <orvane/tty_flip.h>
#include <orvane/tty_ldisc.h>
#include <orvane/errno.h>
#include <orvane/fcntl.h>
#include <orvane/poll.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/timer.h>
#include <orvane/uaccess.h>
#include <orvane/wait.h>

extern "C" {

// --- speeds ----------------------------------------------------------------

static const u32 baud_table[] = {0,      50,      75,      110,     134,     150,     200,     300,
				 600,    1200,    1800,    2400,    4800,    9600,    19200,   38400,
				 57600,  115200,  230400,  460800,  500000,  576000,  921600,  1000000,
				 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

static u32 baud_of_code(u32 code, u32 exact)
{
	if (code == BOTHER)
		return exact;
	return code < sizeof(baud_table) / sizeof(baud_table[0]) ? baud_table[code] : 0;
}

u32 tty_termios_baud_rate(struct termios *termios)
{
	return baud_of_code(termios->c_cflag & CBAUD, termios->c_ospeed);
}

u32 tty_termios_input_baud_rate(struct termios *termios)
{
	u32 code = (termios->c_cflag & CIBAUD) >> IBSHIFT;
	if (code == B0)
		return tty_termios_baud_rate(termios);
	return baud_of_code(code, termios->c_ispeed);
}

// --- draining --------------------------------------------------------------

void tty_wait_until_sent(struct tty *tty, long timeout)
{
	long left = timeout ? timeout : MAX_SCHEDULE_TIMEOUT;
	while (tty_chars_in_buffer(tty) && left > 0) {
		DEFINE_WAIT(wait);
		prepare_to_wait(&tty->write_wait, &wait, TASK_INTERRUPTIBLE);
		if (signal_pending(current)) {
			finish_wait(&tty->write_wait, &wait);
			return;
		}
		if (tty_chars_in_buffer(tty))
			left = schedule_timeout(left);
		finish_wait(&tty->write_wait, &wait);
	}
	if (tty->ops->wait_until_sent)
		tty->ops->wait_until_sent(tty, (int)(timeout ? timeout : MAX_SCHEDULE_TIMEOUT));
}

// --- flip buffers: nothing is ever inserted before they land ----------------

static void flip_chain_free(struct tty *tty)
{
	for (struct tty_buffer *b = tty->buf.head, *next; b; b = next) {
		next = b->next;
		kfree(b);
	}
	for (struct tty_buffer *b = tty->buf.free, *next; b; b = next) {
		next = b->next;
		kfree(b);
	}
	tty->buf.head = tty->buf.tail = tty->buf.free = nullptr;
	tty->buf.memory_used = 0;
}

static void flip_deliver_none(struct work *) {}

void tty_flip_setup(struct tty *tty)
{
	spin_lock_init(&tty->buf.lock);
	tty->buf.head = tty->buf.tail = tty->buf.free = nullptr;
	tty->buf.memory_used = 0;
	INIT_DELAYED_WORK(&tty->buf.work, flip_deliver_none);
}

void tty_flip_release_all(struct tty *tty) { flip_chain_free(tty); }

void tty_flip_discard(struct tty *tty)
{
	unsigned long flags;
	spin_lock_irqsave(&tty->buf.lock, flags);
	for (struct tty_buffer *b = tty->buf.head, *next; b; b = next) {
		next = b->next;
		kfree(b);
	}
	tty->buf.head = tty->buf.tail = nullptr;
	tty->buf.memory_used = 0;
	spin_unlock_irqrestore(&tty->buf.lock, flags);
}

// --- N_TTY as a byte pipe --------------------------------------------------

static void pipe_room(struct tty *tty) { tty->receive_room = (unsigned)(N_TTY_BUF_SIZE - 1 - tty->read_cnt); }

static int pipe_open(struct tty *tty)
{
	if (!tty->read_buf) {
		tty->read_buf = (unsigned char *)kzalloc(N_TTY_BUF_SIZE, GFP_KERNEL);
		if (!tty->read_buf)
			return -ENOMEM;
	}
	tty->read_head = tty->read_tail = tty->read_cnt = 0;
	tty->minimum_to_wake = 1;
	pipe_room(tty);
	return 0;
}

static void pipe_close(struct tty *tty)
{
	kfree(tty->read_buf);
	tty->read_buf = nullptr;
}

static void pipe_flush(struct tty *tty)
{
	unsigned long flags;
	spin_lock_irqsave(&tty->read_lock, flags);
	tty->read_head = tty->read_tail = tty->read_cnt = 0;
	spin_unlock_irqrestore(&tty->read_lock, flags);
	pipe_room(tty);
}

static ssize_t pipe_chars(struct tty *tty) { return tty->read_cnt; }

static void pipe_receive(struct tty *tty, const unsigned char *cp, char *, int count)
{
	if (!tty->read_buf)
		return;
	unsigned long flags;
	spin_lock_irqsave(&tty->read_lock, flags);
	for (int i = 0; i < count && tty->read_cnt < N_TTY_BUF_SIZE; i++) {
		tty->read_buf[tty->read_head] = cp[i];
		tty->read_head = (tty->read_head + 1) % N_TTY_BUF_SIZE;
		tty->read_cnt++;
	}
	spin_unlock_irqrestore(&tty->read_lock, flags);
	pipe_room(tty);
	wake_up_interruptible(&tty->read_wait);
}

static ssize_t pipe_read(struct tty *tty, struct file *file, unsigned char __user *buf, size_t nr)
{
	for (;;) {
		DEFINE_WAIT(wait);
		prepare_to_wait(&tty->read_wait, &wait, TASK_INTERRUPTIBLE);
		bool empty = !tty->read_cnt;
		if (empty) {
			int err = 0;
			if (test_bit(TTY_OTHER_CLOSED, &tty->flags))
				err = -EIO;
			else if (test_bit(TTY_HUPPED, &tty->flags))
				err = 1;
			else if (file->f_flags & O_NONBLOCK)
				err = -EAGAIN;
			else if (signal_pending(current))
				err = -ERESTARTSYS;
			if (err) {
				finish_wait(&tty->read_wait, &wait);
				return err > 0 ? 0 : err;
			}
			schedule();
		}
		finish_wait(&tty->read_wait, &wait);
		if (!empty)
			break;
	}
	size_t done = 0;
	while (done < nr && tty->read_cnt) {
		unsigned long flags;
		spin_lock_irqsave(&tty->read_lock, flags);
		unsigned char c = tty->read_buf[tty->read_tail];
		tty->read_tail = (tty->read_tail + 1) % N_TTY_BUF_SIZE;
		tty->read_cnt--;
		spin_unlock_irqrestore(&tty->read_lock, flags);
		if (put_user(c, buf + done))
			return done ? (ssize_t)done : -EFAULT;
		done++;
	}
	pipe_room(tty);
	return (ssize_t)done;
}

static ssize_t pipe_write(struct tty *tty, struct file *file, const unsigned char *buf, size_t nr)
{
	size_t done = 0;
	while (done < nr) {
		int c = tty->ops->write(tty, buf + done, (int)(nr - done));
		if (c < 0)
			return done ? (ssize_t)done : c;
		done += (size_t)c;
		if (done == nr || c)
			continue;
		if (file->f_flags & O_NONBLOCK)
			return done ? (ssize_t)done : -EAGAIN;
		DEFINE_WAIT(wait);
		prepare_to_wait(&tty->write_wait, &wait, TASK_INTERRUPTIBLE);
		if (signal_pending(current)) {
			finish_wait(&tty->write_wait, &wait);
			return done ? (ssize_t)done : -ERESTARTSYS;
		}
		if (!tty_write_room(tty))
			schedule();
		finish_wait(&tty->write_wait, &wait);
	}
	return (ssize_t)done;
}

static unsigned int pipe_poll(struct tty *tty, struct file *file, struct poll_hook *wait)
{
	poll_wait(file, &tty->read_wait, wait);
	poll_wait(file, &tty->write_wait, wait);
	unsigned int mask = 0;
	if (tty->read_cnt)
		mask |= POLLIN | POLLRDNORM;
	if (test_bit(TTY_OTHER_CLOSED, &tty->flags) || test_bit(TTY_HUPPED, &tty->flags))
		mask |= POLLHUP;
	if (tty->ops->write && tty_write_room(tty) > 0)
		mask |= POLLOUT | POLLWRNORM;
	return mask;
}

static int pipe_ioctl(struct tty *, struct file *, unsigned int, unsigned long) { return -ENOIOCTLCMD; }

struct tty_ldisc_methods tty_ldisc_N_TTY = {
	.magic = TTY_LDISC_MAGIC,
	.name = "n_tty",
	.open = pipe_open,
	.close = pipe_close,
	.flush_buffer = pipe_flush,
	.chars_in_buffer = pipe_chars,
	.read = pipe_read,
	.write = pipe_write,
	.ioctl = pipe_ioctl,
	.poll = pipe_poll,
	.receive_buf = pipe_receive,
};
}
