// /proc/kallsyms over the kernel's table and the modules' tables.
#include <orvane/kallsyms.h>
#include <orvane/module.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/init.h>
#include "kallsyms_internal.h"

extern "C" {
// /proc/kallsyms: kernel symbols by position, then every module's table.
struct ksym_iterator {
	s64 pos;
	u32 value;
	u32 nameoff; // packed offset of the entry after pos
	char type;
	char name[KSYM_NAME_LEN];
	char module_name[MODULE_NAME_LEN];
	u32 exported;
};

static bool ksym_iter_update(struct ksym_iterator *it, s64 pos)
{
	if (pos < 0)
		return false;
	if ((u64)pos < ksym_count) {
		u32 p = (u32)pos;
		// Sequential reads go on from the last entry; a jump starts again
		// from its marker.
		u32 off = it->pos + 1 == pos && it->nameoff ? it->nameoff : ksym_offset_of(p);
		it->nameoff = ksym_unpack(off, it->name, &it->type);
		it->value = ksym_addresses[p];
		it->module_name[0] = 0;
		it->exported = 1;
		it->pos = pos;
		return true;
	}
	unsigned long value;
	int exported;
	it->nameoff = 0;
	it->pos = pos;
	if (pos - ksym_count > 0xffffffffll ||
	    module_symbol_by_index((unsigned int)(pos - ksym_count), &value, &it->type, it->name, it->module_name,
				   &exported))
		return false;
	it->value = (u32)value;
	it->exported = (u32)exported;
	return true;
}

static void *kallsyms_start(struct seq_file *m, loff_t *pos)
{
	struct ksym_iterator *it = (struct ksym_iterator *)m->private_data;
	return ksym_iter_update(it, *pos) ? it : nullptr;
}

static void *kallsyms_next(struct seq_file *m, void *, loff_t *pos)
{
	++*pos;
	return kallsyms_start(m, pos);
}

static void kallsyms_stop(struct seq_file *, void *) {}

static int kallsyms_show(struct seq_file *m, void *v)
{
	struct ksym_iterator *it = (struct ksym_iterator *)v;
	if (!it->name[0])
		return 0;
	if (it->module_name[0])
		seq_printf(m, "%0*lx %c %s\t[%s]\n", 8, (unsigned long)it->value, it->type, it->name, it->module_name);
	else
		seq_printf(m, "%0*lx %c %s\n", 8, (unsigned long)it->value, it->type, it->name);
	return 0;
}

static const struct seq_iter_ops kallsyms_seq_ops = {
	.start = kallsyms_start,
	.stop = kallsyms_stop,
	.next = kallsyms_next,
	.show = kallsyms_show,
};

static int kallsyms_open(struct inode *, struct file *file)
{
	struct ksym_iterator *it =
		(struct ksym_iterator *)__seq_open_private(file, &kallsyms_seq_ops, sizeof(struct ksym_iterator));
	if (!it)
		return -ENOMEM;
	it->pos = -2;
	return 0;
}

static const struct file_operations kallsyms_operations = {
	.owner = nullptr, .llseek = seq_lseek, .read = seq_read, .write = nullptr,
	.open = kallsyms_open, .release = seq_release_private,
};

int __init kallsyms_proc_init(void)
{
	proc_create("kallsyms", 0444, nullptr, &kallsyms_operations);
	return 0;
}
module_init(kallsyms_proc_init);
}
