// drivers/usb/core/inode.cpp: the "usbfs" filesystem, one shared instance
// mirroring the buses and devices: "%03d" per bus, in it "%03d" per device
// (the device file of major 189 by another road) and "devices" at the top.
// The tree is kept by the USB notifier chain on an internal mount, pinned
// while any bus exists, so a user mount anywhere sees the same nodes.
#include "usbfs.h"
#include <orvane/cred.h>
#include <orvane/dcache.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/fs.h>
#include <orvane/kstrtox.h>
#include <orvane/libfs.h>
#include <orvane/mount.h>
#include <orvane/mutex.h>
#include <orvane/namei.h>
#include <orvane/notifier.h>
#include <orvane/parser.h>
#include <orvane/printk.h>
#include <orvane/proc_fs.h>
#include <orvane/sched.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/time.h>
#include <orvane/vsprintf.h>

#define USBFS_MAGIC 0x9fa2
#define USBFS_DEFAULT_DEVMODE 0644
#define USBFS_DEFAULT_BUSMODE 0555
#define USBFS_DEFAULT_LISTMODE 0444
// Masks the mode options so that they can set permission bits but no type or set-id bits: 04755 &
// 0777 leaves 0755.
#define USBFS_PERMS 0777

namespace {

// The internal mount and its pin count, managed by simple_pin_fs and simple_release_fs.
// fs_create_file takes this mount's root as the default parent, so the mount must be in place
// before the first node is made.
struct vfsmount *usbfs_mount;
int usbfs_mount_count;
// Buses counted since the tree was pinned. The step up from zero pins the mount and creates
// "devices"; the return to zero undoes both.
int num_buses;
struct dentry *devices_usbfs_dentry;
// True just while usbfs_add_bus pins the internal mount. That mount also reaches usbfs_remount
// through usb_get_sb, and parsing there would reset the shared options to their defaults.
bool ignore_mount;
struct proc_dir_entry *usbdir;

// The options, shared by every mount.
u32 devuid, devgid, busuid, busgid, listuid, listgid;
umode_t devmode = USBFS_DEFAULT_DEVMODE;
umode_t busmode = USBFS_DEFAULT_BUSMODE;
umode_t listmode = USBFS_DEFAULT_LISTMODE;

enum {
	OPT_DEVUID,
	OPT_DEVGID,
	OPT_DEVMODE,
	OPT_BUSUID,
	OPT_BUSGID,
	OPT_BUSMODE,
	OPT_LISTUID,
	OPT_LISTGID,
	OPT_LISTMODE,
	OPT_ERR,
};

// The %u and %o values are captured as substrings and checked later, in match_id or match_octal.
// The null pattern ends the table, and its OPT_ERR lands in the default case of parse_options.
const struct match_pattern_table tokens[] = {
	{OPT_DEVUID, "devuid=%u"},   {OPT_DEVGID, "devgid=%u"},   {OPT_DEVMODE, "devmode=%o"},
	{OPT_BUSUID, "busuid=%u"},   {OPT_BUSGID, "busgid=%u"},   {OPT_BUSMODE, "busmode=%o"},
	{OPT_LISTUID, "listuid=%u"}, {OPT_LISTGID, "listgid=%u"}, {OPT_LISTMODE, "listmode=%o"},
	{OPT_ERR, nullptr},
};

// Owner for a fresh inode, 0 when the task has no credentials. On nodes made by fs_create_file it
// is soon overwritten with the configured owner, so it lasts only on the root directory.
u32 task_fsuid(void) { return current->cred ? current->cred->fsuid : 0; }
u32 task_fsgid(void) { return current->cred ? current->cred->fsgid : 0; }

// A decimal id of 32 bits.
int match_id(struct match_substring *arg, u32 *id)
{
	// The matched substring points into the option text and has no terminator of its own, so the
	// conversion needs a terminated copy.
	char *text = match_strdup(arg);
	if (!text)
		return -ENOMEM;
	unsigned long v;
	int err = strict_strtoul(text, 10, &v);
	kfree(text);
	// Where unsigned long has 64 bits, 4294967296 converts without error; the range test refuses
	// it before the cast would turn it into 0.
	if (err || v > 0xffffffffUL)
		return -EINVAL;
	*id = (u32)v;
	return 0;
}

int parse_options(char *data)
{
	// A mount or remount states the whole set: whatever its string leaves out goes back to the
	// default, and a null string resets everything.
	devuid = devgid = busuid = busgid = listuid = listgid = 0;
	devmode = USBFS_DEFAULT_DEVMODE;
	busmode = USBFS_DEFAULT_BUSMODE;
	listmode = USBFS_DEFAULT_LISTMODE;
	if (!data)
		return 0;

	char *p;
	// strsep cuts the caller's string in place. An empty piece, as between the two commas of
	// "devuid=5,,devgid=5", is skipped.
	while ((p = strsep(&data, ",")) != nullptr) {
		if (!*p)
			continue;
		struct match_substring args[MAX_OPT_ARGS];
		int token = match_token(p, tokens, args);
		int option;
		u32 id;
		bool bad = false;
		switch (token) {
		case OPT_DEVUID:
		case OPT_DEVGID:
		case OPT_BUSUID:
		case OPT_BUSGID:
		case OPT_LISTUID:
		case OPT_LISTGID:
			if (match_id(&args[0], &id)) {
				bad = true;
				break;
			}
			if (token == OPT_DEVUID)
				devuid = id;
			else if (token == OPT_DEVGID)
				devgid = id;
			else if (token == OPT_BUSUID)
				busuid = id;
			else if (token == OPT_BUSGID)
				busgid = id;
			else if (token == OPT_LISTUID)
				listuid = id;
			else
				listgid = id;
			break;
		case OPT_DEVMODE:
		case OPT_BUSMODE:
		case OPT_LISTMODE:
			if (match_octal(&args[0], &option)) {
				bad = true;
				break;
			}
			if (token == OPT_DEVMODE)
				devmode = (umode_t)(option & USBFS_PERMS);
			else if (token == OPT_BUSMODE)
				busmode = (umode_t)(option & USBFS_PERMS);
			else
				listmode = (umode_t)(option & USBFS_PERMS);
			break;
		default:
			printk(KERN_ERR "usbfs: unrecognised mount option \"%s\" or missing value\n", p);
			bad = true;
			break;
		}
		if (bad) {
			printk(KERN_WARNING "usbfs: mount parameter error.\n");
			return -EINVAL;
		}
	}
	return 0;
}

void update_special(struct dentry *special)
{
	struct inode *inode = special->d_inode;
	if (inode) {
		inode->i_uid = listuid;
		inode->i_gid = listgid;
		inode->i_mode = S_IFREG | listmode;
	}
}

void update_dev(struct dentry *dev)
{
	struct inode *inode = dev->d_inode;
	if (inode) {
		inode->i_uid = devuid;
		inode->i_gid = devgid;
		inode->i_mode = S_IFREG | devmode;
	}
}

void update_bus(struct dentry *bus)
{
	struct inode *inode = bus->d_inode;
	if (!inode)
		return;
	inode->i_uid = busuid;
	inode->i_gid = busgid;
	inode->i_mode = S_IFDIR | busmode;

	// The bus directory's mutex keeps fs_create_file and fs_remove_file from changing the child
	// list during the walk. update_sb already holds the root's mutex, so the order is parent
	// first, then child.
	mutex_lock(&inode->i_mutex);
	struct dentry *dev;
	list_for_each_entry(dev, &bus->d_subdirs, d_u.d_child)
	{
		if (dev->d_inode)
			update_dev(dev);
	}
	mutex_unlock(&inode->i_mutex);
}

// Applies the options to the existing tree.
void update_sb(struct superblock *sb)
{
	// The root directory itself keeps its owner and mode; the options reach only what lies below
	// it.
	struct dentry *root = sb->s_root;
	if (!root)
		return;
	mutex_lock(&root->d_inode->i_mutex);
	struct dentry *bus;
	list_for_each_entry(bus, &root->d_subdirs, d_u.d_child)
	{
		if (!bus->d_inode)
			continue;
		switch (S_IFMT & bus->d_inode->i_mode) {
		case S_IFDIR:
			update_bus(bus);
			break;
		case S_IFREG:
			update_special(bus);
			break;
		default:
			printk(KERN_WARNING "usbfs: Unknown node %s mode %x found on remount!\n",
			       (const char *)bus->d_name.name, bus->d_inode->i_mode);
			break;
		}
	}
	mutex_unlock(&root->d_inode->i_mutex);
}

int usbfs_remount(struct superblock *sb, int *, char *data)
{
	// The internal mount leaves the user's options alone.
	if (ignore_mount)
		return 0;
	int err = parse_options(data);
	if (err)
		return err;
	// Before the first bus there is no tree to update; nodes created later take the new values
	// from the same variables.
	if (usbfs_mount && usbfs_mount->mnt_sb)
		update_sb(usbfs_mount->mnt_sb);
	return 0;
}

int usbfs_show_options(struct seq_file *seq, struct vfsmount *)
{
	// Only values that differ from the defaults are shown, each with its leading comma. With
	// devmode 0600 the text is ",devmode=600", which the octal pattern of the option table reads
	// back unchanged.
	if (devuid != 0)
		seq_printf(seq, ",devuid=%u", devuid);
	if (devgid != 0)
		seq_printf(seq, ",devgid=%u", devgid);
	if (devmode != USBFS_DEFAULT_DEVMODE)
		seq_printf(seq, ",devmode=%o", devmode);
	if (busuid != 0)
		seq_printf(seq, ",busuid=%u", busuid);
	if (busgid != 0)
		seq_printf(seq, ",busgid=%u", busgid);
	if (busmode != USBFS_DEFAULT_BUSMODE)
		seq_printf(seq, ",busmode=%o", busmode);
	if (listuid != 0)
		seq_printf(seq, ",listuid=%u", listuid);
	if (listgid != 0)
		seq_printf(seq, ",listgid=%u", listgid);
	if (listmode != USBFS_DEFAULT_LISTMODE)
		seq_printf(seq, ",listmode=%o", listmode);
	return 0;
}

// ---- plain files until their creator gives them operations ----

ssize_t default_read_file(struct file *, io_buf, size_t, loff_t *) { return 0; }
ssize_t default_write_file(struct file *, const_io_buf, size_t count, loff_t *) { return (ssize_t)count; }

// Takes offsets from the start (0) or from the current position (1) and moves f_pos when the
// result is above zero: from 10, an offset of -4 gives 6. An end-relative seek gets -EINVAL.
loff_t default_file_lseek(struct file *file, loff_t offset, int orig)
{
	switch (orig) {
	case 0:
		if (offset > 0) {
			file->f_pos = offset;
			return offset;
		}
		break;
	case 1:
		if (offset + file->f_pos > 0) {
			file->f_pos += offset;
			return file->f_pos;
		}
		break;
	}
	return -EINVAL;
}

int default_open(struct inode *inode, struct file *file)
{
	if (inode->i_private)
		file->private_data = inode->i_private;
	return 0;
}

const struct file_operations default_file_operations = {
	.owner = nullptr,
	.llseek = default_file_lseek,
	.read = default_read_file,
	.write = default_write_file,
	.open = default_open,
};

const struct sb_operations usbfs_ops = {
	.drop_inode = generic_delete_inode,
	.statfs = simple_statfs,
	.remount_fs = usbfs_remount,
	.show_options = usbfs_show_options,
};

struct inode *usbfs_get_inode(struct superblock *sb, int mode, u32 dev)
{
	struct inode *inode = new_inode(sb);
	if (!inode)
		return nullptr;
	inode->i_mode = (umode_t)mode;
	inode->i_uid = task_fsuid();
	inode->i_gid = task_fsgid();
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_fs_time(sb);
	switch (mode & S_IFMT) {
	case S_IFREG:
		inode->i_fop = &default_file_operations;
		break;
	case S_IFDIR:
		inode->i_op = &simple_dir_inode_operations;
		inode->i_fop = &simple_dir_operations;
		// A directory counts its own "." entry as a link; the one its ".." adds to the parent is
		// counted in fs_create_file.
		inode->i_nlink++;
		break;
	default:
		init_special_inode(inode, mode, dev);
		break;
	}
	return inode;
}

int usbfs_fill_super(struct superblock *sb, void *, int)
{
	sb->s_blocksize = 4096;
	sb->s_blocksize_bits = 12;
	sb->s_magic = USBFS_MAGIC;
	sb->s_op = &usbfs_ops;
	sb->s_time_gran = 1;
	struct inode *inode = usbfs_get_inode(sb, S_IFDIR | 0755, 0);
	if (!inode)
		return -ENOMEM;
	struct dentry *root = d_alloc_root(inode);
	if (!root) {
		iput(inode);
		return -ENOMEM;
	}
	sb->s_root = root;
	return 0;
}

// Matches any superblock of the type, so sget makes one when there is none and otherwise returns
// the one in use.
int usb_test_any(struct superblock *, void *) { return 1; }

// One instance for every mount; each mount applies its options to it.
int usb_get_sb(struct fs_type *type, int flags, const char *, void *data, struct vfsmount *mnt)
{
	struct superblock *s = sget(type, usb_test_any, set_anon_super, nullptr);
	if (IS_ERR(s))
		return (int)PTR_ERR(s);
	int err = 0;
	// A null s_root marks a superblock that sget has just created; one already filled goes
	// straight to the options.
	if (!s->s_root) {
		s->s_flags = (u32)flags;
		err = usbfs_fill_super(s, data, 0);
		if (!err)
			s->s_flags |= SBF_ACTIVE;
	}
	if (!err)
		err = usbfs_remount(s, &flags, (char *)data);
	// Gives up the reference sget handed out, together with the lock it came with. A bad option
	// string thus fails the mount.
	if (err) {
		deactivate_locked_super(s);
		return err;
	}
	simple_set_mnt(mnt, s);
	return 0;
}

struct fs_type usb_fs_type = {
	.name = "usbfs",
	.get_sb = usb_get_sb,
	.kill_sb = kill_litter_super,
};

// ---- nodes ----

int usbfs_mknod(struct inode *dir, struct dentry *dentry, int mode, u32 dev)
{
	// The caller holds the directory's i_mutex, so no other creator can fill the name between this
	// test and d_instantiate.
	if (dentry->d_inode)
		return -EEXIST;
	struct inode *inode = usbfs_get_inode(dir->i_sb, mode, dev);
	if (!inode)
		return -EPERM;
	d_instantiate(dentry, inode);
	// The node's own reference, dropped at its removal.
	dget(dentry);
	return 0;
}

struct dentry *fs_create_file(const char *name, int mode, struct dentry *parent, void *data,
			      const struct file_operations *fops, u32 uid, u32 gid)
{
	// A null parent means the root of the internal mount; without that mount nothing is created
	// and null is returned.
	if (!parent) {
		if (usbfs_mount && usbfs_mount->mnt_sb)
			parent = usbfs_mount->mnt_sb->s_root;
		if (!parent)
			return nullptr;
	}
	struct inode *dir = parent->d_inode;
	struct dentry *dentry = nullptr;
	mutex_lock(&dir->i_mutex);
	struct dentry *d = lookup_one_len(name, parent, (int)strlen(name));
	if (!IS_ERR(d)) {
		int error;
		if (S_ISDIR(mode)) {
			mode = (mode & (USBFS_PERMS | S_ISVTX)) | S_IFDIR;
			error = usbfs_mknod(dir, d, mode, 0);
			if (!error)
				dir->i_nlink++;
		} else {
			mode = (mode & 07777) | S_IFREG;
			error = usbfs_mknod(dir, d, mode, 0);
		}
		if (!error) {
			dentry = d;
			struct inode *inode = d->d_inode;
			if (data)
				inode->i_private = data;
			if (fops)
				inode->i_fop = fops;
			inode->i_uid = uid;
			inode->i_gid = gid;
		}
		// Drops the reference from the lookup. On success the one taken in usbfs_mknod remains, so
		// the returned pointer stays usable until fs_remove_file; on failure nothing is kept.
		dput(d);
	}
	mutex_unlock(&dir->i_mutex);
	return dentry;
}

void fs_remove_file(struct dentry *dentry)
{
	struct dentry *parent = dentry->d_parent;
	if (!parent || !parent->d_inode)
		return;
	mutex_lock(&parent->d_inode->i_mutex);
	if (dentry->d_inode)
		simple_remove(parent->d_inode, dentry);
	mutex_unlock(&parent->d_inode->i_mutex);
}

void usbfs_add_bus(struct usb_bus *bus)
{
	if (!num_buses) {
		ignore_mount = true;
		int retval = simple_pin_fs(&usb_fs_type, &usbfs_mount, &usbfs_mount_count);
		ignore_mount = false;
		if (retval) {
			printk(KERN_ERR "Unable to get usbfs mount\n");
			return;
		}
		devices_usbfs_dentry = fs_create_file("devices", listmode | S_IFREG, nullptr, nullptr,
						      &usb_devlist_fops, listuid, listgid);
		// On failure the pin is undone and num_buses stays 0, so the next bus added tries the
		// whole setup again.
		if (!devices_usbfs_dentry) {
			printk(KERN_ERR "Unable to create devices usbfs file\n");
			simple_release_fs(&usbfs_mount, &usbfs_mount_count);
			return;
		}
	}
	++num_buses;
	char name[8];
	snprintf(name, sizeof(name), "%03d", bus->busnum);
	bus->usbfs_dentry = fs_create_file(name, busmode | S_IFDIR, nullptr, bus, nullptr, busuid, busgid);
	if (!bus->usbfs_dentry)
		printk(KERN_ERR "Error creating usbfs bus entry\n");
}

void usbfs_remove_bus(struct usb_bus *bus)
{
	if (bus->usbfs_dentry) {
		fs_remove_file(bus->usbfs_dentry);
		bus->usbfs_dentry = nullptr;
	}
	--num_buses;
	// The last bus takes the list file and the pin with it, the file first, since the pin is what
	// holds the tree. The reset to 0 covers a bus whose add returned before it was counted.
	if (num_buses <= 0) {
		if (devices_usbfs_dentry)
			fs_remove_file(devices_usbfs_dentry);
		devices_usbfs_dentry = nullptr;
		if (usbfs_mount)
			simple_release_fs(&usbfs_mount, &usbfs_mount_count);
		num_buses = 0;
	}
}

void usbfs_add_device(struct usb_device *dev)
{
	char name[8];
	snprintf(name, sizeof(name), "%03d", dev->devnum);
	dev->usbfs_dentry = fs_create_file(name, devmode | S_IFREG, dev->bus->usbfs_dentry, dev,
					   &usbdev_file_operations, devuid, devgid);
	if (!dev->usbfs_dentry) {
		printk(KERN_ERR "Error creating usbfs device entry\n");
		return;
	}
	// The size a read of the whole file accounts for.
	loff_t size = sizeof(struct usb_device_descriptor);
	// As an example, 18 bytes of device descriptor and one configuration with wTotalLength 32 give
	// a size of 50. A configuration whose raw bytes are missing adds nothing.
	for (unsigned i = 0; dev->rawdescriptors && i < dev->descriptor.bNumConfigurations; i++) {
		const auto *config = (const struct usb_config_descriptor *)dev->rawdescriptors[i];
		if (config)
			size += le16_to_cpu(config->wTotalLength);
	}
	if (dev->usbfs_dentry->d_inode)
		dev->usbfs_dentry->d_inode->i_size = size;
}

void usbfs_remove_device(struct usb_device *dev)
{
	if (dev->usbfs_dentry) {
		// An inode still open or looked up must not lead an open to a
		// device that is going away.
		if (dev->usbfs_dentry->d_inode)
			dev->usbfs_dentry->d_inode->i_private = nullptr;
		fs_remove_file(dev->usbfs_dentry);
		dev->usbfs_dentry = nullptr;
	}
}

int usbfs_notify(struct notifier *, unsigned long action, void *dev)
{
	switch (action) {
	case USB_DEVICE_ADD:
		usbfs_add_device((struct usb_device *)dev);
		break;
	case USB_DEVICE_REMOVE:
		usbfs_remove_device((struct usb_device *)dev);
		break;
	case USB_BUS_ADD:
		usbfs_add_bus((struct usb_bus *)dev);
		break;
	case USB_BUS_REMOVE:
		usbfs_remove_bus((struct usb_bus *)dev);
		break;
	}
	// Runs after the tree has been changed, and for any action value, so the new times on
	// "devices" are set once the nodes are already up to date.
	usbfs_touch_devices_file();
	usb_devlist_event();
	return NOTIFY_OK;
}

struct notifier usbfs_nb = {
	.notifier_call = usbfs_notify,
};

} // namespace

extern "C" {

void usbfs_touch_devices_file(void)
{
	if (devices_usbfs_dentry && devices_usbfs_dentry->d_inode) {
		struct inode *inode = devices_usbfs_dentry->d_inode;
		inode->i_atime = inode->i_mtime = inode->i_ctime = current_fs_time(inode->i_sb);
	}
}

int usbfs_init(void)
{
	int retval = register_filesystem(&usb_fs_type);
	if (retval)
		return retval;
	// Registered after the filesystem, because a bus event makes simple_pin_fs mount usb_fs_type.
	usb_register_notify(&usbfs_nb);
	// Where user space conventionally mounts the tree; optional.
	usbdir = proc_mkdir("bus/usb", nullptr);
	return 0;
}

void usbfs_exit(void)
{
	// Events stop first, so none can try to create nodes while the filesystem type is being
	// unregistered.
	usb_unregister_notify(&usbfs_nb);
	unregister_filesystem(&usb_fs_type);
	if (usbdir)
		remove_proc_entry("bus/usb", nullptr);
	usbdir = nullptr;
}

}
