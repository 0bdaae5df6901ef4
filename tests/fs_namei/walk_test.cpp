// The path walk over ramfs trees: dots, trailing slashes, mount crossings
// both ways, links and their limits, parent walks, the starting points.
#include "fixture.h"
#include <string>
#include <functional>
#include "kheaders_prep.h"
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/uaccess.h>
#include <asm/host-user.h>
#include <orvane/libfs.h>

namespace {

using Walk = VfsTree;

TEST_F(Walk, dots_slashes_and_kinds_of_last_component)
{
	struct dentry *a = mkdir("a");
	struct dentry *b = mkdir("a/b");
	struct dentry *f = mkfile("a/f");
	struct dentry *la = symlink("la", "a");

	struct Case {
		const char *name;
		unsigned int flags;
		int err;
		struct dentry *want;
	} cases[] = {
		{"/", 0, 0, top.dentry},
		{"///", 0, 0, top.dentry},
		{"a", 0, 0, a},
		{"a/", 0, 0, a},
		{"a//b//", 0, 0, b},
		{"./a/./b/.", 0, 0, b},
		{"a/b/..", 0, 0, a},
		{"a/b/../../a/b", 0, 0, b},
		{"a/f", 0, 0, f},
		{"a/f/", 0, -ENOTDIR, nullptr},
		{"a/f/x", 0, -ENOTDIR, nullptr},
		{"a/f", WALK_DIRECTORY, -ENOTDIR, nullptr},
		{"a/missing", 0, -ENOENT, nullptr},
		{"a/missing/x", 0, -ENOENT, nullptr},
		// A link is the last component: kept without WALK_FOLLOW, followed
		// with it, and always followed before a trailing slash.
		{"la", 0, 0, la},
		{"la", WALK_FOLLOW, 0, a},
		{"la/", 0, 0, a},
		{"la/b", 0, 0, b},
		{"/..", 0, 0, top.dentry},
		{"../../..", 0, 0, top.dentry},
	};
	for (const Case &c : cases) {
		int err;
		struct dentry *got = resolve(c.name, c.flags, &err);
		EXPECT_EQ(err, c.err) << c.name;
		EXPECT_EQ(got, c.want) << c.name;
	}
}

TEST_F(Walk, parent_walk_leaves_the_last_name)
{
	struct dentry *a = mkdir("a");
	struct Case {
		const char *name;
		int kind;
		struct dentry *at;
		const char *last;
	} cases[] = {
		{"/", LAST_ROOT_ONLY, top.dentry, nullptr},
		{"a/.", LAST_DOT_NAME, a, "."},
		{"a/..", LAST_DOTDOT_NAME, a, ".."},
		{"a/new", LAST_NORMAL, a, "new"},
		{"a/new/", LAST_NORMAL, a, "new"},
	};
	for (const Case &c : cases) {
		struct lookup_data ld;
		ASSERT_EQ(path_lookup(c.name, WALK_PARENT, &ld), 0) << c.name;
		EXPECT_EQ(ld.last_kind, c.kind) << c.name;
		EXPECT_EQ(ld.position.dentry, c.at) << c.name;
		if (c.last) {
			EXPECT_EQ(std::string((const char *)ld.last_name.name, ld.last_name.len), c.last);
		}
		path_put(&ld.position);
	}
}

TEST_F(Walk, mount_points_are_crossed_down_and_up)
{
	mkdir("m");
	struct dentry *m_dir = mkdir("m/under"); // hidden by the mount
	struct vfsmount *sub = mount_ramfs("m");
	struct lookup_data ld;
	ASSERT_EQ(vfs_path_lookup(sub->mnt_root, sub, "/", 0, &ld), 0);
	path_put(&ld.position);
	{
		struct dentry *d = sub->mnt_root;
		mutex_lock(&d->d_inode->i_mutex);
		struct dentry *x = lookup_one_len("x", d, 1);
		ASSERT_EQ(d->d_inode->i_op->mkdir(d->d_inode, x, 0755), 0);
		mutex_unlock(&d->d_inode->i_mutex);
		dput(x);
	}
	int err;
	struct vfsmount *mnt;
	EXPECT_EQ(resolve("m", 0, &err, &mnt), sub->mnt_root);
	EXPECT_EQ(mnt, sub);
	EXPECT_EQ(resolve("m/under", 0, &err), nullptr);
	EXPECT_EQ(err, -ENOENT);
	EXPECT_NE(resolve("m/x", 0, &err), nullptr);
	// ".." at the root of the mounted filesystem leaves it for the
	// directory holding the mount point, then goes on to its parent.
	struct dentry *m = lookup_at("m");
	EXPECT_EQ(resolve("m/..", 0, &err, &mnt), top.dentry);
	EXPECT_EQ(mnt, top.mnt);
	EXPECT_EQ(resolve("m/x/../..", 0, &err, &mnt), top.dentry);
	EXPECT_EQ(mnt, top.mnt);
	EXPECT_EQ(resolve("m/x/../../m", 0, &err, &mnt), sub->mnt_root);
	EXPECT_EQ(mnt, sub);
	dput(m);
	(void)m_dir;
}

TEST_F(Walk, follow_up_and_down_move_between_mounts)
{
	struct dentry *m = mkdir("m");
	struct vfsmount *sub = mount_ramfs("m");
	struct path p = {top.mnt, m};
	path_get(&p);
	EXPECT_EQ(follow_down(&p), 1);
	EXPECT_EQ(p.mnt, sub);
	EXPECT_EQ(p.dentry, sub->mnt_root);
	EXPECT_EQ(follow_down(&p), 0);
	EXPECT_EQ(follow_up(&p), 1);
	EXPECT_EQ(p.mnt, top.mnt);
	EXPECT_EQ(p.dentry, m);
	path_put(&p);
}

TEST_F(Walk, nested_links_stop_at_eight)
{
	mkdir("d");
	// l1 -> l2 -> ... -> lN -> d: each text ends in the next link, so the
	// links are followed one inside another.
	for (int n = 1; n <= 9; n++) {
		std::string next = n == 9 ? "d" : "l" + std::to_string(n + 1);
		symlink(("l" + std::to_string(n)).c_str(), next.c_str());
	}
	int err;
	EXPECT_NE(resolve("l2", WALK_FOLLOW, &err), nullptr); // 8 deep
	EXPECT_EQ(err, 0);
	EXPECT_EQ(resolve("l1", WALK_FOLLOW, &err), nullptr); // 9 deep
	EXPECT_EQ(err, -ELOOP);
	EXPECT_EQ(current->inherited.nested_link_count, 0);
}

TEST_F(Walk, forty_links_in_one_walk_then_eloop)
{
	struct dentry *d = mkdir("d");
	symlink("d/s", "."); // each "s" is one link followed and done
	std::string forty, forty_one;
	for (int i = 0; i < 40; i++)
		forty += "s/";
	forty_one = forty + "s";
	int err;
	EXPECT_EQ(resolve(("d/" + forty).c_str(), 0, &err), d);
	EXPECT_EQ(err, 0);
	EXPECT_EQ(resolve(("d/" + forty_one).c_str(), WALK_FOLLOW, &err), nullptr);
	EXPECT_EQ(err, -ELOOP);
	// The count is per top-level walk.
	EXPECT_EQ(resolve("d/s/s", WALK_FOLLOW, &err), d);
}

TEST_F(Walk, absolute_links_restart_at_the_root_and_dotdot_stays_inside)
{
	struct dentry *b = mkdir("a");
	b = mkdir("a/b");
	symlink("a/up", "/a/b");
	int err;
	EXPECT_EQ(resolve("a/up", WALK_FOLLOW, &err), b);
	// vfs_path_lookup bounds ".." by its own start.
	struct dentry *a = lookup_at("a");
	struct lookup_data ld;
	ASSERT_EQ(vfs_path_lookup(a, top.mnt, "../../b", 0, &ld), 0);
	EXPECT_EQ(ld.position.dentry, b);
	path_put(&ld.position);
	dput(a);
}

TEST_F(Walk, lookup_one_len_refuses_bad_names)
{
	struct dentry *dir = top.dentry;
	mutex_lock(&dir->d_inode->i_mutex);
	for (auto [name, len] : {std::pair<const char *, int>{"a/b", 3}, {"", 0}, {"ab", 0}, {"a\0b", 3}}) {
		struct dentry *d = lookup_one_len(name, dir, len);
		EXPECT_EQ(PTR_ERR(d), -EACCES) << len;
	}
	struct dentry *neg = lookup_one_len("nothing", dir, 7);
	ASSERT_FALSE(IS_ERR(neg));
	EXPECT_EQ(neg->d_inode, nullptr);
	dput(neg);
	mutex_unlock(&dir->d_inode->i_mutex);
}

TEST_F(Walk, lookup_create_gives_a_negative_entry_or_refuses)
{
	mkdir("a");
	mkfile("a/f");
	struct Case {
		const char *name;
		int is_dir;
		int err;
	} cases[] = {
		{"a/new", 0, 0}, {"a/new/", 0, -ENOENT}, {"a/new/", 1, 0}, {"a/f", 0, -EEXIST}, {"a/.", 1, -EEXIST},
	};
	for (const Case &c : cases) {
		struct lookup_data ld;
		ASSERT_EQ(path_lookup(c.name, WALK_PARENT, &ld), 0);
		struct dentry *d = lookup_create(&ld, c.is_dir);
		EXPECT_TRUE(mutex_is_locked(&ld.position.dentry->d_inode->i_mutex));
		if (c.err) {
			EXPECT_EQ(PTR_ERR(d), c.err) << c.name;
		} else {
			ASSERT_FALSE(IS_ERR(d)) << c.name;
			EXPECT_EQ(d->d_inode, nullptr);
			EXPECT_TRUE(ld.walk_flags & WALK_EXCLUSIVE);
			dput(d);
		}
		mutex_unlock(&ld.position.dentry->d_inode->i_mutex);
		path_put(&ld.position);
	}
}

// A directory descriptor as the starting point.
TEST_F(Walk, descriptor_start_point)
{
	struct dentry *a = mkdir("a");
	struct dentry *b = mkdir("a/b");
	struct dentry *f = mkfile("f");
	struct file *fa = alloc_file(top.mnt, dget(a), FM_READ, a->d_inode->i_fop);
	struct file *ff = alloc_file(top.mnt, dget(f), FM_READ, f->d_inode->i_fop);
	ASSERT_NE(fa, nullptr);
	ASSERT_NE(ff, nullptr);
	mntget(top.mnt);
	mntget(top.mnt);
	int da = get_unused_fd(), df = get_unused_fd();
	ASSERT_GE(da, 0);
	ASSERT_GE(df, 0);
	fd_install((u32)da, fa);
	fd_install((u32)df, ff);

	struct lookup_data ld;
	ASSERT_EQ(lookup_path_at(da, "b", 0, &ld), 0);
	EXPECT_EQ(ld.position.dentry, b);
	path_put(&ld.position);
	EXPECT_EQ(lookup_path_at(df, "x", 0, &ld), -ENOTDIR);
	EXPECT_EQ(lookup_path_at(999, "x", 0, &ld), -EBADF);
	// Absolute names ignore the descriptor.
	ASSERT_EQ(lookup_path_at(df, "/a/b", 0, &ld), 0);
	EXPECT_EQ(ld.position.dentry, b);
	path_put(&ld.position);
	EXPECT_EQ(filp_close(fa, current->files), 0);
	EXPECT_EQ(filp_close(ff, current->files), 0);
}

TEST(Getname, lengths_faults_and_empty_names)
{
	namei_vfs_boot();
	char *u = (char *)host_user_map(2 * HOST_USER_PAGE);
	memset(u, 'a', 2 * HOST_USER_PAGE);
	u[PATH_MAX - 1] = '\0'; // 4095 bytes and the NUL
	char *name = getname(u);
	ASSERT_FALSE(IS_ERR(name));
	EXPECT_EQ(strlen(name), (size_t)PATH_MAX - 1);
	putname(name);

	u[PATH_MAX - 1] = 'a';
	u[PATH_MAX] = '\0'; // 4096 bytes without a NUL within the buffer
	EXPECT_EQ(PTR_ERR(getname(u)), -ENAMETOOLONG);

	EXPECT_EQ(PTR_ERR(getname(u + PATH_MAX)), -ENOENT);
	EXPECT_EQ(PTR_ERR(getname((const char __user *)0xc0000000UL)), -EFAULT);
	host_user_set_fault((unsigned long)u + HOST_USER_PAGE, HOST_USER_PAGE, 1);
	u[10] = 'a';
	EXPECT_EQ(PTR_ERR(getname(u + HOST_USER_PAGE - 4)), -EFAULT);
	host_user_unmap();
}

} // namespace

namespace {

int reval_calls;
int reval_dot(struct dentry *, struct lookup_data *ld)
{
	reval_calls++;
	return (ld->walk_flags & WALK_REVALIDATE) ? 1 : 0;
}
const struct dentry_ops reval_ops = {.d_revalidate = reval_dot};
const struct tree_entry no_files[] = {{"", nullptr, 0}};

int reval_fill(struct superblock *sb, void *, int)
{
	int err = simple_fill_super(sb, 0x7265, no_files);
	if (!err)
		sb->s_root->d_op = &reval_ops;
	return err;
}
int reval_get_sb(struct fs_type *type, int flags, const char *, void *data, struct vfsmount *mnt)
{
	return get_sb_nodev(type, flags, data, reval_fill, mnt);
}
struct fs_type reval_type = {.name = "revalfs", .fs_flags = FST_REVAL_DOT, .get_sb = reval_get_sb,
			     .kill_sb = kill_litter_super};

TEST_F(Walk, stale_dot_is_retried_once_with_revalidation)
{
	static bool registered;
	if (!registered) {
		ASSERT_EQ(register_filesystem(&reval_type), 0);
	}
	registered = true;
	mkdir("m");
	struct lookup_data ld;
	ASSERT_EQ(vfs_path_lookup(top.dentry, top.mnt, "m", 0, &ld), 0);
	struct vfsmount *m = vfs_kern_mount(&reval_type, 0, "revalfs", nullptr);
	ASSERT_FALSE(IS_ERR(m));
	ASSERT_EQ(do_add_mount(m, &ld.position, 0, nullptr), 0);
	path_put(&ld.position);

	reval_calls = 0;
	int err;
	struct vfsmount *got;
	EXPECT_EQ(resolve("m/.", 0, &err, &got), m->mnt_root);
	EXPECT_EQ(err, 0);
	EXPECT_EQ(got, m);
	EXPECT_EQ(reval_calls, 2); // stale, then valid on the retry
}

TEST_F(Walk, user_names_and_parent_walks_of_user_names)
{
	struct dentry *a = mkdir("a");
	char *u = (char *)host_user_map(HOST_USER_PAGE);
	strcpy(u, "a/new");
	struct path p;
	ASSERT_EQ(user_path_at(AT_FDCWD, u, 0, &p), -ENOENT);
	strcpy(u, "/a");
	ASSERT_EQ(user_path_at(AT_FDCWD, u, 0, &p), 0);
	EXPECT_EQ(p.dentry, a);
	path_put(&p);
	strcpy(u, "a/new");
	struct lookup_data ld;
	char *name = nullptr;
	ASSERT_EQ(user_path_parent_lookup(AT_FDCWD, u, &ld, &name), 0);
	EXPECT_EQ(ld.position.dentry, a);
	EXPECT_EQ(std::string((const char *)ld.last_name.name, ld.last_name.len), "new");
	EXPECT_EQ((const char *)ld.last_name.name, name + 2);
	putname(name);
	path_put(&ld.position);
	EXPECT_EQ(user_path_parent_lookup(AT_FDCWD, u + 4000, &ld, &name), -ENOENT); // an empty name
	host_user_unmap();
}

// Names shorter than the call's stack buffer and longer ones (which take
// a names-cache buffer) reach the walk alike, with getname's errors.
TEST_F(Walk, user_names_on_either_side_of_the_short_buffer)
{
	struct dentry *a = mkdir("a");
	char *u = (char *)host_user_map(2 * HOST_USER_PAGE);
	for (size_t len : {size_t(1), size_t(SHORT_NAME_LEN - 1), size_t(SHORT_NAME_LEN), size_t(SHORT_NAME_LEN + 1),
			   size_t(PATH_MAX - 1)}) {
		std::string name = std::string(len - 1, '/') + "a";
		memcpy(u, name.c_str(), len + 1);
		struct path p;
		ASSERT_EQ(user_path_at(AT_FDCWD, u, 0, &p), 0) << len;
		EXPECT_EQ(p.dentry, a) << len;
		path_put(&p);
	}
	memset(u, '/', PATH_MAX);
	u[PATH_MAX] = '\0';
	struct path p;
	EXPECT_EQ(user_path_at(AT_FDCWD, u, 0, &p), -ENAMETOOLONG);
	u[0] = '\0';
	EXPECT_EQ(user_path_at(AT_FDCWD, u, 0, &p), -ENOENT);
	// No end before the unreadable page, within the short buffer and past it.
	memset(u, '/', HOST_USER_PAGE);
	host_user_set_fault((unsigned long)u + HOST_USER_PAGE, HOST_USER_PAGE, 1);
	EXPECT_EQ(user_path_at(AT_FDCWD, u + HOST_USER_PAGE - 10, 0, &p), -EFAULT);
	EXPECT_EQ(user_path_at(AT_FDCWD, u + HOST_USER_PAGE - 3 * SHORT_NAME_LEN, 0, &p), -EFAULT);
	host_user_unmap();
}

} // namespace

namespace {

// The same tree under two types, one claiming its cache holds every name:
// the lookup counts how often a walk still asks the filesystem.
int asked;
struct dentry *counting_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *ld)
{
	asked++;
	return simple_lookup(dir, dentry, ld);
}
const struct inode_operations counting_dir_ops = {.lookup = counting_lookup};

int counting_fill(struct superblock *sb, void *, int)
{
	int err = simple_fill_super(sb, 0x636f, no_files);
	if (!err)
		sb->s_root->d_inode->i_op = &counting_dir_ops;
	return err;
}
int counting_get_sb(struct fs_type *type, int flags, const char *, void *data, struct vfsmount *mnt)
{
	return get_sb_nodev(type, flags, data, counting_fill, mnt);
}
struct fs_type asking_type = {.name = "askingfs", .get_sb = counting_get_sb, .kill_sb = kill_litter_super};
struct fs_type cached_type = {.name = "cachedfs", .fs_flags = FST_DCACHE_COMPLETE, .get_sb = counting_get_sb,
			      .kill_sb = kill_litter_super};

TEST_F(Walk, a_miss_asks_the_filesystem_unless_its_cache_holds_every_name)
{
	std::string longname(SIMPLE_NAME_MAX + 1, 'n');
	struct Case {
		struct fs_type *type;
		std::string name;
		int err;
		int asks;
	} cases[] = {
		{&asking_type, "x", -ENOENT, 1},
		{&asking_type, "x/y", -ENOENT, 1},
		{&cached_type, "x", -ENOENT, 0},
		{&cached_type, "x/y", -ENOENT, 0},
		// The filesystem's own answer for a name it cannot hold.
		{&cached_type, longname, -ENAMETOOLONG, 1},
	};
	static bool registered;
	if (!registered) {
		ASSERT_EQ(register_filesystem(&asking_type), 0);
		ASSERT_EQ(register_filesystem(&cached_type), 0);
		registered = true;
	}
	int n = 0;
	for (const Case &c : cases) {
		std::string dir = "d" + std::to_string(n++);
		mkdir(dir.c_str());
		struct lookup_data ld;
		ASSERT_EQ(vfs_path_lookup(top.dentry, top.mnt, dir.c_str(), 0, &ld), 0);
		struct vfsmount *m = vfs_kern_mount(c.type, 0, c.type->name, nullptr);
		ASSERT_FALSE(IS_ERR(m));
		ASSERT_EQ(do_add_mount(m, &ld.position, 0, nullptr), 0);
		path_put(&ld.position);
		asked = 0;
		std::string name = dir + "/" + c.name;
		struct lookup_data miss;
		int err = vfs_path_lookup(top.dentry, top.mnt, name.c_str(), WALK_FOLLOW, &miss);
		EXPECT_EQ(err, c.err) << c.type->name << " " << c.name;
		EXPECT_EQ(asked, c.asks) << c.type->name << " " << c.name;
		// The walk owns up to each answer a filesystem gave it.
		EXPECT_EQ(!!(miss.walk_flags & WALK_ASKED_FS), c.asks > 0) << c.type->name << " " << c.name;
	}
}

// A program missing at one look and put there by any means is found at
// the next: nothing of the miss is remembered by the walk, and each way of
// putting it there moves the name-change count, so an answer remembered
// elsewhere is dropped.
TEST_F(Walk, a_name_made_after_a_miss_is_found)
{
	auto in_dir = [](struct dentry *dir, const char *name, auto step) {
		struct inode *di = dir->d_inode;
		mutex_lock(&di->i_mutex);
		struct dentry *d = lookup_one_len(name, dir, (int)strlen(name));
		EXPECT_FALSE(IS_ERR(d));
		EXPECT_EQ(step(di, d), 0) << name;
		mutex_unlock(&di->i_mutex);
		dput(d);
	};
	struct Case {
		const char *dir;
		bool sbin_first; // the miss is the last component, else the one before
		std::function<void(struct dentry *dir, struct dentry *sbin)> make;
	} cases[] = {
		{"c0", false, [&](struct dentry *, struct dentry *) { mkdir("c0/sbin"), mkfile("c0/sbin/true"); }},
		{"c1", true, [&](struct dentry *, struct dentry *) { mkfile("c1/sbin/true"); }},
		{"c2", true, [&](struct dentry *, struct dentry *) { symlink("c2/sbin/true", "/target"); }},
		{"c3", true,
		 [&](struct dentry *, struct dentry *sbin) {
			 struct dentry *target = lookup_at("target");
			 in_dir(sbin, "true", [&](struct inode *di, struct dentry *d) { return vfs_link(target, di, d); });
			 dput(target);
		 }},
		{"c4", true,
		 [&](struct dentry *dir, struct dentry *sbin) {
			 struct dentry *old = mkfile("c4/old");
			 lock_rename(dir, sbin); // sbin is on the way from dir: not a part of the move
			 struct dentry *d = lookup_one_len("true", sbin, 4);
			 EXPECT_EQ(vfs_rename(dir->d_inode, old, sbin->d_inode, d), 0);
			 unlock_rename(dir, sbin);
			 dput(d);
		 }},
		{"c5", true, [&](struct dentry *, struct dentry *) { mount_ramfs("c5/sbin"), mkfile("c5/sbin/true"); }},
	};
	mkfile("target");
	mkdir("elsewhere");
	for (const Case &c : cases) {
		struct dentry *dir = mkdir(c.dir);
		std::string sbin_name = std::string(c.dir) + "/sbin";
		struct dentry *sbin = c.sbin_first ? mkdir(sbin_name.c_str()) : nullptr;
		std::string program = sbin_name + "/true";
		u32 before_walk = name_change_seq_read();
		struct lookup_data miss;
		int err = vfs_path_lookup(top.dentry, top.mnt, program.c_str(), WALK_FOLLOW, &miss);
		EXPECT_EQ(err, -ENOENT) << program;
		EXPECT_FALSE(miss.walk_flags & WALK_ASKED_FS) << program << ": ramfs's cache holds every name";
		u32 watched;
		EXPECT_TRUE(dentry_watch_miss(top.dentry, program.c_str(), before_walk, &watched)) << program;
		EXPECT_EQ(watched_change_seq_read(), watched);
		// Names made away from the path leave the watched count alone.
		std::string elsewhere = std::string("elsewhere/") + c.dir;
		mkdir(elsewhere.c_str());
		mkfile((elsewhere + "/true").c_str());
		EXPECT_EQ(watched_change_seq_read(), watched) << program;
		u32 seq = name_change_seq_read();
		c.make(dir, sbin);
		EXPECT_NE(name_change_seq_read(), seq) << program;
		EXPECT_NE(watched_change_seq_read(), watched) << program;
		struct dentry *found = resolve(program.c_str(), WALK_FOLLOW, &err);
		EXPECT_EQ(err, 0) << program;
		ASSERT_NE(found, nullptr) << program;
		EXPECT_TRUE(S_ISREG(found->d_inode->i_mode)) << program;
	}
}

// A miss is vouched for only when every directory the walk read from is
// one a new name would mark; otherwise, or when a name changed after the
// walk began, the caller must fall back to the name-change count.
TEST_F(Walk, a_miss_is_watched_only_where_the_path_is_plain)
{
	mkdir("w");
	mkdir("w/d");
	symlink("w/link", "d");
	mkdir("w/m");
	mount_ramfs("w/m");
	std::string deep = "w";
	for (int i = 0; i < DENTRY_MISS_WATCH_DEPTH; i++)
		mkdir((deep += "/x").c_str());
	std::string deep_miss = deep + "/none";
	const char *plain[] = {"w/d/none", "/w/d//none", "w/none/deeper", "none"};
	const char *not_vouched[] = {"w/link/none", "w/../w/d/none", "w/./d/none", "w/m/none", "w/d",
				     deep_miss.c_str()};
	for (const char *p : plain) {
		u32 watched;
		EXPECT_TRUE(dentry_watch_miss(top.dentry, p, name_change_seq_read(), &watched)) << p;
	}
	for (const char *p : not_vouched) {
		u32 watched;
		EXPECT_FALSE(dentry_watch_miss(top.dentry, p, name_change_seq_read(), &watched)) << p;
	}
	u32 stale = name_change_seq_read();
	mkfile("w/other");
	u32 watched;
	EXPECT_FALSE(dentry_watch_miss(top.dentry, "w/d/none", stale, &watched));
}

} // namespace
