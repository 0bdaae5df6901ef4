// drivers/scsi/scsi_error_priv.h: the steps of recovery that the thread,
// the printing code and the tests call apart; nothing outside
// drivers/scsi includes it.
#pragma once
#include <orvane/types.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/device.h>

extern "C" {

// 0 when the device answers TEST UNIT READY, else 1.
int scsi_eh_tur(struct scsi_cmd *cmd);
// 0 when START STOP UNIT started a device that allows restarts, else 1.
int scsi_eh_start_unit(struct scsi_cmd *cmd);
// Sense, abort, the ladder and the flush over the host's failed commands.
void scsi_eh_default_recovery(struct scsi_host *host);
// Whether the thread has work: something failed or was asked for, and the
// driver holds nothing else.
int scsi_eh_ready_to_run(struct scsi_host *host);
// One pass of the thread: the strategy, then the restart of the host.
void scsi_eh_run(struct scsi_host *host);
// The disposition a CHECK CONDITION's sense gives.
int scsi_classify_sense(struct scsi_cmd *cmd);

}

// The length of a CDB by its operation code's group; 0x7f carries its own.
static inline unsigned scsi_cdb_size(const u8 *cdb)
{
	static constexpr u8 group_len[8] = {6, 10, 10, 12, 16, 12, 10, 10};
	if (cdb[0] == 0x7f)
		return cdb[7] + 8u;
	return group_len[(cdb[0] >> 5) & 7];
}

// Recovery messages print when the error-recovery level exceeds level.
static inline bool scsi_eh_log(unsigned level) { return scsi_log_enabled(SCSI_LOG_ERROR_SHIFT, level); }
static inline const char *scsi_eh_drv_name(struct scsi_device *dev) { return dev_driver_string(&dev->bus_device); }
// The status byte without its reserved bit 0.
static inline u8 scsi_eh_status(int result) { return status_byte_of(result) & 0xfe; }
