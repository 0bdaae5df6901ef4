/*
 * Ties a serial8250_port to a uart_model, so that the driver's register accesses land in the
 * model. The constructor enters the pair in a map keyed by the port's address, the accessors look
 * the model up there on each access, and the destructor takes the entry out. The line record comes
 * from a driver really registered with the serial core; attach_tty adds a terminal on top.
 * Teardown stops timers and queued work before it frees the memory they use.
 */
#include "s8250_port.h"
#include <cstdlib>
#include <cstring>
#include <orvane/tty_flip.h>
#include <orvane/workqueue.h>
#include <orvane/tty_ldisc.h>
#include <orvane/bottom_half.h>
#include <orvane/interrupt.h>
#include <cstdio>

namespace {
std::map<const uart_port *, uart_model *> models;
unsigned int model_in(struct uart_port *p, int offset) { return models.at(p)->read(offset); }
void model_out(struct uart_port *p, int offset, int value) { models.at(p)->write(offset, (uint8_t)value); }
}

s8250_harness::s8250_harness(uart_model::kind k) : model(k)
{
	models[&up.port] = &model;
	uart_port &p = up.port;
	spin_lock_init(&p.lock);
	p.iotype = UART_IO_CUSTOM;
	p.serial_in = model_in;
	p.serial_out = model_out;
	p.uartclk = 1843200;
	p.membase = (unsigned char *)0x1000; // an address, never dereferenced
	p.ops = &serial8250_methods;
	up.cur_iotype = UART_IO_CUSTOM;
	up.mcr_mask = 0xff;
	init_timer_key(&up.timer, "test", nullptr);
	up.timer.function = serial8250_timeout;
	state.xmit.buf = ring;
	p.state = &state;
	state.uart_port = &p;
}

s8250_harness::~s8250_harness()
{
	del_timer_sync(&up.timer);
	// up starts zeroed, so a null function means this timer was not set up and there is nothing to
	// stop.
	if (up.tx_watch.function)
		del_timer_sync(&up.tx_watch);
	models.erase(&up.port);
	run_softirqs();
	writers.stop();
	state.port.tty = nullptr;
	if (tt) {
		cancel_delayed_work_sync(&tt->buf.work);
		cancel_work_sync(&tt->hangup_work);
		cancel_work_sync(&tt->SAK_work);
		tty_ldisc_release_ref(tt->ldisc);
	}
	free(chunk);
	if (tt) {
		free(tt->termios);
		free(tt);
	}
	// The ring is an array inside the harness; the pointer is cleared so that unregistering the
	// driver cannot reach it.
	state.xmit.buf = nullptr;
	uart_unregister_driver(&line_driver);
}

// Runs from the initializer of the member state, so line_driver and driver_name have to be
// declared before it.
uart_port_state &s8250_harness::register_line(uart_driver &d, char *name)
{
	static bool softirqs_ready;
	if (!softirqs_ready) {
		softirqs_ready = true;
		softirq_boot_init(); // write wake-ups run as tasklets, here and now
		softirq_preemption = 0;
	}
	static int made;
	snprintf(name, 16, "s8250h%d", made++);
	d.driver_name = name;
	d.dev_name = "ttyH";
	d.nr = 1;
	EXPECT_EQ(uart_register_driver(&d), 0);
	return d.state[0];
}

void s8250_harness::run_softirqs()
{
	local_bh_disable();
	local_bh_enable();
}

void s8250_harness::attach_tty()
{
	static bool disc_registered = tty_register_ldisc(N_TTY, &tty_ldisc_N_TTY) == 0;
	EXPECT_TRUE(disc_registered);
	tt = (tty *)calloc(1, sizeof(tty));
	tty_instance_init(tt, line_driver.tty_driver, 0);
	tt->termios = (termios *)calloc(1, sizeof(termios));
	tt->termios->c_cflag = CS8 | 0x0d; // 9600 baud
	// One allocation holds 1024 characters and, behind them, one flag byte for each.
	chunk = (tty_buffer *)calloc(1, sizeof(tty_buffer) + 2 * 1024);
	chunk->size = 1024;
	chunk->char_buf_ptr = (unsigned char *)chunk->data;
	chunk->flag_buf_ptr = (char *)chunk->data + 1024;
	tt->buf.head = tt->buf.tail = chunk;
	writers.watch(&tt->write_wait);
	state.port.tty = tt;
}

bool s8250_harness::pushed() const
{
	// Bit 0 of the work's data is its pending bit.
	return (tt->buf.work.work.data & 1) && chunk->commit == chunk->used;
}

std::string s8250_harness::rx_chars() const { return std::string((const char *)chunk->char_buf_ptr, chunk->used); }

std::string s8250_harness::rx_flags() const
{
	std::string s;
	for (int i = 0; i < chunk->used; i++)
		s += (char)('0' + chunk->flag_buf_ptr[i]);
	return s;
}

void s8250_harness::as_16550a()
{
	up.port.type = PORT_16550A;
	up.port.fifosize = 16;
	up.capabilities = UART_CAP_FIFO;
	up.tx_loadsz = 16;
}

void s8250_harness::set_termios(u32 cflag, u32 iflag)
{
	tios = {};
	tios.c_cflag = cflag;
	tios.c_iflag = iflag;
	serial8250_do_set_termios(&up.port, &tios, nullptr);
}

void s8250_harness::queue(const std::string &bytes)
{
	for (char c : bytes) {
		// Nothing checks for a full ring: more than UART_XMIT_SIZE - 1 waiting bytes would make it
		// look empty or overwrite it.
		ring[state.xmit.head] = (unsigned char)c;
		state.xmit.head = (state.xmit.head + 1) & UART_XMIT_MASK;
	}
}

// iir_value() only peeks; a read of register 2 would clear a pending transmit-ready interrupt
// first.
void s8250_harness::service() { serial8250_service(&up, model.iir_value()); }
