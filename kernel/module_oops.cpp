// The module list as an oops report shows it.
#include <orvane/module.h>
#include <orvane/printk.h>

extern "C" {
void oops_list_modules(void)
{
	struct module *mod;
	printk("Modules linked in:");
	list_for_each_entry(mod, &module_list, list_link)
		printk(KERN_CONT " %s", mod->name);
	printk(KERN_CONT "\n");
}
}
