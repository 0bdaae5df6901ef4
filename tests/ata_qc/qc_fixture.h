// qc_fixture.h: one ATA port over port operations of the test's own: what
// is sent is recorded, the result status is the test's, the SCSI side's
// calls (scheduling EH, aborting a request, finishing into EH) are recorded
// through link wraps, and each internal command's wait can be answered by a
// hook or left to time out.
#pragma once
#include <functional>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/libata.h>
#include <orvane/blkdev.h>
#include <orvane/device.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>
#include <asm/dma-mapping.h>
#include "../../drivers/ata/libata.h"

struct qc_port {
	explicit qc_port(bool with_eh = true);
	~qc_port();
	qc_port(const qc_port &) = delete;
	qc_port &operator=(const qc_port &) = delete;

	struct ata_port *ap;
	struct ata_host *host;
	struct scsi_host *shost;
	struct device dev;
	struct ata_port_ops ops;
	struct dma_map_ops dma_ops;
	struct ata_dev *dev0() { return &ap->link.device[0]; }
	struct ata_dev *dev1() { return &ap->link.device[1]; }

	// A command with a SCSI command and block request behind it.
	struct ata_qc *new_qc(struct ata_dev *dev, u8 command, u8 protocol);
	// Issue under the port lock, as the translation does.
	void submit(struct ata_qc *qc);
	void complete(struct ata_qc *qc);

	// What the port operations saw and answer.
	std::vector<struct ata_qc *> sent;
	unsigned send_err = 0;
	u8 status = ATA_STAT_DRDY;
	u8 error = 0;
	int freezes = 0, thaws = 0, after_internal = 0;
	int maps = 0, unmaps = 0, unmapped_nents = -1;
	int map_result = -1; // -1: as many as given
	std::vector<struct ata_qc *> done; // done_fn calls

	struct scsi_cmd cmds[ATA_QUEUE_SLOTS] = {};
	struct request reqs[ATA_QUEUE_SLOTS] = {};
	struct blkdev_queue *queue;
	struct scsi_device *sdev;
};

// The SCSI and block side, through the link wraps.
extern int qc_eh_scheduled;
extern std::vector<struct request *> qc_aborted;
extern std::vector<struct scsi_cmd *> qc_eh_finished;
// Internal-command waits: the timeout each was given (ticks) and what
// happens while it waits (nothing: it times out).
extern std::vector<unsigned long> qc_wait_timeouts;
extern std::function<void()> qc_wait_hook;

// msleep calls of the error-handler wait, and what happens during each.
extern "C" {
extern std::vector<unsigned> qc_sleeps;
extern std::function<void()> qc_sleep_hook;
}

extern qc_port *qc_cur;
