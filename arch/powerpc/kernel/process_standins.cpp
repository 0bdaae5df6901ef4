// What the program-execution and system-call code calls in subsystems that
// do not exist yet. Each is weak, so the real one replaces it by being linked
// in; until then each does the least that keeps its caller sound. This file
// goes when the last of them has landed.
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/slab.h>
#include <orvane/uaccess.h>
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

#define NAME_MAX_COPY 4096

__weak char *getname(const char __user *filename)
{
	char *name = (char *)kmalloc(NAME_MAX_COPY, GFP_KERNEL);
	if (!name)
		return (char *)ERR_PTR(-ENOMEM);
	long n = strncpy_from_user(name, filename, NAME_MAX_COPY);
	long err = n < 0 ? n : n == 0 ? -ENOENT : n == NAME_MAX_COPY ? -ENAMETOOLONG : 0;
	if (err) {
		kfree(name);
		return (char *)ERR_PTR(err);
	}
	return name;
}

__weak void putname(const char *name) { kfree(name); }

__weak u32 random_u32_hashed(void) { return random32(); }

// Full randomisation, the setting's usual default.
__weak int address_randomisation_level = 2;

// No program is loaded yet, so no address space has a break to move.
__weak unsigned long mm_program_break(const struct mm_struct *) { return 0; }

}
