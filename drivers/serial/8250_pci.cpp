// 8250 lines on PCI serial and modem cards: a card is matched by its IDs
// to a board description (how many UARTs, at what clock, where in which
// region), a card-specific quirk prepares it and places each UART, and
// each UART is registered with the 8250 driver. Cards no entry names but
// that announce a serial or modem class get a board guessed from their
// regions.
#include <orvane/serial_8250_pci.h>
#include <orvane/serial_8250.h>
#include <orvane/serial_core.h>
#include <orvane/pci.h>
#include <orvane/tty.h>
#include <orvane/ioport.h>
#include <orvane/slab.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/timer.h>
#include <orvane/init.h>
#include <orvane/module.h>
#include <orvane/export.h>
#include <asm/iomap.h>
#include <asm/io-map.h>
#include <asm/time.h>

// skip the loopback test, configure on add, share the interrupt
#define SERIAL_PCI_PORT_FLAGS (UART_PF_SKIP_TEST | UART_PF_BOOT_AUTOCONF | UART_PF_SHARE_IRQ)

// Everything kept about one probed card. pciserial_init_ports allocates it with room for the line
// numbers at its tail, the caller holds the pointer, and pciserial_remove_ports undoes the card
// and frees it.
struct pci_serial_card {
	struct pci_dev *dev;
	// Number of entries in line[] that hold a registered line. It can be lower than the count the
	// board promises, even 0, because registration stops at the first UART that fails.
	unsigned int nr;
	// One mapping per memory region, made by setup_port when the first UART in that region is
	// placed and shared by later ones. Null means not mapped, which relies on the card being
	// allocated zeroed.
	void __iomem *remapped_bar[PCI_STD_RESOURCE_COUNT];
	// Kept so that removal and resume use the same row as the probe did, without searching the
	// table again.
	const struct pci_serial_quirk *quirk;
	// Line numbers given out by the 8250 driver, indexed by UART. Entries from nr upwards are not
	// valid lines and must not be unregistered, suspended or resumed.
	int line[];
};

// One row of card-specific handling, chosen by IDs where PCI_ANY_ID matches anything. A null init
// or exit is skipped, but setup is called without a check, so a row must have one.
struct pci_serial_quirk {
	u32 vendor, device, subvendor, subdevice;
	// A negative result refuses the card, 0 keeps the board's UART count and a positive result
	// replaces that count. After a negative result exit is not called, so a failing init has to
	// give back what it took.
	int (*init)(struct pci_dev *dev);
	// Fills in where UART idx lives. Any nonzero result ends the loop over the UARTs: a positive 1
	// says there are no more, a negative one reports an error, and both leave the earlier UARTs
	// registered.
	int (*setup)(struct pci_serial_card *card, const struct pci_serial_board *board, struct uart_port *port, int idx);
	// Undoes init. It runs on removal, after the lines are gone, and also when the card cannot be
	// allocated once init has succeeded.
	void (*exit)(struct pci_dev *dev);
};

// The index is the driver_data of the ID table, so moving a row changes the board of the cards
// that name it. Row 0 is special: it asks for a guess and also supplies the guess's clock and
// spacing. Rates are in baud and become a clock by a factor of 16, so row 93 with 2764800 gives
// 44236800 Hz, the default clock of byt_set_termios.
const struct pci_serial_board pci_serial_boards[SERIAL_PCI_BOARD_COUNT] = {
	/*  0 */ {0x0, 1, 115200, 8, 0, 0},
	/*  1 */ {0x0, 1, 115200, 8, 0, 0},
	/*  2 */ {0x0, 2, 115200, 8, 0, 0},
	/*  3 */ {0x0, 4, 115200, 8, 0, 0},
	/*  4 */ {0x0, 5, 115200, 8, 0, 0},
	/*  5 */ {0x0, 8, 115200, 8, 0, 0},
	/*  6 */ {0x0, 1, 921600, 8, 0, 0},
	/*  7 */ {0x0, 2, 921600, 8, 0, 0},
	/*  8 */ {0x0, 4, 921600, 8, 0, 0},
	/*  9 */ {0x0, 2, 1130000, 8, 0, 0},
	/* 10 */ {0x0, 4, 1152000, 8, 0, 0},
	/* 11 */ {0x0, 2, 1843200, 8, 0, 0},
	/* 12 */ {0x0, 4, 1843200, 8, 0, 0},
	/* 13 */ {0x0, 2, 1843200, 512, 0, 0},
	/* 14 */ {0x0, 4, 1843200, 512, 0, 0},
	/* 15 */ {0x0, 8, 1843200, 512, 0, 0},
	/* 16 */ {0x0, 1, 4000000, 8, 0, 0},
	/* 17 */ {0x8, 1, 115200, 8, 0, 0},
	/* 18 */ {0x8, 2, 115200, 8, 0, 0},
	/* 19 */ {0x8, 8, 115200, 8, 0, 0},
	/* 20 */ {0x8, 1, 460800, 8, 0, 0},
	/* 21 */ {0x8, 2, 460800, 8, 0, 0},
	/* 22 */ {0x8, 4, 460800, 8, 0, 0},
	/* 23 */ {0x8, 1, 921600, 8, 0, 0},
	/* 24 */ {0x8, 2, 921600, 8, 0, 0},
	/* 25 */ {0x8, 4, 921600, 8, 0, 0},
	/* 26 */ {0x8, 8, 921600, 8, 0, 0},
	/* 27 */ {0x1, 1, 115200, 8, 0, 0},
	/* 28 */ {0x1, 2, 115200, 8, 0, 0},
	/* 29 */ {0x1, 4, 115200, 8, 0, 0},
	/* 30 */ {0x1, 8, 115200, 8, 0, 0},
	/* 31 */ {0x1, 16, 115200, 8, 0, 0},
	/* 32 */ {0x1, 1, 921600, 8, 0, 0},
	/* 33 */ {0x1, 2, 921600, 8, 0, 0},
	/* 34 */ {0x1, 4, 921600, 8, 0, 0},
	/* 35 */ {0x1, 8, 921600, 8, 0, 0},
	/* 36 */ {0x1, 2, 1250000, 8, 0, 0},
	/* 37 */ {0x9, 1, 115200, 8, 0, 0},
	/* 38 */ {0x9, 2, 115200, 8, 0, 0},
	/* 39 */ {0x9, 4, 115200, 8, 0, 0},
	/* 40 */ {0x9, 2, 921600, 8, 0, 0},
	/* 41 */ {0x1, 1, 1382400, 8, 0, 0},
	/* 42 */ {0x1, 2, 1382400, 8, 0, 0},
	/* 43 */ {0x1, 4, 1382400, 8, 0, 0},
	/* 44 */ {0x1, 8, 1382400, 8, 0, 0},
	/* 45 */ {0x2, 1, 115200, 8, 0, 0},
	/* 46 */ {0x2, 2, 115200, 8, 0, 0},
	/* 47 */ {0x2, 4, 115200, 8, 0, 0},
	/* 48 */ {0x2, 8, 115200, 8, 0, 0},
	/* 49 */ {0x2, 1, 460800, 8, 0, 0},
	/* 50 */ {0x2, 4, 460800, 8, 0, 0},
	/* 51 */ {0x2, 8, 460800, 8, 0, 0},
	/* 52 */ {0x2, 16, 460800, 8, 0, 0},
	/* 53 */ {0x2, 1, 921600, 8, 0, 0},
	/* 54 */ {0x2, 4, 921600, 8, 0, 0},
	/* 55 */ {0x2, 8, 921600, 8, 0, 0},
	/* 56 */ {0xa, 1, 115200, 8, 0, 0},
	/* 57 */ {0xa, 2, 115200, 8, 0, 0},
	/* 58 */ {0xa, 4, 115200, 8, 0, 0},
	/* 59 */ {0xa, 2, 921600, 8, 0, 0},
	/* 60 */ {0xa, 4, 921600, 8, 0, 0},
	/* 61 */ {0x3, 2, 115200, 8, 0, 0},
	/* 62 */ {0x3, 4, 115200, 8, 0, 0},
	/* 63 */ {0x3, 8, 115200, 8, 0, 0},
	/* 64 */ {0x2, 2, 921600, 1024, 7, 0},
	/* 65 */ {0xa, 2, 921600, 1024, 7, 0},
	/* 66 */ {0xa, 4, 921600, 1024, 7, 0},
	/* 67 */ {0x2, 4, 115200, 8, 0, 0},
	/* 68 */ {0x2, 4, 921600, 32, 2, 3},
	/* 69 */ {0x100, 32, 115200, 8, 0, 0},
	/* 70 */ {0x0, 1, 4000000, 512, 0, 4096},
	/* 71 */ {0x0, 2, 4000000, 512, 0, 4096},
	/* 72 */ {0x0, 4, 4000000, 512, 0, 4096},
	/* 73 */ {0x0, 8, 4000000, 512, 0, 4096},
	/* 74 */ {0x0, 32, 921600, 32, 2, 65536},
	/* 75 */ {0x80, 1, 458333, 8, 0, 131448},
	/* 76 */ {0x0, 4, 921600, 64, 2, 512},
	/* 77 */ {0x0, 6, 921600, 64, 2, 512},
	/* 78 */ {0x0, 8, 921600, 64, 2, 512},
	/* 79 */ {0x0, 8, 460800, 256, 4, 0},
	/* 80 */ {0x0, 2, 921600, 512, 0, 0},
	/* 81 */ {0x0, 4, 921600, 512, 0, 0},
	/* 82 */ {0x0, 8, 921600, 512, 0, 0},
	/* 83 */ {0x0, 1, 921600, 512, 0, 0},
	/* 84 */ {0x0, 1, 8333333, 0, 0, 0},
	/* 85 */ {0x0, 2, 3686400, 16, 0, 2048},
	/* 86 */ {0x0, 4, 3686400, 16, 0, 2048},
	/* 87 */ {0x0, 8, 3686400, 16, 0, 2048},
	/* 88 */ {0x0, 16, 3686400, 16, 0, 2048},
	/* 89 */ {0x0, 1, 3906250, 512, 0, 4096},
	/* 90 */ {0x0, 2, 3906250, 512, 0, 4096},
	/* 91 */ {0x0, 4, 3906250, 512, 0, 4096},
	/* 92 */ {0x0, 8, 3906250, 512, 0, 4096},
	/* 93 */ {0x0, 1, 2764800, 128, 2, 0},
};
EXPORT_SYMBOL(pci_serial_boards);

namespace {

// Tests the region's type flag. A region with neither the memory nor the I/O flag counts as
// absent, and setup_port refuses it.
bool region_is_mem(struct pci_dev *dev, int bar) { return pci_resource_flags(dev, bar) & IORESOURCE_MEM; }
bool region_is_io(struct pci_dev *dev, int bar) { return pci_resource_flags(dev, bar) & IORESOURCE_IO; }

// Prints a request for a report with the four IDs that select a table entry and a quirk. It
// changes nothing, so callers still have to choose their own return value.
void serial_pci_report(struct pci_dev *dev, const char *reason)
{
	printk(KERN_WARNING "%s: %s\n"
			    "Please send the output of lspci -vv, this\n"
			    "message (0x%04x,0x%04x,0x%04x,0x%04x), the\n"
			    "manufacturer and name of serial board or\n"
			    "modem board to the maintainers of the serial drivers.\n",
	       pci_name(dev), reason, dev->vendor_id, dev->device_id, dev->subsys_vendor_id, dev->subsys_device_id);
}

// ---- placing a UART ----

int setup_port(struct pci_serial_card *card, struct uart_port *port, int bar, unsigned int offset, int regshift)
{
	// This is the common end of the setup functions. The region number is checked before anything
	// indexes remapped_bar with it, since the quirks compute it from idx and may run past the last
	// region.
	struct pci_dev *dev = card->dev;
	if (bar < 0 || bar >= PCI_STD_RESOURCE_COUNT)
		return -EINVAL;
	// The UART's eight registers lie inside a region that exists (ports
	// are one byte apart).
	bool mem = region_is_mem(dev, bar);
	if (!mem && !region_is_io(dev, bar))
		return -EINVAL;
	// Memory registers are spread out by the shift, I/O registers are not. With regshift 2 a UART
	// spans 8 << 2 = 32 bytes, so in a 256-byte region offset 224 is the last that fits. The sum
	// is done in 64 bits so that a large offset cannot wrap round and pass the test.
	u64 span = mem ? (u64)8 << regshift : 8;
	if ((u64)offset + span > pci_resource_len(dev, bar))
		return -EINVAL;
	if (mem) {
		// Length 0 maps the whole region, so one mapping serves the UARTs that share it. The card
		// owns it, and a failure further on must not unmap it here.
		if (!card->remapped_bar[bar])
			card->remapped_bar[bar] = pci_iomap(dev, bar, 0);
		if (!card->remapped_bar[bar])
			return -ENOMEM;
		// Both branches write the same five fields. The caller reuses one uart_port for all UARTs
		// of the card, so a field left out would carry over the value of the UART before.
		port->iotype = UART_IO_MEM;
		port->iobase = 0;
		port->mapbase = (phys_addr_t)(pci_resource_start(dev, bar) + offset);
		port->membase = (unsigned char __iomem *)card->remapped_bar[bar] + offset;
		port->regshift = (u8)regshift;
	} else {
		port->iotype = UART_IO_PORT;
		port->iobase = (unsigned long)(pci_resource_start(dev, bar) + offset);
		port->mapbase = 0;
		port->membase = nullptr;
		port->regshift = 0;
	}
	return 0;
}

int pci_default_setup(struct pci_serial_card *card, const struct pci_serial_board *board, struct uart_port *port,
		      int idx)
{
	// The board's flags hold the first region in their low bits. With SERIAL_PCI_FL_BASE_BARS the
	// UARTs step through regions at a fixed offset, otherwise they step through one region by
	// uart_offset.
	int bar = (int)(board->flags & SERIAL_PCI_FL_BASE_MASK);
	unsigned int offset = board->first_offset;
	if (board->flags & SERIAL_PCI_FL_BASE_BARS)
		bar += idx;
	else
		offset += (unsigned int)idx * board->uart_offset;
	// The region's size limits the count here. The shift by reg_shift + 3 divides by the bytes one
	// UART takes: 256 bytes from offset 0 with shift 0 leave room for 32, so idx 32 returns 1 and
	// ends the loop without an error. A region no longer than first_offset has room for none.
	if (board->flags & SERIAL_PCI_FL_REGION_SZ) {
		u64 len = pci_resource_len(card->dev, bar);
		u64 room = len > board->first_offset ? (len - board->first_offset) >> (board->reg_shift + 3) : 0;
		if ((u64)idx >= room)
			return 1;
	}
	return setup_port(card, port, bar, offset, (int)board->reg_shift);
}

// Two UARTs in each of the first three regions, the rest in the fourth.
int addidata_setup(struct pci_serial_card *card, const struct pci_serial_board *board, struct uart_port *port, int idx)
{
	// The region advances after two UARTs and idx & 1 picks the slot inside it. UART 5 is the
	// second slot of the base region + 2, and UART 7 the second slot of the base region + 3.
	int bar = (int)(board->flags & SERIAL_PCI_FL_BASE_MASK) + (idx < 6 ? idx / 2 : 3);
	unsigned int offset = board->first_offset + (unsigned int)(idx & 1) * board->uart_offset;
	return setup_port(card, port, bar, offset, (int)board->reg_shift);
}

// Four UARTs in regions of their own, the rest packed in region 4.
int afavlab_setup(struct pci_serial_card *card, const struct pci_serial_board *board, struct uart_port *port, int idx)
{
	int bar = (int)(board->flags & SERIAL_PCI_FL_BASE_MASK);
	unsigned int offset = board->first_offset;
	if (idx < 4)
		bar += idx;
	else {
		// Region 4 is absolute here and not counted from the base region. With a spacing of 8,
		// UART 6 lands 16 bytes past first_offset.
		bar = 4;
		offset += (unsigned int)(idx - 4) * board->uart_offset;
	}
	return setup_port(card, port, bar, offset, (int)board->reg_shift);
}

// ---- HP Diva ----

#define HP_DIVA_TOSCA 0x1049
#define HP_DIVA_MAESTRO 0x104B
#define HP_DIVA_HALFDOME 0x1223
#define HP_DIVA_KEYSTONE 0x1226
#define HP_DIVA_POWERBAR 0x1227
#define HP_DIVA_EVEREST 0x1282
#define HP_DIVA_AUX 0x104A
#define HP_DIVA_LIBERTY 0x132A

// Returns the UART count by subsystem ID, which then overrides the board's. An ID not listed gives
// 0 and keeps the board's own count.
int hp_diva_init(struct pci_dev *dev)
{
	switch (dev->subsys_device_id) {
	case HP_DIVA_TOSCA:
	case HP_DIVA_HALFDOME:
	case HP_DIVA_KEYSTONE:
	case HP_DIVA_EVEREST:
		return 3;
	case HP_DIVA_AUX:
		return 2;
	case HP_DIVA_MAESTRO:
		return 4;
	case HP_DIVA_POWERBAR:
	case HP_DIVA_LIBERTY:
		return 1;
	}
	return 0;
}

// Some functions of these cards have no UART behind them: skip their slots.
int hp_diva_setup(struct pci_serial_card *card, const struct pci_serial_board *board, struct uart_port *port, int idx)
{
	unsigned int offset = board->first_offset;
	int bar = (int)(board->flags & SERIAL_PCI_FL_BASE_MASK);
	// idx is turned from a UART number into a slot number. On HP_DIVA_EVEREST the UARTs 0, 1 and 2
	// become slots 0, 2 and 4, and on HP_DIVA_MAESTRO UART 3 becomes slot 4.
	switch (card->dev->subsys_device_id) {
	case HP_DIVA_MAESTRO:
		if (idx == 3)
			idx++;
		break;
	case HP_DIVA_EVEREST:
		if (idx > 0)
			idx++;
		// Tests the value already raised above, so the order of the two tests matters: UART 2 has
		// become 3 and goes on to 4, while UART 1 stays at 2.
		if (idx > 2)
			idx++;
		break;
	}
	// Slots past 2 start from 0x18 in place of first_offset. With a spacing of 8, slot 4 lies at
	// 0x18 + 32 = 0x38.
	if (idx > 2)
		offset = 0x18;
	offset += (unsigned int)idx * board->uart_offset;
	return setup_port(card, port, bar, offset, (int)board->reg_shift);
}

// ---- Intel i960 based cards ----

int intel_i960_init(struct pci_dev *dev)
{
	// Subsystem IDs without this bit are refused before configuration space is read. The quirk row
	// limits this check to one subsystem vendor.
	if (!(dev->subsys_device_id & 0x1000))
		return -ENODEV;
	// Preset so that a failed read that leaves the word alone is not compared as a random value.
	u32 word = 0;
	pci_read_config_dword(dev, 0x44, &word);
	if (word == 0x00001000) {
		printk(KERN_DEBUG "Local i960 firmware missing\n");
		return -ENODEV;
	}
	return 0;
}

// Their UARTs do not signal an empty transmitter at enable.
int skip_tx_en_setup(struct pci_serial_card *card, const struct pci_serial_board *board, struct uart_port *port,
		     int idx)
{
	struct pci_dev *dev = card->dev;
	// Added to the flags already in the shared uart_port. It therefore stays set for the card's
	// later UARTs, for which this function sets it again anyway.
	port->flags |= UART_PF_NO_TXEN_TEST;
	printk(KERN_DEBUG "serial8250: skipping TxEn test for device [%04x:%04x] subsystem [%04x:%04x]\n",
	       dev->vendor_id, dev->device_id, dev->subsys_vendor_id, dev->subsys_device_id);
	return pci_default_setup(card, board, port, idx);
}

// ---- Intel UARTs with a private clock register ----

#define BYT_PRV_CLK_REG 512 // register index of the clock word
// Bits 31 and 0 of the clock word. They are added in a second write, after the plain word has been
// written.
#define BYT_PRV_CLK_EN_UPDATE 0x80000001u

// Picks an input clock that the requested rate divides evenly, programs it, then leaves the rest
// to the ordinary 8250 routine. The UART samples 16 times per bit, so 64000000 / 16 gives exactly
// 4000000 baud, and 2000000 and 1000000 by whole divisors.
void byt_set_termios(struct uart_port *p, struct termios *termios, struct termios *old)
{
	u32 baud = tty_termios_baud_rate(termios);
	u32 clock_word;
	switch (baud) {
	case 1000000:
	case 2000000:
	case 4000000:
		p->uartclk = 64000000;
		clock_word = 0x00640080;
		break;
	// 3000000 baud needs its own clock: 3000000 * 16 = 48000000, while 64000000 is not a whole
	// multiple of that.
	case 3000000:
		p->uartclk = 48000000;
		clock_word = 0x00640060;
		break;
	default:
		// Suits the usual rates: 44236800 / 16 / 115200 is exactly 24. It also equals the uartclk
		// that board 93 starts with.
		p->uartclk = 44236800;
		clock_word = 0x3D093600;
		break;
	}
	// The same word is written twice, first without and then with the enable and update bits, so
	// the new values are in the register before those bits are raised.
	p->serial_out(p, BYT_PRV_CLK_REG, (int)clock_word);
	p->serial_out(p, BYT_PRV_CLK_REG, (int)(clock_word | BYT_PRV_CLK_EN_UPDATE));
	// Comes last because the divisor has to be worked out from the uartclk chosen above.
	serial8250_do_set_termios(p, termios, old);
}

int byt_serial_setup(struct pci_serial_card *card, const struct pci_serial_board *board, struct uart_port *port,
		     int idx)
{
	// Has to run before the assignments below, as setup_port sets iotype to UART_IO_MEM and would
	// overwrite the 32-bit access chosen here. The result is handed on unchanged, so a failed
	// placement still ends the loop.
	int ret = pci_default_setup(card, board, port, idx);
	port->set_termios = byt_set_termios;
	port->iotype = UART_IO_MEM32;
	port->type = PORT_BYT;
	port->flags |= UART_PF_FIXED_PORT | UART_PF_FIXED_TYPE | UART_PF_IOREMAP;
	return ret;
}

// ---- ITE 887x ----

#define ITE_887X_IOSIZE 32
#define ITE_887X_INTCBAR 0x78
#define ITE_887X_UARTMUX 0x7C
#define ITE_887X_POSIO0 0x60
#define ITE_887X_POSIO_ENABLE 0xE5000000u
#define ITE_887X_POSIO_UART 0xE3000000u
#define ITE_887X_MISCR 0x9C

// Candidate I/O addresses for the chip's own registers, tried in this order. One that another
// driver already holds is passed over.
const unsigned short ite887x_io_bases[] = {0x2A0, 0x2C0, 0x220, 0x240, 0x1E0, 0x200, 0x280};

// Finds a free I/O window for the chip's registers, reads from it which variant is fitted, and
// routes its UARTs. On a positive return the window stays reserved for ite887x_exit, which finds
// its address again in configuration space.
int ite887x_init(struct pci_dev *dev)
{
	unsigned int base = 0;
	void __iomem *io = nullptr;
	for (unsigned short b : ite887x_io_bases) {
		if (!request_region(b, ITE_887X_IOSIZE, "ite887x"))
			continue;
		// The window address goes into the low half of the register and the enable bits into the
		// high half. For 0x2A0 the word is 0xE50002A0.
		pci_write_config_dword(dev, ITE_887X_POSIO0, b | ITE_887X_POSIO_ENABLE);
		pci_write_config_dword(dev, ITE_887X_INTCBAR, b);
		io = ioport_map(b, ITE_887X_IOSIZE);
		// All ones: nothing decodes the ports there.
		if (ioread8(io) != 0xff) {
			base = b;
			break;
		}
		// The reservation is dropped before the next candidate is tried, so at most one window is
		// held when the loop ends.
		release_region(b, ITE_887X_IOSIZE);
		io = nullptr;
	}
	if (!base) {
		printk(KERN_ERR "ite887x: could not find iobase\n");
		return -ENODEV;
	}
	int ret;
	// The low four bits at offset 0x18 tell the variants apart, and the case gives the number of
	// UARTs. An unknown value is reported and refused.
	switch (ioread8((u8 __iomem *)io + 0x18) & 0x0f) {
	case 0x2:
	case 0xa:
		ret = 0;
		break;
	case 0x6:
		ret = 1;
		break;
	case 0x8:
	case 0xe:
		ret = 2;
		break;
	default:
		serial_pci_report(dev, "Unknown ITE887x");
		ret = -ENODEV;
		break;
	}
	if (ret <= 0) {
		// The ports are given back: the chip stops decoding them, so
		// that exit knows there is nothing left to release.
		pci_write_config_dword(dev, ITE_887X_POSIO0, 0);
		release_region(base, ITE_887X_IOSIZE);
		return ret;
	}
	// Both registers are read once, changed for the UARTs in the loop and written back once, which
	// keeps the bits that belong to other functions.
	u32 mux = 0, misc = 0;
	pci_read_config_dword(dev, ITE_887X_UARTMUX, &mux);
	pci_read_config_dword(dev, ITE_887X_MISCR, &misc);
	// UART 0 takes its address from region 1 and UART 1 from region 2. For UART 1 the address goes
	// to register 0x68 and the upper half of mux, bits 8 to 11 of misc are cleared and bit 22 is
	// set. For UART 0 it is 0x64, the lower half, bits 12 to 15 and bit 23.
	for (int i = 0; i < ret; i++) {
		u32 bar = 0;
		pci_read_config_dword(dev, PCI_BASE_ADDRESS_0 + 4 + 4 * i, &bar);
		u32 port = bar & 0x0000ff00u;
		pci_write_config_dword(dev, 0x64 + 4 * i, port + ITE_887X_POSIO_UART);
		mux &= ~(0xffffu << (16 * i));
		mux |= port << (16 * i);
		misc &= ~(0xfu << (12 - 4 * i));
		misc |= 1u << (23 - i);
	}
	pci_write_config_dword(dev, ITE_887X_UARTMUX, mux);
	pci_write_config_dword(dev, ITE_887X_MISCR, misc);
	return ret;
}

// The low half of the register is the window's address as init left it. Zero means init has
// already released the ports, and releasing them again would hit a range this driver does not own.
void ite887x_exit(struct pci_dev *dev)
{
	u32 base = 0;
	pci_read_config_dword(dev, ITE_887X_POSIO0, &base);
	if (base & 0xffff)
		release_region(base & 0xffff, ITE_887X_IOSIZE);
}

// ---- National Instruments ----

#define NI8420_INT_ENABLE_REG 0x38
#define NI8420_INT_ENABLE_BIT 0x2000
#define MITE_IOWBSR1 0xC4
#define MITE_IOWCR1 0xF4
#define MITE_LCIMR1 0x08
#define MITE_LCIMR2 0x10
#define MITE_IOWBSR1_WSIZE 0xA
#define MITE_IOWBSR1_WIN_OFFSET 0x800
#define MITE_IOWBSR1_WENAB 0x80
#define MITE_IOWCR1_RAMSEL_MASK 0x1
#define MITE_LCIMR1_IO_IE_0 0x1
#define MITE_LCIMR2_SET_CPU_IE 0x80
#define MITE_LCIMR2_CLR_CPU_IE 0x40
#define MITE_UART_IER_BIT 0x08 // the board's interrupt enable, in each UART's byte 15

// Sets or clears one bit in the board's interrupt register and keeps the others. A card without
// memory in region 0 is reported but still accepted, because the 0 returned leaves the board's
// UART count in force.
int ni8420_change(struct pci_dev *dev, bool enable)
{
	if (!region_is_mem(dev, 0)) {
		serial_pci_report(dev, "no memory in bar");
		return 0;
	}
	void __iomem *p = pci_iomap(dev, 0, 0);
	if (!p)
		return -ENOMEM;
	u32 v = ioread32((u8 __iomem *)p + NI8420_INT_ENABLE_REG);
	v = enable ? (v | NI8420_INT_ENABLE_BIT) : (v & ~NI8420_INT_ENABLE_BIT);
	iowrite32(v, (u8 __iomem *)p + NI8420_INT_ENABLE_REG);
	// This mapping is private to the call. The one the UARTs use is made later by setup_port and
	// kept in the card.
	pci_iounmap(dev, p);
	return 0;
}
int ni8420_init(struct pci_dev *dev) { return ni8420_change(dev, true); }
void ni8420_exit(struct pci_dev *dev) { ni8420_change(dev, false); }

int ni8430_init(struct pci_dev *dev)
{
	if (!region_is_mem(dev, 0)) {
		serial_pci_report(dev, "no memory in bar");
		return 0;
	}
	u8 __iomem *p = (u8 __iomem *)pci_iomap(dev, 0, 0);
	if (!p)
		return -ENOMEM;
	// Open the I/O window onto the UARTs, then let them interrupt.
	u32 window = ((u32)pci_resource_start(dev, 0) & ~0xffu) + MITE_IOWBSR1_WIN_OFFSET + MITE_IOWBSR1_WENAB +
		     MITE_IOWBSR1_WSIZE;
	// The low byte of the region's address is dropped before the parts are added, so they cannot
	// carry into each other. A region at 0xFEB00000 gives 0xFEB00000 + 0x800 + 0x80 + 0xA =
	// 0xFEB0088A.
	iowrite32(window, p + MITE_IOWBSR1);
	iowrite32(ioread32(p + MITE_IOWCR1) & ~MITE_IOWCR1_RAMSEL_MASK, p + MITE_IOWCR1);
	iowrite8(MITE_LCIMR1_IO_IE_0, p + MITE_LCIMR1);
	iowrite8(MITE_LCIMR2_SET_CPU_IE, p + MITE_LCIMR2);
	pci_iounmap(dev, p);
	return 0;
}

int ni8430_setup(struct pci_serial_card *card, const struct pci_serial_board *board, struct uart_port *port, int idx)
{
	if ((unsigned int)idx >= board->num_ports)
		return 1;
	// The offset is worked out once and used twice, for the control byte and for placing the UART,
	// so both refer to the same one.
	int bar = (int)(board->flags & SERIAL_PCI_FL_BASE_MASK);
	unsigned int offset = board->first_offset + (unsigned int)idx * board->uart_offset;
	u8 __iomem *p = (u8 __iomem *)pci_iomap(card->dev, bar, 0);
	if (!p)
		return -ENOMEM;
	// Byte 15 lies beyond the UART's eight registers, in the same slot. Only one bit is added,
	// through a short-lived mapping, before the UART is registered and used.
	iowrite8(ioread8(p + offset + 15) | MITE_UART_IER_BIT, p + offset + 15);
	pci_iounmap(card->dev, p);
	return setup_port(card, port, bar, offset, (int)board->reg_shift);
}

void ni8430_exit(struct pci_dev *dev)
{
	if (!region_is_mem(dev, 0)) {
		serial_pci_report(dev, "no memory in bar");
		return;
	}
	u8 __iomem *p = (u8 __iomem *)pci_iomap(dev, 0, 0);
	if (!p)
		return;
	// Written once the lines are unregistered, since pciserial_remove_ports calls exit after that.
	iowrite8(MITE_LCIMR2_CLR_CPU_IE, p + MITE_LCIMR2);
	pci_iounmap(dev, p);
}

// ---- PLX bridges: the local interrupt control register ----

#define PLX_INTCTRL 0x4c

// Writes the whole interrupt control word of the bridge. Enabling picks a value by card, and
// disabling leaves data at 0.
int pci_plx9050_change(struct pci_dev *dev, bool enable)
{
	if (!region_is_mem(dev, 0)) {
		serial_pci_report(dev, "no memory in bar 0");
		return 0;
	}
	u32 data = 0;
	if (enable) {
		if (dev->vendor_id == 0x10b5 && dev->device_id == 0x106a)
			data = 0x5b;
		else if (dev->vendor_id == 0x14d4 || dev->subsys_vendor_id == 0xd84d)
			data = 0x43;
		else
			data = 0x41;
	}
	// Maps 0x80 bytes, enough for the register at 0x4c, which ends at 0x50.
	u8 __iomem *p = (u8 __iomem *)pci_iomap(dev, 0, 0x80);
	if (!p)
		return -ENOMEM;
	iowrite32(data, p + PLX_INTCTRL);
	(void)ioread32(p + PLX_INTCTRL); // posts the write
	pci_iounmap(dev, p);
	return 0;
}
int pci_plx9050_init(struct pci_dev *dev) { return pci_plx9050_change(dev, true); }
void pci_plx9050_exit(struct pci_dev *dev) { pci_plx9050_change(dev, false); }

// ---- eight-port cards with a reset and interrupt register ----

#define OCTPRO_RESET_REG 0x500

// Pulses the reset, then turns interrupts on. The wait keeps the UARTs in reset for at least 50
// microseconds, and the 0 written after it ends the reset before the interrupt bit goes in.
int sbs_init(struct pci_dev *dev)
{
	u8 __iomem *p = (u8 __iomem *)pci_iomap(dev, 0, 0);
	if (!p)
		return -ENOMEM;
	iowrite8(0x10, p + OCTPRO_RESET_REG); // hold the UARTs in reset
	udelay(50);
	iowrite8(0, p + OCTPRO_RESET_REG);
	iowrite8(0x04, p + OCTPRO_RESET_REG); // interrupts on
	pci_iounmap(dev, p);
	return 0;
}

int sbs_setup(struct pci_serial_card *card, const struct pci_serial_board *board, struct uart_port *port, int idx)
{
	if (idx >= 8)
		return 1;
	int bar = (int)(board->flags & SERIAL_PCI_FL_BASE_MASK);
	// The second four sit 0xC00 further on.
	unsigned int offset = board->first_offset + (unsigned int)idx * board->uart_offset;
	// The gap comes on top of the normal step. With a spacing of 8, UART 4 sits at 32 + 0xC00 =
	// 0xC20 past first_offset.
	if (idx >= 4)
		offset += 0xC00;
	return setup_port(card, port, bar, offset, (int)board->reg_shift);
}

void sbs_exit(struct pci_dev *dev)
{
	u8 __iomem *p = (u8 __iomem *)pci_iomap(dev, 0, 0);
	if (!p)
		return;
	// Clears the interrupt bit set by sbs_init without putting the UARTs back into reset.
	iowrite8(0, p + OCTPRO_RESET_REG);
	pci_iounmap(dev, p);
}

// ---- SIIG ----

int pci_siig10x_init(struct pci_dev *dev)
{
	u16 mask;
	if (dev->device_id <= 0x1007)
		mask = 0xffdf;
	else if (dev->device_id >= 0x1030 && dev->device_id <= 0x1037)
		mask = 0xf7ff;
	else
		mask = 0xfffb;
	u8 __iomem *p = (u8 __iomem *)pci_iomap(dev, 0, 0x80);
	if (!p)
		return -ENOMEM;
	// The mask clears a single bit of the 16-bit register, chosen by device ID: bit 5 up to
	// 0x1007, bit 11 for 0x1030 to 0x1037, bit 2 for the rest.
	iowrite16((u16)(ioread16(p + 0x28) & mask), p + 0x28);
	pci_iounmap(dev, p);
	return 0;
}

// Clears bit 4 in configuration byte 0x6f, and for the two ID ranges below also in byte 0x73. Both
// are read first so that the other bits survive.
int pci_siig20x_init(struct pci_dev *dev)
{
	u8 data = 0;
	pci_read_config_byte(dev, 0x6f, &data);
	pci_write_config_byte(dev, 0x6f, data & ~0x10);
	u16 d = dev->device_id;
	if ((d >= 0x2030 && d <= 0x2033) || (d >= 0x2060 && d <= 0x2063)) {
		pci_read_config_byte(dev, 0x73, &data);
		pci_write_config_byte(dev, 0x73, data & ~0x10);
	}
	return 0;
}

// The high byte of the device ID tells the two families apart. An ID outside both is refused,
// which makes the whole probe fail.
int pci_siig_init(struct pci_dev *dev)
{
	unsigned int type = dev->device_id & 0xff00;
	if (type == 0x1000)
		return pci_siig10x_init(dev);
	if (type == 0x2000)
		return pci_siig20x_init(dev);
	serial_pci_report(dev, "Unknown SIIG card");
	return -ENODEV;
}

// Ignores the board's offset, spacing and shift. UARTs 0 to 3 have a region each from the base
// region on, and later ones sit 8 bytes apart in region 4, so UART 5 is at offset 8.
int pci_siig_setup(struct pci_serial_card *card, const struct pci_serial_board *board, struct uart_port *port, int idx)
{
	int bar = (int)(board->flags & SERIAL_PCI_FL_BASE_MASK) + idx;
	unsigned int offset = 0;
	if (idx > 3) {
		bar = 4;
		offset = (unsigned int)(idx - 4) * 8;
	}
	return setup_port(card, port, bar, offset, 0);
}

// ---- Titan ----

int titan_400l_800l_setup(struct pci_serial_card *card, const struct pci_serial_board *board, struct uart_port *port,
			  int idx)
{
	// UARTs 0 and 1 use regions 1 and 2 and the others share region 4. UART 3 therefore lies one
	// uart_offset into region 4.
	int bar = 4;
	unsigned int offset = 0;
	if (idx < 2)
		bar = idx + 1;
	else
		offset = (unsigned int)(idx - 2) * board->uart_offset;
	return setup_port(card, port, bar, offset, (int)board->reg_shift);
}

// ---- Timedia ----

const u16 timedia_1port[] = {0x4025, 0x4027, 0x4028, 0x5025, 0x5027};
const u16 timedia_2port[] = {0x0002, 0x4036, 0x4037, 0x4038, 0x4078, 0x4079, 0x4085, 0x4088, 0x4089, 0x5037,
			     0x5078, 0x5079, 0x5085, 0x6079, 0x7079, 0x8079, 0x8137, 0x8138, 0x8237, 0x8238,
			     0x9079, 0x9137, 0x9138, 0x9237, 0x9238, 0xA079, 0xB079, 0xC079, 0xD079};
const u16 timedia_4port[] = {0x4055, 0x4056, 0x4095, 0x4096, 0x5056, 0x8156, 0x8157, 0x8256,
			     0x8257, 0x9056, 0x9156, 0x9157, 0x9158, 0x9159, 0x9256, 0x9257,
			     0xA056, 0xA157, 0xA158, 0xA159, 0xB056, 0xB157};
const u16 timedia_8port[] = {0x4065, 0x4066, 0x5065, 0x5066, 0x8166, 0x9066,
			     0x9166, 0x9167, 0x9168, 0xA066, 0xA167, 0xA168};

// Ties a list of subsystem device IDs to a UART count. The length is computed from the array, so
// adding an ID needs no other change.
struct timedia_list {
	int ports;
	const u16 *ids;
	unsigned int count;
};
const timedia_list timedia_data[] = {
	{1, timedia_1port, sizeof(timedia_1port) / sizeof(u16)},
	{2, timedia_2port, sizeof(timedia_2port) / sizeof(u16)},
	{4, timedia_4port, sizeof(timedia_4port) / sizeof(u16)},
	{8, timedia_8port, sizeof(timedia_8port) / sizeof(u16)},
};

// Looks the subsystem device ID up in the lists, for example 0x4037 gives 2. An ID in none of them
// returns 0, and the board's count stands.
int pci_timedia_init(struct pci_dev *dev)
{
	for (const timedia_list &l : timedia_data)
		for (unsigned int j = 0; j < l.count; j++)
			if (l.ids[j] == dev->subsys_device_id)
				return l.ports;
	return 0;
}

int pci_timedia_setup(struct pci_serial_card *card, const struct pci_serial_board *board, struct uart_port *port,
		      int idx)
{
	int bar;
	unsigned int offset = board->first_offset;
	switch (idx) {
	case 0:
		bar = 0;
		break;
	case 1:
		// The offset is replaced here and not added to, so first_offset plays no part for the
		// second UART of a region.
		offset = board->uart_offset;
		bar = 0;
		break;
	case 2:
		bar = 1;
		break;
	case 3:
		offset = board->uart_offset;
		bar = 1;
		break;
	default:
		// From UART 4 on there is one UART per region: UART 4 uses region 2 and UART 5 region 3.
		bar = idx - 2;
		break;
	}
	return setup_port(card, port, bar, offset, (int)board->reg_shift);
}

// ---- Xircom modem ----

int pci_xircom_init(struct pci_dev *dev)
{
	// Sleeps, so it may only run where sleeping is allowed. It delays probe and resume alike.
	msleep(100); // the modem powers up
	return 0;
}

// ---- NetMos ----

int pci_netmos_init(struct pci_dev *dev)
{
	// The low four bits of the subsystem device ID hold the UART count, so 0x0012 means two. The
	// cards tested next do not follow this and take the count from the board.
	unsigned int num_serial = dev->subsys_device_id & 0xf;
	if (dev->device_id == 0x9901 || (dev->subsys_vendor_id == 0x1014 && dev->subsys_device_id == 0x0299))
		return 0;
	// Returning 0 here would mean "use the board's count", so a card that states no UARTs has to
	// be refused with an error.
	if (num_serial == 0)
		return -ENODEV;
	return (int)num_serial;
}

// ---- Oxford Semiconductor Express parts: the chip tells its UART count ----

#define OXSEMI_UART_COUNT_MAGIC 0x07000200u

// Maps just five bytes: the four-byte word that shows the count is present and the count itself in
// the byte after it. Without the expected word it returns 0, and the board's count is used.
int pci_oxsemi_tornado_count(struct pci_dev *dev)
{
	u8 __iomem *p = (u8 __iomem *)pci_iomap(dev, 0, 5);
	if (!p)
		return -ENOMEM;
	int n = 0;
	if (ioread32(p) == OXSEMI_UART_COUNT_MAGIC) {
		n = ioread8(p + 4);
		printk(KERN_DEBUG "%d ports detected on Oxford PCI Express device\n", n);
	}
	pci_iounmap(dev, p);
	return n;
}

int pci_oxsemi_tornado_init(struct pci_dev *dev)
{
	// Device IDs outside 0xC000 to 0xCFFF do not have their registers read and keep the board's
	// count.
	if ((dev->device_id & 0xf000) != 0xc000)
		return 0;
	return pci_oxsemi_tornado_count(dev);
}

#define ANY PCI_ANY_ID

// Searched from the top and the first match wins, so rows with exact IDs must stand above the
// wildcard rows of the same vendor. If the 0x1093 row with any device came first, the ni8420 rows
// would not be reached. The last row must stay last.
const struct pci_serial_quirk pci_serial_quirks[] = {
	{0x10e8, 0x818e, ANY, ANY, nullptr, addidata_setup, nullptr},
	{0x14db, ANY, ANY, ANY, nullptr, afavlab_setup, nullptr},
	{0x103c, 0x1048, ANY, ANY, hp_diva_init, hp_diva_setup, nullptr},
	{0x8086, 0x1960, 0xe4bf, ANY, intel_i960_init, pci_default_setup, nullptr},
	{0x8086, 0x1062, ANY, ANY, nullptr, skip_tx_en_setup, nullptr},
	{0x8086, 0x108f, ANY, ANY, nullptr, skip_tx_en_setup, nullptr},
	{0x8086, 0x1085, ANY, ANY, nullptr, skip_tx_en_setup, nullptr},
	{0x8086, 0x0f0a, ANY, ANY, nullptr, byt_serial_setup, nullptr},
	{0x8086, 0x0f0c, ANY, ANY, nullptr, byt_serial_setup, nullptr},
	{0x1283, 0x8872, ANY, ANY, ite887x_init, pci_default_setup, ite887x_exit},
	{0x1093, 0xd2b0, ANY, ANY, ni8420_init, pci_default_setup, ni8420_exit},
	{0x1093, 0xd150, ANY, ANY, ni8420_init, pci_default_setup, ni8420_exit},
	{0x1093, 0xd140, ANY, ANY, ni8420_init, pci_default_setup, ni8420_exit},
	{0x1093, 0xd130, ANY, ANY, ni8420_init, pci_default_setup, ni8420_exit},
	{0x1093, 0xd270, ANY, ANY, ni8420_init, pci_default_setup, ni8420_exit},
	{0x1093, 0xd250, ANY, ANY, ni8420_init, pci_default_setup, ni8420_exit},
	{0x1093, 0xd1f1, ANY, ANY, ni8420_init, pci_default_setup, ni8420_exit},
	{0x1093, 0xd1f0, ANY, ANY, ni8420_init, pci_default_setup, ni8420_exit},
	{0x1093, 0xd1e0, ANY, ANY, ni8420_init, pci_default_setup, ni8420_exit},
	{0x1093, 0xd1d0, ANY, ANY, ni8420_init, pci_default_setup, ni8420_exit},
	{0x1093, 0xd1a0, ANY, ANY, ni8420_init, pci_default_setup, ni8420_exit},
	{0x1093, 0xd190, ANY, ANY, ni8420_init, pci_default_setup, ni8420_exit},
	{0x1093, ANY, ANY, ANY, ni8430_init, ni8430_setup, ni8430_exit},
	{0x14d4, 0x0400, ANY, ANY, pci_plx9050_init, pci_default_setup, pci_plx9050_exit},
	{0x14d4, 0x0402, ANY, ANY, pci_plx9050_init, pci_default_setup, pci_plx9050_exit},
	{0x10b5, 0x9030, 0x155f, ANY, nullptr, pci_default_setup, nullptr},
	{0x10b5, 0x9050, 0xd84d, 0x4055, pci_plx9050_init, pci_default_setup, pci_plx9050_exit},
	{0x10b5, 0x9050, 0x11a9, 0x5334, pci_plx9050_init, pci_default_setup, pci_plx9050_exit},
	{0x10b5, 0x9050, 0x10b5, 0x1584, pci_plx9050_init, pci_default_setup, pci_plx9050_exit},
	{0x10b5, 0x106a, 0x10b5, 0x106a, pci_plx9050_init, pci_default_setup, pci_plx9050_exit},
	{0x124b, 0x0001, 0x124b, 0x0108, sbs_init, sbs_setup, sbs_exit},
	{0x124b, 0x0001, 0x124b, 0x0208, sbs_init, sbs_setup, sbs_exit},
	{0x124b, 0x0001, 0x124b, 0x0308, sbs_init, sbs_setup, sbs_exit},
	{0x124b, 0x0001, 0x124b, 0x0408, sbs_init, sbs_setup, sbs_exit},
	{0x131f, ANY, ANY, ANY, pci_siig_init, pci_siig_setup, nullptr},
	{0x14d2, 0x8040, ANY, ANY, nullptr, titan_400l_800l_setup, nullptr},
	{0x14d2, 0x8080, ANY, ANY, nullptr, titan_400l_800l_setup, nullptr},
	{0x1409, 0x7168, 0x1409, ANY, pci_timedia_init, pci_timedia_setup, nullptr},
	{0x1409, ANY, ANY, ANY, nullptr, pci_timedia_setup, nullptr},
	{0x115d, 0x0103, ANY, ANY, pci_xircom_init, pci_default_setup, nullptr},
	{0x9710, ANY, ANY, ANY, pci_netmos_init, pci_default_setup, nullptr},
	{0x1415, ANY, ANY, ANY, pci_oxsemi_tornado_init, pci_default_setup, nullptr},
	{0x1522, ANY, ANY, ANY, pci_oxsemi_tornado_count, pci_default_setup, nullptr},
	{ANY, ANY, ANY, ANY, nullptr, pci_default_setup, nullptr},
};

bool quirk_id_matches(u32 quirk_id, u32 dev_id) { return quirk_id == PCI_ANY_ID || quirk_id == dev_id; }

const struct pci_serial_quirk *find_quirk(struct pci_dev *dev)
{
	for (const struct pci_serial_quirk &q : pci_serial_quirks)
		if (quirk_id_matches(q.vendor, dev->vendor_id) && quirk_id_matches(q.device, dev->device_id) &&
		    quirk_id_matches(q.subvendor, dev->subsys_vendor_id) &&
		    quirk_id_matches(q.subdevice, dev->subsys_device_id))
			return &q;
	return nullptr; // not reached: the last row takes every card
}

// ---- guessing a board from the regions ----

int serial_pci_guess_board(struct pci_dev *dev, struct pci_serial_board *board)
{
	unsigned int cls = dev->class_code >> 8;
	if ((cls != 0x0700 && cls != 0x0703) || (dev->class_code & 0xff) > 6)
		return -ENODEV;
	// This one announces a modem class but is something else.
	if (dev->vendor_id == 0x10b9 && dev->device_id == 0x5457)
		return -ENODEV;
	int num_iomem = 0, num_port = 0, first_port = -1;
	for (int i = 0; i < PCI_STD_RESOURCE_COUNT; i++) {
		if (region_is_io(dev, i)) {
			num_port++;
			if (first_port == -1)
				first_port = i;
		}
		if (region_is_mem(dev, i))
			num_iomem++;
	}
	// A lone I/O region is taken as packed UARTs of eight bytes, so 64 bytes mean eight. One
	// memory region beside it is tolerated.
	if (num_port == 1 && num_iomem <= 1) {
		board->flags = (u32)first_port;
		board->num_ports = (u32)(pci_resource_len(dev, first_port) / 8);
		return 0;
	}
	// Several 8-byte I/O regions in a row: one UART in each.
	first_port = -1;
	num_port = 0;
	for (int i = 0; i < PCI_STD_RESOURCE_COUNT; i++) {
		// Accepts a region only if it directly continues the run. With 8-byte I/O regions at 1, 2
		// and 4 the run is 1 and 2, since 1 + 2 is 3 and not 4.
		if (region_is_io(dev, i) && pci_resource_len(dev, i) == 8 &&
		    (first_port == -1 || first_port + num_port == i)) {
			num_port++;
			if (first_port == -1)
				first_port = i;
		}
	}
	// A single region is not enough to count as a row, so that case ends in -ENODEV.
	if (num_port > 1) {
		board->flags = (u32)first_port | SERIAL_PCI_FL_BASE_BARS;
		board->num_ports = (u32)num_port;
		return 0;
	}
	return -ENODEV;
}

// Compares everything but the flags. It serves to spot table entries that a guess would describe
// just as well.
bool serial_pci_same_board(const struct pci_serial_board *a, const struct pci_serial_board *b)
{
	return a->num_ports == b->num_ports && a->base_baud == b->base_baud && a->uart_offset == b->uart_offset &&
	       a->reg_shift == b->reg_shift && a->first_offset == b->first_offset;
}

// Settles on a board, then hands over to pciserial_init_ports. The device is enabled before any
// region is touched, and each failure after that disables it again.
int pciserial_init_one(struct pci_dev *dev, const struct pci_id_entry *ent)
{
	if (ent->driver_data >= SERIAL_PCI_BOARD_COUNT) {
		printk(KERN_ERR "pci_init_one: invalid driver_data: %ld\n", (long)ent->driver_data);
		return -EINVAL;
	}
	int rc = pci_enable_device(dev);
	if (rc)
		return rc;
	// A copy, because the guess writes into it and the table is const. It may live on the stack,
	// as the board is not kept in the card.
	struct pci_serial_board tmp = pci_serial_boards[0];
	const struct pci_serial_board *board = &pci_serial_boards[ent->driver_data];
	// An index of 0 demands a guess, and the card is dropped if that fails. For a named board the
	// guess is only a comparison, and its failure does no harm.
	if (ent->driver_data == 0) {
		rc = serial_pci_guess_board(dev, &tmp);
		if (rc) {
			pci_disable_device(dev);
			return rc;
		}
		board = &tmp;
	} else if (serial_pci_guess_board(dev, &tmp) == 0 && serial_pci_same_board(&tmp, board)) {
		serial_pci_report(dev, "Redundant entry in serial pci_table.");
	}
	struct pci_serial_card *card = pciserial_init_ports(dev, board);
	// The failure comes back as an error encoded in the pointer and not as null, so a plain null
	// test would miss it.
	if (IS_ERR(card)) {
		pci_disable_device(dev);
		return (int)PTR_ERR(card);
	}
	pci_set_drvdata(dev, card);
	return 0;
}

void pciserial_remove_one(struct pci_dev *dev)
{
	struct pci_serial_card *card = (struct pci_serial_card *)pci_get_drvdata(dev);
	pci_set_drvdata(dev, nullptr);
	// Has to come before the device is disabled, because unregistering the lines and the quirk's
	// exit still access the card.
	pciserial_remove_ports(card);
	pci_disable_device(dev);
}

// The mask 0xffff00 compares class and subclass but leaves out the lowest byte, which
// serial_pci_guess_board checks itself.
#define CLASS_ENTRY(cls, board) {ANY, ANY, ANY, ANY, (cls), 0xffff00, (board)}

// Cards named here take their board; the class entries at the end let
// every other serial controller or modem guess one from its regions.
const struct pci_id_entry serial_pci_table[] = {
	{0x8086, 0x0f0a, ANY, ANY, 0x070000, 0xff0000, 93},
	{0x8086, 0x0f0c, ANY, ANY, 0x070000, 0xff0000, 93},
	CLASS_ENTRY(0x070000, 0),
	CLASS_ENTRY(0x070300, 0),
	CLASS_ENTRY(0x070200, 0),
	{},
};

struct pci_driver serial_pci_driver = {
	.name = "serial",
	.id_table = serial_pci_table,
	.probe = pciserial_init_one,
	.remove = pciserial_remove_one,
};

} // namespace

// A device-level call: the 8250 core's own one comes first in link order,
// so its lines exist before a card is probed.
int serial8250_pci_init(void)
{
	return __pci_register_driver(&serial_pci_driver, THIS_MODULE, "8250_pci");
}
module_init(serial8250_pci_init);

// Prepares the card, allocates its record and registers its UARTs. The device must already be
// enabled. On failure an encoded error is returned; otherwise the caller owns the card and gives
// it back through pciserial_remove_ports.
struct pci_serial_card *pciserial_init_ports(struct pci_dev *dev, const struct pci_serial_board *board)
{
	const struct pci_serial_quirk *quirk = find_quirk(dev);
	unsigned int nr_ports = board->num_ports;
	// Runs before the allocation because its result decides how many line numbers the record must
	// hold.
	if (quirk->init) {
		int rc = quirk->init(dev);
		if (rc < 0)
			return (struct pci_serial_card *)ERR_PTR(rc);
		if (rc)
			nr_ports = (unsigned int)rc;
	}
	struct pci_serial_card *card =
		(struct pci_serial_card *)kzalloc(sizeof(*card) + nr_ports * sizeof(int), GFP_KERNEL);
	if (!card) {
		// init has succeeded by now and may hold resources, such as the I/O ports of ite887x_init,
		// so they are given back here.
		if (quirk->exit)
			quirk->exit(dev);
		return (struct pci_serial_card *)ERR_PTR(-ENOMEM);
	}
	card->dev = dev;
	card->quirk = quirk;

	// One description is reused for the UARTs. The fields set here are common to them, and setup
	// fills in the address for each.
	struct uart_port port = {};
	port.flags = SERIAL_PCI_PORT_FLAGS;
	// The base rate is the clock divided by 16, so 115200 stands for a clock of 1843200 Hz.
	port.uartclk = board->base_baud * 16;
	port.irq = (board->flags & SERIAL_PCI_FL_NOIRQ) ? 0 : dev->irq;
	port.dev = &dev->dev;
	unsigned int i;
	for (i = 0; i < nr_ports; i++) {
		if (quirk->setup(card, board, &port, (int)i))
			break;
		card->line[i] = serial8250_register_port(&port);
		if (card->line[i] < 0) {
			printk(KERN_WARNING "Couldn't register serial port %s: %d\n", pci_name(dev), card->line[i]);
			break;
		}
	}
	// Counts the UARTs registered before the loop ended, so a failed one is left out. If the very
	// first fails, the card is still returned with a count of 0 and not as an error.
	card->nr = i;
	return card;
}
EXPORT_SYMBOL(pciserial_init_ports);

void pciserial_remove_ports(struct pci_serial_card *card)
{
	struct pci_dev *dev = card->dev;
	// The order matters: lines go first as they use the mappings, then the mappings, then the
	// quirk's exit, which switches the card's interrupts off or frees its ports. The record is
	// freed last because the steps before it read from it.
	for (unsigned int i = 0; i < card->nr; i++)
		serial8250_unregister_port(card->line[i]);
	for (int i = 0; i < PCI_STD_RESOURCE_COUNT; i++)
		if (card->remapped_bar[i])
			pci_iounmap(dev, card->remapped_bar[i]);
	if (card->quirk->exit)
		card->quirk->exit(dev);
	kfree(card);
}
EXPORT_SYMBOL(pciserial_remove_ports);

// Suspends the registered lines and nothing else. The mappings stay and the quirk's exit is not
// called.
void pciserial_suspend_ports(struct pci_serial_card *card)
{
	for (unsigned int i = 0; i < card->nr; i++)
		serial8250_suspend_port(card->line[i]);
}
EXPORT_SYMBOL(pciserial_suspend_ports);

void pciserial_resume_ports(struct pci_serial_card *card)
{
	// The card may have lost what its init set up.
	if (card->quirk->init)
		card->quirk->init(card->dev);
	// The lines follow after init, so that a card whose UARTs need a reset or an interrupt enable
	// is ready before the 8250 driver uses them. The registered lines stay as they were at probe,
	// whatever count init returns.
	for (unsigned int i = 0; i < card->nr; i++)
		serial8250_resume_port(card->line[i]);
}
EXPORT_SYMBOL(pciserial_resume_ports);
