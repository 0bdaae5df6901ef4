// Completed commands sorted into dispositions: the host byte, the status,
// the sense behind a CHECK CONDITION, retries and fail-fast requests, and
// the timer's way into recovery.
#include "eh_fixture.h"
#include "../../drivers/scsi/scsi_error_priv.h"
#include <cstring>

using namespace eht;

namespace {

// Used as a whole result, this sets the status alone and leaves the host, message and driver bytes
// zero.
constexpr int CC = SAM_STAT_CHECK_CONDITION;
// A result with just the host byte set, so a row built from it tests that byte with a GOOD status.
int host(u8 h) { return scsi_make_result(0, 0, h, 0); }

struct disp_case {
	const char *what;
	int result;
	// Left empty, the command's sense buffer stays zeroed, which the classifier takes as no sense:
	// a CHECK CONDITION then ends in DISP_FAILED.
	std::vector<u8> sense;
	int expect;
	// READ(10) unless a row says otherwise. The opcode matters for time-outs: a read goes to
	// recovery, while TEST UNIT READY (0x00) and INQUIRY (0x12) are reported up at once.
	u8 opcode = 0x28;
};

TEST(scsi_eh_disposition, by_result)
{
	// In the raw sense rows, 0x71 marks a deferred error, which is retried. Byte 2 of 0x83 is key
	// 3, medium error, with the filemark bit 0x80 on top, and that bit sends the command up
	// although other medium errors are retried. The stream descriptor of type 0x04 at byte 8
	// carries the ILI bit 0x20 in its fourth byte and has the same effect in the 0x72 format.
	const disp_case cases[] = {
		{"good", 0, {}, DISP_SUCCESS},
		{"passthrough", host(HOST_PASSTHROUGH), {}, DISP_SUCCESS},
		{"no connect", host(HOST_NO_CONNECT), {}, DISP_SUCCESS},
		{"bad target", host(HOST_BAD_TARGET), {}, DISP_SUCCESS},
		{"abort", host(HOST_ABORT), {}, DISP_SUCCESS},
		{"reset", host(S_HOST), {}, DISP_SUCCESS},
		{"failfast", host(HOST_TRANSPORT_FAILFAST), {}, DISP_SUCCESS},
		{"soft error", host(HOST_SOFT_ERROR), {}, DISP_RETRY},
		{"disrupted", host(HOST_TRANSPORT_DISRUPTED), {}, DISP_RETRY},
		{"bus busy", host(HOST_BUS_BUSY), {}, DISP_RETRY},
		{"parity", host(HOST_PARITY), {}, DISP_RETRY},
		{"host error", host(HOST_ERROR), {}, DISP_RETRY},
		{"host error, conflict", scsi_make_result(SAM_STAT_RESERVATION_CONFLICT, 0, HOST_ERROR, 0), {},
		 DISP_SUCCESS},
		{"imm retry", host(HOST_IMM_RETRY), {}, DISP_RETRY},
		{"requeue", host(HOST_REQUEUE), {}, DISP_MLQUEUE},
		{"time out", host(HOST_TIME_OUT), {}, DISP_FAILED},
		{"time out, TUR", host(HOST_TIME_OUT), {}, DISP_SUCCESS, 0x00},
		{"time out, INQUIRY", host(HOST_TIME_OUT), {}, DISP_SUCCESS, 0x12},
		{"bad intr", host(HOST_BAD_INTR), {}, DISP_FAILED},
		{"host byte 0x10", host(0x10), {}, DISP_FAILED},
		{"message byte", scsi_make_result(0, 0x04, 0, 0), {}, DISP_FAILED},
		{"condition met", SAM_STAT_CONDITION_MET, {}, DISP_SUCCESS},
		{"intermediate", SAM_STAT_INTERMEDIATE, {}, DISP_SUCCESS},
		{"terminated", SAM_STAT_COMMAND_TERMINATED, {}, DISP_SUCCESS},
		{"aca active", SAM_STAT_ACA_ACTIVE, {}, DISP_SUCCESS},
		{"busy", SAM_STAT_BUSY, {}, DISP_MLQUEUE},
		{"task set full", SAM_STAT_TASK_SET_FULL, {}, DISP_MLQUEUE},
		{"conflict", SAM_STAT_RESERVATION_CONFLICT, {}, DISP_SUCCESS},
		{"task aborted", SAM_STAT_TASK_ABORTED, {}, DISP_RETRY},
		{"unknown status", 0x3e, {}, DISP_FAILED},
		// Sense behind a CHECK CONDITION.
		{"no sense data", CC, {}, DISP_FAILED},
		{"deferred", CC, {0x71, 0, 0x03, 0, 0, 0, 0, 10}, DISP_RETRY},
		{"filemark on a medium error", CC, {0x70, 0, 0x83, 0, 0, 0, 0, 10}, DISP_SUCCESS},
		{"stream descriptor ILI", CC, {0x72, 0x03, 0, 0, 0, 0, 0, 6, 0x04, 0x02, 0, 0x20}, DISP_SUCCESS},
		{"becoming ready", CC, fixed_sense(NOT_READY, 0x04, 0x01), DISP_RETRY},
		{"not ready, no restart", CC, fixed_sense(NOT_READY, 0x04, 0x02), DISP_SUCCESS},
		{"unit attention", CC, fixed_sense(UNIT_ATTENTION, 0x29, 0x00), DISP_SUCCESS},
		{"unrecovered read", CC, fixed_sense(MEDIUM_ERROR, 0x11, 0x00), DISP_SUCCESS},
		{"other medium error", CC, fixed_sense(MEDIUM_ERROR, 0x0c, 0x00), DISP_RETRY},
		{"hardware", CC, fixed_sense(HARDWARE_ERROR, 0x44, 0x00), DISP_SUCCESS},
		{"aborted, 0x10", CC, fixed_sense(ABORTED_COMMAND, 0x10, 0x01), DISP_SUCCESS},
		{"aborted", CC, fixed_sense(ABORTED_COMMAND, 0x47, 0x00), DISP_RETRY},
		{"illegal request", CC, fixed_sense(ILLEGAL_REQUEST, 0x24, 0x00), DISP_SUCCESS},
		{"descriptor medium", CC, {0x72, 0x03, 0x0c, 0x00, 0, 0, 0, 0}, DISP_RETRY},
		{"vendor key", CC, fixed_sense(0x09, 0, 0), DISP_SUCCESS},
	};
	// Each row gets a host of its own: classifying can change the command and the device's flags,
	// and an env has room for only eight units and eight commands.
	for (const auto &c : cases) {
		env e;
		env_init(&e);
		unit *u = add_unit(&e, 0, 0, 0);
		// The command starts with none of its five retries used, so a row expecting DISP_RETRY is
		// not cut short by the retry limit.
		failed *f = add_failed(&e, u, c.opcode, c.result, c.sense);
		EXPECT_EQ(scsi_decide_disposition(&f->cmd), c.expect) << c.what;
		env_fini(&e);
	}
}

TEST(scsi_eh_disposition, passthrough_clears_host_byte)
{
	env e;
	env_init(&e);
	failed *f = add_failed(&e, add_unit(&e, 0, 0, 0), 0x28, host(HOST_PASSTHROUGH) | SAM_STAT_BUSY);
	EXPECT_EQ(scsi_decide_disposition(&f->cmd), DISP_SUCCESS);
	// The host byte is gone and the status stays for the upper layer. BUSY by itself would give
	// DISP_MLQUEUE, so the success above comes from the passthrough byte.
	EXPECT_EQ(f->cmd.result, SAM_STAT_BUSY);
	env_fini(&e);
}

// One device serves all the steps and its flags stay set from step to step, so the order matters.
// Each step adds a fresh command, which keeps the retry counts apart.
TEST(scsi_eh_disposition, device_flags)
{
	env e;
	env_init(&e);
	unit *u = add_unit(&e, 0, 0, 0);
	// A reset of ours: the next unit attention is retried once, then reported.
	u->sdev->expect_unit_attention = 1;
	failed *f = add_failed(&e, u, 0x28, CC, fixed_sense(UNIT_ATTENTION, 0x29, 0));
	EXPECT_EQ(scsi_decide_disposition(&f->cmd), DISP_RETRY);
	// Classifying consumes the flag, which is why the second call on the same command gives a
	// different answer.
	EXPECT_EQ(u->sdev->expect_unit_attention, 0u);
	EXPECT_EQ(scsi_decide_disposition(&f->cmd), DISP_SUCCESS);

	// The same sense gives DISP_SUCCESS in the table above. With the flag set it goes to the error
	// handler, which can start the unit.
	u->sdev->allow_restart = 1;
	f = add_failed(&e, u, 0x28, CC, fixed_sense(NOT_READY, 0x04, 0x02));
	EXPECT_EQ(scsi_decide_disposition(&f->cmd), DISP_FAILED);

	// Without this flag the same hardware error is reported up, as the table above shows.
	u->sdev->retry_hw_errors = 1;
	f = add_failed(&e, u, 0x28, CC, fixed_sense(HARDWARE_ERROR, 0x44, 0));
	EXPECT_EQ(scsi_decide_disposition(&f->cmd), DISP_MLQUEUE);

	f = add_failed(&e, u, 0x28, CC, fixed_sense(UNIT_ATTENTION, 0x28, 0));
	// The earlier step has used up expect_unit_attention, so the barrier flag alone accounts for
	// this retry.
	f->rq.cmd_flags |= REQ_HARDBARRIER;
	EXPECT_EQ(scsi_decide_disposition(&f->cmd), DISP_RETRY);

	// Offline: whatever the result, it goes up.
	f = add_failed(&e, u, 0x28, host(HOST_BAD_INTR));
	// On a running device HOST_BAD_INTR gives DISP_FAILED, so this result shows that the offline
	// check comes before the host byte is looked at.
	u->sdev->state = SDS_OFFLINE;
	EXPECT_EQ(scsi_decide_disposition(&f->cmd), DISP_SUCCESS);
	env_fini(&e);
}

TEST(scsi_eh_disposition, retries_and_fail_fast)
{
	env e;
	env_init(&e);
	unit *u = add_unit(&e, 0, 0, 0);
	failed *f = add_failed(&e, u, 0x28, host(HOST_SOFT_ERROR));
	// With two retries allowed, the calls raise the count to 1, 2 and 3. The third is over the
	// limit, so the command goes up, and the count stays at 3 because it is raised before it is
	// compared.
	f->cmd.allowed_retries = 2;
	EXPECT_EQ(scsi_decide_disposition(&f->cmd), DISP_RETRY);
	EXPECT_EQ(scsi_decide_disposition(&f->cmd), DISP_RETRY);
	EXPECT_EQ(scsi_decide_disposition(&f->cmd), DISP_SUCCESS);
	EXPECT_EQ(f->cmd.retries, 3);

	// Each kind of error listens to its own fail-fast flag: bus busy to the transport one, parity
	// and CHECK CONDITION to the device one, soft and host errors to the driver one. A reservation
	// conflict under HOST_ERROR and a BUSY status are not held back even with the whole mask set.
	// A no_retry of 0 means the flags leave a retry open.
	struct ff_case { int result; u32 flag; int no_retry; } ff[] = {
		{host(HOST_BUS_BUSY), REQ_FAILFAST_TRANSPORT, 1},
		{host(HOST_BUS_BUSY), REQ_FAILFAST_DEV, 0},
		{host(HOST_PARITY), REQ_FAILFAST_DEV, 1},
		{host(HOST_SOFT_ERROR), REQ_FAILFAST_DRIVER, 1},
		{host(HOST_ERROR), REQ_FAILFAST_DRIVER, 1},
		{scsi_make_result(SAM_STAT_RESERVATION_CONFLICT, 0, HOST_ERROR, 0), REQ_FAILFAST_MASK, 0},
		{CC, REQ_FAILFAST_DEV, 1},
		{CC, REQ_FAILFAST_TRANSPORT, 0},
		{SAM_STAT_BUSY, REQ_FAILFAST_MASK, 0},
	};
	for (const auto &c : ff) {
		f = add_failed(&e, u, 0x28, c.result);
		f->rq.cmd_flags |= c.flag;
		EXPECT_EQ(scsi_cmd_no_retry(&f->cmd), c.no_retry) << std::hex << c.result << " " << c.flag;
		// Gives the slot back so that the nine rows share one. The array holds eight commands and
		// the first is already taken, so without this the loop would run past its end.
		e.ncmds--;
	}
	// A fail-fast request is not retried even with retries left.
	f = add_failed(&e, u, 0x28, host(HOST_PARITY));
	// None of the five retries is used yet, so only this flag can turn the parity error's usual
	// DISP_RETRY into DISP_SUCCESS.
	f->rq.cmd_flags |= REQ_FAILFAST_DEV;
	EXPECT_EQ(scsi_decide_disposition(&f->cmd), DISP_SUCCESS);
	env_fini(&e);
}

TEST(scsi_eh_disposition, conflict_is_logged)
{
	env e;
	env_init(&e);
	failed *f = add_failed(&e, add_unit(&e, 0, 0, 3), 0x2a, SAM_STAT_RESERVATION_CONFLICT);
	EXPECT_EQ(scsi_decide_disposition(&f->cmd), DISP_SUCCESS);
	// The line comes out although env_init left the logging level at 0. Its prefix is the
	// fixture's driver name and the device name, whose last number is the LUN, 3.
	EXPECT_NE(strstr(fake_printk_log, "<6>sd 0:0:0:3: reservation conflict\n"), nullptr) << fake_printk_log;
	env_fini(&e);
}

// The callback is a plain function that receives only the command, so the test passes its answer
// through this variable.
int timed_out_answer;
int template_timed_out(struct scsi_cmd *) { return timed_out_answer; }

TEST(scsi_eh_timeout, host_without_thread)
{
	env e;
	env_init(&e);
	// env_init sets a thread. Without one nobody could recover the command, so the timer marks it
	// HOST_TIME_OUT and reports it handled instead of queueing it.
	e.host->eh_thread = nullptr;
	unit *u = add_unit(&e, 0, 0, 0);
	failed *rd = add_failed(&e, u, 0x28, 0);
	failed *tur = add_failed(&e, u, 0x00, 0);
	EXPECT_EQ(scsi_rq_timed_out(&rd->rq), TIMER_HANDLED);
	EXPECT_EQ(host_byte(rd->cmd.result), HOST_TIME_OUT);
	EXPECT_EQ(scsi_rq_timed_out(&tur->rq), TIMER_HANDLED);
	// The softirq's classification, then the error handler refuses it.
	EXPECT_EQ(scsi_decide_disposition(&rd->cmd), DISP_FAILED);
	EXPECT_EQ(scsi_decide_disposition(&tur->cmd), DISP_SUCCESS);
	// A return of 0 means refused: the command is not queued and the host does not enter recovery.
	EXPECT_EQ(scsi_eh_add_command(&rd->cmd, 0), 0);
	EXPECT_TRUE(list_empty(&e.host->failed_commands));
	EXPECT_EQ(e.host->state, SHS_RUNNING);
	env_fini(&e);
}

TEST(scsi_eh_timeout, deleted_host_refuses)
{
	env e;
	env_init(&e);
	// No legal move leads out of SHS_DEL, so the host cannot enter recovery even though it has a
	// thread. The command takes the same way out as on a host without one.
	e.host->state = SHS_DEL;
	failed *rd = add_failed(&e, add_unit(&e, 0, 0, 0), 0x28, 0);
	EXPECT_EQ(scsi_rq_timed_out(&rd->rq), TIMER_HANDLED);
	EXPECT_EQ(host_byte(rd->cmd.result), HOST_TIME_OUT);
	EXPECT_EQ(e.host->failed_count, 0u);
	env_fini(&e);
}

TEST(scsi_eh_timeout, goes_to_recovery)
{
	env e;
	env_init(&e);
	failed *rd = add_failed(&e, add_unit(&e, 0, 0, 0), 0x28, 0);
	EXPECT_EQ(scsi_rq_timed_out(&rd->rq), TIMER_NOT_HANDLED);
	// Unlike on the refusing hosts, the result stays untouched: the command now belongs to the
	// error handler, and EH_CANCEL tells it that the command timed out and may need an abort.
	EXPECT_EQ(rd->cmd.result, 0);
	EXPECT_EQ(rd->cmd.eh_flags, EH_CANCEL);
	EXPECT_EQ(e.host->state, SHS_RECOVERY);
	EXPECT_EQ(e.host->failed_count, 1u);
	EXPECT_EQ(list_first_entry(&e.host->failed_commands, struct scsi_cmd, eh_link), &rd->cmd);
	// One command is outstanding and one has failed. The thread may start once the two counts are
	// equal.
	EXPECT_TRUE(scsi_eh_ready_to_run(e.host));
	env_fini(&e);

	// A host in cancel goes to cancel-recovery.
	env e2;
	// Set up only after the first env is finished, because env_fini clears the pointer to the
	// current env that env_init sets.
	env_init(&e2);
	e2.host->state = SHS_CANCEL;
	failed *f2 = add_failed(&e2, add_unit(&e2, 0, 0, 0), 0x28, 0);
	EXPECT_EQ(scsi_rq_timed_out(&f2->rq), TIMER_NOT_HANDLED);
	// The tables have no move from cancel to plain recovery, so the host takes the recovery state
	// that remembers the cancel.
	EXPECT_EQ(e2.host->state, SHS_CANCEL_RECOVERY);
	env_fini(&e2);
}

TEST(scsi_eh_timeout, driver_answers_first)
{
	for (int a : {TIMER_HANDLED, TIMER_RESET}) {
		env e;
		env_init(&e);
		// The driver is asked before anything else happens. Either of these answers is returned as
		// it is, with the command's result untouched and nothing queued for recovery.
		e.tmpl.timed_out = template_timed_out;
		timed_out_answer = a;
		failed *rd = add_failed(&e, add_unit(&e, 0, 0, 0), 0x28, 0);
		EXPECT_EQ(scsi_rq_timed_out(&rd->rq), a);
		EXPECT_EQ(rd->cmd.result, 0);
		EXPECT_EQ(e.host->failed_count, 0u);
		env_fini(&e);
	}
}

TEST(scsi_eh_timeout, thread_waits_for_outstanding)
{
	env e;
	env_init(&e);
	unit *u = add_unit(&e, 0, 0, 0);
	failed *a = add_failed(&e, u, 0x28, 0);
	add_failed(&e, u, 0x28, 0); // still at the driver
	fail_cmd(&e, a, EH_CANCEL);
	// Two commands are outstanding and one has failed, so recovery has to wait for the other.
	EXPECT_FALSE(scsi_eh_ready_to_run(e.host));
	// Plays the completion of the second command, which leaves one outstanding and one failed.
	e.host->host_busy--;
	EXPECT_TRUE(scsi_eh_ready_to_run(e.host));
	env_fini(&e);

	env e2;
	env_init(&e2);
	// Both counts are 0 and so equal, but with no failed command and no request there is nothing
	// to do.
	EXPECT_FALSE(scsi_eh_ready_to_run(e2.host));
	// Asks for recovery without a failed command; the request count alone makes the thread ready
	// to run.
	scsi_schedule_eh(e2.host);
	EXPECT_EQ(e2.host->eh_requests, 1u);
	EXPECT_EQ(e2.host->state, SHS_RECOVERY);
	EXPECT_TRUE(scsi_eh_ready_to_run(e2.host));
	scsi_eh_run(e2.host);
	EXPECT_EQ(e2.host->eh_requests, 0u);
	EXPECT_EQ(e2.host->state, SHS_RUNNING);
	EXPECT_EQ(e2.queue_runs, 1u);
	env_fini(&e2);
}

} // namespace
