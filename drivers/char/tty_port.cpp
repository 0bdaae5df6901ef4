// drivers/char/tty_port.cpp: terminal ports, the per-line state a hardware
// driver keeps apart from any open instance, and the modem-line open, close
// and hang-up sequences built over the port's methods.
#include <orvane/tty_port.h>
#include <orvane/tty.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/fcntl.h>
#include <orvane/gfp.h>
#include <orvane/jiffies.h>
#include <orvane/kernel.h>
#include <orvane/mm.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/string.h>
#include <orvane/timer.h>

extern "C" {

void tty_port_init(struct tty_port *port)
{
	memset(port, 0, sizeof(*port));
	init_waitqueue_head(&port->open_wait);
	init_waitqueue_head(&port->close_wait);
	init_waitqueue_head(&port->delta_msr_wait);
	mutex_init(&port->mutex, "&port->mutex");
	spin_lock_init(&port->lock);
	port->close_delay = TTY_PORT_CLOSE_DELAY;
	port->closing_wait = TTY_PORT_CLOSING_WAIT;
}

int tty_port_alloc_xmit_buf(struct tty_port *port)
{
	mutex_lock(&port->mutex);
	if (!port->xmit_buf)
		port->xmit_buf = (unsigned char *)__get_free_page(GFP_KERNEL);
	bool ok = port->xmit_buf;
	mutex_unlock(&port->mutex);
	return ok ? 0 : -ENOMEM;
}

void tty_port_free_xmit_buf(struct tty_port *port)
{
	mutex_lock(&port->mutex);
	if (port->xmit_buf) {
		free_page((unsigned long)port->xmit_buf);
		port->xmit_buf = nullptr;
	}
	mutex_unlock(&port->mutex);
}

struct tty *tty_port_tty_get(struct tty_port *port)
{
	u32 flags;
	spin_lock_irqsave(&port->lock, flags);
	struct tty *tty = tty_kref_get(port->tty);
	spin_unlock_irqrestore(&port->lock, flags);
	return tty;
}

void tty_port_tty_set(struct tty_port *port, struct tty *tty)
{
	u32 flags;
	spin_lock_irqsave(&port->lock, flags);
	if (port->tty)
		tty_kref_put(port->tty);
	port->tty = tty_kref_get(tty);
	spin_unlock_irqrestore(&port->lock, flags);
}

int tty_port_carrier_raised(struct tty_port *port)
{
	if (!port->ops || !port->ops->carrier_raised)
		return 1;
	return port->ops->carrier_raised(port);
}

void tty_port_raise_dtr_rts(struct tty_port *port)
{
	if (port->ops && port->ops->dtr_rts)
		port->ops->dtr_rts(port, 1);
}

void tty_port_lower_dtr_rts(struct tty_port *port)
{
	if (port->ops && port->ops->dtr_rts)
		port->ops->dtr_rts(port, 0);
}

void tty_port_stop_hw(struct tty_port *port)
{
	mutex_lock(&port->mutex);
	if (port->ops && port->ops->shutdown && test_and_clear_bit(PORTB_INITIALIZED, &port->flags))
		port->ops->shutdown(port);
	mutex_unlock(&port->mutex);
}

void tty_port_hangup(struct tty_port *port)
{
	u32 flags;
	spin_lock_irqsave(&port->lock, flags);
	port->count = 0;
	clear_bit(PORTB_NORMAL_ACTIVE, &port->flags);
	if (port->tty)
		tty_kref_put(port->tty);
	port->tty = nullptr;
	spin_unlock_irqrestore(&port->lock, flags);
	wake_up_interruptible(&port->open_wait);
	wake_up_interruptible(&port->delta_msr_wait);
	tty_port_stop_hw(port);
}

static int cut_short(struct tty_port *port)
{
	return test_bit(PORTB_HUP_NOTIFY, &port->flags) ? -EAGAIN : -ERESTARTSYS;
}

static bool speed_set(struct tty *tty) { return (tty->termios->c_cflag & CBAUD) != B0; }

int tty_port_block_til_ready(struct tty_port *port, struct tty *tty, struct file *filp)
{
	// A close in progress (or a hung-up file) finishes first.
	if (tty_hung_up_p(filp) || test_bit(PORTB_CLOSING, &port->flags)) {
		DEFINE_WAIT(wait);
		for (;;) {
			prepare_to_wait(&port->close_wait, &wait, TASK_INTERRUPTIBLE);
			if (!test_bit(PORTB_CLOSING, &port->flags) || signal_pending(current))
				break;
			schedule();
		}
		finish_wait(&port->close_wait, &wait);
		return cut_short(port);
	}
	if (test_bit(TTY_IO_ERROR, &tty->flags)) {
		set_bit(PORTB_NORMAL_ACTIVE, &port->flags);
		return 0;
	}
	if (filp->f_flags & O_NONBLOCK) {
		if (speed_set(tty))
			tty_port_raise_dtr_rts(port);
		set_bit(PORTB_NORMAL_ACTIVE, &port->flags);
		return 0;
	}

	bool do_clocal = tty->termios->c_cflag & CLOCAL;
	u32 flags;
	// The sleeper does not count as an open until it is one.
	spin_lock_irqsave(&port->lock, flags);
	if (!tty_hung_up_p(filp))
		port->count--;
	port->blocked_open++;
	spin_unlock_irqrestore(&port->lock, flags);

	int retval = 0;
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(&port->open_wait, &wait, TASK_INTERRUPTIBLE);
		if (speed_set(tty))
			tty_port_raise_dtr_rts(port);
		if (tty_hung_up_p(filp) || !test_bit(PORTB_INITIALIZED, &port->flags)) {
			retval = cut_short(port);
			break;
		}
		if (!test_bit(PORTB_CLOSING, &port->flags) && (do_clocal || tty_port_carrier_raised(port)))
			break;
		if (signal_pending(current)) {
			retval = -ERESTARTSYS;
			break;
		}
		schedule();
	}
	finish_wait(&port->open_wait, &wait);

	spin_lock_irqsave(&port->lock, flags);
	if (!tty_hung_up_p(filp))
		port->count++;
	port->blocked_open--;
	if (retval == 0)
		set_bit(PORTB_NORMAL_ACTIVE, &port->flags);
	spin_unlock_irqrestore(&port->lock, flags);
	return retval;
}

int tty_port_open(struct tty_port *port, struct tty *tty, struct file *filp)
{
	u32 flags;
	spin_lock_irqsave(&port->lock, flags);
	if (!tty_hung_up_p(filp))
		port->count++;
	spin_unlock_irqrestore(&port->lock, flags);
	tty_port_tty_set(port, tty);

	mutex_lock(&port->mutex);
	if (!test_bit(PORTB_INITIALIZED, &port->flags)) {
		if (port->ops && port->ops->activate) {
			int ret = port->ops->activate(port, tty);
			if (ret) {
				mutex_unlock(&port->mutex);
				return ret;
			}
		}
		set_bit(PORTB_INITIALIZED, &port->flags);
	}
	mutex_unlock(&port->mutex);
	return tty_port_block_til_ready(port, tty, filp);
}

int tty_port_close_start(struct tty_port *port, struct tty *tty, struct file *filp)
{
	u32 flags;
	spin_lock_irqsave(&port->lock, flags);
	if (tty_hung_up_p(filp)) {
		spin_unlock_irqrestore(&port->lock, flags);
		return 0;
	}
	if (tty->count == 1 && port->count != 1) {
		printk(KERN_WARNING "tty_port_close_start: tty->count = 1 port count = %d.\n", port->count);
		port->count = 1;
	}
	if (--port->count < 0) {
		printk(KERN_WARNING "tty_port_close_start: count = %d\n", port->count);
		port->count = 0;
	}
	if (port->count) {
		spin_unlock_irqrestore(&port->lock, flags);
		if (port->ops && port->ops->drop)
			port->ops->drop(port);
		return 0;
	}
	set_bit(PORTB_CLOSING, &port->flags);
	tty->closing = 1;
	spin_unlock_irqrestore(&port->lock, flags);

	// A line held by a flow request would never drain.
	if (tty->flow_stopped)
		tty_driver_flush_buffer(tty);
	if (test_bit(PORTB_INITIALIZED, &port->flags) && port->closing_wait != TTY_PORT_CLOSING_WAIT_NONE)
		tty_wait_until_sent(tty, port->closing_wait);
	if (port->drain_delay) {
		u32 bps = tty_get_baud_rate(tty);
		long timeout;
		if (bps > 1200)
			timeout = max<long>((long)port->drain_delay * HZ * 10 / (long)bps, HZ / 10);
		else
			timeout = 2 * HZ;
		schedule_timeout_interruptible(timeout);
	}
	return 1;
}

void tty_port_close_end(struct tty_port *port, struct tty *tty)
{
	tty_ldisc_flush(tty);
	if (tty->termios->c_cflag & HUPCL)
		tty_port_lower_dtr_rts(port);

	u32 flags;
	spin_lock_irqsave(&port->lock, flags);
	tty->closing = 0;
	if (port->blocked_open) {
		spin_unlock_irqrestore(&port->lock, flags);
		if (port->close_delay)
			msleep_interruptible(jiffies_to_msecs(port->close_delay));
		spin_lock_irqsave(&port->lock, flags);
		wake_up_interruptible(&port->open_wait);
	}
	clear_bit(PORTB_NORMAL_ACTIVE, &port->flags);
	clear_bit(PORTB_CLOSING, &port->flags);
	spin_unlock_irqrestore(&port->lock, flags);
	wake_up_interruptible(&port->close_wait);
}

void tty_port_close(struct tty_port *port, struct tty *tty, struct file *filp)
{
	if (tty_port_close_start(port, tty, filp) == 0)
		return;
	tty_port_stop_hw(port);
	tty_port_close_end(port, tty);
	tty_port_tty_set(port, nullptr);
}

EXPORT_SYMBOL(tty_port_init);
EXPORT_SYMBOL(tty_port_alloc_xmit_buf);
EXPORT_SYMBOL(tty_port_free_xmit_buf);
EXPORT_SYMBOL(tty_port_tty_get);
EXPORT_SYMBOL(tty_port_tty_set);
EXPORT_SYMBOL(tty_port_carrier_raised);
EXPORT_SYMBOL(tty_port_raise_dtr_rts);
EXPORT_SYMBOL(tty_port_lower_dtr_rts);
EXPORT_SYMBOL(tty_port_hangup);
EXPORT_SYMBOL(tty_port_open);
EXPORT_SYMBOL(tty_port_block_til_ready);
EXPORT_SYMBOL(tty_port_close_start);
EXPORT_SYMBOL(tty_port_close_end);
EXPORT_SYMBOL(tty_port_close);

}
