// Inheritance through the real fork: the child's copies are made in the
// fork's record steps, and a fork that fails at any later allocation gives
// them back (no copy, file reference or context left behind).
#include "../tasks/task_fixture.h"
#include <orvane/perf_event.h>
#include <orvane/slab.h>
#include "fake_perf_arch.h"
#include <cstdlib>

namespace {

// Runs the real fork_copy_task over and over, letting one more allocation through each round,
// until a fork succeeds. The fixture gives the current task one inheritable event with a bare file
// record whose count is 1, so a reference held by a copy shows up as 2. After each failed fork the
// copy list, the file count and the context's pins must be back where they began. The counter
// callbacks do nothing, since only lifetimes and links are checked.
int counting_enable(struct perf_event *) { return 0; }
void counting_nop(struct perf_event *) {}
const struct perf_pmu_ops counting_ops = {counting_enable, counting_nop, nullptr, nullptr, counting_nop, nullptr};

struct PerfRealFork : TasksTest {
	struct perf_event *ev = nullptr;
	struct file *file = nullptr;

	void SetUp() override
	{
		TasksTest::SetUp();
		fake_perf_arch_ops = &counting_ops;
		perf_boot_init();
		struct task_struct *t = cur();
		t->perf_event_ctxp = perf_context_alloc(t);
		ASSERT_NE(t->perf_event_ctxp, nullptr);
		perf_context_get(t->perf_event_ctxp); // the event's
		struct perf_event_attr attr = {};
		attr.type = PERF_TYPE_HARDWARE;
		attr.flags = PERF_ATTR_INHERIT;
		ev = perf_event_alloc(&attr, -1, t->perf_event_ctxp, nullptr, nullptr, nullptr);
		ASSERT_FALSE(IS_ERR_OR_NULL(ev));
		file = (struct file *)calloc(1, sizeof(struct file));
		atomic_set(&file->f_count, 1);
		ev->file = file;
		mutex_guard guard(&t->perf_event_ctxp->mutex);
		perf_install_in_context(t->perf_event_ctxp, ev, -1);
	}

	void TearDown() override
	{
		// The event holds a reference to its context, so the context outlives the inner block,
		// whose guard must unlock the mutex inside it before the event is freed.
		struct perf_context *ctx = ev->context;
		{
			mutex_guard guard(&ctx->mutex);
			perf_remove_from_context(ev);
		}
		perf_event_free(ev);
		perf_task_exit_events(cur());
		rcu_barrier();
		EXPECT_EQ(atomic_read(&file->f_count), 1);
		free(file);
		TasksTest::TearDown();
	}
};

TEST_F(PerfRealFork, ChildGetsCopiesAndEveryLaterFailureGivesThemBack)
{
	struct task_struct *child = nullptr;
	int failures = 0;
	for (int k = 0; k < 200; k++) {
		fake_slab_fail_after = k;
		child = fork_copy_task(SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
		// Failure is switched off at once, so that nothing after the fork, the final clean-up
		// included, meets a failing allocation.
		fake_slab_fail_after = -1;
		if (!IS_ERR(child))
			break;
		failures++;
		EXPECT_TRUE(list_empty(&ev->copies)) << "allocation " << k;
		EXPECT_EQ(atomic_read(&file->f_count), 1) << "allocation " << k;
		EXPECT_EQ(cur()->perf_event_ctxp->pins, 0) << "allocation " << k;
	}
	ASSERT_FALSE(IS_ERR(child));
	EXPECT_GT(failures, 2) << "the failures reached the steps after the copies";
	struct perf_context *cctx = child->perf_event_ctxp;
	ASSERT_NE(cctx, nullptr);
	EXPECT_NE(cctx, cur()->perf_event_ctxp);
	EXPECT_EQ(cctx->task, child);
	EXPECT_EQ(cctx->clone_of, cur()->perf_event_ctxp);
	ASSERT_FALSE(list_empty(&ev->copies));
	struct perf_event *copy = list_first_entry(&ev->copies, struct perf_event, copy_entry);
	EXPECT_EQ(copy->context, cctx);
	EXPECT_TRUE(list_empty(&child->perf_event_list)) << "the child owns nothing";
	// One reference is the fixture's own and one belongs to the single copy.
	EXPECT_EQ(atomic_read(&file->f_count), 2);

	perf_task_exit_events(child);
	EXPECT_EQ(child->perf_event_ctxp, nullptr);
	EXPECT_TRUE(list_empty(&ev->copies));
	release_task(child);
}

} // namespace
