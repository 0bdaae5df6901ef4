// What the tmpfs files share among themselves.
#pragma once
#include <orvane/shmem_fs.h>

extern "C" {
struct kmem_cache;
extern struct kmem_cache *tmpfs_inode_cachep;
extern const struct export_ops tmpfs_export_ops;
u32 task_fsuid(void);
u32 task_fsgid(void);
struct inode *tmpfs_alloc_inode(struct superblock *sb);
void tmpfs_destroy_inode(struct inode *inode);
void tmpfs_inode_ctor(void *obj);
void tmpfs_delete_inode(struct inode *inode);
struct xattr_prefix_handler;
extern const struct xattr_prefix_handler *tmpfs_xattr_handlers[];
// Frees the inode's attributes and gives their blocks back.
void tmpfs_xattrs_free(struct inode *inode);
}
