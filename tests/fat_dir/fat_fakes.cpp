// Stand-ins for the neighbouring FAT files (mount, FAT table, cluster
// chains, inodes, files) that the directory code calls, small enough to
// read at a glance: a bare mount from the boot sector, a FAT reached one
// entry at a time through the buffer cache, inodes hashed by entry
// position in a map, and a lookup through the search under test.
#include "fat_dir_fixture.h"
#include "kheaders_prep.h"
#include <map>
#include <cstdarg>
#include <orvane/blkdev.h>
#include <orvane/buffer_head.h>
#include <orvane/slab.h>
#include <cstring>
#include <orvane/printk.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/writeback.h>
#include "../../fs/fat/fat.h"

namespace {

// Supplies just enough of a FAT driver for the directory code to run on a real image. Mounting
// reads the geometry from the boot sector and builds the root inode; lookups go through the real
// search and then fat_build_inode, which keeps one inode per entry position in this map. The FAT
// functions all work through fat_test_entry and fake_fat_put, so claims, appends and frees show up
// in the image via the buffer cache. The map holds no reference of its own: an inode leaves it
// when it is destroyed.
std::map<s64, struct inode *> by_pos;
// Counts down the inode builds still to fail. fat_test_reset clears it so that one test's failures
// do not leak into the next.
int fake_build_failures;

// FAT12 packs two entries into three bytes, so entry 5 starts at byte 7 and shares that byte with
// entry 4. The wider types are simply two or four bytes per entry.
u32 fat_byte_off(struct fat_super_info *sbi, u32 entry)
{
	if (sbi->fat_bits == 12)
		return entry + entry / 2;
	return entry * (sbi->fat_bits / 8);
}

// Works on one byte at a time because a FAT12 entry can cross blocks: entry 341 starts at byte 511
// and ends in the next block. Offsets count from the first FAT copy, and -EIO means the block
// could not be read.
int fat_byte(struct superblock *sb, u32 off, u8 *val, int put)
{
	struct fat_super_info *sbi = MSDOS_SB(sb);
	struct buffer_head *bh = sb_bread(sb, sbi->fat_start + (off >> sb->s_blocksize_bits));
	if (!bh)
		return -EIO;
	u8 *p = (u8 *)bh->b_data + (off & (sb->s_blocksize - 1));
	if (put) {
		*p = *val;
		mark_buffer_dirty(bh);
	} else {
		*val = *p;
	}
	brelse(bh);
	return 0;
}

} // namespace

// Assembles the entry low byte first and reduces the three widths to one form. Bad-cluster marks,
// end marks and unreadable blocks all come back as FAT_ENT_EOF, so callers need only one end test.
u32 fat_test_entry(struct superblock *sb, u32 entry)
{
	struct fat_super_info *sbi = MSDOS_SB(sb);
	u32 off = fat_byte_off(sbi, entry), v = 0;
	int n = sbi->fat_bits == 12 ? 2 : sbi->fat_bits / 8;
	for (int i = 0; i < n; i++) {
		u8 b = 0;
		if (fat_byte(sb, off + (u32)i, &b, 0))
			return FAT_ENT_EOF;
		v |= (u32)b << (8 * i);
	}
	if (sbi->fat_bits == 12) {
		// The two bytes hold this entry and a nibble of its neighbour. Bytes 34 12 (hex) read as
		// 0x1234: an odd entry takes the upper 12 bits, 0x123, an even one the lower, 0x234.
		v = (entry & 1) ? v >> 4 : v & 0xfff;
		return v >= BAD_FAT12 ? FAT_ENT_EOF : v;
	}
	if (sbi->fat_bits == 16)
		return v >= BAD_FAT16 ? FAT_ENT_EOF : v;
	// Only the low 28 bits of a FAT32 entry are the cluster number, so the top four are masked off
	// before comparing.
	v &= 0x0fffffff;
	return v >= BAD_FAT32 ? FAT_ENT_EOF : v;
}

void fake_fat_put(struct superblock *sb, u32 entry, u32 val)
{
	struct fat_super_info *sbi = MSDOS_SB(sb);
	u32 off = fat_byte_off(sbi, entry);
	// Both bytes are read first because one nibble belongs to the neighbouring entry and must
	// survive. Writing 0xABC to an odd entry puts C in the high nibble of the first byte and AB in
	// the second; to an even entry, BC in the first and A in the low nibble of the second.
	if (sbi->fat_bits == 12) {
		val &= 0xfff;
		u8 b0, b1;
		fat_byte(sb, off, &b0, 0);
		fat_byte(sb, off + 1, &b1, 0);
		if (entry & 1) {
			b0 = (u8)((b0 & 0x0f) | (val << 4));
			b1 = (u8)(val >> 4);
		} else {
			b0 = (u8)val;
			b1 = (u8)((b1 & 0xf0) | (val >> 8));
		}
		fat_byte(sb, off, &b0, 1);
		fat_byte(sb, off + 1, &b1, 1);
		return;
	}
	if (sbi->fat_bits == 16)
		val &= 0xffff;
	int n = sbi->fat_bits / 8;
	for (int i = 0; i < n; i++) {
		u8 b = (u8)(val >> (8 * i));
		fat_byte(sb, off + (u32)i, &b, 1);
	}
}

static u32 fat_eof(struct fat_super_info *sbi)
{
	return sbi->fat_bits == 12 ? EOF_FAT12 : sbi->fat_bits == 16 ? EOF_FAT16 : EOF_FAT32;
}

// The chain's length in clusters, bounded by the volume (a loop ends it).
static u32 fake_chain_len(struct superblock *sb, u32 start)
{
	struct fat_super_info *sbi = MSDOS_SB(sb);
	u32 n = 0;
	// A start of 0, as in an empty file or directory, is no valid cluster and gives length 0. The
	// max_cluster bound stops a chain that loops back on itself.
	for (u32 c = start; fat_valid_cluster(sbi, c) && n < sbi->max_cluster; c = fat_test_entry(sb, c))
		n++;
	return n;
}

static struct dentry *fake_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *);
static const struct inode_operations fake_dir_iops = {
	.lookup = fake_lookup,
};

static void fake_fill_inode(struct inode *inode, struct msdos_dir_entry *de, s64 i_pos)
{
	struct superblock *sb = inode->i_sb;
	struct fat_super_info *sbi = MSDOS_SB(sb);
	struct fat_inode *fi = MSDOS_I(inode);
	fi->i_pos = i_pos;
	fi->i_attrs = de->attr;
	fi->i_start = fi->i_logstart = fat_get_start(sbi, de);
	if (de->attr & ATTR_DIR) {
		inode->i_mode = S_IFDIR | 0755;
		inode->i_op = &fake_dir_iops;
		inode->i_fop = &fat_dir_operations;
		// A FAT directory entry records no size for a directory, so it comes from the chain: two
		// clusters of 1024 bytes give 2048.
		inode->i_size = (loff_t)fake_chain_len(sb, (u32)fi->i_start) << sbi->cluster_bits;
		inode->i_nlink = 2;
	} else {
		inode->i_mode = S_IFREG | 0644;
		inode->i_size = le32_to_cpu(de->size);
		inode->i_nlink = 1;
	}
	fi->mmu_private = inode->i_size;
}

static struct dentry *fake_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *)
{
	struct fat_slot_ref sinfo;
	lock_super(dir->i_sb);
	int err = fat_search_long(dir, (const unsigned char *)dentry->d_name.name, (int)dentry->d_name.len, &sinfo);
	struct inode *inode = nullptr;
	if (!err) {
		// sinfo.de points into sinfo.bh, so the buffer is released only after the inode has been
		// filled from it.
		inode = fat_build_inode(dir->i_sb, sinfo.de, sinfo.i_pos);
		brelse(sinfo.bh);
	}
	unlock_super(dir->i_sb);
	// A missing name is not an error: the inode stays null and d_splice_alias gets a negative
	// result to record. Other errors go back as pointers.
	if (err && err != -ENOENT)
		return (struct dentry *)ERR_PTR(err);
	if (IS_ERR(inode))
		return (struct dentry *)inode;
	return d_splice_alias(inode, dentry);
}

static struct inode *fake_alloc_inode(struct superblock *)
{
	// The VFS inode is embedded in the FAT inode, so the whole container is allocated here and
	// freed through MSDOS_I on destroy. Zeroed memory matters: an i_start of 0 means no cluster
	// yet.
	struct fat_inode *fi = (struct fat_inode *)kzalloc(sizeof(*fi), GFP_KERNEL);
	if (!fi)
		return nullptr;
	inode_init_once(&fi->vfs_inode);
	return &fi->vfs_inode;
}

static void fake_destroy_inode(struct inode *inode)
{
	// The map entry must go before the memory does, or fat_iget_pos could hand out a freed inode.
	// The search is by value, and finds nothing for the root, which is never entered in the map.
	for (auto it = by_pos.begin(); it != by_pos.end(); ++it) {
		if (it->second == inode) {
			by_pos.erase(it);
			break;
		}
	}
	kfree(MSDOS_I(inode));
}

static void fake_put_super(struct superblock *sb)
{
	struct fat_super_info *sbi = MSDOS_SB(sb);
	unload_nls(sbi->nls_disk);
	unload_nls(sbi->nls_io);
	kfree(sbi);
	sb->s_fs_info = nullptr;
}

static const struct sb_operations fake_sops = {
	.alloc_inode = fake_alloc_inode,
	.destroy_inode = fake_destroy_inode,
	.put_super = fake_put_super,
};

// Options the fixture passes: "utf8", "uni_xlate", "msdos", "check=s",
// "dots", "nocase", "shortname=lower|win95|winnt|mixed", "iocharset=NAME".
static void fake_options(struct fat_mount_opts *o, const char *data, char *io)
{
	// Defaults are set before the null check, so a mount without options still gets a complete set
	// and a character set name.
	o->isvfat = 1;
	o->shortname = VFAT_SFN_DISPLAY_WINNT | VFAT_SFN_CREATE_WIN95;
	o->name_check = 'n';
	strcpy(io, "iso8859-1");
	if (!data)
		return;
	std::string s = data;
	size_t at = 0;
	// Splits at commas, with later items overriding earlier ones. Unknown and empty items are
	// ignored, so "utf8," just sets utf8.
	while (at <= s.size()) {
		size_t end = s.find(',', at);
		std::string item = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
		if (item == "utf8")
			o->utf8 = 1;
		else if (item == "uni_xlate")
			o->uni_xlate = 1;
		else if (item == "msdos")
			o->isvfat = 0;
		else if (item == "check=s")
			o->name_check = 's';
		else if (item == "dots")
			o->dotsOK = 1;
		else if (item == "nocase")
			o->nocase = 1;
		else if (item == "shortname=lower")
			o->shortname = VFAT_SFN_DISPLAY_LOWER | VFAT_SFN_CREATE_WIN95;
		else if (item == "shortname=win95")
			o->shortname = VFAT_SFN_DISPLAY_WIN95 | VFAT_SFN_CREATE_WIN95;
		else if (item == "shortname=winnt")
			o->shortname = VFAT_SFN_DISPLAY_WINNT | VFAT_SFN_CREATE_WINNT;
		else if (item.rfind("iocharset=", 0) == 0)
			strcpy(io, item.c_str() + 10);
		if (end == std::string::npos)
			break;
		at = end + 1;
	}
}

static int fake_fill_super(struct superblock *sb, void *data, int)
{
	if (!sb_min_blocksize(sb, 512))
		return -EINVAL;
	struct buffer_head *bh = sb_bread(sb, 0);
	if (!bh)
		return -EIO;
	struct fat_boot_sector *b = (struct fat_boot_sector *)bh->b_data;
	u32 ssize = fat_get_le16(b->sector_size);
	// Block numbers are used as sector numbers throughout, so a volume whose sector size differs
	// from the block size is refused.
	if (ssize != sb->s_blocksize) {
		brelse(bh);
		return -EINVAL;
	}
	struct fat_super_info *sbi = (struct fat_super_info *)kzalloc(sizeof(*sbi), GFP_KERNEL);
	sb->s_fs_info = sbi;
	char io[32];
	fake_options(&sbi->options, (const char *)data, io);
	sbi->sec_per_clus = b->sec_per_clus;
	sbi->cluster_size = sb->s_blocksize * sbi->sec_per_clus;
	sbi->cluster_bits = (u16)__builtin_ctz(sbi->cluster_size);
	sbi->fats = b->fats;
	sbi->fat_start = le16_to_cpu(b->reserved);
	sbi->fat_length = le16_to_cpu(b->fat_length);
	sbi->root_cluster = 0;
	// FAT32 is recognised by a zero 16-bit FAT length with the 32-bit field set; its root is then
	// an ordinary cluster chain. Otherwise fat_bits stays 0 until the cluster count is known.
	if (!sbi->fat_length && b->fat32_length) {
		sbi->fat_bits = 32;
		sbi->fat_length = le32_to_cpu(b->fat32_length);
		sbi->root_cluster = le32_to_cpu(b->root_cluster);
	}
	sbi->dir_per_block = (int)(sb->s_blocksize / sizeof(struct msdos_dir_entry));
	sbi->dir_per_block_bits = __builtin_ctz((unsigned)sbi->dir_per_block);
	// The areas follow one another: reserved blocks, all FAT copies, the fixed root, then data. A
	// root of 512 entries takes 512 * 32 / 512 = 32 blocks.
	sbi->dir_start = sbi->fat_start + sbi->fats * sbi->fat_length;
	sbi->dir_entries = fat_get_le16(b->dir_entries);
	sbi->data_start = sbi->dir_start + sbi->dir_entries * 32 / sb->s_blocksize;
	u32 total = fat_get_le16(b->sectors);
	if (!total)
		total = le32_to_cpu(b->total_sect);
	u32 clusters = (total - sbi->data_start) / sbi->sec_per_clus;
	// FAT12 and FAT16 are told apart by the number of clusters alone, so this has to wait until
	// the data area's size is worked out.
	if (sbi->fat_bits != 32)
		sbi->fat_bits = clusters > MAX_FAT12 ? 16 : 12;
	// Cluster numbers begin at FAT_START_ENT, so max_cluster is one past the last usable number,
	// not the count.
	sbi->max_cluster = clusters + FAT_START_ENT;
	sbi->prev_free = FAT_START_ENT;
	brelse(bh);
	sbi->nls_disk = load_nls("cp437");
	sbi->nls_io = load_nls(io);
	sb->s_magic = MSDOS_SUPER_MAGIC;
	// The operations must be in place before new_inode below, which allocates the root through
	// alloc_inode.
	sb->s_op = &fake_sops;
	if (!sbi->nls_disk || !sbi->nls_io) {
		fake_put_super(sb);
		return -EINVAL;
	}
	sb->s_time_gran = 1;

	struct inode *root = new_inode(sb);
	root->i_ino = MSDOS_ROOT_INO;
	root->i_mode = S_IFDIR | 0755;
	root->i_op = &fake_dir_iops;
	root->i_fop = &fat_dir_operations;
	root->i_nlink = 2;
	if (sbi->fat_bits == 32) {
		MSDOS_I(root)->i_start = (int)sbi->root_cluster;
		root->i_size = (loff_t)fake_chain_len(sb, sbi->root_cluster) << sbi->cluster_bits;
	} else {
		// The fixed root has no chain; its size comes from the entry count in the boot sector.
		root->i_size = sbi->dir_entries * 32;
	}
	MSDOS_I(root)->mmu_private = root->i_size;
	insert_inode_hash(root);
	sb->s_root = d_alloc_root(root);
	if (!sb->s_root) {
		iput(root);
		return -ENOMEM;
	}
	return 0;
}

static int fake_get_sb(struct fs_type *type, int flags, const char *dev, void *data, struct vfsmount *mnt)
{
	return get_sb_bdev(type, flags, dev, data, fake_fill_super, mnt);
}

static struct fs_type fake_fat_type = {
	.name = "fatdirtest",
	.fs_flags = FST_REQUIRES_DEV,
	.get_sb = fake_get_sb,
	.kill_sb = kill_block_super,
};

void fat_test_reset() { fake_build_failures = 0; }
void fat_test_register() { ASSERT_EQ(register_filesystem(&fake_fat_type), 0); }
std::string fat_test_mount_type(std::string &) { return "fatdirtest"; }
bool fat_test_fail_builds(int n)
{
	fake_build_failures = n;
	return true;
}

extern "C" {

// The message goes to the kernel log only, where tests can look for it; the mount's state is left
// alone.
void fat_fs_error(struct superblock *sb, const char *fmt, ...)
{
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	printk(KERN_ERR "FAT: Filesystem error (dev %s)\n    %s\n", sb->s_id, buf);
}

// Maps a single block per call. Success with mapped_blocks at 0 means the block lies past the end,
// while a chain shorter than i_size claims gives -EIO.
int fat_map_sector(struct inode *inode, sector_t sector, sector_t *phys, unsigned long *mapped_blocks, int)
{
	struct superblock *sb = inode->i_sb;
	struct fat_super_info *sbi = MSDOS_SB(sb);
	*phys = 0;
	*mapped_blocks = 0;
	if (inode->i_ino == MSDOS_ROOT_INO && sbi->fat_bits != 32) {
		if (sector < (sector_t)(sbi->dir_entries * 32 / sb->s_blocksize)) {
			*phys = sbi->dir_start + sector;
			*mapped_blocks = 1;
		}
		return 0;
	}
	sector_t last = (sector_t)((inode->i_size + sb->s_blocksize - 1) >> sb->s_blocksize_bits);
	if (sector >= last)
		return 0;
	u32 c = (u32)MSDOS_I(inode)->i_start;
	// Follows one link per whole cluster before the wanted block. With 2 blocks per cluster, block
	// 5 takes two links and then the second block of that cluster.
	for (sector_t n = sector / sbi->sec_per_clus; n; n--) {
		if (!fat_valid_cluster(sbi, c))
			return -EIO;
		c = fat_test_entry(sb, c);
	}
	if (!fat_valid_cluster(sbi, c))
		return -EIO;
	*phys = fat_clus_to_blknr(sbi, (int)c) + sector % sbi->sec_per_clus;
	*mapped_blocks = 1;
	return 0;
}

int fat_claim_clusters(struct inode *inode, int *cluster, int nr_cluster)
{
	struct superblock *sb = inode->i_sb;
	struct fat_super_info *sbi = MSDOS_SB(sb);
	int got = 0;
	// The free clusters are only collected in this pass, lowest first. Nothing is written until
	// enough are found, so -ENOSPC leaves the FAT unchanged.
	for (u32 c = FAT_START_ENT; c < sbi->max_cluster && got < nr_cluster; c++) {
		if (fat_test_entry(sb, c) == FAT_ENT_FREE)
			cluster[got++] = (int)c;
	}
	if (got < nr_cluster)
		return -ENOSPC;
	// Links the claimed clusters to each other and ends the last one: claiming 5 and 9 writes 5 ->
	// 9 and 9 -> end. Attaching them to the inode is left to fat_chain_append.
	for (int i = 0; i < nr_cluster; i++)
		fake_fat_put(sb, (u32)cluster[i], i + 1 < nr_cluster ? (u32)cluster[i + 1] : fat_eof(sbi));
	return 0;
}

int fat_free_clusters(struct inode *inode, int cluster)
{
	struct superblock *sb = inode->i_sb;
	struct fat_super_info *sbi = MSDOS_SB(sb);
	u32 c = (u32)cluster;
	for (u32 n = 0; fat_valid_cluster(sbi, c) && n < sbi->max_cluster; n++) {
		// The link is read before the entry is cleared, or the rest of the chain would be lost.
		u32 next = fat_test_entry(sb, c);
		fake_fat_put(sb, c, 0);
		c = next;
	}
	return 0;
}

int fat_chain_append(struct inode *inode, int new_dclus, int)
{
	struct superblock *sb = inode->i_sb;
	struct fat_inode *fi = MSDOS_I(inode);
	// An inode without clusters takes the new chain as its start; otherwise the current last entry
	// is pointed at it. The new chain must already be terminated, and i_size is not changed here.
	// A chain with no end within max_cluster steps gives -EIO.
	if (!fi->i_start) {
		fi->i_start = fi->i_logstart = new_dclus;
		return 0;
	}
	u32 c = (u32)fi->i_start;
	for (u32 n = 0; n < MSDOS_SB(sb)->max_cluster; n++) {
		u32 next = fat_test_entry(sb, c);
		if (next == FAT_ENT_EOF) {
			fake_fat_put(sb, c, (u32)new_dclus);
			return 0;
		}
		c = next;
	}
	return -EIO;
}

int fat_sync_buffers(struct buffer_head **bhs, int nr_bhs)
{
	int err = 0;
	// A failed buffer does not stop the loop: the rest are still written, and the first error is
	// the one returned.
	for (int i = 0; i < nr_bhs; i++) {
		int e = sync_dirty_buffer(bhs[i]);
		if (e && !err)
			err = e;
	}
	return err;
}

struct inode *fat_iget_pos(struct superblock *, s64 i_pos)
{
	auto it = by_pos.find(i_pos);
	if (it == by_pos.end())
		return nullptr;
	// The caller gets a reference of its own and must iput it.
	return igrab(it->second);
}

struct inode *fat_build_inode(struct superblock *sb, struct msdos_dir_entry *de, s64 i_pos)
{
	// An inode already known for this position is reused, so an entry never has two inodes.
	// Injected failures apply only to builds of new ones.
	struct inode *inode = fat_iget_pos(sb, i_pos);
	if (inode)
		return inode;
	if (fake_build_failures) {
		fake_build_failures--;
		return (struct inode *)ERR_PTR(-ENOMEM);
	}
	inode = new_inode(sb);
	if (!inode)
		return (struct inode *)ERR_PTR(-ENOMEM);
	// The number is chosen above the root's, so fat_map_sector cannot mistake this inode for the
	// fixed root.
	inode->i_ino = iunique(sb, MSDOS_ROOT_INO);
	fake_fill_inode(inode, de, i_pos);
	insert_inode_hash(inode);
	by_pos[i_pos] = inode;
	return inode;
}

// Directories have nothing to write back, since their size is worked out from the chain when the
// inode is next built.
int fat_sync_inode(struct inode *) { return 0; }

void fat_time_unix2fat(struct fat_super_info *, struct timespec *ts, __le16 *time, __le16 *date, u8 *time_cs)
{
	long long t = ts->tv_sec;
	// Splits the time into whole days and seconds of the day. 1700000000 gives day 19675 and 80000
	// seconds, which become 14 November 2023, 22:13:20.
	long long days = t / 86400;
	int secs = (int)(t % 86400);
	// Civil date from days since 1970 (valid after 1980).
	int y = 1970;
	for (;;) {
		int len = (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
		if (days < len)
			break;
		days -= len;
		y++;
	}
	static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	int m = 0;
	for (; m < 12; m++) {
		// February gets its extra day in leap years. After the loop m counts from 0 and days is
		// the day within the month from 0, hence the + 1 on both when packing.
		int len = mdays[m] + (m == 1 && (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)));
		if (days < len)
			break;
		days -= len;
	}
	*time = cpu_to_le16((u16)((secs / 3600) << 11 | (secs / 60 % 60) << 5 | (secs % 60) / 2));
	*date = cpu_to_le16((u16)((y - 1980) << 9 | (m + 1) << 5 | (int)(days + 1)));
	// The time field counts in steps of two seconds, so the odd second and the hundredths go into
	// this separate byte, giving 0 to 199. Callers may pass null when they have no such field.
	if (time_cs)
		*time_cs = (u8)((secs & 1) * 100 + ts->tv_nsec / 10000000);
}

// Answers -ENOTTY for any request, which is what the directory ioctl test expects for a number the
// directory code does not handle.
long fat_attr_ioctl(struct file *, unsigned int, unsigned long) { return -ENOTTY; }

int fat_fsync_file(struct file *filp, struct dentry *dentry, int datasync)
{
	return simple_fsync(filp, dentry, datasync);
}

} // extern "C"
