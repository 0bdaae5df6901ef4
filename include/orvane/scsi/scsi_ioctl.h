// include/orvane/scsi/scsi_ioctl.h: synchronous commands, control requests,
// disk geometry and DMA mapping of a command.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/scsi/scsi.h>
#include <orvane/abi/scsi_ioctl.h>

extern "C" {

struct bdev;
struct scsi_cmd;
struct scsi_device;

struct scsi_mode_info {
	u32 length; // mode data length including the length bytes
	u16 block_descriptor_length;
	u8 medium_type;
	u8 device_specific;
	u8 header_length; // 8, 4 or 0
	u8 longlba : 1;
};

struct scsi_id_reply {
	u32 packed; // id | lun << 8 | channel << 16 | host number << 24
	u32 unique_id;
};
static_assert(sizeof(struct scsi_id_reply) == 8);

int scsi_execute(struct scsi_device *dev, const u8 *cdb, enum scsi_data_direction dir, void *buffer, unsigned len,
		 u8 *sense, int timeout, int retries, u32 flags, int *resid);
int scsi_execute_req(struct scsi_device *dev, const u8 *cdb, enum scsi_data_direction dir, void *buffer,
		     unsigned len, struct scsi_sense_info *si, int timeout, int retries, int *resid);
int scsi_test_unit_ready(struct scsi_device *dev, int timeout, int retries, struct scsi_sense_info *si);
int scsi_mode_sense(struct scsi_device *dev, int dbd, int page, u8 *buffer, int len, int timeout, int retries,
		    struct scsi_mode_info *data, struct scsi_sense_info *si);
int scsi_mode_select(struct scsi_device *dev, int pf, int sp, int page, u8 *buffer, int len, int timeout,
		     int retries, struct scsi_mode_info *data, struct scsi_sense_info *si);
u8 *scsi_get_vpd_page(struct scsi_device *dev, u8 page);
// One INQUIRY of a vital-product-data page: 0, a result word, or -EIO
// when the answer is another page.
int scsi_vpd_fetch(struct scsi_device *dev, u8 page, u8 *buffer, int len);

int scsi_ioctl(struct scsi_device *dev, int cmd, void __user *arg);
int scsi_nonblockable_ioctl(struct scsi_device *dev, int cmd, void __user *arg, int ndelay);
int scsi_set_medium_removal(struct scsi_device *dev, char state);
int ioctl_internal_command(struct scsi_device *dev, u8 *cdb, int timeout, int retries);

// geom: heads, sectors per track, cylinders.
int scsicam_bios_param(struct bdev *bdev, u64 capacity, int *geom);
u8 *scsi_bios_ptable(struct bdev *bdev);
int scsi_partsize(u8 *table, unsigned long capacity, unsigned *cyls, unsigned *heads, unsigned *sectors);

int scsi_dma_map(struct scsi_cmd *cmd);
void scsi_dma_unmap(struct scsi_cmd *cmd);

}
