// include/orvane/serial_8250_pci.h: 8250 lines on PCI serial and modem
// cards: the board description and the calls that set a card's lines up
// and take them down.
#pragma once
#include <orvane/types.h>

// Board flags: bits 0-2 the first address region.
#define SERIAL_PCI_FL_BASE_MASK 0x07u
#define SERIAL_PCI_FL_BASE_BARS 0x08u   // one UART per region from the first
#define SERIAL_PCI_FL_NOIRQ 0x80u       // the card's interrupt is not used
#define SERIAL_PCI_FL_REGION_SZ 0x100u  // the region's size limits the UARTs
#define SERIAL_PCI_BOARD_COUNT 94

extern "C" {
struct pci_dev;
struct pci_serial_card;

struct pci_serial_board {
	u32 flags;
	u32 num_ports;
	u32 base_baud; // uartclk / 16
	u32 uart_offset; // distance between UARTs in a region
	u32 reg_shift;
	u32 first_offset;
};
extern const struct pci_serial_board pci_serial_boards[SERIAL_PCI_BOARD_COUNT];

// The card's record with its lines registered, or an error pointer.
struct pci_serial_card *pciserial_init_ports(struct pci_dev *dev, const struct pci_serial_board *board);
void pciserial_remove_ports(struct pci_serial_card *card);
void pciserial_suspend_ports(struct pci_serial_card *card);
void pciserial_resume_ports(struct pci_serial_card *card);
// Registers the "serial" PCI driver (a device-level start-up call).
int serial8250_pci_init(void);
}
