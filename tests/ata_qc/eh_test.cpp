// Error recording and scheduling: descriptions, error history, actions,
// fast drain, freeze and abort, the timed-out hook and finishing from EH.
#include <gtest/gtest.h>
#include <string>
#include "qc_fixture.h"
#include "fake_printk.h"
#include <orvane/ioport.h>
#include <orvane/jiffies.h>
#include <orvane/pci.h>

// ata_ehi_push_desc puts ", " between entries, while __ata_ehi_push_desc appends with no
// separator, which is why "!" sits right after "timeout".
TEST(ata_eh_desc, push_separators_and_truncation)
{
	qc_port p;
	struct ata_eh_request *ehi = &p.ap->link.eh_request;
	ata_ehi_push_desc(ehi, "irq_stat 0x%08x", 0x40000001u);
	ata_ehi_push_desc(ehi, "%s", "timeout");
	__ata_ehi_push_desc(ehi, "!");
	EXPECT_STREQ(ehi->desc, "irq_stat 0x40000001, timeout!");
	EXPECT_EQ(ehi->desc_len, (int)strlen(ehi->desc));

	// The text already holds 29 characters, so 200 more overrun the buffer. desc_len has to count
	// what was stored, not what the format would have produced, or the next push would start past
	// the end.
	std::string big(200, 'x');
	ata_ehi_push_desc(ehi, "%s", big.c_str());
	EXPECT_EQ(strlen(ehi->desc), (size_t)ATA_EH_DESC_LEN - 1);
	EXPECT_EQ(ehi->desc_len, ATA_EH_DESC_LEN - 1);
	ata_ehi_push_desc(ehi, "more"); // a full text stays as it is
	EXPECT_EQ(strlen(ehi->desc), (size_t)ATA_EH_DESC_LEN - 1);
	ata_ehi_clear_desc(ehi);
	EXPECT_STREQ(ehi->desc, "");
	EXPECT_EQ(ehi->desc_len, 0);
}

// A negative offset prints a whole BAR as type letter, size and start. An offset of zero or more
// prints a single address, so BAR 0 with offset 2 gives 0x1f0 + 2 = 0x1f2.
TEST(ata_eh_desc, port_and_pci_bar)
{
	qc_port p;
	struct pci_dev *pdev = (struct pci_dev *)calloc(1, sizeof(*pdev));
	pdev->resources[0] = {0x1f0, 0x1f7, nullptr, IORESOURCE_IO, nullptr, nullptr, nullptr};
	// Resource ends are inclusive: 0xc00013ff - 0xc0001000 + 1 = 0x400, the 1024 in "m1024".
	pdev->resources[5] = {0xc0001000, 0xc00013ff, nullptr, IORESOURCE_MEM, nullptr, nullptr, nullptr};
	// ata_port_pbar_desc is given only the port and finds the BARs through the host's device, so
	// that must be the one embedded in a pci_dev.
	p.host->dev = &pdev->dev;
	p.ap->pstate |= ATA_PSTATE_INITIALIZING;
	ata_port_desc(p.ap, "cmd 0x%x", 0x1f0);
	ata_port_pbar_desc(p.ap, 5, -1, "abar");
	ata_port_pbar_desc(p.ap, 0, 2, "ctl");
	// BAR 3 is still zero from calloc. It has neither the I/O nor the memory flag, so no type
	// letter is printed, and its length is 0 rather than 1.
	ata_port_pbar_desc(p.ap, 3, -1, "none");
	EXPECT_STREQ(p.ap->link.eh_request.desc, "cmd 0x1f0 abar m1024@0xc0001000 ctl 0x1f2 none 0@0x0");
	free(pdev);
}

// Visitor for ata_err_history_walk: arg is the vector that collects the masks in visiting order.
// Zero lets the walk go on; mask 99 returns 7 to show that a nonzero value ends it and is passed
// back.
static int collect(struct ata_err_entry *ent, void *arg)
{
	auto *v = (std::vector<unsigned> *)arg;
	v->push_back(ent->err_mask);
	return ent->err_mask == 99 ? 7 : 0;
}

TEST(ata_err_history, newest_walk_and_wrap)
{
	// A zeroed ring counts as empty, because an entry with err_mask 0 marks the end of the
	// history.
	struct ata_err_history ring = {};
	EXPECT_EQ(ata_err_history_newest(&ring), nullptr);
	std::vector<unsigned> seen;
	EXPECT_EQ(ata_err_history_walk(&ring, collect, &seen), 0);
	EXPECT_TRUE(seen.empty());

	ata_err_history_add(&ring, ATA_EFLAG_IS_IO, 1);
	ata_err_history_add(&ring, 0, 2);
	ata_err_history_add(&ring, 0, 0); // ignored: it would end the history
	ata_err_history_add(&ring, ATA_EFLAG_DUBIOUS_XFER, 3);
	ASSERT_NE(ata_err_history_newest(&ring), nullptr);
	EXPECT_EQ(ata_err_history_newest(&ring)->err_mask, 3u);
	EXPECT_EQ(ata_err_history_newest(&ring)->eflags, ATA_EFLAG_DUBIOUS_XFER);
	EXPECT_EQ(ata_err_history_walk(&ring, collect, &seen), 0);
	EXPECT_EQ(seen, (std::vector<unsigned>{3, 2, 1}));

	// Forty entries: one lap of the newest 32, newest first.
	struct ata_err_history full = {};
	// The ring has 32 slots, so entries 33 to 40 overwrite 1 to 8 and the walk runs from 40 down
	// to 9.
	for (unsigned i = 1; i <= 40; i++)
		ata_err_history_add(&full, 0, i);
	seen.clear();
	EXPECT_EQ(ata_err_history_walk(&full, collect, &seen), 0);
	ASSERT_EQ(seen.size(), 32u);
	EXPECT_EQ(seen.front(), 40u);
	EXPECT_EQ(seen.back(), 9u);

	// The visitor stops the walk with its value.
	ata_err_history_add(&full, 0, 99);
	// The newest entry, 100, is visited first and returns 0; 99 then returns 7, so the older
	// entries are not reached.
	ata_err_history_add(&full, 0, 100);
	seen.clear();
	EXPECT_EQ(ata_err_history_walk(&full, collect, &seen), 7);
	EXPECT_EQ(seen, (std::vector<unsigned>{100, 99}));
}

// An action set for the whole link cannot be cleared for one device directly. It is first spread
// to the dev_action of both devices and then removed from the named one, so device 0 still gets
// its revalidation. Bits outside the mask, here the soft reset, stay link-wide.
TEST(ata_eh_action, clear_per_device_keeps_the_other)
{
	qc_port p;
	struct ata_eh_request ehi = {};
	ehi.action = ATA_EHACT_REVALIDATE | ATA_EHACT_SOFTRESET;
	ata_eh_action_clear(&p.ap->link, p.dev1(), &ehi, ATA_EHACT_REVALIDATE);
	EXPECT_EQ(ehi.action, ATA_EHACT_SOFTRESET);
	EXPECT_EQ(ehi.dev_action[0], ATA_EHACT_REVALIDATE);
	EXPECT_EQ(ehi.dev_action[1], 0u);

	// With no device named, the bits go from the link and from both devices, including a PARK that
	// was set for device 1 alone.
	ehi.dev_action[1] = ATA_EHACT_PARK;
	ata_eh_action_clear(&p.ap->link, nullptr, &ehi, ATA_EHACT_REVALIDATE | ATA_EHACT_PARK | ATA_EHACT_SOFTRESET);
	EXPECT_EQ(ehi.action, 0u);
	EXPECT_EQ(ehi.dev_action[0], 0u);
	EXPECT_EQ(ehi.dev_action[1], 0u);
}

// Starting an action takes it out of eh_request, so that a request arriving during the action is
// seen as new. It stays in eh_state until the done call removes it.
TEST(ata_eh_action, starting_and_done)
{
	for (bool quiet : {false, true}) {
		qc_port p;
		struct ata_link *link = &p.ap->link;
		link->eh_request.action = ATA_EHACT_SOFTRESET;
		// The extra REVALIDATE bit shows that the done call strips only the bits it is given.
		link->eh_state.i.action = ATA_EHACT_SOFTRESET | ATA_EHACT_REVALIDATE;
		if (quiet)
			link->eh_state.i.flags |= ATA_EHIF_QUIET;
		ata_eh_action_starting(link, nullptr, ATA_EHACT_SOFTRESET);
		EXPECT_EQ(link->eh_request.action, 0u);
		// Only a run that is not quiet marks the port as recovered.
		EXPECT_EQ(!!(p.ap->pstate & ATA_PSTATE_RECOVERED), !quiet);
		ata_eh_action_done(link, nullptr, ATA_EHACT_SOFTRESET);
		EXPECT_EQ(link->eh_state.i.action, ATA_EHACT_REVALIDATE);
	}
}

TEST(ata_eh_freeze, freeze_thaw_and_ports_without_eh)
{
	qc_port p;
	ata_eh_freeze_port(p.ap);
	EXPECT_TRUE(p.ap->pstate & ATA_PSTATE_FROZEN);
	EXPECT_EQ(p.freezes, 1);
	ata_eh_thaw_port(p.ap);
	EXPECT_FALSE(p.ap->pstate & ATA_PSTATE_FROZEN);
	EXPECT_EQ(p.thaws, 1);

	// Constructing a second fixture resets the recorders and points qc_cur at it, so from here on
	// the callbacks count into old and p must no longer be driven.
	qc_port old(false);
	ata_eh_freeze_port(old.ap);
	EXPECT_FALSE(old.ap->pstate & ATA_PSTATE_FROZEN);
	EXPECT_EQ(old.freezes, 0);
	{
		// ata_port_schedule_eh is called with the port lock held; the inner scope drops the lock
		// before the checks.
		spin_irqsave_guard guard(old.ap->lock);
		ata_port_schedule_eh(old.ap);
	}
	EXPECT_EQ(qc_eh_scheduled, 0);
	EXPECT_FALSE(old.ap->pstate & ATA_PSTATE_EH_PENDING);
}

// A port still initializing gets neither the SCSI wakeup nor the pending flag, so nothing is left
// over from the refused request.
TEST(ata_eh_schedule, not_while_initializing)
{
	qc_port p;
	p.ap->pstate |= ATA_PSTATE_INITIALIZING;
	{
		spin_irqsave_guard guard(p.ap->lock);
		ata_port_schedule_eh(p.ap);
	}
	EXPECT_EQ(qc_eh_scheduled, 0);
	EXPECT_FALSE(p.ap->pstate & ATA_PSTATE_EH_PENDING);
}

TEST(ata_eh_abort, link_abort_and_nothing_to_abort)
{
	qc_port p;
	p.ap->second_link = nullptr;
	struct ata_qc *a = p.new_qc(p.dev0(), ATA_CMD_FLUSH, ATA_PROTO_NODATA);
	p.submit(a);
	{
		spin_irqsave_guard guard(p.ap->lock);
		// The result is the number of commands aborted by this call.
		EXPECT_EQ(ata_link_abort(&p.ap->link), 1);
	}
	EXPECT_TRUE(a->flags & ATA_QCF_FAILED);
	// Aborting marks the command failed but records no error of its own. An err_mask of 0 is how
	// EH later tells a bystander from the command that caused the trouble.
	EXPECT_EQ(a->err_mask, 0u);
	EXPECT_EQ(qc_aborted.size(), 1u);
	// Already failed: not aborted again; with nothing aborted EH is asked for.
	{
		spin_irqsave_guard guard(p.ap->lock);
		EXPECT_EQ(ata_port_abort(p.ap), 0);
	}
	EXPECT_EQ(qc_eh_scheduled, 1);
}

// Moves the clock without running timers; the tests call the timer function themselves when an
// interval is to end.
static void advance_jiffies(unsigned ms) { jiffies += msecs_to_jiffies(ms); }

// Once EH is pending, in-flight commands keep running while one of them
// finishes in every 3 s interval; an interval with none freezes the port.
TEST(ata_eh_fastdrain, drains_then_freezes)
{
	qc_port p;
	struct sg_entry sg = {};
	struct ata_qc *q[3];
	for (auto &qc : q) {
		qc = p.new_qc(p.dev0(), 0x60, ATA_PROTO_NCQ);
		ata_sg_init(qc, &sg, 1);
		qc->total_bytes = 512;
		p.submit(qc);
	}
	u32 start = jiffies;
	{
		spin_irqsave_guard guard(p.ap->lock);
		ata_port_schedule_eh(p.ap);
	}
	EXPECT_EQ(qc_eh_scheduled, 1);
	// drain_count holds the number of commands in flight at the start of the interval, to be
	// compared when the timer fires.
	EXPECT_EQ(p.ap->drain_count, 3u);
	ASSERT_TRUE(timer_pending(&p.ap->drain_timer));
	EXPECT_EQ(p.ap->drain_timer.expiry, start + msecs_to_jiffies(3000));

	// A second error before EH runs does not restart the interval.
	advance_jiffies(1000);
	{
		spin_irqsave_guard guard(p.ap->lock);
		ata_port_schedule_eh(p.ap);
	}
	EXPECT_EQ(p.ap->drain_timer.expiry, start + msecs_to_jiffies(3000));

	p.complete(q[0]);
	// A timer that fires is no longer pending when its function runs. Removing it first imitates
	// that, and makes the pending check below prove that the function armed it again.
	del_timer_sync(&p.ap->drain_timer);
	// Two commands are left against a recorded three, so there was progress: the count becomes 2
	// and a new interval starts.
	ata_eh_fastdrain_timerfn((unsigned long)p.ap);
	EXPECT_EQ(p.ap->drain_count, 2u);
	EXPECT_TRUE(timer_pending(&p.ap->drain_timer));
	EXPECT_FALSE(p.ap->pstate & ATA_PSTATE_FROZEN);

	// Nothing finished in this interval, 2 against 2, so the remaining commands are failed as
	// timed out and the port is frozen.
	del_timer_sync(&p.ap->drain_timer);
	ata_eh_fastdrain_timerfn((unsigned long)p.ap);
	EXPECT_TRUE(p.ap->pstate & ATA_PSTATE_FROZEN);
	EXPECT_EQ(p.freezes, 1);
	for (struct ata_qc *qc : {q[1], q[2]}) {
		EXPECT_EQ(qc->err_mask, ATA_EMASK_TIMEOUT);
		EXPECT_TRUE(qc->flags & ATA_QCF_FAILED);
	}
	EXPECT_EQ(qc_aborted.size(), 2u);
}

// EH is still marked pending, but with no command to wait for there is no interval to time.
TEST(ata_eh_fastdrain, nothing_in_flight_arms_nothing)
{
	qc_port p;
	{
		spin_irqsave_guard guard(p.ap->lock);
		ata_port_schedule_eh(p.ap);
	}
	EXPECT_TRUE(p.ap->pstate & ATA_PSTATE_EH_PENDING);
	EXPECT_FALSE(timer_pending(&p.ap->drain_timer));
}

TEST(ata_scsi_cmd_timed_out, verdicts)
{
	qc_port p;
	struct ata_qc *qc = p.new_qc(p.dev0(), ATA_CMD_FLUSH, ATA_PROTO_NODATA);
	p.submit(qc);
	EXPECT_EQ(ata_scsi_cmd_timed_out(qc->scsicmd), TIMER_NOT_HANDLED);
	EXPECT_EQ(qc->err_mask, 0u); // EH ports leave it to EH

	qc_port old(false);
	struct ata_qc *oq = old.new_qc(old.dev0(), ATA_CMD_FLUSH, ATA_PROTO_NODATA);
	struct scsi_cmd *cmd = oq->scsicmd;
	// The command has been prepared but not submitted, so the link's active tag is still the
	// poison value and matches no command.
	EXPECT_EQ(ata_scsi_cmd_timed_out(cmd), TIMER_HANDLED); // nothing active
	old.submit(oq);
	EXPECT_EQ(ata_scsi_cmd_timed_out(cmd), TIMER_NOT_HANDLED);
	EXPECT_TRUE(oq->flags & ATA_QCF_EH_SCHEDULED);
	EXPECT_EQ(oq->err_mask, ATA_EMASK_TIMEOUT);
	// A late completion is left to the old-style EH.
	old.complete(oq);
	EXPECT_TRUE(old.done.empty());
}

// Both calls finish the command through done_fn, which frees the tag, and then hand the SCSI
// command to scsi_eh_finish_cmd. They differ in how they set the retry count.
TEST(ata_eh_qc, retry_and_complete)
{
	struct retry_case {
		const char *what;
		unsigned err_mask;
		int retries;
		bool retry;
		int want;
	} cases[] = {
		{"innocent bystander", 0, 2, true, 1},
		{"innocent, no retries used", 0, 0, true, 0},
		{"own failure", ATA_EMASK_DEV, 2, true, 2},
		{"no more retries", ATA_EMASK_DEV, 2, false, 5},
	};
	for (const auto &c : cases) {
		qc_port p;
		struct ata_qc *qc = p.new_qc(p.dev0(), ATA_CMD_FLUSH, ATA_PROTO_NODATA);
		p.submit(qc);
		qc->err_mask = c.err_mask;
		qc->flags |= ATA_QCF_FAILED;
		struct scsi_cmd *cmd = qc->scsicmd;
		cmd->retries = c.retries;
		bool scsi_done_called = false;
		// A lambda with a capture does not convert to a plain function pointer, so the flag is
		// reached through a static pointer, set afresh for each case.
		static bool *flag;
		flag = &scsi_done_called;
		qc->scsi_done_cb = [](struct scsi_cmd *) { *flag = true; };
		if (c.retry)
			ata_eh_qc_retry(qc);
		else
			ata_eh_qc_complete(qc);
		EXPECT_EQ(cmd->retries, c.want) << c.what;
		// EH replaces the completion callback before it finishes the command, so the one installed
		// here must stay uncalled.
		EXPECT_FALSE(scsi_done_called) << c.what;
		EXPECT_EQ(p.done.size(), 1u) << c.what;
		EXPECT_EQ(p.ap->qc_taken, 0ul) << c.what;
		ASSERT_EQ(qc_eh_finished.size(), 1u) << c.what;
		EXPECT_EQ(qc_eh_finished[0], cmd) << c.what;
	}
}

// With EH done on the port, the wait still lasts while the SCSI host is
// recovering or running a task-management function.
TEST(ata_port_eh_wait, waits_out_the_scsi_side)
{
	qc_port p;
	ata_port_eh_wait(p.ap);
	EXPECT_TRUE(qc_sleeps.empty());

	p.shost->state = SHS_RECOVERY;
	// msleep is recorded before the hook runs, so the size is the number of the current sleep. The
	// first changes nothing, the second swaps recovery for task management and the third clears
	// that, which makes three sleeps of 10 ms.
	qc_sleep_hook = [&] {
		if (qc_sleeps.size() == 2) {
			p.shost->state = SHS_RUNNING;
			p.shost->task_mgmt_active = 1;
		} else if (qc_sleeps.size() == 3) {
			p.shost->task_mgmt_active = 0;
		}
	};
	ata_port_eh_wait(p.ap);
	EXPECT_EQ(qc_sleeps, (std::vector<unsigned>{10, 10, 10}));
}
