// debugfs for programs that record the notification calls themselves: the
// real one would bring the kernel's notification code in beside theirs.
// Nothing is made; callers see that no entry exists.
#include "kheaders_prep.h"
#include <orvane/debugfs.h>

extern "C" {
struct dentry *debugfs_create_file(const char *, umode_t, struct dentry *, void *, const struct file_operations *)
{
	return nullptr;
}
struct dentry *debugfs_create_dir(const char *, struct dentry *) { return nullptr; }
struct dentry *debugfs_create_dir_with_file(const char *, struct dentry *, const char *, umode_t, void *,
					    const struct file_operations *, struct dentry **file)
{
	*file = nullptr;
	return nullptr;
}
struct dentry *debugfs_create_owing_dir(const char *, struct dentry *) { return nullptr; }
void debugfs_create_dir_with_file_owed(const char *, struct dentry *, const char *, umode_t, void *,
				       const struct file_operations *, struct dentry **dir, struct dentry **file)
{
	*dir = *file = nullptr;
}
void debugfs_owed_cancel(struct dentry *, struct dentry **) {}
void debugfs_remove(struct dentry *) {}
}
