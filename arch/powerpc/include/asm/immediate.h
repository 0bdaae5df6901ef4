// asm/immediate.h: immediate values, variables that hot code reads from the
// immediate field of an instruction; each change re-patches every site.
#pragma once
#include <orvane/types.h>

extern "C" {
// One patch site (9 bytes packed in the image's "__imv" section).
struct __imv {
	unsigned long variable; // address of the variable
	unsigned long site;     // address of the immediate field; 0 once dropped
	u8 size;                // 1 or 2
} __attribute__((packed));

// Copies the variable's value into the site's immediate field when it
// differs, and makes it visible to instruction fetch. 0, or -EINVAL for a
// size other than 1 or 2. The early flag is not used.
int imv_patch_immediate(const struct __imv *entry, int early);
}

#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(struct __imv) == 9);
#endif

#ifdef ORVANE_TARGET
// The value of name (a one- or two-byte variable with C linkage) as the
// last patch pass left it: "li" carries it in its low half-word, which is
// the site recorded in "__imv". A one-byte value sits in the last byte,
// above a zero byte, so li's sign extension leaves it alone; a two-byte
// one is cut back to its type.
#define imv_read(name)                                                                      \
	({                                                                                  \
		static_assert(sizeof(name) == 1 || sizeof(name) == 2, "one or two bytes"); \
		unsigned long __imv_value;                                                  \
		asm volatile("0:	li %0, 0\n"                                               \
			     "	.pushsection __imv, \"aw\", @progbits\n"                     \
			     "	.long " #name ", 0b + %1\n"                                   \
			     "	.byte %2\n"                                                   \
			     "	.popsection\n"                                                \
			     : "=r"(__imv_value)                                            \
			     : "n"(4 - sizeof(name)), "n"(sizeof(name)));                   \
		(__typeof__(name))__imv_value;                                              \
	})
#else
// The host build has no patched text: it reads the variable.
#define imv_read(name) (*(volatile __typeof__(name) *)&(name))
#endif
