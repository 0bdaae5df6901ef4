// asm/udbg.h: the early debug console, usable long before the serial
// driver: four character hooks that a UART back-end fills in.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

extern "C" {

struct early_console_ops {
	void (*putc)(char c);
	void (*flush)(void);
	int (*getc)(void);      // waits for a character; -1 at end of input
	int (*getc_poll)(void); // -1 when none is waiting
	// Optional: writes up to n characters, stopping at a NUL, with the
	// same output as putc on each; returns how many it took.
	int (*write)(const char *s, int n);
};
// A null putc means there is no early console.
extern struct early_console_ops early_console_hooks;

void early_console_puts(const char *s);
int early_console_write(const char *s, int n);
int early_console_read(char *buf, int n);
int early_console_printf(const char *fmt, ...) __printf(1, 2);
void early_console_register(void);
void early_console_progress(const char *text, unsigned short code);

void uart16550_early_init(void __iomem *base, unsigned int speed, unsigned int clock);
unsigned int uart16550_speed_probe(void __iomem *base, unsigned int clock);

// How the 16550 back-end reaches its byte registers; MMIO on the board.
struct uart16550_access {
	u8 (*read)(volatile u8 __iomem *reg);
	void (*write)(volatile u8 __iomem *reg, u8 value);
};
extern const struct uart16550_access *uart16550_regs;

// The 8250 driver's platform data, one record per legacy port.
struct legacy_serial_port {
	unsigned long iobase;
	u64 mapbase;
	void __iomem *membase;
	unsigned int irq;
	unsigned int uartclk;
	u8 iotype;
	unsigned int flags;
};

struct legacy_serial_info {
	unsigned long node; // flat-tree node position
	char full_name[64];
	unsigned int clock;
	unsigned int speed;
	u64 taddr;
	int irq_check_parent;
};

#define MAX_LEGACY_SERIAL_PORTS 8
extern struct legacy_serial_port legacy_serial_ports[MAX_LEGACY_SERIAL_PORTS];
extern struct legacy_serial_info legacy_serial_infos[MAX_LEGACY_SERIAL_PORTS];
extern unsigned int legacy_serial_count;
extern int legacy_serial_console;

void legacy_serial_ports_find(void);
int legacy_serial_port_add(const struct legacy_serial_info *where, int want_index, int iotype, u64 base, u64 taddr,
			   unsigned long irq, unsigned int flags, int irq_check_parent);

unsigned char nvram_read_byte(int addr);
void nvram_write_byte(unsigned char value, int addr);
ssize_t nvram_get_size(void);
void nvram_sync(void);
}

#define UPIO_PORT 0
#define UPIO_MEM 2
#define UPIO_TSI 5
