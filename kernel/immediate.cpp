// Immediate values: the patch pass over the kernel's and the modules'
// tables of sites, the dropping of sites in code that is released, and
// the module notifier that patches a module before any of its code runs.
#include <orvane/immediate.h>
#include <orvane/module.h>
#include <orvane/mutex.h>
#include <orvane/notifier.h>
#include <orvane/printk.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/list.h>

extern "C" {

// The image's table, from the linker script; the host build has none.
extern struct __imv __start___imv[] __attribute__((weak));
extern struct __imv __stop___imv[] __attribute__((weak));

int imv_boot_complete;
DEFINE_MUTEX(imv_mutex);
DEFINE_MUTEX(text_mutex);

void imv_update_range(struct __imv *first, struct __imv *end)
{
	mutex_guard guard(&imv_mutex);
	for (struct __imv *e = first; e < end; e++) {
		if (!e->site)
			continue;
		int ret;
		{
			mutex_guard text(&text_mutex);
			ret = imv_patch_immediate(e, !imv_boot_complete);
		}
		// Early in the boot a bad entry cannot be reported yet; it stays
		// at the value it was built with.
		if (imv_boot_complete && ret)
			printk(KERN_WARNING "Invalid immediate value. Variable at %p, instruction at %p, size %hu\n",
			       (void *)e->variable, (void *)e->site, (unsigned short)e->size);
	}
}
EXPORT_SYMBOL(imv_update_range);

void core_imv_update(void)
{
	if (__start___imv)
		imv_update_range(__start___imv, __stop___imv);
}
EXPORT_SYMBOL(core_imv_update);

static void module_table_update(struct module *mod)
{
	struct __imv *table = (struct __imv *)mod->imv_entries;
	if (mod->imv_count)
		imv_update_range(table, table + mod->imv_count);
}

// A tainted module may have been built against other headers: its table
// is not trusted.
void _module_imv_update(void)
{
	struct module *mod;
	list_for_each_entry(mod, &module_list, list_link) {
		if (!mod->taint_bits)
			module_table_update(mod);
	}
}
EXPORT_SYMBOL(_module_imv_update);

void module_imv_update(void)
{
	mutex_guard guard(&module_mutex);
	_module_imv_update();
}
EXPORT_SYMBOL(module_imv_update);

void imv_mark_boot_complete(void) { imv_boot_complete = 1; }

static void drop_sites(struct __imv *first, struct __imv *end, unsigned long start, unsigned long size)
{
	mutex_guard guard(&imv_mutex);
	for (struct __imv *e = first; e < end; e++) {
		if (e->site - start < size)
			e->site = 0;
	}
}

void imv_drop_init_text_refs(void *start, void *end)
{
	if (__start___imv)
		drop_sites(__start___imv, __stop___imv, (unsigned long)start,
			   (unsigned long)end - (unsigned long)start);
}

void imv_drop_module_init_refs(struct __imv *first, struct __imv *end, void *area, unsigned long size)
{
	drop_sites(first, end, (unsigned long)area, size);
}

int imv_module_notifier(struct notifier *, unsigned long event, void *data)
{
	if (event == MODULE_EVENT_COMING)
		module_table_update((struct module *)data);
	return 0;
}

static struct notifier imv_module_nb = {imv_module_notifier, nullptr, 0};

static int __init imv_module_notifier_init(void) { return register_module_notifier(&imv_module_nb); }
core_initcall(imv_module_notifier_init);
}
