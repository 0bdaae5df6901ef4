// Extended attributes through the calls with user memory, over ramfs
// inodes given a "user." handler table of the test's own: the name and
// size limits, the namespace permission rules, the per-prefix dispatch and
// the attribute-change event.
#include "../fs_namei/fixture.h"
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/xattr.h>
#include <orvane/fsnotify.h>
#include <orvane/inotify.h>
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/capability.h>
#include <asm/host-user.h>

namespace {

// Keyed by inode and by the name without its prefix: "user.a" on a file is kept as {inode, "a"}.
// The inode is a bare pointer that a later test's inode may repeat, so SetUp empties the map.
std::map<std::pair<struct inode *, std::string>, std::string> store;

// Returns the full length of the list whatever the buffer, and copies only when the whole list
// fits. A null list is thus a length query, and with a short buffer the caller has to compare the
// result with its size: no -ERANGE comes from here.
size_t user_list(struct inode *inode, char *list, size_t size, const char *, size_t)
{
	std::string all;
	// The map sorts by inode, then by name, so one inode's names come out in alphabetical order.
	// The list test compares the bytes in that order.
	for (auto &e : store)
		if (e.first.first == inode)
			all += "user." + e.first.second + '\0';
	if (list && all.size() <= size)
		memcpy(list, all.data(), all.size());
	return all.size();
}

int user_get(struct inode *inode, const char *name, void *buf, size_t size)
{
	auto it = store.find({inode, name});
	if (it == store.end())
		return -ENODATA;
	// The length query has to return before the range check, which would refuse a non-empty value
	// for a size of 0. For "blue" it gives 4.
	if (!size)
		return (int)it->second.size();
	if (it->second.size() > size)
		return -ERANGE;
	// No NUL is added; the returned length alone says where the value ends.
	memcpy(buf, it->second.data(), it->second.size());
	return (int)it->second.size();
}

// Serves both setting and removal. The flags are tested before the map is touched, so a refused
// call leaves the old value in place.
int user_set(struct inode *inode, const char *name, const void *value, size_t size, int flags)
{
	auto key = std::make_pair(inode, std::string(name));
	bool exists = store.count(key);
	if ((flags & XATTR_FLAG_CREATE) && exists)
		return -EEXIST;
	if ((flags & XATTR_FLAG_REPLACE) && !exists)
		return -ENODATA;
	// A null value means removal, while an empty value has to come as a non-null pointer with size
	// 0. Erasing an absent key succeeds, so a removal answers -ENODATA only if it carries
	// XATTR_FLAG_REPLACE.
	if (!value)
		store.erase(key);
	else
		store[key] = std::string((const char *)value, size);
	return 0;
}

const struct xattr_prefix_handler user_handler = {"user.", user_list, user_get, user_set};
const struct xattr_prefix_handler *handlers[] = {&user_handler, nullptr};

// A handler that wants more room than any buffer.
int huge_get(struct inode *, const char *, void *, size_t) { return -ERANGE; }
const struct xattr_prefix_handler huge_handler = {"system.", nullptr, huge_get, nullptr};
const struct xattr_prefix_handler *huge_handlers[] = {&huge_handler, &user_handler, nullptr};

// SetUp puts the test's handlers on the superblock, but a call reaches them only for an inode that
// was also passed through with_xattrs.
class Xattr : public VfsTree {
protected:
	char *u = nullptr; // user memory: path at 0, name at 512, value from 1024
	// Owns the tables made by with_xattrs. The inodes point into them, so they stay until the
	// fixture itself is destroyed, after TearDown.
	std::vector<std::unique_ptr<struct inode_operations>> ops;
	const struct xattr_prefix_handler **saved_table = nullptr;

	void SetUp() override
	{
		VfsTree::SetUp();
		// Has to hold the 1024 bytes before the value area and then a value of XATTR_SIZE_MAX
		// bytes.
		u = (char *)host_user_map(20 * HOST_USER_PAGE);
		saved_table = top.dentry->d_inode->i_sb->s_xattr;
		top.dentry->d_inode->i_sb->s_xattr = handlers;
		store.clear();
	}
	void TearDown() override
	{
		// Put back while the tree still stands, since the base's TearDown comes last.
		top.dentry->d_inode->i_sb->s_xattr = saved_table;
		host_user_unmap();
		VfsTree::TearDown();
	}
	// Gives the inode the generic attribute operations.
	struct dentry *with_xattrs(struct dentry *d, bool removable = true)
	{
		struct inode *inode = d->d_inode;
		// A copy, so that other inodes sharing the original table keep their own operations.
		auto *o = new inode_operations(*inode->i_op);
		ops.emplace_back(o);
		o->setxattr = generic_setxattr;
		o->getxattr = generic_getxattr;
		o->listxattr = generic_listxattr;
		o->removexattr = removable ? generic_removexattr : nullptr;
		inode->i_op = o;
		return d;
	}
	// P, N and V write to separate areas, so one call can use all three in any order of
	// evaluation. A second P overwrites the first path.
	const char *P(const char *path) { return strcpy(u, path); }
	const char *N(const char *name) { return strcpy(u + 512, name); }
	char *V(const char *value = "") { return strcpy(u + 1024, value); }
	long set(const char *path, const char *name, const char *value, int flags = 0)
	{
		return sys_setxattr(P(path), N(name), V(value), strlen(value), flags);
	}
	// The string is empty both for an error and for an empty value; only *r tells them apart.
	std::string get(const char *path, const char *name, long *r)
	{
		// V writes to this same place, so without the clearing an earlier set's bytes could pass
		// for a value just read.
		memset(u + 1024, 0, 256);
		*r = sys_getxattr(P(path), N(name), u + 1024, 256);
		return *r > 0 ? std::string(u + 1024, (size_t)*r) : std::string();
	}
};

TEST_F(Xattr, set_get_list_and_remove_through_the_handler_table)
{
	with_xattrs(mkfile("f"));
	EXPECT_EQ(set("f", "user.colour", "blue"), 0);
	EXPECT_EQ(set("f", "user.size", "", 0), 0); // an empty value, still an attribute
	long r;
	EXPECT_EQ(get("f", "user.colour", &r), "blue");
	EXPECT_EQ(sys_getxattr(P("f"), N("user.colour"), nullptr, 0), 4); // the length only
	// A length of 0 and not -ENODATA: the attribute exists.
	EXPECT_EQ(sys_getxattr(P("f"), N("user.size"), u + 1024, 16), 0);
	EXPECT_EQ(sys_getxattr(P("f"), N("user.colour"), u + 1024, 2), -ERANGE);
	EXPECT_EQ(sys_getxattr(P("f"), N("other.x"), u + 1024, 16), -EOPNOTSUPP); // no handler

	// 12 bytes for "user.colour" with its NUL and 10 for "user.size" with the literal's own, 22 in
	// all.
	const char want[] = "user.colour\0user.size"; // both NULs counted
	EXPECT_EQ(sys_listxattr(P("f"), nullptr, 0), (long)sizeof(want));
	EXPECT_EQ(sys_listxattr(P("f"), u + 1024, 256), (long)sizeof(want));
	EXPECT_EQ(memcmp(u + 1024, want, sizeof(want)), 0);
	EXPECT_EQ(sys_listxattr(P("f"), u + 1024, 4), -ERANGE);

	EXPECT_EQ(set("f", "user.colour", "red", XATTR_FLAG_CREATE), -EEXIST);
	EXPECT_EQ(set("f", "user.none", "x", XATTR_FLAG_REPLACE), -ENODATA);
	EXPECT_EQ(sys_removexattr(P("f"), N("user.colour")), 0);
	EXPECT_EQ(get("f", "user.colour", &r), "");
	EXPECT_EQ(r, -ENODATA);
	EXPECT_EQ(sys_removexattr(P("f"), N("user.colour")), -ENODATA);

	// The descriptor forms reach the same inode.
	long fd = sys_open(P("f"), O_RDWR, 0);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(sys_fsetxattr((int)fd, N("user.k"), V("v"), 1, 0), 0);
	EXPECT_EQ(sys_fgetxattr((int)fd, N("user.k"), u + 1024, 8), 1);
	// "user.colour" is gone by now, so 22 - 12 + 7 = 17 bytes: "user.size" and "user.k".
	EXPECT_EQ(sys_flistxattr((int)fd, nullptr, 0), (long)(sizeof(want) - sizeof("user.colour") + sizeof("user.k")));
	EXPECT_EQ(sys_fremovexattr((int)fd, N("user.k")), 0);
	sys_close((unsigned int)fd);
	EXPECT_EQ(sys_fgetxattr(99, N("user.k"), u + 1024, 8), -EBADF);
}

TEST_F(Xattr, names_values_and_flags_are_checked_before_the_filesystem)
{
	with_xattrs(mkfile("f"));
	// 5 + 250 = 255 bytes, the longest name accepted; one more byte gives -ERANGE.
	std::string n255 = "user." + std::string(250, 'a');
	std::string n256 = n255 + "b";
	EXPECT_EQ(set("f", n255.c_str(), "x"), 0);
	EXPECT_EQ(set("f", n256.c_str(), "x"), -ERANGE);
	EXPECT_EQ(set("f", "", "x"), -ERANGE);
	long r;
	get("f", n256.c_str(), &r);
	EXPECT_EQ(r, -ERANGE);
	EXPECT_EQ(sys_setxattr(P("f"), N("user.big"), u + 1024, XATTR_SIZE_MAX + 1, 0), -E2BIG);
	EXPECT_EQ(sys_setxattr(P("f"), N("user.max"), u + 1024, XATTR_SIZE_MAX, 0), 0);
	// user_set ignores flag bits it does not know, so the -EINVAL has to come from before the
	// handler.
	EXPECT_EQ(set("f", "user.a", "x", 4), -EINVAL);
	EXPECT_EQ(sys_setxattr(P("f"), (const char *)8, V("x"), 1, 0), -EFAULT);
	EXPECT_EQ(set("missing", "user.a", "x"), -ENOENT);

	// A handler that wants more than the largest buffer: no buffer would do.
	top.dentry->d_inode->i_sb->s_xattr = huge_handlers;
	EXPECT_EQ(sys_getxattr(P("f"), N("system.x"), u + 1024, XATTR_SIZE_MAX), -E2BIG);
	// The same answer from huge_get, but a 16-byte buffer can still grow, so -ERANGE is passed on
	// as it is.
	EXPECT_EQ(sys_getxattr(P("f"), N("system.x"), u + 1024, 16), -ERANGE);
}

TEST_F(Xattr, namespace_rules)
{
	with_xattrs(mkfile("f", 0644));
	symlink("l", "f");
	with_xattrs(mkdir("sticky", 01777));
	struct dentry *own = with_xattrs(mkfile("g", 0666));
	// Root owns it, so user 1000 gets in by the mode and not as the owner.
	own->d_inode->i_uid = 0;
	{
		TestCred user(1000, 1000);
		// trusted. needs the administrator; security. needs nothing here.
		EXPECT_EQ(set("g", "trusted.t", "x"), -EPERM);
		long r;
		get("g", "security.s", &r);
		EXPECT_EQ(r, -EOPNOTSUPP); // allowed, but no handler serves it
		EXPECT_EQ(set("g", "user.a", "x"), 0); // mode 0666 lets anyone write
		EXPECT_EQ(set("f", "user.a", "x"), -EACCES); // 0644, not the owner
		// Another owner's sticky directory.
		EXPECT_EQ(set("sticky", "user.a", "x"), -EPERM);
	}
	// user. names are for regular files and directories: not a link itself.
	EXPECT_EQ(sys_lsetxattr(P("l"), N("user.a"), V("x"), 1, 0), -EPERM);
	EXPECT_EQ(sys_setxattr(P("l"), N("user.b"), V("y"), 1, 0), 0);
	long r;
	EXPECT_EQ(get("f", "user.b", &r), "y"); // on the target
	EXPECT_EQ(set("sticky", "user.a", "x"), 0); // the administrator may
	struct dentry *imm = with_xattrs(mkfile("imm"));
	imm->d_inode->i_flags |= INODE_IMMUTABLE;
	EXPECT_EQ(set("imm", "user.a", "x"), -EPERM);
	// The -ENODATA is user_get's own, which shows that the read got as far as the handler and that
	// the refused set stored nothing.
	EXPECT_EQ(get("imm", "user.a", &r), "");
	EXPECT_EQ(r, -ENODATA); // reading is still allowed
}

TEST_F(Xattr, removal_without_the_operation_and_read_only_mounts)
{
	struct dentry *f = with_xattrs(mkfile("f", 0600), false);
	// With root as owner and mode 0600, user 1000 has no access either, so the error tells which
	// check runs first.
	f->d_inode->i_uid = 0;
	{
		TestCred user(1000, 1000);
		// No remove operation is reported before any permission check.
		EXPECT_EQ(sys_removexattr(P("f"), N("user.a")), -EOPNOTSUPP);
	}
	mkdir("m");
	struct vfsmount *m = mount_ramfs("m");
	ASSERT_NE(m, nullptr);
	// The new mount has its own superblock, which the table set in SetUp does not cover.
	m->mnt_sb->s_xattr = handlers;
	with_xattrs(mkfile("m/f"));
	EXPECT_EQ(set("m/f", "user.a", "x"), 0);
	m->mnt_flags |= MNTF_READONLY;
	EXPECT_EQ(set("m/f", "user.a", "y"), -EROFS);
	EXPECT_EQ(sys_removexattr(P("m/f"), N("user.a")), -EROFS);
	long r;
	EXPECT_EQ(get("m/f", "user.a", &r), "x");
	m->mnt_flags &= ~MNTF_READONLY;
	// TearDown restores only the top superblock, so this one is reset by hand.
	m->mnt_sb->s_xattr = nullptr;
}

TEST_F(Xattr, a_change_is_an_attribute_event)
{
	ASSERT_EQ(fsnotify_boot_init(), 0);
	ASSERT_EQ(inotify_user_setup(), 0);
	with_xattrs(mkdir("d"));
	// Without IN_NONBLOCK the read of an empty queue would wait instead of giving -EAGAIN.
	long ifd = sys_inotify_init1(IN_NONBLOCK);
	ASSERT_GE(ifd, 0);
	ASSERT_EQ(sys_inotify_add_watch((int)ifd, P("d"), FSN_ATTRIB), 1);
	// One event without a name is 16 bytes, with its mask at offset 4. Any other result is
	// returned as it is, so -EAGAIN comes through and two queued events, 32 bytes, would fail the
	// comparison.
	auto events = [&]() {
		struct file *file = fget((u32)ifd);
		long n = file->f_op->read(file, io_buf::user(u + 4096), 256, &file->f_pos);
		fput(file);
		u32 mask = 0;
		if (n == 16)
			memcpy(&mask, u + 4096 + 4, 4);
		return n == 16 ? (long)mask : n;
	};
	EXPECT_EQ(set("d", "user.a", "x"), 0);
	EXPECT_EQ(events(), (long)(FSN_ATTRIB | FSN_ISDIR));
	EXPECT_EQ(set("d", "user.a", "x", XATTR_FLAG_CREATE), -EEXIST);
	EXPECT_EQ(events(), -EAGAIN); // a failure sends nothing
	EXPECT_EQ(sys_removexattr(P("d"), N("user.a")), 0);
	EXPECT_EQ(events(), (long)(FSN_ATTRIB | FSN_ISDIR));
	sys_close((unsigned int)ifd);
}

} // namespace
