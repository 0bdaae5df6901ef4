// The default recovery: sense fetched for commands without it, timed-out
// commands aborted, then the ladder of resets against a target that fails
// each step in turn, and devices taken offline when nothing helps.
#include "eh_fixture.h"
#include "../../drivers/scsi/scsi_error_priv.h"
#include "../../drivers/scsi/scsi_priv.h"
#include <cstring>
#include <algorithm>
#include "fake_sched.h"
#include <orvane/jiffies.h>

using namespace eht;

namespace {

std::vector<std::string> expected_log(int revived_by)
{
	const char *steps[] = {"ABORT 0:2:0", "BDR 0:2:0", "TGT 2", "BUS 0", "HOST"};
	std::vector<std::string> v;
	for (int s = S_ABORT; s <= S_HOST; s++) {
		v.push_back(steps[s]);
		if (s == revived_by) {
			v.push_back("TUR 0:2:0");
			break;
		}
	}
	return v;
}

// Each rung fails until the one that revives the device.
TEST(scsi_eh_ladder, each_step_in_turn)
{
	for (int s = S_ABORT; s <= S_NEVER; s++) {
		env e;
		env_init(&e);
		unit *u = add_unit(&e, 0, 2, 0);
		u->ready = false;
		u->revived_by = s;
		for (int k = 0; k < 5; k++)
			e.answer[k] = k == s ? DISP_SUCCESS : DISP_FAILED;
		failed *f = add_failed(&e, u, 0x28, 0);
		fail_cmd(&e, f, EH_CANCEL);
		ASSERT_TRUE(scsi_eh_ready_to_run(e.host));
		scsi_eh_run(e.host);

		EXPECT_EQ(e.log, expected_log(s)) << "step " << s;
		EXPECT_EQ(e.host->failed_count, 0u);
		EXPECT_EQ(e.host->state, SHS_RUNNING);
		EXPECT_TRUE(list_empty(&e.host->failed_commands));
		EXPECT_EQ(e.queue_runs, 1u);
		if (s != S_NEVER) {
			ASSERT_EQ(e.requeued.size(), 1u) << "step " << s;
			EXPECT_EQ(e.requeued[0], &f->cmd);
			EXPECT_EQ(f->cmd.retries, 1);
			EXPECT_EQ(u->sdev->state, SDS_RUNNING);
			EXPECT_EQ(f->cmd.eh_flags, 0);
			// A reset of ours leaves the unit attention it causes expected.
			EXPECT_EQ(u->sdev->expect_unit_attention, s == S_ABORT ? 0u : 1u) << "step " << s;
		} else {
			EXPECT_TRUE(e.requeued.empty());
			ASSERT_EQ(e.finished.size(), 1u);
			EXPECT_EQ(u->sdev->state, SDS_OFFLINE);
			// No result of its own: it finishes as timed out.
			EXPECT_EQ(driver_byte(f->cmd.result), DRV_TIMEOUT);
			EXPECT_NE(strstr(fake_printk_log,
					 "<6>sd 0:0:2:0: Device offlined - not ready after error recovery\n"),
				  nullptr)
				<< fake_printk_log;
		}
		env_fini(&e);
	}
}

// Resets that work but leave the device not ready climb on.
TEST(scsi_eh_ladder, not_ready_after_reset_climbs)
{
	env e;
	env_init(&e);
	unit *u = add_unit(&e, 0, 2, 0);
	u->ready = false;
	u->revived_by = S_HOST;
	for (int k = 0; k < 5; k++)
		e.answer[k] = DISP_SUCCESS;
	e.answer[S_ABORT] = DISP_FAILED;
	failed *f = add_failed(&e, u, 0x28, scsi_make_result(0, 0, HOST_ERROR, 0));
	fail_cmd(&e, f, EH_CANCEL);
	scsi_eh_run(e.host);
	std::vector<std::string> want = {"ABORT 0:2:0", "BDR 0:2:0", "TUR 0:2:0", "TGT 2", "TUR 0:2:0",
					 "BUS 0", "TUR 0:2:0", "HOST", "TUR 0:2:0"};
	EXPECT_EQ(e.log, want);
	EXPECT_EQ(e.requeued.size(), 1u);
	EXPECT_EQ(u->sdev->state, SDS_RUNNING);
	env_fini(&e);
}

// Two failed targets, none below: one target reset each, lowest first.
TEST(scsi_eh_ladder, target_resets_in_id_order)
{
	env e;
	env_init(&e);
	unit *t5 = add_unit(&e, 0, 5, 0);
	unit *t2 = add_unit(&e, 0, 2, 0);
	for (unit *u : {t5, t2}) {
		u->ready = false;
		u->revived_by = S_TARGET;
	}
	e.answer[S_TARGET] = DISP_SUCCESS;
	failed *a = add_failed(&e, t5, 0x28, 0);
	failed *b = add_failed(&e, t2, 0x28, 0);
	fail_cmd(&e, a, EH_CANCEL);
	fail_cmd(&e, b, EH_CANCEL);
	scsi_eh_run(e.host);
	EXPECT_EQ(count(&e, "TGT 2"), 1u);
	EXPECT_EQ(count(&e, "TGT 5"), 1u);
	EXPECT_EQ(count(&e, "BUS"), 0u);
	auto at = [&](const char *s) { return std::find(e.log.begin(), e.log.end(), s) - e.log.begin(); };
	EXPECT_LT(at("TGT 2"), at("TGT 5"));
	EXPECT_EQ(e.requeued.size(), 2u);
	env_fini(&e);
}

// A device that fails stays offline for its next errors: they go up.
TEST(scsi_eh_ladder, offline_devices_and_others_on_the_bus)
{
	env e;
	env_init(&e);
	unit *bad = add_unit(&e, 0, 1, 0);
	unit *good = add_unit(&e, 1, 3, 0);
	bad->ready = false;
	good->ready = false;
	good->revived_by = S_BUS;
	e.answer[S_BUS] = DISP_SUCCESS;
	failed *a = add_failed(&e, bad, 0x28, 0);
	failed *b = add_failed(&e, good, 0x2a, 0);
	fail_cmd(&e, a, EH_CANCEL);
	fail_cmd(&e, b, EH_CANCEL);
	scsi_eh_run(e.host);
	EXPECT_EQ(count(&e, "BUS 0"), 1u);
	EXPECT_EQ(count(&e, "BUS 1"), 1u);
	EXPECT_EQ(bad->sdev->state, SDS_OFFLINE);
	EXPECT_EQ(good->sdev->state, SDS_RUNNING);
	ASSERT_EQ(e.requeued.size(), 1u);
	EXPECT_EQ(e.requeued[0], &b->cmd);
	ASSERT_EQ(e.finished.size(), 1u);
	EXPECT_EQ(e.finished[0], &a->cmd);
	// The bus reset marks every device of its channel.
	EXPECT_EQ(good->sdev->saw_reset, 1u);
	EXPECT_NE(strstr(fake_printk_log, "<6>sd 0:0:1:0: Device offlined"), nullptr);
	EXPECT_EQ(strstr(fake_printk_log, "<6>sd 0:1:3:0: Device offlined"), nullptr);
	env_fini(&e);
}

// A command that completed just after its timer fired needs no abort.
TEST(scsi_eh_ladder, completed_meanwhile_counts_as_aborted)
{
	env e;
	env_init(&e);
	unit *u = add_unit(&e, 0, 0, 0);
	failed *f = add_failed(&e, u, 0x28, 0);
	f->cmd.serial = 0;
	fail_cmd(&e, f, EH_CANCEL);
	scsi_eh_run(e.host);
	std::vector<std::string> want = {"TUR 0:0:0"};
	EXPECT_EQ(e.log, want);
	EXPECT_EQ(e.requeued.size(), 1u);
	env_fini(&e);
}

// Failed commands without sense get it; what it says decides.
TEST(scsi_eh_ladder, sense_is_requested)
{
	env e;
	env_init(&e, 4);
	unit *u = add_unit(&e, 0, 0, 0);
	u->sense = fixed_sense(MEDIUM_ERROR, 0x11, 0x00);
	failed *f = add_failed(&e, u, 0x28, SAM_STAT_CHECK_CONDITION);
	fail_cmd(&e, f, 0);
	scsi_eh_run(e.host);
	std::vector<std::string> want = {"SENSE 0:0:0"};
	EXPECT_EQ(e.log, want);
	// An unrecovered read goes up, not retried.
	ASSERT_EQ(e.finished.size(), 1u);
	EXPECT_EQ(f->cmd.result, SAM_STAT_CHECK_CONDITION);
	EXPECT_EQ(f->cmd.sense[12], 0x11);
	EXPECT_EQ(f->cmd.cdb, f->cdb);
	EXPECT_EQ(f->cmd.cdb[0], 0x28);
	EXPECT_EQ(f->cmd.direction, DIR_FROM_DEVICE);
	EXPECT_NE(strstr(fake_printk_log, "<6>sd 0:0:0:0: "), nullptr) << fake_printk_log;
	EXPECT_NE(strstr(fake_printk_log, ": requesting sense\n"), nullptr) << fake_printk_log;
	EXPECT_NE(strstr(fake_printk_log, "Total of 1 commands on 1 devices require eh work\n"), nullptr);
	env_fini(&e);

	env e2;
	env_init(&e2);
	unit *u2 = add_unit(&e2, 0, 0, 0);
	u2->sense = fixed_sense(ABORTED_COMMAND, 0x47, 0x00);
	failed *g = add_failed(&e2, u2, 0x28, SAM_STAT_CHECK_CONDITION);
	fail_cmd(&e2, g, 0);
	scsi_eh_run(e2.host);
	// Retried: once by the classification, once by the flush.
	ASSERT_EQ(e2.requeued.size(), 1u);
	EXPECT_EQ(g->cmd.retries, 2);
	env_fini(&e2);
}

// No sense comes back: the ladder takes the command.
TEST(scsi_eh_ladder, sense_missing_goes_to_ladder)
{
	env e;
	env_init(&e);
	unit *u = add_unit(&e, 0, 0, 0);
	e.answer[S_DEVICE] = DISP_SUCCESS;
	failed *f = add_failed(&e, u, 0x28, SAM_STAT_CHECK_CONDITION);
	fail_cmd(&e, f, 0);
	scsi_eh_run(e.host);
	std::vector<std::string> want = {"SENSE 0:0:0", "BDR 0:0:0", "TUR 0:0:0"};
	EXPECT_EQ(e.log, want);
	EXPECT_EQ(e.requeued.size(), 1u);
	env_fini(&e);
}

// A unit that needs starting gets START STOP UNIT as the first rung.
TEST(scsi_eh_ladder, start_unit_first)
{
	env e;
	env_init(&e);
	unit *u = add_unit(&e, 0, 0, 0);
	u->sdev->allow_restart = 1;
	u->start_needed = true;
	failed *f = add_failed(&e, u, 0x28, SAM_STAT_CHECK_CONDITION, fixed_sense(NOT_READY, 0x04, 0x02));
	EXPECT_EQ(scsi_decide_disposition(&f->cmd), DISP_FAILED);
	fail_cmd(&e, f, 0);
	scsi_eh_run(e.host);
	std::vector<std::string> want = {"START 0:0:0", "TUR 0:0:0"};
	EXPECT_EQ(e.log, want);
	EXPECT_EQ(e.requeued.size(), 1u);
	env_fini(&e);
}

// Retries used up or forbidden: the flush finishes instead of retrying.
TEST(scsi_eh_ladder, flush_respects_retries)
{
	env e;
	env_init(&e);
	unit *u = add_unit(&e, 0, 0, 0);
	e.answer[S_ABORT] = DISP_SUCCESS;
	failed *used = add_failed(&e, u, 0x28, 0);
	used->cmd.retries = used->cmd.allowed_retries;
	failed *ff = add_failed(&e, u, 0x28, SAM_STAT_CHECK_CONDITION, fixed_sense(MEDIUM_ERROR, 0x0c, 0));
	ff->rq.cmd_flags |= REQ_FAILFAST_DEV;
	fail_cmd(&e, used, EH_CANCEL);
	fail_cmd(&e, ff, EH_CANCEL);
	scsi_eh_run(e.host);
	EXPECT_TRUE(e.requeued.empty());
	ASSERT_EQ(e.finished.size(), 2u);
	EXPECT_EQ(driver_byte(used->cmd.result), DRV_TIMEOUT);
	// A command with a result of its own keeps it.
	EXPECT_EQ(ff->cmd.result, SAM_STAT_CHECK_CONDITION);
	env_fini(&e);
}

// A recovery command that never completes is aborted before it is reused.
TEST(scsi_eh_ladder, hanging_recovery_command)
{
	env e;
	env_init(&e);
	unit *u = add_unit(&e, 0, 0, 0);
	u->tur_hangs = true;
	e.answer[S_ABORT] = DISP_SUCCESS;
	failed *f = add_failed(&e, u, 0x28, 0);
	fail_cmd(&e, f, EH_CANCEL);
	// Each sleep of the recovery thread lasts until its time is up.
	fake_schedules = 0;
	fake_schedule_hook = [] { jiffies = jiffies + 20000; };
	scsi_eh_run(e.host);
	fake_schedule_hook = nullptr;
	// The abort of the command, its TUR hangs and is aborted in turn.
	ASSERT_GE(e.log.size(), 3u);
	EXPECT_EQ(e.log[0], "ABORT 0:0:0");
	EXPECT_EQ(e.log[1], "TUR 0:0:0");
	EXPECT_EQ(e.log[2], "ABORT 0:0:0");
	EXPECT_EQ(e.host->eh_wait_done, nullptr);
	EXPECT_EQ(u->sdev->state, SDS_OFFLINE);
	env_fini(&e);
}

TEST(scsi_eh_borrow, prep_and_restore)
{
	env e;
	env_init(&e);
	unit *u = add_unit(&e, 0, 0, 5);
	u->sdev->scsi_level = 3; // old devices carry the LUN in byte 1
	failed *f = add_failed(&e, u, 0x2a, 0x1234, fixed_sense(UNIT_ATTENTION, 0x29, 0));
	struct request second;
	f->rq.next_rq = &second;
	f->cmd.data.length = 4096;
	f->cmd.underflow = 512;
	f->cmd.prot_op = 3;
	struct scsi_eh_saved_state ses;
	scsi_eh_prep_cmnd(&f->cmd, &ses, nullptr, 0, 200);
	EXPECT_EQ(f->cmd.cdb[0], 0x03);
	EXPECT_EQ(f->cmd.cdb[4], SCSI_SENSE_BUFFERSIZE);
	EXPECT_EQ(f->cmd.cdb[1], 5 << 5);
	EXPECT_EQ(f->cmd.cdb_length, 6);
	EXPECT_EQ(f->cmd.data.length, (unsigned)SCSI_SENSE_BUFFERSIZE);
	EXPECT_EQ(f->cmd.data.sg_table.nents, 1u);
	EXPECT_EQ(f->cmd.direction, DIR_FROM_DEVICE);
	EXPECT_EQ(f->cmd.underflow, 0u);
	EXPECT_EQ(f->cmd.prot_op, 0);
	EXPECT_EQ(f->rq.next_rq, nullptr);
	EXPECT_EQ(f->cmd.sense[0], 0);
	scsi_eh_restore_cmnd(&f->cmd, &ses);
	EXPECT_EQ(f->cmd.cdb, f->cdb);
	EXPECT_EQ(f->cmd.cdb_length, 10);
	EXPECT_EQ(f->cmd.data.length, 4096u);
	EXPECT_EQ(f->cmd.direction, DIR_FROM_DEVICE);
	EXPECT_EQ(f->cmd.result, 0x1234);
	EXPECT_EQ(f->cmd.underflow, 512u);
	EXPECT_EQ(f->cmd.prot_op, 3);
	EXPECT_EQ(f->rq.next_rq, &second);

	// A CDB of its own, no data.
	const u8 start[6] = {0x1b, 0, 0, 0, 1, 0};
	scsi_eh_prep_cmnd(&f->cmd, &ses, start, 6, 0);
	EXPECT_EQ(f->cmd.direction, DIR_NONE);
	EXPECT_EQ(f->cmd.data.length, 0u);
	EXPECT_EQ(f->cmd.cdb_length, 6);
	EXPECT_EQ(f->cmd.cdb[4], 1);
	EXPECT_EQ(f->cmd.cdb[1], 5 << 5);
	scsi_eh_restore_cmnd(&f->cmd, &ses);
	env_fini(&e);
}

TEST(scsi_eh_reset, reports)
{
	env e;
	env_init(&e);
	unit *a = add_unit(&e, 0, 1, 0);
	unit *b = add_unit(&e, 0, 1, 1);
	unit *c = add_unit(&e, 0, 2, 0);
	unit *d = add_unit(&e, 1, 1, 0);
	scsi_report_device_reset(e.host, 0, 1);
	EXPECT_EQ(a->sdev->saw_reset + b->sdev->saw_reset, 2u);
	EXPECT_EQ(a->sdev->expect_unit_attention, 1u);
	EXPECT_EQ(c->sdev->saw_reset + d->sdev->saw_reset, 0u);
	scsi_report_bus_reset(e.host, 0);
	EXPECT_EQ(c->sdev->saw_reset, 1u);
	EXPECT_EQ(d->sdev->saw_reset, 0u);
	env_fini(&e);
}

} // namespace

namespace {

// Resets asked for through the control request: each kind starts at its own
// rung and climbs on failure; an unknown kind reaches no driver.
TEST(scsi_eh_reset, provider)
{
	struct pcase { int kind; int works; std::vector<std::string> log; int rtn; };
	const pcase cases[] = {
		{RESET_DEVICE, S_DEVICE, {"BDR 0:3:0"}, DISP_SUCCESS},
		{RESET_DEVICE, S_BUS, {"BDR 0:3:0", "TGT 3", "BUS 0"}, DISP_SUCCESS},
		{RESET_TARGET, S_HOST, {"TGT 3", "BUS 0", "HOST"}, DISP_SUCCESS},
		{RESET_BUS, S_NEVER, {"BUS 0", "HOST"}, DISP_FAILED},
		{RESET_HOST, S_HOST, {"HOST"}, DISP_SUCCESS},
		{5, S_HOST, {}, DISP_FAILED},
	};
	for (const auto &c : cases) {
		env e;
		env_init(&e);
		ASSERT_EQ(scsi_setup_command_freelist(e.host), 0);
		unit *u = add_unit(&e, 0, 3, 0);
		INIT_LIST_HEAD(&u->sdev->commands);
		spin_lock_init(&u->sdev->cmd_list_lock);
		for (int k = 0; k < 5; k++)
			e.answer[k] = k == c.works ? DISP_SUCCESS : DISP_FAILED;
		EXPECT_EQ(scsi_reset_provider(u->sdev, c.kind), c.rtn) << c.kind;
		EXPECT_EQ(e.log, c.log) << c.kind;
		EXPECT_EQ(e.host->task_mgmt_active, 0u);
		// Waiters woken and the queues run whatever happened.
		EXPECT_EQ(e.queue_runs, 1u);
		EXPECT_EQ(e.finished.size(), 1u);
		if (c.rtn == DISP_SUCCESS) {
			EXPECT_EQ(u->sdev->saw_reset, 1u);
		}
		scsi_destroy_command_freelist(e.host);
		env_fini(&e);
	}
}

} // namespace

namespace {

// Waiting out recovery: back when the host runs again, with the device's
// online state as the answer.
TEST(scsi_eh_reset, block_when_processing_errors)
{
	env e;
	env_init(&e);
	unit *u = add_unit(&e, 0, 0, 0);
	EXPECT_EQ(scsi_block_when_processing_errors(u->sdev), 1);
	e.host->state = SHS_RECOVERY;
	fake_schedules = 0;
	static struct scsi_host *h;
	h = e.host;
	// The recovery that ends while the caller sleeps.
	fake_schedule_hook = [] { h->state = SHS_RUNNING; };
	u->sdev->state = SDS_OFFLINE;
	EXPECT_EQ(scsi_block_when_processing_errors(u->sdev), 0);
	EXPECT_GE(fake_schedules, 1);
	fake_schedule_hook = nullptr;
	env_fini(&e);
}

} // namespace
