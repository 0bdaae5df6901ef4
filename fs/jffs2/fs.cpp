// fs/jffs2/fs.cpp: jffs2 inodes in the VFS: turning an inode number into a
// VFS inode, making a new one, attribute changes (with truncation and
// extension), and the collector's access to inodes and their pages.
#include "vfs.h"
#include <orvane/attr.h>
#include <orvane/dcache.h>
#include <orvane/pagemap.h>
#include <orvane/highmem.h>
#include <orvane/cred.h>
#include <orvane/slab.h>
#include <orvane/err.h>
#include <orvane/errno.h>

// Joins the VFS inode to the nodes jffs2 keeps for it. Reading builds an inode from its latest raw
// node and hooks up operation tables by file type; creation fills a raw node and the inode side by
// side; an attribute change writes a new node first and updates the inode's fields once that has
// succeeded. f->sem guards the per-inode node state, and space has to be reserved before it is
// taken, since making room can run the collector, which locks the same sem. The page helpers at
// the end serve ordinary reads, writes and the collector.
static u32 jffs2_caller_fsuid(void) { return current->cred ? current->cred->fsuid : 0; }
// Falls back to 0 when the task has no credentials, and is used only when the parent directory
// does not pass on its own group.
static u32 jffs2_caller_fsgid(void) { return current->cred ? current->cred->fsgid : 0; }

// Counts 512-byte units, rounded up: 0 bytes give 0, 512 give 1, 513 give 2. Only the size counts,
// so holes and compression do not lower it.
static inline u64 jffs2_blocks_of(loff_t size) { return ((u64)size + 511) >> 9; }

// Writes one node with the complete attribute set: values marked in attr->valid come from attr,
// the others from the inode. It checks no permissions; jffs2_inode_setattr does so before calling,
// while jffs2_inode_dirtied calls it directly.
int jffs2_set_attrs(struct inode *inode, struct attr_change *attr)
{
	struct jffs2_full_dnode *old_metadata, *new_metadata;
	struct jffs2_i *f = JFFS2_INODE_INFO(inode);
	struct jffs2_super_info *c = JFFS2_SB_INFO(inode->i_sb);
	union jffs2_device_node dev;
	u8 *mdata = nullptr;
	u32 mdatalen = 0, alloclen;
	int alloc_type = ALLOC_NORMAL;
	unsigned int ivalid = attr->valid;
	int ret;

	// The new node replaces f->metadata, so a payload kept there has to be carried over: a device
	// number or a link target. Other types have none and mdatalen stays 0.
	if (S_ISBLK(inode->i_mode) || S_ISCHR(inode->i_mode)) {
		mdatalen = (u32)jffs2_encode_dev(&dev, inode->i_rdev);
		mdata = (u8 *)&dev;
	} else if (S_ISLNK(inode->i_mode)) {
		// sem is held just to read the old target and is dropped again, because the reservation
		// below must be made without it.
		mutex_lock(&f->sem);
		if (!f->metadata) {
			mutex_unlock(&f->sem);
			return -EIO;
		}
		mdatalen = f->metadata->size;
		mdata = (u8 *)kmalloc(mdatalen ? mdatalen : 1, GFP_USER);
		if (!mdata) {
			mutex_unlock(&f->sem);
			return -ENOMEM;
		}
		ret = jffs2_read_data_node(c, f, f->metadata, mdata, 0, (int)mdatalen);
		if (ret) {
			mutex_unlock(&f->sem);
			kfree(mdata);
			return ret;
		}
		mutex_unlock(&f->sem);
	}

	struct jffs2_raw_inode *ri = jffs2_alloc_raw_inode();
	if (!ri) {
		// Only a link's mdata came from kmalloc; a device's points at dev on the stack and must
		// not be freed. The later frees are guarded by the same test.
		if (S_ISLNK(inode->i_mode))
			kfree(mdata);
		return -ENOMEM;
	}
	// Cutting a file to nothing frees space, so it may use the deletion
	// reserve: a full filesystem can still be emptied this way.
	if ((ivalid & CHANGE_SIZE) && !attr->size)
		alloc_type = ALLOC_DELETION;
	// Node and payload are reserved together. Every exit after a successful reservation has to
	// release it.
	ret = jffs2_reserve_space(c, sizeof(*ri) + mdatalen, &alloclen, alloc_type);
	if (ret) {
		jffs2_free_raw_inode(ri);
		if (S_ISLNK(inode->i_mode))
			kfree(mdata);
		return ret;
	}
	mutex_lock(&f->sem);
	memset(ri, 0, sizeof(*ri));
	jffs2_inode_header_fill(ri, sizeof(*ri) + mdatalen);
	ri->ino = (u32)inode->i_ino;
	// Drawn under sem: the higher version wins where nodes overlap, so two writers of one inode
	// must not get the same number.
	ri->version = ++f->highest_version;
	ri->uid = (u16)((ivalid & CHANGE_UID) ? attr->uid : inode->i_uid);
	ri->gid = (u16)((ivalid & CHANGE_GID) ? attr->gid : inode->i_gid);
	ri->mode = (ivalid & CHANGE_MODE) ? attr->mode : inode->i_mode;
	ri->isize = (u32)((ivalid & CHANGE_SIZE) ? attr->size : inode->i_size);
	ri->atime = (u32)((ivalid & CHANGE_ATIME) ? attr->atime.tv_sec : inode->i_atime.tv_sec);
	ri->mtime = (u32)((ivalid & CHANGE_MTIME) ? attr->mtime.tv_sec : inode->i_mtime.tv_sec);
	ri->ctime = (u32)((ivalid & CHANGE_CTIME) ? attr->ctime.tv_sec : inode->i_ctime.tv_sec);
	ri->offset = 0;
	ri->csize = ri->dsize = mdatalen;
	ri->compr = JFFS2_COMPR_NONE;
	// i_size still has its old value here. Equal sizes set neither flag, and the node is then
	// plain metadata.
	bool grows = (ivalid & CHANGE_SIZE) && inode->i_size < attr->size;
	bool shrinks = (ivalid & CHANGE_SIZE) && inode->i_size > attr->size;
	if (grows) {
		// The new bytes read as zeros: a hole node covers them.
		ri->compr = JFFS2_COMPR_ZERO;
		// Growing from 1000 to 5000 gives offset 1000 and dsize 4000, while csize stays 0 because
		// a regular file has no payload here.
		ri->dsize = (u32)(attr->size - inode->i_size);
		ri->offset = (u32)inode->i_size;
	}
	// All other header fields must be final by now. The two checksums lie outside the range
	// covered, which is why data_crc can still be set afterwards.
	ri->node_crc = jffs2_node_crc(ri, sizeof(*ri) - 8);
	ri->data_crc = mdatalen ? jffs2_node_crc(mdata, mdatalen) : 0;

	new_metadata = jffs2_write_dnode(c, f, ri, mdata, mdatalen, alloc_type);
	if (S_ISLNK(inode->i_mode))
		kfree(mdata);
	if (IS_ERR(new_metadata)) {
		jffs2_release_reservation(c);
		jffs2_free_raw_inode(ri);
		mutex_unlock(&f->sem);
		return (int)PTR_ERR(new_metadata);
	}
	// A hole the fragment tree cannot take must not stay live on flash,
	// where the collector would meet a node no list knows.
	if (grows) {
		int err = jffs2_fragtree_add_dnode(c, f, new_metadata);
		if (err) {
			jffs2_mark_node_obsolete(c, new_metadata->raw);
			jffs2_free_full_dnode(new_metadata);
			jffs2_release_reservation(c);
			jffs2_free_raw_inode(ri);
			mutex_unlock(&f->sem);
			return err;
		}
	}
	// Nothing can fail from here on. Copying from ri makes the inode show what went to flash, with
	// ids cut to 16 bits and times to whole seconds.
	inode->i_atime = jffs2_itime(ri->atime);
	inode->i_ctime = jffs2_itime(ri->ctime);
	inode->i_mtime = jffs2_itime(ri->mtime);
	inode->i_mode = (u16)ri->mode;
	inode->i_uid = ri->uid;
	inode->i_gid = ri->gid;

	// The old node is retired after its replacement is on flash; the other order could leave the
	// inode without valid attributes if the write failed.
	old_metadata = f->metadata;
	if (shrinks)
		jffs2_fragtree_truncate(c, &f->fragtree, (u32)attr->size);
	// A hole belongs to the fragment tree and carries the attributes too, so no separate metadata
	// node remains. Otherwise the new node takes that role, even for a file with data.
	if (grows) {
		inode->i_size = attr->size;
		inode->i_blocks = jffs2_blocks_of(inode->i_size);
		f->metadata = nullptr;
	} else {
		f->metadata = new_metadata;
	}
	if (old_metadata) {
		jffs2_mark_node_obsolete(c, old_metadata->raw);
		jffs2_free_full_dnode(old_metadata);
	}
	jffs2_free_raw_inode(ri);
	mutex_unlock(&f->sem);
	jffs2_release_reservation(c);

	// Pages being read may wait for sem: drop them only after it is free.
	if (shrinks) {
		// vmtruncate lowers i_size, so the block count has to be derived after it.
		vmtruncate(inode, attr->size);
		inode->i_blocks = jffs2_blocks_of(inode->i_size);
	}
	return 0;
}

// A change refused by inode_change_ok writes nothing to flash.
int jffs2_inode_setattr(struct dentry *dentry, struct attr_change *attr)
{
	struct inode *inode = dentry->d_inode;
	int rc = inode_change_ok(inode, attr);
	if (rc)
		return rc;
	return jffs2_set_attrs(inode, attr);
}

// Writes the inode's current attributes by passing them off as a requested change. CHANGE_SIZE is
// left out, so this can neither grow nor shrink the file.
void jffs2_inode_dirtied(struct inode *inode)
{
	if (!(inode->i_state & IST_DIRTY_DATASYNC))
		return;
	struct attr_change attr = {};
	attr.valid = CHANGE_MODE | CHANGE_UID | CHANGE_GID | CHANGE_ATIME | CHANGE_MTIME | CHANGE_CTIME;
	attr.mode = inode->i_mode;
	attr.uid = inode->i_uid;
	attr.gid = inode->i_gid;
	attr.atime = inode->i_atime;
	attr.mtime = inode->i_mtime;
	attr.ctime = inode->i_ctime;
	jffs2_set_attrs(inode, &attr);
}

// Returns a referenced inode or an ERR_PTR, not null. An inode already in memory comes back as it
// is; a new one stays locked against other lookups until it is complete or has failed.
struct inode *jffs2_get_inode(struct superblock *sb, unsigned long ino)
{
	struct jffs2_raw_inode latest_node;
	union jffs2_device_node jdev;
	u32 rdev = 0;
	int ret;

	struct inode *inode = iget_locked(sb, (u32)ino);
	if (!inode)
		return (struct inode *)ERR_PTR(-ENOMEM);
	if (!(inode->i_state & IST_NEW))
		return inode;

	struct jffs2_i *f = JFFS2_INODE_INFO(inode);
	struct jffs2_super_info *c = JFFS2_SB_INFO(sb);
	jffs2_i_reset(f);
	mutex_lock(&f->sem);
	ret = jffs2_do_read_inode(c, f, inode->i_ino, &latest_node);
	if (ret) {
		mutex_unlock(&f->sem);
		iget_failed(inode);
		return (struct inode *)ERR_PTR(ret);
	}
	inode->i_mode = (u16)latest_node.mode;
	inode->i_uid = latest_node.uid;
	inode->i_gid = latest_node.gid;
	inode->i_size = latest_node.isize;
	inode->i_atime = jffs2_itime(latest_node.atime);
	inode->i_mtime = jffs2_itime(latest_node.mtime);
	inode->i_ctime = jffs2_itime(latest_node.ctime);
	// Directories replace this count below with one taken from their entries.
	inode->i_nlink = f->inocache->pino_nlink;
	inode->i_blocks = jffs2_blocks_of(inode->i_size);

	switch (inode->i_mode & S_IFMT) {
	case S_IFLNK:
		inode->i_op = &jffs2_symlink_inode_ops;
		break;
	case S_IFDIR: {
		// Starts at two and adds one for each live subdirectory; an entry with ino 0 is a deletion
		// and does not count. A root with two subdirectories gets 2 + 2 + 1 = 5.
		inode->i_nlink = 2;
		for (struct jffs2_dir_entry *fd = f->dents; fd; fd = fd->next)
			if (fd->type == DT_DIR && fd->ino)
				inode->i_nlink++;
		// The root has no entry naming it, yet ".." of its children is it.
		if (inode->i_ino == JFFS2_ROOT_INO)
			inode->i_nlink++;
		inode->i_op = &jffs2_dir_inode_ops;
		inode->i_fop = &jffs2_dir_file_ops;
		break;
	}
	case S_IFREG:
		inode->i_op = &jffs2_file_inode_ops;
		inode->i_fop = &jffs2_file_ops;
		inode->i_mapping->a_ops = &jffs2_file_aops;
		inode->i_mapping->nrpages = 0;
		break;
	case S_IFBLK:
	case S_IFCHR: {
		u32 len = f->metadata ? f->metadata->size : 0;
		// The length tells which of the two encodings was stored, so no other is accepted. A
		// missing metadata node counts as 0 and is stopped here, before it would be read.
		if (len != sizeof(jdev.old_id) && len != sizeof(jdev.new_id)) {
			printk(KERN_NOTICE "Device node has strange size %d\n", (int)len);
			ret = -EIO;
			goto error;
		}
		ret = jffs2_read_data_node(c, f, f->metadata, (u8 *)&jdev, 0, (int)len);
		if (ret < 0) {
			printk(KERN_NOTICE "Read device numbers for inode %lu failed\n", (unsigned long)inode->i_ino);
			goto error;
		}
		rdev = jffs2_decode_dev(&jdev, (int)len);
		inode->i_op = &jffs2_file_inode_ops;
		init_special_inode(inode, inode->i_mode, rdev);
		break;
	}
	case S_IFSOCK:
	case S_IFIFO:
		inode->i_op = &jffs2_file_inode_ops;
		init_special_inode(inode, inode->i_mode, 0);
		break;
	default:
		printk(KERN_WARNING "jffs2_read_inode(): Bogus imode %o for ino %lu\n", inode->i_mode,
		       (unsigned long)inode->i_ino);
	}
	mutex_unlock(&f->sem);
	// Lets waiting lookups of this number go on, so every field must be set before it.
	unlock_new_inode(inode);
	return inode;

error:
	mutex_unlock(&f->sem);
	jffs2_clear_inode_state(c, f);
	// Torn down already: the inode's own teardown must not repeat it.
	f->inocache = nullptr;
	iget_failed(inode);
	return (struct inode *)ERR_PTR(ret);
}

// Returns with the new inode's sem held, as the creators expect.
struct inode *jffs2_make_inode(struct inode *dir_i, u32 mode, struct jffs2_raw_inode *ri) NO_THREAD_SAFETY_ANALYSIS // sem stays held for the caller
{
	struct superblock *sb = dir_i->i_sb;
	struct jffs2_super_info *c = JFFS2_SB_INFO(sb);
	struct inode *inode = new_inode(sb);
	if (!inode)
		return (struct inode *)ERR_PTR(-ENOMEM);
	struct jffs2_i *f = JFFS2_INODE_INFO(inode);
	jffs2_i_reset(f);
	mutex_lock(&f->sem);

	memset(ri, 0, sizeof(*ri));
	ri->uid = (u16)jffs2_caller_fsuid();
	// A setgid directory hands its group to the new inode, and to a subdirectory the bit as well,
	// so the rule carries on down the tree.
	if (dir_i->i_mode & S_ISGID) {
		ri->gid = (u16)dir_i->i_gid;
		if (S_ISDIR(mode))
			mode |= S_ISGID;
	} else {
		ri->gid = (u16)jffs2_caller_fsgid();
	}
	ri->mode = mode;
	int ret = jffs2_new_inocache(c, f, mode, ri);
	if (ret) {
		// The teardown of the inode takes sem itself.
		mutex_unlock(&f->sem);
		make_bad_inode(inode);
		iput(inode);
		return (struct inode *)ERR_PTR(ret);
	}
	inode->i_nlink = 1;
	// ri was zeroed above, so the number is known only after jffs2_new_inocache. Hashing the inode
	// needs it and therefore comes last.
	inode->i_ino = ri->ino;
	inode->i_mode = (u16)ri->mode;
	inode->i_gid = ri->gid;
	inode->i_uid = ri->uid;
	u32 now = get_seconds();
	inode->i_atime = inode->i_ctime = inode->i_mtime = jffs2_itime(now);
	ri->atime = ri->mtime = ri->ctime = now;
	inode->i_blocks = 0;
	inode->i_size = 0;
	insert_inode_hash(inode);
	return inode;
}

// The reference taken here is dropped by jffs2_gc_put_inode. Null is not an error: it means an
// unlinked inode that is not in memory, and the pass then ends with 0.
struct jffs2_i *jffs2_gc_get_inode(struct jffs2_super_info *c, u32 ino, int unlinked)
{
	struct inode *inode;
	if (unlinked) {
		// An inode nobody names is only collected while it is in memory;
		// reading it back in now would bring nothing the flash lacks.
		inode = ilookup(c->os_priv, ino);
		if (!inode) {
			spin_lock(&c->inocache_lock);
			struct jffs2_inode_cache *ic = jffs2_inocache_find(c, ino);
			if (!ic) {
				spin_unlock(&c->inocache_lock);
				return nullptr;
			}
			if (ic->state != INO_STATE_CHECKEDABSENT)
				jffs2_inocache_wait_unlock(c);
			else
				spin_unlock(&c->inocache_lock);
			return nullptr;
		}
	} else {
		inode = jffs2_get_inode(c->os_priv, ino);
		if (IS_ERR(inode))
			return (struct jffs2_i *)inode;
	}
	if (is_bad_inode(inode)) {
		printk(KERN_NOTICE "Eep. read_inode() failed for ino #%u. unlinked %d\n", ino, unlinked);
		iput(inode);
		return (struct jffs2_i *)ERR_PTR(-EIO);
	}
	return JFFS2_INODE_INFO(inode);
}

void jffs2_gc_put_inode(struct jffs2_super_info *, struct jffs2_i *f) { iput(OFNI_EDONI_2SFFJ(f)); }

// The caller holds f->sem. The page lock is left alone, since jffs2_page_write_begin must hand the
// page on still locked.
int jffs2_fill_page_locked(struct inode *inode, struct page *pg)
{
	struct jffs2_i *f = JFFS2_INODE_INFO(inode);
	struct jffs2_super_info *c = JFFS2_SB_INFO(inode->i_sb);
	u8 *buf = (u8 *)kmap(pg);
	int ret = jffs2_read_range(c, f, buf, pg->index << PAGE_CACHE_SHIFT, PAGE_CACHE_SIZE);
	if (ret) {
		ClearPageUptodate(pg);
		SetPageError(pg);
	} else {
		SetPageUptodate(pg);
		ClearPageError(pg);
	}
	flush_dcache_page(pg);
	kunmap(pg);
	return ret;
}

// Unlocks the page on success and failure alike, as a readpage routine must. It cannot take sem
// itself: jffs2_page_read and garbage_collect_live already hold it when they get here.
int jffs2_fill_page(void *data, struct page *pg)
{
	int ret = jffs2_fill_page_locked((struct inode *)data, pg);
	unlock_page(pg);
	return ret;
}

// Returns the start of the mapped page, so the caller adds the offset within it. Mapping and
// reference last until jffs2_gc_put_page, which needs the value stored in *priv.
u8 *jffs2_gc_get_page(struct jffs2_super_info *, struct jffs2_i *f, u32 offset, unsigned long *priv)
{
	struct inode *inode = OFNI_EDONI_2SFFJ(f);
	// No wait for the page lock: a writer holds it on an up-to-date page
	// while its reservation runs the collector, here or in the thread.
	struct page *pg = read_cache_page_async(inode->i_mapping, offset >> PAGE_CACHE_SHIFT, jffs2_fill_page, inode);
	if (IS_ERR(pg))
		return (u8 *)pg;
	// Covers a failed read and a page another task has not filled yet. The reference goes here
	// because the caller does not put a page it did not get.
	if (!PageUptodate(pg)) {
		page_cache_release(pg);
		return (u8 *)ERR_PTR(-EIO);
	}
	*priv = (unsigned long)pg;
	return (u8 *)kmap(pg);
}

void jffs2_gc_put_page(struct jffs2_super_info *, u8 *, unsigned long *priv)
{
	struct page *pg = (struct page *)*priv;
	kunmap(pg);
	page_cache_release(pg);
}
