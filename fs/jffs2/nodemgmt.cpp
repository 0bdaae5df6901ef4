// Space for new nodes at the write position of the next block, with the
// reserves that keep deletion and collection possible; node obsoleting and
// the block refiling it causes.
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include "space.h"

namespace {

// A block that can take no more nodes goes to the list its dirt decides.
void jffs2_file_full_block(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb)
{
	if (ISDIRTY(jeb->wasted_size + jeb->dirty_size)) {
		c->dirty_size += jeb->wasted_size;
		c->wasted_size -= jeb->wasted_size;
		jeb->dirty_size += jeb->wasted_size;
		jeb->wasted_size = 0;
		if (VERYDIRTY(c->sector_size, jeb->dirty_size))
			list_add_tail(&jeb->list, &c->very_dirty_list);
		else
			list_add_tail(&jeb->list, &c->dirty_list);
	} else {
		list_add_tail(&jeb->list, &c->clean_list);
	}
	c->nextblock = nullptr;
}

// Drops erase_completion_lock around the flush and the erase it may start.
int jffs2_pick_next_block(struct jffs2_super_info *c) NO_THREAD_SAFETY_ANALYSIS
{
	if (list_empty(&c->free_list)) {
		if (!c->nr_erasing_blocks && !list_empty(&c->erasable_list)) {
			auto *ejeb = list_entry(c->erasable_list.next, struct jffs2_eraseblock, list);
			list_move_tail(&ejeb->list, &c->erase_pending_list);
			c->nr_erasing_blocks++;
			jffs2_request_maintenance(c);
		}
		if (!c->nr_erasing_blocks && !list_empty(&c->erasable_pending_wbuf_list)) {
			spin_unlock(&c->erase_completion_lock);
			jffs2_wbuf_flush_padded(c);
			spin_lock(&c->erase_completion_lock);
			return -EAGAIN;
		}
		if (!c->nr_erasing_blocks) {
			printk(KERN_CRIT "Argh. No free space left for GC. nr_erasing_blocks is %d. nr_free_blocks is %d. "
			       "(erasableempty: %s, erasingempty: %s, erasependingempty: %s)\n",
			       c->nr_erasing_blocks, c->nr_free_blocks, list_empty(&c->erasable_list) ? "yes" : "no",
			       list_empty(&c->erasing_list) ? "yes" : "no",
			       list_empty(&c->erase_pending_list) ? "yes" : "no");
			return -ENOSPC;
		}
		// The erase may fail and take space away: the caller starts over.
		spin_unlock(&c->erase_completion_lock);
		jffs2_erase_pending(c, 1);
		spin_lock(&c->erase_completion_lock);
		return -EAGAIN;
	}

	auto *jeb = list_entry(c->free_list.next, struct jffs2_eraseblock, list);
	list_del_init(&jeb->list);
	c->nextblock = jeb;
	c->nr_free_blocks--;
	// A page left at a block boundary belongs to no block any more.
	if (jffs2_is_writebuffered(c) && !c->wbuf_len && c->wbuf_ofs % c->sector_size == 0)
		c->wbuf_ofs = 0xFFFFFFFF;
	return 0;
}

// Called and returns with erase_completion_lock held, dropping it for the
// flush, the reference allocation and obsoleting the clean marker.
int jffs2_take_space(struct jffs2_super_info *c, u32 minsize, u32 *len) NO_THREAD_SAFETY_ANALYSIS
{
	struct jffs2_eraseblock *jeb = c->nextblock;

restart:
	if (jeb && minsize > jeb->free_size) {
		if (jffs2_is_writebuffered(c) && c->wbuf_len) {
			spin_unlock(&c->erase_completion_lock);
			jffs2_wbuf_flush_padded(c);
			spin_lock(&c->erase_completion_lock);
			jeb = c->nextblock;
			goto restart;
		}
		// alloc_sem keeps the next block ours while the lock is dropped.
		spin_unlock(&c->erase_completion_lock);
		int ret = jffs2_reserve_node_refs(c, jeb, 1);
		spin_lock(&c->erase_completion_lock);
		if (ret)
			return ret;
		u32 waste = jeb->free_size;
		if (waste) {
			jffs2_link_node_ref(c, jeb, jffs2_write_pos(c, jeb) | REF_OBSOLETE, waste, nullptr);
			// Linking counts it dirty; a tail this small is wasted.
			jeb->dirty_size -= waste;
			c->dirty_size -= waste;
			jeb->wasted_size += waste;
			c->wasted_size += waste;
		}
		jffs2_file_full_block(c, jeb);
		jeb = nullptr;
	}

	if (!jeb) {
		int ret = jffs2_pick_next_block(c);
		if (ret)
			return ret;
		jeb = c->nextblock;
		if (jeb->free_size != c->sector_size - c->cleanmarker_size) {
			printk(KERN_WARNING "Eep. Block 0x%08x taken from free_list had free_size of 0x%08x!!\n",
			       jeb->offset, jeb->free_size);
			goto restart;
		}
	}

	*len = jeb->free_size;

	// The first write into a fresh block makes its clean marker obsolete.
	if (c->cleanmarker_size && jeb->used_size == c->cleanmarker_size && jeb->first_node &&
	    !jeb->first_node->next_in_ino) {
		spin_unlock(&c->erase_completion_lock);
		jffs2_mark_node_obsolete(c, jeb->first_node);
		spin_lock(&c->erase_completion_lock);
	}
	return 0;
}

bool jffs2_may_allocate_deletion(struct jffs2_super_info *c, int prio)
{
	return prio == ALLOC_DELETION && c->nr_free_blocks + c->nr_erasing_blocks >= c->resv_blocks_deletion;
}

} // namespace


// Returns holding alloc_sem on success, for jffs2_release_reservation.
int jffs2_reserve_space(struct jffs2_super_info *c, u32 minsize, u32 *len, int prio) NO_THREAD_SAFETY_ANALYSIS
{
	u32 blocksneeded = c->resv_blocks_write;
	int ret = -EAGAIN;

	minsize = PAD(minsize);
	mutex_lock(&c->alloc_sem);
	spin_lock(&c->erase_completion_lock);

	while (ret == -EAGAIN) {
		while (c->nr_free_blocks + c->nr_erasing_blocks < blocksneeded) {
			u32 dirty = c->dirty_size + c->erasing_size - c->nr_erasing_blocks * c->sector_size +
				    c->unchecked_size;
			u32 avail = c->free_size + c->dirty_size + c->erasing_size + c->unchecked_size;
			if (dirty < c->nospc_dirty_size || avail / c->sector_size <= blocksneeded) {
				if (jffs2_may_allocate_deletion(c, prio))
					break;
				spin_unlock(&c->erase_completion_lock);
				mutex_unlock(&c->alloc_sem);
				return -ENOSPC;
			}

			spin_unlock(&c->erase_completion_lock);
			mutex_unlock(&c->alloc_sem);
			ret = jffs2_garbage_collect_pass(c);
			if (ret == -EAGAIN)
				jffs2_erase_pending(c, 1);
			else if (ret)
				return ret;
			cond_resched();
			if (signal_pending(current))
				return -EINTR;
			mutex_lock(&c->alloc_sem);
			spin_lock(&c->erase_completion_lock);
		}
		ret = jffs2_take_space(c, minsize, len);
	}
	spin_unlock(&c->erase_completion_lock);
	if (!ret)
		ret = jffs2_reserve_node_refs(c, c->nextblock, 1);
	if (ret)
		mutex_unlock(&c->alloc_sem);
	return ret;
}

int jffs2_reserve_space_gc(struct jffs2_super_info *c, u32 minsize, u32 *len)
{
	int ret;

	minsize = PAD(minsize);
	spin_lock(&c->erase_completion_lock);
	do {
		ret = jffs2_take_space(c, minsize, len);
	} while (ret == -EAGAIN);
	spin_unlock(&c->erase_completion_lock);
	if (!ret)
		ret = jffs2_reserve_node_refs(c, c->nextblock, 1);
	return ret;
}

// Releases the alloc_sem a successful jffs2_reserve_space left held.
void jffs2_release_reservation(struct jffs2_super_info *c) NO_THREAD_SAFETY_ANALYSIS
{
	jffs2_gc_kick(c);
	mutex_unlock(&c->alloc_sem);
}

struct jffs2_node_ref *jffs2_record_written_node(struct jffs2_super_info *c, u32 ofs, u32 len,
						 struct jffs2_inode_cache *ic)
{
	struct jffs2_eraseblock *jeb = jffs2_block_of(c, ofs);

	// Only an obsolete node may be recorded while there is no next block
	// (the write buffer's recovery files those).
	if ((c->nextblock || (ofs & 3) != REF_OBSOLETE) &&
	    (jeb != c->nextblock || (ofs & ~3u) != jffs2_write_pos(c, jeb))) {
		if (c->nextblock)
			printk(KERN_WARNING "argh. node added in wrong place at 0x%08x(%d)nextblock 0x%08x, expected at %08x\n",
			       ofs & ~3u, ofs & 3, c->nextblock->offset, jffs2_write_pos(c, jeb));
		else
			printk(KERN_WARNING "argh. node added in wrong place at 0x%08x(%d)No nextblock, expected at %08x\n",
			       ofs & ~3u, ofs & 3, jffs2_write_pos(c, jeb));
		return (struct jffs2_node_ref *)ERR_PTR(-EINVAL);
	}

	spin_lock(&c->erase_completion_lock);
	struct jffs2_node_ref *ref = jffs2_link_node_ref(c, jeb, ofs, len, ic);
	if (jeb == c->nextblock && !jeb->free_size && !jeb->dirty_size && !ISDIRTY(jeb->wasted_size)) {
		// The block is complete: its last page goes out before it is filed.
		if (jffs2_is_writebuffered(c) && c->wbuf_len) {
			spin_unlock(&c->erase_completion_lock);
			jffs2_wbuf_flush_padded(c);
			spin_lock(&c->erase_completion_lock);
		}
		list_add_tail(&jeb->list, &c->clean_list);
		c->nextblock = nullptr;
	}
	__jffs2_dbg_acct_sanity_check_nolock(c, jeb);
	spin_unlock(&c->erase_completion_lock);
	return ref;
}

// erase_free_sem is taken only when the node is marked on the flash.
void jffs2_mark_node_obsolete(struct jffs2_super_info *c, struct jffs2_node_ref *ref) NO_THREAD_SAFETY_ANALYSIS
{
	if (!ref) {
		printk(KERN_NOTICE "EEEEEK. jffs2_mark_node_obsolete called with NULL node\n");
		return;
	}
	if (ref_obsolete(ref))
		return;
	u32 blocknr = ref->flash_offset / c->sector_size;
	if (blocknr >= c->nr_blocks) {
		printk(KERN_NOTICE "raw node at 0x%08x is off the end of device!\n", ref->flash_offset);
		BUG();
	}
	struct jffs2_eraseblock *jeb = &c->blocks[blocknr];

	bool on_flash = jffs2_can_mark_obsolete(c) && !jffs2_is_readonly(c) &&
			!(c->flags & (JFFS2_SB_FLAG_SCANNING | JFFS2_SB_FLAG_BUILDING));
	if (on_flash)
		mutex_lock(&c->erase_free_sem);

	spin_lock(&c->erase_completion_lock);
	u32 freed_len = jffs2_ref_length(c, jeb, ref);
	if (ref_flags(ref) == REF_UNCHECKED) {
		jeb->unchecked_size -= freed_len;
		c->unchecked_size -= freed_len;
	} else {
		jeb->used_size -= freed_len;
		c->used_size -= freed_len;
	}

	u32 addedsize;
	if ((jeb->dirty_size || ISDIRTY(jeb->wasted_size + freed_len)) && jeb != c->nextblock) {
		addedsize = freed_len;
		jeb->dirty_size += freed_len;
		c->dirty_size += freed_len;
		if (jeb->wasted_size) {
			bool bad_used = false;
			struct list_head *pos;
			list_for_each(pos, &c->bad_used_list) {
				if (pos == &jeb->list) {
					bad_used = true;
					break;
				}
			}
			if (bad_used) {
				// A failed block keeps its waste; nothing counts as new dirt.
				addedsize = 0;
			} else {
				jeb->dirty_size += jeb->wasted_size;
				c->dirty_size += jeb->wasted_size;
				c->wasted_size -= jeb->wasted_size;
				jeb->wasted_size = 0;
			}
		}
	} else {
		addedsize = 0;
		jeb->wasted_size += freed_len;
		c->wasted_size += freed_len;
	}
	ref->flash_offset = ref_offset(ref) | REF_OBSOLETE;
	__jffs2_dbg_acct_sanity_check_nolock(c, jeb);

	if (c->flags & JFFS2_SB_FLAG_SCANNING) {
		spin_unlock(&c->erase_completion_lock);
		return;
	}

	if (jeb == c->nextblock) {
		// Still being written: filed when it is full.
	} else if (!jeb->used_size && !jeb->unchecked_size) {
		if (jeb == c->gcblock)
			c->gcblock = nullptr;
		else
			list_del_init(&jeb->list);
		if (jffs2_is_writebuffered(c) && c->wbuf_len) {
			list_add_tail(&jeb->list, &c->erasable_pending_wbuf_list);
		} else if (jiffies & 127) {
			list_add_tail(&jeb->list, &c->erase_pending_list);
			c->nr_erasing_blocks++;
			jffs2_request_maintenance(c);
		} else {
			// About one block in 128 waits, so wear spreads.
			list_add_tail(&jeb->list, &c->erasable_list);
		}
	} else if (jeb == c->gcblock) {
		// The collector files it when done.
	} else if (ISDIRTY(jeb->dirty_size) && !ISDIRTY(jeb->dirty_size - addedsize)) {
		list_move_tail(&jeb->list, &c->dirty_list);
	} else if (VERYDIRTY(c->sector_size, jeb->dirty_size) &&
		   !VERYDIRTY(c->sector_size, jeb->dirty_size - addedsize)) {
		list_move_tail(&jeb->list, &c->very_dirty_list);
	}
	spin_unlock(&c->erase_completion_lock);

	if (!on_flash)
		return;

	struct jffs2_unknown_node n;
	size_t retlen;
	int ret = jffs2_read_flash(c, ref_offset(ref), sizeof(n), &retlen, (u8 *)&n);
	if (ret) {
		printk(KERN_WARNING "Read error reading from obsoleted node at 0x%08x: %d\n", ref_offset(ref), ret);
		goto out;
	}
	if (retlen != sizeof(n)) {
		printk(KERN_WARNING "Short read from obsoleted node at 0x%08x: %zd\n", ref_offset(ref), (ssize_t)retlen);
		goto out;
	}
	if (PAD(n.totlen) != PAD(freed_len)) {
		printk(KERN_WARNING "Node totlen on flash (0x%08x) != totlen from node ref (0x%08x)\n", n.totlen,
		       freed_len);
		goto out;
	}
	if (!(n.nodetype & JFFS2_NODE_ACCURATE))
		goto out;
	// The header CRC is always taken with the bit set, so it stays valid.
	n.nodetype &= (u16)~JFFS2_NODE_ACCURATE;
	ret = jffs2_write_flash(c, ref_offset(ref), sizeof(n), &retlen, (const u8 *)&n);
	if (ret) {
		printk(KERN_WARNING "Write error in obliterating obsoleted node at 0x%08x: %d\n", ref_offset(ref), ret);
		goto out;
	}
	if (retlen != sizeof(n)) {
		printk(KERN_WARNING "Short write in obliterating obsoleted node at 0x%08x: %zd\n", ref_offset(ref),
		       (ssize_t)retlen);
		goto out;
	}

	// An obsolete node on the flash needs no place in its inode's chain.
	if (ref->next_in_ino) {
		spin_lock(&c->erase_completion_lock);
		struct jffs2_inode_cache *ic = jffs2_ref_ic(ref);
		struct jffs2_node_ref **p = &ic->nodes;
		while (*p != ref && *p != ic_chain_end(ic))
			p = &(*p)->next_in_ino;
		if (*p == ref)
			*p = ref->next_in_ino;
		ref->next_in_ino = nullptr;
		if (ic->nodes == ic_chain_end(ic) && !ic->pino_nlink)
			jffs2_inocache_remove(c, ic);
		spin_unlock(&c->erase_completion_lock);
	}
out:
	mutex_unlock(&c->erase_free_sem);
}

