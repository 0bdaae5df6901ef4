// drivers/scsi/sd_priv.h: what the disk driver's files share among themselves.
#pragma once
#include <orvane/scsi/sd.h>
#include <orvane/genhd.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_dbg.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_driver.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_ioctl.h>
#include "scsi_priv.h"

extern "C" {
// Messages: "<lvl>sd H:C:I:L: [sda] ..." once the disk has a name.
void sd_printk(const char *level, struct scsi_disk *sdkp, const char *fmt, ...) __printf(3, 4);
extern struct kmem_cache *sd_cdb_cache;
extern struct mempool *sd_cdb_pool;
extern struct device_class sd_disk_class;
// Block major and first minor of a disk index.
void sd_disk_numbers(u32 index, int *major, int *first_minor);
// The host checks and generates this disk's protection information.
bool sd_host_dif(const struct scsi_disk *sdkp);
// Fills a prepared read or write command: a prepare verdict.
int sd_setup_rw(struct scsi_disk *sdkp, struct request *rq, struct scsi_cmd *scmd);
// Turns a discard request into UNMAP or WRITE SAME(16): a prepare verdict.
int sd_prep_discard(struct scsi_disk *sdkp, struct request *rq);
// Sets a queue flag under the queue lock.
void sd_queue_flag_set(struct blkdev_queue *q, unsigned bit);
}

static inline struct scsi_disk *scsi_disk_of(struct gendisk *disk)
{
	return container_of((struct scsi_upper_driver **)disk->private_data, struct scsi_disk, driver);
}

static inline bool sd_sense_valid(const struct scsi_sense_info *s)
{
	return (s->response_code & 0x70) == 0x70;
}

static inline bool sd_gone(const struct scsi_device *sdp)
{
	return sdp->state == SDS_OFFLINE || sdp->state == SDS_DEL;
}

// The device claims protection information support (INQUIRY byte 5 bit 0).
static inline bool sd_protect_bit(const struct scsi_device *sdp)
{
	return sdp->scsi_level > 3 && sdp->inquiry_data && sdp->inquiry_length > 5 && (sdp->inquiry_data[5] & 1);
}

static inline u32 sd_be32(const u8 *p)
{
	return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

static inline u64 sd_be64(const u8 *p)
{
	return (u64)sd_be32(p) << 32 | sd_be32(p + 4);
}

static inline void sd_put_be32(u8 *p, u32 v)
{
	p[0] = v >> 24;
	p[1] = v >> 16;
	p[2] = v >> 8;
	p[3] = v;
}

static inline void sd_put_be64(u8 *p, u64 v)
{
	sd_put_be32(p, v >> 32);
	sd_put_be32(p + 4, (u32)v);
}
