// fs/fat/namei_vfat.cpp: the "vfat" type: names of up to 255 characters
// kept in long-name slots in front of a generated 8.3 alias, the name-cache
// rules for them, and the directory operations built on dir.cpp.
#include "fat.h"
#include <orvane/buffer_head.h>
#include <orvane/dcache.h>
#include <orvane/namei.h>
#include <orvane/jiffies.h>
#include <orvane/writeback.h>
#include <orvane/string.h>
#include <orvane/slab.h>
#include <orvane/time.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

// ---- names in the cache ----

// Trailing dots are not part of a name.
static unsigned int vfat_striptail_len(const unsigned char *name, unsigned int len)
{
	// Stops at zero length, so a name made of dots alone comes out empty; vfat_add_name and
	// vfat_find answer -ENOENT for that. "notes..." becomes "notes".
	while (len && name[len - 1] == '.')
		len--;
	return len;
}

// Lower case of one byte. A character set without a table, or a table entry of 0, leaves the byte
// as it is, so such bytes match by exact value.
static inline unsigned char vfat_fold(const struct nls_charset *t, unsigned char c)
{
	unsigned char l = t->lower_map ? t->lower_map[c] : 0;
	return l ? l : c;
}

// Pairs with vfat_cmp for case-sensitive mounts: the bytes count as given, but "a." and "a" still
// share a hash.
static int vfat_hash(struct dentry *dir, struct hashed_name *q)
{
	q->hash = dentry_name_hash(q->name, vfat_striptail_len(q->name, q->len));
	return 0;
}

// Must agree with vfat_cmpi: names that compare equal need equal hashes, or the cache would search
// the wrong chain. Both strip trailing dots and fold through nls_io. With a table mapping 'A' to
// 'a', the names "A", "a" and "a." all give (0 + (97 << 4) + (97 >> 4)) * 11 = 17138.
static int vfat_hashi(struct dentry *dir, struct hashed_name *q)
{
	const struct nls_charset *t = MSDOS_SB(dir->d_sb)->nls_io;
	unsigned int len = vfat_striptail_len(q->name, q->len);
	u32 hash = 0;
	for (unsigned int i = 0; i < len; i++) {
		u32 c = vfat_fold(t, q->name[i]);
		hash = (hash + (c << 4) + (c >> 4)) * 11;
	}
	q->hash = hash;
	return 0;
}

// Returns 0 for a match and 1 for a difference. The lengths are compared after stripping, so
// memcmp stays within both names.
static int vfat_cmp(struct dentry *dir, struct hashed_name *a, struct hashed_name *b)
{
	unsigned int alen = vfat_striptail_len(a->name, a->len);
	unsigned int blen = vfat_striptail_len(b->name, b->len);
	if (alen != blen)
		return 1;
	return memcmp(a->name, b->name, alen) ? 1 : 0;
}

static int vfat_cmpi(struct dentry *dir, struct hashed_name *a, struct hashed_name *b)
{
	const struct nls_charset *t = MSDOS_SB(dir->d_sb)->nls_io;
	unsigned int alen = vfat_striptail_len(a->name, a->len);
	unsigned int blen = vfat_striptail_len(b->name, b->len);
	if (alen != blen)
		return 1;
	for (unsigned int i = 0; i < alen; i++)
		if (vfat_fold(t, a->name[i]) != vfat_fold(t, b->name[i]))
			return 1;
	return 0;
}

// A negative entry holds while its directory has not changed since.
static int vfat_revalidate_version(struct dentry *dentry)
{
	if (dentry->d_inode)
		return 1;
	// d_time keeps the low 32 bits of the directory's i_version, hence the cast. Adding a name
	// raises i_version, so negative entries recorded earlier fail here and are looked up again.
	return dentry->d_time == (u32)dentry->d_parent->d_inode->i_version;
}

static int vfat_revalidate(struct dentry *dentry, struct lookup_data *ld) { return vfat_revalidate_version(dentry); }

// A negative entry must not stand in for a name about to be created: the
// new name has to be stored in the case the caller gave, not the cached one.
static int vfat_revalidate_ci(struct dentry *dentry, struct lookup_data *ld)
{
	if (dentry->d_inode)
		return 1;
	// Without lookup data there is no telling whether the name is about to be created, so the
	// negative entry is refused.
	if (!ld)
		return 0;
	// The create and rename-target flags count when neither WALK_CONTINUE nor WALK_PARENT is set.
	// In the other cases the version test decides.
	if (!(ld->walk_flags & (WALK_CONTINUE | WALK_PARENT)) &&
	    (ld->walk_flags & (WALK_CREATE | WALK_RENAME_TARGET)))
		return 0;
	return vfat_revalidate_version(dentry);
}

// vfat_fill_super puts one of these two tables on the root, and vfat_lookup_op copies it from
// there. Hash and compare must be swapped together, since they have to agree on case.
static constinit const struct dentry_ops vfat_ci_dentry_ops = {
	.d_revalidate = vfat_revalidate_ci,
	.d_hash = vfat_hashi,
	.d_compare = vfat_cmpi,
};

static constinit const struct dentry_ops vfat_dentry_ops = {
	.d_revalidate = vfat_revalidate,
	.d_hash = vfat_hash,
	.d_compare = vfat_cmp,
};

// ---- short names ----

struct vfat_part_info {
	// Both case flags start true and are cleared by the first letter that contradicts them, so a
	// part without letters, such as "123", keeps both.
	bool lower; // every letter lower case
	bool upper; // every letter upper case
	bool valid; // kept as given, nothing dropped or replaced
};

static bool vfat_skip_unit(u16 w) { return w == '.' || w == ' '; }

static bool vfat_replace_unit(u16 w)
{
	return w == '[' || w == ']' || w == ';' || w == ',' || w == '+' || w == '=';
}

// One unit in the code page: its bytes in buf, their count (0: dropped).
static int vfat_short_char(struct nls_charset *nls, unsigned char *buf, int size, u16 w, struct vfat_part_info *info)
{
	// Dots and spaces are dropped from an 8.3 part. Clearing valid then keeps the result from
	// passing as an exact copy of the name.
	if (vfat_skip_unit(w)) {
		info->valid = false;
		return 0;
	}
	if (vfat_replace_unit(w)) {
		info->valid = false;
		buf[0] = '_';
		return 1;
	}
	int len = nls->uni2char(w, buf, size);
	if (len <= 0) {
		info->valid = false;
		buf[0] = '_';
		return 1;
	}
	// A character of several bytes is kept without case mapping. Clearing both flags stops the
	// part from being recorded as all lower or all upper case.
	if (len > 1) {
		info->lower = info->upper = false;
		return len;
	}
	unsigned char orig = buf[0];
	if (orig >= 0x7f)
		info->lower = info->upper = false;
	unsigned char up = nls->upper_map ? nls->upper_map[orig] : 0;
	if (up)
		buf[0] = up;
	bool letter = (buf[0] >= 'A' && buf[0] <= 'Z') || (buf[0] >= 'a' && buf[0] <= 'z');
	if (letter) {
		// buf[0] is already upper-cased here: a letter that did not change was upper case, one
		// that changed was lower case. "Ab" clears both flags, 'A' the lower one and 'b' the upper
		// one.
		if (buf[0] == orig)
			info->lower = false;
		else
			info->upper = false;
	}
	return 1;
}

// Is an entry of this 11-byte short name in the directory?
static bool vfat_short_in_use(struct inode *dir, const unsigned char *name)
{
	struct fat_slot_ref sinfo;
	// fat_scan returns 0 when it finds the entry, and its buffer is then ours to release.
	if (fat_scan(dir, name, &sinfo))
		return false;
	brelse(sinfo.bh);
	return true;
}

static const char vfat_hex_digits[] = "0123456789ABCDEF";

// Returns 1 when the alias alone can stand for the name, 0 when long-name slots must go with it,
// or a negative error. name_res receives 11 bytes padded with spaces; lcase is nonzero only
// together with 1. An exact fit is tried first, then the plain cut name under nonumtail, then
// "~N", then hex digits.
int vfat_make_short_name(struct inode *dir, struct nls_charset *nls, const u16 *uname, int ulen,
			 unsigned char *name_res, unsigned char *lcase)
{
	struct fat_mount_opts *opts = &MSDOS_SB(dir->i_sb)->options;
	struct vfat_part_info base_info = {true, true, true};
	struct vfat_part_info ext_info = {true, true, true};
	unsigned char base[9], ext[4], buf[NLS_MAX_CHARSET_SIZE];
	bool exact = true;

	*lcase = 0;
	// The extension follows the last dot, unless that dot ends the name
	// or only dots and spaces come before it.
	int base_end = ulen, ext_start = -1;
	// "archive.tar.gz" splits at index 11, giving the base "archive.tar" and the extension "gz".
	// In ".profile" nothing but the dot itself precedes the rest, so there is no extension and the
	// base becomes "PROFILE".
	for (int i = ulen - 1; i >= 0; i--) {
		if (uname[i] != '.')
			continue;
		if (i != ulen - 1) {
			int j = 0;
			while (j < i && vfat_skip_unit(uname[j]))
				j++;
			if (j != i) {
				base_end = i;
				ext_start = i + 1;
			}
		}
		break;
	}

	// Where a numeric tail may cut the base without splitting a character.
	int tail6 = 6, tail2 = 2, baselen = 0;
	for (int i = 0; i < base_end; i++) {
		int chl = vfat_short_char(nls, buf, (int)sizeof(buf), uname[i], &base_info);
		if (!chl)
			continue;
		// Remembers where a character straddling the cut begins. One single-byte character
		// followed by double-byte ones gives lengths 1, 3, 5, 7, so tail2 becomes 1 and tail6
		// becomes 5.
		if (baselen < 2 && baselen + chl > 2)
			tail2 = baselen;
		if (baselen < 6 && baselen + chl > 6)
			tail6 = baselen;
		int chi = 0;
		while (chi < chl && baselen < 8)
			base[baselen++] = buf[chi++];
		if (baselen >= 8) {
			// The base is full: units left over, or bytes left of this character, mean the alias
			// no longer spells the whole name.
			if (chi < chl || i < base_end - 1)
				exact = false;
			break;
		}
	}
	// Every unit of the base was a dot or a space, so there is nothing to build an alias from.
	if (baselen == 0)
		return -EINVAL;

	int extlen = 0;
	if (ext_start >= 0) {
		for (int i = ext_start; i < ulen; i++) {
			if (extlen >= 3) {
				exact = false;
				break;
			}
			int chl = vfat_short_char(nls, buf, (int)sizeof(buf), uname[i], &ext_info);
			if (!chl)
				continue;
			// A character that does not fit whole is left out, so the extension never ends in half
			// of one.
			if (extlen + chl > 3) {
				exact = false;
				break;
			}
			for (int chi = 0; chi < chl; chi++)
				ext[extlen++] = buf[chi];
		}
	}

	memset(name_res, ' ', MSDOS_NAME);
	memcpy(name_res, base, (size_t)baselen);
	memcpy(name_res + 8, ext, (size_t)extlen);
	// 0xe5 in the first byte would read as a deleted entry.
	if (name_res[0] == DELETED_FLAG)
		name_res[0] = 0x05;

	// The alias equals the name apart from case. If it is taken, a numeric tail would not help,
	// because the name itself clashes.
	if (exact && base_info.valid && ext_info.valid) {
		if (vfat_short_in_use(dir, name_res))
			return -EEXIST;
		// "README.TXT" gives 1 and needs no slots; "readme.txt" gives 0, so that the slots can
		// keep its case.
		if (opts->shortname & VFAT_SFN_CREATE_WIN95)
			return base_info.upper && ext_info.upper;
		if (opts->shortname & VFAT_SFN_CREATE_WINNT) {
			// Each part must be of a single case. "readme.TXT" returns 1 with CASE_LOWER_BASE set,
			// while "ReadMe.txt" falls through to 0 and gets slots. A part without letters sets no
			// bit.
			if ((base_info.upper || base_info.lower) && (ext_info.upper || ext_info.lower)) {
				if (!base_info.upper && base_info.lower)
					*lcase |= CASE_LOWER_BASE;
				if (!ext_info.upper && ext_info.lower)
					*lcase |= CASE_LOWER_EXT;
				return 1;
			}
		}
		return 0;
	}

	if (!opts->numtail && !vfat_short_in_use(dir, name_res))
		return 0;

	// "~1" to "~9" after a base of at most 6 bytes.
	if (baselen > 6) {
		// Makes room for the two-byte tail: "archive.tar.gz" gives the base "ARCHIVET", cut to
		// "ARCHIV~1" with extension "GZ". When tail6 is 5 the tail ends at index 6, so the old
		// eighth byte must be blanked.
		baselen = tail6;
		name_res[7] = ' ';
	}
	name_res[baselen] = '~';
	for (int i = 1; i < 10; i++) {
		name_res[baselen + 1] = (unsigned char)('0' + i);
		if (!vfat_short_in_use(dir, name_res))
			return 0;
	}

	// Then a 2-byte base, four hex digits from the tick count and "~N".
	u32 ticks = jiffies;
	// With ticks 0x0002ABCD, v is 0xABCD and d is 2, so a base "LO" gives "LOABCD~3"; if that is
	// taken, the next try is "LOABC2~3". d stays within 0 to 7, so the last digit is '1' to '8'.
	u32 v = ticks & 0xffff;
	unsigned int d = (ticks >> 16) & 7;
	if (baselen > 2) {
		baselen = tail2;
		name_res[7] = ' ';
	}
	name_res[baselen + 4] = '~';
	name_res[baselen + 5] = (unsigned char)('1' + d);
	// Steps of 11 visit all 65536 values before repeating. A directory
	// holds at most 65536 entries, so one is always free; the bound only
	// keeps the loop finite should that limit ever change.
	for (u32 tries = 0; tries < 0x10000; tries++) {
		for (int k = 0; k < 4; k++)
			name_res[baselen + k] = (unsigned char)vfat_hex_digits[(v >> (12 - 4 * k)) & 0xf];
		if (!vfat_short_in_use(dir, name_res))
			return 0;
		v = (v - 11) & 0xffff;
	}
	return -EEXIST;
}

// ---- long names ----

static int vfat_hex_value(unsigned char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// The name as UTF-16 units in out (room for cap units); *outlen is the
// count without padding, *padded the count with it.
static int vfat_to_units(struct fat_super_info *sbi, const unsigned char *name, int len, u16 *out, int *outlen,
			 int *padded)
{
	int n;
	if (sbi->options.utf8) {
		n = utf8s_to_utf16s(name, len, out);
		if (n < 0)
			return -EINVAL;
		if (n > FAT_LFN_LEN)
			return -ENAMETOOLONG;
	} else {
		struct nls_charset *nls = sbi->nls_io;
		int i = 0;
		n = 0;
		while (i < len && n <= FAT_LFN_LEN) {
			// With uni_xlate a colon starts an escape of four hex digits for one unit: ":20ac"
			// becomes 0x20ac. A short or malformed escape fails the whole name.
			if (sbi->options.uni_xlate && name[i] == ':') {
				if (len - i < 5)
					return -EINVAL;
				u16 w = 0;
				for (int k = 1; k <= 4; k++) {
					int h = vfat_hex_value(name[i + k]);
					if (h < 0)
						return -EINVAL;
					w = (u16)(w << 4 | h);
				}
				out[n++] = w;
				i += 5;
				continue;
			}
			int used = nls->char2uni(name + i, len - i, &out[n]);
			if (used <= 0)
				return -EINVAL;
			i += used;
			n++;
		}
		if (i < len)
			return -ENAMETOOLONG;
	}
	*outlen = n;
	// Slots hold 13 units each. Ten units get a 0 and two 0xffff, making 13; a name of exactly 13
	// units gets neither terminator nor filler.
	if (n % 13) {
		out[n++] = 0;
		while (n % 13)
			out[n++] = 0xffff;
	}
	*padded = n;
	return 0;
}

static bool vfat_bad_unit(u16 w)
{
	return w < 0x20 || w == '*' || w == '?' || w == '<' || w == '>' || w == '|' || w == '"' || w == ':' ||
	       w == '/' || w == '\\';
}

static void vfat_put_units(u8 *dst, const u16 *src, int n)
{
	for (int i = 0; i < n; i++) {
		dst[2 * i] = (u8)src[i];
		dst[2 * i + 1] = (u8)(src[i] >> 8);
	}
}

// Fills slots in on-disk order, the long-name pieces first and the real entry last, without
// writing to the directory. The caller provides room for all of them. *nr_slots stays 0 on
// failure.
int vfat_build_slots(struct inode *dir, const unsigned char *name, int len, int is_dir, int cluster,
		     struct timespec *ts, struct msdos_dir_slot *slots, int *nr_slots)
{
	struct fat_super_info *sbi = MSDOS_SB(dir->i_sb);
	unsigned char msdos_name[MSDOS_NAME], lcase;
	int ulen, padded, err;

	*nr_slots = 0;
	// utf8s_to_utf16s has no output bound, but each unit it writes takes
	// at least one input byte: a unit per byte cannot overflow.
	int cap = len > FAT_MAX_UNI_CHARS ? len : FAT_MAX_UNI_CHARS;
	u16 *uname = (u16 *)kmalloc((size_t)cap * sizeof(u16), GFP_NOFS);
	if (!uname)
		return -ENOMEM;
	err = vfat_to_units(sbi, name, len, uname, &ulen, &padded);
	if (err)
		goto out;
	if (ulen == 0) {
		err = -EINVAL;
		goto out;
	}
	// The check runs on converted units, so it also covers characters made by an escape: ":002f"
	// yields '/' and is refused, and ":0000" cannot plant an early terminator.
	for (int i = 0; i < ulen; i++) {
		if (vfat_bad_unit(uname[i])) {
			err = -EINVAL;
			goto out;
		}
	}
	if (uname[ulen - 1] == ' ') {
		err = -EINVAL;
		goto out;
	}

	// The alias is built in the disk code page nls_disk, whereas the caller's name was read
	// through nls_io or as UTF-8.
	err = vfat_make_short_name(dir, sbi->nls_disk, uname, ulen, msdos_name, &lcase);
	if (err < 0)
		goto out;
	{
		// The inner block is needed because C++ forbids the gotos above to jump past an
		// initialization into its scope.
		int n = 0;
		if (err == 0) {
			int count = padded / 13;
			u8 csum = fat_checksum(msdos_name);
			// The last piece of the name comes first. For 20 units, padded to 26, slots[0] has id
			// 2 with LFN_LAST_SLOT and holds units 13 to 25, slots[1] has id 1, and the real entry
			// is slots[2].
			for (int k = count; k >= 1; k--, n++) {
				struct msdos_dir_slot *ps = &slots[n];
				const u16 *u = &uname[13 * (k - 1)];
				memset(ps, 0, sizeof(*ps));
				ps->id = (u8)(k == count ? k | LFN_LAST_SLOT : k);
				ps->attr = ATTR_EXT;
				// Each piece carries the checksum of the alias, which ties it to the entry that
				// follows.
				ps->alias_checksum = csum;
				vfat_put_units(ps->name0_4, u, 5);
				vfat_put_units(ps->name5_10, u + 5, 6);
				vfat_put_units(ps->name11_12, u + 11, 2);
			}
		}
		struct msdos_dir_entry *de = (struct msdos_dir_entry *)&slots[n];
		memset(de, 0, sizeof(*de));
		memcpy(de->name, msdos_name, MSDOS_NAME);
		de->attr = is_dir ? ATTR_DIR : ATTR_ARCH;
		de->lcase = lcase;
		fat_time_unix2fat(sbi, ts, &de->time, &de->date, &de->ctime_cs);
		de->ctime = de->time;
		de->cdate = de->adate = de->date;
		fat_set_start(de, cluster);
		de->size = 0;
		*nr_slots = n + 1;
		err = 0;
	}
out:
	kfree(uname);
	return err;
}


static struct timespec vfat_now(void)
{
	struct timespec ts = {};
	ts.tv_sec = get_seconds();
	return ts;
}

// Builds the slots in memory and hands them to fat_add_entries in one call. On success sinfo
// describes the new entry and the caller must release its buffer. The directory's times change
// only after the entry is in.
int vfat_add_name(struct inode *dir, const struct hashed_name *qname, int is_dir, int cluster, struct timespec *ts,
		  struct fat_slot_ref *sinfo)
{
	unsigned int len = vfat_striptail_len(qname->name, qname->len);
	if (len == 0)
		return -ENOENT;
	struct msdos_dir_slot *slots =
		(struct msdos_dir_slot *)kmalloc(MSDOS_SLOTS * sizeof(struct msdos_dir_slot), GFP_NOFS);
	if (!slots)
		return -ENOMEM;
	int nr_slots;
	int err = vfat_build_slots(dir, qname->name, (int)len, is_dir, cluster, ts, slots, &nr_slots);
	if (!err)
		err = fat_add_entries(dir, slots, nr_slots, sinfo);
	kfree(slots);
	if (err)
		return err;
	dir->i_ctime = dir->i_mtime = dir->i_atime = *ts;
	if (fat_dirsync(dir))
		(void)fat_sync_inode(dir);
	else
		mark_inode_dirty(dir);
	return 0;
}

// ---- directory operations ----

static int vfat_find(struct inode *dir, const struct hashed_name *qname, struct fat_slot_ref *sinfo)
{
	unsigned int len = vfat_striptail_len(qname->name, qname->len);
	if (len == 0)
		return -ENOENT;
	return fat_search_long(dir, qname->name, (int)len, sinfo);
}

// A missing name is not an error here: inode stays null and the dentry is spliced in as a negative
// entry. Other errors are passed on.
struct dentry *vfat_lookup_op(struct inode *dir, struct dentry *dentry, struct lookup_data *ld)
{
	struct superblock *sb = dir->i_sb;
	struct fat_slot_ref sinfo;
	struct inode *inode = nullptr;

	lock_super(sb);
	int err = vfat_find(dir, &dentry->d_name, &sinfo);
	if (err && err != -ENOENT) {
		unlock_super(sb);
		return (struct dentry *)ERR_PTR(err);
	}
	if (!err) {
		inode = fat_build_inode(sb, sinfo.de, sinfo.i_pos);
		// The buffer is released after the inode is built, because sinfo.de points into it.
		brelse(sinfo.bh);
		if (IS_ERR(inode)) {
			unlock_super(sb);
			return (struct dentry *)inode;
		}
		// Found before under its other name (long or short): reuse that
		// dentry, moving a file's to the name asked for now.
		struct dentry *alias = d_find_alias(inode);
		if (alias && !(alias->d_flags & DENTRY_DISCONNECTED)) {
			if (!S_ISDIR(inode->i_mode))
				d_move(alias, dentry);
			iput(inode);
			unlock_super(sb);
			return alias;
		}
		if (alias)
			dput(alias);
	}
	unlock_super(sb);
	dentry->d_op = sb->s_root->d_op;
	// Stamps the entry with the directory's version, which vfat_revalidate_version later compares
	// for negative entries.
	dentry->d_time = (u32)dir->i_version;
	struct dentry *res = d_splice_alias(inode, dentry);
	// A non-null result is a different dentry taken in place of ours, so it needs the same hooks
	// and its own parent's version.
	if (res && !IS_ERR(res)) {
		res->d_op = sb->s_root->d_op;
		res->d_time = (u32)res->d_parent->d_inode->i_version;
	}
	return res;
}

// The inode of the entry just added in sinfo (its buffer released) into
// dentry, timed ts, with nlink links when not 0. The entry stays on disk
// when the inode cannot be had.
static int vfat_instantiate(struct inode *dir, struct dentry *dentry, struct fat_slot_ref *sinfo, struct timespec *ts,
			    unsigned nlink)
{
	struct inode *inode = fat_build_inode(dir->i_sb, sinfo->de, sinfo->i_pos);
	brelse(sinfo->bh);
	if (IS_ERR(inode))
		return (int)PTR_ERR(inode);
	inode->i_version++;
	if (nlink)
		inode->i_nlink = nlink;
	inode->i_mtime = inode->i_atime = inode->i_ctime = *ts;
	dentry->d_time = (u32)dir->i_version;
	d_instantiate(dentry, inode);
	return 0;
}

int vfat_create_op(struct inode *dir, struct dentry *dentry, int mode, struct lookup_data *ld)
{
	struct superblock *sb = dir->i_sb;
	struct fat_slot_ref sinfo;

	lock_super(sb);
	struct timespec ts = vfat_now();
	int err = vfat_add_name(dir, &dentry->d_name, 0, 0, &ts, &sinfo);
	if (err)
		goto out;
	// Raised before vfat_instantiate, which copies the version into d_time. The new value also
	// outdates the directory's older negative entries.
	dir->i_version++;
	err = vfat_instantiate(dir, dentry, &sinfo, &ts, 0);
out:
	unlock_super(sb);
	return err;
}

int vfat_mkdir_op(struct inode *dir, struct dentry *dentry, int mode)
{
	struct superblock *sb = dir->i_sb;
	struct fat_slot_ref sinfo;

	lock_super(sb);
	struct timespec ts = vfat_now();
	// The new directory's cluster is prepared before its name exists, so the entry never points at
	// an unprepared one. If adding the name fails, the cluster is given back.
	int cluster = fat_alloc_new_dir(dir, &ts);
	int err = 0;
	if (cluster < 0) {
		err = cluster;
		goto out;
	}
	err = vfat_add_name(dir, &dentry->d_name, 1, cluster, &ts, &sinfo);
	if (err) {
		fat_free_clusters(dir, cluster);
		goto out;
	}
	dir->i_version++;
	// The parent gains a link for the child's ".."; the child starts with 2, for its name and its
	// own ".".
	dir->i_nlink++;
	err = vfat_instantiate(dir, dentry, &sinfo, &ts, 2);
out:
	unlock_super(sb);
	return err;
}

// Shared by unlink and rmdir. The emptiness test comes before any change, and the link counts are
// touched once the entries are gone from the directory.
static int vfat_remove_name(struct inode *dir, struct dentry *dentry, bool is_dir)
{
	struct inode *inode = dentry->d_inode;
	struct superblock *sb = dir->i_sb;
	struct fat_slot_ref sinfo;

	lock_super(sb);
	int err = 0;
	if (is_dir) {
		err = fat_dir_empty(inode);
		if (err)
			goto out;
	}
	err = vfat_find(dir, &dentry->d_name, &sinfo);
	if (err)
		goto out;
	err = fat_remove_entries(dir, &sinfo); // releases the buffer
	if (err)
		goto out;
	// The test keeps the unsigned count from wrapping below zero.
	if (is_dir && dir->i_nlink)
		dir->i_nlink--;
	inode->i_nlink = 0;
	inode->i_mtime = inode->i_atime = vfat_now();
	fat_detach(inode);
out:
	unlock_super(sb);
	return err;
}

int vfat_unlink_op(struct inode *dir, struct dentry *dentry) { return vfat_remove_name(dir, dentry, false); }

int vfat_rmdir_op(struct inode *dir, struct dentry *dentry) { return vfat_remove_name(dir, dentry, true); }

int vfat_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir, struct dentry *new_dentry)
{
	struct superblock *sb = old_dir->i_sb;
	struct inode *old_inode = old_dentry->d_inode;
	struct inode *new_inode = new_dentry->d_inode;
	struct buffer_head *dotdot_bh = nullptr;
	struct msdos_dir_entry *dotdot_de = nullptr;
	struct fat_slot_ref old_sinfo, sinfo;
	s64 dotdot_i_pos, new_i_pos;
	struct timespec ts;
	int err;
	bool is_dir, update_dotdot;

	// Both start null so that the shared exit releases only the buffers that were obtained.
	old_sinfo.bh = sinfo.bh = nullptr;
	lock_super(sb);
	err = vfat_find(old_dir, &old_dentry->d_name, &old_sinfo);
	if (err)
		goto out;
	is_dir = S_ISDIR(old_inode->i_mode);
	update_dotdot = is_dir && old_dir != new_dir;
	// The ".." entry needs rewriting only when a directory changes parents. It is fetched before
	// anything is altered, so a failed read leaves both names as they were.
	if (update_dotdot && fat_get_dotdot_entry(old_inode, &dotdot_bh, &dotdot_de, &dotdot_i_pos) < 0) {
		dotdot_bh = nullptr;
		err = -EIO;
		goto out;
	}
	ts = vfat_now();
	if (new_inode) {
		if (is_dir) {
			err = fat_dir_empty(new_inode);
			if (err)
				goto out;
		}
		// An existing target gives up its entry: the moved inode takes over that position, no new
		// slots are added and sinfo.bh stays null. A target directory must be empty.
		new_i_pos = MSDOS_I(new_inode)->i_pos;
		fat_detach(new_inode);
	} else {
		// The moved inode's own first cluster reaches the entry when it is written.
		err = vfat_add_name(new_dir, &new_dentry->d_name, is_dir, 0, &ts, &sinfo);
		if (err)
			goto out;
		new_i_pos = sinfo.i_pos;
	}
	new_dir->i_version++;

	err = fat_rename_move(old_dir, &old_sinfo, new_dir, &sinfo, old_inode, new_inode, new_i_pos,
			      MSDOS_I(old_inode)->i_attrs, dotdot_bh, dotdot_de, &ts, "vfat_rename");
out:
	brelse(sinfo.bh);
	brelse(dotdot_bh);
	brelse(old_sinfo.bh);
	unlock_super(sb);
	return err;
}

constinit const struct inode_operations vfat_dir_inode_operations = {
	.create = vfat_create_op,
	.lookup = vfat_lookup_op,
	.unlink = vfat_unlink_op,
	.mkdir = vfat_mkdir_op,
	.rmdir = vfat_rmdir_op,
	.rename = vfat_rename,
	.setattr = fat_setattr,
	.getattr = fat_getattr,
};

// ---- the type ----

static int vfat_fill_super(struct superblock *sb, void *data, int silent)
{
	int err = fat_fill_super(sb, data, silent, &vfat_dir_inode_operations, 1);
	if (err)
		return err;
	// The root dentry exists only after fat_fill_super succeeds. Names ignore case unless
	// check=strict was given; "normal" and "relaxed" choose the same table.
	if (MSDOS_SB(sb)->options.name_check != 's')
		sb->s_root->d_op = &vfat_ci_dentry_ops;
	else
		sb->s_root->d_op = &vfat_dentry_ops;
	return 0;
}

static int vfat_get_sb(struct fs_type *type, int flags, const char *dev_name, void *data, struct vfsmount *mnt)
{
	return get_sb_bdev(type, flags, dev_name, data, vfat_fill_super, mnt);
}

struct fs_type vfat_fs_type = {
	.name = "vfat",
	.fs_flags = FST_REQUIRES_DEV,
	.get_sb = vfat_get_sb,
	.kill_sb = kill_block_super,
};

} // extern "C"
