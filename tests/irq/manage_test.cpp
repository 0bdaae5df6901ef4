/*
 * Checks how actions are installed on and removed from one interrupt line, and how its disable
 * depth, wake count and handler threads behave. The tests act on the fixture's desc and read
 * results from three places: descriptor fields, the printed log with host_warn_count, and
 * fake_chip.log. The chip log gains a word per chip call, so comparing it checks order as well as
 * presence. Handler threads advance when a test calls fake_kthread_run, so waking a thread and its
 * running can be checked apart.
 */
#include "irq_fixture.h"
#include <orvane/bitops.h>

TEST_F(irq_line, request_errors)
{
	probe p;
	// The cookie is what free_irq later uses to pick one action out of a shared line, so sharing
	// without one is refused.
	EXPECT_EQ(request_threaded_irq(IRQ, probe_handler, nullptr, IRQF_SHARED_LINE, "dev", nullptr), -EINVAL);
	// With neither a handler nor a thread function there is nothing to run. A thread function
	// alone is accepted, as the one-shot tests show.
	EXPECT_EQ(request_threaded_irq(IRQ, nullptr, nullptr, 0, "dev", &p), -EINVAL);
	EXPECT_EQ(request_threaded_irq(nr_irqs, probe_handler, nullptr, 0, "dev", &p), -EINVAL);
	fake_kthread_fail_next = -ENOMEM;
	EXPECT_EQ(request(&p, 0, probe_thread), -ENOMEM);
	EXPECT_EQ(desc->action, nullptr);
	// The trigger type is set after the thread has been created, so this failure has a thread to
	// undo. The earlier -ENOMEM request made none, which is why the count below is 1.
	fake_chip.set_type_result = -EIO;
	EXPECT_EQ(request(&p, IRQ_TYPE_LEVEL_LOW, probe_thread), -EIO);
	EXPECT_EQ(desc->action, nullptr);
	// The thread made for the refused action was stopped and released.
	ASSERT_EQ(fake_kthread_created, 1);
	EXPECT_TRUE(fake_kthread_last->exited);
	EXPECT_EQ(fake_kthread_last->refs, 0);
	desc->status |= IRQ_NOREQUEST;
	EXPECT_EQ(request(&p), -EINVAL);
	desc->status &= ~IRQ_NOREQUEST;

	request(&p, IRQF_SHARED_LINE | IRQF_DISABLED);
	EXPECT_TRUE(printed("<4>IRQ 40/dev: IRQF_DISABLED is not guaranteed on shared IRQs\n"));
}

TEST_F(irq_line, a_thread_whose_action_was_refused_is_stopped)
{
	probe a, b;
	ASSERT_EQ(request(&a), 0);
	// Sharing needs the consent of both sides: a was installed without IRQF_SHARED_LINE, so b's
	// flag does not help.
	EXPECT_EQ(irq_can_request(IRQ, IRQF_SHARED_LINE), 0);
	EXPECT_EQ(request(&b, IRQF_SHARED_LINE, probe_thread), -EBUSY);
	ASSERT_EQ(fake_kthread_created, 1);
	EXPECT_TRUE(fake_kthread_last->exited);
	EXPECT_EQ(fake_kthread_last->refs, 0);
	EXPECT_EQ(desc->action->next, nullptr);
	// The refused thread ended without entering its function, which would have used a cookie that
	// was never installed.
	EXPECT_EQ(b.thread_calls, 0);
}

TEST_F(irq_line, sharing_rules_and_thread_masks)
{
	probe a, b, c;
	ASSERT_EQ(request(&a, IRQF_SHARED_LINE | IRQ_TYPE_LEVEL_HIGH), 0);
	EXPECT_EQ(irq_can_request(IRQ, IRQF_SHARED_LINE), 1);
	EXPECT_EQ(irq_can_request(IRQ, 0), 0);
	EXPECT_EQ(request(&c, IRQF_SHARED_LINE | IRQ_TYPE_EDGE_RISING), -EBUSY); // trigger differs
	EXPECT_EQ(request(&c, IRQF_SHARED_LINE | IRQ_TYPE_LEVEL_HIGH | IRQF_PER_CPU), -EBUSY);
	ASSERT_EQ(request(&b, IRQF_SHARED_LINE | IRQ_TYPE_LEVEL_HIGH), 0);
	// Each action on the line takes the lowest free bit: a gets bit 0 (mask 1), b gets bit 1 (mask
	// 2). When a leaves, b keeps mask 2, and a's second request takes mask 1 again but goes to the
	// end of the list.
	EXPECT_EQ(desc->action->thread_mask, 1u);
	EXPECT_EQ(desc->action->next->thread_mask, 2u);
	free_irq(IRQ, &a);
	ASSERT_NE(desc->action, nullptr);
	EXPECT_EQ(desc->action->dev_cookie, &b);
	EXPECT_EQ(desc->action->next, nullptr);
	// The freed bit is the lowest free one again.
	ASSERT_EQ(request(&a, IRQF_SHARED_LINE | IRQ_TYPE_LEVEL_HIGH), 0);
	EXPECT_EQ(desc->action->next->thread_mask, 1u);

	unsigned warns = host_warn_count;
	// All of c's requests were refused, so no action carries its cookie. The free warns and
	// removes nothing.
	free_irq(IRQ, &c);
	EXPECT_TRUE(printed("Trying to free already-free IRQ 40\n"));
	EXPECT_EQ(host_warn_count, warns + 1);
}

TEST_F(irq_line, first_action_starts_the_line_last_one_shuts_it_down)
{
	probe p;
	EXPECT_TRUE(desc->status & IRQ_DISABLED);
	// Stale flags and counts are planted here so that the checks below prove the request clears
	// them.
	desc->status |= IRQ_SPURIOUS_OFF | IRQ_AUTODETECT;
	desc->count = 7; // the detector's window starts again with each action
	desc->unhandled = 3;
	ASSERT_EQ(request_threaded_irq(IRQ, probe_handler, nullptr, IRQ_TYPE_EDGE_RISING, "dev", &p), 0);
	// The trigger type is set before the enable, so the line does not go live with the wrong
	// sense, and both calls sit inside the chip's bus lock.
	EXPECT_EQ(fake_chip.log, "bus_lock set_type enable bus_sync_unlock ");
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_EQ(desc->status & (IRQ_DISABLED | IRQ_SPURIOUS_OFF | IRQ_AUTODETECT), 0u);
	EXPECT_EQ(desc->action->irq, IRQ);
	EXPECT_EQ(desc->count, 0u);
	EXPECT_EQ(desc->unhandled, 0u);
	fake_chip.log.clear();
	free_irq(IRQ, &p);
	EXPECT_EQ(fake_chip.log, "bus_lock disable bus_sync_unlock "); // the driver's disable is its shutdown
	EXPECT_TRUE(desc->status & IRQ_DISABLED);

	// With this flag the request installs the action but leaves the depth at 1, so the line waits
	// for an explicit enable_irq.
	desc->status |= IRQ_NOAUTOEN;
	ASSERT_EQ(request(&p), 0);
	EXPECT_EQ(desc->depth, 1u);
	EXPECT_TRUE(desc->status & IRQ_DISABLED);
}

TEST_F(irq_line, depth_counting_and_the_unbalanced_enable)
{
	probe p;
	ASSERT_EQ(request(&p), 0);
	flow(irq_flow_edge);
	disable_irq(IRQ);
	disable_irq(IRQ);
	// The depth goes 0, 1, 2. The chip is told on the first step, while the second just takes and
	// releases the bus lock.
	EXPECT_EQ(fake_chip.log, "bus_lock disable bus_sync_unlock bus_lock bus_sync_unlock ");
	fire(); // an edge while disabled
	// Depth 2 becomes 1, so the line stays off. The next enable reaches 0, switches the chip on
	// and retriggers the edge that arrived meanwhile, which would otherwise be lost.
	enable_irq(IRQ);
	EXPECT_TRUE(desc->status & IRQ_DISABLED);
	EXPECT_EQ(desc->depth, 1u);
	fake_chip.log.clear();
	enable_irq(IRQ);
	EXPECT_FALSE(desc->status & IRQ_DISABLED);
	EXPECT_EQ(fake_chip.log, "bus_lock enable retrigger bus_sync_unlock ");
	unsigned warns = host_warn_count;
	// At depth 0 the enable warns and leaves the unsigned depth alone instead of wrapping it.
	enable_irq(IRQ);
	EXPECT_TRUE(printed("<4>Unbalanced enable for IRQ 40\n"));
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_EQ(desc->depth, 0u);
}

TEST_F(irq_line, suspend_and_resume_depth)
{
	probe p;
	ASSERT_EQ(request(&p, IRQF_NO_SUSPEND), 0);
	irq_depth_disable(desc, IRQ, true);
	EXPECT_EQ(desc->depth, 0u); // a no-suspend line stays on
	free_irq(IRQ, &p);
	ASSERT_EQ(request(&p), 0);
	// The last argument marks a suspend-time disable: besides raising the depth to 1 it sets
	// IRQ_SUSPEND_OFF, and the matching enable must pass true as well.
	irq_depth_disable(desc, IRQ, true);
	EXPECT_EQ(desc->status & (IRQ_SUSPEND_OFF | IRQ_DISABLED), IRQ_SUSPEND_OFF | IRQ_DISABLED);
	// A plain enable cannot undo a suspend-time disable.
	enable_irq(IRQ);
	EXPECT_TRUE(printed("Unbalanced enable for IRQ 40"));
	EXPECT_EQ(desc->depth, 1u);
	irq_depth_enable(desc, IRQ, true);
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_EQ(desc->status & (IRQ_SUSPEND_OFF | IRQ_DISABLED), 0u);
}

TEST_F(irq_line, wake_enabling)
{
	// Wake requests nest: two on and two off reach the chip once each, at the first on and the
	// last off. A further off warns but still returns 0.
	EXPECT_EQ(set_irq_wake(IRQ, 1), 0);
	EXPECT_EQ(set_irq_wake(IRQ, 1), 0);
	EXPECT_EQ(fake_chip.log, "wake_on ");
	EXPECT_TRUE(desc->status & IRQ_WAKE_ARMED);
	EXPECT_EQ(set_irq_wake(IRQ, 0), 0);
	EXPECT_EQ(set_irq_wake(IRQ, 0), 0);
	EXPECT_EQ(fake_chip.log, "wake_on wake_off ");
	EXPECT_FALSE(desc->status & IRQ_WAKE_ARMED);
	unsigned warns = host_warn_count;
	EXPECT_EQ(set_irq_wake(IRQ, 0), 0);
	EXPECT_TRUE(printed("Unbalanced IRQ 40 wake disable\n"));
	EXPECT_EQ(host_warn_count, warns + 1);

	fake_chip.set_wake_result = -EIO;
	// A failed chip call takes the count back to 0. If it stayed at 1, the next request would look
	// nested and skip the chip.
	EXPECT_EQ(set_irq_wake(IRQ, 1), -EIO);
	EXPECT_EQ(desc->wake_depth, 0u);
	chip.set_wake = nullptr;
	EXPECT_EQ(set_irq_wake(IRQ, 1), -ENXIO);
	EXPECT_EQ(desc->wake_depth, 0u);
}

TEST_F(irq_line, threaded_handler_runs_in_its_thread)
{
	probe p;
	p.answer = IRQ_WAKE_THREAD;
	ASSERT_EQ(request(&p, 0, probe_thread, "eth0"), 0);
	struct task_struct *t = desc->action->thread;
	ASSERT_NE(t, nullptr);
	EXPECT_STREQ(t->comm, "irq/40-eth0");
	fake_kthread *k = fake_kthread_of(t);
	// This reference keeps the task structure valid even after the thread has exited, and free_irq
	// drops it.
	EXPECT_EQ(k->refs, 1);
	EXPECT_EQ(k->wakeups, 1); // woken once after installation
	fake_kthread_run(t);
	EXPECT_EQ(k->policy, 1);
	EXPECT_EQ(k->priority, 50);
	EXPECT_EQ(p.thread_calls, 0); // nothing requested yet: back to sleep
	EXPECT_NE(t->run_state, 0);

	flow(irq_flow_fasteoi);
	fire();
	EXPECT_EQ(p.calls, 1);
	EXPECT_EQ(k->wakeups, 2);
	EXPECT_EQ(fake_chip.log, "eoi ");
	fake_kthread_run(t);
	EXPECT_EQ(p.thread_calls, 1);
	// The first run used up the request flag, so a second run without a new interrupt does not
	// call the function.
	fake_kthread_run(t);
	EXPECT_EQ(p.thread_calls, 1);

	// Still runs while the line is disabled.
	disable_irq_nosync(IRQ);
	// The flag is set by hand because no interrupt is fired while the line is off.
	set_bit(IRQTF_RUNTHREAD, &desc->action->thread_flags);
	fake_kthread_run(t);
	EXPECT_EQ(p.thread_calls, 2);
	enable_irq(IRQ);

	free_irq(IRQ, &p);
	EXPECT_TRUE(k->exited);
	EXPECT_EQ(k->refs, 0);
}

TEST_F(irq_line, one_shot_level_line_stays_masked_until_the_thread_ran)
{
	probe p;
	ASSERT_EQ(request_threaded_irq(IRQ, nullptr, probe_thread, IRQF_ONE_SHOT, "dev", &p), 0);
	struct task_struct *t = desc->action->thread;
	flow(handle_level_irq);
	fire();
	// The line stays masked after the hard interrupt because a level source keeps asserting until
	// the thread has served the device. Unmasking here would make it fire again at once.
	EXPECT_EQ(fake_chip.log, "mask_ack ");
	EXPECT_TRUE(desc->status & IRQ_MASKED);
	fake_kthread_run(t);
	EXPECT_EQ(p.thread_calls, 1);
	EXPECT_EQ(fake_chip.log, "mask_ack bus_lock unmask bus_sync_unlock ");
	EXPECT_FALSE(desc->status & IRQ_MASKED);

	// Disabled meanwhile: the thread runs but leaves the line masked.
	fake_chip.log.clear();
	fire();
	disable_irq_nosync(IRQ);
	fake_kthread_run(t);
	EXPECT_EQ(p.thread_calls, 2);
	// In order: fire gives mask_ack, disable_irq_nosync gives the locked disable, and the thread's
	// finish gives the last, empty lock pair because it finds IRQ_DISABLED set.
	EXPECT_EQ(fake_chip.log, "mask_ack bus_lock disable bus_sync_unlock bus_lock bus_sync_unlock ");
	EXPECT_TRUE(desc->status & IRQ_MASKED);
	enable_irq(IRQ);
}

TEST_F(irq_line, one_shot_fasteoi_line_is_unmasked_after_each_thread_run)
{
	probe p;
	ASSERT_EQ(request_threaded_irq(IRQ, nullptr, probe_thread, IRQF_ONE_SHOT, "dev", &p), 0);
	flow(irq_flow_fasteoi);
	// The second pass shows that the first left the line able to fire. The log is cleared per
	// pass, while thread_calls adds up to 1 and then 2.
	for (int i = 1; i <= 2; i++) {
		fake_chip.log.clear();
		fire();
		EXPECT_EQ(fake_chip.log, "mask eoi ") << i;
		fake_kthread_run(desc->action->thread);
		EXPECT_EQ(p.thread_calls, i);
		EXPECT_EQ(fake_chip.log, "mask eoi bus_lock unmask bus_sync_unlock ") << i;
	}
}

TEST_F(irq_line, a_dead_thread_is_not_woken_or_stopped)
{
	probe p;
	p.answer = IRQ_WAKE_THREAD;
	ASSERT_EQ(request(&p, 0, probe_thread), 0);
	struct task_struct *t = desc->action->thread;
	fake_kthread *k = fake_kthread_of(t);
	struct task_struct *saved = fake_current;
	// The exit path looks at the current task, so the handler thread has to be current during the
	// call, and the saved task is put back afterwards.
	fake_current = t;
	irq_thread_exit_test(); // the exit's in-line test finds the live thread
	fake_current = saved;
	EXPECT_TRUE(printed("<3>exiting task \"irq/40-dev\" (0) is an active IRQ thread (irq 40)\n"));
	int wakeups = k->wakeups;
	flow(handle_simple_irq);
	fire();
	EXPECT_EQ(k->wakeups, wakeups);
	// The handler asked for a thread that is gone, yet the interrupt is still noted as handled.
	EXPECT_EQ(fake_chip.noted.back(), IRQ_HANDLED);
	free_irq(IRQ, &p);
	EXPECT_FALSE(k->exited); // not stopped: it is gone already
	EXPECT_EQ(k->refs, 0);
}

TEST_F(irq_line, synchronize_waits_for_running_threads)
{
	probe p;
	ASSERT_EQ(request(&p), 0);
	atomic_set(&desc->threads_active, 1);
	int sleeps = 0;
	// The hook stands in for the sleep and ends the activity on the second one. The waiter must
	// therefore test the count again after each sleep, and must take itself off the queue at the
	// end.
	fake_schedule_hook = [&] {
		if (++sleeps == 2)
			atomic_set(&desc->threads_active, 0);
	};
	synchronize_irq(IRQ);
	EXPECT_EQ(sleeps, 2);
	EXPECT_TRUE(list_empty(&desc->thread_waitq.waiter_list));
}

TEST_F(irq_line, freeing_from_interrupt_context_warns)
{
	probe p;
	ASSERT_EQ(request(&p), 0);
	hardirq_enter();
	unsigned warns = host_warn_count;
	// The warning does not stop the removal: the action is gone afterwards.
	free_irq(IRQ, &p);
	hardirq_exit();
	EXPECT_TRUE(printed("Trying to free IRQ 40 from IRQ context!\n"));
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_EQ(desc->action, nullptr);
}

TEST_F(irq_line, a_shared_line_switched_off_as_spurious_comes_back_with_a_new_action)
{
	probe a, b;
	ASSERT_EQ(request(&a, IRQF_SHARED_LINE), 0);
	// The disable (depth 1) and the flag imitate the spurious detector's switch-off. As a is still
	// installed, b is not a first action, so its request has to bring the depth back to 0 for this
	// reason alone.
	disable_irq_nosync(IRQ);
	desc->status |= IRQ_SPURIOUS_OFF;
	fake_chip.log.clear();
	ASSERT_EQ(request(&b, IRQF_SHARED_LINE), 0);
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_EQ(desc->status & (IRQ_SPURIOUS_OFF | IRQ_DISABLED), 0u);
}
