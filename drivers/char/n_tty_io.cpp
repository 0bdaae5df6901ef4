// N_TTY's user-facing half: reads of canonical lines and of raw bytes with
// VMIN and VTIME, the job-control check of readers, writes with output
// processing, poll, the discipline's commands and the write wake-up. The
// state and the input side are in n_tty.cpp.
#include "n_tty.h"
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/bitops.h>
#include <orvane/ctype.h>
#include <orvane/dcache.h>
#include <orvane/errno.h>
#include <orvane/fcntl.h>
#include <orvane/fs.h>
#include <orvane/ioctl.h>
#include <orvane/kernel.h>
#include <orvane/mutex.h>
#include <orvane/pid.h>
#include <orvane/poll.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/spinlock.h>
#include <orvane/termios.h>
#include <orvane/timer.h>
#include <orvane/tty.h>
#include <orvane/tty_flip.h>
#include <orvane/uaccess.h>
#include <orvane/wait.h>

namespace {

// Moves bytes between user buffers and a terminal. Received bytes wait in the ring tty->read_buf;
// n_tty_read takes them from read_tail under read_lock, while atomic_read_lock admits one reader
// at a time. Writes go out through n_tty_output_run for plain stretches and through
// n_tty_process_output for bytes that need processing. Both directions join a wait queue and set
// the task state before testing for work, so a wake-up that arrives between the test and the sleep
// is not lost. This mask wraps ring indexes, which needs N_TTY_BUF_SIZE to be a power of two.
constexpr unsigned int BUF_MASK = N_TTY_BUF_SIZE - 1;
// VTIME counts tenths of a second.
constexpr long TICKS_PER_VTIME = 100;

// Writes through /dev/console skip the job-control checks: they are the
// kernel's and the administrator's, not a background job's.
bool is_console_file(struct file *file)
{
	if (!file || !file->f_path.dentry || !file->f_path.dentry->d_inode)
		return false;
	return file->f_path.dentry->d_inode->i_rdev == MKDEV(TTYAUX_MAJOR, CONSOLE_MINOR);
}

// The pid is returned without taking a reference.
struct pid *caller_pgrp() { return current->thread_group_leader->pid_links[PIDTYPE_PGID].pid; }

// A blocked signal counts as well as an ignored one, since neither would stop the caller. Signals
// are numbered from 1, hence the index sig - 1.
bool caller_ignores(int sig)
{
	return sig_in_words(current->blocked_set.sig, sig) || current->handlers->action[sig - 1].handler == SIG_IGN;
}

// A background reader of its controlling terminal is stopped with SIGTTIN.
int job_control(struct tty *tty, struct file *file)
{
	// Only the caller's own controlling terminal can stop it; a read from another terminal goes
	// ahead.
	if (is_console_file(file) || current->group_signals->controlling_tty != tty)
		return 0;
	struct pid *pgrp;
	{
		spin_irqsave_guard guard(&tty->ctrl_lock);
		pgrp = tty->pgrp;
	}
	// Without a foreground group there is nothing to compare with, so the case is logged and the
	// read allowed.
	if (!pgrp) {
		printk(KERN_ERR "n_tty_read: no tty->pgrp!\n");
		return 0;
	}
	if (caller_pgrp() == pgrp)
		return 0;
	// Stopping cannot work here: a blocked or ignored signal does not stop the reader, and an
	// orphaned group has no shell to continue it. The error keeps the read from restarting over
	// and over.
	if (caller_ignores(SIGTTIN) || current_pgrp_is_orphaned())
		return -EIO;
	// The whole group gets the signal, not just the reader. -ERESTARTSYS lets the read start over
	// once the group has been continued.
	kill_pgrp(caller_pgrp(), SIGTTIN, 1);
	set_tsk_thread_flag(current, TIF_SIGPENDING);
	return -ERESTARTSYS;
}

// Copies one contiguous piece from the tail and consumes what was copied;
// returns the bytes that did not copy.
unsigned long copy_from_read_buf(struct tty *tty, io_buf *b, size_t *nr)
{
	size_t n;
	{
		spin_irqsave_guard guard(&tty->read_lock);
		// Only the stretch up to the end of the ring is contiguous. With the tail 10 bytes before
		// the end and 30 bytes buffered, this call takes 10 and a second call takes the other 20
		// from index 0.
		n = min<size_t>((size_t)tty->read_cnt, (size_t)(N_TTY_BUF_SIZE - tty->read_tail));
		n = min(*nr, n);
	}
	if (!n)
		return 0;
	// The copy runs outside the spinlock because touching user memory can fault and sleep.
	unsigned long uncopied = copy_to_iobuf(*b, tty->read_buf + tty->read_tail, n);
	n -= uncopied;
	{
		spin_irqsave_guard guard(&tty->read_lock);
		tty->read_tail = (tty->read_tail + (int)n) & (int)BUF_MASK;
		tty->read_cnt -= (int)n;
	}
	*b += n;
	*nr -= n;
	return uncopied;
}

// Takes the canonical bytes up to and including the next line end; an EOF
// marker ends the line without being stored. Returns 0 or -EFAULT.
int copy_canon_line(struct tty *tty, io_buf *b, size_t *nr)
{
	while (*nr && tty->read_cnt) {
		int eol;
		unsigned char c;
		unsigned int pos;
		{
			spin_irqsave_guard guard(&tty->read_lock);
			pos = (unsigned int)tty->read_tail;
			// The flag marks a line end at this position. It is cleared together with taking the
			// byte, so that canon_data stays in step with the flags.
			eol = test_and_clear_bit(pos, tty->read_flags);
			c = tty->read_buf[pos];
			tty->read_tail = (int)((pos + 1) & BUF_MASK);
			tty->read_cnt--;
			if (eol && --tty->canon_data < 0)
				tty->canon_data = 0;
		}
		// A zero byte whose flag is clear is ordinary data and is stored; only a flagged zero is
		// the EOF marker.
		if (!eol || c != N_TTY_EOF_BYTE) {
			if (put_iobuf(c, *b)) {
				// The byte goes back, unless a flush took the line meanwhile:
				// only what was copied is consumed.
				spin_irqsave_guard guard(&tty->read_lock);
				if ((unsigned int)tty->read_tail == ((pos + 1) & BUF_MASK)) {
					tty->read_tail = (int)pos;
					tty->read_cnt++;
					if (eol) {
						__set_bit(pos, tty->read_flags);
						tty->canon_data++;
					}
				}
				return -EFAULT;
			}
			*b += 1;
			(*nr)--;
		}
		if (eol)
			break;
	}
	return 0;
}

} // namespace

extern "C" {

ssize_t n_tty_read(struct tty *tty, struct file *file, io_buf buf, size_t nr)
{
	if (!tty->read_buf)
		return -EIO;
again:
	int c = job_control(tty, file);
	if (c < 0)
		return c;

	ssize_t retval = 0;
	long minimum = 0, time = 0, timeout = MAX_SCHEDULE_TIMEOUT;
	// VMIN and VTIME count only outside canonical mode. With VMIN 0, VTIME limits the wait for the
	// first byte: 5 gives 500 ticks, and 0 gives a timeout of 0, so a read without input returns
	// at once. With VMIN set, the timeout stays unlimited until bytes arrive, and VTIME then
	// limits each further wait.
	if (!tty->icanon) {
		long vmin = n_tty_cc(tty, VMIN), vtime = n_tty_cc(tty, VTIME) * TICKS_PER_VTIME;
		if (vmin) {
			minimum = vmin;
			time = vtime;
			if (vtime)
				tty->minimum_to_wake = 1;
			else if (!waitqueue_active(&tty->read_wait) || tty->minimum_to_wake > vmin)
				tty->minimum_to_wake = (unsigned short)vmin;
		} else {
			timeout = vtime;
			tty->minimum_to_wake = 1;
			minimum = 1;
		}
	}

	// A nonblocking caller must not wait for another reader to finish either.
	if (file->f_flags & O_NONBLOCK) {
		if (!mutex_trylock(&tty->atomic_read_lock))
			return -EAGAIN;
	} else if (mutex_lock_interruptible(&tty->atomic_read_lock)) {
		return -ERESTARTSYS;
	}

	io_buf b = buf;
	bool packet = tty->packet;
	DECLARE_WAITQUEUE(wait, current);
	add_wait_queue(&tty->read_wait, &wait);
	while (nr) {
		// A status byte is delivered by a read of its own. If something was already copied, the
		// loop ends and the status stays for the next read.
		if (packet && tty->link->ctrl_status) {
			if (b != buf)
				break;
			unsigned char cs;
			{
				// Fetching and clearing under one lock keeps status bits that are set in between
				// from being lost.
				spin_irqsave_guard guard(&tty->link->ctrl_lock);
				cs = tty->link->ctrl_status;
				tty->link->ctrl_status = 0;
			}
			if (put_iobuf(cs, b)) {
				retval = -EFAULT;
				break;
			}
			b += 1;
			nr--;
			break;
		}

		// The wake threshold shrinks as bytes are copied: with VMIN 10, no VTIME and 4 bytes
		// copied, 6 more are enough to wake this reader.
		long copied = b - buf;
		if (minimum - copied < tty->minimum_to_wake && minimum - copied >= 1)
			tty->minimum_to_wake = (unsigned short)(minimum - copied);
		// Pending received bytes first (that may sleep); the state is set
		// after, and before the check, so no wake-up is lost.
		tty_flip_deliver_now(tty);
		set_current_state(TASK_INTERRUPTIBLE);
		if (!n_tty_input_available(tty, 0)) {
			// Tested only once no input is left, so what the other side sent before closing is
			// still read first.
			if (test_bit(TTY_OTHER_CLOSED, &tty->flags)) {
				retval = -EIO;
				break;
			}
			if (tty_hung_up_p(file))
				break;
			// The timeout has run out, or was 0 from the start. retval stays 0, and the read
			// returns whatever was copied so far.
			if (!timeout)
				break;
			if (file->f_flags & O_NONBLOCK) {
				retval = -EAGAIN;
				break;
			}
			if (signal_pending(current)) {
				retval = -ERESTARTSYS;
				break;
			}
			n_tty_set_room(tty);
			timeout = schedule_timeout(timeout);
			continue;
		}
		// The copies below may sleep on a page fault, so the task must be running again first.
		set_current_state(TASK_RUNNING);

		// In packet mode data is preceded by a TIOCPKT_DATA byte, which uses up buffer space: a
		// 10-byte read gets at most 9 bytes of data.
		if (packet && b == buf) {
			if (put_iobuf((unsigned char)TIOCPKT_DATA, b)) {
				retval = -EFAULT;
				break;
			}
			b += 1;
			nr--;
		}

		if (tty->icanon) {
			retval = copy_canon_line(tty, &b, &nr);
			if (retval)
				break;
		} else {
			unsigned long uncopied = copy_from_read_buf(tty, &b, &nr);
			uncopied += copy_from_read_buf(tty, &b, &nr);
			if (uncopied) {
				retval = -EFAULT;
				break;
			}
		}

		if (tty->read_cnt <= N_TTY_UNTHROTTLE_COUNT) {
			n_tty_set_room(tty);
			n_tty_check_unthrottle(tty);
		}
		// In canonical mode minimum is 0, so a single line ends the read even if more lines are
		// buffered.
		if (b - buf >= minimum)
			break;
		if (time)
			timeout = time;
	}
	set_current_state(TASK_RUNNING);
	remove_wait_queue(&tty->read_wait, &wait);
	if (!waitqueue_active(&tty->read_wait))
		tty->minimum_to_wake = (unsigned short)minimum;
	mutex_unlock(&tty->atomic_read_lock);

	size_t size = (size_t)(b - buf);
	// Bytes already copied win over an error: the caller gets the count and the error is dropped.
	if (size) {
		retval = (ssize_t)size;
		if (nr)
			clear_bit(TTY_PUSH, &tty->flags);
	} else if (test_and_clear_bit(TTY_PUSH, &tty->flags)) {
		// The VEOF that ended a non-empty line is no end of file.
		goto again;
	}
	n_tty_set_room(tty);
	return retval;
}

ssize_t n_tty_output_run(struct tty *tty, const unsigned char *buf, unsigned int nr)
{
	mutex_guard guard(&tty->output_lock);
	int space = tty_write_room(tty);
	if (space <= 0)
		return 0;
	if (nr > (unsigned int)space)
		nr = (unsigned int)space;
	unsigned int i;
	// The loop stops in front of the first byte that needs processing and leaves it to
	// n_tty_process_output. With ONLCR set, "ab\ncd" gives a run of 2. Columns are followed here
	// too, since tabs and ONOCR depend on them.
	for (i = 0; i < nr; i++) {
		unsigned char c = buf[i];
		if (c == '\n') {
			if (n_tty_oflag(tty, ONLRET))
				tty->column = 0;
			if (n_tty_oflag(tty, ONLCR))
				break;
			tty->canon_column = tty->column;
		} else if (c == '\r') {
			if (n_tty_oflag(tty, ONOCR) && tty->column == 0)
				break;
			if (n_tty_oflag(tty, OCRNL))
				break;
			tty->canon_column = tty->column = 0;
		} else if (c == '\t') {
			break;
		} else if (c == '\b') {
			if (tty->column > 0)
				tty->column--;
		} else if (!iscntrl(c)) {
			if (n_tty_oflag(tty, OLCUC))
				break;
			if (!n_tty_is_continuation(c, tty))
				tty->column++;
		}
	}
	if (!i)
		return 0;
	return tty->ops->write(tty, buf, (int)i);
}

ssize_t n_tty_write(struct tty *tty, struct file *file, const unsigned char *buf, size_t nr)
{
	if (n_tty_lflag(tty, TOSTOP) && !is_console_file(file)) {
		int err = tty_check_change(tty);
		if (err)
			return err;
	}

	// Echoes that are already queued go out ahead of this write's bytes.
	n_tty_flush_echoes(tty);
	const unsigned char *b = buf;
	ssize_t retval = 0;
	DECLARE_WAITQUEUE(wait, current);
	add_wait_queue(&tty->write_wait, &wait);
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (signal_pending(current)) {
			retval = -ERESTARTSYS;
			break;
		}
		// A linked side with a count of 0 has nobody left to receive the bytes.
		if (tty_hung_up_p(file) || (tty->link && !tty->link->count)) {
			retval = -EIO;
			break;
		}
		if (n_tty_oflag(tty, OPOST) && !test_bit(TTY_HW_COOK_OUT, &tty->flags)) {
			while (nr > 0) {
				// A result of 0 means either no room or a special byte in front. The
				// n_tty_process_output call below tells them apart: it returns -1 without room,
				// which ends the inner loop and leads to the sleep.
				ssize_t num = n_tty_output_run(tty, b, (unsigned int)min<size_t>(nr, 0x7fffffff));
				if (num < 0) {
					retval = num;
					goto out;
				}
				b += num;
				nr -= (size_t)num;
				if (!nr)
					break;
				if (n_tty_process_output(*b, tty) < 0)
					break;
				b++;
				nr--;
			}
			if (tty->ops->flush_chars)
				tty->ops->flush_chars(tty);
		} else {
			while (nr > 0) {
				// The cap keeps the count positive when it is narrowed to int; the loop sends the
				// rest.
				int n = tty->ops->write(tty, b, (int)min<size_t>(nr, 0x7fffffff));
				if (n < 0) {
					retval = n;
					goto out;
				}
				if (!n)
					break;
				b += n;
				nr -= (size_t)n;
			}
		}
		if (!nr)
			break;
		if (file->f_flags & O_NONBLOCK) {
			retval = -EAGAIN;
			break;
		}
		schedule();
	}
out:
	set_current_state(TASK_RUNNING);
	remove_wait_queue(&tty->write_wait, &wait);
	if (tty->fasync && (size_t)(b - buf) != nr)
		set_bit(TTY_DO_WRITE_WAKEUP, &tty->flags);
	// A partial write reports its count, and the error is returned only if nothing was written.
	return (b - buf) ? (b - buf) : retval;
}

unsigned int n_tty_poll(struct tty *tty, struct file *file, struct poll_hook *wait)
{
	unsigned int mask = 0;
	poll_wait(file, &tty->read_wait, wait);
	poll_wait(file, &tty->write_wait, wait);
	unsigned char vmin = n_tty_cc(tty, VMIN), vtime = n_tty_cc(tty, VTIME);
	tty_flip_deliver_now(tty);
	// With VTIME set one byte is enough to report input; without it, poll holds out for VMIN
	// bytes.
	if (n_tty_input_available(tty, vtime ? 0 : vmin))
		mask |= POLLIN | POLLRDNORM;
	// A read returns the status byte at once, so the line is readable too.
	if (tty->packet && tty->link->ctrl_status)
		mask |= POLLPRI | POLLIN | POLLRDNORM;
	if (test_bit(TTY_OTHER_CLOSED, &tty->flags) || tty_hung_up_p(file))
		mask |= POLLHUP;
	// The threshold has to match the test above, or input that satisfies poll could arrive without
	// waking it.
	if (!(mask & (POLLHUP | POLLIN | POLLRDNORM)))
		tty->minimum_to_wake = vmin && !vtime ? vmin : 1;
	if (tty->ops->write && !mutex_is_locked(&tty->atomic_write_lock) &&
	    tty_chars_in_buffer(tty) < N_TTY_WAKEUP_CHARS && tty_write_room(tty) > 0)
		mask |= POLLOUT | POLLWRNORM;
	return mask;
}

int n_tty_ioctl(struct tty *tty, struct file *file, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case TIOCOUTQ:
		return put_user((s32)tty_chars_in_buffer(tty), (s32 __user *)arg) ? -EFAULT : 0;
	case FIONREAD: {
		u32 n;
		{
			spin_irqsave_guard guard(&tty->read_lock);
			if (!tty->icanon) {
				n = (u32)tty->read_cnt;
			} else if (!tty->canon_data) {
				n = 0;
			} else {
				// Only bytes before canon_head belong to finished lines. EOF markers fill ring
				// slots that a read does not return: "ab" ended by VEOF takes 3 slots and is
				// reported as 2.
				unsigned int head = (unsigned int)tty->canon_head & BUF_MASK;
				unsigned int tail = (unsigned int)tty->read_tail;
				n = (head - tail) & BUF_MASK;
				// Complete lines filling the whole buffer.
				if (!n)
					n = (u32)tty->read_cnt;
				for (; tail != head; tail = (tail + 1) & BUF_MASK)
					if (test_bit(tail, tty->read_flags) && tty->read_buf[tail] == N_TTY_EOF_BYTE)
						n--;
			}
		}
		return put_user(n, (u32 __user *)arg) ? -EFAULT : 0;
	}
	default:
		return n_tty_ioctl_helper(tty, file, cmd, arg);
	}
}

void n_tty_write_wakeup(struct tty *tty)
{
	if (tty->fasync && test_and_clear_bit(TTY_DO_WRITE_WAKEUP, &tty->flags))
		kill_fasync(&tty->fasync, SIGIO, KSI_POLL_OUT);
}
}
