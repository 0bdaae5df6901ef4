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
