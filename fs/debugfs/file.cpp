// debugfs files with ready-made operations: plain files, numbers shown and
// set as text through attribute files, a flag as Y or N, and raw blobs.
#include <orvane/debugfs.h>
#include <orvane/libfs.h>
#include <orvane/fs.h>
#include <orvane/uaccess.h>
#include <orvane/kstrtox.h>
#include <orvane/mutex.h>
#include <orvane/export.h>
#include <orvane/errno.h>
#include "internal.h"

#define S_IRUGO (S_IRUSR | S_IRGRP | S_IROTH)
#define S_IWUGO (S_IWUSR | S_IWGRP | S_IWOTH)

extern "C" {

static ssize_t default_read_file(struct file *, io_buf, size_t, loff_t *)
{
	return 0;
}

static ssize_t default_write_file(struct file *, const_io_buf, size_t count, loff_t *)
{
	return (ssize_t)count;
}

static int default_open(struct inode *inode, struct file *file)
{
	if (inode->i_private)
		file->private_data = inode->i_private;
	return 0;
}

constinit const struct file_operations debugfs_file_operations = {
	.read = default_read_file,
	.write = default_write_file,
	.open = default_open,
};

}

namespace {

// The stored value widened to 64 bits, and its low bits stored back.
template <typename T> int value_get(void *data, u64 *val)
{
	*val = *(T *)data;
	return 0;
}

template <typename T> int value_set(void *data, u64 val)
{
	*(T *)data = (T)val;
	return 0;
}

constexpr char fmt_dec[] = "%llu\n";
constexpr char fmt_x8[] = "0x%02llx\n";
constexpr char fmt_x16[] = "0x%04llx\n";
constexpr char fmt_x32[] = "0x%08llx\n";
constexpr char fmt_x64[] = "0x%016llx\n";

// One whole number, with an optional sign and a final newline, in 64 bits.
static int parse_value(const char *text, u64 *val)
{
	if (*text == '-') {
		long long v;
		int err = kstrtoll(text, 0, &v);
		if (!err)
			*val = (u64)v;
		return err;
	}
	unsigned long long v;
	int err = kstrtoull(text, 0, &v);
	if (!err)
		*val = v;
	return err;
}

// Reads go through the library. A write must be a number: text that is
// not one, or is longer than any value, is refused rather than stored as
// whatever prefix parses; and the value is parsed to the full 64 bits.
static ssize_t debugfs_attr_write(struct file *file, const_io_buf buf, size_t len, loff_t *)
{
	auto *attr = (struct simple_attr *)file->private_data;
	if (!attr->set)
		return -EACCES;
	if (len >= sizeof(attr->set_buf))
		return -EINVAL;
	int err = mutex_lock_interruptible(&attr->mutex);
	if (err)
		return err;
	ssize_t ret;
	u64 val;
	if (copy_from_iobuf(attr->set_buf, buf, len)) {
		ret = -EFAULT;
	} else {
		attr->set_buf[len] = '\0';
		ret = parse_value(attr->set_buf, &val);
		if (!ret)
			ret = attr->set(attr->data, val);
		if (!ret)
			ret = (ssize_t)len;
	}
	mutex_unlock(&attr->mutex);
	return ret;
}

// An attribute file; a missing side (null) makes reads or writes -EACCES.
template <int (*Get)(void *, u64 *), int (*Set)(void *, u64), const char *Fmt>
int attr_open(struct inode *inode, struct file *file)
{
	return simple_attr_open(inode, file, Get, Set, Fmt);
}

template <int (*Get)(void *, u64 *), int (*Set)(void *, u64), const char *Fmt>
constinit const struct file_operations attr_fops = {
	.llseek = generic_file_llseek,
	.read = simple_attr_read,
	.write = debugfs_attr_write,
	.open = attr_open<Get, Set, Fmt>,
	.release = simple_attr_release,
};

// Read-write, read-only and write-only operations of one value type.
template <typename T, const char *Fmt> struct value_fops {
	static constexpr const struct file_operations *rw = &attr_fops<value_get<T>, value_set<T>, Fmt>;
	static constexpr const struct file_operations *ro = &attr_fops<value_get<T>, nullptr, Fmt>;
	static constexpr const struct file_operations *wo = &attr_fops<nullptr, value_set<T>, Fmt>;
};

// No write bits: read-only; no read bits: write-only; else both. The
// mode still becomes the file's permission bits.
template <typename T, const char *Fmt>
struct dentry *create_by_mode(const char *name, umode_t mode, struct dentry *parent, T *value)
{
	using ops = value_fops<T, Fmt>;
	const struct file_operations *fops = ops::rw;
	if (!(mode & S_IWUGO))
		fops = ops::ro;
	else if (!(mode & S_IRUGO))
		fops = ops::wo;
	return debugfs_create_file(name, mode, parent, value, fops);
}

} // namespace

extern "C" {

struct dentry *debugfs_create_u8(const char *name, umode_t mode, struct dentry *parent, u8 *value)
{
	return create_by_mode<u8, fmt_dec>(name, mode, parent, value);
}
EXPORT_SYMBOL(debugfs_create_u8);

struct dentry *debugfs_create_u16(const char *name, umode_t mode, struct dentry *parent, u16 *value)
{
	return create_by_mode<u16, fmt_dec>(name, mode, parent, value);
}
EXPORT_SYMBOL(debugfs_create_u16);

struct dentry *debugfs_create_u32(const char *name, umode_t mode, struct dentry *parent, u32 *value)
{
	return create_by_mode<u32, fmt_dec>(name, mode, parent, value);
}
EXPORT_SYMBOL(debugfs_create_u32);

struct dentry *debugfs_create_u64(const char *name, umode_t mode, struct dentry *parent, u64 *value)
{
	return create_by_mode<u64, fmt_dec>(name, mode, parent, value);
}
EXPORT_SYMBOL(debugfs_create_u64);

struct dentry *debugfs_create_x8(const char *name, umode_t mode, struct dentry *parent, u8 *value)
{
	return create_by_mode<u8, fmt_x8>(name, mode, parent, value);
}
EXPORT_SYMBOL(debugfs_create_x8);

struct dentry *debugfs_create_x16(const char *name, umode_t mode, struct dentry *parent, u16 *value)
{
	return create_by_mode<u16, fmt_x16>(name, mode, parent, value);
}
EXPORT_SYMBOL(debugfs_create_x16);

struct dentry *debugfs_create_x32(const char *name, umode_t mode, struct dentry *parent, u32 *value)
{
	return create_by_mode<u32, fmt_x32>(name, mode, parent, value);
}
EXPORT_SYMBOL(debugfs_create_x32);

// Always both sides: only the permission bits keep writers out.
struct dentry *debugfs_create_x64(const char *name, umode_t mode, struct dentry *parent, u64 *value)
{
	return debugfs_create_file(name, mode, parent, value, value_fops<u64, fmt_x64>::rw);
}
EXPORT_SYMBOL(debugfs_create_x64);

struct dentry *debugfs_create_size_t(const char *name, umode_t mode, struct dentry *parent, size_t *value)
{
	return debugfs_create_file(name, mode, parent, value, value_fops<size_t, fmt_dec>::rw);
}
EXPORT_SYMBOL(debugfs_create_size_t);

// ---- flags ----

static ssize_t read_file_bool(struct file *file, io_buf user_buf, size_t count, loff_t *ppos)
{
	u32 *val = (u32 *)file->private_data;
	char buf[3] = {*val ? 'Y' : 'N', '\n', '\0'};
	return simple_read_from_buffer(user_buf, count, ppos, buf, 2);
}

static ssize_t write_file_bool(struct file *file, const_io_buf user_buf, size_t count, loff_t *)
{
	u32 *val = (u32 *)file->private_data;
	char buf[32];
	size_t size = count < sizeof(buf) - 1 ? count : sizeof(buf) - 1;
	if (copy_from_iobuf(buf, user_buf, size))
		return -EFAULT;
	buf[size] = '\0';
	switch (buf[0]) {
	case 'y':
	case 'Y':
	case '1':
		*val = 1;
		break;
	case 'n':
	case 'N':
	case '0':
		*val = 0;
		break;
	}
	return (ssize_t)count;
}

static const struct file_operations fops_bool = {
	.read = read_file_bool,
	.write = write_file_bool,
	.open = default_open,
};

struct dentry *debugfs_create_bool(const char *name, umode_t mode, struct dentry *parent, u32 *value)
{
	return debugfs_create_file(name, mode, parent, value, &fops_bool);
}
EXPORT_SYMBOL(debugfs_create_bool);

// ---- blobs ----

static ssize_t read_file_blob(struct file *file, io_buf user_buf, size_t count, loff_t *ppos)
{
	auto *blob = (struct debugfs_blob *)file->private_data;
	return simple_read_from_buffer(user_buf, count, ppos, blob->data, blob->size);
}

static const struct file_operations fops_blob = {
	.read = read_file_blob,
	.open = default_open,
};

struct dentry *debugfs_create_blob(const char *name, umode_t mode, struct dentry *parent,
				   struct debugfs_blob *blob)
{
	return debugfs_create_file(name, mode, parent, blob, &fops_blob);
}
EXPORT_SYMBOL(debugfs_create_blob);

}
