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

void pipe_vfs_boot()
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	static struct cred boot_cred;
	atomic_set(&boot_cred.usage, 1);
	init_task.cred = init_task.real_cred = &boot_cred;
	init_task.fs = &initial_fs_context;
	init_task.namespaces = &boot_nsproxy;
	init_task.files = &init_files;
	static struct signal_cache signals;
	signals.rlimits[RLIMIT_NOFILE] = {1024, 1024};
	if (!init_task.group_signals)
		init_task.group_signals = &signals;
	idr_cache_boot_init();
	dhash_entries_option((char *)"1000");
	vfs_boot_hashes_early();
	vfs_boot_caches_init(16384);
	ASSERT_EQ(ramfs_boot_init(), 0);
	ASSERT_EQ(pipefs_init(), 0);
}


void close_fd(int fd)
{
	struct fd_table *t = current->files->table;
	struct file *f = t->slots[fd];
	ASSERT_NE(f, nullptr);
	t->slots[fd] = nullptr;
	fd_bit_clear(t->cloexec_bits, fd);
	put_unused_fd(fd);
	(void)filp_close(f, current->files);
}
