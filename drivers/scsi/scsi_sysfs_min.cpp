// drivers/scsi/scsi_sysfs_min.cpp: until the SCSI bus and its sysfs files
// land; the change that brings them deletes this file.
#include <orvane/errno.h>
#include <orvane/sysfs.h>
#include "scsi_priv.h"

static int scsi_bus_match_min(struct device *dev, struct driver_desc *drv) { return 0; }

struct bus_type scsi_bus_type = {
	.name = "scsi",
	.match = scsi_bus_match_min,
};

const struct attribute_group *scsi_host_attr_groups[] = {nullptr};

const char *scsi_sdev_state_text(enum scsi_device_state state)
{
	static const char *const names[] = {nullptr, "created", "running", "cancel", "deleted",
					    "quiesce", "offline", "blocked", "created-blocked"};
	return (unsigned)state < sizeof(names) / sizeof(names[0]) ? names[state] : nullptr;
}

const char *scsi_shost_state_text(enum scsi_host_state state)
{
	static const char *const names[] = {nullptr, "created", "running", "cancel", "deleted",
					    "recovery", "cancel/recovery", "deleted/recovery"};
	return (unsigned)state < sizeof(names) / sizeof(names[0]) ? names[state] : nullptr;
}

int scsi_sysfs_host_add(struct scsi_host *host) { return 0; }
int scsi_sysfs_bus_register(void) { return bus_register(&scsi_bus_type); }
void scsi_sysfs_bus_unregister(void) { bus_unregister(&scsi_bus_type); }
// Host removal reaches the scan's forget walk; no device is ever made
// visible before the bus code lands, so there is nothing to take down.
void scsi_remove_device_locked(struct scsi_device *dev) {}
