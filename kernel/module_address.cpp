// The module list and the question the fault and report paths ask of it:
// which module holds an address; and the list as /proc/modules shows it.
// Readers that cannot sleep walk the list without the mutex; every unlink
// is followed by a grace period before the record is freed.
#include <orvane/module.h>
#include <orvane/printk.h>
#include <orvane/mutex.h>
#include <orvane/export.h>
#include <orvane/string.h>
#include <orvane/fs.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/init.h>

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

// "(C+)"-style letters: staging taint, then coming or going; empty for a
// live module without taint.
static char *module_flag_letters(const struct module *mod, char *buf)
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

// /proc/modules: the mutex is held from start to stop, so every record
// shown stays while its line is made.
static void *modules_start(struct seq_file *, loff_t *pos) ACQUIRE(module_mutex)
{
	mutex_lock(&module_mutex);
	loff_t n = *pos;
	struct list_head *p;
	list_for_each(p, &module_list)
		if (n-- == 0)
			return p;
	return nullptr;
}

static void *modules_next(struct seq_file *, void *v, loff_t *pos)
{
	++*pos;
	struct list_head *p = ((struct list_head *)v)->next;
	return p == &module_list ? nullptr : p;
}

static void modules_stop(struct seq_file *, void *) RELEASE(module_mutex) { mutex_unlock(&module_mutex); }

static int modules_show(struct seq_file *m, void *v)
{
	struct module *mod = list_entry((struct list_head *)v, struct module, list_link);
	seq_printf(m, "%s %u", mod->name, mod->init_area_size + mod->core_area_size);
	seq_printf(m, " %u ", module_refcount(mod));
	bool printed = false;
	// A user's link is kept in its owner's list.
	struct module_use_link *u;
	list_for_each_entry(u, &mod->users, link) {
		seq_printf(m, "%s,", u->user->name);
		printed = true;
	}
	if (mod->init_fn && !mod->exit_fn) {
		seq_printf(m, "[permanent],");
		printed = true;
	}
	if (!printed)
		seq_printf(m, "-");
	seq_printf(m, " %s", mod->state == MODULE_STATE_GOING	 ? "Unloading"
			     : mod->state == MODULE_STATE_COMING ? "Loading"
								 : "Live");
	seq_printf(m, " 0x%p", mod->core_area);
	if (mod->taint_bits) {
		char letters[8];
		seq_printf(m, " %s", module_flag_letters(mod, letters));
	}
	seq_printf(m, "\n");
	return 0;
}

static const struct seq_iter_ops modules_seq_ops = {
	.start = modules_start,
	.stop = modules_stop,
	.next = modules_next,
	.show = modules_show,
};

static int proc_modules_open(struct inode *, struct file *file) { return seq_open(file, &modules_seq_ops); }

static const struct file_operations proc_modules_operations = {
	.owner = nullptr, .llseek = seq_lseek, .read = seq_read, .write = nullptr,
	.open = proc_modules_open, .release = seq_release,
};

int __init proc_modules_init(void)
{
	proc_create("modules", 0, nullptr, &proc_modules_operations);
	return 0;
}
module_init(proc_modules_init);
}
