// drivers/ata/libata-scsi-sim.h: the commands the library answers itself
// from IDENTIFY data, and the one response buffer they are built in.
#pragma once
#include "libata.h"

extern "C" {

#define ATA_SIM_BUF_SIZE 4096

struct ata_sim_args {
	struct ata_dev *dev;
	u16 *id;
	struct scsi_cmd *cmd;
	ata_scsi_done_fn done;
};

typedef unsigned int (*ata_sim_builder_fn)(struct ata_sim_args *args, u8 *rbuf);

void ata_sim_fill_response(struct ata_sim_args *args, ata_sim_builder_fn builder);
unsigned int ata_sim_inquiry_std(struct ata_sim_args *args, u8 *rbuf);
unsigned int ata_sim_vpd_pages(struct ata_sim_args *args, u8 *rbuf);
unsigned int ata_sim_vpd_serial(struct ata_sim_args *args, u8 *rbuf);
unsigned int ata_sim_vpd_devid(struct ata_sim_args *args, u8 *rbuf);
unsigned int ata_sim_vpd_ata_info(struct ata_sim_args *args, u8 *rbuf);
unsigned int ata_sim_vpd_block_limits(struct ata_sim_args *args, u8 *rbuf);
unsigned int ata_sim_vpd_block_chars(struct ata_sim_args *args, u8 *rbuf);
unsigned int ata_sim_read_capacity(struct ata_sim_args *args, u8 *rbuf);
unsigned int ata_sim_mode_sense(struct ata_sim_args *args, u8 *rbuf);
unsigned int ata_sim_report_luns(struct ata_sim_args *args, u8 *rbuf);
unsigned int ata_sim_no_data(struct ata_sim_args *args, u8 *rbuf);

// Takes the buffer's lock (interrupts saved in *flags) and clears it; with
// copy_in the command's data is copied in first. Release copies nothing.
u8 *ata_sim_response_buffer(struct scsi_cmd *cmd, bool copy_in, u32 *flags);
void ata_sim_response_release(struct scsi_cmd *cmd, bool copy_out, u32 flags);

} // extern "C"

// CDB length by the opcode's group (groups 0-7).
static inline unsigned int ata_cdb_group_len(u8 opcode)
{
	static constexpr u8 lens[8] = {6, 10, 10, 12, 16, 12, 10, 10};
	return lens[opcode >> 5];
}
