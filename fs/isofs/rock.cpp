// fs/isofs/rock.cpp: the system-use entries of a directory record: POSIX
// attributes, long names, symbolic links, relocated directories and the
// compressed-file entry, with the continuation areas that carry them on.
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/pagemap.h>
#include <orvane/highmem.h>
#include "isofs.h"

namespace {

constexpr u16 SIG(char a, char b) { return (u16)((u8)a | (u16)(u8)b << 8); }

// More continuation areas than this in one walk is a chain that loops.
constexpr unsigned ROCK_MAX_CONTINUATIONS = 32;

// What a step of the walk gives back (errors are negative).
constexpr int ROCK_DONE = 0;  // the area and its continuations are used up
constexpr int ROCK_STOP = 1;  // an entry ended the walk quietly
constexpr int ROCK_ENTRY = 2; // an entry for the caller

// One walk over a record's system-use area and its continuations.
struct rock_state {
	const u8 *chr;
	int len;
	u8 *buffer;
	u32 cont_extent;
	u32 cont_offset;
	u32 cont_size;
	struct inode *inode;
	unsigned cont_loaded;
};

// The bytes an entry of each kind needs before its fields may be read.
int rock_min_len(u16 sig)
{
	switch (sig) {
	case SIG('S', 'P'):
		return 7;
	case SIG('C', 'E'):
		return 28;
	case SIG('E', 'R'):
		return 8;
	case SIG('P', 'X'):
		return 36;
	case SIG('P', 'N'):
		return 20;
	case SIG('T', 'F'):
	case SIG('N', 'M'):
	case SIG('R', 'R'):
		return 5;
	case SIG('S', 'L'):
		return 7;
	case SIG('C', 'L'):
	case SIG('P', 'L'):
		return 12;
	case SIG('R', 'E'):
		return 4;
	case SIG('Z', 'F'):
		return 16;
	default:
		return 4;
	}
}

// extra: bytes skipped beyond the usual start (discs that pad the area).
void rock_setup(struct rock_state *rs, struct iso_directory_record *de, struct inode *inode, int extra)
{
	memset(rs, 0, sizeof(*rs));
	rs->inode = inode;
	int start = 33 + de->name_len;
	if (start & 1)
		start++;
	int len = (int)de->length - start;
	s32 skip = ISOFS_SB(inode->i_sb)->s_rock_offset;
	if (skip != -1) {
		start += skip;
		len -= skip;
	}
	start += extra;
	len -= extra;
	if (len < 0)
		len = 0;
	rs->chr = (const u8 *)de + start;
	rs->len = len;
}

void rock_end(struct rock_state *rs)
{
	kfree(rs->buffer);
	rs->buffer = nullptr;
}

// The area is used up: go on into the pending continuation, if any.
int rock_continue(struct rock_state *rs)
{
	struct superblock *sb = rs->inode->i_sb;
	u32 bs = sb->s_blocksize;

	kfree(rs->buffer);
	rs->buffer = nullptr;
	// A block past the descriptor's volume size would be read off the volume.
	if (rs->cont_offset > bs - 4 || rs->cont_size > bs || rs->cont_offset + rs->cont_size > bs ||
	    (rs->cont_extent && rs->cont_extent >= ISOFS_SB(sb)->s_nzones)) {
		printk(KERN_NOTICE "rock: corrupted directory entry. extent=%d, offset=%d, size=%d\n",
		       (int)rs->cont_extent, (int)rs->cont_offset, (int)rs->cont_size);
		return -EIO;
	}
	if (!rs->cont_extent)
		return ROCK_DONE;
	if (++rs->cont_loaded > ROCK_MAX_CONTINUATIONS) {
		printk(KERN_NOTICE "rock: more than %u continuation areas, extent=%d\n", ROCK_MAX_CONTINUATIONS,
		       (int)rs->cont_extent);
		return -EIO;
	}
	u32 size = rs->cont_size;
	if (size) {
		rs->buffer = (u8 *)kmalloc(size, GFP_KERNEL);
		if (!rs->buffer)
			return -ENOMEM;
		struct buffer_head *bh = sb_bread(sb, rs->cont_extent);
		if (!bh) {
			kfree(rs->buffer);
			rs->buffer = nullptr;
			printk("Unable to read rock-ridge attributes\n");
			return -EIO;
		}
		memcpy(rs->buffer, bh->b_data + rs->cont_offset, size);
		brelse(bh);
	}
	rs->chr = rs->buffer;
	rs->len = (int)size;
	rs->cont_extent = rs->cont_offset = rs->cont_size = 0;
	return ROCK_ENTRY;
}

// The next entry for the caller in *entry; "SP" and "CE" are taken here.
int rock_next(struct rock_state *rs, const u8 **entry)
{
	for (;;) {
		while (rs->len > 2) {
			const u8 *p = rs->chr;
			int elen = p[2];
			if (elen < 3)
				return ROCK_STOP;
			u16 sig = SIG(p[0], p[1]);
			int min = rock_min_len(sig);
			if (rs->len < min) {
				printk(KERN_NOTICE "rock: directory entry would overflow storage\n");
				printk(KERN_NOTICE "rock: sig=0x%02x, size=%d, remaining=%d\n", sig, min, rs->len);
				return -EIO;
			}
			rs->chr += elen;
			rs->len -= elen;
			if (rs->len < 0)
				return ROCK_STOP;
			if (sig == SIG('S', 'P')) {
				if (p[4] != 0xbe || p[5] != 0xef)
					return ROCK_STOP;
				ISOFS_SB(rs->inode->i_sb)->s_rock_offset = p[6];
				continue;
			}
			if (sig == SIG('C', 'E')) {
				rs->cont_extent = isonum_733(p + 4);
				rs->cont_offset = isonum_733(p + 12);
				rs->cont_size = isonum_733(p + 20);
				continue;
			}
			*entry = p;
			return ROCK_ENTRY;
		}
		int ret = rock_continue(rs);
		if (ret != ROCK_ENTRY)
			return ret;
	}
}

// Walks the components of an "SL" entry. Each one is handed to emit as
// (flags, text, length); sep asks for a separator after it. -1: a
// component runs past the entry.
template <typename Emit, typename Sep>
int rock_sl_components(const u8 *p, int elen, Emit emit, Sep sep)
{
	bool link_continues = p[4] & 1;
	int slen = elen - 5;
	const u8 *c = p + 5;
	while (slen > 1) {
		u8 cflags = c[0];
		int clen = c[1];
		if (clen + 2 > slen)
			return -1;
		if (emit(cflags, c + 2, clen) < 0)
			return -1;
		bool root = (cflags & ~1) == 8;
		bool cont = cflags & 1;
		slen -= clen + 2;
		c += clen + 2;
		if (slen < 2) {
			if (!root && link_continues && !cont && sep() < 0)
				return -1;
			break;
		}
		if (!root && !cont && sep() < 0)
			return -1;
	}
	return 0;
}

// The link text's length that an "SL" entry adds to total.
int rock_sl_size(const u8 *p, int elen, int total)
{
	int n = total;
	int ret = rock_sl_components(
		p, elen,
		[&](u8 cflags, const u8 *, int clen) {
			switch (cflags & ~1) {
			case 0:
				n += clen;
				break;
			case 2:
				n += 1;
				break;
			case 4:
				n += 2;
				break;
			case 8:
				n += 1;
				break;
			default:
				printk("Symlink component flag not implemented\n");
			}
			return 0;
		},
		[&]() {
			n++;
			return 0;
		});
	return ret < 0 ? -1 : n;
}

// Appends an "SL" entry's text at rpnt, never past limit: the new end,
// or null when it does not fit or is malformed.
char *rock_sl_text(const u8 *p, int elen, char *rpnt, char *limit)
{
	auto put = [&](const char *s, int n) {
		if (n > limit - rpnt)
			return -1;
		memcpy(rpnt, s, n);
		rpnt += n;
		return 0;
	};
	int ret = rock_sl_components(
		p, elen,
		[&](u8 cflags, const u8 *text, int clen) {
			switch (cflags & ~1) {
			case 0:
				return put((const char *)text, clen);
			case 2:
				return put(".", 1);
			case 4:
				return put("..", 2);
			case 8:
				return put("/", 1);
			default:
				printk("Symlink component flag not implemented (%d)\n", cflags);
				return 0;
			}
		},
		[&]() { return put("/", 1); });
	return ret < 0 ? nullptr : rpnt;
}

// A relocation must name a directory's own "." record, which carries no
// relocation itself: the read it starts then cannot start another.
int rock_check_relocation(struct superblock *sb, u32 block)
{
	struct buffer_head *bh = sb_bread(sb, block);
	if (!bh) {
		printk("Unable to read rock-ridge attributes\n");
		return -EIO;
	}
	const struct iso_directory_record *dot = (const struct iso_directory_record *)bh->b_data;
	bool ok = sb->s_blocksize >= sizeof(*dot) && dot->length >= 34 && dot->name_len == 1 && dot->name[0] == 0 &&
		  (dot->flags & ISOFS_FLAG_DIR);
	brelse(bh);
	if (!ok) {
		printk(KERN_NOTICE "rock: relocated directory at block %u is not a directory\n", block);
		return -EIO;
	}
	return 0;
}

int rock_relocate(struct iso_directory_record *de, struct inode *inode, const u8 *p)
{
	struct superblock *sb = inode->i_sb;
	if (de->flags & ISOFS_FLAG_DIR) {
		printk(KERN_NOTICE "rock: relocation entry in a directory's record, inode %lu\n",
		       (unsigned long)inode->i_ino);
		return -EIO;
	}
	u32 block = isonum_733(p + 4);
	int err = rock_check_relocation(sb, block);
	if (err)
		return err;
	ISOFS_I(inode)->i_first_extent = block;
	struct inode *reloc = isofs_iget(sb, block, 0);
	if (IS_ERR(reloc))
		return (int)PTR_ERR(reloc);
	inode->i_mode = reloc->i_mode;
	inode->i_nlink = reloc->i_nlink;
	inode->i_uid = reloc->i_uid;
	inode->i_gid = reloc->i_gid;
	inode->i_rdev = reloc->i_rdev;
	inode->i_size = reloc->i_size;
	inode->i_blocks = reloc->i_blocks;
	inode->i_atime = reloc->i_atime;
	inode->i_ctime = reloc->i_ctime;
	inode->i_mtime = reloc->i_mtime;
	iput(reloc);
	return 0;
}

bool rock_wanted(struct inode *inode)
{
	struct isofs_super_info *sbi = ISOFS_SB(inode->i_sb);
	return sbi->s_rock != ISOFS_ROCK_OFF && !sbi->s_high_sierra;
}

int rock_inode_walk(struct iso_directory_record *de, struct inode *inode, int extra)
{
	struct rock_state rs;
	int symlink_len = 0;
	int ret;

	rock_setup(&rs, de, inode, extra);
	for (;;) {
		const u8 *p;
		ret = rock_next(&rs, &p);
		if (ret != ROCK_ENTRY)
			break;
		int elen = p[2];
		switch (SIG(p[0], p[1])) {
		case SIG('E', 'R'): {
			ISOFS_SB(inode->i_sb)->s_rock = ISOFS_ROCK_SEEN;
			int n = p[4];
			if (n > elen - 8)
				n = elen - 8;
			printk(KERN_DEBUG "ISO 9660 Extensions: %.*s\n", n, (const char *)p + 8);
			break;
		}
		case SIG('P', 'X'):
			inode->i_mode = (u16)isonum_733(p + 4);
			inode->i_nlink = isonum_733(p + 12);
			inode->i_uid = isonum_733(p + 20);
			inode->i_gid = isonum_733(p + 28);
			break;
		case SIG('P', 'N'): {
			u32 high = isonum_733(p + 4);
			u32 low = isonum_733(p + 12);
			if ((low & ~0xffu) && high == 0)
				inode->i_rdev = MKDEV(low >> 8, low & 0xff);
			else
				inode->i_rdev = MKDEV(high, low);
			break;
		}
		case SIG('T', 'F'): {
			// Dates follow in flag order; only those inside the entry count.
			u8 flags = p[4];
			int at = 5;
			for (int bit = 0; bit < 4; bit++) {
				if (!(flags & (1 << bit)))
					continue;
				if (at + 7 > elen)
					break;
				struct timespec t = {iso_date(p + at, 0), 0};
				at += 7;
				if (bit == 1)
					inode->i_mtime = t;
				else if (bit == 2)
					inode->i_atime = t;
				else
					inode->i_ctime = t;
			}
			break;
		}
		case SIG('S', 'L'):
			symlink_len = rock_sl_size(p, elen, symlink_len);
			if (symlink_len < 0) {
				printk(KERN_NOTICE "rock: symbolic link component overruns its entry, inode %lu\n",
				       (unsigned long)inode->i_ino);
				ret = -EIO;
				goto out;
			}
			inode->i_size = symlink_len;
			break;
		case SIG('R', 'E'):
			printk(KERN_WARNING "Attempt to read inode for relocated directory\n");
			ret = ROCK_STOP;
			goto out;
		case SIG('C', 'L'):
			ret = rock_relocate(de, inode, p);
			if (ret)
				goto out;
			break;
		case SIG('Z', 'F'):
			zisofs_parse_zf(inode, p);
			break;
		}
	}
out:
	rock_end(&rs);
	return ret < 0 ? ret : 0;
}

} // namespace

extern "C" {

int parse_rock_ridge_inode(struct iso_directory_record *de, struct inode *inode)
{
	if (!rock_wanted(inode))
		return 0;
	int ret = rock_inode_walk(de, inode, 0);
	struct isofs_super_info *sbi = ISOFS_SB(inode->i_sb);
	// Some discs put their entries 14 bytes into the area without saying so.
	if (sbi->s_rock_offset == -1 && sbi->s_rock == ISOFS_ROCK_ALLOWED)
		ret = rock_inode_walk(de, inode, 14);
	return ret;
}

int get_rock_ridge_filename(struct iso_directory_record *de, char *retname, struct inode *inode)
{
	struct rock_state rs;
	int retnamlen = 0;
	bool truncate = false;
	int ret;

	*retname = 0;
	if (!rock_wanted(inode))
		return 0;
	rock_setup(&rs, de, inode, 0);
	for (;;) {
		const u8 *p;
		int step = rock_next(&rs, &p);
		if (step != ROCK_ENTRY) {
			ret = step == ROCK_DONE ? retnamlen : step == ROCK_STOP ? 0 : step;
			break;
		}
		int elen = p[2];
		u16 sig = SIG(p[0], p[1]);
		if (sig == SIG('R', 'R')) {
			if (!(p[4] & 8)) {
				ret = 0;
				break;
			}
		} else if (sig == SIG('N', 'M')) {
			if (truncate || elen < 5)
				continue;
			u8 flags = p[4];
			if (flags & 6)
				continue;
			if (flags & ~1) {
				printk("Unsupported NM flag settings (%d)\n", flags);
				continue;
			}
			int n = elen - 5;
			if (retnamlen + n >= 254) {
				truncate = true;
				continue;
			}
			memcpy(retname + retnamlen, p + 5, n);
			retnamlen += n;
			retname[retnamlen] = 0;
		} else if (sig == SIG('R', 'E')) {
			ret = -1;
			break;
		}
	}
	rock_end(&rs);
	return ret;
}

// The text of a Rock Ridge symbolic link, from its own record's entries.
static int rock_ridge_symlink_readpage(struct file *, struct page *page)
{
	struct inode *inode = page->mapping->host;
	struct superblock *sb = inode->i_sb;
	struct isofs_inode *ei = ISOFS_I(inode);
	char *link = (char *)kmap(page);
	char *rpnt = link;
	char *limit = link + PAGE_SIZE - 1; // room for the NUL
	struct buffer_head *bh = nullptr;
	struct rock_state rs;
	bool walked = false;

	if (!rock_wanted(inode))
		goto fail;
	bh = sb_bread(sb, ei->i_iget5_block);
	if (!bh) {
		printk("unable to read i-node block");
		goto fail;
	}
	{
		u32 offset = ei->i_iget5_offset;
		auto *de = (struct iso_directory_record *)(bh->b_data + offset);
		if (offset + sizeof(*de) > sb->s_blocksize || offset + de->length > sb->s_blocksize) {
			printk("symlink spans iso9660 blocks\n");
			goto fail;
		}
		if (de->length < 33 + de->name_len)
			goto fail;
		rock_setup(&rs, de, inode, 0);
		walked = true;
		for (;;) {
			const u8 *p;
			int step = rock_next(&rs, &p);
			if (step == ROCK_DONE)
				break;
			if (step != ROCK_ENTRY)
				goto fail;
			u16 sig = SIG(p[0], p[1]);
			if (sig == SIG('R', 'R')) {
				if (!(p[4] & 4))
					goto fail;
			} else if (sig == SIG('S', 'L')) {
				rpnt = rock_sl_text(p, p[2], rpnt, limit);
				if (!rpnt)
					goto fail;
			}
		}
		rock_end(&rs);
		walked = false;
	}
	if (rpnt == link)
		goto fail;
	brelse(bh);
	*rpnt = 0;
	SetPageUptodate(page);
	kunmap(page);
	unlock_page(page);
	return 0;

fail:
	if (walked)
		rock_end(&rs);
	brelse(bh);
	SetPageError(page);
	kunmap(page);
	unlock_page(page);
	return -EIO;
}

constinit const struct address_space_ops isofs_symlink_aops = {
	.readpage = rock_ridge_symlink_readpage,
};

} // extern "C"
