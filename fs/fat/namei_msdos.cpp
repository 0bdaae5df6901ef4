// fs/fat/namei_msdos.cpp: the "msdos" file system: 8.3 names only. User
// names are turned into the 11-byte on-disk form by the name-check level;
// dentries hash and compare by that form, so every spelling that formats
// the same finds the same entry. With dotsOK a leading '.' is kept as the
// hidden attribute instead of in the name.
#include "fat.h"
#include <orvane/buffer_head.h>
#include <orvane/dcache.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/abi/mount.h>
#include <orvane/export.h>
#include <orvane/string.h>
#include <orvane/writeback.h>

extern "C" {

static struct timespec msdos_now_sec(void)
{
	struct timespec ts;
	ts.tv_sec = get_seconds();
	ts.tv_nsec = 0;
	return ts;
}


static bool msdos_in_set(const char *set, unsigned char c)
{
	for (; *set; set++)
		if ((unsigned char)*set == c)
			return true;
	return false;
}

// One byte of a base or an extension: 0 or -EINVAL.
static int msdos_check_char(unsigned char c, char check)
{
	if (check != 'r' && msdos_in_set("*?<>|\"", c))
		return -EINVAL;
	if (check == 's' && (msdos_in_set("+=,; ", c) || (c >= 'A' && c <= 'Z')))
		return -EINVAL;
	if (c < ' ' || c == ':' || c == '\\')
		return -EINVAL;
	return 0;
}

static unsigned char msdos_fold(unsigned char c, const struct fat_mount_opts *opts)
{
	return (!opts->nocase && c >= 'a' && c <= 'z') ? (unsigned char)(c - 'a' + 'A') : c;
}

int msdos_format_short_name(const unsigned char *name, int len, unsigned char *res, struct fat_mount_opts *opts)
{
	const char check = opts->name_check;
	if (len > 0 && name[0] == '.') {
		if (!opts->dotsOK)
			return -EINVAL;
		name++;
		len--;
	}

	unsigned char *walk = res;
	unsigned char c = 0;
	bool space = true; // also refuses an empty base
	while (len > 0 && walk - res < 8) {
		c = *name++;
		len--;
		if (msdos_check_char(c, check))
			return -EINVAL;
		if (walk == res && c == DELETED_FLAG)
			c = 0x05;
		if (c == '.')
			break;
		space = c == ' ';
		*walk++ = msdos_fold(c, opts);
	}
	if (space)
		return -EINVAL;
	if (check == 's' && len > 0 && c != '.') {
		c = *name++;
		len--;
		if (c != '.')
			return -EINVAL;
	}
	// The rest of an over-long base goes, up to the extension.
	while (c != '.' && len > 0) {
		c = *name++;
		len--;
	}
	if (c == '.') {
		while (walk - res < 8)
			*walk++ = ' ';
		while (len > 0 && walk - res < MSDOS_NAME) {
			c = *name++;
			len--;
			if (msdos_check_char(c, check))
				return -EINVAL;
			if (c == '.') {
				if (check == 's')
					return -EINVAL;
				break;
			}
			space = c == ' ';
			*walk++ = msdos_fold(c, opts);
		}
		if (space)
			return -EINVAL;
		if (check == 's' && len > 0)
			return -EINVAL;
	}
	while (walk - res < MSDOS_NAME)
		*walk++ = ' ';
	return 0;
}
EXPORT_SYMBOL(msdos_format_short_name);

// --- Dentry operations ---

static u32 msdos_string_hash(const unsigned char *s, int len)
{
	u32 hash = 0;
	for (int i = 0; i < len; i++)
		hash = (hash + ((u32)s[i] << 4) + ((u32)s[i] >> 4)) * 11;
	return hash;
}

static int msdos_hash(struct dentry *dentry, struct hashed_name *qstr)
{
	struct fat_mount_opts *options = &MSDOS_SB(dentry->d_sb)->options;
	unsigned char msdos_name[MSDOS_NAME];
	if (!msdos_format_short_name(qstr->name, (int)qstr->len, msdos_name, options))
		qstr->hash = msdos_string_hash(msdos_name, MSDOS_NAME);
	return 0;
}

static int msdos_cmp(struct dentry *dentry, struct hashed_name *a, struct hashed_name *b)
{
	struct fat_mount_opts *options = &MSDOS_SB(dentry->d_sb)->options;
	unsigned char a_msdos_name[MSDOS_NAME], b_msdos_name[MSDOS_NAME];
	// With dotsOK ".x" and "x" share the 11 bytes but not the hidden
	// attribute: the cache must not hand one out for the other.
	if (options->dotsOK && a->len && b->len && (a->name[0] == '.') != (b->name[0] == '.'))
		return 1;
	if (msdos_format_short_name(a->name, (int)a->len, a_msdos_name, options) ||
	    msdos_format_short_name(b->name, (int)b->len, b_msdos_name, options))
		return !(a->len == b->len && !memcmp(a->name, b->name, a->len));
	return memcmp(a_msdos_name, b_msdos_name, MSDOS_NAME) != 0;
}

static const struct dentry_ops msdos_dentry_operations = {
	.d_hash = msdos_hash,
	.d_compare = msdos_cmp,
};

// --- Finding and adding names ---

static int msdos_find(struct inode *dir, const unsigned char *name, int len, struct fat_slot_ref *sinfo)
{
	struct fat_super_info *sbi = MSDOS_SB(dir->i_sb);
	unsigned char msdos_name[MSDOS_NAME];
	if (msdos_format_short_name(name, len, msdos_name, &sbi->options))
		return -ENOENT;
	int err = fat_scan(dir, msdos_name, sinfo);
	if (!err && sbi->options.dotsOK) {
		bool hidden = sinfo->de->attr & ATTR_HIDDEN;
		if ((name[0] == '.') != hidden) {
			brelse(sinfo->bh);
			sinfo->bh = nullptr;
			err = -ENOENT;
		}
	}
	return err;
}

static int msdos_add_name(struct inode *dir, const unsigned char *name, int is_dir, int is_hid, int cluster,
			  struct timespec *ts, struct fat_slot_ref *sinfo)
{
	struct fat_super_info *sbi = MSDOS_SB(dir->i_sb);
	struct msdos_dir_entry de;
	memcpy(de.name, name, MSDOS_NAME);
	de.attr = is_dir ? ATTR_DIR : ATTR_ARCH;
	if (is_hid)
		de.attr |= ATTR_HIDDEN;
	de.lcase = 0;
	u8 cs;
	fat_time_unix2fat(sbi, ts, &de.time, &de.date, &cs);
	de.cdate = de.adate = 0;
	de.ctime = 0;
	de.ctime_cs = 0;
	fat_set_start(&de, cluster);
	de.size = 0;

	int err = fat_add_entries(dir, &de, 1, sinfo);
	if (err)
		return err;
	dir->i_ctime = dir->i_mtime = *ts;
	if (fat_dirsync(dir))
		(void)fat_sync_inode(dir);
	else
		mark_inode_dirty(dir);
	return 0;
}

// --- Directory inode operations ---

static struct dentry *msdos_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *ld)
{
	struct superblock *sb = dir->i_sb;
	struct fat_slot_ref sinfo;
	struct inode *inode = nullptr;

	lock_super(sb);
	int err = msdos_find(dir, dentry->d_name.name, (int)dentry->d_name.len, &sinfo);
	if (err && err != -ENOENT) {
		unlock_super(sb);
		return (struct dentry *)ERR_PTR(err);
	}
	if (!err) {
		inode = fat_build_inode(sb, sinfo.de, sinfo.i_pos);
		brelse(sinfo.bh);
		if (IS_ERR(inode)) {
			unlock_super(sb);
			return (struct dentry *)inode;
		}
	}
	dentry->d_op = &msdos_dentry_operations;
	struct dentry *res = d_splice_alias(inode, dentry);
	if (res && !IS_ERR(res))
		res->d_op = &msdos_dentry_operations;
	unlock_super(sb);
	return res;
}

// Formats name and tells whether it asks for the hidden attribute: a
// leading '.' that dotsOK took out of the stored form.
static int msdos_format_dentry(struct inode *dir, struct dentry *dentry, unsigned char *msdos_name, int *is_hid)
{
	struct fat_super_info *sbi = MSDOS_SB(dir->i_sb);
	int err = msdos_format_short_name(dentry->d_name.name, (int)dentry->d_name.len, msdos_name, &sbi->options);
	if (err)
		return err;
	*is_hid = dentry->d_name.name[0] == '.' && msdos_name[0] != '.';
	return 0;
}

// The 11-byte form of a name about to be made; -EINVAL when an entry
// already holds it (a dot-name and its plain twin share the 11 bytes).
static int msdos_new_name(struct inode *dir, struct dentry *dentry, unsigned char *msdos_name, int *is_hid)
{
	struct fat_slot_ref sinfo;
	int err = msdos_format_dentry(dir, dentry, msdos_name, is_hid);
	if (err)
		return err;
	if (!fat_scan(dir, msdos_name, &sinfo)) {
		brelse(sinfo.bh);
		return -EINVAL;
	}
	return 0;
}

static int msdos_create(struct inode *dir, struct dentry *dentry, int mode, struct lookup_data *ld)
{
	struct superblock *sb = dir->i_sb;
	struct fat_slot_ref sinfo;
	unsigned char msdos_name[MSDOS_NAME];
	int is_hid;

	lock_super(sb);
	int err = msdos_new_name(dir, dentry, msdos_name, &is_hid);
	if (err)
		goto out;
	{
		struct timespec ts = msdos_now_sec();
		err = msdos_add_name(dir, msdos_name, 0, is_hid, 0, &ts, &sinfo);
		if (err)
			goto out;
		struct inode *inode = fat_build_inode(sb, sinfo.de, sinfo.i_pos);
		brelse(sinfo.bh);
		if (IS_ERR(inode)) {
			err = (int)PTR_ERR(inode);
			goto out;
		}
		inode->i_mtime = inode->i_atime = inode->i_ctime = ts;
		d_instantiate(dentry, inode);
	}
out:
	unlock_super(sb);
	if (!err)
		err = fat_flush_inodes(sb, dir, dentry->d_inode);
	return err;
}

// unlink and rmdir: the entry goes, the inode keeps its clusters until
// its last reference (a directory must be empty first).
static int msdos_remove_name(struct inode *dir, struct dentry *dentry, bool is_dir)
{
	struct superblock *sb = dir->i_sb;
	struct inode *inode = dentry->d_inode;
	struct fat_slot_ref sinfo;
	int err = 0;

	lock_super(sb);
	if (is_dir) {
		err = fat_dir_empty(inode);
		if (err)
			goto out;
	}
	err = msdos_find(dir, dentry->d_name.name, (int)dentry->d_name.len, &sinfo);
	if (err)
		goto out;
	err = fat_remove_entries(dir, &sinfo);
	if (err)
		goto out;
	if (is_dir && dir->i_nlink)
		dir->i_nlink--;
	inode->i_nlink = 0;
	inode->i_ctime = msdos_now_sec();
	fat_detach(inode);
out:
	unlock_super(sb);
	if (!err)
		err = fat_flush_inodes(sb, dir, inode);
	return err;
}

static int msdos_rmdir(struct inode *dir, struct dentry *dentry) { return msdos_remove_name(dir, dentry, true); }

static int msdos_unlink(struct inode *dir, struct dentry *dentry) { return msdos_remove_name(dir, dentry, false); }

static int msdos_mkdir(struct inode *dir, struct dentry *dentry, int mode)
{
	struct superblock *sb = dir->i_sb;
	struct fat_slot_ref sinfo;
	unsigned char msdos_name[MSDOS_NAME];
	int is_hid, cluster;
	struct timespec ts;
	struct inode *inode;

	lock_super(sb);
	int err = msdos_new_name(dir, dentry, msdos_name, &is_hid);
	if (err)
		goto out;
	ts = msdos_now_sec();
	cluster = fat_alloc_new_dir(dir, &ts);
	if (cluster < 0) {
		err = cluster;
		goto out;
	}
	err = msdos_add_name(dir, msdos_name, 1, is_hid, cluster, &ts, &sinfo);
	if (err) {
		fat_free_clusters(dir, cluster);
		goto out;
	}
	dir->i_nlink++;
	inode = fat_build_inode(sb, sinfo.de, sinfo.i_pos);
	brelse(sinfo.bh);
	if (IS_ERR(inode)) {
		// The entry and its cluster stay: the directory is valid on disk.
		err = (int)PTR_ERR(inode);
		goto out;
	}
	inode->i_nlink = 2;
	inode->i_mtime = inode->i_atime = inode->i_ctime = ts;
	d_instantiate(dentry, inode);
	unlock_super(sb);
	fat_flush_inodes(sb, dir, inode);
	return 0;
out:
	unlock_super(sb);
	return err;
}

static void msdos_set_hidden(struct inode *inode, int is_hid)
{
	if (is_hid)
		MSDOS_I(inode)->i_attrs |= ATTR_HIDDEN;
	else
		MSDOS_I(inode)->i_attrs &= ~ATTR_HIDDEN;
}

// The part of a rename both name variants share, once the new entry
// exists (new_inode's, or one just added in sinfo): the inode moves to
// it, a moved directory's ".." follows, link counts and times change and
// the old entry goes. On failure the moves are undone as far as the disk
// lets; the buffers stay the caller's to release.
int fat_rename_move(struct inode *old_dir, struct fat_slot_ref *old_sinfo, struct inode *new_dir,
		    struct fat_slot_ref *sinfo, struct inode *old_inode, struct inode *new_inode, s64 new_i_pos,
		    int old_attrs, struct buffer_head *dotdot_bh, struct msdos_dir_entry *dotdot_de, struct timespec *ts,
		    const char *who)
{
	bool is_dir = S_ISDIR(old_inode->i_mode);
	bool update_dotdot = is_dir && old_dir != new_dir;
	int err, corrupt = 0;

	fat_detach(old_inode);
	fat_attach(old_inode, new_i_pos);
	if (fat_dirsync(new_dir)) {
		err = fat_sync_inode(old_inode);
		if (err)
			goto error_inode;
	} else {
		mark_inode_dirty(old_inode);
	}

	if (update_dotdot) {
		fat_set_start(dotdot_de, MSDOS_I(new_dir)->i_logstart);
		mark_buffer_dirty_inode(dotdot_bh, old_inode);
		if (fat_dirsync(new_dir)) {
			err = sync_dirty_buffer(dotdot_bh);
			if (err)
				goto error_dotdot;
		}
		if (old_dir->i_nlink)
			old_dir->i_nlink--;
		if (!new_inode)
			new_dir->i_nlink++;
	}

	err = fat_remove_entries(old_dir, old_sinfo); // releases the buffer
	old_sinfo->bh = nullptr;
	if (err)
		goto error_dotdot;
	old_dir->i_version++;
	old_dir->i_ctime = old_dir->i_mtime = *ts;
	if (fat_dirsync(old_dir))
		(void)fat_sync_inode(old_dir);
	else
		mark_inode_dirty(old_dir);

	if (new_inode) {
		if (new_inode->i_nlink)
			new_inode->i_nlink--;
		if (is_dir && new_inode->i_nlink)
			new_inode->i_nlink--;
		new_inode->i_ctime = *ts;
	}
	return 0;

error_dotdot:
	// The moved directory's data is reachable from both entries now.
	corrupt = 1;
	if (update_dotdot) {
		fat_set_start(dotdot_de, MSDOS_I(old_dir)->i_logstart);
		mark_buffer_dirty_inode(dotdot_bh, old_inode);
		corrupt |= sync_dirty_buffer(dotdot_bh);
	}
error_inode:
	fat_detach(old_inode);
	fat_attach(old_inode, old_sinfo->i_pos);
	MSDOS_I(old_inode)->i_attrs = old_attrs;
	if (new_inode) {
		fat_attach(new_inode, new_i_pos);
		if (corrupt)
			corrupt |= fat_sync_inode(new_inode);
	} else {
		// Without shared data the new entry is only a stray name.
		int err2 = fat_remove_entries(new_dir, sinfo);
		sinfo->bh = nullptr;
		if (corrupt)
			corrupt |= err2;
	}
	if (corrupt < 0)
		fat_fs_error(new_dir->i_sb, "%s: Filesystem corrupted (i_pos %lld)", who, (long long)new_i_pos);
	return err;
}

static int do_msdos_rename(struct inode *old_dir, unsigned char *old_name, struct dentry *old_dentry,
			   struct inode *new_dir, unsigned char *new_name, struct dentry *new_dentry, int is_hid)
{
	struct buffer_head *dotdot_bh = nullptr;
	struct msdos_dir_entry *dotdot_de = nullptr;
	struct inode *old_inode = old_dentry->d_inode;
	struct inode *new_inode = new_dentry->d_inode;
	struct fat_slot_ref old_sinfo, sinfo;
	struct timespec ts;
	s64 dotdot_i_pos, new_i_pos = 0;
	int err, old_attrs, is_dir, update_dotdot;

	old_sinfo.bh = sinfo.bh = nullptr;
	err = fat_scan(old_dir, old_name, &old_sinfo);
	if (err) {
		err = -EIO;
		goto out;
	}
	is_dir = S_ISDIR(old_inode->i_mode);
	update_dotdot = is_dir && old_dir != new_dir;
	if (update_dotdot && fat_get_dotdot_entry(old_inode, &dotdot_bh, &dotdot_de, &dotdot_i_pos) < 0) {
		err = -EIO;
		goto out;
	}

	old_attrs = MSDOS_I(old_inode)->i_attrs;
	err = fat_scan(new_dir, new_name, &sinfo);
	if (!err && !new_inode) {
		// ".foo" to "foo" or back: one entry, only the hidden bit moves.
		if (sinfo.de != old_sinfo.de) {
			err = -EINVAL;
			goto out;
		}
		msdos_set_hidden(old_inode, is_hid);
		if (fat_dirsync(old_dir)) {
			err = fat_sync_inode(old_inode);
			if (err) {
				MSDOS_I(old_inode)->i_attrs = old_attrs;
				goto out;
			}
		} else {
			// Lookups test the entry's own byte: it must not wait for
			// the inode's write-back to say which name is current.
			if (is_hid)
				old_sinfo.de->attr |= ATTR_HIDDEN;
			else
				old_sinfo.de->attr &= (u8)~ATTR_HIDDEN;
			mark_buffer_dirty_inode(old_sinfo.bh, old_inode);
			mark_inode_dirty(old_inode);
		}
		old_dir->i_version++;
		old_dir->i_ctime = old_dir->i_mtime = msdos_now_sec();
		if (fat_dirsync(old_dir))
			(void)fat_sync_inode(old_dir);
		else
			mark_inode_dirty(old_dir);
		goto out;
	}

	ts = msdos_now_sec();
	if (new_inode) {
		if (err)
			goto out;
		if (is_dir) {
			err = fat_dir_empty(new_inode);
			if (err)
				goto out;
		}
		new_i_pos = MSDOS_I(new_inode)->i_pos;
		fat_detach(new_inode);
	} else {
		brelse(sinfo.bh);
		sinfo.bh = nullptr;
		err = msdos_add_name(new_dir, new_name, is_dir, is_hid, 0, &ts, &sinfo);
		if (err)
			goto out;
		new_i_pos = sinfo.i_pos;
	}
	new_dir->i_version++;

	msdos_set_hidden(old_inode, is_hid);
	err = fat_rename_move(old_dir, &old_sinfo, new_dir, &sinfo, old_inode, new_inode, new_i_pos, old_attrs, dotdot_bh,
			      dotdot_de, &ts, "do_msdos_rename");
out:
	brelse(sinfo.bh);
	brelse(dotdot_bh);
	brelse(old_sinfo.bh);
	return err;
}

static int msdos_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			struct dentry *new_dentry)
{
	struct superblock *sb = old_dir->i_sb;
	unsigned char old_msdos_name[MSDOS_NAME], new_msdos_name[MSDOS_NAME];
	int is_hid, old_hid;

	lock_super(sb);
	int err = msdos_format_dentry(old_dir, old_dentry, old_msdos_name, &old_hid);
	if (err)
		goto out;
	err = msdos_format_dentry(new_dir, new_dentry, new_msdos_name, &is_hid);
	if (err)
		goto out;
	err = do_msdos_rename(old_dir, old_msdos_name, old_dentry, new_dir, new_msdos_name, new_dentry, is_hid);
out:
	unlock_super(sb);
	if (!err)
		err = fat_flush_inodes(sb, old_dir, new_dir);
	return err;
}

const struct inode_operations msdos_dir_inode_operations = {
	.create = msdos_create,
	.lookup = msdos_lookup,
	.unlink = msdos_unlink,
	.mkdir = msdos_mkdir,
	.rmdir = msdos_rmdir,
	.rename = msdos_rename,
	.setattr = fat_setattr,
	.getattr = fat_getattr,
};

// --- Mounting ---

static int msdos_fill_super(struct superblock *sb, void *data, int silent)
{
	int err = fat_fill_super(sb, data, silent, &msdos_dir_inode_operations, 0);
	if (err)
		return err;
	sb->s_flags |= MS_NOATIME;
	sb->s_root->d_op = &msdos_dentry_operations;
	return 0;
}

static int msdos_get_sb(struct fs_type *fs_type, int flags, const char *dev_name, void *data,
			struct vfsmount *mnt)
{
	return get_sb_bdev(fs_type, flags, dev_name, data, msdos_fill_super, mnt);
}

struct fs_type msdos_fs_type = {
	.name = "msdos",
	.fs_flags = FST_REQUIRES_DEV,
	.get_sb = msdos_get_sb,
	.kill_sb = kill_block_super,
};

} // extern "C"
