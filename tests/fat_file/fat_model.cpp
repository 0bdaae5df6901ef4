/*
 * Answers the cluster, chain, mapping and inode calls of the FAT file code from one array of table
 * entries, with no disk behind it. Functions that get no model argument reach it through the
 * global fat_model, which the constructor sets, so the model built last is the one in use. Tests
 * set the fail_ fields before an operation, then read the table, the error text and the sync_
 * fields to see what was done and in which order.
 */
#include "fat_model.h"
#include <cstdarg>
#include <cstdio>
#include <orvane/errno.h>
#include <orvane/abi/mount.h>

FatModel *fat_model;

FatModel::FatModel(int clusters, int sec_per_clus)
{
	sb.s_blocksize = 512;
	sb.s_blocksize_bits = 9;
	sb.s_op = &empty_sops;
	sb.s_fs_info = &sbi;
	sb.s_maxbytes = 0xffffffffLL;
	sbi.sec_per_clus = (u16)sec_per_clus;
	sbi.cluster_size = 512u * sec_per_clus;
	// Counting trailing zeros gives the shift only for a power of two: 4 sectors make 2048 bytes
	// and 11 bits.
	sbi.cluster_bits = (u16)(__builtin_ctz(sbi.cluster_size));
	sbi.fat_bits = 16;
	sbi.data_start = 100;
	// One past the last usable cluster. The table is indexed by cluster number, so it also has
	// unused slots below FAT_START_ENT, which free_count() leaves out.
	sbi.max_cluster = (u32)(FAT_START_ENT + clusters);
	sbi.options.fs_fmask = 022;
	sbi.options.fs_dmask = 022;
	sbi.options.name_check = 'n';
	sbi.options.rodir = 1;
	fat.assign(sbi.max_cluster, FAT_ENT_FREE);
	fat_model = this;
}

int FatModel::free_count() const
{
	int n = 0;
	for (u32 c = FAT_START_ENT; c < sbi.max_cluster; c++)
		n += fat[c] == FAT_ENT_FREE;
	return n;
}

std::vector<int> FatModel::chain(int start) const
{
	std::vector<int> out;
	// A value outside the cluster range ends the walk, so a start of 0 gives an empty chain; the
	// size limit stops a chain that loops.
	for (u32 c = (u32)start; c >= FAT_START_ENT && c < sbi.max_cluster && out.size() < fat.size(); c = fat[c])
		out.push_back((int)c);
	return out;
}

struct fat_inode *model_new_inode(FatModel &m, u32 mode)
{
	struct fat_inode *fi = new fat_inode();
	inode_init_once(&fi->vfs_inode);
	struct inode *inode = &fi->vfs_inode;
	// Sets general defaults, so the model's own values are assigned after it.
	inode_init_always(&m.sb, inode);
	inode->i_blkbits = 9;
	inode->i_mode = (u16)mode;
	inode->i_nlink = 1;
	inode->i_ino = 100;
	inode->i_op = &fat_file_inode_operations;
	inode->i_data.host = inode;
	inode->i_data.a_ops = &fat_aops;
	inode->i_mapping = &inode->i_data;
	// The tests look for this number in error messages.
	fi->i_pos = 4242;
	fi->i_attrs = ATTR_ARCH;
	return fi;
}

void model_free_inode(struct fat_inode *fi) { delete fi; }

extern "C" {

void fat_fs_error(struct superblock *sb, const char *fmt, ...)
{
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	fat_model->errors += buf;
	fat_model->errors += "\n";
}

int fat_claim_clusters(struct inode *inode, int *cluster, int nr_cluster)
{
	FatModel &m = *fat_model;
	for (u32 c = FAT_START_ENT; c < m.sbi.max_cluster; c++)
		if (m.fat[c] == FAT_ENT_FREE) {
			// Marking the cluster as an end of chain at once keeps it from being claimed twice and
			// lets it stand alone until fat_chain_append() links it. One cluster is claimed
			// whatever nr_cluster says.
			m.fat[c] = FAT_ENT_EOF;
			*cluster = (int)c;
			return 0;
		}
	return -ENOSPC;
}

int fat_free_clusters(struct inode *inode, int cluster)
{
	FatModel &m = *fat_model;
	u32 c = (u32)cluster;
	while (c >= FAT_START_ENT && c < m.sbi.max_cluster) {
		// The link is read before the entry is cleared. A free entry inside the chain gives -EIO,
		// with the clusters before it already freed.
		u32 next = m.fat[c];
		if (next == FAT_ENT_FREE)
			return -EIO;
		m.fat[c] = FAT_ENT_FREE;
		c = next;
	}
	return 0;
}

// Walks from i_start, which must be set. For a chain 5, 6, index 1 gives cluster 6 and returns 0;
// index 2 returns FAT_ENT_EOF with fclus 1 and dclus 6, the last cluster.
int fat_get_cluster(struct inode *inode, int cluster, int *fclus, int *dclus)
{
	FatModel &m = *fat_model;
	*fclus = 0;
	*dclus = MSDOS_I(inode)->i_start;
	while (*fclus < cluster) {
		u32 next = m.fat[*dclus];
		if (next == FAT_ENT_FREE)
			return -EIO;
		if (next == FAT_ENT_EOF)
			return FAT_ENT_EOF;
		(*fclus)++;
		*dclus = (int)next;
	}
	return 0;
}

int fat_map_sector(struct inode *inode, sector_t sector, sector_t *phys, unsigned long *mapped_blocks, int create)
{
	FatModel &m = *fat_model;
	*phys = 0;
	*mapped_blocks = 0;
	sector_t last = (sector_t)((inode->i_size + 511) >> 9);
	if (sector >= last) {
		if (!create)
			return 0;
		// While creating, blocks already allocated but not yet counted in i_size may be mapped, up
		// to mmu_private.
		last = (sector_t)((MSDOS_I(inode)->mmu_private + 511) >> 9);
		if (sector >= last)
			return 0;
	}
	// Returning 0 with mapped_blocks still 0 tells the caller that nothing is mapped.
	if (!MSDOS_I(inode)->i_start)
		return 0;
	int fclus, dclus;
	int want = (int)(sector >> (m.sbi.cluster_bits - 9));
	int r = fat_get_cluster(inode, want, &fclus, &dclus);
	if (r < 0)
		return r;
	if (r == FAT_ENT_EOF) {
		fat_fs_error(&m.sb, "request beyond EOF");
		return -EIO;
	}
	// With 4 sectors per cluster, sector 5 is offset 1 in the second cluster, which leaves 3
	// sectors to map, or fewer if the file ends sooner.
	unsigned long off = (unsigned long)(sector & (m.sbi.sec_per_clus - 1));
	*phys = fat_clus_to_blknr(&m.sbi, dclus) + off;
	*mapped_blocks = m.sbi.sec_per_clus - off;
	if (*mapped_blocks > last - sector)
		*mapped_blocks = (unsigned long)(last - sector);
	return 0;
}

int fat_chain_append(struct inode *inode, int new_dclus, int nr_cluster)
{
	FatModel &m = *fat_model;
	if (m.fail_append)
		return m.fail_append;
	struct fat_inode *fi = MSDOS_I(inode);
	if (fi->i_start) {
		int fclus, dclus;
		// Asking for an index no chain reaches stops at the last cluster, which is then linked to
		// the new one.
		fat_get_cluster(inode, FAT_ENT_EOF, &fclus, &dclus);
		m.fat[dclus] = (u32)new_dclus;
	} else {
		fi->i_start = fi->i_logstart = new_dclus;
	}
	// i_blocks counts 512-byte units, so a 2048-byte cluster adds 4.
	inode->i_blocks += (u64)nr_cluster * (m.sbi.cluster_size / 512);
	return 0;
}

int fat_read_entry(struct inode *inode, struct fat_entry_cursor *fatent, int entry)
{
	// fat_write_entry() writes to the entry remembered here, so a read has to come first.
	fatent->entry = entry;
	return (int)fat_model->fat[entry];
}

int fat_write_entry(struct inode *inode, struct fat_entry_cursor *fatent, int new_val, int wait)
{
	fat_model->fat[fatent->entry] = (u32)new_val;
	return 0;
}

void fat_cache_invalidate(struct inode *inode) {}

int fat_sync_inode(struct inode *inode)
{
	FatModel &m = *fat_model;
	m.sync_inode_calls++;
	// Start and chain state are recorded even when the call is set to fail, so a test can tell
	// whether clusters were freed before or after the entry was written.
	m.sync_saw_start = MSDOS_I(inode)->i_start;
	m.sync_saw_chain = m.sync_saw_cluster && m.fat[m.sync_saw_cluster] != FAT_ENT_FREE;
	return m.fail_sync_inode;
}

int fat_flush_inodes(struct superblock *sb, struct inode *i1, struct inode *i2) { return 0; }

// Mode and attributes as the inode layer keeps them.
static bool model_holds_ro(struct fat_super_info *sbi, struct inode *inode)
{
	// Tells whether the mode can show the read-only bit, which needs a write bit that the mask
	// leaves: 022 leaves 0200, while 0222 leaves none.
	if (S_ISREG(inode->i_mode))
		return (~sbi->options.fs_fmask & 0222) != 0;
	return S_ISDIR(inode->i_mode) && sbi->options.rodir && (~sbi->options.fs_dmask & 0222) != 0;
}

u32 fat_make_mode(struct fat_super_info *sbi, u8 attrs, u32 mode)
{
	// Read-only removes all write bits, except on a directory when rodir is off.
	if ((attrs & ATTR_RO) && !((attrs & ATTR_DIR) && !sbi->options.rodir))
		mode &= ~0222u;
	if (attrs & ATTR_DIR)
		return (mode & ~(u32)sbi->options.fs_dmask) | S_IFDIR;
	return (mode & ~(u32)sbi->options.fs_fmask) | S_IFREG;
}

u8 fat_make_attrs(struct inode *inode)
{
	struct fat_super_info *sbi = MSDOS_SB(inode->i_sb);
	u8 attrs = (u8)MSDOS_I(inode)->i_attrs;
	if (S_ISDIR(inode->i_mode))
		attrs |= ATTR_DIR;
	if (model_holds_ro(sbi, inode) && !(inode->i_mode & 0222))
		attrs |= ATTR_RO;
	return attrs;
}

void fat_save_attrs(struct inode *inode, u8 attrs)
{
	struct fat_super_info *sbi = MSDOS_SB(inode->i_sb);
	// 0x2e drops the read-only bit because the mode already carries it; 0x2f keeps it where the
	// mode cannot. Both drop the directory bit, which fat_make_attrs() restores from the mode.
	MSDOS_I(inode)->i_attrs = attrs & (model_holds_ro(sbi, inode) ? 0x2e : 0x2f);
}

} // extern "C"

// The volume tests' board has no high memory.
extern "C" {
unsigned long totalhigh_pages;
}
