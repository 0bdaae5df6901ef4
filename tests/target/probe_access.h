// A user-access style load and store with their own exception-table
// entries: a fault resumes at the fix-up, which reports -EFAULT. A probe
// of an unmapped address is also the quietest exception kernel code can
// take: the entry's checks run and nothing is reported.
#pragma once
#include <orvane/types.h>
#include <orvane/errno.h>

// insn at 1:, then %0 = 0, or -EFAULT (operand [efault]) if it faulted.
#define PROBE_ACCESS(insn)                \
	"1:	" insn "\n"                  \
	"	li %0,0\n"                     \
	"2:\n"                              \
	".section .fixup,\"ax\"\n"          \
	"3:	li %0,%[efault]\n"            \
	"	b 2b\n"                        \
	".previous\n"                       \
	".section __ex_table,\"a\"\n"       \
	"	.balign 4\n"                   \
	"	.long 1b,3b\n"                 \
	".previous"

static inline long probe_read(unsigned long addr, u32 *val)
{
	long err;
	u32 v = 0;
	__asm__ __volatile__(PROBE_ACCESS("lwz %1,0(%2)")
			     : "=&r"(err), "+&r"(v)
			     : "b"(addr), [efault] "i"(-EFAULT)
			     : "memory");
	*val = v;
	return err;
}

static inline long probe_write(unsigned long addr, u32 val)
{
	long err;
	__asm__ __volatile__(PROBE_ACCESS("stw %2,0(%1)")
			     : "=&r"(err)
			     : "b"(addr), "r"(val), [efault] "i"(-EFAULT)
			     : "memory");
	return err;
}
