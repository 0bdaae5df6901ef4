// drivers/serial/serial_core_tty.cpp: the terminal methods of every uart
// driver's lines, turned into calls of the port methods: open and close
// with line start-up and shut-down, the transmit ring, flow control, line
// settings with the baud-rate and divisor choice, modem lines, break,
// draining, the serial ioctls and hang-up; and the calls back from a
// driver's interrupt path (write wake-up, received characters, modem
// changes).
#include "serial_core_internal.h"
#include <orvane/bug.h>
#include <orvane/capability.h>
#include <orvane/console.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/fcntl.h>
#include <orvane/gfp.h>
#include <orvane/irqdesc.h>
#include <orvane/jiffies.h>
#include <orvane/mm.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/string.h>
#include <orvane/sysrq.h>
#include <orvane/timer.h>
#include <orvane/tty_flip.h>
#include <orvane/uaccess.h>

extern "C" {

static inline struct uart_port_state *tty_uart_state(struct tty *tty)
{
	return (struct uart_port_state *)tty->driver_data;
}

static inline int tty_stopped_any(struct tty *tty) { return tty->stopped || tty->hw_stopped; }

// Bits in clear are dropped before bits in set are added, so a line named in both ends up raised.
// The driver is called only when the cached word changes: with DTR and RTS up, clearing RTS makes
// one call, and clearing it again makes none. This takes the port lock, so a caller must not hold
// it.
void uart_update_mctrl(struct uart_port *port, unsigned int set, unsigned int clear)
{
	spin_irqsave_guard g(&port->lock);
	unsigned int old = port->mctrl;
	port->mctrl = (old & ~clear) | set;
	if (old != port->mctrl)
		port->ops->set_modem_lines(port, port->mctrl);
}

// Returns how many bytes fitted, which may be fewer than count. Moves head without locking, so the
// caller holds the port lock. A copy that crosses the end of the buffer takes two passes: in a
// 4096-byte ring with head at 4090, 20 bytes go in as 6 up to the end, then 14 from index 0.
int uart_ring_copy(struct uart_ring *ring, const unsigned char *buf, int count)
{
	int copied = 0;
	while (count > 0) {
		int room = uart_ring_room(ring);
		int to_end = UART_XMIT_SIZE - ring->head;
		int c = room < to_end ? room : to_end;
		if (count < c)
			c = count;
		// A full ring gives c = 0; without this exit the loop would spin, as count would never
		// fall.
		if (c <= 0)
			break;
		memcpy(ring->buf + ring->head, buf, (size_t)c);
		ring->head = (ring->head + c) & UART_XMIT_MASK;
		buf += c;
		count -= c;
		copied += c;
	}
	return copied;
}

// The argument is the address of the line's state. The reference keeps the tty alive while it is
// woken, even if a close detaches it meanwhile; a line with no tty is skipped.
void uart_write_wakeup_action(unsigned long data)
{
	struct uart_port_state *state = (struct uart_port_state *)data;
	struct tty *tty = tty_port_tty_get(&state->port);
	if (tty) {
		tty_wakeup(tty);
		tty_kref_put(tty);
	}
}

// Only schedules the tasklet, so it may be called with the port lock held, as
// uart_handle_cts_change() does. Waking the tty directly could lead back into uart_write(), which
// takes that same lock.
void uart_write_wakeup(struct uart_port *port)
{
	struct uart_port_state *state = port->state;
	if (WARN_ON(!state))
		return;
	if (state->flags & UART_STATE_TASKLET)
		tasklet_schedule(&state->tlet);
}
EXPORT_SYMBOL(uart_write_wakeup);

// Line settings.

void uart_line_change_speed(struct tty *tty, struct uart_port_state *state, struct termios *old)
{
	struct uart_port *uport = state->uart_port;
	// A port whose type is 0 has no hardware to program, so its settings stay in the termios only.
	if (!tty || !tty->termios || !uport || !uport->type)
		return;
	struct termios *termios = tty->termios;
	// The interrupt path tests these two port flags, not the termios: uart_handle_cts_change()
	// reads the CTS one and uart_handle_dcd_change() the carrier one. They are set before the
	// driver is called so that they match the new settings by the time it runs.
	if (termios->c_cflag & CRTSCTS)
		set_bit(UART_PORTB_CTS_FLOW, &state->port.flags);
	else
		clear_bit(UART_PORTB_CTS_FLOW, &state->port.flags);
	// The sense is inverted: CLOCAL means carrier is ignored, so it clears the check flag and a
	// carrier drop no longer hangs the line up.
	if (termios->c_cflag & CLOCAL)
		clear_bit(UART_PORTB_CHECK_CD, &state->port.flags);
	else
		set_bit(UART_PORTB_CHECK_CD, &state->port.flags);
	uport->ops->apply_termios(uport, termios, old);
}

// Sets port->timeout to the time a full FIFO takes to drain, plus a slack of 20. For 8 data bits,
// no parity, a 16-byte FIFO and 9600 baud: 16 * 1000 * 10 / 9600 = 16, plus 20 is 36.
// uart_wait_until_sent() subtracts the same 20, so the two must change together.
void uart_update_timeout(struct uart_port *port, unsigned int cflag, unsigned int baud)
{
	unsigned int bits;
	// Each count is the data bits plus one start and one stop bit; 8 data bits take the default,
	// 10.
	switch (cflag & CSIZE) {
	case CS5:
		bits = 7;
		break;
	case CS6:
		bits = 8;
		break;
	case CS7:
		bits = 9;
		break;
	default:
		bits = 10;
		break;
	}
	if (cflag & CSTOPB)
		bits++;
	if (cflag & PARENB)
		bits++;
	// A rate of 0 (hang-up) would divide by zero; time it as the default.
	if (!baud)
		baud = 9600;
	port->timeout = port->fifosize * 1000u * bits / baud + 20;
}
EXPORT_SYMBOL(uart_update_timeout);

// Rounds to the nearest divisor by adding half of 16 * baud before dividing. A clock of 8000000 at
// 57600 baud gives 8460800 / 921600 = 9, where plain division would give 8.
unsigned int uart_get_divisor(struct uart_port *port, unsigned int baud)
{
	if (baud == 38400 && (port->flags & UART_PF_SPD_MASK) == UART_PF_SPD_CUST)
		return port->custom_divisor;
	// Guards the division below against a rate of 0.
	if (!baud)
		return 0;
	return (port->uartclk + 8 * baud) / (16 * baud);
}
EXPORT_SYMBOL(uart_get_divisor);

// Returns a rate within min..max, or 0 if neither attempt fits. The first round tries the
// requested rate, the second the old one, or 9600 when old is null. With max 115200, a request for
// 921600 and an old rate of 57600, the first round fails, 57600 is written into termios and the
// second returns it. Callers must expect termios to be changed.
unsigned int uart_get_baud_rate(struct uart_port *port, struct termios *termios, struct termios *old,
				unsigned int min, unsigned int max)
{
	unsigned int altbaud;
	// These flags make a request for 38400 mean a faster rate: with UART_PF_SPD_VHI it yields
	// 115200. Other requested rates are untouched.
	switch (port->flags & UART_PF_SPD_MASK) {
	case UART_PF_SPD_HI:
		altbaud = 57600;
		break;
	case UART_PF_SPD_VHI:
		altbaud = 115200;
		break;
	case UART_PF_SPD_SHI:
		altbaud = 230400;
		break;
	case UART_PF_SPD_WARP:
		altbaud = 460800;
		break;
	default:
		altbaud = 38400;
		break;
	}

	int hung_up = 0;
	for (int round = 0; round < 2; round++) {
		unsigned int baud = tty_termios_baud_rate(termios);
		if (baud == 38400)
			baud = altbaud;
		// Rate 0 asks for a hang-up, but the hardware still needs a real rate, so 9600 is used. No
		// fallback is then written into termios: CBAUD stays zero, which uart_line_startup() and
		// uart_open() test before raising DTR and RTS.
		if (baud == 0) {
			hung_up = 1;
			baud = 9600;
		}
		if (baud >= min && baud <= max)
			return baud;

		// The rejected rate is removed and replaced, so that user space reads back the rate in
		// effect rather than the one refused.
		termios->c_cflag &= ~CBAUD;
		unsigned int fallback = old ? tty_termios_baud_rate(old) : 9600;
		if (!hung_up)
			tty_termios_encode_baud_rate(termios, fallback, fallback);
		old = nullptr;
	}
	return 0;
}
EXPORT_SYMBOL(uart_get_baud_rate);

// Line start-up and shut-down.

int uart_line_startup(struct tty *tty, struct uart_port_state *state, int init)
{
	// Called with the line mutex held. With init set, the line settings are applied and DTR and
	// RTS raised here; uart_open() passes 0 because it does both itself once the wait for carrier
	// is over.
	struct tty_port *port = &state->port;
	struct uart_port *uport = state->uart_port;

	if (test_bit(PORTB_INITIALIZED, &port->flags))
		return 0;
	// Every I/O fails until the hardware is up.
	set_bit(TTY_IO_ERROR, &tty->flags);
	// A port with no type still opens, but TTY_IO_ERROR stays set. That lets an open file be used
	// to configure the port through the serial ioctls.
	if (!uport->type)
		return 0;

	if (!state->xmit.buf) {
		// The allocation may sleep, so it is done before the port lock is taken; only publishing
		// the buffer needs the lock.
		unsigned long page = get_zeroed_page(GFP_KERNEL);
		if (!page)
			return -ENOMEM;
		spin_irqsave_guard g(&uport->lock);
		state->xmit.buf = (unsigned char *)page;
		state->xmit.head = state->xmit.tail = 0;
	}

	int ret = uport->ops->port_startup(uport);
	if (ret == 0) {
		if (init) {
			uart_line_change_speed(tty, state, nullptr);
			if (tty->termios->c_cflag & CBAUD)
				uart_set_mctrl(uport, TIOCM_RTS | TIOCM_DTR);
		}
		// If the other end already holds CTS low, no change interrupt will announce it. The level
		// is sampled here, and output waits until uart_handle_cts_change() sees CTS rise.
		if (test_bit(UART_PORTB_CTS_FLOW, &port->flags)) {
			spin_irqsave_guard g(&uport->lock);
			if (!(uport->ops->get_modem_lines(uport) & TIOCM_CTS))
				tty->hw_stopped = 1;
		}
		// Marked only after the driver's start-up has succeeded, because uart_line_shutdown() uses
		// this bit to decide whether there is hardware to stop.
		set_bit(PORTB_INITIALIZED, &port->flags);
		clear_bit(TTY_IO_ERROR, &tty->flags);
	}
	// An administrator keeps the line to reconfigure a missing port.
	if (ret && capable(CAP_SYS_ADMIN))
		ret = 0;
	return ret;
}

void uart_line_shutdown(struct tty *tty, struct uart_port_state *state)
{
	// Called with the line mutex held. The order matters: new I/O is refused, the hardware
	// stopped, a running interrupt handler and the tasklet waited for, and only then is the ring
	// freed. A null tty is allowed and drops DTR and RTS whatever HUPCL says.
	struct tty_port *port = &state->port;
	struct uart_port *uport = state->uart_port;

	if (tty)
		set_bit(TTY_IO_ERROR, &tty->flags);

	// Test-and-clear makes the hardware part run once per start-up. The steps after it still run
	// for a line whose start-up failed, so its ring is freed too.
	if (test_and_clear_bit(PORTB_INITIALIZED, &port->flags)) {
		if (!tty || (tty->termios->c_cflag & HUPCL))
			uart_clear_mctrl(uport, TIOCM_DTR | TIOCM_RTS);
		wake_up_interruptible(&port->delta_msr_wait);
		uport->ops->port_shutdown(uport);
		// Waits for a handler still running on another CPU, which could otherwise go on using the
		// ring after it is freed.
		synchronize_irq(uport->irq);
	}

	if (state->flags & UART_STATE_TASKLET)
		tasklet_kill(&state->tlet);

	// A buffer handed over by the polled console is not the line's.
	if (state->xmit.buf && !(state->flags & UART_STATE_FOREIGN_BUF)) {
		unsigned char *buf;
		{
			// The pointer is cleared under the port lock, so that uart_write() and
			// uart_put_char(), which test it again under that lock, see either a live buffer or
			// none. The page itself is freed after the lock is dropped.
			spin_irqsave_guard g(&uport->lock);
			buf = state->xmit.buf;
			state->xmit.buf = nullptr;
		}
		free_page((unsigned long)buf);
	}
}

// The transmit side.

static void uart_start_locked(struct tty *tty, struct uart_port_state *state)
{
	// The caller holds the port lock. On a stopped line nothing is started and the bytes stay in
	// the ring; uart_start() or a rise of CTS picks them up later.
	struct uart_port *port = state->uart_port;
	if (!uart_ring_empty(&state->xmit) && state->xmit.buf && !tty_stopped_any(tty))
		port->ops->start_transmit(port);
}

static void uart_start(struct tty *tty)
{
	struct uart_port_state *state = tty_uart_state(tty);
	struct uart_port *port = state->uart_port;
	spin_irqsave_guard g(&port->lock);
	uart_start_locked(tty, state);
}

static void uart_stop(struct tty *tty)
{
	struct uart_port_state *state = tty_uart_state(tty);
	struct uart_port *port = state->uart_port;
	spin_irqsave_guard g(&port->lock);
	port->ops->stop_transmit(port);
}

// Returns the number of bytes queued, which may be short: with room for 100, a write of 300
// returns 100. The caller offers the rest again after a wake-up.
static int uart_write(struct tty *tty, const unsigned char *buf, int count)
{
	struct uart_port_state *state = tty_uart_state(tty);
	if (WARN_ON(!state))
		return 0;
	struct uart_port *port = state->uart_port;
	if (!port || !state->xmit.buf)
		return 0;
	spin_irqsave_guard g(&port->lock);
	// Tested again because uart_line_shutdown() may have taken the buffer away between the first
	// test and the lock.
	if (!state->xmit.buf)
		return 0;
	int copied = uart_ring_copy(&state->xmit, buf, count);
	uart_start_locked(tty, state);
	return copied;
}

// Queues one byte without starting the transmitter; uart_flush_chars() does that, so a run of
// single characters costs one start. Returns 0 when the ring is full or absent.
static int uart_put_char(struct tty *tty, unsigned char ch)
{
	struct uart_port_state *state = tty_uart_state(tty);
	struct uart_port *port = state->uart_port;
	struct uart_ring *ring = &state->xmit;
	if (!ring->buf)
		return 0;
	spin_irqsave_guard g(&port->lock);
	if (!ring->buf || !uart_ring_room(ring))
		return 0;
	ring->buf[ring->head] = ch;
	ring->head = (ring->head + 1) & UART_XMIT_MASK;
	return 1;
}

static void uart_flush_chars(struct tty *tty) { uart_start(tty); }

static int uart_write_room(struct tty *tty)
{
	struct uart_port_state *state = tty_uart_state(tty);
	spin_irqsave_guard g(&state->uart_port->lock);
	return uart_ring_room(&state->xmit);
}

// Counts bytes in the ring only. Those already in the hardware FIFO are left to
// uart_wait_until_sent().
static int uart_chars_in_buffer(struct tty *tty)
{
	struct uart_port_state *state = tty_uart_state(tty);
	spin_irqsave_guard g(&state->uart_port->lock);
	return uart_ring_pending(&state->xmit);
}

// Discards unsent output by resetting both indexes, which touches no buffer memory. uart_close()
// can therefore call it after the ring has been freed.
static void uart_flush_buffer(struct tty *tty)
{
	struct uart_port_state *state = tty_uart_state(tty);
	if (WARN_ON(!state))
		return;
	struct uart_port *port = state->uart_port;
	{
		spin_irqsave_guard g(&port->lock);
		state->xmit.head = state->xmit.tail = 0;
		if (port->ops->flush_transmit)
			port->ops->flush_transmit(port);
	}
	// Done after the lock is dropped, since a woken line discipline may write at once and
	// uart_write() takes the port lock.
	tty_wakeup(tty);
}

// Without a driver method, the character waits in port->x_char for the transmit interrupt. There
// is one slot: a newer character replaces an unsent one, and 0 empties it without starting the
// transmitter. The driver's own method is called without the port lock.
static void uart_send_xchar(struct tty *tty, char ch)
{
	struct uart_port_state *state = tty_uart_state(tty);
	struct uart_port *port = state->uart_port;
	if (port->ops->send_flow_char) {
		port->ops->send_flow_char(port, ch);
		return;
	}
	spin_irqsave_guard g(&port->lock);
	port->x_char = (u8)ch;
	if (ch)
		port->ops->start_transmit(port);
}

// Software and hardware flow control are independent; with both enabled, the sender gets the stop
// character and also sees RTS drop.
static void uart_throttle(struct tty *tty)
{
	struct uart_port_state *state = tty_uart_state(tty);
	if (tty->termios->c_iflag & IXOFF)
		uart_send_xchar(tty, (char)tty->termios->c_cc[VSTOP]);
	if (tty->termios->c_cflag & CRTSCTS)
		uart_clear_mctrl(state->uart_port, TIOCM_RTS);
}

static void uart_unthrottle(struct tty *tty)
{
	struct uart_port_state *state = tty_uart_state(tty);
	struct uart_port *port = state->uart_port;
	if (tty->termios->c_iflag & IXOFF) {
		bool cancelled;
		{
			spin_irqsave_guard g(&port->lock);
			// A flow character still waiting means the stop has not gone out yet. Dropping it is
			// enough, and a start character is sent only when nothing was cancelled.
			cancelled = port->x_char != 0;
			port->x_char = 0;
		}
		if (!cancelled)
			uart_send_xchar(tty, (char)tty->termios->c_cc[VSTART]);
	}
	if (tty->termios->c_cflag & CRTSCTS)
		uart_set_mctrl(port, TIOCM_RTS);
}

// A change limited to other input flags, such as IXOFF, needs no reprogramming; uart_throttle()
// reads those from the termios when it runs.
#define UART_RELEVANT_IFLAG(f) ((f) & (IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK))

static void uart_set_termios(struct tty *tty, struct termios *old)
{
	struct uart_port_state *state = tty_uart_state(tty);
	struct uart_port *port = state->uart_port;
	struct termios *t = tty->termios;
	// Copied before the driver runs, because uart_get_baud_rate() may rewrite c_cflag. The
	// transitions below are judged by what was asked for.
	unsigned int cflag = t->c_cflag;

	if (old && cflag == old->c_cflag && t->c_ispeed == old->c_ispeed && t->c_ospeed == old->c_ospeed &&
	    UART_RELEVANT_IFLAG(t->c_iflag) == UART_RELEVANT_IFLAG(old->c_iflag))
		return;

	uart_line_change_speed(tty, state, old);
	if (!old)
		return;

	// Going to rate 0 is a hang-up request, so both outputs drop.
	if ((old->c_cflag & CBAUD) && !(cflag & CBAUD))
		uart_clear_mctrl(port, TIOCM_RTS | TIOCM_DTR);
	if (!(old->c_cflag & CBAUD) && (cflag & CBAUD)) {
		unsigned int mask = TIOCM_DTR;
		// RTS stays low if the line uses hardware flow control and is throttled; raising it would
		// invite input there is no room for. uart_unthrottle() raises it later.
		if (!(cflag & CRTSCTS) || !test_bit(TTY_THROTTLED, &tty->flags))
			mask |= TIOCM_RTS;
		uart_set_mctrl(port, mask);
	}

	// With flow control off, CTS changes no longer clear hw_stopped. It must be cleared here, or
	// output held back by CTS would stay stuck.
	if ((old->c_cflag & CRTSCTS) && !(cflag & CRTSCTS)) {
		spin_irqsave_guard g(&port->lock);
		tty->hw_stopped = 0;
		uart_start_locked(tty, state);
	}
	// CTS may have been low for a while, with no further change to come, so its level is read now
	// instead of waiting for an interrupt.
	if (!(old->c_cflag & CRTSCTS) && (cflag & CRTSCTS)) {
		spin_irqsave_guard g(&port->lock);
		if (!(port->ops->get_modem_lines(port) & TIOCM_CTS)) {
			tty->hw_stopped = 1;
			port->ops->stop_transmit(port);
		}
	}
}

// Modem lines, counters, break, draining.

static int uart_tiocmget(struct tty *tty, struct file *file)
{
	struct uart_port_state *state = tty_uart_state(tty);
	struct uart_port *uport = state->uart_port;
	// The line mutex is taken outside the port lock, as in the rest of the code; it may sleep, so
	// it cannot be taken under a spin lock.
	mutex_guard g(&state->port.mutex);
	if ((file && tty_hung_up_p(file)) || test_bit(TTY_IO_ERROR, &tty->flags))
		return -EIO;
	// Output lines come from the cached word, input lines from the hardware.
	int result = (int)uport->mctrl;
	spin_irqsave_guard lg(&uport->lock);
	result |= (int)uport->ops->get_modem_lines(uport);
	return result;
}

static int uart_tiocmset(struct tty *tty, struct file *file, unsigned int set, unsigned int clear)
{
	struct uart_port_state *state = tty_uart_state(tty);
	mutex_guard g(&state->port.mutex);
	if ((file && tty_hung_up_p(file)) || test_bit(TTY_IO_ERROR, &tty->flags))
		return -EIO;
	uart_update_mctrl(state->uart_port, set, clear);
	return 0;
}

static int uart_get_icount(struct tty *tty, struct serial_icounter_struct *icount)
{
	struct uart_port_state *state = tty_uart_state(tty);
	struct uart_port *uport = state->uart_port;
	struct uart_icount c;
	{
		// The whole set is copied under the lock, so the counters belong to one moment even while
		// interrupts advance them.
		spin_irqsave_guard g(&uport->lock);
		c = uport->icount;
	}
	icount->cts = (s32)c.cts;
	icount->dsr = (s32)c.dsr;
	icount->rng = (s32)c.rng;
	icount->dcd = (s32)c.dcd;
	icount->rx = (s32)c.rx;
	icount->tx = (s32)c.tx;
	icount->frame = (s32)c.frame;
	icount->overrun = (s32)c.overrun;
	icount->parity = (s32)c.parity;
	icount->brk = (s32)c.brk;
	icount->buf_overrun = (s32)c.buf_overrun;
	return 0;
}

static int uart_break_ctl(struct tty *tty, int break_state)
{
	struct uart_port_state *state = tty_uart_state(tty);
	struct uart_port *uport = state->uart_port;
	mutex_guard g(&state->port.mutex);
	// A port without a type ignores the request and still reports success.
	if (uport->type)
		uport->ops->set_break(uport, break_state);
	return 0;
}

// Polls until the transmitter is idle, a signal arrives or the limit passes. It returns nothing,
// so a caller cannot tell which.
static void uart_wait_until_sent(struct tty *tty, int timeout)
{
	struct uart_port_state *state = tty_uart_state(tty);
	struct uart_port *port = state->uart_port;
	if (!port->type || !port->fifosize)
		return;

	// A fifth of one character's time, from the FIFO's time less its slack.
	int char_time = ((int)port->timeout - 20) / (int)port->fifosize / 5;
	// Fast lines round down to zero: a timeout of 36 with a 16-byte FIFO gives 16 / 16 / 5 = 0,
	// which would poll without sleeping. A one-byte FIFO with a timeout of 53 gives 33 / 5 = 6.
	if (char_time < 1)
		char_time = 1;
	if (timeout > 0 && timeout < char_time)
		char_time = timeout;
	// Twice the FIFO's time bounds the wait, so a line stuck by flow control cannot hold up the
	// caller for ever. A positive timeout up to that bound replaces it; 0 leaves it.
	int limit = 2 * (int)port->timeout;
	if (timeout > 0 && timeout <= limit)
		limit = timeout;

	u32 expire = jiffies + (u32)limit;
	while (!port->ops->tx_idle(port)) {
		msleep_interruptible(jiffies_to_msecs((u32)char_time));
		if (signal_pending(current))
			break;
		if (time_after(jiffies, expire))
			break;
	}
}

// Open, close, hang-up.

// Called with the line mutex held, which it drops while it sleeps (the
// analysis does not see that the caller holds it).
static int uart_block_til_ready(struct file *filp, struct uart_port_state *state) NO_THREAD_SAFETY_ANALYSIS
{
	struct tty_port *port = &state->port;
	struct uart_port *uport = state->uart_port;
	DEFINE_WAIT(wait);
	int ret = 0;

	// A waiting opener counts in blocked_open instead of count, so a close by the last real user
	// still tears the line down. The sum of the two stays the same, which the sole-user tests in
	// uart_set_info() and uart_do_autoconfig() rely on.
	port->blocked_open++;
	port->count--;
	for (;;) {
		// Queued before the conditions are tested, so a wake-up that comes between the tests and
		// schedule() is not lost.
		prepare_to_wait(&port->open_wait, &wait, TASK_INTERRUPTIBLE);
		struct tty *tty = port->tty;
		if (tty_hung_up_p(filp) || !tty) {
			ret = -EAGAIN;
			break;
		}
		// A line that never started has no carrier to wait for; the open goes through so that the
		// port can be configured.
		if (!test_bit(PORTB_INITIALIZED, &port->flags))
			break;
		if (filp->f_flags & O_NONBLOCK)
			break;
		if ((tty->termios->c_cflag & CLOCAL) || test_bit(TTY_IO_ERROR, &tty->flags))
			break;
		// Raised on each pass, since a close during the sleep may have dropped it. A line at rate
		// 0 keeps DTR low.
		if (tty->termios->c_cflag & CBAUD)
			uart_set_mctrl(uport, TIOCM_DTR);
		unsigned int mctrl;
		{
			spin_irqsave_guard g(&uport->lock);
			// Modem interrupts are enabled before the level is read, so a carrier that rises later
			// reaches uart_handle_dcd_change(), which wakes open_wait.
			uport->ops->enable_modem_status(uport);
			mctrl = uport->ops->get_modem_lines(uport);
		}
		if (mctrl & TIOCM_CAR)
			break;

		// Close, hang-up and other opens need the mutex, so it cannot be held while asleep.
		// Everything tested above may have changed on return, hence the full recheck.
		mutex_unlock(&port->mutex);
		schedule();
		mutex_lock(&port->mutex);

		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		// A claim for direct access made while we slept wins.
		bool claimed;
		{
			spin_irqsave_guard g(&uport->lock);
			claimed = uport->flags & UART_PF_DIRECT;
			// Marked again because a final close during the sleep clears the bit.
			if (!claimed)
				uport->flags |= UART_PF_IN_USE;
		}
		if (claimed) {
			ret = -EAGAIN;
			break;
		}
	}
	finish_wait(&port->open_wait, &wait);
	port->count++;
	port->blocked_open--;
	return ret;
}

static int uart_open(struct tty *tty, struct file *filp)
{
	struct uart_driver *drv = (struct uart_driver *)tty->driver->driver_state;
	int line = tty->index;
	if (line < 0 || line >= tty->driver->num)
		return -ENODEV;

	struct uart_port_state *state = drv->state + line;
	struct tty_port *port = &state->port;
	if (mutex_lock_interruptible(&port->mutex))
		return -ERESTARTSYS;

	// Counted before the checks, so each early return below has to take the count back.
	port->count++;
	struct uart_port *uport = state->uart_port;
	if (!uport || (uport->flags & UART_PF_DEAD)) {
		port->count--;
		mutex_unlock(&port->mutex);
		return -ENXIO;
	}
	bool claimed;
	{
		// Testing for a direct-access claim and marking the line in use happen under one lock
		// hold, so the two kinds of user cannot both get the port.
		spin_irqsave_guard g(&uport->lock);
		claimed = uport->flags & UART_PF_DIRECT;
		if (!claimed)
			uport->flags |= UART_PF_IN_USE;
	}
	if (claimed) {
		port->count--;
		mutex_unlock(&port->mutex);
		return -EAGAIN;
	}

	// The other methods find the line through driver_data, so it is set before anything can call
	// them for this tty.
	tty->driver_data = state;
	uport->state = state;
	tty->low_latency = (uport->flags & UART_PF_LOW_LATENCY) ? 1 : 0;
	tty->alt_speed = 0;
	tty_port_tty_set(port, tty);

	// The in-use mark stays; the final close clears it.
	if (tty_hung_up_p(filp)) {
		port->count--;
		mutex_unlock(&port->mutex);
		return -EAGAIN;
	}

	if (port->count == 1)
		uart_change_power_state(state, UART_PM_ON);

	int ret = uart_line_startup(tty, state, 0);
	if (ret == 0)
		ret = uart_block_til_ready(filp, state);
	mutex_unlock(&port->mutex);

	// The first successful open applies the settings; later opens leave a working line alone.
	// uart_close() and uart_hangup() clear the bit, so the next open applies them again.
	if (ret == 0 && !test_bit(PORTB_NORMAL_ACTIVE, &port->flags)) {
		set_bit(PORTB_NORMAL_ACTIVE, &port->flags);
		// The console's settings carry over to the first open of its line.
		if (uart_is_console_line(uport) && uport->cons->cflag) {
			tty->termios->c_cflag = (u32)uport->cons->cflag;
			// Zeroed so that the console's settings are handed over once and do not override later
			// changes by the user.
			uport->cons->cflag = 0;
		}
		if (!test_bit(TTY_IO_ERROR, &tty->flags)) {
			uart_line_change_speed(tty, state, nullptr);
			if (tty->termios->c_cflag & CBAUD)
				uart_set_mctrl(uport, TIOCM_DTR | TIOCM_RTS);
		}
	}
	if (ret) {
		spin_irqsave_guard g(&uport->lock);
		uport->flags &= ~UART_PF_IN_USE;
	}
	return ret;
}

static void uart_close(struct tty *tty, struct file *filp)
{
	struct uart_port_state *state = tty_uart_state(tty);
	if (!state)
		return;
	struct tty_port *port = &state->port;
	struct uart_port *uport = state->uart_port;

	mutex_guard g(&port->mutex);
	// uart_hangup() has already shut the line down and reset the count, so a file that was hung up
	// has nothing left to release.
	if (tty_hung_up_p(filp) || !uport)
		return;

	// If the tty has one user left, the port must have one too. Forcing the count to 1 lets the
	// teardown below run instead of leaving the line open.
	if (tty->count == 1 && port->count != 1) {
		printk(KERN_ERR "uart_close: bad serial port count; tty->count is 1, port->count is %d\n", port->count);
		port->count = 1;
	}
	if (--port->count < 0) {
		printk(KERN_ERR "uart_close: bad serial port count for %s: %d\n", tty->name, port->count);
		port->count = 0;
	}
	if (port->count)
		return;

	set_bit(TTY_CLOSING, &tty->flags);
	// Output gets its chance to drain before the shutdown, which frees the ring with whatever is
	// still in it.
	if (port->closing_wait != TTY_PORT_CLOSING_WAIT_NONE)
		tty_wait_until_sent(tty, (long)port->closing_wait);

	if (test_bit(PORTB_INITIALIZED, &port->flags)) {
		{
			// Input is stopped before the last wait, so no new characters come in while the FIFO
			// empties.
			spin_irqsave_guard lg(&uport->lock);
			uport->ops->stop_receive(uport);
		}
		uart_wait_until_sent(tty, (int)uport->timeout);
	}

	uart_line_shutdown(tty, state);
	uart_flush_buffer(tty);
	tty_ldisc_flush(tty);
	clear_bit(TTY_CLOSING, &tty->flags);
	tty_port_tty_set(port, nullptr);

	// Openers waiting for carrier need the port powered, so it stays on and they are only held
	// back by close_delay. Otherwise it is powered down, except on a console line, which must
	// still be able to print.
	if (port->blocked_open) {
		if (port->close_delay)
			msleep_interruptible(jiffies_to_msecs(port->close_delay));
	} else if (!uart_is_console_line(uport)) {
		uart_change_power_state(state, UART_PM_OFF);
	}

	clear_bit(PORTB_NORMAL_ACTIVE, &port->flags);
	{
		spin_irqsave_guard lg(&uport->lock);
		uport->flags &= ~UART_PF_IN_USE;
	}
	// Comes last, so that a woken opener finds the flags and the tty pointer already updated.
	wake_up_interruptible(&port->open_wait);
}

static void uart_hangup(struct tty *tty)
{
	struct uart_port_state *state = tty_uart_state(tty);
	struct tty_port *port = &state->port;
	mutex_guard g(&port->mutex);
	// Makes a second hang-up, or one on a line never fully opened, do nothing.
	if (!test_bit(PORTB_NORMAL_ACTIVE, &port->flags) || !state->uart_port)
		return;
	// Pending output is discarded rather than drained, unlike in uart_close(): the other end is
	// taken to be gone.
	uart_flush_buffer(tty);
	uart_line_shutdown(tty, state);
	port->count = 0;
	clear_bit(PORTB_NORMAL_ACTIVE, &port->flags);
	tty_port_tty_set(port, nullptr);
	// Blocked openers wake to a null port->tty and return -EAGAIN.
	wake_up_interruptible(&port->open_wait);
	wake_up_interruptible(&port->delta_msr_wait);
}

static void uart_set_ldisc(struct tty *tty)
{
	struct uart_port_state *state = tty_uart_state(tty);
	struct uart_port *uport = state->uart_port;
	if (uport && uport->ops->ldisc_changed)
		uport->ops->ldisc_changed(uport);
}

// The serial ioctls.

static int uart_get_info(struct uart_port_state *state, struct uart_serial_info __user *retinfo)
{
	struct uart_port *uport = state->uart_port;
	struct tty_port *port = &state->port;
	struct uart_serial_info tmp;
	// Clears padding as well as fields, so no stale stack bytes reach user space.
	memset(&tmp, 0, sizeof tmp);
	{
		mutex_guard g(&port->mutex);
		tmp.type = (s32)uport->type;
		tmp.line = (s32)uport->line;
		tmp.port = (u32)uport->iobase;
		tmp.irq = (s32)uport->irq;
		tmp.flags = (s32)uport->flags;
		tmp.xmit_fifo_size = (s32)uport->fifosize;
		// The clock is reported as the highest rate it gives with divisor 1: 1843200 becomes
		// 115200. uart_set_info() multiplies by 16 to get it back.
		tmp.baud_base = (s32)(uport->uartclk / 16);
		// Both delays are passed in units ten times coarser than the stored ones, so 505 is
		// reported as 50 and would be written back as 500. The value for "do not wait" passes
		// through unscaled.
		tmp.close_delay = (u16)(port->close_delay / 10);
		tmp.closing_wait = port->closing_wait == TTY_PORT_CLOSING_WAIT_NONE ? TTY_PORT_CLOSING_WAIT_NONE
										 : (u16)(port->closing_wait / 10);
		tmp.custom_divisor = (s32)uport->custom_divisor;
		tmp.hub6 = uport->hub6;
		tmp.io_type = uport->iotype;
		tmp.iomem_reg_shift = uport->regshift;
		tmp.iomem_base = (u32)uport->mapbase;
	}
	if (copy_to_user(retinfo, &tmp, sizeof tmp))
		return -EFAULT;
	return 0;
}

static int uart_set_info(struct tty *tty, struct uart_port_state *state, struct uart_serial_info __user *newinfo)
{
	struct uart_serial_info n;
	// Read before the mutex is taken, since a user page may have to be faulted in.
	if (copy_from_user(&n, newinfo, sizeof n))
		return -EFAULT;

	struct uart_port *uport = state->uart_port;
	struct tty_port *port = &state->port;
	unsigned long new_port = n.port;
	// The record carries only the low word of the register address: a
	// value read back unchanged is no change, and the high part stays.
	phys_addr_t new_mapbase = (uport->mapbase & ~(phys_addr_t)0xffffffffu) | n.iomem_base;
	unsigned int close_delay = (unsigned int)n.close_delay * 10;
	unsigned int closing_wait = n.closing_wait == TTY_PORT_CLOSING_WAIT_NONE
					    ? TTY_PORT_CLOSING_WAIT_NONE
					    : (unsigned int)n.closing_wait * 10;

	mutex_guard g(&port->mutex);
	// On a fixed port, a different address, type or interrupt in the record is ignored, not
	// refused.
	bool fixed = uport->flags & UART_PF_FIXED_PORT;
	bool change_irq = !fixed && n.irq != (int)uport->irq;
	bool change_port = !fixed && (new_port != uport->iobase || new_mapbase != uport->mapbase ||
				      n.hub6 != (int)uport->hub6 || n.io_type != uport->iotype ||
				      n.iomem_reg_shift != uport->regshift || n.type != (int)uport->type);
	u32 old_flags = uport->flags;
	u32 new_flags = (u32)n.flags;
	unsigned int old_custom_divisor = uport->custom_divisor;
	int retval;

	// Without the privilege, only the user flag bits and the custom divisor may change; any other
	// difference is refused. The exclusive-or leaves just the bits that differ, and a FIFO size of
	// 0 means no change.
	if (!capable(CAP_SYS_ADMIN)) {
		if (change_irq || change_port || n.baud_base != (int)(uport->uartclk / 16) ||
		    close_delay != port->close_delay || closing_wait != port->closing_wait ||
		    (n.xmit_fifo_size && n.xmit_fifo_size != (int)uport->fifosize) ||
		    ((new_flags ^ old_flags) & ~UART_PF_USR_MASK))
			return -EPERM;
		uport->flags = (uport->flags & ~UART_PF_USR_MASK) | (new_flags & UART_PF_USR_MASK);
		uport->custom_divisor = (unsigned int)n.custom_divisor;
		goto check_and_exit;
	}

	// The driver judges the record before anything is altered, so a refusal leaves the line
	// running as it was.
	retval = uport->ops->verify_config ? uport->ops->verify_config(uport, &n) : 0;
	if (n.irq < 0 || n.irq >= NR_IRQS || n.baud_base < 9600)
		return -EINVAL;
	if (retval)
		return retval;

	if (change_port || change_irq) {
		// The caller accounts for one, so a sum of 2 means someone else has the line open or is
		// waiting for it, and it cannot be moved under them.
		if (port->count + port->blocked_open >= 2)
			return -EBUSY;
		uart_line_shutdown(tty, state);
	}

	if (change_port) {
		unsigned long old_iobase = uport->iobase;
		phys_addr_t old_mapbase = uport->mapbase;
		unsigned int old_type = uport->type;
		u8 old_hub6 = uport->hub6;
		u8 old_iotype = uport->iotype;
		u8 old_shift = uport->regshift;

		// The old resources go first, so that the new range may overlap them.
		if (old_type)
			uport->ops->release_resources(uport);
		uport->iobase = new_port;
		uport->type = (unsigned int)n.type;
		uport->hub6 = (u8)n.hub6;
		uport->iotype = n.io_type;
		uport->regshift = (u8)n.iomem_reg_shift;
		uport->mapbase = new_mapbase;

		retval = uport->type ? uport->ops->request_resources(uport) : 0;
		if (retval) {
			if (old_type) {
				uport->iobase = old_iobase;
				uport->type = old_type;
				uport->hub6 = old_hub6;
				uport->iotype = old_iotype;
				uport->regshift = old_shift;
				uport->mapbase = old_mapbase;
				// The old resources were free for a moment and may have been taken. The port is
				// then marked as having no type, which keeps later calls off the hardware.
				if (uport->ops->request_resources(uport))
					uport->type = 0;
			}
			return -EBUSY;
		}
	}

	if (change_irq)
		uport->irq = (unsigned int)n.irq;
	if (!fixed)
		uport->uartclk = (unsigned int)n.baud_base * 16;
	// Bits outside the change mask keep their present value, whatever the record holds.
	uport->flags = (uport->flags & ~UART_PF_CHANGE_MASK) | (new_flags & UART_PF_CHANGE_MASK);
	uport->custom_divisor = (unsigned int)n.custom_divisor;
	port->close_delay = close_delay;
	port->closing_wait = closing_wait;
	if (n.xmit_fifo_size)
		uport->fifosize = (unsigned int)n.xmit_fifo_size;
	if (port->tty)
		port->tty->low_latency = (uport->flags & UART_PF_LOW_LATENCY) ? 1 : 0;

check_and_exit:
	if (!uport->type)
		return 0;
	if (test_bit(PORTB_INITIALIZED, &port->flags)) {
		// A running line is reprogrammed only if its speed flags or divisor changed. A line shut
		// down above skips this and is started again below, with init set so that its settings are
		// applied.
		if (((old_flags ^ uport->flags) & UART_PF_SPD_MASK) || old_custom_divisor != uport->custom_divisor) {
			if (uport->flags & UART_PF_SPD_MASK)
				printk(KERN_NOTICE "%s sets custom speed on %s. This is deprecated.\n", current->comm,
				       tty->name);
			uart_line_change_speed(tty, state, nullptr);
		}
		return 0;
	}
	return uart_line_startup(tty, state, 1);
}

static int uart_do_autoconfig(struct tty *tty, struct uart_port_state *state)
{
	struct uart_port *uport = state->uart_port;
	struct tty_port *port = &state->port;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (mutex_lock_interruptible(&port->mutex))
		return -ERESTARTSYS;
	int ret = -EBUSY;
	// Probing disturbs the hardware, so it is allowed only when the caller is the sole user;
	// otherwise the result is -EBUSY.
	if (port->count + port->blocked_open == 1) {
		uart_line_shutdown(tty, state);
		if (uport->type)
			uport->ops->release_resources(uport);
		int what = UART_CONFIG_TYPE;
		if (uport->flags & UART_PF_AUTO_IRQ)
			what |= UART_CONFIG_IRQ;
		uport->ops->configure(uport, what);
		ret = uart_line_startup(tty, state, 1);
	}
	mutex_unlock(&port->mutex);
	return ret;
}

// Waits for a change on any line selected in arg. It compares counters, not levels, so a pulse
// that is over before the task runs still counts: a CTS count going from 4 to 5 ends the wait with
// 0.
static int uart_wait_modem_status(struct uart_port_state *state, unsigned long arg)
{
	struct uart_port *uport = state->uart_port;
	struct tty_port *port = &state->port;
	DECLARE_WAITQUEUE(wait, current);
	struct uart_icount cprev, cnow;
	int ret;

	{
		spin_irqsave_guard g(&uport->lock);
		cprev = uport->icount;
		uport->ops->enable_modem_status(uport);
	}
	add_wait_queue(&port->delta_msr_wait, &wait);
	for (;;) {
		// Mark the sleep before looking, so a change in between wakes us.
		set_current_state(TASK_INTERRUPTIBLE);
		{
			spin_irqsave_guard g(&uport->lock);
			cnow = uport->icount;
		}
		if (((arg & TIOCM_RNG) && cnow.rng != cprev.rng) || ((arg & TIOCM_DSR) && cnow.dsr != cprev.dsr) ||
		    ((arg & TIOCM_CAR) && cnow.dcd != cprev.dcd) || ((arg & TIOCM_CTS) && cnow.cts != cprev.cts)) {
			ret = 0;
			break;
		}
		schedule();
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		cprev = cnow;
	}
	set_current_state(TASK_RUNNING);
	remove_wait_queue(&port->delta_msr_wait, &wait);
	return ret;
}

static int uart_get_lsr_info(struct tty *tty, struct uart_port_state *state, unsigned int __user *value)
{
	struct uart_port *uport = state->uart_port;
	unsigned int result = uport->ops->tx_idle(uport) ? TIOCSER_TEMT : 0;
	{
		spin_irqsave_guard g(&uport->lock);
		// Bytes still queued or a pending flow character: not empty yet.
		if (uport->x_char || (uart_ring_pending(&state->xmit) > 0 && !tty_stopped_any(tty)))
			result &= ~TIOCSER_TEMT;
	}
	if (copy_to_user(value, &result, sizeof result))
		return -EFAULT;
	return 0;
}

static int uart_ioctl(struct tty *tty, struct file *filp, unsigned int cmd, unsigned long arg)
{
	struct uart_port_state *state = tty_uart_state(tty);
	struct tty_port *port = &state->port;
	void __user *uarg = (void __user *)arg;
	// Stands for "not handled here" and lets the command go on to the second group below.
	int ret = -ENOIOCTLCMD;

	// These come before the I/O error test because they are the way to set up a port that did not
	// start. Those that need the line mutex take it themselves.
	switch (cmd) {
	case TIOCGSERIAL:
		ret = uart_get_info(state, (struct uart_serial_info __user *)uarg);
		break;
	case TIOCSSERIAL:
		ret = uart_set_info(tty, state, (struct uart_serial_info __user *)uarg);
		break;
	case TIOCSERCONFIG:
		ret = uart_do_autoconfig(tty, state);
		break;
	// Accepted without doing anything.
	case TIOCSERGWILD:
	case TIOCSERSWILD:
		ret = 0;
		break;
	}
	if (ret != -ENOIOCTLCMD)
		return ret;

	if (test_bit(TTY_IO_ERROR, &tty->flags))
		return -EIO;
	// Called before the mutex is taken: the wait may last indefinitely and would keep every open
	// and close of the line out.
	if (cmd == TIOCMIWAIT)
		return uart_wait_modem_status(state, arg);

	mutex_guard g(&port->mutex);
	if (filp && tty_hung_up_p(filp))
		return -EIO;
	struct uart_port *uport = state->uart_port;
	if (cmd == TIOCSERGETLSR)
		return uart_get_lsr_info(tty, state, (unsigned int __user *)uarg);
	if (uport->ops->port_ioctl)
		return uport->ops->port_ioctl(uport, cmd, arg);
	return -ENOIOCTLCMD;
}

constinit const struct tty_driver_methods uart_tty_methods = {
	.open = uart_open,
	.close = uart_close,
	.write = uart_write,
	.put_char = uart_put_char,
	.flush_chars = uart_flush_chars,
	.write_room = uart_write_room,
	.chars_in_buffer = uart_chars_in_buffer,
	.ioctl = uart_ioctl,
	.set_termios = uart_set_termios,
	.throttle = uart_throttle,
	.unthrottle = uart_unthrottle,
	.stop = uart_stop,
	.start = uart_start,
	.hangup = uart_hangup,
	.break_ctl = uart_break_ctl,
	.flush_buffer = uart_flush_buffer,
	.set_ldisc = uart_set_ldisc,
	.wait_until_sent = uart_wait_until_sent,
	.send_xchar = uart_send_xchar,
	.tiocmget = uart_tiocmget,
	.tiocmset = uart_tiocmset,
	.get_icount = uart_get_icount,
	.proc_fops = &uart_proc_fops,
};

// The receive side, called from a driver's interrupt path with the port
// lock held.

static struct tty *uart_port_tty(struct uart_port *port)
{
	// Null for a port with no state and for a line with no tty. No reference is taken, so the
	// pointer is only for use within the current call.
	return port->state ? port->state->port.tty : nullptr;
}

static const struct uart_direct_hooks *uart_port_hooks(struct uart_port *port)
{
	// While hooks are set, breaks, characters and modem changes go to them and not to the tty. An
	// event whose own hook is null is dropped.
	return port->state ? port->state->direct_hooks : nullptr;
}

// Returns 1 when the break was used to open the SysRq window and the driver should not pass it on,
// 0 otherwise.
int uart_handle_break(struct uart_port *port)
{
	if (const struct uart_direct_hooks *hooks = uart_port_hooks(port)) {
		if (hooks->rx_break)
			hooks->rx_break(port);
		return 0;
	}
	if (uart_is_console_line(port)) {
		// A break opens the SysRq window for the next character; a
		// second one closes it again.
		if (!port->sysrq) {
			u32 deadline = jiffies + 5000;
			// Zero means no window, so a deadline that wraps to exactly 0 is stored as 1: jiffies
			// at 4294962296 plus 5000 does that.
			port->sysrq = deadline ? deadline : 1;
			return 1;
		}
		// The second break then goes on as an ordinary one and may trigger the secure attention
		// key below.
		port->sysrq = 0;
	}
	if (port->flags & UART_PF_SAK) {
		struct tty *tty = uart_port_tty(port);
		if (tty)
			do_SAK(tty);
	}
	return 0;
}
EXPORT_SYMBOL(uart_handle_break);

// Returns 1 if the character was consumed as a SysRq command. The window closes after one call,
// whether or not the character came in time; a late one or a 0 is left for normal input.
int uart_handle_sysrq_char(struct uart_port *port, unsigned int ch)
{
	if (!port->sysrq)
		return 0;
	bool in_window = time_before(jiffies, (u32)port->sysrq);
	port->sysrq = 0;
	if (ch && in_window) {
		handle_sysrq((int)ch, uart_port_tty(port));
		return 1;
	}
	return 0;
}
EXPORT_SYMBOL(uart_handle_sysrq_char);

// overrun is the mask of the overrun bit within status. With that bit set and not ignored, the
// character is queued and then a zero byte flagged TTY_OVERRUN. If it is ignored, the character is
// still queued but the mark is left out. Whatever the tty buffer cannot take is counted in
// buf_overrun.
void uart_insert_char(struct uart_port *port, unsigned int status, unsigned int overrun, unsigned int ch,
		      unsigned int flag)
{
	if (const struct uart_direct_hooks *hooks = uart_port_hooks(port)) {
		if (hooks->rx_char)
			hooks->rx_char(port, status, overrun, ch, flag);
		return;
	}
	struct tty *tty = uart_port_tty(port);
	if (!tty)
		return;
	if (!(status & port->ignore_status_mask & ~overrun))
		if (!tty_insert_flip_char(tty, (unsigned char)ch, (char)flag))
			port->icount.buf_overrun++;
	// An overrun loses the character after this one: mark the gap.
	if (status & ~port->ignore_status_mask & overrun)
		if (!tty_insert_flip_char(tty, 0, TTY_OVERRUN))
			port->icount.buf_overrun++;
}
EXPORT_SYMBOL(uart_insert_char);

void uart_handle_dcd_change(struct uart_port *port, unsigned int status)
{
	if (const struct uart_direct_hooks *hooks = uart_port_hooks(port)) {
		if (hooks->modem_dcd)
			hooks->modem_dcd(port, status ? 0x80 : 0);
		return;
	}
	// Counted even when carrier is not being checked, because TIOCMIWAIT compares this counter.
	port->icount.dcd++;
	struct uart_port_state *state = port->state;
	if (!state || !test_bit(UART_PORTB_CHECK_CD, &state->port.flags))
		return;
	// A rising carrier lets openers waiting in uart_block_til_ready() look again; a falling one
	// hangs up the tty.
	if (status)
		wake_up_interruptible(&state->port.open_wait);
	else if (state->port.tty)
		tty_hangup(state->port.tty);
}
EXPORT_SYMBOL(uart_handle_dcd_change);

void uart_handle_cts_change(struct uart_port *port, unsigned int status)
{
	if (const struct uart_direct_hooks *hooks = uart_port_hooks(port)) {
		if (hooks->modem_cts)
			hooks->modem_cts(port, status ? 0x10 : 0);
		return;
	}
	port->icount.cts++;
	struct uart_port_state *state = port->state;
	struct tty *tty = uart_port_tty(port);
	if (!state || !tty || !test_bit(UART_PORTB_CTS_FLOW, &state->port.flags))
		return;
	// Acts only when the level disagrees with the present state, so repeated reports of one level
	// neither restart nor stop the transmitter again. On a rise, writers are woken as well, since
	// the ring is about to drain.
	if (tty->hw_stopped) {
		if (status) {
			tty->hw_stopped = 0;
			port->ops->start_transmit(port);
			uart_write_wakeup(port);
		}
	} else if (!status) {
		tty->hw_stopped = 1;
		port->ops->stop_transmit(port);
	}
}
EXPORT_SYMBOL(uart_handle_cts_change);
}
