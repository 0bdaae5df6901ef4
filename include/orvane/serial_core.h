// include/orvane/serial_core.h: the serial core between the terminal layer
// and UART hardware drivers: the driver, port and per-line records, the
// port methods a hardware driver fills in, the transmit ring, the direct
// hooks of loadable code, the polled drivers with their console and direct
// port access, and the helpers a driver's interrupt path calls.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/list.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/interrupt.h>
#include <orvane/console.h>
#include <orvane/termios.h>
#include <orvane/tty.h>
#include <orvane/tty_port.h>

// Register access styles (uart_port iotype). Styles below UART_IO_MEM are
// port I/O everywhere; the others count as memory ("mmio").
#define UART_IO_PORT 0
#define UART_IO_HUB6 1
#define UART_IO_MEM 2
#define UART_IO_MEM32 3   // 32-bit little-endian memory
#define UART_IO_RESERVED 4 // served as port I/O
#define UART_IO_TSI 5
#define UART_IO_DWAPB 6
#define UART_IO_RM9000 7  // served like UART_IO_MEM32, never matches
#define UART_IO_CUSTOM 8  // accessors come with the port and stay

// Port flags (uart_port flags).
#define UART_PF_FOURPORT (1u << 1)
#define UART_PF_SAK (1u << 2)
#define UART_PF_SPD_HI (1u << 4)          // 38400 means 57600
#define UART_PF_SPD_VHI (1u << 5)         // 38400 means 115200
#define UART_PF_SPD_SHI (1u << 12)        // 38400 means 230400
#define UART_PF_SPD_WARP (UART_PF_SPD_HI | UART_PF_SPD_SHI) // 460800
#define UART_PF_SPD_CUST (UART_PF_SPD_HI | UART_PF_SPD_VHI) // custom divisor
#define UART_PF_SPD_MASK (UART_PF_SPD_HI | UART_PF_SPD_VHI | UART_PF_SPD_SHI)
#define UART_PF_SKIP_TEST (1u << 6)
#define UART_PF_AUTO_IRQ (1u << 7)
#define UART_PF_HARDPPS_CD (1u << 11)
#define UART_PF_LOW_LATENCY (1u << 13)
#define UART_PF_BUGGY_UART (1u << 14)
#define UART_PF_NO_TXEN_TEST (1u << 15)
#define UART_PF_MAGIC_MULTIPLIER (1u << 16)
#define UART_PF_CONS_FLOW (1u << 23)
#define UART_PF_SHARE_IRQ (1u << 24)
#define UART_PF_IN_USE (1u << 25)  // held by terminal opens
#define UART_PF_DIRECT (1u << 26)  // claimed for direct access
#define UART_PF_FIXED_TYPE (1u << 27)
#define UART_PF_BOOT_AUTOCONF (1u << 28)
#define UART_PF_FIXED_PORT (1u << 29)
#define UART_PF_DEAD (1u << 30)
#define UART_PF_IOREMAP (1u << 31)
// What the serial-information ioctl lets a user, and an administrator, change.
#define UART_PF_USR_MASK 0x3030u
#define UART_PF_CHANGE_MASK 0x17FFFu

// The serial core's bits in the tty_port flags (beside PORTB_INITIALIZED
// and PORTB_NORMAL_ACTIVE).
#define UART_PORTB_SUSPENDED 30
#define UART_PORTB_CTS_FLOW 26
#define UART_PORTB_CHECK_CD 25

// The line state's flags word.
#define UART_STATE_TASKLET 0x1u     // the write-wakeup tasklet is set up
#define UART_STATE_FOREIGN_BUF 0x2u // the ring buffer is not the line's: never freed

// What the configure method probes, and what a polled step services.
#define UART_CONFIG_TYPE 0x1
#define UART_CONFIG_IRQ 0x2
#define UART_POLL_RX 0x1
#define UART_POLL_TX 0x2
#define UART_POLL_MSR 0x4

// Power states.
#define UART_PM_ON 0
#define UART_PM_OFF 3

// The transmit ring: one page, at most UART_XMIT_SIZE - 1 bytes pending.
#define UART_XMIT_SIZE 4096
#define UART_XMIT_MASK (UART_XMIT_SIZE - 1)

// The serial ioctls, in this platform's numbering.
#ifndef TIOCGSERIAL
#define TIOCGSERIAL 0x541Eu
#endif
#ifndef TIOCSSERIAL
#define TIOCSSERIAL 0x541Fu
#endif
#ifndef TIOCSERCONFIG
#define TIOCSERCONFIG 0x5453u
#endif
#ifndef TIOCSERGWILD
#define TIOCSERGWILD 0x5454u
#endif
#ifndef TIOCSERSWILD
#define TIOCSERSWILD 0x5455u
#endif
#ifndef TIOCSERGETLSR
#define TIOCSERGETLSR 0x5459u
#endif
#ifndef TIOCMIWAIT
#define TIOCMIWAIT 0x545Cu
#endif
#ifndef TIOCSER_TEMT
#define TIOCSER_TEMT 0x01u // TIOCSERGETLSR: the transmitter is empty
#endif

// Termios bits the serial core and its drivers read that the terminal
// headers do not carry.
#ifndef IXOFF
#define IXOFF 0x400u
#endif
#ifndef CSTOPB
#define CSTOPB 0x400u
#endif
#ifndef PARODD
#define PARODD 0x2000u
#endif
#ifndef CMSPAR
#define CMSPAR 0x40000000u
#endif
#ifndef CRTSCTS
#define CRTSCTS 0x80000000u
#endif

extern "C" {
struct module;
struct device;
struct uart_port;
struct uart_port_state;

// The serial information record of TIOCGSERIAL and TIOCSSERIAL.
struct uart_serial_info {
	s32 type;
	s32 line;
	u32 port;
	s32 irq;
	s32 flags;
	s32 xmit_fifo_size;
	s32 custom_divisor;
	s32 baud_base;
	u16 close_delay;    // hundredths of a second
	u8 io_type;
	u8 reserved_char;
	s32 hub6;
	u16 closing_wait;   // hundredths of a second; 65535: do not wait
	u16 closing_wait2;
	u32 iomem_base;
	u16 iomem_reg_shift;
	u16 reserved16;
	u32 port_high;
	u32 iomap_base;
};
static_assert(sizeof(struct uart_serial_info) == 60);
static_assert(__builtin_offsetof(struct uart_serial_info, close_delay) == 32);
static_assert(__builtin_offsetof(struct uart_serial_info, io_type) == 34);
static_assert(__builtin_offsetof(struct uart_serial_info, hub6) == 36);
static_assert(__builtin_offsetof(struct uart_serial_info, closing_wait) == 40);
static_assert(__builtin_offsetof(struct uart_serial_info, iomem_base) == 44);
static_assert(__builtin_offsetof(struct uart_serial_info, iomem_reg_shift) == 48);
static_assert(__builtin_offsetof(struct uart_serial_info, port_high) == 52);
static_assert(__builtin_offsetof(struct uart_serial_info, iomap_base) == 56);

// A port's line counters.
struct uart_icount {
	u32 cts;
	u32 dsr;
	u32 rng;
	u32 dcd;
	u32 rx;
	u32 tx;
	u32 frame;
	u32 overrun;
	u32 parity;
	u32 brk;
	u32 buf_overrun;
};

// The transmit ring; head and tail move under the port lock.
struct uart_ring {
	unsigned char *buf;
	int head; // the writer's end
	int tail; // the transmitter's end
};

static inline int uart_ring_pending(const struct uart_ring *r) { return (r->head - r->tail) & UART_XMIT_MASK; }
static inline int uart_ring_room(const struct uart_ring *r) { return (r->tail - r->head - 1) & UART_XMIT_MASK; }
static inline int uart_ring_empty(const struct uart_ring *r) { return r->head == r->tail; }

// What a hardware driver does for the core. Slots marked optional may be
// empty; the core calls the others without checking.
struct uart_port_methods {
	unsigned int (*tx_idle)(struct uart_port *port); // 1: transmitter empty
	void (*set_modem_lines)(struct uart_port *port, unsigned int mctrl);
	unsigned int (*get_modem_lines)(struct uart_port *port); // TIOCM_CTS, _CAR, _RNG, _DSR
	void (*stop_transmit)(struct uart_port *port);
	void (*start_transmit)(struct uart_port *port);
	void (*send_flow_char)(struct uart_port *port, char ch); // optional
	void (*stop_receive)(struct uart_port *port);
	void (*enable_modem_status)(struct uart_port *port);
	void (*set_break)(struct uart_port *port, int state); // -1 on, 0 off
	int (*port_startup)(struct uart_port *port);
	void (*port_shutdown)(struct uart_port *port);
	void (*flush_transmit)(struct uart_port *port); // optional
	void (*apply_termios)(struct uart_port *port, struct termios *termios, struct termios *old);
	void (*ldisc_changed)(struct uart_port *port);                                   // optional
	void (*power_state)(struct uart_port *port, unsigned int state, unsigned int old); // optional
	int (*set_wakeup)(struct uart_port *port, unsigned int on);                        // optional
	int (*poll_begin)(struct uart_port *port, unsigned int *saved); // 0: go on
	void (*poll_end)(struct uart_port *port, unsigned int saved);
	void (*poll_step)(struct uart_port *port, unsigned int what); // UART_POLL_*
	// optional: transmit steps, each one poll_step(UART_POLL_TX) would make, while
	// each sends a byte and at most max; the bytes sent (fewer than max: a step
	// sent nothing)
	int (*poll_tx_run)(struct uart_port *port, int max);
	int (*poll_cts_blocked)(struct uart_port *port);
	int (*console_options)(struct uart_port *port, int *baud, int *parity, int *bits, int *flow); // optional
	const char *(*type_name)(struct uart_port *port);
	void (*release_resources)(struct uart_port *port);
	int (*request_resources)(struct uart_port *port);
	void (*configure)(struct uart_port *port, int what); // UART_CONFIG_*
	int (*verify_config)(struct uart_port *port, struct uart_serial_info *info);
	int (*port_ioctl)(struct uart_port *port, unsigned int cmd, unsigned long arg); // optional
};

// One UART; a driver embeds it at the start of its own port record.
struct uart_port {
	spinlock_t lock; // interrupt-saving; ring and registers
	unsigned long iobase;
	unsigned char __iomem *membase;
	unsigned int (*serial_in)(struct uart_port *port, int offset);
	void (*serial_out)(struct uart_port *port, int offset, int value);
	void (*set_termios)(struct uart_port *port, struct termios *termios, struct termios *old);
	void (*pm)(struct uart_port *port, unsigned int state, unsigned int old);
	unsigned int irq; // 0: no interrupt, timer-driven
	unsigned long irqflags;
	unsigned int uartclk; // Hz, baud base times 16
	unsigned int fifosize;
	u8 x_char; // flow-control character to send, 0 for none
	u8 regshift;
	u8 iotype; // UART_IO_*
	unsigned int read_status_mask;
	unsigned int ignore_status_mask;
	struct uart_port_state *state;
	struct uart_icount icount;
	struct console *cons;
	unsigned long sysrq; // tick deadline of the SysRq window, 0 for none
	u32 flags;           // UART_PF_*
	unsigned int mctrl;  // requested modem outputs (TIOCM_DTR, _RTS, _OUT1, _OUT2, _LOOP)
	unsigned int timeout; // ticks to send a full FIFO
	unsigned int type;    // 0: unknown
	const struct uart_port_methods *ops;
	unsigned int custom_divisor;
	unsigned int line;
	phys_addr_t mapbase;
	struct device *dev;
	u8 hub6;
	u8 suspended;
	void *private_data;
};

// What loadable code installs in a claimed port's line state to take its
// received data and modem events; an empty slot drops the event.
struct uart_direct_hooks {
	void (*reserved)(struct uart_port *port);
	void (*rx_break)(struct uart_port *port);
	void (*modem_dcd)(struct uart_port *port, unsigned int dcd); // 0 or 0x80
	void (*modem_cts)(struct uart_port *port, unsigned int cts); // 0 or 0x10
	void (*rx_char)(struct uart_port *port, unsigned int status, unsigned int overrun, unsigned int ch,
			unsigned int flag);
	void (*rx_push)(struct uart_port *port); // outside the port lock
};

// One line of a uart_driver.
struct uart_port_state {
	struct tty_port port;
	int pm_state; // -1 unknown, UART_PM_ON, UART_PM_OFF
	struct uart_ring xmit;
	u32 flags; // UART_STATE_*
	struct tasklet tlet; // write wake-up
	struct uart_port *uart_port;
	const struct uart_direct_hooks *direct_hooks;
};

// A hardware driver's description of itself (its own static data).
struct uart_driver {
	struct module *owner;
	const char *driver_name;
	const char *dev_name;
	int major;
	int minor;
	int nr;
	struct console *cons;
	int polled_count;
	struct uart_port **polled_ports; // by console index or line
	struct uart_port_state *state;   // nr entries from registration on
	struct tty_driver *tty_driver;
	struct list_head polled_link;
};

// The port carries its driver's console on this line.
static inline int uart_is_console_line(const struct uart_port *port)
{
	return port->cons && port->cons->index == (int)port->line;
}

// Drivers and ports.
[[nodiscard]] int uart_register_driver(struct uart_driver *drv);
void uart_unregister_driver(struct uart_driver *drv);
[[nodiscard]] int uart_add_one_port(struct uart_driver *drv, struct uart_port *uport);
int uart_remove_one_port(struct uart_driver *drv, struct uart_port *uport);
// 1 when both describe the same hardware.
int uart_match_port(struct uart_port *port1, struct uart_port *port2);
int uart_suspend_port(struct uart_driver *drv, struct uart_port *uport);
int uart_resume_port(struct uart_driver *drv, struct uart_port *uport);
void uart_change_power_state(struct uart_port_state *state, int pm_state);

// Line settings for hardware drivers.
void uart_update_timeout(struct uart_port *port, unsigned int cflag, unsigned int baud);
unsigned int uart_get_divisor(struct uart_port *port, unsigned int baud);
// The rate to program (possibly written back into termios), or 0.
unsigned int uart_get_baud_rate(struct uart_port *port, struct termios *termios, struct termios *old,
				unsigned int min, unsigned int max);
// The transmit path made room in the ring: wake the line's writers.
void uart_write_wakeup(struct uart_port *port);

// Received data, for a driver's receive path (port lock held). A break:
// 1 when the character that carried it is to be skipped.
int uart_handle_break(struct uart_port *port);
// 1 when the character went to SysRq and is not to be inserted.
int uart_handle_sysrq_char(struct uart_port *port, unsigned int ch);
// Stores one character with its flag (TTY_*), and an overrun mark when
// status has overrun set and it is not ignored; direct hooks take it instead.
void uart_insert_char(struct uart_port *port, unsigned int status, unsigned int overrun, unsigned int ch,
		      unsigned int flag);
// Modem changes (status: the carrier or clear-to-send bit, 0 or not); the
// caller then wakes the line's delta_msr_wait queue.
void uart_handle_dcd_change(struct uart_port *port, unsigned int status);
void uart_handle_cts_change(struct uart_port *port, unsigned int status);

// Polled drivers, their console and direct port access.
extern struct list_head uart_polled_drivers;
extern struct mutex uart_polled_mutex;
extern struct uart_port_state uart_polled_console_state;
void uart_register_polled(struct uart_driver *drv);
void uart_unregister_polled(struct uart_driver *drv);
struct uart_port *uart_get_direct_port(const char *name, int index, int nolock);
int uart_put_direct_port(struct uart_port *port, int nolock);
int uart_direct_write(struct uart_port *port, const unsigned char *buf, int count, int lock);
void uart_console_write(struct uart_port *port, const char *text, unsigned int count,
			void (*putchar)(struct uart_port *port, int ch));
void uart_parse_options(const char *options, int *baud, int *parity, int *bits, int *flow);
int uart_set_options(struct uart_port *port, struct console *co, int baud, int parity, int bits, int flow);
struct tty_driver *uart_polled_console_device(struct console *co, int *index);
int uart_polled_console_setup(struct console *co, char *options);
void uart_polled_console_write(struct console *co, const char *text, unsigned int count);
}
