// asm/board_cpld.h: the board-type word and the board CPLD's register
// block (32-bit big-endian words by byte offset). The emulated board has no
// CPLD: the block is a register model in RAM (docs/serial-8250.md).
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

// The router board whose CPLD carries the second UART's modem lines.
#define BOARD_TYPE_CPLD_MODEM 16
// Words the 8250 driver uses: modem inputs of the second UART, and its DTR.
#define CPLD_UART_MODEM_IN 800
#define CPLD_UART_MODEM_OUT 788
#define CPLD_MODEM_IN_RI 0x01000000u
#define CPLD_MODEM_IN_DSR 0x02000000u
#define CPLD_MODEM_OUT_DTR 0x00000100u
#define CPLD_REGS_SIZE 1024

extern "C" {
extern u32 drev_bdtype;
extern volatile u8 __iomem *drev_cpldp;
// Reads the board type from the tree and sets up the CPLD block.
int board_cpld_setup(void);
}
