// drivers/scsi/scsi_scan_internal.h: what the scan's own files share.
#pragma once

extern "C" {

// "scsi_mod.scan": "none", "sync" or anything else for asynchronous host
// scans (only the first four characters count).
extern char scsi_scan_type[6];

static inline bool scsi_scan_mode_is(const char *mode)
{
	for (int i = 0; i < 4; i++)
		if (scsi_scan_type[i] != mode[i])
			return false;
	return true;
}
static inline bool scsi_scan_mode_none(void) { return scsi_scan_mode_is("none"); }

}
