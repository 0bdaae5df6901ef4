// drivers/scsi/scsi_lib_internal.h: what the two halves of the request road
// share and nobody else needs: message prefixes and the busy tests.
#pragma once
#include <orvane/printk.h>
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include "scsi_priv.h"

// "%s %s: " with the bound driver's name and host:channel:id:LUN.
#define road_sdev_printk(level, sdev, fmt, ...)                                                          \
	printk(level "%s %s: " fmt, dev_driver_string(&(sdev)->bus_device), sdev_name(sdev), ##__VA_ARGS__)

// The command's device prefix, with "[disk] " when the request has one.
#define road_cmd_printk(level, cmd, fmt, ...)                                                                  \
	do {                                                                                                   \
		struct request *road_rq_ = (cmd)->request;                                                     \
		if (road_rq_ && road_rq_->rq_disk)                                                             \
			printk(level "%s %s: [%s] " fmt, dev_driver_string(&(cmd)->device->bus_device),         \
			       sdev_name((cmd)->device), road_rq_->rq_disk->disk_name, ##__VA_ARGS__);          \
		else                                                                                           \
			road_sdev_printk(level, (cmd)->device, fmt, ##__VA_ARGS__);                            \
	} while (0)

// Host lock held.
static inline bool scsi_target_is_busy(const struct scsi_target *starget)
{
	return (starget->can_queue > 0 && starget->active_count >= starget->can_queue) ||
	       starget->target_block_count > 0;
}

// Host lock held; recovery is tested apart, where it matters.
static inline bool scsi_host_is_busy(const struct scsi_host *shost)
{
	return (shost->can_queue > 0 && shost->host_busy >= (unsigned)shost->can_queue) ||
	       shost->host_block_count > 0 || shost->self_blocked;
}

// Drops a request's command without completing it, so that the next
// preparation starts afresh; queue lock held.
void scsi_unprep_request(struct request *rq);
