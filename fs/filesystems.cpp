// The registry of filesystem types: a singly linked list in registration
// order, read under file_systems_lock. A registered type holds no
// reference; each instance of it holds one on the type's module.
#include <orvane/fs.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/kmod.h>
#include <orvane/module.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/init.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/namei.h>
#include <orvane/err.h>
#include <orvane/uaccess.h>

// The boot list of types stops below one page less 80 bytes.
#define FS_LIST_LIMIT (4096 - 80)

extern "C" {
struct fs_type *file_systems;
constinit DEFINE_RWLOCK(file_systems_lock);

// Callers already hold the type (looked up, or an instance of it), so its
// module cannot be on the way out.
void get_filesystem(struct fs_type *fs) { WARN_ON(!try_module_get(fs->owner)); }

void put_filesystem(struct fs_type *fs) { module_put(fs->owner); }

// The link that points at the type named by the first len bytes of name,
// or the final null link. file_systems_lock held.
static struct fs_type **find_filesystem(const char *name, size_t len)
{
	struct fs_type **p;
	for (p = &file_systems; *p; p = &(*p)->next)
		if (strlen((*p)->name) == len && strncmp((*p)->name, name, len) == 0)
			break;
	return p;
}

int register_filesystem(struct fs_type *fs)
{
	BUG_ON(strchr(fs->name, '.'));
	if (fs->next)
		return -EBUSY;
	INIT_LIST_HEAD(&fs->fs_supers);
	write_lock(&file_systems_lock);
	struct fs_type **p = find_filesystem(fs->name, strlen(fs->name));
	int res = 0;
	if (*p)
		res = -EBUSY;
	else
		*p = fs;
	write_unlock(&file_systems_lock);
	return res;
}
EXPORT_SYMBOL(register_filesystem);

int unregister_filesystem(struct fs_type *fs)
{
	write_lock(&file_systems_lock);
	for (struct fs_type **tmp = &file_systems; *tmp; tmp = &(*tmp)->next) {
		if (*tmp == fs) {
			*tmp = fs->next;
			fs->next = nullptr;
			write_unlock(&file_systems_lock);
			return 0;
		}
	}
	write_unlock(&file_systems_lock);
	return -EINVAL;
}
EXPORT_SYMBOL(unregister_filesystem);

static struct fs_type *lookup_and_pin(const char *name, size_t len)
{
	read_lock(&file_systems_lock);
	struct fs_type *fs = *find_filesystem(name, len);
	if (fs && !try_module_get(fs->owner))
		fs = nullptr;
	read_unlock(&file_systems_lock);
	return fs;
}

struct fs_type *get_fs_type(const char *name)
{
	const char *dot = strchr(name, '.');
	size_t len = dot ? (size_t)(dot - name) : strlen(name);
	struct fs_type *fs = lookup_and_pin(name, len);
	if (!fs && request_module("%.*s", (int)len, name) == 0)
		fs = lookup_and_pin(name, len);
	if (dot && fs && !(fs->fs_flags & FST_HAS_SUBTYPE)) {
		put_filesystem(fs);
		fs = nullptr;
	}
	return fs;
}
EXPORT_SYMBOL(get_fs_type);

// sysfs option 1: the index of a type name.
static long fs_index(const char __user *uname)
{
	char *name = getname(uname);
	if (IS_ERR(name))
		return PTR_ERR(name);
	long err = -EINVAL;
	read_lock(&file_systems_lock);
	long index = 0;
	for (struct fs_type *tmp = file_systems; tmp; tmp = tmp->next, index++) {
		if (strcmp(tmp->name, name) == 0) {
			err = index;
			break;
		}
	}
	read_unlock(&file_systems_lock);
	putname(name);
	return err;
}

// sysfs option 2: the name of the type at an index, with its NUL.
static long fs_name(unsigned long index, char __user *buf)
{
	struct fs_type *tmp;
	read_lock(&file_systems_lock);
	for (tmp = file_systems; tmp; tmp = tmp->next, index--)
		if (index == 0 && try_module_get(tmp->owner))
			break;
	read_unlock(&file_systems_lock);
	if (!tmp)
		return -EINVAL;
	size_t len = strlen(tmp->name) + 1;
	long res = copy_to_user(buf, tmp->name, len) ? -EFAULT : 0;
	put_filesystem(tmp);
	return res;
}

// sysfs option 3: the number of registered types.
static long fs_maxindex(void)
{
	long index = 0;
	read_lock(&file_systems_lock);
	for (struct fs_type *tmp = file_systems; tmp; tmp = tmp->next)
		index++;
	read_unlock(&file_systems_lock);
	return index;
}

long sys_sysfs(int option, unsigned long arg1, unsigned long arg2)
{
	switch (option) {
	case 1:
		return fs_index((const char __user *)arg1);
	case 2:
		return fs_name(arg1, (char __user *)arg2);
	case 3:
		return fs_maxindex();
	default:
		return -EINVAL;
	}
}

static const char *fs_dev_field(const struct fs_type *fs) { return (fs->fs_flags & FST_REQUIRES_DEV) ? "" : "nodev"; }

int get_filesystem_list(char *buf)
{
	int len = 0;
	read_lock(&file_systems_lock);
	for (struct fs_type *tmp = file_systems; tmp && len < FS_LIST_LIMIT; tmp = tmp->next)
		len += sprintf(buf + len, "%s\t%s\n", fs_dev_field(tmp), tmp->name);
	read_unlock(&file_systems_lock);
	return len;
}

static int filesystems_proc_show(struct seq_file *m, void *v)
{
	read_lock(&file_systems_lock);
	for (struct fs_type *tmp = file_systems; tmp; tmp = tmp->next)
		seq_printf(m, "%s\t%s\n", fs_dev_field(tmp), tmp->name);
	read_unlock(&file_systems_lock);
	return 0;
}

static int filesystems_proc_open(struct inode *inode, struct file *file)
{
	return single_open(file, filesystems_proc_show, nullptr);
}

static constinit const struct file_operations filesystems_proc_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = filesystems_proc_open,
	.release = single_release,
};

int proc_filesystems_init(void)
{
	proc_create("filesystems", 0, nullptr, &filesystems_proc_fops);
	return 0;
}
module_init(proc_filesystems_init);
}
