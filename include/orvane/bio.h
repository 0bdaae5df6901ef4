// include/orvane/bio.h: the bio, the unit in which block reads and writes
// travel to a device's request queue, and the sets bios come from.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/gfp.h>
#include <orvane/mutex.h>
#include <orvane/compiler.h>

// Block positions: 512-byte sectors.
typedef u64 sector_t;

// bi_flags bits; bits 28-31 hold the vector pool index.
#define BIO_UPTODATE 0     // no error so far
#define BIO_EOF 2          // access beyond the end of the device
#define BIO_SEG_VALID 3    // bi_phys_segments is valid
#define BIO_CLONED 4       // the vector array belongs to another bio
#define BIO_BOUNCED 5      // the data travels through bounce pages
#define BIO_USER_MAPPED 6  // the pages are pinned user pages
#define BIO_EOPNOTSUPP 7   // operation not supported by the device
#define BIO_CPU_AFFINE 8   // complete on the submitting processor
#define BIO_NULL_MAPPED 9  // no user buffer behind the pages
#define BIO_QUIET 11       // failures are not reported
#define BIO_POOL_OFFSET 28
#define BIO_POOL_BITS 4
#define BIO_POOL_NONE 15u  // inline vectors or none
#define BIO_POOL_MASK (~0u >> BIO_POOL_BITS)

// bi_rw bits; 16-31 carry the I/O priority.
#define BIO_RW 0
#define BIO_RW_FAILFAST_DEV 1
#define BIO_RW_FAILFAST_TRANSPORT 2
#define BIO_RW_FAILFAST_DRIVER 3
#define BIO_RW_AHEAD 4
#define BIO_RW_BARRIER 5
#define BIO_RW_SYNCIO 6
#define BIO_RW_UNPLUG 7
#define BIO_RW_META 8
#define BIO_RW_DISCARD 9
#define BIO_RW_NOIDLE 10
#define BIO_RW_FAILFAST_MASK (7u << BIO_RW_FAILFAST_DEV)
#define BIO_PRIO_SHIFT 16

#ifndef READ
#define READ 0
#define WRITE 1
#endif
#define READA (1u << BIO_RW_AHEAD)
#define READ_SYNC ((1u << BIO_RW_SYNCIO) | (1u << BIO_RW_UNPLUG))
#define WRITE_SYNC_PLUG (WRITE | (1u << BIO_RW_SYNCIO) | (1u << BIO_RW_NOIDLE))
#define WRITE_SYNC (WRITE_SYNC_PLUG | (1u << BIO_RW_UNPLUG))
#define READ_META (READ | (1u << BIO_RW_META))
#define WRITE_BARRIER (WRITE | (1u << BIO_RW_BARRIER))
#define DISCARD_NOBARRIER (WRITE | (1u << BIO_RW_DISCARD))
#define DISCARD_BARRIER (DISCARD_NOBARRIER | (1u << BIO_RW_BARRIER))

#define BIO_INLINE_VECS 4
#define BIO_MAX_PAGES 256
#define BIO_MAX_SIZE (BIO_MAX_PAGES << 12)
#define BIO_MAX_SECTORS (BIO_MAX_SIZE >> 9)
#define BIOVEC_NR_POOLS 6
// Largest vector count bio_kmalloc hands out.
#define BIO_KMALLOC_MAX_VECS 1024

extern "C" {
struct page;
struct bdev;
struct kmem_cache;
struct mempool;
struct blkdev_queue;

struct biovec {
	struct page *bv_page;
	u32 bv_len;
	u32 bv_offset;
};

struct bio;
typedef void(bio_end_io_t)(struct bio *bio, int error);
typedef void(bio_destructor_t)(struct bio *bio);

struct bio {
	sector_t bi_sector;
	struct bio *bi_next;  // request chain or pending-submission list
	struct bdev *bi_bdev;
	u32 bi_flags;
	u32 bi_rw;
	u16 bi_vcnt;          // vectors in use
	u16 bi_idx;           // first vector not yet completed
	u32 bi_phys_segments; // valid while BIO_SEG_VALID is set
	u32 bi_size;          // bytes still to transfer
	u32 bi_seg_front_size;
	u32 bi_seg_back_size;
	u32 bi_max_vecs;
	s32 bi_comp_cpu;      // -1: none asked for
	atomic_t bi_cnt;
	struct biovec *bi_io_vec;
	bio_end_io_t *bi_end_io;
	void *bi_private;
	bio_destructor_t *bi_destructor;
	struct biovec bi_inline_vecs[0]; // four for set bios, any for bio_kmalloc
};

struct bioset {
	struct kmem_cache *bio_slab;
	u32 front_pad; // caller bytes before each bio
	struct mempool *bio_pool;
	struct mempool *bvec_pool; // 256-vector arrays
};

// The two halves of a split one-vector bio.
struct bio_pair {
	struct bio bio1, bio2;
	struct biovec bv1, bv2;
	atomic_t cnt;
	int error;
};

// One vector size class.
struct biovec_slab {
	u32 nr_vecs;
	const char *name;
	struct kmem_cache *slab;
};
extern struct biovec_slab bvec_slabs[BIOVEC_NR_POOLS];

// Caches of bio-set elements, shared between sets of one element size.
struct bio_slab {
	struct kmem_cache *slab;
	u32 slab_ref;
	u32 slab_size;
	char name[8];
};
extern struct bio_slab *bio_slab_table;
extern u32 bio_slab_nr, bio_slab_max;
extern struct mutex bio_slab_mutex;

// The set behind bio_alloc and bio_clone.
extern struct bioset *fs_bio_set;

// Allocation: null only when the flags forbid sleeping (or too many vectors).
struct bio *bio_alloc_bioset(gfp_t gfp_mask, int nr_iovecs, struct bioset *bs);
struct bio *bio_alloc(gfp_t gfp_mask, int nr_iovecs);
struct bio *bio_kmalloc(gfp_t gfp_mask, int nr_iovecs);
void bio_init(struct bio *bio);
void bio_put(struct bio *bio);
void bio_free(struct bio *bio, struct bioset *bs);
void bio_shared_destructor(struct bio *bio);
void bio_kfree_destructor(struct bio *bio);
struct bioset *bioset_create(u32 pool_size, u32 front_pad);
void bioset_free(struct bioset *bs);
struct biovec *biovec_alloc(gfp_t gfp_mask, int nr, unsigned long *idx, struct bioset *bs);
void biovec_free(struct bioset *bs, struct biovec *bv, unsigned int idx);
void bio_endio(struct bio *bio, int error);

// Building: the bytes added (len) or 0 when the page does not fit.
int bio_add_page(struct bio *bio, struct page *page, u32 len, u32 offset);
int bio_add_pc_page(struct blkdev_queue *q, struct bio *bio, struct page *page, u32 len, u32 offset);
int bio_get_nr_vecs(struct bdev *bdev);
int bio_phys_segments(struct blkdev_queue *q, struct bio *bio);
sector_t bio_sector_offset(struct bio *bio, u16 index, u32 offset);
void __bio_clone(struct bio *bio, struct bio *bio_src);
struct bio *bio_clone(struct bio *bio, gfp_t gfp_mask);
struct bio_pair *bio_split(struct bio *bi, int first_sectors);
void bio_pair_release(struct bio_pair *bp);
void bio_pair_end_first(struct bio *bi, int err);
void bio_pair_end_second(struct bio *bi, int err);
void zero_fill_bio(struct bio *bio);
// Kernel address of the current vector's data; null without one (or for a
// page with no kernel address).
char *bio_data(struct bio *bio);

// User and kernel buffers as bios, for commands passed through to a
// device. write_to_vm set: the device's data goes into memory (a read).
struct sg_iovec {
	void __user *iov_base;
	size_t iov_len;
};
struct rq_map_data;
struct bio *bio_map_user(struct blkdev_queue *q, struct bdev *bdev, unsigned long uaddr, u32 len, int write_to_vm,
			 gfp_t gfp_mask);
struct bio *bio_map_user_segments(struct blkdev_queue *q, struct bdev *bdev, struct sg_iovec *iov, int iov_count,
				  int write_to_vm, gfp_t gfp_mask);
void bio_unmap_user(struct bio *bio);
struct bio *bio_map_kern(struct blkdev_queue *q, void *data, u32 len, gfp_t gfp_mask);
struct bio *bio_copy_user(struct blkdev_queue *q, struct rq_map_data *map_data, unsigned long uaddr, u32 len,
			  int write_to_vm, gfp_t gfp_mask);
struct bio *bio_copy_user_segments(struct blkdev_queue *q, struct rq_map_data *map_data, struct sg_iovec *iov,
				   int iov_count, int write_to_vm, gfp_t gfp_mask);
// 0 or -EFAULT; the bio is put.
int bio_uncopy_user(struct bio *bio);
struct bio *bio_copy_kern(struct blkdev_queue *q, void *data, u32 len, gfp_t gfp_mask, int reading);
// Direct-I/O reads: marks the bio's pages dirty (may sleep); at completion,
// releases the pages already dirty and leaves the rest, and the bio, to a
// work item on "events" that dirties them.
void bio_pages_set_dirty(struct bio *bio);
void bio_pages_dirty_check(struct bio *bio);

// Boot: the vector caches, the shared set and the split pool.
int bio_boot_init(void);
}

static inline bool bio_flagged(const struct bio *bio, unsigned bit) { return bio->bi_flags & (1u << bit); }
static inline bool bio_rw_flagged(const struct bio *bio, unsigned bit) { return bio->bi_rw & (1u << bit); }
static inline unsigned bio_pool_idx(const struct bio *bio) { return bio->bi_flags >> BIO_POOL_OFFSET; }
static inline unsigned bio_data_dir(const struct bio *bio) { return bio->bi_rw & 1u; }
static inline bool bio_sync(const struct bio *bio) { return bio_rw_flagged(bio, BIO_RW_SYNCIO); }
static inline bool bio_barrier(const struct bio *bio) { return bio_rw_flagged(bio, BIO_RW_BARRIER); }
static inline bool bio_discard(const struct bio *bio) { return bio_rw_flagged(bio, BIO_RW_DISCARD); }
static inline u32 bio_sectors(const struct bio *bio) { return bio->bi_size >> 9; }
static inline bool bio_has_data(const struct bio *bio) { return bio && bio->bi_io_vec; }
static inline bool bio_empty_barrier(const struct bio *bio) { return bio_barrier(bio) && !bio_has_data(bio) && !bio_discard(bio); }
static inline u16 bio_prio(const struct bio *bio) { return (u16)(bio->bi_rw >> BIO_PRIO_SHIFT); }
static inline struct biovec *bio_iovec_idx(struct bio *bio, unsigned idx) { return &bio->bi_io_vec[idx]; }
static inline struct biovec *bio_iovec(struct bio *bio) { return bio_iovec_idx(bio, bio->bi_idx); }
static inline u32 bio_cur_bytes(struct bio *bio) { return bio->bi_vcnt ? bio_iovec(bio)->bv_len : bio->bi_size; }
static inline void bio_get(struct bio *bio) { atomic_inc(&bio->bi_cnt); }
static inline sector_t bio_end_sector(const struct bio *bio) { return bio->bi_sector + bio_sectors(bio); }

// Walks the vectors from the current index.
#define bio_for_each_segment(bvl, bio, i) \
	for ((i) = (bio)->bi_idx, (bvl) = bio_iovec_idx((bio), (i)); (i) < (bio)->bi_vcnt; (bvl)++, (i)++)
#define __bio_for_each_segment(bvl, bio, i, start_idx) \
	for ((i) = (start_idx), (bvl) = bio_iovec_idx((bio), (i)); (i) < (bio)->bi_vcnt; (bvl)++, (i)++)
