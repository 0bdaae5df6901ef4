// include/orvane/serial_8250.h: the 8250/16550 driver: its port record, the
// UART type table, the board's platform port records and the calls other
// code makes into the driver.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/timer.h>
#include <orvane/mutex.h>
#include <orvane/serial_core.h>

// UART types: indexes into serial8250_types.
#define PORT_UNKNOWN 0
#define PORT_8250 1
#define PORT_16450 2
#define PORT_16550 3
#define PORT_16550A 4
#define PORT_CIRRUS 5
#define PORT_16650 6
#define PORT_16650V2 7
#define PORT_16750 8
#define PORT_STARTECH 9
#define PORT_16C950 10
#define PORT_16654 11
#define PORT_16850 12
#define PORT_RSA 13
#define PORT_NS16550A 14
#define PORT_XSCALE 15
#define PORT_RM9000 16
#define PORT_OCTEON 17
#define PORT_AR7 18
#define PORT_BYT 19
#define PORT_8250_MAX 19

// Capability bits.
#define UART_CAP_NS_BANKS 0x0008 // National Semiconductor banks (probe only)
#define UART_CAP_FIFO 0x0100
#define UART_CAP_EFR 0x0200
#define UART_CAP_SLEEP 0x0400
#define UART_CAP_AFE 0x0800
#define UART_CAP_UUE 0x1000

// Quirk bits.
#define UART_BUG_QUOT 0x01  // a divisor with a zero low byte is raised by one
#define UART_BUG_TXEN 0x02  // no transmitter-empty interrupt at enable
#define UART_BUG_NOMSR 0x04 // no modem status register
#define UART_BUG_THRE 0x08  // transmit-ready not re-asserted: backup timer

#define SERIAL8250_NR_LINES 2
#define SERIAL8250_RSA_BAUD_CLOCK 14745600u // 921600 x 16

extern "C" {

struct serial8250_port {
	struct uart_port port;
	struct timer timer;    // polling or backup timer
	struct timer tx_watch; // catches a lost transmit-ready interrupt
	u32 tx_watch_seen;     // icount.tx at the watch's last look
	struct list_head list; // ports sharing an interrupt
	u16 capabilities;
	u16 quirks;
	unsigned int tx_loadsz;
	u8 acr;
	u8 ier;
	u8 lcr;
	u8 mcr;
	u8 mcr_mask;
	u8 mcr_force;
	u8 cur_iotype;
	u8 lsr_saved_flags;
	u8 msr_saved_flags;
};

struct serial8250_config {
	const char *name;
	unsigned short fifo_size;
	unsigned short tx_loadsz;
	u8 fcr;
	unsigned int flags; // capabilities
};
extern const struct serial8250_config serial8250_types[PORT_8250_MAX + 1];

// The board's description of one port (platform data of "serial8250"; an
// array ended by a record whose flags are 0).
struct serial8250_platform_port {
	unsigned long iobase;
	void __iomem *membase;
	u64 mapbase;
	unsigned int irq;
	unsigned long irqflags;
	unsigned int uartclk;
	void *private_data;
	u8 regshift;
	u8 iotype;
	u8 hub6;
	u32 flags;
	unsigned int type;
	unsigned int (*serial_in)(struct uart_port *port, int offset);
	void (*serial_out)(struct uart_port *port, int offset, int value);
	void (*set_termios)(struct uart_port *port, struct termios *nw, struct termios *old);
	void (*pm)(struct uart_port *port, unsigned int state, unsigned int old);
};

// The interrupt chain of one interrupt number.
struct serial8250_irq_chain {
	struct hlist_node node;
	int irq;
	spinlock_t lock;
	struct list_head *head;
};

// The "earlycon" UART: only iobase, membase, mapbase, uartclk and iotype
// of the port are used.
struct serial8250_early_port {
	struct uart_port port;
	char options[16];
	unsigned int baud;
};
extern struct serial8250_early_port serial8250_early_device;
extern struct console serial8250_early_console;

extern const struct uart_port_methods serial8250_methods;
extern struct uart_driver serial8250_uart_driver;
extern struct serial8250_port serial8250_lines[SERIAL8250_NR_LINES];
extern struct console serial8250_tty_console;
extern struct console serial8250_dump_console;
extern struct mutex serial8250_mutex;
extern struct mutex serial8250_irq_mutex;

// Module parameters.
extern unsigned int serial8250_nr_uarts;
extern unsigned int serial8250_share_irqs;
extern unsigned int serial8250_skip_txen_test;
extern int serial8250_skip_rdi_check;

// Port types, probing, register access, the board CPLD's modem lines.
void serial8250_set_io(struct uart_port *p);
int serial8250_get_port_def(struct uart_port *port, int line);
void serial8250_set_isa_configurator(void (*v)(int port, struct uart_port *up, unsigned short *capabilities));
unsigned int uart_cpld_pio_read(struct uart_port *p, int offset);
void uart_cpld_pio_write(struct uart_port *p, int offset, int value);
unsigned int uart_cpld_mmio_read(struct uart_port *p, int offset);
void uart_cpld_mmio_write(struct uart_port *p, int offset, int value);
unsigned int uart_cpld_mmio32_read(struct uart_port *p, int offset);
void uart_cpld_mmio32_write(struct uart_port *p, int offset, int value);

// Interrupt service, line settings, power.
int serial8250_irq_handler(int irq, void *chain);
void serial8250_service(struct serial8250_port *up, unsigned int iir);
void serial8250_do_set_termios(struct uart_port *port, struct termios *termios, struct termios *old);
void serial8250_do_pm(struct uart_port *port, unsigned int state, unsigned int oldstate);
// The polling timer's function (data: the port).
void serial8250_timeout(unsigned long data);

// Start-up, registration, consoles.
int serial8250_register_port(struct uart_port *port);
void serial8250_unregister_port(int line);
int serial8250_find_port(struct uart_port *p);
void serial8250_suspend_port(int line);
void serial8250_resume_port(int line);
int serial8250_early_port_setup(struct uart_port *port);
struct uart_port *uart_console_port_choice(struct uart_port *ports, int nr, struct console *co);
int serial8250_console_init_call(void);
int serial8250_start(void);
void serial8250_stop(void);
int serial8250_earlycon_setup(char *options);
}
