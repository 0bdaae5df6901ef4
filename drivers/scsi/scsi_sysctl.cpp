// dev/scsi/logging_level, the mid-layer's logging word as one integer,
// and the order in which the mid-layer's exit undoes its start-up.
#include <orvane/sysctl.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/errno.h>
#include <orvane/scsi/scsi_devinfo.h>
#include "scsi_priv.h"

extern "C" {

// The three tables nest through child, so each must be defined before the one that points to it,
// and an empty entry ends each level. The handler reads and writes scsi_logging_level in place.
static struct sysctl_table scsi_logging_table[] = {
	{.number = 1, .name = "logging_level", .data = &scsi_logging_level, .maxlen = sizeof(u32), .mode = 0644,
	 .handler = proc_dointvec},
	{},
};

static struct sysctl_table scsi_dir_table[] = {
	{.number = 6, .name = "scsi", .mode = 0555, .child = scsi_logging_table},
	{},
};

static struct sysctl_table scsi_root_table[] = {
	{.number = 7, .name = "dev", .mode = 0555, .child = scsi_dir_table},
	{},
};

static struct sysctl_table_header *scsi_table_header;

// Registering the root brings in the whole chain; a null header is reported as -ENOMEM.
int scsi_sysctl_init(void)
{
	scsi_table_header = register_sysctl_table(scsi_root_table);
	return scsi_table_header ? 0 : -ENOMEM;
}

void scsi_sysctl_exit(void)
{
	unregister_sysctl_table(scsi_table_header);
	scsi_table_header = nullptr;
}

// The bus goes first and the I/O pools last, so the pools outlast the bus and the classes.
void scsi_midlayer_exit(void)
{
	scsi_sysfs_bus_unregister();
	scsi_sysctl_exit();
	scsi_host_class_exit();
	scsi_devinfo_exit();
	scsi_procfs_exit();
	scsi_io_pools_exit();
}
}
