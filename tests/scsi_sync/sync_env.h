// sync_env.h: one SCSI device on a real block queue whose request function
// answers pass-through requests from a script, the way the request road
// finishes them (error word, sense, residual), so the synchronous commands,
// control requests and blocking run over the real block layer.
#pragma once
#include <gtest/gtest.h>
#include <deque>
#include <vector>
#include "../block/block_env.h"
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_ioctl.h>
#include <orvane/abi/scsi_ioctl.h>

// One answer: the result word, optional sense (fixed format from key,
// ASC, ASCQ), the data returned to a from-device command and a residual.
struct sync_reply {
	int result = 0;
	int key = -1; // -1: no sense
	u8 asc = 0, ascq = 0;
	std::vector<u8> data;
	u32 resid = 0;
};

// What the device received.
struct sync_sent {
	std::vector<u8> cdb;
	std::vector<u8> data; // to-device payload
	u32 flags;
	u32 len;
};

struct sync_env {
	struct scsi_host_methods methods {};
	struct scsi_host *host = nullptr;
	struct scsi_device *dev = nullptr;
	struct scsi_target *target = nullptr;
	spinlock_t lock;
	std::deque<sync_reply> script;
	sync_reply fallback; // when the script is empty
	std::vector<sync_sent> sent;
	// Set: requests stay on the queue until answer_held().
	bool hold = false;
	std::vector<struct request *> held;

	void setup();
	void teardown();
	void answer(struct request *rq);
	void answer_held();
};

// Fixed-format sense in a result: CHECK CONDITION with DRV_SENSE.
static inline sync_reply check(u8 key, u8 asc = 0, u8 ascq = 0)
{
	sync_reply r;
	r.result = (DRV_SENSE << 24) | SAM_STAT_CHECK_CONDITION;
	r.key = key;
	r.asc = asc;
	r.ascq = ascq;
	return r;
}
