// No debug file system: no file is made.
#include <orvane/debugfs.h>

extern "C" struct dentry *debugfs_create_file(const char *, umode_t, struct dentry *, void *,
					      const struct file_operations *)
{
	return nullptr;
}
