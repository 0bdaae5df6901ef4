// fs/ext3/xattr.cpp: extended attributes, kept in the spare bytes of a large
// inode and in one attribute block per inode; identical blocks are shared
// through the "ext3_xattr" metadata cache, counted in the block header.
#include "ext3.h"
#include <orvane/mbcache.h>
#include <orvane/jbd.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/capability.h>
#include <orvane/stat.h>
#include <orvane/writeback.h>
#include <orvane/time.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/abi/mount.h>

extern "C" {

#define XATTR_BHDR(bh) (reinterpret_cast<struct ext3_xattr_header *>((bh)->b_data))
#define XATTR_HDR(p) (reinterpret_cast<struct ext3_xattr_header *>(p))
#define XATTR_ENTRY(p) (reinterpret_cast<struct ext3_xattr_entry *>(p))
#define XATTR_FIRST(hdr) (XATTR_ENTRY((hdr) + 1))

static inline bool xattr_is_last(const struct ext3_xattr_entry *e)
{
	return *reinterpret_cast<const u32 *>(e) == 0;
}

static inline struct ext3_xattr_entry *xattr_next(struct ext3_xattr_entry *e)
{
	return XATTR_ENTRY(reinterpret_cast<char *>(e) + ext3_xattr_entry_len(e->e_name_len));
}

// A synchronous inode, or any inode of a synchronous mount.
static inline bool xattr_sync_inode(struct inode *inode)
{
	return (inode->i_flags & INODE_SYNC) || (inode->i_sb->s_flags & MS_SYNCHRONOUS);
}

static inline struct block_device *xattr_bdev(struct superblock *sb)
{
	return reinterpret_cast<struct block_device *>(sb->s_bdev);
}

// What a change asks for.
struct xattr_request {
	int name_index;
	const char *name;
	const void *value;
	size_t value_len;
};

// An entry area and a position in it: base is where value offsets count
// from, first the first entry, end the area's end.
struct xattr_search {
	struct ext3_xattr_entry *first;
	char *base;
	char *end;
	struct ext3_xattr_entry *here;
	int not_found;
};

struct xattr_block_search {
	struct xattr_search s;
	struct buffer_head *bh;
};

struct xattr_ibody_search {
	struct xattr_search s;
	struct ext3_inode_loc iloc;
};

// ---- Checks ----

// The list must end inside the area, and every value must lie between the
// list's terminator and the area's end, so no later walk or edit can leave
// the area whatever the disk holds.
static int xattr_check_names(struct ext3_xattr_entry *first, char *base, char *end)
{
	struct ext3_xattr_entry *e = first;
	// Each entry's first word (or the list's end word) inside the area
	// before it is read.
	while (reinterpret_cast<char *>(e) + sizeof(u32) <= end && !xattr_is_last(e)) {
		struct ext3_xattr_entry *next = xattr_next(e);
		if (reinterpret_cast<char *>(next) >= end)
			return -EIO;
		e = next;
	}
	if (reinterpret_cast<char *>(e) + sizeof(u32) > end)
		return -EIO;
	size_t list_end = (size_t)(reinterpret_cast<char *>(e) + sizeof(u32) - base);
	size_t area = (size_t)(end - base);
	for (e = first; !xattr_is_last(e); e = xattr_next(e)) {
		u32 size = le32_to_cpu(e->e_value_size);
		if (!size)
			continue;
		u32 offs = le16_to_cpu(e->e_value_offs);
		if (e->e_value_block != 0 || size > area || offs < list_end ||
		    offs + ext3_xattr_value_len(size) > area)
			return -EIO;
	}
	return 0;
}

static int xattr_check_block(struct buffer_head *bh)
{
	struct ext3_xattr_header *h = XATTR_BHDR(bh);
	if (h->h_magic != cpu_to_le32(EXT3_XATTR_MAGIC) || h->h_blocks != cpu_to_le32(1))
		return -EIO;
	return xattr_check_names(XATTR_FIRST(h), bh->b_data, bh->b_data + bh->b_size);
}

// Stops at the equal entry or, in a sorted list, where the name belongs.
static int ext3_xattr_find_entry(struct ext3_xattr_entry **pentry, int name_index, const char *name, size_t size,
				 int sorted)
{
	if (!name)
		return -EINVAL;
	size_t name_len = strlen(name);
	struct ext3_xattr_entry *e = *pentry;
	int cmp = 1;
	for (; !xattr_is_last(e); e = xattr_next(e)) {
		cmp = name_index - e->e_name_index;
		if (!cmp)
			cmp = (int)name_len - e->e_name_len;
		if (!cmp)
			cmp = memcmp(name, e->e_name, name_len);
		if (cmp <= 0 && (sorted || cmp == 0))
			break;
	}
	*pentry = e;
	if (cmp)
		return -ENODATA;
	if (e->e_value_block != 0 || le16_to_cpu(e->e_value_offs) + le32_to_cpu(e->e_value_size) > size)
		return -EIO;
	return 0;
}

// ---- Hashes ----

#define NAME_HASH_SHIFT 5
#define VALUE_HASH_SHIFT 16
#define BLOCK_HASH_SHIFT 16

static void ext3_xattr_hash_entry(struct ext3_xattr_header *header, struct ext3_xattr_entry *entry)
{
	u32 hash = 0;
	const u8 *name = reinterpret_cast<const u8 *>(entry->e_name);
	for (u32 n = 0; n < entry->e_name_len; n++)
		hash = (hash << NAME_HASH_SHIFT) ^ (hash >> (32 - NAME_HASH_SHIFT)) ^ name[n];
	if (entry->e_value_block == 0 && entry->e_value_size != 0) {
		const u8 *value = reinterpret_cast<const u8 *>(header) + le16_to_cpu(entry->e_value_offs);
		u32 words = ext3_xattr_value_len(le32_to_cpu(entry->e_value_size)) / 4;
		for (u32 n = 0; n < words; n++) {
			u32 w = (u32)value[4 * n] | (u32)value[4 * n + 1] << 8 | (u32)value[4 * n + 2] << 16 |
				(u32)value[4 * n + 3] << 24;
			hash = (hash << VALUE_HASH_SHIFT) ^ (hash >> (32 - VALUE_HASH_SHIFT)) ^ w;
		}
	}
	entry->e_hash = cpu_to_le32(hash);
}

// The changed entry's hash, then the block's from all entry hashes. After
// a removal the position may be the terminator, which has no hash field.
static void ext3_xattr_rehash(struct ext3_xattr_header *header, struct ext3_xattr_entry *entry)
{
	if (!xattr_is_last(entry))
		ext3_xattr_hash_entry(header, entry);
	u32 hash = 0;
	for (struct ext3_xattr_entry *e = XATTR_FIRST(header); !xattr_is_last(e); e = xattr_next(e)) {
		if (!e->e_hash) {
			hash = 0;
			break;
		}
		hash = (hash << BLOCK_HASH_SHIFT) ^ (hash >> (32 - BLOCK_HASH_SHIFT)) ^ le32_to_cpu(e->e_hash);
	}
	header->h_hash = cpu_to_le32(hash);
}

// ---- The sharing cache ----

static void ext3_xattr_cache_insert(struct buffer_head *bh, struct superblock *sb)
{
	if (!ext3_xattr_cache)
		return;
	u32 hash = le32_to_cpu(XATTR_BHDR(bh)->h_hash);
	struct mb_cache_entry *ce = mb_cache_entry_alloc(ext3_xattr_cache, GFP_NOFS);
	if (!ce)
		return;
	if (mb_cache_entry_insert(ce, xattr_bdev(sb), bh->b_blocknr, &hash)) {
		mb_cache_entry_free(ce);
		return;
	}
	mb_cache_entry_release(ce);
}

static struct mb_cache_entry *xattr_cache_get(struct superblock *sb, u32 block)
{
	if (!ext3_xattr_cache)
		return nullptr;
	return mb_cache_entry_get(ext3_xattr_cache, xattr_bdev(sb), block);
}

// 0 when the two blocks hold the same entries and values.
static int ext3_xattr_cmp(struct ext3_xattr_header *h1, struct ext3_xattr_header *h2)
{
	struct ext3_xattr_entry *e1 = XATTR_FIRST(h1), *e2 = XATTR_FIRST(h2);
	while (!xattr_is_last(e1)) {
		if (xattr_is_last(e2))
			return 1;
		if (e1->e_hash != e2->e_hash || e1->e_name_index != e2->e_name_index ||
		    e1->e_name_len != e2->e_name_len || e1->e_value_size != e2->e_value_size ||
		    memcmp(e1->e_name, e2->e_name, e1->e_name_len))
			return 1;
		if (e1->e_value_block != 0 || e2->e_value_block != 0)
			return -EIO;
		if (memcmp(reinterpret_cast<char *>(h1) + le16_to_cpu(e1->e_value_offs),
			   reinterpret_cast<char *>(h2) + le16_to_cpu(e2->e_value_offs), le32_to_cpu(e1->e_value_size)))
			return 1;
		e1 = xattr_next(e1);
		e2 = xattr_next(e2);
	}
	return xattr_is_last(e2) ? 0 : 1;
}

// A block of this device with the same contents, held (buffer and cache
// entry, *pce) for the caller; none when the hash is 0.
static struct buffer_head *ext3_xattr_cache_find(struct inode *inode, struct ext3_xattr_header *header,
						 struct mb_cache_entry **pce)
{
	u32 hash = le32_to_cpu(header->h_hash);
	if (!header->h_hash || !ext3_xattr_cache)
		return nullptr;
	struct superblock *sb = inode->i_sb;
again:
	struct mb_cache_entry *ce = mb_cache_entry_find_first(ext3_xattr_cache, 0, xattr_bdev(sb), hash);
	while (ce) {
		if (IS_ERR(ce)) {
			if (PTR_ERR(ce) == -EAGAIN)
				goto again;
			break;
		}
		struct buffer_head *bh = sb_bread(sb, ce->e_block);
		if (!bh) {
			ext3_fs_error(sb, "ext3_xattr_cache_find", "inode %lu: block %lu read error",
				      (unsigned long)inode->i_ino, (unsigned long)ce->e_block);
		} else if (le32_to_cpu(XATTR_BHDR(bh)->h_refcount) >= EXT3_XATTR_REFCOUNT_MAX) {
			// Full; a new copy will be made.
		} else if (xattr_check_block(bh) == 0 && ext3_xattr_cmp(header, XATTR_BHDR(bh)) == 0) {
			*pce = ce;
			return bh;
		}
		brelse(bh);
		ce = mb_cache_entry_find_next(ce, 0, xattr_bdev(sb), hash);
	}
	return nullptr;
}

void ext3_xattr_forget_device(struct superblock *sb)
{
	mb_cache_shrink(xattr_bdev(sb));
}

void ext3_xattr_cache_exit(void)
{
	if (ext3_xattr_cache)
		mb_cache_destroy(ext3_xattr_cache);
	ext3_xattr_cache = nullptr;
}

// ---- Reading ----

// The in-inode area of a record, or none when the inode has no spare bytes.
static bool ibody_area(struct inode *inode, struct ext3_inode_loc *iloc, struct ext3_xattr_header **hdr,
		       char **end)
{
	struct ext3_inode *ei = EXT3_I(inode);
	u32 inode_size = EXT3_SB(inode->i_sb)->s_inode_size;
	// Room for the magic and the list's end word.
	if (!ei->extra_size || EXT3_GOOD_OLD_INODE_SIZE + ei->extra_size + 2 * sizeof(u32) > inode_size)
		return false;
	char *raw = reinterpret_cast<char *>(ext3_raw_inode(iloc));
	*hdr = reinterpret_cast<struct ext3_xattr_header *>(raw + EXT3_GOOD_OLD_INODE_SIZE + ei->extra_size);
	*end = raw + inode_size;
	return true;
}

static inline struct ext3_xattr_entry *ibody_first(struct ext3_xattr_header *hdr)
{
	return XATTR_ENTRY(reinterpret_cast<char *>(hdr) + sizeof(u32));
}

static int copy_value(const char *base, struct ext3_xattr_entry *e, void *buffer, size_t buffer_size)
{
	size_t size = le32_to_cpu(e->e_value_size);
	if (buffer) {
		if (size > buffer_size)
			return -ERANGE;
		memcpy(buffer, base + le16_to_cpu(e->e_value_offs), size);
	}
	return (int)size;
}

static int ext3_xattr_ibody_get(struct inode *inode, int name_index, const char *name, void *buffer,
				size_t buffer_size)
{
	if (!(EXT3_I(inode)->state & EXT3_STATE_XATTR))
		return -ENODATA;
	struct ext3_inode_loc iloc;
	int error = ext3_get_inode_loc(inode, &iloc, 0);
	if (error)
		return error;
	struct ext3_xattr_header *hdr;
	char *end;
	if (!ibody_area(inode, &iloc, &hdr, &end) || hdr->h_magic != cpu_to_le32(EXT3_XATTR_MAGIC)) {
		brelse(iloc.bh);
		return -ENODATA;
	}
	struct ext3_xattr_entry *first = ibody_first(hdr);
	char *base = reinterpret_cast<char *>(first);
	error = xattr_check_names(first, base, end);
	if (!error) {
		struct ext3_xattr_entry *e = first;
		error = ext3_xattr_find_entry(&e, name_index, name, (size_t)(end - base), 0);
		if (!error)
			error = copy_value(base, e, buffer, buffer_size);
	}
	brelse(iloc.bh);
	return error;
}

static int ext3_xattr_block_get(struct inode *inode, int name_index, const char *name, void *buffer,
				size_t buffer_size)
{
	struct ext3_inode *ei = EXT3_I(inode);
	if (!ei->xattr_block)
		return -ENODATA;
	struct buffer_head *bh = sb_bread(inode->i_sb, ei->xattr_block);
	if (!bh)
		return -ENODATA;
	int error = xattr_check_block(bh);
	if (!error) {
		ext3_xattr_cache_insert(bh, inode->i_sb);
		struct ext3_xattr_entry *e = XATTR_FIRST(XATTR_BHDR(bh));
		error = ext3_xattr_find_entry(&e, name_index, name, bh->b_size, 1);
		if (!error)
			error = copy_value(bh->b_data, e, buffer, buffer_size);
	}
	if (error == -EIO)
		ext3_fs_error(inode->i_sb, "ext3_xattr_block_get", "inode %lu: bad block %lu",
			      (unsigned long)inode->i_ino, (unsigned long)ei->xattr_block);
	brelse(bh);
	return error;
}

int ext3_xattr_get_value(struct inode *inode, int name_index, const char *name, void *buffer, size_t buffer_size)
{
	struct ext3_inode *ei = EXT3_I(inode);
	anon_down_read(&ei->xattr_sem);
	int error = ext3_xattr_ibody_get(inode, name_index, name, buffer, buffer_size);
	if (error == -ENODATA)
		error = ext3_xattr_block_get(inode, name_index, name, buffer, buffer_size);
	anon_up_read(&ei->xattr_sem);
	return error;
}

// ---- Listing ----

static const struct xattr_prefix_handler *handler_of(int name_index);

// Bytes the names of a list take (or -ERANGE when they do not fit).
static int xattr_list_entries(struct inode *inode, struct ext3_xattr_entry *e, char *buffer, size_t buffer_size)
{
	size_t rest = buffer_size;
	for (; !xattr_is_last(e); e = xattr_next(e)) {
		const struct xattr_prefix_handler *h = handler_of(e->e_name_index);
		if (!h)
			continue;
		size_t size = h->list(inode, buffer, rest, e->e_name, e->e_name_len);
		if (buffer) {
			if (size > rest)
				return -ERANGE;
			buffer += size;
		}
		rest -= size;
	}
	return (int)(buffer_size - rest);
}

static int ext3_xattr_ibody_list(struct inode *inode, char *buffer, size_t buffer_size)
{
	if (!(EXT3_I(inode)->state & EXT3_STATE_XATTR))
		return 0;
	struct ext3_inode_loc iloc;
	int error = ext3_get_inode_loc(inode, &iloc, 0);
	if (error)
		return error;
	struct ext3_xattr_header *hdr;
	char *end;
	if (ibody_area(inode, &iloc, &hdr, &end) && hdr->h_magic == cpu_to_le32(EXT3_XATTR_MAGIC)) {
		struct ext3_xattr_entry *first = ibody_first(hdr);
		error = xattr_check_names(first, reinterpret_cast<char *>(first), end);
		if (!error)
			error = xattr_list_entries(inode, first, buffer, buffer_size);
	}
	brelse(iloc.bh);
	return error;
}

static int ext3_xattr_block_list(struct inode *inode, char *buffer, size_t buffer_size)
{
	struct ext3_inode *ei = EXT3_I(inode);
	if (!ei->xattr_block)
		return 0;
	struct buffer_head *bh = sb_bread(inode->i_sb, ei->xattr_block);
	if (!bh)
		return 0;
	int error = xattr_check_block(bh);
	if (error) {
		ext3_fs_error(inode->i_sb, "ext3_xattr_block_list", "inode %lu: bad block %lu",
			      (unsigned long)inode->i_ino, (unsigned long)ei->xattr_block);
	} else {
		ext3_xattr_cache_insert(bh, inode->i_sb);
		error = xattr_list_entries(inode, XATTR_FIRST(XATTR_BHDR(bh)), buffer, buffer_size);
	}
	brelse(bh);
	return error;
}

ssize_t ext3_list_attributes(struct dentry *dentry, char *buffer, size_t size)
{
	struct inode *inode = dentry->d_inode;
	struct ext3_inode *ei = EXT3_I(inode);
	anon_down_read(&ei->xattr_sem);
	int i_used = ext3_xattr_ibody_list(inode, buffer, size);
	int error = i_used;
	if (i_used >= 0) {
		if (buffer) {
			buffer += i_used;
			size -= (size_t)i_used;
		}
		int b_used = ext3_xattr_block_list(inode, buffer, size);
		error = b_used < 0 ? b_used : i_used + b_used;
	}
	anon_up_read(&ei->xattr_sem);
	return error;
}

// ---- Editing an entry area ----

static int ext3_xattr_set_entry(struct xattr_request *i, struct xattr_search *s)
{
	size_t name_len = strlen(i->name);
	size_t min_offs = (size_t)(s->end - s->base);
	struct ext3_xattr_entry *last = s->first;
	for (; !xattr_is_last(last); last = xattr_next(last)) {
		if (!last->e_value_block && last->e_value_size) {
			size_t offs = le16_to_cpu(last->e_value_offs);
			if (offs < min_offs)
				min_offs = offs;
		}
	}
	size_t used = (size_t)(reinterpret_cast<char *>(last) - s->base) + sizeof(u32);
	if (used > min_offs)
		return -EIO;
	size_t free = min_offs - used;
	if (!s->not_found) {
		if (!s->here->e_value_block && s->here->e_value_size)
			free += ext3_xattr_value_len(le32_to_cpu(s->here->e_value_size));
		free += ext3_xattr_entry_len(name_len);
	}
	if (i->value) {
		if (free < ext3_xattr_value_len(i->value_len) ||
		    free < ext3_xattr_entry_len(name_len) + ext3_xattr_value_len(i->value_len))
			return -ENOSPC;
	}

	if (i->value && s->not_found) {
		// A new name: open its gap at the position.
		size_t size = ext3_xattr_entry_len(name_len);
		size_t rest = (size_t)(reinterpret_cast<char *>(last) - reinterpret_cast<char *>(s->here)) + sizeof(u32);
		memmove(reinterpret_cast<char *>(s->here) + size, s->here, rest);
		memset(s->here, 0, size);
		s->here->e_name_index = (u8)i->name_index;
		s->here->e_name_len = (u8)name_len;
		memcpy(s->here->e_name, i->name, name_len);
	} else if (!s->not_found) {
		if (!s->here->e_value_block && s->here->e_value_size) {
			char *first_val = s->base + min_offs;
			size_t offs = le16_to_cpu(s->here->e_value_offs);
			char *val = s->base + offs;
			size_t size = ext3_xattr_value_len(le32_to_cpu(s->here->e_value_size));
			if (i->value && size == ext3_xattr_value_len(i->value_len)) {
				// Same room: in place, pad bytes cleared.
				s->here->e_value_size = cpu_to_le32((u32)i->value_len);
				memset(val + size - EXT3_XATTR_PAD, 0, EXT3_XATTR_PAD);
				memcpy(val, i->value, i->value_len);
				return 0;
			}
			// Take the old value out, moving the lower ones up.
			memmove(first_val + size, first_val, (size_t)(val - first_val));
			memset(first_val, 0, size);
			s->here->e_value_size = 0;
			s->here->e_value_offs = 0;
			min_offs += size;
			for (struct ext3_xattr_entry *e = s->first; !xattr_is_last(e); e = xattr_next(e)) {
				size_t o = le16_to_cpu(e->e_value_offs);
				if (!e->e_value_block && e->e_value_size && o < offs)
					e->e_value_offs = cpu_to_le16((u16)(o + size));
			}
		}
		if (!i->value) {
			// Close the entry's gap.
			size_t size = ext3_xattr_entry_len(name_len);
			char *new_last = reinterpret_cast<char *>(last) - size;
			memmove(s->here, reinterpret_cast<char *>(s->here) + size,
				(size_t)(new_last - reinterpret_cast<char *>(s->here)) + sizeof(u32));
			memset(new_last + sizeof(u32), 0, size);
		}
	}

	if (i->value) {
		s->here->e_value_size = cpu_to_le32((u32)i->value_len);
		if (i->value_len) {
			size_t size = ext3_xattr_value_len(i->value_len);
			char *val = s->base + min_offs - size;
			s->here->e_value_offs = cpu_to_le16((u16)(min_offs - size));
			memset(val + size - EXT3_XATTR_PAD, 0, EXT3_XATTR_PAD);
			memcpy(val, i->value, i->value_len);
		}
	}
	return 0;
}

// ---- Blocks ----

static void ext3_xattr_release_block(struct journal_handle *handle, struct inode *inode, struct buffer_head *bh)
{
	struct superblock *sb = inode->i_sb;
	struct mb_cache_entry *ce = xattr_cache_get(sb, (u32)bh->b_blocknr);
	int error = ext3_journal_get_write_access(handle, bh);
	if (error) {
		ext3_report_std_error(sb, "ext3_xattr_release_block", error);
		if (ce)
			mb_cache_entry_release(ce);
		return;
	}
	lock_buffer(bh);
	if (XATTR_BHDR(bh)->h_refcount == cpu_to_le32(1)) {
		if (ce)
			mb_cache_entry_free(ce);
		ext3_free_blocks(handle, inode, (u32)bh->b_blocknr, 1);
		get_bh(bh);
		ext3_forget(handle, 1, inode, bh, (u32)bh->b_blocknr);
	} else {
		u32 count = le32_to_cpu(XATTR_BHDR(bh)->h_refcount);
		XATTR_BHDR(bh)->h_refcount = cpu_to_le32(count - 1);
		error = ext3_journal_dirty_metadata(handle, bh);
		if (xattr_sync_inode(inode))
			handle->h_sync = 1;
		inode_sub_bytes(inode, sb->s_blocksize);
		mark_inode_dirty(inode);
		if (ce)
			mb_cache_entry_release(ce);
	}
	unlock_buffer(bh);
}

static int ext3_xattr_block_find(struct inode *inode, struct xattr_request *i, struct xattr_block_search *bs)
{
	struct ext3_inode *ei = EXT3_I(inode);
	if (!ei->xattr_block)
		return 0;
	bs->bh = sb_bread(inode->i_sb, ei->xattr_block);
	if (!bs->bh)
		return -EIO;
	if (xattr_check_block(bs->bh)) {
		ext3_fs_error(inode->i_sb, "ext3_xattr_block_find", "inode %lu: bad block %lu",
			      (unsigned long)inode->i_ino, (unsigned long)ei->xattr_block);
		return -EIO;
	}
	bs->s.base = bs->bh->b_data;
	bs->s.first = XATTR_FIRST(XATTR_BHDR(bs->bh));
	bs->s.end = bs->bh->b_data + bs->bh->b_size;
	bs->s.here = bs->s.first;
	int error = ext3_xattr_find_entry(&bs->s.here, i->name_index, i->name, bs->bh->b_size, 1);
	if (error && error != -ENODATA)
		return error;
	bs->s.not_found = error;
	return 0;
}

static int ext3_xattr_block_set(struct journal_handle *handle, struct inode *inode, struct xattr_request *i,
				struct xattr_block_search *bs)
{
	struct superblock *sb = inode->i_sb;
	struct ext3_inode *ei = EXT3_I(inode);
	struct xattr_search *s = &bs->s;
	struct buffer_head *new_bh = nullptr;
	struct mb_cache_entry *ce = nullptr;
	bool charged = false;
	int error = 0;

	if (i->value && i->value_len > sb->s_blocksize)
		return -ENOSPC;
	if (s->base) {
		ce = xattr_cache_get(sb, (u32)bs->bh->b_blocknr);
		error = ext3_journal_get_write_access(handle, bs->bh);
		if (error)
			goto cleanup;
		lock_buffer(bs->bh);
		if (XATTR_HDR(s->base)->h_refcount == cpu_to_le32(1)) {
			// Ours alone: edit it in place, out of the cache meanwhile.
			if (ce) {
				mb_cache_entry_free(ce);
				ce = nullptr;
			}
			error = ext3_xattr_set_entry(i, s);
			if (!error) {
				if (!xattr_is_last(s->first))
					ext3_xattr_rehash(XATTR_HDR(s->base), s->here);
				ext3_xattr_cache_insert(bs->bh, sb);
			}
			unlock_buffer(bs->bh);
			if (error == -EIO)
				goto bad_block;
			if (!error)
				error = ext3_journal_dirty_metadata(handle, bs->bh);
			if (error)
				goto cleanup;
			goto inserted;
		}
		// Shared: edit a private copy.
		size_t offset = (size_t)(reinterpret_cast<char *>(s->here) - bs->bh->b_data);
		unlock_buffer(bs->bh);
		journal_release_buffer(handle, bs->bh);
		if (ce) {
			mb_cache_entry_release(ce);
			ce = nullptr;
		}
		s->base = static_cast<char *>(kmalloc(bs->bh->b_size, GFP_NOFS));
		error = -ENOMEM;
		if (!s->base)
			goto cleanup;
		memcpy(s->base, bs->bh->b_data, bs->bh->b_size);
		s->first = XATTR_FIRST(XATTR_HDR(s->base));
		XATTR_HDR(s->base)->h_refcount = cpu_to_le32(1);
		s->here = XATTR_ENTRY(s->base + offset);
		s->end = s->base + bs->bh->b_size;
	} else {
		s->base = static_cast<char *>(kzalloc(sb->s_blocksize, GFP_NOFS));
		error = -ENOMEM;
		if (!s->base)
			goto cleanup;
		XATTR_HDR(s->base)->h_magic = cpu_to_le32(EXT3_XATTR_MAGIC);
		XATTR_HDR(s->base)->h_blocks = cpu_to_le32(1);
		XATTR_HDR(s->base)->h_refcount = cpu_to_le32(1);
		s->first = XATTR_FIRST(XATTR_HDR(s->base));
		s->here = s->first;
		s->end = s->base + sb->s_blocksize;
	}
	error = ext3_xattr_set_entry(i, s);
	if (error == -EIO)
		goto bad_block;
	if (error)
		goto cleanup;
	if (!xattr_is_last(s->first))
		ext3_xattr_rehash(XATTR_HDR(s->base), s->here);

inserted:
	if (!xattr_is_last(s->first)) {
		new_bh = ext3_xattr_cache_find(inode, XATTR_HDR(s->base), &ce);
		if (new_bh) {
			if (new_bh != bs->bh) {
				// Another inode's block: one more user.
				inode_add_bytes(inode, sb->s_blocksize);
				mark_inode_dirty(inode);
				charged = true;
				error = ext3_journal_get_write_access(handle, new_bh);
				if (error)
					goto cleanup;
				lock_buffer(new_bh);
				u32 count = le32_to_cpu(XATTR_BHDR(new_bh)->h_refcount);
				XATTR_BHDR(new_bh)->h_refcount = cpu_to_le32(count + 1);
				unlock_buffer(new_bh);
			}
			mb_cache_entry_release(ce);
			ce = nullptr;
		} else if (bs->bh && s->base == bs->bh->b_data) {
			new_bh = bs->bh;
			get_bh(new_bh);
		} else {
			u32 goal = le32_to_cpu(EXT3_SB(sb)->s_es->s_first_data_block) +
				   ei->block_group * EXT3_SB(sb)->s_blocks_per_group;
			mutex_lock(&ei->truncate_mutex);
			u32 block = ext3_new_one_block(handle, inode, goal, &error);
			mutex_unlock(&ei->truncate_mutex);
			if (error)
				goto cleanup;
			new_bh = sb_getblk(sb, block);
			if (!new_bh) {
				ext3_free_blocks(handle, inode, block, 1);
				error = -EIO;
				goto cleanup;
			}
			// The journal takes a fresh block only under its buffer lock.
			lock_buffer(new_bh);
			error = ext3_journal_get_create_access(handle, new_bh);
			if (error) {
				unlock_buffer(new_bh);
				brelse(new_bh);
				new_bh = nullptr;
				ext3_free_blocks(handle, inode, block, 1);
				error = -EIO;
				goto cleanup;
			}
			memcpy(new_bh->b_data, s->base, new_bh->b_size);
			set_buffer_uptodate(new_bh);
			unlock_buffer(new_bh);
			ext3_xattr_cache_insert(new_bh, sb);
		}
		error = ext3_journal_dirty_metadata(handle, new_bh);
		if (error)
			goto cleanup;
	}

	ei->xattr_block = new_bh ? (u32)new_bh->b_blocknr : 0;
	if (bs->bh && bs->bh != new_bh)
		ext3_xattr_release_block(handle, inode, bs->bh);
	charged = false;
	error = 0;

cleanup:
	if (charged) {
		inode_sub_bytes(inode, sb->s_blocksize);
		mark_inode_dirty(inode);
	}
	if (ce)
		mb_cache_entry_release(ce);
	brelse(new_bh);
	if (!(bs->bh && s->base == bs->bh->b_data))
		kfree(s->base);
	return error;

bad_block:
	ext3_fs_error(sb, "ext3_xattr_block_set", "inode %lu: bad block %lu", (unsigned long)inode->i_ino,
		      (unsigned long)ei->xattr_block);
	goto cleanup;
}

// ---- The in-inode area ----

static int ext3_xattr_ibody_find(struct inode *inode, struct xattr_request *i, struct xattr_ibody_search *is)
{
	struct ext3_inode *ei = EXT3_I(inode);
	struct ext3_xattr_header *hdr;
	char *end;
	if (!ibody_area(inode, &is->iloc, &hdr, &end))
		return 0;
	is->s.first = ibody_first(hdr);
	is->s.base = reinterpret_cast<char *>(is->s.first);
	is->s.here = is->s.first;
	is->s.end = end;
	if ((ei->state & EXT3_STATE_XATTR) && hdr->h_magic == cpu_to_le32(EXT3_XATTR_MAGIC)) {
		int error = xattr_check_names(is->s.first, is->s.base, end);
		if (error)
			return error;
		error = ext3_xattr_find_entry(&is->s.here, i->name_index, i->name, (size_t)(end - is->s.base), 0);
		if (error && error != -ENODATA)
			return error;
		is->s.not_found = error;
	} else {
		// Stale bytes of an area without entries count as empty.
		memset(hdr, 0, (size_t)(end - reinterpret_cast<char *>(hdr)));
	}
	return 0;
}

static int ext3_xattr_ibody_set(struct inode *inode, struct xattr_request *i, struct xattr_ibody_search *is)
{
	struct ext3_inode *ei = EXT3_I(inode);
	if (!ei->extra_size || !is->s.base)
		return -ENOSPC;
	int error = ext3_xattr_set_entry(i, &is->s);
	if (error)
		return error;
	struct ext3_xattr_header *hdr =
		reinterpret_cast<struct ext3_xattr_header *>(is->s.base - sizeof(u32));
	if (!xattr_is_last(is->s.first)) {
		hdr->h_magic = cpu_to_le32(EXT3_XATTR_MAGIC);
		ei->state |= EXT3_STATE_XATTR;
	} else {
		hdr->h_magic = 0;
		ei->state &= ~EXT3_STATE_XATTR;
	}
	return 0;
}

static void ext3_xattr_update_super_block(struct journal_handle *handle, struct superblock *sb)
{
	struct ext3_super_info *sbi = EXT3_SB(sb);
	if (ext3_has_compat(sbi->s_es, EXT3_FEATURE_COMPAT_EXT_ATTR))
		return;
	if (ext3_journal_get_write_access(handle, sbi->s_sbh) == 0) {
		ext3_set_compat(sbi->s_es, EXT3_FEATURE_COMPAT_EXT_ATTR);
		ext3_journal_dirty_metadata(handle, sbi->s_sbh);
	}
}

int ext3_xattr_set_handle(struct journal_handle *handle, struct inode *inode, int name_index, const char *name,
			  const void *value, size_t value_len, int flags)
{
	struct ext3_inode *ei = EXT3_I(inode);
	struct xattr_request i = {name_index, name, value, value_len};
	struct xattr_ibody_search is = {};
	struct xattr_block_search bs = {};
	is.s.not_found = -ENODATA;
	bs.s.not_found = -ENODATA;
	int error;

	if (!name)
		return -EINVAL;
	if (strlen(name) > 255)
		return -ERANGE;
	anon_down_write(&ei->xattr_sem);
	error = ext3_get_inode_loc(inode, &is.iloc, 0);
	if (error)
		goto cleanup;
	error = ext3_journal_get_write_access(handle, is.iloc.bh);
	if (error)
		goto cleanup;
	if (ei->state & EXT3_STATE_NEW) {
		memset(ext3_raw_inode(&is.iloc), 0, EXT3_SB(inode->i_sb)->s_inode_size);
		ei->state &= ~EXT3_STATE_NEW;
	}

	error = ext3_xattr_ibody_find(inode, &i, &is);
	if (error)
		goto cleanup;
	if (is.s.not_found)
		error = ext3_xattr_block_find(inode, &i, &bs);
	if (error)
		goto cleanup;
	if (is.s.not_found && bs.s.not_found) {
		error = -ENODATA;
		if (flags & XATTR_FLAG_REPLACE)
			goto cleanup;
		error = 0;
		if (!value)
			goto cleanup;
	} else {
		error = -EEXIST;
		if (flags & XATTR_FLAG_CREATE)
			goto cleanup;
	}
	if (!value) {
		if (!is.s.not_found)
			error = ext3_xattr_ibody_set(inode, &i, &is);
		else
			error = ext3_xattr_block_set(handle, inode, &i, &bs);
	} else {
		error = ext3_xattr_ibody_set(inode, &i, &is);
		if (!error && !bs.s.not_found) {
			i.value = nullptr;
			error = ext3_xattr_block_set(handle, inode, &i, &bs);
		} else if (error == -ENOSPC) {
			if (ei->xattr_block && !bs.s.base) {
				error = ext3_xattr_block_find(inode, &i, &bs);
				if (error)
					goto cleanup;
			}
			error = ext3_xattr_block_set(handle, inode, &i, &bs);
			if (error)
				goto cleanup;
			if (!is.s.not_found) {
				i.value = nullptr;
				error = ext3_xattr_ibody_set(inode, &i, &is);
			}
		}
	}
	if (!error) {
		ext3_xattr_update_super_block(handle, inode->i_sb);
		inode->i_ctime.tv_sec = get_seconds();
		inode->i_ctime.tv_nsec = 0;
		error = ext3_log_inode_at(handle, inode, &is.iloc);
		// Written: the reference went with it.
		is.iloc.bh = nullptr;
		if (xattr_sync_inode(inode))
			handle->h_sync = 1;
	}

cleanup:
	brelse(is.iloc.bh);
	brelse(bs.bh);
	anon_up_write(&ei->xattr_sem);
	return error;
}

int ext3_xattr_set(struct inode *inode, int name_index, const char *name, const void *value, size_t value_len,
		   int flags)
{
	int retries = 0;
	int error;
	do {
		struct journal_handle *handle = ext3_journal_start_sb(inode->i_sb, 12);
		if (IS_ERR(handle))
			return (int)PTR_ERR(handle);
		error = ext3_xattr_set_handle(handle, inode, name_index, name, value, value_len, flags);
		int error2 = ext3_journal_stop_report("ext3_xattr_set", handle);
		if (!error)
			error = error2;
	} while (error == -ENOSPC && ext3_retry_after_nospc(inode->i_sb, &retries));
	return error;
}

void ext3_xattr_delete_inode(struct journal_handle *handle, struct inode *inode)
{
	struct ext3_inode *ei = EXT3_I(inode);
	if (!ei->xattr_block)
		return;
	struct buffer_head *bh = sb_bread(inode->i_sb, ei->xattr_block);
	if (!bh) {
		ext3_fs_error(inode->i_sb, "ext3_xattr_delete_inode", "inode %lu: block %lu read error",
			      (unsigned long)inode->i_ino, (unsigned long)ei->xattr_block);
		return;
	}
	struct ext3_xattr_header *h = XATTR_BHDR(bh);
	if (h->h_magic != cpu_to_le32(EXT3_XATTR_MAGIC) || h->h_blocks != cpu_to_le32(1)) {
		ext3_fs_error(inode->i_sb, "ext3_xattr_delete_inode", "inode %lu: bad block %lu",
			      (unsigned long)inode->i_ino, (unsigned long)ei->xattr_block);
		brelse(bh);
		return;
	}
	ext3_xattr_release_block(handle, inode, bh);
	ei->xattr_block = 0;
	brelse(bh);
}

// ---- Name-space handlers ----

static size_t list_name(const char *prefix, size_t prefix_len, char *list, size_t list_size, const char *name,
			size_t name_len)
{
	size_t total = prefix_len + name_len + 1;
	if (list && total <= list_size) {
		memcpy(list, prefix, prefix_len);
		memcpy(list + prefix_len, name, name_len);
		list[prefix_len + name_len] = '\0';
	}
	return total;
}

static size_t user_list(struct inode *inode, char *list, size_t list_size, const char *name, size_t name_len)
{
	if (!ext3_test_opt(inode->i_sb, EXT3_MOUNT_XATTR_USER))
		return 0;
	return list_name(XATTR_USER_PREFIX, sizeof(XATTR_USER_PREFIX) - 1, list, list_size, name, name_len);
}

static int user_get(struct inode *inode, const char *name, void *buffer, size_t size)
{
	if (!*name)
		return -EINVAL;
	if (!ext3_test_opt(inode->i_sb, EXT3_MOUNT_XATTR_USER))
		return -EOPNOTSUPP;
	return ext3_xattr_get_value(inode, EXT3_XATTR_INDEX_USER, name, buffer, size);
}

static int user_set(struct inode *inode, const char *name, const void *value, size_t size, int flags)
{
	if (!*name)
		return -EINVAL;
	if (!ext3_test_opt(inode->i_sb, EXT3_MOUNT_XATTR_USER))
		return -EOPNOTSUPP;
	return ext3_xattr_set(inode, EXT3_XATTR_INDEX_USER, name, value, size, flags);
}

static size_t trusted_list(struct inode *, char *list, size_t list_size, const char *name, size_t name_len)
{
	if (!capable(CAP_SYS_ADMIN))
		return 0;
	return list_name(XATTR_TRUSTED_PREFIX, sizeof(XATTR_TRUSTED_PREFIX) - 1, list, list_size, name, name_len);
}

static int trusted_get(struct inode *inode, const char *name, void *buffer, size_t size)
{
	if (!*name)
		return -EINVAL;
	return ext3_xattr_get_value(inode, EXT3_XATTR_INDEX_TRUSTED, name, buffer, size);
}

static int trusted_set(struct inode *inode, const char *name, const void *value, size_t size, int flags)
{
	if (!*name)
		return -EINVAL;
	return ext3_xattr_set(inode, EXT3_XATTR_INDEX_TRUSTED, name, value, size, flags);
}

static constinit const struct xattr_prefix_handler ext3_xattr_user_handler = {
	.prefix = XATTR_USER_PREFIX,
	.list   = user_list,
	.get    = user_get,
	.set    = user_set,
};

static constinit const struct xattr_prefix_handler ext3_xattr_trusted_handler = {
	.prefix = XATTR_TRUSTED_PREFIX,
	.list   = trusted_list,
	.get    = trusted_get,
	.set    = trusted_set,
};

const struct xattr_prefix_handler *ext3_xattr_handlers[] = {
	&ext3_xattr_user_handler,
	&ext3_xattr_trusted_handler,
	nullptr,
};

static const struct xattr_prefix_handler *handler_of(int name_index)
{
	switch (name_index) {
	case EXT3_XATTR_INDEX_USER:
		return &ext3_xattr_user_handler;
	case EXT3_XATTR_INDEX_TRUSTED:
		return &ext3_xattr_trusted_handler;
	default:
		return nullptr;
	}
}

}
