// The scan tests' shared start: the driver model and the SCSI mid-layer
// booted once (with a boot device-info list), and the /proc/scsi/device_info
// file read and written through its operations.
#pragma once
#include <string>
#include <sys/types.h>
#include "kheaders_prep.h"

struct scsi_scan_env {
	// Boots once; later calls do nothing.
	static void up();
	static std::string device_info(size_t chunk = 4096);
	static ssize_t device_info_write(const char *text, size_t len);
	static ssize_t device_info_write_user(const char *user_text, size_t len);
};
