// The scan tests' shared start (scan_fixture.h).
#include <gtest/gtest.h>
#include <cstring>
#include <orvane/bio.h>
#include <orvane/blkdev.h>
#include <orvane/elevator.h>
#include <orvane/iocontext.h>
#include "scan_fixture.h"
#include "model_boot.h"
#include "proc_read.h"
#include <orvane/moduleparam.h>
#include <orvane/fs.h>
#include <orvane/scsi/scsi_devinfo.h>
#include "../../drivers/scsi/scsi_priv.h"

// The board of these tests has no high memory (the bounce limit reads it).
extern "C" unsigned long totalhigh_pages;
unsigned long totalhigh_pages;

namespace {

const struct file_operations *device_info_fops()
{
	struct proc_dir_entry *de;
	for (de = proc_scsi ? proc_scsi->first_child : nullptr; de; de = de->next)
		if (!strcmp(de->name, "device_info"))
			return de->file_ops;
	return nullptr;
}

} // namespace

void scsi_scan_env::up()
{
	static bool started;
	if (started)
		return;
	started = true;
	// The boot list, quoted as a boot loader would pass it.
	char args[] = "scsi_mod.dev_flags=\"BOOTV:BOOTM:0x10,BOOTW:BOOTN:0x20\"";
	ASSERT_EQ(parse_args("test", args, builtin_params_start(), builtin_params_count(), nullptr), 0);
	ASSERT_EQ(bio_boot_init(), 0);
	ASSERT_EQ(blk_dev_boot_init(), 0);
	ASSERT_EQ(elv_builtin_init(), 0);
	ASSERT_EQ(blk_ioc_init(), 0);
	model_test_boot();
	// The mid-layer's own start, in its order.
	ASSERT_EQ(scsi_io_pools_init(), 0);
	ASSERT_EQ(scsi_host_class_init(), 0);
	ASSERT_EQ(scsi_procfs_init(), 0);
	ASSERT_EQ(scsi_devinfo_init(), 0);
	ASSERT_EQ(scsi_sysfs_bus_register(), 0);
	ASSERT_NE(device_info_fops(), nullptr);
}

std::string scsi_scan_env::device_info(size_t chunk)
{
	struct proc_dir_entry entry = {};
	return proc_read_whole(device_info_fops(), &entry, chunk);
}

ssize_t scsi_scan_env::device_info_write(const char *text, size_t len)
{
	struct file file = {};
	loff_t pos = 0;
	return device_info_fops()->write(&file, const_io_buf::kernel(text), len, &pos);
}

ssize_t scsi_scan_env::device_info_write_user(const char *user_text, size_t len)
{
	struct file file = {};
	loff_t pos = 0;
	return device_info_fops()->write(&file, const_io_buf::user(user_text), len, &pos);
}
