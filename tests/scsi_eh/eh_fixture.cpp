// The hand-built host of the error-handling tests and the request road's
// calls, recorded in place of the road itself.
#include "eh_fixture.h"
#include <cstring>
#include <cstdlib>
#include <orvane/sched.h>
#include <orvane/device.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>
#include <orvane/slab.h>
#include "../../drivers/scsi/scsi_priv.h"

namespace eht {

// The env that the driver callbacks and the recorded calls write to, since their signatures leave
// no room for one. env_init sets it and env_fini clears it, so only one env can be in use at a
// time.
env *cur;

namespace {

struct driver_desc sd_driver = {.name = "sd"};

// Relies on add_unit having stored the unit in the device's hostdata.
unit *unit_of(struct scsi_cmd *cmd) { return (unit *)cmd->device->hostdata; }

// Gives channel, id and LUN without the host number, so a log entry reads "TUR 0:2:0" where the
// kernel log has "0:0:2:0".
std::string where(struct scsi_device *d)
{
	return std::to_string(d->channel) + ":" + std::to_string(d->id) + ":" + std::to_string(d->lun);
}

// The scripted target. It completes a command through done before it returns, so the recovery code
// finds its answer ready and need not sleep; a hanging TEST UNIT READY is the one exception.
int queuecommand(struct scsi_cmd *cmd, void (*done)(struct scsi_cmd *))
{
	unit *u = unit_of(cmd);
	switch (cmd->cdb[0]) {
	case 0x00:
		cur->log.push_back("TUR " + where(cmd->device));
		if (u->tur_hangs)
			return 0;
		// A unit waiting for START STOP UNIT answers BUSY even when it is marked ready.
		cmd->result = u->ready && !u->start_needed ? 0 : SAM_STAT_BUSY;
		break;
	case 0x03: {
		cur->log.push_back("SENSE " + where(cmd->device));
		// The data buffer is the command's own sense buffer.
		unsigned n = u->sense.size() < cmd->data.length ? (unsigned)u->sense.size() : cmd->data.length;
		EXPECT_EQ(scsi_sglist(cmd), cmd->data.sg_table.sgl);
		// Byte 4 of REQUEST SENSE is the allocation length, which has to match the buffer the
		// handler set up.
		EXPECT_EQ(cmd->cdb[4], cmd->data.length);
		if (n)
			memcpy(cmd->sense, u->sense.data(), n);
		// GOOD even when there was no sense to copy. The handler then finds no usable sense and
		// has to climb the ladder.
		cmd->result = 0;
		break;
	}
	case 0x1b:
		cur->log.push_back("START " + where(cmd->device));
		u->start_needed = false;
		cmd->result = 0;
		break;
	default:
		cur->log.push_back("CMD " + where(cmd->device));
		cmd->result = 0;
	}
	done(cmd);
	return 0;
}

void revive_if(unit *u, int s)
{
	if (u->revived_by == s)
		u->ready = true;
}

// Logs the step before looking at its answer, so failed steps show up as well. Only a successful
// step revives units, and only those that it covers and that name it: a bus reset that works still
// leaves a unit with revived_by S_HOST not ready.
int answer(int s, const std::string &what, struct scsi_cmd *cmd, bool (*covers)(unit *, struct scsi_cmd *))
{
	cur->log.push_back(what);
	int a = cur->answer[s];
	if (a == DISP_SUCCESS)
		for (unsigned k = 0; k < cur->nunits; k++)
			if (covers(&cur->units[k], cmd))
				revive_if(&cur->units[k], s);
	return a;
}

int eh_abort(struct scsi_cmd *cmd)
{
	return answer(S_ABORT, "ABORT " + where(cmd->device), cmd,
		      [](unit *u, struct scsi_cmd *c) { return u->sdev == c->device; });
}
int eh_device_reset(struct scsi_cmd *cmd)
{
	return answer(S_DEVICE, "BDR " + where(cmd->device), cmd,
		      [](unit *u, struct scsi_cmd *c) { return u->sdev == c->device; });
}
int eh_target_reset(struct scsi_cmd *cmd)
{
	return answer(S_TARGET, "TGT " + std::to_string(cmd->device->id), cmd, [](unit *u, struct scsi_cmd *c) {
		// The channel is compared too, because the same id on another channel is a different
		// target.
		return u->sdev->id == c->device->id && u->sdev->channel == c->device->channel;
	});
}
int eh_bus_reset(struct scsi_cmd *cmd)
{
	return answer(S_BUS, "BUS " + std::to_string(cmd->device->channel), cmd,
		      [](unit *u, struct scsi_cmd *c) { return u->sdev->channel == c->device->channel; });
}
int eh_host_reset(struct scsi_cmd *cmd)
{
	return answer(S_HOST, "HOST", cmd, [](unit *, struct scsi_cmd *) { return true; });
}

} // namespace

void env_init(env *e, unsigned eh_level)
{
	cur = e;
	// tmpl has no initialiser of its own, so this is what leaves the callbacks not set below, such
	// as timed_out, null.
	memset(&e->tmpl, 0, sizeof(e->tmpl));
	e->tmpl.name = "ehtest";
	e->tmpl.queuecommand = queuecommand;
	e->tmpl.eh_abort = eh_abort;
	e->tmpl.eh_device_reset = eh_device_reset;
	e->tmpl.eh_target_reset = eh_target_reset;
	e->tmpl.eh_bus_reset = eh_bus_reset;
	e->tmpl.eh_host_reset = eh_host_reset;
	e->tmpl.skip_settle_delay = 1;
	// The records end in flexible arrays: allocated, not embedded.
	e->host = (struct scsi_host *)calloc(1, sizeof(struct scsi_host));
	struct scsi_host *h = e->host;
	INIT_LIST_HEAD(&h->device_list);
	INIT_LIST_HEAD(&h->target_list);
	INIT_LIST_HEAD(&h->failed_commands);
	spin_lock_init(&h->own_lock);
	h->host_lock = &h->own_lock;
	waitqueue_head_init_inline(&h->recovery_wait);
	h->methods = &e->tmpl;
	h->state = SHS_RUNNING;
	// The highest channel, not a count: bus resets go to channels 0 and 1.
	h->channel_limit = 1;
	h->host_number = 0;
	// Stands for the host's thread: waking it is harmless.
	h->eh_thread = get_current();
	scsi_logging_level = eh_level << SCSI_LOG_ERROR_SHIFT;
	// Messages of an earlier env must not satisfy this one's log checks.
	fake_printk_clear();
}

// Releases the names before the devices that point to them, and the devices before the host.
void env_fini(env *e)
{
	for (unsigned k = 0; k < e->nunits; k++) {
		// The name is the one thing dev_set_name allocated.
		kfree(dev_name(&e->units[k].sdev->bus_device));
		free(e->units[k].sdev);
	}
	free(e->host);
	scsi_logging_level = 0;
	cur = nullptr;
}

unit *add_unit(env *e, unsigned channel, unsigned id, unsigned lun)
{
	unit *u = &e->units[e->nunits++];
	u->sdev = (struct scsi_device *)calloc(1, sizeof(struct scsi_device));
	struct scsi_device *d = u->sdev;
	d->hostdata = u;
	d->host = e->host;
	d->channel = channel;
	d->id = id;
	d->lun = lun;
	d->scsi_level = 6;
	d->state = SDS_RUNNING;
	device_initialize(&d->bus_device);
	// Host, channel, id and LUN, for example "0:0:2:0", as the log checks expect after the driver
	// name.
	dev_set_name(&d->bus_device, "%u:%u:%u:%u", e->host->host_number, channel, id, lun);
	d->bus_device.driver = &sd_driver;
	list_add_tail(&d->host_link, &e->host->device_list);
	return u;
}

failed *add_failed(env *e, unit *u, u8 opcode, int result, const std::vector<u8> &sense)
{
	failed *f = &e->cmds[e->ncmds++];
	// Slots can be used again, so retries, flags and sense left by an earlier command are wiped
	// here.
	memset((void *)f, 0, sizeof(*f));
	blk_rq_init(nullptr, &f->rq);
	f->rq.cmd_type = REQ_TYPE_FS;
	struct scsi_cmd *c = &f->cmd;
	INIT_LIST_HEAD(&c->eh_link);
	INIT_LIST_HEAD(&c->device_link);
	c->device = u->sdev;
	c->request = &f->rq;
	// Command and request point at each other: the timer is handed the request and has to find the
	// command from it.
	f->rq.special = c;
	f->cdb[0] = opcode;
	c->cdb = f->cdb;
	c->cdb_length = 10;
	c->direction = DIR_FROM_DEVICE;
	c->sense = f->sense;
	if (!sense.empty())
		memcpy(f->sense, sense.data(), sense.size() < sizeof(f->sense) ? sense.size() : sizeof(f->sense));
	c->allowed_retries = 5;
	// Nonzero stands for a command still with the driver. A test sets it to 0 to play one that
	// completed after its timer fired.
	c->serial = 1;
	c->result = result;
	// Counts the command as outstanding. Recovery waits until this count equals the failed one,
	// and the recorded finish and requeue calls take it down again.
	e->host->host_busy++;
	return f;
}

void fail_cmd(env *e, failed *f, int flags)
{
	// A return of 1 means the handler took the command. A failed ASSERT leaves only this helper,
	// and the calling test goes on.
	ASSERT_EQ(scsi_eh_add_command(&f->cmd, flags), 1);
	(void)e;
}

unsigned count(const env *e, const std::string &prefix)
{
	unsigned n = 0;
	// Matches by prefix, so "BUS" counts resets of every channel and "BUS 0" those of channel 0.
	for (const auto &l : e->log)
		n += l.compare(0, prefix.size(), prefix) == 0;
	return n;
}

// Current sense in the fixed format: the key in byte 2, the two additional codes in bytes 12 and
// 13. Byte 7 holds the length that follows it, 18 - 8 = 10.
std::vector<u8> fixed_sense(u8 key, u8 asc, u8 ascq)
{
	std::vector<u8> s(18, 0);
	s[0] = 0x70;
	s[2] = key;
	s[7] = 10;
	s[12] = asc;
	s[13] = ascq;
	return s;
}

} // namespace eht

// The block layer's bounce limit at boot: a board without high memory.
extern "C" unsigned long totalhigh_pages;
unsigned long totalhigh_pages = 0;

// The request road, recorded: the program links with --wrap for these
// (cmake/scsi_tests.cmake), so the error handler's calls come here while
// the real road, which the host life cycle pulls in, stays unused.
extern "C" {
void __wrap_scsi_finish_command(struct scsi_cmd *cmd)
{
	cmd->device->host->host_busy--;
	eht::cur->finished.push_back(cmd);
}
int __wrap_scsi_mlqueue_insert(struct scsi_cmd *cmd, int reason)
{
	// The error handler gives no other reason when it sends a command back for a retry.
	EXPECT_EQ(reason, QUEUE_EH_RETRY);
	cmd->device->host->host_busy--;
	eht::cur->requeued.push_back(cmd);
	return 0;
}
void __wrap_scsi_run_all_queues(struct scsi_host *) { eht::cur->queue_runs++; }
// What the host life cycle needs of the road and of scanning, for hosts
// these tests never make.
void scsi_queue_release(struct blkdev_queue *) {}
void __wrap_scsi_scan_forget_devices(struct scsi_host *) {}
void __wrap_scsi_release_and_run(struct scsi_cmd *cmd)
{
	// Kept for counting only: the command is given back on the next line, so this pointer must not
	// be followed later. host_busy stays as it is because add_failed did not make this command.
	eht::cur->finished.push_back(cmd);
	scsi_put_command(cmd);
}
}
