// /proc/device-tree: the expanded device tree as directories (nodes) and
// read-only files (property values), kept in step with property changes.
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/fs.h>
#include <orvane/of.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/spinlock.h>
#include <orvane/printk.h>
#include <orvane/vsprintf.h>
#include "registry.h"

static int property_proc_show(struct seq_file *m, void *v)
{
	const struct of_property *pp = (const struct of_property *)m->private_data;
	if (pp->length > 0)
		seq_write(m, pp->value, (size_t)pp->length);
	return 0;
}

static int property_open(struct inode *inode, struct file *file)
{
	return single_open(file, property_proc_show, PROC_I(inode)->entry->data);
}

static constinit const struct file_operations property_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = property_open,
	.release = single_release,
};

static bool is_security_name(const char *name) { return strncmp(name, "security-", 9) == 0; }

static umode_t property_mode(const char *name) { return is_security_name(name) ? S_IFREG | S_IRUSR : S_IFREG | 0444; }

// Security properties are for the owner alone, and show no size.
static struct proc_dir_entry *property_sized(struct proc_dir_entry *ent, const struct of_property *pp, const char *name)
{
	if (ent)
		ent->size = is_security_name(name) ? 0 : pp->length;
	return ent;
}

static struct proc_dir_entry *property_file_create(struct proc_dir_entry *de, struct of_property *pp,
						   const char *name)
{
	return property_sized(proc_create_data(name, property_mode(name), de, &property_fops, pp), pp, name);
}

static bool proc_devtree_name_taken(struct proc_dir_entry *de, const char *name)
{
	return proc_child_named(de, name, (unsigned int)strlen(name));
}

// A free "name#N" for a duplicate, allocated (the caller frees it), or
// null when no memory was left: the name is then used as it is.
static char *proc_devtree_name_fixup(struct of_node *np, struct proc_dir_entry *de, const char *name)
{
	size_t size = strlen(name) + 3;
	char *fixed = (char *)kmalloc(size, GFP_KERNEL);
	for (int i = 1; fixed;) {
		int n = snprintf(fixed, size, "%s#%d", name, i);
		if ((size_t)n >= size) {
			kfree(fixed);
			size = (size_t)n + 1;
			fixed = (char *)kmalloc(size, GFP_KERNEL);
			continue;
		}
		if (!proc_devtree_name_taken(de, fixed)) {
			printk(KERN_WARNING "device-tree: Duplicate name in %pE, renamed to \"%pE\"\n", np->full_name,
			       fixed);
			return fixed;
		}
		i++;
	}
	printk(KERN_ERR "device-tree: Out of memory trying to fixup name \"%s\"\n", name);
	return nullptr;
}

// The last component of a node's full path, and its length.
static const char *node_base_name(const struct of_node *np, unsigned int *len)
{
	const char *base = np->full_name, *p = base;
	for (; *p; p++)
		if (*p == '/')
			base = p + 1;
	*len = (unsigned int)(p - base);
	return base;
}

// A property's file as a batch entry; false for a name with "/", which is
// never shown.
// Property names repeat from node to node (an expanded tree's point into
// its blob's one string table): what a name's scan found is kept, by the
// name's address, for the names met again in one pass over the tree.
struct name_memo {
	struct slot {
		const char *name;
		unsigned int len;
		bool shown, secret;
	} slots[32];
};

static const name_memo::slot &name_facts(name_memo *memo, const char *name)
{
	name_memo::slot &s = memo->slots[((u32)(uintptr_t)name * 0x9e3779b1u) >> 27];
	if (s.name == name)
		return s;
	const char *p = name;
	while (*p && *p != '/')
		p++;
	s = {name, (unsigned int)(p - name), !*p, is_security_name(name)};
	return s;
}

static bool property_item(struct of_property *pp, struct proc_entry_item *item, name_memo *memo)
{
	const name_memo::slot &f = name_facts(memo, pp->name);
	if (!f.shown)
		return false;
	*item = {pp->name, f.len, (umode_t)(f.secret ? S_IFREG | S_IRUSR : S_IFREG | 0444), pp, f.secret ? 0 : pp->length};
	return true;
}

// The properties' files, a batch at a time, in list order; a duplicate is
// renamed where it stands. Stops at the first that could not be made.
static void properties_add(struct of_node *np, struct proc_dir_entry *de, name_memo *memo)
{
	struct proc_entry_item items[PROC_BATCH_MAX];
	for (struct of_property *pp = np->properties; pp;) {
		unsigned int n = 0;
		for (; pp && n < PROC_BATCH_MAX; pp = pp->next)
			n += property_item(pp, &items[n], memo);
		for (unsigned int i = 0; i < n; i++) {
			bool taken;
			i += proc_children_create_unique(de, &property_fops, items + i, n - i, &taken, nullptr);
			if (i == n)
				break;
			if (!taken)
				return;
			auto *dup = (struct of_property *)items[i].data;
			char *fixed = proc_devtree_name_fixup(np, de, dup->name);
			struct proc_dir_entry *ent = property_file_create(de, dup, fixed ? fixed : dup->name);
			kfree(fixed);
			if (!ent)
				return;
		}
	}
}

static void node_add(struct of_node *np, struct proc_dir_entry *de, name_memo *memo)
{
	np->pde = de;
	struct of_node *child = nullptr;
	while ((child = of_get_next_child(np, child))) {
		struct proc_entry_item item = {nullptr, 0, S_IFDIR | 0555, nullptr, 0};
		const char *name = item.name = node_base_name(child, &item.len);
		bool taken;
		struct proc_dir_entry *ent = nullptr;
		proc_children_create_unique(de, nullptr, &item, 1, &taken, &ent);
		if (taken) {
			char *fixed = proc_devtree_name_fixup(np, de, name);
			ent = proc_mkdir(fixed ? fixed : name, de);
			kfree(fixed);
		}
		if (!ent)
			break;
		node_add(child, ent, memo);
	}
	if (child)
		of_node_put(child);
	properties_add(np, de, memo);
}

extern "C" {

void proc_devtree_node_add(struct of_node *np, struct proc_dir_entry *de)
{
	name_memo memo = {};
	node_add(np, de, &memo);
}

void proc_devtree_prop_add(struct proc_dir_entry *pde, struct of_property *prop)
{
	if (strchr(prop->name, '/'))
		return;
	property_file_create(pde, prop, prop->name);
}

void proc_devtree_prop_remove(struct proc_dir_entry *pde, struct of_property *prop)
{
	remove_proc_entry(prop->name, pde);
}

void proc_devtree_prop_replace(struct proc_dir_entry *pde, struct of_property *newprop,
			       struct of_property *oldprop)
{
	bool found = false;
	spin_lock(&proc_subdir_lock);
	for (struct proc_dir_entry *ent = pde->first_child; ent; ent = ent->next) {
		if (ent->data == oldprop) {
			ent->data = newprop;
			ent->size = newprop->length;
			found = true;
			break;
		}
	}
	spin_unlock(&proc_subdir_lock);
	if (!found)
		printk(KERN_WARNING "device-tree: property \"%s\"  does not exist\n", oldprop->name);
}

void proc_devtree_boot_init(void)
{
	struct proc_dir_entry *proc_device_tree = proc_mkdir("device-tree", nullptr);
	if (!proc_device_tree)
		return;
	struct of_node *root = of_find_node_by_path("/");
	if (!root)
		return;
	proc_devtree_node_add(root, proc_device_tree);
	of_node_put(root);
}
}
