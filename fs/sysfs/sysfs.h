// fs/sysfs/sysfs.h: what the sysfs files share among themselves.
#pragma once
#include <orvane/sysfs.h>
#include <orvane/fs.h>

extern "C" {
struct kmem_cache;
struct backing_dev_info;

extern struct kmem_cache *sysfs_dir_cachep;
extern struct backing_dev_info sysfs_backing_dev_info;
// Guards the lists of open binary files; held while mappings go.
extern struct mutex sysfs_bin_lock;

struct dentry;
struct lookup_data;
struct file_stat;
struct fs_type;

// The inode operations every node type shares.
int sysfs_permission(struct inode *inode, int mask);
int sysfs_setattr(struct dentry *dentry, struct attr_change *change);
int sysfs_getattr(struct vfsmount *mnt, struct dentry *dentry, struct file_stat *stat);
int sysfs_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size, int flags);

struct dentry *sysfs_dir_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *ld);
int sysfs_dentry_check(struct dentry *dentry, struct lookup_data *ld);
int sysfs_dir_list(struct file *filp, void *dirent, dir_fill_t filldir);
// The files a directory still owes made (sysfs_mutex held): 0 or -ENOMEM.
int sysfs_dir_owed_make(struct sysfs_node *dir);
// Inode numbers for a run of nodes made one after another, taken a few at
// a time in one hold of the allocator's lock: each is the lowest free one,
// as one at a time, and those not used go back at the end. A fill is one
// stretch, first to first + count - 1: where the free numbers have a gap,
// the fill ends before it and the next fill takes those after it. A
// cache's directory (thirty files) or sixteen devices' entries take two or
// three fills.
#define SYSFS_INO_BATCH 32
struct sysfs_ino_batch {
	u32 first;
	unsigned int next;
	unsigned int count;
	size_t left; // nodes announced that no fill has numbered yet
};
static inline void sysfs_ino_batch_begin(struct sysfs_ino_batch *b, size_t nodes)
{
	b->next = b->count = 0;
	b->left = nodes;
}
// Gives back the numbers of a batch that were not used.
void sysfs_ino_batch_return(struct sysfs_ino_batch *b);
static inline void sysfs_ino_batch_end(struct sysfs_ino_batch *b)
{
	if (b->next != b->count)
		sysfs_ino_batch_return(b);
}
// sysfs_node_new with its number from b (null: a number of its own).
struct sysfs_node *sysfs_node_new_batch(const char *name, umode_t mode, int type, struct sysfs_ino_batch *b);

// Several files in one change: a file node made ahead (null on failure),
// and the adding of a chain of them (through s_sibling) into dir, all or
// none; the chain is used up either way. sysfs_put_chain drops a chain.
struct sysfs_node *sysfs_file_node_new(const struct attribute *attr, int type, umode_t mode,
				       struct sysfs_ino_batch *b);
// The files of a null-ended array of attributes appended to the chain at
// tail, in one frame: the new tail, or null without memory (the nodes
// made so far stay on the chain). With is_visible, an attribute it answers
// 0 for is left out and its answer adds to the mode of the others.
struct sysfs_node **sysfs_file_nodes_new(const struct attribute *const *attrs, struct kobject *kobj,
					 umode_t (*is_visible)(struct kobject *, struct attribute *, int),
					 struct sysfs_node **tail, struct sysfs_ino_batch *b);
// The files of a null-ended table of n attributes owed to dir instead of
// made (see s_pend_defaults), with their numbers from b, which has none
// yet: true when they are; false where the table or the directory does
// not allow it, with b's numbers (if it took any) for the files made.
// The table must be in the image, or kept (never freed).
bool sysfs_files_owe(struct sysfs_node *dir, const struct attribute *const *attrs, size_t n,
		     struct sysfs_ino_batch *b, bool kept);
// n is at least the number of nodes on the chain: the directory's name
// table is sized for them once, and not again node by node. A chain holds
// files and links only.
[[nodiscard]] int sysfs_add_chain(struct sysfs_node *dir, struct sysfs_node *chain, size_t n);
void sysfs_put_chain(struct sysfs_node *chain);
// A link node made ahead for parent_sd (0, -ENOENT for a target without a
// directory, -ENOMEM), and the check under sysfs_mutex that a link in a
// tagged directory points into one of the same kind.
int sysfs_link_node_new(struct sysfs_node *parent_sd, struct kobject *target, const char *name,
			struct sysfs_node **p_sd, struct sysfs_ino_batch *b);
// The same with target's node already counted (taken under
// sysfs_assoc_lock, null when it had none); the count is used up.
int sysfs_link_node_make(struct sysfs_node *parent_sd, struct kobject *target, struct sysfs_node *target_sd,
			 const char *name, struct sysfs_node **p_sd, struct sysfs_ino_batch *b);
int sysfs_link_ns_check(struct sysfs_node *parent_sd, struct sysfs_node *sd);
// The tag of kobj's own directory (null for an untagged type).
const void *sysfs_kobject_own_tag(struct kobject *kobj);
int sysfs_mount_super(struct fs_type *type, int flags, const char *dev_name, void *data, struct vfsmount *mnt);
}

// sysfs_change_finish with its common case in line: nothing removed.
static inline void sysfs_change_end(struct sysfs_change *ctx) RELEASE(sysfs_mutex)
{
	if (ctx->removed) [[unlikely]]
		sysfs_change_finish(ctx);
	else
		mutex_unlock(&sysfs_mutex);
}

// The node an inode or dentry of sysfs stands for.
static inline struct sysfs_node *sysfs_inode_node(const struct inode *inode)
{
	return (struct sysfs_node *)inode->i_private;
}

// The tag an instance shows for a directory's children.
static inline const void *sysfs_sb_tag(const struct superblock *sb, const struct sysfs_node *dir)
{
	const auto *tags = (const struct sysfs_mount_tags *)sb->s_fs_info;
	int type = sysfs_ns_type(dir);
	return tags && type >= 0 && type < 2 ? tags->ns[type] : nullptr;
}
