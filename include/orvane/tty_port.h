// include/orvane/tty_port.h: the per-line state a hardware terminal driver
// keeps apart from any open instance, and the shared modem-line open,
// close and hang-up logic over a small method table.
#pragma once
#include <orvane/types.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>

extern "C" {
struct tty;
struct file;
struct tty_port;

// Every method is optional.
struct tty_port_methods {
	int (*carrier_raised)(struct tty_port *port); // non-zero: carrier present
	void (*dtr_rts)(struct tty_port *port, int raise);
	void (*shutdown)(struct tty_port *port);
	void (*drop)(struct tty_port *port); // a close left the port open
	int (*activate)(struct tty_port *port, struct tty *tty);
};

struct tty_port {
	struct tty *tty; // attached instance, referenced
	const struct tty_port_methods *ops;
	spinlock_t lock; // tty, count, blocked_open; interrupt-saving
	int blocked_open;
	int count;
	struct waitqueue_head open_wait;
	struct waitqueue_head close_wait;
	struct waitqueue_head delta_msr_wait;
	unsigned long flags;
	struct mutex mutex; // hardware start-up and shut-down
	unsigned char *xmit_buf;
	unsigned int close_delay;  // ticks
	unsigned int closing_wait; // ticks; TTY_PORT_CLOSING_WAIT_NONE: do not wait
	int drain_delay;
};
}

// Port flag bits; the serial core adds its own.
#define PORTB_HUP_NOTIFY 0 // a blocked open cut by a hang-up returns -EAGAIN
#define PORTB_CLOSING 27
#define PORTB_NORMAL_ACTIVE 29
#define PORTB_INITIALIZED 31

#define TTY_PORT_CLOSE_DELAY 500
#define TTY_PORT_CLOSING_WAIT 30000
#define TTY_PORT_CLOSING_WAIT_NONE 65535

extern "C" {
void tty_port_init(struct tty_port *port);
int tty_port_alloc_xmit_buf(struct tty_port *port);
void tty_port_free_xmit_buf(struct tty_port *port);
struct tty *tty_port_tty_get(struct tty_port *port);
void tty_port_tty_set(struct tty_port *port, struct tty *tty);
int tty_port_carrier_raised(struct tty_port *port);
void tty_port_raise_dtr_rts(struct tty_port *port);
void tty_port_lower_dtr_rts(struct tty_port *port);
void tty_port_stop_hw(struct tty_port *port);
void tty_port_hangup(struct tty_port *port);
int tty_port_open(struct tty_port *port, struct tty *tty, struct file *filp);
int tty_port_block_til_ready(struct tty_port *port, struct tty *tty, struct file *filp);
// 1 when the caller must shut the line down.
int tty_port_close_start(struct tty_port *port, struct tty *tty, struct file *filp);
void tty_port_close_end(struct tty_port *port, struct tty *tty);
void tty_port_close(struct tty_port *port, struct tty *tty, struct file *filp);
}
