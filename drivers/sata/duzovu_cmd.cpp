// drivers/sata/duzovu_cmd.cpp: the Marvell host layer's command path: the
// SCSI mid-layer's queuecommand, descriptor tables for the chip's DMA, the
// request records handed to the core and their completion, abort and bus
// reset, and the queue depths of the devices.
#include "duzovu.h"
#include <orvane/types.h>
#include <orvane/errno.h>
#include <orvane/string.h>
#include <orvane/slab.h>
#include <orvane/printk.h>
#include <orvane/pci.h>
#include <orvane/scatterlist.h>
#include <orvane/byteorder.h>
#include <asm/dma-mapping.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>

extern "C" {

enum : u8 {
	OP_READ_6 = 0x08,
	OP_WRITE_6 = 0x0A,
	OP_VENDOR_PASSTHROUGH = 0x0C,
	OP_READ_10 = 0x28,
	OP_WRITE_10 = 0x2A,
};

static struct mv_ial_host *host_of(struct scsi_cmd *cmd)
{
	return (struct mv_ial_host *)shost_priv(cmd->device->host);
}

static enum dma_data_direction dma_dir(const struct scsi_cmd *cmd)
{
	switch (cmd->direction) {
	case DIR_TO_DEVICE:
		return DMA_TO_DEVICE;
	case DIR_FROM_DEVICE:
		return DMA_FROM_DEVICE;
	case DIR_BIDIRECTIONAL:
		return DMA_BIDIRECTIONAL;
	default:
		return DMA_NONE;
	}
}

static struct device *dma_dev(struct mv_ial_adapter *a) { return &a->pci_device->dev; }

static void unmap_sg(struct mv_ial_adapter *a, struct scsi_cmd *cmd)
{
	const struct dma_map_ops *ops = get_dma_ops(dma_dev(a));
	if (ops->unmap_sg)
		ops->unmap_sg(dma_dev(a), scsi_sglist(cmd), (int)scsi_sg_count(cmd), dma_dir(cmd), 0);
}

// ---- descriptor tables ----

int mv_ial_fill_prd(struct mv_prd_entry *table, u32 *used, u64 address, u32 length, bool last)
{
	u32 n = *used;
	if (!length) {
		if (!n)
			return -1;
		if (last)
			table[n - 1].flags = cpu_to_le16(MV_PRD_END);
		return 0;
	}
	if (n >= MV_IAL_PRD_ENTRIES || (address & 1))
		return -1;
	for (;;) {
		u32 chunk = length < 65536 ? length : 65536;
		struct mv_prd_entry *e = &table[n++];
		e->addr_low = cpu_to_le32((u32)address);
		e->byte_count = cpu_to_le16((u16)chunk); // 65536 is written as 0
		e->flags = cpu_to_le16(0);
		e->addr_high = cpu_to_le32(0);
		e->reserved = cpu_to_le32(0);
		// The chip moves words: an odd count cannot be expressed.
		if (chunk & 1)
			return -1;
		length -= chunk;
		address += chunk;
		if (!length)
			break;
		if (n == MV_IAL_PRD_ENTRIES)
			return -1;
	}
	if (last)
		table[n - 1].flags = cpu_to_le16(MV_PRD_END);
	*used = n;
	return 0;
}

int mv_ial_map_data(struct mv_ial_adapter *a, struct scsi_cmd *cmd, struct mv_ial_cmd_info *info)
{
	struct mv_scsi_request *req = info->request;
	struct mv_ial_host *h = host_of(cmd);
	unsigned n = scsi_sg_count(cmd);
	req->prd_high = 0;
	if (!n) {
		req->prd_low = 0;
		return 0;
	}
	struct sg_entry *sgl = scsi_sglist(cmd);
	int m = get_dma_ops(dma_dev(a))->map_sg(dma_dev(a), sgl, (int)n, dma_dir(cmd), 0);
	if (m <= 0)
		return -1;
	info->sg_mapped = 1;
	if ((unsigned)m != n)
		printk("WARNING sg_count(%d) != SCpnt->use_sg(%d)\n", m, (int)n);

	if (m == 1 && a->core.generation > MV_GEN1 && sgl->dma_length <= 65536) {
		req->prd_low = (u32)sgl->dma_address;
		req->single_segment = 1;
		req->single_byte_count = (u16)sgl->dma_length;
		return 0;
	}

	if (!h->prd_free_count)
		goto unmap;
	{
		struct mv_prd_entry *table = h->prd_free[--h->prd_free_count];
		u32 used = 0;
		struct sg_entry *sg = sgl;
		for (int i = 0; i < m && sg; i++) {
			if (!sg->dma_length)
				break;
			struct sg_entry *next = i + 1 < m ? sg_next(sg) : nullptr;
			bool last = !next || !next->dma_length;
			if (mv_ial_fill_prd(table, &used, sg->dma_address, sg->dma_length, last))
				goto put_table;
			sg = next;
		}
		// A table without an end mark would send the chip past it.
		if (!used)
			goto put_table;
		info->prd_table = table;
		info->prd_dma = dma_map_single(dma_dev(a), table, MV_IAL_PRD_TABLE_BYTES, DMA_TO_DEVICE);
		info->prd_unmap_entries = MV_IAL_PRD_ENTRIES;
		req->prd_low = (u32)info->prd_dma;
		req->single_segment = 0;
		return 0;
put_table:
		h->prd_free[h->prd_free_count++] = table;
	}
unmap:
	unmap_sg(a, cmd);
	info->sg_mapped = 0;
	return -1;
}

void mv_ial_release_command(struct mv_ial_cmd_info *info)
{
	struct scsi_cmd *cmd = info->cmd;
	struct mv_ial_host *h = host_of(cmd);
	struct mv_ial_adapter *a = h->adapter;
	struct mv_scsi_request *req = info->request;
	if (info->bounce && req && cmd->direction != DIR_TO_DEVICE)
		sg_copy_from_buffer(scsi_sglist(cmd), 1, req->data, req->data_length);
	if (info->prd_table) {
		dma_unmap_single(dma_dev(a), info->prd_dma, info->prd_unmap_entries * MV_PRD_ENTRY_SIZE, DMA_TO_DEVICE);
		if (h->prd_free_count < h->prd_block_count)
			h->prd_free[h->prd_free_count++] = info->prd_table;
	}
	// A single segment mapped without a table is unmapped too, for the
	// platforms where unmapping does something.
	if (info->sg_mapped)
		unmap_sg(a, cmd);
	info->sg_mapped = 0;
	info->prd_table = nullptr;
	kfree(req);
	info->request = nullptr;
}

// ---- completion (adapter lock held) ----

static u8 host_byte_of(struct mv_scsi_request *req, struct scsi_cmd *cmd)
{
	switch (req->completion_status) {
	case MV_REQ_COMPLETED:
	case MV_REQ_CHECK_CONDITION:
	case MV_REQ_ATA_FAILED:
	case MV_REQ_BUSY:
		return HOST_OK;
	case MV_REQ_RESP_BIT5:
		return req->data_transferred >= cmd->underflow ? HOST_OK : HOST_ERROR;
	case MV_REQ_RESP_BIT01:
		return HOST_PARITY;
	case MV_REQ_NO_DEVICE:
		return HOST_NO_CONNECT;
	case MV_REQ_NO_CHANNEL:
		return HOST_BAD_TARGET;
	case MV_REQ_UA_RESET:
	case MV_REQ_UA_MODE_CHANGED: {
		struct scsi_host *host = cmd->device->host;
		// Adapter lock, then host lock: the one nesting allowed.
		spin_lock(host->host_lock);
		scsi_report_bus_reset(host, (int)cmd->device->channel);
		spin_unlock(host->host_lock);
		return HOST_OK;
	}
	default:
		return HOST_ERROR;
	}
}

void mv_ial_request_done(struct mv_sata_adapter *, struct mv_scsi_request *req)
{
	auto *cmd = (struct scsi_cmd *)req->host_command;
	struct mv_ial_cmd_info *info = mv_ial_info(cmd);
	struct mv_ial_host *h = host_of(cmd);
	u8 hb = host_byte_of(req, cmd);
	// A stale sense buffer must never look valid.
	if (!req->sense_length && req->sense_buffer_length && cmd->sense)
		cmd->sense[0] = 0;
	cmd->result = (int)((u32)hb << 16 | (req->scsi_status & 0x3f));
	mv_ial_release_command(info);
	info->next_done = nullptr;
	if (h->done_tail)
		mv_ial_info(h->done_tail)->next_done = cmd;
	else
		h->done_head = cmd;
	h->done_tail = cmd;
}

// ---- queuecommand ----

static bool is_read_write(u8 op)
{
	return op == OP_READ_6 || op == OP_WRITE_6 || op == OP_READ_10 || op == OP_WRITE_10;
}

// Swaps the host lock its caller holds for the adapter lock, and back.
int mv_ial_queue_command(struct scsi_cmd *cmd, void (*done)(struct scsi_cmd *cmd)) NO_THREAD_SAFETY_ANALYSIS
{
	if (!done)
		return 0;
	struct scsi_host *shost = cmd->device->host;
	auto *h = (struct mv_ial_host *)shost_priv(shost);
	struct mv_ial_adapter *a = h->adapter;
	if (!a || h->channel >= MV_MAX_CHANNELS || a->hosts[h->channel] != h) {
		cmd->result = HOST_NO_CONNECT << 16;
		done(cmd);
		return 0;
	}
	u32 channel = h->channel;
	spin_unlock_irq(shost->host_lock);
	unsigned long flags;
	spin_lock_irqsave(&a->lock, flags);

	cmd->result = HOST_ERROR << 16;
	cmd->done = done;
	struct mv_ial_cmd_info *info = mv_ial_info(cmd);
	memset(info, 0, sizeof(*info));
	info->cmd = cmd;
	u8 op = cmd->cdb[0];
	bool rw = is_read_write(op);
	// Commands the core answers itself move their data through a buffer of
	// their own, kept behind the request record: several may be outstanding
	// at once, on one channel or on several.
	bool bounce = !rw && scsi_sg_count(cmd) > 0;
	size_t size = sizeof(struct mv_scsi_request) + (bounce ? MV_IAL_BOUNCE_BYTES : 0);
	auto *req = (struct mv_scsi_request *)kzalloc(size, GFP_ATOMIC);
	if (!req)
		goto fail;
	info->request = req;
	if (rw) {
		if (mv_ial_map_data(a, cmd, info)) {
			kfree(req);
			info->request = nullptr;
			goto fail;
		}
	}
	info->bounce = bounce;

	req->host_command = cmd;
	req->channel = (u8)channel;
	req->target = (u8)cmd->device->id;
	req->lun = (u8)cmd->device->lun;
	req->table = a->targets;
	req->ext = &a->ext;
	req->callback = mv_ial_request_done;
	req->sense = cmd->sense;
	req->sense_buffer_length = MV_IAL_SENSE_BYTES;
	req->cdb = cmd->cdb;
	req->cdb_length = cmd->cdb_length;
	if (bounce) {
		u32 len = scsi_sglist(cmd)->length;
		if (len > MV_IAL_BOUNCE_BYTES)
			len = MV_IAL_BOUNCE_BYTES;
		req->data = (u8 *)(req + 1);
		req->data_length = len;
		// The core reads what the command sends (MODE SELECT parameters,
		// the pass-through's register bytes) from this buffer.
		sg_copy_to_buffer(scsi_sglist(cmd), 1, req->data, len);
	} else {
		req->data = scsi_sglist(cmd);
		req->data_length = scsi_bufflen(cmd);
	}

	if (op == OP_VENDOR_PASSTHROUGH)
		mv_sata_passthrough_command(&a->core, req, nullptr, nullptr);
	else
		mv_sata_execute_scsi_command(req, 1);

	{
		struct scsi_cmd *list = mv_ial_take_done_list(a, channel);
		spin_unlock_irqrestore(&a->lock, flags);
		spin_lock_irq(shost->host_lock);
		mv_ial_complete_done_list(list);
	}
	return 0;

fail:
	spin_unlock_irqrestore(&a->lock, flags);
	done(cmd);
	spin_lock_irq(shost->host_lock);
	return 0;
}

// ---- error handling ----

int mv_ial_abort_command(struct scsi_cmd *cmd)
{
	if (!cmd)
		return DISP_FAILED;
	struct mv_ial_host *h = host_of(cmd);
	struct mv_ial_adapter *a = h->adapter;
	struct scsi_host *host = cmd->device->host;
	unsigned long flags;
	spin_lock_irqsave(&a->lock, flags);
	// Every outstanding command of the channel completes through
	// mv_ial_request_done onto the done list.
	mv_channel_restart(&a->ext, h->channel, a->targets, 1);
	mv_ial_block_if_not_ready(a, h->channel);
	struct scsi_cmd *list = mv_ial_take_done_list(a, h->channel);
	spin_unlock_irqrestore(&a->lock, flags);
	if (!list)
		return DISP_FAILED;
	spin_lock_irqsave(host->host_lock, flags);
	scsi_report_bus_reset(host, (int)cmd->device->channel);
	spin_unlock_irqrestore(host->host_lock, flags);
	mv_ial_complete_done_list(list);
	return DISP_SUCCESS;
}

int mv_ial_reset_bus(struct scsi_cmd *cmd)
{
	struct mv_ial_host *h = host_of(cmd);
	struct mv_ial_adapter *a = h->adapter;
	u32 c = h->channel;
	unsigned long flags;
	spin_lock_irqsave(&a->lock, flags);
	if (!a->core.channels[c]) {
		spin_unlock_irqrestore(&a->lock, flags);
		return DISP_FAILED;
	}
	mv_channel_disable_edma(&a->core, c);
	mv_channel_flush_queue(&a->core, c, 0);
	mv_channel_hard_reset(&a->core, c);
	if (a->core.channels[c]) {
		mv_channel_restart(&a->ext, c, a->targets, 1);
		mv_ial_block_if_not_ready(a, c);
	}
	// The error handler owns every command outstanding now: their records
	// are released, but none is handed to its done callback.
	mv_ial_take_done_list(a, c);
	spin_unlock_irqrestore(&a->lock, flags);
	return DISP_SUCCESS;
}

// ---- device configuration ----

int mv_ial_configure_device(struct scsi_device *dev)
{
	struct scsi_host *host = dev->host;
	auto *h = (struct mv_ial_host *)shost_priv(host);
	host->can_queue = h->queue_128 == 1 ? MV_IAL_CAN_QUEUE_128 : MV_IAL_DEFAULT_CAN_QUEUE;
	int depth = h->edma_mode == MV_EDMA_MODE_NON_QUEUED ? 2 : host->can_queue < 32 ? 31 : 32;
	struct scsi_device *d;
	shost_for_each_device(d, host)
		scsi_adjust_queue_depth(d, SCSI_SIMPLE_TAG, depth);
	return 0;
}

} // extern "C"
