// The front half of the request road: each logical unit's request queue,
// and the preparation of block requests into commands with their scatter
// tables.
#include <orvane/blkdev.h>
#include <orvane/scatterlist.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/scsi/scsi_eh.h>
#include "scsi_priv.h"
#include "scsi_lib_internal.h"

namespace {

// Chunks of the scatter pools: longer tables are chains of them.
constexpr unsigned int SCSI_SG_CHUNK = 128;
// What the block layer may gather into one command before the host's own
// scatter limit applies.
constexpr u16 SCSI_MAX_PHYS_SEGMENTS = 2048;
// Without DMA parameters of its own a device takes segments of this size.
constexpr u32 SCSI_DEFAULT_SEG_SIZE = 65536;
// ISA DMA reaches the first 16 MB.
constexpr u64 SCSI_ISA_DMA_LIMIT = 0x00ffffffull;

void scsi_free_sgtable(struct scsi_data_buffer *sdb)
{
	__sg_free_table(&sdb->sg_table, SCSI_SG_CHUNK, scsi_sg_free);
}

// A zero-entry table (a command without data) has nothing to give back.
void scsi_free_sdb(struct scsi_data_buffer *sdb)
{
	if (sdb->sg_table.orig_nents)
		scsi_free_sgtable(sdb);
	memset(sdb, 0, sizeof(*sdb));
}

int scsi_map_data(struct request *rq, struct scsi_data_buffer *sdb, gfp_t gfp)
{
	unsigned int nents = rq->nr_phys_segments;
	BUG_ON(!nents);
	if (__sg_alloc_table(&sdb->sg_table, nents, SCSI_SG_CHUNK, gfp, scsi_sg_alloc)) {
		scsi_free_sgtable(sdb);
		return PREP_DEFER;
	}
	// The block layer counted the segments; a map that runs over them
	// would have written past the table.
	int count = blk_rq_map_sg(rq->q, rq, sdb->sg_table.sgl);
	BUG_ON(count < 0 || (unsigned int)count > nents);
	sdb->sg_table.nents = (u32)count;
	sdb->length = blk_rq_bytes(rq);
	return PREP_OK;
}

struct scsi_cmd *scsi_cmd_for_request(struct scsi_device *sdev, struct request *rq)
{
	struct scsi_cmd *cmd = (struct scsi_cmd *)rq->special;
	if (!cmd) {
		cmd = scsi_get_command(sdev, GFP_ATOMIC);
		if (!cmd)
			return nullptr;
		rq->special = cmd;
	}
	cmd->tag = (u8)rq->tag;
	cmd->request = rq;
	cmd->cdb = rq->cmd;
	return cmd;
}

} // namespace

void scsi_unprep_request(struct request *rq)
{
	struct scsi_cmd *cmd = (struct scsi_cmd *)rq->special;
	rq->cmd_flags &= ~REQ_DONTPREP;
	rq->special = nullptr;
	if (cmd)
		scsi_put_command(cmd);
}

extern "C" {

u64 scsi_calculate_bounce_limit(struct scsi_host *shost)
{
	if (shost->unchecked_isa_dma)
		return SCSI_ISA_DMA_LIMIT;
	struct device *dev = shost->bus_device.parent;
	if (dev && dev->dma_mask && *dev->dma_mask)
		return *dev->dma_mask;
	return 0xffffffffull;
}

struct blkdev_queue *__scsi_alloc_queue(struct scsi_host *shost, void (*request_fn)(struct blkdev_queue *q))
{
	struct blkdev_queue *q = blk_init_queue(request_fn, nullptr);
	if (!q)
		return nullptr;
	blk_queue_max_hw_segments(q, shost->sg_tablesize);
	blk_queue_max_phys_segments(q, SCSI_MAX_PHYS_SEGMENTS);
	blk_queue_max_sectors(q, shost->max_sectors);
	blk_queue_bounce_limit(q, scsi_calculate_bounce_limit(shost));
	blk_queue_segment_boundary(q, shost->segment_boundary);
	// The device model keeps no DMA parameters: the default segment size.
	blk_queue_max_segment_size(q, SCSI_DEFAULT_SEG_SIZE);
	if (!shost->clustering)
		q->limits.cluster = 0;
	// Host adapters move whole words at least.
	blk_queue_dma_alignment(q, 0x03);
	return q;
}

struct blkdev_queue *scsi_make_queue(struct scsi_device *sdev)
{
	struct blkdev_queue *q = __scsi_alloc_queue(sdev->host, scsi_request_fn);
	if (!q)
		return nullptr;
	q->queuedata = sdev;
	blk_queue_prep_rq(q, scsi_prep_fn);
	blk_queue_softirq_done(q, scsi_complete_rq);
	blk_queue_rq_timed_out(q, scsi_rq_timed_out);
	blk_queue_lld_busy(q, scsi_queue_busy);
	return q;
}

void scsi_free_data_buffers(struct scsi_cmd *cmd)
{
	scsi_free_sdb(&cmd->data);
	if (cmd->protection_data)
		scsi_free_sdb(cmd->protection_data);
}

void scsi_release_buffers(struct scsi_cmd *cmd)
{
	scsi_free_sdb(&cmd->data);
	struct request *rq = cmd->request;
	if (rq && rq->next_rq && rq->next_rq->special) {
		auto *bidi = (struct scsi_data_buffer *)rq->next_rq->special;
		scsi_free_sdb(bidi);
		kmem_cache_free(scsi_sdb_cache, bidi);
		rq->next_rq->special = nullptr;
	}
	if (cmd->protection_data)
		scsi_free_sdb(cmd->protection_data);
}

int scsi_init_io(struct scsi_cmd *cmd, gfp_t gfp)
{
	struct request *rq = cmd->request;
	int error = scsi_map_data(rq, &cmd->data, gfp);
	if (error)
		goto err;
	if (rq->next_rq) {
		auto *bidi = (struct scsi_data_buffer *)kmem_cache_zalloc(scsi_sdb_cache, GFP_ATOMIC);
		if (!bidi) {
			error = PREP_DEFER;
			goto err;
		}
		rq->next_rq->special = bidi;
		error = scsi_map_data(rq->next_rq, bidi, GFP_ATOMIC);
		if (error)
			goto err;
	}
	return PREP_OK;
err:
	scsi_release_buffers(cmd);
	if (error == PREP_KILL) {
		rq->special = nullptr;
		scsi_put_command(cmd);
	} else
		scsi_unprep_request(rq);
	return error;
}

int scsi_prep_state_check(struct scsi_device *sdev, struct request *rq)
{
	if (sdev->state == SDS_RUNNING)
		return PREP_OK;
	bool preempt = rq->cmd_flags & REQ_PREEMPT;
	switch (sdev->state) {
	case SDS_OFFLINE:
		road_sdev_printk(KERN_ERR, sdev, "rejecting I/O to offline device\n");
		return PREP_KILL;
	case SDS_DEL:
		road_sdev_printk(KERN_ERR, sdev, "rejecting I/O to dead device\n");
		return PREP_KILL;
	case SDS_QUIESCE:
	case SDS_BLOCK:
	case SDS_CREATED_BLOCK:
		return preempt ? PREP_OK : PREP_DEFER;
	default:
		// Not yet running or going away: only the commands that set it up
		// or take it down pass.
		return preempt ? PREP_OK : PREP_KILL;
	}
}

int scsi_setup_fs_cmnd(struct scsi_device *sdev, struct request *rq)
{
	int ret = scsi_prep_state_check(sdev, rq);
	if (ret != PREP_OK)
		return ret;
	if (sdev->device_handler && sdev->device_handler->prep_fn) {
		ret = sdev->device_handler->prep_fn(sdev, rq);
		if (ret != PREP_OK)
			return ret;
	}
	BUG_ON(!rq->nr_phys_segments);
	struct scsi_cmd *cmd = scsi_cmd_for_request(sdev, rq);
	if (!cmd)
		return PREP_DEFER;
	memset(cmd->cdb, 0, BLK_MAX_CDB);
	return scsi_init_io(cmd, GFP_ATOMIC);
}

int scsi_setup_blk_pc_cmnd(struct scsi_device *sdev, struct request *rq)
{
	int ret = scsi_prep_state_check(sdev, rq);
	if (ret != PREP_OK)
		return ret;
	struct scsi_cmd *cmd = scsi_cmd_for_request(sdev, rq);
	if (!cmd)
		return PREP_DEFER;
	if (rq->bio) {
		BUG_ON(!rq->nr_phys_segments);
		ret = scsi_init_io(cmd, GFP_ATOMIC);
		if (ret)
			return ret;
	} else {
		BUG_ON(blk_rq_bytes(rq));
		memset(&cmd->data, 0, sizeof(cmd->data));
	}
	cmd->cdb_length = rq->cmd_len;
	if (!blk_rq_bytes(rq))
		cmd->direction = DIR_NONE;
	else if (rq_data_dir(rq) == REQ_WRITE)
		cmd->direction = DIR_TO_DEVICE;
	else
		cmd->direction = DIR_FROM_DEVICE;
	cmd->transfer_size = blk_rq_bytes(rq);
	cmd->allowed_retries = rq->retries;
	return PREP_OK;
}

int scsi_prep_return(struct blkdev_queue *q, struct request *rq, int ret)
{
	struct scsi_device *sdev = (struct scsi_device *)q->queuedata;
	switch (ret) {
	case PREP_KILL:
		rq->errors = HOST_NO_CONNECT << 16;
		if (rq->special) {
			struct scsi_cmd *cmd = (struct scsi_cmd *)rq->special;
			scsi_release_buffers(cmd);
			scsi_put_command(cmd);
			rq->special = nullptr;
		}
		break;
	case PREP_DEFER:
		// Nothing of this device in flight would run the queue again.
		if (sdev && sdev->active_count == 0)
			blk_plug_device(q);
		break;
	default:
		rq->cmd_flags |= REQ_DONTPREP;
	}
	return ret;
}

int scsi_prep_fn(struct blkdev_queue *q, struct request *rq)
{
	struct scsi_device *sdev = (struct scsi_device *)q->queuedata;
	int ret = PREP_KILL;
	if (!sdev)
		ret = PREP_KILL;
	else if (blk_pc_request(rq))
		ret = scsi_setup_blk_pc_cmnd(sdev, rq);
	return scsi_prep_return(q, rq, ret);
}

}
