// All reads and writes of the medium. Media written in pages collect
// nodes in a one-page buffer that goes out when full, when the allocator
// moves on, on sync or for the collector; a failed page write moves the
// block's live nodes elsewhere. NAND keeps its clean marker out of band.
#include <orvane/bug.h>
#include <orvane/crc32.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/socket.h>
#include <orvane/string.h>
#include "space.h"

// A buffered inode (private to this file).
struct jffs2_inodirty {
	// An inode with data in the current page. Entries are not removed singly: the whole list goes
	// when the page is written.
	u32 ino;
	struct jffs2_inodirty *next;
};

namespace {

// NOPAD is for a page already filled to its end. The other two make jffs2_flush_wbuf fill the rest
// of the page before writing it.
enum { NOPAD = 0, PAD_NOACCOUNT = 1, PAD_ACCOUNTING = 2 };

constexpr int MAX_ERASE_FAILURES = 2;
// Sizes both oobbuf and the read in jffs2_oob_is_empty, so the two stay in step.
constexpr int NR_OOB_SCAN_PAGES = 4;
constexpr int OOB_CM_SIZE = 8;

// Stands for every inode after a list entry could not be allocated.
struct jffs2_inodirty inodirty_nomem;

// Spreads the one-in-128 choice over all mounts.
int wbuf_release_counter;

// Only the first 8 bytes at most (magic, type and length) are written or compared, so the zero CRC
// never reaches the medium.
const struct jffs2_unknown_node oob_cleanmarker = {
	.magic = JFFS2_MAGIC_BITMASK,
	.nodetype = JFFS2_NODETYPE_CLEANMARKER,
	.totlen = 8,
	.hdr_crc = 0,
};

// Uses the remainder rather than a mask because page and sector sizes need not be powers of two:
// with 528-byte pages, 1000 gives 528 here and 472 from page_mod.
u32 page_div(const struct jffs2_super_info *c, u32 x) { return x - x % c->wbuf_pagesize; }
u32 page_mod(const struct jffs2_super_info *c, u32 x) { return x % c->wbuf_pagesize; }
u32 sector_addr(const struct jffs2_super_info *c, u32 x) { return x - x % c->sector_size; }

int oob_cm_len(const struct jffs2_super_info *c)
{
	// The marker is cut short when the spare area offers fewer than 8 bytes; writing and checking
	// use the same length.
	return c->oobavail < OOB_CM_SIZE ? c->oobavail : OOB_CM_SIZE;
}

bool jffs2_wbuf_pending_for_ino(struct jffs2_super_info *c, u32 ino)
{
	struct jffs2_inodirty *this_ = c->wbuf_inodes;
	if (this_ == &inodirty_nomem)
		return true;
	// Inode 0: any data in the buffer.
	if (this_ && !ino)
		return true;
	for (; this_; this_ = this_->next)
		if (this_->ino == ino)
			return true;
	return false;
}

void jffs2_clear_wbuf_ino_list(struct jffs2_super_info *c)
{
	struct jffs2_inodirty *this_ = c->wbuf_inodes;
	// inodirty_nomem is a static object and must not reach kfree.
	if (this_ != &inodirty_nomem) {
		while (this_) {
			struct jffs2_inodirty *next = this_->next;
			kfree(this_);
			this_ = next;
		}
	}
	c->wbuf_inodes = nullptr;
}

void jffs2_wbuf_dirties_inode(struct jffs2_super_info *c, u32 ino)
{
	// The periodic write-back flushes the buffer for us.
	jffs2_request_maintenance(c);
	if (jffs2_wbuf_pending_for_ino(c, ino))
		return;
	auto *n = (struct jffs2_inodirty *)kmalloc(sizeof(struct jffs2_inodirty), GFP_KERNEL);
	// Losing track of one inode could let its sync return early, so the list is replaced by the
	// entry that matches every inode.
	if (!n) {
		jffs2_clear_wbuf_ino_list(c);
		c->wbuf_inodes = &inodirty_nomem;
		return;
	}
	n->ino = ino;
	n->next = c->wbuf_inodes;
	c->wbuf_inodes = n;
}

// Blocks that only waited for the buffer's page may now be erased.
void jffs2_release_wbuf_blocks(struct jffs2_super_info *c)
{
	while (!list_empty(&c->erasable_pending_wbuf_list)) {
		auto *jeb = list_entry(c->erasable_pending_wbuf_list.next, struct jffs2_eraseblock, list);
		list_del_init(&jeb->list);
		// About 127 times in 128 the block is queued for erasure at once; otherwise it goes to
		// erasable_list and is not counted in nr_erasing_blocks.
		if ((jiffies + (u32)(wbuf_release_counter++)) & 127) {
			list_add_tail(&jeb->list, &c->erase_pending_list);
			c->nr_erasing_blocks++;
			jffs2_request_maintenance(c);
		} else {
			list_add_tail(&jeb->list, &c->erasable_list);
		}
	}
}

bool jeb_has_nodes(const struct jffs2_eraseblock *jeb)
{
	// A first reference marked REF_EMPTY_NODE does not count as a node.
	return jeb->first_node && jeb->first_node->flash_offset != REF_EMPTY_NODE;
}

// A block a write failed in takes no more nodes: to the bad-with-data list
// when it holds nodes, else (when allowed) to be erased; its free tail is
// wasted. The reference is reserved before erase_completion_lock is taken.
void jffs2_refile_failed_block(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, bool allow_empty)
{
	// Sampled before the tail reference is linked below, which would make an empty block look
	// used.
	bool has_nodes = jeb_has_nodes(jeb);
	int refs = jffs2_reserve_node_refs(c, jeb, 1);

	spin_guard guard(&c->erase_completion_lock);
	// The block being filled is on no list, so it is only detached from nextblock. That also keeps
	// later reservations from continuing in it.
	if (c->nextblock == jeb)
		c->nextblock = nullptr;
	else
		list_del_init(&jeb->list);
	if (has_nodes) {
		list_add(&jeb->list, &c->bad_used_list);
	} else {
		// Only a page write at a block's start can fail with nothing there.
		BUG_ON(!allow_empty);
		list_add(&jeb->list, &c->erase_pending_list);
		c->nr_erasing_blocks++;
		jffs2_request_maintenance(c);
	}
	if (!refs) {
		u32 oldfree = jeb->free_size;
		jffs2_link_node_ref(c, jeb, jffs2_write_pos(c, jeb) | REF_OBSOLETE, oldfree, nullptr);
		// Linking an obsolete reference charged the tail as dirty; it is moved to wasted in both
		// the block's and the mount's totals.
		c->wasted_size += oldfree;
		jeb->wasted_size += oldfree;
		c->dirty_size -= oldfree;
		jeb->dirty_size -= oldfree;
	}
	__jffs2_dbg_acct_sanity_check_nolock(c, jeb);
}

// The in-memory pointer that names raw in an inode that is in core.
struct jffs2_node_ref **jffs2_incore_replace_raw(struct jffs2_i *f, struct jffs2_node_ref *raw, const u8 *node)
{
	struct jffs2_unknown_node u;
	// The header is copied out, so node needs no particular alignment within the buffer.
	memcpy(&u, node, sizeof(u));
	if (u.nodetype == JFFS2_NODETYPE_DIRENT) {
		for (struct jffs2_dir_entry *fd = f->dents; fd; fd = fd->next)
			if (fd->raw == raw)
				return &fd->raw;
	} else if (u.nodetype == JFFS2_NODETYPE_INODE) {
		if (f->metadata && f->metadata->raw == raw)
			return &f->metadata->raw;
		struct jffs2_raw_inode ri;
		memcpy(&ri, node, sizeof(ri));
		// Starts at the fragment covering the node's file offset and walks forward, since newer
		// data may have replaced the node's first fragments while later ones still use it.
		for (struct jffs2_node_frag *frag = jffs2_fragtree_lookup(&f->fragtree, ri.offset); frag;
		     frag = frag_next(frag))
			if (frag->node && frag->node->raw == raw)
				return &frag->node->raw;
	}
	// An in-core inode must name each of its live nodes. Going on without the pointer would leave
	// it aimed at a reference about to become obsolete.
	JFFS2_ERROR("Failed to find node of type %x with raw %p in incore inode\n", u.nodetype, (void *)raw);
	BUG();
	return nullptr;
}

// After a failed page write: the live nodes of the page's block, those in
// the buffer and one that straddled its start, are written anew at the
// next block's write position and their references moved there.
void jffs2_wbuf_recover(struct jffs2_super_info *c)
{
	struct jffs2_eraseblock *jeb = jffs2_block_of(c, c->wbuf_ofs);
	struct jffs2_node_ref *raw, *next, *first_raw;
	size_t retlen;
	u8 *buf = nullptr;

	// Comes first because it takes the block out of nextblock, so the space reserved below is
	// found elsewhere. An empty block is acceptable only when the page starts an erase block.
	jffs2_refile_failed_block(c, jeb, !(c->wbuf_ofs % c->mtd->erasesize));

	// Skips obsolete nodes and those that end at or before the page, which are already on the
	// medium. A node that starts earlier but runs into the page is kept.
	for (next = raw = jeb->first_node; next; raw = next) {
		next = ref_next(raw);
		if (ref_obsolete(raw) || (next && ref_offset(next) <= c->wbuf_ofs))
			continue;
		break;
	}
	if (!raw || raw == jeb->last_node) {
		// Nothing valid to save.
		c->wbuf_len = 0;
		return;
	}
	first_raw = raw;
	u32 start = ref_offset(raw);
	// last_node acts as the terminator: its offset is the end of the bytes to save, and the loops
	// below stop at it without moving it.
	u32 end = ref_offset(jeb->last_node);
	int nr_refile = 1;
	// Obsolete nodes inside the range are counted too, because the whole range is copied and each
	// gets a new reference.
	while ((raw = ref_next(raw)) && raw != jeb->last_node)
		nr_refile++;

	if (start < c->wbuf_ofs) {
		// The first node began before the page: fetch its head back.
		buf = (u8 *)kmalloc(end - start, GFP_KERNEL);
		bool lost = false;
		if (!buf) {
			printk(KERN_CRIT "Malloc failure in wbuf recovery. Data loss ensues.\n");
			lost = true;
		} else {
			int ret = c->mtd->read(c->mtd, start, c->wbuf_ofs - start, &retlen, buf);
			// Full-length data with a corrected or uncorrectable ECC report is still used.
			if ((ret == -EUCLEAN || ret == -EBADMSG) && retlen == c->wbuf_ofs - start)
				ret = 0;
			if (ret || retlen != c->wbuf_ofs - start) {
				printk(KERN_CRIT "Old data are already lost in wbuf recovery. Data loss ensues.\n");
				kfree(buf);
				buf = nullptr;
				lost = true;
			}
		}
		if (lost) {
			// The straddling node cannot be rebuilt without its head, so saving resumes at the
			// next live node, which lies wholly in the page.
			first_raw = ref_next(first_raw);
			nr_refile--;
			while (first_raw && first_raw != jeb->last_node && ref_obsolete(first_raw)) {
				first_raw = ref_next(first_raw);
				nr_refile--;
			}
			if (!first_raw || first_raw == jeb->last_node) {
				c->wbuf_len = 0;
				return;
			}
			start = ref_offset(first_raw);
		} else {
			// Joins the head and the buffered part. With the page at 0x1200, start 0x1100 and end
			// 0x1390, 256 bytes were read back and 400 are appended, 656 in all.
			memcpy(buf + (c->wbuf_ofs - start), c->wbuf, end - c->wbuf_ofs);
		}
	}

	// Where the bytes of the range are: the read-back copy or the page
	// (found before taking space, which may unset the page's offset).
	const u8 *src = buf ? buf : c->wbuf + (start - c->wbuf_ofs);
	// The page belongs to the failed block now: taking space must not
	// try to flush it again.
	c->wbuf_len = 0;
	u32 len;
	if (jffs2_reserve_space_gc(c, end - start, &len)) {
		printk(KERN_WARNING "Failed to allocate space for wbuf recovery. Data loss ensues.\n");
		kfree(buf);
		return;
	}
	if (jffs2_reserve_node_refs(c, c->nextblock, nr_refile)) {
		printk(KERN_WARNING "Failed to allocate node refs for wbuf recovery. Data loss ensues.\n");
		kfree(buf);
		return;
	}
	u32 ofs = jffs2_write_pos(c, c->nextblock);

	// Whole pages go straight out and the rest becomes the new buffer content. With 512-byte
	// pages, 656 bytes written at 0x4000 send 512 and leave 144 buffered at 0x4200.
	if (end - start >= c->wbuf_pagesize) {
		u32 towrite = (end - start) - (end - start) % c->wbuf_pagesize;
		retlen = 0;
		int ret = c->mtd->write(c->mtd, ofs, towrite, &retlen, src);
		if (ret || retlen != towrite) {
			printk(KERN_CRIT "Recovery of wbuf failed due to a second write error\n");
			kfree(buf);
			if (retlen)
				jffs2_record_written_node(c, ofs | REF_OBSOLETE, jffs2_ref_length(c, jeb, first_raw), nullptr);
			return;
		}
		printk(KERN_NOTICE "Recovery of wbuf succeeded to %08x\n", ofs);
		c->wbuf_len = (end - start) - towrite;
		c->wbuf_ofs = ofs + towrite;
		// memmove, because src may point into the page buffer itself.
		memmove(c->wbuf, src + towrite, c->wbuf_len);
	} else {
		memmove(c->wbuf, src, end - start);
		c->wbuf_ofs = ofs;
		c->wbuf_len = end - start;
	}

	struct jffs2_eraseblock *new_jeb = jffs2_block_of(c, ofs);
	spin_lock(&c->erase_completion_lock);
	// Walks old references in medium order while ofs advances by each length, so every new
	// reference lands where its bytes were copied.
	for (raw = first_raw; raw && raw != jeb->last_node; raw = ref_next(raw)) {
		u32 rawlen = jffs2_ref_length(c, jeb, raw);
		struct jffs2_inode_cache *ic = raw->next_in_ino ? jffs2_ref_ic(raw) : nullptr;
		struct jffs2_node_ref **adjust_ref = nullptr;
		struct jffs2_i *f = nullptr;

		if (ic) {
			// Unhooks the old reference from the inode's chain; linking the new one with ic puts
			// the node back in it.
			struct jffs2_node_ref **p = &ic->nodes;
			while (*p && *p != ic_chain_end(ic)) {
				if (*p == raw) {
					*p = raw->next_in_ino;
					raw->next_in_ino = nullptr;
					break;
				}
				p = &(*p)->next_in_ino;
			}
			// An inode in core also points at the reference from its fragments, metadata or
			// directory entries, and that pointer has to follow the node.
			if (ic->state == INO_STATE_PRESENT && !ref_obsolete(raw)) {
				// The range starts the read-back copy, or now starts the page.
				const u8 *node = (buf ? buf : c->wbuf) + (ref_offset(raw) - start);
				f = jffs2_gc_get_inode(c, ic->ino, !ic->pino_nlink);
				if (IS_ERR(f)) {
					JFFS2_ERROR("Failed to iget() ino #%u, err %ld\n", ic->ino, PTR_ERR(f));
					BUG();
				}
				adjust_ref = jffs2_incore_replace_raw(f, raw, node);
			} else if (ic->state != INO_STATE_PRESENT && ic->state != INO_STATE_CHECKEDABSENT &&
				   ic->state != INO_STATE_GC) {
				JFFS2_ERROR("Inode #%u is in strange state %d!\n", ic->ino, ic->state);
				BUG();
			}
		}

		// ref_flags carries the old state over, so an obsolete node stays obsolete at its new
		// place.
		struct jffs2_node_ref *new_ref = jffs2_link_node_ref(c, new_jeb, ofs | ref_flags(raw), rawlen, ic);
		if (adjust_ref) {
			BUG_ON(*adjust_ref != raw);
			*adjust_ref = new_ref;
		}
		if (f)
			jffs2_gc_put_inode(c, f);
		// The bytes left in the failed block turn from used to dirty. Nodes already obsolete were
		// taken out of used earlier and must not be counted twice.
		if (!ref_obsolete(raw)) {
			jeb->dirty_size += rawlen;
			jeb->used_size -= rawlen;
			c->dirty_size += rawlen;
			c->used_size -= rawlen;
			raw->flash_offset = ref_offset(raw) | REF_OBSOLETE;
		}
		ofs += rawlen;
	}
	kfree(buf);

	// Everything valid has left the failed block.
	if (first_raw == jeb->first_node) {
		// No live node precedes the range only when it starts at the block's first reference;
		// otherwise the block stays where the refile put it.
		list_move(&jeb->list, &c->erase_pending_list);
		c->nr_erasing_blocks++;
		jffs2_request_maintenance(c);
	}
	__jffs2_dbg_acct_sanity_check_nolock(c, jeb);
	__jffs2_dbg_acct_sanity_check_nolock(c, new_jeb);
	spin_unlock(&c->erase_completion_lock);
}

size_t jffs2_fill_wbuf(struct jffs2_super_info *c, const u8 *buf, size_t len)
{
	// A page or more into an empty buffer goes straight to the device.
	if (len && !c->wbuf_len && len >= c->wbuf_pagesize)
		return 0;
	// Takes only what fits; the caller learns from the return value how much is left. With 500 of
	// 512 bytes filled, a 40-byte request stores 12.
	if (len > c->wbuf_pagesize - c->wbuf_len)
		len = c->wbuf_pagesize - c->wbuf_len;
	memcpy(c->wbuf + c->wbuf_len, buf, len);
	c->wbuf_len += (u32)len;
	return len;
}

} // namespace


// Chooses by device type whether writes are buffered and how large a page is. Returning 0 early
// leaves c->wbuf unallocated, which the flush functions take as nothing to do. It may replace the
// sector and flash sizes, so it must run before the block table is built.
int jffs2_media_setup(struct jffs2_super_info *c)
{
	struct mtd_device *mtd = c->mtd;
	bool nand = false;

	switch (mtd->type) {
	case MTD_NANDFLASH:
		if (!mtd->oobsize)
			return 0;
		if (!mtd->ecclayout || !mtd->oobavail) {
			printk(KERN_ERR "inconsistent device description\n");
			return -EINVAL;
		}
		// Zero, because the marker lives in the spare area and takes no room in the block.
		c->cleanmarker_size = 0;
		c->oobavail = (int)mtd->oobavail;
		c->wbuf_pagesize = mtd->writesize;
		nand = true;
		break;
	case MTD_DATAFLASH: {
		c->cleanmarker_size = 0;
		c->wbuf_pagesize = mtd->erasesize;
		// Several device erase blocks are joined into one sector of at least 8 KiB. An erase size
		// of 528 gives 4224, doubled once to 8448.
		c->sector_size = 8 * mtd->erasesize;
		while (c->sector_size < 8192)
			c->sector_size *= 2;
		// The changed sector size calls for rounding the flash size down again.
		u64 size = mtd->size - mtd->size % c->sector_size;
		if (size != mtd->size)
			printk(KERN_WARNING "JFFS2 flash size adjusted to %dKiB\n", (int)(size / 1024));
		c->flash_size = (u32)size;
		printk(KERN_INFO "JFFS2 write-buffering enabled buffer (%d) erasesize (%d)\n", c->wbuf_pagesize,
		       c->sector_size);
		break;
	}
	case MTD_NORFLASH:
		// Flash that can be rewritten bit by bit needs no page buffer.
		if (mtd->flags & MTD_FLAG_BIT_WRITEABLE)
			return 0;
		c->cleanmarker_size = mtd->writesize > 16 ? mtd->writesize : 16;
		c->wbuf_pagesize = mtd->writesize;
		break;
	case MTD_UBIVOLUME:
		c->cleanmarker_size = 0;
		// A write unit of one byte leaves nothing to collect.
		if (mtd->writesize == 1)
			return 0;
		c->wbuf_pagesize = mtd->writesize;
		printk(KERN_INFO "JFFS2 write-buffering enabled buffer (%d) erasesize (%d)\n", c->wbuf_pagesize,
		       c->sector_size);
		break;
	default:
		return 0;
	}

	init_anon_rwsem(&c->wbuf_sem);
	// Marks the buffer as having no place yet; the first jffs2_flash_writev sets it from its
	// target address.
	c->wbuf_ofs = 0xFFFFFFFF;
	c->wbuf_len = 0;
	c->wbuf_inodes = nullptr;
	c->wbuf = (u8 *)kmalloc(c->wbuf_pagesize, GFP_KERNEL);
	if (!c->wbuf)
		return -ENOMEM;
	if (nand) {
		// Large enough for the multi-page scan; the marker check reuses its start.
		c->oobbuf = (u8 *)kmalloc((size_t)NR_OOB_SCAN_PAGES * c->oobavail, GFP_KERNEL);
		if (!c->oobbuf) {
			kfree(c->wbuf);
			c->wbuf = nullptr;
			return -ENOMEM;
		}
	}
	return 0;
}

void jffs2_media_cleanup(struct jffs2_super_info *c)
{
	// Must come before the memory goes for good, as the list is reachable only through
	// wbuf_inodes. Null buffers are fine for kfree, so unbuffered media can be cleaned up too.
	jffs2_clear_wbuf_ino_list(c);
	kfree(c->wbuf);
	c->wbuf = nullptr;
	kfree(c->oobbuf);
	c->oobbuf = nullptr;
}

int jffs2_read_flash(struct jffs2_super_info *c, u32 ofs, size_t len, size_t *retlen, u8 *buf)
{
	if (!jffs2_is_writebuffered(c))
		return c->mtd->read(c->mtd, ofs, len, retlen, buf);

	// Held across the device read and the overlay, so a flush cannot move the page between them
	// and leave the caller with stale bytes.
	rwsem_read_guard guard(&c->wbuf_sem);
	int ret = c->mtd->read(c->mtd, ofs, len, retlen, buf);
	// The node CRCs decide whether data with ECC trouble are usable.
	if ((ret == -EBADMSG || ret == -EUCLEAN) && *retlen == len) {
		if (ret == -EBADMSG)
			printk(KERN_WARNING "mtd->read(0x%zx bytes from 0x%llx) returned ECC error\n", len,
			       (unsigned long long)ofs);
		ret = 0;
	}

	if (!c->wbuf_pagesize || !c->wbuf_len)
		return ret;
	// The buffer holds bytes of one sector only; reads are assumed not to cross a sector boundary.
	if (sector_addr(c, ofs) != sector_addr(c, c->wbuf_ofs))
		return ret;

	u32 owbf = 0, orbf = 0, lwbf;
	// Lays the part of the request that is still buffered over the device data. With 0x100 bytes
	// buffered at 0x1200, reading 0x100 bytes from 0x1180 takes the first 0x80 from the device and
	// copies 0x80 from the buffer to buf + 0x80.
	if (ofs >= c->wbuf_ofs) {
		owbf = ofs - c->wbuf_ofs;
		if (owbf > c->wbuf_len)
			return ret;
		lwbf = c->wbuf_len - owbf;
		if (lwbf > len)
			lwbf = (u32)len;
	} else {
		orbf = c->wbuf_ofs - ofs;
		if (orbf > len)
			return ret;
		lwbf = (u32)len - orbf;
		if (lwbf > c->wbuf_len)
			lwbf = c->wbuf_len;
	}
	if (lwbf)
		memcpy(buf + orbf, c->wbuf + owbf, lwbf);
	return ret;
}

// Uses the driver's vector write when there is one, else writes the pieces in turn. After an error
// or a short piece it stops, and retlen tells how much reached the device, so callers must check
// it as well as the result.
int jffs2_write_flash_direct(struct jffs2_super_info *c, const struct kvec *vecs, unsigned long count, u32 to,
			     size_t *retlen)
{
	if (c->mtd->writev)
		return c->mtd->writev(c->mtd, vecs, count, to, retlen);

	size_t totlen = 0;
	int ret = 0;
	for (unsigned long i = 0; i < count; i++) {
		if (!vecs[i].iov_len)
			continue;
		size_t thislen = 0;
		ret = c->mtd->write(c->mtd, to, vecs[i].iov_len, &thislen, (const u8 *)vecs[i].iov_base);
		totlen += thislen;
		if (ret || thislen != vecs[i].iov_len)
			break;
		to += (u32)vecs[i].iov_len;
	}
	*retlen = totlen;
	return ret;
}

// Writes the current page. Callers hold alloc_sem and, for writing, wbuf_sem. On success the
// buffer moves to the next page, empty. On a write error the nodes are moved by jffs2_wbuf_recover
// and the error is still returned, possibly with moved data waiting in the buffer.
int jffs2_flush_wbuf(struct jffs2_super_info *c, int pad)
{
	if (!jffs2_is_writebuffered(c))
		return 0;
	if (!mutex_is_locked(&c->alloc_sem)) {
		printk(KERN_CRIT "jffs2_flush_wbuf() called with alloc_sem not locked!\n");
		BUG();
	}
	if (!c->wbuf_len)
		return 0;

	struct jffs2_eraseblock *wbuf_jeb = jffs2_block_of(c, c->wbuf_ofs);
	// The padding reference must not take one a reservation counts on.
	int refs = (c->nextblock ? (int)c->nextblock->allocated_refs : 0) + 1;
	// Done before the page is touched, so running out of memory leaves the buffer as it was.
	if (jffs2_reserve_node_refs(c, wbuf_jeb, refs))
		return -ENOMEM;

	if (pad) {
		// Nodes start on 4-byte boundaries, so the padding begins there too: 450 used bytes of a
		// 512-byte page become 452, and the padding node covers 60.
		c->wbuf_len = PAD(c->wbuf_len);
		memset(c->wbuf + c->wbuf_len, 0, c->wbuf_pagesize - c->wbuf_len);
		// Fewer than 13 bytes left stay zero and count as waste.
		if (c->wbuf_len + sizeof(struct jffs2_unknown_node) < c->wbuf_pagesize) {
			struct jffs2_unknown_node padnode;
			padnode.magic = JFFS2_MAGIC_BITMASK;
			padnode.nodetype = JFFS2_NODETYPE_PADDING;
			padnode.totlen = c->wbuf_pagesize - c->wbuf_len;
			// The CRC covers the 8 bytes before the CRC field itself.
			padnode.hdr_crc = crc32_le(0, (const unsigned char *)&padnode, 8);
			memcpy(c->wbuf + c->wbuf_len, &padnode, sizeof(padnode));
		}
	}

	size_t retlen = 0;
	int ret = c->mtd->write(c->mtd, c->wbuf_ofs, c->wbuf_pagesize, &retlen, c->wbuf);
	if (ret || retlen != c->wbuf_pagesize) {
		if (ret) {
			printk(KERN_WARNING "jffs2_flush_wbuf(): Write failed with %d\n", ret);
		} else {
			printk(KERN_WARNING "jffs2_flush_wbuf(): Write was short: %zd instead of %d\n", (ssize_t)retlen,
			       (int)c->wbuf_pagesize);
			// A short write without an error code must not look like success to the caller.
			ret = -EIO;
		}
		jffs2_wbuf_recover(c);
		return ret;
	}

	spin_lock(&c->erase_completion_lock);
	if (pad == PAD_ACCOUNTING) {
		u32 waste = c->wbuf_pagesize - c->wbuf_len;
		if (wbuf_jeb->free_size < waste) {
			printk(KERN_CRIT "jffs2_flush_wbuf(): Accounting error. wbuf at 0x%08x has 0x%03x bytes, 0x%03x left.\n",
			       c->wbuf_ofs, c->wbuf_len, waste);
			printk(KERN_CRIT "jffs2_flush_wbuf(): But free_size for block at 0x%08x is only 0x%08x\n",
			       wbuf_jeb->offset, wbuf_jeb->free_size);
			BUG();
		}
		jffs2_link_node_ref(c, wbuf_jeb, (c->wbuf_ofs + c->wbuf_len) | REF_OBSOLETE, waste, nullptr);
		// The new obsolete reference was counted as dirty; padding is waste that belongs to no
		// node, so it moves to the wasted totals.
		wbuf_jeb->dirty_size -= waste;
		c->dirty_size -= waste;
		wbuf_jeb->wasted_size += waste;
		c->wasted_size += waste;
	}
	// The page is on the medium now, so blocks held back for it can go and no inode has buffered
	// data left.
	jffs2_release_wbuf_blocks(c);
	jffs2_clear_wbuf_ino_list(c);
	spin_unlock(&c->erase_completion_lock);

	// Unused bytes have to read as erased flash: a later write may skip up to 3 alignment bytes,
	// and they go out as 0xff.
	memset(c->wbuf, 0xff, c->wbuf_pagesize);
	c->wbuf_ofs += c->wbuf_pagesize;
	c->wbuf_len = 0;
	return 0;
}

// The caller holds alloc_sem; wbuf_sem is taken here. Media without a buffer return 0.
int jffs2_wbuf_flush_padded(struct jffs2_super_info *c)
{
	if (!c->wbuf)
		return 0;
	rwsem_write_guard guard(&c->wbuf_sem);
	int ret = jffs2_flush_wbuf(c, PAD_NOACCOUNT);
	// Recovery may have left data in the buffer.
	if (ret)
		ret = jffs2_flush_wbuf(c, PAD_NOACCOUNT);
	return ret;
}

// Passes nodes through the page buffer in strict address order. The target must be the next
// aligned byte after the buffered data, or lie in a new sector; anything else stops the kernel. On
// failure retlen is 0, even if some bytes went out.
int jffs2_flash_writev(struct jffs2_super_info *c, const struct kvec *invecs, unsigned long count, u32 to,
		       size_t *retlen, u32 ino)
{
	if (!jffs2_is_writebuffered(c))
		return jffs2_write_flash_direct(c, invecs, count, to, retlen);

	rwsem_write_guard guard(&c->wbuf_sem);
	size_t donelen = 0;
	u32 outvec_to = to;
	int ret = 0;

	// First write since mounting. A target inside a page makes the bytes before it count as
	// filled, and they stay 0xff.
	if (c->wbuf_ofs == 0xFFFFFFFF) {
		c->wbuf_ofs = page_div(c, to);
		c->wbuf_len = page_mod(c, to);
		memset(c->wbuf, 0xff, c->wbuf_pagesize);
	}

	if (sector_addr(c, to) != sector_addr(c, c->wbuf_ofs)) {
		// Moving to another block: its predecessor's page goes out first.
		if (c->wbuf_len) {
			ret = jffs2_flush_wbuf(c, PAD_NOACCOUNT);
			if (ret)
				goto outerr;
		}
		c->wbuf_ofs = page_div(c, to);
		c->wbuf_len = page_mod(c, to);
	}

	if (to != PAD(c->wbuf_ofs + c->wbuf_len)) {
		printk(KERN_CRIT "jffs2_flash_writev(): Non-contiguous write to %08lx\n", (unsigned long)to);
		if (c->wbuf_len)
			printk(KERN_CRIT "wbuf was previously %08x-%08x\n", c->wbuf_ofs, c->wbuf_ofs + c->wbuf_len);
		BUG();
	}

	// The previous node's end was rounded up to 4 bytes.
	if (c->wbuf_len != page_mod(c, to)) {
		c->wbuf_len = page_mod(c, to);
		if (!c->wbuf_len) {
			c->wbuf_len = c->wbuf_pagesize;
			ret = jffs2_flush_wbuf(c, NOPAD);
			if (ret)
				goto outerr;
		}
	}

	// Each piece tops up the page, sends whole pages directly and buffers the tail. With 384 of
	// 512 bytes filled, a 1300-byte piece puts 128 in the buffer, writes 1024 to the device and
	// leaves 148 buffered.
	for (unsigned long invec = 0; invec < count; invec++) {
		size_t vlen = invecs[invec].iov_len;
		const u8 *v = (const u8 *)invecs[invec].iov_base;

		size_t done = jffs2_fill_wbuf(c, v, vlen);
		if (c->wbuf_len == c->wbuf_pagesize) {
			ret = jffs2_flush_wbuf(c, NOPAD);
			if (ret)
				goto outerr;
		}
		vlen -= done;
		outvec_to += (u32)done;
		donelen += done;
		v += done;

		// A full page still left here means the buffer is empty: it was either empty from the
		// start or just filled and flushed.
		if (vlen >= c->wbuf_pagesize) {
			size_t whole = page_div(c, (u32)vlen);
			size_t written = 0;
			ret = c->mtd->write(c->mtd, outvec_to, whole, &written, v);
			if (ret < 0 || written != whole) {
				// A short write is a failure too, never a success.
				if (!ret)
					ret = -EIO;
				goto outfile;
			}
			vlen -= written;
			outvec_to += (u32)written;
			// The empty buffer must follow the direct write, or the tail would be buffered for the
			// wrong page.
			c->wbuf_ofs = outvec_to;
			donelen += written;
			v += written;
		}

		done = jffs2_fill_wbuf(c, v, vlen);
		if (c->wbuf_len == c->wbuf_pagesize) {
			ret = jffs2_flush_wbuf(c, NOPAD);
			if (ret)
				goto outerr;
		}
		outvec_to += (u32)done;
		donelen += done;
	}

	*retlen = donelen;
	// Inode 0 marks a write that no inode waits for, so it is not recorded. A write that ended
	// exactly on a page boundary needs no record either.
	if (c->wbuf_len && ino)
		jffs2_wbuf_dirties_inode(c, ino);
	return 0;

outfile:
	// The buffer is empty; the block must not be written at this place again.
	jffs2_refile_failed_block(c, jffs2_block_of(c, outvec_to), true);
outerr:
	*retlen = 0;
	return ret;
}

int jffs2_write_flash(struct jffs2_super_info *c, u32 ofs, size_t len, size_t *retlen, const u8 *buf)
{
	if (!jffs2_is_writebuffered(c))
		return c->mtd->write(c->mtd, ofs, len, retlen, buf);
	struct kvec vec = { (void *)buf, len };
	// Goes through the buffer with inode 0, so a flush for a particular inode will not find this
	// data by its number.
	return jffs2_flash_writev(c, &vec, 1, ofs, retlen, 0);
}

// Gets one inode's buffered data onto the medium, or any recorded data for inode 0. It prefers to
// fill the page with collected nodes over wasting its rest on padding. Takes alloc_sem itself, so
// the caller must not hold it.
int jffs2_wbuf_flush_for_inode(struct jffs2_super_info *c, u32 ino)
{
	if (!c->wbuf)
		return 0;

	int ret = 0;
	mutex_lock(&c->alloc_sem);
	if (!jffs2_wbuf_pending_for_ino(c, ino)) {
		mutex_unlock(&c->alloc_sem);
		return 0;
	}
	// Remembers which page held the data; once wbuf_ofs differs, that page has been written.
	u32 old_wbuf_ofs = c->wbuf_ofs;
	u32 old_wbuf_len = c->wbuf_len;

	if (c->unchecked_size) {
		// The collector cannot make progress for a while: pad.
		anon_down_write(&c->wbuf_sem);
		ret = jffs2_flush_wbuf(c, PAD_ACCOUNTING);
		// After a failed write, recovery may have put the moved nodes back in the buffer. The
		// second call writes those, or returns 0 if none are left.
		if (ret)
			ret = jffs2_flush_wbuf(c, PAD_ACCOUNTING);
		anon_up_write(&c->wbuf_sem);
	} else {
		// The collector's own writes fill the page and push it out.
		while (old_wbuf_len && c->wbuf_len && old_wbuf_ofs == c->wbuf_ofs) {
			// alloc_sem is released for each pass and retaken before the buffer's position is
			// looked at again.
			mutex_unlock(&c->alloc_sem);
			ret = jffs2_garbage_collect_pass(c);
			mutex_lock(&c->alloc_sem);
			// Without a successful pass the loop might never fill the page, so padding finishes
			// the job and its result replaces the collector's error.
			if (ret) {
				anon_down_write(&c->wbuf_sem);
				ret = jffs2_flush_wbuf(c, PAD_ACCOUNTING);
				if (ret)
					ret = jffs2_flush_wbuf(c, PAD_ACCOUNTING);
				anon_up_write(&c->wbuf_sem);
				break;
			}
		}
	}
	mutex_unlock(&c->alloc_sem);
	return ret;
}

// Returns 0 when the spare bytes of the first pages are all 0xff, 1 when one is not, or a negative
// error. With mode set, the marker's own bytes at the start are ignored.
int jffs2_oob_is_empty(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, int mode)
{
	struct mtd_oob_request ops = {};
	int cmlen = oob_cm_len(c);

	ops.mode = MTD_OOB_AUTO;
	ops.ooblen = (size_t)NR_OOB_SCAN_PAGES * c->oobavail;
	ops.oobbuf = c->oobbuf;
	int ret = c->mtd->read_oob(c->mtd, jeb->offset, &ops);
	if (ret || ops.oobretlen != ops.ooblen) {
		printk(KERN_ERR "cannot read OOB for EB at %08x, requested %zd bytes, read %zd bytes, error %d\n",
		       jeb->offset, (ssize_t)ops.ooblen, (ssize_t)ops.oobretlen, ret);
		// A short read without an error code counts as an I/O error, so stale buffer content is
		// never judged.
		return ret ? ret : -EIO;
	}
	for (size_t i = 0; i < ops.ooblen; i++) {
		if (mode && i < (size_t)cmlen)
			continue;
		if (ops.oobbuf[i] != 0xFF)
			return 1;
	}
	return 0;
}

// Returns 0 when the marker is present, 1 when the bytes differ and a negative error when they
// cannot be read. Testing the result as a plain boolean would reverse its meaning.
int jffs2_oob_has_marker(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb)
{
	struct mtd_oob_request ops = {};
	int cmlen = oob_cm_len(c);

	ops.mode = MTD_OOB_AUTO;
	ops.ooblen = (size_t)cmlen;
	ops.oobbuf = c->oobbuf;
	int ret = c->mtd->read_oob(c->mtd, jeb->offset, &ops);
	if (ret || ops.oobretlen != ops.ooblen) {
		printk(KERN_ERR "cannot read OOB for EB at %08x, requested %zd bytes, read %zd bytes, error %d\n",
		       jeb->offset, (ssize_t)ops.ooblen, (ssize_t)ops.oobretlen, ret);
		return ret ? ret : -EIO;
	}
	return memcmp(&oob_cleanmarker, c->oobbuf, (size_t)cmlen) ? 1 : 0;
}

int jffs2_oob_write_marker(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb)
{
	struct mtd_oob_request ops = {};
	// A local copy is handed over because the request takes a non-const buffer.
	struct jffs2_unknown_node marker = oob_cleanmarker;

	ops.mode = MTD_OOB_AUTO;
	ops.ooblen = (size_t)oob_cm_len(c);
	ops.oobbuf = (u8 *)&marker;
	int ret = c->mtd->write_oob(c->mtd, jeb->offset, &ops);
	if (ret || ops.oobretlen != ops.ooblen) {
		printk(KERN_ERR "cannot write OOB for EB at %08x, requested %zd bytes, read %zd bytes, error %d\n",
		       jeb->offset, (ssize_t)ops.ooblen, (ssize_t)ops.oobretlen, ret);
		return ret ? ret : -EIO;
	}
	return 0;
}

// Returns 0 while the block may be tried again, 1 once it should be given up, or the driver's
// error if marking failed. With the limit at 2, the first failure gives 0 and the second marks the
// block.
int jffs2_count_erase_failure(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, u32 bad_offset)
{
	if (++jeb->bad_count < MAX_ERASE_FAILURES)
		return 0;
	// A device that cannot record bad blocks still has the block given up, but nothing is stored
	// on the medium.
	if (!c->mtd->block_mark_bad)
		return 1;
	printk(KERN_WARNING "JFFS2: marking eraseblock at %08x\n as bad", bad_offset);
	int ret = c->mtd->block_mark_bad(c->mtd, bad_offset);
	return ret ? ret : 1;
}

