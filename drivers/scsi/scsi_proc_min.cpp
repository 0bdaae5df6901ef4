// drivers/scsi/scsi_proc_min.cpp: until /proc/scsi and the SCSI sysctl
// land; the change that brings them deletes this file.
#include "scsi_priv.h"

struct proc_dir_entry *proc_scsi;

int scsi_procfs_init(void) { return 0; }
void scsi_procfs_exit(void) {}
void scsi_proc_hostdir_add(struct scsi_host_methods *tmpl) {}
void scsi_proc_hostdir_remove(struct scsi_host_methods *tmpl) {}
void scsi_proc_host_add(struct scsi_host *host) {}
void scsi_proc_host_remove(struct scsi_host *host) {}
int scsi_sysctl_init(void) { return 0; }
void scsi_sysctl_exit(void) {}
