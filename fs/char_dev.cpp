// Character-device numbers: drivers reserve ranges of numbers by name and
// attach device records to them; opening a character-device node finds
// the record of its number, binds the inode to it and hands the file to
// the driver's operations.
#include <orvane/cdev.h>
#include <orvane/devnum_map.h>
#include <orvane/fs.h>
#include <orvane/kobject.h>
#include <orvane/module.h>
#include <orvane/kmod.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/seq_file.h>
#include <orvane/backing-dev.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/kernel.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

// Keeps two registries: a hash table of named number ranges, which stops two drivers from
// reserving the same numbers, and a map that leads from a number to its cdev. A driver reserves a
// range and then adds a cdev; __register_chrdev does both. An open through def_chr_fops uses the
// inode's i_cdev or, if that is null, the map, and then swaps the file's operations for the
// driver's. chrdev_regions_lock guards the range table, cdev_bind_lock the inode bindings.
// chrdev_boot_init has to run before a cdev is added or looked up.
static DEFINE_MUTEX(chrdev_regions_lock);
// Each chain is sorted by major, then by first minor, without overlaps; chrdev_region_reserve
// relies on this to check a single neighbour.
static struct chrdev_region *chrdev_regions[CHRDEV_MAJOR_HASH_SIZE] GUARDED_BY(chrdev_regions_lock);
// Guards every inode's i_cdev and i_devices and every record's list.
static DEFINE_SPINLOCK(cdev_bind_lock);
static struct devnum_map *cdev_number_map;

struct backing_dev_info directly_mappable_cdev_bdi = {
	.name = "char",
	.ra_pages = 0,
	.capabilities = BDI_CAP_MAP_DIRECT | BDI_CAP_READ_MAP | BDI_CAP_WRITE_MAP | BDI_CAP_EXEC_MAP,
	.state = 0,
};

static u32 major_to_index(u32 major)
{
	return major % CHRDEV_MAJOR_HASH_SIZE;
}

// --- Number ranges ---

struct chrdev_region *chrdev_region_reserve(u32 major, u32 baseminor, s32 minorct, const char *name)
{
	auto *cd = (struct chrdev_region *)kzalloc(sizeof(struct chrdev_region), GFP_KERNEL);
	if (!cd)
		return (struct chrdev_region *)ERR_PTR(-ENOMEM);
	// Serves both failures below: no empty chain for a dynamic major, and an overlap.
	int ret = -EBUSY;
	mutex_lock(&chrdev_regions_lock);
	if (major == 0) {
		// Dynamic majors from the top down; a chain holding anything,
		// even a major of 255 or above, is taken.
		for (u32 i = CHRDEV_MAJOR_HASH_SIZE - 1; i > 0; i--) {
			if (!chrdev_regions[i]) {
				major = i;
				break;
			}
		}
		// Index 0 is left out above, so 0 still means that nothing was found.
		if (major == 0)
			goto out;
	}
	cd->major = major;
	cd->first_minor = baseminor;
	cd->minor_count = minorct;
	strlcpy(cd->name, name, sizeof(cd->name));
	{
		struct chrdev_region **cp = &chrdev_regions[major_to_index(major)];
		for (; *cp; cp = &(*cp)->next) {
			struct chrdev_region *r = *cp;
			if (r->major > major)
				break;
			// Stops at the first range of this major that starts at or after baseminor or reaches
			// past it. With 0-15 and 32-47 taken, a request for 16-31 passes the first (0 + 16 is
			// not above 16) and stops at the second; its last minor 31 is below 32, so it goes in
			// between. A request for 8-11 stops at 0-15 and is refused.
			if (r->major == major &&
			    (r->first_minor >= baseminor || r->first_minor + (u32)r->minor_count > baseminor))
				break;
		}
		if (*cp && (*cp)->major == major) {
			u32 old_min = (*cp)->first_minor, old_max = old_min + (u32)(*cp)->minor_count - 1;
			u32 new_min = baseminor, new_max = baseminor + (u32)minorct - 1;
			// A new range that encloses the old one overlaps it too.
			if ((new_max >= old_min && new_max <= old_max) || (new_min >= old_min && new_min <= old_max) ||
			    (new_min < old_min && new_max > old_max))
				goto out;
		}
		cd->next = *cp;
		*cp = cd;
	}
	mutex_unlock(&chrdev_regions_lock);
	return cd;
out:
	mutex_unlock(&chrdev_regions_lock);
	kfree(cd);
	return (struct chrdev_region *)ERR_PTR(ret);
}

// Unlinks the range and hands it to the caller, who frees it. All three values must equal those of
// the reservation: part of a range cannot be released, and no match gives null.
struct chrdev_region *chrdev_region_release(u32 major, u32 baseminor, s32 minorct)
{
	struct chrdev_region *cd = nullptr;
	mutex_lock(&chrdev_regions_lock);
	for (struct chrdev_region **cp = &chrdev_regions[major_to_index(major)]; *cp; cp = &(*cp)->next) {
		if ((*cp)->major == major && (*cp)->first_minor == baseminor && (*cp)->minor_count == minorct) {
			cd = *cp;
			*cp = cd->next;
			break;
		}
	}
	mutex_unlock(&chrdev_regions_lock);
	return cd;
}

// The next major boundary after n, or to (whichever comes first).
static u32 range_piece_end(u32 n, u32 to)
{
	// From 4:10 to 6:3 the pieces end at 5:0, 6:0 and 6:3. The test next <= n catches the wrap
	// past the highest major.
	u32 next = MKDEV(MAJOR(n) + 1, 0);
	return (next > to || next <= n) ? to : next;
}

int register_chrdev_region(u32 from, u32 count, const char *name)
{
	u32 to = from + count;
	// Only the first piece can have major 0 and so a major of its own choice.
	u32 first_major = MAJOR(from);
	for (u32 n = from; n < to; ) {
		u32 next = range_piece_end(n, to);
		struct chrdev_region *cd = chrdev_region_reserve(MAJOR(n), MINOR(n), (s32)(next - n), name);
		if (IS_ERR(cd)) {
			// Cuts the range with the same end as the outer loop, so each piece matches its
			// reservation; the first goes by the major it really got, which differs from
			// MAJOR(from) when that was 0.
			for (u32 m = from; m < n; ) {
				u32 mnext = range_piece_end(m, to);
				u32 major = m == from ? first_major : MAJOR(m);
				kfree(chrdev_region_release(major, MINOR(m), (s32)(mnext - m)));
				m = mnext;
			}
			return (int)PTR_ERR(cd);
		}
		if (n == from)
			first_major = cd->major;
		n = next;
	}
	return 0;
}
EXPORT_SYMBOL(register_chrdev_region);

int alloc_chrdev_region(u32 *dev, u32 baseminor, u32 count, const char *name)
{
	struct chrdev_region *cd = chrdev_region_reserve(0, baseminor, (s32)count, name);
	if (IS_ERR(cd))
		return (int)PTR_ERR(cd);
	*dev = MKDEV(cd->major, cd->first_minor);
	return 0;
}
EXPORT_SYMBOL(alloc_chrdev_region);

void unregister_chrdev_region(u32 from, u32 count)
{
	u32 to = from + count;
	for (u32 n = from; n < to; ) {
		u32 next = range_piece_end(n, to);
		kfree(chrdev_region_release(MAJOR(n), MINOR(n), (s32)(next - n)));
		n = next;
	}
}
EXPORT_SYMBOL(unregister_chrdev_region);

// Returns 0 for a major the caller chose, the major picked if the caller passed 0, or a negative
// error with everything undone.
int __register_chrdev(u32 major, u32 baseminor, u32 count, const char *name, const struct file_operations *fops)
{
	struct chrdev_region *cd = chrdev_region_reserve(major, baseminor, (s32)count, name);
	if (IS_ERR(cd))
		return (int)PTR_ERR(cd);
	int err = -ENOMEM;
	struct cdev *cdev = cdev_alloc();
	if (!cdev)
		goto out_region;
	cdev->owner = fops->owner;
	cdev->ops = fops;
	if (kobject_set_name(&cdev->kobj, "%s", name))
		goto out_cdev;
	err = cdev_add(cdev, MKDEV(cd->major, baseminor), count);
	if (err)
		goto out_cdev;
	cd->cdev = cdev;
	return major ? 0 : (int)cd->major;
out_cdev:
	kobject_put(&cdev->kobj);
out_region:
	kfree(chrdev_region_release(cd->major, baseminor, (s32)count));
	return err;
}
EXPORT_SYMBOL(__register_chrdev);

void __unregister_chrdev(u32 major, u32 baseminor, u32 count, const char *)
{
	struct chrdev_region *cd = chrdev_region_release(major, baseminor, (s32)count);
	// A range from register_chrdev_region has no cdev and is just freed.
	if (cd && cd->cdev)
		cdev_del(cd->cdev);
	kfree(cd);
}
EXPORT_SYMBOL(__unregister_chrdev);

// --- Device records ---

// Every inode still bound to the record lets go of it.
static void cdev_unbind_all(struct cdev *cdev)
{
	// A binding holds no reference, so i_cdev would dangle once the record is gone. list_del_init
	// leaves the inode's link empty, so a later cdev_unbind_inode can unlink it again.
	spin_lock(&cdev_bind_lock);
	while (!list_empty(&cdev->list)) {
		struct inode *inode = container_of(cdev->list.next, struct inode, i_devices);
		list_del_init(&inode->i_devices);
		inode->i_cdev = nullptr;
	}
	spin_unlock(&cdev_bind_lock);
}

static void cdev_default_release(struct kobject *kobj)
{
	cdev_unbind_all(container_of(kobj, struct cdev, kobj));
}

static void cdev_dynamic_release(struct kobject *kobj)
{
	struct cdev *p = container_of(kobj, struct cdev, kobj);
	cdev_unbind_all(p);
	kfree(p);
}

// For records in memory the driver owns: the last put unbinds the inodes but frees nothing, unlike
// the type for cdev_alloc below.
static struct ktype cdev_ktype_default = {.release = cdev_default_release};
static struct ktype cdev_ktype_dynamic = {.release = cdev_dynamic_release};

// Clears the whole record, so owner has to be set after this call.
void cdev_init(struct cdev *cdev, const struct file_operations *fops)
{
	memset(cdev, 0, sizeof(*cdev));
	INIT_LIST_HEAD(&cdev->list);
	kobject_init(&cdev->kobj, &cdev_ktype_default);
	cdev->ops = fops;
}
EXPORT_SYMBOL(cdev_init);

struct cdev *cdev_alloc(void)
{
	auto *p = (struct cdev *)kzalloc(sizeof(struct cdev), GFP_KERNEL);
	if (p) {
		INIT_LIST_HEAD(&p->list);
		kobject_init(&p->kobj, &cdev_ktype_dynamic);
	}
	return p;
}
EXPORT_SYMBOL(cdev_alloc);

// Takes the module and then the record, or neither; cdev_drop gives both back.
struct cdev *cdev_try_hold(struct cdev *p)
{
	struct module *owner = p->owner;
	if (!try_module_get(owner))
		return nullptr;
	if (!kobject_get(&p->kobj)) {
		module_put(owner);
		return nullptr;
	}
	return p;
}

void cdev_drop(struct cdev *p)
{
	if (!p)
		return;
	// Read first, because the put may free p.
	struct module *owner = p->owner;
	kobject_put(&p->kobj);
	module_put(owner);
}

// The map's answer for a registered range: the record itself.
static struct kobject *cdev_exact_probe(u32, int *, void *data)
{
	return &((struct cdev *)data)->kobj;
}

// Lets a lookup return with module and record held, which cdev_index and chrdev_default_open count
// on when they call cdev_drop.
static int cdev_exact_lock(u32, void *data)
{
	return cdev_try_hold((struct cdev *)data) ? 0 : -1;
}

int cdev_add(struct cdev *p, u32 dev, u32 count)
{
	p->dev = dev;
	p->count = count;
	return devnum_map_add(cdev_number_map, dev, count, nullptr, cdev_exact_probe, cdev_exact_lock, p);
}
EXPORT_SYMBOL(cdev_add);

// Ends new lookups, then drops the reference from cdev_init or cdev_alloc. Open files keep theirs,
// so the record may outlive this call.
void cdev_del(struct cdev *p)
{
	devnum_map_remove(cdev_number_map, p->dev, p->count);
	kobject_put(&p->kobj);
}
EXPORT_SYMBOL(cdev_del);

int cdev_index(struct inode *inode)
{
	int idx;
	struct kobject *kobj = devnum_map_lookup(cdev_number_map, inode->i_rdev, &idx);
	if (!kobj)
		return -1;
	cdev_drop(container_of(kobj, struct cdev, kobj));
	return idx;
}
EXPORT_SYMBOL(cdev_index);

void cdev_unbind_inode(struct inode *inode)
{
	spin_lock(&cdev_bind_lock);
	list_del_init(&inode->i_devices);
	inode->i_cdev = nullptr;
	spin_unlock(&cdev_bind_lock);
}

// --- Opening ---

static int chrdev_default_open(struct inode *inode, struct file *filp)
{
	struct cdev *found = nullptr;
	int ret = 0;
	spin_lock(&cdev_bind_lock);
	struct cdev *p = inode->i_cdev;
	if (!p) {
		spin_unlock(&cdev_bind_lock);
		// The lookup may load a driver: not under the spin lock.
		int idx;
		struct kobject *kobj = devnum_map_lookup(cdev_number_map, inode->i_rdev, &idx);
		if (!kobj)
			return -ENXIO;
		found = container_of(kobj, struct cdev, kobj);
		spin_lock(&cdev_bind_lock);
		// Another open may have bound the inode while the lock was free. Its record then wins, and
		// the one found here is dropped below.
		p = inode->i_cdev;
		if (!p) {
			// The lookup's reference becomes the file's.
			inode->i_cdev = p = found;
			list_add(&inode->i_devices, &p->list);
			found = nullptr;
		} else if (!cdev_try_hold(p)) {
			ret = -ENXIO;
		}
	} else if (!cdev_try_hold(p)) {
		ret = -ENXIO;
	}
	spin_unlock(&cdev_bind_lock);
	// After the unlock, since the last put runs cdev_unbind_all, which takes cdev_bind_lock
	// itself. Null when the reference has passed to the file.
	cdev_drop(found);
	if (ret)
		return ret;

	const struct file_operations *ops = p->ops;
	// The operations may belong to another module than p->owner, so they are held separately.
	if (!ops || !try_module_get(ops->owner)) {
		cdev_drop(p);
		return -ENXIO;
	}
	const struct file_operations *old = filp->f_op;
	filp->f_op = ops;
	if (old)
		module_put(old->owner);
	if (ops->open) {
		ret = ops->open(inode, filp);
		if (ret) {
			cdev_drop(p);
			return ret;
		}
	}
	return 0;
}

constinit const struct file_operations def_chr_fops = {
	.owner = nullptr,
	.open = chrdev_default_open,
};
EXPORT_SYMBOL(def_chr_fops);

// --- /proc/devices and boot ---

void chrdev_show_major(struct seq_file *f, u32 offset)
{
	// offset picks a chain, not a major: majors that differ by a multiple of
	// CHRDEV_MAJOR_HASH_SIZE are printed together.
	if (offset >= CHRDEV_MAJOR_HASH_SIZE)
		return;
	mutex_lock(&chrdev_regions_lock);
	for (struct chrdev_region *cd = chrdev_regions[offset]; cd; cd = cd->next)
		seq_printf(f, "%3d %s\n", (int)cd->major, cd->name);
	mutex_unlock(&chrdev_regions_lock);
}

// A driver for the number may be a module: ask for it by the exact number,
// then by the major alone. The lookup then tries what it registered.
static struct kobject *chrdev_module_probe(u32 dev, int *, void *)
{
	if (request_module("char-major-%d-%d", (int)MAJOR(dev), (int)MINOR(dev)) > 0)
		(void)request_module("char-major-%d", (int)MAJOR(dev));
	return nullptr;
}

void chrdev_boot_init(void)
{
	cdev_number_map = devnum_map_create(chrdev_module_probe, &chrdev_regions_lock);
	(void)bdi_init(&directly_mappable_cdev_bdi);
}

}
