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
unsigned long module_area_low = ~0ul, module_area_high = 0;

void module_area_note(const void *area, unsigned long size)
{
	unsigned long start = (unsigned long)area;
	if (start < module_area_low)
		module_area_low = start;
	if (start + size > module_area_high)
		module_area_high = start + size;
}

struct module *find_module(const char *name)
{
	struct module *mod;
	list_for_each_entry(mod, &module_list, list_link)
		if (!strcmp(mod->name, name))
			return mod;
	return nullptr;
}
EXPORT_SYMBOL(find_module);

static bool within(unsigned long addr, const void *start, u32 size)
{
	return addr - (unsigned long)start < size;
}

struct module *__module_address(unsigned long addr)
{
	if (addr < module_area_low || addr > module_area_high)
		return nullptr;
	struct module *mod;
	list_for_each_entry(mod, &module_list, list_link)
		if (within(addr, mod->core_area, mod->core_area_size) ||
		    within(addr, mod->init_area, mod->init_area_size))
			return mod;
	return nullptr;
}
EXPORT_SYMBOL(__module_address);

struct module *__module_text_address(unsigned long addr)
{
	struct module *mod = __module_address(addr);
	if (mod && (within(addr, mod->init_area, mod->init_text_length) ||
		    within(addr, mod->core_area, mod->core_text_length)))
		return mod;
	return nullptr;
}
EXPORT_SYMBOL(__module_text_address);

bool module_address_known(unsigned long addr) { return __module_address(addr) != nullptr; }
bool module_text_address_known(unsigned long addr) { return __module_text_address(addr) != nullptr; }

void list_modules(void)
{
	mutex_lock(&module_mutex);
	unsigned int n = 0;
	struct module *mod;
	list_for_each_entry(mod, &module_list, list_link)
		n++;
	(void)n;
	mutex_unlock(&module_mutex);
}
EXPORT_SYMBOL(list_modules);

}
