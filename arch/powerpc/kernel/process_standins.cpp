// What the program-execution and system-call code calls in subsystems that
// do not exist yet. Each is weak, so the real one replaces it by being linked
// in; until then each does the least that keeps its caller sound. This file
// goes when the last of them has landed.
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/random.h>
#include <orvane/sched.h>
#include <asm/syscall.h>
#include "process_decl.h"

extern "C" {

// No filesystem holds a program yet.
__weak int exec_binary_file(char *, char __user *__user *, char __user *__user *, struct trap_frame *)
{
	return -ENOENT;
}

__weak u32 random_u32_hashed(void) { return random32(); }

// Full randomisation, the setting's usual default.
__weak int address_randomisation_level = 2;

// No program is loaded yet, so no address space has a break to move.
__weak unsigned long mm_program_break(const struct mm_struct *) { return 0; }

}
