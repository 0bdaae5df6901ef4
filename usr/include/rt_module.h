/* Loadable modules for the guest programs: the two system calls, their
 * flags and errors, and the ELF records a test needs to damage an object. */
#ifndef RT_MODULE_H
#define RT_MODULE_H
#include "rt.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/elf.h>
#include <orvane/abi/fcntl.h>

/* delete_module takes O_TRUNC (force) and O_NONBLOCK (do not wait for
 * references). */

static inline int init_module(const void *image, unsigned long len, const char *params)
{
	return (int)SC3(SYS_init_module, image, len, params);
}
static inline int delete_module(const char *name, unsigned int flags) { return (int)SC2(SYS_delete_module, name, flags); }
static inline int rt_setuid(uint32_t u) { return (int)SC1(SYS_setuid, u); }

#endif
