// include/orvane/scsi/scsi_eh.h: sense data, classification, recovery
// entry points and the building blocks offered to transport strategies.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/scatterlist.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_cmnd.h>

extern "C" {

struct request;
struct scsi_device;
struct scsi_host;

// Reset kinds of scsi_reset_provider.
#define RESET_DEVICE 1
#define RESET_BUS 2
#define RESET_HOST 3
#define RESET_TARGET 4

// What a borrowed command keeps of the command it borrows.
struct scsi_eh_saved_state {
	int result;
	enum scsi_data_direction data_direction;
	unsigned underflow;
	u8 cdb_length;
	u8 prot_op;
	u8 *cdb;
	struct scsi_data_buffer data;
	struct request *next_rq;
	u8 eh_cdb[SCSI_MAX_CDB];
	struct sg_entry sense_sgl;
};

int scsi_normalize_sense(const u8 *buf, int len, struct scsi_sense_info *si);
int scsi_command_normalize_sense(struct scsi_cmd *cmd, struct scsi_sense_info *si);
const u8 *scsi_sense_desc_find(const u8 *buf, int len, int desc_type);
int scsi_get_sense_info_fld(const u8 *buf, int len, u64 *info);
void scsi_build_sense_buffer(int desc, u8 *buf, u8 key, u8 asc, u8 ascq);

int scsi_decide_disposition(struct scsi_cmd *cmd);
int scsi_cmd_no_retry(struct scsi_cmd *cmd);

// The queue's timeout hook: a TIMER_* verdict.
int scsi_rq_timed_out(struct request *rq);
int scsi_eh_add_command(struct scsi_cmd *cmd, int flags);
void scsi_schedule_eh(struct scsi_host *host);
void scsi_eh_wake(struct scsi_host *host);
int scsi_block_when_processing_errors(struct scsi_device *dev);

int scsi_eh_get_sense(struct list_head *work_q, struct list_head *done_q);
void scsi_eh_ready_devs(struct scsi_host *host, struct list_head *work_q, struct list_head *done_q);
void scsi_eh_finish_cmd(struct scsi_cmd *cmd, struct list_head *done_q);
void scsi_eh_flush_done_q(struct list_head *done_q);

void scsi_eh_prep_cmnd(struct scsi_cmd *cmd, struct scsi_eh_saved_state *saved, const u8 *cdb, int cdb_length,
		       unsigned sense_bytes);
void scsi_eh_restore_cmnd(struct scsi_cmd *cmd, struct scsi_eh_saved_state *saved);

int scsi_reset_provider(struct scsi_device *dev, int kind);

}
