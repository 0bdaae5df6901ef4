/*
 * Boots the filesystem core for the tests, registers a small in-memory filesystem and wraps the
 * mount calls. vfs_boot_once runs before each test: it maps the user memory and resets the string
 * cursor on every call, but sets up credentials, hashes, caches and the registration only on the
 * first. The mount helpers pass their strings through ustr, so that mapping has to come first. The
 * namespace is shared, so a mount or directory that one test leaves behind is still there for the
 * next.
 */
#include "mount_fixture.h"
#include <cstring>
#include <orvane/radix-tree.h>
#include <orvane/libfs.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include <asm/host-user.h>
#include <orvane/idr.h>

static u32 mtest_ino = 100;

static struct inode *mtest_inode(struct superblock *sb, unsigned mode)
{
	struct inode *inode = new_inode(sb);
	if (!inode)
		return nullptr;
	inode->i_mode = mode;
	inode->i_ino = mtest_ino++;
	if (S_ISDIR(mode)) {
		inode->i_op = &simple_dir_inode_operations;
		inode->i_fop = &simple_dir_operations;
		inode->i_nlink++;
	}
	return inode;
}

static int mtest_fill(struct superblock *sb, void *, int)
{
	sb->s_magic = 0x6d74;
	sb->s_op = &simple_super_ops;
	struct inode *root = mtest_inode(sb, S_IFDIR | 0755);
	sb->s_root = d_alloc_root(root);
	if (!sb->s_root) {
		iput(root);
		return -ENOMEM;
	}
	return 0;
}

static int mtest_get_sb(struct fs_type *type, int flags, const char *, void *data, struct vfsmount *mnt)
{
	return get_sb_nodev(type, flags, data, mtest_fill, mnt);
}

struct fs_type mtest_type = {.name = "mtest", .get_sb = mtest_get_sb, .kill_sb = kill_litter_super};

struct dentry *mtest_make(struct dentry *parent, const char *name, unsigned mode)
{
	struct dentry *d = d_alloc_name(parent, name);
	struct inode *inode = mtest_inode(parent->d_sb, mode);
	// The inode goes in before the entry is hashed, so a lookup by name cannot find it while it is
	// still negative.
	d_instantiate(d, inode);
	d_rehash(d);
	return d;
}

static char *user_next;
static const unsigned long user_size = 1ul << 20;

const char __user *ustr(const char *s)
{
	size_t n = strlen(s) + 1;
	// A string that does not fit in the rest of the 1 MiB area starts again at the base and
	// overwrites older ones, so a returned pointer is good only until the next wrap.
	if (!user_next || user_next + n > (char *)HOST_USER_BASE + user_size)
		user_next = (char *)HOST_USER_BASE;
	memcpy(user_next, s, n);
	const char *u = user_next;
	user_next += n;
	return (const char __user *)u;
}

static struct cred admin_cred;

void vfs_boot_once()
{
	static bool done;
	host_user_map(user_size);
	user_next = nullptr;
	if (done)
		return;
	done = true;
	admin_cred.cap_effective.cap[0] = 1u << CAP_SYS_ADMIN;
	init_task.cred = &admin_cred;
	init_task.fs = &initial_fs_context;
	init_task.namespaces = &boot_nsproxy;
	idr_cache_boot_init();
	// This must precede vfs_boot_hashes_early, which sizes the table; 1000 becomes 1024 buckets.
	dhash_entries_option((char *)"1000");
	vfs_boot_hashes_early();
	vfs_boot_caches_init(16384);
	radix_tree_boot_init(); // page-cache inserts preload tree nodes
	ASSERT_EQ(register_filesystem(&mtest_type), 0);
}

struct path lookup(const char *name, int *err)
{
	struct path p = {nullptr, nullptr};
	int e = kern_path(name, WALK_FOLLOW, &p);
	if (err)
		*err = e;
	if (e)
		p = {nullptr, nullptr};
	return p;
}

std::string path_text(const struct path &p)
{
	static char buf[4096];
	// The text may start anywhere in buf, so it is copied out before the next call reuses the
	// static buffer.
	char *t = d_path(&p, buf, sizeof(buf));
	return IS_ERR(t) ? std::string("error ") + std::to_string(PTR_ERR(t)) : std::string(t);
}

long do_mount_call(const char *dev, const char *dir, const char *type, unsigned long flags)
{
	return sys_mount(dev ? ustr(dev) : nullptr, ustr(dir), type ? ustr(type) : nullptr, flags, nullptr);
}

long do_umount_call(const char *dir, int flags) { return sys_umount2(ustr(dir), flags); }

std::string mount_table(const struct seq_iter_ops *ops)
{
	struct mount_table_file p;
	p.ns = current->namespaces->mnt_ns;
	p.root = current->fs->root;
	p.event = 0;
	struct seq_file m;
	memset(&m, 0, sizeof(m));
	std::string out;
	m.size = 1 << 16;
	m.buffer = (char *)malloc(m.size);
	m.private_data = &p;
	loff_t pos = 0;
	void *v = ops->start(&m, &pos);
	while (v && !IS_ERR(v)) {
		u32 before = m.count;
		int r = ops->show(&m, v);
		// A positive result means the entry is to be skipped, so whatever show wrote for it is cut
		// off again.
		if (r > 0)
			m.count = before;
		v = ops->next(&m, v, &pos);
	}
	ops->stop(&m, v);
	out.assign(m.buffer, m.count);
	free(m.buffer);
	return out;
}
