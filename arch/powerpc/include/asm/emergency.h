// asm/emergency.h: the board's fixed devices for output and reset that
// cannot wait for the device tree: the first serial port and the reset
// control register in the SoC register block, at the places the board
// always has them. They are reached through a window of their own that
// works at every stage of the boot, whatever the tree says.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

// The SoC register block and the devices in its first megabyte.
#define BOARD_CCSR_PHYS 0xfe0000000ULL
#define BOARD_CCSR_SIZE 0x100000ULL
#define BOARD_UART0_OFFSET 0x4500u
#define BOARD_UART1_OFFSET 0x4600u
#define BOARD_GUTS_OFFSET 0xe0000u
#define BOARD_RSTCR_OFFSET 0xe00b0u

extern "C" {
// Byte and word accesses at an offset into the SoC register block.
u8 emergency_read8(unsigned long offset);
void emergency_write8(unsigned long offset, u8 value);
void emergency_write32(unsigned long offset, u32 value);

// Starts the early console on the board's first serial port and registers
// it as the boot console (which replays the log); 0, or -EBUSY when an
// early console is already running.
int early_console_emergency(void);
// Whether the boot fell back to that port because the tree named no
// console port the board has: the console then stays on it.
extern bool early_console_fallback;
// Makes sure a panic is seen: with no enabled console, the emergency
// console starts. Registered on the panic chain by the boot entry.
void emergency_panic_watch(void);
// Resets the board through its reset control register.
__noreturn void emergency_board_reset(void);
}
