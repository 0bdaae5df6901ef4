// fs/fat/dir.cpp: FAT directory entries: iteration block by block, long
// names and short-name display, search, listing and the read-directory
// ioctls, adding and removing entries, the first cluster of a new
// directory.
#include "fat.h"
#include <orvane/libfs.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/export.h>
#include <orvane/uaccess.h>
#include <orvane/writeback.h>
#include <orvane/abi/dirent.h>

extern "C" {

// Results of long-name decoding besides 0 (decoded) and -ENOMEM.
enum {
	// The run is unusable and *de may be skipped: callers move on to the next entry.
	PARSE_INVALID = 1,
	// The run broke off at an entry that is not a slot. *de already points at it, so callers must
	// examine it without advancing.
	PARSE_NOT_LONGNAME = 2,
	// The directory ended inside the run, so there is no short entry to go with the slots.
	PARSE_EOF = 3,
};

// The name buffer: UTF-16 units first, their conversion behind them.
constexpr int FAT_NAME_BUF_SIZE = 4096;
// The units take FAT_MAX_UNI_SIZE bytes, 522 by the assertion below, which leaves 4096 - 522 =
// 3574 bytes for the converted name in the same allocation.
constexpr int FAT_LONG_X8_ROOM = FAT_NAME_BUF_SIZE - (int)FAT_MAX_UNI_SIZE;
constexpr int FAT_BUF_PER_CLUSTER = 8;

static_assert(FAT_LONG_X8_ROOM == 3574 && FAT_MAX_SHORT_SIZE == 73, "name buffer layout");


// An entry's position on the volume: block number above, index within the block below. With 16
// entries to a block, entry 3 of block 100 gives 100 * 16 + 3 = 1603. The OR acts as an addition
// because the index stays below the entries per block.
static s64 fat_entry_pos(struct superblock *sb, struct buffer_head *bh, struct msdos_dir_entry *de)
{
	return ((s64)bh->b_blocknr << MSDOS_SB(sb)->dir_per_block_bits) |
	       (de - (struct msdos_dir_entry *)bh->b_data);
}

// Entering a new cluster of a chained directory: read all its sectors at
// once rather than one by one as the walk reaches them.
static void fat_dir_readahead(struct inode *dir, sector_t iblock, sector_t phys)
{
	struct superblock *sb = dir->i_sb;
	struct fat_super_info *sbi = MSDOS_SB(sb);

	// Only the first sector of a cluster triggers the read-ahead, and a cluster of one sector has
	// nothing further to fetch.
	if ((iblock & (sbi->sec_per_clus - 1)) || sbi->sec_per_clus == 1)
		return;
	// The fixed root of FAT12/16 is not made of clusters.
	if (dir->i_ino == MSDOS_ROOT_INO && sbi->fat_bits != 32)
		return;
	// The first sector stands for the whole cluster: if it is cached and up to date, nothing is
	// requested.
	struct buffer_head *bh = sb_find_get_block(sb, phys);
	if (!bh || !buffer_uptodate(bh)) {
		for (int i = 0; i < sbi->sec_per_clus; i++)
			__breadahead(sb->s_bdev, phys + (sector_t)i, sb->s_blocksize);
	}
	brelse(bh);
}

// Drops the buffer held so far and loads the block that *pos falls in. On success *bh holds a
// reference the caller must release and *pos is one entry past *de. On failure *bh is null, so a
// walk that ran to its end leaves nothing to release, and *pos is where the directory ended.
static int fat_get_block_entry(struct inode *dir, loff_t *pos, struct buffer_head **bh, struct msdos_dir_entry **de)
{
	struct superblock *sb = dir->i_sb;

	brelse(*bh);
	*bh = nullptr;
	for (;;) {
		// No directory is larger than this; a chain that claims more is
		// not walked past it.
		if (*pos >= FAT_MAX_DIR_SIZE)
			return -1;
		sector_t iblock = (sector_t)(*pos >> sb->s_blocksize_bits);
		sector_t phys = 0;
		unsigned long mapped = 0;
		// A mapping error and an unmapped block both end the directory for the walk.
		if (fat_map_sector(dir, iblock, &phys, &mapped, 0) || !phys)
			return -1;
		fat_dir_readahead(dir, iblock, phys);
		*bh = sb_bread(sb, phys);
		if (*bh)
			break;
		// An unreadable block is skipped; the entries after it still count.
		*pos = (loff_t)(iblock + 1) << sb->s_blocksize_bits;
	}
	// With 512-byte blocks, *pos 1056 gives block 2 and offset 32, and *pos becomes 1088. After a
	// skipped block the offset is 0.
	unsigned offset = (unsigned)(*pos & (sb->s_blocksize - 1));
	*pos += sizeof(struct msdos_dir_entry);
	*de = (struct msdos_dir_entry *)((*bh)->b_data + offset);
	return 0;
}

// The next entry at *pos (left just past it): 0, or -1 at the end.
static int fat_next_dir_entry(struct inode *dir, loff_t *pos, struct buffer_head **bh, struct msdos_dir_entry **de)
{
	// While the current entry is not the last of its block, the step stays in the buffer and moves
	// *pos and *de together. With 16 entries to a block, index 14 steps to 15 here, and index 15
	// goes on to load the next block.
	if (*bh && *de && (*de - (struct msdos_dir_entry *)(*bh)->b_data) < MSDOS_SB(dir->i_sb)->dir_per_block - 1) {
		*pos += sizeof(struct msdos_dir_entry);
		(*de)++;
		return 0;
	}
	return fat_get_block_entry(dir, pos, bh, de);
}

// The next entry in use that is neither a volume label nor a long-name slot.
static int fat_next_short_entry(struct inode *dir, loff_t *pos, struct buffer_head **bh,
				struct msdos_dir_entry **de)
{
	while (fat_next_dir_entry(dir, pos, bh, de) >= 0) {
		// Long-name slots carry the volume bit among their attributes, so one test drops both
		// kinds.
		if (!IS_FREE((*de)->name) && !((*de)->attr & ATTR_VOLUME))
			return 0;
	}
	return -ENOENT;
}

static u16 *fat_name_buf_get(void) { return (u16 *)kmem_cache_alloc(names_cachep, GFP_KERNEL); }
static void fat_name_buf_put(u16 *buf)
{
	if (buf)
		kmem_cache_free(names_cachep, buf);
}

// Builds each unit from two little-endian bytes, so neither host byte order nor the alignment of
// the slot's name fields matters: bytes 41 00 become 0x0041.
static void fat_slot_chars(u16 *out, const u8 *in, int n)
{
	for (int i = 0; i < n; i++)
		out[i] = (u16)(in[2 * i] | in[2 * i + 1] << 8);
}

// Decodes the slot run starting at *de into *unicode. Slots whose sequence
// or checksum breaks the run are not trusted: decoding restarts at them.
static int fat_parse_long_name(struct inode *dir, loff_t *pos, struct buffer_head **bh, struct msdos_dir_entry **de,
			       u16 **unicode, int *nr_slots)
{
	// Allocated at the first long name met and reused for later ones. The caller owns the buffer
	// and frees it when its walk ends.
	if (!*unicode) {
		*unicode = fat_name_buf_get();
		if (!*unicode)
			return -ENOMEM;
	}
restart:
	*nr_slots = 0;
	struct msdos_dir_slot *ds = (struct msdos_dir_slot *)*de;
	// Slots are stored last part first, so a run must open with the slot flagged as last. A name
	// of 20 characters has two slots, with ids 0x42 and then 0x01.
	if (!(ds->id & LFN_LAST_SLOT))
		return PARSE_INVALID;
	int slots = ds->id & ~LFN_LAST_SLOT;
	// The bound keeps the writes below, at up to slots * 13 units, inside the unit part of the
	// buffer.
	if (slots < 1 || slots > LFN_MAX_SLOTS)
		return PARSE_INVALID;
	*nr_slots = slots;
	u8 checksum = ds->alias_checksum;
	int slot = slots;
	for (;;) {
		slot--;
		// Each slot holds 13 units and the run is read backwards. In a run of two, the first slot
		// read fills units 13 to 25 and the second fills 0 to 12.
		u16 *p = *unicode + slot * 13;
		fat_slot_chars(p, ds->name0_4, 5);
		fat_slot_chars(p + 5, ds->name5_10, 6);
		fat_slot_chars(p + 11, ds->name11_12, 2);
		// Terminates a name that fills its slots exactly and so has no NUL of its own: for two
		// slots this is unit 26.
		if (ds->id & LFN_LAST_SLOT)
			p[13] = 0;
		// Advances before the test for the final slot, so that when the loop ends *de is the entry
		// behind the run, which should be the short one.
		if (fat_next_dir_entry(dir, pos, bh, de) < 0)
			return PARSE_EOF;
		if (slot == 0)
			break;
		ds = (struct msdos_dir_slot *)*de;
		if (ds->attr != ATTR_EXT)
			return PARSE_NOT_LONGNAME;
		// After id 0x42 the next slot must have number 1 and the same checksum. Otherwise it may
		// open a run of its own, which the restart finds out.
		if ((ds->id & ~LFN_LAST_SLOT) != slot || ds->alias_checksum != checksum)
			goto restart;
	}
	// The short entry was deleted, so the slots before it name nothing.
	if ((*de)->name[0] == DELETED_FLAG)
		return PARSE_INVALID;
	// A further slot where the short entry should be: it is tried as the start of a new run.
	if ((*de)->attr == ATTR_EXT)
		goto restart;
	if (IS_FREE((*de)->name) || ((*de)->attr & ATTR_VOLUME))
		return PARSE_INVALID;
	// Slots of another short name: the short entry stands alone.
	if (fat_checksum((*de)->name) != checksum)
		*nr_slots = 0;
	// *de is now a usable short entry and *pos is just past it. *nr_slots is the length of its
	// run, or 0 if it has to go by its short name.
	return 0;
}

// Masks to the low four bits, so callers can pass a shifted unit without masking it first.
static char fat_hex_digit(unsigned v) { return "0123456789abcdef"[v & 15]; }

// UTF-16 units to the I/O side, NUL-terminated: the bytes written.
static int fat_uni_to_x8(struct fat_super_info *sbi, const u16 *uni, unsigned char *buf, int size)
{
	if (sbi->options.utf8) {
		// One byte is held back for the terminator written next.
		int len = utf16s_to_utf8s(uni, FAT_MAX_UNI_CHARS, UTF16_HOST_ENDIAN, buf, size - 1);
		buf[len] = 0;
		return len;
	}
	struct nls_charset *nls = sbi->nls_io;
	const u16 *ip = uni;
	unsigned char *op = buf;
	int room = size;
	// Stopping at this margin leaves space for one character of the largest size plus the
	// terminator, so uni2char cannot run past the buffer.
	while (*ip && room > NLS_MAX_CHARSET_SIZE) {
		int n = nls->uni2char(*ip, op, NLS_MAX_CHARSET_SIZE);
		if (n > 0) {
			op += n;
			room -= n;
		} else if (sbi->options.uni_xlate) {
			*op++ = ':';
			*op++ = (unsigned char)fat_hex_digit(*ip >> 12);
			*op++ = (unsigned char)fat_hex_digit(*ip >> 8);
			*op++ = (unsigned char)fat_hex_digit(*ip >> 4);
			*op++ = (unsigned char)fat_hex_digit(*ip);
			// The escape is a colon and four hex digits: U+4E2D becomes :4e2d, five bytes.
			room -= 5;
		} else {
			*op++ = '?';
			room--;
		}
		ip++;
	}
	// A unit is left over only when the loop stopped for lack of room.
	if (*ip)
		printk(KERN_WARNING "FAT: filename was truncated while converting.\n");
	*op = 0;
	return (int)(op - buf);
}

// One code-page character of a short name: bytes used (at least 1).
static int fat_short_char(struct nls_charset *nls, const unsigned char *c, int avail, u16 *uni, bool lower)
{
	u16 wc = 0;
	int n = nls->char2uni(c, avail, &wc);
	// An undecodable byte shows as a question mark and uses up one byte, so the caller goes on
	// with the next.
	if (n < 0) {
		*uni = '?';
		return 1;
	}
	// Only single-byte characters are folded; a multi-byte character keeps its case.
	if (lower && n <= 1) {
		unsigned char lc = nls->lower_map[*c];
		// A zero in the map means that the byte has no lower-case form.
		if (!lc)
			lc = *c;
		if (nls->char2uni(&lc, 1, &wc) < 0)
			wc = '?';
		n = 1;
	}
	*uni = wc;
	// A result of 0 would stall the callers' loops, which advance by this count.
	return n < 1 ? 1 : n;
}

// The short name's display units, NUL-terminated: their count, 0 for a
// name of nothing but spaces.
static int fat_short_to_uni(struct fat_super_info *sbi, const struct msdos_dir_entry *de, u16 *uni)
{
	unsigned char work[MSDOS_NAME];
	memcpy(work, de->name, MSDOS_NAME);
	// A first character equal to DELETED_FLAG would make a live entry look deleted, so it is
	// stored as 0x05. It is turned back in a copy, leaving the entry in the buffer unchanged.
	if (work[0] == 0x05)
		work[0] = DELETED_FLAG;
	u16 opt = sbi->options.shortname;
	bool lower_all = opt & VFAT_SFN_DISPLAY_LOWER;
	// The per-entry case bits count only if the WINNT display is chosen and WIN95 is not. The
	// LOWER option overrides them for both parts.
	bool winnt = !(opt & VFAT_SFN_DISPLAY_WIN95) && (opt & VFAT_SFN_DISPLAY_WINNT);
	bool base_lower = lower_all || (winnt && (de->lcase & CASE_LOWER_BASE));
	bool ext_lower = lower_all || (winnt && (de->lcase & CASE_LOWER_EXT));

	// keep is the count up to the last character that is not a space, so trailing padding is cut
	// while inner spaces stay. "README  TXT" keeps 6 units, puts the dot at index 6 and ends with
	// 10 units, "README.TXT".
	int n = 0, keep = 0;
	for (int i = 0; i < 8;) {
		int used = fat_short_char(sbi->nls_disk, work + i, 8 - i, &uni[n], base_lower);
		n++;
		if (used > 1 || work[i] != ' ')
			keep = n;
		i += used;
	}
	n = keep;
	int dot = n;
	uni[n++] = '.';
	keep = 0;
	for (int i = 8; i < MSDOS_NAME;) {
		int used = fat_short_char(sbi->nls_disk, work + i, MSDOS_NAME - i, &uni[n], ext_lower);
		n++;
		if (used > 1 || work[i] != ' ')
			keep = n;
		i += used;
	}
	// Without an extension the count falls back to the dot's index, and the terminator overwrites
	// the dot.
	n = keep ? keep : dot;
	uni[n] = 0;
	return n;
}

// The msdos form of a short name, as bytes: its length, 0 when empty.
static int fat_short_to_bytes(struct fat_super_info *sbi, const struct msdos_dir_entry *de, unsigned char *out)
{
	unsigned char work[MSDOS_NAME];
	memcpy(work, de->name, MSDOS_NAME);
	if (work[0] == 0x05)
		work[0] = DELETED_FLAG;
	int n = 0;
	if (sbi->options.dotsOK && (de->attr & ATTR_HIDDEN))
		out[n++] = '.';
	// start lies behind the optional dot for hidden files, so that a name made of that dot alone
	// still counts as empty.
	int start = n, keep = n;
	for (int part = 0; part < 2; part++) {
		int from = part ? 8 : 0, to = part ? MSDOS_NAME : 8;
		int dot = n;
		if (part) {
			out[n++] = '.';
			// If the extension is all spaces, keep stays at the dot's index and the dot is dropped
			// with the padding: "MAKEFILE   " becomes "makefile" when case is folded.
			keep = dot;
		}
		for (int i = from; i < to;) {
			u16 wc;
			int used = sbi->nls_disk->char2uni(work + i, to - i, &wc);
			// A multi-byte character is copied as it is, since folding its bytes one by one could
			// turn it into another character.
			if (used > 1) {
				memcpy(out + n, work + i, (size_t)used);
				n += used;
				i += used;
				keep = n;
				continue;
			}
			unsigned char c = work[i++];
			if (!sbi->options.nocase && c >= 'A' && c <= 'Z')
				c = (unsigned char)(c + 'a' - 'A');
			out[n++] = c;
			if (c != ' ')
				keep = n;
		}
		n = keep;
	}
	out[n] = 0;
	return n == start ? 0 : n;
}

// The short name as listed and compared on vfat: converted to the I/O side.
static int fat_short_display(struct fat_super_info *sbi, const struct msdos_dir_entry *de, unsigned char *out)
{
	// Eight base characters, the dot, three extension characters and the terminator make at most
	// 13 units.
	u16 uni[MSDOS_NAME + 2];
	if (!fat_short_to_uni(sbi, de, uni))
		return 0;
	return fat_uni_to_x8(sbi, uni, out, FAT_MAX_SHORT_SIZE);
}

// Both names must already be in the I/O character set. Name check 's' compares exact bytes; any
// other setting folds each byte through the I/O table, where a zero entry stands for the byte
// itself.
static bool fat_name_match(struct fat_super_info *sbi, const unsigned char *a, int a_len, const unsigned char *b,
			   int b_len)
{
	if (a_len != b_len)
		return false;
	if (sbi->options.name_check == 's')
		return !memcmp(a, b, (size_t)a_len);
	const unsigned char *lower = sbi->nls_io->lower_map;
	for (int i = 0; i < a_len; i++) {
		unsigned char ca = lower[a[i]] ? lower[a[i]] : a[i];
		unsigned char cb = lower[b[i]] ? lower[b[i]] : b[i];
		if (ca != cb)
			return false;
	}
	return true;
}

// nr_slots includes the short entry, and pos must be just past it. For a short entry at index 5
// with two slots before it, pos is 192, nr_slots is 3 and slot_off is 192 - 96 = 96. The caller's
// reference on bh passes to sinfo.
static void fat_fill_ref(struct superblock *sb, struct fat_slot_ref *sinfo, loff_t pos, int nr_slots,
			 struct buffer_head *bh, struct msdos_dir_entry *de)
{
	sinfo->nr_slots = nr_slots;
	sinfo->slot_off = pos - (loff_t)nr_slots * (loff_t)sizeof(*de);
	sinfo->de = de;
	sinfo->bh = bh;
	sinfo->i_pos = fat_entry_pos(sb, bh, de);
}

// Compares each live entry by its short display name first and then by its long name, if it has
// one. On success sinfo holds the buffer reference, which the caller must release; on failure the
// buffer is released here.
int fat_search_long(struct inode *dir, const unsigned char *name, int name_len, struct fat_slot_ref *sinfo)
{
	struct superblock *sb = dir->i_sb;
	struct fat_super_info *sbi = MSDOS_SB(sb);
	struct buffer_head *bh = nullptr;
	struct msdos_dir_entry *de = nullptr;
	u16 *unicode = nullptr;
	unsigned char short_name[FAT_MAX_SHORT_SIZE];
	loff_t pos = 0;
	int nr_slots = 0;
	int err = -ENOENT;

	for (;;) {
		if (fat_next_dir_entry(dir, &pos, &bh, &de) < 0)
			break;
	// Entered again when a broken slot run stopped at an ordinary entry. The walk already stands
	// on it, and advancing would miss that name.
	examine:
		nr_slots = 0;
		if (de->name[0] == DELETED_FLAG)
			continue;
		if (de->attr != ATTR_EXT && ((de->attr & ATTR_VOLUME) || IS_FREE(de->name)))
			continue;
		if (de->attr == ATTR_EXT) {
			int status = fat_parse_long_name(dir, &pos, &bh, &de, &unicode, &nr_slots);
			if (status < 0) {
				err = status;
				break;
			}
			if (status == PARSE_INVALID)
				continue;
			if (status == PARSE_NOT_LONGNAME)
				goto examine;
			if (status == PARSE_EOF)
				break;
		}
		int len = fat_short_display(sbi, de, short_name);
		if (!len)
			continue;
		if (fat_name_match(sbi, name, name_len, short_name, len))
			goto found;
		// Zero here also covers slots whose checksum belongs to another short name, so a stale
		// long name cannot match.
		if (nr_slots) {
			// The converted bytes go behind the units in the same buffer, so the units stay
			// intact.
			unsigned char *long_name = (unsigned char *)unicode + FAT_MAX_UNI_SIZE;
			len = fat_uni_to_x8(sbi, unicode, long_name, FAT_LONG_X8_ROOM);
			if (fat_name_match(sbi, name, name_len, long_name, len))
				goto found;
		}
	}
	brelse(bh);
	fat_name_buf_put(unicode);
	return err;
found:
	// The parser leaves pos past the short entry, so the reference covers the slots and the entry,
	// and a later removal takes both.
	fat_fill_ref(sb, sinfo, pos, nr_slots + 1, bh, de);
	fat_name_buf_put(unicode);
	return 0;
}
EXPORT_SYMBOL(fat_search_long);

// What the read-directory ioctls' sink is handed besides the name.
struct fat_ioctl_sink {
	unsigned long dirent;
	// 0 until an entry is handed over, then 1, or -EFAULT if the copy to user space failed.
	// fat_dir_ioctl returns it.
	int result;
	// Null if the entry has no usable slots. The name pointers refer to buffers of
	// fat_readdir_core and are valid only during the callback.
	const unsigned char *long_name;
	int long_len;
	const unsigned char *short_name;
	int short_len;
};

// Walks from filp->f_pos and hands each entry to filldir. f_pos moves on only after an entry was
// accepted or skipped, so one that filldir refuses is offered again by the next call. With both
// set, dirent must be a fat_ioctl_sink, which receives the two name forms.
static int fat_readdir_core(struct inode *dir, struct file *filp, void *dirent, dir_fill_t filldir, int short_only,
			    int both)
{
	struct superblock *sb = dir->i_sb;
	struct fat_super_info *sbi = MSDOS_SB(sb);
	struct fat_ioctl_sink *sink = both ? (struct fat_ioctl_sink *)dirent : nullptr;
	struct buffer_head *bh = nullptr;
	struct msdos_dir_entry *de = nullptr;
	u16 *unicode = nullptr;
	unsigned char short_name[FAT_MAX_SHORT_SIZE];
	bool vfat_names = sbi->options.isvfat && !short_only;
	int ret = 0;

	lock_super(sb);
	loff_t pos = filp->f_pos;
	if (dir->i_ino == MSDOS_ROOT_INO) {
		while (pos < 2) {
			// The root stores no dot entries, so they are made up at positions 0 and 1. The length
			// pos + 1 cuts the same string to "." and then to "..". Position 2 then stands for
			// offset 0 of the real entries.
			if (filldir(dirent, "..", (int)pos + 1, pos, MSDOS_ROOT_INO, DT_DIR) < 0)
				goto out;
			pos++;
			filp->f_pos++;
		}
		if (pos == 2)
			pos = 0;
	}
	// A position set by a seek must be a multiple of the entry size; 40, for example, would start
	// in the middle of an entry.
	if (pos & (sizeof(struct msdos_dir_entry) - 1)) {
		ret = -ENOENT;
		goto out;
	}

	for (;;) {
		if (fat_next_dir_entry(dir, &pos, &bh, &de) < 0)
			break;
		int nr_slots;
	examine:
		nr_slots = 0;
		{
			const unsigned char *fill_name;
			int fill_len;
			if (!vfat_names) {
				if (IS_FREE(de->name) || (de->attr & ATTR_VOLUME))
					goto next;
			} else {
				if (de->name[0] == DELETED_FLAG)
					goto next;
				if (de->attr != ATTR_EXT && ((de->attr & ATTR_VOLUME) || IS_FREE(de->name)))
					goto next;
				if (de->attr == ATTR_EXT) {
					int status = fat_parse_long_name(dir, &pos, &bh, &de, &unicode, &nr_slots);
					if (status < 0) {
						filp->f_pos = pos;
						ret = status;
						goto out;
					}
					if (status == PARSE_INVALID)
						goto next;
					if (status == PARSE_NOT_LONGNAME)
						goto examine;
					if (status == PARSE_EOF)
						break;
				}
			}
			const unsigned char *long_name = nullptr;
			int long_len = 0;
			if (nr_slots) {
				long_name = (unsigned char *)unicode + FAT_MAX_UNI_SIZE;
				long_len = fat_uni_to_x8(sbi, unicode, (unsigned char *)long_name, FAT_LONG_X8_ROOM);
			}
			// With both set the short form is needed too, so this shortcut is for plain listings.
			if (nr_slots && !both) {
				fill_name = long_name;
				fill_len = long_len;
			} else {
				int len = sbi->options.isvfat ? fat_short_display(sbi, de, short_name)
							      : fat_short_to_bytes(sbi, de, short_name);
				if (!len)
					goto next;
				fill_name = short_name;
				fill_len = len;
			}
			if (sink) {
				sink->long_name = long_name;
				sink->long_len = long_len;
				sink->short_name = short_name;
				sink->short_len = fill_len;
				if (long_name) {
					fill_name = long_name;
					fill_len = long_len;
				}
			}

			// The offset of the entry's first slot, so that a walk resumed there decodes the long
			// name again.
			loff_t first = pos - (loff_t)(nr_slots + 1) * (loff_t)sizeof(*de);
			u64 ino;
			if (!memcmp(de->name, MSDOS_DOT, MSDOS_NAME)) {
				ino = dir->i_ino;
			} else if (!memcmp(de->name, MSDOS_DOTDOT, MSDOS_NAME)) {
				struct dentry *d = filp->f_path.dentry;
				// d_parent can change under a rename; the lock keeps it steady while the number is
				// read.
				spin_lock(&d->d_lock);
				ino = d->d_parent->d_inode->i_ino;
				spin_unlock(&d->d_lock);
			} else {
				// The number comes from the in-memory inode for this position, which is built if
				// none is loaded. If that fails too, a unique number is made up and the listing
				// goes on.
				s64 i_pos = fat_entry_pos(sb, bh, de);
				struct inode *tmp = fat_iget_pos(sb, i_pos);
				if (!tmp) {
					tmp = fat_build_inode(sb, de, i_pos);
					if (IS_ERR(tmp))
						tmp = nullptr;
				}
				if (tmp) {
					ino = tmp->i_ino;
					iput(tmp);
				} else {
					ino = iunique(sb, MSDOS_ROOT_INO);
				}
			}
			// In the root, positions 0 to 2 belong to the made-up dot entries, so a first real
			// entry at offset 0 is reported as 2, the value that leads back to it.
			loff_t off = (dir->i_ino == MSDOS_ROOT_INO && first == 0) ? 2 : first;
			// A refusal is not an error: ret stays 0 and f_pos stays before this entry.
			if (filldir(dirent, (const char *)fill_name, fill_len, off, ino,
				    (de->attr & ATTR_DIR) ? DT_DIR : DT_REG) < 0)
				goto out;
		}
	next:
		filp->f_pos = pos;
	}
	filp->f_pos = pos;
out:
	brelse(bh);
	fat_name_buf_put(unicode);
	unlock_super(sb);
	return ret;
}

int fat_readdir(struct file *filp, void *dirent, dir_fill_t filldir)
{
	return fat_readdir_core(filp->f_path.dentry->d_inode, filp, dirent, filldir, 0, 0);
}

// Writes the name, its terminator and last the length, which leaves out the terminator. False as
// soon as one of the writes faults.
static bool fat_put_name(unsigned long rec, const unsigned char *name, int len)
{
	user_ptr<void> dst(rec + __builtin_offsetof(struct fat_ioctl_dirent, d_name));
	u8 nul = 0;
	return !copy_to_user(dst, name, (unsigned long)len) && !copy_to_user(dst + len, &nul, 1) &&
	       !put_user((u16)len, user_ptr<u16>(rec + __builtin_offsetof(struct fat_ioctl_dirent, d_reclen)));
}

// Fills two adjacent user records: the short name in the first and the long name in the second.
// The first record is written last, so its length stays 0, as fat_dir_ioctl set it, until the
// second is complete.
static int fat_ioctl_fill(void *state, const char *name, int len, loff_t off, u64 ino, unsigned int)
{
	struct fat_ioctl_sink *s = (struct fat_ioctl_sink *)state;
	unsigned long d1 = s->dirent, d2 = d1 + sizeof(struct fat_ioctl_dirent);

	// One entry per call.
	if (s->result)
		return -EINVAL;
	// Set before copying, so a second entry is refused above, which ends the walk with f_pos still
	// in front of that entry.
	s->result = 1;
	bool ok;
	if (s->long_name) {
		int long_len = s->long_len > FAT_LFN_LEN ? FAT_LFN_LEN : s->long_len;
		int short_len = s->short_len > FAT_LFN_LEN ? FAT_LFN_LEN : s->short_len;
		ok = fat_put_name(d2, s->long_name, long_len) &&
		     !put_user((u32)ino, user_ptr<u32>(d2 + __builtin_offsetof(struct fat_ioctl_dirent, d_ino))) &&
		     !put_user((u32)off, user_ptr<u32>(d2 + __builtin_offsetof(struct fat_ioctl_dirent, d_off))) &&
		     fat_put_name(d1, s->short_name, short_len);
	} else {
		if (len > FAT_LFN_LEN)
			len = FAT_LFN_LEN;
		// Without a long name the second record gets an empty string, and the first gets the name
		// passed in.
		ok = fat_put_name(d2, (const unsigned char *)"", 0) && fat_put_name(d1, (const unsigned char *)name, len);
	}
	if (!ok) {
		// The walk itself returns 0 when the sink refuses an entry, so the fault reaches the
		// caller through result.
		s->result = -EFAULT;
		return -EFAULT;
	}
	return 0;
}

long fat_dir_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	struct inode *dir = filp->f_path.dentry->d_inode;
	int short_only, both;

	switch (cmd) {
	case FAT_DIR_READ_SHORT:
		short_only = 1;
		both = 0;
		break;
	case FAT_DIR_READ_BOTH:
		short_only = 0;
		both = 1;
		break;
	default:
		return fat_attr_ioctl(filp, cmd, arg);
	}
	if (!access_ok(user_ptr<const void>(arg), 2 * sizeof(struct fat_ioctl_dirent)))
		return -EFAULT;
	// A length of 0 in the first record marks the end of the directory if no entry follows.
	if (put_user((u16)0, user_ptr<u16>(arg + __builtin_offsetof(struct fat_ioctl_dirent, d_reclen))))
		return -EFAULT;

	struct fat_ioctl_sink sink = {};
	sink.dirent = arg;
	int ret = -ENOENT;
	mutex_lock(&dir->i_mutex);
	// A directory already removed yields -ENOENT; i_mutex is held from this test through the walk.
	if (!(dir->i_flags & INODE_DEAD)) {
		ret = fat_readdir_core(dir, filp, &sink, fat_ioctl_fill, short_only, both);
	}
	mutex_unlock(&dir->i_mutex);
	// 1 for an entry delivered, 0 at the end of the directory, or the sink's -EFAULT.
	if (ret >= 0)
		ret = sink.result;
	return ret;
}

// name is the 11-byte, space-padded on-disk form, compared byte for byte. Long-name slots are not
// looked at, so the reference covers one entry. On success the caller owns the buffer in sinfo.
int fat_scan(struct inode *dir, const unsigned char *name, struct fat_slot_ref *sinfo)
{
	struct superblock *sb = dir->i_sb;
	struct buffer_head *bh = nullptr;
	struct msdos_dir_entry *de = nullptr;
	loff_t pos = 0;

	while (fat_next_short_entry(dir, &pos, &bh, &de) >= 0) {
		if (!strncmp((const char *)de->name, (const char *)name, MSDOS_NAME)) {
			fat_fill_ref(sb, sinfo, pos, 1, bh, de);
			return 0;
		}
	}
	return -ENOENT;
}
EXPORT_SYMBOL(fat_scan);

// On success the caller owns the reference in *bh; at the end of the directory *bh is null.
int fat_get_dotdot_entry(struct inode *dir, struct buffer_head **bh, struct msdos_dir_entry **de, s64 *i_pos)
{
	loff_t pos = 0;

	*bh = nullptr;
	*de = nullptr;
	while (fat_next_short_entry(dir, &pos, bh, de) >= 0) {
		if (!strncmp((const char *)(*de)->name, MSDOS_DOTDOT, MSDOS_NAME)) {
			*i_pos = fat_entry_pos(dir->i_sb, *bh, *de);
			return 0;
		}
	}
	return -ENOENT;
}
EXPORT_SYMBOL(fat_get_dotdot_entry);

int fat_dir_empty(struct inode *dir)
{
	struct buffer_head *bh = nullptr;
	struct msdos_dir_entry *de = nullptr;
	loff_t pos = 0;
	int result = 0;

	while (fat_next_short_entry(dir, &pos, &bh, &de) >= 0) {
		if (strncmp((const char *)de->name, MSDOS_DOT, MSDOS_NAME) &&
		    strncmp((const char *)de->name, MSDOS_DOTDOT, MSDOS_NAME)) {
			result = -ENOTEMPTY;
			break;
		}
	}
	// Holds a buffer only if the loop broke off early; a completed walk has already released its
	// last one.
	brelse(bh);
	return result;
}
EXPORT_SYMBOL(fat_dir_empty);

int fat_count_subdirs(struct inode *dir)
{
	struct buffer_head *bh = nullptr;
	struct msdos_dir_entry *de = nullptr;
	loff_t pos = 0;
	int count = 0;

	while (fat_next_short_entry(dir, &pos, &bh, &de) >= 0) {
		// The dot entries count too, where the directory has them.
		if (de->attr & ATTR_DIR)
			count++;
	}
	brelse(bh);
	return count;
}

// Marks nr_slots entries from pos on as deleted, block by block. An entry
// that is not where the run should be (an unreadable block was skipped)
// stops the pass: marking what follows would delete other names.
static int fat_mark_deleted(struct inode *dir, loff_t pos, int nr_slots)
{
	struct superblock *sb = dir->i_sb;
	int err = 0;

	while (nr_slots) {
		struct buffer_head *bh = nullptr;
		struct msdos_dir_entry *de = nullptr;
		loff_t want = pos;
		if (fat_get_block_entry(dir, &pos, &bh, &de) < 0)
			return -EIO;
		// The lookup leaves pos one entry past the one it found. Any other value means that it
		// skipped a block.
		if (pos - (loff_t)sizeof(*de) != want) {
			brelse(bh);
			return -EIO;
		}
		struct msdos_dir_entry *first = de;
		struct msdos_dir_entry *end = (struct msdos_dir_entry *)(bh->b_data + sb->s_blocksize);
		while (nr_slots && de < end) {
			de->name[0] = DELETED_FLAG;
			de++;
			nr_slots--;
		}
		mark_buffer_dirty_inode(bh, dir);
		if (fat_dirsync(dir))
			err = sync_dirty_buffer(bh);
		brelse(bh);
		if (err)
			break;
		// The lookup advanced pos by one entry only, so it is set from the number marked. Three
		// slots from 448 in 512-byte blocks: 448 and 480 are marked, pos becomes 512, and the
		// third is marked in the next block.
		pos = want + (loff_t)(de - first) * (loff_t)sizeof(*de);
	}
	return err;
}

// Deletes backwards from the short entry, so the name is gone first even if its slots cannot be
// reached. The buffer reference in sinfo is consumed whatever the result.
int fat_remove_entries(struct inode *dir, struct fat_slot_ref *sinfo)
{
	struct buffer_head *bh = sinfo->bh;
	struct msdos_dir_entry *base = (struct msdos_dir_entry *)bh->b_data;
	// With four entries to delete and the short one at index 2, the loop marks 2, 1 and 0. The one
	// left over is the run's first, at slot_off in an earlier block, and goes to fat_mark_deleted.
	int idx = (int)(sinfo->de - base);
	int nr_slots = sinfo->nr_slots;
	int err = 0;

	// The short entry and the slots before it in the same block.
	while (nr_slots && idx >= 0) {
		base[idx].name[0] = DELETED_FLAG;
		idx--;
		nr_slots--;
	}
	mark_buffer_dirty_inode(bh, dir);
	if (fat_dirsync(dir))
		err = sync_dirty_buffer(bh);
	brelse(bh);
	sinfo->bh = nullptr;
	if (err)
		return err;
	dir->i_version++;

	if (nr_slots) {
		// The entry is already gone; stale slots are only a nuisance.
		if (fat_mark_deleted(dir, sinfo->slot_off, nr_slots))
			printk(KERN_WARNING "FAT: Couldn't remove the long name slots\n");
	}
	struct timespec now = current_fs_time(dir->i_sb);
	now.tv_nsec = 0;
	dir->i_mtime = dir->i_atime = now;
	// The entry is already deleted, so a failure to write the directory's times is not reported.
	if (fat_dirsync(dir))
		(void)fat_sync_inode(dir);
	else
		mark_inode_dirty(dir);
	return 0;
}
EXPORT_SYMBOL(fat_remove_entries);

// Zeroes the blocks of the cluster at blknr after the first nr_used; the
// nr_held buffers already in bhs are written and released with them.
static int fat_zero_cluster_tail(struct inode *dir, sector_t blknr, int nr_used, struct buffer_head **bhs,
				 int nr_held)
{
	struct superblock *sb = dir->i_sb;
	sector_t last = blknr + MSDOS_SB(sb)->sec_per_clus;
	// Buffers gather in bhs and are released in batches. nr_held must be below FAT_BUF_PER_CLUSTER
	// if blocks remain to be zeroed, because fullness is tested only after one is added. With 64
	// sectors, one used and one held, the first batch is the held buffer plus 7 zeroed blocks.
	int n = nr_held;
	int err = 0;

	for (blknr += (sector_t)nr_used; blknr < last; blknr++) {
		bhs[n] = sb_getblk(sb, blknr);
		if (!bhs[n]) {
			err = -ENOMEM;
			goto fail;
		}
		memset(bhs[n]->b_data, 0, sb->s_blocksize);
		// sb_getblk does not read the block; since its whole content was just set, it can be
		// declared valid.
		set_buffer_uptodate(bhs[n]);
		mark_buffer_dirty_inode(bhs[n], dir);
		n++;
		if (n == FAT_BUF_PER_CLUSTER) {
			if (fat_dirsync(dir)) {
				err = fat_sync_buffers(bhs, n);
				if (err)
					goto fail;
			}
			for (int i = 0; i < n; i++)
				brelse(bhs[i]);
			n = 0;
		}
	}
	if (fat_dirsync(dir)) {
		err = fat_sync_buffers(bhs, n);
		if (err)
			goto fail;
	}
	for (int i = 0; i < n; i++)
		brelse(bhs[i]);
	return 0;
fail:
	// Covers the caller's buffers as well, so after a failure the caller has only the clusters to
	// free.
	for (int i = 0; i < n; i++)
		bforget(bhs[i]);
	return err;
}

// dir is the parent. Returns the new cluster, holding the two dot entries and otherwise zeroes, or
// a negative error with the cluster freed. Nothing refers to the cluster yet; the caller has to
// enter it.
int fat_alloc_new_dir(struct inode *dir, struct timespec *ts)
{
	struct superblock *sb = dir->i_sb;
	struct fat_super_info *sbi = MSDOS_SB(sb);
	struct buffer_head *bhs[FAT_BUF_PER_CLUSTER];
	int cluster;

	int err = fat_claim_clusters(dir, &cluster, 1);
	if (err)
		return err;
	sector_t blknr = fat_clus_to_blknr(sbi, cluster);
	bhs[0] = sb_getblk(sb, blknr);
	if (!bhs[0]) {
		fat_free_clusters(dir, cluster);
		return -ENOMEM;
	}

	__le16 time, date;
	u8 time_cs;
	fat_time_unix2fat(sbi, ts, &time, &date, &time_cs);
	struct msdos_dir_entry *de = (struct msdos_dir_entry *)bhs[0]->b_data;
	memset(de, 0, 2 * sizeof(*de));
	memcpy(de[0].name, MSDOS_DOT, MSDOS_NAME);
	memcpy(de[1].name, MSDOS_DOTDOT, MSDOS_NAME);
	for (int i = 0; i < 2; i++) {
		de[i].attr = ATTR_DIR;
		de[i].lcase = 0;
		de[i].time = time;
		de[i].date = date;
		if (sbi->options.isvfat) {
			de[i].ctime = time;
			de[i].ctime_cs = time_cs;
			de[i].cdate = date;
			de[i].adate = date;
		}
		de[i].size = 0;
	}
	fat_set_start(&de[0], cluster);
	// A parent that is the root is recorded as cluster 0, even where the root has a cluster of its
	// own.
	fat_set_start(&de[1], dir->i_ino == MSDOS_ROOT_INO ? 0 : MSDOS_I(dir)->i_logstart);
	// The block was not read from disk, so the rest could hold anything; zeroed entries read as
	// unused.
	memset(de + 2, 0, sb->s_blocksize - 2 * sizeof(*de));
	set_buffer_uptodate(bhs[0]);
	mark_buffer_dirty_inode(bhs[0], dir);

	// The helper takes over bhs[0] and releases it on success and failure alike.
	err = fat_zero_cluster_tail(dir, blknr, 1, bhs, 1);
	if (err) {
		fat_free_clusters(dir, cluster);
		return err;
	}
	return cluster;
}
EXPORT_SYMBOL(fat_alloc_new_dir);

// Puts the remaining slots into 1 or 2 new clusters (linked, not yet on
// the directory's chain): the first cluster, or an error. The short entry
// and its buffer (referenced) come back through de and bh.
static int fat_grow_dir(struct inode *dir, const u8 *slots, int nr_slots, int *nr_cluster,
			struct msdos_dir_entry **de, struct buffer_head **bh)
{
	struct superblock *sb = dir->i_sb;
	struct fat_super_info *sbi = MSDOS_SB(sb);
	struct buffer_head *bhs[FAT_BUF_PER_CLUSTER];
	int cluster[2];
	int size = nr_slots * (int)sizeof(struct msdos_dir_entry);

	*nr_cluster = (size + (int)sbi->cluster_size - 1) >> sbi->cluster_bits;
	// Rounded up: 20 entries of 32 bytes are 640 bytes, which need 2 clusters of 512 bytes or 1 of
	// 1024.
	if (*nr_cluster < 1 || *nr_cluster > 2)
		return -EINVAL;
	int err = fat_claim_clusters(dir, cluster, *nr_cluster);
	if (err)
		return err;

	int n = 0, copy = 0;
	sector_t start = 0;
	for (int i = 0; i < *nr_cluster && size; i++) {
		start = fat_clus_to_blknr(sbi, cluster[i]);
		sector_t last = start + sbi->sec_per_clus;
		for (sector_t blknr = start; blknr < last && size; blknr++) {
			if (n == FAT_BUF_PER_CLUSTER) {
				err = -EINVAL;
				goto forget;
			}
			bhs[n] = sb_getblk(sb, blknr);
			if (!bhs[n]) {
				err = -ENOMEM;
				goto forget;
			}
			copy = size < (int)sb->s_blocksize ? size : (int)sb->s_blocksize;
			memcpy(bhs[n]->b_data, slots, (size_t)copy);
			memset(bhs[n]->b_data + copy, 0, sb->s_blocksize - (u32)copy);
			slots += copy;
			size -= copy;
			set_buffer_uptodate(bhs[n]);
			mark_buffer_dirty_inode(bhs[n], dir);
			n++;
		}
	}
	{
		// The last block filled ends with the short entry. The extra reference keeps it for the
		// caller, as the helper below releases those in bhs.
		struct buffer_head *last_bh = bhs[n - 1];
		get_bh(last_bh);
		*bh = last_bh;
		*de = (struct msdos_dir_entry *)(last_bh->b_data + copy - (int)sizeof(struct msdos_dir_entry));
		// Blocks used in the last cluster: those filled after its start.
		sector_t used = last_bh->b_blocknr - start + 1;
		// If the last cluster starts at block 200 and the short entry is in block 201, two blocks
		// are used and zeroing starts at 202.
		err = fat_zero_cluster_tail(dir, start, (int)used, bhs, n);
		if (err) {
			brelse(*bh);
			*bh = nullptr;
			fat_free_clusters(dir, cluster[0]);
			return err;
		}
	}
	return cluster[0];
forget:
	for (int i = 0; i < n; i++)
		bforget(bhs[i]);
	fat_free_clusters(dir, cluster[0]);
	return err;
}

// Places the entries in the first free run long enough. Failing that, it uses a free run at the
// directory's very end, if there is one, and puts the rest into new clusters. On success sinfo
// describes the whole run and holds the short entry's buffer, which the caller must release.
int fat_add_entries(struct inode *dir, void *slots_arg, int nr_slots, struct fat_slot_ref *sinfo)
{
	struct superblock *sb = dir->i_sb;
	struct fat_super_info *sbi = MSDOS_SB(sb);
	const u8 *slots = (const u8 *)slots_arg;
	struct buffer_head *bh = nullptr, *prev = nullptr, *bhs[3];
	struct msdos_dir_entry *de = nullptr;
	int free_slots = 0, nr_bhs = 0, err;
	loff_t pos = 0, run_end = -1;

	if (nr_slots < 1 || nr_slots > MSDOS_SLOTS)
		return -EINVAL;
	// Stored now because nr_slots is lowered below by the entries that fit the free run.
	sinfo->nr_slots = nr_slots;

	err = -ENOSPC;
	while (fat_next_dir_entry(dir, &pos, &bh, &de) >= 0) {
		if (pos >= FAT_MAX_DIR_SIZE)
			goto fail;
		loff_t at = pos - (loff_t)sizeof(*de);
		// A run broken by a skipped block is no run.
		if (IS_FREE(de->name) && (free_slots == 0 || at == run_end)) {
			// One reference for each block the run touches: the walk drops its own when it moves
			// on, but the run is filled later.
			if (prev != bh) {
				get_bh(bh);
				bhs[nr_bhs++] = prev = bh;
			}
			free_slots++;
			run_end = pos;
			if (free_slots == nr_slots)
				goto found;
		} else {
			for (int i = 0; i < nr_bhs; i++)
				brelse(bhs[i]);
			prev = nullptr;
			free_slots = nr_bhs = 0;
			// A free entry behind a skipped block starts a new run of one.
			if (IS_FREE(de->name)) {
				get_bh(bh);
				bhs[nr_bhs++] = prev = bh;
				free_slots = 1;
				run_end = pos;
				if (free_slots == nr_slots)
					goto found;
			}
		}
	}
	if (pos >= FAT_MAX_DIR_SIZE)
		goto fail;
	if (dir->i_ino == MSDOS_ROOT_INO) {
		// The FAT12/16 root has a fixed size and cannot grow.
		if (sbi->fat_bits != 32)
			goto fail;
	} else if (MSDOS_I(dir)->i_start == 0) {
		printk(KERN_ERR "FAT: Corrupted directory (i_pos %lld)\n", (long long)MSDOS_I(dir)->i_pos);
		err = -EIO;
		goto fail;
	}
	// A run that does not end at the directory's end cannot be continued
	// by new clusters.
	if (free_slots && run_end != pos) {
		for (int i = 0; i < nr_bhs; i++)
			brelse(bhs[i]);
		free_slots = nr_bhs = 0;
	}

found:
	err = 0;
	// Back to the start of the run, or the directory's end if there is none. Three free entries
	// ending at 512 start at 512 - 96 = 416.
	pos = free_slots ? run_end - (loff_t)free_slots * (loff_t)sizeof(*de) : pos;
	nr_slots -= free_slots;
	if (free_slots) {
		int size = free_slots * (int)sizeof(*de);
		int offset = (int)(pos & (sb->s_blocksize - 1));
		// If the run takes everything, its last buffer holds the short entry and is left for a
		// second step. With a synchronous directory the slots in earlier blocks thus reach the
		// disk first, and an interruption leaves unused slots rather than a short entry with part
		// of its long name.
		int long_bhs = nr_bhs - (nr_slots == 0);
		int i;
		for (i = 0; i < long_bhs; i++) {
			int copy = (int)sb->s_blocksize - offset < size ? (int)sb->s_blocksize - offset : size;
			memcpy(bhs[i]->b_data + offset, slots, (size_t)copy);
			mark_buffer_dirty_inode(bhs[i], dir);
			// Only the first block is entered in the middle.
			offset = 0;
			slots += copy;
			size -= copy;
		}
		if (long_bhs && fat_dirsync(dir))
			err = fat_sync_buffers(bhs, long_bhs);
		if (!err && i < nr_bhs) {
			memcpy(bhs[i]->b_data + offset, slots, (size_t)size);
			mark_buffer_dirty_inode(bhs[i], dir);
			if (fat_dirsync(dir))
				err = sync_dirty_buffer(bhs[i]);
		}
		for (i = 0; i < nr_bhs; i++)
			brelse(bhs[i]);
		nr_bhs = 0;
		if (err)
			goto remove;
		// size is 0 if the loop copied everything, so slots now points at the first entry still to
		// be placed.
		slots += size;
	}

	// If nothing is left, de and bh still stand on the run's last entry, which is the short one.
	if (nr_slots) {
		brelse(bh);
		bh = nullptr;
		// The new clusters must end within the entries a walk reads.
		loff_t round = (loff_t)sbi->cluster_size - 1;
		// Both terms are rounded up to whole clusters: size 4096 with 2048-byte clusters and 3
		// entries left gives 4096 + 2048 = 6144.
		loff_t grown = ((dir->i_size + round) & ~round) +
			       (((loff_t)nr_slots * (loff_t)sizeof(*de) + round) & ~round);
		if (grown > FAT_MAX_DIR_SIZE) {
			err = -ENOSPC;
			goto remove;
		}
		int nr_cluster;
		int cluster = fat_grow_dir(dir, slots, nr_slots, &nr_cluster, &de, &bh);
		if (cluster < 0) {
			err = cluster;
			goto remove;
		}
		// The clusters are filled before they are linked, so the chain does not lead to entries
		// with old content.
		err = fat_chain_append(dir, cluster, nr_cluster);
		if (err) {
			brelse(bh);
			bh = nullptr;
			fat_free_clusters(dir, cluster);
			goto remove;
		}
		if (dir->i_size & (sbi->cluster_size - 1)) {
			fat_fs_error(sb, "Odd directory size");
			dir->i_size = (dir->i_size + sbi->cluster_size - 1) & ~(loff_t)(sbi->cluster_size - 1);
		}
		// fat_map_sector maps a directory's blocks only below i_size, so the new entries become
		// reachable with this step. mmu_private grows by the same amount.
		dir->i_size += (loff_t)nr_cluster << sbi->cluster_bits;
		MSDOS_I(dir)->mmu_private += (s64)nr_cluster << sbi->cluster_bits;
	}
	sinfo->slot_off = pos;
	sinfo->de = de;
	sinfo->bh = bh;
	sinfo->i_pos = fat_entry_pos(sb, bh, de);
	return 0;

// Reached before anything was written; only references have to be dropped.
fail:
	brelse(bh);
	for (int i = 0; i < nr_bhs; i++)
		brelse(bhs[i]);
	return err;
remove:
	brelse(bh);
	// The part already copied into the free run is marked deleted, which makes those entries free
	// again.
	if (free_slots)
		fat_mark_deleted(dir, pos, free_slots);
	return err;
}
EXPORT_SYMBOL(fat_add_entries);

// Positions set through llseek are byte offsets into the entries, which fat_readdir_core checks
// before it walks.
const struct file_operations fat_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.readdir = fat_readdir,
	.unlocked_ioctl = fat_dir_ioctl,
	.fsync = fat_fsync_file,
};

} // extern "C"
