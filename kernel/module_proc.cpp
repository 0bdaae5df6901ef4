// /proc/modules: one line per module in list order.
#include <orvane/module.h>
#include <orvane/mutex.h>
#include <orvane/fs.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/init.h>

extern "C" {
// /proc/modules: the mutex is held from start to stop, so every record
// shown stays while its line is made.
static void *modules_start(struct seq_file *, loff_t *pos) ACQUIRE(module_mutex)
{
	mutex_lock(&module_mutex);
	// The position is an index into the list, counted afresh on each start because the mutex is
	// dropped in stop. With *pos = 2, n runs 2, 1, 0 and the third record is returned; a position
	// past the end gives null.
	loff_t n = *pos;
	struct list_head *p;
	list_for_each(p, &module_list)
		if (n-- == 0)
			return p;
	return nullptr;
}

static void *modules_next(struct seq_file *, void *v, loff_t *pos)
{
	// Advanced even when v was the last record, so a later start at this position finds nothing
	// instead of showing that record again.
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
	// A module with an init function but no exit function is marked here, in the same comma-ended
	// form as a user's name: "[permanent],".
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
	// Only taint brings letters here: an untainted module that is loading shows "Loading" alone,
	// while the oops list gives it "(+)". The longest result, "(C+)" with its terminator, takes
	// five of the eight bytes.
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
