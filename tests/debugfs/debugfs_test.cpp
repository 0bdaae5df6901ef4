// debugfs over the booted VFS: entries made and removed by hand, the value
// files read and written through open files of a mount of the instance,
// and the internal mount's pins, seen through the instance's lifetime:
// every test removes what it made, so the instance must be gone after it.
#include "../fs_namei/fixture.h"
#include "kheaders_prep.h"
#include <string>
#include <utility>
#include <vector>
#include <cstdlib>
#include <orvane/debugfs.h>
#include <orvane/kobject.h>
#include <orvane/file.h>
#include <orvane/dirent.h>
#include <orvane/fcntl.h>
#include <orvane/symlink.h>
#include <orvane/fsnotify.h>
#include <asm/host-user.h>
#include "fake_fsnotify.h"

namespace {

bool instance_alive()
{
	struct fs_type *type = get_fs_type("debugfs");
	if (!type)
		return false;
	spin_lock(&sb_lock);
	bool alive = !list_empty(&type->fs_supers);
	spin_unlock(&sb_lock);
	put_filesystem(type);
	return alive;
}

class Debugfs : public VfsTree {
protected:
	struct vfsmount *view = nullptr; // a mount of the instance, as user space has
	char *u = nullptr;

	void SetUp() override
	{
		VfsTree::SetUp();
		static bool booted;
		if (!booted) {
			booted = true;
			ASSERT_EQ(ksysfs_boot_init(), 0);
			ASSERT_EQ(debugfs_boot_init(), 0);
		}
		u = (char *)host_user_map(4 * HOST_USER_PAGE);
		fake_fsnotify_reset();
	}
	void TearDown() override
	{
		if (view)
			mntput(view);
		host_user_unmap();
		EXPECT_FALSE(instance_alive()) << "an entry or a pin is left over";
		VfsTree::TearDown();
	}
	struct vfsmount *mounted()
	{
		if (!view) {
			view = vfs_kern_mount(get_fs_type("debugfs"), 0, "debugfs", nullptr);
			EXPECT_FALSE(IS_ERR(view));
		}
		return view;
	}
	struct file *open(struct dentry *d, int flags)
	{
		struct file *f = dentry_open(dget(d), mntget(mounted()), flags | O_LARGEFILE, current->cred);
		EXPECT_FALSE(IS_ERR(f));
		return f;
	}
	// The entry at path below the mount's root, or null.
	struct dentry *find(const char *path, unsigned flags = 0)
	{
		struct lookup_data ld;
		struct vfsmount *m = mounted();
		if (vfs_path_lookup(m->mnt_root, m, path, flags, &ld))
			return nullptr;
		mntput(ld.position.mnt);
		dput(ld.position.dentry);
		return ld.position.dentry;
	}
	std::string read_text(struct file *f, loff_t at = 0, size_t n = 64)
	{
		loff_t pos = at;
		ssize_t r = vfs_read(f, u, n, &pos);
		if (r < 0)
			return "error " + std::to_string(r);
		return std::string(u, (size_t)r);
	}
	ssize_t write_text(struct file *f, const char *text)
	{
		size_t n = strlen(text);
		memcpy(u, text, n);
		loff_t pos = 0;
		return vfs_write(f, u, n, &pos);
	}
};

TEST_F(Debugfs, entries_get_their_modes_owners_and_events)
{
	int cookie;
	struct dentry *dir = debugfs_create_dir("dir", nullptr);
	ASSERT_NE(dir, nullptr);
	struct inode *root = dir->d_parent->d_inode;
	EXPECT_EQ(dir->d_sb->s_magic, DEBUGFS_MAGIC);
	EXPECT_EQ(dir->d_inode->i_mode, S_IFDIR | 0755);
	EXPECT_EQ(dir->d_inode->i_nlink, 2u);
	EXPECT_EQ(root->i_nlink, 3u);
	ASSERT_EQ(fake_fsnotify_count, 1);
	EXPECT_EQ(fake_fsnotify_events[0].inode, root);
	EXPECT_EQ(fake_fsnotify_events[0].mask, FSN_CREATE | FSN_ISDIR);

	// Type bits other than directory and link give a regular file; the
	// permission bits are kept.
	struct dentry *f = debugfs_create_file("f", S_IFCHR | 04640, dir, &cookie, nullptr);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->d_inode->i_mode, S_IFREG | 04640);
	EXPECT_EQ(f->d_inode->i_uid, 0u);
	EXPECT_EQ(f->d_inode->i_gid, 0u);
	EXPECT_EQ(f->d_inode->i_private, &cookie);
	EXPECT_EQ(dir->d_inode->i_nlink, 2u);
	ASSERT_EQ(fake_fsnotify_count, 2);
	EXPECT_EQ(fake_fsnotify_events[1].inode, dir->d_inode);
	EXPECT_EQ(fake_fsnotify_events[1].mask, FSN_CREATE);

	// The mounted instance shows them, and the link leads to its target.
	char target[] = "f";
	struct dentry *link = debugfs_create_symlink("link", dir, target);
	ASSERT_NE(link, nullptr);
	target[0] = 'x'; // the link keeps a copy
	EXPECT_EQ(link->d_inode->i_mode, S_IFLNK | 0777);
	EXPECT_EQ(find("dir/f"), f);
	EXPECT_EQ(find("dir/link", WALK_FOLLOW), f);
	EXPECT_EQ(find("dir/link"), link);
	EXPECT_EQ(find("dir/none"), nullptr);
	ASSERT_NE(link->d_inode->i_op->readlink, nullptr);
	EXPECT_EQ(link->d_inode->i_op->readlink(link, u, 64), 1);
	EXPECT_EQ(u[0], 'f');

	debugfs_remove_recursive(dir);
	EXPECT_EQ(find("dir"), nullptr);
}

TEST_F(Debugfs, a_name_taken_twice_fails_without_a_pin)
{
	struct dentry *a = debugfs_create_file("a", 0644, nullptr, nullptr, nullptr);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(debugfs_create_file("a", 0644, nullptr, nullptr, nullptr), nullptr);
	EXPECT_EQ(debugfs_create_dir("a", nullptr), nullptr);
	EXPECT_EQ(debugfs_create_file("a/b", 0644, nullptr, nullptr, nullptr), nullptr);
	EXPECT_EQ(debugfs_create_symlink("a", nullptr, "x"), nullptr);
	// Still there (no mount of the test's holds it): each failure gave
	// back only its own pin; the tear-down sees a's given back.
	EXPECT_TRUE(instance_alive());
	EXPECT_EQ(find("a"), a);
	debugfs_remove(a);
}

// The directory with its file in one call is the two calls one after the
// other: numbers, events, references and pins; a taken name fails with
// its pins given back.
TEST_F(Debugfs, a_directory_made_with_its_file_is_the_two_calls)
{
	int cookie;
	struct dentry *f = nullptr;
	struct dentry *dir = debugfs_create_dir_with_file("pair", nullptr, "stats", 0444, &cookie, nullptr, &f);
	ASSERT_TRUE(dir && f);
	EXPECT_EQ(find("pair"), dir);
	EXPECT_EQ(find("pair/stats"), f);
	EXPECT_EQ(f->d_parent, dir);
	EXPECT_EQ(dir->d_inode->i_mode, S_IFDIR | 0755);
	EXPECT_EQ(f->d_inode->i_mode, S_IFREG | 0444);
	EXPECT_EQ(f->d_inode->i_private, &cookie);
	EXPECT_EQ(f->d_inode->i_ino, dir->d_inode->i_ino + 1);
	EXPECT_EQ(dir->d_parent->d_inode->i_nlink, 3u);
	ASSERT_EQ(fake_fsnotify_count, 2);
	EXPECT_EQ(fake_fsnotify_events[0].inode, dir->d_parent->d_inode);
	EXPECT_EQ(fake_fsnotify_events[0].mask, FSN_CREATE | FSN_ISDIR);
	EXPECT_EQ(fake_fsnotify_events[1].inode, dir->d_inode);
	EXPECT_EQ(fake_fsnotify_events[1].mask, FSN_CREATE);
	// The directory's mutex, held while its file was made, is free again.
	EXPECT_FALSE(mutex_is_locked(&dir->d_inode->i_mutex));
	EXPECT_FALSE(mutex_is_locked(&dir->d_parent->d_inode->i_mutex));

	// The same counts as the pair made by the two calls.
	struct dentry *dir2 = debugfs_create_dir("pair2", nullptr);
	struct dentry *f2 = debugfs_create_file("stats", 0444, dir2, &cookie, nullptr);
	ASSERT_TRUE(dir2 && f2);
	EXPECT_EQ(atomic_read(&f->d_count), atomic_read(&f2->d_count));
	EXPECT_EQ(atomic_read(&dir->d_count), atomic_read(&dir2->d_count));
	EXPECT_EQ(f->d_op, f2->d_op);
	EXPECT_EQ(dir2->d_inode->i_ino, f->d_inode->i_ino + 1);

	// A taken name: nothing made, no pin kept. A file name no look-up
	// takes: the directory without its file.
	struct dentry *none = f;
	EXPECT_EQ(debugfs_create_dir_with_file("pair", nullptr, "stats", 0444, nullptr, nullptr, &none), nullptr);
	EXPECT_EQ(none, nullptr);
	struct dentry *bad = debugfs_create_dir_with_file("bad", nullptr, "a/b", 0444, nullptr, nullptr, &none);
	ASSERT_NE(bad, nullptr);
	EXPECT_EQ(none, nullptr);
	EXPECT_EQ(find("bad/a"), nullptr);

	debugfs_remove(bad);
	debugfs_remove(f2);
	debugfs_remove(dir2);
	debugfs_remove(f);
	debugfs_remove(dir);
	EXPECT_EQ(find("pair"), nullptr);
}

// Pairs owed below an owing directory against the same pairs made at once,
// for each way in that makes them (a look-up of a directory or of a file,
// a listing, an entry made beside them, the directory's removal) and a
// cancel before anyone looked: the same numbers (a later entry's too),
// order, links, references and pins. A watched directory, a taken name or
// one owed already is made at once, with its events. The pins all come
// back (the fixture's end checks the instance is gone).
TEST_F(Debugfs, owed_pairs_are_the_pairs_made_at_once)
{
	enum Way { LOOK_DIR, LOOK_FILE, LIST, BESIDE, REMOVE_ALL, CANCEL, WATCHED, TAKEN, TWICE, MANY };
	const struct {
		const char *what;
		Way way;
	} cases[] = {
		{"a directory looked up", LOOK_DIR}, {"a file looked up", LOOK_FILE}, {"a listing", LIST},
		{"an entry made beside", BESIDE},    {"the directory removed", REMOVE_ALL},
		{"a cancel", CANCEL},                {"a watched directory", WATCHED},
		{"a taken name", TAKEN},             {"a name twice", TWICE},
		{"names enough that their marks meet", MANY},
	};
	// Names as the backing devices have them; the first three serve the
	// smaller cases, the name twice being the first again.
	std::vector<std::string> names;
	for (int major : {1, 7, 43})
		for (int minor = 0; minor < 24; minor++)
			names.push_back(std::to_string(major) + ":" + std::to_string(minor));
	std::swap(names[2], names[24]);
	std::swap(names[1], names[48]);
	const size_t many = names.size();
	std::vector<int> cookie(many);
	struct Road {
		std::vector<std::string> listed;
		std::vector<std::string> entries;
		long next;
		u32 nlink;
		int events;
	};
	auto list = [&](struct dentry *top) {
		std::vector<std::string> v;
		struct file *f = open(top, O_RDONLY | O_DIRECTORY);
		auto fill = [](void *state, const char *name, int len, loff_t, u64 ino, unsigned int) -> int {
			auto *p = (std::pair<std::vector<std::string> *, u64> *)state;
			// "." and ".." are no entries of the directory's own.
			if (name[0] == '.' && (len == 1 || (len == 2 && name[1] == '.')))
				return 0;
			p->first->push_back(std::string(name, (size_t)len) + " " + std::to_string((long)(ino - p->second)));
			return 0;
		};
		std::pair<std::vector<std::string> *, u64> state{&v, top->d_inode->i_ino};
		for (int rounds = 0; rounds < 10; rounds++) {
			size_t before = v.size();
			if (vfs_readdir(f, fill, &state) < 0 || v.size() == before)
				break;
		}
		fput(f);
		return v;
	};
	for (auto &c : cases) {
		auto road = [&](bool owed) {
			Road r{};
			struct dentry *top = owed ? debugfs_create_owing_dir("top", nullptr) : debugfs_create_dir("top", nullptr);
			EXPECT_NE(top, nullptr);
			u32 base = (u32)top->d_inode->i_ino;
			if (c.way == WATCHED)
				top->d_inode->i_fsnotify_mask = FSN_CREATE;
			struct dentry *taken =
				c.way == TAKEN ? debugfs_create_file(names[1].c_str(), 0444, top, nullptr, nullptr) : nullptr;
			fake_fsnotify_reset();
			size_t n = c.way == TWICE ? 4 : c.way == MANY ? many : 3;
			size_t kinds = c.way == MANY ? many : 3;
			std::vector<struct dentry *> d(n), f(n);
			for (size_t i = 0; i < n; i++) {
				const char *name = names[i % kinds].c_str();
				if (owed)
					debugfs_create_dir_with_file_owed(name, top, "stats", 0444, &cookie[i % kinds], nullptr, &d[i],
									  &f[i]);
				else
					d[i] = debugfs_create_dir_with_file(name, top, "stats", 0444, &cookie[i % kinds], nullptr, &f[i]);
			}
			r.events = fake_fsnotify_count;
			r.nlink = top->d_inode->i_nlink;
			// The number the next entry takes, before anyone looks.
			struct dentry *probe = debugfs_create_file("probe", 0444, nullptr, nullptr, nullptr);
			r.next = (long)(probe->d_inode->i_ino - base);
			debugfs_remove(probe);
			switch (c.way) {
			case LOOK_DIR:
				EXPECT_NE(find(("top/" + names[1]).c_str()), nullptr);
				break;
			case LOOK_FILE:
				EXPECT_NE(find(("top/" + names[2] + "/stats").c_str()), nullptr);
				break;
			case BESIDE:
				taken = debugfs_create_file("beside", 0444, top, nullptr, nullptr);
				EXPECT_NE(taken, nullptr);
				break;
			case CANCEL:
				if (owed) {
					debugfs_owed_cancel(top, &d[1]);
				} else {
					debugfs_remove(f[1]);
					debugfs_remove(d[1]);
				}
				d[1] = f[1] = nullptr;
				r.nlink = top->d_inode->i_nlink;
				break;
			default:
				break;
			}
			if (c.way == REMOVE_ALL) {
				debugfs_remove_recursive(top);
				EXPECT_EQ(find("top"), nullptr);
				return r;
			}
			r.listed = list(top);
			for (size_t i = 0; i < n; i++) {
				std::string e = std::to_string(i) + ":";
				if (d[i]) {
					e += std::string((const char *)d[i]->d_name.name) + " " +
					     std::to_string((long)(d[i]->d_inode->i_ino - base)) + " refs " +
					     std::to_string(atomic_read(&d[i]->d_count)) + " nlink " +
					     std::to_string(d[i]->d_inode->i_nlink);
					EXPECT_EQ(d[i]->d_parent, top);
					EXPECT_EQ(find((std::string("top/") + names[i % kinds]).c_str()), d[i]);
				}
				if (f[i]) {
					e += " file " + std::to_string((long)(f[i]->d_inode->i_ino - base)) + " refs " +
					     std::to_string(atomic_read(&f[i]->d_count));
					EXPECT_EQ(f[i]->d_parent, d[i]);
					EXPECT_EQ(f[i]->d_inode->i_private, &cookie[i % kinds]);
					EXPECT_EQ(f[i]->d_inode->i_mode, S_IFREG | 0444);
					EXPECT_EQ(f[i]->d_inode->i_mtime.tv_sec, d[i]->d_inode->i_mtime.tv_sec);
				}
				r.entries.push_back(e);
			}
			for (size_t i = 0; i < n; i++) {
				debugfs_remove(f[i]);
				debugfs_remove(d[i]);
			}
			debugfs_remove(taken);
			debugfs_remove(top);
			return r;
		};
		Road want = road(false), got = road(true);
		EXPECT_EQ(got.listed, want.listed) << c.what;
		EXPECT_EQ(got.entries, want.entries) << c.what;
		EXPECT_EQ(got.next, want.next) << c.what;
		EXPECT_EQ(got.nlink, want.nlink) << c.what;
		// Made at once only where someone listens; an owed pair is heard
		// of by nobody.
		bool at_once = c.way == WATCHED;
		EXPECT_EQ(got.events, at_once ? want.events : 0) << c.what;
	}
}

TEST_F(Debugfs, plain_files_read_nothing_and_take_every_write)
{
	int data;
	struct dentry *d = debugfs_create_file("plain", 0600, nullptr, &data, nullptr);
	ASSERT_NE(d, nullptr);
	struct file *f = open(d, O_RDWR);
	EXPECT_EQ(f->private_data, &data);
	EXPECT_EQ(read_text(f), "");
	EXPECT_EQ(write_text(f, "anything at all"), 15);
	fput(f);
	debugfs_remove(d);
}

// One value file per row: the value stored, what a read shows, what a
// write of text leaves (or the error it gives).
struct value_case {
	const char *what;
	struct dentry *(*make)(const char *, umode_t, struct dentry *, void *);
	u64 initial;
	const char *shown;
	const char *written;
	ssize_t write_result;
	u64 after;
};

template <typename T, struct dentry *(*Fn)(const char *, umode_t, struct dentry *, T *)>
struct dentry *maker(const char *n, umode_t m, struct dentry *p, void *v)
{
	return Fn(n, m, p, (T *)v);
}

const value_case value_cases[] = {
	{"u8", maker<u8, debugfs_create_u8>, 200, "200\n", "0x1ff", 5, 0xff},
	{"u8 negative", maker<u8, debugfs_create_u8>, 0, "0\n", "-1\n", 3, 0xff},
	{"u16 wraps", maker<u16, debugfs_create_u16>, 65535, "65535\n", "65537", 5, 1},
	{"u32", maker<u32, debugfs_create_u32>, 4000000000u, "4000000000\n", "010", 3, 8},
	{"u64", maker<u64, debugfs_create_u64>, 1ull << 40, "1099511627776\n", "0xffffffffffffffff", 18, ~0ull},
	{"x8", maker<u8, debugfs_create_x8>, 10, "0x0a\n", "255\n", 4, 255},
	{"x16", maker<u16, debugfs_create_x16>, 0xbeef, "0xbeef\n", "7", 1, 7},
	{"x32", maker<u32, debugfs_create_x32>, 0x1234, "0x00001234\n", "0x80000000", 10, 0x80000000u},
	{"x64", maker<u64, debugfs_create_x64>, 5, "0x0000000000000005\n", "4294967296", 10, 1ull << 32},
	{"size_t", maker<size_t, debugfs_create_size_t>, 12345, "12345\n", "0", 1, 0},
	// Text that is not a number leaves the value alone.
	{"not a number", maker<u32, debugfs_create_u32>, 7, "7\n", "abc", -EINVAL, 7},
	{"trailing junk", maker<u32, debugfs_create_u32>, 7, "7\n", "12abc", -EINVAL, 7},
	{"empty", maker<u32, debugfs_create_u32>, 7, "7\n", "", -EINVAL, 7},
	{"too large", maker<u64, debugfs_create_u64>, 7, "7\n", "18446744073709551616", -ERANGE, 7},
	{"too long", maker<u32, debugfs_create_u32>, 7, "7\n", "000000000000000000000001", -EINVAL, 7},
};

TEST_F(Debugfs, value_files_show_and_set_their_values)
{
	for (const auto &c : value_cases) {
		union {
			u8 b;
			u16 h;
			u32 w;
			u64 q;
			size_t z;
		} value{};
		value.q = 0;
		struct dentry *d = c.make("value", 0644, nullptr, &value);
		ASSERT_NE(d, nullptr) << c.what;
		// Store the initial value through the file's own width.
		struct file *f = open(d, O_RDWR);
		std::string init = std::to_string(c.initial);
		ASSERT_EQ(write_text(f, init.c_str()), (ssize_t)init.size()) << c.what;
		fput(f);

		f = open(d, O_RDWR);
		EXPECT_EQ(read_text(f), c.shown) << c.what;
		// A second read goes on where the first stopped.
		EXPECT_EQ(read_text(f, 1, 2), std::string(c.shown).substr(1, 2)) << c.what;
		EXPECT_EQ(write_text(f, c.written), c.write_result) << c.what;
		fput(f);
		u64 now = 0;
		struct file *g = open(d, O_RDONLY);
		std::string text = read_text(g);
		fput(g);
		now = strtoull(text.c_str(), nullptr, 0);
		EXPECT_EQ(now, c.after) << c.what << ": " << text;
		debugfs_remove(d);
	}
}

TEST_F(Debugfs, value_files_follow_the_mode)
{
	u8 v = 3;
	struct dentry *ro = debugfs_create_u8("ro", 0444, nullptr, &v);
	struct dentry *wo = debugfs_create_u8("wo", 0200, nullptr, &v);
	u32 w = 1;
	struct dentry *none = debugfs_create_u32("none", 0, nullptr, &w);
	u64 q = 9;
	struct dentry *x = debugfs_create_x64("x", 0444, nullptr, &q);
	ASSERT_TRUE(ro && wo && none && x);
	EXPECT_EQ(ro->d_inode->i_mode, S_IFREG | 0444);
	EXPECT_EQ(wo->d_inode->i_mode, S_IFREG | 0200);

	// The permission bits refuse first; the file itself has no set side.
	EXPECT_EQ(inode_permission(ro->d_inode, ACCESS_WRITE), -EACCES);
	struct file *f = open(ro, O_RDWR);
	EXPECT_EQ(read_text(f), "3\n");
	EXPECT_EQ(write_text(f, "4"), -EACCES);
	fput(f);

	EXPECT_EQ(inode_permission(wo->d_inode, ACCESS_READ), -EACCES);
	f = open(wo, O_RDWR);
	EXPECT_EQ(read_text(f), "error " + std::to_string(-EACCES));
	EXPECT_EQ(write_text(f, "5"), 1);
	EXPECT_EQ(v, 5);
	fput(f);

	// No bits at all: read-only.
	f = open(none, O_RDWR);
	EXPECT_EQ(write_text(f, "5"), -EACCES);
	fput(f);

	// x64 keeps its set side whatever the mode.
	EXPECT_EQ(inode_permission(x->d_inode, ACCESS_WRITE), -EACCES);
	f = open(x, O_RDWR);
	EXPECT_EQ(write_text(f, "0x10"), 4);
	EXPECT_EQ(q, 16u);
	fput(f);

	for (struct dentry *d : {ro, wo, none, x})
		debugfs_remove(d);
}

TEST_F(Debugfs, bool_files_read_y_or_n_and_take_the_first_letter)
{
	u32 flag = 0;
	struct dentry *d = debugfs_create_bool("flag", 0600, nullptr, &flag);
	ASSERT_NE(d, nullptr);
	struct file *f = open(d, O_RDWR);
	EXPECT_EQ(read_text(f), "N\n");
	struct {
		const char *text;
		u32 before, after;
	} cases[] = {
		{"yes", 0, 1}, {"Y", 0, 1}, {"1", 0, 1}, {"no", 1, 0}, {"N\n", 1, 0}, {"0", 1, 0},
		{"maybe", 1, 1}, {"maybe", 0, 0}, {"", 1, 1},
		// Only the start counts, and the whole count is taken.
		{"y23456789012345678901234567890123456789", 0, 1},
	};
	for (const auto &c : cases) {
		flag = c.before;
		EXPECT_EQ(write_text(f, c.text), (ssize_t)strlen(c.text)) << c.text;
		EXPECT_EQ(flag, c.after) << c.text;
	}
	flag = 7;
	EXPECT_EQ(read_text(f), "Y\n");
	EXPECT_EQ(read_text(f, 1), "\n");
	EXPECT_EQ(read_text(f, 2), "");
	loff_t pos = 0;
	EXPECT_EQ(vfs_write(f, (const char __user *)(HOST_USER_BASE + 64 * HOST_USER_PAGE), 1, &pos), -EFAULT);
	fput(f);
	debugfs_remove(d);
}

TEST_F(Debugfs, blobs_read_their_bytes_from_the_position)
{
	char bytes[] = {'a', 0, 'b', '\n', 'c'};
	struct debugfs_blob blob = {bytes, sizeof(bytes)};
	struct dentry *d = debugfs_create_blob("blob", 0444, nullptr, &blob);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->d_inode->i_mode, S_IFREG | 0444);
	struct file *f = open(d, O_RDONLY);
	EXPECT_EQ(read_text(f), std::string(bytes, sizeof(bytes)));
	EXPECT_EQ(read_text(f, 2, 2), "b\n");
	EXPECT_EQ(read_text(f, 5), "");
	EXPECT_EQ(read_text(f, 100), "");
	fput(f);
	f = open(d, O_RDWR);
	EXPECT_EQ(write_text(f, "x"), -EINVAL);
	fput(f);
	debugfs_remove(d);
}

TEST_F(Debugfs, remove_leaves_a_directory_with_entries)
{
	struct dentry *dir = debugfs_create_dir("full", nullptr);
	struct dentry *f = debugfs_create_file("f", 0644, dir, nullptr, nullptr);
	ASSERT_TRUE(dir && f);
	debugfs_remove(dir);
	EXPECT_EQ(find("full"), dir);
	EXPECT_EQ(find("full/f"), f);
	debugfs_remove(nullptr);
	debugfs_remove_recursive(nullptr);
	debugfs_remove(f);
	EXPECT_EQ(find("full/f"), nullptr);
	debugfs_remove(dir);
	EXPECT_EQ(find("full"), nullptr);
}

TEST_F(Debugfs, recursive_removal_takes_a_deep_tree_and_its_pins)
{
	// Three levels of directories with files and links at each level; one
	// file is held open while the tree goes.
	struct dentry *top_dir = debugfs_create_dir("top", nullptr);
	struct dentry *keep = debugfs_create_file("keep", 0644, nullptr, nullptr, nullptr);
	ASSERT_TRUE(top_dir && keep);
	struct dentry *level = top_dir;
	struct dentry *held = nullptr;
	for (int depth = 0; depth < 3; depth++) {
		for (int i = 0; i < 3; i++) {
			std::string n = "f" + std::to_string(i);
			struct dentry *f = debugfs_create_file(n.c_str(), 0644, level, nullptr, nullptr);
			ASSERT_NE(f, nullptr);
			if (depth == 2 && i == 1)
				held = f;
		}
		ASSERT_NE(debugfs_create_symlink("up", level, ".."), nullptr);
		ASSERT_NE(debugfs_create_dir("empty", level), nullptr);
		level = debugfs_create_dir("sub", level);
		ASSERT_NE(level, nullptr);
	}
	struct file *f = open(held, O_RDONLY);
	debugfs_remove_recursive(top_dir);
	EXPECT_EQ(find("top"), nullptr);
	EXPECT_EQ(find("keep"), keep);
	EXPECT_EQ(mounted()->mnt_root->d_inode->i_nlink, 2u);
	fput(f);
	// Only keep's pin is left.
	debugfs_remove(keep);
	mntput(view);
	view = nullptr;
	EXPECT_FALSE(instance_alive());
}

TEST_F(Debugfs, rename_moves_an_entry_or_changes_nothing)
{
	struct dentry *a = debugfs_create_dir("a", nullptr);
	struct dentry *b = debugfs_create_dir("b", nullptr);
	struct dentry *sub = debugfs_create_dir("sub", a);
	struct dentry *f = debugfs_create_file("f", 0644, a, nullptr, nullptr);
	struct dentry *g = debugfs_create_file("g", 0644, b, nullptr, nullptr);
	ASSERT_TRUE(a && b && sub && f && g);
	struct dentry *root = a->d_parent;

	fake_fsnotify_reset();
	EXPECT_EQ(debugfs_rename(a, f, b, "moved"), f);
	EXPECT_EQ(find("a/f"), nullptr);
	EXPECT_EQ(find("b/moved"), f);
	EXPECT_GE(fake_fsnotify_count, 2);
	EXPECT_EQ(fake_fsnotify_events[0].mask, FSN_MOVED_FROM);
	EXPECT_EQ(fake_fsnotify_events[0].inode, a->d_inode);
	EXPECT_EQ(fake_fsnotify_events[1].mask, FSN_MOVED_TO);
	EXPECT_EQ(fake_fsnotify_events[1].inode, b->d_inode);

	// A taken name, a move into itself, a wrong old directory: nothing moves.
	EXPECT_EQ(debugfs_rename(b, f, b, "g"), nullptr);
	EXPECT_EQ(find("b/moved"), f);
	EXPECT_EQ(find("b/g"), g);
	EXPECT_EQ(debugfs_rename(root, a, sub, "a2"), nullptr);
	EXPECT_EQ(find("a"), a);
	EXPECT_EQ(debugfs_rename(a, g, a, "g2"), nullptr);
	EXPECT_EQ(find("b/g"), g);

	// A directory moves with its link counts.
	EXPECT_EQ(debugfs_rename(a, sub, b, "sub"), sub);
	EXPECT_EQ(a->d_inode->i_nlink, 2u);
	EXPECT_EQ(b->d_inode->i_nlink, 3u);
	EXPECT_EQ(find("b/sub"), sub);

	debugfs_remove_recursive(a);
	debugfs_remove_recursive(b);
}

TEST_F(Debugfs, the_type_comes_and_goes_with_start_up_and_exit)
{
	EXPECT_TRUE(debugfs_initialized());
	debugfs_exit();
	EXPECT_FALSE(debugfs_initialized());
	EXPECT_EQ(get_fs_type("debugfs"), nullptr);
	ASSERT_EQ(debugfs_boot_init(), 0);
	EXPECT_TRUE(debugfs_initialized());
}

} // namespace
