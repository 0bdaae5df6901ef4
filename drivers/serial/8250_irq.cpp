// 8250 ports at run time: the shared-interrupt chains and their handler,
// receive, transmit and modem-status service, the timers of ports without a
// working interrupt, line settings, start-up and shut-down, power, and the
// polled-mode methods of the polled console.
#include <orvane/serial_8250.h>
#include <orvane/serial_reg.h>
#include <orvane/tty_flip.h>
#include <orvane/sysrq.h>
#include <orvane/interrupt.h>
#include <orvane/irqdesc.h>
#include <orvane/jiffies.h>
#include <orvane/moduleparam.h>
#include <orvane/ratelimit.h>
#include <orvane/softlockup.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <asm/io.h>
#include <asm/time.h>
#include <asm/pci-bridge.h>
#include "8250_private.h"

#ifndef N_PPS
#define N_PPS 18
#endif

extern "C" {
// A nonzero value turns off the cross-check in serial8250_service between the data-ready status
// bit and the interrupt cause.
int serial8250_skip_rdi_check;
// A nonzero value skips the transmit-enable probe in m_port_startup, so UART_BUG_TXEN keeps
// whatever value it had.
unsigned int serial8250_skip_txen_test;
// Guards irq_lists and the creation and freeing of chains. The list of ports inside a chain is
// also under the chain's own spinlock, because the interrupt handler walks it and cannot take a
// mutex.
DEFINE_MUTEX(serial8250_irq_mutex);
}
module_param_named(skip_rdi_check, "8250.skip_rdi_check", serial8250_skip_rdi_check, int, 0644);
module_param_named(skip_txen_test, "8250.skip_txen_test", serial8250_skip_txen_test, uint, 0644);

namespace {

// The loop in receive_chars tests this after each character, so one call takes at most 257
// characters before it returns to its caller.
constexpr unsigned RX_BUDGET = 257;
constexpr unsigned PASS_LIMIT = 256;
constexpr unsigned IRQ_HASH = 32;

struct hlist_head irq_lists[IRQ_HASH];
DEFINE_RATELIMIT_WINDOW(too_much_work, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

struct tty *port_tty(struct serial8250_port *up) { return up->port.state ? up->port.state->port.tty : nullptr; }

// When a port has direct hooks, they take the place of the tty paths for received characters,
// breaks, DCD and CTS. A null hook in the set means the event is dropped, not passed on to the
// tty.
const struct uart_direct_hooks *port_hooks(struct serial8250_port *up)
{
	return up->port.state ? up->port.state->direct_hooks : nullptr;
}

// Polls a little faster than twice per port timeout and never returns 0: a timeout of 20 gives 8
// jiffies, 7 gives 1, and 6 or less gives 1 without the subtraction running below zero.
unsigned int poll_interval(unsigned int timeout) { return timeout > 6 ? timeout / 2 - 2 : 1; }

// Memory-mapped writes that must reach the UART before a delay.
void serial_out_sync(struct serial8250_port *up, int offset, int value)
{
	serial_out(up, offset, value);
	switch (up->port.iotype) {
	case UART_IO_MEM:
	case UART_IO_MEM32:
	case UART_IO_DWAPB:
	case UART_IO_CUSTOM:
		(void)serial_in(up, UART_LCR);
		break;
	}
}

// Rounds the port base down to a 32-byte block and takes its last address, so ports in one block
// share it: 0x2a0 and 0x2a8 both give 0x2bf.
unsigned long icp_of(const struct uart_port *p) { return (p->iobase & 0xfe0) | 0x1f; }

void stop_tx(struct serial8250_port *up)
{
	// up->ier is the software copy of the enable register. Testing it first avoids a bus write
	// when the transmit interrupt is already off. start_tx undoes both halves of this method.
	if (up->ier & UART_IER_THRI) {
		up->ier &= ~UART_IER_THRI;
		serial_out(up, UART_IER, up->ier);
	}
	if (up->port.type == PORT_16C950) {
		up->acr |= UART_ACR_TXDIS;
		serial_icr_write(up, UART_ACR, up->acr);
	}
}

void transmit_chars(struct serial8250_port *up);

// The ring's next byte into the transmitter, which has room for it.
static inline void send_one(struct serial8250_port *up, struct uart_ring *xmit)
{
	serial_out(up, UART_TX, xmit->buf[xmit->tail]);
	// The mask wraps the tail back to the start of the ring. The byte is not counted here; callers
	// add to icount.tx themselves, which the transmit watch relies on to see progress.
	xmit->tail = (xmit->tail + 1) & UART_XMIT_MASK;
}

// A transmitter on its interrupt that stops getting transmit-ready (lost
// to a part's quirk or to an IIR read that consumed it) would leave the
// ring full and its writers asleep for good. While the transmitter is on,
// a slow watch sends from the ring itself when a whole period passed
// without a byte going out and the holding register is empty.
constexpr u32 TX_WATCH_PERIOD = HZ / 10;

static void tx_watch_arm(struct serial8250_port *up)
{
	// Ports without an interrupt are already polled, and ports with the THRE quirk have
	// backup_timeout. A watch that is already pending is left alone, so repeated starts cannot
	// keep pushing its deadline away.
	if (!up->port.irq || !up->tx_watch.function || (up->quirks & UART_BUG_THRE) || timer_pending(&up->tx_watch))
		return;
	up->tx_watch_seen = up->port.icount.tx;
	mod_timer(&up->tx_watch, jiffies + TX_WATCH_PERIOD);
}

static void tx_watch(unsigned long data)
{
	auto *up = (struct serial8250_port *)data;
	struct uart_port *p = &up->port;
	unsigned long flags;
	spin_lock_irqsave(&p->lock, flags);
	if (up->ier & UART_IER_THRI) {
		// An unchanged count means that no byte left during a whole period. If the holding
		// register is still occupied, nothing is sent and the next period looks again.
		if (p->icount.tx == up->tx_watch_seen) {
			unsigned int lsr = serial_in(up, UART_LSR);
			up->lsr_saved_flags |= lsr & UART_LSR_BRK_ERROR_BITS;
			if (lsr & UART_LSR_THRE)
				transmit_chars(up);
		}
		// Tested again because transmit_chars may have emptied the ring and turned the transmitter
		// off. In that case the watch lapses, and the next start_tx arms it afresh.
		if (up->ier & UART_IER_THRI) {
			up->tx_watch_seen = p->icount.tx;
			mod_timer(&up->tx_watch, jiffies + TX_WATCH_PERIOD);
		}
	}
	spin_unlock_irqrestore(&p->lock, flags);
}

void start_tx(struct serial8250_port *up)
{
	// Only the change from off to on does any work here; while the transmit interrupt is enabled,
	// the interrupt or the watch feeds the part.
	if (!(up->ier & UART_IER_THRI)) {
		up->ier |= UART_IER_THRI;
		serial_out(up, UART_IER, up->ier);
		tx_watch_arm(up);
		// These parts raise no interrupt when it is enabled on an empty transmitter, so the first
		// load is sent from here. Without it the ring would wait for an interrupt that does not
		// come.
		if (up->quirks & UART_BUG_TXEN) {
			u8 lsr = (u8)serial_in(up, UART_LSR);
			up->lsr_saved_flags |= lsr & UART_LSR_BRK_ERROR_BITS;
			if (up->port.type == PORT_RM9000 ? (lsr & UART_LSR_THRE) : (lsr & UART_LSR_TEMT))
				transmit_chars(up);
		}
	}
	if (up->port.type == PORT_16C950 && (up->acr & UART_ACR_TXDIS)) {
		up->acr &= ~UART_ACR_TXDIS;
		serial_icr_write(up, UART_ACR, up->acr);
	}
}

void transmit_chars(struct serial8250_port *up)
{
	struct uart_port *p = &up->port;
	// A flow-control character goes ahead of the ring and is sent even while the tty is stopped.
	// It goes alone, and the transmit interrupt stays enabled so that the ring is looked at next
	// time.
	if (p->x_char) {
		serial_out(up, UART_TX, p->x_char);
		p->icount.tx++;
		p->x_char = 0;
		return;
	}
	struct tty *tty = port_tty(up);
	if (tty && (tty->stopped || tty->hw_stopped)) {
		stop_tx(up);
		return;
	}
	struct uart_ring *xmit = p->state ? &p->state->xmit : nullptr;
	if (!xmit || !xmit->buf || uart_ring_empty(xmit)) {
		stop_tx(up);
		return;
	}
	// Callers have seen the holding register empty, so a full load of tx_loadsz bytes fits without
	// reading the status between bytes. The count is tested after the first byte, so tx_loadsz
	// must be at least 1.
	unsigned int count = up->tx_loadsz;
	do {
		send_one(up, xmit);
		p->icount.tx++;
		if (uart_ring_empty(xmit))
			break;
	} while (--count > 0);
	// Writers are woken once fewer than 256 bytes remain: with 270 pending and a load of 16, 254
	// are left and they are woken.
	if (uart_ring_pending(xmit) < 256)
		uart_write_wakeup(p);
	if (uart_ring_empty(xmit))
		stop_tx(up);
}

// Uses p->state without a test; check_modem_status calls it only when the state exists. Carrier
// coming up wakes openers waiting for it, and carrier going away hangs up the tty.
void dcd_change(struct serial8250_port *up, unsigned int dcd)
{
	struct uart_port *p = &up->port;
	p->icount.dcd++;
	struct uart_port_state *state = p->state;
	if (!test_bit(UART_PORTB_CHECK_CD, &state->port.flags))
		return;
	if (dcd)
		wake_up_interruptible(&state->port.open_wait);
	else if (state->port.tty)
		tty_hangup(state->port.tty);
}

void cts_change(struct serial8250_port *up, unsigned int cts)
{
	struct uart_port *p = &up->port;
	p->icount.cts++;
	struct uart_port_state *state = p->state;
	struct tty *tty = state->port.tty;
	if (!test_bit(UART_PORTB_CTS_FLOW, &state->port.flags) || !tty)
		return;
	// hw_stopped records that CTS stopped the transmitter. Acting only when it disagrees with the
	// line makes a repeated report of the same level harmless. The flag is cleared before start_tx
	// because transmit_chars would otherwise stop again at once.
	if (tty->hw_stopped) {
		if (cts) {
			tty->hw_stopped = 0;
			start_tx(up);
			uart_write_wakeup(p);
		}
	} else if (!cts) {
		tty->hw_stopped = 1;
		stop_tx(up);
	}
}

unsigned int check_modem_status(struct serial8250_port *up)
{
	// Reading this register clears its change bits in the hardware. Code that reads it for another
	// reason must therefore save them in msr_saved_flags, and they are merged back below.
	unsigned int status = serial_in(up, UART_MSR);
	// With automatic flow control the hardware deals with CTS itself.
	if ((up->ier & UART_IER_MSI) && (up->mcr & UART_MCR_AFE)) {
		// Reporting CTS as on and unchanged keeps cts_change from stopping a transmitter that the
		// hardware is already holding back.
		status |= UART_MSR_CTS;
		status &= ~UART_MSR_DCTS;
	}
	status |= up->msr_saved_flags;
	up->msr_saved_flags = 0;
	struct uart_port *p = &up->port;
	// Changes are acted on only while the modem-status interrupt is enabled. Otherwise the levels
	// are still returned, which is what m_get_modem_lines uses.
	if ((status & UART_MSR_ANY_DELTA) && (up->ier & UART_IER_MSI) && p->state) {
		const struct uart_direct_hooks *hooks = p->state->direct_hooks;
		if (status & UART_MSR_TERI)
			p->icount.rng++;
		if (status & UART_MSR_DDSR)
			p->icount.dsr++;
		if (status & UART_MSR_DDCD) {
			if (hooks) {
				if (hooks->modem_dcd)
					hooks->modem_dcd(p, status & UART_MSR_DCD);
			} else {
				dcd_change(up, status & UART_MSR_DCD);
			}
		}
		if (status & UART_MSR_DCTS) {
			if (hooks) {
				if (hooks->modem_cts)
					hooks->modem_cts(p, status & UART_MSR_CTS);
			} else {
				cts_change(up, status & UART_MSR_CTS);
			}
		}
		wake_up_interruptible(&p->state->port.delta_msr_wait);
	}
	return status;
}

// One character time of the terminal's settings, for the break's trailer.
void break_char_wait(struct tty *tty)
{
	if (!tty || !tty->termios)
		return;
	u32 baud = tty_termios_baud_rate(tty->termios);
	if (!baud)
		return;
	// Indexed by the two character-size bits: 8 to 11 bit times, in millionths of a second at 1
	// baud. At 9600 baud the last entry gives 11000000 / 9600 + 1 = 1146 microseconds; the added 1
	// covers the rounding down.
	static const u32 bit_us[4] = {8000000, 9000000, 10000000, 11000000};
	udelay(bit_us[(tty->termios->c_cflag & CSIZE) >> 8] / baud + 1);
}

// 1 when the break character is to be skipped.
bool handle_break(struct serial8250_port *up, struct tty *tty)
{
	struct uart_port *p = &up->port;
	// On the console the first break opens a SysRq window and is swallowed. A second break while
	// the window is still set closes it and is handled as an ordinary break. A p->sysrq of 0 means
	// that no window is open.
	if (p->cons && p->cons->index == (int)p->line) {
		if (!p->sysrq) {
			p->sysrq = jiffies + 5000;
			return true;
		}
		p->sysrq = 0;
	}
	if ((p->flags & UART_PF_SAK) && tty)
		do_SAK(tty);
	return false;
}

// 1 when the character went to SysRq.
bool sysrq_char(struct serial8250_port *up, unsigned int ch, struct tty *tty)
{
	struct uart_port *p = &up->port;
	if (!p->sysrq)
		return false;
	// The first character after the break closes the window whether or not it is used, so one
	// break allows one command. A zero character or one that comes too late is then treated as
	// ordinary input.
	bool in_window = ch && time_before(jiffies, (u32)p->sysrq);
	p->sysrq = 0;
	if (!in_window)
		return false;
	handle_sysrq((int)ch, tty);
	return true;
}

// Takes the line status its caller has already read and returns the last one read here, so the
// caller can go on to test the transmitter bits. Characters are only queued for the tty;
// serial8250_service pushes them on afterwards.
unsigned int receive_chars(struct serial8250_port *up, unsigned int lsr)
{
	struct uart_port *p = &up->port;
	struct tty *tty = port_tty(up);
	const struct uart_direct_hooks *hooks = port_hooks(up);
	unsigned int budget = RX_BUDGET;
	do {
		// A break can be flagged without data ready, and then a zero stands in for the character.
		unsigned int ch = (lsr & UART_LSR_DR) ? serial_in(up, UART_RX) : 0;
		unsigned int flag = TTY_NORMAL;
		p->icount.rx++;
		// Reading the line status clears its error bits, so other readers save them in
		// lsr_saved_flags. They are charged here to the next character received.
		lsr |= up->lsr_saved_flags;
		up->lsr_saved_flags = 0;
		if (lsr & UART_LSR_BRK_ERROR_BITS) {
			if (lsr & UART_LSR_BI) {
				// A break also looks like a framing error, so those bits are dropped to count it
				// once, as a break.
				lsr &= ~(UART_LSR_FE | UART_LSR_PE);
				p->icount.brk++;
				// The break leaves a zero byte and a trailer behind it.
				(void)serial_in(up, UART_RX);
				break_char_wait(tty);
				(void)serial_in(up, UART_RX);
				if (hooks) {
					if (hooks->rx_break)
						hooks->rx_break(p);
				} else if (handle_break(up, tty)) {
					// The break's own zero must not reach sysrq_char, which would close the window
					// that was just opened.
					goto next;
				}
			} else if (lsr & UART_LSR_PE) {
				p->icount.parity++;
			} else if (lsr & UART_LSR_FE) {
				p->icount.frame++;
			}
			if (lsr & UART_LSR_OE)
				p->icount.overrun++;
			// Applied after counting, so the statistics include errors the terminal settings did
			// not ask for, while the character itself then goes up as normal.
			lsr &= p->read_status_mask;
			if (lsr & UART_LSR_BI)
				flag = TTY_BREAK;
			else if (lsr & UART_LSR_PE)
				flag = TTY_PARITY;
			else if (lsr & UART_LSR_FE)
				flag = TTY_FRAME;
		}
		if (sysrq_char(up, ch, tty))
			goto next;
		if (hooks) {
			if (hooks->rx_char)
				hooks->rx_char(p, lsr, UART_LSR_OE, ch, flag);
		} else if (tty) {
			// An overrun does not condemn this character, since the one that was lost is another.
			// It is therefore left out of this test and reported below as a separate zero entry
			// flagged TTY_OVERRUN.
			if ((lsr & p->ignore_status_mask & ~UART_LSR_OE) == 0)
				tty_insert_flip_char(tty, (unsigned char)ch, (char)flag);
			if (lsr & ~p->ignore_status_mask & UART_LSR_OE)
				tty_insert_flip_char(tty, 0, TTY_OVERRUN);
		}
	next:
		lsr = serial_in(up, UART_LSR);
	} while ((lsr & (UART_LSR_DR | UART_LSR_BI)) && --budget > 0);
	return lsr;
}

// Waits for the transmitter bits, and for CTS on a console that obeys it;
// a status that already has the bits is not waited after.
void wait_for_xmitr(struct serial8250_port *up, unsigned int bits)
{
	// Up to 10000 reads one microsecond apart, about 10 ms. On timeout the method carries on
	// without telling its caller, so a dead transmitter cannot hang the console.
	for (unsigned int tmout = 10000;;) {
		unsigned int status = serial_in(up, UART_LSR);
		up->lsr_saved_flags |= status & UART_LSR_BRK_ERROR_BITS;
		if ((status & bits) == bits || --tmout == 0)
			break;
		udelay(1);
	}
	// CTS gets a much longer limit, about a second, so the soft-lockup watchdog is touched on each
	// turn. Change bits seen here are saved for check_modem_status.
	if (up->port.flags & UART_PF_CONS_FLOW) {
		for (unsigned n = 1000000; n > 1; n--) {
			unsigned int msr = serial_in(up, UART_MSR);
			up->msr_saved_flags |= msr & UART_MSR_ANY_DELTA;
			if (msr & UART_MSR_CTS)
				break;
			udelay(1);
			touch_softlockup_watchdog();
		}
	}
}

// ---- interrupt chains ----

struct serial8250_irq_chain *chain_find(unsigned int irq)
{
	struct hlist_node *n;
	// Interrupts 4 and 36 share bucket 4, so the number itself must be compared. Callers hold
	// serial8250_irq_mutex.
	for (n = irq_lists[irq % IRQ_HASH].first; n; n = n->next) {
		auto *i = container_of(n, struct serial8250_irq_chain, node);
		if (i->irq == (int)irq)
			return i;
	}
	return nullptr;
}

// Called with serial8250_irq_mutex held.
void chain_unlink(struct serial8250_irq_chain *i, struct serial8250_port *up)
{
	unsigned long flags;
	spin_lock_irqsave(&i->lock, flags);
	// The chain is a ring with no separate head: i->head points at the list node of one of its
	// ports. list_empty therefore means that a single port is left. When the port at the head
	// leaves others behind, the head must move on before its node is unlinked.
	if (!list_empty(i->head)) {
		if (i->head == &up->list)
			i->head = i->head->next;
		list_del(&up->list);
	} else {
		i->head = nullptr;
	}
	bool last = !i->head;
	spin_unlock_irqrestore(&i->lock, flags);
	// Freeing happens outside the chain's lock, which lives in the freed memory. By now the
	// handler is either released by chain_leave or was never installed, so nothing else uses the
	// chain.
	if (last) {
		hlist_del(&i->node);
		kfree(i);
	}
}

int chain_link(struct serial8250_port *up)
{
	unsigned int irq = up->port.irq;
	unsigned long irq_flags = (up->port.flags & UART_PF_SHARE_IRQ) ? IRQF_SHARED_LINE : 0;
	mutex_lock(&serial8250_irq_mutex);
	struct serial8250_irq_chain *i = chain_find(irq);
	if (!i) {
		i = (struct serial8250_irq_chain *)kzalloc(sizeof(*i), GFP_KERNEL);
		if (!i) {
			mutex_unlock(&serial8250_irq_mutex);
			return -ENOMEM;
		}
		__raw_spin_lock_init(&i->lock.rlock, "&(&i->lock)->rlock", nullptr);
		i->irq = (int)irq;
		hlist_add_head(&i->node, &irq_lists[irq % IRQ_HASH]);
	}
	unsigned long flags;
	spin_lock_irqsave(&i->lock, flags);
	// Only the first port on a line requests the interrupt; later ones join the ring and are
	// served by the same handler.
	bool first = !i->head;
	if (first) {
		INIT_LIST_HEAD(&up->list);
		i->head = &up->list;
	} else {
		list_add(&up->list, i->head);
	}
	spin_unlock_irqrestore(&i->lock, flags);
	int ret = 0;
	if (first) {
		// The port is linked before the request because the interrupt may arrive at once, and the
		// handler returns IRQ_NONE for a chain without ports. The request is made outside the
		// spinlock as it may sleep.
		ret = request_irq(irq, serial8250_irq_handler, irq_flags | up->port.irqflags, "serial", i);
		if (ret < 0)
			chain_unlink(i, up);
	}
	mutex_unlock(&serial8250_irq_mutex);
	return ret;
}

void chain_leave(struct serial8250_port *up)
{
	mutex_lock(&serial8250_irq_mutex);
	struct serial8250_irq_chain *i = chain_find(up->port.irq);
	if (i && i->head) {
		// The last port releases the interrupt before chain_unlink frees the chain, which is the
		// handler's dev_id.
		if (list_empty(i->head))
			free_irq(up->port.irq, i);
		chain_unlink(i, up);
	}
	mutex_unlock(&serial8250_irq_mutex);
}

void backup_timeout(unsigned long data)
{
	auto *up = (struct serial8250_port *)data;
	struct uart_port *p = &up->port;
	unsigned int ier = 0;
	// The port's interrupts are masked while it is served from the timer and are put back before
	// the timer is set again.
	if (p->irq) {
		ier = serial_in(up, UART_IER);
		serial_out(up, UART_IER, 0);
	}
	unsigned int iir = serial_in(up, UART_IIR);
	unsigned long flags;
	spin_lock_irqsave(&p->lock, flags);
	unsigned int lsr = serial_in(up, UART_LSR);
	up->lsr_saved_flags |= lsr & UART_LSR_BRK_ERROR_BITS;
	bool tx_waiting = p->x_char || (p->state && p->state->xmit.buf && !uart_ring_empty(&p->state->xmit));
	spin_unlock_irqrestore(&p->lock, flags);
	// A transmit-ready interrupt this part forgot to raise.
	if ((iir & UART_IIR_NO_INT) && (up->ier & UART_IER_THRI) && tx_waiting && (lsr & UART_LSR_THRE)) {
		iir &= ~(UART_IIR_ID | UART_IIR_NO_INT);
		iir |= 0x02;
	}
	if (!(iir & UART_IIR_NO_INT))
		serial8250_service(up, iir);
	if (p->irq)
		serial_out(up, UART_IER, ier);
	mod_timer(&up->timer, jiffies + poll_interval(p->timeout) + 200);
}

// ---- port methods ----

unsigned int m_tx_idle(struct uart_port *port)
{
	struct serial8250_port *up = to_8250(port);
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	unsigned int lsr = serial_in(up, UART_LSR);
	up->lsr_saved_flags |= lsr & UART_LSR_BRK_ERROR_BITS;
	spin_unlock_irqrestore(&port->lock, flags);
	// Both bits are needed: the holding register can be empty while the last character is still
	// being shifted out.
	return (lsr & UART_LSR_BOTH_EMPTY) == UART_LSR_BOTH_EMPTY ? 1 : 0;
}

void m_set_modem_lines(struct uart_port *port, unsigned int mctrl)
{
	struct serial8250_port *up = to_8250(port);
	unsigned char mcr = 0;
	if (mctrl & TIOCM_RTS)
		mcr |= UART_MCR_RTS;
	if (mctrl & TIOCM_DTR)
		mcr |= UART_MCR_DTR;
	if (mctrl & TIOCM_OUT1)
		mcr |= UART_MCR_OUT1;
	if (mctrl & TIOCM_OUT2)
		mcr |= UART_MCR_OUT2;
	if (mctrl & TIOCM_LOOP)
		mcr |= UART_MCR_LOOP;
	// The mask removes requested bits first, so a forced bit wins over it. up->mcr adds the
	// automatic flow control chosen by serial8250_do_set_termios. RTS and DTR (0x03) with mask
	// 0xfd and force 0x08 give 0x09.
	mcr = (mcr & up->mcr_mask) | up->mcr_force | up->mcr;
	serial_out(up, UART_MCR, mcr);
}

unsigned int m_get_modem_lines(struct uart_port *port)
{
	unsigned int status = check_modem_status(to_8250(port));
	unsigned int ret = 0;
	if (status & UART_MSR_DCD)
		ret |= TIOCM_CAR;
	if (status & UART_MSR_RI)
		ret |= TIOCM_RNG;
	if (status & UART_MSR_DSR)
		ret |= TIOCM_DSR;
	if (status & UART_MSR_CTS)
		ret |= TIOCM_CTS;
	return ret;
}

void m_stop_transmit(struct uart_port *port) { stop_tx(to_8250(port)); }
void m_start_transmit(struct uart_port *port) { start_tx(to_8250(port)); }

void m_stop_receive(struct uart_port *port)
{
	struct serial8250_port *up = to_8250(port);
	up->ier &= ~UART_IER_RLSI;
	port->read_status_mask &= ~UART_LSR_DR;
	serial_out(up, UART_IER, up->ier);
}

void m_enable_modem_status(struct uart_port *port)
{
	struct serial8250_port *up = to_8250(port);
	if (up->quirks & UART_BUG_NOMSR)
		return;
	up->ier |= UART_IER_MSI;
	serial_out(up, UART_IER, up->ier);
}

void m_set_break(struct uart_port *port, int state)
{
	struct serial8250_port *up = to_8250(port);
	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	// Exactly -1 starts the break, and any other value ends it. Working from the saved up->lcr
	// keeps the character format intact.
	if (state == -1)
		up->lcr |= UART_LCR_SBC;
	else
		up->lcr &= ~UART_LCR_SBC;
	serial_out(up, UART_LCR, up->lcr);
	spin_unlock_irqrestore(&port->lock, flags);
}

// Each read discards one kind of leftover: error bits, a received byte, a pending transmit-ready
// cause, and modem line changes.
void clear_rx_state(struct serial8250_port *up)
{
	(void)serial_in(up, UART_LSR);
	(void)serial_in(up, UART_RX);
	(void)serial_in(up, UART_IIR);
	(void)serial_in(up, UART_MSR);
}

// The order matters: the part is reset and checked for presence, then probed for quirks with
// interrupts held off, then joined to its chain or timer. Its receive interrupts are enabled last,
// when everything that serves them is in place.
int m_port_startup(struct uart_port *port)
{
	struct serial8250_port *up = to_8250(port);
	unsigned long flags;
	// A type beyond the table falls back to entry 0.
	up->capabilities = (u16)serial8250_types[port->type <= PORT_8250_MAX ? port->type : 0].flags;
	up->mcr = 0;
	if (port->iotype != up->cur_iotype)
		serial8250_set_io(port);

	if (port->type == PORT_16C950) {
		// Wake the part and reset its indexed control registers.
		up->acr = 0;
		serial_out(up, UART_LCR, UART_LCR_EFR_ACCESS);
		serial_out(up, UART_EFR, UART_EFR_ECB);
		serial_out(up, UART_IER, 0);
		serial_out(up, UART_LCR, 0);
		serial_icr_write(up, UART_CSR, 0);
		serial_out(up, UART_LCR, UART_LCR_EFR_ACCESS);
		serial_out(up, UART_EFR, UART_EFR_ECB);
		serial_out(up, UART_LCR, 0);
	}
	if (port->type == PORT_RSA) {
		if (port->uartclk != SERIAL8250_RSA_BAUD_CLOCK) {
			spin_lock_irqsave(&port->lock, flags);
			serial8250_enable_rsa(up);
			spin_unlock_irqrestore(&port->lock, flags);
		}
		// Tested anew because enabling the board above may have changed uartclk.
		if (port->uartclk == SERIAL8250_RSA_BAUD_CLOCK)
			serial_out(up, UART_RSA_FRR, 0);
	}

	serial8250_clear_fifos(up);
	clear_rx_state(up);

	// A UART that is not there reads as all ones.
	if (!(port->flags & UART_PF_BUGGY_UART) && serial_in(up, UART_LSR) == 0xff) {
		printk(KERN_INFO "ttyS%d: LSR safety check engaged!\n", (int)port->line + serial8250_uart_driver.minor - 64);
		return -ENODEV;
	}

	if (port->type == PORT_16850) {
		// Receive and transmit trigger levels.
		serial_out(up, UART_LCR, UART_LCR_EFR_ACCESS);
		// With LCR at the access value, the IER and TX offsets reach other registers. Bit 7 of
		// this value selects which of the two trigger levels the next write sets: clear for
		// receive, set for transmit.
		unsigned fctr = (serial_in(up, UART_IER) & 0x7f) | 0x30;
		serial_out(up, UART_IER, fctr);
		serial_out(up, UART_TX, 0x60);
		serial_out(up, UART_IER, fctr | 0x80);
		serial_out(up, UART_TX, 0x60);
		serial_out(up, UART_LCR, 0);
	}

	if (port->irq) {
		// Does the part raise transmit-ready again after it was seen?
		bool shared = port->irqflags & IRQF_SHARED_LINE;
		// The probe raises transmit-ready on purpose, and this port is not on the chain yet, so a
		// shared line is kept quiet meanwhile.
		if (shared)
			disable_irq_nosync(port->irq);
		spin_lock_irqsave(&port->lock, flags);
		wait_for_xmitr(up, UART_LSR_BOTH_EMPTY);
		serial_out_sync(up, UART_IER, UART_IER_THRI);
		udelay(1);
		unsigned iir1 = serial_in(up, UART_IIR);
		serial_out(up, UART_IER, 0);
		serial_out_sync(up, UART_IER, UART_IER_THRI);
		udelay(1);
		unsigned iir = serial_in(up, UART_IIR);
		serial_out(up, UART_IER, 0);
		spin_unlock_irqrestore(&port->lock, flags);
		if (shared)
			enable_irq(port->irq);
		// Causes 0x02 then 0x01 mean that the second enable raised nothing, so backup_timeout is
		// needed. 0x02 twice is a good part. If the first enable showed nothing either, this test
		// gives no verdict.
		if (!(iir1 & UART_IIR_NO_INT) && (iir & UART_IIR_NO_INT))
			up->quirks |= UART_BUG_THRE;
	}

	if (up->quirks & UART_BUG_THRE) {
		up->timer.function = backup_timeout;
		up->timer.data = (unsigned long)up;
		mod_timer(&up->timer, jiffies + poll_interval(port->timeout) + 200);
	}

	setup_timer(&up->tx_watch, tx_watch, (unsigned long)up);
	// Without an interrupt the timer is the only driver. A nonzero timer.data also tells
	// serial8250_service that a timer is at work, and it then skips its check of data against the
	// interrupt cause.
	if (!port->irq) {
		up->timer.data = (unsigned long)up;
		mod_timer(&up->timer, jiffies + poll_interval(port->timeout));
	} else {
		int ret = chain_link(up);
		if (ret)
			return ret;
	}

	serial_out(up, UART_LCR, UART_LCR_WLEN8);
	spin_lock_irqsave(&port->lock, flags);
	if (port->flags & UART_PF_FOURPORT) {
		if (!port->irq)
			port->mctrl |= TIOCM_OUT1;
	} else if (port->irq) {
		// On PC-style ports OUT2 gates the interrupt line on to the bus, so without it the chain
		// would hear nothing.
		port->mctrl |= TIOCM_OUT2;
	}
	m_set_modem_lines(port, port->mctrl);

	if (!serial8250_skip_txen_test && !(port->flags & UART_PF_NO_TXEN_TEST)) {
		// Parts that raise no transmit-ready at enable are served at once.
		serial_out(up, UART_IER, UART_IER_THRI);
		unsigned lsr = serial_in(up, UART_LSR);
		unsigned iir = serial_in(up, UART_IIR);
		serial_out(up, UART_IER, 0);
		// An empty transmitter that shows no cause right after the enable gets the quirk, and
		// start_tx then sends the first load itself. The other branch clears a verdict from an
		// earlier start.
		if ((lsr & UART_LSR_TEMT) && (iir & UART_IIR_NO_INT))
			up->quirks |= UART_BUG_TXEN;
		else
			up->quirks &= ~UART_BUG_TXEN;
	}
	spin_unlock_irqrestore(&port->lock, flags);

	// The probes may have left causes and status behind; these and the saved flags must not be
	// charged to the first real character.
	clear_rx_state(up);
	up->lsr_saved_flags = 0;
	up->msr_saved_flags = 0;
	// Transmit-ready stays off until start_tx, and modem status until the line settings ask for
	// it.
	up->ier = UART_IER_RLSI | UART_IER_RDI;
	serial_out(up, UART_IER, up->ier);
	if (port->flags & UART_PF_FOURPORT)
		out_8((volatile u8 __iomem *)(isa_io_base + icp_of(port)), 0x80);
	return 0;
}

void m_port_shutdown(struct uart_port *port)
{
	struct serial8250_port *up = to_8250(port);
	unsigned long flags;
	// Clearing the software copy as well makes a tx_watch that is still pending find the
	// transmitter off and not set itself again.
	up->ier = 0;
	serial_out(up, UART_IER, 0);

	spin_lock_irqsave(&port->lock, flags);
	if (port->flags & UART_PF_FOURPORT) {
		(void)in_8((volatile u8 __iomem *)(isa_io_base + icp_of(port)));
		port->mctrl |= TIOCM_OUT1;
	} else {
		port->mctrl &= ~TIOCM_OUT2;
	}
	m_set_modem_lines(port, port->mctrl);
	spin_unlock_irqrestore(&port->lock, flags);

	// A break left on would hold the line after the port is closed.
	serial_out(up, UART_LCR, serial_in(up, UART_LCR) & ~UART_LCR_SBC);
	serial8250_clear_fifos(up);
	if (port->type == PORT_RSA && port->uartclk == SERIAL8250_RSA_BAUD_CLOCK)
		serial8250_disable_rsa(up);
	(void)serial_in(up, UART_RX);

	// Waits for running callbacks, which take the port lock, so it must come after that lock is
	// released. The interrupt chain is left only after the timers are gone.
	del_timer_sync(&up->timer);
	if (up->tx_watch.function)
		del_timer_sync(&up->tx_watch);
	// Start-up installs backup_timeout only for the THRE quirk, so plain polling is restored here
	// for a later start without an interrupt.
	up->timer.function = serial8250_timeout;
	if (port->irq)
		chain_leave(up);
}

void m_apply_termios(struct uart_port *port, struct termios *termios, struct termios *old)
{
	if (port->set_termios)
		port->set_termios(port, termios, old);
	else
		serial8250_do_set_termios(port, termios, old);
}

void m_ldisc_changed(struct uart_port *port)
{
	struct tty *tty = port->state ? port->state->port.tty : nullptr;
	if ((int)port->line >= serial8250_uart_driver.nr || !tty || !tty->termios)
		return;
	if (tty->termios->c_line == N_PPS) {
		// The flag keeps modem-status interrupts on through later line-setting changes, even with
		// CLOCAL set. Leaving the discipline clears only the flag; the interrupt bit is worked out
		// again at the next change of settings.
		port->flags |= UART_PF_HARDPPS_CD;
		m_enable_modem_status(port);
	} else {
		port->flags &= ~UART_PF_HARDPPS_CD;
	}
}

void m_power_state(struct uart_port *port, unsigned int state, unsigned int old)
{
	if (port->pm)
		port->pm(port, state, old);
	else
		serial8250_do_pm(port, state, old);
}

int m_poll_begin(struct uart_port *port, unsigned int *saved)
{
	struct serial8250_port *up = to_8250(port);
	*saved = serial_in(up, UART_IER);
	// Masks the port's interrupts while it is polled, but keeps the unit-enable bit on parts that
	// have it in this register, as clearing it would switch the UART off. The saved value must be
	// handed back to m_poll_end.
	serial_out(up, UART_IER, (up->capabilities & UART_CAP_UUE) ? UART_IER_UUE : 0);
	return 0;
}

void m_poll_end(struct uart_port *port, unsigned int saved)
{
	struct serial8250_port *up = to_8250(port);
	wait_for_xmitr(up, UART_LSR_BOTH_EMPTY);
	serial_out(up, UART_IER, saved);
	// The changes were cleared in the hardware when the status was read, so no interrupt will
	// report them; they are handled here.
	if (up->msr_saved_flags)
		check_modem_status(up);
}

void m_poll_step(struct uart_port *port, unsigned int what)
{
	struct serial8250_port *up = to_8250(port);
	unsigned int lsr = serial_in(up, UART_LSR);
	if ((what & UART_POLL_RX) && (lsr & UART_LSR_DR))
		lsr = receive_chars(up, lsr);
	else
		up->lsr_saved_flags |= lsr & UART_LSR_BRK_ERROR_BITS;
	if (what & UART_POLL_MSR)
		check_modem_status(up);
	if ((what & UART_POLL_TX) && (lsr & UART_LSR_THRE) && port->state) {
		struct uart_ring *xmit = &port->state->xmit;
		if (xmit->buf && !uart_ring_empty(xmit)) {
			send_one(up, xmit);
			port->icount.tx++;
		}
	}
}

// m_poll_step(UART_POLL_TX)'s steps in one call: a status read and at most
// one byte each, while each sends one.
int m_poll_tx_run(struct uart_port *port, int max)
{
	struct serial8250_port *up = to_8250(port);
	struct uart_ring *xmit = port->state ? &port->state->xmit : nullptr;
	if (!xmit || !xmit->buf)
		return 0;
	int sent = 0;
	while (sent < max && !uart_ring_empty(xmit)) {
		// The status is read before each byte, so unlike transmit_chars this does not assume room
		// for a full load. It stops at the first busy status and returns the number sent, possibly
		// 0.
		unsigned int lsr = serial_in(up, UART_LSR);
		up->lsr_saved_flags |= lsr & UART_LSR_BRK_ERROR_BITS;
		if (!(lsr & UART_LSR_THRE))
			break;
		send_one(up, xmit);
		sent++;
	}
	port->icount.tx += (u32)sent;
	return sent;
}

int m_poll_cts_blocked(struct uart_port *port)
{
	struct serial8250_port *up = to_8250(port);
	unsigned int msr = serial_in(up, UART_MSR);
	up->msr_saved_flags |= msr & UART_MSR_ANY_DELTA;
	// Returns 1 while CTS is off. The change bits this read consumed were saved for the next
	// check_modem_status.
	return !(msr & UART_MSR_CTS);
}

} // namespace

extern "C" {

const struct uart_port_methods serial8250_methods = {
	.tx_idle = m_tx_idle,
	.set_modem_lines = m_set_modem_lines,
	.get_modem_lines = m_get_modem_lines,
	.stop_transmit = m_stop_transmit,
	.start_transmit = m_start_transmit,
	.send_flow_char = nullptr,
	.stop_receive = m_stop_receive,
	.enable_modem_status = m_enable_modem_status,
	.set_break = m_set_break,
	.port_startup = m_port_startup,
	.port_shutdown = m_port_shutdown,
	.flush_transmit = nullptr,
	.apply_termios = m_apply_termios,
	.ldisc_changed = m_ldisc_changed,
	.power_state = m_power_state,
	.set_wakeup = nullptr,
	.poll_begin = m_poll_begin,
	.poll_end = m_poll_end,
	.poll_step = m_poll_step,
	.poll_tx_run = m_poll_tx_run,
	.poll_cts_blocked = m_poll_cts_blocked,
	.console_options = nullptr,
	.type_name = serial8250_type_name,
	.release_resources = serial8250_release_resources,
	.request_resources = serial8250_request_resources,
	.configure = serial8250_configure,
	.verify_config = serial8250_verify_config,
	.port_ioctl = nullptr,
};

void serial8250_service(struct serial8250_port *up, unsigned int iir)
{
	struct uart_port *p = &up->port;
	unsigned long flags;
	spin_lock_irqsave(&p->lock, flags);
	unsigned int lsr = serial_in(up, UART_LSR);
	// Some parts show data before they raise its interrupt, or raise it
	// with nothing to read: trust the interrupt while it is the only driver.
	if (!serial8250_skip_rdi_check && !up->timer.data) {
		// Receive data, line status and receive timeout causes all carry this bit. With cause 0x02
		// and data ready, the byte is left for its own interrupt; with cause 0x04 and no data, a
		// dummy read clears the interrupt.
		if ((lsr & UART_LSR_DR) && !(iir & UART_IIR_RDI))
			lsr &= ~UART_LSR_DR;
		else if (!(lsr & UART_LSR_DR) && (iir & UART_IIR_RDI))
			(void)serial_in(up, UART_RX);
	}
	if (lsr & (UART_LSR_DR | UART_LSR_BI)) {
		lsr = receive_chars(up, lsr);
		const struct uart_direct_hooks *hooks = port_hooks(up);
		struct tty *tty = port_tty(up);
		// The lock is dropped because the receiving side may write back to this port and need it.
		// Local interrupts stay off, since only the final unlock restores them.
		spin_unlock(&p->lock);
		if (hooks) {
			if (hooks->rx_push)
				hooks->rx_push(p);
		} else if (tty) {
			tty_flip_buffer_push(tty);
		}
		spin_lock(&p->lock);
	}
	check_modem_status(up);
	if (lsr & UART_LSR_THRE)
		transmit_chars(up);
	spin_unlock_irqrestore(&p->lock, flags);
}

int serial8250_irq_handler(int irq, void *dev_id)
{
	auto *i = (struct serial8250_irq_chain *)dev_id;
	int handled = 0;
	unsigned passes = 0;
	spin_lock(&i->lock);
	// end marks the first idle port since the last activity, and any activity clears it. The walk
	// stops only after a full turn in which every port was idle. With A busy and B idle, end
	// becomes B; A is asked again, and if it is idle the walk ends at B.
	struct list_head *l = i->head, *end = nullptr;
	if (!l) {
		spin_unlock(&i->lock);
		return IRQ_NONE;
	}
	do {
		auto *up = container_of(l, struct serial8250_port, list);
		unsigned int iir = serial_in(up, UART_IIR);
		if (!(iir & UART_IIR_NO_INT)) {
			serial8250_service(up, iir);
			handled = 1;
			end = nullptr;
		} else if (up->port.iotype == UART_IO_DWAPB && (iir & 7) == UART_IIR_BUSY) {
			// Busy detect: reading the status clears it, then LCR again.
			if (up->port.private_data)
				(void)in_le32((volatile u32 __iomem *)up->port.private_data);
			serial_out(up, UART_LCR, up->lcr);
			handled = 1;
			end = nullptr;
		} else if (!end) {
			end = l;
		}
		l = l->next;
		// A port that never goes idle would keep the processor here forever. The 257th return to
		// the head gives up, with a rate-limited message.
		if (l == i->head && ++passes > PASS_LIMIT) {
			if (__ratelimit(&too_much_work))
				printk(KERN_ERR "serial8250: too much work for irq%d\n", irq);
			break;
		}
	} while (l != end);
	spin_unlock(&i->lock);
	return handled ? IRQ_HANDLED : IRQ_NONE;
}

void serial8250_timeout(unsigned long data)
{
	auto *up = (struct serial8250_port *)data;
	unsigned int iir = serial_in(up, UART_IIR);
	if (!(iir & UART_IIR_NO_INT))
		serial8250_service(up, iir);
	mod_timer(&up->timer, jiffies + poll_interval(up->port.timeout));
}

void serial8250_do_set_termios(struct uart_port *port, struct termios *termios, struct termios *old)
{
	struct serial8250_port *up = to_8250(port);
	unsigned char cval;
	// 8N1 comes out as 0x03, and seven bits with even parity as 0x02 + 0x08 + 0x10 = 0x1a.
	switch (termios->c_cflag & CSIZE) {
	case CS5:
		cval = 0x00;
		break;
	case CS6:
		cval = 0x01;
		break;
	case CS7:
		cval = 0x02;
		break;
	default:
		cval = 0x03;
		break;
	}
	if (termios->c_cflag & CSTOPB)
		cval |= UART_LCR_STOP;
	if (termios->c_cflag & PARENB) {
		cval |= UART_LCR_PARITY;
		if (!(termios->c_cflag & PARODD))
			cval |= UART_LCR_EPAR;
	}
	if (termios->c_cflag & CMSPAR)
		cval |= UART_LCR_SPAR;

	unsigned int baud = uart_get_baud_rate(port, termios, old, port->uartclk / 16 / 0xffff, port->uartclk / 16);
	unsigned int quot;
	if ((port->flags & UART_PF_MAGIC_MULTIPLIER) && baud == port->uartclk / 4)
		quot = 0x8001;
	else if ((port->flags & UART_PF_MAGIC_MULTIPLIER) && baud == port->uartclk / 8)
		quot = 0x8002;
	else
		quot = uart_get_divisor(port, baud);
	// These parts cannot take a divisor whose low byte is zero, so 0x100 becomes 0x101 at the cost
	// of a slight rate error.
	if ((up->quirks & UART_BUG_QUOT) && (quot & 0xff) == 0)
		quot++;

	unsigned char fcr = 0;
	// Below 2400 baud only the enable bit is set, giving the lowest receive trigger, so slow input
	// is not held back while a FIFO fills.
	if ((up->capabilities & UART_CAP_FIFO) && port->fifosize > 1)
		fcr = baud < 2400 ? UART_FCR_ENABLE_FIFO : serial8250_types[port->type].fcr;

	if ((up->capabilities & UART_CAP_AFE) && port->fifosize >= 32) {
		// Only the software copy changes here; m_set_modem_lines writes it to the part further
		// down.
		up->mcr &= ~UART_MCR_AFE;
		if (termios->c_cflag & CRTSCTS)
			up->mcr |= UART_MCR_AFE;
	}

	unsigned long flags;
	spin_lock_irqsave(&port->lock, flags);
	uart_update_timeout(port, termios->c_cflag, baud);

	// receive_chars uses two masks. This one strips error bits nobody asked for, so the character
	// passes as normal; ignore_status_mask drops the whole character. With CREAD off, data-ready
	// itself is in the second mask, so every received character is dropped.
	port->read_status_mask = UART_LSR_OE | UART_LSR_THRE | UART_LSR_DR;
	if (termios->c_iflag & INPCK)
		port->read_status_mask |= UART_LSR_FE | UART_LSR_PE;
	if (termios->c_iflag & (BRKINT | PARMRK))
		port->read_status_mask |= UART_LSR_BI;
	port->ignore_status_mask = 0;
	if (termios->c_iflag & IGNPAR)
		port->ignore_status_mask |= UART_LSR_PE | UART_LSR_FE;
	if (termios->c_iflag & IGNBRK) {
		port->ignore_status_mask |= UART_LSR_BI;
		// With parity errors ignored too, overruns are of no interest.
		if (termios->c_iflag & IGNPAR)
			port->ignore_status_mask |= UART_LSR_OE;
	}
	if (!(termios->c_cflag & CREAD))
		port->ignore_status_mask |= UART_LSR_DR;

	// Modem-status interrupts are needed for pulse timing on DCD, for CTS flow control, or to
	// watch the carrier when CLOCAL is off.
	up->ier &= ~UART_IER_MSI;
	if (!(up->quirks & UART_BUG_NOMSR) &&
	    ((port->flags & UART_PF_HARDPPS_CD) || (termios->c_cflag & CRTSCTS) || !(termios->c_cflag & CLOCAL)))
		up->ier |= UART_IER_MSI;
	if (up->capabilities & UART_CAP_UUE)
		up->ier |= UART_IER_UUE | UART_IER_SLEEP;
	serial_out(up, UART_IER, up->ier);

	if (up->capabilities & UART_CAP_EFR) {
		serial_out(up, UART_LCR, UART_LCR_EFR_ACCESS);
		serial_out(up, UART_EFR, (termios->c_cflag & CRTSCTS) ? UART_EFR_CTS : 0);
	}

	// While the divisor latch bit is set, the first two offsets reach the divisor instead of data
	// and interrupt enable, so the lock must cover the whole sequence. A divisor of 384 is written
	// as 0x80 low and 0x01 high.
	serial_out(up, UART_LCR, (up->capabilities & UART_CAP_NS_BANKS) ? UART_LCR_NS_BANK : cval | UART_LCR_DLAB);
	serial_out(up, UART_DLL, quot & 0xff);
	serial_out(up, UART_DLM, (quot >> 8) & 0xff);
	if (port->type == PORT_16750)
		serial_out(up, UART_FCR, fcr); // the 64-byte mode is set under DLAB
	serial_out(up, UART_LCR, cval);
	// m_set_break and the busy-detect branch of the interrupt handler write this copy back, so it
	// must match the part.
	up->lcr = cval;
	if (port->type != PORT_16750) {
		// The FIFO is enabled on its own first, since the other bits of this register take effect
		// only with the enable bit set.
		if (fcr & UART_FCR_ENABLE_FIFO)
			serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
		serial_out(up, UART_FCR, fcr);
	}
	m_set_modem_lines(port, port->mctrl);
	spin_unlock_irqrestore(&port->lock, flags);

	// Writes back the rate actually chosen. A requested rate of zero means hang up and is left as
	// it is.
	if (tty_termios_baud_rate(termios))
		tty_termios_encode_baud_rate(termios, baud, baud);
}

void serial8250_do_pm(struct uart_port *port, unsigned int state, unsigned int)
{
	struct serial8250_port *up = to_8250(port);
	if (!(up->capabilities & UART_CAP_SLEEP))
		return;
	// On these parts the sleep bit is writable only while the enhanced bit is set, so EFR is
	// opened before the write and closed after it.
	if (up->capabilities & UART_CAP_EFR) {
		serial_out(up, UART_LCR, UART_LCR_EFR_ACCESS);
		serial_out(up, UART_EFR, UART_EFR_ECB);
		serial_out(up, UART_LCR, 0);
	}
	serial_out(up, UART_IER, state != 0 ? UART_IER_SLEEP : 0);
	if (up->capabilities & UART_CAP_EFR) {
		serial_out(up, UART_LCR, UART_LCR_EFR_ACCESS);
		serial_out(up, UART_EFR, 0);
		serial_out(up, UART_LCR, 0);
	}
}

}

EXPORT_SYMBOL(serial8250_do_set_termios);
EXPORT_SYMBOL(serial8250_do_pm);
