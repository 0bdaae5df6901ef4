/*
 * Boots the VFS once inside the test program and gives each test a private ramfs tree.
 * namei_vfs_boot hangs static credentials, limits and tables on init_task, then runs the boot
 * steps and keeps the first root in rootfs_root. SetUp mounts a ramfs below that root and moves
 * the task's root and working directory onto it; TearDown moves them back. The builder methods
 * split a path and meet in make, which calls the directory's inode operations directly. The
 * dentries they return carry no reference: they stay usable because the tree itself pins them.
 */
#include "fixture.h"
#include <string>
#include "kheaders_prep.h"
#include <orvane/radix-tree.h>
#include <orvane/slab.h>
#include <orvane/symlink.h>
#include <orvane/nsproxy.h>
#include <orvane/idr.h>
#include <orvane/fdtable.h>

// A plain copy of the booted root, without a reference of its own.
static struct path rootfs_root;

void namei_vfs_boot()
{
	static bool booted;
	// Both SetUp and tests without the fixture call this, so later calls must do nothing.
	if (booted)
		return;
	booted = true;
	// Static, like the tables below, because init_task keeps pointers to them after this function
	// returns.
	static struct cred boot_cred;
	atomic_set(&boot_cred.usage, 1);
	init_task.cred = init_task.real_cred = &boot_cred;
	init_task.fs = &initial_fs_context;
	init_task.namespaces = &boot_nsproxy;
	init_task.files = &init_files;
	static struct signal_cache signals;
	signals.rlimits[RLIMIT_NOFILE] = {1024, 1024};
	signals.rlimits[RLIMIT_FSIZE] = {RLIM_INFINITY, RLIM_INFINITY};
	INIT_LIST_HEAD(&signals.group_pending.list);
	signals.rlimits[RLIMIT_SIGPENDING] = {64, 64};
	if (!init_task.group_signals)
		init_task.group_signals = &signals;
	// An action table, so that signals the file code sends reach the task.
	static struct sighand_cache handlers;
	atomic_set(&handlers.ref_count, 1);
	spin_lock_init(&handlers.siglock);
	handlers.action = handlers.own_action;
	init_waitqueue_head(&handlers.signalfd_wqh);
	if (!init_task.handlers)
		init_task.handlers = &handlers;
	// From here the order matters: the caches and hash tables must exist before ramfs is
	// registered and before fs->root is read.
	idr_cache_boot_init();
	dhash_entries_option((char *)"1000");
	vfs_boot_hashes_early();
	vfs_boot_caches_init(16384);
	radix_tree_boot_init(); // page-cache inserts preload tree nodes
	ASSERT_EQ(ramfs_boot_init(), 0);
	struct fs_struct *fs = current->fs;
	rootfs_root = fs->root;
}

TestCred::TestCred(u32 uid, u32 gid, std::initializer_list<int> caps)
{
	atomic_set(&c.usage, 1);
	c.uid = c.euid = c.suid = c.fsuid = uid;
	c.gid = c.egid = c.sgid = c.fsgid = gid;
	// Capability 33 would land in word 33 / 32 = 1 as bit 33 % 32 = 1. Uid 0 brings no
	// capabilities here; only the listed ones are set.
	for (int cap : caps)
		c.cap_effective.cap[cap / 32] |= 1u << (cap % 32);
	saved_cred = current->cred;
	saved_real = current->real_cred;
	current->cred = current->real_cred = &c;
}

TestCred::~TestCred()
{
	// Nested identities unwind correctly only when destroyed in reverse order, which block scope
	// ensures.
	current->cred = saved_cred;
	current->real_cred = saved_real;
}

static int test_no = 0;

void VfsTree::SetUp()
{
	namei_vfs_boot();
	// A directory of rootfs per test, with a fresh ramfs mounted on it.
	std::string tname = "t" + std::to_string(++test_no);
	const char *name = tname.c_str();
	struct dentry *dir = rootfs_root.dentry;
	// The directory's i_mutex has to cover both the lookup and the mkdir, so that the name cannot
	// change in between.
	mutex_lock(&dir->d_inode->i_mutex);
	struct dentry *d = lookup_one_len(name, dir, (int)strlen(name));
	ASSERT_FALSE(IS_ERR(d));
	ASSERT_EQ(dir->d_inode->i_op->mkdir(dir->d_inode, d, 0755), 0);
	mutex_unlock(&dir->d_inode->i_mutex);

	struct vfsmount *m = vfs_kern_mount(get_fs_type("ramfs"), 0, "ramfs", nullptr);
	ASSERT_FALSE(IS_ERR(m));
	struct path at = {rootfs_root.mnt, d};
	ASSERT_EQ(do_add_mount(m, &at, 0, nullptr), 0);
	dput(d);
	top.mnt = m;
	top.dentry = m->mnt_root;
	// The test's own reference to the tree, put again in TearDown.
	path_get(&top);

	struct fs_struct *fs = current->fs;
	saved_root = fs->root;
	saved_cwd = fs->cwd;
	// Referenced before the switch, so that the old root and directory survive while fs points
	// elsewhere.
	path_get(&saved_root);
	path_get(&saved_cwd);
	fs_context_set_root(fs, &top);
	fs_context_set_cwd(fs, &top);
}

void VfsTree::TearDown()
{
	struct fs_struct *fs = current->fs;
	fs_context_set_root(fs, &saved_root);
	fs_context_set_cwd(fs, &saved_cwd);
	path_put(&saved_root);
	path_put(&saved_cwd);
	path_put(&top);
	EXPECT_EQ(current->inherited.nested_link_count, 0);
}

// On success the caller owns a dentry reference and must dput it; the mount reference is dropped
// here.
struct dentry *VfsTree::lookup_at(const char *p)
{
	if (!*p)
		return dget(top.dentry);
	struct lookup_data ld;
	if (vfs_path_lookup(top.dentry, top.mnt, p, WALK_FOLLOW, &ld))
		return nullptr;
	mntput(ld.position.mnt);
	return ld.position.dentry;
}

// The type bits of mode pick the operation. Only mknod gets them passed on; mkdir and create see
// the low twelve bits.
struct dentry *VfsTree::make(const char *parent, const char *name, int mode, const char *target)
{
	struct dentry *dir = lookup_at(parent);
	EXPECT_NE(dir, nullptr) << parent;
	if (!dir)
		return nullptr;
	struct inode *di = dir->d_inode;
	mutex_lock(&di->i_mutex);
	struct dentry *d = lookup_one_len(name, dir, (int)strlen(name));
	EXPECT_FALSE(IS_ERR(d));
	int err;
	if (S_ISDIR(mode))
		err = di->i_op->mkdir(di, d, mode & 07777);
	else if (S_ISLNK(mode))
		err = di->i_op->symlink(di, d, target);
	else if (S_ISREG(mode))
		err = di->i_op->create(di, d, mode & 07777, nullptr);
	else
		err = di->i_op->mknod(di, d, mode, 0);
	mutex_unlock(&di->i_mutex);
	EXPECT_EQ(err, 0) << name;
	dput(d);
	dput(dir);
	return d;
}

static void split(const char *p, std::string &parent, std::string &name)
{
	std::string s(p);
	// "d/x/y" splits into "d/x" and "y"; "f" has no slash, so its parent is the tree's root.
	size_t slash = s.rfind('/');
	parent = slash == std::string::npos ? "" : s.substr(0, slash);
	name = slash == std::string::npos ? s : s.substr(slash + 1);
}

struct dentry *VfsTree::mkdir(const char *p, int mode)
{
	std::string parent, name;
	split(p, parent, name);
	return make(parent.c_str(), name.c_str(), S_IFDIR | mode);
}

struct dentry *VfsTree::mkfile(const char *p, int mode)
{
	std::string parent, name;
	split(p, parent, name);
	return make(parent.c_str(), name.c_str(), S_IFREG | mode);
}

struct dentry *VfsTree::symlink(const char *p, const char *target)
{
	std::string parent, name;
	split(p, parent, name);
	return make(parent.c_str(), name.c_str(), S_IFLNK | 0777, target);
}

struct vfsmount *VfsTree::mount_ramfs(const char *p, const char *options)
{
	struct lookup_data ld;
	EXPECT_EQ(vfs_path_lookup(top.dentry, top.mnt, p, WALK_FOLLOW, &ld), 0) << p;
	struct vfsmount *m = vfs_kern_mount(get_fs_type("ramfs"), 0, "ramfs", (void *)options);
	EXPECT_FALSE(IS_ERR(m));
	EXPECT_EQ(do_add_mount(m, &ld.position, 0, nullptr), 0);
	path_put(&ld.position);
	return m;
}

// mnt is written only when the walk succeeds.
struct dentry *VfsTree::resolve(const char *name, unsigned int flags, int *err, struct vfsmount **mnt)
{
	struct path out;
	*err = kern_path(name, flags, &out);
	if (*err)
		return nullptr;
	// The tree holds the dentry and mount: the test only compares them.
	dput(out.dentry);
	if (mnt)
		*mnt = out.mnt;
	mntput(out.mnt);
	return out.dentry;
}
