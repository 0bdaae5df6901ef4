// drivers/scsi/scsi_init.cpp: the start-up of the SCSI mid-layer, in its
// fixed order, undone in reverse when a step fails.
#include <orvane/init.h>
#include <orvane/printk.h>
#include <orvane/scsi/scsi_devinfo.h>
#include "scsi_priv.h"

int scsi_mid_init(void)
{
	int error = scsi_io_pools_init();
	if (error)
		goto fail;
	error = scsi_procfs_init();
	if (error)
		goto fail_pools;
	error = scsi_devinfo_init();
	if (error)
		goto fail_procfs;
	error = scsi_host_class_init();
	if (error)
		goto fail_devinfo;
	error = scsi_sysctl_init();
	if (error)
		goto fail_class;
	error = scsi_sysfs_bus_register();
	if (error)
		goto fail_sysctl;
	printk("<5>SCSI subsystem initialized\n");
	return 0;

fail_sysctl:
	scsi_sysctl_exit();
fail_class:
	scsi_host_class_exit();
fail_devinfo:
	scsi_devinfo_exit();
fail_procfs:
	scsi_procfs_exit();
fail_pools:
	scsi_io_pools_exit();
fail:
	printk("<3>SCSI subsystem failed to initialize, error = %d\n", -error);
	return error;
}
subsys_initcall(scsi_mid_init);
