// The ramfs tree of the path-walk tests with open descriptors on it, and
// tasks with pids and credentials of their own for the owner tests.
#pragma once
#include "../fs_namei/fixture.h"
#include "kheaders_prep.h"
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/fcntl.h>
#include <orvane/pid.h>

class FcntlTree : public VfsTree {
protected:
	void SetUp() override;
	void TearDown() override;
	// Opens path (relative to the tree) into a new descriptor.
	int open_fd(const char *path, int flags);
	struct file *file_of(int fd) { return current->files->table->slots[fd]; }
};

// The tree with one regular file "f" open for reading and writing.
class OpenFile : public FcntlTree {
protected:
	int fd = -1;
	struct file *f = nullptr;
	struct inode *inode = nullptr;
	void SetUp() override;
	void TearDown() override;
};

// A task that signals can be sent to: its own pid (also its process
// group unless one is given) and a real and saved uid.
struct TestTask {
	struct task_struct *t;
	struct cred c {};
	TestTask(u32 uid, struct pid *pgrp = nullptr);
	~TestTask();
	struct pid *pid() const { return t->pid_links[PIDTYPE_PID].pid; }
	s32 nr() const { return pid_nr(pid()); }
};
