/*
 * Boots the VFS and pipefs on the first call only, and closes a descriptor by editing the task's
 * table directly.
 */
#include <gtest/gtest.h>
#include "kernel_time_names.h"
#include "kheaders_prep.h"
#include <orvane/pipe.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/slab.h>
#include <orvane/fdtable.h>
#include <orvane/fs_struct.h>
#include <orvane/nsproxy.h>
#include <orvane/cred.h>
#include <orvane/idr.h>
#include <orvane/ramfs.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/file.h>
#include "pipe_boot.h"
#include "../fs_namei/fixture.h"

void pipe_vfs_boot()
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	namei_vfs_boot();
	ASSERT_EQ(pipefs_init(), 0);
}


void close_fd(int fd)
{
	struct fd_table *t = current->files->table;
	struct file *f = t->slots[fd];
	ASSERT_NE(f, nullptr);
	// The slot is emptied before the number is released, or a new descriptor could get a number
	// whose slot still holds the old file.
	t->slots[fd] = nullptr;
	fd_bit_clear(t->cloexec_bits, fd);
	put_unused_fd(fd);
	(void)filp_close(f, current->files);
}
