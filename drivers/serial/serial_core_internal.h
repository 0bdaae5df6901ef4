// drivers/serial/serial_core_internal.h: what the serial core's files share
// among themselves: the port mutex, the terminal methods, the ring copy and
// the line start-up and shut-down.
#pragma once
#include <orvane/serial_core.h>

extern "C" {
struct file_operations;

// Taken before any line mutex, by port add and removal.
extern struct mutex uart_port_mutex;
extern const struct tty_driver_methods uart_tty_methods;
extern const struct file_operations uart_proc_fops;

// Copies as much as fits, in at most two pieces; the port lock is held.
int uart_ring_copy(struct uart_ring *ring, const unsigned char *buf, int count);
// Starts the line's hardware; init also programs the terminal's settings.
int uart_line_startup(struct tty *tty, struct uart_port_state *state, int init);
// Stops it and frees the ring the line owns; tty may be null.
void uart_line_shutdown(struct tty *tty, struct uart_port_state *state);
// The terminal's termios to the hardware (nothing without a terminal).
void uart_line_change_speed(struct tty *tty, struct uart_port_state *state, struct termios *old);
// mctrl = (mctrl & ~clear) | set, written when it changed.
void uart_update_mctrl(struct uart_port *port, unsigned int set, unsigned int clear);
void uart_write_wakeup_action(unsigned long data);
}

static inline void uart_set_mctrl(struct uart_port *port, unsigned int set) { uart_update_mctrl(port, set, 0); }
static inline void uart_clear_mctrl(struct uart_port *port, unsigned int clear) { uart_update_mctrl(port, 0, clear); }
