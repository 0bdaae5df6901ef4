// Kernel symbol lookup. The build links the image three times: the symbol
// table generated from one link goes into the next, and the last two
// tables are the same, so the addresses in the table are the image's own.
#include <orvane/kallsyms.h>
#include <orvane/module.h>
#include <orvane/elf.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/vsprintf.h>
#include <orvane/startup.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/export.h>
#include "kallsyms_internal.h"

extern "C" {

// The end counts as inside, so an address equal to _etext or __bss_stop is accepted.
static bool in_range(unsigned long a, const char *start, const char *end_inclusive)
{
	return a >= (unsigned long)start && a <= (unsigned long)end_inclusive;
}

// Init text counts only while booting, because its memory is given up afterwards.
int core_text_address(unsigned long addr)
{
	if (in_range(addr, _stext, _etext))
		return 1;
	return system_state == SYSTEM_BOOTING && in_range(addr, _sinittext, _einittext);
}

int text_address_valid(unsigned long addr) { return core_text_address(addr) || module_text_address_known(addr); }
int text_address_check(unsigned long addr) { return text_address_valid(addr); }

// Unlike core_text_address, accepts init text at any time, whatever system_state says.
int text_address_or_init(unsigned long addr)
{
	return in_range(addr, _stext, _etext) || in_range(addr, _sinittext, _einittext) ||
	       module_text_address_known(addr);
}

// Covers the whole image, data and bss included, so variables can be resolved as well as
// functions.
static bool kernel_address(unsigned long addr) { return in_range(addr, _stext, __bss_stop); }

// Unpacks the entry at off into out (without its type letter, when out is
// not null); returns the offset of the next entry.
u32 ksym_unpack(u32 off, char *out, char *type)
{
	// An entry is a length byte followed by that many token numbers. Each number selects a string,
	// and the strings joined together give the type letter and then the name.
	u32 len = ksym_names[off++];
	bool first = true;
	u32 n = 0;
	for (u32 i = 0; i < len; i++) {
		for (const char *t = ksym_token_table + ksym_token_index[ksym_names[off + i]]; *t; t++) {
			if (first) {
				if (type)
					*type = *t;
				first = false;
				continue;
			}
			// A name that is too long is cut, but the loop goes on. The returned offset depends
			// only on the length byte: an entry at 10 with length 3 is followed by one at 14.
			if (out && n < KSYM_NAME_LEN - 1)
				out[n++] = *t;
		}
	}
	if (out)
		out[n] = 0;
	return off + len;
}

// Entries vary in length, so there is a marker for every 256th one and the rest are stepped over.
// Position 600 starts from marker 2, entry 512, and skips 88 entries.
u32 ksym_offset_of(u32 pos)
{
	u32 off = ksym_markers[pos / 256];
	for (u32 i = 0; i < pos % 256; i++)
		off += ksym_names[off] + 1u;
	return off;
}

// Finds the symbol that covers addr; the caller must make sure addr is not below the first
// address. With addresses 100, 200, 200, 300 and addr 250, the search ends at index 2 and steps
// back to 1; start is 200, size 100 and offset 50.
static u32 position_of(unsigned long addr, unsigned long *size, unsigned long *offset)
{
	BUG_ON(!ksym_count);
	u32 low = 0, high = ksym_count;
	// The table is sorted. Throughout, entry low is at or below addr and entry high, if there is
	// one, is above it.
	while (high - low > 1) {
		u32 mid = low + (high - low) / 2;
		if (ksym_addresses[mid] <= addr)
			low = mid;
		else
			high = mid;
	}
	// Several names can share an address; the first one is chosen, so the answer does not depend
	// on where the search landed.
	while (low > 0 && ksym_addresses[low - 1] == ksym_addresses[low])
		low--;
	unsigned long start = ksym_addresses[low], end = 0;
	// Skips the aliases at the same address, which would make the size 0.
	for (u32 i = low + 1; i < ksym_count; i++)
		if (ksym_addresses[i] > start) {
			end = ksym_addresses[i];
			break;
		}
	// Nothing follows the last symbol, so it runs to the end of its region.
	if (!end)
		end = in_range(addr, _sinittext, _einittext) ? (unsigned long)_einittext : (unsigned long)__bss_stop;
	if (size)
		*size = end - start;
	if (offset)
		*offset = addr - start;
	return low;
}

// Returns namebuf with the symbol's name, or null if nothing matches. namebuf needs KSYM_NAME_LEN
// bytes; the other result pointers may be null.
const char *kallsyms_resolve_address(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
				     char **modname, char *namebuf)
{
	namebuf[KSYM_NAME_LEN - 1] = 0;
	namebuf[0] = 0;
	// The last two tests are what position_of relies on: a table that is not empty and an address
	// not below its first entry.
	if (kernel_address(addr) && ksym_count && addr >= ksym_addresses[0]) {
		ksym_unpack(ksym_offset_of(position_of(addr, symbolsize, offset)), namebuf, nullptr);
		if (modname)
			*modname = nullptr;
		return namebuf;
	}
	return module_address_resolve(addr, symbolsize, offset, modname, namebuf);
}

int kallsyms_name_of_address(unsigned long addr, char *namebuf)
{
	return kallsyms_resolve_address(addr, nullptr, nullptr, nullptr, namebuf) ? 0 : -ERANGE;
}

int kallsyms_address_attrs(unsigned long addr, unsigned long *size, unsigned long *offset, char *modname,
			   char *name)
{
	char *mod = nullptr;
	if (!kallsyms_resolve_address(addr, size, offset, &mod, name))
		return -ERANGE;
	// Copied here, since the pointer is good only until the caller sleeps. A kernel symbol gives
	// an empty module name.
	if (mod)
		strlcpy(modname, mod, MODULE_NAME_LEN);
	else
		modname[0] = 0;
	return 0;
}

bool kallsyms_address_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset)
{
	// Scratch space: the lookup writes the name even when only size and offset are wanted.
	char name[KSYM_NAME_LEN];
	return kallsyms_resolve_address(addr, symbolsize, offset, nullptr, name) != nullptr;
}

// Writes name+offset/size, with the module in brackets if there is one, such as foo+0x10/0x40
// [bar], or the bare address if nothing matches. Returns the length written. The output is not
// bounded, so the buffer must have room for both names and the numbers.
int sprint_symbol(char *buffer, unsigned long address)
{
	char name[KSYM_NAME_LEN];
	char *mod = nullptr;
	unsigned long size = 0, offset = 0;
	const char *found = kallsyms_resolve_address(address, &size, &offset, &mod, name);
	if (!found)
		return sprintf(buffer, "0x%lx", address);
	int n = sprintf(buffer, "%s+%#lx/%#lx", found, offset, size);
	if (mod)
		n += sprintf(buffer + n, " [%s]", mod);
	return n;
}
EXPORT_SYMBOL(sprint_symbol);

void __print_symbol(const char *fmt, unsigned long address)
{
	// The extra 32 bytes hold the punctuation and two hex numbers: at most 25 characters with
	// 32-bit addresses.
	char buffer[KSYM_NAME_LEN + MODULE_NAME_LEN + 32];
	sprint_symbol(buffer, address);
	printk(fmt, buffer);
}
EXPORT_SYMBOL(__print_symbol);

// The table is ordered by address, so a name needs a scan from the start. Kernel symbols win over
// module symbols of the same name, and 0 means not found.
unsigned long kallsyms_lookup_name(const char *name)
{
	char buf[KSYM_NAME_LEN];
	u32 off = 0;
	for (u32 i = 0; i < ksym_count; i++) {
		off = ksym_unpack(off, buf, nullptr);
		if (!strcmp(buf, name))
			return ksym_addresses[i];
	}
	return module_symbol_value_by_name(name);
}
EXPORT_SYMBOL(kallsyms_lookup_name);

// Calls fn for the kernel's symbols, with a null module, and then for the modules' symbols. A
// non-zero result from fn stops the walk and is returned. The kernel names share one buffer, so fn
// must copy a name it wants to keep.
int kallsyms_on_each_symbol(int (*fn)(void *, const char *, struct module *, unsigned long), void *data)
{
	char buf[KSYM_NAME_LEN];
	u32 off = 0;
	for (u32 i = 0; i < ksym_count; i++) {
		off = ksym_unpack(off, buf, nullptr);
		int r = fn(data, buf, nullptr, ksym_addresses[i]);
		if (r)
			return r;
	}
	return module_symbols_each(fn, data);
}
EXPORT_SYMBOL(kallsyms_on_each_symbol);

// Module symbols: the loader's table of the module (letters in st_info).
static bool ignored_name(const char *n)
{
	// $a, $t and $d, bare or with a suffix such as $d.7, are ARM mapping symbols that mark
	// stretches of code and data. They would otherwise hide the function around the address.
	return !*n || (n[0] == '$' && (n[1] == 'a' || n[1] == 't' || n[1] == 'd') && (!n[2] || n[2] == '.'));
}

const struct elf32_sym *module_symbol_for_address(struct module *mod, unsigned long addr, unsigned long *size,
						  unsigned long *offset)
{
	// If addr lies below the area, the unsigned subtraction wraps to a large number and the test
	// fails, so one comparison is enough.
	bool init = mod->init_area && addr - (unsigned long)mod->init_area < mod->init_area_size;
	unsigned long bound = init ? (unsigned long)mod->init_area + mod->init_text_length
				   : (unsigned long)mod->core_area + mod->core_text_length;
	const struct elf32_sym *best = nullptr;
	// Entry 0 of an ELF symbol table is the reserved null symbol.
	for (u32 i = 1; i < mod->symbol_count; i++) {
		const struct elf32_sym *s = &mod->symbols[i];
		if (s->st_shndx == SHN_UNDEF || ignored_name(mod->symbol_names + s->st_name))
			continue;
		// Keeps the closest symbol at or below addr, while bound shrinks to the closest one above.
		// With symbols at 0x100 and 0x180 and addr 0x150, the size is 0x80 and the offset 0x50.
		if (s->st_value <= addr && (!best || s->st_value > best->st_value))
			best = s;
		if (s->st_value > addr && s->st_value < bound)
			bound = s->st_value;
	}
	if (!best)
		return nullptr;
	// Past the text the bound would lie below the symbol: a data address
	// ends at the next symbol or the end of its area instead.
	if (bound <= best->st_value) {
		bound = init ? (unsigned long)mod->init_area + mod->init_area_size
			     : (unsigned long)mod->core_area + mod->core_area_size;
		for (u32 i = 1; i < mod->symbol_count; i++) {
			const struct elf32_sym *s = &mod->symbols[i];
			if (s->st_shndx != SHN_UNDEF && !ignored_name(mod->symbol_names + s->st_name) &&
			    s->st_value > addr && s->st_value < bound)
				bound = s->st_value;
		}
	}
	if (size)
		*size = bound - best->st_value;
	if (offset)
		*offset = addr - best->st_value;
	return best;
}

// The module's name is only good while the caller does not sleep: a caller
// that keeps it longer copies it (module_address_attrs).
const char *module_address_resolve(unsigned long addr, unsigned long *size, unsigned long *offset, char **modname,
				   char *namebuf)
{
	struct module *mod = __module_address(addr);
	if (!mod)
		return nullptr;
	const struct elf32_sym *s = module_symbol_for_address(mod, addr, size, offset);
	if (!s)
		return nullptr;
	// Hands out a pointer into the module itself, not a copy.
	if (modname)
		*modname = mod->name;
	strlcpy(namebuf, mod->symbol_names + s->st_name, KSYM_NAME_LEN);
	return namebuf;
}

int module_address_name(unsigned long addr, char *namebuf)
{
	return module_address_resolve(addr, nullptr, nullptr, nullptr, namebuf) ? 0 : -ERANGE;
}

// The variant for callers that keep the result: both names are copied into their buffers.
int module_address_attrs(unsigned long addr, unsigned long *size, unsigned long *offset, char *modname, char *name)
{
	char *mod = nullptr;
	if (!module_address_resolve(addr, size, offset, &mod, name))
		return -ERANGE;
	strlcpy(modname, mod, MODULE_NAME_LEN);
	return 0;
}

// Name and value must both match, so a local symbol that merely shares an exported name is not
// taken for the export.
static bool module_exports(const struct module *mod, const char *name, unsigned long value)
{
	for (u32 i = 0; i < mod->export_count; i++)
		if (mod->exports[i].value == value && !strcmp(mod->exports[i].name, name))
			return true;
	return false;
}

// Everything is copied out: the reader of /proc/kallsyms sleeps between
// entries without the module mutex, and a module may go meanwhile.
int module_symbol_by_index(unsigned int index, unsigned long *value, char *type, char *name, char *module_name,
			   int *exported)
{
	struct module *mod;
	list_for_each_entry(mod, &module_list, list_link) {
		// The index runs through the modules as if their tables were joined: with 10 and 5
		// symbols, index 12 is entry 2 of the second module. Past the last one the result is
		// -ERANGE.
		if (index >= mod->symbol_count) {
			index -= mod->symbol_count;
			continue;
		}
		const struct elf32_sym *s = &mod->symbols[index];
		*value = s->st_value;
		strlcpy(name, mod->symbol_names + s->st_name, KSYM_NAME_LEN);
		strlcpy(module_name, mod->name, MODULE_NAME_LEN);
		*exported = module_exports(mod, name, s->st_value);
		// The letter's case shows visibility, upper for exported and lower for the rest; 32 is the
		// distance between the cases in ASCII.
		char c = (char)s->st_info;
		*type = *exported ? (c >= 'a' && c <= 'z' ? (char)(c - 32) : c)
				  : (c >= 'A' && c <= 'Z' ? (char)(c + 32) : c);
		return 0;
	}
	return -ERANGE;
}

unsigned long module_find_symbol_value(struct module *mod, const char *name)
{
	// Entries with the letter U are undefined references and have no address of their own. Since 0
	// means not found, a symbol whose value is 0 looks missing.
	for (u32 i = 0; i < mod->symbol_count; i++)
		if (mod->symbols[i].st_info != 'U' && !strcmp(mod->symbol_names + mod->symbols[i].st_name, name))
			return mod->symbols[i].st_value;
	return 0;
}

// Accepts "module:symbol" to search one module, or a plain name to take the first non-zero match
// in list order.
unsigned long module_symbol_value_by_name(const char *name)
{
	const char *colon = strchr(name, ':');
	struct module *mod;
	if (colon) {
		char modname[MODULE_NAME_LEN];
		size_t n = (size_t)(colon - name);
		// Leaves room for the terminator; a longer prefix cannot be a module's name anyway.
		if (n >= sizeof(modname))
			return 0;
		memcpy(modname, name, n);
		modname[n] = 0;
		mod = find_module(modname);
		return mod ? module_find_symbol_value(mod, colon + 1) : 0;
	}
	list_for_each_entry(mod, &module_list, list_link) {
		unsigned long v = module_find_symbol_value(mod, name);
		if (v)
			return v;
	}
	return 0;
}

// Same stop rule as kallsyms_on_each_symbol. Nothing is filtered out, so fn also sees undefined
// and unnamed entries.
int module_symbols_each(int (*fn)(void *, const char *, struct module *, unsigned long), void *data)
{
	struct module *mod;
	list_for_each_entry(mod, &module_list, list_link)
		for (u32 i = 0; i < mod->symbol_count; i++) {
			int r = fn(data, mod->symbol_names + mod->symbols[i].st_name, mod, mod->symbols[i].st_value);
			if (r)
				return r;
		}
	return 0;
}

}
