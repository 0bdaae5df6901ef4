// A host, its devices and failed commands built by hand, behind a scripted
// target: the recovery commands it answers, the resets it takes and the
// request road's calls it records.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_dbg.h>
#include <orvane/blkdev.h>
#include "fake_printk.h"

namespace eht {

// The steps of the ladder, in order; a device names the one that revives it.
enum step { S_ABORT, S_DEVICE, S_TARGET, S_BUS, S_HOST, S_NEVER };

struct unit {
	struct scsi_device *sdev = nullptr; // hostdata: this unit
	bool ready = true;         // answers TEST UNIT READY with GOOD
	int revived_by = S_NEVER;    // the reset (or abort) that makes it ready
	bool tur_hangs = false;    // TEST UNIT READY never completes
	bool start_needed = false; // not ready until START STOP UNIT
	std::vector<u8> sense;     // what REQUEST SENSE returns (empty: GOOD, no sense)
};

struct failed {
	struct scsi_cmd cmd;
	struct request rq;
	u8 cdb[16];
	u8 sense[SCSI_SENSE_BUFFERSIZE];
};

struct env {
	struct scsi_host_methods tmpl;
	struct scsi_host *host = nullptr;
	unit units[8];
	unsigned nunits = 0;
	failed cmds[8];
	unsigned ncmds = 0;
	// What each step answers (DISP_SUCCESS or DISP_FAILED).
	int answer[5] = {DISP_FAILED, DISP_FAILED, DISP_FAILED, DISP_FAILED, DISP_FAILED};
	std::vector<std::string> log; // "TUR 0:0:2:0", "BDR 0:0:2:0", "TGT 2", ...
	std::vector<struct scsi_cmd *> finished, requeued;
	unsigned queue_runs = 0;
};

extern env *cur;

void env_init(env *e, unsigned eh_level = 0);
void env_fini(env *e);
unit *add_unit(env *e, unsigned channel, unsigned id, unsigned lun);
// A failed command of the unit, with this result and (fixed) sense.
failed *add_failed(env *e, unit *u, u8 opcode, int result, const std::vector<u8> &sense = {});
// Hands the command to the error handler as the completion or the timer does.
void fail_cmd(env *e, failed *f, int flags);
unsigned count(const env *e, const std::string &prefix);
std::vector<u8> fixed_sense(u8 key, u8 asc, u8 ascq);

} // namespace eht
