// Services of other subsystems that the thread code calls, declared here
// until their owners' headers exist; each declaration goes when its owner's
// header is on main.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

extern "C" {
struct trap_frame;

// Program execution: 0 or a negative error.
int exec_binary_file(char *filename, char __user *__user *argv, char __user *__user *envp,
		     struct trap_frame *regs);
// A cheap random 32-bit value.
u32 random_u32_hashed(void);
// 0 turns the stack randomisation off.
extern int address_randomisation_level;
// The program break of an address space.
unsigned long mm_program_break(const struct mm_struct *mm);
}

// Personality bit that turns address randomisation off for a task.
#define ADDR_NO_RANDOMIZE 0x0040000u
#define SIGCHLD 17
