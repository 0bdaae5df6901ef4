// "tblk0": a RAM-backed disk on a request-based queue, so the guest tests
// have a disk with an I/O scheduler in front of it, and a sector range
// that can be made to fail like a bad spot on a medium. Made at boot only
// when "tblk.size_kb=" asks for it. The failing range is
// "tblk.fail_start" (first sector) and "tblk.fail_count" (sectors, 0: none),
// both writable under /sys/module/tblk/parameters.
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/bio.h>
#include <orvane/fs.h>
#include <orvane/highmem.h>
#include <asm/highmem.h>
#include <orvane/cacheflush.h>
#include <orvane/vmalloc.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/moduleparam.h>
#include <orvane/init.h>
#include <orvane/errno.h>

namespace {

constexpr int KM_TBLK = 0;

unsigned int size_kb;
unsigned int fail_start;
unsigned int fail_count;
module_param_named(size_kb, "tblk.size_kb", size_kb, uint, 0444);
module_param_named(fail_start, "tblk.fail_start", fail_start, uint, 0644);
module_param_named(fail_count, "tblk.fail_count", fail_count, uint, 0644);

DEFINE_SPINLOCK(tblk_lock);
char *tblk_data;
sector_t tblk_sectors;

bool tblk_bad(sector_t sector, u32 nr)
{
	u32 count = READ_ONCE(fail_count);
	sector_t first = READ_ONCE(fail_start);
	return count && sector < first + count && first < sector + nr;
}

// One segment: the current vector of the request's first bio.
int tblk_segment(struct request *rq)
{
	sector_t sector = blk_rq_pos(rq);
	u32 bytes = blk_rq_cur_bytes(rq);
	if (!rq->bio || !rq->bio->bi_vcnt || sector + (bytes >> 9) > tblk_sectors)
		return -EIO;
	if (tblk_bad(sector, bytes >> 9))
		return -EIO;
	struct biovec *bv = bio_iovec(rq->bio);
	char *mem = (char *)kmap_atomic(bv->bv_page, KM_TBLK);
	char *disk = tblk_data + (sector << 9);
	if (rq_data_dir(rq)) {
		flush_dcache_page(bv->bv_page);
		memcpy(disk, mem + bv->bv_offset, bytes);
	} else {
		memcpy(mem + bv->bv_offset, disk, bytes);
		flush_dcache_page(bv->bv_page);
	}
	kunmap_atomic(mem, KM_TBLK);
	return 0;
}

// Segments are moved in order; the first one that fails ends the rest of
// the request with the error, as a medium that stops at a bad sector.
void tblk_request(struct blkdev_queue *q)
{
	struct request *rq;
	while ((rq = blk_fetch_request(q))) {
		if (!blk_fs_request(rq)) {
			__blk_end_request_all(rq, -EIO);
			continue;
		}
		int err;
		do
			err = tblk_segment(rq);
		while (!err && __blk_end_request_cur(rq, 0));
		if (err)
			__blk_end_request_all(rq, err);
	}
}

constinit const struct bdev_disk_ops tblk_ops = {
	.owner = nullptr,
};

int tblk_init(void)
{
	if (!size_kb)
		return 0;
	int major = register_blkdev(0, "tblk");
	if (major < 0)
		return major;
	tblk_sectors = (sector_t)size_kb * 2;
	tblk_data = (char *)vmalloc(size_kb * 1024ul);
	struct blkdev_queue *q = tblk_data ? blk_init_queue(tblk_request, &tblk_lock) : nullptr;
	struct gendisk *disk = q ? alloc_disk(1) : nullptr;
	if (!disk) {
		if (q)
			blk_cleanup_queue(q);
		vfree(tblk_data);
		unregister_blkdev(major, "tblk");
		return -ENOMEM;
	}
	memset(tblk_data, 0, size_kb * 1024ul);
	blk_queue_bounce_limit(q, ~0ull);
	disk->major = major;
	disk->first_minor = 0;
	disk->fops = &tblk_ops;
	disk->queue = q;
	strlcpy(disk->disk_name, "tblk0", sizeof(disk->disk_name));
	set_capacity(disk, tblk_sectors);
	add_disk(disk);
	printk(KERN_INFO "tblk0: %u KiB on major %d\n", size_kb, major);
	return 0;
}
device_initcall(tblk_init);

} // namespace
