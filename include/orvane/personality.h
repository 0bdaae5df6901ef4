// include/orvane/personality.h: execution domains of tasks.
#pragma once

// Turns address randomisation off for the task.
#define ADDR_NO_RANDOMIZE 0x0040000u
// Reading a mapping implies executing it.
#define READ_IMPLIES_EXEC 0x0400000u
// A page at address 0 for programs that expect one.
#define MMAP_PAGE_ZERO 0x0100000u
#define PER_MASK 0xffu

extern "C" {
// Switches the caller's execution domain: 0 or an error.
int __set_personality(unsigned int personality);
}
