// include/orvane/symlink.h: symbolic links whose text lives in page 0 of
// the link's page cache, and reading a link's text.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

extern "C" {
struct dentry;
struct inode;
struct lookup_data;
struct inode_operations;

extern const struct inode_operations page_symlink_inode_operations;

void *page_follow_link_light(struct dentry *dentry, struct lookup_data *ld);
void page_put_link(struct dentry *dentry, struct lookup_data *ld, void *cookie);
int page_readlink(struct dentry *dentry, char __user *buffer, int buflen);
// len counts the NUL.
int __page_symlink(struct inode *inode, const char *symname, int len, int nofs);
int page_symlink(struct inode *inode, const char *symname, int len);
int vfs_readlink(struct dentry *dentry, char __user *buffer, int buflen, const char *link);
int generic_readlink(struct dentry *dentry, char __user *buffer, int buflen);
}
