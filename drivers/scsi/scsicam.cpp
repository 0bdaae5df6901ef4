// drivers/scsi/scsicam.cpp: the BIOS-style geometry a SCSI disk reports,
// from its partition table when that is consistent, else from a mapping.
#include <orvane/types.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/genhd.h>
#include <orvane/scsi/scsi_ioctl.h>

// Where the PC partition table sits in sector 0, and its signature.
static constexpr u32 ptable_offset = 446;
// Four 16-byte entries and two signature bytes make 4 * 16 + 2 = 66, so the copied range ends
// exactly at byte 512.
static constexpr u32 ptable_size = 66;

static u32 ptable_le32(const u8 *p)
{
	return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

// Returns a kmalloc copy the caller must free, or null when the allocation or the read of sector 0
// fails.
extern "C" u8 *scsi_bios_ptable(struct bdev *dev)
{
	u8 *res = (u8 *)kmalloc(ptable_size, GFP_KERNEL);
	if (!res)
		return nullptr;
	struct sector_ref ref;
	unsigned char *data = read_dev_sector(dev, 0, &ref);
	if (!data) {
		kfree(res);
		return nullptr;
	}
	memcpy(res, data + ptable_offset, ptable_size);
	put_dev_sector(&ref);
	return res;
}

// Takes heads and sectors from the end address of the partition with the highest start cylinder.
// The outputs are written only when that address agrees with the entry's linear end; on -1 they
// stay untouched.
extern "C" int scsi_partsize(u8 *buf, unsigned long capacity, unsigned *cyls, unsigned *hds, unsigned *secs)
{
	if (buf[64] != 0x55 || buf[65] != 0xaa)
		return -1;
	const u8 *largest = nullptr;
	u32 largest_cyl = 0;
	for (int i = 0; i < 4; i++) {
		const u8 *p = buf + 16 * i;
		if (!p[4])
			continue;
		// Cylinders have 10 bits: the low 8 in byte 3, the top 2 in bits 6 and 7 of byte 2. 0xc0
		// << 2 is 0x300, so the range is 0 to 1023.
		u32 cyl = p[3] + ((p[2] & 0xc0u) << 2);
		if (!largest || cyl > largest_cyl) {
			largest = p;
			largest_cyl = cyl;
		}
	}
	if (!largest)
		return -1;
	u32 end_cyl = largest[7] + ((largest[6] & 0xc0u) << 2);
	u32 end_head = largest[5];
	u32 end_sector = largest[6] & 0x3fu;
	// Sectors count from 1. A zero here would also divide by zero further down.
	if (end_sector == 0)
		return -1;
	// The number of sectors up to and including the end address: 2/254/63 gives 2 * 255 * 63 + 254
	// * 63 + 63 = 48195.
	u32 physical_end = end_cyl * (end_head + 1) * end_sector + end_head * end_sector + end_sector;
	u32 logical_end = ptable_le32(largest + 8) + ptable_le32(largest + 12);
	// A partition past cylinder 1023 has its end clamped there: recompute
	// the cylinder from the linear end and see whether it agrees.
	u32 ext_cyl = (logical_end - (end_head * end_sector + end_sector)) / (end_head + 1) / end_sector;
	u32 ext_physical_end = ext_cyl * (end_head + 1) * end_sector + end_head * end_sector + end_sector;
	if (logical_end == physical_end || (end_cyl == 1023 && ext_physical_end == logical_end)) {
		*secs = end_sector;
		*hds = end_head + 1;
		*cyls = (u32)(capacity / ((end_head + 1) * end_sector));
		return 0;
	}
	return -1;
}

// At most 1024 cylinders and 62 sectors; -1 when nothing fits.
static int setsize(unsigned long capacity, unsigned int *cyls, unsigned int *hds, unsigned int *secs)
{
	// For a capacity of 100000, heads round up to 2, sectors to 49, and cylinders become 100000 /
	// 98 = 1020.
	unsigned long heads = capacity / (1024ul * 62);
	unsigned long sectors = 62, cylinders = 1024;
	if (capacity % (1024ul * 62)) {
		heads++;
		sectors = capacity / (1024ul * heads);
		if (capacity % (1024ul * heads)) {
			sectors++;
			cylinders = capacity / (heads * sectors);
		}
	}
	*cyls = (unsigned int)cylinders;
	*hds = (unsigned int)heads;
	*secs = (unsigned int)sectors;
	return cylinders ? 0 : -1;
}

extern "C" int scsicam_bios_param(struct bdev *bdev, u64 capacity, int *ip)
{
	unsigned char *p = scsi_bios_ptable(bdev);
	if (!p)
		return -1;
	unsigned int cyls = 0, hds = 0, secs = 0;
	unsigned long cap32 = (unsigned long)(u32)capacity;
	int ret = scsi_partsize(p, cap32, &cyls, &hds, &secs);
	kfree(p);
	// setsize works on the low 32 bits, so it runs only when they hold the whole capacity.
	if (ret == -1 && capacity < (1ull << 32))
		ret = setsize(cap32, &cyls, &hds, &secs);
	if (ret == -1 || hds > 255 || secs > 63) {
		// The shift divides by 64 * 32 = 2048: the larger geometry is used once the smaller would
		// need more than 65534 cylinders.
		if ((capacity >> 11) > 65534) {
			hds = 255;
			secs = 63;
		} else {
			hds = 64;
			secs = 32;
		}
		if (capacity > 65535ull * 63 * 255)
			cyls = 65535;
		else
			cyls = (unsigned int)(capacity / (hds * secs));
	}
	// Callers get heads, sectors, cylinders, in that order.
	ip[0] = (int)hds;
	ip[1] = (int)secs;
	ip[2] = (int)cyls;
	return 0;
}
