// fs/fat/super.cpp: mounting a FAT volume (options, boot sector, FSINFO,
// the root inode), the error policy, the super-block operations and the
// start-up of the "vfat" and "msdos" types.
#include "fat.h"
#include <orvane/blkdev.h>
#include <orvane/cred.h>
#include <orvane/fs_struct.h>
#include <orvane/mount.h>
#include <orvane/init.h>
#include <orvane/export.h>
#include <orvane/parser.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/seq_file.h>
#include <orvane/statfs.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <stdarg.h>

extern "C" {

// Both caches are null until fat_init_caches has run and again after fat_exit_caches.
struct kmem_cache *fat_cache_cachep;
struct kmem_cache *fat_inode_cachep;

static constexpr u16 fat_default_codepage = 437;
// fat_free_iocharset recognises this default by its address, not its text, so the options must
// point at this very array and never at a copy.
static char fat_default_iocharset[] = "iso8859-1";

// Logs the message, cut to 255 characters, and then applies the errors= policy. With
// errors=continue it does nothing more.
void fat_fs_error(struct superblock *sb, const char *fmt, ...)
{
	struct fat_mount_opts *opts = &MSDOS_SB(sb)->options;
	char msg[256];
	va_list args;

	va_start(args, fmt);
	vsnprintf(msg, sizeof(msg), fmt, args);
	va_end(args);
	printk(KERN_ERR "FAT: Filesystem error (dev %s)\n    %s\n", sb->s_id, msg);

	if (opts->errors == FAT_ERRORS_PANIC) {
		panic("    FAT fs panic from previous error\n");
	} else if (opts->errors == FAT_ERRORS_RO && !(sb->s_flags & MS_RDONLY)) {
		sb->s_flags |= MS_RDONLY;
		printk(KERN_ERR "    File system has been set read-only\n");
	}
}
EXPORT_SYMBOL(fat_fs_error);

// --- FSINFO and the super-block operations ---

static bool fat_fsinfo_valid(const struct fat_boot_fsinfo *fsinfo)
{
	return le32_to_cpu(fsinfo->signature1) == FAT_FSINFO_SIG1 &&
	       le32_to_cpu(fsinfo->signature2) == FAT_FSINFO_SIG2;
}

// Copies the free count and the next-cluster hint into the FSINFO sector of a FAT32 volume.
// Returns 0 without writing for FAT12 and FAT16, and also when the signatures do not match; only
// an unreadable sector gives -EIO. The buffer is marked dirty, not waited for.
int fat_write_fsinfo(struct superblock *sb)
{
	struct fat_super_info *sbi = MSDOS_SB(sb);
	if (sbi->fat_bits != 32)
		return 0;
	struct buffer_head *bh = sb_bread(sb, sbi->fsinfo_sector);
	if (!bh)
		return -EIO;
	struct fat_boot_fsinfo *fsinfo = (struct fat_boot_fsinfo *)bh->b_data;
	if (!fat_fsinfo_valid(fsinfo)) {
		printk(KERN_ERR "FAT: Invalid FSINFO signature: 0x%08x, 0x%08x (sector = %lu)\n",
		       le32_to_cpu(fsinfo->signature1), le32_to_cpu(fsinfo->signature2),
		       (unsigned long)sbi->fsinfo_sector);
	} else {
		// An unset value is not stored, so the number already on the medium stays.
		if (sbi->free_clusters != FAT_FREE_UNSET)
			fsinfo->free_clusters = cpu_to_le32(sbi->free_clusters);
		if (sbi->prev_free != FAT_FREE_UNSET)
			fsinfo->next_cluster = cpu_to_le32(sbi->prev_free);
		mark_buffer_dirty(bh);
	}
	brelse(bh);
	return 0;
}

// Clears s_dirt even on a read-only mount, where nothing is written. The result of the write is
// dropped, as this operation returns nothing; fat_sync_fs reports it.
static void fat_write_super(struct superblock *sb)
{
	lock_super(sb);
	sb->s_dirt = 0;
	if (!(sb->s_flags & MS_RDONLY))
		fat_write_fsinfo(sb);
	unlock_super(sb);
}

static int fat_sync_fs(struct superblock *sb, int wait)
{
	int err = 0;
	if (sb->s_dirt) {
		lock_super(sb);
		sb->s_dirt = 0;
		// A read-only mount's count came from statfs: the medium
		// is not written for it.
		if (!(sb->s_flags & MS_RDONLY))
			err = fat_write_fsinfo(sb);
		unlock_super(sb);
	}
	return err;
}

// Frees the name when it was allocated and goes back to the default, so a second call finds
// nothing to free. Used for a repeated iocharset= option, at unmount and after a failed mount.
static void fat_free_iocharset(struct fat_mount_opts *opts)
{
	if (opts->iocharset != fat_default_iocharset)
		kfree(opts->iocharset);
	opts->iocharset = fat_default_iocharset;
}

static void fat_put_super(struct superblock *sb)
{
	struct fat_super_info *sbi = MSDOS_SB(sb);
	// The pending FSINFO update must come first, since it reads sbi. The inode is dropped before
	// sbi is freed for the same reason: its teardown goes through this super block's operations.
	if (sb->s_dirt)
		fat_write_super(sb);
	iput(sbi->fat_inode);
	unload_nls(sbi->nls_disk);
	unload_nls(sbi->nls_io);
	fat_free_iocharset(&sbi->options);
	sb->s_fs_info = nullptr;
	kfree(sbi);
}

// The device number as the 32-bit statistics record carries it.
static u32 fat_encode_dev(u32 dev)
{
	// The low 8 bits of the minor stay at the bottom, the major sits above them and the rest of
	// the minor moves up by 12. Major 8, minor 17 gives 0x811; major 8, minor 300 gives 0x10082c.
	u32 major = MAJOR(dev), minor = MINOR(dev);
	return (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12);
}

static int fat_statfs(struct dentry *dentry, struct fs_stats *buf)
{
	struct superblock *sb = dentry->d_sb;
	struct fat_super_info *sbi = MSDOS_SB(sb);

	// A count read from FSINFO is used only when free_valid is set, as the usefree option does.
	// Otherwise the FAT is counted first, and a failure there fails the call.
	if (sbi->free_clusters == FAT_FREE_UNSET || !sbi->free_valid) {
		int err = fat_count_free(sb);
		if (err)
			return err;
	}
	buf->type = MSDOS_SUPER_MAGIC;
	buf->bsize = sbi->cluster_size;
	// Blocks are reported in clusters. max_cluster is one past the highest cluster number, and
	// numbering starts at FAT_START_ENT, so the difference is the number of data clusters.
	buf->blocks = sbi->max_cluster - FAT_START_ENT;
	buf->bfree = sbi->free_clusters;
	buf->bavail = sbi->free_clusters;
	buf->fsid[0] = fat_encode_dev(sb->s_bdev ? sb->s_bdev->bd_dev : sb->s_dev);
	buf->fsid[1] = 0;
	buf->namelen = sbi->options.isvfat ? 260 : 12;
	return 0;
}

// The option string is not read, so a remount leaves the FAT options as they were. Only the forced
// flags are added: MS_NODIRATIME for both types, and MS_NOATIME for msdos.
static int fat_remount(struct superblock *sb, int *flags, char *data)
{
	*flags |= MS_NODIRATIME | (MSDOS_SB(sb)->options.isvfat ? 0 : MS_NOATIME);
	return 0;
}

// Prints the settings in force, not the text the user gave: the masks and the error policy always
// appear, while most switches are shown only when they differ from the default.
static int fat_show_options(struct seq_file *m, struct vfsmount *mnt)
{
	struct fat_super_info *sbi = MSDOS_SB(mnt->mnt_sb);
	struct fat_mount_opts *opts = &sbi->options;
	int isvfat = opts->isvfat;

	if (opts->fs_uid != 0)
		seq_printf(m, ",uid=%u", opts->fs_uid);
	if (opts->fs_gid != 0)
		seq_printf(m, ",gid=%u", opts->fs_gid);
	seq_printf(m, ",fmask=%04o", opts->fs_fmask);
	seq_printf(m, ",dmask=%04o", opts->fs_dmask);
	if (opts->allow_utime)
		seq_printf(m, ",allow_utime=%04o", opts->allow_utime);
	if (sbi->nls_disk)
		seq_printf(m, ",codepage=%s", sbi->nls_disk->charset);
	if (isvfat) {
		if (sbi->nls_io)
			seq_printf(m, ",iocharset=%s", sbi->nls_io->charset);
		// The value joins a display rule and a creation rule, so only these four pairs have an
		// option name.
		switch (opts->shortname) {
		case VFAT_SFN_DISPLAY_LOWER | VFAT_SFN_CREATE_WIN95:
			seq_puts(m, ",shortname=lower");
			break;
		case VFAT_SFN_DISPLAY_WIN95 | VFAT_SFN_CREATE_WIN95:
			seq_puts(m, ",shortname=win95");
			break;
		case VFAT_SFN_DISPLAY_WINNT | VFAT_SFN_CREATE_WIN95:
			seq_puts(m, ",shortname=mixed");
			break;
		case VFAT_SFN_DISPLAY_WINNT | VFAT_SFN_CREATE_WINNT:
			seq_puts(m, ",shortname=winnt");
			break;
		default:
			seq_puts(m, ",shortname=unknown");
			break;
		}
	}
	if (opts->name_check != 'n')
		seq_printf(m, ",check=%c", opts->name_check);
	if (opts->usefree)
		seq_puts(m, ",usefree");
	if (opts->quiet)
		seq_puts(m, ",quiet");
	if (opts->showexec)
		seq_puts(m, ",showexec");
	if (opts->sys_immutable)
		seq_puts(m, ",sys_immutable");
	// rodir is listed for vfat alone, because fat_parse_options turns it on for msdos without an
	// option.
	if (!isvfat) {
		if (opts->dotsOK)
			seq_puts(m, ",dotsOK=yes");
		if (opts->nocase)
			seq_puts(m, ",nocase");
	} else {
		if (opts->utf8)
			seq_puts(m, ",utf8");
		if (opts->uni_xlate)
			seq_puts(m, ",uni_xlate");
		// The field has the opposite sense of the option: numtail 0 means nonumtail was given.
		if (!opts->numtail)
			seq_puts(m, ",nonumtail");
		if (opts->rodir)
			seq_puts(m, ",rodir");
	}
	if (opts->flush)
		seq_puts(m, ",flush");
	if (opts->tz_utc)
		seq_puts(m, ",tz=UTC");
	if (opts->errors == FAT_ERRORS_CONT)
		seq_puts(m, ",errors=continue");
	else if (opts->errors == FAT_ERRORS_PANIC)
		seq_puts(m, ",errors=panic");
	else
		seq_puts(m, ",errors=remount-ro");
	return 0;
}

static constinit const struct sb_operations fat_sops = {
	.alloc_inode = fat_alloc_inode,
	.destroy_inode = fat_destroy_inode,
	.write_inode = fat_write_inode,
	.delete_inode = fat_delete_inode,
	.put_super = fat_put_super,
	.write_super = fat_write_super,
	.sync_fs = fat_sync_fs,
	.statfs = fat_statfs,
	.remount_fs = fat_remount,
	.clear_inode = fat_clear_inode,
	.show_options = fat_show_options,
};

// --- Options ---

// Private to this file: ext3 has tokens of the same names.
namespace {
enum {
	Opt_check_n,
	Opt_check_r,
	Opt_check_s,
	Opt_uid,
	Opt_gid,
	Opt_umask,
	Opt_dmask,
	Opt_fmask,
	Opt_allow_utime,
	Opt_codepage,
	Opt_usefree,
	Opt_nocase,
	Opt_quiet,
	Opt_showexec,
	Opt_debug,
	Opt_immutable,
	Opt_dots,
	Opt_nodots,
	Opt_charset,
	Opt_shortname_lower,
	Opt_shortname_win95,
	Opt_shortname_winnt,
	Opt_shortname_mixed,
	Opt_utf8_no,
	Opt_utf8_yes,
	Opt_uni_xl_no,
	Opt_uni_xl_yes,
	Opt_nonumtail_no,
	Opt_nonumtail_yes,
	Opt_obsolete,
	Opt_flush,
	Opt_tz_utc,
	Opt_rodir,
	Opt_err_cont,
	Opt_err_panic,
	Opt_err_ro,
	// Ends each table. It tells fat_parse_options to try the second table, and if that fails too,
	// the default case rejects the item.
	Opt_err,
};
} // namespace

// Options common to both types, tried before the type's own table. Several spellings may share a
// token. The text matched by a % item arrives in args[0], and the null pattern closes the table.
static const struct match_pattern_table fat_tokens[] = {
	{Opt_check_r, "check=relaxed"},
	{Opt_check_r, "check=r"},
	{Opt_check_s, "check=strict"},
	{Opt_check_s, "check=s"},
	{Opt_check_n, "check=normal"},
	{Opt_check_n, "check=n"},
	{Opt_uid, "uid=%u"},
	{Opt_gid, "gid=%u"},
	{Opt_umask, "umask=%o"},
	{Opt_dmask, "dmask=%o"},
	{Opt_fmask, "fmask=%o"},
	{Opt_allow_utime, "allow_utime=%o"},
	{Opt_codepage, "codepage=%u"},
	{Opt_usefree, "usefree"},
	{Opt_nocase, "nocase"},
	{Opt_quiet, "quiet"},
	{Opt_showexec, "showexec"},
	{Opt_debug, "debug"},
	{Opt_immutable, "sys_immutable"},
	{Opt_flush, "flush"},
	{Opt_tz_utc, "tz=UTC"},
	{Opt_err_cont, "errors=continue"},
	{Opt_err_panic, "errors=panic"},
	{Opt_err_ro, "errors=remount-ro"},
	{Opt_obsolete, "conv=binary"},
	{Opt_obsolete, "conv=text"},
	{Opt_obsolete, "conv=auto"},
	{Opt_obsolete, "conv=b"},
	{Opt_obsolete, "conv=t"},
	{Opt_obsolete, "conv=a"},
	{Opt_obsolete, "fat=%u"},
	{Opt_obsolete, "blocksize=%u"},
	{Opt_obsolete, "cvf_format=%20s"},
	{Opt_obsolete, "cvf_options=%100s"},
	{Opt_obsolete, "posix"},
	{Opt_err, nullptr},
};

static const struct match_pattern_table msdos_tokens[] = {
	{Opt_nodots, "nodots"},
	{Opt_nodots, "dotsOK=no"},
	{Opt_dots, "dots"},
	{Opt_dots, "dotsOK=yes"},
	{Opt_err, nullptr},
};

static const struct match_pattern_table vfat_tokens[] = {
	{Opt_charset, "iocharset=%s"},
	{Opt_shortname_lower, "shortname=lower"},
	{Opt_shortname_win95, "shortname=win95"},
	{Opt_shortname_winnt, "shortname=winnt"},
	{Opt_shortname_mixed, "shortname=mixed"},
	{Opt_utf8_no, "utf8=0"},
	{Opt_utf8_no, "utf8=no"},
	{Opt_utf8_no, "utf8=false"},
	{Opt_utf8_yes, "utf8=1"},
	{Opt_utf8_yes, "utf8=yes"},
	{Opt_utf8_yes, "utf8=true"},
	{Opt_utf8_yes, "utf8"},
	{Opt_uni_xl_no, "uni_xlate=0"},
	{Opt_uni_xl_no, "uni_xlate=no"},
	{Opt_uni_xl_no, "uni_xlate=false"},
	{Opt_uni_xl_yes, "uni_xlate=1"},
	{Opt_uni_xl_yes, "uni_xlate=yes"},
	{Opt_uni_xl_yes, "uni_xlate=true"},
	{Opt_uni_xl_yes, "uni_xlate"},
	{Opt_nonumtail_no, "nonumtail=0"},
	{Opt_nonumtail_no, "nonumtail=no"},
	{Opt_nonumtail_no, "nonumtail=false"},
	{Opt_nonumtail_yes, "nonumtail=1"},
	{Opt_nonumtail_yes, "nonumtail=yes"},
	{Opt_nonumtail_yes, "nonumtail=true"},
	{Opt_nonumtail_yes, "nonumtail"},
	{Opt_rodir, "rodir"},
	{Opt_err, nullptr},
};

// 0, -EINVAL for an unknown item, -ENOMEM when the character-set name
// cannot be copied. A number that does not convert ends the parsing there
// without failing the mount.
static int fat_parse_options(char *options, int is_vfat, int silent, struct fat_mount_opts *opts)
{
	struct match_substring args[MAX_OPT_ARGS];
	const struct cred *cred = current->cred;
	char *p;
	int option;

	// Every field gets its default before the string is looked at, so a mount without options is
	// complete. Files belong to the mounting user and the masks follow that process's umask.
	opts->isvfat = is_vfat;
	opts->fs_uid = cred ? cred->fsuid : 0;
	opts->fs_gid = cred ? cred->fsgid : 0;
	opts->fs_fmask = opts->fs_dmask = (u16)current_umask();
	// 0xffff marks "not given". An explicit value is cut to the group and other write bits, so it
	// can never equal the mark.
	opts->allow_utime = 0xffff;
	opts->codepage = fat_default_codepage;
	opts->iocharset = fat_default_iocharset;
	if (is_vfat) {
		opts->shortname = VFAT_SFN_DISPLAY_WINNT | VFAT_SFN_CREATE_WIN95;
		opts->rodir = 0;
	} else {
		opts->shortname = 0;
		// For msdos this is fixed: the rodir option exists only in the vfat table.
		opts->rodir = 1;
	}
	opts->name_check = 'n';
	opts->quiet = opts->showexec = opts->sys_immutable = opts->dotsOK = 0;
	opts->utf8 = opts->uni_xlate = 0;
	opts->numtail = 1;
	opts->usefree = opts->nocase = 0;
	opts->tz_utc = 0;
	opts->flush = 0;
	opts->errors = FAT_ERRORS_RO;

	if (!options)
		goto out;
	// strsep overwrites the commas in the caller's string as it goes. Empty items, as in
	// "quiet,,flush", are skipped.
	while ((p = strsep(&options, ",")) != nullptr) {
		if (!*p)
			continue;
		int token = match_token(p, fat_tokens, args);
		if (token == Opt_err)
			token = match_token(p, is_vfat ? vfat_tokens : msdos_tokens, args);
		switch (token) {
		case Opt_check_s:
			opts->name_check = 's';
			break;
		case Opt_check_r:
			opts->name_check = 'r';
			break;
		case Opt_check_n:
			opts->name_check = 'n';
			break;
		case Opt_usefree:
			opts->usefree = 1;
			break;
		case Opt_nocase:
			// On vfat this option does not touch nocase; it selects the same value as
			// shortname=win95.
			if (!is_vfat)
				opts->nocase = 1;
			else
				opts->shortname = VFAT_SFN_DISPLAY_WIN95 | VFAT_SFN_CREATE_WIN95;
			break;
		case Opt_quiet:
			opts->quiet = 1;
			break;
		case Opt_showexec:
			opts->showexec = 1;
			break;
		case Opt_debug:
			break;
		case Opt_immutable:
			opts->sys_immutable = 1;
			break;
		case Opt_uid:
			if (match_int(&args[0], &option))
				goto out;
			opts->fs_uid = (u32)option;
			break;
		case Opt_gid:
			if (match_int(&args[0], &option))
				goto out;
			opts->fs_gid = (u32)option;
			break;
		case Opt_umask:
			if (match_octal(&args[0], &option))
				goto out;
			// Sets both masks, so the order of options matters: "umask=022,fmask=133" leaves dmask
			// 022 and fmask 133, while the reverse order gives 022 for both.
			opts->fs_fmask = opts->fs_dmask = (u16)option;
			break;
		case Opt_dmask:
			if (match_octal(&args[0], &option))
				goto out;
			opts->fs_dmask = (u16)option;
			break;
		case Opt_fmask:
			if (match_octal(&args[0], &option))
				goto out;
			opts->fs_fmask = (u16)option;
			break;
		case Opt_allow_utime:
			if (match_octal(&args[0], &option))
				goto out;
			opts->allow_utime = (u16)(option & (S_IWGRP | S_IWOTH));
			break;
		case Opt_codepage:
			if (match_int(&args[0], &option))
				goto out;
			opts->codepage = (u16)option;
			break;
		case Opt_flush:
			opts->flush = 1;
			break;
		case Opt_tz_utc:
			opts->tz_utc = 1;
			break;
		case Opt_err_cont:
			opts->errors = FAT_ERRORS_CONT;
			break;
		case Opt_err_panic:
			opts->errors = FAT_ERRORS_PANIC;
			break;
		case Opt_err_ro:
			opts->errors = FAT_ERRORS_RO;
			break;
		case Opt_obsolete:
			printk(KERN_INFO "FAT: \"%s\" option is obsolete, not supported now\n", p);
			break;

		// msdos
		case Opt_dots:
			opts->dotsOK = 1;
			break;
		case Opt_nodots:
			opts->dotsOK = 0;
			break;

		// vfat
		case Opt_charset: {
			// The new name is copied before the old one is freed, so a failed copy leaves a valid
			// name behind. The copy belongs to the options from here on, and fat_fill_super frees
			// it if a later item is rejected.
			char *name = match_strdup(&args[0]);
			if (!name)
				return -ENOMEM;
			fat_free_iocharset(opts);
			opts->iocharset = name;
			break;
		}
		case Opt_shortname_lower:
			opts->shortname = VFAT_SFN_DISPLAY_LOWER | VFAT_SFN_CREATE_WIN95;
			break;
		case Opt_shortname_win95:
			opts->shortname = VFAT_SFN_DISPLAY_WIN95 | VFAT_SFN_CREATE_WIN95;
			break;
		case Opt_shortname_winnt:
			opts->shortname = VFAT_SFN_DISPLAY_WINNT | VFAT_SFN_CREATE_WINNT;
			break;
		case Opt_shortname_mixed:
			opts->shortname = VFAT_SFN_DISPLAY_WINNT | VFAT_SFN_CREATE_WIN95;
			break;
		case Opt_utf8_no:
			opts->utf8 = 0;
			break;
		case Opt_utf8_yes:
			opts->utf8 = 1;
			break;
		case Opt_uni_xl_no:
			opts->uni_xlate = 0;
			break;
		case Opt_uni_xl_yes:
			opts->uni_xlate = 1;
			break;
		case Opt_nonumtail_no:
			// "nonumtail=no" asks for numeric tails, hence 1 here and 0 for the yes form.
			opts->numtail = 1;
			break;
		case Opt_nonumtail_yes:
			opts->numtail = 0;
			break;
		case Opt_rodir:
			opts->rodir = 1;
			break;

		default:
			if (!silent)
				printk(KERN_ERR "FAT: Unrecognized mount option \"%s\" or missing value\n", p);
			return -EINVAL;
		}
	}

out:
	// utf8 gives up the case folding FAT names rely on.
	if (!strcmp(opts->iocharset, "utf8"))
		printk(KERN_ERR "FAT: utf8 is not a recommended IO charset for FAT filesystems, "
				"filesystem will be case sensitive!\n");
	// Without an explicit value, the group and other write permission of directories decides.
	// dmask 022 gives 0, and dmask 002 gives 020.
	if (opts->allow_utime == 0xffff)
		opts->allow_utime = (u16)(~opts->fs_dmask & (S_IWGRP | S_IWOTH));
	// uni_xlate wins over utf8 whatever their order in the string. vfat_to_units tests utf8 first
	// and would otherwise never reach the escapes.
	if (opts->uni_xlate)
		opts->utf8 = 0;
	return 0;
}

// --- Mounting ---

static int fat_read_root(struct inode *inode)
{
	struct fat_super_info *sbi = MSDOS_SB(inode->i_sb);
	struct fat_inode *fi = MSDOS_I(inode);

	fi->i_pos = 0;
	inode->i_uid = sbi->options.fs_uid;
	inode->i_gid = sbi->options.fs_gid;
	inode->i_version++;
	inode->i_generation = 0;
	// A dmask of 022 gives mode 0755.
	inode->i_mode = (u16)(S_IFDIR | (0777 & ~sbi->options.fs_dmask));
	inode->i_op = sbi->dir_ops;
	inode->i_fop = &fat_dir_operations;
	// On FAT32 the root is an ordinary cluster chain whose length has to be worked out. On FAT12
	// and FAT16 it is a fixed area outside the clusters, so i_start is 0 and 512 entries of 32
	// bytes make 16384 bytes.
	if (sbi->fat_bits == 32) {
		fi->i_start = (int)sbi->root_cluster;
		int error = fat_compute_dir_size(inode);
		if (error < 0)
			return error;
	} else {
		fi->i_start = 0;
		inode->i_size = (loff_t)sbi->dir_entries * sizeof(struct msdos_dir_entry);
	}
	// Rounds the size up to whole clusters and counts units of 512 bytes: 16384 bytes with
	// 32768-byte clusters give 64. The mask works because cluster_size is a power of two.
	inode->i_blocks = (u64)((inode->i_size + (sbi->cluster_size - 1)) & ~((loff_t)sbi->cluster_size - 1)) >> 9;
	fi->i_logstart = 0;
	fi->mmu_private = inode->i_size;
	fi->i_attrs = 0;
	inode->i_mtime.tv_sec = inode->i_atime.tv_sec = inode->i_ctime.tv_sec = 0;
	inode->i_mtime.tv_nsec = inode->i_atime.tv_nsec = inode->i_ctime.tv_nsec = 0;
	// Two links for the root itself and one for each subdirectory, the same count that mkdir and
	// rmdir adjust. It is taken after the start and size are set, since the directory has to be
	// read for it.
	inode->i_nlink = (u32)fat_count_subdirs(inode) + 2;
	return 0;
}

// Clearing the lowest set bit leaves 0 only for a power of two. Zero is refused first, so later
// divisions and bit counts on the value are defined.
static bool is_power_of_2_u32(u32 n) { return n && !(n & (n - 1)); }
static bool fat_valid_media(u8 media) { return media >= 0xf8 || media == 0xf0; }

static u32 fat_max_clusters(u8 fat_bits)
{
	return fat_bits == 32 ? MAX_FAT32 : fat_bits == 16 ? MAX_FAT16 : MAX_FAT12;
}

// Mounts in a fixed order: options, boot sector, geometry, character sets, then the two inodes and
// the root dentry. Each step relies on the ones before it. On success sb owns sbi through
// s_fs_info; on failure everything acquired is released and s_fs_info is null again.
int fat_fill_super(struct superblock *sb, void *data, int silent, const struct inode_operations *fs_dir_inode_ops,
		   int isvfat)
{
	struct inode *root_inode = nullptr, *fat_inode = nullptr;
	struct buffer_head *bh;
	struct fat_boot_sector *b;
	struct fat_super_info *sbi;
	u16 logical_sector_size;
	u32 total_sectors;
	u64 total_clusters, fat_clusters, dir_start, data_start;
	int error;
	char buf[50];

	// The zeroed memory matters for the failure path, which hands both character-set pointers to
	// unload_nls even when neither was loaded.
	sbi = (struct fat_super_info *)kzalloc(sizeof(*sbi), GFP_KERNEL);
	if (!sbi)
		return -ENOMEM;
	sb->s_fs_info = sbi;
	sbi->options.iocharset = fat_default_iocharset;

	sb->s_flags |= MS_NODIRATIME;
	sb->s_magic = MSDOS_SUPER_MAGIC;
	sb->s_op = &fat_sops;
	sb->s_export_op = &fat_export_ops;
	sbi->dir_ops = fs_dir_inode_ops;

	error = fat_parse_options((char *)data, isvfat, silent, &sbi->options);
	if (error)
		goto out_fail;

	// From here to the geometry checks, out_fail reports an I/O error; jumping to out_invalid
	// replaces it with -EINVAL.
	error = -EIO;
	// Starts with the smallest block size the device allows, at least 512, because the volume's
	// own sector size is not known until this block is read.
	sb_min_blocksize(sb, 512);
	bh = sb_bread(sb, 0);
	if (!bh) {
		printk(KERN_ERR "FAT: unable to read boot sector\n");
		goto out_fail;
	}

	// b points into bh's data, so bh stays held while b is in use and each early exit has to
	// release it.
	b = (struct fat_boot_sector *)bh->b_data;
	if (!le16_to_cpu(b->reserved)) {
		printk(KERN_ERR "FAT: bogus number of reserved sectors\n");
		brelse(bh);
		goto out_invalid;
	}
	if (!b->fats) {
		printk(KERN_ERR "FAT: bogus number of FAT structure\n");
		brelse(bh);
		goto out_invalid;
	}
	if (!fat_valid_media(b->media)) {
		printk(KERN_ERR "FAT: invalid media value (0x%02x)\n", b->media);
		brelse(bh);
		goto out_invalid;
	}
	logical_sector_size = fat_get_le16(b->sector_size);
	// Leaves 512, 1024, 2048 and 4096 as accepted sizes.
	if (!is_power_of_2_u32(logical_sector_size) || logical_sector_size < 512 || logical_sector_size > 4096) {
		printk(KERN_ERR "FAT: bogus logical sector size %u\n", logical_sector_size);
		brelse(bh);
		goto out_invalid;
	}
	sbi->sec_per_clus = b->sec_per_clus;
	if (!is_power_of_2_u32(sbi->sec_per_clus)) {
		printk(KERN_ERR "FAT: bogus sectors per cluster %u\n", sbi->sec_per_clus);
		brelse(bh);
		goto out_invalid;
	}

	// The device cannot read units smaller than its own block, so this mount is impossible here
	// even though the volume may be sound; hence out_fail and not out_invalid.
	if (logical_sector_size < sb->s_blocksize) {
		printk(KERN_ERR "FAT: logical sector size too small for device (logical sector size = %u)\n",
		       logical_sector_size);
		brelse(bh);
		goto out_fail;
	}
	// The old buffer is released before the block size changes. The boot sector is then read again
	// at the new size, and b must be set anew because the old pointer is dead.
	if (logical_sector_size > sb->s_blocksize) {
		brelse(bh);
		if (!sb_set_blocksize(sb, logical_sector_size)) {
			printk(KERN_ERR "FAT: unable to set blocksize %u\n", logical_sector_size);
			goto out_fail;
		}
		bh = sb_bread(sb, 0);
		if (!bh) {
			printk(KERN_ERR "FAT: unable to read boot sector (logical sector size = %lu)\n",
			       (unsigned long)sb->s_blocksize);
			goto out_fail;
		}
		b = (struct fat_boot_sector *)bh->b_data;
	}

	sbi->cluster_size = sb->s_blocksize * sbi->sec_per_clus;
	// Shift matching the cluster size: 512-byte sectors with 8 per cluster give 4096 and 12.
	sbi->cluster_bits = (u16)__builtin_ctz(sbi->cluster_size);
	sbi->fats = b->fats;
	sbi->fat_bits = 0;
	sbi->fat_start = le16_to_cpu(b->reserved);
	sbi->fat_length = le16_to_cpu(b->fat_length);
	sbi->root_cluster = 0;
	sbi->free_clusters = FAT_FREE_UNSET;
	sbi->free_valid = 0;
	sbi->prev_free = FAT_START_ENT;

	// A FAT32 volume is recognised by a zero 16-bit FAT length with the 32-bit one filled in.
	// Otherwise fat_bits stays 0 until the cluster count settles it.
	if (!sbi->fat_length && b->fat32_length) {
		sbi->fat_bits = 32;
		sbi->fat_length = le32_to_cpu(b->fat32_length);
		sbi->root_cluster = le32_to_cpu(b->root_cluster);
		// File sizes are stored in 32 bits, which limits a file to one byte less than 4 GiB.
		sb->s_maxbytes = 0xffffffff;
		sbi->fsinfo_sector = le16_to_cpu(b->info_sector);
		if (sbi->fsinfo_sector == 0)
			sbi->fsinfo_sector = 1;

		// An unreadable FSINFO sector fails the mount, but a wrong signature only leaves the free
		// count unset and the search hint at its starting value.
		struct buffer_head *fsinfo_bh = sb_bread(sb, sbi->fsinfo_sector);
		if (!fsinfo_bh) {
			printk(KERN_ERR "FAT: bread failed, FSINFO block (sector = %lu)\n",
			       (unsigned long)sbi->fsinfo_sector);
			brelse(bh);
			goto out_fail;
		}
		struct fat_boot_fsinfo *fsinfo = (struct fat_boot_fsinfo *)fsinfo_bh->b_data;
		if (!fat_fsinfo_valid(fsinfo)) {
			printk(KERN_WARNING "FAT: Invalid FSINFO signature: 0x%08x, 0x%08x (sector = %lu)\n",
			       le32_to_cpu(fsinfo->signature1), le32_to_cpu(fsinfo->signature2),
			       (unsigned long)sbi->fsinfo_sector);
		} else {
			if (sbi->options.usefree)
				sbi->free_valid = 1;
			sbi->free_clusters = le32_to_cpu(fsinfo->free_clusters);
			sbi->prev_free = le32_to_cpu(fsinfo->next_cluster);
		}
		brelse(fsinfo_bh);
	}

	sbi->dir_per_block = (int)(sb->s_blocksize / sizeof(struct msdos_dir_entry));
	// Blocks of 512 bytes hold 16 entries, which gives 4 bits.
	sbi->dir_per_block_bits = __builtin_ctz((u32)sbi->dir_per_block);

	// Computed in 64 bits, because a FAT count times a 32-bit length from the disk can exceed 32
	// bits.
	dir_start = (u64)sbi->fat_start + (u64)sbi->fats * sbi->fat_length;
	sbi->dir_entries = fat_get_le16(b->dir_entries);
	// The fixed root directory must fill whole blocks. With 16 entries per block, 512 passes and
	// 500 leaves 4 over and is refused.
	if (sbi->dir_entries & (sbi->dir_per_block - 1)) {
		printk(KERN_ERR "FAT: bogus directroy-entries per block (%u)\n", sbi->dir_entries);
		brelse(bh);
		goto out_invalid;
	}
	data_start = dir_start + (((u64)sbi->dir_entries * sizeof(struct msdos_dir_entry)) >> sb->s_blocksize_bits);

	// The 16-bit count is used when it is nonzero; larger volumes store 0 there and use the 32-bit
	// field.
	total_sectors = fat_get_le16(b->sectors);
	if (total_sectors == 0)
		total_sectors = le32_to_cpu(b->total_sect);
	brelse(bh);

	// The FATs and the root directory must fit in the volume: past its
	// end the positions of the data area would be meaningless.
	if (data_start > total_sectors)
		goto out_invalid;
	// Neither cast loses bits: dir_start is at most data_start, which was just found to be no
	// larger than the 32-bit total_sectors.
	sbi->dir_start = (u32)dir_start;
	sbi->data_start = (u32)data_start;

	// A 2880-sector floppy with 1 reserved sector, two FATs of 9 sectors and 224 root entries has
	// dir_start 19 and data_start 33. At one sector per cluster that leaves 2847 clusters, so it
	// is FAT12. Its FAT has room for 9 * 512 * 8 / 12 = 3072 entries, so nothing is cut and
	// max_cluster becomes 2849.
	total_clusters = (total_sectors - data_start) / sbi->sec_per_clus;
	if (sbi->fat_bits != 32)
		sbi->fat_bits = total_clusters > MAX_FAT12 ? 16 : 12;

	// No more clusters than the FAT has entries for, and none at all when
	// it is too short to describe even the reserved two.
	fat_clusters = (u64)sbi->fat_length * sb->s_blocksize * 8 / sbi->fat_bits;
	if (fat_clusters < FAT_START_ENT)
		fat_clusters = FAT_START_ENT;
	if (total_clusters > fat_clusters - FAT_START_ENT)
		total_clusters = fat_clusters - FAT_START_ENT;
	if (total_clusters > fat_max_clusters(sbi->fat_bits)) {
		printk(KERN_ERR "FAT: count of clusters too big (%u)\n", (u32)total_clusters);
		goto out_invalid;
	}
	sbi->max_cluster = (u32)total_clusters + FAT_START_ENT;

	// A free count larger than the volume cannot be right. Unsetting it makes fat_statfs count,
	// even under usefree.
	if (sbi->free_clusters != FAT_FREE_UNSET && sbi->free_clusters > total_clusters)
		sbi->free_clusters = FAT_FREE_UNSET;
	// The hint also comes from the disk and is folded below max_cluster, then lifted past the
	// reserved numbers. max_cluster is at least FAT_START_ENT, so the modulo never divides by
	// zero.
	sbi->prev_free %= sbi->max_cluster;
	if (sbi->prev_free < FAT_START_ENT)
		sbi->prev_free = FAT_START_ENT;

	fat_hash_init(sb);
	fat_entry_access_init(sb);

	// A character set that cannot be loaded is reported as a bad option, not as an I/O error. The
	// default code page gives the name "cp437".
	error = -EINVAL;
	snprintf(buf, sizeof(buf), "cp%d", sbi->options.codepage);
	sbi->nls_disk = load_nls(buf);
	if (!sbi->nls_disk) {
		printk(KERN_ERR "FAT: codepage %s not found\n", buf);
		goto out_fail;
	}
	// nls_io stays null for msdos, which is why fat_show_options tests it before printing.
	if (sbi->options.isvfat) {
		sbi->nls_io = load_nls(sbi->options.iocharset);
		if (!sbi->nls_io) {
			printk(KERN_ERR "FAT: IO charset %s not found\n", sbi->options.iocharset);
			goto out_fail;
		}
	}

	error = -ENOMEM;
	fat_inode = new_inode(sb);
	if (!fat_inode)
		goto out_fail;
	// Like the root, this inode has no directory entry. sbi keeps the reference, and fat_put_super
	// drops it.
	MSDOS_I(fat_inode)->i_pos = 0;
	sbi->fat_inode = fat_inode;
	root_inode = new_inode(sb);
	if (!root_inode)
		goto out_fail;
	root_inode->i_ino = MSDOS_ROOT_INO;
	root_inode->i_version = 1;
	error = fat_read_root(root_inode);
	if (error < 0)
		goto out_fail;
	// fat_read_root has overwritten error with 0, so it is set again for the last step that can
	// fail.
	error = -ENOMEM;
	insert_inode_hash(root_inode);
	// On success the dentry takes over our reference to the root inode; on failure it is still
	// ours, and out_fail drops it.
	sb->s_root = d_alloc_root(root_inode);
	if (!sb->s_root) {
		printk(KERN_ERR "FAT: get root inode failed\n");
		goto out_fail;
	}
	return 0;

out_invalid:
	error = -EINVAL;
	if (!silent)
		printk(KERN_INFO "VFS: Can't find a valid FAT filesystem on dev %s.\n", sb->s_id);
// The inodes go first, because their teardown runs operations that still look up sbi. The
// character sets and the options follow, and sbi itself is freed last.
out_fail:
	if (fat_inode)
		iput(fat_inode);
	if (root_inode)
		iput(root_inode);
	unload_nls(sbi->nls_io);
	unload_nls(sbi->nls_disk);
	fat_free_iocharset(&sbi->options);
	sb->s_fs_info = nullptr;
	kfree(sbi);
	return error;
}
EXPORT_SYMBOL(fat_fill_super);

// --- Start-up ---

static void fat_cache_ctor(void *obj) { fat_cache_init_once((struct fat_cache *)obj); }

// Both caches or neither: if the second cannot be made, the first is destroyed and its pointer
// cleared before -ENOMEM is returned.
int fat_init_caches(void)
{
	fat_cache_cachep = kmem_cache_create("fat_cache", sizeof(struct fat_cache), 0,
					     SLAB_RECLAIM_ACCOUNT | SLAB_MEM_SPREAD, fat_cache_ctor);
	if (!fat_cache_cachep)
		return -ENOMEM;
	fat_inode_cachep = kmem_cache_create("fat_inode_cache", sizeof(struct fat_inode), 0,
					     SLAB_RECLAIM_ACCOUNT | SLAB_MEM_SPREAD, fat_inode_init_once);
	if (!fat_inode_cachep) {
		kmem_cache_destroy(fat_cache_cachep);
		fat_cache_cachep = nullptr;
		return -ENOMEM;
	}
	return 0;
}

void fat_exit_caches(void)
{
	kmem_cache_destroy(fat_inode_cachep);
	fat_inode_cachep = nullptr;
	kmem_cache_destroy(fat_cache_cachep);
	fat_cache_cachep = nullptr;
}

// These wrappers give each type its own start-up step, so one type's registration result does not
// affect the other.
int vfat_init_fs(void) { return register_filesystem(&vfat_fs_type); }
void vfat_exit_fs(void) { unregister_filesystem(&vfat_fs_type); }
int msdos_init_fs(void) { return register_filesystem(&msdos_fs_type); }
void msdos_exit_fs(void) { unregister_filesystem(&msdos_fs_type); }

// Link order is start-up order: the caches before either type.
module_init(fat_init_caches);
module_init(vfat_init_fs);
module_init(msdos_init_fs);

} // extern "C"
