// port_fixture.h: one ATA port with two device slots, its SCSI host and
// devices built by hand, and the neighbours' calls recorded.
#pragma once
#include <orvane/libata.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_cmnd.h>
#include "../../drivers/ata/libata.h"
#include <functional>

namespace atp {

struct port_env {
	spinlock_t lock;
	struct ata_port_ops ops;
	struct ata_port *ap;
	struct scsi_host *shost;
	struct scsi_device sdev[2];

	// Recorded calls.
	int schedule_eh = 0;
	int eh_runs = 0;
	int freezes = 0;
	int retried = 0, completed = 0;
	int lpm_policy = -1;
	int flushed = 0;
	int add_calls = 0;
	int sleeps = 0;
	int queued_hotplug = 0;
	unsigned long hotplug_delay = 0;
	int depth_set = -1;
	u32 serror = 0;
	int scr_rc = 0;
	bool admin = true;
	// Answers of the neighbours.
	std::function<unsigned int(struct ata_taskfile *tf, void *buf, unsigned int len)> internal_cmd;
	std::function<int(const u8 *cdb, void *buf, unsigned int len, u8 *sense)> execute;
	std::function<void(struct ata_port *ap)> eh_run;

	port_env();
	~port_env();
	struct ata_dev *dev(int i) { return &ap->link.device[i]; }
};

extern port_env *cur;

} // namespace atp
