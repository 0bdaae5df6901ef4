// The scheduling pass, wake-ups, the forced pass, the tick and the weights,
// with real switches between host tasks.
#include "sched_fixture.h"
#include <orvane/hardirq.h>

// Runs small task bodies on the one run queue and checks what the scheduler leaves behind. A test
// spawns tasks, run() lets them go until nothing is runnable, and the bodies append to trace, so
// the string gives the order in which they held the processor. Checks inside a body see the state
// in the middle of a pass or wake-up; those after run() see the settled queue and task records. A
// body still asleep when run() returns has to be woken and run again, since it refers to the
// test's locals.
TEST_F(sched_test, tasks_sleep_and_wake_with_real_switches)
{
	struct task_struct *a = nullptr;
	a = spawn("a", [&] {
		trace += "a1 ";
		sleep_in(TASK_UNINTERRUPTIBLE);
		trace += "a2 ";
	});
	struct task_struct *b = spawn("b", [&] {
		trace += "b1 ";
		EXPECT_EQ(a->run_state, TASK_UNINTERRUPTIBLE);
		EXPECT_FALSE(a->se.queued) << "only the pass takes a sleeper off";
		EXPECT_EQ(runqueue.nr_uninterruptible, 1);
		EXPECT_EQ(wake_up_process(a), 1);
		EXPECT_EQ(wake_up_process(a), 0) << "already queued";
		EXPECT_EQ(runqueue.nr_uninterruptible, 0);
		trace += "b2 ";
	});
	u64 switches = runqueue.nr_switches;
	run();
	// b2 comes before a2 because this wake-up only queues a; b keeps the processor until its body
	// ends.
	EXPECT_EQ(trace, "a1 b1 b2 a2 ");
	EXPECT_TRUE(host_task_exited(a));
	EXPECT_TRUE(host_task_exited(b));
	EXPECT_EQ(runqueue.curr, &init_task);
	// Idle to a, a to b, b to a and a back to idle make four switches.
	EXPECT_GE(runqueue.nr_switches - switches, 4u);
	EXPECT_EQ(a->acct.nvcsw, 2u) << "its sleep and its exit";
	EXPECT_EQ(a->se.stats.nr_wakeups, 1u);
	EXPECT_EQ(a->sched_info.arrival_count, 2u);
	EXPECT_EQ(atomic_read(&a->ref_count), 1) << "the run queue's reference went with the last switch";
}

TEST_F(sched_test, wake_up_preempts_through_the_class_hook)
{
	struct task_struct *sleeper = spawn("sleeper", [&] {
		sleep_in(TASK_INTERRUPTIBLE);
		trace += "sleeper ";
	});
	spawn("waker", [&] {
		// With sleeper marked urgent the wake-up sets the waker's need-resched flag. The flag
		// alone switches nothing: waker goes on to "waker-before" and gives way only in
		// _cond_resched().
		fifo.urgent = sleeper;
		wake_up_process_sync(sleeper);
		EXPECT_EQ(fifo.last_wake_flags, WAKE_SYNC);
		EXPECT_TRUE(test_tsk_thread_flag(get_current(), TIF_NEED_RESCHED));
		trace += "waker-before ";
		EXPECT_EQ(_cond_resched(), 1);
		trace += "waker-after ";
		EXPECT_EQ(_cond_resched(), 0) << "nothing asked for a pass";
	});
	run();
	EXPECT_EQ(trace, "waker-before sleeper waker-after ");
}

TEST_F(sched_test, without_its_feature_the_sync_hint_reaches_neither_class_nor_count)
{
	u32 saved = sysctl_sched_features;
	sysctl_sched_features &= ~SCHED_FEAT_SYNC_WAKEUPS;
	struct task_struct *sleeper = spawn("sleeper", [&] { sleep_in(TASK_INTERRUPTIBLE); });
	spawn("waker", [&] {
		// A value no wake-up passes, so the 0 read below shows that the hook ran and was given no
		// flags, not that it was skipped.
		fifo.last_wake_flags = -1;
		wake_up_process_sync(sleeper);
		EXPECT_EQ(fifo.last_wake_flags, 0);
		EXPECT_EQ(sleeper->se.stats.nr_wakeups, 1u);
		EXPECT_EQ(sleeper->se.stats.nr_wakeups_sync, 0u);
	});
	run();
	// The feature word is global and would otherwise stay changed for later tests.
	sysctl_sched_features = saved;
}

TEST_F(sched_test, fork_hand_over_checks_preemption_with_the_fork_flag)
{
	struct task_struct *child = nullptr;
	spawn("parent", [&] {
		// The child is spawned from a running task, so it is queued behind its parent and first
		// runs when the parent's body ends.
		child = spawn("child", [&] { trace += "child "; });
		EXPECT_EQ(fifo.last_wake_flags, WAKE_FORK);
		EXPECT_EQ(child->run_state, TASK_RUNNING);
		EXPECT_TRUE(child->se.queued);
		trace += "parent ";
	});
	run();
	EXPECT_EQ(trace, "parent child ");
}

TEST_F(sched_test, signal_pending_decides_whether_a_sleep_happens)
{
	struct case_t {
		long state;
		bool kill;
		// True when the pending signal keeps the task runnable, so that sleep_in() returns without
		// a wake-up. A killable sleep does this only for a kill: {TASK_KILLABLE, false} sleeps,
		// {TASK_KILLABLE, true} runs on.
		bool stays;
	} cases[] = {
		{TASK_INTERRUPTIBLE, false, true},
		{TASK_UNINTERRUPTIBLE, false, false},
		{TASK_KILLABLE, false, false},
		{TASK_KILLABLE, true, true},
	};
	for (const auto &c : cases) {
		SetUp();
		bool ran_on = false;
		struct task_struct *t = spawn("s", [&] {
			host_signal_pending(get_current(), c.kill);
			sleep_in(c.state);
			ran_on = true;
		});
		run();
		EXPECT_EQ(ran_on, c.stays) << "state " << c.state << " kill " << c.kill;
		// A task that did sleep is woken here, so its body finishes before ran_on and c, which it
		// holds by reference, go out of scope.
		if (!c.stays) {
			EXPECT_EQ(t->run_state, c.state);
			wake_up_process(t);
			run();
			EXPECT_TRUE(ran_on);
		}
	}
}

TEST_F(sched_test, mutex_wake_up_keeps_the_sleep_bits)
{
	struct task_struct *t = spawn("t", [&] { sleep_in(TASK_UNINTERRUPTIBLE); });
	run();
	// The last argument asks for the mutex form: the task is queued, but its state keeps the sleep
	// bits and gains TASK_RUNNING_MUTEX instead of becoming TASK_RUNNING.
	EXPECT_EQ(try_wake_up(t, TASK_ALL, 0, 1), 1);
	EXPECT_EQ(t->run_state, TASK_UNINTERRUPTIBLE | TASK_RUNNING_MUTEX);
	// The return value tells only whether the call queued the task. This one returns 0 and still
	// turns the state into TASK_RUNNING, which is why the next call finds nothing to match.
	EXPECT_EQ(task_wake_state(t, TASK_NORMAL), 0) << "queued already";
	EXPECT_EQ(t->run_state, TASK_RUNNING);
	EXPECT_EQ(task_wake_state(t, TASK_NORMAL), 0) << "a running task does not match";
	run();
	EXPECT_TRUE(host_task_exited(t));
}

TEST_F(sched_test, forced_pass_keeps_a_sleeper_queued)
{
	spawn("t", [&] {
		set_task_state(get_current(), TASK_UNINTERRUPTIBLE);
		// _cond_resched() makes a pass only when one has been asked for. Nobody wakes t
		// afterwards, so "t " reaches the trace only because the pass left it queued despite its
		// sleep state.
		set_tsk_need_resched(get_current());
		EXPECT_EQ(_cond_resched(), 1);
		trace += "t ";
		EXPECT_TRUE(get_current()->se.queued) << "a forced pass never deactivates";
		set_task_state(get_current(), TASK_RUNNING);
	});
	spawn("other", [&] { trace += "other "; });
	run();
	EXPECT_EQ(trace, "other t ");
}

TEST_F(sched_test, cond_resched_lock_drops_the_lock_around_the_pass)
{
	spinlock_t lock;
	spin_lock_init(&lock);
	spawn("holder", [&] {
		spin_lock(&lock);
		// Without a request the call returns 0 and makes no pass; with one it returns 1, and the
		// lock is held again by the time it returns.
		EXPECT_EQ(__cond_resched_lock(&lock), 0);
		set_tsk_need_resched(get_current());
		EXPECT_EQ(__cond_resched_lock(&lock), 1);
		EXPECT_TRUE(spin_is_locked(&lock));
		spin_unlock(&lock);
	});
	spawn("other", [&] { EXPECT_FALSE(spin_is_locked(&lock)) << "taken again only after the pass"; });
	run();
}

TEST_F(sched_test, tick_runs_the_class_tick_and_asks_for_a_pass)
{
	fifo.slice_ticks = 3;
	int rounds = 0;
	spawn("spinner", [&] {
		while (rounds < 2) {
			host_sched_tick();
			// Each third tick asks for a pass, so the two rounds end at ticks 3 and 6; other runs
			// during the first of them.
			if (_cond_resched())
				rounds++;
		}
	});
	spawn("other", [&] { trace += "other "; });
	run();
	EXPECT_EQ(fifo.ticks, 6);
	EXPECT_EQ(trace, "other ");
	EXPECT_EQ(runqueue.nr_load_updates, 6u);
}

TEST_F(sched_test, tick_skips_the_idle_task_and_needs_interrupts_off)
{
	host_sched_tick();
	EXPECT_EQ(fifo.ticks, 0) << "the idle task has no class tick";
	EXPECT_EQ(runqueue.nr_load_updates, 1u);
	// Called directly, with interrupts on, sched_tick() stops at its check. The death test runs in
	// a child process, so this process's queue is untouched.
	EXPECT_DEATH(sched_tick(), "kernel BUG");
}

TEST_F(sched_test, load_indices_follow_and_decay)
{
	// The weight is set by hand with no task queued, so only the ticks move the indices.
	runqueue.load.weight = 1024;
	for (int i = 0; i < 200; i++)
		host_sched_tick();
	// Index i moves 1/2^i of the way at each tick. Reaching 1024 exactly depends on rounding up
	// while the load rises: with truncation index 4 would stick at 1009, as (1009 * 15 + 1024) /
	// 16 gives 1009 again.
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(runqueue.cpu_load[i], 1024u) << "index " << i << " reaches a constant load exactly";
	runqueue.load.weight = 0;
	host_sched_tick();
	EXPECT_EQ(runqueue.cpu_load[0], 0u);
	EXPECT_EQ(runqueue.cpu_load[1], 512u);
	// One tick at zero load keeps 15/16 of the old value: 1024 becomes 960.
	EXPECT_EQ(runqueue.cpu_load[4], 1024u * 15 / 16);
}

TEST_F(sched_test, run_times_are_charged_from_the_clock)
{
	host_clock_advance(500); // a stamp of 0 means "not waiting"
	struct task_struct *t = spawn("t", [&] {
		host_clock_advance(5000);
		sleep_in(TASK_INTERRUPTIBLE);
	});
	// The clock moves on while t is queued but not yet picked; this is the delay charged to it.
	host_clock_advance(1000);
	run();
	EXPECT_EQ(t->sched_info.run_delay, 1000u) << "runnable from 500 until picked at 1500";
	EXPECT_EQ(runqueue_cpu_time_total(&runqueue), 5000u) << "t ran from 1500 to 6500";
	EXPECT_EQ(runqueue_arrivals(&runqueue), 1u);
	wake_up_process(t);
	run();
}

TEST_F(sched_test, io_schedule_counts_the_waiter)
{
	struct task_struct *t = spawn("io", [&] {
		// io_schedule() does not choose the sleep state, so the caller sets it first. The count
		// and the flag checked after run() belong to a task still inside the call.
		set_task_state(get_current(), TASK_UNINTERRUPTIBLE);
		io_schedule();
		EXPECT_FALSE(get_current()->bit_flags & TBIT_IO_WAITING);
	});
	run();
	EXPECT_EQ(atomic_read(&runqueue.iowait_count), 1);
	EXPECT_TRUE(t->bit_flags & TBIT_IO_WAITING);
	wake_up_process(t);
	run();
	EXPECT_EQ(atomic_read(&runqueue.iowait_count), 0);
}

TEST_F(sched_test, scheduling_while_atomic_is_reported_and_survived)
{
	spawn("atomic", [&] {
		// A raised softirq count makes the context atomic, so schedule() meets a caller that may
		// not sleep. The same amount is taken off afterwards to leave the count balanced.
		preempt_count_add(SOFTIRQ_OFFSET);
		set_tsk_need_resched(get_current());
		schedule();
		preempt_count_add(-SOFTIRQ_OFFSET);
		trace += "survived ";
	});
	run();
	EXPECT_EQ(trace, "survived ");
}

TEST(sched_weights, nice_and_policy_weights)
{
	struct task_struct t{};
	// The inverse is 2^32 / weight, so 1024 gives 4194304. Real-time policies ignore nice and get
	// twice the weight of nice -20: 2 * 88761 = 177522.
	struct {
		u32 policy;
		int nice;
		u32 weight, inverse;
	} cases[] = {
		{SCHED_NORMAL, 0, 1024, 4194304}, {SCHED_NORMAL, -20, 88761, 48388},
		{SCHED_BATCH, 19, 15, 286331153}, {SCHED_NORMAL, 5, 335, 12820798},
		{SCHED_FIFO, 0, 177522, 24194},   {SCHED_RR, 10, 177522, 24194},
		{SCHED_IDLE, 0, 3, 0x55555555},
	};
	for (const auto &c : cases) {
		t.policy = c.policy;
		t.static_nice_prio = NICE_TO_PRIO(c.nice);
		task_load_weight_set(&t);
		EXPECT_EQ(t.se.load.weight, c.weight) << c.policy << "/" << c.nice;
		EXPECT_EQ(t.se.load.inv_weight, c.inverse) << c.policy << "/" << c.nice;
	}
	for (int i = 0; i < 40; i++) {
		// Half the weight is added before dividing, to round to nearest. The larger value is then
		// reduced by the smaller, as an unsigned difference would wrap, and the table may be off
		// by one.
		u64 inv = ((1ull << 32) + nice_weight_table[i] / 2) / nice_weight_table[i];
		EXPECT_LE(inv > nice_weight_inverse_table[i] ? inv - nice_weight_inverse_table[i]
							      : nice_weight_inverse_table[i] - inv, 1u);
	}
}

TEST(sched_states, letters)
{
	struct {
		long state;
		char letter;
	} cases[] = {{0, 'R'}, {1, 'M'}, {2, 'S'}, {4, 'D'}, {8, 'T'}, {16, 't'}, {32, 'Z'},
		     {64, 'X'}, {128, 'x'}, {0x104, 'D'}, {512, 'W'}, {1024, '?'}};
	for (const auto &c : cases)
		EXPECT_EQ(task_state_letter(c.state), c.letter) << c.state;
}

TEST_F(sched_test, child_prepare_resets_on_fork)
{
	struct task_struct c{};
	c.policy = SCHED_FIFO;
	c.static_nice_prio = NICE_TO_PRIO(-5);
	c.bit_flags = TBIT_RESET_ON_FORK;
	c.se.sum_exec_runtime = 77;
	c.sched_class_ptr = &test_fifo_class;
	sched_child_prepare(&c, 0);
	EXPECT_EQ(c.run_state, TASK_WAKING);
	EXPECT_EQ(c.policy, (u32)SCHED_NORMAL);
	EXPECT_EQ(c.static_nice_prio, DEFAULT_PRIO);
	EXPECT_EQ(c.normal_prio_value, DEFAULT_PRIO);
	EXPECT_EQ(c.se.load.weight, 1024u);
	// The flag is cleared in the child, so the reset is not passed on to the child's own children.
	EXPECT_FALSE(c.bit_flags & TBIT_RESET_ON_FORK);
	// The test body itself runs as init_task, which is therefore the parent whose priority the
	// child takes.
	EXPECT_EQ(c.prio, init_task.normal_prio_value);
	EXPECT_EQ(c.sched_class_ptr, &fair_sched_class_table);
	EXPECT_EQ(c.se.sum_exec_runtime, 0u);
	EXPECT_EQ(c.pushable_node.prio, MAX_PRIO);
	// The comma expression clears the state and then yields c, so the hand-over sees a child that
	// is not TASK_WAKING and stops. The store happens in the death test's child process only.
	EXPECT_DEATH(sched_child_wake(&(c.run_state = 0, c), 0), "kernel BUG");
}

// A real-time parent that asked for the reset: the child is a plain fair
// task, not one running at the parent's real-time priority.
TEST_F(sched_test, child_prepare_reset_from_realtime_parent)
{
	struct task_struct *parent = get_current();
	int saved = parent->normal_prio_value;
	// Real-time priority 10 maps to 100 - 1 - 10 = 89, where a lower number is the better
	// priority.
	parent->normal_prio_value = MAX_RT_PRIO - 1 - 10;
	struct task_struct c{};
	c.policy = SCHED_FIFO;
	c.rt_priority_value = 10;
	c.static_nice_prio = DEFAULT_PRIO;
	c.normal_prio_value = parent->normal_prio_value;
	c.bit_flags = TBIT_RESET_ON_FORK;
	c.sched_class_ptr = &test_fifo_class;
	sched_child_prepare(&c, 0);
	EXPECT_EQ(c.policy, (u32)SCHED_NORMAL);
	EXPECT_EQ(c.rt_priority_value, 0u);
	EXPECT_EQ(c.prio, DEFAULT_PRIO);
	EXPECT_EQ(c.sched_class_ptr, &fair_sched_class_table);

	// Without the reset the child shares the parent's real-time priority.
	struct task_struct d{};
	d.policy = SCHED_FIFO;
	d.rt_priority_value = 10;
	d.static_nice_prio = DEFAULT_PRIO;
	d.normal_prio_value = parent->normal_prio_value;
	d.sched_class_ptr = &test_fifo_class;
	sched_child_prepare(&d, 0);
	EXPECT_EQ(d.policy, (u32)SCHED_FIFO);
	EXPECT_EQ(d.prio, parent->normal_prio_value);
	EXPECT_EQ(d.sched_class_ptr, &test_fifo_class);
	// parent is the running task itself and not a copy, so its own priority has to be put back.
	parent->normal_prio_value = saved;
}

TEST_F(sched_test, wake_up_of_a_state_the_call_does_not_name_leaves_the_sleeper)
{
	struct wake_case {
		long sleep_state;
		// One shared bit is enough for a match: TASK_KILLABLE holds TASK_WAKEKILL and is woken by
		// that mask alone, while TASK_INTERRUPTIBLE shares no bit with it.
		unsigned int other_mask, own_mask;
	};
	const wake_case cases[] = {
		{TASK_INTERRUPTIBLE, TASK_UNINTERRUPTIBLE, TASK_NORMAL},
		{TASK_UNINTERRUPTIBLE, TASK_INTERRUPTIBLE, TASK_ALL},
		{TASK_KILLABLE, TASK_INTERRUPTIBLE, TASK_WAKEKILL},
	};
	for (const wake_case &c : cases) {
		SCOPED_TRACE(c.sleep_state);
		struct task_struct *t = spawn("t", [&] { sleep_in(c.sleep_state); });
		run();
		EXPECT_EQ(task_wake_state(t, c.other_mask), 0);
		EXPECT_EQ(t->run_state, c.sleep_state);
		EXPECT_FALSE(t->se.queued);
		EXPECT_EQ(t->se.stats.nr_wakeups, 0u);
		EXPECT_EQ(task_wake_state(t, c.own_mask), 1);
		EXPECT_EQ(t->run_state, TASK_RUNNING);
		EXPECT_EQ(t->se.stats.nr_wakeups, 1u);
		run();
		EXPECT_TRUE(host_task_exited(t));
	}
}

TEST_F(sched_test, a_pass_cancels_the_slice_timer_only_with_its_switch_on)
{
	// The pass reads the switch from the run queue's word, kept by the
	// switch's writers: with the switch off an armed timer stays as it is.
	const u32 saved = sysctl_sched_features;
	for (bool on : {false, true}) {
		sysctl_sched_features = on ? saved | SCHED_FEAT_HRTICK : saved & ~SCHED_FEAT_HRTICK;
		// Must follow each write of the feature word, or the pass would go on using the earlier
		// setting.
		sched_pass_flags_update();
		bool active = false;
		spawn("slice", [&] {
			hrtimer_start(&runqueue.slice_timer, ns_to_ktime(1000000000), HRTIMER_MODE_REL);
			set_tsk_need_resched(get_current());
			schedule();
			active = hrtimer_active(&runqueue.slice_timer);
		});
		run();
		EXPECT_EQ(active, !on) << "switch " << on;
		// With the switch off the timer is still armed here and would carry over into the next
		// round.
		hrtimer_cancel(&runqueue.slice_timer);
	}
	sysctl_sched_features = saved;
	sched_pass_flags_update();
}
