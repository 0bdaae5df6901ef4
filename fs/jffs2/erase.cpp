// Erasing blocks with nothing valid left: the erase request, its
// completion, the check that the block really reads back erased, the clean
// marker, and the way back to the free list (or to the bad list).
#include <orvane/crc32.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/socket.h>
#include "space.h"

namespace {

// Moves a block through a chain of lists, each step under erase_free_sem and then
// erase_completion_lock. jffs2_erase_pending takes it from the pending list, drops its node
// references and starts the erase; the device's callback, jffs2_erase_done, puts it on the
// complete list. A later round of jffs2_erase_pending passes it to jffs2_finish_erased_block,
// which verifies it, writes the clean marker and frees it. Failures end in jffs2_erase_failure,
// shortages of memory put the block back to wait, and the size totals in c have to follow each
// move.
constexpr u32 VERIFY_CHUNK = 4096;

// What an erase request carries for its completion.
struct erase_priv_struct {
	struct jffs2_eraseblock *jeb;
	struct jffs2_super_info *c;
};

bool jffs2_cleanmarker_oob(const struct jffs2_super_info *c)
{
	// NAND with a spare area keeps the clean marker there. Otherwise, if cleanmarker_size is set,
	// the marker is a node at the start of the block and needs a node reference.
	return c->mtd->type == MTD_NANDFLASH && c->mtd->oobsize;
}

// Back to the erase-pending list for another try later; the block counts
// as dirt again while it waits.
void jffs2_erase_refile(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb)
{
	mutex_guard free_guard(&c->erase_free_sem);
	spin_guard guard(&c->erase_completion_lock);
	list_move(&jeb->list, &c->erase_pending_list);
	// Undoes the accounting of jffs2_erase_pending: the sector leaves erasing_size and counts
	// wholly as dirty, in the block as well as in the totals, so the next attempt can subtract it
	// again.
	c->erasing_size -= c->sector_size;
	c->dirty_size += c->sector_size;
	jeb->dirty_size = c->sector_size;
}

// Tells jffs2_erase_pending whether a block it has just handled came back to the list it was taken
// from.
bool jffs2_block_on_list(struct jffs2_super_info *c, struct list_head *head, struct jffs2_eraseblock *jeb)
{
	spin_guard guard(&c->erase_completion_lock);
	struct list_head *pos;
	list_for_each(pos, head)
		if (pos == &jeb->list)
			return true;
	return false;
}

// Takes ref and every other node of the same inode in this block out of
// the inode's chain, in one walk of the chain.
void jffs2_remove_node_refs_from_ino_list(struct jffs2_super_info *c, struct jffs2_node_ref *ref,
					  struct jffs2_eraseblock *jeb)
{
	struct jffs2_inode_cache *ic = nullptr;
	// Starts behind ref, so the walk runs to the chain's end, goes on from the inode cache and
	// meets ref last.
	struct jffs2_node_ref **prev = &ref->next_in_ino;

	for (;;) {
		if (!(*prev)->next_in_ino) {
			// The chain's end is the inode cache: go on from its start.
			ic = (struct jffs2_inode_cache *)(*prev);
			prev = &ic->nodes;
			continue;
		}
		// Rounds the node's offset down to its block: with 0x10000-byte sectors, 0x2A344 gives
		// 0x20000.
		if (ref_offset(*prev) / c->sector_size * c->sector_size == jeb->offset) {
			struct jffs2_node_ref *this_ = *prev;
			*prev = this_->next_in_ino;
			// A null link marks the reference as unchained, so jffs2_drop_block_refs passes over
			// it when it gets there.
			this_->next_in_ino = nullptr;
			// Coming back to ref means that the whole chain has been seen, including the part in
			// front of it.
			if (this_ == ref)
				break;
			continue;
		}
		prev = &(*prev)->next_in_ino;
	}
	if (!ic) {
		JFFS2_WARNING("inode_cache/xattr_datum/xattr_ref not found in remove_node_refs()!!\n");
		return;
	}
	// The inode has no nodes left in any block and no link, so nothing needs its cache entry.
	if (ic->nodes == ic_chain_end(ic) && !ic->pino_nlink)
		jffs2_inocache_remove(c, ic);
}

// 0 erased; -EIO with *bad_offset at the first word that is not; -EAGAIN
// when no buffer could be had.
int jffs2_verify_erased(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, u32 *bad_offset)
{
	struct mtd_device *mtd = c->mtd;
	size_t retlen;

	if (mtd->point) {
		void *virt = nullptr;
		int ret = mtd->point(mtd, jeb->offset, c->sector_size, &retlen, &virt, nullptr);
		// A partial mapping is given back, and the block is checked by reading instead.
		if (!ret && retlen < c->sector_size)
			mtd->unpoint(mtd, jeb->offset, retlen);
		if (!ret && retlen >= c->sector_size) {
			const u32 *words = (const u32 *)virt;
			u32 n = c->sector_size / 4;
			u32 i = 0;
			while (i < n && words[i] == 0xFFFFFFFFu)
				i++;
			// The word is copied for the message because the mapping is gone after unpoint.
			u32 bad = i < n ? words[i] : 0;
			mtd->unpoint(mtd, jeb->offset, c->sector_size);
			if (i < n) {
				*bad_offset = jeb->offset + i * 4;
				printk(KERN_WARNING "Newly-erased block contained word 0x%lx at offset 0x%08tx\n",
				       (unsigned long)bad, (ptrdiff_t)*bad_offset);
				return -EIO;
			}
			return 0;
		}
	}

	auto *ebuf = (u8 *)kmalloc(VERIFY_CHUNK, GFP_KERNEL);
	if (!ebuf) {
		printk(KERN_WARNING "Failed to allocate page buffer for verifying erase at 0x%08x. Refiling\n",
		       jeb->offset);
		return -EAGAIN;
	}
	int ret = 0;
	for (u32 ofs = jeb->offset; ofs < jeb->offset + c->sector_size;) {
		// The last piece may be shorter than the buffer: a sector of 10240 bytes is read as 4096,
		// 4096 and 2048.
		u32 readlen = jeb->offset + c->sector_size - ofs;
		if (readlen > VERIFY_CHUNK)
			readlen = VERIFY_CHUNK;
		*bad_offset = ofs;
		int err = mtd->read(mtd, ofs, readlen, &retlen, ebuf);
		if (err) {
			printk(KERN_WARNING "Read of newly-erased block at 0x%08x failed: %d. Putting on bad_list\n", ofs,
			       err);
			ret = -EIO;
			break;
		}
		if (retlen != readlen) {
			printk(KERN_WARNING "Short read from newly-erased block at 0x%08x. Wanted %d, got %zd\n", ofs,
			       (int)readlen, (ssize_t)retlen);
			ret = -EIO;
			break;
		}
		for (u32 i = 0; i + 4 <= readlen; i += 4) {
			u32 datum;
			memcpy(&datum, ebuf + i, 4);
			if (datum != 0xFFFFFFFFu) {
				*bad_offset = ofs + i;
				printk(KERN_WARNING "Newly-erased block contained word 0x%lx at offset 0x%08x\n",
				       (unsigned long)datum, *bad_offset);
				ret = -EIO;
				break;
			}
		}
		if (ret)
			break;
		ofs += readlen;
		cond_resched();
	}
	kfree(ebuf);
	return ret;
}

} // namespace


// Takes and drops erase_free_sem and erase_completion_lock around each step.
void jffs2_erase_pending(struct jffs2_super_info *c, int count) NO_THREAD_SAFETY_ANALYSIS
{
	mutex_lock(&c->erase_free_sem);
	spin_lock(&c->erase_completion_lock);
	// Completed blocks go first, which returns space before further erases start. Only they lower
	// count, and a count of 0 sets no limit, since the decrement below then takes it to -1.
	while (!list_empty(&c->erase_complete_list) || !list_empty(&c->erase_pending_list)) {
		if (!list_empty(&c->erase_complete_list)) {
			auto *jeb = list_entry(c->erase_complete_list.next, struct jffs2_eraseblock, list);
			// On the checking list the block is out of reach of another pass while the locks are
			// dropped for the slow verification.
			list_move(&jeb->list, &c->erase_checking_list);
			spin_unlock(&c->erase_completion_lock);
			mutex_unlock(&c->erase_free_sem);
			jffs2_finish_erased_block(c, jeb);
			if (!--count)
				return;
			// Put back for later (no memory): not again in this call.
			if (jffs2_block_on_list(c, &c->erase_complete_list, jeb))
				return;
		} else {
			auto *jeb = list_entry(c->erase_pending_list.next, struct jffs2_eraseblock, list);
			list_del_init(&jeb->list);
			// The whole sector becomes erasing, while each total gives up just what this block had
			// contributed. The block's own sizes are cleared only after the subtraction that uses
			// them.
			c->erasing_size += c->sector_size;
			c->wasted_size -= jeb->wasted_size;
			c->free_size -= jeb->free_size;
			c->used_size -= jeb->used_size;
			c->dirty_size -= jeb->dirty_size;
			c->unchecked_size -= jeb->unchecked_size;
			jeb->wasted_size = jeb->used_size = jeb->dirty_size = jeb->free_size = 0;
			jeb->unchecked_size = 0;
			// The references describe nodes that the erase destroys, so they must be out of the
			// inode chains before it starts.
			jffs2_drop_block_refs(c, jeb);
			list_add(&jeb->list, &c->erasing_list);
			spin_unlock(&c->erase_completion_lock);
			mutex_unlock(&c->erase_free_sem);
			jffs2_erase_block(c, jeb);
			// Refiled for later (no memory, device busy, a first NAND
			// failure): trying again at once would only spin.
			if (jffs2_block_on_list(c, &c->erase_pending_list, jeb))
				return;
		}
		cond_resched();
		mutex_lock(&c->erase_free_sem);
		spin_lock(&c->erase_completion_lock);
	}
	spin_unlock(&c->erase_completion_lock);
	mutex_unlock(&c->erase_free_sem);
}

void jffs2_drop_block_refs(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb)
{
	for (struct jffs2_node_ref *ref = jeb->first_node; ref && ref->flash_offset != REF_EMPTY_NODE;
	     ref = ref_next(ref)) {
		// Unchained references are skipped, among them those that an earlier call in this loop
		// took out along with another node of the same inode.
		if (ref->next_in_ino)
			jffs2_remove_node_refs_from_ino_list(c, ref, jeb);
	}
	jffs2_free_jeb_node_refs(c, jeb);
}

void jffs2_erase_block(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb)
{
	auto *instr = (struct mtd_erase_request *)kmalloc(sizeof(struct mtd_erase_request) +
							   sizeof(struct erase_priv_struct), GFP_KERNEL);
	if (!instr) {
		printk(KERN_WARNING "kmalloc for struct erase_info in jffs2_erase_block failed. Refiling block for later\n");
		jffs2_erase_refile(c, jeb);
		return;
	}
	memset(instr, 0, sizeof(*instr) + sizeof(struct erase_priv_struct));
	// The private record lies directly behind the request in the same allocation, so a single
	// kfree releases both.
	auto *priv = (struct erase_priv_struct *)(instr + 1);
	priv->jeb = jeb;
	priv->c = c;
	instr->mtd = c->mtd;
	instr->addr = jeb->offset;
	instr->len = c->sector_size;
	instr->callback = jffs2_erase_done;
	instr->priv = (unsigned long)priv;
	instr->fail_addr = MTD_FAIL_ADDR_UNKNOWN;

	int ret = c->mtd->erase(c->mtd, instr);
	// From here the request belongs to the callback, which frees it and may already have run;
	// instr must not be touched any more.
	if (!ret)
		return;

	// Read before the request holding it is freed.
	u32 bad_offset = (u32)instr->fail_addr;
	kfree(instr);
	// These two errors say nothing about the block itself, so it waits for another try instead of
	// counting as failed.
	if (ret == -ENOMEM || ret == -EAGAIN) {
		jffs2_erase_refile(c, jeb);
		return;
	}
	if (ret == -EROFS)
		printk(KERN_WARNING "Erase at 0x%08x failed immediately: -EROFS. Is the sector locked?\n", jeb->offset);
	else
		printk(KERN_WARNING "Erase at 0x%08x failed immediately: errno %d\n", jeb->offset, ret);
	jffs2_erase_failure(c, jeb, bad_offset);
}

// Completion callback: it only files the block and asks for maintenance, leaving verification and
// marker to a later jffs2_erase_pending. It also frees the request on both outcomes.
void jffs2_erase_done(struct mtd_erase_request *instr)
{
	auto *priv = (struct erase_priv_struct *)instr->priv;
	struct jffs2_super_info *c = priv->c;
	struct jffs2_eraseblock *jeb = priv->jeb;

	if (instr->state != ERASE_STATE_DONE) {
		printk(KERN_WARNING "Erase at 0x%08llx finished, but state != MTD_ERASE_DONE. State is 0x%x instead.\n",
		       (unsigned long long)instr->addr, instr->state);
		jffs2_erase_failure(c, jeb, (u32)instr->fail_addr);
	} else {
		{
			mutex_guard free_guard(&c->erase_free_sem);
			spin_guard guard(&c->erase_completion_lock);
			list_move_tail(&jeb->list, &c->erase_complete_list);
		}
		jffs2_request_maintenance(c);
	}
	kfree(instr);
}

void jffs2_erase_failure(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, u32 bad_offset)
{
	// A NAND failure at a known page may be passing: one more try first.
	if (jffs2_cleanmarker_oob(c) && bad_offset != (u32)MTD_FAIL_ADDR_UNKNOWN &&
	    !jffs2_count_erase_failure(c, jeb, bad_offset)) {
		jffs2_erase_refile(c, jeb);
		return;
	}
	{
		mutex_guard free_guard(&c->erase_free_sem);
		spin_guard guard(&c->erase_completion_lock);
		// The sector moves from erasing to bad, so the totals still add up to the same size.
		c->erasing_size -= c->sector_size;
		c->bad_size += c->sector_size;
		list_move(&jeb->list, &c->bad_list);
		c->nr_erasing_blocks--;
	}
	// Waiters must look again after a failure too, as one erase fewer is now under way.
	wake_up(&c->erase_wait);
}

void jffs2_finish_erased_block(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb)
{
	u32 bad_offset = jeb->offset;
	int ret = jffs2_verify_erased(c, jeb, &bad_offset);
	// The clean marker needs its reference before it is written.
	if (!ret && c->cleanmarker_size && !jffs2_cleanmarker_oob(c) && jffs2_reserve_node_refs(c, jeb, 1))
		ret = -EAGAIN;
	if (ret == -EAGAIN) {
		// Come back later: the block waits where it came from.
		jffs2_request_maintenance(c);
		mutex_guard free_guard(&c->erase_free_sem);
		spin_guard guard(&c->erase_completion_lock);
		// Put at the head of the list, where jffs2_erase_pending looks for the block and ends its
		// call on finding it.
		list_move(&jeb->list, &c->erase_complete_list);
		return;
	}
	if (ret) {
		jffs2_erase_failure(c, jeb, bad_offset);
		return;
	}

	if (jffs2_cleanmarker_oob(c)) {
		if (jffs2_oob_write_marker(c, jeb)) {
			jffs2_erase_failure(c, jeb, jeb->offset);
			return;
		}
	} else if (c->cleanmarker_size) {
		struct jffs2_unknown_node marker;
		marker.magic = JFFS2_MAGIC_BITMASK;
		marker.nodetype = JFFS2_NODETYPE_CLEANMARKER;
		marker.totlen = c->cleanmarker_size;
		// The checksum covers the 8 bytes in front of it: magic, node type and total length, which
		// therefore have to be set first.
		marker.hdr_crc = crc32_le(0, (const unsigned char *)&marker, 8);
		struct kvec vec = { &marker, sizeof(marker) };
		size_t retlen = 0;
		// Straight to the device: the write buffer belongs to the next block.
		ret = jffs2_write_flash_direct(c, &vec, 1, jeb->offset, &retlen);
		// A marker written only in part is as bad as a write error, so the block is given up in
		// both cases.
		if (ret || retlen != sizeof(marker)) {
			if (ret)
				printk(KERN_WARNING "Write clean marker to block at 0x%08x failed: %d\n", jeb->offset, ret);
			else
				printk(KERN_WARNING "Short write to newly-erased block at 0x%08x: Wanted %zd, got %zd\n",
				       jeb->offset, (ssize_t)sizeof(marker), (ssize_t)retlen);
			jffs2_erase_failure(c, jeb, jeb->offset);
			return;
		}
	}

	// The other sizes were zeroed before the erase, so the block is now entirely free. This must
	// precede the linking of the marker's reference, which accounts for space in the block.
	jeb->free_size = c->sector_size;
	{
		mutex_guard free_guard(&c->erase_free_sem);
		spin_guard guard(&c->erase_completion_lock);
		// Sizes, list and block counts change together under both locks, so no one holding them
		// sees the sector counted twice or not at all.
		c->erasing_size -= c->sector_size;
		c->free_size += c->sector_size;
		if (c->cleanmarker_size && !jffs2_cleanmarker_oob(c))
			jffs2_link_node_ref(c, jeb, jeb->offset | REF_NORMAL, c->cleanmarker_size, nullptr);
		list_move_tail(&jeb->list, &c->free_list);
		c->nr_erasing_blocks--;
		c->nr_free_blocks++;
		__jffs2_dbg_acct_sanity_check_nolock(c, jeb);
	}
	// Wakes those waiting for a block, now that the free list has one and the locks are released.
	wake_up(&c->erase_wait);
}

