// include/orvane/scsi/sr.h: the SCSI CD-ROM driver: one record per drive,
// registered with the uniform CD-ROM layer, with a block device "sr%d".
#pragma once
#include <orvane/types.h>
#include <orvane/kref.h>
#include <orvane/cdrom.h>
#include <orvane/workqueue.h>

extern "C" {
struct scsi_device;
struct scsi_cmd;
struct scsi_upper_driver;
struct scsi_sense_info;
struct gendisk;
struct blkdev_queue;
struct request;
struct device;

#define SCSI_CDROM_MAJOR 11
#define SR_TIMEOUT (30 * 1000) // ticks; every command the driver builds
#define SR_RETRIES 3
#define SR_MAX_DRIVES 256
// Capacity in 512-byte sectors while the sector size is unknown.
#define SR_UNKNOWN_CAPACITY 0x1fffffu
// Every capability of the layer but CDCAP_MO_DRIVE and the unused 0x400.
#define SR_CAPABILITIES 0x3bfbff
// Packet commands: unit attentions and becoming-ready waits, together.
#define SR_PACKET_TRIES 10

struct sr_drive {
	struct scsi_upper_driver *driver; // first: the disk's private data points here
	u32 capacity; // 512-byte sectors
	struct scsi_device *device;
	unsigned vendor;
	unsigned long session_start;
	u32 in_use : 1;
	u32 xa_disc : 1;
	u32 read_cd_ok : 1;
	u32 reads_cdda : 1;
	u32 last_change_answer : 1;
	struct cdrom_drive drive;
	struct kref refs;
	struct gendisk *disk;
	struct work blocklen_work; // back to 2048-byte blocks, asked by the prepare hook
};

static inline struct sr_drive *sr_of_drive(struct cdrom_drive *cdi) { return (struct sr_drive *)cdi->driver_data; }

extern int sr_xa_test; // "sr_mod.xa_test"
extern struct scsi_upper_driver sr_template;

// Start-up, attach, detach, completion and the queue's prepare hook.
int init_sr(void);
void exit_sr(void);
int sr_attach(struct device *dev);
int sr_detach(struct device *dev);
int sr_good_bytes(struct scsi_cmd *cmd);
int sr_prepare(struct blkdev_queue *q, struct request *rq);

// Drive set-up and revalidation.
void sr_read_capabilities(struct sr_drive *cd);
// TEST UNIT READY until it is good or the unit attentions stop (si may be null).
int sr_tur_absorb(struct scsi_device *dev, struct scsi_sense_info *si);
void sr_read_capacity(struct sr_drive *cd);
int sr_check_sessions(struct sr_drive *cd);
int sr_disc_kind(struct sr_drive *cd);
// 1 for an XA disc, 0 for another, -1 when the raw read failed (or -ENOMEM).
int sr_probe_xa(struct sr_drive *cd);
int sr_switch_block_length(struct cdrom_drive *cdi, int length);
// Runs a packet command: 0, -ENOMEDIUM, -EOPNOTSUPP, -EIO, -ENODEV or -ENOMEM.
int sr_run_packet(struct cdrom_drive *cdi, struct cdrom_packet *pkt);

// The CD-ROM layer's operations of every drive.
int sr_drive_open(struct cdrom_drive *cdi, int purpose);
void sr_drive_release(struct cdrom_drive *cdi);
int sr_drive_status(struct cdrom_drive *cdi, int slot);
int sr_media_changed(struct cdrom_drive *cdi, int slot);
int sr_move_tray(struct cdrom_drive *cdi, int position);
int sr_lock_tray(struct cdrom_drive *cdi, int lock);
int sr_set_speed(struct cdrom_drive *cdi, int speed);
int sr_last_session(struct cdrom_drive *cdi, struct cdrom_session_info *info);
int sr_read_mcn(struct cdrom_drive *cdi, struct cdrom_catalogue *mcn);
int sr_reset(struct cdrom_drive *cdi);
int sr_audio_request(struct cdrom_drive *cdi, unsigned int cmd, void *arg);
int sr_send_packet(struct cdrom_drive *cdi, struct cdrom_packet *pkt);
extern struct cdrom_drive_ops sr_drive_ops;
}
