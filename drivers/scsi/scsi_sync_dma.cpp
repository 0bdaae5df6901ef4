// drivers/scsi/scsi_sync_dma.cpp: mapping a command's scatter list for the
// host adapter's DMA.
#include <orvane/types.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <asm/dma-mapping.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_ioctl.h>

// Turns a command's data direction into the DMA layer's, and maps or unmaps its scatter list for
// the host's dma_device through that device's own operations. Map and unmap pass the same list,
// count and direction, so none of these may change while the mapping stands.
static enum dma_data_direction cmd_dma_direction(const struct scsi_cmd *cmd)
{
	switch (cmd->direction) {
	case DIR_BIDIRECTIONAL:
		return DMA_BIDIRECTIONAL;
	case DIR_TO_DEVICE:
		return DMA_TO_DEVICE;
	case DIR_FROM_DEVICE:
		return DMA_FROM_DEVICE;
	default:
		// A command with data but no direction is the mid-layer's own bug.
		BUG();
		return DMA_NONE;
	}
}

// Zero means there was no data to map and is not an error. A positive result is the segment count
// to program, which may be smaller than the list when entries are merged.
extern "C" int scsi_dma_map(struct scsi_cmd *cmd)
{
	if (!scsi_sg_count(cmd))
		return 0;
	struct device *dev = cmd->device->host->dma_device;
	int nseg = get_dma_ops(dev)->map_sg(dev, scsi_sglist(cmd), (int)scsi_sg_count(cmd),
					    cmd_dma_direction(cmd), 0);
	return nseg ? nseg : -ENOMEM;
}

extern "C" void scsi_dma_unmap(struct scsi_cmd *cmd)
{
	if (!scsi_sg_count(cmd))
		return;
	struct device *dev = cmd->device->host->dma_device;
	const struct dma_map_ops *ops = get_dma_ops(dev);
	if (ops->unmap_sg)
		ops->unmap_sg(dev, scsi_sglist(cmd), (int)scsi_sg_count(cmd), cmd_dma_direction(cmd), 0);
}
