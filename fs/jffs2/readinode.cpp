// fs/jffs2/readinode.cpp: rebuilding an in-memory inode from all its nodes
// on the flash. Data CRCs the scan left unchecked are checked here, and
// superseded or corrupt nodes are obsoleted on the way.
#include "nodelist.h"
#include <orvane/crc32.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/abi/stat.h>

extern "C" {

// What one reconstruction has collected so far.
struct jffs2_readinode_info {
	struct rbtree_root tn_root; // by offset; equal offsets: shorter first
	// The newest record of size 0. It covers no bytes, so it stays out of the tree and must be
	// freed separately.
	struct jffs2_tmp_dnode *mdata_tn;
	u32 highest_version;
	u32 latest_mctime;
	// Version of the directory entry that supplied latest_mctime; it is compared with the inode
	// node's version to decide whose time is newer.
	u32 mctime_ver;
	struct jffs2_dir_entry *fds;
	// Node with the highest version among the metadata record and the data nodes that passed their
	// check. Its header becomes the inode's attributes; null means no such node was found.
	struct jffs2_node_ref *latest_ref;
};

static struct jffs2_tmp_dnode *tn_entry(struct rbtree_node *n)
{
	return n ? rb_entry(n, struct jffs2_tmp_dnode, rb) : nullptr;
}
static struct jffs2_tmp_dnode *tn_next(struct jffs2_tmp_dnode *tn) { return tn_entry(rb_next(&tn->rb)); }
static struct jffs2_tmp_dnode *tn_prev(struct jffs2_tmp_dnode *tn) { return tn_entry(rb_prev(&tn->rb)); }
static u32 tn_end(const struct jffs2_tmp_dnode *tn) { return tn->fn->ofs + tn->fn->size; }

// Settles the accounting of a node that has proved good. The node must still be REF_UNCHECKED, or
// its length would be taken from unchecked_size a second time. The spinlock is taken here, so
// callers must not hold it.
static void move_unchecked_to_used(struct jffs2_super_info *c, struct jffs2_node_ref *ref, u32 state)
{
	struct jffs2_eraseblock *jeb = jffs2_block_of(c, ref_offset(ref));

	spin_lock(&c->erase_completion_lock);
	u32 len = jffs2_ref_length(c, jeb, ref);
	// The state shares the word with the flash offset, so the old flags are stripped before the
	// new ones are put in.
	ref->flash_offset = ref_offset(ref) | state;
	jeb->used_size += len;
	jeb->unchecked_size -= len;
	c->used_size += len;
	c->unchecked_size -= len;
	__jffs2_dbg_acct_sanity_check_nolock(c, jeb);
	spin_unlock(&c->erase_completion_lock);
}

// Bytes from a node's data start to the end of its write-buffer page:
// they are read together with the header.
static u32 wbuf_adjust(struct jffs2_super_info *c, u32 data_ofs)
{
	if (!jffs2_is_writebuffered(c) || !c->wbuf_pagesize)
		return 0;
	// With 2048-byte pages and data starting at 5000, 5000 % 2048 is 904 and the result is 1144.
	// Data that starts on a page boundary gives 0, as none of it came with the header.
	u32 adj = data_ofs % c->wbuf_pagesize;
	return adj ? c->wbuf_pagesize - adj : 0;
}

// Checks the data CRC of one unchecked node and marks the node REF_PRISTINE when it matches.
// Returns 0 for good data, 1 for a wrong CRC and a negative value when the data could not be read,
// so callers can tell a bad node from a failed attempt.
static int check_node_data(struct jffs2_super_info *c, struct jffs2_tmp_dnode *tn)
{
	struct jffs2_node_ref *ref = tn->fn->raw;
	struct mtd_device *mtd = c->mtd;
	u32 ofs = ref_offset(ref) + sizeof(struct jffs2_raw_inode);
	u32 len = tn->csize;
	u8 *buffer = nullptr;
	bool pointed = false;
	size_t retlen;
	u32 crc;
	int err;

	u32 adj = wbuf_adjust(c, ofs);
	// read_dnode has already summed the first adj bytes into partial_crc. If that was all the
	// data, it also compared the result, so nothing is left to read.
	if (adj >= len)
		goto good;
	ofs += adj;
	len -= adj;

	// Mapping the flash directly saves a copy. A failed or short mapping is not fatal: pointed
	// stays false and the ordinary read below takes over.
	if (mtd->point) {
		void *virt = nullptr;
		resource_size_t phys = 0;
		retlen = 0;
		err = mtd->point(mtd, ofs, len, &retlen, &virt, &phys);
		if (!err && retlen < len) {
			JFFS2_WARNING("MTD point returned len too short: %zu instead of %u.\n", retlen, len);
			if (mtd->unpoint)
				mtd->unpoint(mtd, ofs, retlen);
		} else if (err) {
			JFFS2_WARNING("MTD point failed: error code %d.\n", err);
		} else {
			buffer = (u8 *)virt;
			pointed = true;
		}
	}
	if (!pointed) {
		buffer = (u8 *)kmalloc(len, GFP_KERNEL);
		if (!buffer)
			return -ENOMEM;
		err = jffs2_read_flash(c, ofs, len, &retlen, buffer);
		if (err) {
			JFFS2_ERROR("can not read %d bytes from 0x%08x, error code: %d.\n", len, ofs, err);
			kfree(buffer);
			return err;
		}
		if (retlen != len) {
			JFFS2_ERROR("short read at %#08x: %zd instead of %d.\n", ofs, retlen, len);
			kfree(buffer);
			return -EIO;
		}
	}
	// Seeding with partial_crc continues the sum where read_dnode stopped, so the result covers
	// the data from its first byte.
	crc = crc32_le(tn->partial_crc, buffer, len);
	if (pointed) {
		if (mtd->unpoint)
			mtd->unpoint(mtd, ofs, len);
	} else {
		kfree(buffer);
	}
	if (crc != tn->data_crc) {
		JFFS2_NOTICE("wrong data CRC in data node at 0x%08x: read %#08x, calculated %#08x.\n", ref_offset(ref),
			     tn->data_crc, crc);
		return 1;
	}
good:
	move_unchecked_to_used(c, ref, REF_PRISTINE);
	return 0;
}

// Checks a node at most once: after success its state is no longer REF_UNCHECKED, and later calls
// return 0 at once. On a positive result the flash node is already obsolete but the record still
// belongs to the caller, who takes it out of any tree and frees it.
static int check_tn_node(struct jffs2_super_info *c, struct jffs2_tmp_dnode *tn)
{
	if (ref_flags(tn->fn->raw) != REF_UNCHECKED)
		return 0;
	int ret = check_node_data(c, tn);
	if (ret < 0)
		JFFS2_ERROR("check_node_data() returned error: %d.\n", ret);
	else if (ret > 0)
		jffs2_mark_node_obsolete(c, tn->fn->raw);
	return ret;
}

// Obsoletes the node on the flash and frees its record. The record must already be out of its
// tree. Use free_tn instead when the flash node has to stay valid, as after a read error.
static void jffs2_kill_tn(struct jffs2_super_info *c, struct jffs2_tmp_dnode *tn)
{
	jffs2_mark_node_obsolete(c, tn->fn->raw);
	jffs2_free_full_dnode(tn->fn);
	jffs2_free_tmp_dnode(tn);
}

static void free_tn(struct jffs2_tmp_dnode *tn)
{
	jffs2_free_full_dnode(tn->fn);
	jffs2_free_tmp_dnode(tn);
}

static void free_tn_tree(struct rbtree_root *root)
{
	struct jffs2_tmp_dnode *tn = tn_entry(rb_first(root));
	while (tn) {
		// The successor is fetched first, because erasing and freeing tn destroys the links that
		// lead to it.
		struct jffs2_tmp_dnode *next = tn_next(tn);
		rb_erase(&tn->rb, root);
		free_tn(tn);
		tn = next;
	}
}

static void free_dirent_list(struct jffs2_dir_entry *fd)
{
	while (fd) {
		struct jffs2_dir_entry *next = fd->next;
		jffs2_free_dir_entry(fd);
		fd = next;
	}
}

// The last record starting before offset, else the first of the tree.
static struct jffs2_tmp_dnode *tn_search(struct rbtree_root *root, u32 offset)
{
	struct rbtree_node *n = root->rb_node;
	struct jffs2_tmp_dnode *best = nullptr;

	while (n) {
		struct jffs2_tmp_dnode *tn = tn_entry(n);
		// The comparison is strict so that a walk forward from the result also meets the records
		// starting exactly at offset. With records at 0, 4096 and 4096, a search for 4096 returns
		// the one at 0.
		if (tn->fn->ofs < offset) {
			best = tn;
			n = n->rb_right;
		} else {
			n = n->rb_left;
		}
	}
	return best ? best : tn_entry(rb_first(root));
}

static void tn_insert(struct rbtree_root *root, struct jffs2_tmp_dnode *tn)
{
	struct rbtree_node **link = &root->rb_node, *parent = nullptr;

	while (*link) {
		struct jffs2_tmp_dnode *this_ = tn_entry(*link);
		parent = *link;
		if (tn->fn->ofs < this_->fn->ofs || (tn->fn->ofs == this_->fn->ofs && tn->fn->size < this_->fn->size))
			link = &parent->rb_left;
		else
			link = &parent->rb_right;
	}
	rb_link_node(&tn->rb, parent, link);
	rb_insert_color(&tn->rb, root);
}

// Files a data node's record, dropping at once whatever a good newer
// node hides completely. Returns 0 or a read error.
static int jffs2_add_tn_to_tree(struct jffs2_super_info *c, struct jffs2_readinode_info *rii,
				struct jffs2_tmp_dnode *tn)
{
	// Zero means tn was consumed: filed, or freed because it lost to another record or was
	// corrupt. On a negative return tn still belongs to the caller, and the tree keeps the record
	// it was compared with.
	u32 fn_end = tn_end(tn);
	struct jffs2_tmp_dnode *this_;
	int ret;

	// A node without data only carries attributes, so one such record is enough. On equal versions
	// the one already held wins.
	if (!tn->fn->size) {
		if (rii->mdata_tn) {
			if (rii->mdata_tn->version < tn->version) {
				jffs2_kill_tn(c, rii->mdata_tn);
			} else {
				jffs2_kill_tn(c, tn);
				return 0;
			}
		}
		rii->mdata_tn = tn;
		return 0;
	}

	this_ = tn_search(&rii->tn_root, tn->fn->ofs);
	// A record flagged overlapped may lie under an earlier, longer one. Stepping back to the start
	// of the run lets the walk below see that longer record too.
	while (this_ && this_->overlapped) {
		struct jffs2_tmp_dnode *prev = tn_prev(this_);
		if (!prev) {
			// Nothing precedes the first record, so it cannot be overlapped. The flag can be left
			// over from a record that has since been erased.
			this_->overlapped = 0;
			break;
		}
		this_ = prev;
	}

	while (this_ && this_->fn->ofs <= fn_end) {
		struct jffs2_tmp_dnode *next = tn_next(this_);

		if (this_->version == tn->version) {
			// The collector's pristine copy: keep whichever is good.
			ret = check_tn_node(c, this_);
			if (ret < 0)
				return ret;
			if (!ret) {
				jffs2_kill_tn(c, tn);
				return 0;
			}
			// check_tn_node obsoleted it already; the new one goes in
			// where it sorts.
			rb_erase(&this_->rb, &rii->tn_root);
			free_tn(this_);
			break;
		}
		// The new node hides this older one completely. Its data is checked before anything is
		// dropped, since a corrupt newer node must not cost the older good data.
		if (this_->version < tn->version && this_->fn->ofs >= tn->fn->ofs && tn_end(this_) <= fn_end) {
			ret = check_tn_node(c, tn);
			if (ret < 0)
				return ret;
			if (ret) {
				free_tn(tn);
				return 0;
			}
			// One good check is enough for every older record that lies wholly inside the new
			// range. Records that stick out at either end stay, and version order settles them
			// when the fragment tree is built.
			while (this_ && this_->fn->ofs <= fn_end) {
				next = tn_next(this_);
				if (this_->version < tn->version && this_->fn->ofs >= tn->fn->ofs &&
				    tn_end(this_) <= fn_end) {
					rb_erase(&this_->rb, &rii->tn_root);
					jffs2_kill_tn(c, this_);
				}
				this_ = next;
			}
			break;
		}
		// The reverse case: a newer record already covers the new one. If that record turns out
		// corrupt, it leaves the tree and the new one is filed in its place.
		if (this_->version > tn->version && this_->fn->ofs <= tn->fn->ofs && tn_end(this_) >= fn_end) {
			ret = check_tn_node(c, this_);
			if (ret < 0)
				return ret;
			if (!ret) {
				jffs2_kill_tn(c, tn);
				return 0;
			}
			rb_erase(&this_->rb, &rii->tn_root);
			free_tn(this_);
			break;
		}
		this_ = next;
	}

	tn->overlapped = 0;
	tn_insert(&rii->tn_root, tn);

	// The nearest predecessor may end early while one further back does not. With A at 0 to 10000,
	// B at 4000 to 5000 and tn at 6000, B falls short, but its flag sends the walk on to A, which
	// reaches past 6000. An unflagged record ends the search.
	for (this_ = tn_prev(tn); this_; this_ = tn_prev(this_)) {
		if (tn_end(this_) > tn->fn->ofs) {
			tn->overlapped = 1;
			break;
		}
		if (!this_->overlapped)
			break;
	}
	// Later records that start inside the new range are now overlapped, whichever version is
	// newer.
	for (this_ = tn_next(tn); this_ && this_->fn->ofs < fn_end; this_ = tn_next(this_))
		this_->overlapped = 1;
	return 0;
}

// Reads more of a node's header into buf, to whole write-buffer pages.
static int read_more(struct jffs2_super_info *c, struct jffs2_node_ref *ref, u32 right_size, u32 *rdlen, u8 *buf)
{
	u32 ofs = ref_offset(ref);
	u32 want = right_size;
	size_t retlen;
	int ret;

	// The end is rounded up to a page boundary. A 68-byte header at 6100 with 2048-byte pages ends
	// at 6168, rounded to 8192, so want is 2092; with 44 bytes already in buf, 2048 more are read.
	// buf must have room for the extra page.
	if (jffs2_is_writebuffered(c) && c->wbuf_pagesize) {
		u32 end = ofs + right_size;
		end = ((end + c->wbuf_pagesize - 1) / c->wbuf_pagesize) * c->wbuf_pagesize;
		want = end - ofs;
	}
	u32 to_read = want - *rdlen;
	ret = jffs2_read_flash(c, ofs + *rdlen, to_read, &retlen, buf + *rdlen);
	if (ret) {
		JFFS2_ERROR("can not read %d bytes from 0x%08x, error code: %d.\n", to_read, ofs + *rdlen, ret);
		return ret;
	}
	if (retlen < to_read) {
		JFFS2_ERROR("short read at %#08x: %zu instead of %d.\n", ofs + *rdlen, retlen, to_read);
		return -EIO;
	}
	*rdlen = want;
	return 0;
}

// Turns one directory entry node into an in-memory entry on rii->fds. A corrupt node is obsoleted
// and reported as 0, so the walk over the inode's nodes goes on; a negative return aborts the
// whole read.
static int read_direntry(struct jffs2_super_info *c, struct jffs2_node_ref *ref, struct jffs2_raw_dirent *rd,
			 u32 read, struct jffs2_readinode_info *rii)
{
	struct jffs2_dir_entry *fd;
	// The header's last eight bytes stay out of the sum; the stored node_crc could not cover
	// itself.
	u32 crc = crc32_le(0, (const unsigned char *)rd, sizeof(*rd) - 8);

	if (crc != rd->node_crc) {
		JFFS2_NOTICE("header CRC failed on dirent node at %#08x: read %#08x, calculated %#08x\n", ref_offset(ref),
			     rd->node_crc, crc);
		jffs2_mark_node_obsolete(c, ref);
		return 0;
	}
	if (ref_flags(ref) == REF_UNCHECKED) {
		if (PAD(sizeof(*rd) + rd->nsize) != PAD(rd->totlen)) {
			JFFS2_ERROR("illegal nsize in node at %#08x: nsize %#02x, totlen %#04x\n", ref_offset(ref),
				    rd->nsize, rd->totlen);
			jffs2_mark_node_obsolete(c, ref);
			return 0;
		}
		// An entry with inode number 0 records a deletion and is filed as REF_NORMAL, not
		// REF_PRISTINE.
		move_unchecked_to_used(c, ref, rd->ino ? REF_PRISTINE : REF_NORMAL);
	}

	fd = jffs2_alloc_dir_entry(rd->nsize + 1);
	if (!fd)
		return -ENOMEM;
	fd->raw = ref;
	fd->version = rd->version;
	fd->ino = rd->ino;
	fd->type = rd->type;
	fd->next = nullptr;
	if (fd->version > rii->highest_version)
		rii->highest_version = fd->version;
	// An entry without a time is passed over, so an older entry that has one still counts.
	if (fd->version > rii->mctime_ver && rd->mctime) {
		rii->mctime_ver = fd->version;
		rii->latest_mctime = rd->mctime;
	}

	// The caller read at least a full header, so this cannot go below zero. If 44 bytes were read
	// with a 40-byte header, a 10-byte name has 4 bytes in the buffer and the other 6 are fetched
	// from the flash.
	u32 in_buf = read - sizeof(*rd);
	if (in_buf > rd->nsize)
		in_buf = rd->nsize;
	memcpy(fd->name, rd->name, in_buf);
	if (in_buf < rd->nsize) {
		size_t retlen;
		u32 rest = rd->nsize - in_buf;
		int ret = jffs2_read_flash(c, ref_offset(ref) + read, rest, &retlen, (u8 *)fd->name + in_buf);
		if (!ret && retlen != rest)
			ret = -EIO;
		if (ret) {
			JFFS2_ERROR("read remainder of name: error %d\n", ret);
			jffs2_free_dir_entry(fd);
			return -EIO;
		}
	}
	fd->name[rd->nsize] = 0;
	fd->nhash = jffs2_name_hash((const u8 *)fd->name, rd->nsize);
	jffs2_dirent_list_add(c, fd, &rii->fds);
	return 0;
}

// Checks a data node's header, builds its temporary record and hands it to jffs2_add_tn_to_tree.
// Corrupt nodes are obsoleted and give 0; negative returns are for failed reads and allocations,
// which leave this node valid on the flash.
static int read_dnode(struct jffs2_super_info *c, struct jffs2_node_ref *ref, u8 *buf, u32 rdlen,
		      struct jffs2_readinode_info *rii)
{
	struct jffs2_raw_inode *ri = (struct jffs2_raw_inode *)buf;
	struct jffs2_tmp_dnode *tn;
	u32 crc, csize, dsize;
	int ret;

	// The first read was sized for a directory entry and may stop inside this longer header. The
	// rest is appended to the same buffer, so ri stays valid.
	if (rdlen < sizeof(*ri)) {
		ret = read_more(c, ref, sizeof(*ri), &rdlen, buf);
		if (ret)
			return ret;
	}
	crc = crc32_le(0, (const unsigned char *)ri, sizeof(*ri) - 8);
	if (crc != ri->node_crc) {
		JFFS2_NOTICE("node CRC failed on dnode at %#08x: read %#08x, calculated %#08x\n", ref_offset(ref),
			     ri->node_crc, crc);
		jffs2_mark_node_obsolete(c, ref);
		return 0;
	}
	csize = ri->csize;
	dsize = ri->dsize;
	// Older writers swapped the two sizes of a hole.
	if (ri->compr == JFFS2_COMPR_ZERO && !dsize && csize) {
		dsize = csize;
		csize = 0;
	}

	tn = jffs2_alloc_tmp_dnode();
	if (!tn) {
		JFFS2_ERROR("failed to allocate tn (%zu bytes).\n", sizeof(*tn));
		return -ENOMEM;
	}
	// Zero is the starting value for the data CRC when none of the data arrived with the header.
	tn->partial_crc = 0;

	if (ref_flags(ref) == REF_UNCHECKED) {
		if (ri->offset > ri->isize || PAD(csize + sizeof(*ri)) != PAD(ri->totlen)) {
			JFFS2_WARNING("inode node header CRC is corrupted at %#08x\n", ref_offset(ref));
			jffs2_mark_node_obsolete(c, ref);
			jffs2_free_tmp_dnode(tn);
			return 0;
		}
		if (csize && jffs2_is_writebuffered(c)) {
			u32 in_buf = wbuf_adjust(c, ref_offset(ref) + sizeof(*ri));
			if (in_buf > csize)
				in_buf = csize;
			if (in_buf > rdlen - sizeof(*ri))
				in_buf = rdlen - sizeof(*ri);
			// Sums the data that shares the header's write-buffer page. check_node_data skips the
			// same number of bytes, so the two amounts must stay equal.
			tn->partial_crc = crc32_le(0, buf + sizeof(*ri), in_buf);
			// All the data is at hand, so a mismatch is final and the node is dropped now. A match
			// leaves the node unchecked until check_tn_node moves it without another read.
			if (in_buf == csize && tn->partial_crc != ri->data_crc) {
				JFFS2_NOTICE("wrong data CRC in data node at 0x%08x: read %#08x, calculated %#08x.\n",
					     ref_offset(ref), ri->data_crc, tn->partial_crc);
				jffs2_mark_node_obsolete(c, ref);
				jffs2_free_tmp_dnode(tn);
				return 0;
			}
		} else if (!csize) {
			// Without stored data there is nothing left to verify, so the good header settles the
			// node.
			move_unchecked_to_used(c, ref, REF_NORMAL);
		}
	}

	tn->fn = jffs2_alloc_full_dnode();
	if (!tn->fn) {
		JFFS2_ERROR("alloc fn failed\n");
		jffs2_free_tmp_dnode(tn);
		return -ENOMEM;
	}
	tn->version = ri->version;
	tn->fn->ofs = ri->offset;
	tn->fn->size = dsize;
	tn->fn->raw = ref;
	tn->fn->frags = 0;
	tn->data_crc = ri->data_crc;
	tn->csize = (u16)csize;
	tn->overlapped = 0;
	if (tn->version > rii->highest_version)
		rii->highest_version = tn->version;

	ret = jffs2_add_tn_to_tree(c, rii, tn);
	// An error leaves tn outside the tree, so it is freed here.
	if (ret)
		free_tn(tn);
	return ret;
}

// Handles a node type this code does not know according to the compatibility class in its type
// bits. An unchecked node of this kind is obsoleted whatever its class.
static int read_unknown(struct jffs2_super_info *c, struct jffs2_node_ref *ref, struct jffs2_unknown_node *un)
{
	if (ref_flags(ref) == REF_UNCHECKED) {
		JFFS2_ERROR("REF_UNCHECKED but unknown node at %#08x\n", ref_offset(ref));
		JFFS2_ERROR("Node is {%04x,%04x,%08x,%08x}. Please report this error.\n", un->magic, un->nodetype,
			    un->totlen, un->hdr_crc);
		jffs2_mark_node_obsolete(c, ref);
		return 0;
	}
	u16 type = un->nodetype | JFFS2_NODE_ACCURATE;
	switch (type & JFFS2_COMPAT_MASK) {
	case JFFS2_FEATURE_INCOMPAT:
		// The scan refuses a medium with such a node.
		JFFS2_ERROR("unknown INCOMPAT nodetype %#04X at %#08x\n", type, ref_offset(ref));
		BUG();
		break;
	case JFFS2_FEATURE_ROCOMPAT:
		JFFS2_ERROR("unknown ROCOMPAT nodetype %#04X at %#08x\n", type, ref_offset(ref));
		// This class tolerates reading but not writing, so meeting it on a writable mount is
		// fatal.
		BUG_ON(!jffs2_is_readonly(c));
		break;
	// The node is kept valid although its content is not understood.
	case JFFS2_FEATURE_RWCOMPAT_COPY:
		JFFS2_NOTICE("unknown RWCOMPAT_COPY nodetype %#04X at %#08x\n", type, ref_offset(ref));
		break;
	case JFFS2_FEATURE_RWCOMPAT_DELETE:
		JFFS2_NOTICE("unknown RWCOMPAT_DELETE nodetype %#04X at %#08x\n", type, ref_offset(ref));
		jffs2_mark_node_obsolete(c, ref);
		break;
	}
	return 0;
}

static struct jffs2_node_ref *first_valid_node(struct jffs2_node_ref *ref)
{
	// The inode cache at the chain's end has a null first word.
	while (ref && ref->next_in_ino) {
		if (!ref_obsolete(ref))
			return ref;
		ref = ref->next_in_ino;
	}
	return nullptr;
}

static int jffs2_get_inode_nodes(struct jffs2_super_info *c, struct jffs2_i *f, struct jffs2_readinode_info *rii)
	NO_THREAD_SAFETY_ANALYSIS // the lock is dropped for each node in the walk
{
	// Reads are rounded up to a page end, which adds less than one page to the largest header.
	u32 bufsize = sizeof(union jffs2_node_union) + c->wbuf_pagesize;
	struct jffs2_node_ref *ref, *valid_ref;
	u8 *buf;
	int err = 0;

	buf = (u8 *)kmalloc(bufsize, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;

	spin_lock(&c->erase_completion_lock);
	valid_ref = first_valid_node(f->inocache->nodes);
	if (!valid_ref && f->inocache->ino != 1)
		JFFS2_WARNING("Eep. No valid nodes for ino #%u.\n", f->inocache->ino);
	while (valid_ref) {
		ref = valid_ref;
		// The successor is chosen while the lock is held and before ref is processed. Obsoleting
		// ref may unlink it and clear its next_in_ino, which would cut the walk short.
		valid_ref = first_valid_node(ref->next_in_ino);
		// The flash reads and allocations below may sleep, which is not allowed under a spinlock.
		spin_unlock(&c->erase_completion_lock);
		cond_resched();

		u32 ofs = ref_offset(ref);
		u32 len = sizeof(struct jffs2_raw_dirent);
		if (jffs2_is_writebuffered(c) && c->wbuf_pagesize) {
			u32 end = ofs + len;
			end = ((end + c->wbuf_pagesize - 1) / c->wbuf_pagesize) * c->wbuf_pagesize;
			len = end - ofs;
		}
		size_t retlen;
		err = jffs2_read_flash(c, ofs, len, &retlen, buf);
		if (err) {
			JFFS2_ERROR("can not read %d bytes from 0x%08x, error code: %d.\n", len, ofs, err);
			goto free_out;
		}
		if (retlen < len) {
			JFFS2_ERROR("short read at %#08x: %zu instead of %d.\n", ofs, retlen, len);
			err = -EIO;
			goto free_out;
		}

		union jffs2_node_union *node = (union jffs2_node_union *)buf;
		if (crc32_le(0, buf, 8) != node->u.hdr_crc) {
			JFFS2_NOTICE("Node header CRC failed at %#08x. {%04x,%04x,%08x,%08x}\n", ofs, node->u.magic,
				     node->u.nodetype, node->u.totlen, node->u.hdr_crc);
			jffs2_mark_node_obsolete(c, ref);
		} else if (node->u.magic != JFFS2_MAGIC_BITMASK) {
			JFFS2_NOTICE("Wrong magic bitmask 0x%04x in node header at %#08x.\n", node->u.magic, ofs);
			jffs2_mark_node_obsolete(c, ref);
		} else {
			switch (node->u.nodetype) {
			case JFFS2_NODETYPE_DIRENT:
				err = read_direntry(c, ref, &node->d, len, rii);
				break;
			case JFFS2_NODETYPE_INODE:
				err = read_dnode(c, ref, buf, len, rii);
				break;
			default:
				err = read_unknown(c, ref, &node->u);
				break;
			}
			if (err)
				goto free_out;
		}
		spin_lock(&c->erase_completion_lock);
	}
	spin_unlock(&c->erase_completion_lock);
	f->highest_version = rii->highest_version;
	kfree(buf);
	return 0;

free_out:
	// After a failure everything collected is freed and rii is left empty, so the caller has
	// nothing to release. The flash nodes stay as they are and can be read again.
	free_tn_tree(&rii->tn_root);
	if (rii->mdata_tn) {
		free_tn(rii->mdata_tn);
		rii->mdata_tn = nullptr;
	}
	free_dirent_list(rii->fds);
	rii->fds = nullptr;
	kfree(buf);
	return err;
}

// Inserts by version; equal versions keep their order of arrival.
static void ver_insert(struct rbtree_root *root, struct jffs2_tmp_dnode *tn)
{
	struct rbtree_node **link = &root->rb_node, *parent = nullptr;

	while (*link) {
		parent = *link;
		if (tn->version < tn_entry(parent)->version)
			link = &parent->rb_left;
		else
			link = &parent->rb_right;
	}
	rb_link_node(&tn->rb, parent, link);
	rb_insert_color(&tn->rb, root);
}

// Empties tn_root from its highest offset downwards and adds each good node to the fragment tree,
// tracking the newest one in latest_ref. On failure, records of runs not yet reached stay in
// tn_root for the caller to free.
static int jffs2_build_inode_fragtree(struct jffs2_super_info *c, struct jffs2_i *f,
				      struct jffs2_readinode_info *rii)
{
	u32 high_ver = 0;
	struct jffs2_tmp_dnode *pen;
	int ret;

	if (rii->mdata_tn) {
		// The metadata record sets the mark to beat: a data node replaces it as the latest only
		// with a higher version.
		high_ver = rii->mdata_tn->version;
		rii->latest_ref = rii->mdata_tn->fn->raw;
	}

	pen = tn_entry(rb_last(&rii->tn_root));
	while (pen) {
		struct rbtree_root ver_root = RB_ROOT;
		struct jffs2_tmp_dnode *last;

		// A run of records that overlap one another goes in version
		// order, so the newest data ends up on top.
		do {
			last = pen;
			// The predecessor is read before the erase, and the erase comes before ver_insert,
			// because both trees link records through the same rb member.
			pen = tn_prev(last);
			rb_erase(&last->rb, &rii->tn_root);
			// With version 5 at 0 to 8192 and an overlapped version 3 at 4096 to 12288, the run
			// holds both. Version 3 is added first, then version 5 covers its part up to 8192.
			ver_insert(&ver_root, last);
		} while (last->overlapped && pen);

		struct jffs2_tmp_dnode *this_ = tn_entry(rb_first(&ver_root));
		while (this_) {
			struct jffs2_tmp_dnode *next = tn_next(this_);
			rb_erase(&this_->rb, &ver_root);

			ret = check_tn_node(c, this_);
			if (!ret) {
				if (this_->version > high_ver) {
					high_ver = this_->version;
					rii->latest_ref = this_->fn->raw;
				}
				ret = jffs2_fragtree_add_dnode(c, f, this_->fn);
				if (ret) {
					JFFS2_ERROR("Add node to tree failed %d\n", ret);
					free_tn(this_);
				} else {
					// On success the fragment tree has taken over the full dnode, so only the
					// temporary record is freed.
					jffs2_free_tmp_dnode(this_);
				}
			} else {
				// Bad data (already obsoleted) or a read error.
				free_tn(this_);
				if (ret > 0)
					ret = 0;
			}
			if (ret) {
				// Give up: the rest of the group is only checked.
				while (next) {
					// ver_root is local to this loop, so its remaining records must be freed here;
					// the caller can reach only tn_root.
					struct jffs2_tmp_dnode *n2 = tn_next(next);
					rb_erase(&next->rb, &ver_root);
					check_tn_node(c, next);
					free_tn(next);
					next = n2;
				}
				return ret;
			}
			this_ = next;
		}
	}
	return 0;
}

// Frees all that was built for an inode, obsoleting its nodes as well when no link is left. During
// a check pass the cache state is not touched, as it belongs to the checker. f->inocache may be
// null on return.
static void clear_inode_locked(struct jffs2_super_info *c, struct jffs2_i *f)
{
	bool deleted = f->inocache && !f->inocache->pino_nlink;
	bool checking = f->inocache && f->inocache->state == INO_STATE_CHECKING;

	if (f->inocache && !checking)
		jffs2_inocache_set_state(c, f->inocache, INO_STATE_CLEARING);
	if (f->metadata) {
		if (deleted)
			jffs2_mark_node_obsolete(c, f->metadata->raw);
		jffs2_free_full_dnode(f->metadata);
		f->metadata = nullptr;
	}
	jffs2_fragtree_destroy(&f->fragtree, deleted ? c : nullptr);
	f->fragtree.rb_node = nullptr;
	kfree(f->target);
	f->target = nullptr;
	free_dirent_list(f->dents);
	f->dents = nullptr;
	if (f->inocache && !checking) {
		jffs2_inocache_set_state(c, f->inocache, INO_STATE_CHECKEDABSENT);
		if (f->inocache->nodes == ic_chain_end(f->inocache)) {
			jffs2_inocache_remove(c, f->inocache);
			f->inocache = nullptr;
		}
	}
}

// Gives up the claim made by jffs2_do_read_inode. If the state stayed READING, a later attempt
// would be refused as a duplicate read. A CHECKING state is left for the checker.
static void set_absent_if_reading(struct jffs2_super_info *c, struct jffs2_i *f)
{
	if (f->inocache && f->inocache->state == INO_STATE_READING)
		jffs2_inocache_set_state(c, f->inocache, INO_STATE_CHECKEDABSENT);
}

// Collects the nodes, builds the fragment tree, then reads the newest node's header into
// latest_node and adjusts the inode by file type. It serves both a real read and a check pass,
// which differ in the cache state on entry.
int jffs2_do_read_inode_internal(struct jffs2_super_info *c, struct jffs2_i *f, struct jffs2_raw_inode *latest_node)
{
	struct jffs2_readinode_info rii;
	size_t retlen;
	u32 crc, new_size;
	int ret;

	memset(&rii, 0, sizeof(rii));
	ret = jffs2_get_inode_nodes(c, f, &rii);
	if (ret) {
		JFFS2_ERROR("cannot read nodes for ino %u, returned error is %d\n", f->inocache->ino, ret);
		set_absent_if_reading(c, f);
		return ret;
	}

	ret = jffs2_build_inode_fragtree(c, f, &rii);
	if (ret) {
		JFFS2_ERROR("Failed to build final fragtree for inode #%u: error %d\n", f->inocache->ino, ret);
		free_tn_tree(&rii.tn_root);
		if (rii.mdata_tn)
			free_tn(rii.mdata_tn);
		free_dirent_list(rii.fds);
		// What was built so far goes too, or its fragments would leak.
		clear_inode_locked(c, f);
		set_absent_if_reading(c, f);
		return ret;
	}

	if (rii.mdata_tn) {
		// The metadata node is kept only if no data node is newer. With metadata at version 12 and
		// data up to 10 it stays; with data at 13 it is superseded and obsoleted.
		if (rii.mdata_tn->fn->raw == rii.latest_ref) {
			f->metadata = rii.mdata_tn->fn;
			jffs2_free_tmp_dnode(rii.mdata_tn);
		} else {
			jffs2_kill_tn(c, rii.mdata_tn);
		}
		rii.mdata_tn = nullptr;
	}
	f->dents = rii.fds;

	if (!rii.latest_ref) {
		if (f->inocache->ino != 1) {
			JFFS2_WARNING("no data nodes found for ino #%u\n", f->inocache->ino);
			if (!rii.fds) {
				set_absent_if_reading(c, f);
				return -EIO;
			}
			JFFS2_NOTICE("but it has children so we fake some modes for it\n");
		}
		// Attributes are made up for a root without nodes or a directory known only by its
		// entries; all fields but the mode are zero.
		memset(latest_node, 0, sizeof(*latest_node));
		latest_node->mode = S_IFDIR | 0755;
		jffs2_inocache_set_state(c, f->inocache, INO_STATE_PRESENT);
		return 0;
	}

	ret = jffs2_read_flash(c, ref_offset(rii.latest_ref), sizeof(*latest_node), &retlen, (u8 *)latest_node);
	if (ret || retlen != sizeof(*latest_node)) {
		JFFS2_ERROR("failed to read from flash: error %d, %zd of %zd bytes read\n", ret, retlen,
			    sizeof(*latest_node));
		clear_inode_locked(c, f);
		return ret ? ret : -EIO;
	}
	crc = crc32_le(0, (const unsigned char *)latest_node, sizeof(*latest_node) - 8);
	if (crc != latest_node->node_crc) {
		JFFS2_ERROR("CRC failed for read_inode of inode %u at physical location 0x%x\n", f->inocache->ino,
			    ref_offset(rii.latest_ref));
		clear_inode_locked(c, f);
		return -EIO;
	}

	switch (latest_node->mode & S_IFMT) {
	case S_IFDIR:
		// Entries added or removed after the last inode node was written carry the newer time.
		// With the inode at version 4 and an entry at 9, the entry's time is used.
		if (rii.mctime_ver > latest_node->version) {
			latest_node->ctime = rii.latest_mctime;
			latest_node->mtime = rii.latest_mctime;
		}
		break;
	case S_IFREG:
		// Data nodes may reach past the recorded size, so the tree is cut back to it. If the tree
		// holds less, say 8192 bytes for a recorded 10000, the size in latest_node is lowered to
		// match.
		new_size = jffs2_fragtree_truncate(c, &f->fragtree, latest_node->isize);
		if (new_size != latest_node->isize) {
			JFFS2_WARNING("Truncating ino #%u to %d bytes failed because it only had %d bytes to start with!\n",
				      f->inocache->ino, latest_node->isize, new_size);
			latest_node->isize = new_size;
		}
		break;
	case S_IFLNK:
		if (!latest_node->isize)
			latest_node->isize = latest_node->dsize;
		// A check pass throws the inode away afterwards, so it skips caching the target.
		if (f->inocache->state != INO_STATE_CHECKING) {
			u32 csize = latest_node->csize;
			// A target longer than the block cannot be a real node.
			if (csize > c->sector_size) {
				clear_inode_locked(c, f);
				return -EIO;
			}
			// The extra byte holds the terminating zero, as the target on the flash is read by
			// length.
			f->target = (char *)kmalloc(csize + 1, GFP_KERNEL);
			if (!f->target) {
				JFFS2_ERROR("can't allocate %d bytes of memory for the symlink target path cache\n", csize);
				clear_inode_locked(c, f);
				return -ENOMEM;
			}
			ret = jffs2_read_flash(c, ref_offset(rii.latest_ref) + sizeof(*latest_node), csize, &retlen,
					       (u8 *)f->target);
			if (ret || retlen != csize) {
				if (!ret)
					ret = -EIO;
				clear_inode_locked(c, f);
				return ret;
			}
			f->target[csize] = 0;
		}
		// A symlink obeys the same rule as a device node: exactly one data node and no separate
		// metadata.
		[[fallthrough]];
	case S_IFBLK:
	case S_IFCHR: {
		// This must be ruled out before f->metadata is assigned below, or the existing record
		// would be lost.
		if (f->metadata) {
			JFFS2_ERROR("Argh. Special inode #%u with mode 0%o had metadata node\n", f->inocache->ino,
				    latest_node->mode);
			clear_inode_locked(c, f);
			return -EIO;
		}
		struct jffs2_node_frag *frag = frag_first(&f->fragtree);
		if (!frag) {
			JFFS2_ERROR("Argh. Special inode #%u with mode 0%o has no fragments\n", f->inocache->ino,
				    latest_node->mode);
			clear_inode_locked(c, f);
			return -EIO;
		}
		if (frag_next(frag)) {
			JFFS2_ERROR("Argh. Special inode #%u with mode 0x%x had more than one node\n", f->inocache->ino,
				    latest_node->mode);
			clear_inode_locked(c, f);
			return -EIO;
		}
		// The single node becomes the metadata; the tree goes.
		f->metadata = frag->node;
		rb_erase(&frag->rb, &f->fragtree);
		// Only the fragment is freed; its full dnode now belongs to f->metadata, and
		// clear_inode_locked frees it from there.
		jffs2_free_node_frag(frag);
		f->fragtree.rb_node = nullptr;
		break;
	}
	default:
		break;
	}

	if (f->inocache->state == INO_STATE_READING)
		jffs2_inocache_set_state(c, f->inocache, INO_STATE_PRESENT);
	return 0;
}

// Sleeps until the inode cache leaves a state another holder owns.
static void wait_inocache_change(struct jffs2_super_info *c) NO_THREAD_SAFETY_ANALYSIS // drops inocache_lock
{
	DEFINE_WAIT(wait);
	// The task queues itself before dropping the lock, so a wakeup between the unlock and
	// schedule() is not lost. It returns without the lock, and the caller must look the inode up
	// again.
	prepare_to_wait(&c->inocache_wq, &wait, TASK_UNINTERRUPTIBLE);
	spin_unlock(&c->inocache_lock);
	schedule();
	finish_wait(&c->inocache_wq, &wait);
}

int jffs2_do_read_inode(struct jffs2_super_info *c, struct jffs2_i *f, u32 ino, struct jffs2_raw_inode *latest_node)
	NO_THREAD_SAFETY_ANALYSIS // the wait in the loop drops inocache_lock, the loop retakes it
{
	for (;;) {
		spin_lock(&c->inocache_lock);
		f->inocache = jffs2_inocache_find(c, ino);
		if (!f->inocache)
			break;
		u16 state = f->inocache->state;
		if (state == INO_STATE_UNCHECKED || state == INO_STATE_CHECKEDABSENT) {
			// Setting the state under inocache_lock claims the inode: another reader then finds
			// READING and does not start a second build.
			f->inocache->state = INO_STATE_READING;
			break;
		}
		if (state == INO_STATE_CHECKING || state == INO_STATE_GC) {
			wait_inocache_change(c);
			continue;
		}
		if (state == INO_STATE_READING || state == INO_STATE_PRESENT) {
			JFFS2_ERROR("Eep. Trying to read_inode #%u when it's already in state %d!\n", ino, state);
			f->inocache = nullptr;
			break;
		}
		BUG();
	}
	spin_unlock(&c->inocache_lock);

	// A medium with no nodes for the root still needs a root directory, so an empty cache entry is
	// made up.
	if (!f->inocache && ino == 1) {
		struct jffs2_inode_cache *ic = jffs2_alloc_inode_cache();
		if (!ic) {
			JFFS2_ERROR("cannot allocate inocache for root inode\n");
			return -ENOMEM;
		}
		memset(ic, 0, sizeof(*ic));
		ic->ino = 1;
		// A nonzero link count keeps clear_inode_locked from treating the root as deleted.
		ic->pino_nlink = 1;
		ic->nodes = ic_chain_end(ic);
		ic->state = INO_STATE_READING;
		jffs2_inocache_add(c, ic);
		f->inocache = ic;
	}
	if (!f->inocache) {
		JFFS2_ERROR("requestied to read an nonexistent ino %u\n", ino);
		return -ENOENT;
	}
	return jffs2_do_read_inode_internal(c, f, latest_node);
}

// Verifies an inode's unchecked nodes by building it in a temporary jffs2_i and discarding the
// result. What remains is the updated node states and space accounting.
int jffs2_check_inode_crcs(struct jffs2_super_info *c, struct jffs2_inode_cache *ic)
{
	struct jffs2_raw_inode n;
	struct jffs2_i *f = (struct jffs2_i *)kzalloc(sizeof(*f), GFP_KERNEL);
	int ret;

	if (!f)
		return -ENOMEM;
	mutex_init(&f->sem, "jffs2_i.sem");
	mutex_lock(&f->sem);
	f->inocache = ic;
	ret = jffs2_do_read_inode_internal(c, f, &n);
	// The failure paths have already released what they built, so only a successful build is torn
	// down here.
	if (!ret)
		clear_inode_locked(c, f);
	mutex_unlock(&f->sem);
	kfree(f);
	return ret;
}

void jffs2_clear_inode_state(struct jffs2_super_info *c, struct jffs2_i *f)
{
	mutex_lock(&f->sem);
	clear_inode_locked(c, f);
	mutex_unlock(&f->sem);
}

}
