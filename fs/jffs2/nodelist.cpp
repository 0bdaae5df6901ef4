// fs/jffs2/nodelist.cpp: what every part of jffs2 shares above the flash:
// the checks of the node format, node references and the space accounting
// of erase blocks, the inode-cache table, directory-entry lists and the
// fragment trees of files.
#include <orvane/crc32.h>
#include <orvane/dcache.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include "nodelist.h"

// Data nodes never cross a page of the file; a node that shares its page
// with another is rewritten from the page cache by the collector.
static constexpr u32 JFFS2_PAGE = 4096;

extern "C" {

// ---- node format ----

// The header is copied out and in: callers pass the header of any node
// type, or a buffer read from flash, through this one record type.
u32 jffs2_hdr_crc(const struct jffs2_unknown_node *node)
{
	// The accurate bit is set only in the copy, so a node whose bit was cleared on flash still
	// gives the checksum it was written with. The checksum covers the first 8 bytes and leaves out
	// hdr_crc itself.
	struct jffs2_unknown_node h;
	memcpy(&h, node, sizeof(h));
	h.nodetype |= JFFS2_NODE_ACCURATE;
	return crc32_le(0, (const unsigned char *)&h, offsetof(struct jffs2_unknown_node, hdr_crc));
}

// Only the magic and the header checksum are tested. The node type, the length against the erase
// block and the payload are left to the other checks.
bool jffs2_hdr_valid(const struct jffs2_unknown_node *node)
{
	struct jffs2_unknown_node h;
	memcpy(&h, node, sizeof(h));
	return h.magic == JFFS2_MAGIC_BITMASK && h.hdr_crc == jffs2_hdr_crc(&h);
}

// totlen is stored as given, without rounding, and the checksum is computed last because it covers
// the other three fields.
void jffs2_fill_hdr(struct jffs2_unknown_node *node, u16 nodetype, u32 totlen)
{
	struct jffs2_unknown_node h;
	h.magic = JFFS2_MAGIC_BITMASK;
	h.nodetype = nodetype;
	h.totlen = totlen;
	h.hdr_crc = jffs2_hdr_crc(&h);
	memcpy(node, &h, sizeof(h));
}

// Tells whether totlen bytes from ofs stay inside one erase block. With sectors of 0x10000 and ofs
// 0x1fff0, end is 0x20000 and at most 16 bytes fit.
bool jffs2_node_fits(const struct jffs2_super_info *c, u32 ofs, u32 totlen)
{
	if (ofs >= c->flash_size)
		return false;
	u32 end = ofs - ofs % c->sector_size + c->sector_size;
	// Compared as a difference: a huge totlen must not wrap past the end.
	return totlen <= end - ofs;
}

// The sum stops before node_crc, so the name is not covered; name_crc guards it separately.
u32 jffs2_dirent_crc(const struct jffs2_raw_dirent *rd)
{
	return crc32_le(0, (const unsigned char *)rd, offsetof(struct jffs2_raw_dirent, node_crc));
}

// The sum stops before data_crc, so both checksums can be filled in or checked independently of
// each other.
u32 jffs2_inode_crc(const struct jffs2_raw_inode *ri)
{
	return crc32_le(0, (const unsigned char *)ri, offsetof(struct jffs2_raw_inode, data_crc));
}

// Compares padded sizes, so a totlen stored rounded or unrounded passes. A 5-byte name needs 45
// bytes, padded to 48, and any totlen from 45 to 48 is accepted.
bool jffs2_dirent_len_ok(const struct jffs2_raw_dirent *rd)
{
	// A totlen within 3 of 2^32 would pad to a small value and pass.
	return rd->totlen <= 0xfffffffcu && PAD(sizeof(struct jffs2_raw_dirent) + rd->nsize) == PAD(rd->totlen);
}

// The order matters: nsize is used to read name only after the node checksum and the length have
// vouched for it. The name buffer must hold nsize bytes.
bool jffs2_dirent_valid(const struct jffs2_raw_dirent *rd, const u8 *name)
{
	return rd->node_crc == jffs2_dirent_crc(rd) && jffs2_dirent_len_ok(rd) &&
	       rd->name_crc == crc32_le(0, name, rd->nsize);
}

bool jffs2_inode_valid(const struct jffs2_raw_inode *ri) { return ri->node_crc == jffs2_inode_crc(ri); }

// Turns a hole node with its two sizes exchanged into the usual form: csize 4096 with dsize 0
// becomes dsize 4096 with csize 0. Since node_crc covers both fields, it no longer matches
// afterwards, so any validity check has to come first.
void jffs2_inode_fix_swapped_hole(struct jffs2_raw_inode *ri)
{
	if (ri->compr == JFFS2_COMPR_ZERO && !ri->dsize && ri->csize) {
		ri->dsize = ri->csize;
		ri->csize = 0;
	}
}

// ---- node references and space accounting ----

int jffs2_reserve_node_refs(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, int nr)
{
	// last_node is either the newest linked reference or, in a block without nodes, the first slot
	// of a fresh array. A used slot is stepped over, an empty one counts as available.
	struct jffs2_node_ref *ref = jeb->last_node;

	if (!ref) {
		ref = jffs2_alloc_refblock();
		if (!ref)
			return -ENOMEM;
		// The first node is recorded when it is linked.
		jeb->last_node = ref;
	} else if (ref->flash_offset != REF_EMPTY_NODE) {
		ref++;
	}
	// Walks nr slots ahead and appends an array wherever the chain ends. Link slots are not
	// counted. Arrays added before a failed allocation stay chained to the block and are found
	// again by the next call.
	for (int left = nr; left > 0;) {
		if (ref->flash_offset == REF_LINK_NODE) {
			if (!ref->next_in_ino) {
				ref->next_in_ino = jffs2_alloc_refblock();
				if (!ref->next_in_ino)
					return -ENOMEM;
			}
			ref = ref->next_in_ino;
			continue;
		}
		left--;
		ref++;
	}
	// The reservation is set, not added to: a second call with 2 leaves 2, whatever was left over
	// from the first.
	jeb->allocated_refs = nr;
	return 0;
}

// The slot the next reference of the block goes into.
static struct jffs2_node_ref *next_free_slot(struct jffs2_eraseblock *jeb)
{
	struct jffs2_node_ref *ref = jeb->last_node;
	if (!ref)
		return nullptr;
	if (ref->flash_offset != REF_EMPTY_NODE)
		ref++;
	if (ref->flash_offset == REF_LINK_NODE)
		ref = ref->next_in_ino;
	// Null means that no room was reserved at this point, which jffs2_link_node_ref() treats as
	// fatal.
	return ref && ref->flash_offset == REF_EMPTY_NODE ? ref : nullptr;
}

// Records len bytes at ofs as the next node of the block and moves them from free space to the
// counter its state calls for. Room must have been reserved with jffs2_reserve_node_refs(). The
// low two bits of ofs carry the reference state, not address.
struct jffs2_node_ref *jffs2_link_node_ref(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb,
					   u32 ofs, u32 len, struct jffs2_inode_cache *ic)
{
	struct jffs2_node_ref *ref = next_free_slot(jeb);
	// While first_node is null, last_node may point to an unused slot and must not be taken for a
	// previous node.
	struct jffs2_node_ref *prev = jeb->first_node ? jeb->last_node : nullptr;
	u32 pos = jffs2_write_pos(c, jeb);
	u32 at = ofs & ~3u;

	BUG_ON(!jeb->allocated_refs || !ref);
	// References have to follow each other without gaps, because jffs2_ref_length() derives a
	// node's length from where the next one starts. The first node must begin at the block's own
	// offset.
	if (prev ? at != pos : at != jeb->offset) {
		u32 prev_ofs = prev ? ref_offset(prev) : jeb->offset;
		printk(KERN_ERR "Adding new ref %p at (0x%08x-0x%08x) not immediately after previous "
				"(0x%08x-0x%08x)\n",
		       ref, at, at + len, prev_ofs, pos);
		BUG();
	}
	if (len > jeb->free_size) {
		printk(KERN_ERR "Adding new ref %p at (0x%08x-0x%08x) past the end of its block (free 0x%x)\n", ref,
		       at, at + len, jeb->free_size);
		BUG();
	}
	jeb->allocated_refs--;
	ref->flash_offset = ofs;
	if (!jeb->first_node)
		jeb->first_node = ref;
	jeb->last_node = ref;
	// The newest reference goes to the head of the inode's chain. Without an inode cache the
	// reference belongs to no chain.
	if (ic) {
		ref->next_in_ino = ic->nodes;
		ic->nodes = ref;
	} else {
		ref->next_in_ino = nullptr;
	}

	switch (ref_flags(ref)) {
	case REF_UNCHECKED:
		jeb->unchecked_size += len;
		c->unchecked_size += len;
		break;
	case REF_OBSOLETE:
		jeb->dirty_size += len;
		c->dirty_size += len;
		break;
	default:
		jeb->used_size += len;
		c->used_size += len;
		break;
	}
	// The same len was just added to one counter of the block and of the filesystem, so both
	// totals are unchanged when the check below adds them up.
	jeb->free_size -= len;
	c->free_size -= len;
	__jffs2_dbg_acct_sanity_check_nolock(c, jeb);
	return ref;
}

// Writes off the next size bytes of free space as dirt. Unless the last reference is already
// obsolete, this links a new one and so uses up a reserved slot.
int jffs2_account_dirty(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, u32 size)
{
	if (!size)
		return 0;
	if (size > jeb->free_size) {
		printk(KERN_CRIT "Dirty space 0x%x larger then free_size 0x%x (wasted 0x%x)\n", size,
		       jeb->free_size, jeb->wasted_size);
		BUG();
	}
	if (jeb->first_node && ref_obsolete(jeb->last_node)) {
		// A run of dirt right after another: one reference covers both.
		jeb->dirty_size += size;
		jeb->free_size -= size;
		c->dirty_size += size;
		c->free_size -= size;
		__jffs2_dbg_acct_sanity_check_nolock(c, jeb);
	} else {
		jffs2_link_node_ref(c, jeb, jffs2_write_pos(c, jeb) | REF_OBSOLETE, size, nullptr);
	}
	return 0;
}

// Lengths are not stored: a node reaches to the next reference, or to the write position if it is
// the last. Padding is therefore included. A null jeb is looked up from the reference's offset.
u32 jffs2_ref_length(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, struct jffs2_node_ref *ref)
{
	if (!jeb)
		jeb = jffs2_block_of(c, ref_offset(ref));
	struct jffs2_node_ref *next = ref_next(ref);
	if (next)
		return ref_offset(next) - ref_offset(ref);
	// A reference without a successor must be the newest of its block; otherwise the chain is
	// corrupt and a length computed from the write position would be meaningless.
	if (ref != jeb->last_node) {
		struct jffs2_node_ref *last = jeb->last_node;
		printk(KERN_CRIT "ref %p @0x%08x is not jeb->last_node (%p @0x%08x)\n", ref, ref_offset(ref), last,
		       last ? ref_offset(last) : 0);
		BUG();
	}
	return jffs2_write_pos(c, jeb) - ref_offset(ref);
}

// Frees the arrays only. Inode chains that run through these references are not unlinked, so
// nobody may follow them into this block afterwards.
void jffs2_free_jeb_node_refs(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb)
{
	(void)c;
	// A block with a fresh reference block but no node yet has only last_node.
	struct jffs2_node_ref *ref = jeb->first_node ? jeb->first_node : jeb->last_node;
	while (ref) {
		// Walk to the link slot: it tells where the reference block starts.
		while (ref->flash_offset != REF_LINK_NODE)
			ref++;
		// The link is read before the free, since it lies inside the array being freed. The link
		// slot has index REFS_PER_BLOCK, so subtracting that gives the array's start.
		struct jffs2_node_ref *next = ref->next_in_ino;
		jffs2_free_refblock(ref - REFS_PER_BLOCK);
		ref = next;
	}
	jeb->first_node = jeb->last_node = jeb->gc_node = nullptr;
	jeb->allocated_refs = 0;
}

void jffs2_free_all_refs(struct jffs2_super_info *c)
{
	for (u32 i = 0; i < c->nr_blocks; i++)
		jffs2_free_jeb_node_refs(c, &c->blocks[i]);
}

// Each byte of a block, and of the flash, must be in exactly one counter; a sum that is off stops
// the kernel. It takes no lock itself, and a null jeb limits the check to the filesystem totals.
void __jffs2_dbg_acct_sanity_check_nolock(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb)
{
	// Summed wide: a counter that wrapped below zero must not hide in the total.
	if (jeb && (u64)jeb->free_size + jeb->dirty_size + jeb->used_size + jeb->wasted_size +
			       jeb->unchecked_size != c->sector_size) {
		JFFS2_ERROR("eeep, space accounting for block at 0x%08x is screwed.\n", jeb->offset);
		JFFS2_ERROR("free %#08x + dirty %#08x + used %#08x + wasted %#08x + unchecked %#08x != total %#08x.\n",
			    jeb->free_size, jeb->dirty_size, jeb->used_size, jeb->wasted_size, jeb->unchecked_size,
			    c->sector_size);
		BUG();
	}
	if ((u64)c->free_size + c->dirty_size + c->used_size + c->erasing_size + c->bad_size + c->wasted_size +
		    c->unchecked_size != c->flash_size) {
		JFFS2_ERROR("eeep, space accounting superblock info is screwed.\n");
		JFFS2_ERROR("free %#08x + dirty %#08x + used %#08x + erasing %#08x + bad %#08x + wasted %#08x + "
			    "unchecked %#08x != total %#08x.\n",
			    c->free_size, c->dirty_size, c->used_size, c->erasing_size, c->bad_size, c->wasted_size,
			    c->unchecked_size, c->flash_size);
		BUG();
	}
}

void jffs2_dbg_acct_check(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb)
{
	spin_lock(&c->erase_completion_lock);
	__jffs2_dbg_acct_sanity_check_nolock(c, jeb);
	spin_unlock(&c->erase_completion_lock);
}

// ---- inode caches ----

struct jffs2_inode_cache *jffs2_inocache_find(struct jffs2_super_info *c, u32 ino)
{
	// Chains are sorted by inode number, so the search can stop at the first number that is not
	// smaller. No lock is taken here.
	struct jffs2_inode_cache *ic = c->inocache_list[ino % INOCACHE_HASHSIZE];
	while (ic && ic->ino < ino)
		ic = ic->next;
	return ic && ic->ino == ino ? ic : nullptr;
}

// An inode number of 0 asks for a new one, taken as highest_ino plus one under the lock so that
// two callers cannot get the same. Duplicates are not looked for.
void jffs2_inocache_add(struct jffs2_super_info *c, struct jffs2_inode_cache *ic)
{
	spin_lock(&c->inocache_lock);
	if (!ic->ino)
		ic->ino = ++c->highest_ino;
	struct jffs2_inode_cache **prev = &c->inocache_list[ic->ino % INOCACHE_HASHSIZE];
	while (*prev && (*prev)->ino < ic->ino)
		prev = &(*prev)->next;
	ic->next = *prev;
	*prev = ic;
	spin_unlock(&c->inocache_lock);
}

// Unlinks the cache and usually frees it too, so the caller must not touch ic afterwards unless it
// is the one reading or clearing the inode.
void jffs2_inocache_remove(struct jffs2_super_info *c, struct jffs2_inode_cache *ic)
{
	spin_lock(&c->inocache_lock);
	struct jffs2_inode_cache **prev = &c->inocache_list[ic->ino % INOCACHE_HASHSIZE];
	while (*prev && (*prev)->ino < ic->ino)
		prev = &(*prev)->next;
	if (*prev == ic)
		*prev = ic->next;
	// Whoever reads or clears the inode frees the cache when done.
	if (ic->state != INO_STATE_READING && ic->state != INO_STATE_CLEARING)
		jffs2_free_inode_cache(ic);
	spin_unlock(&c->inocache_lock);
}

void jffs2_inocache_set_state(struct jffs2_super_info *c, struct jffs2_inode_cache *ic, int state)
{
	spin_lock(&c->inocache_lock);
	ic->state = state;
	// The state is stored before the wake-up, both under the lock, so a woken task that takes the
	// lock sees the new state.
	wake_up_all(&c->inocache_wq);
	spin_unlock(&c->inocache_lock);
}

void jffs2_inocache_free_all(struct jffs2_super_info *c)
{
	for (int i = 0; i < INOCACHE_HASHSIZE; i++) {
		struct jffs2_inode_cache *ic = c->inocache_list[i];
		while (ic) {
			// next has to be saved before its owner is freed.
			struct jffs2_inode_cache *next = ic->next;
			jffs2_free_inode_cache(ic);
			ic = next;
		}
		c->inocache_list[i] = nullptr;
	}
}

// Returns the cache for ino, creating it on first sight, or null when memory is short.
struct jffs2_inode_cache *jffs2_scan_make_inode_cache(struct jffs2_super_info *c, u32 ino)
{
	struct jffs2_inode_cache *ic = jffs2_inocache_find(c, ino);
	if (ic)
		return ic;
	ic = jffs2_alloc_inode_cache();
	if (!ic) {
		printk(KERN_NOTICE "jffs2_scan_make_inode_cache(): allocation of inode cache failed\n");
		return nullptr;
	}
	memset(ic, 0, sizeof(*ic));
	ic->ino = ino;
	// An empty chain ends in the marker from ic_chain_end() rather than null, and references
	// linked later are put in front of it.
	ic->nodes = ic_chain_end(ic);
	ic->pino_nlink = ino == JFFS2_ROOT_INO ? 1 : 0;
	// Keeping highest_ino at the largest number met means that numbers handed out later by
	// jffs2_inocache_add() do not collide with it.
	if (ino > c->highest_ino)
		c->highest_ino = ino;
	jffs2_inocache_add(c, ic);
	return ic;
}

// Sets up the cache of a new inode and starts its first node in ri. The memset leaves ino at 0,
// which makes jffs2_inocache_add() choose the number, so ri->ino can be filled in only after that
// call.
int jffs2_new_inocache(struct jffs2_super_info *c, struct jffs2_i *f, u32 mode, struct jffs2_raw_inode *ri)
{
	struct jffs2_inode_cache *ic = jffs2_alloc_inode_cache();
	if (!ic)
		return -ENOMEM;
	memset(ic, 0, sizeof(*ic));
	ic->pino_nlink = 1;
	ic->nodes = ic_chain_end(ic);
	ic->state = INO_STATE_PRESENT;
	f->inocache = ic;
	jffs2_inocache_add(c, ic);
	f->highest_version = 1;

	ri->ino = ic->ino;
	// The length covers the header alone, and node_crc and data_crc are not set here. A caller
	// that adds data has to refill the header with the new length.
	jffs2_fill_hdr((struct jffs2_unknown_node *)ri, JFFS2_NODETYPE_INODE, PAD(sizeof(*ri)));
	ri->mode = mode;
	ri->version = f->highest_version;
	return 0;
}

// ---- directory entries ----

unsigned int jffs2_name_hash(const u8 *name, size_t len) { return dentry_name_hash(name, (u32)len); }

// Keeps the list sorted by name hash with one entry per name, and takes ownership of fd: it may
// already be freed on return. Of two entries with one name the higher version stays, and on equal
// versions the later arrival wins.
void jffs2_dirent_list_add(struct jffs2_super_info *c, struct jffs2_dir_entry *fd, struct jffs2_dir_entry **list)
{
	struct jffs2_dir_entry **prev = list;
	for (; *prev && (*prev)->nhash <= fd->nhash; prev = &(*prev)->next) {
		struct jffs2_dir_entry *old = *prev;
		// Different names can share a hash, so the walk goes on through equal hashes until the
		// name itself matches.
		if (old->nhash != fd->nhash || strcmp(old->name, fd->name))
			continue;
		if (fd->version < old->version) {
			// Superseded before it was seen: the new one goes.
			if (fd->raw)
				jffs2_mark_node_obsolete(c, fd->raw);
			jffs2_free_dir_entry(fd);
		} else {
			fd->next = old->next;
			*prev = fd;
			if (old->raw)
				jffs2_mark_node_obsolete(c, old->raw);
			jffs2_free_dir_entry(old);
		}
		return;
	}
	fd->next = *prev;
	*prev = fd;
}

// ---- fragment trees ----

struct jffs2_node_frag *jffs2_fragtree_lookup(struct rbtree_root *fragtree, u32 offset)
{
	struct rbtree_node *n = fragtree->rb_node;
	struct jffs2_node_frag *below = nullptr;
	while (n) {
		struct jffs2_node_frag *frag = rb_entry(n, struct jffs2_node_frag, rb);
		if (offset < frag->ofs) {
			n = n->rb_left;
		} else if (offset - frag->ofs < frag->size) {
			return frag;
		} else {
			// Every fragment met going right lies further on than the last.
			below = frag;
			n = n->rb_right;
		}
	}
	return below;
}

// A null fn makes a hole. The fragment count of fn is left for the caller to raise.
struct jffs2_node_frag *new_fragment(struct jffs2_full_dnode *fn, u32 ofs, u32 size)
{
	struct jffs2_node_frag *frag = jffs2_alloc_node_frag();
	if (!frag) {
		JFFS2_ERROR("cannot allocate a jffs2_node_frag object\n");
		return nullptr;
	}
	frag->ofs = ofs;
	frag->size = size;
	frag->node = fn;
	RB_CLEAR_NODE(&frag->rb);
	return frag;
}

// Only links the fragment as a leaf below base; the caller has to follow with rb_insert_color().
// If base is not the root, the new offset must belong in its subtree.
void jffs2_fragtree_insert(struct jffs2_node_frag *newfrag, struct jffs2_node_frag *base)
{
	struct rbtree_node *parent = &base->rb;
	// Starting at the address of the local variable makes base the first node visited. The loop
	// runs at least once, so link points into the tree by the time it is used.
	struct rbtree_node **link = &parent;
	while (*link) {
		parent = *link;
		struct jffs2_node_frag *frag = rb_entry(parent, struct jffs2_node_frag, rb);
		if (newfrag->ofs > frag->ofs) {
			link = &parent->rb_right;
		} else if (newfrag->ofs < frag->ofs) {
			link = &parent->rb_left;
		} else {
			JFFS2_ERROR("duplicate frag at %08x (%p,%p)\n", newfrag->ofs, newfrag, frag);
			BUG();
		}
	}
	rb_link_node(&newfrag->rb, parent, link);
}

static void mark_normal(struct jffs2_full_dnode *fn)
{
	// An obsolete node must stay obsolete: only live nodes change state.
	if (fn && fn->raw && !ref_obsolete(fn->raw))
		mark_ref_normal(fn->raw);
}

// Links frag into the tree at its place (the tree may be empty).
static void frag_link(struct rbtree_root *root, struct jffs2_node_frag *frag)
{
	if (root->rb_node)
		jffs2_fragtree_insert(frag, rb_entry(root->rb_node, struct jffs2_node_frag, rb));
	else
		rb_link_node(&frag->rb, nullptr, &root->rb_node);
	rb_insert_color(&frag->rb, root);
}

// Places newfrag in the tree, cutting or dropping what it covers.
static int add_frag_to_tree(struct jffs2_super_info *c, struct rbtree_root *root, struct jffs2_node_frag *newfrag)
{
	u32 start = newfrag->ofs, end = newfrag->ofs + newfrag->size;
	struct jffs2_node_frag *this_ = jffs2_fragtree_lookup(root, start);
	// 0 stands for nothing found, and then lastend <= start always holds.
	u32 lastend = this_ ? this_->ofs + this_->size : 0;

	if (lastend <= start) {
		// At or past the end of the file.
		if (lastend && (lastend - 1) / JFFS2_PAGE == start / JFFS2_PAGE) {
			mark_normal(this_->node);
			mark_normal(newfrag->node);
		}
		// The tree is kept without gaps: if the file ends at 4096 and the new data starts at 8192,
		// a hole of 4096 bytes goes in first. If it cannot be allocated, newfrag is freed here, as
		// on every failure of this function.
		if (lastend < start) {
			struct jffs2_node_frag *hole = new_fragment(nullptr, lastend, start - lastend);
			if (!hole) {
				jffs2_free_node_frag(newfrag);
				return -ENOMEM;
			}
			frag_link(root, hole);
		}
		frag_link(root, newfrag);
		return 0;
	}

	if (this_->ofs < start) {
		mark_normal(this_->node);
		mark_normal(newfrag->node);
		// Writing 1000-1100 into a fragment 0-4096 leaves 0-1000, the new piece and a tail
		// 1100-4096. The tail is allocated before any size changes, so a failure leaves the tree's
		// layout as it was.
		if (lastend > end) {
			// Inside one fragment: it splits in three.
			struct jffs2_node_frag *tail = new_fragment(this_->node, end, lastend - end);
			if (!tail) {
				jffs2_free_node_frag(newfrag);
				return -ENOMEM;
			}
			// Head and tail now both refer to the old node, so it needs one more count to outlive
			// the release of either. Holes have no node to count.
			if (this_->node)
				this_->node->frags++;
			this_->size = start - this_->ofs;
			// The new fragment directly follows this_, so the search can start there instead of at
			// the root; the same holds for the tail after newfrag.
			jffs2_fragtree_insert(newfrag, this_);
			rb_insert_color(&newfrag->rb, root);
			jffs2_fragtree_insert(tail, newfrag);
			rb_insert_color(&tail->rb, root);
			return 0;
		}
		this_->size = start - this_->ofs;
		jffs2_fragtree_insert(newfrag, this_);
		rb_insert_color(&newfrag->rb, root);
	} else {
		// Same start: the new fragment takes the old one's place.
		rb_replace_node(&this_->rb, &newfrag->rb, root);
		if (end >= lastend) {
			jffs2_frag_release(c, this_);
		} else {
			// The old fragment has left the tree through the replacement, so its offset can change
			// and it can be inserted again as the remainder behind the new one.
			this_->ofs = end;
			this_->size = lastend - end;
			jffs2_fragtree_insert(this_, newfrag);
			rb_insert_color(&this_->rb, root);
			return 0;
		}
	}

	// What follows: drop the fragments the new one covers, cut the one it reaches into.
	while ((this_ = frag_next(newfrag)) && this_->ofs + this_->size <= end) {
		rb_erase(&this_->rb, root);
		jffs2_frag_release(c, this_);
	}
	if (this_ && this_->ofs < end) {
		// The size must shrink before ofs moves, as it uses the old start: with end at 150, a
		// fragment 100-300 loses 50 bytes and becomes 150-300.
		this_->size -= end - this_->ofs;
		this_->ofs = end;
		mark_normal(this_->node);
		mark_normal(newfrag->node);
	}
	return 0;
}

// Enters a data node into the file's map, newest data on top. On failure fn still belongs to the
// caller with a count of 0; an empty node is ignored and gets no fragment.
int jffs2_fragtree_add_dnode(struct jffs2_super_info *c, struct jffs2_i *f, struct jffs2_full_dnode *fn)
{
	if (!fn->size)
		return 0;
	struct jffs2_node_frag *newfrag = new_fragment(fn, fn->ofs, fn->size);
	if (!newfrag)
		return -ENOMEM;
	fn->frags = 1;
	int ret = add_frag_to_tree(c, &f->fragtree, newfrag);
	if (ret) {
		fn->frags = 0;
		return ret;
	}

	// A node sharing a page with its neighbours cannot be copied on its own.
	if (newfrag->ofs % JFFS2_PAGE) {
		struct jffs2_node_frag *prev = frag_prev(newfrag);
		mark_normal(fn);
		if (prev)
			mark_normal(prev->node);
	}
	// When the new data ends inside a page, only a following fragment makes that page shared; at
	// the end of the file the node keeps its state.
	if ((newfrag->ofs + newfrag->size) % JFFS2_PAGE) {
		struct jffs2_node_frag *next = frag_next(newfrag);
		if (next) {
			mark_normal(fn);
			mark_normal(next->node);
		}
	}
	return 0;
}

// Drops one fragment that is already out of the tree. The last fragment of a node takes the node
// with it and marks its flash copy obsolete; otherwise the node is only partly in use and is
// marked normal.
void jffs2_frag_release(struct jffs2_super_info *c, struct jffs2_node_frag *this_)
{
	struct jffs2_full_dnode *fn = this_->node;
	if (fn) {
		if (!--fn->frags) {
			if (fn->raw)
				jffs2_mark_node_obsolete(c, fn->raw);
			jffs2_free_full_dnode(fn);
		} else {
			mark_normal(fn);
		}
	}
	jffs2_free_node_frag(this_);
}

// Cuts the map at size and returns the length it really covers, which is less than size if the
// tree ends earlier. Cutting 0-4096 and 4096-8192 at 5000 shortens the second fragment to 904
// bytes and returns 5000.
u32 jffs2_fragtree_truncate(struct jffs2_super_info *c, struct rbtree_root *list, u32 size)
{
	struct jffs2_node_frag *frag = jffs2_fragtree_lookup(list, size);
	if (frag && frag->ofs < size) {
		if (frag->ofs + frag->size > size)
			frag->size = size - frag->ofs;
		frag = frag_next(frag);
	}
	while (frag && frag->ofs >= size) {
		// The successor has to be found while frag is still linked in the tree.
		struct jffs2_node_frag *next = frag_next(frag);
		rb_erase(&frag->rb, list);
		jffs2_frag_release(c, frag);
		frag = next;
	}
	if (!size)
		return 0;

	frag = frag_last(list);
	if (!frag)
		return 0;
	if (frag->ofs + frag->size < size)
		return frag->ofs + frag->size;
	// The last node starts its page and nothing else shares it now.
	if (frag->node && frag->node->raw && !ref_obsolete(frag->node->raw) && !(frag->ofs % JFFS2_PAGE))
		frag->node->raw->flash_offset = ref_offset(frag->node->raw) | REF_PRISTINE;
	return size;
}

// Empties the tree without recursion. With a null c the nodes on flash keep their state and only
// the memory is freed; otherwise each node that loses its last fragment is also marked obsolete.
void jffs2_fragtree_destroy(struct rbtree_root *root, struct jffs2_super_info *c)
{
	// Children before parents, unlinking each from its parent: no rebalancing.
	struct rbtree_node *n = root->rb_node;
	while (n) {
		if (n->rb_left) {
			n = n->rb_left;
			continue;
		}
		if (n->rb_right) {
			n = n->rb_right;
			continue;
		}
		struct rbtree_node *parent = rb_parent(n);
		// Clearing the parent's pointer is what lets the loop, on returning to the parent, move on
		// to the other child or free the parent itself.
		if (parent) {
			if (parent->rb_left == n)
				parent->rb_left = nullptr;
			else
				parent->rb_right = nullptr;
		}
		struct jffs2_node_frag *frag = rb_entry(n, struct jffs2_node_frag, rb);
		struct jffs2_full_dnode *fn = frag->node;
		if (fn && !--fn->frags) {
			if (c && fn->raw)
				jffs2_mark_node_obsolete(c, fn->raw);
			jffs2_free_full_dnode(fn);
		}
		jffs2_free_node_frag(frag);
		n = parent;
	}
	root->rb_node = nullptr;
}

}
