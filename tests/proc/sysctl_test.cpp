// /proc/sys over tables registered by the test: lookups in a directory's
// own and attached tables, reads and writes through the handlers, access
// by mode, attributes, listings that resume, and unregistration.
#include "proc_fixture.h"
#include "kheaders_prep.h"
#include <orvane/sysctl.h>
#include <orvane/fcntl.h>
#include <orvane/attr.h>
#include <orvane/file.h>

namespace {

// Backing storage of the tables below. lo and hi bound what may be written to value: 0 to 100,
// both included.
s32 value, ro, other, extra_value, lo = 0, hi = 100;
char str[16];

// An empty entry ends each table, so it has to stay last.
sysctl_table sub_table[] = {
	{.name = "deep", .data = &ro, .maxlen = 4, .mode = 0444, .handler = proc_dointvec},
	{},
};

// Numbered from 2 in a listing: value 2, the nameless entry 3, str 4, ro 5,
// nohandler 6, sub 7, then the attached table: value 8, extra 9.
sysctl_table own_table[] = {
	{.name = "value", .data = &value, .maxlen = 4, .mode = 0644, .handler = proc_dointvec_minmax,
	 .extra1 = &lo, .extra2 = &hi},
	{.number = 77, .data = &value, .maxlen = 4, .mode = 0644},
	{.name = "str", .data = str, .maxlen = sizeof str, .mode = 0644, .handler = proc_dostring},
	{.name = "ro", .data = &ro, .maxlen = 4, .mode = 0444, .handler = proc_dointvec},
	{.name = "nohandler", .data = &ro, .maxlen = 4, .mode = 0644},
	{.name = "sub", .mode = 0555, .child = sub_table},
	{},
};

// Registered at the same path as the table above. Its "value" repeats a name of that table but has
// other storage, so a read shows which of the two was found.
sysctl_table attached_table[] = {
	{.name = "value", .data = &other, .maxlen = 4, .mode = 0644, .handler = proc_dointvec},
	{.name = "extra", .data = &extra_value, .maxlen = 4, .mode = 0600, .handler = proc_dointvec},
	{},
};

// Both tables use this path, which is what makes the second registration attach to the first.
const struct sysctl_path_entry path[] = {{"proctest", 0}, {nullptr, 0}};

// Registers both tables for each test, the directory's own first and the attached one second.
struct ProcSys : ProcTest {
	struct sysctl_table_header *own = nullptr, *attached = nullptr;
	void SetUp() override
	{
		ProcTest::SetUp();
		// The variables are global and tests write to them, so each test starts by setting them
		// again.
		value = 5;
		ro = 7;
		other = 99;
		extra_value = 3;
		strcpy(str, "hello");
		own = register_sysctl_paths(path, own_table);
		attached = register_sysctl_paths(path, attached_table);
		ASSERT_NE(own, nullptr);
		ASSERT_NE(attached, nullptr);
		// The tests depend on this relation: lookups and listings go through the own table first.
		ASSERT_EQ(attached->attached_to, own_table);
	}
	void TearDown() override
	{
		// Taken down in the reverse order of registration, so the table that others attach to goes
		// last.
		unregister_sysctl_table(attached);
		unregister_sysctl_table(own);
		ProcTest::TearDown();
	}
	static std::string at(const char *name) { return std::string("sys/proctest/") + name; }
};

TEST_F(ProcSys, ReadsAndWritesGoThroughTheHandlers)
{
	EXPECT_EQ(read_file(at("value")), "5\n");
	// The count covers all bytes offered, with the newline.
	EXPECT_EQ(write_file(at("value"), "42\n"), 3);
	EXPECT_EQ(value, 42);
	EXPECT_EQ(read_file(at("value")), "42\n");

	struct bad_write {
		const char *text;
		long rc;
	};
	const bad_write bad[] = {
		{"abc", -EINVAL},     // not a number
		{"1000", -EINVAL},    // above the maximum
		{"-1", -EINVAL},      // below the minimum
		{"12abc", -EINVAL},   // a number running into letters
		{"", 0},              // nothing offered: nothing taken
	};
	for (const auto &c : bad) {
		// A refused write must leave the previous value in place.
		EXPECT_EQ(write_file(at("value"), c.text), c.rc) << c.text;
		EXPECT_EQ(value, 42) << c.text;
	}

	// Only the length given counts, not what lies behind it.
	int fd = open_(at("value"), O_WRONLY);
	char __user *buf = room(8);
	// Three digits are in the buffer but only two are offered, giving 73. Reading on to 739 would
	// exceed the maximum of 100 and fail.
	memcpy((char *)buf, "739", 3);
	EXPECT_EQ(sys_write((unsigned)fd, buf, 2), 2);
	close_(fd);
	EXPECT_EQ(value, 73);

	// An integer is read in one piece from position 0.
	fd = open_(at("value"));
	// At position 1 there is nothing to read. This call leaves the file's own position at 0, so
	// the next read still gets the whole "73\n", and the one after it the end.
	EXPECT_EQ(sys_pread64((unsigned)fd, buf, 8, 0, 0, 1), 0);
	EXPECT_EQ(sys_read((unsigned)fd, buf, 8), 3);
	EXPECT_EQ(sys_read((unsigned)fd, buf, 8), 0);
	close_(fd);

	// Strings read from any position.
	EXPECT_EQ(write_file(at("str"), "world\nmore"), 10);
	EXPECT_STREQ(str, "world");
	fd = open_(at("str"));
	// The file holds "world\n", so position 2 leaves four bytes.
	EXPECT_EQ(sys_pread64((unsigned)fd, buf, 8, 0, 0, 2), 4);
	EXPECT_EQ(std::string((const char *)buf, 4), "rld\n");
	close_(fd);
	// Reading two bytes at a time shows that the string handler continues from the position it
	// reached.
	EXPECT_EQ(read_file(at("str"), 2), "world\n");

	EXPECT_EQ(read_file(at("nohandler")), "E" + std::to_string(EINVAL));
	EXPECT_EQ(read_file(at("sub/deep")), "7\n");
	EXPECT_EQ(read_file("sys/kernel/ngroups_max"), "65536\n");
}

TEST_F(ProcSys, AccessFollowsTheEntrysMode)
{
	EXPECT_EQ(write_file(at("ro"), "1"), -EACCES) << "0444, even for user 0";
	EXPECT_EQ(ro, 7);
	{
		TestCred nobody(1000, 1000);
		EXPECT_EQ(read_file(at("value")), "5\n");
		EXPECT_EQ(write_file(at("value"), "9"), -EACCES);
		EXPECT_EQ(read_file(at("extra")), "E" + std::to_string(EACCES)) << "0600";
	}
	{
		// Group 0 gets the group bits.
		TestCred group0(1000, 0);
		// The group bits of 0644 allow reading only, so membership in group 0 does not help to
		// write.
		EXPECT_EQ(write_file(at("value"), "9"), -EACCES);
	}
	EXPECT_EQ(value, 5);
	EXPECT_EQ(sys_access(P(at("value")), 1), -EACCES) << "files are never executed";
	EXPECT_EQ(sys_access(P("sys/proctest"), 1), 0) << "directories are searched";
	EXPECT_EQ(sys_mkdir(P("sys/proctest/new"), 0755), -ENOENT) << "no name is made here";
	struct dentry *root = lookup_at("proc/sys");
	ASSERT_NE(root, nullptr);
	// The check is made on the inode directly, because it tests the mode alone without trying to
	// create anything.
	EXPECT_EQ(inode_permission(root->d_inode, ACCESS_WRITE), -EACCES) << "the root is not writable";
	EXPECT_EQ(inode_permission(root->d_inode, ACCESS_READ | ACCESS_EXEC), 0);
	dput(root);
	struct dentry *dir = lookup_at("proc/sys/proctest");
	ASSERT_NE(dir, nullptr);
	EXPECT_EQ(inode_permission(dir->d_inode, ACCESS_WRITE), -EACCES) << "0555";
	dput(dir);

	// The handler path checks again: a file opened for reading cannot write.
	int fd = open_(at("ro"));
	struct file *f = fget((unsigned)fd);
	loff_t pos = 0;
	char __user *buf = room(4);
	memcpy((char *)buf, "1", 1);
	// Calls the handler path directly: sys_write would refuse a file opened read-only before
	// getting this far.
	EXPECT_EQ(proc_sys_write(f, const_io_buf::user(buf), 1, &pos), -EPERM);
	fput(f);
	close_(fd);
	EXPECT_EQ(ro, 7);
}

TEST_F(ProcSys, AttributesShowTheEntryAndCannotChange)
{
	struct file_stat st;
	ASSERT_EQ(stat_(at("value"), &st), 0);
	EXPECT_EQ(st.mode, S_IFREG | 0644);
	ASSERT_EQ(stat_(at("ro"), &st), 0);
	EXPECT_EQ(st.mode, S_IFREG | 0444);
	ASSERT_EQ(stat_("sys/proctest", &st), 0);
	EXPECT_EQ(st.mode, S_IFDIR | 0555);
	// Even user 0 cannot change mode or owner, since the attributes come from the table entry.
	EXPECT_EQ(sys_chmod(P(at("value")), 0666), -EPERM);
	EXPECT_EQ(sys_chown(P(at("value")), 1000, 1000), -EPERM);
	ASSERT_EQ(stat_(at("value"), &st), 0);
	EXPECT_EQ(st.mode, S_IFREG | 0644);
	EXPECT_EQ(st.uid, 0u);
	struct timespec t[2] = {{1000, 0}, {2000, 0}};
	struct path p = {proc, nullptr};
	struct lookup_data ld;
	ASSERT_EQ(vfs_path_lookup(proc->mnt_root, proc, at("value").c_str(), 0, &ld), 0);
	// The placeholder is replaced by the position found. The reference that the lookup took is
	// dropped by the path_put below.
	p = ld.position;
	EXPECT_EQ(utimes_apply(&p, t), 0) << "times may change";
	path_put(&p);
}

TEST_F(ProcSys, OwnTablesComeFirstAndListingsResume)
{
	EXPECT_EQ(read_file(at("value")), "5\n") << "the directory's own entry, not the attached one";
	EXPECT_EQ(read_file(at("extra")), "3\n");
	EXPECT_EQ(read_file(at("nothing")), "E" + std::to_string(ENOENT));

	// "value" appears twice: a listing shows the entries of both tables, although a lookup by that
	// name finds only the first.
	const std::vector<std::string> all = {"value", "str", "ro", "nohandler", "sub", "value", "extra"};
	EXPECT_EQ(list("sys/proctest"), all);
	EXPECT_EQ(list("sys/proctest", 4096), all);
	std::vector<std::string> top = list("sys");
	for (const char *n : {"kernel", "vm", "fs", "debug", "dev", "proctest"})
		EXPECT_NE(std::find(top.begin(), top.end(), n), top.end()) << n;

	// Position 5 is "ro": the nameless entry took number 3.
	int fd = open_("sys/proctest", O_RDONLY | O_DIRECTORY);
	// If the nameless entry took no number, position 5 would be "nohandler" and "ro" would be
	// missing from the rest.
	EXPECT_EQ(sys_lseek((unsigned)fd, 5, 0), 5);
	char __user *buf = room(4096);
	long n = sys_getdents64((unsigned)fd, buf, 4096);
	std::vector<std::string> rest;
	for (long off = 0; off < n;) {
		auto *d = (struct user_dirent64 *)((char *)buf + off);
		off += d->d_reclen;
		rest.push_back(d->d_name);
	}
	EXPECT_EQ(rest, (std::vector<std::string>{"ro", "nohandler", "sub", "value", "extra"}));
	close_(fd);
}

TEST_F(ProcSys, UnregisteredTablesDisappear)
{
	// Opened before the table goes away, to show what a file that is still open sees afterwards.
	int fd = open_(at("extra"));
	ASSERT_GE(fd, 0);
	EXPECT_EQ(read_file(at("extra")), "3\n");
	unregister_sysctl_table(attached);
	// Cleared so that TearDown does not unregister the same header again.
	attached = nullptr;
	EXPECT_EQ(read_file(at("extra")), "E" + std::to_string(ENOENT));
	EXPECT_EQ(list("sys/proctest"), (std::vector<std::string>{"value", "str", "ro", "nohandler", "sub"}));
	char __user *buf = room(8);
	// The open itself succeeded earlier, so the refusal comes from the check made on each read.
	EXPECT_EQ(sys_read((unsigned)fd, buf, 8), -ENOENT) << "the open file's header is going away";
	close_(fd);
}

// The boot's /proc/sys set-up links the built-in tables' entries to their
// directories (nothing else does on the board).
TEST_F(ProcSys, BuiltInEntriesKnowTheirDirectory)
{
	// The outer loop ends at an entry without a name. The inner one skips entries without a child
	// table, and also checks those that have only a number, shown as "?" in a failure.
	for (sysctl_table *dir = sysctl_top_table; dir->name; dir++)
		for (sysctl_table *e = dir->child; e && (e->name || e->number); e++)
			EXPECT_EQ(e->parent, dir) << dir->name << "/" << (e->name ? e->name : "?");
}

} // namespace
