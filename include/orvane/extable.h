// include/orvane/extable.h: exception tables (instructions that may fault,
// with where to continue) and the bug table (trap words of BUG and WARN).
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/kernel.h>

extern "C" {
struct trap_frame;
struct module;
struct elf32_hdr;
struct elf32_shdr;

struct exception_table_entry {
	u32 insn;  // instruction that may fault
	u32 fixup; // where execution continues after a fault there
};

struct bug_entry {
	u32 bug_addr; // the trap instruction
	u16 flags;    // BUGFLAG_WARNING
	u16 reserved;
};

// Sorts [first, end) by instruction address.
void extable_sort(struct exception_table_entry *first, struct exception_table_entry *end);
// Binary search of the sorted [first, last] (last inclusive); null when absent.
const struct exception_table_entry *extable_bsearch(const struct exception_table_entry *first,
						    const struct exception_table_entry *last,
						    unsigned long value);
// Drops the entries that point into the module's init code (freed after init).
void extable_trim_init(struct module *mod);

// The kernel's own table, then every module's.
const struct exception_table_entry *exception_table_lookup(unsigned long addr);
void exception_table_sort_boot(void);

const struct bug_entry *bug_table_find(unsigned long addr);
// 0: not a bug trap (not a kernel address); 1: warning, continue; 2: bug.
int bug_trap_report(unsigned long addr, struct trap_frame *frame);
int module_bug_list_add(const struct elf32_hdr *hdr, const struct elf32_shdr *sechdrs, struct module *mod);
void module_bug_list_remove(struct module *mod);

// The architecture says which addresses are the kernel's (a trap word
// elsewhere is no bug trap) and prints the registers of a report.
bool bug_addr_in_kernel(unsigned long addr);
void show_regs(struct trap_frame *frame);

extern struct list_head module_bug_list;
extern struct exception_table_entry __start___ex_table[], __stop___ex_table[];
extern struct bug_entry __start___bug_table[], __stop___bug_table[];
}

static_assert(sizeof(struct exception_table_entry) == 8);
static_assert(sizeof(struct bug_entry) == 8);

#define BUGFLAG_WARNING 0x1u
