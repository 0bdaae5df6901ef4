// fs/jffs2/scan.cpp: the mount-time scan. Every erase block is read, every
// node that checks out is recorded against its inode, and every byte that
// does not is counted as dirty for the collector; nothing on the flash is
// trusted beyond what its CRCs vouch for.
#include "nodelist.h"
#include <orvane/crc32.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/string.h>

extern "C" {

// Running sum, modulo 2^32, of the version numbers met during the scan: an inode node adds its
// version once it has been linked, a dirent as soon as its node CRC holds, even if its name CRC
// then fails.
u32 jffs2_pseudo_random;

// How much erased flash at the start of a block is enough to call the block erased. A sector under
// 1024 bytes is checked whole.
#define EMPTY_SCAN_SIZE(sector) ((sector) < 1024u ? (sector) : 1024u)
#define SCAN_BUF_SIZE 4096u
#define SCAN_NAND_BUF_MAX (128u * 1024)
#define NOISE_PER_BLOCK 10

static bool scan_is_nand(const struct jffs2_super_info *c) { return c->mtd->type == MTD_NANDFLASH; }
static bool scan_bit_writeable(const struct jffs2_super_info *c) { return c->mtd->flags & MTD_FLAG_BIT_WRITEABLE; }

// Sets the superblock's dirty mark; without an os_priv there is nothing to mark and the call does
// nothing.
static void scan_request_maintenance(struct jffs2_super_info *c)
{
	if (c->os_priv)
		c->os_priv->s_dirt = 1;
}

// Fills buf with exactly len bytes or fails: a short read with no error code becomes -EIO, so
// callers never parse bytes left over from an earlier read.
static int jffs2_fill_scan_buf(struct jffs2_super_info *c, u8 *buf, u32 ofs, u32 len)
{
	size_t retlen;
	int ret = jffs2_read_flash(c, ofs, len, &retlen, buf);
	if (ret)
		return ret;
	return retlen < len ? -EIO : 0;
}

static int scan_dirty(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, u32 len)
{
	return jffs2_account_dirty(c, jeb, len);
}

// Links a node under erase_completion_lock and, if out is given, hands back its ref. It has no way
// to report failure, so refs must have been reserved with jffs2_reserve_node_refs beforehand,
// where running out of memory can still be returned.
static void scan_link(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, u32 ofs, u32 len,
		      struct jffs2_inode_cache *ic, struct jffs2_node_ref **out)
{
	spin_lock(&c->erase_completion_lock);
	struct jffs2_node_ref *ref = jffs2_link_node_ref(c, jeb, ofs, len, ic);
	spin_unlock(&c->erase_completion_lock);
	if (out)
		*out = ref;
}

// Retires a partly used block from writing: its remaining free space is written off as dirty and
// the block goes on a dirty list. The block must not be on any list yet, which holds for one just
// scanned and for a displaced nextblock.
static int jffs2_file_dirty_block(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb)
{
	int ret = jffs2_reserve_node_refs(c, jeb, 1);
	if (ret)
		return ret;
	ret = jffs2_account_dirty(c, jeb, jeb->free_size);
	if (ret)
		return ret;
	// Wasted bytes become dirty again, in the block and in the totals alike, before the VERYDIRTY
	// test, so that the test sees everything an erase would recover.
	c->dirty_size += jeb->wasted_size;
	c->wasted_size -= jeb->wasted_size;
	jeb->dirty_size += jeb->wasted_size;
	jeb->wasted_size = 0;
	if (VERYDIRTY(c->sector_size, jeb->dirty_size))
		list_add(&jeb->list, &c->very_dirty_list);
	else
		list_add(&jeb->list, &c->dirty_list);
	return 0;
}

// Scans each block in turn and files it by the state jffs2_scan_eraseblock returns. Along the way
// it picks the block where writing resumes (c->nextblock), which stays off the lists. A negative
// result from any block ends the whole scan with that error; the flash mapping or buffer is
// released on that path too.
int jffs2_scan_medium(struct jffs2_super_info *c)
{
	struct mtd_device *mtd = c->mtd;
	u8 *flashbuf = nullptr;
	u32 buf_size = 0;
	bool pointed = false;
	size_t pointlen = 0;
	u32 empty_blocks = 0, bad_blocks = 0;
	int ret = 0;

	if (mtd->point) {
		void *virt = nullptr;
		resource_size_t phys = 0;
		int err = mtd->point(mtd, 0, c->flash_size, &pointlen, &virt, &phys);
		// A mapping is used only if it covers the whole flash, because blocks are addressed as
		// flashbuf + jeb->offset. A shorter one is released and the scan falls back to reading
		// through a buffer.
		if (!err && pointlen >= c->flash_size) {
			flashbuf = (u8 *)virt;
			pointed = true;
		} else if (!err) {
			if (mtd->unpoint)
				mtd->unpoint(mtd, 0, pointlen);
		}
	}
	if (!pointed) {
		buf_size = SCAN_BUF_SIZE;
		if (scan_is_nand(c))
			buf_size = c->sector_size < SCAN_NAND_BUF_MAX ? c->sector_size : SCAN_NAND_BUF_MAX;
		flashbuf = (u8 *)kmalloc(buf_size, GFP_KERNEL);
		if (!flashbuf)
			return -ENOMEM;
	}

	for (u32 i = 0; i < c->nr_blocks; i++) {
		struct jffs2_eraseblock *jeb = &c->blocks[i];

		cond_resched();
		// With a mapping, buf_size is still 0, which tells the callee that the pointer already
		// shows the whole block and nothing has to be read.
		ret = jffs2_scan_eraseblock(c, jeb, pointed ? flashbuf + jeb->offset : flashbuf, buf_size);
		if (ret < 0)
			goto out;
		jffs2_dbg_acct_check(c, jeb);

		switch (ret) {
		case BLK_STATE_ALLFF:
			empty_blocks++;
			list_add(&jeb->list, &c->erase_pending_list);
			// Blocks queued for erasing count as erasing from here on; the check after the loop
			// relies on this count.
			c->nr_erasing_blocks++;
			break;
		case BLK_STATE_CLEANMARKER:
			if (!jeb->dirty_size) {
				list_add(&jeb->list, &c->free_list);
				c->nr_free_blocks++;
			} else {
				list_add(&jeb->list, &c->erase_pending_list);
				c->nr_erasing_blocks++;
			}
			break;
		case BLK_STATE_CLEAN:
			list_add(&jeb->list, &c->clean_list);
			break;
		case BLK_STATE_PARTDIRTY: {
			// A block is worth resuming in only if its free space exceeds two inode headers, and
			// also one write page where bits cannot be rewritten in place.
			u32 min_free = 2 * sizeof(struct jffs2_raw_inode);
			if (!scan_bit_writeable(c) && c->wbuf_pagesize > min_free)
				min_free = c->wbuf_pagesize;
			// Keeps the block with the most free space as nextblock. With 3000, 9000 and 5000
			// bytes free in scan order, and all above min_free, the first is chosen, the second
			// displaces it and the first is filed as dirty, then the third is filed as dirty
			// directly.
			if (jeb->free_size > min_free && (!c->nextblock || c->nextblock->free_size < jeb->free_size)) {
				if (c->nextblock) {
					ret = jffs2_file_dirty_block(c, c->nextblock);
					if (ret)
						goto out;
				}
				c->nextblock = jeb;
			} else {
				ret = jffs2_file_dirty_block(c, jeb);
				if (ret)
					goto out;
			}
			break;
		}
		case BLK_STATE_ALLDIRTY:
			list_add(&jeb->list, &c->erase_pending_list);
			c->nr_erasing_blocks++;
			break;
		case BLK_STATE_BADBLOCK:
			list_add(&jeb->list, &c->bad_list);
			// A bad block's capacity moves from the free total to the bad total, so the space it
			// was counted for is no longer offered for writing.
			c->bad_size += c->sector_size;
			c->free_size -= c->sector_size;
			bad_blocks++;
			break;
		default:
			printk(KERN_WARNING "jffs2_scan_medium(): unknown block state\n");
			BUG();
		}
	}

	// Dirt in the block being filled cannot be collected until it is full.
	if (c->nextblock && c->nextblock->dirty_size) {
		struct jffs2_eraseblock *nb = c->nextblock;
		nb->wasted_size += nb->dirty_size;
		c->wasted_size += nb->dirty_size;
		c->dirty_size -= nb->dirty_size;
		nb->dirty_size = 0;
	}

	// Buffered writes resume on a page boundary.
	if (jffs2_is_writebuffered(c) && !scan_bit_writeable(c) && c->nextblock && c->wbuf_pagesize &&
	    (c->nextblock->free_size % c->wbuf_pagesize)) {
		// Free space runs to the end of the block, so dropping the remainder moves its start up to
		// a page boundary. With 512-byte pages and 1300 bytes free, skip is 276 and two whole
		// pages, 1024 bytes, remain.
		u32 skip = c->nextblock->free_size % c->wbuf_pagesize;
		ret = jffs2_reserve_node_refs(c, c->nextblock, 1);
		if (ret)
			goto out;
		ret = jffs2_account_dirty(c, c->nextblock, skip);
		if (ret)
			goto out;
	}

	if (c->nr_erasing_blocks) {
		// With no used space, erasing goes ahead only if each block is free, empty or bad, and not
		// all are bad. On 64 blocks, 64 erased ones pass, while 63 erased and one full of foreign
		// data give 63 != 64 and the mount fails, so that data which is not JFFS2 is not wiped.
		if (!c->used_size &&
		    ((c->nr_free_blocks + empty_blocks + bad_blocks) != c->nr_blocks || bad_blocks == c->nr_blocks)) {
			printk(KERN_NOTICE "Cowardly refusing to erase blocks on filesystem with no valid JFFS2 nodes\n");
			printk(KERN_NOTICE "empty_blocks %d, bad_blocks %d, c->nr_blocks %d\n", empty_blocks, bad_blocks,
			       c->nr_blocks);
			ret = -EIO;
			goto out;
		}
		scan_request_maintenance(c);
	}
	// ret may still hold the last block's state, a non-negative value that is no error code, so it
	// is cleared before the shared exit.
	ret = 0;
out:
	if (pointed) {
		if (mtd->unpoint)
			mtd->unpoint(mtd, 0, pointlen);
	} else {
		kfree(flashbuf);
	}
	return ret;
}

// The per-block reading state: what part of the block the buffer holds.
struct scan_buf {
	u8 *buf;
	u32 size; // 0: buf maps the whole block
	u32 ofs;  // flash offset of buf[0]
	u32 len;  // valid bytes
};

// Makes sure [ofs, ofs + need) is in the buffer; need never exceeds the
// buffer or the rest of the block (checked by the callers).
static int scan_ensure(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, struct scan_buf *sb, u32 ofs,
		       u32 need)
{
	// A whole-block mapping needs no work, and neither does a range already held.
	if (!sb->size || (ofs >= sb->ofs && ofs + need <= sb->ofs + sb->len))
		return 0;
	// Reads on from ofs as far as the buffer and the block allow, replacing what was there;
	// pointers into the buffer must be worked out again after this call. With a 4096-byte buffer
	// and ofs 536 bytes before the block end, 536 bytes are read.
	u32 len = jeb->offset + c->sector_size - ofs;
	if (len > sb->size)
		len = sb->size;
	if (len < need)
		return -EIO;
	int ret = jffs2_fill_scan_buf(c, sb->buf, ofs, len);
	if (ret)
		return ret;
	sb->ofs = ofs;
	sb->len = len;
	return 0;
}

// Reads the word at a flash offset, which must already lie in the buffer. The copy avoids a
// misaligned or wrongly typed access.
static inline u32 scan_word(const struct scan_buf *sb, u32 ofs)
{
	u32 w;
	memcpy(&w, sb->buf + (ofs - sb->ofs), 4);
	return w;
}

static int jffs2_scan_inode_node(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb,
				 const struct jffs2_raw_inode *ri, u32 ofs)
{
	// The CRC leaves out the last eight bytes of the struct, since the stored node CRC cannot
	// cover itself. The header CRC was checked earlier, so totlen is good enough to skip the whole
	// node when this one fails.
	u32 crc = crc32_le(0, (const unsigned char *)ri, sizeof(*ri) - 8);
	if (crc != ri->node_crc) {
		printk(KERN_NOTICE "jffs2_scan_inode_node(): CRC failed on node at 0x%08x: Read 0x%08x, calculated 0x%08x\n",
		       ofs, ri->node_crc, crc);
		return scan_dirty(c, jeb, PAD(ri->totlen));
	}
	struct jffs2_inode_cache *ic = jffs2_scan_make_inode_cache(c, ri->ino);
	if (!ic)
		return -ENOMEM;
	// Only the inode header has been checked at this point, not the data behind it, so the node is
	// linked as unchecked and its bytes count towards unchecked_size.
	scan_link(c, jeb, ofs | REF_UNCHECKED, PAD(ri->totlen), ic, nullptr);
	jffs2_pseudo_random += ri->version;
	return 0;
}

// Checks a dirent, links its node to the parent directory's inode cache and queues an in-memory
// entry on that cache's scan_dents. The caller must have the whole name in the buffer. The entry
// is freed here on each failure after its allocation; once it is on the list, it belongs to the
// list.
static int jffs2_scan_dirent_node(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb,
				  const struct jffs2_raw_dirent *rd, u32 ofs)
{
	struct jffs2_dir_entry *fd;
	struct jffs2_inode_cache *ic;
	u32 crc, checkedlen;

	crc = crc32_le(0, (const unsigned char *)rd, sizeof(*rd) - 8);
	if (crc != rd->node_crc) {
		printk(KERN_NOTICE
		       "jffs2_scan_dirent_node(): Node CRC failed on node at 0x%08x: Read 0x%08x, calculated 0x%08x\n",
		       ofs, rd->node_crc, crc);
		return scan_dirty(c, jeb, PAD(rd->totlen));
	}
	jffs2_pseudo_random += rd->version;

	// A zero byte inside the name cuts the in-memory copy short: nsize 8 with a zero at index 5
	// gives a five-character name. The name CRC below still covers all nsize bytes as stored.
	checkedlen = strnlen((const char *)rd->name, rd->nsize);
	if (checkedlen < rd->nsize)
		printk(KERN_ERR "Dirent at %08x has zeroes in name. Truncating to %d chars\n", ofs, checkedlen);
	fd = jffs2_alloc_dir_entry(checkedlen + 1);
	if (!fd)
		return -ENOMEM;
	memcpy(fd->name, rd->name, checkedlen);
	fd->name[checkedlen] = 0;

	crc = crc32_le(0, rd->name, rd->nsize);
	if (crc != rd->name_crc) {
		printk(KERN_NOTICE
		       "jffs2_scan_dirent_node(): Name CRC failed on node at 0x%08x: Read 0x%08x, calculated 0x%08x\n",
		       ofs, rd->name_crc, crc);
		jffs2_free_dir_entry(fd);
		return scan_dirty(c, jeb, PAD(rd->totlen));
	}
	ic = jffs2_scan_make_inode_cache(c, rd->pino);
	if (!ic) {
		jffs2_free_dir_entry(fd);
		return -ENOMEM;
	}
	// A dirent with ino 0 records a deletion and is linked as REF_NORMAL instead of pristine.
	// Linking also fills fd->raw, so it comes before the entry is put on the list.
	scan_link(c, jeb, ofs | (rd->ino ? REF_PRISTINE : REF_NORMAL), PAD(rd->totlen), ic, &fd->raw);
	fd->next = nullptr;
	fd->version = rd->version;
	fd->ino = rd->ino;
	fd->nhash = jffs2_name_hash((const u8 *)fd->name, checkedlen);
	fd->type = rd->type;
	jffs2_dirent_list_add(c, fd, &ic->scan_dents);
	return 0;
}

// Walks one block from start to end, linking valid nodes and counting the rest as dirty, and
// returns a BLK_STATE value or a negative error. Bytes after the last accounted one stay in
// free_size, so each step that moves ofs past a node or past junk has to link or dirty the same
// number of bytes.
int jffs2_scan_eraseblock(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, u8 *buf, u32 buf_size)
{
	const u32 block_end = jeb->offset + c->sector_size;
	const u32 empty_check = EMPTY_SCAN_SIZE(c->sector_size);
	struct scan_buf sb = { buf, buf_size, jeb->offset, buf_size ? 0 : c->sector_size };
	int cleanmarkerfound = 0;
	// Limits the messages for bad magic and bad header CRCs, which a block of junk could trigger
	// at each word: ten are printed, then one notice that the rest are dropped.
	int noise = NOISE_PER_BLOCK;
	u32 ofs, prevofs;
	int ret;

#define NOISY(...)                                                                         \
	do {                                                                               \
		if (noise) {                                                               \
			printk(KERN_NOTICE __VA_ARGS__);                                   \
			if (!--noise)                                                      \
				printk(KERN_NOTICE "Further such events for this erase block will not be printed\n"); \
		}                                                                          \
	} while (0)

	if (scan_is_nand(c)) {
		if (c->mtd->block_is_bad) {
			ret = c->mtd->block_is_bad(c->mtd, jeb->offset);
			if (ret < 0)
				return ret;
			if (ret)
				return BLK_STATE_BADBLOCK;
		}
		ret = jffs2_oob_has_marker(c, jeb);
		if (ret < 0)
			return ret;
		// Zero from jffs2_oob_has_marker means the marker is present, a positive value that it is
		// not.
		cleanmarkerfound = (ret == 0);
	}

	if (buf_size) {
		// Only the part needed for the erased check is read at first, so an erased block costs one
		// short read.
		u32 len = empty_check < buf_size ? empty_check : buf_size;
		ret = jffs2_fill_scan_buf(c, buf, jeb->offset, len);
		if (ret)
			return ret;
		sb.len = len;
	}

	// An erased start: the whole check size erased means the block holds
	// nothing worth reading further.
	ofs = 0;
	while (ofs < empty_check && ofs + 4 <= sb.len && scan_word(&sb, jeb->offset + ofs) == 0xffffffff)
		ofs += 4;
	if (ofs >= empty_check) {
		if (scan_is_nand(c)) {
			ret = jffs2_oob_is_empty(c, jeb, cleanmarkerfound);
			if (ret < 0)
				return ret;
			if (cleanmarkerfound)
				return BLK_STATE_CLEANMARKER;
			return ret ? BLK_STATE_ALLDIRTY : BLK_STATE_ALLFF;
		}
		// Without clean markers in use, an erased start is all the proof there is and the block
		// counts as ready. With them, a missing marker means the erase may not have completed, so
		// the block is erased again.
		if (!c->cleanmarker_size)
			return BLK_STATE_CLEANMARKER;
		return BLK_STATE_ALLFF;
	}
	// Erased bytes in front of the first data cannot be free space, which has to be the tail of
	// the block. They are counted as dirty, with a ref reserved here because the loop's own
	// reservation comes later.
	if (ofs) {
		ret = jffs2_reserve_node_refs(c, jeb, 1);
		if (ret)
			return ret;
		ret = scan_dirty(c, jeb, ofs);
		if (ret)
			return ret;
	}
	ofs += jeb->offset;
	// One less than the block start never equals a word-aligned offset, not even for block 0,
	// where it wraps to 0xffffffff.
	prevofs = jeb->offset - 1;

	while (ofs < block_end) {
		// Reserved on each pass, before any branch links a node or adds dirt.
		ret = jffs2_reserve_node_refs(c, jeb, 2);
		if (ret)
			return ret;
		cond_resched();

		if (ofs & 3) {
			printk(KERN_WARNING "Eep. ofs 0x%08x not word-aligned!\n", ofs);
			ofs = PAD(ofs);
			continue;
		}
		// Keeps the loop moving: a node with a valid header but totlen 0 advances ofs by PAD(0) =
		// 0, and the next pass sees the same offset and steps over one word.
		if (ofs == prevofs) {
			printk(KERN_WARNING "ofs 0x%08x has already been seen. Skipping\n", ofs);
			ret = scan_dirty(c, jeb, 4);
			if (ret)
				return ret;
			ofs += 4;
			continue;
		}
		prevofs = ofs;

		if (block_end - ofs < sizeof(struct jffs2_unknown_node)) {
			ret = scan_dirty(c, jeb, block_end - ofs);
			if (ret)
				return ret;
			break;
		}
		ret = scan_ensure(c, jeb, &sb, ofs, sizeof(struct jffs2_unknown_node));
		if (ret)
			return ret;

		if (scan_word(&sb, ofs) == 0xffffffff) {
			u32 empty_start = ofs;
			// First probes a short stretch, at most an eighth of the check size and never past the
			// buffer. For a 12-byte clean marker in a 64 KiB block, the probe runs from 12 to 12 +
			// 128 = 140; if it is all erased, the block is reported free with the rest unread.
			u32 limit = empty_start + empty_check / 8;
			bool ended = false;

			if (limit > sb.ofs + sb.len)
				limit = sb.ofs + sb.len;
			ofs += 4;
			while (ofs < limit && scan_word(&sb, ofs) == 0xffffffff)
				ofs += 4;
			if (ofs < limit)
				ended = true;
			// A clean marker and then erased flash: a free block,
			// without reading the rest.
			if (!ended && sb.ofs == jeb->offset && c->cleanmarker_size &&
			    jeb->used_size == PAD(c->cleanmarker_size) && !jeb->dirty_size && jeb->first_node &&
			    !ref_next(jeb->first_node))
				return BLK_STATE_CLEANMARKER;
			// The probe found no end to the erased run and the shortcut did not apply, so the run
			// is followed to its end or to the block end, refilling the buffer as needed.
			while (!ended && ofs < block_end) {
				ret = scan_ensure(c, jeb, &sb, ofs, 4);
				if (ret)
					return ret;
				u32 stop = sb.ofs + sb.len;
				while (ofs < stop && scan_word(&sb, ofs) == 0xffffffff)
					ofs += 4;
				if (ofs < stop)
					ended = true;
			}
			if (!ended)
				break; // erased to the end: free space
			printk(KERN_NOTICE "Empty flash at 0x%08x ends at 0x%08x\n", empty_start, ofs);
			// Data follows the erased run, so the run is a hole and not the free tail, and is
			// counted as dirty. The next pass parses the word at ofs.
			ret = scan_dirty(c, jeb, ofs - empty_start);
			if (ret)
				return ret;
			continue;
		}

		struct jffs2_unknown_node node;
		memcpy(&node, sb.buf + (ofs - sb.ofs), sizeof(node));

		// Tested only at the start of the block, so a wrong-endian image gives this message once
		// per block at most.
		if (ofs == jeb->offset && node.magic == JFFS2_KSAMTIB_CIGAM_2SFFJ) {
			printk(KERN_NOTICE "Magic bitmask is backwards at offset 0x%08x. Wrong endian filesystem?\n", ofs);
			ret = scan_dirty(c, jeb, 4);
			if (ret)
				return ret;
			ofs += 4;
			continue;
		}
		if (node.magic == JFFS2_DIRTY_BITMASK) {
			ret = scan_dirty(c, jeb, 4);
			if (ret)
				return ret;
			ofs += 4;
			continue;
		}
		if (node.magic == JFFS2_OLD_MAGIC_BITMASK) {
			printk(KERN_NOTICE "Old JFFS2 bitmask found at 0x%08x\n", ofs);
			printk(KERN_NOTICE "You cannot use older JFFS2 filesystems with newer kernels\n");
			ret = scan_dirty(c, jeb, 4);
			if (ret)
				return ret;
			ofs += 4;
			continue;
		}
		if (node.magic != JFFS2_MAGIC_BITMASK) {
			NOISY("jffs2_scan_eraseblock(): Magic bitmask 0x%04x not found at 0x%08x: 0x%04x instead\n",
			      JFFS2_MAGIC_BITMASK, ofs, node.magic);
			ret = scan_dirty(c, jeb, 4);
			if (ret)
				return ret;
			ofs += 4;
			continue;
		}

		// A node is marked obsolete by clearing its ACCURATE bit in place, while the header CRC
		// was made with the bit set. Setting it in a copy lets obsolete nodes pass as well, so
		// their length can be used to skip them.
		struct jffs2_unknown_node crcnode = node;
		crcnode.nodetype |= JFFS2_NODE_ACCURATE;
		u32 hdr_crc = crc32_le(0, (const unsigned char *)&crcnode, 8);
		if (hdr_crc != node.hdr_crc) {
			NOISY("jffs2_scan_eraseblock(): Node at 0x%08x {0x%04x, 0x%04x, 0x%08x) has invalid CRC 0x%08x (calculated 0x%08x)\n",
			      ofs, node.magic, node.nodetype, node.totlen, node.hdr_crc, hdr_crc);
			// With a bad header CRC, totlen means nothing, so the scan moves on by one word and
			// looks for the next magic.
			ret = scan_dirty(c, jeb, 4);
			if (ret)
				return ret;
			ofs += 4;
			continue;
		}
		// Subtracting from block_end avoids the overflow that ofs + totlen could suffer with a
		// huge length. ofs and the block end are word-aligned, so PAD(totlen) fits as well once
		// totlen does.
		if (node.totlen > block_end - ofs) {
			printk(KERN_WARNING "Node at 0x%08x with length 0x%08x would run over the end of the erase block\n",
			       ofs, node.totlen);
			printk(KERN_WARNING "Perhaps the file system was created with the wrong erase size?\n");
			ret = scan_dirty(c, jeb, 4);
			if (ret)
				return ret;
			ofs += 4;
			continue;
		}
		// An obsolete node with an intact header: its whole padded length is dirty and its
		// contents are not looked at.
		if (!(node.nodetype & JFFS2_NODE_ACCURATE)) {
			ret = scan_dirty(c, jeb, PAD(node.totlen));
			if (ret)
				return ret;
			ofs += PAD(node.totlen);
			continue;
		}

		switch (node.nodetype) {
		case JFFS2_NODETYPE_INODE:
			// A header longer than the node would be read from
			// whatever follows it, past the block at its end.
			if (node.totlen < sizeof(struct jffs2_raw_inode)) {
				printk(KERN_NOTICE "jffs2: inode node at 0x%08x too short (totlen 0x%x)\n", ofs, node.totlen);
				ret = scan_dirty(c, jeb, PAD(node.totlen));
			} else {
				ret = scan_ensure(c, jeb, &sb, ofs, sizeof(struct jffs2_raw_inode));
				if (ret)
					return ret;
				struct jffs2_raw_inode ri;
				memcpy(&ri, sb.buf + (ofs - sb.ofs), sizeof(ri));
				ret = jffs2_scan_inode_node(c, jeb, &ri, ofs);
			}
			if (ret)
				return ret;
			ofs += PAD(node.totlen);
			break;
		case JFFS2_NODETYPE_DIRENT: {
			// Stays 0 when the node is too short to hold nsize; the length test below then fails
			// on the struct size alone, and both kinds of short node share one branch.
			u8 nsize = 0;
			if (node.totlen >= sizeof(struct jffs2_raw_dirent)) {
				ret = scan_ensure(c, jeb, &sb, ofs, sizeof(struct jffs2_raw_dirent));
				if (ret)
					return ret;
				nsize = sb.buf[ofs - sb.ofs + offsetof(struct jffs2_raw_dirent, nsize)];
			}
			if (node.totlen < sizeof(struct jffs2_raw_dirent) + nsize) {
				printk(KERN_NOTICE "jffs2: dirent node at 0x%08x too short (totlen 0x%x)\n", ofs, node.totlen);
				ret = scan_dirty(c, jeb, PAD(node.totlen));
			} else {
				// The name length is known only after the fixed part has been read, so the range
				// is extended here. This may refill the buffer, which is why the dirent pointer is
				// formed afterwards.
				ret = scan_ensure(c, jeb, &sb, ofs, sizeof(struct jffs2_raw_dirent) + nsize);
				if (ret)
					return ret;
				ret = jffs2_scan_dirent_node(c, jeb, (const struct jffs2_raw_dirent *)(sb.buf + (ofs - sb.ofs)),
							     ofs);
			}
			if (ret)
				return ret;
			ofs += PAD(node.totlen);
			break;
		}
		case JFFS2_NODETYPE_CLEANMARKER:
			if (node.totlen != c->cleanmarker_size) {
				printk(KERN_NOTICE "CLEANMARKER node found at 0x%08x has totlen 0x%x != normal 0x%x\n", ofs,
				       node.totlen, c->cleanmarker_size);
				// A marker of unexpected size is skipped by its bare header only, not by its
				// totlen; what follows is parsed as usual.
				ret = scan_dirty(c, jeb, PAD(sizeof(struct jffs2_unknown_node)));
				ofs += PAD(sizeof(struct jffs2_unknown_node));
			} else if (jeb->first_node) {
				printk(KERN_NOTICE "CLEANMARKER node found at 0x%08x, not first node in block (0x%08x)\n", ofs,
				       jeb->offset);
				ret = scan_dirty(c, jeb, PAD(sizeof(struct jffs2_unknown_node)));
				ofs += PAD(sizeof(struct jffs2_unknown_node));
			} else {
				// The marker belongs to no inode, hence the null cache. As the block's sole node
				// it is what later identifies the block as free.
				scan_link(c, jeb, ofs | REF_NORMAL, c->cleanmarker_size, nullptr, nullptr);
				ofs += PAD(c->cleanmarker_size);
				ret = 0;
			}
			if (ret)
				return ret;
			break;
		case JFFS2_NODETYPE_PADDING:
			ret = scan_dirty(c, jeb, PAD(node.totlen));
			if (ret)
				return ret;
			ofs += PAD(node.totlen);
			break;
		default:
			switch (node.nodetype & JFFS2_COMPAT_MASK) {
			case JFFS2_FEATURE_ROCOMPAT: {
				printk(KERN_NOTICE "Read-only compatible feature node (0x%04x) found at offset 0x%08x\n",
				       node.nodetype, ofs);
				// Whether the mount itself is read-only, not the
				// flag this node is about to set.
				bool ro_mount = jffs2_is_readonly(c);
				c->flags |= JFFS2_SB_FLAG_RO;
				// A writable mount fails at such a node; a read-only one carries on and counts it
				// as dirty.
				if (!ro_mount)
					return -EROFS;
				ret = scan_dirty(c, jeb, PAD(node.totlen));
				if (ret)
					return ret;
				ofs += PAD(node.totlen);
				break;
			}
			case JFFS2_FEATURE_INCOMPAT:
				printk(KERN_NOTICE "Incompatible feature node (0x%04x) found at offset 0x%08x\n", node.nodetype,
				       ofs);
				return -EINVAL;
			case JFFS2_FEATURE_RWCOMPAT_DELETE:
				ret = scan_dirty(c, jeb, PAD(node.totlen));
				if (ret)
					return ret;
				ofs += PAD(node.totlen);
				break;
			case JFFS2_FEATURE_RWCOMPAT_COPY:
				// An unknown node of this class must be preserved, so it is linked as live data
				// without an inode instead of being counted as dirty.
				scan_link(c, jeb, ofs | REF_PRISTINE, PAD(node.totlen), nullptr, nullptr);
				ofs += PAD(node.totlen);
				break;
			}
		}
	}
#undef NOISY

	// Wasted space is turned back into dirt so that jffs2_classify_block judges the two together;
	// it may move all of it back to wasted.
	if (jeb->wasted_size) {
		jeb->dirty_size += jeb->wasted_size;
		c->dirty_size += jeb->wasted_size;
		c->wasted_size -= jeb->wasted_size;
		jeb->wasted_size = 0;
	}
	return jffs2_classify_block(c, jeb);
}

// Derives the block's state from its sizes alone, testing in order: nothing but a clean marker,
// almost full of live data, some live data, none. The clean-marker case comes first because a
// marker is itself live data and would otherwise read as partly dirty.
int jffs2_classify_block(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb)
{
	u32 live = jeb->used_size + jeb->unchecked_size;

	if (live == PAD(c->cleanmarker_size) && !jeb->dirty_size && (!jeb->first_node || !ref_next(jeb->first_node)))
		return BLK_STATE_CLEANMARKER;
	// The difference covers free space as well as dirt, so a block with plenty of room left is not
	// called clean even if it holds no dirt. With 65536-byte sectors and 65500 live bytes, ISDIRTY
	// is asked about 36.
	if (!ISDIRTY(c->sector_size - live)) {
		// Too little dirt to be worth collecting: call it wasted.
		c->dirty_size -= jeb->dirty_size;
		c->wasted_size += jeb->dirty_size;
		jeb->wasted_size += jeb->dirty_size;
		jeb->dirty_size = 0;
		return BLK_STATE_CLEAN;
	}
	if (live)
		return BLK_STATE_PARTDIRTY;
	return BLK_STATE_ALLDIRTY;
}

}
