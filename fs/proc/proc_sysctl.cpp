// /proc/sys: the registered sysctl tables as directories and files, built
// on demand by lookups and listings. Each inode holds a reference on the
// header of its entry and each operation a use of it, so unregistering a
// table waits for the operations and its dentries go away.
#include <orvane/proc_fs.h>
#include <orvane/sysctl.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/namei.h>
#include <orvane/attr.h>
#include <orvane/stat.h>
#include <orvane/time.h>
#include <orvane/string.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "registry.h"

extern "C" {

static bool is_terminator(const struct sysctl_table *t) { return !t->number && !t->name; }

// Dentries of an unregistering header fail revalidation and leave the cache.
static struct sysctl_table_header *dentry_header(struct dentry *dentry)
{
	return dentry->d_inode ? PROC_I(dentry->d_inode)->sysctl_header : nullptr;
}

static int proc_sys_revalidate(struct dentry *dentry, struct lookup_data *)
{
	struct sysctl_table_header *head = dentry_header(dentry);
	return !head || !head->unregistering;
}

static int proc_sys_delete(struct dentry *dentry)
{
	struct sysctl_table_header *head = dentry_header(dentry);
	return head && head->unregistering;
}

// 0 when the cached name matches and its header is still visible.
static int proc_sys_compare(struct dentry *, struct hashed_name *cached, struct hashed_name *wanted)
{
	if (cached->len != wanted->len || memcmp(cached->name, wanted->name, wanted->len))
		return 1;
	struct dentry *dentry = container_of(cached, struct dentry, d_name);
	struct sysctl_table_header *head = dentry_header(dentry);
	return head && !sysctl_header_visible(head);
}

static constinit const struct dentry_ops proc_sys_dentry_ops = {
	.d_revalidate = proc_sys_revalidate,
	.d_compare = proc_sys_compare,
	.d_delete = proc_sys_delete,
};

static constinit const struct file_operations proc_sys_file_fops = {
	.read = proc_sys_read,
	.write = proc_sys_write,
};

static constinit const struct file_operations proc_sys_dir_fops = {
	.llseek = generic_file_llseek,
	.readdir = proc_sys_readdir,
};

static constinit const struct inode_operations proc_sys_file_iops = {
	.permission = proc_sys_permission,
	.setattr = proc_sys_setattr,
	.getattr = proc_sys_getattr,
};

static constinit const struct inode_operations proc_sys_dir_iops = {
	.lookup = proc_sys_lookup,
	.permission = proc_sys_permission,
	.setattr = proc_sys_setattr,
	.getattr = proc_sys_getattr,
};


struct inode *proc_sys_make_inode(struct superblock *sb, struct sysctl_table_header *head,
				  struct sysctl_table *table)
{
	struct inode *inode = new_inode(sb);
	if (!inode)
		return nullptr;
	sysctl_header_hold(head);
	struct proc_inode *ei = PROC_I(inode);
	ei->sysctl_header = head;
	ei->sysctl_entry = table;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_kernel_time();
	inode->i_mode = (u16)(table->mode & 07777);
	if (!table->child) {
		inode->i_mode |= S_IFREG;
		inode->i_op = &proc_sys_file_iops;
		inode->i_fop = &proc_sys_file_fops;
	} else {
		inode->i_mode |= S_IFDIR;
		inode->i_nlink = 0;
		inode->i_op = &proc_sys_dir_iops;
		inode->i_fop = &proc_sys_dir_fops;
	}
	return inode;
}

// The inode's header with a use claimed; the root's is the first header.
static struct sysctl_table_header *grab_header(struct inode *inode)
{
	struct sysctl_table_header *head = PROC_I(inode)->sysctl_header;
	if (!head)
		return sysctl_header_iterate(nullptr);
	return sysctl_header_claim(head);
}

// The table a directory inode lists.
static struct sysctl_table *dir_table(struct inode *dir, struct sysctl_table_header *head)
{
	struct sysctl_table *entry = PROC_I(dir)->sysctl_entry;
	return entry ? entry->child : head->table;
}

static struct sysctl_table *find_in_table(struct sysctl_table *p, const struct hashed_name *name)
{
	for (; !is_terminator(p); p++) {
		if (!p->name)
			continue;
		if (strlen(p->name) == name->len && !memcmp(p->name, name->name, name->len))
			return p;
	}
	return nullptr;
}

struct dentry *proc_sys_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *)
{
	struct sysctl_table_header *head = grab_header(dir);
	if (IS_ERR_OR_NULL(head))
		return (struct dentry *)ERR_PTR(head ? PTR_ERR(head) : -ENOENT);
	struct sysctl_table *table = dir_table(dir, head);
	struct sysctl_table_header *h = nullptr;
	struct dentry *err = (struct dentry *)ERR_PTR(-ENOENT);

	struct sysctl_table *p = find_in_table(table, &dentry->d_name);
	if (!p) {
		// A table attached to this directory from another header.
		for (h = sysctl_header_iterate(nullptr); h; h = sysctl_header_iterate(h)) {
			if (h->attached_to != table)
				continue;
			p = find_in_table(h->attached_by, &dentry->d_name);
			if (p)
				break;
		}
	}
	if (p) {
		struct inode *inode = proc_sys_make_inode(dir->i_sb, h ? h : head, p);
		if (!inode) {
			err = (struct dentry *)ERR_PTR(-ENOMEM);
		} else {
			dentry->d_op = &proc_sys_dentry_ops;
			d_instantiate(dentry, inode);
			d_rehash(dentry);
			err = nullptr;
		}
	}
	if (h)
		sysctl_header_done(h);
	sysctl_header_done(head);
	return err;
}

static ssize_t proc_sys_call_handler(struct file *filp, io_buf buf, size_t count, loff_t *ppos, int write)
{
	struct inode *inode = filp->f_path.dentry->d_inode;
	struct sysctl_table_header *head = grab_header(inode);
	if (IS_ERR_OR_NULL(head))
		return head ? PTR_ERR(head) : -ENOENT;
	struct sysctl_table *table = PROC_I(inode)->sysctl_entry;
	ssize_t error;
	if (sysctl_check_access(head->root, table, write ? ACCESS_WRITE : ACCESS_READ)) {
		error = -EPERM;
	} else if (!table->handler) {
		error = -EINVAL;
	} else {
		size_t res = count;
		error = table->handler(table, write, buf, &res, ppos);
		if (!error)
			error = (ssize_t)res;
	}
	sysctl_header_done(head);
	return error;
}

ssize_t proc_sys_read(struct file *filp, io_buf buf, size_t count, loff_t *ppos)
{
	return proc_sys_call_handler(filp, buf, count, ppos, 0);
}

ssize_t proc_sys_write(struct file *filp, const_io_buf buf, size_t count, loff_t *ppos)
{
	return proc_sys_call_handler(filp, io_buf::writable(buf), count, ppos, 1);
}

// Reports one entry, making its dentry and inode when the cache lacks them:
// 1 when the report was refused, 0 when taken, or -ENOMEM.
static int proc_sys_fill_cache(struct file *filp, void *dirent, dir_fill_t filldir,
			       struct sysctl_table_header *head, struct sysctl_table *table)
{
	struct dentry *dir = filp->f_path.dentry;
	const char *name = table->name;
	u32 len = (u32)strlen(name);
	struct hashed_name qname = {dentry_name_hash((const unsigned char *)name, len), len,
				    (const unsigned char *)name};

	struct dentry *child = d_lookup(dir, &qname);
	if (!child) {
		struct dentry *fresh = d_alloc(dir, &qname);
		if (!fresh)
			return -ENOMEM;
		struct inode *inode = proc_sys_make_inode(dir->d_sb, head, table);
		if (!inode) {
			dput(fresh);
			return -ENOMEM;
		}
		fresh->d_op = &proc_sys_dentry_ops;
		d_instantiate(fresh, inode);
		d_rehash(fresh);
		child = fresh;
	}
	u64 ino = child->d_inode ? child->d_inode->i_ino : 1;
	unsigned int type = child->d_inode ? child->d_inode->i_mode >> 12 : 0;
	dput(child);
	return filldir(dirent, name, (int)len, filp->f_pos, ino, type) ? 1 : 0;
}

// Reports the named entries of one table numbered from *pos on: nameless
// entries take a number too. Non-zero ends the listing.
static int scan(struct sysctl_table_header *head, struct sysctl_table *table, loff_t *pos, struct file *filp,
		void *dirent, dir_fill_t filldir)
{
	for (; !is_terminator(table); table++, (*pos)++) {
		if (!table->name || *pos < filp->f_pos)
			continue;
		int res = proc_sys_fill_cache(filp, dirent, filldir, head, table);
		if (res)
			return res;
		filp->f_pos = *pos + 1;
	}
	return 0;
}

int proc_sys_readdir(struct file *filp, void *dirent, dir_fill_t filldir)
{
	struct dentry *dentry = filp->f_path.dentry;
	struct inode *inode = dentry->d_inode;
	struct sysctl_table_header *head = grab_header(inode);
	if (IS_ERR_OR_NULL(head))
		return head ? (int)PTR_ERR(head) : -ENOENT;
	struct sysctl_table *table = dir_table(inode, head);
	int ret = 1;

	if (filp->f_pos == 0) {
		if (filldir(dirent, ".", 1, filp->f_pos, inode->i_ino, S_IFDIR >> 12))
			goto out;
		filp->f_pos++;
	}
	if (filp->f_pos == 1) {
		if (filldir(dirent, "..", 2, filp->f_pos, dentry->d_parent->d_inode->i_ino, S_IFDIR >> 12))
			goto out;
		filp->f_pos++;
	}
	{
		loff_t pos = 2;
		int res = scan(head, table, &pos, filp, dirent, filldir);
		for (struct sysctl_table_header *h = res ? nullptr : sysctl_header_iterate(nullptr); h;
		     h = sysctl_header_iterate(h)) {
			if (h->attached_to != table)
				continue;
			res = scan(h, h->attached_by, &pos, filp, dirent, filldir);
			if (res) {
				sysctl_header_done(h);
				break;
			}
		}
		if (res < 0)
			ret = res;
	}
out:
	sysctl_header_done(head);
	return ret;
}

int proc_sys_permission(struct inode *inode, int mask)
{
	// Files are never executed.
	if ((mask & ACCESS_EXEC) && S_ISREG(inode->i_mode))
		return -EACCES;
	struct sysctl_table_header *head = grab_header(inode);
	if (IS_ERR_OR_NULL(head))
		return head ? (int)PTR_ERR(head) : -ENOENT;
	int error;
	struct sysctl_table *table = PROC_I(inode)->sysctl_entry;
	if (!table)
		error = (mask & ACCESS_WRITE) ? -EACCES : 0; // the root
	else
		error = sysctl_check_access(head->root, table, mask & (ACCESS_EXEC | ACCESS_WRITE | ACCESS_READ));
	sysctl_header_done(head);
	return error;
}

int proc_sys_setattr(struct dentry *dentry, struct attr_change *attr)
{
	struct inode *inode = dentry->d_inode;
	if (attr->valid & (CHANGE_MODE | CHANGE_UID | CHANGE_GID))
		return -EPERM;
	int error = inode_change_ok(inode, attr);
	if (!error)
		error = inode_setattr(inode, attr);
	return error;
}

int proc_sys_getattr(struct vfsmount *, struct dentry *dentry, struct file_stat *stat)
{
	struct inode *inode = dentry->d_inode;
	struct sysctl_table_header *head = grab_header(inode);
	if (IS_ERR_OR_NULL(head))
		return head ? (int)PTR_ERR(head) : -ENOENT;
	generic_fillattr(inode, stat);
	struct sysctl_table *table = PROC_I(inode)->sysctl_entry;
	if (table)
		stat->mode = (u16)((stat->mode & S_IFMT) | (table->mode & 07777));
	sysctl_header_done(head);
	return 0;
}

void proc_sys_boot_init(void)
{
	// The built-in tables' entries learn their directories before anyone
	// can reach them through /proc/sys.
	sysctl_boot_init();
	struct proc_dir_entry *root = proc_mkdir("sys", nullptr);
	if (!root)
		return;
	root->inode_ops = &proc_sys_dir_iops;
	root->file_ops = &proc_sys_dir_fops;
	root->nlink = 0;
}

}
