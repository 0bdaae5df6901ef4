// inotify descriptors over the path-walk tests' VFS, through the system
// calls with user memory: watch masks (the bits kept, replaced or added),
// the records and their padding, a fault while copying, one-shot and
// removed watches, and the per-user counts.
#include "../fs_namei/fixture.h"
#include <vector>
#include "kheaders_prep.h"
#include <orvane/inotify.h>
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/fcntl.h>
#include <orvane/ioctl.h>
#include <asm/host-user.h>
#include "../../fs/notify/inotify/inotify_internal.h"

namespace {

struct record {
	s32 wd;
	u32 mask, cookie, len;
	std::string name;
};

class Inotify : public VfsTree {
protected:
	char *u = nullptr; // user memory: a path at 0, a read buffer from 1024
	long fd = -1;

	void SetUp() override
	{
		VfsTree::SetUp();
		ASSERT_EQ(fsnotify_boot_init(), 0);
		ASSERT_EQ(inotify_user_setup(), 0);
		u = (char *)host_user_map(HOST_USER_PAGE);
		fd = sys_inotify_init1(IN_NONBLOCK);
		ASSERT_GE(fd, 0);
	}
	void TearDown() override
	{
		if (fd >= 0)
			sys_close((unsigned int)fd);
		host_user_unmap();
		VfsTree::TearDown();
	}
	long add(const char *path, u32 mask)
	{
		strcpy(u, path);
		return sys_inotify_add_watch((int)fd, u, mask);
	}
	struct notify_group *group()
	{
		struct file *f = fget((u32)fd);
		auto *g = (struct notify_group *)f->private_data;
		fput(f);
		return g;
	}
	struct notify_mark *mark_on(struct inode *inode)
	{
		spin_lock(&inode->i_lock);
		struct notify_mark *m = fsnotify_mark_lookup(group(), inode);
		spin_unlock(&inode->i_lock);
		if (m)
			fsnotify_mark_release(m); // the watch keeps it
		return m;
	}
	// Reads into user memory and splits the records; the read's result.
	long read_records(std::vector<record> &out, size_t count = 2048)
	{
		struct file *f = fget((u32)fd);
		long n = f->f_op->read(f, io_buf::user(u + 1024), count, &f->f_pos);
		fput(f);
		for (long off = 0; off + 16 <= n;) {
			record r;
			memcpy(&r.wd, u + 1024 + off, 16);
			r.name = r.len ? std::string(u + 1024 + off + 16) : "";
			for (u32 i = (u32)r.name.size(); i < r.len; i++)
				EXPECT_EQ(u[1024 + off + 16 + i], 0) << "padding of " << r.name;
			out.push_back(r);
			off += 16 + r.len;
		}
		return n;
	}
};

TEST_F(Inotify, watch_masks_keep_the_event_bits_replace_or_add)
{
	struct inode *d = mkdir("d")->d_inode;
	long wd = add("d", FSN_CREATE | 0x00100000u | FSN_ONESHOT);
	ASSERT_EQ(wd, 1);
	const u32 always = FSN_IGNORED | FSN_UNMOUNT | FSN_EVENT_ON_CHILD;
	EXPECT_EQ(mark_on(d)->mask, FSN_CREATE | FSN_ONESHOT | always);
	EXPECT_EQ(add("d", FSN_DELETE), wd);
	EXPECT_EQ(mark_on(d)->mask, FSN_DELETE | always);
	EXPECT_EQ(d->i_fsnotify_mask, FSN_DELETE | always);
	EXPECT_EQ(add("d", FSN_ATTRIB | IN_MASK_ADD), wd);
	EXPECT_EQ(mark_on(d)->mask, FSN_DELETE | FSN_ATTRIB | always);
	EXPECT_EQ(group()->mask & (FSN_DELETE | FSN_ATTRIB), FSN_DELETE | FSN_ATTRIB);
	// No event bit at all is still a watch.
	mkfile("f");
	EXPECT_EQ(add("f", 0), 2);
	EXPECT_EQ(add("f", FSN_CREATE | IN_ONLYDIR), -ENOTDIR);
	EXPECT_EQ(add("missing", FSN_CREATE), -ENOENT);
	EXPECT_EQ(atomic_read(&get_current_user()->inotify_watches) >= 2, true);
	user_struct_put(get_current_user());
}

TEST_F(Inotify, records_carry_wd_name_and_padding)
{
	struct dentry *d = mkdir("d");
	long wd = add("d", FSN_CREATE);
	const char *names[] = {"a.txt", "fifteen-chars.x", "sixteen-chars.xy"};
	for (const char *n : names) {
		struct dentry *c = mkfile((std::string("d/") + n).c_str());
		fsnotify(d->d_inode, FSN_CREATE, c->d_inode, FSN_DATA_INODE, n, 0);
	}
	struct file *f = fget((u32)fd);
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, FIONREAD, (unsigned long)u), 0);
	EXPECT_EQ(*(int *)u, 32 + 32 + 48);
	fput(f);
	std::vector<record> got;
	// Too small for the first record: it stays queued.
	EXPECT_EQ(read_records(got, 20), -EINVAL);
	EXPECT_EQ(read_records(got, 40), 32); // whole records only
	EXPECT_EQ(read_records(got), 80);
	ASSERT_EQ(got.size(), 3u);
	const u32 lens[] = {16, 16, 32};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(got[i].wd, wd);
		EXPECT_EQ(got[i].mask, FSN_CREATE);
		EXPECT_EQ(got[i].len, lens[i]) << names[i];
		EXPECT_EQ(got[i].name, names[i]);
	}
	EXPECT_EQ(read_records(got), -EAGAIN);
}

TEST_F(Inotify, a_fault_while_copying_loses_the_event)
{
	struct inode *f = mkfile("f")->d_inode;
	add("f", FSN_MODIFY | FSN_ATTRIB);
	fsnotify(f, FSN_MODIFY, f, FSN_DATA_INODE, nullptr, 0);
	fsnotify(f, FSN_ATTRIB, f, FSN_DATA_INODE, nullptr, 0);
	struct file *file = fget((u32)fd);
	// The user buffer ends right after the first record: the second
	// faults, the read reports the fault and both are gone.
	char __user *edge = (char __user *)(u + HOST_USER_PAGE - 16);
	EXPECT_EQ(file->f_op->read(file, io_buf::user(edge), 32, &file->f_pos), -EFAULT);
	EXPECT_EQ(file->f_op->read(file, io_buf::user(u), 32, &file->f_pos), -EAGAIN);
	fput(file);
}

TEST_F(Inotify, ended_watches_leave_ignored_and_their_descriptor_goes)
{
	struct inode *a = mkfile("a")->d_inode, *b = mkfile("b")->d_inode;
	long wa = add("a", FSN_MODIFY | FSN_ONESHOT), wb = add("b", FSN_MODIFY);
	struct user_struct *user = get_current_user();
	int watches = atomic_read(&user->inotify_watches);
	fsnotify(a, FSN_MODIFY, a, FSN_DATA_INODE, nullptr, 0);
	fsnotify(a, FSN_MODIFY, a, FSN_DATA_INODE, nullptr, 0);
	EXPECT_EQ(sys_inotify_rm_watch((int)fd, (s32)wa), -EINVAL); // one-shot already gone
	EXPECT_EQ(sys_inotify_rm_watch((int)fd, (s32)wb), 0);
	EXPECT_EQ(sys_inotify_rm_watch((int)fd, (s32)wb), -EINVAL);
	EXPECT_EQ(sys_inotify_rm_watch((int)fd, -1), -EINVAL);
	EXPECT_EQ(sys_inotify_rm_watch(999, 1), -EBADF);
	std::vector<record> got;
	read_records(got);
	ASSERT_EQ(got.size(), 3u);
	EXPECT_EQ(got[0].wd, wa);
	EXPECT_EQ(got[0].mask, FSN_MODIFY);
	EXPECT_EQ(got[1].wd, wa);
	EXPECT_EQ(got[1].mask, FSN_IGNORED);
	EXPECT_EQ(got[2].wd, wb);
	EXPECT_EQ(got[2].mask, FSN_IGNORED);
	EXPECT_EQ(atomic_read(&user->inotify_watches), watches - 2);
	EXPECT_EQ(a->i_fsnotify_mask | b->i_fsnotify_mask, 0u);
	EXPECT_EQ(add("a", FSN_MODIFY), wb + 1); // never reused

	// Closing the instance ends its watches and its count.
	int instances = atomic_read(&user->inotify_instances);
	EXPECT_EQ(sys_close((unsigned int)fd), 0);
	fd = -1;
	EXPECT_EQ(atomic_read(&user->inotify_instances), instances - 1);
	EXPECT_EQ(atomic_read(&user->inotify_watches), watches - 2);
	EXPECT_EQ(a->i_fsnotify_mask, 0u);
	user_struct_put(user);
}

TEST_F(Inotify, init_flags_and_descriptors_of_other_kinds)
{
	EXPECT_EQ(sys_inotify_init1(0x1), -EINVAL);
	mkfile("f");
	strcpy(u, "f");
	long other = sys_open(u, O_RDONLY, 0);
	ASSERT_GE(other, 0);
	EXPECT_EQ(sys_inotify_add_watch((int)other, u, FSN_MODIFY), -EINVAL);
	EXPECT_EQ(sys_inotify_rm_watch((int)other, 1), -EINVAL);
	EXPECT_EQ(sys_inotify_add_watch(999, u, FSN_MODIFY), -EBADF);
	sys_close((unsigned int)other);
	long cl = sys_inotify_init1(IN_CLOEXEC);
	ASSERT_GE(cl, 0);
	EXPECT_TRUE(fd_bit_test(current->files->table->cloexec_bits, (u32)cl));
	struct file *f = fget((u32)cl);
	EXPECT_FALSE(f->f_flags & O_NONBLOCK);
	EXPECT_FALSE(f->f_mode & (FM_WRITE | FM_LSEEK | FM_PREAD));
	fput(f);
	sys_close((unsigned int)cl);
}

TEST_F(Inotify, a_new_instance_never_shares_a_live_group)
{
	// A live instance holding the number the next one would get, as after
	// the counter has come all the way round.
	u32 next = group()->group_num - 1;
	struct notify_group *live = fsnotify_group_obtain(next, 0, &inotify_fsnotify_ops);
	ASSERT_FALSE(IS_ERR(live));
	spin_lock_init(&live->inotify_data.idr_lock);
	idr_init(&live->inotify_data.wd_table);
	live->inotify_data.user = get_current_user();
	long other = sys_inotify_init1(0);
	ASSERT_GE(other, 0);
	struct file *f = fget((u32)other);
	auto *g = (struct notify_group *)f->private_data;
	EXPECT_NE(g, live);
	EXPECT_EQ(g->group_num, next - 1);
	EXPECT_EQ(atomic_read(&live->refcount), 1);
	fput(f);
	sys_close((unsigned int)other);
	fsnotify_group_release(live);
}

}
