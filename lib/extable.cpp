// lib/extable.cpp: exception tables. Each table is sorted by instruction
// address once (the kernel's at boot, a module's at load) and then searched
// by bisection from the fault paths.
#include <orvane/extable.h>
#include <orvane/module.h>
#include <orvane/sort.h>
#include <orvane/string.h>
#include <orvane/export.h>

static int extable_cmp(const void *a, const void *b)
{
	u32 x = ((const struct exception_table_entry *)a)->insn;
	u32 y = ((const struct exception_table_entry *)b)->insn;
	return x > y ? 1 : (x < y ? -1 : 0);
}

extern "C" void extable_sort(struct exception_table_entry *first, struct exception_table_entry *end)
{
	// The kernel's own table is sorted by the build (scripts/
	// sort-extable.py), so at boot this is one pass that finds it in
	// order. A module's comes as its linker laid it down: most entries in
	// the order of the code they cover, a few out of place. Each entry
	// below its predecessor is inserted into the ordered part before it,
	// which costs a few moves where the heap sort takes n log n steps; a
	// table that needs many moves is left to the heap sort.
	size_t n = (size_t)(end - first), budget = 4 * n;
	for (size_t i = 1; i < n; i++) {
		if (first[i - 1].insn <= first[i].insn)
			continue;
		struct exception_table_entry e = first[i];
		size_t lo = 0, hi = i - 1; // first[hi].insn > e.insn
		while (lo < hi) {
			size_t mid = lo + (hi - lo) / 2;
			if (first[mid].insn > e.insn)
				hi = mid;
			else
				lo = mid + 1;
		}
		if (i - lo > budget) {
			sort(first, n, sizeof(*first), extable_cmp, nullptr);
			return;
		}
		budget -= i - lo;
		memmove(first + lo + 1, first + lo, (i - lo) * sizeof(*first));
		first[lo] = e;
	}
}

extern "C" const struct exception_table_entry *extable_bsearch(const struct exception_table_entry *first,
							       const struct exception_table_entry *last,
							       unsigned long value)
{
	while (first <= last) {
		const struct exception_table_entry *mid = first + (last - first) / 2;
		if (mid->insn < value)
			first = mid + 1;
		else if (mid->insn > value)
			last = mid - 1;
		else
			return mid;
	}
	return nullptr;
}

static bool in_init(const struct module *mod, u32 addr)
{
	u32 start = (u32)(unsigned long)mod->init_area;
	return addr - start < mod->init_text_length;
}

extern "C" void extable_trim_init(struct module *mod)
{
	// The table is sorted and init code is one range, so entries pointing
	// into it sit only at the ends.
	while (mod->fixup_count && in_init(mod, mod->fixups[0].insn)) {
		mod->fixups++;
		mod->fixup_count--;
	}
	while (mod->fixup_count && in_init(mod, mod->fixups[mod->fixup_count - 1].insn))
		mod->fixup_count--;
}

extern "C" void exception_table_sort_boot(void)
{
	extable_sort(__start___ex_table, __stop___ex_table);
}

// Module records are freed only after a grace period past their unlink,
// so the fault path walks the list without the mutex.
extern "C" const struct exception_table_entry *module_fixup_search(unsigned long addr)
{
	struct module *mod;
	list_for_each_entry(mod, &module_list, list_link) {
		if (!mod->fixup_count)
			continue;
		const struct exception_table_entry *e =
			extable_bsearch(mod->fixups, mod->fixups + mod->fixup_count - 1, addr);
		if (e)
			return e;
	}
	return nullptr;
}

extern "C" const struct exception_table_entry *exception_table_lookup(unsigned long addr)
{
	if ((const void *)__stop___ex_table != (const void *)__start___ex_table) {
		const struct exception_table_entry *e = extable_bsearch(__start___ex_table, __stop___ex_table - 1, addr);
		if (e)
			return e;
	}
	return module_fixup_search(addr);
}

EXPORT_SYMBOL(extable_sort);
EXPORT_SYMBOL(extable_bsearch);
