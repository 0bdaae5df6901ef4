// The module list as an oops report shows it, with the flag letters
// /proc/modules shares.
#include <orvane/module.h>
#include <orvane/printk.h>

extern "C" {
char last_unloaded_module_name[MODULE_NAME_LEN + 1];

// "(C+)"-style letters: staging taint, then coming or going; empty for a
// live module without taint.
char *module_flag_letters(const struct module *mod, char *buf)
{
	int n = 0;
	if (mod->taint_bits || mod->state != MODULE_STATE_LIVE) {
		buf[n++] = '(';
		if (mod->taint_bits & MODULE_TAINT_STAGING)
			buf[n++] = 'C';
		if (mod->state == MODULE_STATE_GOING)
			buf[n++] = '-';
		else if (mod->state == MODULE_STATE_COMING)
			buf[n++] = '+';
		buf[n++] = ')';
	}
	buf[n] = 0;
	return buf;
}

void oops_list_modules(void)
{
	struct module *mod;
	char letters[8];
	printk(KERN_DEFAULT "Modules linked in:");
	list_for_each_entry(mod, &module_list, list_link)
		printk(KERN_CONT " %s%s", mod->name, module_flag_letters(mod, letters));
	if (last_unloaded_module_name[0])
		printk(KERN_CONT " [last unloaded: %s]", last_unloaded_module_name);
	printk(KERN_CONT "\n");
}

}
