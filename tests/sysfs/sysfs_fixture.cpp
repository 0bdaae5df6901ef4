/*
 * Gives the sysfs tests a mounted tree, objects and attributes to put in it, and calls that go
 * through the VFS as a program's would. SetUp mounts sysfs and maps simulated user memory, and
 * TearDown releases both. Paths are resolved from the mount's root, and text passes through one
 * buffer at HOST_USER_BASE, so each transfer overwrites the last and results are copied out as
 * strings. The object types differ only in their namespace callbacks, which let a test tag objects
 * and switch the current namespace.
 */
#include "sysfs_fixture.h"
#include <cstring>
#include "kheaders_prep.h"
#include <orvane/slab.h>
#include <orvane/libfs.h>

// The namespace that test_ns_current() reports. Tests may change it; SetUp and TearDown set it
// back to null so that it does not leak into the next test.
const void *test_current_ns;

static const void *test_ns_current(void) { return test_current_ns; }

const struct kobject_namespace_type_ops test_net_ns_ops = {
	.type = KOBJ_NS_TYPE_NET,
	.current_ns = test_ns_current,
	.netlink_ns = nullptr,
	.initial_ns = nullptr,
};

// Frees the whole TestObj around the kobject, matching the kzalloc() in test_obj(). It runs when
// the last reference is dropped, so tests never free an object directly.
static void test_obj_release(struct kobject *kobj) { kfree(container_of(kobj, struct TestObj, kobj)); }
static const struct kobject_namespace_type_ops *test_child_ns(struct kobject *) { return &test_net_ns_ops; }
static const void *test_obj_tag(struct kobject *kobj) { return container_of(kobj, struct TestObj, kobj)->tag; }

struct ktype test_plain_ktype = {
	.release = test_obj_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.default_attrs = nullptr,
	.child_ns_type = nullptr,
	.namespace_tag = nullptr,
};
// For a directory whose children are told apart by namespace; the children themselves use the
// member type below, which supplies their tag.
struct ktype test_tagged_dir_ktype = {
	.release = test_obj_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.default_attrs = nullptr,
	.child_ns_type = test_child_ns,
	.namespace_tag = nullptr,
};
struct ktype test_tagged_member_ktype = {
	.release = test_obj_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.default_attrs = nullptr,
	.child_ns_type = nullptr,
	.namespace_tag = test_obj_tag,
};

// The caller owns one reference to the returned object. The tag is set before the add, because the
// type's callback may be asked for it during the add.
struct kobject *test_obj(const char *name, struct kobject *parent, struct ktype *type, const void *tag)
{
	auto *o = (struct TestObj *)kzalloc(sizeof(struct TestObj), GFP_KERNEL);
	o->tag = tag;
	int err = kobject_init_and_add(&o->kobj, type, parent, "%s", name);
	EXPECT_EQ(err, 0) << name;
	if (err) {
		// Dropped with a put, not kfree(): the object is already initialised, and its release
		// function frees the memory.
		kobject_put(&o->kobj);
		return nullptr;
	}
	return &o->kobj;
}

static ssize_t test_attr_show(struct kobject *, struct kobject_attribute *ka, char *buf)
{
	auto *t = container_of(ka, struct TestAttr, ka);
	t->shows++;
	std::memcpy(buf, t->value.data(), std::min<size_t>(t->value.size(), 4096));
	// A show_ret of -1 means the length of the value; any other number is returned as it is, so 0
	// or -5 can be forced. The copy is capped at 4096 bytes, but the returned length is not.
	return t->show_ret >= 0 || t->show_ret < -1 ? t->show_ret : (ssize_t)t->value.size();
}

static ssize_t test_attr_store(struct kobject *, struct kobject_attribute *ka, const char *buf, size_t count)
{
	auto *t = container_of(ka, struct TestAttr, ka);
	t->stores++;
	t->last_count = count;
	// Looks at the byte just past the data, recording whether the caller terminated the buffer.
	t->last_terminated = buf[count] == '\0';
	t->value.assign(buf, count);
	// Here too -1 means the normal result, the full count; other values are passed back unchanged.
	// The value is stored in either case.
	return t->store_ret == -1 ? (ssize_t)count : t->store_ret;
}

TestAttr::TestAttr(const char *name, umode_t mode, bool with_store)
{
	ka.attr.name = name;
	ka.attr.owner = nullptr;
	ka.attr.mode = mode;
	ka.show = test_attr_show;
	ka.store = with_store ? test_attr_store : nullptr;
}

void SysfsTest::SetUp()
{
	// The namespace type is registered once per process, while the mount and the user memory are
	// made anew for each test.
	static bool registered;
	namei_vfs_boot();
	if (!registered) {
		ASSERT_EQ(kobject_namespace_type_add(&test_net_ns_ops), 0);
		registered = true;
	}
	host_user_map(16 * HOST_USER_PAGE);
	test_current_ns = nullptr;
	mnt = mount_sysfs();
	ASSERT_NE(mnt, nullptr);
}

void SysfsTest::TearDown()
{
	test_current_ns = nullptr;
	mntput(mnt);
	host_user_unmap();
}

struct vfsmount *SysfsTest::mount_sysfs()
{
	struct vfsmount *m = vfs_kern_mount(get_fs_type("sysfs"), 0, "sysfs", nullptr);
	EXPECT_FALSE(IS_ERR(m));
	return IS_ERR(m) ? nullptr : m;
}

// On success the caller owns a reference to the dentry and must dput() it; the mount's reference
// is dropped here. err, if given, receives 0 or the error. With follow, a link at the end of the
// path is resolved as well.
struct dentry *SysfsTest::lookup(struct vfsmount *m, const char *p, int *err, bool follow)
{
	struct lookup_data ld;
	int e = vfs_path_lookup(m->mnt_root, m, p, follow ? WALK_FOLLOW : 0, &ld);
	if (err)
		*err = e;
	if (e)
		return nullptr;
	mntput(ld.position.mnt);
	return ld.position.dentry;
}

// For tests that only need the result: no dentry stays pinned afterwards.
int SysfsTest::lookup_put(struct vfsmount *m, const char *p)
{
	int err;
	struct dentry *d = lookup(m, p, &err);
	if (d)
		dput(d);
	return err;
}

// Both references from the lookup are handed on to dentry_open(), so they are not dropped here.
// Errors come back as an error pointer, never as null, so callers test with IS_ERR().
struct file *SysfsTest::open_file(struct vfsmount *m, const char *p, int flags)
{
	struct lookup_data ld;
	int e = vfs_path_lookup(m->mnt_root, m, p, 0, &ld);
	if (e)
		return (struct file *)ERR_PTR(e);
	return dentry_open(ld.position.dentry, ld.position.mnt, flags, current->cred);
}

std::string SysfsTest::read_at(struct file *f, loff_t pos, size_t count, ssize_t *ret)
{
	char __user *ubuf = (char __user *)HOST_USER_BASE;
	f->f_pos = pos;
	ssize_t r = vfs_read(f, ubuf, count, &f->f_pos);
	if (ret)
		*ret = r;
	// The length comes from the read, so zero bytes inside the data are kept; an error or end of
	// file gives an empty string.
	return r > 0 ? std::string((const char *)HOST_USER_BASE, (size_t)r) : std::string();
}

// Writes from offset 0 in a single call. The terminator is not counted, and the text must fit the
// mapped user memory.
ssize_t SysfsTest::write_text(struct file *f, const std::string &text)
{
	std::memcpy((void *)HOST_USER_BASE, text.data(), text.size());
	f->f_pos = 0;
	return vfs_write(f, (const char __user *)HOST_USER_BASE, text.size(), &f->f_pos);
}

struct Listing {
	std::vector<std::string> names;
};

static int listing_fill(void *state, const char *name, int len, loff_t, u64, unsigned int)
{
	// Uses the given length rather than relying on a terminator; returning 0 asks readdir for the
	// next entry.
	static_cast<Listing *>(state)->names.emplace_back(name, (size_t)len);
	return 0;
}

std::vector<std::string> SysfsTest::list(struct vfsmount *m, const char *p)
{
	Listing l;
	struct file *f = open_file(m, p, O_RDONLY);
	EXPECT_FALSE(IS_ERR(f)) << p;
	if (IS_ERR(f))
		return {};
	// One call has to deliver the whole directory, as it is not repeated. The names keep readdir's
	// order, without the two dot entries.
	EXPECT_EQ(f->f_op->readdir(f, &l, listing_fill), 0);
	fput(f);
	std::vector<std::string> out;
	for (auto &n : l.names)
		if (n != "." && n != "..")
			out.push_back(n);
	return out;
}

std::string SysfsTest::readlink(struct vfsmount *m, const char *p, int *ret)
{
	// Looked up without following, so that the link itself is read and not its target.
	struct dentry *d = lookup(m, p);
	EXPECT_NE(d, nullptr) << p;
	if (!d)
		return {};
	int r = d->d_inode->i_op->readlink(d, (char __user *)HOST_USER_BASE, 4096);
	dput(d);
	if (ret)
		*ret = r;
	return r > 0 ? std::string((const char *)HOST_USER_BASE, (size_t)r) : std::string();
}

// Puts an error into the text, for example "<-2>" for -ENOENT, so one string comparison covers
// both content and failure.
std::string SysfsTest::read(const std::string &path)
{
	struct file *f = open_file(mnt, path.c_str(), O_RDONLY);
	if (IS_ERR(f))
		return "<" + std::to_string(PTR_ERR(f)) + ">";
	ssize_t r;
	std::string s = read_at(f, 0, 4096, &r);
	fput(f);
	return r < 0 ? "<" + std::to_string(r) + ">" : s;
}
