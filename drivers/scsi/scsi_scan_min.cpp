// drivers/scsi/scsi_scan_min.cpp: until bus scanning lands (no device is
// ever added before it); the change that brings the scan deletes this file.
#include "scsi_priv.h"

void scsi_scan_forget_devices(struct scsi_host *host) {}
