// fs/fat/cache.cpp: FAT cluster chains. Walks a file's chain from a file
// cluster to its disk cluster, keeps the last few contiguous stretches of
// each inode's chain so that sequential access does not restart at the
// first cluster, maps file blocks to device blocks and appends clusters.
//
// The chain lives on media we did not write: every cluster a walk reaches
// is checked against the volume before it is used, and a walk gives up once
// it has passed more clusters than the volume holds.
#include "fat.h"
#include <orvane/errno.h>
#include <orvane/gfp.h>
#include <orvane/bug.h>
#include <orvane/writeback.h>
#include <orvane/abi/mount.h>

// A snapshot that is never stored.
static constexpr int FAT_CACHE_DUMMY = -1;
// Snapshot id of a stretch that is stored whatever the generation.
static constexpr u32 FAT_CACHE_ANY = 0;

void fat_cache_init_once(struct fat_cache *cache) { INIT_LIST_HEAD(&cache->cache_list); }

static struct fat_cache *fat_cache_alloc(void)
{
	// Walks run under page-cache and write-back paths: no filesystem reclaim.
	return (struct fat_cache *)kmem_cache_alloc(fat_cache_cachep, GFP_NOFS);
}

static void fat_cache_free(struct fat_cache *cache)
{
	BUG_ON(!list_empty(&cache->cache_list));
	kmem_cache_free(fat_cache_cachep, cache);
}

static void fat_snapshot_set(struct fat_cache_snapshot *snap, u32 id, int nr_contig, int fcluster, int dcluster)
{
	snap->id = id;
	snap->nr_contig = nr_contig;
	snap->fcluster = fcluster;
	snap->dcluster = dcluster;
}

// Does dclus continue the snapshot's stretch on disk?
static bool fat_snapshot_contiguous(const struct fat_cache_snapshot *snap, int dclus)
{
	return snap->dcluster + snap->nr_contig + 1 == dclus;
}

// The cached stretch nearest below fclus, under the cache lock. Returns the
// file cluster the walk may start from (0 without a hit).
static int fat_cache_lookup(struct inode *inode, int fclus, struct fat_cache_snapshot *snap, int *cached_fclus,
			    int *cached_dclus)
{
	struct fat_inode *ei = MSDOS_I(inode);
	struct fat_cache *hit = nullptr;
	int hit_fcluster = 0; // a stretch starting at file cluster 0 is never taken
	int offset = -1;

	spin_lock(&ei->cache_lru_lock);
	struct fat_cache *p;
	list_for_each_entry(p, &ei->cache_lru, cache_list) {
		if (p->fcluster > fclus || p->fcluster <= hit_fcluster)
			continue;
		hit = p;
		hit_fcluster = p->fcluster;
		if (p->fcluster + p->nr_contig < fclus) {
			offset = p->nr_contig;
		} else {
			offset = fclus - p->fcluster;
			break;
		}
	}
	if (hit) {
		list_move(&hit->cache_list, &ei->cache_lru);
		fat_snapshot_set(snap, ei->cache_valid_id, hit->nr_contig, hit->fcluster, hit->dcluster);
		*cached_fclus = hit->fcluster + offset;
		*cached_dclus = hit->dcluster + offset;
	}
	spin_unlock(&ei->cache_lru_lock);
	return hit ? *cached_fclus : 0;
}

// A record with the snapshot's first cluster, under the cache lock.
static struct fat_cache *fat_cache_merge(struct fat_inode *ei, const struct fat_cache_snapshot *snap)
{
	struct fat_cache *p;
	list_for_each_entry(p, &ei->cache_lru, cache_list) {
		if (p->fcluster != snap->fcluster)
			continue;
		// One file cluster has one disk cluster while the generation holds.
		BUG_ON(p->dcluster != snap->dcluster);
		if (p->nr_contig < snap->nr_contig)
			p->nr_contig = snap->nr_contig;
		return p;
	}
	return nullptr;
}

static bool fat_snapshot_current(const struct fat_inode *ei, const struct fat_cache_snapshot *snap)
{
	return snap->id == FAT_CACHE_ANY || snap->id == ei->cache_valid_id;
}

void fat_cache_insert(struct inode *inode, struct fat_cache_snapshot *snap)
{
	struct fat_inode *ei = MSDOS_I(inode);
	struct fat_cache *spare = nullptr;
	if (snap->fcluster == FAT_CACHE_DUMMY)
		return;

	spin_lock(&ei->cache_lru_lock);
	for (;;) {
		// Invalidated while the walk ran: the stretch may name freed clusters.
		if (!fat_snapshot_current(ei, snap))
			break;
		struct fat_cache *cache = fat_cache_merge(ei, snap);
		if (!cache) {
			if (ei->nr_caches < FAT_MAX_CACHE) {
				if (!spare) {
					// Allocate unlocked, then look again: the cache may
					// have been invalidated, filled or given this
					// stretch meanwhile. The count only moves here,
					// under the lock, so it never drifts.
					spin_unlock(&ei->cache_lru_lock);
					spare = fat_cache_alloc();
					if (!spare)
						return;
					spin_lock(&ei->cache_lru_lock);
					continue;
				}
				cache = spare;
				spare = nullptr;
				ei->nr_caches++;
			} else {
				cache = list_entry(ei->cache_lru.prev, struct fat_cache, cache_list);
			}
			cache->fcluster = snap->fcluster;
			cache->dcluster = snap->dcluster;
			cache->nr_contig = snap->nr_contig;
		}
		list_move(&cache->cache_list, &ei->cache_lru);
		break;
	}
	spin_unlock(&ei->cache_lru_lock);
	if (spare)
		fat_cache_free(spare);
}

void fat_cache_invalidate(struct inode *inode)
{
	struct fat_inode *ei = MSDOS_I(inode);
	struct list_head dropped;
	INIT_LIST_HEAD(&dropped);

	spin_lock(&ei->cache_lru_lock);
	list_splice_init(&ei->cache_lru, &dropped);
	ei->nr_caches = 0;
	// The generation is never 0: 0 marks a snapshot that needs none.
	ei->cache_valid_id++;
	if (ei->cache_valid_id == FAT_CACHE_ANY)
		ei->cache_valid_id = 1;
	spin_unlock(&ei->cache_lru_lock);

	while (!list_empty(&dropped)) {
		struct fat_cache *cache = list_entry(dropped.next, struct fat_cache, cache_list);
		list_del_init(&cache->cache_list);
		fat_cache_free(cache);
	}
}

static s64 fat_i_pos_for_message(struct inode *inode)
{
	struct fat_super_info *sbi = MSDOS_SB(inode->i_sb);
	spin_lock(&sbi->inode_hash_lock);
	s64 i_pos = MSDOS_I(inode)->i_pos;
	spin_unlock(&sbi->inode_hash_lock);
	return i_pos;
}

// The most file clusters a chain can have: bounded by the largest file and
// by the volume itself, so that a chain looping on the media ends the walk.
static int fat_chain_limit(struct inode *inode)
{
	struct superblock *sb = inode->i_sb;
	struct fat_super_info *sbi = MSDOS_SB(sb);
	u64 limit = (u64)sb->s_maxbytes >> sbi->cluster_bits;
	u64 on_volume = sbi->max_cluster > FAT_START_ENT ? sbi->max_cluster - FAT_START_ENT : 0;
	if (limit > on_volume)
		limit = on_volume;
	return (int)limit;
}

int fat_get_cluster(struct inode *inode, int cluster, int *fclus, int *dclus)
{
	struct superblock *sb = inode->i_sb;
	struct fat_super_info *sbi = MSDOS_SB(sb);
	struct fat_inode *ei = MSDOS_I(inode);
	const int limit = fat_chain_limit(inode);
	struct fat_cache_snapshot snap;
	struct fat_entry_cursor fatent;
	int ret = 0;

	BUG_ON(ei->i_start == 0);
	*fclus = 0;
	*dclus = ei->i_start;
	if (!fat_valid_cluster(sbi, (u32)ei->i_start)) {
		fat_fs_error(sb, "%s: invalid cluster chain (i_pos %lld)", __func__,
			     (long long)fat_i_pos_for_message(inode));
		return -EIO;
	}
	if (cluster == 0)
		return 0;

	// Stretches found by this walk carry the generation it started under,
	// so an invalidation while it runs keeps all of them out of the cache.
	spin_lock(&ei->cache_lru_lock);
	u32 start_id = ei->cache_valid_id;
	spin_unlock(&ei->cache_lru_lock);
	fat_snapshot_set(&snap, start_id, 0, FAT_CACHE_DUMMY, FAT_CACHE_DUMMY);
	if (fat_cache_lookup(inode, cluster, &snap, fclus, dclus))
		start_id = snap.id;

	fatent_init(&fatent);
	while (*fclus < cluster) {
		if (*fclus > limit) {
			fat_fs_error(sb, "%s: detected the cluster chain loop (i_pos %lld)", __func__,
				     (long long)fat_i_pos_for_message(inode));
			ret = -EIO;
			goto out;
		}
		int nr = fat_read_entry(inode, &fatent, *dclus);
		if (nr < 0) {
			ret = nr;
			goto out;
		}
		if (nr == FAT_ENT_EOF) {
			fat_cache_insert(inode, &snap);
			ret = FAT_ENT_EOF;
			goto out;
		}
		// Free, reserved or past the volume: the chain is broken.
		if (!fat_valid_cluster(sbi, (u32)nr)) {
			fat_fs_error(sb, "%s: invalid cluster chain (i_pos %lld)", __func__,
				     (long long)fat_i_pos_for_message(inode));
			ret = -EIO;
			goto out;
		}
		(*fclus)++;
		*dclus = nr;
		if (fat_snapshot_contiguous(&snap, nr))
			snap.nr_contig++;
		else
			fat_snapshot_set(&snap, start_id, 0, *fclus, *dclus);
	}
	fat_cache_insert(inode, &snap);
out:
	fatent_brelse(&fatent);
	return ret;
}

static int fat_bmap_cluster(struct inode *inode, int cluster)
{
	struct superblock *sb = inode->i_sb;
	int fclus, dclus;

	if (MSDOS_I(inode)->i_start == 0)
		return 0;
	int ret = fat_get_cluster(inode, cluster, &fclus, &dclus);
	if (ret < 0)
		return ret;
	if (ret == FAT_ENT_EOF) {
		fat_fs_error(sb, "%s: request beyond EOF (i_pos %lld)", __func__,
			     (long long)fat_i_pos_for_message(inode));
		return -EIO;
	}
	return dclus;
}

int fat_map_sector(struct inode *inode, sector_t sector, sector_t *phys, unsigned long *mapped_blocks, int create)
{
	struct superblock *sb = inode->i_sb;
	struct fat_super_info *sbi = MSDOS_SB(sb);
	const unsigned long blocksize = sb->s_blocksize;
	const unsigned char blocksize_bits = sb->s_blocksize_bits;

	*phys = 0;
	*mapped_blocks = 0;
	// The FAT12/16 root sits between the FATs and the data area.
	if (sbi->fat_bits != 32 && inode->i_ino == MSDOS_ROOT_INO) {
		if (sector < (sector_t)(sbi->dir_entries >> sbi->dir_per_block_bits)) {
			*phys = sector + sbi->dir_start;
			*mapped_blocks = 1;
		}
		return 0;
	}

	sector_t last_block = ((u64)inode->i_size + (blocksize - 1)) >> blocksize_bits;
	if (sector >= last_block) {
		if (!create)
			return 0;
		// Blocks allocated ahead of the size (mmu_private) may be mapped
		// for writing.
		last_block = ((u64)MSDOS_I(inode)->mmu_private + (blocksize - 1)) >> blocksize_bits;
		if (sector >= last_block)
			return 0;
	}

	int cluster = (int)(sector >> (sbi->cluster_bits - blocksize_bits));
	sector_t offset = sector & (sbi->sec_per_clus - 1);
	int dclus = fat_bmap_cluster(inode, cluster);
	if (dclus < 0)
		return dclus;
	if (dclus == 0)
		return 0;
	*phys = fat_clus_to_blknr(sbi, dclus) + offset;
	*mapped_blocks = sbi->sec_per_clus - offset;
	if (*mapped_blocks > last_block - sector)
		*mapped_blocks = (unsigned long)(last_block - sector);
	return 0;
}


int fat_chain_append(struct inode *inode, int new_dclus, int nr_cluster)
{
	struct superblock *sb = inode->i_sb;
	struct fat_super_info *sbi = MSDOS_SB(sb);
	struct fat_inode *ei = MSDOS_I(inode);
	int new_fclus;
	int ret;

	if (ei->i_start) {
		int fclus, dclus;
		ret = fat_get_cluster(inode, FAT_ENT_EOF, &fclus, &dclus);
		if (ret < 0)
			return ret;
		new_fclus = fclus + 1;

		struct fat_entry_cursor fatent;
		fatent_init(&fatent);
		ret = fat_read_entry(inode, &fatent, dclus);
		if (ret >= 0)
			ret = fat_write_entry(inode, &fatent, new_dclus, inode_needs_sync(inode));
		fatent_brelse(&fatent);
		if (ret < 0)
			return ret;
	} else {
		ei->i_start = new_dclus;
		ei->i_logstart = new_dclus;
		// A new directory's entry must reach the disk before its contents are used.
		if (S_ISDIR(inode->i_mode) && fat_dirsync(inode)) {
			ret = fat_sync_inode(inode);
			if (ret)
				return ret;
		} else {
			mark_inode_dirty(inode);
		}
		new_fclus = 0;
	}

	u64 counted = inode->i_blocks >> (sbi->cluster_bits - 9);
	if ((u64)new_fclus != counted) {
		fat_fs_error(sb, "clusters badly computed (%d != %llu)", new_fclus, (unsigned long long)counted);
		fat_cache_invalidate(inode);
	}
	inode->i_blocks += (u64)nr_cluster << (sbi->cluster_bits - 9);
	return 0;
}
