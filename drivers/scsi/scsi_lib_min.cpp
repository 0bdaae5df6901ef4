// drivers/scsi/scsi_lib_min.cpp: until the request road lands (no host has
// a queue of its own before it); the change that brings the road deletes
// this file.
#include "scsi_priv.h"

void scsi_queue_release(struct blkdev_queue *q) {}
