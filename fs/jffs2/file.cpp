// fs/jffs2/file.cpp: jffs2 regular files, special files and symbolic links:
// their operation tables, page reads, and writes that go to the flash as
// data nodes when each page write ends (there is no write-back).
#include "vfs.h"
#include <orvane/pagemap.h>
#include <orvane/highmem.h>
#include <orvane/splice.h>
#include <orvane/symlink.h>
#include <orvane/namei.h>
#include <orvane/slab.h>
#include <orvane/err.h>
#include <orvane/errno.h>

int jffs2_file_fsync(struct file *filp, struct dentry *dentry, int)
{
	struct inode *inode = dentry ? dentry->d_inode : filp->f_mapping->host;
	struct jffs2_super_info *c = JFFS2_SB_INFO(inode->i_sb);
	// Data nodes are written as each write ends; only the write buffer may
	// still hold some of this file's.
	jffs2_wbuf_flush_for_inode(c, (u32)inode->i_ino);
	return 0;
}

long jffs2_file_ioctl(struct file *, unsigned int, unsigned long) { return -ENOTTY; }

static int jffs2_page_read(struct file *, struct page *pg)
{
	struct inode *inode = pg->mapping->host;
	struct jffs2_i *f = JFFS2_INODE_INFO(inode);
	mutex_lock(&f->sem);
	int ret = jffs2_fill_page(inode, pg);
	mutex_unlock(&f->sem);
	return ret;
}

// Writes a hole node over the bytes from the file's end to pageofs, so
// that a write past the end leaves zeros before it.
static int jffs2_extend_to(struct inode *inode, u32 pageofs)
{
	struct jffs2_i *f = JFFS2_INODE_INFO(inode);
	struct jffs2_super_info *c = JFFS2_SB_INFO(inode->i_sb);
	struct jffs2_raw_inode ri;
	u32 alloc_len;

	int ret = jffs2_reserve_space(c, sizeof(ri), &alloc_len, ALLOC_NORMAL);
	if (ret)
		return ret;
	mutex_lock(&f->sem);
	memset(&ri, 0, sizeof(ri));
	jffs2_inode_header_fill(&ri, sizeof(ri));
	ri.ino = (u32)inode->i_ino;
	ri.version = ++f->highest_version;
	ri.mode = inode->i_mode;
	ri.uid = (u16)inode->i_uid;
	ri.gid = (u16)inode->i_gid;
	ri.isize = (u32)inode->i_size > pageofs ? (u32)inode->i_size : pageofs;
	ri.atime = ri.ctime = ri.mtime = get_seconds();
	ri.offset = (u32)inode->i_size;
	ri.dsize = pageofs - (u32)inode->i_size;
	ri.csize = 0;
	ri.compr = JFFS2_COMPR_ZERO;
	ri.node_crc = jffs2_node_crc(&ri, sizeof(ri) - 8);
	ri.data_crc = 0;

	struct jffs2_full_dnode *fn = jffs2_write_dnode(c, f, &ri, nullptr, 0, ALLOC_NORMAL);
	if (IS_ERR(fn)) {
		jffs2_release_reservation(c);
		mutex_unlock(&f->sem);
		return (int)PTR_ERR(fn);
	}
	ret = jffs2_fragtree_add_dnode(c, f, fn);
	if (f->metadata) {
		jffs2_mark_node_obsolete(c, f->metadata->raw);
		jffs2_free_full_dnode(f->metadata);
		f->metadata = nullptr;
	}
	if (ret) {
		jffs2_mark_node_obsolete(c, fn->raw);
		jffs2_free_full_dnode(fn);
		jffs2_release_reservation(c);
		mutex_unlock(&f->sem);
		return ret;
	}
	jffs2_release_reservation(c);
	inode->i_size = pageofs;
	mutex_unlock(&f->sem);
	return 0;
}

static int jffs2_page_write_begin(struct file *, struct address_space *mapping, loff_t pos, unsigned int,
				  unsigned int flags, struct page **pagep, void **)
{
	struct inode *inode = mapping->host;
	struct jffs2_i *f = JFFS2_INODE_INFO(inode);
	u32 index = (u32)(pos >> PAGE_CACHE_SHIFT);
	u32 pageofs = index << PAGE_CACHE_SHIFT;
	int ret = 0;

	struct page *pg = grab_cache_page_write_begin(mapping, index, flags);
	if (!pg)
		return -ENOMEM;
	*pagep = pg;

	if (pageofs > inode->i_size) {
		ret = jffs2_extend_to(inode, pageofs);
		if (ret)
			goto out_page;
	}
	if (!PageUptodate(pg)) {
		mutex_lock(&f->sem);
		ret = jffs2_fill_page_locked(inode, pg);
		mutex_unlock(&f->sem);
		if (ret)
			goto out_page;
	}
	return 0;

out_page:
	unlock_page(pg);
	page_cache_release(pg);
	return ret;
}

static int jffs2_page_write_end(struct file *, struct address_space *mapping, loff_t pos, unsigned int,
				unsigned int copied, struct page *pg, void *)
{
	struct inode *inode = mapping->host;
	struct jffs2_i *f = JFFS2_INODE_INFO(inode);
	struct jffs2_super_info *c = JFFS2_SB_INFO(inode->i_sb);
	u32 start = (u32)(pos & (PAGE_CACHE_SIZE - 1));
	u32 end = start + copied;
	u32 aligned_start = start & ~3u;
	u32 writtenlen = 0;

	// A write reaching the page's end writes the whole page, so files
	// grown by small writes end up in page-sized nodes.
	if (end == PAGE_CACHE_SIZE)
		aligned_start = 0;

	struct jffs2_raw_inode *ri = jffs2_alloc_raw_inode();
	if (!ri) {
		unlock_page(pg);
		page_cache_release(pg);
		return -ENOMEM;
	}
	memset(ri, 0, sizeof(*ri));
	ri->ino = (u32)inode->i_ino;
	ri->mode = inode->i_mode;
	ri->uid = (u16)inode->i_uid;
	ri->gid = (u16)inode->i_gid;
	ri->isize = (u32)inode->i_size;
	ri->atime = ri->ctime = ri->mtime = get_seconds();

	u8 *buf = (u8 *)kmap(pg);
	int ret = jffs2_write_inode_range(c, f, ri, buf + aligned_start, (pg->index << PAGE_CACHE_SHIFT) + aligned_start,
					  end - aligned_start, &writtenlen);
	kunmap(pg);
	if (ret)
		SetPageError(pg);

	// The rounding in front was rewritten, not written anew.
	u32 front = start - aligned_start;
	writtenlen = writtenlen > front ? writtenlen - front : 0;
	if (writtenlen && inode->i_size < pos + writtenlen) {
		inode->i_size = pos + writtenlen;
		inode->i_blocks = ((u64)inode->i_size + 511) >> 9;
		inode->i_ctime = inode->i_mtime = jffs2_itime(ri->ctime);
	}
	jffs2_free_raw_inode(ri);

	// The page holds more than the flash: read it again next time.
	if (writtenlen < copied) {
		ClearPageUptodate(pg);
		SetPageError(pg);
	}
	unlock_page(pg);
	page_cache_release(pg);
	return writtenlen > 0 ? (int)writtenlen : ret;
}

static void *jffs2_follow_link(struct dentry *dentry, struct lookup_data *ld)
{
	struct jffs2_i *f = JFFS2_INODE_INFO(dentry->d_inode);
	char *p = f->target;
	if (!p) {
		printk(KERN_ERR "jffs2_follow_link(): can't find symlink target\n");
		p = (char *)ERR_PTR(-EIO);
	}
	ld->link_texts[ld->link_depth] = p;
	return nullptr;
}

constinit const struct file_operations jffs2_file_ops = {
	.llseek = generic_file_llseek,
	.read = do_sync_read,
	.write = do_sync_write,
	.aio_read = generic_file_aio_read,
	.aio_write = generic_file_aio_write,
	.unlocked_ioctl = jffs2_file_ioctl,
	.mmap = generic_file_readonly_mmap,
	.open = generic_file_open,
	.fsync = jffs2_file_fsync,
	.splice_read = generic_file_splice_read,
};

constinit const struct inode_operations jffs2_file_inode_ops = {
	.setattr = jffs2_inode_setattr,
};

constinit const struct address_space_ops jffs2_file_aops = {
	.readpage = jffs2_page_read,
	.write_begin = jffs2_page_write_begin,
	.write_end = jffs2_page_write_end,
};

constinit const struct inode_operations jffs2_symlink_inode_ops = {
	.readlink = generic_readlink,
	.follow_link = jffs2_follow_link,
	.setattr = jffs2_inode_setattr,
};
