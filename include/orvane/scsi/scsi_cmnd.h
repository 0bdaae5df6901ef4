// include/orvane/scsi/scsi_cmnd.h: one SCSI command and its data buffers.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/gfp.h>
#include <orvane/scatterlist.h>
#include <orvane/scsi/scsi.h>

extern "C" {

struct scsi_device;
struct scsi_host;
struct request;
struct device;

struct scsi_data_buffer {
	struct sg_table sg_table;
	unsigned length;
	int residual;
};

// Scratch space of host drivers, never touched by the mid-layer.
struct scsi_pointer {
	char *ptr;
	int this_residual;
	struct sg_entry *buffer;
	int buffers_residual;
	u64 dma_handle;
	volatile int status;
	volatile int message;
	volatile int have_data_in;
	volatile int sent_command;
	volatile int phase;
};

// Bit 0 of eh_flags: timed out; the host driver must be told to abort it.
#define EH_CANCEL 0x01

struct scsi_cmd {
	struct scsi_device *device;
	struct list_head device_link;
	struct list_head eh_link;
	int eh_flags;
	unsigned long serial; // non-zero only while the host driver holds it
	unsigned long alloc_time;
	int retries;
	int allowed_retries;
	u8 prot_op;
	u8 prot_type;
	u16 cdb_length;
	enum scsi_data_direction direction;
	u8 *cdb;
	struct scsi_data_buffer data;
	struct scsi_data_buffer *protection_data;
	unsigned underflow;
	unsigned transfer_size;
	struct request *request;
	u8 *sense; // SCSI_SENSE_BUFFERSIZE bytes
	void (*done)(struct scsi_cmd *cmd);
	struct scsi_pointer driver_scratch;
	u8 *host_scratch;
	int result;
	u8 tag;
};

static inline unsigned scsi_sg_count(const struct scsi_cmd *cmd) { return cmd->data.sg_table.nents; }
static inline struct sg_entry *scsi_sglist(const struct scsi_cmd *cmd) { return cmd->data.sg_table.sgl; }
static inline unsigned scsi_bufflen(const struct scsi_cmd *cmd) { return cmd->data.length; }
static inline void scsi_set_resid(struct scsi_cmd *cmd, int resid) { cmd->data.residual = resid; }
static inline int scsi_get_resid(const struct scsi_cmd *cmd) { return cmd->data.residual; }

// A command of the device's host, linked on the device's list; none when
// neither memory nor the host's reserve command is there.
struct scsi_cmd *scsi_get_command(struct scsi_device *dev, gfp_t flags);
void scsi_put_command(struct scsi_cmd *cmd);
struct scsi_cmd *__scsi_get_command(struct scsi_host *host, gfp_t flags);
// Drops the reference on owner (the bus device the command was taken for).
void __scsi_put_command(struct scsi_host *host, struct scsi_cmd *cmd, struct device *owner);
// Commands tied to no host.
struct scsi_cmd *scsi_allocate_command(gfp_t flags);
void scsi_free_command(gfp_t flags, struct scsi_cmd *cmd);

}
