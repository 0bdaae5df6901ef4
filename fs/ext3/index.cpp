// fs/ext3/index.cpp: the hash index of large directories: the walk from the
// root to a leaf and its checks, lookup through the index, insertion with
// leaf and index splits, conversion of a full one-block directory, and the
// walk that fills a hashed readdir's name tree. Every index block read from
// disk is checked before its arrays are used: the disk is not trusted.
#include "ext3.h"
#include <orvane/sched.h>
#include <orvane/string.h>
#include <orvane/errno.h>

extern "C" {

// Entry arrays may sit at any byte offset (the root's information length is
// read from disk), so fields are copied rather than loaded in place.
static inline u32 get_le32_at(const void *p)
{
	__le32 v;
	memcpy(&v, p, sizeof(v));
	return le32_to_cpu(v);
}
static inline void put_le32_at(void *p, u32 x)
{
	__le32 v = cpu_to_le32(x);
	memcpy(p, &v, sizeof(v));
}
static inline u16 get_le16_at(const void *p)
{
	__le16 v;
	memcpy(&v, p, sizeof(v));
	return le16_to_cpu(v);
}
static inline void put_le16_at(void *p, u16 x)
{
	__le16 v = cpu_to_le16(x);
	memcpy(p, &v, sizeof(v));
}

// Steps in bytes, 8 per entry: a 4-byte hash, then a 4-byte block number.
static inline struct ext3_index_entry *dx_at(struct ext3_index_entry *entries, u32 i)
{
	return reinterpret_cast<struct ext3_index_entry *>(reinterpret_cast<char *>(entries) + i * 8);
}
static inline u32 dx_get_hash(struct ext3_index_entry *e) { return get_le32_at(e); }
static inline void dx_set_hash(struct ext3_index_entry *e, u32 v) { put_le32_at(e, v); }
static inline u32 dx_get_block(struct ext3_index_entry *e) { return get_le32_at((char *)e + 4); }
static inline void dx_set_block(struct ext3_index_entry *e, u32 v) { put_le32_at((char *)e + 4, v); }
// Entry 0 has no hash of its own: its hash bytes hold the array's limit and count, 16 bits each.
// It stands for every hash below that of entry 1, so searches start at 1, and writing limit or
// count overwrites whatever hash was copied there.
static inline u32 dx_get_limit(struct ext3_index_entry *entries) { return get_le16_at(entries); }
static inline void dx_set_limit(struct ext3_index_entry *entries, u32 v) { put_le16_at(entries, (u16)v); }
static inline u32 dx_get_count(struct ext3_index_entry *entries) { return get_le16_at((char *)entries + 2); }
static inline void dx_set_count(struct ext3_index_entry *entries, u32 v) { put_le16_at((char *)entries + 2, (u16)v); }
static inline u32 dx_index_of(struct ext3_index_entry *entries, struct ext3_index_entry *at)
{
	return (u32)((reinterpret_cast<char *>(at) - reinterpret_cast<char *>(entries)) / 8);
}

static inline struct ext3_disk_dirent *next_dirent(struct ext3_disk_dirent *de)
{
	return reinterpret_cast<struct ext3_disk_dirent *>(reinterpret_cast<char *>(de) +
							  ext3_rec_len_from_disk(de->rec_len));
}

static inline struct ext3_index_root *dx_root_of(struct buffer_head *bh)
{
	return reinterpret_cast<struct ext3_index_root *>(bh->b_data);
}

static u32 dir_blocks(struct inode *dir) { return (u32)(dir->i_size >> dir->i_sb->s_blocksize_bits); }

// Reads a block an index entry names; one past the directory's end or a
// hole means the index cannot be trusted. A warning, as for the index's
// other faults: the directory is then read linearly.
static struct buffer_head *dx_read_block(struct journal_handle *handle, struct inode *dir, u32 block,
					 const char *function, int *err)
{
	if (block >= dir_blocks(dir)) {
		ext3_fs_warning(dir->i_sb, function, "directory #%lu: index points at block %u past its end",
			      (unsigned long)dir->i_ino, block);
		*err = EXT3_ERR_BAD_INDEX;
		return nullptr;
	}
	*err = 0;
	struct buffer_head *bh = ext3_read_file_block(handle, dir, block, 0, err);
	if (!bh && !*err) {
		ext3_fs_warning(dir->i_sb, function, "directory #%lu contains a hole at block %u",
			      (unsigned long)dir->i_ino, block);
		*err = EXT3_ERR_BAD_INDEX;
	}
	return bh;
}

// Sets the version and seed that ext3_name_hash reads. For the versions up to EXT3_HASH_TEA the
// volume's s_hash_unsigned offset is added, which selects the signed or unsigned byte variant.
static void dx_set_hash_request(struct inode *dir, struct ext3_hash_info *hinfo, int version)
{
	struct ext3_super_info *sbi = EXT3_SB(dir->i_sb);
	hinfo->hash_version = version;
	if (version <= EXT3_HASH_TEA)
		hinfo->hash_version += (int)sbi->s_hash_unsigned;
	hinfo->seed = sbi->s_hash_seed;
}

// An inner block is usable when its limit fits the block and its count is within it.
static bool dx_node_ok(struct inode *dir, struct ext3_index_entry *entries)
{
	struct superblock *sb = dir->i_sb;
	if (dx_get_limit(entries) != ext3_index_node_limit(sb->s_blocksize)) {
		ext3_fs_warning(sb, "dx_probe", "dx entry: limit != node limit");
		return false;
	}
	u32 count = dx_get_count(entries);
	if (!count || count > dx_get_limit(entries)) {
		ext3_fs_warning(sb, "dx_probe", "dx entry: no count or count > limit");
		return false;
	}
	return true;
}

// Walks from the root in block 0 to the index entry whose leaf covers the hash, filling one frame
// per level. With a null name the search uses the hash that the caller left in hinfo. On success
// the frames own their buffers until ext3_index_release; on failure all are released, null is
// returned and err says why.
struct ext3_index_frame *dx_probe(const struct hashed_name *name, struct inode *dir, struct ext3_hash_info *hinfo,
				  struct ext3_index_frame *frame_in, int *err)
{
	struct superblock *sb = dir->i_sb;
	struct ext3_index_frame *frame = frame_in;
	struct ext3_index_entry *entries;
	struct ext3_index_root *root;
	struct buffer_head *bh;
	u32 count, indirect, hash;

	frame->bh = nullptr;
	*err = 0;
	bh = dx_read_block(nullptr, dir, 0, "dx_probe", err);
	if (!bh)
		goto fail;
	root = dx_root_of(bh);
	if (root->info.hash_version > EXT3_HASH_TEA) {
		ext3_fs_warning(sb, "dx_probe", "Unrecognised inode hash code %d", (int)root->info.hash_version);
		brelse(bh);
		*err = EXT3_ERR_BAD_INDEX;
		goto fail;
	}
	dx_set_hash_request(dir, hinfo, root->info.hash_version);
	if (name)
		ext3_name_hash(reinterpret_cast<const char *>(name->name), (int)name->len, hinfo);
	hash = hinfo->hash;

	if (root->info.unused_flags & 1) {
		ext3_fs_warning(sb, "dx_probe", "Unimplemented inode hash flags: %#06x", (unsigned)root->info.unused_flags);
		brelse(bh);
		*err = EXT3_ERR_BAD_INDEX;
		goto fail;
	}
	// At most one level of index blocks below the root is accepted, which keeps the walk within
	// two frames.
	indirect = root->info.indirect_levels;
	if (indirect > 1) {
		ext3_fs_warning(sb, "dx_probe", "Unimplemented inode hash depth: %#06x", indirect);
		brelse(bh);
		*err = EXT3_ERR_BAD_INDEX;
		goto fail;
	}
	entries = reinterpret_cast<struct ext3_index_entry *>(reinterpret_cast<char *>(&root->info) +
								root->info.info_length);
	// The limit check also keeps the array inside the block.
	if (dx_get_limit(entries) != ext3_index_root_limit(sb->s_blocksize, root->info.info_length)) {
		ext3_fs_warning(sb, "dx_probe", "dx entry: limit != root limit");
		brelse(bh);
		*err = EXT3_ERR_BAD_INDEX;
		goto fail;
	}

	for (;;) {
		count = dx_get_count(entries);
		if (!count || count > dx_get_limit(entries)) {
			ext3_fs_warning(sb, "dx_probe", "dx entry: no count or count > limit");
			brelse(bh);
			*err = EXT3_ERR_BAD_INDEX;
			goto fail2;
		}
		// The last entry whose hash is at most the one looked up.
		u32 p = 1, q = count - 1;
		// Binary search over entries 1 to count - 1, leaving p one past the answer. For hashes
		// 100, 200, 300 at entries 1 to 3 and a lookup of 250, m is 2, then 3, and p ends at 3, so
		// entry 2 is used. With a count of 1 the loop is skipped and entry 0 is used.
		while (p <= q) {
			u32 m = p + (q - p) / 2;
			if (dx_get_hash(dx_at(entries, m)) > hash)
				q = m - 1;
			else
				p = m + 1;
		}
		frame->bh = bh;
		frame->entries = entries;
		frame->at = dx_at(entries, p - 1);
		// Zero levels left means that this entry names a leaf block. Otherwise it names another
		// index block to descend into.
		if (!indirect--)
			return frame;
		bh = dx_read_block(nullptr, dir, dx_get_block(frame->at), "dx_probe", err);
		if (!bh)
			goto fail2;
		entries = reinterpret_cast<struct ext3_index_node *>(bh->b_data)->entries;
		if (dx_get_limit(entries) != ext3_index_node_limit(sb->s_blocksize)) {
			ext3_fs_warning(sb, "dx_probe", "dx entry: limit != node limit");
			brelse(bh);
			*err = EXT3_ERR_BAD_INDEX;
			goto fail2;
		}
		frame++;
		// Cleared because the new block is not yet stored in the frame: if its count proves bad,
		// it is released directly and the unwinding below must not meet a stale pointer.
		frame->bh = nullptr;
	}
fail2:
	while (frame >= frame_in) {
		brelse(frame->bh);
		frame->bh = nullptr;
		if (frame == frame_in)
			break;
		frame--;
	}
fail:
	if (*err == EXT3_ERR_BAD_INDEX)
		ext3_fs_warning(sb, "dx_probe", "Corrupt dir inode %ld, running e2fsck is recommended.",
				(long)dir->i_ino);
	return nullptr;
}

// The root tells whether a second frame is in use, so it must be read before its own buffer is
// released. Frames without a root buffer, as in a lookup of "." or "..", need nothing released.
void ext3_index_release(struct ext3_index_frame *frames)
{
	if (!frames[0].bh)
		return;
	if (dx_root_of(frames[0].bh)->info.indirect_levels)
		brelse(frames[1].bh);
	brelse(frames[0].bh);
}

// Moves the frames on to the next leaf in hash order. Returns 1 when there is one worth reading, 0
// at the end of the index or when the next leaf cannot hold this hash, and an error if an index
// block is bad. An odd hash means advance regardless.
int ext3_index_next_block(struct inode *dir, u32 hash, struct ext3_index_frame *frame,
			  struct ext3_index_frame *frames, u32 *start_hash)
{
	struct ext3_index_frame *p = frame;
	int num_frames = 0;
	u32 bhash;

	for (;;) {
		// Climbs until some level has an entry after the current one, counting the levels that
		// must be walked down again.
		u32 next = dx_index_of(p->entries, p->at) + 1;
		if (next < dx_get_count(p->entries)) {
			p->at = dx_at(p->entries, next);
			break;
		}
		if (p == frames)
			return 0;
		num_frames++;
		p--;
	}
	// Bit 0 of an index hash marks a leaf that continues the previous leaf's last hash. For hash
	// 0x1000 a next entry of 0x1001 is followed, while 0x1002 ends the search.
	bhash = dx_get_hash(p->at);
	if (start_hash)
		*start_hash = bhash;
	// Unless told to go on regardless, only a continuation of this hash is worth reading.
	if ((hash & 1) == 0 && (bhash & ~1u) != hash)
		return 0;
	// Goes back down to the leaf level, taking the first entry of each block. The old buffer of a
	// frame is released once its replacement has been checked.
	while (num_frames--) {
		int err;
		struct buffer_head *bh = dx_read_block(nullptr, dir, dx_get_block(p->at), "ext3_index_next_block", &err);
		if (!bh)
			return err;
		struct ext3_index_entry *entries = reinterpret_cast<struct ext3_index_node *>(bh->b_data)->entries;
		if (!dx_node_ok(dir, entries)) {
			brelse(bh);
			return EXT3_ERR_BAD_INDEX;
		}
		p++;
		brelse(p->bh);
		p->bh = bh;
		p->at = p->entries = entries;
	}
	return 1;
}

static bool ext3_match(u32 len, const unsigned char *name, struct ext3_disk_dirent *de)
{
	if (len != de->name_len || !de->inode)
		return false;
	return memcmp(name, de->name, len) == 0;
}

// Returns the buffer that holds the name, with res_dir pointing into it, so the caller must keep
// the buffer while it uses the entry. Otherwise returns null with err set, to -ENOENT when the
// name is absent.
struct buffer_head *ext3_dx_find_entry(struct inode *dir, const struct hashed_name *name,
				       struct ext3_disk_dirent **res_dir, int *err)
{
	struct superblock *sb = dir->i_sb;
	struct ext3_index_frame frames[EXT3_INDEX_MAX_LEVELS] = {}, *frame;
	struct ext3_index_entry pseudo[1];
	struct ext3_hash_info hinfo = {};
	struct buffer_head *bh;
	u32 namelen = name->len;
	bool dots = (namelen == 1 || namelen == 2) && name->name[0] == '.' && (namelen == 1 || name->name[1] == '.');
	int retval;

	// "." and ".." are the first two entries of block 0.
	if (dots) {
		frame = frames;
		frame->bh = nullptr;
		frame->entries = frame->at = pseudo;
		dx_set_block(pseudo, 0);
	} else {
		frame = dx_probe(name, dir, &hinfo, frames, err);
		if (!frame)
			return nullptr;
	}
	do {
		u32 block = dx_get_block(frame->at);
		bh = dots ? ext3_read_file_block(nullptr, dir, 0, 0, err)
			  : dx_read_block(nullptr, dir, block, "ext3_dx_find_entry", err);
		if (!bh) {
			if (!*err)
				*err = -EIO;
			goto errout;
		}
		u32 pos = 0;
		// A directory entry begins with 8 fixed bytes, so none can start in the last 8 of the
		// block. Each entry is checked before its length is used to step on.
		while (pos < sb->s_blocksize - 8) {
			auto *de = reinterpret_cast<struct ext3_disk_dirent *>(bh->b_data + pos);
			if (!ext3_dirent_ok("ext3_dx_find_entry", dir, de, bh, (block << sb->s_blocksize_bits) + pos)) {
				brelse(bh);
				*err = EXT3_ERR_BAD_INDEX;
				goto errout;
			}
			if (ext3_match(namelen, name->name, de)) {
				*res_dir = de;
				ext3_index_release(frames);
				return bh;
			}
			pos += ext3_rec_len_from_disk(de->rec_len);
		}
		brelse(bh);
		if (dots)
			break;
		// Names with equal hashes may run over into following leaves, so a miss in this one is
		// final only when the next does not continue the hash.
		retval = ext3_index_next_block(dir, hinfo.hash, frame, frames, nullptr);
		if (retval < 0) {
			ext3_fs_warning(sb, "ext3_dx_find_entry", "error reading index page in directory #%lu",
					(unsigned long)dir->i_ino);
			*err = retval;
			goto errout;
		}
	} while (retval == 1);
	*err = -ENOENT;
errout:
	ext3_index_release(frames);
	return nullptr;
}

// ---- Splitting ----

// Hashes the used entries of a checked leaf into the map growing down from map_tail.
static u32 dx_make_map(struct ext3_disk_dirent *de, u32 size, struct ext3_hash_info *hinfo,
		       struct ext3_index_map_entry *map_tail)
{
	u32 count = 0;
	char *base = reinterpret_cast<char *>(de);
	// Hashing goes through a copy, because do_split still needs the new name's hash in hinfo to
	// pick a half.
	struct ext3_hash_info h = *hinfo;

	while (reinterpret_cast<char *>(de) < base + size) {
		if (de->name_len && de->inode) {
			ext3_name_hash(de->name, de->name_len, &h);
			map_tail--;
			map_tail->hash = h.hash;
			map_tail->offs = (u16)(reinterpret_cast<char *>(de) - base);
			map_tail->size = (u16)le16_to_cpu(de->rec_len);
			count++;
			cond_resched();
		}
		de = next_dirent(de);
	}
	return count;
}

// Sorts by hash in place, without extra memory. Names with equal hashes end up next to each other,
// which is what do_split relies on to see a hash cut in two.
static void dx_sort_map(struct ext3_index_map_entry *map, u32 count)
{
	u32 n = count;
	bool more;

	if (count < 2)
		return;
	// Comb sort until a bubble pass is cheap.
	while (n > 2) {
		// The gap shrinks by 10/13 each round, and 9 or 10 becomes 11. For 40 entries the gaps are
		// 30, 23, 17, 13, 11, 8, 6, 4, 3, 2, after which the bubble passes finish the order.
		n = n * 10 / 13;
		if (n == 9 || n == 10)
			n = 11;
		for (u32 p = count - 1; p >= n; p--) {
			u32 q = p - n;
			if (map[p].hash < map[q].hash) {
				struct ext3_index_map_entry t = map[p];
				map[p] = map[q];
				map[q] = t;
			}
			if (p == n)
				break;
		}
	}
	do {
		more = false;
		// The test runs before the decrement, so q goes from count - 2 down to 0 and q + 1 stays
		// inside the map. Equal hashes are not swapped, or the outer loop would not end.
		for (u32 q = count - 1; q-- > 0;) {
			if (map[q + 1].hash >= map[q].hash)
				continue;
			struct ext3_index_map_entry t = map[q + 1];
			map[q + 1] = map[q];
			map[q] = t;
			more = true;
		}
	} while (more);
}

// Copies the mapped entries one after another, each cut to its minimal length, and returns the
// last one copied. The caller must pass at least one entry and then stretch the returned record to
// the end of the block.
static struct ext3_disk_dirent *dx_move_dirents(char *from, char *to, struct ext3_index_map_entry *map, u32 count)
{
	u32 rec_len = 0;
	while (count--) {
		auto *de = reinterpret_cast<struct ext3_disk_dirent *>(from + map->offs);
		rec_len = ext3_dir_rec_len(de->name_len);
		memcpy(to, de, rec_len);
		reinterpret_cast<struct ext3_disk_dirent *>(to)->rec_len = ext3_rec_len_to_disk(rec_len);
		// Marks the original as unused, which is how dx_pack_dirents later knows to drop it.
		de->inode = 0;
		map++;
		to += rec_len;
	}
	return reinterpret_cast<struct ext3_disk_dirent *>(to - rec_len);
}

// Slides the used entries to the front, each at its minimal length; returns the last.
static struct ext3_disk_dirent *dx_pack_dirents(char *base, u32 blocksize)
{
	auto *de = reinterpret_cast<struct ext3_disk_dirent *>(base);
	struct ext3_disk_dirent *next, *to = de, *prev = de;

	while (reinterpret_cast<char *>(de) < base + blocksize) {
		// Taken before the move, since the memmove and the shorter length written below can
		// overwrite this record's own length.
		next = next_dirent(de);
		if (de->inode && de->name_len) {
			u32 rec_len = ext3_dir_rec_len(de->name_len);
			if (de > to)
				memmove(to, de, rec_len);
			to->rec_len = ext3_rec_len_to_disk(rec_len);
			prev = to;
			to = reinterpret_cast<struct ext3_disk_dirent *>(reinterpret_cast<char *>(to) + rec_len);
		}
		de = next;
	}
	// With no used entry this is still the first record of the block, so the caller must test
	// whether it is in use.
	return prev;
}

// Every entry of the leaf checked, so the split's walks stay inside it; the count of used ones out.
static bool dx_leaf_ok(struct inode *dir, struct buffer_head *bh, u32 block, u32 *used)
{
	u32 bsize = dir->i_sb->s_blocksize, pos = 0;
	*used = 0;
	while (pos < bsize) {
		auto *de = reinterpret_cast<struct ext3_disk_dirent *>(bh->b_data + pos);
		if (!ext3_dirent_ok("do_split", dir, de, bh, (block << dir->i_sb->s_blocksize_bits) + pos))
			return false;
		if (de->inode && de->name_len)
			(*used)++;
		pos += ext3_rec_len_from_disk(de->rec_len);
	}
	return true;
}

void ext3_index_insert(struct ext3_index_frame *frame, u32 hash, u32 block)
{
	struct ext3_index_entry *entries = frame->entries;
	u32 count = dx_get_count(entries);
	u32 at = dx_index_of(entries, frame->at);

	// Callers made room and walked to this entry: anything else is a driver bug.
	if (count >= dx_get_limit(entries) || at >= count)
		return;
	// Opens a gap right after the current entry. With a count of 4 and at = 1, entries 2 and 3
	// move up, which is 16 bytes, and the new one becomes entry 2.
	char *old = reinterpret_cast<char *>(dx_at(entries, at + 1));
	memmove(old + 8, old, (count - at - 1) * 8);
	dx_set_hash(dx_at(entries, at + 1), hash);
	dx_set_block(dx_at(entries, at + 1), block);
	dx_set_count(entries, count + 1);
}

// Adds one block at the end of the directory and returns it with journal write access already
// taken. At a size of 8192 with 4096-byte blocks the new block is number 2 and the size becomes
// 12288.
struct buffer_head *ext3_append(struct journal_handle *handle, struct inode *inode, u32 *block, int *err)
{
	struct buffer_head *bh;

	*block = (u32)(inode->i_size >> inode->i_sb->s_blocksize_bits);
	bh = ext3_read_file_block(handle, inode, *block, 1, err);
	if (bh) {
		inode->i_size += inode->i_sb->s_blocksize;
		EXT3_I(inode)->disk_size = inode->i_size;
		*err = __ext3_journal_get_write_access("ext3_append", handle, bh);
		if (*err) {
			brelse(bh);
			bh = nullptr;
		}
	} else if (!*err) {
		*err = -EIO;
	}
	return bh;
}

// Splits a full leaf, indexes the new block and returns the free-tailed last entry of the half
// where the new name belongs. On success *bh is that half, which the caller still has to change
// and journal; on failure *bh has been released and set to null. The frame's index block must have
// room for one more entry.
struct ext3_disk_dirent *do_split(struct journal_handle *handle, struct inode *dir, struct buffer_head **bh,
				  struct ext3_index_frame *frame, struct ext3_hash_info *hinfo, int *error)
{
	u32 blocksize = dir->i_sb->s_blocksize;
	u32 count, continued, split, move, size, newblock, hash2, used;
	struct buffer_head *bh2;
	struct ext3_index_map_entry *map;
	char *data1 = (*bh)->b_data, *data2;
	struct ext3_disk_dirent *de, *de2;
	int err = 0;

	// Checked before the directory grows, so a damaged leaf changes nothing.
	if (!dx_leaf_ok(dir, *bh, dx_get_block(frame->at), &used)) {
		brelse(*bh);
		*bh = nullptr;
		*error = -EIO;
		return nullptr;
	}
	if (used < 2) {
		// Full of unused fragments: packing frees the room a split would.
		err = __ext3_journal_get_write_access("do_split", handle, *bh);
		if (err)
			goto journal_error_one;
		de = dx_pack_dirents(data1, blocksize);
		// Nothing was in use, so the block becomes one unused record covering all of it.
		if (!de->inode || !de->name_len) {
			de->inode = 0;
			de->rec_len = ext3_rec_len_to_disk(blocksize);
		} else {
			de->rec_len = ext3_rec_len_to_disk((u32)(data1 + blocksize - reinterpret_cast<char *>(de)));
		}
		return de;
	}

	bh2 = ext3_append(handle, dir, &newblock, &err);
	if (!bh2) {
		brelse(*bh);
		*bh = nullptr;
		*error = err;
		return nullptr;
	}
	err = __ext3_journal_get_write_access("do_split", handle, *bh);
	if (err)
		goto journal_error;
	err = __ext3_journal_get_write_access("do_split", handle, frame->bh);
	if (err)
		goto journal_error;

	data2 = bh2->b_data;
	// The map is built at the tail of the new block while the moved entries fill it from the
	// front, so no separate allocation is needed.
	map = reinterpret_cast<struct ext3_index_map_entry *>(data2 + blocksize);
	count = dx_make_map(reinterpret_cast<struct ext3_disk_dirent *>(data1), blocksize, hinfo, map);
	map -= count;
	dx_sort_map(map, count);
	// Split in the middle by size: the upper half moves.
	size = 0;
	move = 0;
	// Counts from the highest hash down, and an entry moves if at least half of it fits in the
	// half block. With 4096-byte blocks and sixteen entries of 256 bytes, eight move and split is
	// 8.
	for (u32 i = count; i-- > 0;) {
		if (size + map[i].size / 2 > blocksize / 2)
			break;
		size += map[i].size;
		move++;
	}
	split = count - move;
	// Both blocks keep at least one name.
	if (split == 0)
		split = 1;
	// The lowest hash that moves becomes the new block's index key. If the last name staying
	// behind has the same hash, the key gets bit 0 set, which name hashes leave clear, and lookups
	// then go on into the new block.
	hash2 = map[split].hash;
	continued = hash2 == map[split - 1].hash;

	// Moving comes first because it marks the originals unused. Packing then closes the gaps, and
	// both last records are stretched so that the entries again cover their whole blocks.
	de2 = dx_move_dirents(data1, data2, map + split, count - split);
	de = dx_pack_dirents(data1, blocksize);
	de->rec_len = ext3_rec_len_to_disk((u32)(data1 + blocksize - reinterpret_cast<char *>(de)));
	de2->rec_len = ext3_rec_len_to_disk((u32)(data2 + blocksize - reinterpret_cast<char *>(de2)));

	// The new name follows its hash: at or above hash2 it goes to the new block. After the swap
	// bh2 is the other half, which is journaled and released here.
	if (hinfo->hash >= hash2) {
		struct buffer_head *t = *bh;
		*bh = bh2;
		bh2 = t;
		de = de2;
	}
	ext3_index_insert(frame, hash2 + continued, newblock);
	err = __ext3_journal_dirty_metadata("do_split", handle, bh2);
	if (err)
		goto journal_error;
	err = __ext3_journal_dirty_metadata("do_split", handle, frame->bh);
	if (err)
		goto journal_error;
	brelse(bh2);
	return de;

journal_error:
	brelse(bh2);
journal_error_one:
	brelse(*bh);
	*bh = nullptr;
	ext3_report_std_error(dir->i_sb, "do_split", err);
	*error = err;
	return nullptr;
}

// Adds a name through the index: first to the leaf as it stands, then, if that is full, after
// making room in the index and splitting the leaf. The index block is enlarged before the leaf is
// split, because do_split needs a free slot there.
int ext3_dx_add_entry(struct journal_handle *handle, struct dentry *dentry, struct inode *inode)
{
	struct ext3_index_frame frames[EXT3_INDEX_MAX_LEVELS] = {}, *frame;
	struct ext3_index_entry *entries, *at;
	struct ext3_hash_info hinfo = {};
	struct inode *dir = dentry->d_parent->d_inode;
	struct superblock *sb = dir->i_sb;
	struct buffer_head *bh;
	struct ext3_disk_dirent *de;
	int err;

	frame = dx_probe(&dentry->d_name, dir, &hinfo, frames, &err);
	if (!frame)
		return err;
	entries = frame->entries;
	at = frame->at;

	bh = dx_read_block(handle, dir, dx_get_block(frame->at), "ext3_dx_add_entry", &err);
	if (!bh) {
		if (!err)
			err = -EIO;
		goto cleanup;
	}
	err = __ext3_journal_get_write_access("ext3_dx_add_entry", handle, bh);
	if (err)
		goto journal_error;

	err = add_dirent_to_buf(handle, dentry, inode, nullptr, bh);
	// Any result but -ENOSPC means that the call has dealt with the buffer, so it is forgotten
	// here. With -ENOSPC the buffer still belongs to this function and goes on to the split.
	if (err != -ENOSPC) {
		bh = nullptr;
		goto cleanup;
	}

	// The leaf is full; first make room in the index when its block is full too.
	if (dx_get_count(entries) == dx_get_limit(entries)) {
		u32 newblock;
		u32 icount = dx_get_count(entries);
		bool levels = frame != frames;
		struct ext3_index_entry *entries2;
		struct ext3_index_node *node2;
		struct buffer_head *bh2;

		// Splitting a second-level block needs a slot in the root. When the root is full as well,
		// the insertion fails, since dx_probe accepts no deeper tree.
		if (levels && dx_get_count(frames[0].entries) == dx_get_limit(frames[0].entries)) {
			ext3_fs_warning(sb, "ext3_dx_add_entry", "Directory index full!");
			err = -ENOSPC;
			goto cleanup;
		}
		bh2 = ext3_append(handle, dir, &newblock, &err);
		if (!bh2)
			goto cleanup;
		node2 = reinterpret_cast<struct ext3_index_node *>(bh2->b_data);
		entries2 = node2->entries;
		memset(&node2->fake, 0, sizeof(node2->fake));
		// The block starts with an unused record as long as the block itself, so code that reads
		// the directory linearly steps over the index entries.
		node2->fake.rec_len = ext3_rec_len_to_disk(sb->s_blocksize);
		err = __ext3_journal_get_write_access("ext3_dx_add_entry", handle, frame->bh);
		if (err) {
			brelse(bh2);
			goto journal_error;
		}
		if (levels) {
			// The upper half moves to the new block. A count of 511 gives 255 that stay and 256
			// that move, and the hash of entry 255 becomes the new block's key in the root.
			u32 icount1 = icount / 2, icount2 = icount - icount1;
			u32 hash2 = dx_get_hash(dx_at(entries, icount1));

			err = __ext3_journal_get_write_access("ext3_dx_add_entry", handle, frames[0].bh);
			if (err) {
				brelse(bh2);
				goto journal_error;
			}
			// Copied before limit and count are written: those overwrite the hash bytes of the
			// first moved entry, whose hash is already saved in hash2.
			memcpy(entries2, dx_at(entries, icount1), icount2 * 8);
			dx_set_count(entries, icount1);
			dx_set_count(entries2, icount2);
			dx_set_limit(entries2, ext3_index_node_limit(sb->s_blocksize));
			// The walk follows the half that now holds its entry.
			u32 ati = dx_index_of(entries, at);
			// With 255 entries staying, position 300 becomes entry 45 of the new block. The
			// buffers are swapped so that the frame owns the block do_split will change, and the
			// other half is journaled and released here.
			if (ati >= icount1) {
				frame->at = at = dx_at(entries2, ati - icount1);
				frame->entries = entries = entries2;
				struct buffer_head *t = frame->bh;
				frame->bh = bh2;
				bh2 = t;
			}
			ext3_index_insert(&frames[0], hash2, newblock);
			err = __ext3_journal_dirty_metadata("ext3_dx_add_entry", handle, bh2);
			brelse(bh2);
			if (err)
				goto journal_error;
		} else {
			// The root's entries move down one level; the root keeps one entry pointing at them.
			memcpy(entries2, entries, icount * 8);
			// The count came along with the copied entry 0. The limit is replaced, because an
			// inner block's limit differs from the root's.
			dx_set_limit(entries2, ext3_index_node_limit(sb->s_blocksize));
			dx_set_count(entries, 1);
			dx_set_block(entries, newblock);
			// From here on ext3_index_release also drops frames[1], so this must go together with
			// handing bh2 to that frame.
			dx_root_of(frames[0].bh)->info.indirect_levels = 1;
			frame = &frames[1];
			// The position is worked out against the root's array, so it must come before entries
			// is switched to the new block.
			frame->at = at = dx_at(entries2, dx_index_of(entries, at));
			frame->entries = entries = entries2;
			frame->bh = bh2;
			err = __ext3_journal_get_write_access("ext3_dx_add_entry", handle, frame->bh);
			if (err)
				goto journal_error;
		}
		err = __ext3_journal_dirty_metadata("ext3_dx_add_entry", handle, frames[0].bh);
		if (err)
			goto journal_error;
	}
	de = do_split(handle, dir, &bh, frame, &hinfo, &err);
	if (!de)
		goto cleanup;
	err = add_dirent_to_buf(handle, dentry, inode, de, bh);
	bh = nullptr;
	goto cleanup;

journal_error:
	ext3_report_std_error(sb, "ext3_dx_add_entry", err);
cleanup:
	brelse(bh);
	ext3_index_release(frames);
	return err;
}

// Turns a full one-block directory into an indexed one: block 0 becomes the root, its names move
// to block 1, and that leaf is split at once to make room for the new name. The buffer passed in
// is released on every path.
int make_indexed_dir(struct journal_handle *handle, struct dentry *dentry, struct inode *inode,
		     struct buffer_head *bh)
{
	struct inode *dir = dentry->d_parent->d_inode;
	struct superblock *sb = dir->i_sb;
	u32 blocksize = sb->s_blocksize;
	struct ext3_index_frame frames[EXT3_INDEX_MAX_LEVELS] = {}, *frame;
	struct ext3_hash_info hinfo = {};
	struct ext3_index_root *root;
	struct ext3_index_entry *entries;
	struct ext3_disk_dirent *de, *de2;
	struct buffer_head *bh2;
	char *data1, *top;
	u32 len, block, dotdot_len;
	int retval;

	retval = __ext3_journal_get_write_access("make_indexed_dir", handle, bh);
	if (retval) {
		ext3_report_std_error(sb, "make_indexed_dir", retval);
		brelse(bh);
		return retval;
	}
	root = dx_root_of(bh);
	// Block 0 becomes the root: what follows ".." moves to block 1.
	dotdot_len = ext3_rec_len_from_disk(root->dotdot.rec_len);
	// The "." record is taken as 12 bytes, so the names to move start at 12 + dotdot_len. At least
	// some bytes must remain after it, and the length must be a multiple of 4.
	if (12 + dotdot_len >= blocksize || dotdot_len < EXT3_DIR_MIN_REC_LEN || dotdot_len % 4) {
		ext3_fs_error(sb, "make_indexed_dir", "invalid rec_len for '..' in inode %lu", (unsigned long)dir->i_ino);
		brelse(bh);
		return -EIO;
	}
	de = reinterpret_cast<struct ext3_disk_dirent *>(bh->b_data + 12 + dotdot_len);
	len = blocksize - (12 + dotdot_len);
	// The moved entries are walked below: check them while nothing has changed.
	for (u32 pos = 12 + dotdot_len; pos < blocksize;) {
		auto *d = reinterpret_cast<struct ext3_disk_dirent *>(bh->b_data + pos);
		if (!ext3_dirent_ok("make_indexed_dir", dir, d, bh, pos)) {
			brelse(bh);
			return -EIO;
		}
		pos += ext3_rec_len_from_disk(d->rec_len);
	}

	bh2 = ext3_append(handle, dir, &block, &retval);
	if (!bh2) {
		brelse(bh);
		return retval;
	}
	EXT3_I(dir)->flags |= EXT3_INDEX_FL;
	data1 = bh2->b_data;
	memcpy(data1, de, len);
	de = reinterpret_cast<struct ext3_disk_dirent *>(data1);
	top = data1 + len;
	// Finds the last copied record so that it can be stretched. With 4096-byte blocks and a
	// 12-byte ".." record, 4072 bytes are copied to offset 0 and the last record must take in the
	// 24 left over.
	while (reinterpret_cast<char *>(de2 = next_dirent(de)) < top)
		de = de2;
	de->rec_len = ext3_rec_len_to_disk((u32)(data1 + blocksize - reinterpret_cast<char *>(de)));

	// The ".." record now spans the rest of the block, 4084 of 4096 bytes, which hides the index
	// from code that reads the directory linearly.
	root->dotdot.rec_len = ext3_rec_len_to_disk(blocksize - ext3_dir_rec_len(2));
	memset(&root->info, 0, sizeof(root->info));
	root->info.info_length = sizeof(root->info);
	root->info.hash_version = (u8)EXT3_SB(sb)->s_def_hash_version;
	entries = root->entries;
	// The directory had one block, so the appended one is number 1. This single entry covers every
	// hash until do_split adds the second.
	dx_set_block(entries, 1);
	dx_set_count(entries, 1);
	dx_set_limit(entries, ext3_index_root_limit(blocksize, sizeof(root->info)));

	dx_set_hash_request(dir, &hinfo, root->info.hash_version);
	ext3_name_hash(reinterpret_cast<const char *>(dentry->d_name.name), (int)dentry->d_name.len, &hinfo);
	// The frame is built by hand, since the root was just written and there is nothing to search.
	// It takes over the root's buffer, and bh now means the leaf.
	frame = frames;
	frame->entries = entries;
	frame->at = entries;
	frame->bh = bh;
	bh = bh2;
	// Both halves go to the journal first, so a failed split still leaves a consistent pair.
	__ext3_journal_dirty_metadata("make_indexed_dir", handle, frame->bh);
	__ext3_journal_dirty_metadata("make_indexed_dir", handle, bh);
	de = do_split(handle, dir, &bh, frame, &hinfo, &retval);
	if (!de) {
		// The index flag and the larger size are already set in memory, so the inode is logged
		// even though the split failed.
		ext3_log_inode(handle, dir);
		ext3_index_release(frames);
		return retval;
	}
	ext3_index_release(frames);
	return add_dirent_to_buf(handle, dentry, inode, de, bh);
}

// ---- Filling a hashed readdir's tree ----

int htree_dirblock_to_tree(struct file *dir_file, struct inode *dir, u32 block, struct ext3_hash_info *hinfo,
			   u32 start_hash, u32 start_minor_hash)
{
	u32 bsize = dir->i_sb->s_blocksize;
	struct buffer_head *bh;
	int err = 0, count = 0;

	bh = ext3_read_file_block(nullptr, dir, block, 0, &err);
	if (!bh)
		return err;
	u32 pos = 0;
	while (pos < bsize - 8) {
		auto *de = reinterpret_cast<struct ext3_disk_dirent *>(bh->b_data + pos);
		if (!ext3_dirent_ok("htree_dirblock_to_tree", dir, de, bh, (block << dir->i_sb->s_blocksize_bits) + pos)) {
			// Skip the position to the next block.
			dir_file->f_pos = (dir_file->f_pos | (bsize - 1)) + 1;
			brelse(bh);
			return count;
		}
		pos += ext3_rec_len_from_disk(de->rec_len);
		ext3_name_hash(de->name, de->name_len, hinfo);
		// Skips what lies before the resume position, the minor hash deciding between equal
		// hashes. Starting from (0x2000, 5), a name at (0x2000, 4) is skipped and one at (0x2000,
		// 5) is stored.
		if (hinfo->hash < start_hash || (hinfo->hash == start_hash && hinfo->minor_hash < start_minor_hash))
			continue;
		if (!de->inode)
			continue;
		err = ext3_store_dir_name(dir_file, hinfo->hash, hinfo->minor_hash, de);
		if (err) {
			brelse(bh);
			return err;
		}
		count++;
	}
	brelse(bh);
	return count;
}

// Gathers the next batch of names in hash order, starting at the given position, and returns how
// many were stored. next_hash is where the following batch starts, or all ones when nothing is
// left.
int ext3_index_fill_tree(struct file *dir_file, u32 start_hash, u32 start_minor_hash, u32 *next_hash)
{
	struct inode *dir = dir_file->f_path.dentry->d_inode;
	struct ext3_index_frame frames[EXT3_INDEX_MAX_LEVELS] = {}, *frame;
	struct ext3_hash_info hinfo = {};
	int count = 0, ret, err;

	// Without an index block 0 is read as one batch, its names hashed with the volume's default
	// version, and the all-ones next_hash reports the end.
	if (!(EXT3_I(dir)->flags & EXT3_INDEX_FL)) {
		dx_set_hash_request(dir, &hinfo, (int)EXT3_SB(dir->i_sb)->s_def_hash_version);
		count = htree_dirblock_to_tree(dir_file, dir, 0, &hinfo, start_hash, start_minor_hash);
		*next_hash = ~0u;
		return count;
	}
	hinfo.hash = start_hash;
	hinfo.minor_hash = 0;
	frame = dx_probe(nullptr, dir, &hinfo, frames, &err);
	if (!frame)
		return err;

	// "." and ".." sit in the root at fixed places, hashed below every name.
	if (!start_hash && !start_minor_hash) {
		auto *de = reinterpret_cast<struct ext3_disk_dirent *>(frames[0].bh->b_data);
		err = ext3_store_dir_name(dir_file, 0, 0, de);
		if (err)
			goto errout;
		count++;
	}
	// ".." gets hash 2, the next even value after the 0 of ".", because bit 0 is reserved. A walk
	// resumed beyond that position does not store it again.
	if (start_hash < 2 || (start_hash == 2 && start_minor_hash == 0)) {
		auto *de = reinterpret_cast<struct ext3_disk_dirent *>(frames[0].bh->b_data + 12);
		err = ext3_store_dir_name(dir_file, 2, 0, de);
		if (err)
			goto errout;
		count++;
	}
	for (;;) {
		u32 block = dx_get_block(frame->at);
		if (block >= dir_blocks(dir)) {
			ext3_fs_warning(dir->i_sb, "ext3_index_fill_tree",
					"directory #%lu: index points at block %u past its end", (unsigned long)dir->i_ino,
				      block);
			err = EXT3_ERR_BAD_INDEX;
			goto errout;
		}
		ret = htree_dirblock_to_tree(dir_file, dir, block, &hinfo, start_hash, start_minor_hash);
		if (ret < 0) {
			err = ret;
			goto errout;
		}
		count += ret;
		// Stays all ones when the index has no further entry, since ext3_index_next_block then
		// returns without writing it.
		u32 hashval = ~0u;
		// The odd hash 1 makes the step go on to the next leaf whatever its hash is.
		ret = ext3_index_next_block(dir, 1, frame, frames, &hashval);
		*next_hash = hashval;
		if (ret < 0) {
			err = ret;
			goto errout;
		}
		// Stops once something was stored, but not before a leaf that continues the current hash:
		// the next batch resumes by hash, so names sharing one have to be gathered together. An
		// empty leaf does not end the walk.
		if (ret == 0 || (count && (hashval & 1) == 0))
			break;
	}
	ext3_index_release(frames);
	return count;
errout:
	ext3_index_release(frames);
	return err;
}
}
