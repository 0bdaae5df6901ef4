// The number parsing of lookups, maps text, and the access rule of the
// files that show another process's memory or environment.
#include "proc_pid_fixture.h"
#include <orvane/syspage.h>
#include <asm/pgtable.h>
#include <orvane/mutex.h>
#include <orvane/capability.h>
#include <orvane/libfs.h>
#include <orvane/mount.h>
#include <orvane/namei.h>
#include <cstring>
#include <algorithm>
#include "fake_timekeeping.h"

// A name must be plain digits without a leading zero, so that a process has one name only: "7" may
// be found but "007" may not. The largest number accepted here is 2147483647, and the last row has
// too many digits even for 64 bits, so the parser must notice overflow instead of wrapping round
// to some valid number. -1 stands for every refusal.
TEST(proc_name_to_number, table)
{
	struct {
		const char *name;
		long nr;
	} cases[] = {
		{"0", 0},
		{"1", 1},
		{"32768", 32768},
		{"2147483647", 2147483647},
		{"007", -1},
		{"00", -1},
		{"", -1},
		{"12a", -1},
		{"-1", -1},
		{"self", -1},
		{"4294967294", -1}, // a valid number, but no process has it
		{"4294967295", -1},
		{"4294967296", -1},
		{"99999999999999999999", -1},
	};
	for (auto &c : cases)
		EXPECT_EQ(proc_name_to_number((const unsigned char *)c.name, (unsigned)strlen(c.name)), c.nr) << c.name;
}

namespace {

// Gives an mm a hand-made list of areas and reads the listings through the files' own operations.
// The areas belong to this fixture; the mm only points at them, so they must be unhooked before
// the process that owns the mm is destroyed.
struct MapsTest : ProcPidTest {
	std::vector<struct vm_area_struct *> areas;
	// Appends behind the last area added, whichever mm that one belongs to. A test must therefore
	// add areas in rising address order, and to a single mm until drop_areas has run.
	struct vm_area_struct *add(struct mm_struct *mm, unsigned long start, unsigned long end, u32 flags)
	{
		auto *v = new vm_area_struct{};
		v->vm_mm = mm;
		v->vm_start = start;
		v->vm_end = end;
		v->vm_flags = flags;
		if (!areas.empty()) {
			areas.back()->vm_next = v;
			v->vm_prev = areas.back();
		} else {
			mm->mmap = v;
		}
		areas.push_back(v);
		mm->map_count++;
		return v;
	}
	// Reaches each mm through its areas, so it has to run while those mms still exist. A test that
	// destroys the process itself calls this first.
	void drop_areas()
	{
		for (auto *v : areas) {
			v->vm_mm->mmap = nullptr;
			v->vm_mm->map_count = 0;
			delete v;
		}
		areas.clear();
	}
	void TearDown() override
	{
		drop_areas();
		ProcPidTest::TearDown();
	}
	// Reads a whole seq-file of the task through its open and read.
	std::string read_all(struct task_struct *t, const struct file_operations *fops, size_t chunk = 4096)
	{
		proc_file pf(t);
		EXPECT_EQ(fops->open(pf.inode(), &pf.file), 0);
		std::string out;
		loff_t pos = 0;
		for (;;) {
			ssize_t n = fops->read(&pf.file, io_buf::user((char __user *)user), chunk, &pos);
			EXPECT_GE(n, 0);
			// EXPECT_GE records a failure but carries on, so this check must also stop at an
			// error; otherwise a negative count would be turned into a huge size_t.
			if (n <= 0)
				break;
			out.append((const char *)user, (size_t)n);
		}
		fops->release(pf.inode(), &pf.file);
		return out;
	}
};

// Files reached through /proc/<pid> of a hand-made /proc.
struct ProcDirTest : ProcPidTest {
	// Built after the base SetUp because it needs the current task, and deleted before the base
	// TearDown.
	hand_proc *hp = nullptr;
	std::vector<struct dentry *> held;
	void SetUp() override
	{
		ProcPidTest::SetUp();
		hp = new hand_proc(cur());
	}
	void TearDown() override
	{
		// Entries were kept after the directories they were found in, so going backwards drops
		// each one before its parent, and all of them before the hand-made /proc is deleted.
		for (auto it = held.rbegin(); it != held.rend(); ++it)
			dput(*it);
		delete hp;
		ProcPidTest::TearDown();
	}
	// Takes over the reference that a lookup returned, so the caller must not dput it as well.
	// Null passes through unchanged, which lets a test assert on the result.
	struct dentry *keep(struct dentry *d)
	{
		if (d)
			held.push_back(d);
		return d;
	}
	// Drops t's entries from the hand-made /proc, as its release does.
	void drop_task_entries(struct task_struct *t)
	{
		// This mount lives on the stack and is reachable through init_pid_ns only during the call
		// below. The pointer is cleared before returning so that nothing can follow it later.
		struct vfsmount mnt = {};
		mnt.mnt_root = hp->root;
		init_pid_ns.proc_mnt = &mnt;
		proc_task_dentries_drop(t);
		init_pid_ns.proc_mnt = nullptr;
	}
	struct dentry *dir_of(struct task_struct *t)
	{
		return keep(hp->lookup(hp->root, std::to_string(task_pid_nr(t)).c_str()));
	}
	// Finds /proc/<pid>/<name> in two lookups and keeps both results until TearDown. Null means
	// that either the process directory or the entry was not found.
	struct dentry *entry(struct task_struct *t, const char *name)
	{
		struct dentry *dir = dir_of(t);
		return dir ? keep(hp->lookup(dir, name)) : nullptr;
	}
	// Makes one write at position 0 through a newly opened file. The terminating zero is copied
	// into the user buffer but not counted, so the handler is told of the text alone.
	ssize_t write_text(struct dentry *d, const char *text)
	{
		open_proc f(d);
		loff_t pos = 0;
		strcpy((char *)user, text);
		return f.file.f_op->write(&f.file, const_io_buf::user((const char __user *)user), strlen(text), &pos);
	}
	// Makes a single read of at most 3072 bytes from position 0. A failed read and an empty file
	// both give an empty string, so a test that cares about the difference must pass ret.
	std::string read_text(struct dentry *d, ssize_t *ret = nullptr)
	{
		open_proc f(d);
		loff_t pos = 0;
		ssize_t n = f.file.f_op->read(&f.file, io_buf::user((char __user *)user), 3072, &pos);
		if (ret)
			*ret = n;
		return n > 0 ? std::string((const char *)user, (size_t)n) : std::string();
	}
};

} // namespace

TEST_F(MapsTest, lines_name_heap_and_stack_and_hide_the_guard_page)
{
	struct mm_struct *mm = cur()->addr_space;
	// The second area matches start_brk to brk and is named [heap]. The last area contains
	// start_stack and is named [stack].
	mm->start_brk = 0x10020000;
	mm->brk = 0x10030000;
	mm->start_stack = 0x7ffff000;
	add(mm, 0x10000000, 0x10010000, AREA_READ | AREA_EXEC);
	add(mm, 0x10020000, 0x10030000, AREA_READ | AREA_WRITE);
	// AREA_MAYSHARE alone turns the fourth letter from p to s.
	add(mm, 0x30000000, 0x30001000, AREA_READ | AREA_WRITE | AREA_MAYSHARE);
	// An area that grows down is listed without its lowest page, the guard page, so 0x7ffe0000 is
	// shown as 7ffe1000.
	add(mm, 0x7ffe0000, 0x80000000, AREA_READ | AREA_WRITE | AREA_GROWSDOWN);
	std::string want = "10000000-10010000 r-xp 00000000 00:00 0 \n"
			   "10020000-10030000 rw-p 00000000 00:00 0          [heap]\n"
			   "30000000-30001000 rw-s 00000000 00:00 0 \n"
			   "7ffe1000-80000000 rw-p 00000000 00:00 0          [stack]\n";
	EXPECT_EQ(read_all(cur(), &proc_maps_operations), want);
	// Read in small pieces, the listing resumes after the last whole line.
	EXPECT_EQ(read_all(cur(), &proc_maps_operations, 7), want);
	// The name column is 49.
	EXPECT_EQ(want.find("[heap]") - want.find("10020000"), 49u);
}

TEST_F(MapsTest, a_stack_right_above_another_shows_its_whole_range)
{
	struct mm_struct *mm = cur()->addr_space;
	// With no stack start inside either area, neither line gets the [stack] name.
	mm->start_stack = 0;
	add(mm, 0x7ff00000, 0x7ff10000, AREA_READ | AREA_GROWSDOWN);
	// The lower area loses its first page, so 7ff00000 is shown as 7ff01000. The upper one begins
	// exactly where another area that grows down ends, so it has no guard page to hide and keeps
	// 7ff10000.
	add(mm, 0x7ff10000, 0x7ff20000, AREA_READ | AREA_GROWSDOWN);
	EXPECT_EQ(read_all(cur(), &proc_maps_operations), "7ff01000-7ff10000 r--p 00000000 00:00 0 \n"
							     "7ff10000-7ff20000 r--p 00000000 00:00 0 \n");
}

TEST_F(MapsTest, smaps_adds_the_accounting_lines)
{
	struct mm_struct *mm = cur()->addr_space;
	// The area spans 0x4000 bytes, which is the 16 kB of the Size line. No page is mapped in it,
	// so every count taken from the page table is 0.
	add(mm, 0x10000000, 0x10004000, AREA_READ);
	std::string s = read_all(cur(), &proc_smaps_operations);
	EXPECT_EQ(s, "10000000-10004000 r--p 00000000 00:00 0 \n"
		     "Size:                 16 kB\nRss:                   0 kB\nPss:                   0 kB\n"
		     "Shared_Clean:          0 kB\nShared_Dirty:          0 kB\nPrivate_Clean:         0 kB\n"
		     "Private_Dirty:         0 kB\nReferenced:            0 kB\nSwap:                  0 kB\n"
		     "KernelPageSize:        4 kB\nMMUPageSize:           4 kB\n");
}

TEST_F(MapsTest, another_users_maps_are_empty)
{
	test_process *other = make_other();
	add(other->task->addr_space, 0x10000000, 0x10010000, AREA_READ);
	// The refusal shows as an empty listing, not as an error: read_all also checks that the open
	// gives 0 and that no read is negative.
	EXPECT_EQ(read_all(other->task, &proc_maps_operations), "");
	// The same user's process is listed.
	own_ids(other->task);
	EXPECT_EQ(read_all(other->task, &proc_maps_operations), "10000000-10010000 r--p 00000000 00:00 0 \n");
	// drop_areas writes to the other process's mm, so it must come before destroy_process.
	drop_areas();
	destroy_process(other);
}

TEST_F(ProcPidTest, ptrace_access_follows_ids_dumpability_and_the_capability)
{
	test_process *other = make_other();
	struct task_struct *t = other->task;
	EXPECT_EQ(ptrace_access_allowed(cur(), PTRACE_MODE_ATTACH), 1) << "a task may inspect itself";
	EXPECT_EQ(ptrace_access_allowed(t, PTRACE_MODE_READ), 0) << "another user's process";
	own_ids(t);
	EXPECT_EQ(ptrace_access_allowed(t, PTRACE_MODE_READ), 1) << "the same user";
	// From here the ids still match, so only the dumpable setting can cause the refusal that
	// follows.
	mm_dumpable_set(t->addr_space, SUID_DUMP_DISABLE);
	EXPECT_EQ(ptrace_access_allowed(t, PTRACE_MODE_READ), 0) << "after a change of credentials";
	// Credentials are changed on a prepared copy that commit_creds then installs. The capability
	// lets the caller in although the process is still not dumpable.
	struct cred *c = prepare_creds();
	cap_raise(c->cap_effective, CAP_SYS_PTRACE);
	ASSERT_EQ(commit_creds(c), 0);
	EXPECT_EQ(ptrace_access_allowed(t, PTRACE_MODE_READ), 1) << "with CAP_SYS_PTRACE";
	destroy_process(other);
}

TEST_F(ProcDirTest, environ_mem_and_pagemap_of_another_user_are_refused)
{
	test_process *other = make_other();
	struct dentry *environ = entry(other->task, "environ");
	struct dentry *mem = entry(other->task, "mem");
	struct dentry *pagemap = entry(other->task, "pagemap");
	// The lookups themselves succeed for another user's process; the refusal comes at the read.
	// The error differs by file: environ and mem give -ESRCH, pagemap gives -EACCES.
	ASSERT_TRUE(environ && mem && pagemap);
	ssize_t ret;
	read_text(environ, &ret);
	EXPECT_EQ(ret, -ESRCH);
	read_text(mem, &ret);
	EXPECT_EQ(ret, -ESRCH);
	read_text(pagemap, &ret);
	EXPECT_EQ(ret, -EACCES);
	// Even for the same user, mem needs the caller to be the tracer.
	own_ids(other->task);
	read_text(mem, &ret);
	EXPECT_EQ(ret, -ESRCH);
	{
		open_proc f(pagemap);
		loff_t pos = 0;
		// pagemap holds eight bytes for each page, so a length of 12 and a position of 4 are both
		// refused because they would split a word. A read of no bytes is valid and returns 0.
		EXPECT_EQ(f.file.f_op->read(&f.file, io_buf::user((char __user *)user), 12, &pos), -EINVAL);
		pos = 4;
		EXPECT_EQ(f.file.f_op->read(&f.file, io_buf::user((char __user *)user), 8, &pos), -EINVAL);
		pos = 0;
		EXPECT_EQ(f.file.f_op->read(&f.file, io_buf::user((char __user *)user), 0, &pos), 0);
	}
	destroy_process(other);
}

TEST_F(ProcDirTest, directories_have_their_link_counts_and_tables)
{
	struct dentry *dir = dir_of(cur());
	ASSERT_TRUE(dir);
	// By Unix custom a directory has two links and one more for each subdirectory, so 7 means five
	// of them, and the 5 of the thread's directory below means three.
	EXPECT_EQ(dir->d_inode->i_nlink, 7u);
	EXPECT_EQ(dir->d_inode->i_mode, S_IFDIR | 0555);
	EXPECT_TRUE(dir->d_inode->i_flags & INODE_IMMUTABLE);
	struct dentry *task = keep(hp->lookup(dir, "task"));
	ASSERT_TRUE(task);
	// The first thread has the same number as its process, so the same name is looked up again
	// under task.
	struct dentry *thread = keep(hp->lookup(task, std::to_string(task_pid_nr(cur())).c_str()));
	ASSERT_TRUE(thread);
	EXPECT_EQ(thread->d_inode->i_nlink, 5u);
	int err;
	// These names exist for a process but not for a single thread, so the two directories must be
	// filled from different tables.
	for (const char *name : {"times", "fault_notify", "mountstats", "coredump_filter", "net", "task"}) {
		EXPECT_EQ(hp->lookup(thread, name, &err), nullptr) << name;
		EXPECT_EQ(err, -ENOENT) << name;
	}
	struct dentry *times = entry(cur(), "times");
	ASSERT_TRUE(times);
	EXPECT_EQ(times->d_inode->i_mode, S_IFREG | 0600);
	EXPECT_EQ(hp->lookup(dir, "nothing", &err), nullptr);
	EXPECT_EQ(err, -ENOENT);
	// proc_name_to_number gives -1 for each of these, so neither the root nor a task directory may
	// find anything under them.
	for (const char *name : {"007", "4294967296", "4294967295", "x"}) {
		EXPECT_EQ(hp->lookup(hp->root, name, &err), nullptr) << name;
		EXPECT_EQ(err, -ENOENT) << name;
		EXPECT_EQ(hp->lookup(task, name, &err), nullptr) << name;
		EXPECT_EQ(err, -ENOENT) << name;
	}
	// Another process's thread is not in this process's task directory.
	test_process *other = make_other();
	// The other process is alive and its number is well formed, so the lookup can fail only
	// because it belongs to a different thread group.
	EXPECT_EQ(hp->lookup(task, std::to_string(task_pid_nr(other->task)).c_str(), &err), nullptr);
	EXPECT_EQ(err, -ENOENT);
	destroy_process(other);
}

TEST_F(ProcDirTest, a_gone_process_fails_its_reads_and_revalidation)
{
	test_process *other = make_other();
	struct dentry *status = entry(other->task, "status");
	ASSERT_TRUE(status);
	// The file is opened while the process still exists, so the read below tests an open file that
	// has outlived its process.
	open_proc f(status);
	struct dentry *dir = status->d_parent;
	// The number is read now because the task can't be used after destroy_process.
	s32 nr = task_pid_nr(other->task);
	destroy_process(other);
	loff_t pos = 0;
	EXPECT_EQ(f.file.f_op->read(&f.file, io_buf::user((char __user *)user), 64, &pos), -ESRCH);
	// A revalidation result of 0 says that the cached entry no longer holds, and d_delete giving 1
	// says that it should not stay cached once unused. Together they keep a later process with the
	// same number from getting this directory.
	EXPECT_EQ(dir->d_op->d_revalidate(dir, nullptr), 0);
	EXPECT_EQ(dir->d_op->d_delete(dir), 1);
	int err;
	EXPECT_EQ(hp->lookup(hp->root, std::to_string(nr).c_str(), &err), nullptr);
	EXPECT_EQ(err, -ENOENT);
}

TEST_F(ProcDirTest, oom_adj_range_and_lowering)
{
	struct dentry *d = entry(cur(), "oom_adj");
	ASSERT_TRUE(d);
	auto write = [&](const char *text) { return write_text(d, text); };
	EXPECT_EQ(write("5\n"), 2);
	EXPECT_EQ(cur()->group_signals->oom_adj, 5);
	// The accepted range is -17 to 15, so 16 and -18 are the first values outside it on either
	// side. Text without a number, blanks included, gives the same error.
	EXPECT_EQ(write("16"), -EINVAL);
	EXPECT_EQ(write("-18"), -EINVAL);
	EXPECT_EQ(write("x"), -EINVAL);
	EXPECT_EQ(write("  "), -EINVAL);
	// Raising the value needs no capability. It also sets up the next write, because -16 counts as
	// lowering when compared with 15.
	EXPECT_EQ(write("15"), 2);
	EXPECT_EQ(write("-16"), -EACCES) << "lowering needs CAP_SYS_RESOURCE";
	struct cred *c = prepare_creds();
	cap_raise(c->cap_effective, CAP_SYS_RESOURCE);
	ASSERT_EQ(commit_creds(c), 0);
	EXPECT_EQ(write("-17"), 3);
	EXPECT_EQ(cur()->group_signals->oom_adj, -17);
	EXPECT_EQ(read_text(d), "-17\n");
}

TEST_F(ProcDirTest, coredump_filter_sets_and_shows_seven_bits)
{
	struct dentry *d = entry(cur(), "coredump_filter");
	ASSERT_TRUE(d);
	struct mm_struct *mm = cur()->addr_space;
	mm->dump_flags = 0x1; // the dumpable bit stays
	EXPECT_EQ(write_text(d, "0x1ff\n"), 6);
	// The low seven bits of 0x1ff are 0x7f, which are stored two places up as 0x1fc; with the old
	// bit 0 the word becomes 0x1fd. The two bits above the seven are dropped without an error.
	EXPECT_EQ(mm->dump_flags, 0x1u | (0x7fu << 2));
	EXPECT_EQ(write_text(d, "zz"), -EINVAL);
	EXPECT_EQ(write_text(d, "0x5"), 3);
	// The stored word is now 0x5 << 2 | 0x1, which is 0x15. The reader shifts it back and leaves
	// out the low bits, so the text is the value that was written.
	EXPECT_EQ(read_text(d), "00000005\n");
}

TEST_F(ProcDirTest, limits_lines_show_unlimited_and_units)
{
	struct task_struct *t = cur();
	t->group_signals->rlimits[RLIMIT_NOFILE] = {1024, 4096};
	t->group_signals->rlimits[RLIMIT_CPU] = {RLIM_INFINITY, RLIM_INFINITY};
	t->group_signals->rlimits[RLIMIT_NICE] = {0, 0};
	struct dentry *d = entry(t, "limits");
	ASSERT_TRUE(d);
	// The whole table has 17 lines of at most 79 bytes, about 1.3 kB, so the single read of
	// read_text gets all of it.
	std::string s = read_text(d);
	EXPECT_EQ(s.substr(0, s.find('\n') + 1),
		  "Limit                     Soft Limit           Hard Limit           Units     \n");
	EXPECT_NE(s.find("\nMax cpu time              unlimited            unlimited            seconds   \n"),
		  std::string::npos);
	EXPECT_NE(s.find("\nMax open files            1024                 4096                 files     \n"),
		  std::string::npos);
	// The nice limit has no unit, so its line ends after the padded hard limit and the units
	// column is left out, not filled with blanks.
	EXPECT_NE(s.find("\nMax nice priority         0                    0                    \n"), std::string::npos);
	// One heading line and 16 limits.
	EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 17);
}

// ---- the router's files --------------------------------------------------

TEST_F(ProcPidTest, times_are_read_whole_every_time_and_written_by_the_administrator)
{
	proc_file pf(cur());
	loff_t pos = 0;
	auto write = [&](const char *text) {
		strcpy((char *)user, text);
		return proc_times_write(&pf.file, const_io_buf::user((const char __user *)user), strlen(text), &pos);
	};
	EXPECT_EQ(write("100 200"), 7);
	EXPECT_EQ(cur()->acct.utime, 100u);
	EXPECT_EQ(cur()->acct.stime, 200u);
	// The 0x prefix selects base 16, so this stores 16, and the read below shows it in decimal.
	EXPECT_EQ(write("0x10"), 4);
	EXPECT_EQ(cur()->acct.utime, 16u);
	EXPECT_EQ(cur()->acct.stime, 200u) << "one number leaves the system time";
	EXPECT_EQ(write("abc"), -EIO);
	// A reader gets the text once, then the end of the file.
	ASSERT_EQ(proc_times_read(&pf.file, io_buf::user((char __user *)user), 64, &pos), 6);
	// The text is the two times with one space and no newline, which makes six characters.
	EXPECT_EQ(std::string((const char *)user, 6), "16 200");
	EXPECT_EQ(proc_times_read(&pf.file, io_buf::user((char __user *)user), 64, &pos), 0);
	// The right is taken away last, since the writes above need it. The final check shows that the
	// refused write left the old time in place.
	struct cred *c = prepare_creds();
	cap_lower(c->cap_effective, CAP_SYS_ADMIN);
	ASSERT_EQ(commit_creds(c), 0);
	EXPECT_EQ(write("1 2"), -EPERM);
	EXPECT_EQ(cur()->acct.utime, 16u);
}

TEST_F(ProcPidTest, fault_notify_takes_a_number_and_refuses_text_without_one)
{
	proc_file pf(cur());
	loff_t pos = 0;
	auto write = [&](const char *text) {
		strcpy((char *)user, text);
		return proc_fault_notify_write(&pf.file, const_io_buf::user((const char __user *)user), strlen(text), &pos);
	};
	// The count is 6, for the five characters of the number and its newline, so the write stops
	// there and "rest" is not consumed. The number 0x101 ends up stored as 1.
	EXPECT_EQ(write("0x101\nrest"), 6);
	EXPECT_EQ(cur()->inherited.fault_notify, 1u);
	ASSERT_EQ(proc_fault_notify_read(&pf.file, io_buf::user((char __user *)user), 64, &pos), 2);
	EXPECT_EQ(std::string((const char *)user, 2), "1\n");
	EXPECT_EQ(proc_fault_notify_read(&pf.file, io_buf::user((char __user *)user), 64, &pos), 0);
	EXPECT_EQ(write("none"), -EIO);
	EXPECT_EQ(cur()->inherited.fault_notify, 1u) << "a refused write changes nothing";
}

TEST_F(ProcPidTest, exiting_bays_sets_and_clears_bits_of_the_system_page)
{
	u8 page[16] = {};
	// The global now points at a local array, so it has to be reset before the test returns.
	syspage = page;
	mutex_init(&syspage_exiting_bays_mutex, "&syspage_exiting_bays_mutex");
	loff_t pos = 0;
	auto write = [&](const char *text) {
		strcpy((char *)user, text);
		return exiting_bays_write(nullptr, const_io_buf::user((const char __user *)user), strlen(text), &pos);
	};
	auto read = [&]() {
		loff_t p = 0;
		ssize_t n = exiting_bays_read(nullptr, io_buf::user((char __user *)user), 64, &p);
		return std::string((const char *)user, n > 0 ? (size_t)n : 0);
	};
	// Bit 7 of the number chooses between setting and clearing, and the bits below it give the
	// bay, counted from 1. 0x81 sets bay 1, which is bit 0, so the mask reads 1.
	EXPECT_EQ(write("0x81"), 4);
	EXPECT_EQ(read(), "1\n");
	// Decimal 130 is 0x82, which sets bay 2: bit 1 joins bit 0 and the mask becomes 3.
	EXPECT_EQ(write("130\n"), 4);
	EXPECT_EQ(read(), "3\n");
	// Without bit 7 the bay is cleared, so 1 takes bit 0 out of 3 and leaves 2.
	EXPECT_EQ(write("1"), 1);
	EXPECT_EQ(read(), "2\n");
	EXPECT_EQ(write("none"), -EIO);
	EXPECT_EQ(read(), "2\n");
	struct cred *c = prepare_creds();
	cap_lower(c->cap_effective, CAP_SYS_ADMIN);
	ASSERT_EQ(commit_creds(c), 0);
	EXPECT_EQ(write("0x82"), -EPERM);
	EXPECT_EQ(page[SYSPAGE_OFF_EXITING_BAYS], 2u);
	syspage = nullptr;
	// The capability is given back so that -EPERM can't hide the result for the absent page.
	c = prepare_creds();
	cap_raise(c->cap_effective, CAP_SYS_ADMIN);
	ASSERT_EQ(commit_creds(c), 0);
	EXPECT_EQ(write("0x81"), -ENODEV) << "no system page: nothing was set";
}

// ---- listings and the flush at release ------------------------------------

namespace {
// Collects the names that a directory listing reports. The limit makes it refuse a name part way,
// as a full user buffer would, so a test can check that the next call goes on from the right
// position.
struct names_seen {
	std::vector<std::string> names;
	size_t limit = ~size_t(0);
	static int fill(void *state, const char *name, int len, loff_t, u64 ino, unsigned int)
	{
		auto *s = (names_seen *)state;
		// A nonzero result tells the listing to stop, and the refused name is not recorded. An
		// inode number of 0 is refused too, so a listing that reports one comes out short and
		// fails its checks.
		if (s->names.size() >= s->limit || !ino)
			return -EINVAL;
		s->names.emplace_back(name, (size_t)len);
		return 0;
	}
};
} // namespace

TEST_F(ProcDirTest, a_process_directory_lists_its_rows_and_resumes_after_a_refusal)
{
	struct dentry *dir = dir_of(cur());
	ASSERT_TRUE(dir);
	struct file f = {};
	f.f_path.dentry = dir;
	names_seen all;
	ASSERT_EQ(dir->d_inode->i_fop->readdir(&f, &all, names_seen::fill), 0);
	// The two dot entries are followed by 33 rows of the table, so the last row has index 34.
	ASSERT_EQ(all.names.size(), 35u);
	EXPECT_EQ(all.names[0], ".");
	EXPECT_EQ(all.names[1], "..");
	EXPECT_EQ(all.names[2], "task");
	EXPECT_EQ(all.names[34], "coredump_filter");
	// Five names, then the rest from where it stopped.
	struct file g = {};
	g.f_path.dentry = dir;
	names_seen first;
	first.limit = 5;
	ASSERT_EQ(dir->d_inode->i_fop->readdir(&g, &first, names_seen::fill), 0);
	// Positions 0 to 4 were taken and the sixth name was refused, so the position must stay at 5.
	// Moving past a refused name would lose it, and the comparison of the joined lists below would
	// fail.
	EXPECT_EQ(g.f_pos, 5);
	names_seen rest;
	ASSERT_EQ(dir->d_inode->i_fop->readdir(&g, &rest, names_seen::fill), 0);
	first.names.insert(first.names.end(), rest.names.begin(), rest.names.end());
	EXPECT_EQ(first.names, all.names);
}

TEST_F(ProcDirTest, the_root_lists_self_and_processes_and_ends_at_33025)
{
	// With this process and the caller's there are at least two to list, so a limit of "self" and
	// one process is sure to refuse another.
	test_process *other = make_other();
	struct file f = {};
	f.f_path.dentry = hp->root;
	// The processes' part of the root starts here: "self" is at 256, and a process is at its
	// number plus 257.
	f.f_pos = 256;
	names_seen first;
	first.limit = 2;
	ASSERT_EQ(proc_root_pids_readdir(&f, &first, names_seen::fill), 0);
	ASSERT_EQ(first.names.size(), 2u);
	EXPECT_EQ(first.names[0], "self");
	loff_t stopped = f.f_pos;
	names_seen rest;
	ASSERT_EQ(proc_root_pids_readdir(&f, &rest, names_seen::fill), 0);
	// The end lies at 32768 + 257, past the position of any process number up to 32767.
	EXPECT_EQ(f.f_pos, 33025);
	ASSERT_FALSE(rest.names.empty());
	EXPECT_EQ(stopped, std::stol(rest.names[0]) + 257) << "the refused process comes again";
	std::vector<std::string> all = first.names;
	all.insert(all.end(), rest.names.begin(), rest.names.end());
	EXPECT_NE(std::find(all.begin(), all.end(), std::to_string(task_pid_nr(cur()))), all.end());
	EXPECT_NE(std::find(all.begin(), all.end(), std::to_string(task_pid_nr(other->task))), all.end());
	names_seen none;
	// f is already at the end, so another call reports nothing and still succeeds.
	EXPECT_EQ(proc_root_pids_readdir(&f, &none, names_seen::fill), 0);
	EXPECT_TRUE(none.names.empty());
	// "self" names the caller's process.
	struct dentry *self = keep(hp->lookup(hp->root, "self"));
	ASSERT_TRUE(self);
	EXPECT_EQ(self->d_inode->i_mode, S_IFLNK | 0777);
	// readlink returns the length and is not relied on to add a terminating zero, so the text is
	// compared by its size.
	ASSERT_EQ(self->d_inode->i_op->readlink(self, (char __user *)user, 64),
		  (int)std::to_string(task_pid_nr(cur())).size());
	EXPECT_EQ(std::string((const char *)user, std::to_string(task_pid_nr(cur())).size()),
		  std::to_string(task_pid_nr(cur())));
	destroy_process(other);
}

TEST_F(ProcDirTest, a_released_task_leaves_the_dentry_cache)
{
	test_process *other = make_other();
	if (task_pid_nr(other->task) == 1)
		GTEST_SKIP() << "the first process takes the mount with it";
	std::string name = std::to_string(task_pid_nr(other->task));
	// These three references are released by hand below instead of through keep. Holding them over
	// the drop keeps dir valid, so its flags can still be read after it has left the cache.
	struct dentry *dir = hp->lookup(hp->root, name.c_str());
	ASSERT_TRUE(dir);
	struct dentry *task = hp->lookup(dir, "task");
	struct dentry *thread = task ? hp->lookup(task, name.c_str()) : nullptr;
	ASSERT_TRUE(thread);
	drop_task_entries(other->task);
	// The name is hashed with the dentry cache's own function, since a lookup with a different
	// hash would miss even an entry that is still cached.
	struct hashed_name q = {dentry_name_hash((const unsigned char *)name.c_str(), (u32)name.size()),
				(u32)name.size(), (const unsigned char *)name.c_str()};
	EXPECT_EQ(d_lookup(hp->root, &q), nullptr);
	EXPECT_TRUE(dir->d_flags & DENTRY_UNHASHED);
	dput(thread);
	dput(task);
	dput(dir);
	destroy_process(other);
}

// The release drops only what /proc made: a pid no directory was made for
// is left unmarked, and a directory a listing of the root made is marked
// and dropped like one a lookup made.
TEST_F(ProcDirTest, a_directory_made_by_a_listing_is_dropped_and_an_unseen_pid_is_unmarked)
{
	test_process *other = make_other();
	if (task_pid_nr(other->task) == 1)
		GTEST_SKIP() << "the first process takes the mount with it";
	struct pid *pid = other->task->pid_links[PIDTYPE_PID].pid;
	// Nothing has looked the process up yet, so no directory is recorded for its pid.
	EXPECT_EQ(pid->proc_dirs, 0u);
	std::string name = std::to_string(task_pid_nr(other->task));
	struct hashed_name q = {dentry_name_hash((const unsigned char *)name.c_str(), (u32)name.size()),
				(u32)name.size(), (const unsigned char *)name.c_str()};
	struct file f = {};
	f.f_path.dentry = hp->root;
	f.f_pos = 256; // the processes' part of the root
	names_seen all;
	ASSERT_EQ(proc_root_pids_readdir(&f, &all, names_seen::fill), 0);
	ASSERT_NE(std::find(all.names.begin(), all.names.end(), name), all.names.end());
	EXPECT_EQ(pid->proc_dirs, 1u);
	struct dentry *cached = d_lookup(hp->root, &q);
	ASSERT_TRUE(cached) << "the listing leaves the directory in the cache";
	// d_lookup returned a counted reference, which has to go back before the drop is tested.
	dput(cached);
	drop_task_entries(other->task);
	EXPECT_EQ(d_lookup(hp->root, &q), nullptr);
	destroy_process(other);
}

// Another thread leaves its entry under its leader's task directory; the
// leader's own directory stays.
TEST_F(ProcDirTest, a_released_thread_leaves_its_leaders_task_directory)
{
	test_process *other = make_other();
	test_process *thread = make_other();
	if (task_pid_nr(other->task) == 1)
		GTEST_SKIP() << "the first process takes the mount with it";
	// There is no real second thread: a separate process is joined to the other's group by setting
	// its leader and group id and linking it into the thread list.
	thread->task->thread_group_leader = other->task;
	thread->task->group_id = other->task->group_id;
	list_add_tail(&thread->task->thread_link, &other->task->thread_link);
	struct dentry *dir = dir_of(other->task);
	struct dentry *task = entry(other->task, "task");
	struct dentry *tid = task ? keep(hp->lookup(task, std::to_string(task_pid_nr(thread->task)).c_str())) : nullptr;
	ASSERT_TRUE(dir && tid);
	drop_task_entries(thread->task);
	// Only the thread's own entry leaves the cache. The task directory and the process directory
	// above it still serve the leader, so they must stay hashed.
	EXPECT_TRUE(tid->d_flags & DENTRY_UNHASHED);
	EXPECT_FALSE(task->d_flags & DENTRY_UNHASHED);
	EXPECT_FALSE(dir->d_flags & DENTRY_UNHASHED);
	// The thread is unlinked and made its own leader again before the two are destroyed one by
	// one, so neither teardown meets the other through the list or the leader pointer.
	list_del_init(&thread->task->thread_link);
	thread->task->thread_group_leader = thread->task;
	destroy_process(thread);
	destroy_process(other);
}

TEST_F(ProcDirTest, clear_refs_takes_one_two_or_three)
{
	struct dentry *d = entry(cur(), "clear_refs");
	ASSERT_TRUE(d);
	// The file can be written but not read, as it only triggers an action.
	EXPECT_EQ(d->d_inode->i_mode, S_IFREG | 0200);
	// The whole text must be one number from 1 to 3. A trailing letter spoils it, while the blanks
	// and the newline in the good values below are accepted and counted in the result.
	for (const char *bad : {"0", "4", "abc", "1x", ""})
		EXPECT_EQ(write_text(d, bad), -EINVAL) << bad;
	for (const char *good : {"1", "2\n", " 3 "})
		EXPECT_EQ(write_text(d, good), (ssize_t)strlen(good)) << good;
}

// One page table under an anonymous area: a young dirty page, a swapped
// page, an empty entry and a young clean page; the table's fifth entry is
// past the area.
TEST_F(ProcDirTest, smaps_pagemap_and_clear_refs_read_the_page_table)
{
	struct mm_struct *mm = cur()->addr_space;
	struct vm_area_struct vma = {};
	vma.vm_mm = mm;
	vma.vm_start = 0x10000000;
	vma.vm_end = 0x10004000;
	vma.vm_flags = AREA_READ | AREA_WRITE;
	mm->mmap = &vma;
	mm->map_count = 1;
	// The directory entry below stores the table's address itself, so the table has to be aligned
	// to a page.
	auto *table = (pte_t *)std::aligned_alloc(PAGE_SIZE, PAGE_SIZE);
	memset(table, 0, PAGE_SIZE);
	const u32 swapped = swap_value_make(1, 7);
	table[0] = pfn_pte(0x123, _PAGE_PRESENT | _PAGE_ACCESSED | _PAGE_DIRTY);
	table[1] = swap_value_pte(swapped);
	table[3] = pfn_pte(0x456, _PAGE_PRESENT | _PAGE_ACCESSED);
	table[4] = pfn_pte(0x789, _PAGE_PRESENT);
	// 0x10000000 is the first address that its directory entry covers, so table[0] to table[3]
	// belong to the four pages of the area and table[4] to the page just after it.
	pgd_t *slot = (pgd_t *)mm->pgd + pgd_index(0x10000000);
	*slot = (pgd_t)table;

	std::string smaps = read_text(entry(cur(), "smaps"));
	// Pages 0 and 3 are present, which gives 8 kB of Rss, and both are young, which gives the same
	// for Referenced. Page 0 is the dirty one, page 3 the clean one, and page 1 is the 4 kB of
	// Swap. No page is shared, so Pss equals Rss.
	for (const char *line : {"Rss:                   8 kB", "Pss:                   8 kB", "Private_Clean:         4 kB",
				 "Private_Dirty:         4 kB", "Referenced:            8 kB", "Swap:                  4 kB"})
		EXPECT_NE(smaps.find(line), std::string::npos) << line << " in\n" << smaps;

	{
		open_proc f(entry(cur(), "pagemap"));
		u64 got[5];
		// Each page has an eight-byte word at its page number times eight: 0x10000000 is page
		// 0x10000, so the read starts at 0x80000.
		loff_t pos = (0x10000000 >> PAGE_SHIFT) * 8;
		ASSERT_EQ(f.file.f_op->read(&f.file, io_buf::kernel(got), sizeof(got), &pos), (ssize_t)sizeof(got));
		// A word carries the page shift from bit 55 up, bit 63 for a present page and bit 62 for a
		// swapped one. The frame number or the swap value is in the low bits.
		const u64 shift = (u64)PAGE_SHIFT << 55;
		EXPECT_EQ(got[0], 0x123 | shift | 1ull << 63);
		EXPECT_EQ(got[1], swapped | shift | 1ull << 62);
		EXPECT_EQ(got[2], 0u) << "in the area, not present";
		EXPECT_EQ(got[3], 0x456 | shift | 1ull << 63);
		// table[4] does hold a present page, but no area covers it, so its frame number 0x789 must
		// not be reported.
		EXPECT_EQ(got[4], shift) << "past the area";
		// A directory entry without a table reads as not present.
		pos = (0x20000000 >> PAGE_SHIFT) * 8;
		ASSERT_EQ(f.file.f_op->read(&f.file, io_buf::kernel(got), 16, &pos), 16);
		EXPECT_EQ(got[0], shift);
		EXPECT_EQ(got[1], shift);
	}

	EXPECT_EQ(write_text(entry(cur(), "clear_refs"), "1"), 1);
	// Clearing takes away only the accessed bit. The dirty bit must survive, or changed data could
	// be taken for clean, and the swap entry must stay as it was because it is not a present page
	// whose bits can be edited.
	EXPECT_FALSE(pte_young(table[0]) || pte_young(table[3]));
	EXPECT_TRUE(pte_dirty(table[0]));
	EXPECT_EQ(table[1], swap_value_pte(swapped));
	smaps = read_text(entry(cur(), "smaps"));
	EXPECT_NE(smaps.find("Referenced:            0 kB"), std::string::npos) << smaps;

	*slot = 0;
	// The directory entry is cleared first, so the mm never points at a freed table. The area is a
	// local and is unhooked for the same reason.
	std::free(table);
	mm->mmap = nullptr;
	mm->map_count = 0;
}

TEST_F(ProcDirTest, mem_reads_the_callers_own_memory_until_it_runs_another_program)
{
	struct dentry *d = entry(cur(), "mem");
	ASSERT_TRUE(d);
	static const char secret[] = "the process's own bytes";
	open_proc f(d);
	// The position in this file is the address itself, so reading at the array's address returns
	// the array.
	loff_t pos = (loff_t)(unsigned long)secret;
	ASSERT_EQ(f.file.f_op->read(&f.file, io_buf::user((char __user *)user), sizeof(secret), &pos), (ssize_t)sizeof(secret));
	EXPECT_STREQ((const char *)user, secret);
	EXPECT_EQ(pos, (loff_t)(unsigned long)secret + (loff_t)sizeof(secret));
	// The file was opened before the id changed, so the same read must now fail: the open was
	// granted for the earlier program. The id is set back afterwards.
	cur()->exec_ids[1]++;
	pos = (loff_t)(unsigned long)secret;
	EXPECT_EQ(f.file.f_op->read(&f.file, io_buf::user((char __user *)user), sizeof(secret), &pos), -EIO);
	cur()->exec_ids[1]--;
	// A seek to a high address is a position, not an error number.
	int marks = fake_tk.never_error_marks;
	// With its top bit set, this position would be negative as a signed 32-bit result. The counter
	// shows that the seek marked its result once as not being an error.
	EXPECT_EQ(f.file.f_op->llseek(&f.file, (loff_t)0xc0000000u, 0), (loff_t)0xc0000000u);
	EXPECT_EQ(fake_tk.never_error_marks, marks + 1);
	// Mode 1 adds to the current position, so 0xc0000000 becomes 0xc0000010. Mode 2 is refused,
	// because the file has no end to count from.
	EXPECT_EQ(f.file.f_op->llseek(&f.file, 0x10, 1), (loff_t)0xc0000010u);
	EXPECT_EQ(f.file.f_op->llseek(&f.file, 0, 2), -EINVAL);
}

TEST_F(ProcDirTest, cmdline_runs_on_into_the_environment_when_the_arguments_were_overwritten)
{
	static char args[] = {'a', 'b', 'c', 'd'}; // no terminating zero left
	static char env[] = "XYZ\0more";
	struct mm_struct *mm = cur()->addr_space;
	mm->arg_start = (unsigned long)args;
	mm->arg_end = (unsigned long)args + sizeof(args);
	mm->env_start = (unsigned long)env;
	mm->env_end = (unsigned long)env + sizeof(env);
	struct dentry *d = entry(cur(), "cmdline");
	ASSERT_TRUE(d);
	// The last argument byte is not 0, so the text runs on into the environment and ends at the
	// first zero there: "abcd" and "XYZ" are joined and "more" is left out.
	EXPECT_EQ(read_text(d), "abcdXYZ");
	static char whole[] = "prog\0arg\0";
	mm->arg_start = (unsigned long)whole;
	// The array's size counts the literal's own closing zero, so one is taken off. The range then
	// ends with the zero after "arg", and all nine bytes come back, inner zeros included.
	mm->arg_end = (unsigned long)whole + sizeof(whole) - 1;
	EXPECT_EQ(read_text(d), std::string("prog\0arg\0", 9));
	static char cut[] = {'p', '\0', 'x'}; // the last byte is not 0, but a 0 comes before
	mm->arg_start = (unsigned long)cut;
	mm->arg_end = (unsigned long)cut + sizeof(cut);
	// The text is cut at the first zero inside the arguments, and the environment is not used.
	EXPECT_EQ(read_text(d), "p");
	mm->arg_start = mm->arg_end = mm->env_start = mm->env_end = 0;
}

TEST_F(ProcDirTest, links_need_read_access_and_show_their_target)
{
	struct dentry *cwd = entry(cur(), "cwd");
	struct dentry *exe = entry(cur(), "exe");
	ASSERT_TRUE(cwd && exe);
	EXPECT_EQ(cwd->d_inode->i_mode, S_IFLNK | 0777);
	EXPECT_EQ(cwd->d_inode->i_size, 64);
	int n = cwd->d_inode->i_op->readlink(cwd, (char __user *)user, 64);
	// The link's inode always gives a size of 64, whatever the target's length; the real length is
	// what readlink returns, here 1 for "/".
	ASSERT_EQ(n, 1);
	EXPECT_EQ(((const char *)user)[0], '/');
	EXPECT_EQ(exe->d_inode->i_op->readlink(exe, (char __user *)user, 64), -ENOENT) << "no executable file";
	test_process *other = make_other();
	struct dentry *ocwd = entry(other->task, "cwd");
	// Another user's link can be looked up, but both reading its target and following it are
	// refused.
	ASSERT_TRUE(ocwd);
	EXPECT_EQ(ocwd->d_inode->i_op->readlink(ocwd, (char __user *)user, 64), -EACCES);
	struct lookup_data ld = {};
	EXPECT_EQ(ocwd->d_inode->i_op->follow_link(ocwd, &ld), ERR_PTR(-EACCES));
	destroy_process(other);
}

// ---- /proc/<pid>/ns ----------------------------------------------------

TEST_F(ProcDirTest, the_ns_directory_lists_net_then_mnt_and_refuses_other_names)
{
	struct dentry *ns = entry(cur(), "ns");
	ASSERT_TRUE(ns);
	EXPECT_EQ(ns->d_inode->i_mode, S_IFDIR | 0511);
	struct file f = {};
	f.f_path.dentry = ns;
	names_seen all;
	// This listing returns 1 once it has reported every name and 0 when a name was refused, unlike
	// the process directory's, which returns 0 in both cases.
	EXPECT_EQ(ns->d_inode->i_fop->readdir(&f, &all, names_seen::fill), 1);
	EXPECT_EQ(all.names, (std::vector<std::string>{".", "..", "net", "mnt"}));
	// A refused report ends the call with 0; the next one goes on from there.
	struct file g = {};
	g.f_path.dentry = ns;
	names_seen first;
	// The limit takes the dots and "net", so the next call must begin with the refused "mnt".
	first.limit = 3;
	EXPECT_EQ(ns->d_inode->i_fop->readdir(&g, &first, names_seen::fill), 0);
	names_seen rest;
	EXPECT_EQ(ns->d_inode->i_fop->readdir(&g, &rest, names_seen::fill), 1);
	EXPECT_EQ(rest.names, (std::vector<std::string>{"mnt"}));

	struct dentry *net = keep(hp->lookup(ns, "net"));
	ASSERT_TRUE(net);
	EXPECT_EQ(net->d_inode->i_mode, S_IFREG | 0400);
	EXPECT_EQ(net->d_inode->i_fop, &ns_file_fops);
	EXPECT_EQ(PROC_I(net->d_inode)->ns_ops, &netns_operations);
	EXPECT_EQ(PROC_I(net->d_inode)->ns, cur()->namespaces->net_ns);
	struct dentry *mnt = keep(hp->lookup(ns, "mnt"));
	ASSERT_TRUE(mnt);
	EXPECT_EQ(PROC_I(mnt->d_inode)->ns, cur()->namespaces->mnt_ns);
	// Neither read nor seek.
	EXPECT_EQ(ns_file_fops.read, nullptr);
	struct file nf = {};
	EXPECT_EQ(ns_file_fops.llseek(&nf, 0, 0), -ESPIPE);

	int err;
	// The shortened and lengthened names check that the whole name is compared, not just a common
	// start. An unknown name gives -EPERM here, where the other directories give -ENOENT.
	for (const char *name : {"ipc", "ne", "nett", "mn"}) {
		EXPECT_EQ(hp->lookup(ns, name, &err), nullptr) << name;
		EXPECT_EQ(err, -EPERM) << name;
	}
}

TEST_F(ProcDirTest, another_users_ns_directory_is_refused)
{
	test_process *other = make_other();
	struct dentry *ns = entry(other->task, "ns");
	ASSERT_TRUE(ns);
	int err;
	// "net" is a valid name, so this refusal comes from the access rule. The listing is refused
	// before it reports even the dots.
	EXPECT_EQ(hp->lookup(ns, "net", &err), nullptr);
	EXPECT_EQ(err, -EPERM);
	struct file f = {};
	f.f_path.dentry = ns;
	names_seen none;
	EXPECT_EQ(ns->d_inode->i_fop->readdir(&f, &none, names_seen::fill), -EPERM);
	EXPECT_TRUE(none.names.empty());
	destroy_process(other);
}

TEST_F(ProcDirTest, joining_a_namespace_through_its_file)
{
	// The network namespace of another process, open as /proc/<pid>/ns/net.
	struct task_struct *other = fork_copy_task(CLONE_NEWNET | SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_FALSE(IS_ERR(other));
	struct net_namespace *target = other->namespaces->net_ns;
	// Both tasks get the same ids so that the caller may look inside the other's ns directory.
	own_ids(cur());
	own_ids(other);
	struct dentry *nsd = entry(other, "ns");
	ASSERT_TRUE(nsd);
	int err = 0;
	struct dentry *netd = keep(hp->lookup(nsd, "net", &err));
	ASSERT_TRUE(netd) << err;
	// The new file needs a dentry reference of its own, because the one from the lookup is dropped
	// by TearDown.
	struct file *netf = alloc_file(nullptr, dget(netd), FM_READ, netd->d_inode->i_fop);
	ASSERT_NE(netf, nullptr);
	ASSERT_EQ(alloc_fd(3, 0), 3);
	fd_install(3, netf);
	// An ordinary open file that is no namespace file: its descriptor is valid, so it must give
	// -EINVAL, whereas the unused number 9 gives -EBADF.
	struct file *plain = get_empty_filp();
	ASSERT_NE(plain, nullptr);
	ASSERT_EQ(alloc_fd(4, 0), 4);
	fd_install(4, plain);

	EXPECT_EQ(PTR_ERR(proc_ns_file_get(4)), -EINVAL);
	EXPECT_EQ(PTR_ERR(proc_ns_file_get(9)), -EBADF);
	struct file *got = proc_ns_file_get(3);
	EXPECT_EQ(got, netf);
	// proc_ns_file_get returned a counted reference, so the caller has to drop it.
	fput(got);

	// The wanted kind is passed as the letters of its name, packed from the top byte down.
	const u32 mnt_word = ('m' << 24) | ('n' << 16) | ('t' << 8);
	const u32 net_word = ('n' << 24) | ('e' << 16) | ('t' << 8) | 'x'; // fourth byte ignored
	struct nsproxy *before = cur()->namespaces;
	// Descriptor 3 is a network namespace, so asking for "mnt" through it fails. None of the three
	// failed calls may replace the task's namespaces.
	EXPECT_EQ(sys_join_namespace(mnt_word, 3), -EINVAL);
	EXPECT_EQ(sys_join_namespace(0, 4), -EINVAL);
	EXPECT_EQ(sys_join_namespace(0, 9), -EBADF);
	EXPECT_EQ(cur()->namespaces, before);
	EXPECT_EQ(sys_join_namespace(net_word, 3), 0);
	EXPECT_EQ(cur()->namespaces->net_ns, target);
	// Joining swaps the network namespace alone; the mount namespace is carried over.
	EXPECT_EQ(cur()->namespaces->mnt_ns, before->mnt_ns);

	// The file is taken down by hand in the order slot, number, reference, so the descriptor
	// number is not free while its slot still holds the old file.
	cur()->files->table->slots[4] = nullptr;
	put_unused_fd(4);
	fput(plain);
	// Releasing the other task drops its own hold on the namespace, which must stay alive because
	// the caller has joined it.
	release_task(other);
	// Ours, and the inode's that the open file keeps.
	EXPECT_EQ(atomic_read(&target->count), 2);
	cur()->files->table->slots[3] = nullptr;
	put_unused_fd(3);
	fput(netf);
	// Waits for the RCU callbacks queued so far, so that releases put off until then have run
	// before the fixture is torn down.
	rcu_barrier();
}
