/*
 * Gives every test a newly mounted /proc and drives the system calls on it with memory that counts
 * as user memory. SetUp maps that memory and mounts proc on a new directory. Strings and paths are
 * then packed upward from the start of the mapping, while data buffers begin at its middle. The
 * helpers open, transfer and close through the system calls, and hand errors back as a negative
 * number or as text. TearDown drops the mapping before the tree.
 */
#include "proc_fixture.h"
#include "kheaders_prep.h"
#include <orvane/sysctl.h>
#include <orvane/pid.h>
#include <orvane/uaccess.h>
#include <orvane/fcntl.h>
#include <orvane/cred.h>

void ProcTest::SetUp()
{
	VfsTree::SetUp();
	static bool booted;
	// The flag is static because the boot tree outlives a test: later tests in the same process
	// find it built.
	if (!booted) {
		booted = true;
		cred_cache_init(); // access() works on a copy of the caller's credentials
		// The boot task is in the initial PID namespace, as on the board.
		init_task.pid_links[PIDTYPE_PID].pid = &boot_pid;
		proc_tree_boot_init();
		ASSERT_NE(proc_mnt, nullptr);
	}
	user = (char *)host_user_map(USER_PAGES * HOST_USER_PAGE);
	used = 0;
	// With an empty umask the modes given to creating calls are not reduced.
	current->fs->umask = 0;
	mkdir("proc", 0555);
	struct lookup_data ld;
	ASSERT_EQ(vfs_path_lookup(top.dentry, top.mnt, "proc", WALK_FOLLOW, &ld), 0);
	proc = vfs_kern_mount(get_fs_type("proc"), 0, "proc", nullptr);
	ASSERT_FALSE(IS_ERR(proc));
	ASSERT_EQ(do_add_mount(proc, &ld.position, 0, nullptr), 0);
	path_put(&ld.position);
}

void ProcTest::TearDown()
{
	host_user_unmap();
	VfsTree::TearDown();
}

const char __user *ProcTest::U(const std::string &s)
{
	// Strings are packed one after the other with their final NUL and not given back until the
	// next SetUp, so pointers from earlier calls stay valid during the test.
	char *p = user + used;
	used += s.size() + 1;
	EXPECT_LT(used, USER_PAGES * HOST_USER_PAGE / 2);
	memcpy(p, s.c_str(), s.size() + 1);
	return (const char __user *)p;
}

// Buffers come from the upper half of the mapping.
char __user *ProcTest::room(size_t n)
{
	// Successive calls return the same address, so a later call that fills its buffer overwrites
	// the data of an earlier one.
	EXPECT_LE(n, USER_PAGES * HOST_USER_PAGE / 2);
	return (char __user *)(user + USER_PAGES * HOST_USER_PAGE / 2);
}

int ProcTest::open_(const std::string &rel, int flags) { return (int)sys_open(P(rel), flags, 0); }

std::string ProcTest::read_all(int fd, size_t chunk)
{
	std::string out;
	char __user *buf = room(chunk);
	// The bound turns a file that never reports its end into a test failure instead of a hang.
	for (int i = 0; i < 100000; i++) {
		long n = sys_read((unsigned int)fd, buf, chunk);
		if (n < 0)
			return "E" + std::to_string(-n);
		if (n == 0)
			return out;
		out.append((const char *)buf, (size_t)n);
	}
	ADD_FAILURE() << "no end of file";
	return out;
}

std::string ProcTest::read_file(const std::string &rel, size_t chunk)
{
	int fd = open_(rel);
	if (fd < 0)
		return "E" + std::to_string(-fd);
	std::string s = read_all(fd, chunk);
	close_(fd);
	return s;
}

long ProcTest::write_(int fd, const std::string &text)
{
	char __user *buf = room(text.size());
	memcpy((char *)buf, text.data(), text.size());
	return sys_write((unsigned int)fd, buf, text.size());
}

long ProcTest::write_file(const std::string &rel, const std::string &text)
{
	int fd = open_(rel, O_WRONLY);
	if (fd < 0)
		return fd;
	long n = write_(fd, text);
	close_(fd);
	return n;
}

int ProcTest::stat_(const std::string &rel, struct file_stat *st) { return vfs_lstat(P(rel), st); }

std::vector<std::string> ProcTest::list(const std::string &rel, unsigned int bufsize)
{
	std::vector<std::string> names;
	int fd = open_(rel, O_RDONLY | O_DIRECTORY);
	EXPECT_GE(fd, 0) << rel;
	if (fd < 0)
		return names;
	char __user *buf = room(bufsize);
	long n;
	while ((n = sys_getdents64((unsigned int)fd, buf, bufsize)) > 0) {
		for (long off = 0; off < n;) {
			auto *d = (struct user_dirent64 *)((char *)buf + off);
			// Records vary in length, so d_reclen is the only way to the next one.
			off += d->d_reclen;
			std::string name = d->d_name;
			if (name != "." && name != "..")
				names.push_back(name);
		}
	}
	EXPECT_EQ(n, 0) << rel;
	close_(fd);
	return names;
}
