// drivers/scsi/sr_priv.h: what the CD-ROM driver's files share among themselves.
#pragma once
#include <orvane/scsi/sr.h>
#include <orvane/genhd.h>
#include <orvane/gfp.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_driver.h>
#include <orvane/scsi/scsi_host.h>

extern "C" {
struct bdev;
struct scsi_sense_info;

// A result that is good: no host or driver verdict, and GOOD,
// INTERMEDIATE, INTERMEDIATE-CONDITION MET or COMMAND TERMINATED status.
bool sr_result_good(int result);
// Block-device operations of every sr disk.
int sr_block_open(struct bdev *bdev, u32 mode);
int sr_block_release(struct gendisk *disk, u32 mode);
int sr_block_ioctl(struct bdev *bdev, u32 mode, unsigned int cmd, unsigned long arg);
int sr_block_media_changed(struct gendisk *disk);
// Switches back to 2048-byte blocks in process context.
void sr_blocklen_work(struct work *work);
// The TOC header and one TOC entry through the packet path.
int sr_read_toc_header(struct sr_drive *cd, struct cdrom_toc_header *h);
int sr_read_toc_entry(struct sr_drive *cd, struct cdrom_toc_entry *e);
}

static inline struct sr_drive *sr_of_disk(struct gendisk *disk)
{
	return container_of((struct scsi_upper_driver **)disk->private_data, struct sr_drive, driver);
}

// Buffers the device reads or fills: from the DMA zone for hosts that
// reach only the low addresses.
static inline gfp_t sr_gfp(const struct sr_drive *cd)
{
	return GFP_KERNEL | (cd->device->host->unchecked_isa_dma ? __GFP_DMA : 0);
}

static inline u32 sr_be32(const u8 *p)
{
	return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

static inline void sr_put_be32(u8 *p, u32 v)
{
	p[0] = (u8)(v >> 24);
	p[1] = (u8)(v >> 16);
	p[2] = (u8)(v >> 8);
	p[3] = (u8)v;
}
