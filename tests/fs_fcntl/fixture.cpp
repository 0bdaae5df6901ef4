/*
 * Prepares the state the descriptor tests run on, on top of the path-walk fixture, whose source is
 * included here. The first SetUp also starts the pid tables and the fasync and lock caches; later
 * tests reuse them. OpenFile then opens "f" for each test and closes it before the tree goes,
 * while TestTask links a zeroed task to a new pid and unlinks it before freeing.
 */
#include "fixture.h"
#include "../fs_namei/fixture.cpp"
#include <cstdlib>
#include "kheaders_prep.h"
#include <orvane/filelock.h>

void FcntlTree::SetUp()
{
	VfsTree::SetUp();
	static bool booted;
	if (!booted) {
		booted = true;
		pid_hash_table_init();
		pid_allocator_init();
		// The boot task's pid, so that numbers are looked up in the
		// initial namespace.
		for (int k = 0; k < PIDTYPE_MAX; k++) {
			init_task.pid_links[k].pid = &boot_pid;
			init_task.pid_links[k].node.pprev = &boot_pid.tasks[k].first;
		}
		fasync_cache_init();
		lock_cache_init();
	}
}

void FcntlTree::TearDown()
{
	VfsTree::TearDown();
}

void OpenFile::SetUp()
{
	FcntlTree::SetUp();
	mkfile("f");
	fd = open_fd("f", O_RDWR);
	ASSERT_GE(fd, 0);
	f = file_of(fd);
	inode = f->f_path.dentry->d_inode;
}

void OpenFile::TearDown()
{
	EXPECT_EQ(sys_close(fd), 0);
	FcntlTree::TearDown();
}

int FcntlTree::open_fd(const char *path, int flags)
{
	struct file *f = open_path_to_file(AT_FDCWD, path, flags, 0644, 0);
	if (IS_ERR(f))
		return (int)PTR_ERR(f);
	int fd = alloc_fd(0, (u32)flags & O_CLOEXEC);
	if (fd < 0) {
		// Until fd_install the reference belongs to this function, so a failed alloc_fd must drop
		// it.
		fput(f);
		return fd;
	}
	fd_install((u32)fd, f);
	return fd;
}

TestTask::TestTask(u32 uid, struct pid *pgrp)
{
	t = (struct task_struct *)calloc(1, sizeof(*t));
	atomic_set(&c.usage, 1);
	c.uid = c.euid = c.suid = c.fsuid = uid;
	t->cred = t->real_cred = &c;
	t->handlers = init_task.handlers;
	struct pid *p = pid_alloc(&init_pid_ns);
	pid_link_task(t, PIDTYPE_PID, p);
	pid_link_task(t, PIDTYPE_PGID, pgrp ? pgrp : p);
	pid_link_task(t, PIDTYPE_SID, p);
}

TestTask::~TestTask()
{
	for (int k = PIDTYPE_MAX - 1; k >= 0; k--)
		pid_unlink_task(t, (enum pid_type)k);
	free(t);
}
