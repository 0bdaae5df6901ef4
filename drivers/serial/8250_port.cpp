// 8250/16550 ports: the type table, the register accessors of each access
// style (with the board CPLD's modem lines for the second SoC UART), the
// register regions, and the probe that tells the members of the family
// apart.
#include <orvane/serial_8250.h>
#include <orvane/serial_reg.h>
#include <orvane/ioport.h>
#include <orvane/irqdesc.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/kernel.h>
#include <asm/io.h>
#include <asm/time.h>
#include <asm/pci-bridge.h>
#include <asm/board_cpld.h>
#include "8250_private.h"

extern "C" {

const struct serial8250_config serial8250_types[PORT_8250_MAX + 1] = {
	{"unknown", 1, 1, 0x00, 0},
	{"8250", 1, 1, 0x00, 0},
	{"16450", 1, 1, 0x00, 0},
	{"16550", 1, 1, 0x00, 0},
	{"16550A", 16, 16, 0x81, UART_CAP_FIFO},
	{"Cirrus", 1, 1, 0x00, 0},
	{"ST16650", 1, 1, 0x00, UART_CAP_FIFO | UART_CAP_EFR | UART_CAP_SLEEP},
	{"ST16650V2", 32, 16, 0x41, UART_CAP_FIFO | UART_CAP_EFR | UART_CAP_SLEEP},
	{"TI16750", 64, 64, 0xa1, UART_CAP_FIFO | UART_CAP_SLEEP | UART_CAP_AFE},
	{"Startech", 1, 1, 0x00, 0},
	{"16C950/954", 128, 128, 0x81, UART_CAP_FIFO},
	{"ST16654", 64, 32, 0x61, UART_CAP_FIFO | UART_CAP_EFR | UART_CAP_SLEEP},
	{"XR16850", 128, 128, 0x81, UART_CAP_FIFO | UART_CAP_EFR},
	{"RSA", 2048, 2048, 0xc1, UART_CAP_FIFO},
	{"U6_16550A", 64, 64, 0x81, UART_CAP_FIFO | UART_CAP_AFE},
	{"XScale", 32, 32, 0x81, UART_CAP_FIFO | UART_CAP_UUE},
	{"RM9000", 16, 16, 0x81, UART_CAP_FIFO},
	{"OCTEON", 64, 64, 0x81, UART_CAP_FIFO},
	{"AR7", 16, 16, 0x01, UART_CAP_FIFO | UART_CAP_AFE},
	{"BYT", 64, 64, 0x81, UART_CAP_FIFO | UART_CAP_AFE},
};

// I/O ports to try RSA mode on ("8250.probe_rsa").
int serial8250_probe_rsa[SERIAL8250_PROBE_RSA_MAX];
unsigned int serial8250_probe_rsa_count;

}

namespace {

void (*isa_configurator)(int, struct uart_port *, unsigned short *);

// Port I/O goes through the platform's I/O window.
u8 pio_in(unsigned long port) { return in_8((volatile u8 __iomem *)(isa_io_base + port)); }
void pio_out(unsigned long port, u8 v) { out_8((volatile u8 __iomem *)(isa_io_base + port), v); }

// The modem lines of the second SoC UART run through the board CPLD.
bool cpld_port(const struct uart_port *p)
{
	return drev_bdtype == BOARD_TYPE_CPLD_MODEM && (p->mapbase & 0xffff) == 0x4600 && drev_cpldp;
}

u32 cpld_read(unsigned off) { return in_be32((volatile u32 __iomem *)(drev_cpldp + off)); }
void cpld_write(unsigned off, u32 v) { out_be32((volatile u32 __iomem *)(drev_cpldp + off), v); }

unsigned int cpld_msr(struct uart_port *p, int offset, unsigned int v)
{
	if (offset != UART_MSR || !cpld_port(p))
		return v;
	if (cpld_read(CPLD_UART_MODEM_IN) & CPLD_MODEM_IN_RI)
		v |= UART_MSR_RI;
	if (cpld_read(CPLD_UART_MODEM_IN) & CPLD_MODEM_IN_DSR)
		v |= UART_MSR_DSR;
	return v;
}

// Called under the port lock: nothing else of this driver writes the word.
void cpld_dtr(struct uart_port *p, int offset, int value)
{
	if ((offset << p->regshift) != UART_MCR || !cpld_port(p))
		return;
	u32 w = cpld_read(CPLD_UART_MODEM_OUT);
	if (value & UART_MCR_DTR)
		w |= CPLD_MODEM_OUT_DTR;
	else
		w &= ~CPLD_MODEM_OUT_DTR;
	cpld_write(CPLD_UART_MODEM_OUT, w);
}

unsigned int hub6_in(struct uart_port *p, int offset)
{
	pio_out(p->iobase, (u8)(p->hub6 - 1 + (offset << p->regshift)));
	return pio_in(p->iobase + 1);
}

void hub6_out(struct uart_port *p, int offset, int value)
{
	pio_out(p->iobase, (u8)(p->hub6 - 1 + (offset << p->regshift)));
	pio_out(p->iobase + 1, (u8)value);
}

unsigned int mem_in(struct uart_port *p, int offset) { return in_8(p->membase + (offset << p->regshift)); }
void mem_out(struct uart_port *p, int offset, int value) { out_8(p->membase + (offset << p->regshift), (u8)value); }

unsigned int tsi_in(struct uart_port *p, int offset)
{
	int off = offset << p->regshift;
	if (off == UART_IIR) // the IIR is byte 2 of the aligned word
		return (in_be32((volatile u32 __iomem *)p->membase) >> 8) & 0xff;
	return in_8(p->membase + off);
}

void tsi_out(struct uart_port *p, int offset, int value)
{
	int off = offset << p->regshift;
	if (off == UART_IER && (value & UART_IER_UUE))
		return;
	out_8(p->membase + off, (u8)value);
}

void dwapb_out(struct uart_port *p, int offset, int value)
{
	if (offset == UART_LCR)
		to_8250(p)->lcr = (u8)value;
	out_8(p->membase + (offset << p->regshift), (u8)value);
	if (offset == UART_TX || offset == UART_IER)
		(void)in_8(p->membase + (UART_IER << p->regshift));
}

// ---- register regions ----

unsigned int port_size(const struct uart_port *p) { return p->iotype == UART_IO_RESERVED ? 0x100000 : 8u << p->regshift; }

int request_std_resource(struct serial8250_port *up)
{
	struct uart_port *p = &up->port;
	unsigned int size = port_size(p);
	switch (p->iotype) {
	case UART_IO_MEM:
	case UART_IO_MEM32:
	case UART_IO_RESERVED:
	case UART_IO_TSI:
	case UART_IO_DWAPB:
		if (!p->mapbase)
			break;
		if (!request_mem_region(p->mapbase, size, "serial"))
			return -EBUSY;
		if (p->flags & UART_PF_IOREMAP) {
			p->membase = (unsigned char __iomem *)ioremap(p->mapbase, size);
			if (!p->membase) {
				release_mem_region(p->mapbase, size);
				return -ENOMEM;
			}
		}
		break;
	case UART_IO_PORT:
	case UART_IO_HUB6:
		if (!request_region(p->iobase, size, "serial"))
			return -EBUSY;
		break;
	}
	return 0;
}

void release_std_resource(struct serial8250_port *up)
{
	struct uart_port *p = &up->port;
	unsigned int size = port_size(p);
	switch (p->iotype) {
	case UART_IO_MEM:
	case UART_IO_MEM32:
	case UART_IO_RESERVED:
	case UART_IO_TSI:
	case UART_IO_DWAPB:
		if (!p->mapbase)
			break;
		if (p->flags & UART_PF_IOREMAP) {
			iounmap(p->membase);
			p->membase = nullptr;
		}
		release_mem_region(p->mapbase, size);
		break;
	case UART_IO_PORT:
	case UART_IO_HUB6:
		release_region(p->iobase, size);
		break;
	}
}

unsigned long rsa_start(const struct uart_port *p) { return p->iobase - (8ul << p->regshift); }

int request_rsa_resource(struct serial8250_port *up)
{
	struct uart_port *p = &up->port;
	if (p->iotype != UART_IO_PORT && p->iotype != UART_IO_HUB6)
		return -EINVAL;
	return request_region(rsa_start(p), 8u << p->regshift, "serial-rsa") ? 0 : -EBUSY;
}

void release_rsa_resource(struct serial8250_port *up)
{
	struct uart_port *p = &up->port;
	if (p->iotype == UART_IO_PORT || p->iotype == UART_IO_HUB6)
		release_region(rsa_start(p), 8u << p->regshift);
}

// ---- probing ----

constexpr unsigned PROBE_RSA = 1;

bool rsa_listed(unsigned long iobase)
{
	for (unsigned i = 0; i < serial8250_probe_rsa_count && i < SERIAL8250_PROBE_RSA_MAX; i++)
		if ((unsigned long)serial8250_probe_rsa[i] == iobase)
			return true;
	return false;
}

unsigned int dl_read(struct serial8250_port *up) { return serial_in(up, UART_DLL) | serial_in(up, UART_DLM) << 8; }

void dl_write(struct serial8250_port *up, unsigned int v)
{
	serial_out(up, UART_DLL, v & 0xff);
	serial_out(up, UART_DLM, (v >> 8) & 0xff);
}

// Waits, at most 20 ms, until every byte sent in loopback is back: the
// transmitter empty and one more character time for the last byte to land.
// Ports that never show the transmitter empty wait the whole 20 ms.
static void fifo_drain_wait(struct serial8250_port *up)
{
	const unsigned int limit_us = 20000, step_us = 10;
	unsigned int waited = 0;
	while (!(serial_in(up, UART_LSR) & UART_LSR_TEMT)) {
		if (waited >= limit_us)
			return;
		udelay(step_us);
		waited += step_us;
	}
	// Ten bits of sixteen clocks each at divisor 1, twice over.
	unsigned long clk = up->port.uartclk;
	unsigned int char_us = clk ? (unsigned int)(320000000ul / clk) + 1 : limit_us;
	udelay(char_us < limit_us - waited ? char_us : limit_us - waited);
}

// The FIFO depth, by looping 256 bytes back at the highest rate.
unsigned int size_fifo(struct serial8250_port *up)
{
	u8 old_lcr = (u8)serial_in(up, UART_LCR);
	u8 old_fcr = (u8)serial_in(up, UART_IIR);
	u8 old_mcr = (u8)serial_in(up, UART_MCR);
	serial_out(up, UART_LCR, 0);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_RCVR | UART_FCR_CLEAR_XMIT);
	serial_out(up, UART_MCR, UART_MCR_LOOP);
	serial_out(up, UART_LCR, UART_LCR_DLAB);
	unsigned int old_dl = dl_read(up);
	dl_write(up, 1);
	serial_out(up, UART_LCR, UART_LCR_WLEN8);
	for (int i = 0; i < 256; i++)
		serial_out(up, UART_TX, i);
	fifo_drain_wait(up);
	unsigned int count = 0;
	while ((serial_in(up, UART_LSR) & UART_LSR_DR) && count < 256) {
		(void)serial_in(up, UART_RX);
		count++;
	}
	serial_out(up, UART_FCR, old_fcr);
	serial_out(up, UART_MCR, old_mcr);
	serial_out(up, UART_LCR, UART_LCR_DLAB);
	dl_write(up, old_dl);
	serial_out(up, UART_LCR, old_lcr);
	return count;
}

unsigned int read_divisor_id(struct serial8250_port *up)
{
	u8 old_lcr = (u8)serial_in(up, UART_LCR);
	serial_out(up, UART_LCR, UART_LCR_DLAB);
	unsigned int old_dl = dl_read(up);
	dl_write(up, 0);
	unsigned int id = dl_read(up);
	dl_write(up, old_dl);
	serial_out(up, UART_LCR, old_lcr);
	return id;
}

bool broken_efr(struct serial8250_port *up) { return read_divisor_id(up) == 0x0201 && size_fifo(up) == 16; }

void autoconfig_has_efr(struct serial8250_port *up)
{
	up->capabilities |= UART_CAP_EFR | UART_CAP_SLEEP;
	up->acr = 0;
	serial_out(up, UART_LCR, UART_LCR_EFR_ACCESS);
	serial_out(up, UART_EFR, UART_EFR_ECB);
	serial_out(up, UART_LCR, 0);
	unsigned id1 = serial_icr_read(up, UART_ID1);
	unsigned id2 = serial_icr_read(up, UART_ID2);
	unsigned id3 = serial_icr_read(up, UART_ID3);
	unsigned rev = serial_icr_read(up, UART_REV);
	if (id1 == 0x16 && id2 == 0xC9 && (id3 == 0x50 || id3 == 0x52 || id3 == 0x54)) {
		up->port.type = PORT_16C950;
		if (id3 == 0x52 && rev == 0x01)
			up->quirks |= UART_BUG_QUOT;
		return;
	}
	unsigned hi = read_divisor_id(up) >> 8;
	if (hi == 0x10 || hi == 0x12 || hi == 0x14) {
		up->port.type = PORT_16850;
		return;
	}
	up->port.type = size_fifo(up) == 64 ? PORT_16654 : PORT_16650V2;
}

void autoconfig_8250(struct serial8250_port *up)
{
	up->port.type = PORT_8250;
	unsigned old = serial_in(up, UART_SCR);
	serial_out(up, UART_SCR, 0xa5);
	unsigned s1 = serial_in(up, UART_SCR);
	serial_out(up, UART_SCR, 0x5a);
	unsigned s2 = serial_in(up, UART_SCR);
	serial_out(up, UART_SCR, old);
	if (s1 == 0xa5 && s2 == 0x5a)
		up->port.type = PORT_16450;
}

void autoconfig_16550a(struct serial8250_port *up)
{
	up->port.type = PORT_16550A;
	up->capabilities |= UART_CAP_FIFO;

	// Only the enhanced parts answer at the EFR position under DLAB.
	serial_out(up, UART_LCR, UART_LCR_DLAB);
	if (serial_in(up, UART_EFR) == 0) {
		serial_out(up, UART_EFR, 0xA8);
		if (serial_in(up, UART_EFR) != 0) {
			up->port.type = PORT_16650;
			up->capabilities |= UART_CAP_EFR | UART_CAP_SLEEP;
		}
		serial_out(up, UART_EFR, 0);
		return;
	}

	serial_out(up, UART_LCR, UART_LCR_EFR_ACCESS);
	if (serial_in(up, UART_EFR) == 0 && !broken_efr(up)) {
		autoconfig_has_efr(up);
		return;
	}

	// National Semiconductor SuperIO: a bank-2 register follows loopback.
	serial_out(up, UART_LCR, 0);
	u8 mcr = (u8)serial_in(up, UART_MCR);
	serial_out(up, UART_LCR, UART_LCR_NS_BANK);
	u8 bank = (u8)serial_in(up, 0x02);
	if (!((bank ^ mcr) & UART_MCR_LOOP)) {
		serial_out(up, UART_LCR, 0);
		serial_out(up, UART_MCR, mcr ^ UART_MCR_LOOP);
		serial_out(up, UART_LCR, UART_LCR_NS_BANK);
		bank = (u8)serial_in(up, 0x02);
		serial_out(up, UART_LCR, 0);
		serial_out(up, UART_MCR, mcr);
		if ((bank ^ mcr) & UART_MCR_LOOP) {
			serial_out(up, UART_LCR, UART_LCR_NS_BANK);
			unsigned quot = dl_read(up) << 3;
			u8 r4 = (u8)serial_in(up, 0x04);
			serial_out(up, 0x04, (r4 & 0x4F) | 0x10); // clock divisor 1.625
			dl_write(up, quot);
			serial_out(up, UART_LCR, 0);
			up->port.uartclk = SERIAL8250_RSA_BAUD_CLOCK;
			up->port.type = PORT_NS16550A;
			up->capabilities |= UART_CAP_NS_BANKS;
			return;
		}
	}

	// TI16750: the 64-byte FIFO bit can be set only under DLAB.
	serial_out(up, UART_LCR, 0);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR7_64BYTE);
	unsigned s1 = serial_in(up, UART_IIR) >> 5;
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
	serial_out(up, UART_LCR, UART_LCR_DLAB);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR7_64BYTE);
	unsigned s2 = serial_in(up, UART_IIR) >> 5;
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
	serial_out(up, UART_LCR, 0);
	if (s1 == 6 && s2 == 7) {
		up->port.type = PORT_16750;
		up->capabilities |= UART_CAP_AFE | UART_CAP_SLEEP;
		return;
	}

	// XScale: the unit-enable bit of IER sticks.
	u8 ier = (u8)serial_in(up, UART_IER);
	serial_out(up, UART_IER, ier & ~UART_IER_UUE);
	if (!(serial_in(up, UART_IER) & UART_IER_UUE)) {
		serial_out(up, UART_IER, ier | UART_IER_UUE);
		if (serial_in(up, UART_IER) & UART_IER_UUE) {
			up->port.type = PORT_XSCALE;
			up->capabilities |= UART_CAP_UUE;
			return;
		}
	}
	serial_out(up, UART_IER, ier);

	if (up->port.type == PORT_16550A && size_fifo(up) == 64) {
		up->port.type = PORT_NS16550A;
		up->capabilities |= UART_CAP_AFE;
	}
}

void autoconfig(struct serial8250_port *up, unsigned probeflags)
{
	struct uart_port *p = &up->port;
	if (!p->iobase && !p->mapbase && !p->membase)
		return;
	unsigned long flags;
	spin_lock_irqsave(&p->lock, flags);
	up->capabilities = 0;
	up->quirks = 0;

	if (!(p->flags & UART_PF_BUGGY_UART)) {
		// A UART must keep what is written to IER, and only that.
		u8 saved = (u8)serial_in(up, UART_IER);
		serial_out(up, UART_IER, 0);
		u8 s1 = (u8)serial_in(up, UART_IER);
		serial_out(up, UART_IER, 0x0F);
		u8 s2 = (u8)serial_in(up, UART_IER);
		serial_out(up, UART_IER, saved);
		if ((s1 & 0x0F) != 0 || (s2 & 0x0F) != 0x0F) {
			spin_unlock_irqrestore(&p->lock, flags);
			return;
		}
	}

	u8 save_mcr = (u8)serial_in(up, UART_MCR);
	u8 save_lcr = (u8)serial_in(up, UART_LCR);
	if (!(p->flags & UART_PF_SKIP_TEST)) {
		// In loopback RTS drives CTS and OUT2 drives DCD.
		serial_out(up, UART_MCR, UART_MCR_LOOP | UART_MCR_OUT2 | UART_MCR_RTS);
		u8 msr = (u8)serial_in(up, UART_MSR) & 0xF0;
		serial_out(up, UART_MCR, save_mcr);
		if (msr != 0x90) {
			spin_unlock_irqrestore(&p->lock, flags);
			return;
		}
	}

	serial_out(up, UART_LCR, UART_LCR_EFR_ACCESS);
	serial_out(up, UART_EFR, 0);
	serial_out(up, UART_LCR, 0);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
	switch (serial_in(up, UART_IIR) >> 6) {
	case 0:
		autoconfig_8250(up);
		break;
	case 1:
		p->type = PORT_UNKNOWN;
		break;
	case 2:
		p->type = PORT_16550;
		break;
	case 3:
		autoconfig_16550a(up);
		break;
	}

	if (p->type == PORT_16550A && (probeflags & PROBE_RSA) && rsa_listed(p->iobase) && serial8250_enable_rsa(up))
		p->type = PORT_RSA;

	serial_out(up, UART_LCR, save_lcr);
	const serial8250_config &cfg = serial8250_types[p->type];
	if (up->capabilities != cfg.flags)
		printk(KERN_WARNING "ttyS%d: detected caps %08x should be %08x\n",
		       (int)p->line + serial8250_uart_driver.minor - 64, up->capabilities, cfg.flags);
	p->fifosize = cfg.fifo_size;
	up->capabilities = (u16)cfg.flags;
	up->tx_loadsz = cfg.tx_loadsz;

	if (p->type != PORT_UNKNOWN) {
		if (p->type == PORT_RSA)
			serial_out(up, UART_RSA_FRR, 0);
		serial_out(up, UART_MCR, save_mcr);
		serial8250_clear_fifos(up);
		(void)serial_in(up, UART_RX);
		serial_out(up, UART_IER, (up->capabilities & UART_CAP_UUE) ? UART_IER_UUE : 0);
	}
	spin_unlock_irqrestore(&p->lock, flags);
}

// The interrupt of a port would be found by toggling its outputs; this
// platform cannot watch for it, so the port ends without one.
void autoconfig_irq(struct serial8250_port *up)
{
	struct uart_port *p = &up->port;
	unsigned long icp = (p->iobase & 0xfe0) | 0x1f;
	u8 save_icp = 0;
	if (p->flags & UART_PF_FOURPORT) {
		save_icp = pio_in(icp);
		pio_out(icp, 0x80);
	}
	u8 save_mcr = (u8)serial_in(up, UART_MCR);
	u8 save_ier = (u8)serial_in(up, UART_IER);
	serial_out(up, UART_MCR, UART_MCR_OUT1 | UART_MCR_OUT2);
	serial_out(up, UART_MCR, 0);
	udelay(10);
	if (p->flags & UART_PF_FOURPORT)
		serial_out(up, UART_MCR, UART_MCR_DTR | UART_MCR_RTS);
	else
		serial_out(up, UART_MCR, UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2);
	serial_out(up, UART_IER, 0x0f);
	(void)serial_in(up, UART_LSR);
	(void)serial_in(up, UART_RX);
	(void)serial_in(up, UART_IIR);
	(void)serial_in(up, UART_MSR);
	serial_out(up, UART_TX, 0xFF);
	udelay(20);
	serial_out(up, UART_MCR, save_mcr);
	serial_out(up, UART_IER, save_ier);
	if (p->flags & UART_PF_FOURPORT)
		pio_out(icp, save_icp);
	p->irq = 0;
}

} // namespace

// ---- shared with the rest of the driver ----

void serial_icr_write(struct serial8250_port *up, int offset, int value)
{
	serial_out(up, UART_SCR, offset);
	serial_out(up, UART_ICR, value);
}

unsigned int serial_icr_read(struct serial8250_port *up, int offset)
{
	serial_icr_write(up, UART_ACR, up->acr | UART_ACR_ICRRD);
	serial_out(up, UART_SCR, offset);
	unsigned int v = serial_in(up, UART_ICR);
	serial_icr_write(up, UART_ACR, up->acr);
	return v;
}

void serial8250_clear_fifos(struct serial8250_port *up)
{
	if (up->capabilities & UART_CAP_FIFO) {
		serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
		serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_RCVR | UART_FCR_CLEAR_XMIT);
		serial_out(up, UART_FCR, 0);
	}
}

bool serial8250_enable_rsa(struct serial8250_port *up)
{
	unsigned mode = serial_in(up, UART_RSA_MSR);
	if (!(mode & UART_RSA_MSR_FIFO)) {
		serial_out(up, UART_RSA_MSR, mode | UART_RSA_MSR_FIFO);
		mode = serial_in(up, UART_RSA_MSR);
	}
	if (!(mode & UART_RSA_MSR_FIFO))
		return false;
	up->port.uartclk = SERIAL8250_RSA_BAUD_CLOCK;
	return true;
}

void serial8250_disable_rsa(struct serial8250_port *up)
{
	unsigned mode = serial_in(up, UART_RSA_MSR);
	if (mode & UART_RSA_MSR_FIFO) {
		serial_out(up, UART_RSA_MSR, mode & ~UART_RSA_MSR_FIFO);
		mode = serial_in(up, UART_RSA_MSR);
	}
	if (!(mode & UART_RSA_MSR_FIFO))
		up->port.uartclk = SERIAL8250_RSA_BAUD_CLOCK / 8; // back to 1843200
}

const char *serial8250_type_name(struct uart_port *port) { return port->type > PORT_8250_MAX ? "unknown" : serial8250_types[port->type].name; }

int serial8250_request_resources(struct uart_port *port)
{
	struct serial8250_port *up = to_8250(port);
	int ret = request_std_resource(up);
	if (ret == 0 && port->type == PORT_RSA) {
		ret = request_rsa_resource(up);
		if (ret < 0)
			release_std_resource(up);
	}
	return ret;
}

void serial8250_release_resources(struct uart_port *port)
{
	struct serial8250_port *up = to_8250(port);
	release_std_resource(up);
	if (port->type == PORT_RSA)
		release_rsa_resource(up);
}

void serial8250_configure(struct uart_port *port, int what)
{
	struct serial8250_port *up = to_8250(port);
	if (request_std_resource(up) < 0)
		return;
	unsigned probeflags = request_rsa_resource(up) == 0 ? PROBE_RSA : 0;
	if (port->iotype != up->cur_iotype)
		serial8250_set_io(port);
	if (what & UART_CONFIG_TYPE)
		autoconfig(up, probeflags);
	if (port->type != PORT_UNKNOWN && (what & UART_CONFIG_IRQ))
		autoconfig_irq(up);
	if (port->type != PORT_RSA && (probeflags & PROBE_RSA))
		release_rsa_resource(up);
	if (port->type == PORT_UNKNOWN)
		release_std_resource(up);
}

int serial8250_verify_config(struct uart_port *, struct uart_serial_info *ser)
{
	if (ser->irq < 0 || ser->irq >= nr_irqs || ser->baud_base < 9600 || (u32)ser->type > PORT_8250_MAX ||
	    ser->type == PORT_CIRRUS || ser->type == PORT_STARTECH)
		return -EINVAL;
	return 0;
}

void (*serial8250_isa_configurator(void))(int, struct uart_port *, unsigned short *) { return isa_configurator; }

extern "C" {

unsigned int uart_cpld_pio_read(struct uart_port *p, int offset)
{
	return cpld_msr(p, offset, pio_in(p->iobase + (offset << p->regshift)));
}

void uart_cpld_pio_write(struct uart_port *p, int offset, int value)
{
	pio_out(p->iobase + (offset << p->regshift), (u8)value);
	cpld_dtr(p, offset, value);
}

unsigned int uart_cpld_mmio_read(struct uart_port *p, int offset) { return cpld_msr(p, offset, mem_in(p, offset)); }

void uart_cpld_mmio_write(struct uart_port *p, int offset, int value)
{
	mem_out(p, offset, value);
	cpld_dtr(p, offset, value);
}

unsigned int uart_cpld_mmio32_read(struct uart_port *p, int offset)
{
	return cpld_msr(p, offset, in_le32((volatile u32 __iomem *)(p->membase + (offset << p->regshift))) & 0xff);
}

void uart_cpld_mmio32_write(struct uart_port *p, int offset, int value)
{
	out_le32((volatile u32 __iomem *)(p->membase + (offset << p->regshift)), (u32)value);
	cpld_dtr(p, offset, value);
}

void serial8250_set_io(struct uart_port *p)
{
	struct serial8250_port *up = to_8250(p);
	switch (p->iotype) {
	case UART_IO_HUB6:
		p->serial_in = hub6_in;
		p->serial_out = hub6_out;
		break;
	case UART_IO_MEM:
		p->serial_in = uart_cpld_mmio_read;
		p->serial_out = uart_cpld_mmio_write;
		break;
	case UART_IO_MEM32:
	case UART_IO_RM9000:
		p->serial_in = uart_cpld_mmio32_read;
		p->serial_out = uart_cpld_mmio32_write;
		break;
	case UART_IO_TSI:
		p->serial_in = tsi_in;
		p->serial_out = tsi_out;
		break;
	case UART_IO_DWAPB:
		p->serial_in = mem_in;
		p->serial_out = dwapb_out;
		break;
	case UART_IO_CUSTOM:
		break; // the port came with its own
	default: // port I/O, and the reserved style served like it
		p->serial_in = uart_cpld_pio_read;
		p->serial_out = uart_cpld_pio_write;
		break;
	}
	up->cur_iotype = p->iotype;
}

int serial8250_get_port_def(struct uart_port *port, int line)
{
	if (line < 0 || line >= SERIAL8250_NR_LINES)
		return -ENODEV;
	struct uart_port *p = &serial8250_lines[line].port;
	if (!p->iobase && !p->membase)
		return -ENODEV;
	port->iobase = p->iobase;
	port->membase = p->membase;
	port->irq = p->irq;
	port->uartclk = p->uartclk;
	port->fifosize = p->fifosize;
	port->regshift = p->regshift;
	port->iotype = p->iotype;
	port->flags = p->flags;
	port->mapbase = p->mapbase;
	port->dev = p->dev;
	return 0;
}

void serial8250_set_isa_configurator(void (*v)(int port, struct uart_port *up, unsigned short *capabilities))
{
	isa_configurator = v;
}

}

EXPORT_SYMBOL(serial8250_get_port_def);
EXPORT_SYMBOL(serial8250_set_isa_configurator);
