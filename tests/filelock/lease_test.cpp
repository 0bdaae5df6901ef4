// Leases over a ramfs file: who may take which lease, changing one, the
// break an open starts (the target type, the break time, the holder's
// notification) and the change forced once the break time has passed.
#include "../fs_fcntl/fixture.h"
#include "kheaders_prep.h"
#include <orvane/filelock.h>
#include <orvane/capability.h>
#include <orvane/jiffies.h>
#include <orvane/stat.h>

namespace {

class Leases : public FcntlTree {
protected:
	int fd = -1;
	struct file *f = nullptr;
	struct inode *inode = nullptr;
	// Another process's descriptor table, for the breaker's side.
	struct files_struct *const other = (struct files_struct *)0x1000;

	void SetUp() override
	{
		FcntlTree::SetUp();
		mkfile("f");
		fd = open_fd("f", O_RDONLY);
		ASSERT_GE(fd, 0);
		f = file_of(fd);
		inode = f->f_path.dentry->d_inode;
	}
	// ramfs keeps a reference of its own to every dentry; a write lease
	// needs the open file's to be the only one, as on a filesystem that
	// does not pin its dentries.
	bool unpinned = false;
	void unpin()
	{
		atomic_dec(&f->f_path.dentry->d_count);
		unpinned = true;
	}
	void TearDown() override
	{
		if (unpinned)
			atomic_inc(&f->f_path.dentry->d_count);
		leases_enable = 1;
		lease_break_time = 45;
		EXPECT_EQ(sys_close(fd), 0);
		EXPECT_EQ(inode->i_flock, nullptr);
		FcntlTree::TearDown();
	}

	long set(int d, long type) { return sys_fcntl(d, F_SETLEASE, (unsigned long)type); }
	long get(int d) { return sys_fcntl(d, F_GETLEASE, 0); }
	int count()
	{
		int n = 0;
		for (struct file_lock *fl = inode->i_flock; fl; fl = fl->fl_next)
			n++;
		return n;
	}
	// An open of the file by another process.
	int break_as_other(u32 mode)
	{
		struct files_struct *mine = current->files;
		current->files = other;
		int r = __break_lease(inode, mode);
		current->files = mine;
		return r;
	}
};

TEST_F(Leases, who_may_take_which_lease)
{
	EXPECT_EQ(set(fd, 3), -EINVAL);
	EXPECT_EQ(get(fd), F_UNLCK);
	// A second reference to the dentry refuses a write lease.
	EXPECT_EQ(set(fd, F_WRLCK), -EAGAIN);
	unpin();
	// No other reference: a write lease; taking it again keeps one record.
	ASSERT_EQ(set(fd, F_WRLCK), 0);
	ASSERT_EQ(set(fd, F_WRLCK), 0);
	EXPECT_EQ(count(), 1);
	EXPECT_EQ(get(fd), F_WRLCK);
	EXPECT_NE(inode->i_flock->fl_fasync, nullptr);
	EXPECT_EQ(inode->i_flock->fl_file, f);
	// Downgrade, then a second open file may share the read lease...
	ASSERT_EQ(set(fd, F_RDLCK), 0);
	int fd2 = open_fd("f", O_RDONLY);
	ASSERT_GE(fd2, 0);
	EXPECT_EQ(set(fd2, F_RDLCK), 0);
	EXPECT_EQ(count(), 2);
	// ...but neither may upgrade while the other holds one, and while the
	// file has another open a write lease is refused.
	EXPECT_EQ(set(fd, F_WRLCK), -EAGAIN);
	EXPECT_EQ(set(fd2, F_UNLCK), 0);
	EXPECT_EQ(set(fd, F_WRLCK), -EAGAIN);
	EXPECT_EQ(count(), 1);
	EXPECT_EQ(sys_close(fd2), 0);

	// Open for writing anywhere: no read lease.
	ASSERT_EQ(set(fd, F_UNLCK), 0);
	int w = open_fd("f", O_WRONLY);
	ASSERT_GE(w, 0);
	EXPECT_EQ(set(fd, F_RDLCK), -EAGAIN);
	EXPECT_EQ(sys_close(w), 0);
	EXPECT_EQ(count(), 0);

	// Only the file's owner, or a caller with CAP_LEASE.
	{
		TestCred stranger(1234, 1234);
		EXPECT_EQ(set(fd, F_RDLCK), -EACCES);
	}
	{
		TestCred leaser(1234, 1234, {CAP_LEASE});
		EXPECT_EQ(set(fd, F_RDLCK), 0);
		EXPECT_EQ(set(fd, F_UNLCK), 0);
	}
	int d = open_fd(".", O_RDONLY | O_DIRECTORY);
	ASSERT_GE(d, 0);
	EXPECT_EQ(set(d, F_RDLCK), -EINVAL);
	EXPECT_EQ(sys_close(d), 0);
}

TEST_F(Leases, disabled_leases_refuse_new_ones_but_old_ones_go)
{
	ASSERT_EQ(set(fd, F_RDLCK), 0);
	leases_enable = 0;
	int fd2 = open_fd("f", O_RDONLY);
	ASSERT_GE(fd2, 0);
	EXPECT_EQ(set(fd2, F_RDLCK), -EINVAL);
	EXPECT_EQ(set(fd, F_RDLCK), 0); // a change of an existing one
	EXPECT_EQ(set(fd, F_UNLCK), 0);
	EXPECT_EQ(count(), 0);
	EXPECT_EQ(sys_close(fd2), 0);
}

TEST_F(Leases, a_write_open_starts_removing_a_read_lease)
{
	int fd2 = open_fd("f", O_RDONLY);
	ASSERT_GE(fd2, 0);
	ASSERT_EQ(set(fd, F_RDLCK), 0);
	struct file_lock *l = inode->i_flock;
	// A read open leaves a read lease alone.
	EXPECT_EQ(break_as_other(0), 0);
	EXPECT_EQ(l->fl_type, F_RDLCK);

	u32 start = jiffies;
	EXPECT_EQ(break_as_other(FM_WRITE | O_NONBLOCK), -EWOULDBLOCK);
	EXPECT_EQ(l->fl_type, F_UNLCK | LEASE_BREAKING);
	EXPECT_EQ(l->fl_break_time, start + 45 * HZ);
	EXPECT_EQ(get(fd), F_UNLCK);
	// A second break does not move the break time, and during a removal
	// even a read open waits.
	jiffies = jiffies + 10;
	EXPECT_EQ(break_as_other(FM_WRITE | O_NONBLOCK), -EWOULDBLOCK);
	EXPECT_EQ(l->fl_break_time, start + 45 * HZ);
	EXPECT_EQ(break_as_other(O_NONBLOCK), -EWOULDBLOCK);
	EXPECT_EQ(open_fd("f", O_RDONLY | O_NONBLOCK), -EWOULDBLOCK); // the holder's own
	// No read lease joins one being removed.
	EXPECT_EQ(set(fd2, F_RDLCK), -EAGAIN);
	EXPECT_EQ(sys_close(fd2), 0);

	// Nothing is forced before the break time; at it the lease is gone.
	jiffies = start + 45 * HZ - 1;
	EXPECT_EQ(get(fd), F_UNLCK);
	EXPECT_EQ(count(), 1);
	jiffies = start + 45 * HZ;
	EXPECT_EQ(get(fd), F_UNLCK);
	EXPECT_EQ(count(), 0);
	EXPECT_EQ(break_as_other(FM_WRITE), 0);
}

TEST_F(Leases, a_read_open_downgrades_a_write_lease)
{
	unpin();
	ASSERT_EQ(set(fd, F_WRLCK), 0);
	struct file_lock *l = inode->i_flock;
	EXPECT_EQ(break_as_other(O_NONBLOCK), -EWOULDBLOCK);
	EXPECT_EQ(l->fl_type, F_RDLCK | LEASE_BREAKING);
	EXPECT_EQ(get(fd), F_RDLCK);
	// The holder answers: the breaking state ends with its new type.
	EXPECT_EQ(set(fd, F_RDLCK), 0);
	EXPECT_EQ(l->fl_type, F_RDLCK);
	EXPECT_EQ(break_as_other(0), 0);

	// Unanswered, the downgrade is forced at the break time.
	ASSERT_EQ(set(fd, F_UNLCK), 0);
	ASSERT_EQ(set(fd, F_WRLCK), 0);
	l = inode->i_flock;
	lease_break_time = 2;
	EXPECT_EQ(break_as_other(O_NONBLOCK), -EWOULDBLOCK);
	jiffies = jiffies + 2 * HZ;
	EXPECT_EQ(get(fd), F_RDLCK);
	EXPECT_EQ(l->fl_type, F_RDLCK);
	EXPECT_EQ(set(fd, F_UNLCK), 0);
}

TEST_F(Leases, the_holder_breaking_its_own_lease_and_no_break_time)
{
	lease_break_time = 0;
	ASSERT_EQ(set(fd, F_RDLCK), 0);
	struct file_lock *l = inode->i_flock;
	// Its own open would wait on itself: it is told at once, even blocking.
	EXPECT_EQ(__break_lease(inode, FM_WRITE), -EWOULDBLOCK);
	EXPECT_EQ(l->fl_type, F_UNLCK | LEASE_BREAKING);
	EXPECT_EQ(l->fl_break_time, 0u);
	jiffies = jiffies + 1000 * HZ;
	EXPECT_EQ(get(fd), F_UNLCK);
	EXPECT_EQ(count(), 1); // never forced
	// The holder's final close removes it.
}

TEST_F(Leases, modify_rejects_bad_types_and_removal_wakes_breakers)
{
	ASSERT_EQ(set(fd, F_RDLCK), 0);
	EXPECT_EQ(lease_modify(&inode->i_flock, 3), -EINVAL);
	EXPECT_EQ(inode->i_flock->fl_type, F_RDLCK);
	struct file_lock w;
	locks_init_lock(&w);
	w.fl_next = inode->i_flock;
	list_add_tail(&w.fl_block, &inode->i_flock->fl_block);
	EXPECT_EQ(lease_modify(&inode->i_flock, F_UNLCK), 0);
	EXPECT_EQ(w.fl_next, nullptr);
	EXPECT_TRUE(list_empty(&w.fl_block));
	EXPECT_EQ(count(), 0);
}

}
