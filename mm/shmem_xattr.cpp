// Extended attributes of tmpfs inodes: the "security.", "trusted." and
// "user." namespaces, kept in memory as a list per inode. The memory they
// take counts against the mount's block limit, so a size-limited mount
// bounds it as it bounds the files' data.
#include <orvane/shmem_fs.h>
#include <orvane/xattr.h>
#include <orvane/fs.h>
#include <orvane/capability.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/kernel.h>
#include <orvane/errno.h>
#include <orvane/mm.h>
#include <orvane/time.h>
#include "shmem_internal.h"

extern "C" {

// One attribute: its full name with the namespace prefix, a NUL, then the
// value.
struct tmpfs_xattr {
	struct list_head list;
	size_t size;
	size_t name_len;
	char data[];
};

static size_t xattr_bytes(size_t name_len, size_t size) { return sizeof(struct tmpfs_xattr) + name_len + 1 + size; }

static unsigned long xattr_blocks(size_t bytes) { return DIV_ROUND_UP(bytes, PAGE_SIZE); }

// Takes (or gives back, when negative) blocks of the mount for the change.
static int xattr_charge(struct inode *inode, long blocks)
{
	struct tmpfs_sb_info *sbinfo = TMPFS_SB(inode->i_sb);
	if (!sbinfo->block_limit || !blocks)
		return 0;
	spin_lock(&sbinfo->stat_lock);
	if (blocks > 0 && sbinfo->blocks_free < (unsigned long)blocks) {
		spin_unlock(&sbinfo->stat_lock);
		return -ENOSPC;
	}
	sbinfo->blocks_free -= (unsigned long)blocks;
	spin_unlock(&sbinfo->stat_lock);
	return 0;
}

// Called with the writers' i_mutex or with the inode unreachable.
static struct tmpfs_xattr *xattr_find(struct tmpfs_inode_info *info, const char *prefix, const char *name)
{
	size_t plen = strlen(prefix), nlen = strlen(name);
	struct tmpfs_xattr *x;
	list_for_each_entry(x, &info->xattrs, list)
		if (x->name_len == plen + nlen && !memcmp(x->data, prefix, plen) && !memcmp(x->data + plen, name, nlen))
			return x;
	return nullptr;
}

static int xattr_get(struct inode *inode, const char *prefix, const char *name, void *buffer, size_t size)
{
	if (!*name)
		return -EINVAL;
	struct tmpfs_inode_info *info = TMPFS_I(inode);
	spin_lock(&info->lock);
	struct tmpfs_xattr *x = xattr_find(info, prefix, name);
	int ret = -ENODATA;
	if (x) {
		ret = (int)x->size;
		if (buffer && size) {
			if (size < x->size)
				ret = -ERANGE;
			else
				memcpy(buffer, x->data + x->name_len + 1, x->size);
		}
	}
	spin_unlock(&info->lock);
	return ret;
}

// The VFS holds i_mutex across a set or a removal (value null), so the
// list changes only here; the lock keeps the readers off it meanwhile.
static int xattr_set(struct inode *inode, const char *prefix, const char *name, const void *value, size_t size,
		     int flags)
{
	if (!*name)
		return -EINVAL;
	struct tmpfs_inode_info *info = TMPFS_I(inode);
	struct tmpfs_xattr *old = xattr_find(info, prefix, name);
	if (old && (flags & XATTR_FLAG_CREATE))
		return -EEXIST;
	if (!old && (!value || (flags & XATTR_FLAG_REPLACE)))
		return -ENODATA;

	struct tmpfs_xattr *x = nullptr;
	size_t bytes = info->xattr_bytes - (old ? xattr_bytes(old->name_len, old->size) : 0);
	if (value) {
		size_t plen = strlen(prefix), nlen = strlen(name);
		x = (struct tmpfs_xattr *)kmalloc(xattr_bytes(plen + nlen, size), GFP_KERNEL);
		if (!x)
			return -ENOMEM;
		x->size = size;
		x->name_len = plen + nlen;
		memcpy(x->data, prefix, plen);
		memcpy(x->data + plen, name, nlen);
		x->data[x->name_len] = 0;
		memcpy(x->data + x->name_len + 1, value, size);
		bytes += xattr_bytes(x->name_len, size);
	}
	int err = xattr_charge(inode, (long)xattr_blocks(bytes) - (long)xattr_blocks(info->xattr_bytes));
	if (err) {
		kfree(x);
		return err;
	}
	spin_lock(&info->lock);
	if (old)
		list_del(&old->list);
	if (x)
		list_add_tail(&x->list, &info->xattrs);
	info->xattr_bytes = bytes;
	spin_unlock(&info->lock);
	kfree(old);
	inode->i_ctime = current_fs_time(inode->i_sb);
	return 0;
}

// The names of one namespace, each with its NUL: what they need, written
// only when all of them fit.
static size_t xattr_list(struct inode *inode, const char *prefix, char *list, size_t list_size)
{
	// Names of the trusted namespace are the administrator's to see.
	if (!strcmp(prefix, XATTR_TRUSTED_PREFIX) && !capable(CAP_SYS_ADMIN))
		return 0;
	struct tmpfs_inode_info *info = TMPFS_I(inode);
	size_t plen = strlen(prefix), need = 0;
	spin_lock(&info->lock);
	struct tmpfs_xattr *x;
	list_for_each_entry(x, &info->xattrs, list)
		if (!memcmp(x->data, prefix, plen))
			need += x->name_len + 1;
	if (list && need <= list_size) {
		size_t at = 0;
		list_for_each_entry(x, &info->xattrs, list) {
			if (memcmp(x->data, prefix, plen))
				continue;
			memcpy(list + at, x->data, x->name_len + 1);
			at += x->name_len + 1;
		}
	}
	spin_unlock(&info->lock);
	return need;
}

void tmpfs_xattrs_free(struct inode *inode)
{
	struct tmpfs_inode_info *info = TMPFS_I(inode);
	struct tmpfs_xattr *x, *n;
	list_for_each_entry_safe(x, n, &info->xattrs, list) {
		list_del(&x->list);
		kfree(x);
	}
	xattr_charge(inode, -(long)xattr_blocks(info->xattr_bytes));
	info->xattr_bytes = 0;
}

#define TMPFS_XATTR_HANDLER(ns, PREFIX)                                                                         \
	static size_t ns##_list(struct inode *inode, char *list, size_t size, const char *, size_t)             \
	{                                                                                                       \
		return xattr_list(inode, PREFIX, list, size);                                                   \
	}                                                                                                       \
	static int ns##_get(struct inode *inode, const char *name, void *buffer, size_t size)                   \
	{                                                                                                       \
		return xattr_get(inode, PREFIX, name, buffer, size);                                            \
	}                                                                                                       \
	static int ns##_set(struct inode *inode, const char *name, const void *value, size_t size, int flags)   \
	{                                                                                                       \
		return xattr_set(inode, PREFIX, name, value, size, flags);                                      \
	}                                                                                                       \
	static constinit const struct xattr_prefix_handler ns##_handler = {PREFIX, ns##_list, ns##_get, ns##_set};

TMPFS_XATTR_HANDLER(tmpfs_security, XATTR_SECURITY_PREFIX)
TMPFS_XATTR_HANDLER(tmpfs_trusted, XATTR_TRUSTED_PREFIX)
TMPFS_XATTR_HANDLER(tmpfs_user, XATTR_USER_PREFIX)
#undef TMPFS_XATTR_HANDLER

constinit const struct xattr_prefix_handler *tmpfs_xattr_handlers[] = {
	&tmpfs_security_handler,
	&tmpfs_trusted_handler,
	&tmpfs_user_handler,
	nullptr,
};
}
