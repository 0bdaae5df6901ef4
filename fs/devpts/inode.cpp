// devpts: the slave side of every Unix98 pseudo terminal as a character
// device named by its index. There is one instance, mounted internally at
// start-up; every user mount shows it and remounts it with its options.
#include <orvane/devpts_fs.h>
#include <orvane/tty.h>
#include <orvane/libfs.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/fsnotify.h>
#include <orvane/seq_file.h>
#include <orvane/parser.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/idr.h>
#include <orvane/mutex.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/kstrtox.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/time.h>
#include <orvane/init.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

// Guards the index allocator.
static DEFINE_MUTEX(allocated_ptys_lock);
// Set once, by devpts_boot_init after the internal mount succeeds. The index functions and
// devpts_pty_node_create dereference it unchecked, so they may run only after that.
static struct vfsmount *devpts_mnt;

// Null until devpts_fill_super has stored the instance and again after a failed fill, which is why
// devpts_kill_sb tests the result.
static struct devpts_instance *DEVPTS_SB(struct superblock *sb)
{
	return (struct devpts_instance *)sb->s_fs_info;
}

// ---- options ----

enum { OPT_UID, OPT_GID, OPT_MODE, OPT_ERR };

static const struct match_pattern_table tokens[] = {
	{OPT_UID, "uid=%u"},
	{OPT_GID, "gid=%u"},
	{OPT_MODE, "mode=%o"},
	{OPT_ERR, nullptr},
};

// A decimal 32-bit id: 0 or -EINVAL (-ENOMEM without memory for the copy).
static int match_id(struct match_substring *arg, u32 *id)
{
	char *text = match_strdup(arg);
	if (!text)
		return -ENOMEM;
	unsigned long v;
	int err = strict_strtoul(text, 10, &v);
	kfree(text);
	// Where unsigned long has 64 bits, 4294967296 parses without error and the cast would turn it
	// into id 0; 4294967295 is the largest id accepted.
	if (err || v > 0xffffffffUL)
		return -EINVAL;
	*id = (u32)v;
	return 0;
}

// Options start from the defaults at every mount; a refused string leaves
// the instance's options as they were.
static int parse_mount_options(char *data, struct devpts_mount_options *out)
{
	// Zeroed flags mean that a remount naming no uid or gid drops an earlier one, and new nodes
	// take the creator's ids again.
	struct devpts_mount_options opts = {};
	opts.mode = DEVPTS_DEFAULT_MODE;

	char *p;
	// Null data ends the loop at once and yields the defaults; an empty piece, as between the
	// commas of "uid=5,,gid=5", is skipped.
	while ((p = strsep(&data, ",")) != nullptr) {
		if (!*p)
			continue;
		struct match_substring args[MAX_OPT_ARGS];
		int option;
		switch (match_token(p, tokens, args)) {
		case OPT_UID:
			if (match_id(&args[0], &opts.uid))
				return -EINVAL;
			opts.setuid = 1;
			break;
		case OPT_GID:
			if (match_id(&args[0], &opts.gid))
				return -EINVAL;
			opts.setgid = 1;
			break;
		case OPT_MODE:
			if (match_octal(&args[0], &option))
				return -EINVAL;
			// The mask keeps file type bits out of the mode that devpts_pty_node_create combines
			// with S_IFCHR: mode=20620 is stored as 0620.
			opts.mode = (u16)(option & 07777);
			break;
		default:
			printk(KERN_ERR "devpts: called with bogus options\n");
			return -EINVAL;
		}
	}
	*out = opts;
	return 0;
}

// Changes the options of the one shared instance, so they apply through every mount. They are read
// when a node is made; existing nodes keep their owner and mode.
static int devpts_remount(struct superblock *sb, int *, char *data)
{
	return parse_mount_options(data, &DEVPTS_SB(sb)->mount_opts);
}

// An unset uid or gid is left out, the mode is printed even when it is the default: gid 5 with
// mode 0620 gives ",gid=5,mode=620".
static int devpts_show_options(struct seq_file *seq, struct vfsmount *vfs)
{
	struct devpts_mount_options *opts = &DEVPTS_SB(vfs->mnt_sb)->mount_opts;
	if (opts->setuid)
		seq_printf(seq, ",uid=%u", opts->uid);
	if (opts->setgid)
		seq_printf(seq, ",gid=%u", opts->gid);
	seq_printf(seq, ",mode=%03o", opts->mode);
	return 0;
}

static const struct sb_operations devpts_sops = {
	.statfs = simple_statfs,
	.remount_fs = devpts_remount,
	.show_options = devpts_show_options,
};

// ---- the instance ----

static int devpts_fill_super(struct superblock *s, void *, int)
{
	s->s_blocksize = 1024;
	s->s_blocksize_bits = 10;
	s->s_magic = DEVPTS_SUPER_MAGIC;
	s->s_op = &devpts_sops;
	s->s_time_gran = 1;

	auto *fsi = (struct devpts_instance *)kzalloc(sizeof(struct devpts_instance), GFP_KERNEL);
	if (!fsi)
		return -ENOMEM;
	ida_init(&fsi->allocated_ptys);
	// The mount data is not parsed on this path, so a fresh instance has the default mode and no
	// fixed owner.
	fsi->mount_opts.mode = DEVPTS_DEFAULT_MODE;
	s->s_fs_info = fsi;

	struct inode *inode = new_inode(s);
	if (!inode)
		goto free_fsi;
	inode->i_ino = 1;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_fs_time(s);
	inode->i_mode = S_IFDIR | S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
	inode->i_op = &simple_dir_inode_operations;
	inode->i_fop = &simple_dir_operations;
	inode->i_nlink = 2;
	s->s_root = d_alloc_root(inode);
	if (s->s_root)
		return 0;
	printk(KERN_ERR "devpts: get root dentry failed\n");
	// Without a root dentry to take it over, the inode reference still belongs to this function.
	iput(inode);
free_fsi:
	ida_destroy(&fsi->allocated_ptys);
	kfree(fsi);
	// devpts_get_sb tears the superblock down after this failure; the null keeps devpts_kill_sb
	// from freeing the instance a second time.
	s->s_fs_info = nullptr;
	return -ENOMEM;
}

// Matches whatever superblock of this type exists, so sget makes a new one only when there is
// none.
static int devpts_test_any(struct superblock *, void *)
{
	return 1;
}

// The one shared instance; a mount of the existing one remounts it with
// its options, and refused options fail the mount.
static int devpts_get_sb(struct fs_type *type, int flags, const char *, void *data, struct vfsmount *mnt)
{
	struct superblock *s = sget(type, devpts_test_any, set_anon_super, nullptr);
	if (IS_ERR(s))
		return (int)PTR_ERR(s);
	int err;
	// A root dentry marks a superblock that was filled before; a new one from sget has none yet.
	if (s->s_root) {
		err = do_remount_sb(s, flags, data, 0);
	} else {
		s->s_flags = (u32)flags;
		err = devpts_fill_super(s, data, flags & MS_SILENT ? 1 : 0);
		if (!err)
			s->s_flags |= SBF_ACTIVE;
	}
	if (err) {
		// Drops the reference and the s_umount lock that sget returned with, for a found
		// superblock as for a new one.
		deactivate_locked_super(s);
		return err;
	}
	simple_set_mnt(mnt, s);
	return 0;
}

static void devpts_kill_sb(struct superblock *sb) RELEASE(sb->s_umount)
{
	struct devpts_instance *fsi = DEVPTS_SB(sb);
	if (fsi) {
		ida_destroy(&fsi->allocated_ptys);
		kfree(fsi);
		sb->s_fs_info = nullptr;
	}
	kill_litter_super(sb);
}

static struct fs_type devpts_fs_type = {
	.name = "devpts",
	.get_sb = devpts_get_sb,
	.kill_sb = devpts_kill_sb,
};

// ---- indexes ----

int devpts_index_alloc(struct inode *)
{
	struct devpts_instance *fsi = DEVPTS_SB(devpts_mnt->mnt_sb);
	int index;
	// Memory is set aside before the mutex is taken. Another caller may use it up first;
	// ida_get_new then returns -EAGAIN and the loop stocks up again.
	for (;;) {
		if (!ida_pre_get(&fsi->allocated_ptys, GFP_KERNEL))
			return -ENOMEM;
		mutex_lock(&allocated_ptys_lock);
		int ret = ida_get_new(&fsi->allocated_ptys, &index);
		if (ret == -EAGAIN) {
			mutex_unlock(&allocated_ptys_lock);
			continue;
		}
		if (ret < 0) {
			mutex_unlock(&allocated_ptys_lock);
			return -EIO;
		}
		break;
	}
	// With a limit of 10, indexes 0 to 9 are handed out; 10 is given back under the same lock and
	// the caller gets -EIO.
	if (index >= pty_count_limit) {
		ida_remove(&fsi->allocated_ptys, index);
		mutex_unlock(&allocated_ptys_lock);
		return -EIO;
	}
	mutex_unlock(&allocated_ptys_lock);
	return index;
}
EXPORT_SYMBOL(devpts_index_alloc);

// The index can be handed out again at once, and it names the node, so the old node has to be
// removed before this call.
void devpts_index_release(struct inode *, int idx)
{
	struct devpts_instance *fsi = DEVPTS_SB(devpts_mnt->mnt_sb);
	mutex_lock(&allocated_ptys_lock);
	ida_remove(&fsi->allocated_ptys, idx);
	mutex_unlock(&allocated_ptys_lock);
}
EXPORT_SYMBOL(devpts_index_release);

// ---- slave nodes ----

static u32 task_fsuid(void) { return current->cred ? current->cred->fsuid : 0; }
static u32 task_fsgid(void) { return current->cred ? current->cred->fsgid : 0; }

int devpts_pty_node_create(struct inode *, struct tty *tty)
{
	int number = tty->index;
	struct tty_driver *driver = tty->driver;
	BUG_ON(driver->type != TTY_DRIVER_TYPE_PTY);
	BUG_ON(driver->subtype != PTY_TYPE_SLAVE);

	struct superblock *sb = devpts_mnt->mnt_sb;
	struct devpts_mount_options *opts = &DEVPTS_SB(sb)->mount_opts;
	u32 device = MKDEV(driver->major, driver->minor_start + number);

	struct inode *inode = new_inode(sb);
	if (!inode)
		return -ENOMEM;
	// The root has inode number 1; index 0 gets 3, index 1 gets 4, so no node shares the root's
	// number.
	inode->i_ino = (u32)number + 3;
	inode->i_uid = opts->setuid ? opts->uid : task_fsuid();
	inode->i_gid = opts->setgid ? opts->gid : task_fsgid();
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_fs_time(sb);
	init_special_inode(inode, S_IFCHR | opts->mode, device);
	inode->i_private = tty;
	// Links both ways: devpts_inode_to_tty follows i_private, devpts_pty_node_remove starts from
	// driver_data.
	tty->driver_data = inode;

	// Room for the longest 32-bit int: a sign, ten digits and the terminator.
	char name[12];
	snprintf(name, sizeof(name), "%d", number);
	struct dentry *root = sb->s_root;
	mutex_lock(&root->d_inode->i_mutex);
	// Without a name entry the node stays invisible; the terminal works.
	struct dentry *dentry = d_alloc_name(root, name);
	if (dentry) {
		// The dentry takes over the inode reference. Its own reference is not dropped here but
		// kept until devpts_pty_node_remove.
		d_instantiate(dentry, inode);
		d_rehash(dentry);
		inotify_inode_queue_event(root->d_inode, FSN_CREATE, 0, name, inode);
		fsnotify(root->d_inode, FSN_CREATE, inode, FSN_DATA_INODE, name, 0);
	}
	mutex_unlock(&root->d_inode->i_mutex);
	return 0;
}
EXPORT_SYMBOL(devpts_pty_node_create);

void devpts_pty_node_remove(struct tty *tty)
{
	auto *inode = (struct inode *)tty->driver_data;
	BUG_ON(inode->i_rdev == MKDEV(TTYAUX_MAJOR, PTMX_MINOR));

	struct dentry *root = inode->i_sb->s_root;
	mutex_lock(&root->d_inode->i_mutex);
	struct dentry *dentry = d_find_alias(inode);
	if (dentry) {
		inode->i_nlink--;
		d_delete(dentry);
		// The reference held since the node was made.
		dput(dentry);
		// This one was taken by d_find_alias above.
		dput(dentry);
	} else {
		// A node whose name could not be made: the terminal held the
		// inode's only reference.
		iput(inode);
	}
	mutex_unlock(&root->d_inode->i_mutex);
}
EXPORT_SYMBOL(devpts_pty_node_remove);

// Removal leaves i_private set, so the alias lookup is what tells a live node from a removed one
// still held open: without a dentry the answer is null.
struct tty *devpts_inode_to_tty(struct inode *inode)
{
	BUG_ON(inode->i_rdev == MKDEV(TTYAUX_MAJOR, PTMX_MINOR));
	struct dentry *dentry = d_find_alias(inode);
	if (!dentry)
		return nullptr;
	struct tty *tty = nullptr;
	// In an inode of another file system i_private is not a terminal.
	if (inode->i_sb->s_magic == DEVPTS_SUPER_MAGIC)
		tty = (struct tty *)inode->i_private;
	dput(dentry);
	return tty;
}
EXPORT_SYMBOL(devpts_inode_to_tty);

// ---- start-up ----

int devpts_boot_init(void)
{
	int err = register_filesystem(&devpts_fs_type);
	if (err)
		return err;
	struct vfsmount *mnt = kern_mount_data(&devpts_fs_type, nullptr);
	if (IS_ERR(mnt)) {
		unregister_filesystem(&devpts_fs_type);
		return (int)PTR_ERR(mnt);
	}
	// Stored only after the error check, so the pointer never holds an encoded error.
	devpts_mnt = mnt;
	return 0;
}
fs_initcall(devpts_boot_init);

}
