// include/orvane/scsi/scsi.h: what every user of the SCSI mid-layer shares:
// the result word and its bytes, dispositions, requeue reasons, data
// directions, status codes, the logging-level word and device-type names.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

extern "C" {

// --- The result word: status | message << 8 | host << 16 | driver << 24 ---

// SAM status codes as the target returns them.
#define SAM_STAT_GOOD 0x00
#define SAM_STAT_CHECK_CONDITION 0x02
#define SAM_STAT_CONDITION_MET 0x04
#define SAM_STAT_BUSY 0x08
#define SAM_STAT_INTERMEDIATE 0x10
#define SAM_STAT_INTERMEDIATE_CONDITION_MET 0x14
#define SAM_STAT_RESERVATION_CONFLICT 0x18
#define SAM_STAT_COMMAND_TERMINATED 0x22
#define SAM_STAT_TASK_SET_FULL 0x28
#define SAM_STAT_ACA_ACTIVE 0x30
#define SAM_STAT_TASK_ABORTED 0x40

// Message byte: 0 is command complete, anything else a failure.
#define COMMAND_COMPLETE 0x00

// Host byte: the host driver's verdict.
#define HOST_OK 0x00
#define HOST_NO_CONNECT 0x01
#define HOST_BUS_BUSY 0x02
#define HOST_TIME_OUT 0x03
#define HOST_BAD_TARGET 0x04
#define HOST_ABORT 0x05
#define HOST_PARITY 0x06
#define HOST_ERROR 0x07
#define HOST_RESET 0x08
#define HOST_BAD_INTR 0x09
#define HOST_PASSTHROUGH 0x0a
#define HOST_SOFT_ERROR 0x0b
#define HOST_IMM_RETRY 0x0c
#define HOST_REQUEUE 0x0d
#define HOST_TRANSPORT_DISRUPTED 0x0e
#define HOST_TRANSPORT_FAILFAST 0x0f

// Driver byte.
#define DRV_OK 0x00
#define DRV_ERROR 0x04
#define DRV_TIMEOUT 0x06
#define DRV_SENSE 0x08

static inline u8 status_byte_of(int result) { return (u8)result; }
// The mid-layer's view of the status: shifted right by one, bit 0 ignored.
static inline u8 scsi_status_code(int result) { return (u8)((result >> 1) & 0x7f); }
static inline u8 msg_byte(int result) { return (u8)(result >> 8); }
static inline u8 host_byte(int result) { return (u8)(result >> 16); }
static inline u8 driver_byte(int result) { return (u8)(result >> 24); }
static inline int scsi_make_result(u8 status, u8 msg, u8 host, u8 drv)
{
	return (int)((u32)status | (u32)msg << 8 | (u32)host << 16 | (u32)drv << 24);
}
// GOOD, INTERMEDIATE, INTERMEDIATE-CONDITION MET and COMMAND TERMINATED,
// with bit 0 of the status byte ignored.
static inline bool scsi_status_is_good(int result)
{
	switch (result & 0xfe) {
	case 0x00:
	case 0x10:
	case 0x14:
	case 0x22:
		return true;
	default:
		return false;
	}
}
static inline void set_host_byte_of(int *result, u8 host)
{
	*result = (int)(((u32)*result & 0xff00ffffu) | (u32)host << 16);
}
static inline void set_driver_byte_of(int *result, u8 drv)
{
	*result = (int)(((u32)*result & 0x00ffffffu) | (u32)drv << 24);
}

// --- Dispositions, requeue reasons, directions ---

#define DISP_RETRY 0x2001
#define DISP_SUCCESS 0x2002
#define DISP_FAILED 0x2003
#define DISP_QUEUED 0x2004
#define DISP_SOFT_ERROR 0x2005
#define DISP_MLQUEUE 0x2006
#define DISP_TIMEOUT 0x2007
#define DISP_NOT_HANDLED 0x2008

#define QUEUE_HOST_BUSY 0x1055
#define QUEUE_DEVICE_BUSY 0x1056
#define QUEUE_EH_RETRY 0x1057
#define QUEUE_TARGET_BUSY 0x1058

enum scsi_data_direction : int {
	DIR_BIDIRECTIONAL = 0,
	DIR_TO_DEVICE = 1,
	DIR_FROM_DEVICE = 2,
	DIR_NONE = 3,
};

// Tag modes of scsi_adjust_queue_depth.
#define SCSI_UNTAGGED 0
#define SCSI_SIMPLE_TAG 0x20
#define SCSI_ORDERED_TAG 0x22

// Sizes the whole mid-layer relies on.
#define SCSI_SENSE_BUFFERSIZE 96
#define SCSI_MAX_CDB 16

// Peripheral device types used by the mid-layer and the upper drivers.
#define TYPE_DISK 0x00
#define TYPE_TAPE 0x01
#define TYPE_PRINTER 0x02
#define TYPE_PROCESSOR 0x03
#define TYPE_WORM 0x04
#define TYPE_ROM 0x05
#define TYPE_SCANNER 0x06
#define TYPE_MOD 0x07
#define TYPE_MEDIUM_CHANGER 0x08
#define TYPE_COMM 0x09
#define TYPE_RAID 0x0c
#define TYPE_ENCLOSURE 0x0d
#define TYPE_RBC 0x0e
#define TYPE_OSD 0x11
#define TYPE_WLUN 0x1e
#define TYPE_NO_LUN 0x1f

// Sense keys.
#define NO_SENSE 0x00
#define RECOVERED_ERROR 0x01
#define NOT_READY 0x02
#define MEDIUM_ERROR 0x03
#define HARDWARE_ERROR 0x04
#define ILLEGAL_REQUEST 0x05
#define UNIT_ATTENTION 0x06
#define DATA_PROTECT 0x07
#define BLANK_CHECK 0x08
#define COPY_ABORTED 0x0a
#define ABORTED_COMMAND 0x0b
#define VOLUME_OVERFLOW 0x0d
#define MISCOMPARE 0x0e

// --- The logging-level word "scsi_mod.scsi_logging_level" ---

extern u32 scsi_logging_level;

// The ten 3-bit fields, by their shift.
#define SCSI_LOG_ERROR_SHIFT 0
#define SCSI_LOG_TIMEOUT_SHIFT 3
#define SCSI_LOG_SCAN_SHIFT 6
#define SCSI_LOG_MLQUEUE_SHIFT 9
#define SCSI_LOG_MLCOMPLETE_SHIFT 12
#define SCSI_LOG_LLQUEUE_SHIFT 15
#define SCSI_LOG_LLCOMPLETE_SHIFT 18
#define SCSI_LOG_HLQUEUE_SHIFT 21
#define SCSI_LOG_HLCOMPLETE_SHIFT 24
#define SCSI_LOG_IOCTL_SHIFT 27

// A message guarded at level n in a field prints when the field exceeds n.
static inline bool scsi_log_enabled(unsigned shift, unsigned level)
{
	return ((scsi_logging_level >> shift) & 7u) > level;
}

// --- The 8-byte LUN of REPORT LUNS data ---

struct scsi_lun {
	u8 scsi_lun[8];
};
static_assert(sizeof(struct scsi_lun) == 8);

// --- Normalised sense ---

struct scsi_sense_info {
	u8 response_code;
	u8 sense_key;
	u8 asc;
	u8 ascq;
	u8 byte4;
	u8 byte5;
	u8 byte6;
	u8 additional_length;
};
static_assert(sizeof(struct scsi_sense_info) == 8);

static inline bool scsi_sense_valid(const struct scsi_sense_info *si)
{
	return si && (si->response_code & 0x70) == 0x70;
}
static inline bool scsi_sense_is_deferred(const struct scsi_sense_info *si)
{
	return scsi_sense_valid(si) && (si->response_code & 1);
}

// The name of a peripheral device type, 17 characters space-padded.
const char *scsi_device_type(unsigned type);

}
