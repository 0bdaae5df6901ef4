// include/orvane/xattr.h: extended attributes, the calls and the per-prefix
// dispatch filesystems use.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/syscalls.h>

#define XATTR_FLAG_CREATE 1 // fail if the attribute exists
#define XATTR_FLAG_REPLACE 2 // fail if it does not

#define XATTR_NAME_MAX 255
#define XATTR_SIZE_MAX 65536
#define XATTR_LIST_MAX 65536

#define XATTR_SECURITY_PREFIX "security."
#define XATTR_SYSTEM_PREFIX "system."
#define XATTR_TRUSTED_PREFIX "trusted."
#define XATTR_USER_PREFIX "user."

extern "C" {
struct inode;
struct dentry;

// One namespace a filesystem serves; its super block's s_xattr lists them,
// NULL-terminated. An empty prefix matches every name.
struct xattr_prefix_handler {
	const char *prefix;
	size_t (*list)(struct inode *inode, char *list, size_t list_size, const char *name, size_t name_len);
	int (*get)(struct inode *inode, const char *name, void *buffer, size_t size);
	int (*set)(struct inode *inode, const char *name, const void *value, size_t size, int flags);
};

int xattr_permission_check(struct inode *inode, const char *name, int mask);

int vfs_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size, int flags);
ssize_t vfs_getxattr(struct dentry *dentry, const char *name, void *buffer, size_t size);
ssize_t vfs_listxattr(struct dentry *dentry, char *buffer, size_t size);
int vfs_removexattr(struct dentry *dentry, const char *name);
ssize_t xattr_getsecurity(struct inode *inode, const char *name, void *buffer, size_t size);

ssize_t generic_getxattr(struct dentry *dentry, const char *name, void *buffer, size_t size);
int generic_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size, int flags);
int generic_removexattr(struct dentry *dentry, const char *name);
ssize_t generic_listxattr(struct dentry *dentry, char *buffer, size_t size);

}
