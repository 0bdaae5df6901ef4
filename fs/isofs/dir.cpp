// fs/isofs/dir.cpp: the walk over a directory's records, the name forms of
// a record and the directory listing.
#include "isofs.h"
#include <orvane/abi/dirent.h>
#include <orvane/libfs.h>
#include <orvane/mm.h>
#include <orvane/printk.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/errno.h>

extern "C" {

// The flags byte sits one byte earlier in High Sierra records.
static inline u8 isofs_flags(struct iso_directory_record *de, struct superblock *sb)
{
	// Byte 25 holds the flags in an ISO 9660 record, byte 24 in a High Sierra one.
	return ((const u8 *)de)[25 - ISOFS_SB(sb)->s_high_sierra];
}

// Writes the lower-case name to newn without a terminating zero and returns its length.
// "README.TXT;1" becomes "readme.txt" and "README.;1" becomes "readme", while "FOO.TXT;2" keeps
// its version as "foo.txt.2".
int isofs_name_translate(struct iso_directory_record *de, char *newn, struct inode *)
{
	const u8 *id = de->name;
	int n = de->name_len;
	int i;

	for (i = 0; i < n && id[i]; i++) {
		char c = (char)id[i];
		// The version ";1" (with the dot a name without extension keeps)
		// ends the name; other separators become dots.
		if (c == ';' && i == n - 2 && id[i + 1] == '1')
			break;
		if (c == '.' && i == n - 3 && id[i + 1] == ';' && id[i + 2] == '1')
			break;
		if (c >= 'A' && c <= 'Z')
			c = (char)(c + ('a' - 'A'));
		else if (c == ';' || c == '/')
			c = '.';
		newn[i] = c;
	}
	return i;
}

// Starts from the translated name and alters it only if the record carries an Acorn area. The
// buffer needs five bytes beyond the translated name: a comma, three hex digits and the zero
// snprintf adds.
int get_acorn_filename(struct iso_directory_record *de, char *retname, struct inode *inode)
{
	int len = isofs_name_translate(de, retname, inode);
	if (len <= 0)
		return len;
	// The system-use area starts after the 33 fixed bytes and the identifier, padded to an even
	// offset: a 10-byte name ends at 43, so the area begins at 44.
	int start = 33 + de->name_len;
	if (start & 1)
		start++;
	// Acorn attributes are a 32-byte system-use area of their own.
	if (de->length - start != 32)
		return len;
	const u8 *a = (const u8 *)de + start;
	if (memcmp(a, "ARCHIMEDES", 10) != 0)
		return len;
	if ((a[19] & 1) && retname[0] == '_')
		retname[0] = '!';
	// The low 12 bits of the type span two bytes: a[12] = 0xff and a[11] = 0xb9 append ",fb9".
	// Directories get no suffix.
	if (!(de->flags & ISOFS_FLAG_DIR) && a[13] == 0xff && (a[12] & 0xf0) == 0xf0) {
		retname[len] = ',';
		snprintf(retname + len + 1, 4, "%3.3x", ((a[12] & 0xf) << 8) | a[11]);
		len += 4;
	}
	return len;
}

void isofs_dir_walk_end(struct isofs_dir_walk *w)
{
	brelse(w->bh);
	w->bh = nullptr;
}

// Finds the record at w->pos: 1 with the record, 0 at the end or at a block that can't be read,
// negative for a corrupt one. The position stays on the record, so the caller adds its length
// before the next call. The record lives in the held buffer or in tmpde and must not be used after
// that call or after isofs_dir_walk_end.
int isofs_dir_record(struct isofs_dir_walk *w, struct iso_directory_record **dep, unsigned long *block,
		     unsigned long *offset)
{
	struct inode *dir = w->dir;
	unsigned bits = dir->i_blkbits;
	unsigned long bufsize = 1ul << bits;

	while (w->pos < dir->i_size) {
		unsigned long index = (unsigned long)(w->pos >> bits);
		unsigned long off = (unsigned long)w->pos & (bufsize - 1);
		if (w->bh && w->bh_index != index)
			isofs_dir_walk_end(w);
		if (!w->bh) {
			w->bh = isofs_bread(dir, index);
			if (!w->bh)
				return 0;
			w->bh_index = index;
		}
		u8 *p = (u8 *)w->bh->b_data + off;
		unsigned len = p[0];
		if (!len) {
			// Nothing more in this 2048-byte sector.
			w->pos = (w->pos + ISOFS_BLOCK_SIZE) & ~(loff_t)(ISOFS_BLOCK_SIZE - 1);
			continue;
		}
		*block = (unsigned long)w->bh->b_blocknr;
		*offset = off;
		struct iso_directory_record *de = (struct iso_directory_record *)p;
		if (off + len > bufsize) {
			// The rest is at the start of the next block.
			unsigned head = (unsigned)(bufsize - off);
			// A record of 60 bytes at offset 2000 of a 2048-byte block has 48 bytes here and 12 in
			// the next. The block and offset handed out were set before this and still name the
			// record's first byte.
			memcpy(w->tmpde, p, head);
			isofs_dir_walk_end(w);
			w->bh = isofs_bread(dir, index + 1);
			if (!w->bh)
				return 0;
			w->bh_index = index + 1;
			memcpy((u8 *)w->tmpde + head, w->bh->b_data, len - head);
			de = w->tmpde;
		}
		// The length byte alone decides what may be read of the record.
		if (len < 33 || len < 33u + de->name_len) {
			printk(KERN_NOTICE "iso9660: Corrupted directory entry in block %lu of inode %lu\n", index,
			       (unsigned long)dir->i_ino);
			return -EIO;
		}
		*dep = de;
		return 1;
	}
	return 0;
}

// Chooses the name by priority: Rock Ridge, Joliet, then the mapping option. A Rock Ridge result
// of 0 means no such name and falls through. With the mapping off, *name points into the record
// itself, so it is valid no longer than the record.
int isofs_record_name(struct iso_directory_record *de, struct inode *dir, char *tmpname, const char **name)
{
	struct isofs_super_info *sbi = ISOFS_SB(dir->i_sb);
	int len;

	*name = tmpname;
	if (sbi->s_rock) {
		len = get_rock_ridge_filename(de, tmpname, dir);
		if (len)
			return len; // -1: a relocated directory's placeholder
	}
	if (sbi->s_joliet_level)
		return get_joliet_filename(de, (unsigned char *)tmpname, dir);
	if (sbi->s_mapping == 'a')
		return get_acorn_filename(de, tmpname, dir);
	if (sbi->s_mapping == 'n')
		return isofs_name_translate(de, tmpname, dir);
	*name = (const char *)de->name;
	return de->name_len;
}

// Directories are keyed by the start of their own extent, so the entry in the parent, the "."
// record and the ".." of a child all lead to one inode. Files keep the record position passed in.
void isofs_record_key(struct iso_directory_record *de, unsigned long *block, unsigned long *offset)
{
	if (de->flags & ISOFS_FLAG_DIR) {
		*block = isonum_733(de->extent) + isonum_711(&de->ext_attr_length);
		*offset = 0;
	}
}

static u64 isofs_parent_ino(struct dentry *dentry)
{
	// The lock keeps d_parent from changing between the two reads.
	spin_lock(&dentry->d_lock);
	u64 ino = dentry->d_parent->d_inode->i_ino;
	spin_unlock(&dentry->d_lock);
	return ino;
}

static int isofs_readdir(struct file *filp, void *dirent, dir_fill_t filldir)
{
	struct inode *inode = filp->f_path.dentry->d_inode;
	struct superblock *sb = inode->i_sb;
	struct isofs_super_info *sbi = ISOFS_SB(sb);
	unsigned long page = __get_free_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	char *tmpname = (char *)page;
	// One page serves both buffers: names are built at its start, and records crossing a block are
	// joined ISOFS_NAME_ROOM bytes in.
	struct isofs_dir_walk w = {inode, nullptr, 0, filp->f_pos,
				   (struct iso_directory_record *)(tmpname + ISOFS_NAME_ROOM)};
	bool first = true;
	u64 ino = 0;
	loff_t start = w.pos;
	int err = 0;

	for (;;) {
		struct iso_directory_record *de;
		unsigned long block, offset;
		int r = isofs_dir_record(&w, &de, &block, &offset);
		if (r <= 0) {
			err = r;
			break;
		}
		u8 flags = isofs_flags(de, sb);
		// For a file of several extents, the number and the restart position come from the first
		// record, while the name is taken from the last.
		if (first) {
			start = w.pos;
			isofs_record_key(de, &block, &offset);
			ino = isofs_get_ino(block, offset, inode->i_blkbits);
		}
		// A file's earlier extents are listed once, as its last one.
		if (flags & ISOFS_FLAG_MULTI) {
			first = false;
			w.pos += de->length;
			continue;
		}
		first = true;
		bool emit = true;
		const char *name = nullptr;
		int len = 0;
		unsigned type = DT_UNKNOWN;
		u64 eino = ino;
		if (de->name_len == 1 && de->name[0] == 0) {
			name = ".";
			len = 1;
			type = DT_DIR;
			eino = inode->i_ino;
		} else if (de->name_len == 1 && de->name[0] == 1) {
			name = "..";
			len = 2;
			type = DT_DIR;
			eino = isofs_parent_ino(filp->f_path.dentry);
		} else if ((sbi->s_hide && (flags & ISOFS_FLAG_HIDDEN)) ||
			   (!sbi->s_showassoc && (flags & ISOFS_FLAG_ASSOC))) {
			emit = false;
		} else {
			len = isofs_record_name(de, inode, tmpname, &name);
			emit = len > 0;
		}
		// A refused entry is offered again from its first extent.
		if (emit && filldir(dirent, name, len, start, eino, type)) {
			// Going back to the last record instead would, on the next call, treat it as a new
			// file and give it another inode number.
			w.pos = start;
			break;
		}
		w.pos += de->length;
	}
	filp->f_pos = w.pos;
	isofs_dir_walk_end(&w);
	free_page(page);
	return err;
}

constinit const struct file_operations isofs_dir_operations = {
	.read = generic_read_dir,
	.readdir = isofs_readdir,
};

constinit const struct inode_operations isofs_dir_inode_operations = {
	.lookup = isofs_lookup,
};

}
