// The module list and the question the fault and report paths ask of it:
// which module holds an address.
// Readers that cannot sleep walk the list without the mutex; every unlink
// is followed by a grace period before the record is freed.
#include <orvane/module.h>
#include <orvane/printk.h>
#include <orvane/mutex.h>
#include <orvane/export.h>
#include <orvane/string.h>

extern "C" {
DEFINE_MUTEX(module_mutex);
EXPORT_SYMBOL(module_mutex);
LIST_HEAD(module_list);

struct module *find_module(const char *name)
{
	struct module *mod;
	list_for_each_entry(mod, &module_list, list_link)
		if (!strcmp(mod->name, name))
			return mod;
	return nullptr;
}

static bool within(unsigned long addr, const void *start, u32 size)
{
	return addr - (unsigned long)start < size;
}

// The module whose core or init area holds addr in its first bytes (the
// whole area, or only its text).
static struct module *module_holding(unsigned long addr, bool text_only)
{
	struct module *mod;
	list_for_each_entry(mod, &module_list, list_link)
		if (within(addr, mod->core_area, text_only ? mod->core_text_length : mod->core_area_size) ||
		    within(addr, mod->init_area, text_only ? mod->init_text_length : mod->init_area_size))
			return mod;
	return nullptr;
}

struct module *__module_address(unsigned long addr) { return module_holding(addr, false); }
struct module *__module_text_address(unsigned long addr) { return module_holding(addr, true); }

bool module_text_address_known(unsigned long addr) { return __module_text_address(addr) != nullptr; }

}
