// fs/jffs2/gc.cpp: garbage collection. Nodes are never overwritten, so
// space comes back only by moving every live node out of one erase block
// and erasing it; a pass moves one node (or one page range). The same pass
// first checks the data CRCs the mount scan left unchecked.
#include "vfs.h"
#include <orvane/jiffies.h>
#include <orvane/pagemap.h>
#include <orvane/slab.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>

// Each pass does at most one piece of work under alloc_sem: it checks one inode's CRCs while
// unchecked space remains, otherwise it moves one node out of c->gcblock, choosing a block first
// if none is set. A pristine node of an inode not in memory is copied raw; else the inode is
// fetched and garbage_collect_live picks the routine for that kind of node. Replacements reach the
// flash before old nodes become obsolete. Locks nest as alloc_sem, f->sem, erase_completion_lock,
// inocache_lock. A block with no used bytes left goes to erase_pending_list.
#define JFFS2_F_I(f) (OFNI_EDONI_2SFFJ(f))

// The inode cache a node belongs to: the end of its chain.
static struct jffs2_inode_cache *gc_ref_ic(struct jffs2_node_ref *raw)
{
	// The nodes of an inode are chained through next_in_ino, and the last one points at the inode
	// cache, whose own link is null and stops the loop. The pass handles nodes without a chain
	// before it calls this.
	while (raw->next_in_ino)
		raw = raw->next_in_ino;
	return (struct jffs2_inode_cache *)raw;
}

// The periodic super-block write erases what the collector emptied.
static void gc_request_maintenance(struct jffs2_super_info *c)
{
	if (c->os_priv)
		c->os_priv->s_dirt = 1;
}

// Chooses the next block to collect; erase_completion_lock held (dropped
// while the write buffer is flushed).
static struct jffs2_eraseblock *jffs2_pick_gc_block(struct jffs2_super_info *c) REQUIRES(c->erase_completion_lock)
{
	struct list_head *nextlist = nullptr;
	// n runs from 0 to 127. Once bad_used_list is passed over and all four lists are filled, 50
	// values choose erasable_list, 60 very_dirty_list, 16 dirty_list and 2 clean_list, so clean
	// blocks are moved now and then too. An empty list passes its share on: n = 20 without
	// erasable blocks tries very_dirty_list. The later tests ignore n, so a block on one of these
	// lists is found whatever n is.
	int n = (int)(jiffies % 128);
	bool flushed = false;

again:
	if (!list_empty(&c->bad_used_list) && c->nr_free_blocks > c->resv_blocks_gcbad)
		nextlist = &c->bad_used_list;
	else if (n < 50 && !list_empty(&c->erasable_list))
		nextlist = &c->erasable_list;
	else if (n < 110 && !list_empty(&c->very_dirty_list))
		nextlist = &c->very_dirty_list;
	else if (n < 126 && !list_empty(&c->dirty_list))
		nextlist = &c->dirty_list;
	else if (!list_empty(&c->clean_list))
		nextlist = &c->clean_list;
	else if (!list_empty(&c->dirty_list))
		nextlist = &c->dirty_list;
	else if (!list_empty(&c->very_dirty_list))
		nextlist = &c->very_dirty_list;
	else if (!list_empty(&c->erasable_list))
		nextlist = &c->erasable_list;
	else if (!list_empty(&c->erasable_pending_wbuf_list) && !flushed) {
		// Those blocks become erasable once the buffer is out. One
		// flush per pick: a failing one must not spin here.
		spin_unlock(&c->erase_completion_lock);
		// The lists may change while the spin lock is dropped, so a successful flush starts the
		// choice again from the top.
		int ret = jffs2_wbuf_flush_padded(c);
		spin_lock(&c->erase_completion_lock);
		flushed = true;
		if (!ret)
			goto again;
		return nullptr;
	} else {
		return nullptr;
	}

	struct jffs2_eraseblock *ret = list_entry(nextlist->next, struct jffs2_eraseblock, list);
	list_del(&ret->list);
	// The block is on no list while it is c->gcblock. The entry points to itself until the pass
	// queues the block for erasing.
	INIT_LIST_HEAD(&ret->list);
	c->gcblock = ret;
	// gc_node starts at the first node and moves forward from pass to pass. A block without any
	// node should not have been on these lists.
	ret->gc_node = ret->first_node;
	if (!ret->gc_node) {
		printk(KERN_WARNING "Eep. ret->gc_node for block at 0x%08x is NULL\n", ret->offset);
		BUG();
	}
	// Wasted bytes are dirt once the block is being emptied.
	if (ret->wasted_size) {
		// The bytes move in the block's counters and the filesystem's alike, so both sums hold:
		// dirty 100 and wasted 40 become 140 and 0.
		ret->dirty_size += ret->wasted_size;
		c->wasted_size -= ret->wasted_size;
		c->dirty_size += ret->wasted_size;
		ret->wasted_size = 0;
	}
	return ret;
}

// Copies a node that needs no change byte for byte (same version), so
// whichever copy the next mount finds valid serves.
static int jffs2_gc_copy_pristine(struct jffs2_super_info *c, struct jffs2_inode_cache *ic,
				  struct jffs2_node_ref *raw)
{
	// Returns 0 once the copy is recorded and raw is obsolete. -EBADFD means the node cannot be
	// copied as it stands, and a caller with an inode then rewrites it from its contents. ic is
	// null for a node that belongs to no inode.
	union jffs2_node_union *node;
	size_t retlen = 0;
	u32 crc, phys_ofs, alloclen, rawlen;
	int ret, retried = 0;

	alloclen = rawlen = jffs2_ref_length(c, c->gcblock, raw);
	// A node of an inode may also be rewritten in pieces: ask for little,
	// so the tail of a block is not wasted when splitting would do.
	if (ic && alloclen > JFFS2_MIN_NODE_SPACE)
		alloclen = JFFS2_MIN_NODE_SPACE;
	// alloclen comes back as the room granted, which can exceed the request. A 3000-byte node that
	// is granted 2000 bytes gives -EBADFD, and its data can then be written in smaller pieces.
	ret = jffs2_reserve_space_gc(c, alloclen, &alloclen);
	if (ret)
		return ret;
	if (alloclen < rawlen)
		return -EBADFD;

	node = (union jffs2_node_union *)kmalloc(rawlen, GFP_KERNEL);
	if (!node)
		return -ENOMEM;
	ret = jffs2_read_flash(c, ref_offset(raw), rawlen, &retlen, (u8 *)node);
	if (!ret && retlen != rawlen)
		ret = -EIO;
	if (ret)
		goto out_node;

	// The flash is not trusted: lengths are checked before the CRCs read
	// anything they cover.
	if (rawlen < sizeof(struct jffs2_unknown_node))
		goto bail;
	// hdr_crc fills the last four bytes of the header and is not part of its own sum.
	crc = jffs2_node_crc(node, sizeof(struct jffs2_unknown_node) - 4);
	if (node->u.hdr_crc != crc) {
		printk(KERN_WARNING "Header CRC failed on REF_PRISTINE node at 0x%08x: Read 0x%08x, calculated 0x%08x\n",
		       ref_offset(raw), node->u.hdr_crc, crc);
		goto bail;
	}
	switch (node->u.nodetype) {
	case JFFS2_NODETYPE_INODE:
		if (rawlen < sizeof(node->i))
			goto bail;
		crc = jffs2_node_crc(node, sizeof(node->i) - 8);
		if (node->i.node_crc != crc) {
			printk(KERN_WARNING "Node CRC failed on REF_PRISTINE data node at 0x%08x: Read 0x%08x, calculated 0x%08x\n",
			       ref_offset(raw), node->i.node_crc, crc);
			goto bail;
		}
		if (node->i.dsize) {
			// rawlen is at least sizeof(node->i) here, so the subtraction cannot wrap, and the CRC
			// below stays inside the buffer.
			if (node->i.csize > rawlen - sizeof(node->i))
				goto bail;
			crc = jffs2_node_crc(node->i.data, node->i.csize);
			if (node->i.data_crc != crc) {
				printk(KERN_WARNING "Data CRC failed on REF_PRISTINE data node at 0x%08x: Read 0x%08x, calculated 0x%08x\n",
				       ref_offset(raw), node->i.data_crc, crc);
				goto bail;
			}
		}
		break;
	case JFFS2_NODETYPE_DIRENT:
		if (rawlen < sizeof(node->d))
			goto bail;
		crc = jffs2_node_crc(node, sizeof(node->d) - 8);
		if (node->d.node_crc != crc) {
			printk(KERN_WARNING "Node CRC failed on REF_PRISTINE dirent node at 0x%08x: Read 0x%08x, calculated 0x%08x\n",
			       ref_offset(raw), node->d.node_crc, crc);
			goto bail;
		}
		if (node->d.nsize > rawlen - sizeof(node->d))
			goto bail;
		// strnlen stops at the first zero byte: a four-byte name whose third byte is zero gives 2,
		// not 4. Such a name would be cut short wherever its length is taken with strlen, as
		// garbage_collect_dirent does.
		if (strnlen((const char *)node->d.name, node->d.nsize) != node->d.nsize) {
			printk(KERN_WARNING "Name in dirent node at 0x%08x contains zeroes\n", ref_offset(raw));
			goto bail;
		}
		if (node->d.nsize) {
			crc = jffs2_node_crc(node->d.name, node->d.nsize);
			if (node->d.name_crc != crc) {
				printk(KERN_WARNING "Name CRC failed on REF_PRISTINE dirent node at 0x%08x: Read 0x%08x, calculated 0x%08x\n",
				       ref_offset(raw), node->d.name_crc, crc);
				goto bail;
			}
		}
		break;
	default:
		// A node without inode we cannot read: it is copied as it is.
		if (ic) {
			printk(KERN_WARNING "Unknown node type for REF_PRISTINE node at 0x%08x: 0x%04x\n", ref_offset(raw),
			       node->u.nodetype);
			goto bail;
		}
	}

retry:
	// Worked out again on each try, because a second reservation may have moved to another block.
	phys_ofs = jffs2_write_pos(c, c->nextblock);
	ret = jffs2_write_flash(c, phys_ofs, rawlen, &retlen, (const u8 *)node);
	if (ret || retlen != rawlen) {
		printk(KERN_NOTICE "Write of %d bytes at 0x%08x failed. returned %d, retlen %zd\n", (int)rawlen, phys_ofs,
		       ret, retlen);
		// Bytes that reached the flash cannot be written over, so the partial write is entered as
		// an obsolete node and its space is counted as dirt.
		if (retlen)
			jffs2_record_written_node(c, phys_ofs | REF_OBSOLETE, PAD((u32)retlen), nullptr);
		else
			printk(KERN_NOTICE "Not marking the space at 0x%08x as dirty because the flash driver returned retlen zero\n",
			       phys_ofs);
		if (!retried) {
			u32 dummy;
			// One retry only. The node is in memory and has passed its checks, so the second try
			// needs just a reservation for the full length.
			retried = 1;
			jffs2_dbg_acct_check(c, jffs2_block_of(c, phys_ofs));
			ret = jffs2_reserve_space_gc(c, rawlen, &dummy);
			if (!ret) {
				jffs2_dbg_acct_check(c, c->nextblock);
				goto retry;
			}
		}
		// A short write can come without an error code and still has to count as a failure.
		if (!ret)
			ret = -EIO;
		goto out_node;
	}
	// The copy is recorded before the original becomes obsolete, so the data keeps a live node.
	// Recording also links the copy into the chain of ic, where garbage_collect_live picks it up.
	jffs2_record_written_node(c, phys_ofs | REF_PRISTINE, rawlen, ic);
	jffs2_mark_node_obsolete(c, raw);

out_node:
	kfree(node);
	return ret;
bail:
	ret = -EBADFD;
	goto out_node;
}

static int garbage_collect_metadata(struct jffs2_super_info *c, struct jffs2_i *f,
					  struct jffs2_full_dnode *fn)
{
	// Rewrites the inode's metadata node under a new version, with f->sem held by the caller. The
	// payload is gathered again: a device number is encoded from i_rdev, a link target is read
	// from the old node.
	struct inode *inode = JFFS2_F_I(f);
	struct jffs2_raw_inode ri;
	union jffs2_device_node dev;
	u8 *mdata = nullptr;
	u32 mdatalen = 0, alloclen, ilen;
	int ret;

	if (S_ISBLK(inode->i_mode) || S_ISCHR(inode->i_mode)) {
		mdatalen = (u32)jffs2_encode_dev(&dev, inode->i_rdev);
		mdata = (u8 *)&dev;
	} else if (S_ISLNK(inode->i_mode)) {
		mdatalen = fn->size;
		// An empty target still asks for one byte, so the null test below is purely a test for
		// lack of memory.
		mdata = (u8 *)kmalloc(mdatalen ? mdatalen : 1, GFP_KERNEL);
		if (!mdata) {
			printk(KERN_WARNING "kmalloc of mdata failed in garbage_collect_metadata()\n");
			return -ENOMEM;
		}
		ret = jffs2_read_data_node(c, f, fn, mdata, 0, (int)mdatalen);
		if (ret) {
			printk(KERN_WARNING "read of old metadata failed in garbage_collect_metadata(): %d\n", ret);
			kfree(mdata);
			return ret;
		}
	}
	ret = jffs2_reserve_space_gc(c, sizeof(ri) + mdatalen, &alloclen);
	if (ret) {
		printk(KERN_WARNING "jffs2_reserve_space_gc of %zd bytes for garbage_collect_metadata failed: %d\n",
		       sizeof(ri) + mdatalen, ret);
		goto out;
	}
	{
		struct jffs2_node_frag *last_frag = frag_last(&f->fragtree);
		// The tree is preferred because i_size can lag behind it: jffs2_page_write_end raises
		// i_size after its nodes are written, and jffs2_set_attrs lowers it after the tree is cut.
		// A last fragment at 4096 with 904 bytes gives 5000.
		ilen = last_frag ? last_frag->ofs + last_frag->size : (u32)inode->i_size;
	}
	memset(&ri, 0, sizeof(ri));
	jffs2_inode_header_fill(&ri, sizeof(ri) + mdatalen);
	ri.ino = f->inocache->ino;
	ri.version = ++f->highest_version;
	ri.mode = inode->i_mode;
	ri.uid = (u16)inode->i_uid;
	ri.gid = (u16)inode->i_gid;
	ri.isize = ilen;
	ri.atime = (u32)inode->i_atime.tv_sec;
	ri.ctime = (u32)inode->i_ctime.tv_sec;
	ri.mtime = (u32)inode->i_mtime.tv_sec;
	ri.offset = 0;
	ri.csize = ri.dsize = mdatalen;
	ri.compr = JFFS2_COMPR_NONE;
	ri.node_crc = jffs2_node_crc(&ri, sizeof(ri) - 8);
	ri.data_crc = mdatalen ? jffs2_node_crc(mdata, mdatalen) : 0;
	{
		struct jffs2_full_dnode *new_fn = jffs2_write_dnode(c, f, &ri, mdata, mdatalen, ALLOC_GC);
		if (IS_ERR(new_fn)) {
			printk(KERN_WARNING "Error writing new dnode: %ld\n", PTR_ERR(new_fn));
			ret = (int)PTR_ERR(new_fn);
			goto out;
		}
		// Until the new node is written, f->metadata still points at fn, so a failure above leaves
		// the inode as it was.
		jffs2_mark_node_obsolete(c, fn->raw);
		jffs2_free_full_dnode(fn);
		f->metadata = new_fn;
	}
out:
	// Success passes through here as well, with ret still 0 from the reservation. A device's mdata
	// is on the stack and is not freed.
	if (S_ISLNK(inode->i_mode))
		kfree(mdata);
	return ret;
}

static int garbage_collect_dirent(struct jffs2_super_info *c, struct jffs2_i *f, struct jffs2_dir_entry *fd)
{
	// Writes the same name, type and inode number again under a new version. An ino of 0 is kept
	// too, so a deletion entry stays one.
	struct inode *inode = JFFS2_F_I(f);
	struct jffs2_raw_dirent rd;
	u32 alloclen;
	u32 nsize = (u32)strlen(fd->name);

	memset(&rd, 0, sizeof(rd));
	jffs2_dirent_header_fill(&rd, sizeof(rd) + nsize);
	rd.pino = f->inocache->ino;
	rd.version = ++f->highest_version;
	rd.ino = fd->ino;
	// Times set by hand may differ: then the entry does not repeat them.
	rd.mctime = inode->i_mtime.tv_sec == inode->i_ctime.tv_sec ? (u32)inode->i_mtime.tv_sec : 0;
	rd.nsize = (u8)nsize;
	rd.type = fd->type;
	rd.node_crc = jffs2_node_crc(&rd, sizeof(rd) - 8);
	rd.name_crc = jffs2_node_crc(fd->name, nsize);

	int ret = jffs2_reserve_space_gc(c, sizeof(rd) + nsize, &alloclen);
	if (ret) {
		printk(KERN_WARNING "jffs2_reserve_space_gc of %zd bytes for garbage_collect_dirent failed: %d\n",
		       sizeof(rd) + nsize, ret);
		return ret;
	}
	struct jffs2_dir_entry *new_fd = jffs2_write_dirent(c, f, &rd, (const u8 *)fd->name, nsize, ALLOC_GC);
	if (IS_ERR(new_fd)) {
		printk(KERN_WARNING "jffs2_write_dirent in garbage_collect_dirent failed: %ld\n", PTR_ERR(new_fd));
		return (int)PTR_ERR(new_fd);
	}
	// This function does not retire the old entry itself. The insertion is where both entries of
	// the name meet, so fd must not be used after it.
	jffs2_dirent_list_add(c, new_fd, &f->dents);
	return 0;
}

static int jffs2_g_c_deletion_dirent(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, struct jffs2_i *f,
				     struct jffs2_dir_entry *fd)
{
	// Where nodes cannot be marked obsolete on the flash, a deletion entry
	// must outlive every older entry of that name in other blocks.
	if (!jffs2_can_mark_obsolete(c)) {
		// The search below looks for an older entry that this one still has to hide. The cheap
		// tests on the references come first, and the flash is read only for nodes that pass them.
		u32 name_len = (u32)strlen(fd->name);
		u32 name_crc = jffs2_node_crc(fd->name, name_len);
		u32 rawlen = jffs2_ref_length(c, jeb, fd->raw);
		struct jffs2_raw_dirent *rd = (struct jffs2_raw_dirent *)kmalloc(rawlen, GFP_KERNEL);
		if (!rd)
			return -ENOMEM;
		// Erasing frees obsolete references: not while they are walked.
		mutex_lock(&c->erase_free_sem);
		for (struct jffs2_node_ref *raw = f->inocache->nodes; raw != ic_chain_end(f->inocache);
		     raw = raw->next_in_ino) {
			cond_resched();
			// An entry hidden by this deletion is already obsolete in memory, yet the next mount
			// could still find it on the flash.
			if (!ref_obsolete(raw))
				continue;
			// Entries with the same name have the same node length, so another length rules a node
			// out without reading it.
			if (jffs2_ref_length(c, jffs2_block_of(c, ref_offset(raw)), raw) != rawlen)
				continue;
			// One in the same block goes with it.
			if (ref_offset(raw) / c->sector_size == ref_offset(fd->raw) / c->sector_size)
				continue;
			size_t retlen = 0;
			int ret = jffs2_read_flash(c, ref_offset(raw), rawlen, &retlen, (u8 *)rd);
			if (ret) {
				printk(KERN_WARNING "jffs2_g_c_deletion_dirent(): Read error (%d) reading obsolete node at %08x\n",
				       ret, ref_offset(raw));
				continue;
			}
			if (retlen != rawlen) {
				printk(KERN_WARNING "jffs2_g_c_deletion_dirent(): Short read (%zd not %u) reading header from obsolete node at %08x\n",
				       retlen, rawlen, ref_offset(raw));
				continue;
			}
			if (rd->nodetype != JFFS2_NODETYPE_DIRENT)
				continue;
			if (rd->name_crc != name_crc)
				continue;
			// An older deletion entry, with ino 0, would bring no name back and needs no hiding.
			if (rd->nsize != name_len || !rd->ino)
				continue;
			// Different names can share a CRC, so the bytes decide. The length test before memcmp
			// keeps the comparison inside the buffer.
			if (sizeof(*rd) + name_len > rawlen || memcmp(rd->name, fd->name, name_len))
				continue;
			// The name it deletes is still on the flash elsewhere.
			mutex_unlock(&c->erase_free_sem);
			kfree(rd);
			return garbage_collect_dirent(c, f, fd);
		}
		mutex_unlock(&c->erase_free_sem);
		kfree(rd);
	}

	// No older entry in another block was found, or nodes can be marked obsolete on the flash
	// itself, so the deletion entry can go without a replacement.
	bool found = false;
	// fdp points at the link that leads to an entry, so the head of the list and a later entry are
	// unhooked in the same way.
	for (struct jffs2_dir_entry **fdp = &f->dents; *fdp; fdp = &(*fdp)->next) {
		if (*fdp == fd) {
			found = true;
			*fdp = fd->next;
			break;
		}
	}
	if (!found)
		printk(KERN_WARNING "Deletion dirent \"%s\" not found in list for ino #%u\n", fd->name, f->inocache->ino);
	jffs2_mark_node_obsolete(c, fd->raw);
	jffs2_free_dir_entry(fd);
	return 0;
}

static int garbage_collect_hole(struct jffs2_super_info *c, struct jffs2_i *f, struct jffs2_full_dnode *fn,
				      u32 start, u32 end)
{
	// Rewrites a hole in one of two ways: as a fresh node for start to end with a new version, or
	// as a copy of the old header that keeps its range and version.
	struct inode *inode = JFFS2_F_I(f);
	struct jffs2_raw_inode ri;
	struct jffs2_node_frag *frag;
	u32 alloclen, ilen;
	int ret;
	bool fresh = true;

	// Take a hole of version 5 over 0 to 16384 with version 6 data at 4096 to 8192, which leaves
	// the hole two fragments. Rewritten over the whole range as version 7, it would hide that data
	// at the next mount; as version 5 it does not.
	if (fn->frags > 1) {
		// Partly overlapped by newer writes: the rewrite keeps the old
		// version so that those still win over it.
		size_t readlen = 0;
		ret = jffs2_read_flash(c, ref_offset(fn->raw), sizeof(ri), &readlen, (u8 *)&ri);
		if (ret || readlen != sizeof(ri)) {
			printk(KERN_WARNING "Node read failed in garbage_collect_hole. Ret %d, retlen %zd. Data will be lost by writing new hole node\n",
			       ret, readlen);
		} else if (ri.nodetype != JFFS2_NODETYPE_INODE) {
			printk(KERN_WARNING "garbage_collect_hole: Node at 0x%08x had node type 0x%04x instead of JFFS2_NODETYPE_INODE(0x%04x)\n",
			       ref_offset(fn->raw), ri.nodetype, JFFS2_NODETYPE_INODE);
			return -EIO;
		} else if (ri.totlen != sizeof(ri)) {
			printk(KERN_WARNING "garbage_collect_hole: Node at 0x%08x had totlen 0x%x instead of expected 0x%zx\n",
			       ref_offset(fn->raw), ri.totlen, sizeof(ri));
			return -EIO;
		} else {
			// A header is reused only if its CRC holds and it really describes a hole; otherwise
			// fresh stays true and a new header is built.
			u32 crc = jffs2_node_crc(&ri, sizeof(ri) - 8);
			if (crc != ri.node_crc) {
				printk(KERN_WARNING "garbage_collect_hole: Node at 0x%08x had CRC 0x%08x which doesn't match calculated CRC 0x%08x\n",
				       ref_offset(fn->raw), ri.node_crc, crc);
				printk(KERN_WARNING "Data in the range 0x%08x to 0x%08x of inode #%u will be lost\n", start, end,
				       f->inocache->ino);
			} else if (ri.compr != JFFS2_COMPR_ZERO) {
				printk(KERN_WARNING "garbage_collect_hole: Node 0x%08x wasn't a hole node!\n",
				       ref_offset(fn->raw));
				printk(KERN_WARNING "Data in the range 0x%08x to 0x%08x of inode #%u will be lost\n", start, end,
				       f->inocache->ino);
			} else {
				fresh = false;
			}
		}
	}
	if (fresh) {
		memset(&ri, 0, sizeof(ri));
		jffs2_inode_header_fill(&ri, sizeof(ri));
		ri.ino = f->inocache->ino;
		ri.version = ++f->highest_version;
		ri.offset = start;
		ri.dsize = end - start;
		ri.csize = 0;
		ri.compr = JFFS2_COMPR_ZERO;
	}
	frag = frag_last(&f->fragtree);
	ilen = frag ? frag->ofs + frag->size : (u32)inode->i_size;
	// Attributes and size are renewed for a kept header as well, so node_crc has to be computed
	// again in both cases.
	ri.mode = inode->i_mode;
	ri.uid = (u16)inode->i_uid;
	ri.gid = (u16)inode->i_gid;
	ri.isize = ilen;
	ri.atime = (u32)inode->i_atime.tv_sec;
	ri.ctime = (u32)inode->i_ctime.tv_sec;
	ri.mtime = (u32)inode->i_mtime.tv_sec;
	ri.data_crc = 0;
	ri.node_crc = jffs2_node_crc(&ri, sizeof(ri) - 8);

	ret = jffs2_reserve_space_gc(c, sizeof(ri), &alloclen);
	if (ret) {
		printk(KERN_WARNING "jffs2_reserve_space_gc of %zd bytes for garbage_collect_hole failed: %d\n", sizeof(ri),
		       ret);
		return ret;
	}
	struct jffs2_full_dnode *new_fn = jffs2_write_dnode(c, f, &ri, nullptr, 0, ALLOC_GC);
	if (IS_ERR(new_fn)) {
		printk(KERN_WARNING "Error writing new hole node: %ld\n", PTR_ERR(new_fn));
		return (int)PTR_ERR(new_fn);
	}
	// A fresh node always matches. A kept version matches when it is still the inode's highest,
	// and then there is nothing newer that a normal insertion could cover.
	if (ri.version == f->highest_version) {
		ret = jffs2_fragtree_add_dnode(c, f, new_fn);
		if (ret) {
			jffs2_mark_node_obsolete(c, new_fn->raw);
			jffs2_free_full_dnode(new_fn);
			return ret;
		}
		// The hole node carries the current attributes, so a separate metadata node is no longer
		// needed.
		if (f->metadata) {
			jffs2_mark_node_obsolete(c, f->metadata->raw);
			jffs2_free_full_dnode(f->metadata);
			f->metadata = nullptr;
		}
		return 0;
	}

	// The same version as before: the fragments that used the old node
	// move over to the copy, and it no longer counts as pristine.
	mark_ref_normal(new_fn->raw);
	// A normal insertion would put the copy over the newer data in memory. Instead, only fragments
	// that belong to fn are switched, and both counts move together, so fn must end with none and
	// new_fn with at least one.
	for (frag = jffs2_fragtree_lookup(&f->fragtree, fn->ofs); frag; frag = frag_next(frag)) {
		if (frag->ofs > fn->size + fn->ofs)
			break;
		if (frag->node == fn) {
			frag->node = new_fn;
			new_fn->frags++;
			fn->frags--;
		}
	}
	if (fn->frags) {
		printk(KERN_WARNING "garbage_collect_hole: Old node still has frags!\n");
		BUG();
	}
	if (!new_fn->frags) {
		printk(KERN_WARNING "garbage_collect_hole: New node has no frags!\n");
		BUG();
	}
	jffs2_mark_node_obsolete(c, fn->raw);
	jffs2_free_full_dnode(fn);
	return 0;
}

// Whether a fragment's node may be rewritten along with a neighbour: it
// lies in the collection block or in a block dirty enough anyway.
static bool jffs2_frag_worth_merging(struct jffs2_super_info *c, struct jffs2_node_frag *frag)
{
	// A fragment without a node is a gap with nothing on flash behind it, so rewriting it would
	// reclaim nothing.
	if (!frag->node || !frag->node->raw)
		return false;
	struct jffs2_eraseblock *jeb = jffs2_block_of(c, ref_offset(frag->node->raw));
	// Merging makes the neighbour's old node obsolete, which would put new dirt into a block that
	// is still clean.
	return jeb == c->gcblock || ISDIRTY(jeb->dirty_size + jeb->wasted_size);
}

static int garbage_collect_dnode(struct jffs2_super_info *c, struct jffs2_i *f, u32 start, u32 end)
{
	// Rewrites the range from the page cache, which gives plain, current bytes whatever nodes they
	// came from. The range must lie within one page; garbage_collect_live sends longer ones to
	// garbage_collect_hole.
	struct inode *inode = JFFS2_F_I(f);
	struct jffs2_raw_inode ri;
	u32 alloclen, offset, orig_end = end, orig_start = start;
	unsigned long pg;
	int ret = 0;

	if (c->nr_free_blocks + c->nr_erasing_blocks > c->resv_blocks_gcmerge) {
		// Room to spare: widen the range within its page over small
		// neighbours, so fragmented pages become one node again.
		u32 min = start & ~(u32)(PAGE_CACHE_SIZE - 1);
		u32 max = min + PAGE_CACHE_SIZE;
		struct jffs2_node_frag *frag = jffs2_fragtree_lookup(&f->fragtree, start);
		BUG_ON(!frag || frag->ofs != start);
		// With 4096-byte pages and a node at 1024, a fragment at 512 moves start to 512 whatever
		// block it lies in, and the search goes on. A fragment at 0 ends it and is taken only if
		// jffs2_frag_worth_merging agrees.
		while ((frag = frag_prev(frag)) && frag->ofs >= min) {
			if (frag->ofs > min) {
				start = frag->ofs;
				continue;
			}
			if (jffs2_frag_worth_merging(c, frag))
				start = frag->ofs;
			break;
		}
		// The same search towards the page's end. end is exclusive, so end - 1 finds the last
		// fragment of the range itself and not the one after it.
		frag = jffs2_fragtree_lookup(&f->fragtree, end - 1);
		while (frag && (frag = frag_next(frag)) && frag->ofs + frag->size <= max) {
			if (frag->ofs + frag->size < max) {
				end = frag->ofs + frag->size;
				continue;
			}
			if (jffs2_frag_worth_merging(c, frag))
				end = frag->ofs + frag->size;
			break;
		}
		// The widened range must contain the original one and stay in the page, because one mapped
		// page supplies all the data below.
		BUG_ON(start > orig_start || end < orig_end || start < min || end > max);
	}

	u8 *pg_ptr = jffs2_gc_get_page(c, f, start, &pg);
	if (IS_ERR(pg_ptr)) {
		printk(KERN_WARNING "read_cache_page() returned error: %ld\n", PTR_ERR(pg_ptr));
		return (int)PTR_ERR(pg_ptr);
	}
	offset = start;
	// The loop runs to orig_end, not end, since bytes beyond orig_end still have live nodes of
	// their own. If the range grew from 2048 to 4096 and the first node written reaches 3000, the
	// work is done and the rest stays where it is.
	while (offset < orig_end) {
		u8 *comprbuf = nullptr;
		ret = jffs2_reserve_space_gc(c, JFFS2_MIN_NODE_SPACE, &alloclen);
		if (ret) {
			printk(KERN_WARNING "jffs2_reserve_space_gc of %zd bytes for garbage_collect_dnode failed: %d\n",
			       JFFS2_MIN_NODE_SPACE, ret);
			break;
		}
		// Both lengths are limits going into jffs2_compress_data and results coming out: cdatalen
		// is the room for the payload, datalen the file bytes offered. If not all of them fit,
		// datalen comes back smaller and the next turn writes the rest.
		u32 cdatalen = alloclen - sizeof(ri);
		if (cdatalen > end - offset)
			cdatalen = end - offset;
		u32 datalen = end - offset;
		u8 *writebuf = pg_ptr + (offset & (PAGE_CACHE_SIZE - 1));
		u16 comprtype = jffs2_compress_data(c, f, writebuf, &comprbuf, &datalen, &cdatalen);

		memset(&ri, 0, sizeof(ri));
		jffs2_inode_header_fill(&ri, sizeof(ri) + cdatalen);
		ri.ino = f->inocache->ino;
		ri.version = ++f->highest_version;
		ri.mode = inode->i_mode;
		ri.uid = (u16)inode->i_uid;
		ri.gid = (u16)inode->i_gid;
		ri.isize = (u32)inode->i_size;
		ri.atime = (u32)inode->i_atime.tv_sec;
		ri.ctime = (u32)inode->i_ctime.tv_sec;
		ri.mtime = (u32)inode->i_mtime.tv_sec;
		ri.offset = offset;
		ri.csize = cdatalen;
		ri.dsize = datalen;
		// The type holds two values, one in each byte: 0x0206 gives compr 0x06 and usercompr 0x02.
		ri.compr = (u8)(comprtype & 0xff);
		ri.usercompr = (u8)((comprtype >> 8) & 0xff);
		ri.node_crc = jffs2_node_crc(&ri, sizeof(ri) - 8);
		ri.data_crc = jffs2_node_crc(comprbuf, cdatalen);

		struct jffs2_full_dnode *new_fn = jffs2_write_dnode(c, f, &ri, comprbuf, cdatalen, ALLOC_GC);
		// writebuf is passed along so that data still lying in the page can be told from a
		// separate buffer, which has to be freed.
		jffs2_free_comprbuf(comprbuf, writebuf);
		if (IS_ERR(new_fn)) {
			printk(KERN_WARNING "Error writing new dnode: %ld\n", PTR_ERR(new_fn));
			ret = (int)PTR_ERR(new_fn);
			break;
		}
		ret = jffs2_fragtree_add_dnode(c, f, new_fn);
		if (ret) {
			jffs2_mark_node_obsolete(c, new_fn->raw);
			jffs2_free_full_dnode(new_fn);
			break;
		}
		// offset counts file bytes, so it advances by datalen and not by the compressed length.
		offset += datalen;
		if (f->metadata) {
			jffs2_mark_node_obsolete(c, f->metadata->raw);
			jffs2_free_full_dnode(f->metadata);
			f->metadata = nullptr;
		}
	}
	jffs2_gc_put_page(c, pg_ptr, &pg);
	return ret;
}

static int garbage_collect_live(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb,
				      struct jffs2_node_ref *raw, struct jffs2_i *f)
{
	// Finds out what raw is by looking in the metadata node, then the fragment tree, then the
	// directory entries. Holding sem keeps all three from changing during the search and the
	// rewrite.
	struct jffs2_full_dnode *fn = nullptr;
	u32 start = 0, end = 0, nrfrags = 0;
	int ret = 0;

	mutex_lock(&f->sem);
	// The inode's sem may have been waited for: is the work still there?
	spin_lock(&c->erase_completion_lock);
	// If the block is no longer being collected or the node has become obsolete, someone else has
	// done the work, and 0 is returned.
	if (c->gcblock != jeb || ref_obsolete(raw)) {
		spin_unlock(&c->erase_completion_lock);
		goto upnout;
	}
	spin_unlock(&c->erase_completion_lock);

	if (f->metadata && f->metadata->raw == raw) {
		ret = garbage_collect_metadata(c, f, f->metadata);
		goto upnout;
	}
	// start comes from the node's first fragment and end from its last. Fragments at 0 to 1000 and
	// 3000 to 4096 give 0 to 4096, so newer data in between is included. The frags count ends the
	// walk as soon as the last one is seen.
	for (struct jffs2_node_frag *frag = frag_first(&f->fragtree); frag; frag = frag_next(frag)) {
		if (frag->node && frag->node->raw == raw) {
			fn = frag->node;
			end = frag->ofs + frag->size;
			if (!nrfrags++)
				start = frag->ofs;
			if (nrfrags == frag->node->frags)
				break;
		}
	}
	if (fn) {
		// Copying is cheaper than rewriting and keeps the version. Only -EBADFD falls through to
		// the rewrite; success and other errors end here.
		if (ref_flags(raw) == REF_PRISTINE) {
			ret = jffs2_gc_copy_pristine(c, f->inocache, raw);
			// The copy heads the inode's chain now.
			if (!ret)
				fn->raw = f->inocache->nodes;
			if (ret != -EBADFD)
				goto upnout;
		}
		// end is exclusive, so a node from 0 to 4096 with 4096-byte pages lies on page 0 alone.
		// Without the - 1 it would be taken for a hole.
		if ((start >> PAGE_CACHE_SHIFT) < ((end - 1) >> PAGE_CACHE_SHIFT))
			ret = garbage_collect_hole(c, f, fn, start, end); // only holes cross pages
		else
			ret = garbage_collect_dnode(c, f, start, end);
		goto upnout;
	}
	{
		struct jffs2_dir_entry *fd;
		for (fd = f->dents; fd; fd = fd->next)
			if (fd->raw == raw)
				break;
		// An entry with ino 0 records a deletion, and it may be dropped instead of moved.
		if (fd && fd->ino) {
			ret = garbage_collect_dirent(c, f, fd);
		} else if (fd) {
			ret = jffs2_g_c_deletion_dirent(c, jeb, f, fd);
		} else {
			// A live node that none of the inode's structures knows means that memory and flash
			// disagree, so the collector stops rather than erase it.
			printk(KERN_WARNING "Raw node at 0x%08x wasn't in node lists for ino #%u\n", ref_offset(raw),
			       f->inocache->ino);
			if (ref_obsolete(raw))
				printk(KERN_WARNING "But it's obsolete so we don't mind too much\n");
			else
				BUG();
		}
	}
upnout:
	mutex_unlock(&f->sem);
	return ret;
}

// One inode's CRC check, when any are left; *done tells whether the pass
// ends here with the result returned.
static int jffs2_gc_check_phase(struct jffs2_super_info *c, bool *done) NO_THREAD_SAFETY_ANALYSIS // releases alloc_sem whenever it ends the pass
{
	// Entered with alloc_sem held. It is still held when *done comes back false and already
	// released when *done is true, so the caller must not unlock it again.
	int tried = 0;
	*done = true;
	for (;;) {
		spin_lock(&c->erase_completion_lock);
		if (!c->unchecked_size) {
			spin_unlock(&c->erase_completion_lock);
			*done = false;
			return 0;
		}
		u32 unchecked = c->unchecked_size;
		spin_unlock(&c->erase_completion_lock);

		spin_lock(&c->inocache_lock);
		// checked_ino keeps its place between passes. The first turn skips the end test: with
		// highest_ino 10 and checked_ino 11, it looks up 11, finds nothing, and the second turn
		// gives up. Bytes left unchecked at that point belong to no inode that could be checked.
		if (tried++ && c->checked_ino > c->highest_ino) {
			printk(KERN_CRIT "Checked all inodes but still 0x%x bytes of unchecked space?\n", unchecked);
			spin_unlock(&c->inocache_lock);
			mutex_unlock(&c->alloc_sem);
			return -ENOSPC;
		}
		struct jffs2_inode_cache *ic = jffs2_inocache_find(c, c->checked_ino++);
		if (!ic || !ic->pino_nlink) {
			spin_unlock(&c->inocache_lock);
			continue;
		}
		switch (ic->state) {
		case INO_STATE_CHECKEDABSENT:
		case INO_STATE_PRESENT:
			spin_unlock(&c->inocache_lock);
			continue;
		case INO_STATE_GC:
		case INO_STATE_CHECKING:
			printk(KERN_WARNING "Inode #%u is in state %d during CRC check phase!\n", ic->ino, ic->state);
			spin_unlock(&c->inocache_lock);
			BUG();
		case INO_STATE_READING:
			// Being read now, which checks it; look again later.
			c->checked_ino--;
			// alloc_sem is released before the wait, so it is not held while this task sleeps. The
			// result 0 ends this pass, and a later one looks at the same number again.
			mutex_unlock(&c->alloc_sem);
			jffs2_inocache_wait_unlock(c);
			return 0;
		case INO_STATE_UNCHECKED:
			break;
		default:
			spin_unlock(&c->inocache_lock);
			BUG();
		}
		// The state claims the inode while the lock is dropped for the flash reads.
		ic->state = INO_STATE_CHECKING;
		spin_unlock(&c->inocache_lock);
		int ret = jffs2_check_inode_crcs(c, ic);
		if (ret)
			printk(KERN_WARNING "Returned error for crccheck of ino #%u. Expect badness...\n", ic->ino);
		// Set after a failed check too: an inode left in INO_STATE_CHECKING would run into the
		// BUG() of a later pass.
		jffs2_inocache_set_state(c, ic, INO_STATE_CHECKEDABSENT);
		mutex_unlock(&c->alloc_sem);
		return ret;
	}
}

// Returns 0 when a step was done or someone else was busy with the inode, so a caller that needs
// space may have to call many times. -EINTR means that a signal came while waiting for alloc_sem.
int jffs2_garbage_collect_pass(struct jffs2_super_info *c) NO_THREAD_SAFETY_ANALYSIS // alloc_sem and the spin locks change hands across the phases
{
	struct jffs2_eraseblock *jeb;
	struct jffs2_node_ref *raw;
	struct jffs2_inode_cache *ic;
	struct jffs2_i *f;
	u32 gcblock_dirty, inum, nlink;
	int ret = 0;
	bool done;

	if (mutex_lock_interruptible(&c->alloc_sem))
		return -EINTR;

	ret = jffs2_gc_check_phase(c, &done);
	if (done)
		return ret;

	spin_lock(&c->erase_completion_lock);
	jeb = c->gcblock;
	if (!jeb)
		jeb = jffs2_pick_gc_block(c);
	if (!jeb) {
		// -EAGAIN says that blocks are already waiting to be erased, so space can still come back;
		// -EIO says that there is not even that.
		ret = list_empty(&c->erase_pending_list) ? -EIO : -EAGAIN;
		spin_unlock(&c->erase_completion_lock);
		mutex_unlock(&c->alloc_sem);
		return ret;
	}
	// Nothing is left to move. The spin lock is still held, hence the jump to eraseit and not to
	// eraseit_lock, which would take it again.
	if (!jeb->used_size) {
		mutex_unlock(&c->alloc_sem);
		goto eraseit;
	}

	raw = jeb->gc_node;
	// Remembered so that test_gcnode can tell whether the move turned any of the block's bytes
	// into dirt.
	gcblock_dirty = jeb->dirty_size;
	// Nodes before the first live one need no work. used_size is not 0, so a live node must turn
	// up before the list ends.
	while (ref_obsolete(raw)) {
		raw = ref_next(raw);
		if (!raw) {
			printk(KERN_WARNING "eep. End of raw list while still supposedly nodes to GC\n");
			printk(KERN_WARNING "erase block at 0x%08x. free_size 0x%08x, dirty_size 0x%08x, used_size 0x%08x\n",
			       jeb->offset, jeb->free_size, jeb->dirty_size, jeb->used_size);
			jeb->gc_node = raw;
			spin_unlock(&c->erase_completion_lock);
			mutex_unlock(&c->alloc_sem);
			BUG();
		}
	}
	// The next pass resumes here, and if this node has become obsolete by then, the loop above
	// steps over it.
	jeb->gc_node = raw;

	if (!raw->next_in_ino) {
		// No inode: a clean marker, or a node to keep as it is.
		spin_unlock(&c->erase_completion_lock);
		// A node without an inode that no longer passes its checks is
		// dropped, or every pass would come back to it.
		if (ref_flags(raw) != REF_PRISTINE || jffs2_gc_copy_pristine(c, nullptr, raw) == -EBADFD)
			jffs2_mark_node_obsolete(c, raw);
		mutex_unlock(&c->alloc_sem);
		goto eraseit_lock;
	}

	ic = gc_ref_ic(raw);
	// Taken before the other lock is released, so there is no gap in which ic could be freed after
	// it was found through the chain.
	spin_lock(&c->inocache_lock);
	spin_unlock(&c->erase_completion_lock);
	switch (ic->state) {
	case INO_STATE_CHECKEDABSENT:
		// Nobody has it in memory: a pristine node is copied as it is,
		// with readers kept out meanwhile.
		if (ref_flags(raw) == REF_PRISTINE)
			ic->state = INO_STATE_GC;
		break;
	case INO_STATE_PRESENT:
		break;
	case INO_STATE_UNCHECKED:
	case INO_STATE_CHECKING:
	case INO_STATE_GC:
		printk(KERN_CRIT "Inode #%u already in state %d in jffs2_garbage_collect_pass()!\n", ic->ino, ic->state);
		mutex_unlock(&c->alloc_sem);
		spin_unlock(&c->inocache_lock);
		BUG();
	case INO_STATE_READING:
		// Another task is reading the inode in. alloc_sem is released before the wait, and the
		// node is left for a later pass.
		mutex_unlock(&c->alloc_sem);
		jffs2_inocache_wait_unlock(c);
		return 0;
	default:
		spin_unlock(&c->inocache_lock);
		mutex_unlock(&c->alloc_sem);
		BUG();
	}

	if (ic->state == INO_STATE_GC) {
		spin_unlock(&c->inocache_lock);
		ret = jffs2_gc_copy_pristine(c, ic, raw);
		// The state goes back and waiters are woken whatever the copy returned, or readers held
		// off by INO_STATE_GC would stay asleep.
		spin_lock(&c->inocache_lock);
		ic->state = INO_STATE_CHECKEDABSENT;
		wake_up(&c->inocache_wq);
		// -EBADFD carries on below with the lock still held, to load the inode and rewrite the
		// node from its contents.
		if (ret != -EBADFD) {
			spin_unlock(&c->inocache_lock);
			goto test_gcnode;
		}
	}
	// The cache may go once the lock is dropped: take what is needed now.
	inum = ic->ino;
	nlink = ic->pino_nlink;
	spin_unlock(&c->inocache_lock);

	// A link count of 0 asks for the inode only if it is already in memory.
	f = jffs2_gc_get_inode(c, inum, !nlink);
	if (IS_ERR(f)) {
		ret = (int)PTR_ERR(f);
		goto release_sem;
	}
	if (!f) {
		ret = 0;
		goto release_sem;
	}
	ret = garbage_collect_live(c, jeb, raw, f);
	jffs2_gc_put_inode(c, f);

test_gcnode:
	// A move leaves either more dirt in the block or an obsolete gc_node. If neither is seen,
	// nothing was moved, and the error keeps a result of 0 from passing for progress.
	if (jeb->dirty_size == gcblock_dirty && !ref_obsolete(jeb->gc_node)) {
		printk(KERN_ERR "Error garbage collecting node at %08x!\n", ref_offset(jeb->gc_node));
		ret = -ENOSPC;
	}
release_sem:
	mutex_unlock(&c->alloc_sem);
eraseit_lock:
	spin_lock(&c->erase_completion_lock);
eraseit:
	// c->gcblock is looked at afresh instead of jeb: alloc_sem is already released here, so
	// another pass may have queued the block or chosen a new one.
	if (c->gcblock && !c->gcblock->used_size) {
		// Emptied: it goes to be erased.
		list_add_tail(&c->gcblock->list, &c->erase_pending_list);
		c->gcblock = nullptr;
		c->nr_erasing_blocks++;
		gc_request_maintenance(c);
	}
	spin_unlock(&c->erase_completion_lock);
	return ret;
}
