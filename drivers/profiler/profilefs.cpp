// The profiler's control filesystem: one shared in-memory instance whose
// files are made at fill time, the helpers that make them, and the number
// conversions every control file uses.
#include "profiler_internal.h"
#include <orvane/fs.h>
#include <orvane/libfs.h>
#include <orvane/dcache.h>
#include <orvane/time.h>
#include <orvane/kstrtox.h>
#include <orvane/vsprintf.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/export.h>

// Mounting resets the settings and, when the single superblock is new, fills it: a root directory,
// then the control files, which profiler_create_files makes by calling back into the helpers here.
// A helper hangs an inode on a new dentry and leaves file operations and, for number files, a
// pointer to the variable in i_private. Opening copies that pointer to private_data, where the
// read and write handlers find it. Number writes store under profilefs_lock, the lock under which
// the buffer allocators copy their sizes.
#define PROFILEFS_MAGIC 0x6f70726fu
// Holds any unsigned long in decimal with its newline, and caps a write.
#define TMPBUFSIZE 50

extern "C" {

DEFINE_SPINLOCK(profilefs_lock);
// Counted in 32-bit words, not bytes: the default 131072 makes event_buffer_alloc ask for 524288
// bytes.
unsigned long profiler_buffer_size;
// Words still free when the reader is woken: with the defaults it wakes at 131072 - 32768 = 98304
// words. Setup fails with -EINVAL unless this is below profiler_buffer_size.
unsigned long profiler_buffer_watershed;
// Counted in samples: each takes an 8-byte record and a 4-byte ring header, so 8192 asks the ring
// for 98304 bytes.
unsigned long profiler_cpu_buffer_size;
unsigned long profiler_time_slice;

// Buffers already allocated keep the sizes they were made with; the new values count from the next
// profiler_setup. The backtrace settings are not touched.
void profiler_settings_reset(void)
{
	spin_guard guard(&profilefs_lock);
	profiler_buffer_size = 131072;
	profiler_buffer_watershed = 32768;
	profiler_cpu_buffer_size = 8192;
	profiler_time_slice = 1; // one millisecond in ticks; nothing reads it
}

static struct inode *profilefs_get_inode(struct superblock *sb, int mode)
{
	struct inode *inode = new_inode(sb);
	if (inode) {
		inode->i_mode = (umode_t)mode;
		inode->i_atime = inode->i_mtime = inode->i_ctime = current_fs_time(sb);
	}
	return inode;
}

static const struct sb_operations profilefs_ops = {
	.drop_inode = generic_delete_inode,
	.statfs = simple_statfs,
};

ssize_t profilefs_str_to_user(const char *str, io_buf buf, size_t count, loff_t *offset)
{
	return simple_read_from_buffer(buf, count, offset, str, strlen(str));
}
EXPORT_SYMBOL_GPL(profilefs_str_to_user);

ssize_t profilefs_ulong_to_user(unsigned long val, io_buf buf, size_t count, loff_t *offset)
{
	char tmpbuf[TMPBUFSIZE];
	size_t maxlen = (size_t)snprintf(tmpbuf, TMPBUFSIZE, "%lu\n", val);
	if (maxlen > TMPBUFSIZE)
		maxlen = TMPBUFSIZE;
	return simple_read_from_buffer(buf, count, offset, tmpbuf, maxlen);
}
EXPORT_SYMBOL_GPL(profilefs_ulong_to_user);

// Returns count once a number is stored, and 0 for an empty write, which leaves *val as it was, so
// callers must not rely on *val after a 0.
ssize_t profilefs_ulong_from_user(unsigned long *val, const_io_buf buf, size_t count)
{
	char tmpbuf[TMPBUFSIZE];
	if (!count)
		return 0;
	// One byte stays for the terminator: 49 bytes pass, 50 are refused.
	if (count > TMPBUFSIZE - 1)
		return -EINVAL;
	memset(tmpbuf, 0, TMPBUFSIZE);
	if (copy_from_iobuf(tmpbuf, buf, count))
		return -EFAULT;
	// Taken only after the copy, which may fault and sleep, as a spinlock holder must not. Base 0
	// reads "0x10" as 16 and "010" as 8, and parsing stops at the first character that does not
	// fit, so a trailing newline does no harm.
	spin_guard guard(&profilefs_lock);
	*val = simple_strtoul(tmpbuf, nullptr, 0);
	return (ssize_t)count;
}
EXPORT_SYMBOL_GPL(profilefs_ulong_from_user);

static int default_open(struct inode *inode, struct file *filp)
{
	if (inode->i_private)
		filp->private_data = inode->i_private;
	return 0;
}

static ssize_t ulong_read_file(struct file *file, io_buf buf, size_t count, loff_t *offset)
{
	return profilefs_ulong_to_user(*(unsigned long *)file->private_data, buf, count, offset);
}

static ssize_t ulong_write_file(struct file *file, const_io_buf buf, size_t count, loff_t *offset)
{
	// The number must come whole in one write at position 0; the tail of a split one would be
	// parsed as a number of its own.
	if (*offset)
		return -EINVAL;
	ssize_t retval = profilefs_ulong_from_user((unsigned long *)file->private_data, buf, count);
	if (retval <= 0)
		return retval;
	return (ssize_t)count;
}

static const struct file_operations ulong_fops = {
	.read = ulong_read_file,
	.write = ulong_write_file,
	.open = default_open,
};

static const struct file_operations ulong_ro_fops = {
	.read = ulong_read_file,
	.open = default_open,
};

static ssize_t atomic_read_file(struct file *file, io_buf buf, size_t count, loff_t *offset)
{
	auto *val = (atomic_t *)file->private_data;
	// Going through u32 stops sign extension where unsigned long is wider: a counter at -1 shows
	// as 4294967295.
	return profilefs_ulong_to_user((unsigned long)(u32)atomic_read(val), buf, count, offset);
}

static const struct file_operations atomic_ro_fops = {
	.read = atomic_read_file,
	.open = default_open,
};

static struct dentry *make_entry(struct superblock *sb, struct dentry *root, const char *name, int mode)
{
	struct dentry *dentry = d_alloc_name(root, name);
	if (!dentry)
		return nullptr;
	struct inode *inode = profilefs_get_inode(sb, mode);
	if (!inode) {
		dput(dentry);
		return nullptr;
	}
	// The dentry's reference is the tree's until the instance goes.
	d_instantiate(dentry, inode);
	d_rehash(dentry);
	return dentry;
}

// Keeps priv as a pointer, so the variable behind it must outlive the mounted instance. Either
// allocation failing gives -EFAULT.
static int __profilefs_create_file(struct superblock *sb, struct dentry *root, const char *name,
				   const struct file_operations *fops, int perm, void *priv)
{
	struct dentry *dentry = make_entry(sb, root, name, S_IFREG | perm);
	if (!dentry)
		return -EFAULT;
	dentry->d_inode->i_fop = fops;
	dentry->d_inode->i_private = priv;
	return 0;
}

int profilefs_add_file(struct superblock *sb, struct dentry *root, const char *name,
		       const struct file_operations *fops)
{
	return __profilefs_create_file(sb, root, name, fops, 0644, nullptr);
}
EXPORT_SYMBOL_GPL(profilefs_add_file);

int profilefs_add_file_mode(struct superblock *sb, struct dentry *root, const char *name,
			    const struct file_operations *fops, int perm)
{
	return __profilefs_create_file(sb, root, name, fops, perm, nullptr);
}
EXPORT_SYMBOL_GPL(profilefs_add_file_mode);

int profilefs_add_ulong(struct superblock *sb, struct dentry *root, const char *name, unsigned long *val)
{
	return __profilefs_create_file(sb, root, name, &ulong_fops, 0644, val);
}
EXPORT_SYMBOL_GPL(profilefs_add_ulong);

int profilefs_add_ro_ulong(struct superblock *sb, struct dentry *root, const char *name, unsigned long *val)
{
	return __profilefs_create_file(sb, root, name, &ulong_ro_fops, 0444, val);
}
EXPORT_SYMBOL_GPL(profilefs_add_ro_ulong);

int profilefs_add_ro_atomic(struct superblock *sb, struct dentry *root, const char *name, atomic_t *val)
{
	return __profilefs_create_file(sb, root, name, &atomic_ro_fops, 0444, val);
}
EXPORT_SYMBOL_GPL(profilefs_add_ro_atomic);

struct dentry *profilefs_mkdir(struct superblock *sb, struct dentry *root, const char *name)
{
	struct dentry *dentry = make_entry(sb, root, name, S_IFDIR | 0755);
	if (!dentry)
		return nullptr;
	struct inode *inode = dentry->d_inode;
	inode->i_op = &simple_dir_inode_operations;
	inode->i_fop = &simple_dir_operations;
	// One link for the name in the parent and one for the directory's own "."; its ".." adds one
	// to the parent below.
	inode->i_nlink = 2;
	root->d_inode->i_nlink++;
	return dentry;
}
EXPORT_SYMBOL_GPL(profilefs_mkdir);

static int profilefs_fill_super(struct superblock *sb, void *, int)
{
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = PROFILEFS_MAGIC;
	sb->s_op = &profilefs_ops;
	sb->s_time_gran = 1;

	struct inode *root_inode = profilefs_get_inode(sb, S_IFDIR | 0755);
	if (!root_inode)
		return -ENOMEM;
	root_inode->i_op = &simple_dir_inode_operations;
	root_inode->i_fop = &simple_dir_operations;
	root_inode->i_nlink = 2;
	struct dentry *root_dentry = d_alloc_root(root_inode);
	if (!root_dentry) {
		iput(root_inode);
		return -ENOMEM;
	}
	sb->s_root = root_dentry;
	profiler_create_files(sb, root_dentry);
	return 0;
}

static int profilefs_get_sb(struct fs_type *type, int flags, const char *, void *data, struct vfsmount *mnt)
{
	// Every mount starts from the defaults, also a mount of the live instance.
	profiler_settings_reset();
	return get_sb_single(type, flags, data, profilefs_fill_super, mnt);
}

// kill_litter_super drops the dentry references that make_entry leaves in the tree.
struct fs_type profilefs_type = {
	.name = "oprofilefs",
	.get_sb = profilefs_get_sb,
	.kill_sb = kill_litter_super,
};

int profilefs_register(void) { return register_filesystem(&profilefs_type); }
void profilefs_unregister(void) { unregister_filesystem(&profilefs_type); }
}
