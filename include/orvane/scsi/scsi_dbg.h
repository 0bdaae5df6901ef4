// include/orvane/scsi/scsi_dbg.h: printing of results, commands and sense.
#pragma once
#include <orvane/types.h>
#include <orvane/scsi/scsi.h>

extern "C" {

struct scsi_cmd;

const char *scsi_sense_key_string(u8 key);
const char *scsi_extd_sense_format(u8 asc, u8 ascq);
void scsi_show_result(int result);
void scsi_print_result(struct scsi_cmd *cmd);
void scsi_print_status(u8 status);
void scsi_print_command(struct scsi_cmd *cmd);
void __scsi_print_command(const u8 *cdb);
void scsi_show_sense_hdr(const struct scsi_sense_info *si);
void scsi_show_extd_sense(u8 asc, u8 ascq);
void scsi_print_sense_hdr(const char *name, const struct scsi_sense_info *si);
void scsi_cmd_print_sense_hdr(struct scsi_cmd *cmd, const char *name, const struct scsi_sense_info *si);
void scsi_print_sense(const char *name, struct scsi_cmd *cmd);
void __scsi_print_sense(const char *name, const u8 *sense, int len);

}
