// asm/sections.h: how the link gathers the kernel's tables (start-up calls,
// in-kernel checks, exports, boot options) and marks its text ranges.
// orvane.lds places each section and the bounds named here.
#pragma once
#include <orvane/compiler.h>

// A record of the table that the link gathers from section sec.
#define __link_table(sec) __used __section(sec)

// A boot option's record: the ".init.setup" table is one array of them.
#define __boot_option_entry(id, name, fn, early) \
	static const struct boot_option id __used __section(".init.setup") __aligned(4) = { name, fn, early }

// The lock operations' entry points, in a text range of their own.
#define __lock_text __section(".spinlock.text")

extern "C" {
struct boot_option;
extern const struct boot_option __setup_start[], __setup_end[];
extern char __lock_text_start[], __lock_text_end[];
}
