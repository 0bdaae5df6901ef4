// drivers/scsi/scsi_lib_min.cpp: until the request road lands (no host has
// a queue of its own before it); the change that brings the road deletes
// this file.
#include "scsi_priv.h"

void scsi_queue_release(struct blkdev_queue *q) {}

#include <orvane/blkdev.h>

void scsi_kick_queue(struct blkdev_queue *q) { blk_run_queue(q); }

void scsi_run_all_queues(struct scsi_host *host)
{
	struct scsi_device *dev;
	shost_for_each_device(dev, host)
		scsi_kick_queue(dev->queue);
}
