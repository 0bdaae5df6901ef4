// A swap area's disk for the host tests, served at once by its queue's
// request function: its bytes, the reads and writes it served, the last
// request's flags, and a switch that fails every transfer with -EIO.
#pragma once
#include <cstring>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/bio.h>
#include <orvane/blkdev.h>
#include <orvane/mm.h>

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
