// The face the node tree shows the VFS: inodes made from nodes on demand,
// lookups with namespace tags, the revalidation that follows removals,
// renames and moves, listings that resume by inode number, and the
// attributes user space may set.
#include <orvane/sysfs.h>
#include <orvane/kobject.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/namei.h>
#include <orvane/libfs.h>
#include <orvane/attr.h>
#include <orvane/stat.h>
#include <orvane/pagemap.h>
#include <orvane/writeback.h>
#include <orvane/backing-dev.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/time.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "sysfs.h"

extern "C" {

// Pages are neither accounted as dirty nor written back.
struct backing_dev_info sysfs_backing_dev_info = {
	.name = "sysfs",
	.ra_pages = 0,
	.capabilities = BDI_CAP_NO_ACCT_DIRTY | BDI_CAP_NO_WRITEBACK | BDI_CAP_NO_ACCT_WB,
	.state = 0,
};

// File pages live in memory alone: the simple helpers fill and copy them, and dirtying one queues
// no writeback.
static const struct address_space_ops sysfs_aops = {
	.readpage = simple_readpage,
	.set_page_dirty = __set_page_dirty_no_writeback,
	.write_begin = simple_write_begin,
	.write_end = simple_write_end,
};

// --- Attributes user space set ---

static struct sysfs_node_attrs *sysfs_init_iattrs(struct sysfs_node *sd)
{
	auto *attrs = (struct sysfs_node_attrs *)kzalloc(sizeof(struct sysfs_node_attrs), GFP_KERNEL);
	if (!attrs)
		return nullptr;
	// Storage starts from what the node already shows, with owner and group 0 and the present
	// time. From then on a refresh reports these stored times instead of the time the inode was
	// made.
	attrs->ia_mode = sd->s_mode;
	attrs->ia_uid = attrs->ia_gid = 0;
	attrs->ia_atime = attrs->ia_mtime = attrs->ia_ctime = current_kernel_time();
	return attrs;
}

// Records the change in the node, so the values are there again when an inode is rebuilt from it.
// Only fields flagged in valid are copied.
int sysfs_node_setattr(struct sysfs_node *sd, const struct attr_change *change)
{
	if (!sd->s_iattr) {
		sd->s_iattr = sysfs_init_iattrs(sd);
		if (!sd->s_iattr)
			return -ENOMEM;
	}
	struct sysfs_node_attrs *attrs = sd->s_iattr;
	u32 valid = change->valid;
	if (valid & CHANGE_UID)
		attrs->ia_uid = change->uid;
	if (valid & CHANGE_GID)
		attrs->ia_gid = change->gid;
	if (valid & CHANGE_ATIME)
		attrs->ia_atime = change->atime;
	if (valid & CHANGE_MTIME)
		attrs->ia_mtime = change->mtime;
	if (valid & CHANGE_CTIME)
		attrs->ia_ctime = change->ctime;
	// The mode is kept twice, and both copies change together: sysfs_inode_refresh and dt_type
	// read s_mode, not ia_mode.
	if (valid & CHANGE_MODE) {
		attrs->ia_mode = change->mode;
		sd->s_mode = change->mode;
	}
	return 0;
}

// The node's storage is made before the inode changes, so a change that
// fails leaves both as they were.
int sysfs_setattr(struct dentry *dentry, struct attr_change *change)
{
	struct inode *inode = dentry->d_inode;
	auto *sd = (struct sysfs_node *)dentry->d_fsdata;
	if (!sd)
		return -EINVAL;
	// Held across the check and both updates, so that a refresh from sysfs_getattr or
	// sysfs_permission cannot put old node values back into the inode halfway through.
	mutex_guard guard(&sysfs_mutex);
	int error = inode_change_ok(inode, change);
	if (error)
		return error;
	// Attribute files have no size to change.
	change->valid &= ~CHANGE_SIZE;
	// A caller outside the file's group and without CAP_FSETID loses the set-group-ID bit: a
	// requested 02755 is stored as 0755.
	if ((change->valid & CHANGE_MODE) && !in_group_p(inode->i_gid) && !capable(CAP_FSETID))
		change->mode &= (u16)~S_ISGID;
	if (!sd->s_iattr) {
		sd->s_iattr = sysfs_init_iattrs(sd);
		if (!sd->s_iattr)
			return -ENOMEM;
	}
	error = inode_setattr(inode, change);
	if (error)
		return error;
	// The storage exists by now, so this call cannot run out of memory after the inode has already
	// changed.
	return sysfs_node_setattr(sd, change);
}

// Every extended attribute is refused; nothing is stored on the way.
int sysfs_setxattr(struct dentry *dentry, const char *name, const void *, size_t, int)
{
	if (!dentry->d_fsdata)
		return -EINVAL;
	// Nine is the length of the prefix: "security.label" gets -EOPNOTSUPP, "user.note" gets
	// -EINVAL.
	if (!strncmp(name, "security.", 9))
		return -EOPNOTSUPP;
	return -EINVAL;
}

// A directory's link count: its own name, its "." and the ".." of each child directory. Three
// subdirectories and five files give 5. Needs sysfs_mutex for the walk.
static u32 sysfs_count_nlink(struct sysfs_node *sd)
{
	u32 nr = 0;
	for (struct sysfs_node *child = sd->s_children; child; child = child->s_sibling)
		if (sysfs_type(child) == SYSFS_DIR)
			nr++;
	return nr + 2;
}

// Copies the node's state into the inode; the node is the master copy. The callers here hold
// sysfs_mutex. Without stored attributes the inode keeps the owner and times it has.
void sysfs_inode_refresh(struct sysfs_node *sd, struct inode *inode)
{
	inode->i_mode = sd->s_mode;
	if (struct sysfs_node_attrs *attrs = sd->s_iattr) {
		inode->i_uid = attrs->ia_uid;
		inode->i_gid = attrs->ia_gid;
		inode->i_atime = attrs->ia_atime;
		inode->i_mtime = attrs->ia_mtime;
		inode->i_ctime = attrs->ia_ctime;
	}
	if (sysfs_type(sd) == SYSFS_DIR)
		inode->i_nlink = sysfs_count_nlink(sd);
}

int sysfs_getattr(struct vfsmount *, struct dentry *dentry, struct file_stat *stat)
{
	struct inode *inode = dentry->d_inode;
	{
		// Adding or removing a subdirectory changes the node tree, not the inode, so the link
		// count is taken afresh before it is reported.
		mutex_guard guard(&sysfs_mutex);
		sysfs_inode_refresh(sysfs_inode_node(inode), inode);
	}
	generic_fillattr(inode, stat);
	return 0;
}

// Refreshes first so that the check uses the node's present mode and owner. The null argument
// means there is no access control list to consult.
int sysfs_permission(struct inode *inode, int mask)
{
	{
		mutex_guard guard(&sysfs_mutex);
		sysfs_inode_refresh(sysfs_inode_node(inode), inode);
	}
	return generic_permission(inode, mask, nullptr);
}

constinit const struct inode_operations sysfs_inode_operations = {
	.permission = sysfs_permission,
	.setattr = sysfs_setattr,
	.getattr = sysfs_getattr,
	.setxattr = sysfs_setxattr,
};

// --- Inodes ---

// Called with sysfs_mutex held.
static void sysfs_init_inode(struct sysfs_node *sd, struct inode *inode)
{
	// The inode's own count on the node, given back in sysfs_delete_inode.
	inode->i_private = sysfs_get(sd);
	inode->i_mapping->a_ops = &sysfs_aops;
	inode->i_mapping->backing_dev_info = &sysfs_backing_dev_info;
	inode->i_op = &sysfs_inode_operations;
	inode->i_mode = sd->s_mode;
	// Fallback times. The refresh has to follow, as it overwrites them with stored ones if there
	// are any.
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_fs_time(inode->i_sb);
	sysfs_inode_refresh(sd, inode);
	switch (sysfs_type(sd)) {
	case SYSFS_DIR:
		inode->i_op = &sysfs_dir_inode_operations;
		inode->i_fop = &sysfs_dir_operations;
		break;
	case SYSFS_KOBJ_ATTR:
		// A fixed size, whatever the attribute will yield when read; a binary attribute states its
		// own below.
		inode->i_size = SYSFS_PAGE_SIZE;
		inode->i_fop = &sysfs_file_operations;
		break;
	case SYSFS_KOBJ_BIN_ATTR:
		inode->i_size = (loff_t)sd->s_bin_attr->size;
		inode->i_fop = &sysfs_bin_operations;
		break;
	case SYSFS_KOBJ_LINK:
		inode->i_op = &sysfs_symlink_inode_operations;
		break;
	default:
		BUG();
	}
	// Comes last: a task that finds this inode in the hash waits for the unlock, and so sees it
	// only once it is filled in.
	unlock_new_inode(inode);
}

// Inodes are found by the node's number, so a number must belong to one node at a time. An inode
// already in memory is returned with one more count and is not set up again; null means no memory.
struct inode *sysfs_node_inode(struct superblock *sb, struct sysfs_node *sd)
{
	struct inode *inode = iget_locked(sb, sd->s_ino);
	if (inode && (inode->i_state & IST_NEW))
		sysfs_init_inode(sd, inode);
	return inode;
}

// --- Dentries ---

static int sysfs_dentry_delete(struct dentry *dentry)
{
	// Asked when the last user lets the name go: 1 discards it at once, so an unused name does not
	// pin a removed node; 0 leaves it cached.
	auto *sd = (struct sysfs_node *)dentry->d_fsdata;
	return sd && (sd->s_flags & SYSFS_FLAG_REMOVED) ? 1 : 0;
}

// A cached name is good while its node is in the tree under the same
// parent and name; a stale one is unhashed, never made negative.
int sysfs_dentry_check(struct dentry *dentry, struct lookup_data *)
{
	auto *sd = (struct sysfs_node *)dentry->d_fsdata;
	bool is_dir;
	{
		mutex_guard guard(&sysfs_mutex);
		// Lengths are compared first, so memcmp stays within both names. After a rename from
		// "eth0" to "eth10" the cached name fails on 4 against 5.
		if (!(sd->s_flags & SYSFS_FLAG_REMOVED) && dentry->d_parent->d_fsdata == sd->s_parent &&
		    strlen(sd->s_name) == dentry->d_name.len &&
		    !memcmp(sd->s_name, dentry->d_name.name, dentry->d_name.len))
			return 1;
		is_dir = sysfs_type(sd) == SYSFS_DIR;
	}
	if (is_dir) {
		// Something mounted below keeps the name.
		if (have_submounts(dentry))
			return 1;
		// Unused names below were reached through this one, so they go before it does.
		shrink_dcache_parent(dentry);
	}
	d_drop(dentry);
	return 0;
}

// Gives back the count sysfs_dir_lookup took for d_fsdata, along with the dentry's inode.
static void sysfs_dentry_iput(struct dentry *dentry, struct inode *inode)
{
	sysfs_put((struct sysfs_node *)dentry->d_fsdata);
	iput(inode);
}

constinit const struct dentry_ops sysfs_dentry_ops = {
	.d_revalidate = sysfs_dentry_check,
	.d_delete = sysfs_dentry_delete,
	.d_iput = sysfs_dentry_iput,
};

// --- Lookup ---

struct dentry *sysfs_dir_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *)
{
	auto *parent_sd = (struct sysfs_node *)dentry->d_parent->d_fsdata;
	// Held from the search until the dentry has its own count, so the node cannot be removed in
	// between.
	mutex_guard guard(&sysfs_mutex);
	const void *ns = sysfs_sb_tag(dir->i_sb, parent_sd);
	struct sysfs_node *sd = sysfs_find_node(parent_sd, ns, (const char *)dentry->d_name.name);
	// The error leaves no negative entry behind, so a name added later is found by a fresh lookup.
	if (!sd)
		return (struct dentry *)ERR_PTR(-ENOENT);
	struct inode *inode = sysfs_node_inode(dir->i_sb, sd);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOMEM);
	// A directory seen before under another name or parent moves here.
	struct dentry *alias = d_find_alias(inode);
	if (alias) {
		d_move(alias, dentry);
		// The alias already holds a count on this inode, so the one just taken is surplus.
		iput(inode);
		return alias;
	}
	dentry->d_op = &sysfs_dentry_ops;
	// Node and operations are set before d_rehash makes the name visible, because
	// sysfs_dentry_check uses d_fsdata without testing it for null.
	dentry->d_fsdata = sysfs_get(sd);
	d_instantiate(dentry, inode);
	d_rehash(dentry);
	return nullptr;
}

constinit const struct inode_operations sysfs_dir_inode_operations = {
	.lookup = sysfs_dir_lookup,
	.permission = sysfs_permission,
	.setattr = sysfs_setattr,
	.getattr = sysfs_getattr,
	.setxattr = sysfs_setxattr,
};

// --- Listing ---

#define SYSFS_POS_END 0x7fffffffLL
#define SYSFS_DT_DIR 4u

// The file type bits of the mode, moved down, are the type numbers a listing reports: 0040755
// gives 4 for a directory, 0100644 gives 8 for a file, 0120777 gives 10 for a link.
static unsigned int dt_type(const struct sysfs_node *sd) { return (sd->s_mode >> 12) & 15; }

// Steps over entries tagged for another namespace. An untagged entry is shown to everyone.
static struct sysfs_node *skip_foreign(const void *ns, struct sysfs_node *pos)
{
	while (pos && pos->s_ns && pos->s_ns != ns)
		pos = pos->s_sibling;
	return pos;
}

// The cursor's sibling pointer is of use only while the node is still in this directory. The
// number is compared too, since a seek may have moved f_pos away from the cursor.
static bool cursor_stands_at(struct sysfs_node *cursor, struct sysfs_node *parent_sd, loff_t ino)
{
	return cursor && !(cursor->s_flags & SYSFS_FLAG_REMOVED) && cursor->s_parent == parent_sd &&
	       ino == (loff_t)cursor->s_ino;
}

// The entry at position ino: the cursor when it still stands there, else
// the first child numbered ino or above.
static struct sysfs_node *sysfs_dir_pos(const void *ns, struct sysfs_node *parent_sd, loff_t ino,
					struct sysfs_node *cursor)
{
	if (cursor_stands_at(cursor, parent_sd, ino))
		return cursor;
	struct sysfs_node *pos = nullptr;
	// Positions 0 and 1 are the dot entries, and SYSFS_POS_END marks a finished listing, which
	// finds nothing more.
	if (ino > 1 && ino < SYSFS_POS_END) {
		// Relies on children standing in ascending inode number. With children 5, 9 and 14,
		// position 9 finds 9 and position 12 finds 14.
		pos = parent_sd->s_children;
		while (pos && ino > (loff_t)pos->s_ino)
			pos = pos->s_sibling;
	}
	return skip_foreign(ns, pos);
}

// The entry after position ino: the cursor's sibling while the cursor is
// still in place, else the first child numbered above ino, so that an entry
// removed meanwhile makes the listing skip nothing.
static struct sysfs_node *sysfs_dir_next_pos(const void *ns, struct sysfs_node *parent_sd, loff_t ino,
					     struct sysfs_node *cursor)
{
	struct sysfs_node *pos;
	if (cursor_stands_at(cursor, parent_sd, ino)) {
		pos = cursor->s_sibling;
	} else {
		// Strictly above this time: with children 5, 9 and 14, position 9 moves on to 14.
		pos = parent_sd->s_children;
		while (pos && ino >= (loff_t)pos->s_ino)
			pos = pos->s_sibling;
	}
	return skip_foreign(ns, pos);
}

int sysfs_dir_list(struct file *filp, void *dirent, dir_fill_t filldir)
{
	struct dentry *dentry = filp->f_path.dentry;
	auto *parent_sd = (struct sysfs_node *)dentry->d_fsdata;
	const void *ns = sysfs_sb_tag(dentry->d_sb, parent_sd);

	if (filp->f_pos == 0) {
		// A nonzero answer means the caller's buffer took no more. The position stays, so the next
		// call offers the same entry again.
		if (filldir(dirent, ".", 1, filp->f_pos, parent_sd->s_ino, SYSFS_DT_DIR))
			return 0;
		filp->f_pos++;
	}
	if (filp->f_pos == 1) {
		// The root has no parent and serves as its own "..".
		u32 ino = parent_sd->s_parent ? parent_sd->s_parent->s_ino : parent_sd->s_ino;
		if (filldir(dirent, "..", 2, filp->f_pos, ino, SYSFS_DT_DIR))
			return 0;
		filp->f_pos++;
	}
	mutex_lock(&sysfs_mutex);
	// Files put off by sysfs_files_owe must exist before the walk, or the listing would lack them.
	if (int rc = sysfs_dir_owed_make(parent_sd)) [[unlikely]] {
		mutex_unlock(&sysfs_mutex);
		return rc;
	}
	struct sysfs_node *pos;
	for (pos = sysfs_dir_pos(ns, parent_sd, filp->f_pos, (struct sysfs_node *)filp->private_data); pos;
	     pos = sysfs_dir_next_pos(ns, parent_sd, filp->f_pos, (struct sysfs_node *)filp->private_data)) {
		const char *name = pos->s_name;
		int len = (int)strlen(name);
		u32 ino = pos->s_ino;
		unsigned int type = dt_type(pos);
		// Position and cursor move before the entry is offered. If it is refused, the next call
		// starts at this same entry; if accepted, the loop steps past it.
		filp->f_pos = ino;
		sysfs_put((struct sysfs_node *)filp->private_data);
		filp->private_data = sysfs_get(pos);
		// filldir may touch user memory and sleep, so it runs unlocked. The count in private_data
		// keeps the cursor's memory valid meanwhile, and the next step checks whether it is still
		// in place.
		mutex_unlock(&sysfs_mutex);
		int refused = filldir(dirent, name, len, filp->f_pos, ino, type);
		mutex_lock(&sysfs_mutex);
		if (refused)
			break;
	}
	mutex_unlock(&sysfs_mutex);
	// Only a walk that ran out of entries ends the listing; after a refusal pos is still set and
	// the cursor is kept.
	if (filp->f_pos > 1 && !pos) {
		filp->f_pos = SYSFS_POS_END;
		sysfs_put((struct sysfs_node *)filp->private_data);
		filp->private_data = nullptr;
	}
	return 0;
}

static int sysfs_dir_release(struct inode *, struct file *filp)
{
	// A listing closed midway still holds its cursor.
	sysfs_put((struct sysfs_node *)filp->private_data);
	return 0;
}

constinit const struct file_operations sysfs_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.readdir = sysfs_dir_list,
	.release = sysfs_dir_release,
};

}
