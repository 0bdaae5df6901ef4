// drivers/mtd/mtdcore.cpp: the MTD device table and its use counts, the
// users told of devices coming and going, the class "mtd" with its class
// devices, the backing devices that say how a device may be mapped, and
// /proc/mtd.
#include <orvane/mtd/mtd.h>
#include <orvane/backing-dev.h>
#include <orvane/device.h>
#include <orvane/proc_fs.h>
#include <orvane/socket.h>
#include <orvane/module.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/mm.h>

extern "C" {

// The slot number is the device number, and a null slot is free. Slots are filled and cleared
// under mtd_table_mutex, which also covers the use counts and the list of users.
struct mtd_device *mtd_table[MAX_MTD_DEVICES];
DEFINE_MUTEX(mtd_table_mutex);
EXPORT_SYMBOL_GPL(mtd_table);
EXPORT_SYMBOL_GPL(mtd_table_mutex);

// Guarded by mtd_table_mutex as well, so a user joining and a device arriving cannot miss each
// other.
static LIST_HEAD(mtd_notifiers);

// Devices that bring no backing device get one of these by type: only
// RAM may be mapped shared and writeable, ROM read-only, flash not at all
// (a private copy only).
static struct backing_dev_info mtd_bdi_unmappable;
static struct backing_dev_info mtd_bdi_ro_mappable;
static struct backing_dev_info mtd_bdi_rw_mappable;

static int mtd_cls_suspend(struct device *dev, u32 state);
static int mtd_cls_resume(struct device *dev);

static struct device_class mtd_class = {
	.name = "mtd",
	.owner = nullptr,
	.suspend = mtd_cls_suspend,
	.resume = mtd_cls_resume,
};

// The "mtd%dro" companions carry no driver data: only "mtd%d" has a device.
static int mtd_cls_suspend(struct device *dev, u32)
{
	struct mtd_device *mtd = (struct mtd_device *)dev_get_drvdata(dev);
	if (mtd && mtd->suspend)
		return mtd->suspend(mtd);
	return 0;
}

// Always reports success, because a device's resume hands back no result that could be passed on.
static int mtd_cls_resume(struct device *dev)
{
	struct mtd_device *mtd = (struct mtd_device *)dev_get_drvdata(dev);
	if (mtd && mtd->resume)
		mtd->resume(mtd);
	return 0;
}

// --- Attribute files ---

static const char *const mtd_type_names[] = {
	"absent", "ram", "rom", "nor", "nand", "unknown", "dataflash", "ubi",
};

static ssize_t mtd_type_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct mtd_device *mtd = dev_to_mtd(dev);
	// The type indexes the name table directly, so the order of the names must follow the type
	// values. A type of 8 or more lies past the eight names and prints as "unknown".
	const char *type = mtd->type < ARRAY_SIZE(mtd_type_names) ? mtd_type_names[mtd->type] : "unknown";
	return snprintf(buf, PAGE_SIZE, "%s\n", type);
}

static ssize_t mtd_flags_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "0x%lx\n", (unsigned long)dev_to_mtd(dev)->flags);
}

static ssize_t mtd_size_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%llu\n", (unsigned long long)dev_to_mtd(dev)->size);
}

static ssize_t mtd_erasesize_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%lu\n", (unsigned long)dev_to_mtd(dev)->erasesize);
}

static ssize_t mtd_writesize_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%lu\n", (unsigned long)dev_to_mtd(dev)->writesize);
}

static ssize_t mtd_subpagesize_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct mtd_device *mtd = dev_to_mtd(dev);
	// The shift says how often the page is halved: a writesize of 2048 with a shift of 2 shows
	// 512.
	return snprintf(buf, PAGE_SIZE, "%u\n", mtd->writesize >> mtd->subpage_sft);
}

static ssize_t mtd_oobsize_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%lu\n", (unsigned long)dev_to_mtd(dev)->oobsize);
}

static ssize_t mtd_numeraseregions_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%u\n", (unsigned)dev_to_mtd(dev)->numeraseregions);
}

static ssize_t mtd_name_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%s\n", dev_to_mtd(dev)->name);
}

static DEVICE_ATTR(type, 0444, mtd_type_show, nullptr);
static DEVICE_ATTR(flags, 0444, mtd_flags_show, nullptr);
static DEVICE_ATTR(size, 0444, mtd_size_show, nullptr);
static DEVICE_ATTR(erasesize, 0444, mtd_erasesize_show, nullptr);
static DEVICE_ATTR(writesize, 0444, mtd_writesize_show, nullptr);
static DEVICE_ATTR(subpagesize, 0444, mtd_subpagesize_show, nullptr);
static DEVICE_ATTR(oobsize, 0444, mtd_oobsize_show, nullptr);
static DEVICE_ATTR(numeraseregions, 0444, mtd_numeraseregions_show, nullptr);
static DEVICE_ATTR(name, 0444, mtd_name_show, nullptr);

static struct attribute *mtd_attrs[] = {
	&dev_attr_type.attr,
	&dev_attr_flags.attr,
	&dev_attr_size.attr,
	&dev_attr_erasesize.attr,
	&dev_attr_writesize.attr,
	&dev_attr_subpagesize.attr,
	&dev_attr_oobsize.attr,
	&dev_attr_numeraseregions.attr,
	&dev_attr_name.attr,
	nullptr,
};

static const struct attribute_group mtd_group = {
	.name = nullptr,
	.is_visible = nullptr,
	.attrs = mtd_attrs,
};

static const struct attribute_group *mtd_groups[] = {&mtd_group, nullptr};

// The read-only companion goes with its "mtd%d" device.
static void mtd_release(struct device *dev)
{
	struct mtd_device *mtd = dev_to_mtd(dev);
	// Matches the number add_mtd_device gave the companion: index 3 has its main node at minor 6
	// and the read-only one at 7.
	device_destroy(&mtd_class, MKDEV(MTD_CHAR_MAJOR, mtd->index * 2 + 1));
}

static const struct device_kind mtd_device_type = {
	.name = "mtd",
	.groups = mtd_groups,
	.uevent = nullptr,
	.devnode = nullptr,
	.release = mtd_release,
};

// --- The device table ---

static u32 mtd_shift_of(u32 size)
{
	// Returns 0 for a size that is zero or not a power of two, which tells users to divide instead
	// of shift. So 0x20000 gives 17 and 0x21000 gives 0.
	if (!size || (size & (size - 1)))
		return 0;
	return (u32)__builtin_ctz(size);
}

// Returns 0, or 1 on failure, not a negative error code. A failure leaves no table slot taken. The
// record stays the caller's and must remain in memory while it is registered.
int add_mtd_device(struct mtd_device *mtd)
{
	if (!mtd->backing_dev_info) {
		switch (mtd->type) {
		case MTD_RAM:
			mtd->backing_dev_info = &mtd_bdi_rw_mappable;
			break;
		case MTD_ROM:
			mtd->backing_dev_info = &mtd_bdi_ro_mappable;
			break;
		default:
			mtd->backing_dev_info = &mtd_bdi_unmappable;
			break;
		}
	}
	// Every user divides by the write size.
	if (WARN_ON(!mtd->writesize)) {
		printk(KERN_ERR "mtd: device \"%s\" has no write size, not registered\n", mtd->name);
		return 1;
	}

	// Held to the end, including the calls to the users. A user's add must therefore not call
	// anything that takes this mutex, such as get_mtd_device, or it would wait for itself.
	mutex_guard guard(&mtd_table_mutex);
	// The lowest free slot is taken, so the number of a removed device is given out again.
	int i = 0;
	while (i < MAX_MTD_DEVICES && mtd_table[i])
		i++;
	if (i == MAX_MTD_DEVICES)
		return 1;

	mtd_table[i] = mtd;
	mtd->index = i;
	mtd->usecount = 0;
	mtd->erasesize_shift = mtd_shift_of(mtd->erasesize);
	mtd->writesize_shift = mtd_shift_of(mtd->writesize);
	// An erase size of 0x20000 has shift 17 and mask 0x1FFFF, so addr & mask is the offset inside
	// a block. With shift 0 the mask is 0 too and means nothing, so test the shift before using
	// it.
	mtd->erasesize_mask = mtd->erasesize_shift ? (1u << mtd->erasesize_shift) - 1 : 0;
	mtd->writesize_mask = mtd->writesize_shift ? (1u << mtd->writesize_shift) - 1 : 0;

	// A chip that comes up locked is opened over its whole length here. Failure is just logged,
	// since the device can still be read.
	if ((mtd->flags & MTD_FLAG_WRITEABLE) && (mtd->flags & MTD_FLAG_POWERUP_LOCK) && mtd->unlock) {
		if (mtd->unlock(mtd, 0, mtd->size))
			printk(KERN_WARNING "%s: unlock failed, writes may not work\n", mtd->name);
	}

	// A record comes back here only once its class device has been
	// released, so the device part is set up afresh (the caller's parent
	// kept) rather than over what its last registration left.
	struct device *parent = mtd->dev.parent;
	memset(&mtd->dev, 0, sizeof(mtd->dev));
	mtd->dev.parent = parent;
	mtd->dev.type = &mtd_device_type;
	mtd->dev.dev_class = &mtd_class;
	mtd->dev.devt = MKDEV(MTD_CHAR_MAJOR, i * 2);
	device_initialize(&mtd->dev);
	int err = dev_set_name(&mtd->dev, "mtd%d", i);
	if (!err) {
		// Stored before device_add makes the device visible, because suspend and resume find the
		// MTD device through this pointer.
		dev_set_drvdata(&mtd->dev, mtd);
		err = device_add(&mtd->dev);
	}
	if (err) {
		// After device_initialize the device part is reference counted, so it is given up with
		// put_device. The slot is cleared as well, or the table would keep pointing at a record
		// the caller believes unregistered.
		put_device(&mtd->dev);
		mtd_table[i] = nullptr;
		return 1;
	}

	// Nothing depends on the read-only node being there.
	(void)device_create(&mtd_class, mtd->dev.parent, MKDEV(MTD_CHAR_MAJOR, i * 2 + 1), nullptr, "mtd%dro", i);

	// Users are told last, when the table entry, the numbers and the class device are all in place
	// for them to use.
	struct mtd_user *user;
	list_for_each_entry(user, &mtd_notifiers, list)
		user->add(mtd);
	return 0;
}
EXPORT_SYMBOL_GPL(add_mtd_device);

int del_mtd_device(struct mtd_device *mtd)
{
	mutex_guard guard(&mtd_table_mutex);
	// The range test comes first so that the lookup stays inside the table. The comparison then
	// catches a record that was never registered, such as a zeroed one whose index 0 names another
	// device.
	if (mtd->index < 0 || mtd->index >= MAX_MTD_DEVICES || mtd_table[mtd->index] != mtd)
		return -ENODEV;
	// Someone still holds the device through mtd_take, so nothing is torn down and the caller must
	// keep the record and may try again later.
	if (mtd->usecount) {
		printk(KERN_NOTICE "Removing MTD device #%d (%s) with use count %d\n", mtd->index, mtd->name,
		       mtd->usecount);
		return -EBUSY;
	}
	device_unregister(&mtd->dev);
	struct mtd_user *user;
	list_for_each_entry(user, &mtd_notifiers, list)
		user->remove(mtd);
	// Cleared after the users have dropped the device, so its number stays taken until they are
	// done with it.
	mtd_table[mtd->index] = nullptr;
	return 0;
}
EXPORT_SYMBOL_GPL(del_mtd_device);

// Takes one hold on a device found under the table mutex.
static struct mtd_device *mtd_take(struct mtd_device *ret) REQUIRES(mtd_table_mutex)
{
	if (!ret)
		return (struct mtd_device *)ERR_PTR(-ENODEV);
	// The module is pinned before any of its code is called, and unpinned again if get_device
	// refuses. The use count rises last, so a failed take leaves nothing behind. Errors come back
	// as ERR_PTR values, not as null.
	if (!try_module_get(ret->owner))
		return (struct mtd_device *)ERR_PTR(-ENODEV);
	if (ret->get_device) {
		int err = ret->get_device(ret);
		if (err) {
			module_put(ret->owner);
			return (struct mtd_device *)ERR_PTR(err);
		}
	}
	ret->usecount++;
	return ret;
}

// With num -1 the device is looked up by pointer, with a null mtd by number. Given both, they must
// agree: number 2 with a pointer to device 3 gives -ENODEV. Each success needs one put_mtd_device.
struct mtd_device *get_mtd_device(struct mtd_device *mtd, int num)
{
	mutex_guard guard(&mtd_table_mutex);
	struct mtd_device *ret = nullptr;
	if (num == -1) {
		for (int i = 0; i < MAX_MTD_DEVICES; i++) {
			if (mtd && mtd_table[i] == mtd)
				ret = mtd_table[i];
		}
	} else if (num >= 0 && num < MAX_MTD_DEVICES) {
		ret = mtd_table[num];
		if (mtd && mtd != ret)
			ret = nullptr;
	}
	return mtd_take(ret);
}
EXPORT_SYMBOL_GPL(get_mtd_device);

struct mtd_device *get_mtd_device_nm(const char *name)
{
	mutex_guard guard(&mtd_table_mutex);
	struct mtd_device *ret = nullptr;
	for (int i = 0; i < MAX_MTD_DEVICES; i++) {
		// If several devices share a name, the one with the lowest number is returned.
		if (mtd_table[i] && !strcmp(name, mtd_table[i]->name)) {
			ret = mtd_table[i];
			break;
		}
	}
	return mtd_take(ret);
}
EXPORT_SYMBOL_GPL(get_mtd_device_nm);

// Undoes mtd_take in reverse order. The module goes last, because put_device is its code and must
// not be unloaded while it runs. The count is kept in c so that the check below sees this call's
// own value.
void put_mtd_device(struct mtd_device *mtd)
{
	int c;
	{
		mutex_guard guard(&mtd_table_mutex);
		c = --mtd->usecount;
		if (mtd->put_device)
			mtd->put_device(mtd);
	}
	BUG_ON(c < 0);
	module_put(mtd->owner);
}
EXPORT_SYMBOL_GPL(put_mtd_device);

// Writes the pieces one after another. Lengths 512, 0 and 256 at 0x1000 put 512 bytes at 0x1000
// and 256 at 0x1200, for a total of 768. A short write stops the loop with result 0, so the caller
// must compare *retlen with what it asked for.
int default_mtd_writev(struct mtd_device *mtd, const struct kvec *vecs, unsigned long count, u64 to,
		       size_t *retlen)
{
	size_t totlen = 0;
	int ret = 0;
	if (!mtd->write) {
		ret = -EROFS;
	} else {
		for (unsigned long i = 0; i < count; i++) {
			if (!vecs[i].iov_len)
				continue;
			size_t thislen = 0;
			ret = mtd->write(mtd, to, vecs[i].iov_len, &thislen, (const u8 *)vecs[i].iov_base);
			totlen += thislen;
			if (ret || thislen != vecs[i].iov_len)
				break;
			to += vecs[i].iov_len;
		}
	}
	if (retlen)
		*retlen = totlen;
	return ret;
}
EXPORT_SYMBOL_GPL(default_mtd_writev);

// --- Users ---

void register_mtd_user(struct mtd_user *user)
{
	// Joining the list and hearing of the present devices happen under one hold of the mutex, so
	// each device is reported to the user once, whether it came before or after.
	mutex_guard guard(&mtd_table_mutex);
	list_add(&user->list, &mtd_notifiers);
	for (int i = 0; i < MAX_MTD_DEVICES; i++) {
		if (mtd_table[i])
			user->add(mtd_table[i]);
	}
}
EXPORT_SYMBOL_GPL(register_mtd_user);

int unregister_mtd_user(struct mtd_user *user)
{
	mutex_guard guard(&mtd_table_mutex);
	// The user sees a remove for each device still present, so it can give up what it took in add
	// without handling departure separately.
	for (int i = 0; i < MAX_MTD_DEVICES; i++) {
		if (mtd_table[i])
			user->remove(mtd_table[i]);
	}
	list_del(&user->list);
	return 0;
}
EXPORT_SYMBOL_GPL(unregister_mtd_user);

// --- /proc/mtd ---

static struct proc_dir_entry *proc_mtd;

// One line at page + len, "" for an empty slot; -1 when it would not fit
// in the page (very long names), so the read stops there and the reader
// comes back for the rest.
static int mtd_proc_line(char *page, int len, int i) REQUIRES(mtd_table_mutex)
{
	struct mtd_device *mtd = mtd_table[i];
	if (!mtd)
		return 0;
	int room = (int)PAGE_SIZE - len;
	int n = snprintf(page + len, (size_t)room, "mtd%d: %8.8llx %8.8x \"%s\"\n", i, (unsigned long long)mtd->size,
			 mtd->erasesize, mtd->name);
	// snprintf returns the length the full line would have, so n equal to room already means that
	// the last character was cut off.
	return n < room ? n : -1;
}

static int mtd_read_proc(char *page, char **start, off_t off, int count, int *eof, void *)
{
	// The file position that page[0] stands for. Text lying wholly before off is dropped by moving
	// begin forward and reusing the page. With a 31-byte heading, two 35-byte lines and off 100,
	// begin becomes 66 and the second line fills bytes 66 to 100, so one byte is returned from
	// page + 34.
	off_t begin = 0;
	int len;
	{
		mutex_guard guard(&mtd_table_mutex);
		len = snprintf(page, PAGE_SIZE, "dev:    size   erasesize  name\n");
		int i;
		for (i = 0; i < MAX_MTD_DEVICES; i++) {
			int l = mtd_proc_line(page, len, i);
			if (l < 0)
				break;
			len += l;
			// Enough text for this request. Leaving early keeps i below MAX_MTD_DEVICES, so eof is
			// not set and the reader calls again.
			if (len + begin > off + count)
				break;
			if (len + begin < off) {
				begin += len;
				len = 0;
			}
		}
		if (i == MAX_MTD_DEVICES)
			*eof = 1;
	}
	if (off >= len + begin)
		return 0;
	*start = page + (off - begin);
	return (int)min<off_t>(count, begin + len - off);
}

// --- Start-up ---

static int mtd_bdi_init(struct backing_dev_info *bdi, const char *name, u32 capabilities)
{
	bdi->name = name;
	bdi->capabilities = capabilities;
	int ret = bdi_init(bdi);
	if (!ret)
		ret = bdi_register(bdi, nullptr, "%s", name);
	// A failed set-up cleans up after itself, so init_mtd unwinds just the ones that were finished
	// before it.
	if (ret)
		bdi_destroy(bdi);
	return ret;
}

int init_mtd(void)
{
	int ret = class_register(&mtd_class);
	if (ret)
		goto err_reg;
	ret = mtd_bdi_init(&mtd_bdi_unmappable, "mtd-unmap", BDI_CAP_MAP_COPY);
	if (ret)
		goto err_bdi1;
	ret = mtd_bdi_init(&mtd_bdi_ro_mappable, "mtd-romap",
			   BDI_CAP_MAP_COPY | BDI_CAP_MAP_DIRECT | BDI_CAP_EXEC_MAP | BDI_CAP_READ_MAP);
	if (ret)
		goto err_bdi2;
	ret = mtd_bdi_init(&mtd_bdi_rw_mappable, "mtd-rwmap",
			   BDI_CAP_MAP_COPY | BDI_CAP_MAP_DIRECT | BDI_CAP_EXEC_MAP | BDI_CAP_READ_MAP |
				   BDI_CAP_WRITE_MAP);
	if (ret)
		goto err_bdi3;

	// Without the file the devices still work.
	proc_mtd = create_proc_entry("mtd", 0, nullptr);
	if (proc_mtd)
		proc_mtd->legacy_read = mtd_read_proc;
	return 0;

// Each label falls into the next and undoes the steps in reverse order. A new step above needs its
// own label in the matching place.
err_bdi3:
	bdi_destroy(&mtd_bdi_ro_mappable);
err_bdi2:
	bdi_destroy(&mtd_bdi_unmappable);
err_bdi1:
	class_unregister(&mtd_class);
err_reg:
	printk(KERN_ERR "Error registering mtd class or bdi: %d\n", ret);
	return ret;
}

void cleanup_mtd(void)
{
	if (proc_mtd)
		remove_proc_entry("mtd", nullptr);
	proc_mtd = nullptr;
	class_unregister(&mtd_class);
	bdi_destroy(&mtd_bdi_unmappable);
	bdi_destroy(&mtd_bdi_ro_mappable);
	bdi_destroy(&mtd_bdi_rw_mappable);
}

// At the device level, ahead of the chip, map, character and block
// drivers that register devices and users (CMakeLists.txt links this file
// first of drivers/mtd).
device_initcall(init_mtd);

}
