// include/orvane/scsi/scsi_driver.h: upper drivers (disk, CD-ROM, tape,
// generic) and the prepare steps they build their commands with.
#pragma once
#include <orvane/types.h>
#include <orvane/device.h>
#include <orvane/gfp.h>

extern "C" {

struct module;
struct blkdev_queue;
struct request;
struct scsi_cmd;
struct scsi_device;

// Prepare verdicts.
#define PREP_OK 0
#define PREP_KILL 1
#define PREP_DEFER 2

// An upper driver's per-device record starts with a pointer to this
// record, and the disk's private data points at that pointer.
struct scsi_upper_driver {
	struct module *owner;
	struct driver_desc gendrv;
	void (*rescan)(struct device *dev);
	// Bytes completed well.
	int (*done)(struct scsi_cmd *cmd);
};

static inline struct scsi_upper_driver *to_scsi_driver(struct driver_desc *drv)
{
	return container_of(drv, struct scsi_upper_driver, gendrv);
}

int scsi_register_driver(struct driver_desc *drv);
static inline void scsi_unregister_driver(struct driver_desc *drv) { driver_unregister(drv); }
int scsi_register_interface(struct class_interface *intf);
static inline void scsi_unregister_interface(struct class_interface *intf) { class_interface_unregister(intf); }

int scsi_setup_fs_cmnd(struct scsi_device *dev, struct request *rq);
int scsi_setup_blk_pc_cmnd(struct scsi_device *dev, struct request *rq);
int scsi_prep_state_check(struct scsi_device *dev, struct request *rq);
int scsi_init_io(struct scsi_cmd *cmd, gfp_t flags);
int scsi_prep_return(struct blkdev_queue *q, struct request *rq, int verdict);
int scsi_prep_fn(struct blkdev_queue *q, struct request *rq);
void scsi_release_buffers(struct scsi_cmd *cmd);

}
