// proc_read.h: a /proc file read whole through its file operations, opened
// on an inode of the given registry entry, in reads of chunk bytes.
#pragma once
#include <string>
#include <orvane/proc_fs.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mutex.h>
#include <asm/host-user.h>

// A registry entry's file as the VFS opens it: a proc inode of the entry,
// a dentry naming it, and the entry's own open when it has one (files
// served by the legacy callbacks have none).
struct proc_open_file {
	struct proc_inode pi {};
	struct dentry dentry {};
	struct file file {};
	int err = 0;
	explicit proc_open_file(struct proc_dir_entry *entry)
	{
		pi.entry = entry;
		mutex_init(&pi.vfs_inode.i_mutex, "i_mutex");
		dentry.d_inode = &pi.vfs_inode;
		file.f_path.dentry = &dentry;
		if (entry->file_ops->open)
			err = entry->file_ops->open(&pi.vfs_inode, &file);
	}
	proc_open_file(const proc_open_file &) = delete;
	proc_open_file &operator=(const proc_open_file &) = delete;
};

inline std::string proc_read_whole(const struct file_operations *fops, struct proc_dir_entry *entry,
				   size_t chunk = 4096)
{
	auto *pi = new proc_inode{};
	pi->entry = entry;
	mutex_init(&pi->vfs_inode.i_mutex, "i_mutex");
	struct file file = {};
	int err = fops->open(&pi->vfs_inode, &file);
	if (err) {
		delete pi;
		return "<error " + std::to_string(err) + ">";
	}
	char *ubuf = (char *)host_user_map(chunk);
	std::string text;
	for (;;) {
		ssize_t n = fops->read(&file, io_buf::user(ubuf), chunk, &file.f_pos);
		if (n <= 0)
			break;
		text.append(ubuf, (size_t)n);
	}
	host_user_unmap();
	fops->release(&pi->vfs_inode, &file);
	delete pi;
	return text;
}

// A /proc/net file of net read whole: a parent entry of the test's own
// stands for the namespace's directory.
inline std::string proc_read_net(const struct file_operations *fops, void *net, size_t chunk = 4096)
{
	struct proc_dir_entry dir {}, entry {};
	dir.data = net;
	entry.parent = &dir;
	return proc_read_whole(fops, &entry, chunk);
}
