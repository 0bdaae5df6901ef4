// fs/isofs/namei.cpp: lookup by name in a directory, and the hash and
// compare operations of the four name-matching rules.
#include "isofs.h"
#include <orvane/ctype.h>
#include <orvane/mm.h>
#include <orvane/string.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

// Joliet writers leave trailing dots that the names shown never carry.
static u32 isofs_joliet_len(const unsigned char *name, u32 len)
{
	// The test of len comes first, so a name made only of dots shrinks to length 0 without a read
	// before its start.
	while (len && name[len - 1] == '.')
		len--;
	return len;
}

// Each byte is mixed in by shift, add and multiply, with u32 wraparound. For "a" (97) the sum is 0
// + 1552 + 6 = 1558, times 11 gives 17138; with fold set, "A" gives the same value.
static u32 isofs_hash_bytes(const unsigned char *name, u32 len, bool fold)
{
	u32 h = 0;
	for (u32 i = 0; i < len; i++) {
		u32 c = fold ? (u32)__tolower(name[i]) : (u32)name[i];
		h = (h + (c << 4) + (c >> 4)) * 11;
	}
	return h;
}

static int isofs_hash_common(struct hashed_name *qstr, bool fold, bool joliet)
{
	// The trimming and folding here must agree with isofs_cmp_common: names that compare equal
	// have to hash equal, or a cached name would be missed. Under Joliet rules "readme" and
	// "readme." share one hash.
	u32 len = joliet ? isofs_joliet_len(qstr->name, qstr->len) : qstr->len;
	// Only the hash is stored; name and len keep any trailing dots.
	qstr->hash = isofs_hash_bytes(qstr->name, len, fold);
	return 0;
}

static int isofs_cmp_common(struct hashed_name *a, struct hashed_name *b, bool fold, bool joliet)
{
	u32 alen = a->len, blen = b->len;
	if (joliet) {
		alen = isofs_joliet_len(a->name, alen);
		blen = isofs_joliet_len(b->name, blen);
	}
	// Lengths are compared after trimming, so a name that is merely a prefix of the other is
	// refused before the bytes are looked at. 0 means equal.
	if (alen != blen)
		return 1;
	const char *x = (const char *)a->name, *y = (const char *)b->name;
	return fold ? strnicmp(x, y, alen) != 0 : strncmp(x, y, alen) != 0;
}

static int isofs_hash(struct dentry *, struct hashed_name *q) { return isofs_hash_common(q, false, false); }
static int isofs_hashi(struct dentry *, struct hashed_name *q) { return isofs_hash_common(q, true, false); }
static int isofs_hash_ms(struct dentry *, struct hashed_name *q) { return isofs_hash_common(q, false, true); }
static int isofs_hashi_ms(struct dentry *, struct hashed_name *q) { return isofs_hash_common(q, true, true); }
static int isofs_dentry_cmp(struct dentry *, struct hashed_name *a, struct hashed_name *b)
{
	return isofs_cmp_common(a, b, false, false);
}
static int isofs_dentry_cmpi(struct dentry *, struct hashed_name *a, struct hashed_name *b)
{
	return isofs_cmp_common(a, b, true, false);
}
static int isofs_dentry_cmp_ms(struct dentry *, struct hashed_name *a, struct hashed_name *b)
{
	return isofs_cmp_common(a, b, false, true);
}
static int isofs_dentry_cmpi_ms(struct dentry *, struct hashed_name *a, struct hashed_name *b)
{
	return isofs_cmp_common(a, b, true, true);
}

// Bit 0 of the index folds case and bit 1 ignores trailing dots, so entry 3 does both. Each entry
// pairs a hash and a compare with the same flags.
constinit const struct dentry_ops isofs_dentry_ops[4] = {
	{.d_hash = isofs_hash, .d_compare = isofs_dentry_cmp},
	{.d_hash = isofs_hashi, .d_compare = isofs_dentry_cmpi},
	{.d_hash = isofs_hash_ms, .d_compare = isofs_dentry_cmp_ms},
	{.d_hash = isofs_hashi_ms, .d_compare = isofs_dentry_cmpi_ms},
};

// Does the record's name (len bytes at name) match the dentry's?
static bool isofs_name_matches(struct dentry *dentry, const char *name, int len)
{
	// The hash can stay 0 because the compare operations read only the length and the bytes.
	struct hashed_name cand = {0, (u32)len, (const unsigned char *)name};
	// On the medium a single byte 0 names the directory itself and a single byte 1 its parent;
	// they are turned into "." and ".." before comparing. An empty dentry name also matches the
	// directory's own record.
	if (len == 1 && name[0] == 0) {
		if (dentry->d_name.len == 0)
			return true;
		cand = {0, 1, (const unsigned char *)"."};
	} else if (len == 1 && name[0] == 1) {
		cand = {0, 2, (const unsigned char *)".."};
	}
	const struct dentry_ops *ops = dentry->d_op;
	if (ops && ops->d_compare)
		return ops->d_compare(dentry->d_parent, &cand, &dentry->d_name) == 0;
	return cand.len == dentry->d_name.len && memcmp(cand.name, dentry->d_name.name, cand.len) == 0;
}

// The key of the entry named by dentry: 1 when found.
static int isofs_find_entry(struct inode *dir, struct dentry *dentry, unsigned long *block, unsigned long *offset,
			    char *tmpname, struct iso_directory_record *tmpde)
{
	struct isofs_super_info *sbi = ISOFS_SB(dir->i_sb);
	struct isofs_dir_walk w = {dir, nullptr, 0, 0, tmpde};
	int found = 0;

	if (!ISOFS_I(dir)->i_first_extent)
		return 0;
	for (;;) {
		struct iso_directory_record *de;
		if (isofs_dir_record(&w, &de, block, offset) <= 0)
			break;
		// The position moves on before any test below, since each continue relies on it to reach
		// the following record.
		w.pos += de->length;
		const char *name;
		int len;
		if (de->name_len == 1 && de->name[0] <= 1) {
			name = (const char *)de->name;
			len = 1;
		} else {
			len = isofs_record_name(de, dir, tmpname, &name);
		}
		if (len <= 0)
			continue;
		// The flags byte is at offset 25 in an ISO 9660 record and at 24 in a High Sierra one, so
		// s_high_sierra has to be 0 or 1 here.
		u8 flags = ((const u8 *)de)[25 - sbi->s_high_sierra];
		if ((sbi->s_hide && (flags & ISOFS_FLAG_HIDDEN)) || (!sbi->s_showassoc && (flags & ISOFS_FLAG_ASSOC)))
			continue;
		if (isofs_name_matches(dentry, name, len)) {
			isofs_record_key(de, block, offset);
			found = 1;
			break;
		}
	}
	isofs_dir_walk_end(&w);
	return found;
}

struct dentry *isofs_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *)
{
	// This must precede isofs_find_entry, which matches names through dentry->d_op; taking it from
	// the root gives the whole mount one matching rule.
	dentry->d_op = dir->i_sb->s_root->d_op;
	unsigned long page = __get_free_page(GFP_KERNEL);
	if (!page)
		return (struct dentry *)ERR_PTR(-ENOMEM);
	char *tmpname = (char *)page;
	unsigned long block = 0, offset = 0;
	struct inode *inode = nullptr;
	// The single page serves as two scratch areas: the name at its start and, ISOFS_NAME_ROOM
	// bytes in, room for a directory record. Only block and offset are needed afterwards, so the
	// page is freed before the inode is read.
	int found = isofs_find_entry(dir, dentry, &block, &offset, tmpname,
				     (struct iso_directory_record *)(tmpname + ISOFS_NAME_ROOM));
	free_page(page);
	if (found) {
		inode = isofs_iget(dir->i_sb, block, offset);
		if (IS_ERR(inode))
			return (struct dentry *)inode;
	}
	// A name that was not found is no error: inode is still null here and the dentry is spliced
	// without one.
	return d_splice_alias(inode, dentry);
}

}
