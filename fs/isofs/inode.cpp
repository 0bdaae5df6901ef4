// fs/isofs/inode.cpp: the "iso9660" type: options, the session and volume
// descriptor search, mounting, the super-block operations, inodes keyed by
// the position of their directory record, and the mapping of file blocks
// to device blocks across the extents of a file.
#include "isofs.h"
#include <orvane/blkdev.h>
#include <orvane/abi/cdrom.h>
#include <orvane/dcache.h>
#include <orvane/init.h>
#include <orvane/kstrtox.h>
#include <orvane/mount.h>
#include <orvane/parser.h>
#include <orvane/printk.h>
#include <orvane/statfs.h>
#include <orvane/string.h>
#include <orvane/symlink.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

// Holds struct isofs_inode objects, each with the generic inode embedded. Created before the type
// is registered and destroyed after it is unregistered.
struct kmem_cache *isofs_inode_cachep;

// --- Inodes from the cache ---

static struct inode *isofs_alloc_inode(struct superblock *)
{
	// The allocation covers the whole isofs_inode, but the generic code gets the embedded part;
	// ISOFS_I leads back from it. The remaining fields are not cleared here, so isofs_read_inode
	// has to set those that later code reads.
	struct isofs_inode *ei = (struct isofs_inode *)kmem_cache_alloc(isofs_inode_cachep, GFP_KERNEL);
	return ei ? &ei->vfs_inode : nullptr;
}

static void isofs_destroy_inode(struct inode *inode) { kmem_cache_free(isofs_inode_cachep, ISOFS_I(inode)); }

// The cache's constructor: it runs when an object is first set up in a slab, not on each
// allocation, so it prepares only state that survives a free and reuse.
static void isofs_inode_once(void *p) { inode_init_once(&((struct isofs_inode *)p)->vfs_inode); }

// --- Super-block operations ---

static void isofs_put_super(struct superblock *sb)
{
	// Releases what a successful isofs_fill_super left behind. The character set goes first, as
	// its pointer is stored in sbi.
	struct isofs_super_info *sbi = ISOFS_SB(sb);
	if (sbi->s_nls_iocharset)
		unload_nls(sbi->s_nls_iocharset);
	kfree(sbi);
	sb->s_fs_info = nullptr;
}

// The device number as the 32-bit file-system id carries it: the minor's
// low byte, the major, then the rest of the minor.
static u32 isofs_encode_dev(u32 dev)
{
	u32 major = MAJOR(dev), minor = MINOR(dev);
	// Major 8, minor 0x123 gives 0x23 | 0x800 | 0x100000 = 0x100823.
	return (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12);
}

static int isofs_statfs(struct dentry *dentry, struct fs_stats *buf)
{
	struct superblock *sb = dentry->d_sb;
	struct isofs_super_info *sbi = ISOFS_SB(sb);
	u64 id = isofs_encode_dev(sb->s_bdev ? sb->s_bdev->bd_dev : sb->s_dev);

	buf->type = ISOFS_SUPER_MAGIC;
	buf->bsize = sb->s_blocksize;
	// Converts zones to blocks of the super block. A mount sets the block size to the zone size,
	// so the shift is then 0. The free counts are 0 because the medium is read-only.
	buf->blocks = (u64)sbi->s_nzones << (sbi->s_log_zone_size - sb->s_blocksize_bits);
	buf->bfree = 0;
	buf->bavail = 0;
	buf->files = sbi->s_ninodes;
	buf->ffree = 0;
	buf->fsid[0] = (u32)id;
	buf->fsid[1] = (u32)(id >> 32);
	buf->namelen = 255;
	return 0;
}

// Keeps the mount read-only whatever flags were asked for; the option string is not looked at.
static int isofs_remount(struct superblock *, int *flags, char *)
{
	*flags |= MS_RDONLY;
	return 0;
}

static constinit const struct sb_operations isofs_sops = {
	.alloc_inode = isofs_alloc_inode,
	.destroy_inode = isofs_destroy_inode,
	.put_super = isofs_put_super,
	.statfs = isofs_statfs,
	.remount_fs = isofs_remount,
	.show_options = generic_show_options,
};

// --- Options ---

struct iso9660_options {
	unsigned rock : 1;
	unsigned joliet : 1;
	unsigned cruft : 1;
	unsigned hide : 1;
	unsigned showassoc : 1;
	unsigned nocompress : 1;
	unsigned overriderockperm : 1;
	unsigned uid_set : 1;
	unsigned gid_set : 1;
	unsigned utf8 : 1;
	// 'n' lower-cases names and drops ";1", 'a' adds the Acorn handling to that, and 'o' hands out
	// the identifier as recorded. It is used when neither Rock Ridge nor Joliet supplies the name.
	char map;
	// 'r' or 's' as given, or 'u' while undecided; isofs_fill_super settles 'u' once it knows
	// whether the Joliet tree is used.
	char check;
	unsigned blocksize;
	// This and dmode are -1 when not given. Other values are cut to the permission bits, 0777, at
	// mount.
	s32 fmode;
	s32 dmode;
	u32 uid;
	u32 gid;
	s32 session; // number + 1, or -1
	s64 sbsector; // -1 when not given
	// A copy owned by this struct; isofs_fill_super frees it on success and failure alike.
	char *iocharset;
};

enum {
	Iso_opt_block, Iso_opt_check_r, Iso_opt_check_s, Iso_opt_cruft, Iso_opt_gid, Iso_opt_ignore, Iso_opt_iocharset, Iso_opt_map_a, Iso_opt_map_n,
	Iso_opt_map_o, Iso_opt_mode, Iso_opt_nojoliet, Iso_opt_norock, Iso_opt_sb, Iso_opt_session, Iso_opt_uid, Iso_opt_unhide, Iso_opt_utf8, Iso_opt_err,
	Iso_opt_nocompress, Iso_opt_hide, Iso_opt_showassoc, Iso_opt_dmode, Iso_opt_overriderockperm,
};

// Several spellings map to one token. The conv= forms are accepted without effect, so they don't
// fail a mount, and the entry without a pattern ends the table and catches the rest.
static const struct match_pattern_table isofs_tokens[] = {
	{Iso_opt_norock, "norock"},
	{Iso_opt_nojoliet, "nojoliet"},
	{Iso_opt_unhide, "unhide"},
	{Iso_opt_hide, "hide"},
	{Iso_opt_showassoc, "showassoc"},
	{Iso_opt_cruft, "cruft"},
	{Iso_opt_utf8, "utf8"},
	{Iso_opt_iocharset, "iocharset=%s"},
	{Iso_opt_map_a, "map=acorn"},
	{Iso_opt_map_a, "map=a"},
	{Iso_opt_map_n, "map=normal"},
	{Iso_opt_map_n, "map=n"},
	{Iso_opt_map_o, "map=off"},
	{Iso_opt_map_o, "map=o"},
	{Iso_opt_session, "session=%u"},
	{Iso_opt_sb, "sbsector=%u"},
	{Iso_opt_check_r, "check=relaxed"},
	{Iso_opt_check_r, "check=r"},
	{Iso_opt_check_s, "check=strict"},
	{Iso_opt_check_s, "check=s"},
	{Iso_opt_uid, "uid=%u"},
	{Iso_opt_gid, "gid=%u"},
	{Iso_opt_mode, "mode=%u"},
	{Iso_opt_dmode, "dmode=%u"},
	{Iso_opt_overriderockperm, "overriderockperm"},
	{Iso_opt_block, "block=%u"},
	{Iso_opt_ignore, "conv=binary"},
	{Iso_opt_ignore, "conv=b"},
	{Iso_opt_ignore, "conv=text"},
	{Iso_opt_ignore, "conv=t"},
	{Iso_opt_ignore, "conv=mtext"},
	{Iso_opt_ignore, "conv=m"},
	{Iso_opt_ignore, "conv=auto"},
	{Iso_opt_ignore, "conv=a"},
	{Iso_opt_nocompress, "nocompress"},
	{Iso_opt_err, nullptr},
};

// An unsigned 32-bit number in C notation, or -1.
static s64 isofs_opt_number(struct match_substring *arg)
{
	// Text that doesn't fit with its terminator is refused rather than cut. Base 0 reads "0444" as
	// octal, which is 292, but "444" as decimal. The 64-bit result keeps 4294967295 apart from the
	// -1 for an error.
	char buf[24];
	unsigned v;
	if (match_strlcpy(buf, arg, sizeof(buf)) >= sizeof(buf) || kstrtouint(buf, 0, &v))
		return -1;
	return v;
}

// 1 when the options parse.
static int parse_options(char *options, struct iso9660_options *popt)
{
	// Every field gets its default before the string is looked at. The caller frees iocharset even
	// after a failed parse, so that pointer has to be set before the first return.
	popt->map = 'n';
	popt->rock = 1;
	popt->joliet = 1;
	popt->cruft = 0;
	popt->hide = 0;
	popt->showassoc = 0;
	popt->check = 'u';
	popt->nocompress = 0;
	popt->blocksize = 1024;
	popt->fmode = popt->dmode = -1;
	popt->uid_set = 0;
	popt->gid_set = 0;
	popt->gid = 0;
	popt->uid = 0;
	popt->iocharset = nullptr;
	popt->utf8 = 0;
	popt->overriderockperm = 0;
	popt->session = -1;
	popt->sbsector = -1;
	if (!options)
		return 1;

	char *p;
	// strsep overwrites the commas in the caller's string, so the text can't be parsed a second
	// time. Empty items, as in "norock,,cruft", are skipped.
	while ((p = strsep(&options, ",")) != nullptr) {
		struct match_substring args[MAX_OPT_ARGS];
		s64 n;
		if (!*p)
			continue;
		switch (match_token(p, isofs_tokens, args)) {
		case Iso_opt_norock:
			popt->rock = 0;
			break;
		case Iso_opt_nojoliet:
			popt->joliet = 0;
			break;
		case Iso_opt_hide:
			popt->hide = 1;
			break;
		case Iso_opt_unhide:
		case Iso_opt_showassoc:
			popt->showassoc = 1;
			break;
		case Iso_opt_cruft:
			popt->cruft = 1;
			break;
		case Iso_opt_utf8:
			popt->utf8 = 1;
			break;
		case Iso_opt_iocharset:
			// The option may be given twice; the earlier copy is freed and the last one counts.
			kfree(popt->iocharset);
			popt->iocharset = match_strdup(&args[0]);
			if (!popt->iocharset)
				return 0;
			break;
		case Iso_opt_map_a:
			popt->map = 'a';
			break;
		case Iso_opt_map_o:
			popt->map = 'o';
			break;
		case Iso_opt_map_n:
			popt->map = 'n';
			break;
		case Iso_opt_session:
			n = isofs_opt_number(&args[0]);
			if (n < 0 || n > 99)
				return 0;
			// Storing the number plus 1 leaves values from 1 up for a given session: session=0 is
			// kept as 1 and so differs from the -1 default.
			popt->session = (s32)n + 1;
			break;
		case Iso_opt_sb:
			n = isofs_opt_number(&args[0]);
			if (n < 0)
				return 0;
			popt->sbsector = n;
			break;
		case Iso_opt_check_r:
			popt->check = 'r';
			break;
		case Iso_opt_check_s:
			popt->check = 's';
			break;
		case Iso_opt_ignore:
			break;
		case Iso_opt_uid:
			n = isofs_opt_number(&args[0]);
			if (n < 0)
				return 0;
			popt->uid = (u32)n;
			popt->uid_set = 1;
			break;
		case Iso_opt_gid:
			n = isofs_opt_number(&args[0]);
			if (n < 0)
				return 0;
			popt->gid = (u32)n;
			popt->gid_set = 1;
			break;
		case Iso_opt_mode:
			n = isofs_opt_number(&args[0]);
			if (n < 0)
				return 0;
			popt->fmode = (s32)n;
			break;
		case Iso_opt_dmode:
			n = isofs_opt_number(&args[0]);
			if (n < 0)
				return 0;
			popt->dmode = (s32)n;
			break;
		case Iso_opt_overriderockperm:
			popt->overriderockperm = 1;
			break;
		case Iso_opt_block:
			n = isofs_opt_number(&args[0]);
			if (n != 512 && n != 1024 && n != 2048)
				return 0;
			popt->blocksize = (unsigned)n;
			break;
		case Iso_opt_nocompress:
			popt->nocompress = 1;
			break;
		default:
			return 0;
		}
	}
	return 1;
}

// --- Mounting ---

// The sector where the last session starts, asked of the disc drive. Other
// block devices fail both requests, and a disc without sessions is read
// from its start. The records are the kernel's own: a drive's answer to a
// kernel caller is written into kernel memory.
static u32 isofs_get_last_session(struct superblock *s, s32 session)
{
	struct bdev *bdev = s->s_bdev;

	// The stored value is used as the track number, so session=0 asks for track 1. The track's
	// start is taken only if it is a data track; otherwise the search goes on with the last
	// session below.
	if (session > 0 && session <= 99) {
		struct cdrom_tocentry te;
		memset(&te, 0, sizeof(te));
		te.cdte_track = (u8)session;
		te.cdte_format = CDROM_LBA;
		if (!ioctl_by_bdev(bdev, CDROMREADTOCENTRY, (unsigned long)&te)) {
			printk(KERN_DEBUG "ISOFS: Session %d start %d type %d\n", session, te.cdte_addr.lba,
			       te.cdte_ctrl & CDROM_DATA_TRACK);
			if ((te.cdte_ctrl & CDROM_DATA_TRACK) == CDROM_DATA_TRACK)
				return (u32)te.cdte_addr.lba;
		}
		printk(KERN_ERR "ISOFS: Invalid session number or type of track\n");
	}

	struct cdrom_multisession ms;
	memset(&ms, 0, sizeof(ms));
	ms.addr_format = CDROM_LBA;
	int err = ioctl_by_bdev(bdev, CDROMMULTISESSION, (unsigned long)&ms);
	if (session > 0)
		printk(KERN_ERR "ISOFS: Invalid session number\n");
	// Sector 0 is returned when the request fails or the drive reports no multisession disc, so
	// the descriptor search then begins at sector 16.
	return !err && ms.xa_flag ? (u32)ms.addr.lba : 0;
}

// Scans the volume descriptors, picks a root, sets the block size to the zone size, fills sbi and
// then reads the root inode. The order matters: reading an inode relies on the block size, the
// operations and the options in sbi. Each failure leaves through the label that frees just what is
// held by then.
static int isofs_fill_super(struct superblock *s, void *data, int silent)
{
	struct buffer_head *bh = nullptr, *pri_bh = nullptr;
	struct iso_volume_descriptor *pri = nullptr, *sec = nullptr;
	struct hs_volume_descriptor *h_pri = nullptr;
	struct iso9660_options opt;
	struct inode *inode;
	u32 joliet_zone = 0;
	int joliet_level = 0;
	int error = -EINVAL;
	int table;

	// Has to come before parse_options, which cuts the string up at its commas.
	save_mount_options(s, (char *)data);
	struct isofs_super_info *sbi = (struct isofs_super_info *)kzalloc(sizeof(*sbi), GFP_KERNEL);
	if (!sbi)
		return -ENOMEM;
	s->s_fs_info = sbi;
	if (!parse_options((char *)data, &opt))
		goto out_freesbi;

	{
		// The scan block size: the option, or the device's sector when larger.
		unsigned scan_size = (unsigned)sb_min_blocksize(s, (int)opt.blocksize);
		if (!scan_size)
			goto out_freesbi;
		u64 start = opt.sbsector >= 0 ? (u64)opt.sbsector : isofs_get_last_session(s, opt.session);
		unsigned bits = s->s_blocksize_bits;

		// A start this far out leaves no sector of the set addressable.
		for (u64 sector = start + 16; start + 100 <= 0xffffffffull && sector < start + 100; sector++) {
			// A device block above 2048 bytes holds several sectors: shift
			// right, as 11 minus its bits would wrap.
			u64 block = bits <= ISOFS_BLOCK_BITS ? sector << (ISOFS_BLOCK_BITS - bits)
							     : sector >> (bits - ISOFS_BLOCK_BITS);
			bh = sb_bread(s, block);
			if (!bh) {
				printk(KERN_WARNING "%s: bread failed, dev=%s, iso_blknum=%d, block=%d\n",
				       "isofs_fill_super", s->s_id, (int)sector, (int)block);
				goto out_freebh;
			}
			struct iso_volume_descriptor *vdp = (struct iso_volume_descriptor *)bh->b_data;
			struct hs_volume_descriptor *hdp = (struct hs_volume_descriptor *)bh->b_data;
			// The first primary descriptor is kept and its buffer moves to pri_bh, while the scan
			// goes on in case a Joliet one follows. Further primary descriptors are released like
			// any other.
			if (memcmp(vdp->id, ISO_STANDARD_ID, 5) == 0) {
				if (vdp->type == ISO_VD_END)
					break;
				if (vdp->type == ISO_VD_PRIMARY) {
					if (!pri) {
						pri = vdp;
						pri_bh = bh;
						bh = nullptr;
						continue;
					}
				} else if (vdp->type == ISO_VD_SUPPLEMENTARY && vdp->escape[0] == 0x25 &&
					   vdp->escape[1] == 0x2f) {
					if (opt.joliet) {
						// The third escape byte gives the Joliet level: 0x40, 0x43 and 0x45 for 1,
						// 2 and 3. Any other value leaves level 0, which means the Joliet tree is
						// not used.
						switch (vdp->escape[2]) {
						case 0x40:
							joliet_level = 1;
							break;
						case 0x43:
							joliet_level = 2;
							break;
						case 0x45:
							joliet_level = 3;
							break;
						default:
							joliet_level = 0;
							break;
						}
						printk(KERN_DEBUG "ISO 9660 Extensions: Microsoft Joliet Level %d\n",
						       joliet_level);
					}
					// The scan stops here even with Joliet turned off; the level is then 0 and the
					// primary descriptor found before this one supplies the root.
					sec = vdp;
					goto root_found;
				}
			} else if (memcmp(hdp->id, HS_STANDARD_ID, 5) == 0) {
				if (hdp->type != ISO_VD_PRIMARY)
					goto out_freebh;
				// High Sierra has its own descriptor layout, kept in h_pri, and Rock Ridge is
				// turned off for it. Later code asks s_high_sierra where the flags byte of a
				// record sits.
				sbi->s_high_sierra = 1;
				opt.rock = 0;
				h_pri = hdp;
				goto root_found;
			}
			brelse(bh);
			bh = nullptr;
		}
		// The set ended (or ran out) without a Joliet or High Sierra root.
		if (!pri) {
			if (!silent)
				printk(KERN_WARNING "ISOFS: Unable to identify CD-ROM format.\n");
			goto out_freebh;
		}

	root_found:
		// Joliet becomes the main tree at once if there is no primary descriptor or Rock Ridge is
		// not wanted. Otherwise the primary tree is tried first, as its root has to be read to
		// learn whether it has Rock Ridge, and sec is kept for the Joliet root.
		if (joliet_level && (!pri || !opt.rock)) {
			pri = sec;
			sec = nullptr;
			joliet_zone = 0;
		}
		const u8 *rootp;
		u32 zones, zone_size;
		if (sbi->s_high_sierra) {
			zones = isonum_733(h_pri->volume_space_size);
			zone_size = isonum_723(h_pri->logical_block_size);
			rootp = h_pri->root_directory_record;
		} else {
			if (!pri)
				goto out_freebh;
			zones = isonum_733(pri->volume_space_size);
			zone_size = isonum_723(pri->logical_block_size);
			rootp = pri->root_directory_record;
		}
		sbi->s_nzones = zones;
		sbi->s_max_size = zones;
		// Blocks smaller than the scan size could not be read from the device, and the block size
		// is about to become the zone size.
		if (zone_size < scan_size) {
			printk(KERN_WARNING "ISOFS: Logical zone size(%d) < hardware blocksize(%u)\n", (int)zone_size,
			       scan_size);
			goto out_freebh;
		}
		switch (zone_size) {
		case 512:
			sbi->s_log_zone_size = 9;
			break;
		case 1024:
			sbi->s_log_zone_size = 10;
			break;
		case 2048:
			sbi->s_log_zone_size = 11;
			break;
		default:
			printk(KERN_WARNING "ISOFS: Bad logical zone size %ld\n", (long)zone_size);
			goto out_freebh;
		}
		s->s_magic = ISOFS_SUPER_MAGIC;
		s->s_maxbytes = 0xffffffff;
		s->s_flags |= MS_RDONLY;
		// A directory's data starts after its extended attribute blocks, so their count, byte 1 of
		// the root record, is added to the extent at byte 2: extent 20 with 1 attribute block
		// gives 21.
		sbi->s_firstdatazone = isonum_733(rootp + 2) + isonum_711(rootp + 1);
		if (joliet_level && sec) {
			const u8 *jr = sec->root_directory_record;
			joliet_zone = isonum_733(jr + 2) + isonum_711(jr + 1);
		} else if (joliet_level) {
			joliet_zone = sbi->s_firstdatazone;
		}
		// The descriptors live in these buffers, which have the scan size, so they are released
		// before the block size changes. The pointers into them are cleared as well, since nothing
		// may read them from here on.
		brelse(pri_bh);
		brelse(bh);
		pri_bh = bh = nullptr;
		pri = sec = nullptr;
		h_pri = nullptr;
		if (!sb_set_blocksize(s, (int)zone_size))
			goto out_freesbi;
	}

	sbi->s_nls_iocharset = nullptr;
	if (joliet_level && !opt.utf8) {
		const char *name = opt.iocharset ? opt.iocharset : "iso8859-1";
		sbi->s_nls_iocharset = load_nls(name);
		if (!sbi->s_nls_iocharset) {
			// A character set the user named must load, or the mount fails. When it was only the
			// built-in choice, the default table takes its place.
			if (opt.iocharset)
				goto out_freesbi;
			sbi->s_nls_iocharset = load_nls_default();
		}
	}
	// The operations are set before the first isofs_iget, which allocates its inode through them.
	s->s_op = &isofs_sops;
	s->s_export_op = &isofs_export_ops;
	sbi->s_mapping = opt.map;
	// ALLOWED means not yet decided: reading the root inode is what can turn it to SEEN, which is
	// tested below.
	sbi->s_rock = opt.rock ? ISOFS_ROCK_ALLOWED : ISOFS_ROCK_OFF;
	sbi->s_rock_offset = -1;
	sbi->s_cruft = opt.cruft;
	sbi->s_hide = opt.hide;
	sbi->s_showassoc = opt.showassoc;
	sbi->s_uid = opt.uid;
	sbi->s_gid = opt.gid;
	sbi->s_uid_set = opt.uid_set;
	sbi->s_gid_set = opt.gid_set;
	sbi->s_utf8 = opt.utf8;
	sbi->s_nocompress = opt.nocompress;
	sbi->s_overriderockperm = opt.overriderockperm;
	sbi->s_fmode = opt.fmode == -1 ? (u32)-1 : (u32)opt.fmode & 0777;
	sbi->s_dmode = opt.dmode == -1 ? (u32)-1 : (u32)opt.dmode & 0777;

	// The root directory is keyed like other directories, by its extent with offset 0. The options
	// above have to be in place, as isofs_read_inode takes modes and owners from them.
	inode = isofs_iget(s, sbi->s_firstdatazone, 0);
	if (IS_ERR(inode))
		goto out_no_root;

	// Rock Ridge names win over Joliet ones; without them the Joliet
	// tree has the names, from its own root.
	if (sbi->s_rock == ISOFS_ROCK_SEEN) {
		joliet_level = 0;
	} else if (joliet_level) {
		// No Rock Ridge was found in the primary root, so it is turned off for good and
		// isofs_record_name moves on to Joliet names.
		sbi->s_rock = ISOFS_ROCK_OFF;
		if (sbi->s_firstdatazone != joliet_zone) {
			sbi->s_firstdatazone = joliet_zone;
			printk(KERN_DEBUG "ISOFS: changing to secondary root\n");
			// The first root is dropped before the Joliet one is read. If that read fails, inode
			// holds an error pointer, which out_no_root decodes.
			iput(inode);
			inode = isofs_iget(s, sbi->s_firstdatazone, 0);
			if (IS_ERR(inode))
				goto out_no_root;
		}
	}
	if (opt.check == 'u')
		opt.check = joliet_level ? 'r' : 's';
	// Stored after the choice above, so a level of 0 here also covers a disc whose Joliet tree
	// lost to Rock Ridge.
	sbi->s_joliet_level = (u8)joliet_level;

	if (!S_ISDIR(inode->i_mode)) {
		printk(KERN_WARNING "isofs_fill_super: root inode is not a directory. Corrupted media?\n");
		iput(inode);
		error = -EINVAL;
		goto out_unload;
	}
	s->s_root = d_alloc_root(inode);
	if (!s->s_root) {
		// The dentry was not made and so did not take over the inode reference; it is dropped
		// here.
		iput(inode);
		error = -ENOMEM;
		goto out_unload;
	}
	// Picks one of four sets of name operations: 2 for Joliet plus 1 for relaxed checking. Joliet
	// without a check option gives 3, a plain disc gives 0.
	table = (joliet_level ? 2 : 0) + (opt.check == 'r' ? 1 : 0);
	s->s_root->d_op = &isofs_dentry_ops[table];
	kfree(opt.iocharset);
	return 0;

out_no_root:
	error = (int)PTR_ERR(inode);
	if (error != -ENOMEM)
		printk(KERN_WARNING "%s: get root inode failed\n", "isofs_fill_super");
// The labels run into each other from the latest stage to the earliest: the character set is
// unloaded here, then the options and sbi are freed. The scan's failures enter at out_freebh, as
// they may still hold descriptor buffers.
out_unload:
	if (sbi->s_nls_iocharset)
		unload_nls(sbi->s_nls_iocharset);
	goto out_freesbi;
out_freebh:
	brelse(bh);
	brelse(pri_bh);
out_freesbi:
	kfree(opt.iocharset);
	kfree(sbi);
	s->s_fs_info = nullptr;
	return error;
}

static int isofs_get_sb(struct fs_type *fs_type, int flags, const char *dev_name, void *data, struct vfsmount *mnt)
{
	return get_sb_bdev(fs_type, flags, dev_name, data, isofs_fill_super, mnt);
}

static struct fs_type iso9660_fs_type = {
	.name = "iso9660",
	.fs_flags = FST_REQUIRES_DEV,
	.get_sb = isofs_get_sb,
	.kill_sb = kill_block_super,
};

// --- Inodes ---

struct isofs_iget5_key {
	unsigned long block;
	unsigned long offset;
};

// Compares the full key. The hash is cut to 32 bits, so inodes with different keys can share a
// hash value and have to be told apart here.
static int isofs_iget5_test(struct inode *inode, void *data)
{
	struct isofs_inode *ei = ISOFS_I(inode);
	struct isofs_iget5_key *k = (struct isofs_iget5_key *)data;
	return ei->i_iget5_block == k->block && ei->i_iget5_offset == k->offset;
}

// Stores the key in a new inode; isofs_read_inode later finds the directory record through these
// two fields.
static int isofs_iget5_set(struct inode *inode, void *data)
{
	struct isofs_inode *ei = ISOFS_I(inode);
	struct isofs_iget5_key *k = (struct isofs_iget5_key *)data;
	ei->i_iget5_block = (u32)k->block;
	ei->i_iget5_offset = (u32)k->offset;
	return 0;
}

// Returns a referenced inode or an error pointer, not null. Two calls with the same key get the
// same inode while it is in the cache, so callers have to form keys the same way: directories by
// extent and offset 0, files by the position of their first record.
struct inode *isofs_iget(struct superblock *sb, unsigned long block, unsigned long offset)
{
	// isofs_read_record indexes the block with this offset, so it has to lie inside it.
	if (offset >= 1ul << sb->s_blocksize_bits)
		return (struct inode *)ERR_PTR(-EINVAL);
	struct isofs_iget5_key key = {block, offset};
	// With 2048-byte blocks, block 2 and offset 100 give 4096 | 100 = 4196.
	u32 hashval = (u32)((block << sb->s_blocksize_bits) | offset);
	struct inode *inode = iget5_locked(sb, hashval, isofs_iget5_test, isofs_iget5_set, &key);
	if (!inode)
		return (struct inode *)ERR_PTR(-ENOMEM);
	// A new inode arrives locked, and others looking for the same key wait until it is unlocked.
	// It is filled in first, so they don't see it half set up; on failure iget_failed drops it.
	if (inode->i_state & IST_NEW) {
		int ret = isofs_read_inode(inode);
		if (ret < 0) {
			iget_failed(inode);
			return (struct inode *)ERR_PTR(ret);
		}
		unlock_new_inode(inode);
	}
	return inode;
}

// A record at (block, offset) read whole into rec (ISOFS_RECORD_ROOM
// bytes) when it crosses into the next block, else pointed at in *bhp.
// Records shorter than their fixed part and identifier are refused.
static int isofs_read_record(struct superblock *sb, unsigned long block, unsigned long offset,
			     struct buffer_head **bhp, struct iso_directory_record *rec,
			     struct iso_directory_record **dep)
{
	unsigned long bufsize = sb->s_blocksize;
	struct buffer_head *bh = sb_bread(sb, block);
	if (!bh)
		return -EIO;
	const u8 *p = (const u8 *)bh->b_data + offset;
	unsigned len = p[0];
	// With 2048-byte blocks, 60 bytes at offset 2000 are joined from 48 bytes here and 12 of the
	// next block. *bhp is then null and the record lives in rec; otherwise the caller must keep
	// *bhp until it is done with the record.
	if (offset + len > bufsize) {
		unsigned head = (unsigned)(bufsize - offset);
		memcpy(rec, p, head);
		brelse(bh);
		bh = sb_bread(sb, block + 1);
		if (!bh)
			return -EIO;
		memcpy((u8 *)rec + head, bh->b_data, len - head);
		brelse(bh);
		bh = nullptr;
		*dep = rec;
	} else {
		*dep = (struct iso_directory_record *)p;
	}
	*bhp = bh;
	// The length is tested against 33 first, because the identifier's length is the last of the 33
	// fixed bytes. A length of 0 is refused here too.
	if (len < 33 || len < 33u + (*dep)->name_len) {
		brelse(bh);
		*bhp = nullptr;
		return -EINVAL;
	}
	return 0;
}

// The size of a file of several extents: the data lengths of its records,
// this one and those after it up to the one without the "more" flag.
static int isofs_read_level3_size(struct inode *inode)
{
	struct superblock *sb = inode->i_sb;
	struct isofs_inode *ei = ISOFS_I(inode);
	int high_sierra = ISOFS_SB(sb)->s_high_sierra;
	unsigned long bufsize = sb->s_blocksize;
	unsigned long block = ei->i_iget5_block, offset = ei->i_iget5_offset;
	struct iso_directory_record *tmpde = nullptr;
	u64 size = 0;
	int records = 0, skips = 0;
	int ret = 0;
	bool more;

	ei->i_next_section_block = 0;
	ei->i_next_section_offset = 0;
	do {
		struct buffer_head *bh = sb_bread(sb, block);
		if (!bh) {
			printk(KERN_INFO "ISOFS: unable to read i-node block %lu\n", block);
			ret = -EIO;
			break;
		}
		// The length byte is looked at on its own first: 0 means no more records in this block,
		// which isofs_read_record would refuse as too short.
		unsigned len = ((const u8 *)bh->b_data)[offset];
		brelse(bh);
		if (!len) {
			// A run of empty blocks is no section list.
			if (++skips > ISOFS_MAX_SECTIONS) {
				ret = -EIO;
				break;
			}
			block++;
			offset = 0;
			more = true;
			continue;
		}
		if (!tmpde) {
			tmpde = (struct iso_directory_record *)kmalloc(ISOFS_RECORD_ROOM, GFP_KERNEL);
			if (!tmpde) {
				ret = -ENOMEM;
				break;
			}
		}
		struct iso_directory_record *de;
		int err = isofs_read_record(sb, block, offset, &bh, tmpde, &de);
		if (err) {
			if (err == -EIO)
				printk(KERN_INFO "ISOFS: unable to read i-node block %lu\n", block);
			ret = -EIO;
			break;
		}
		size += isonum_733(de->size);
		// records is still 0 while the first record is handled, so 1 marks the second, where the
		// data goes on after this inode's own extent.
		if (records == 1) {
			ei->i_next_section_block = (u32)block;
			ei->i_next_section_offset = (u32)offset;
		}
		more = ((const u8 *)de)[25 - high_sierra] & ISOFS_FLAG_MULTI;
		brelse(bh);
		offset += len;
		// A record that crossed into the next block leaves the offset past the end: 2000 + 60
		// becomes 12 in the following block.
		if (offset >= bufsize) {
			block++;
			offset -= bufsize;
		}
		// Going over the limit ends the sum but is not an error: ret stays 0 and i_size is the
		// total up to here.
		if (++records > ISOFS_MAX_SECTIONS) {
			printk(KERN_INFO "%s: More than 100 file sections ?!?, aborting...\n"
					 "isofs_read_level3_size: inode=%lu\n",
			       __func__, (unsigned long)inode->i_ino);
			break;
		}
	} while (more);
	kfree(tmpde);
	inode->i_size = (loff_t)size;
	return ret;
}

// Fills a new inode from the record its key points at. Defaults from the record and the mount
// options come first, Rock Ridge data may then replace them, and the forced options come last. The
// operations are chosen at the end, when type and format are settled.
int isofs_read_inode(struct inode *inode)
{
	struct superblock *sb = inode->i_sb;
	struct isofs_super_info *sbi = ISOFS_SB(sb);
	struct isofs_inode *ei = ISOFS_I(inode);
	unsigned long block = ei->i_iget5_block;
	struct buffer_head *bh = nullptr;
	struct iso_directory_record *de, *tmpde;
	int high_sierra = sbi->s_high_sierra;
	int ret;

	tmpde = (struct iso_directory_record *)kmalloc(ISOFS_RECORD_ROOM, GFP_KERNEL);
	if (!tmpde) {
		printk(KERN_INFO "%s: out of memory\n", "isofs_read_inode");
		return -ENOMEM;
	}
	ret = isofs_read_record(sb, block, ei->i_iget5_offset, &bh, tmpde, &de);
	if (ret) {
		printk(KERN_WARNING "ISOFS: unable to read i-node block\n");
		ret = -EIO;
		goto out;
	}

	inode->i_ino = (u32)isofs_get_ino(ei->i_iget5_block, ei->i_iget5_offset, sb->s_blocksize_bits);
	// Reset here because the cache doesn't clear these fields; the Rock Ridge pass below can still
	// switch the format to compressed.
	ei->i_file_format = isofs_file_normal;
	ei->i_format_parm[0] = ei->i_format_parm[1] = ei->i_format_parm[2] = 0;

	if (((const u8 *)de)[25 - high_sierra] & ISOFS_FLAG_DIR) {
		inode->i_mode = (u16)(S_IFDIR | (sbi->s_dmode != (u32)-1 ? sbi->s_dmode : 0555));
	} else {
		inode->i_mode = (u16)(S_IFREG | (sbi->s_fmode != (u32)-1 ? sbi->s_fmode : 0555));
	}
	inode->i_nlink = 1;
	inode->i_uid = sbi->s_uid;
	inode->i_gid = sbi->s_gid;
	inode->i_blocks = 0;

	// The length of this extent alone, while i_size covers all of them. isofs_get_blocks needs it
	// to tell where the next section begins.
	ei->i_section_size = isonum_733(de->size);
	if (((const u8 *)de)[25 - high_sierra] & ISOFS_FLAG_MULTI) {
		ret = isofs_read_level3_size(inode);
		if (ret < 0)
			goto out;
		ret = 0;
	} else {
		ei->i_next_section_block = 0;
		ei->i_next_section_offset = 0;
		inode->i_size = isonum_733(de->size);
	}
	if (sbi->s_cruft)
		inode->i_size &= 0x00ffffff;
	if (de->interleave) {
		printk(KERN_DEBUG "ISOFS: Interleaved files not (yet) supported.\n");
		// An interleaved file is shown as empty, as its data blocks do not follow each other and
		// the mapping below assumes they do.
		inode->i_size = 0;
	}
	if (de->file_unit_size)
		printk(KERN_DEBUG "ISOFS: File unit size != 0 for ISO file (%ld).\n", (long)inode->i_ino);

	inode->i_mtime.tv_sec = inode->i_atime.tv_sec = inode->i_ctime.tv_sec = iso_date(de->date, high_sierra);
	inode->i_mtime.tv_nsec = inode->i_atime.tv_nsec = inode->i_ctime.tv_nsec = 0;
	ei->i_first_extent = isonum_733(de->extent) + isonum_711(&de->ext_attr_length);
	// Taken before the Rock Ridge pass, so a compressed file is counted by its stored size,
	// although i_size may become the uncompressed one.
	inode->i_blocks = ((u64)inode->i_size + 511) >> 9;

	if (!high_sierra) {
		parse_rock_ridge_inode(de, inode);
		// The uid was already set above as a default; it is set again here because Rock Ridge may
		// have replaced it. An explicit option wins, an absent one leaves the Rock Ridge owner.
		if (sbi->s_uid_set)
			inode->i_uid = sbi->s_uid;
		if (sbi->s_gid_set)
			inode->i_gid = sbi->s_gid;
	}
	// Without this option, Rock Ridge permissions stand even if mode or dmode was given. The type
	// bits are kept, and a -1 leaves the mode as it is.
	if (sbi->s_overriderockperm) {
		if (S_ISDIR(inode->i_mode) && sbi->s_dmode != (u32)-1)
			inode->i_mode = (u16)((inode->i_mode & S_IFMT) | sbi->s_dmode);
		else if (S_ISREG(inode->i_mode) && sbi->s_fmode != (u32)-1)
			inode->i_mode = (u16)((inode->i_mode & S_IFMT) | sbi->s_fmode);
	}

	if (S_ISREG(inode->i_mode)) {
		inode->i_fop = &generic_ro_fops;
		// A compressed file reads its pages through zisofs_readpage; the others map their blocks
		// straight to the device.
		inode->i_data.a_ops = ei->i_file_format == isofs_file_compressed ? &zisofs_aops : &isofs_aops;
	} else if (S_ISDIR(inode->i_mode)) {
		inode->i_op = &isofs_dir_inode_operations;
		// Symbolic links and special files can come only from Rock Ridge data, as the plain record
		// yields just a directory or a regular file.
		inode->i_fop = &isofs_dir_operations;
	} else if (S_ISLNK(inode->i_mode)) {
		inode->i_op = &page_symlink_inode_operations;
		inode->i_data.a_ops = &isofs_symlink_aops;
	} else {
		init_special_inode(inode, inode->i_mode, inode->i_rdev);
	}
out:
	brelse(bh);
	kfree(tmpde);
	return ret;
}

// --- Block mapping ---

int isofs_get_blocks(struct inode *inode, sector_t iblock, struct buffer_head **bh, unsigned long nblocks)
{
	struct isofs_inode *ei = ISOFS_I(inode);
	unsigned bits = inode->i_sb->s_blocksize_bits;
	int rv = 0, error = -EIO;

	if (iblock > 0xffffffffull) {
		printk(KERN_DEBUG "%s: block number too large\n", "isofs_get_blocks");
		return -EIO;
	}
	unsigned long b_off = (unsigned long)iblock;
	unsigned long offset = 0;
	u32 firstext = ei->i_first_extent;
	// In whole blocks, so the data of a section that others follow is counted by its full blocks
	// alone.
	unsigned long sect_size = ei->i_section_size >> bits;
	unsigned long nextblk = ei->i_next_section_block;
	unsigned long nextoff = ei->i_next_section_offset;
	int section = 0;

	while (nblocks) {
		// Lets requests run a little past the end, as page reads do: with 2048-byte blocks and
		// 5000 bytes the limit is 9095 >> 11 = 4, though the data ends in block 2.
		if (b_off > (unsigned long)(((u64)inode->i_size + 4095) >> bits)) {
			printk(KERN_DEBUG "%s: block >= EOF (%ld, %ld)\n", "isofs_get_blocks", (long)iblock,
			       (long)inode->i_size);
			goto abort;
		}
		// Step through the sections until the one that holds b_off.
		while (nextblk && b_off >= offset + sect_size) {
			offset += sect_size;
			struct inode *ninode = isofs_iget(inode->i_sb, nextblk, nextoff);
			if (IS_ERR(ninode)) {
				error = (int)PTR_ERR(ninode);
				goto abort;
			}
			struct isofs_inode *nei = ISOFS_I(ninode);
			// The fields are copied out before iput, after which ninode must not be touched.
			firstext = nei->i_first_extent;
			sect_size = nei->i_section_size >> bits;
			nextblk = nei->i_next_section_block;
			nextoff = nei->i_next_section_offset;
			iput(ninode);
			// Bounds the sections passed in one call, so a chain that leads back to itself ends
			// too.
			if (++section > ISOFS_MAX_SECTIONS) {
				printk(KERN_DEBUG "%s: More than 100 file sections ?!? aborting...\n",
				       "isofs_get_blocks");
				printk(KERN_DEBUG "%s: block=%ld firstext=%u sect_size=%u nextblk=%lu nextoff=%lu\n",
				       "isofs_get_blocks", (long)iblock, firstext, (unsigned)sect_size, nextblk,
				       nextoff);
				goto abort;
			}
		}
		u64 dev_block = (u64)firstext + (b_off - offset);
		if (*bh) {
			map_bh(*bh, inode->i_sb, dev_block);
		} else {
			*bh = sb_getblk(inode->i_sb, dev_block);
			if (!*bh)
				goto abort;
		}
		bh++;
		b_off++;
		nblocks--;
		rv++;
	}
	return rv;
abort:
	// Blocks mapped before the failure are still reported, and their buffers belong to the caller.
	return rv ? rv : error;
}

// The one-block form the generic page code expects: 0 when mapped, negative on failure. The medium
// can't grow a file, so a request to create a block is refused.
int isofs_get_block(struct inode *inode, sector_t iblock, struct buffer_head *bh_result, int create)
{
	if (create) {
		printk(KERN_DEBUG "%s: Kernel tries to allocate a block\n", "isofs_get_block");
		return -EROFS;
	}
	int ret = isofs_get_blocks(inode, iblock, &bh_result, 1);
	return ret < 0 ? ret : 0;
}

struct buffer_head *isofs_bread(struct inode *inode, sector_t block)
{
	// The stack buffer only receives the block number. As its pointer isn't null, isofs_get_blocks
	// maps it in place rather than getting a real buffer, and sb_bread then reads the block found.
	struct buffer_head dummy = {};
	dummy.b_blocknr = (u64)-1000;
	if (isofs_get_block(inode, block, &dummy, 0) || !buffer_mapped(&dummy))
		return nullptr;
	return sb_bread(inode->i_sb, dummy.b_blocknr);
}

static int isofs_readpage(struct file *, struct page *page) { return block_read_full_page(page, isofs_get_block); }

static u64 isofs_bmap(struct address_space *mapping, u32 block)
{
	return generic_block_bmap(mapping, block, isofs_get_block);
}

constinit const struct address_space_ops isofs_aops = {
	.readpage = isofs_readpage,
	.sync_page = block_sync_page,
	.bmap = isofs_bmap,
};

// --- The type ---

int init_iso9660_fs(void)
{
	// Registration comes last, because a mount can follow at once and needs both the inode cache
	// and the inflate workspace. On failure the labels undo the finished steps in reverse.
	isofs_inode_cachep = kmem_cache_create("isofs_inode_cache", sizeof(struct isofs_inode), 0,
					       SLAB_RECLAIM_ACCOUNT | SLAB_MEM_SPREAD, isofs_inode_once);
	if (!isofs_inode_cachep)
		return -ENOMEM;
	int err = zisofs_init();
	if (err)
		goto out_cache;
	err = register_filesystem(&iso9660_fs_type);
	if (err)
		goto out_zisofs;
	return 0;
out_zisofs:
	zisofs_cleanup();
out_cache:
	kmem_cache_destroy(isofs_inode_cachep);
	isofs_inode_cachep = nullptr;
	return err;
}

void exit_iso9660_fs(void)
{
	// Unregistering first stops new mounts from reaching the workspace and the cache that go next.
	unregister_filesystem(&iso9660_fs_type);
	zisofs_cleanup();
	kmem_cache_destroy(isofs_inode_cachep);
	isofs_inode_cachep = nullptr;
}

module_init(init_iso9660_fs);

}
