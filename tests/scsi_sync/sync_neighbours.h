// sync_neighbours.h: controls of the stand-ins in neighbours.cpp.
#pragma once
struct blkdev_queue;
struct device_kind;
extern void (*sync_kick_hook)(struct blkdev_queue *q);
extern int sync_kicks, sync_run_all;
extern int scsi_reset_provider_calls;
extern "C" const struct device_kind sync_target_kind;
