// Handles: nesting, credits, the running transaction, stop, extend,
// restart, synchronous commits and the update barrier.
#include "trans_fixture.h"

TEST_F(TransTest, NestedStartsShareOneHandleUntilTheOutermostStop)
{
	struct journal_handle *outer = start(5);
	ASSERT_NE(outer, nullptr);
	EXPECT_EQ(journal_current_handle(), outer);
	struct transaction *t = journal.j_running;
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(outer->h_transaction, t);

	struct journal_handle *inner = start(3);
	EXPECT_EQ(inner, outer);
	EXPECT_EQ(outer->h_ref, 2);
	// A nested start reserves nothing more.
	EXPECT_EQ(t->t_credits, 5);
	EXPECT_EQ(t->t_updates, 1);

	EXPECT_EQ(journal_stop(inner), 0);
	EXPECT_EQ(journal_current_handle(), outer);
	EXPECT_EQ(t->t_updates, 1);

	EXPECT_EQ(journal_stop(outer), 0);
	EXPECT_EQ(journal_current_handle(), nullptr);
	EXPECT_EQ(t->t_updates, 0);
	EXPECT_EQ(t->t_credits, 0);
	EXPECT_EQ(t->t_handles, 1);
	EXPECT_EQ(journal.j_commit_request, FIRST_TID - 1); // no commit asked for
}

TEST_F(TransTest, TheFirstStartMakesTheRunningTransaction)
{
	u32 before = jiffies;
	struct journal_handle *h = start(2);
	struct transaction *t = journal.j_running;
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->t_journal, &journal);
	EXPECT_EQ(t->t_state, TRANS_RUNNING);
	EXPECT_EQ(t->t_tid, 7u);
	EXPECT_EQ(journal.j_next_tid, 8u);
	EXPECT_EQ(t->t_expiry, before + JBD_DEFAULT_COMMIT_INTERVAL);
	EXPECT_EQ(timer_active_state(&journal.j_commit_timer), 1);
	// The commit timer fires on a whole second at or after the expiry.
	EXPECT_FALSE(time_before(journal.j_commit_timer.expiry, t->t_expiry));
	EXPECT_EQ(journal.j_commit_timer.expiry % HZ, 0u);
	EXPECT_EQ(journal_stop(h), 0);

	// A second handle joins the same transaction.
	h = start(4);
	EXPECT_EQ(h->h_transaction, t);
	EXPECT_EQ(t->t_handles, 2);
	EXPECT_EQ(journal_stop(h), 0);
}

TEST_F(TransTest, StartIsRefusedWithTheReasonAsError)
{
	EXPECT_EQ(PTR_ERR(journal_start(nullptr, 1)), -EROFS);

	strcpy(get_current()->comm, "writer");
	struct journal_handle *h = journal_start(&journal, MAX_BUFFERS + 1);
	EXPECT_EQ(PTR_ERR(h), -ENOSPC);
	EXPECT_TRUE(logged("<3>JBD: writer wants too many credits (65 > 64)\n"));
	EXPECT_EQ(journal_current_handle(), nullptr);

	// A recorded error refuses handles until it is acknowledged.
	journal.j_errno = -EIO;
	EXPECT_EQ(PTR_ERR(journal_start(&journal, 1)), -EROFS);
	EXPECT_EQ(journal_current_handle(), nullptr);
	journal.j_flags |= JBD_FLAG_ACK_ERR;
	h = start(1);
	EXPECT_EQ(journal_stop(h), 0);

	journal.j_flags |= JBD_FLAG_ABORT;
	EXPECT_EQ(PTR_ERR(journal_start(&journal, 1)), -EROFS);

	journal.j_flags &= ~JBD_FLAG_ABORT;
	fake_slab_fail_after = 0;
	h = journal_start(&journal, 1);
	fake_slab_fail_after = -1;
	EXPECT_EQ(PTR_ERR(h), -ENOMEM);
	EXPECT_EQ(journal_current_handle(), nullptr);
}

TEST_F(TransTest, StopOfAnAbortedHandleReportsEIO)
{
	struct journal_handle *h = start(2);
	start(1);
	struct transaction *t = h->h_transaction;
	h->h_aborted = 1;
	EXPECT_EQ(journal_stop(h), -EIO); // the inner stop
	EXPECT_EQ(journal_stop(h), -EIO);
	EXPECT_EQ(t->t_updates, 0);
	EXPECT_EQ(journal_current_handle(), nullptr);
}

TEST_F(TransTest, ExtendGrantsWithinTheLimitsAndNeverWaits)
{
	struct journal_handle *h = start(10);
	struct transaction *t = h->h_transaction;
	EXPECT_EQ(journal_extend(h, 20), 0);
	EXPECT_EQ(h->h_credits, 30);
	EXPECT_EQ(t->t_credits, 30);

	// Past the transaction's limit, or past the free log.
	EXPECT_EQ(journal_extend(h, MAX_BUFFERS - 30 + 1), 1);
	const unsigned log_free = journal.j_free;
	set_log_space(35);
	EXPECT_EQ(journal_extend(h, 6), 1);
	EXPECT_EQ(journal_extend(h, 5), 0);
	EXPECT_EQ(t->t_credits, 35);

	// Only a running transaction grows.
	journal.j_free = log_free;
	t->t_state = TRANS_LOCKED;
	EXPECT_EQ(journal_extend(h, 1), 1);
	EXPECT_EQ(h->h_credits, 35);
	EXPECT_EQ(t->t_credits, 35);
	t->t_state = TRANS_RUNNING;

	h->h_aborted = 1;
	EXPECT_EQ(journal_extend(h, 1), -EIO);
	EXPECT_EQ(journal_stop(h), -EIO);
}

TEST_F(TransTest, RestartGivesBackCreditsRequestsTheCommitAndRejoins)
{
	struct journal_handle *h = start(10);
	struct transaction *t = h->h_transaction;
	EXPECT_EQ(journal_restart(h, 4), 0);
	EXPECT_EQ(journal.j_commit_request, t->t_tid);
	// The commit has not taken the transaction yet: the handle rejoins it.
	EXPECT_EQ(h->h_transaction, t);
	EXPECT_EQ(h->h_credits, 4);
	EXPECT_EQ(t->t_credits, 4);
	EXPECT_EQ(t->t_updates, 1);
	EXPECT_EQ(t->t_handles, 2);

	// Once it has, the handle lands in a new transaction.
	begin_commit();
	EXPECT_EQ(journal_restart(h, 3), 0);
	EXPECT_NE(h->h_transaction, t);
	EXPECT_EQ(h->h_transaction, journal.j_running);
	EXPECT_EQ(t->t_updates, 0);
	EXPECT_EQ(t->t_credits, 0);
	EXPECT_EQ(journal.j_running->t_credits, 3);

	h->h_aborted = 1;
	EXPECT_EQ(journal_restart(h, 9), 0);
	EXPECT_EQ(h->h_credits, 3);
	EXPECT_EQ(journal_stop(h), -EIO);
}

TEST_F(TransTest, SynchronousStopsCommitAndWait)
{
	// A synchronous stop asks for the commit and sleeps until it ends.
	int result = 1;
	pid_t pid = -1;
	tid first = 0;
	spawn("syncer", [&] {
		struct journal_handle *h = journal_start(&journal, 1);
		ASSERT_FALSE(IS_ERR(h));
		first = h->h_transaction->t_tid;
		pid = task_pid_nr(get_current());
		h->h_sync = 1;
		result = journal_stop(h);
	});
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(result, 1);
	EXPECT_TRUE(journal.j_running->t_sync_commit);
	EXPECT_EQ(journal.j_commit_request, first);
	EXPECT_EQ(journal.j_last_sync_pid, pid);
	finish_commit(begin_commit());
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(result, 0);

	// A forced commit makes a transaction of its own and waits for it.
	result = 1;
	spawn("forcer", [&] { result = journal_force_commit(&journal); });
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(result, 1);
	ASSERT_NE(journal.j_running, nullptr);
	EXPECT_EQ(journal.j_commit_request, journal.j_running->t_tid);
	finish_commit(begin_commit());
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(result, 0);

	// A task in memory reclaim asks for the commit but does not wait.
	get_current()->process_flags |= TASK_IN_RECLAIM;
	struct journal_handle *h = start(1);
	const tid reclaiming = h->h_transaction->t_tid;
	h->h_sync = 1;
	EXPECT_EQ(journal_stop(h), 0);
	get_current()->process_flags &= ~TASK_IN_RECLAIM;
	EXPECT_EQ(journal.j_commit_request, reclaiming);
	EXPECT_EQ(journal.j_commit_tid, reclaiming - 1);
	finish_commit(begin_commit());

	// An expired transaction is committed at the next stop, unwaited.
	h = start(1);
	const tid expired = h->h_transaction->t_tid;
	h->h_transaction->t_expiry = jiffies;
	EXPECT_EQ(journal_stop(h), 0);
	EXPECT_EQ(journal.j_commit_request, expired);
	EXPECT_EQ(journal.j_commit_tid, reclaiming);
	finish_commit(begin_commit());

	// The commit failed: the synchronous stop reports it.
	result = 1;
	spawn("failing", [&] {
		struct journal_handle *h2 = journal_start(&journal, 1);
		ASSERT_FALSE(IS_ERR(h2));
		h2->h_sync = 1;
		result = journal_stop(h2);
	});
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(result, 1);
	finish_commit(begin_commit(), true);
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(result, -EIO);
	EXPECT_TRUE(logged("<0>journal commit I/O error\n"));
}

TEST_F(TransTest, AFullTransactionIsClosedAndTheStartWaitsForTheNext)
{
	struct task_struct *first = nullptr;
	struct transaction *second = nullptr;
	int phase = 0;
	first = spawn("first", [&] {
		struct journal_handle *h = journal_start(&journal, MAX_BUFFERS - 4);
		ASSERT_FALSE(IS_ERR(h));
		phase = 1;
		park();
		EXPECT_EQ(journal_stop(h), 0);
	});
	spawn("second", [&] {
		struct journal_handle *h = journal_start(&journal, 5);
		ASSERT_FALSE(IS_ERR(h));
		second = h->h_transaction;
		EXPECT_EQ(journal_stop(h), 0);
	});
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(phase, 1);
	struct transaction *t = journal.j_running;
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(second, nullptr);
	EXPECT_EQ(journal.j_commit_request, t->t_tid);

	// The commit takes the transaction; the waiter gets a new one.
	begin_commit();
	wake_up_all(&journal.j_wait_locked);
	ASSERT_TRUE(host_sched_run_until_idle());
	ASSERT_NE(second, nullptr);
	EXPECT_NE(second, t);
	EXPECT_EQ(second->t_tid, t->t_tid + 1);
	wake_up_process(first);
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(t->t_updates, 0);
}

TEST_F(TransTest, ALockedTransactionAndALowLogMakeStartsWait)
{
	struct journal_handle *h = start(1);
	EXPECT_EQ(journal_stop(h), 0);
	struct transaction *t = journal.j_running;
	t->t_state = TRANS_LOCKED;
	bool started = false;
	spawn("writer", [&] {
		struct journal_handle *h2 = journal_start(&journal, 1);
		ASSERT_FALSE(IS_ERR(h2));
		started = true;
		EXPECT_EQ(journal_stop(h2), 0);
	});
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_FALSE(started);
	t->t_state = TRANS_RUNNING;
	wake_up_all(&journal.j_wait_locked);
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_TRUE(started);

	// Less log than a full transaction behind the committing one's
	// reservation, and nothing to checkpoint: the start waits for the
	// committing transaction to end.
	struct transaction *committing = begin_commit();
	committing->t_credits = 10;
	set_log_space(MAX_BUFFERS + 9);
	started = false;
	auto late_writer = [&] {
		spawn("late", [&] {
			struct journal_handle *h2 = journal_start(&journal, 1);
			ASSERT_FALSE(IS_ERR(h2));
			started = true;
			EXPECT_EQ(journal_stop(h2), 0);
		});
		ASSERT_TRUE(host_sched_run_until_idle());
	};
	late_writer();
	EXPECT_FALSE(started);
	committing->t_credits = 0;
	finish_commit(committing);
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_TRUE(started);

	// Just enough: no wait.
	begin_commit()->t_credits = 10;
	set_log_space(MAX_BUFFERS + 10);
	started = false;
	late_writer();
	EXPECT_TRUE(started);
}

TEST_F(TransTest, LockUpdatesWaitsForRunningHandlesAndHoldsNewOnesBack)
{
	struct task_struct *holder = nullptr;
	std::vector<std::string> events;
	holder = spawn("holder", [&] {
		struct journal_handle *h = journal_start(&journal, 2);
		ASSERT_FALSE(IS_ERR(h));
		events.push_back("started");
		park();
		events.push_back("stopping");
		EXPECT_EQ(journal_stop(h), 0);
	});
	ASSERT_TRUE(host_sched_run_until_idle());
	struct task_struct *locker = spawn("locker", [&] {
		journal_lock_updates(&journal);
		events.push_back("locked");
		park();
		events.push_back("unlocking");
		journal_unlock_updates(&journal);
	});
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(journal.j_barrier_count, 1);
	spawn("late", [&] {
		struct journal_handle *h = journal_start(&journal, 1);
		ASSERT_FALSE(IS_ERR(h));
		events.push_back("late started");
		EXPECT_EQ(journal_stop(h), 0);
	});
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(events, (std::vector<std::string>{"started"}));

	wake_up_process(holder);
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(events, (std::vector<std::string>{"started", "stopping", "locked"}));

	wake_up_process(locker);
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(events, (std::vector<std::string>{"started", "stopping", "locked", "unlocking", "late started"}));
	EXPECT_EQ(journal.j_barrier_count, 0);
}

TEST_F(TransTest, ASynchronousStopWaitsForOthersToJoinOncePerTask)
{
	journal.j_avg_commit_ns = 400000;
	journal.j_last_sync_pid = -1; // host tasks may all have id 0
	bool stopped = false;
	struct task_struct *writer = spawn("writer", [&] {
		for (int i = 0; i < 2; i++) {
			struct journal_handle *h = journal_start(&journal, 1);
			ASSERT_FALSE(IS_ERR(h));
			h->h_sync = 1;
			EXPECT_EQ(journal_stop(h), 0);
			stopped = true;
			park();
		}
	});
	// The clock stands still, so the transaction stays younger than the
	// average commit: the first stop sleeps before asking for the commit.
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_FALSE(stopped);
	EXPECT_EQ(journal.j_commit_request, FIRST_TID - 1);
	wake_up_process(writer);
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(journal.j_commit_request, FIRST_TID);
	EXPECT_FALSE(stopped); // waiting for the commit
	finish_commit(begin_commit());
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_TRUE(stopped);

	// The same task's next synchronous stop does not sleep: it asks for
	// the commit at once.
	stopped = false;
	wake_up_process(writer);
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_EQ(journal.j_commit_request, FIRST_TID + 1);
	EXPECT_FALSE(stopped);
	finish_commit(begin_commit());
	ASSERT_TRUE(host_sched_run_until_idle());
	EXPECT_TRUE(stopped);
}
