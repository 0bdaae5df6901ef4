// The dispatch of a filesystem's attribute operations to the per-prefix
// handlers of its super block. Apart from the calls, so a filesystem that
// serves attributes does not bring the system calls with it.
#include <orvane/xattr.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

// The first handler whose prefix starts the name, with the rest of the name.
static const struct xattr_prefix_handler *handler_find(const struct xattr_prefix_handler **table, const char **name)
{
	if (!*name || !table)
		return nullptr;
	for (; *table; table++) {
		size_t n = strlen((*table)->prefix);
		if (!strncmp(*name, (*table)->prefix, n)) {
			*name += n;
			return *table;
		}
	}
	return nullptr;
}

ssize_t generic_getxattr(struct dentry *dentry, const char *name, void *buffer, size_t size)
{
	struct inode *inode = dentry->d_inode;
	const struct xattr_prefix_handler *h = handler_find(inode->i_sb->s_xattr, &name);
	if (!h)
		return -EOPNOTSUPP;
	return h->get(inode, name, buffer, size);
}
EXPORT_SYMBOL(generic_getxattr);

int generic_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size, int flags)
{
	struct inode *inode = dentry->d_inode;
	const struct xattr_prefix_handler *h = handler_find(inode->i_sb->s_xattr, &name);
	if (!h)
		return -EOPNOTSUPP;
	// An empty value, not a removal.
	if (!size)
		value = "";
	return h->set(inode, name, value, size, flags);
}
EXPORT_SYMBOL(generic_setxattr);

int generic_removexattr(struct dentry *dentry, const char *name)
{
	struct inode *inode = dentry->d_inode;
	const struct xattr_prefix_handler *h = handler_find(inode->i_sb->s_xattr, &name);
	if (!h)
		return -EOPNOTSUPP;
	return h->set(inode, name, nullptr, 0, XATTR_FLAG_REPLACE);
}
EXPORT_SYMBOL(generic_removexattr);

ssize_t generic_listxattr(struct dentry *dentry, char *buffer, size_t size)
{
	struct inode *inode = dentry->d_inode;
	const struct xattr_prefix_handler **table = inode->i_sb->s_xattr;
	size_t used = 0;
	if (!table)
		return 0;
	if (!buffer) {
		for (; *table; table++)
			used += (*table)->list(inode, nullptr, 0, nullptr, 0);
		return (ssize_t)used;
	}
	for (; *table; table++) {
		size_t room = size - used;
		size_t n = (*table)->list(inode, buffer + used, room, nullptr, 0);
		if (n > room)
			return -ERANGE;
		used += n;
	}
	return (ssize_t)used;
}
EXPORT_SYMBOL(generic_listxattr);

}
