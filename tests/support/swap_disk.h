// A swap area on a disk for the host tests.
//
// The disk, served at once by its queue's
// request function: its bytes, the reads and writes it served, the last
// request's flags, and a switch that fails every transfer with -EIO.
#pragma once
#include <cstring>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/bio.h>
#include <orvane/blkdev.h>
#include <orvane/mm.h>
#include <orvane/genhd.h>
#include <orvane/fs.h>
#include <orvane/swap.h>

inline std::vector<unsigned char> swap_disk;
inline int swap_disk_reads, swap_disk_writes;
inline u32 swap_disk_last_rw;
inline bool swap_disk_fail;

inline int swap_disk_request(struct blkdev_queue *, struct bio *bio)
{
	struct biovec *bv = &bio->bi_io_vec[0];
	unsigned char *at = swap_disk.data() + (size_t)bio->bi_sector * 512;
	unsigned char *mem = (unsigned char *)page_address(bv->bv_page) + bv->bv_offset;
	swap_disk_last_rw = bio->bi_rw;
	if (bio->bi_rw & WRITE) {
		swap_disk_writes++;
		if (!swap_disk_fail)
			memcpy(at, mem, bv->bv_len);
	} else {
		swap_disk_reads++;
		if (!swap_disk_fail)
			memcpy(mem, at, bv->bv_len);
	}
	bio_endio(bio, swap_disk_fail ? -EIO : 0);
	return 0;
}

// Area 0 as switching it on leaves it: slot 0 the header, the others free,
// one extent from start_block, on a zeroed disk of disk_pages pages.
struct SwapDiskArea {
	std::vector<u16> map;
	struct swap_extent ext {};
	struct blkdev_queue q {};
	struct gendisk gd {};
	struct bdev dev {};

	void set_up_area(u32 slots, u64 start_block, size_t disk_pages)
	{
		memset(swap_info, 0, sizeof(swap_info));
		struct swap_info_struct *p = &swap_info[0];
		map.assign(slots, 0);
		map[0] = SWAP_MAP_BAD;
		p->flags = SWP_USED | SWP_WRITEOK;
		p->swap_map = map.data();
		p->max = slots;
		p->pages = slots - 1;
		p->lowest_bit = 1;
		p->highest_bit = slots - 1;
		p->cluster_next = 1;
		p->next = -1;
		INIT_LIST_HEAD(&p->extent_list);
		ext.nr_pages = slots;
		ext.start_block = start_block;
		list_add_tail(&ext.list, &p->extent_list);
		p->curr_swap_extent = &ext;
		q.make_request_fn = swap_disk_request;
		gd.queue = &q;
		dev.bd_disk = &gd;
		dev.bd_dev = MKDEV(8, 16);
		p->bdev = &dev;
		swap_list.head = swap_list.next = 0;
		nr_swapfiles = 1;
		nr_swap_pages = total_swap_pages = (s32)(slots - 1);
		swap_disk.assign(disk_pages * PAGE_SIZE, 0);
		swap_disk_reads = swap_disk_writes = 0;
		swap_disk_fail = false;
	}
	void tear_down_area()
	{
		memset(swap_info, 0, sizeof(swap_info));
		swap_list.head = swap_list.next = -1;
		nr_swapfiles = 0;
		nr_swap_pages = total_swap_pages = 0;
	}
};
