#pragma once
// The SCSI disk driver: one record per attached disk.
#include <orvane/types.h>
#include <orvane/device.h>

extern "C" {
struct scsi_device;
struct scsi_cmd;
struct scsi_upper_driver;
struct scsi_sense_info;
struct gendisk;
struct bdev;
struct blkdev_queue;
struct request;
struct hd_geometry;

#define SD_TIMEOUT (30 * 1000)       // ticks; every command sd sends itself
#define SD_MOD_TIMEOUT (75 * 1000)   // request timeout of optical memory devices
#define SD_MAX_RETRIES 5
#define SD_MINORS 16
#define SD_MAX_DISKS (26 + 26 * 26 + 26 * 26 * 26)
#define SD_EXT_CDB_SIZE 32
#define SD_EXT_CDB_RESERVE 2
#define SD_NR_MAJORS 16

struct scsi_disk {
	struct scsi_upper_driver *driver; // first: the disk's private data points here
	struct scsi_device *device;
	struct device dev;
	struct gendisk *disk;
	u32 open_count;
	u64 capacity;
	u32 disk_index;
	u16 physical_block_size;
	u8 medium_present;
	u8 write_protected;
	u8 protection_type;
	u32 last_change_state : 1;
	u32 app_tag_own : 1;
	u32 write_cache : 1;
	u32 read_cache_off : 1;
	u32 dpo_fua : 1;
	u32 first_revalidate : 1;
	u32 thin_provisioning : 1;
	u32 unmap_supported : 1;
};

// Records, attach, naming, removal and power.
int init_sd(void);
void exit_sd(void);
int sd_attach(struct device *dev);
int sd_remove_dev(struct device *dev);
void sd_shutdown_dev(struct device *dev);
int sd_suspend_dev(struct device *dev, u32 event);
int sd_resume_dev(struct device *dev);
void sd_rescan_dev(struct device *dev);
struct scsi_disk *sd_disk_get(struct gendisk *disk);
struct scsi_disk *sd_disk_get_from_dev(struct device *dev);
void sd_disk_put(struct scsi_disk *sdkp);
int sd_flush_cache(struct scsi_disk *sdkp);
int sd_start_stop(struct scsi_disk *sdkp, int start);
void sd_disk_release(struct device *dev);
// "sd" + base-26 suffix; 0 or -EINVAL when it does not fit in len bytes.
int sd_format_disk_name(const char *prefix, u32 index, char *buf, int len);
// Block major of sd major index m (0-15).
u32 sd_major(u32 major_idx);
extern const char *const sd_cache_types[4];
extern struct scsi_upper_driver sd_template;

// Revalidation.
int sd_revalidate_disk(struct gendisk *disk);
int sd_read_capacity10(struct scsi_disk *sdkp, struct scsi_device *sdp, u8 *buffer);
int sd_read_capacity16(struct scsi_disk *sdkp, struct scsi_device *sdp, u8 *buffer);
void sd_capacity_error(struct scsi_disk *sdkp, struct scsi_device *sdp, struct scsi_sense_info *sshdr,
		       int sense_valid, int result);
void sd_read_protection(struct scsi_disk *sdkp, const u8 *buffer);
void sd_read_wp_flag(struct scsi_disk *sdkp, u8 *buffer);
void sd_read_cache_type(struct scsi_disk *sdkp, u8 *buffer);
void sd_read_ato(struct scsi_disk *sdkp, u8 *buffer);
void sd_show_sense(struct scsi_disk *sdkp, struct scsi_sense_info *sshdr);
void sd_show_result(struct scsi_disk *sdkp, int result);

// Commands, completion and block-device operations.
int sd_init_command(struct blkdev_queue *q, struct request *rq);
int sd_done(struct scsi_cmd *cmd);
int sd_good_bytes(struct scsi_cmd *cmd);
void sd_flush_prepare(struct blkdev_queue *q, struct request *rq);
int sd_open(struct bdev *bdev, u32 mode);
int sd_release(struct gendisk *disk, u32 mode);
int sd_ioctl(struct bdev *bdev, u32 mode, unsigned int cmd, unsigned long arg);
int sd_get_geometry(struct bdev *bdev, struct hd_geometry *geo);
int sd_media_changed(struct gendisk *disk);
}
