// core_bench.h: hosts of a small template, hand-made targets and devices
// on them, and the record of the error-handler threads stopped.
#pragma once
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_cmnd.h>
#include "../../drivers/scsi/scsi_priv.h"

// Names of the threads made, and how many of the next creations fail.
extern std::vector<std::string> core_thread_names;
extern int core_thread_fail;
// Threads kthread_stop was called for.
extern std::vector<struct task_struct *> core_stopped_threads;

// The mid-layer's classes, bus and pools, once per program.
void core_boot();


// A device record as the scan would link it, without sysfs.
struct scsi_device *core_make_device(struct scsi_host *host, struct scsi_target *t, unsigned lun);
struct scsi_target *core_make_target(struct scsi_host *host, unsigned channel, unsigned id);
void core_drop_device(struct scsi_device *dev);
void core_drop_target(struct scsi_target *t);
int core_refs(struct device *dev);
// Devices whose release ran.
extern unsigned core_devices_released;
