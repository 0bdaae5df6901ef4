// The tracing engine on the host, on the test's own task: attaching and its
// refusals, the control call's checks, the report passes of system-call
// entry (order and abort) and an engine's release once a report drops it.
#include <gtest/gtest.h>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/utrace.h>
#include <orvane/sched.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <asm/thread_info.h>

// The task list's lock without the rest of process creation; no pid
// lookups, and no signals to take: these tests send none.
extern "C" {
DEFINE_RWLOCK(tasklist_lock);
struct task_struct *find_task_by_vpid(s32) { return nullptr; }
int dequeue_signal(struct task_struct *, const struct sigset_words *, struct siginfo *) { return 0; }
}

namespace {

std::vector<int> calls; // who reported, in order
std::vector<void *> released;

u32 quiesce_resume(u32, struct utrace_engine *, unsigned long) { return UTRACE_RESUME; }
// Passes on the result it was given, as engines that do not decide do.
u32 entry_record(u32 action, struct utrace_engine *e, struct trap_frame *)
{
	calls.push_back((int)(long)e->data);
	return (action & UTRACE_SYSCALL_MASK) | UTRACE_RESUME;
}
u32 entry_abort(u32, struct utrace_engine *e, struct trap_frame *)
{
	calls.push_back((int)(long)e->data);
	return UTRACE_SYSCALL_ABORT | UTRACE_RESUME;
}
void release_record(void *data) { released.push_back(data); }

struct utrace_report_ops recording_ops() {
	struct utrace_report_ops o = {};
	o.report_quiesce = quiesce_resume;
	o.report_syscall_entry = entry_record;
	o.release = release_record;
	return o;
}
const struct utrace_report_ops record_ops = recording_ops();
const struct utrace_report_ops abort_ops = [] {
	struct utrace_report_ops o = recording_ops();
	o.report_syscall_entry = entry_abort;
	return o;
}();

struct EngineTest : ::testing::Test {
	struct task_struct *t;
	static void SetUpTestSuite() { utrace_boot_init(); }
	void SetUp() override
	{
		t = current;
		calls.clear();
		released.clear();
	}
	void TearDown() override
	{
		// Let every engine go; the next report unlinks them.
		struct utrace_engine *e;
		for (const struct utrace_report_ops *ops : {&record_ops, &abort_ops})
			while (!IS_ERR(e = utrace_attach_task(t, UTRACE_ATTACH_MATCH_OPS, ops, nullptr))) {
				utrace_control(t, e, UTRACE_DETACH);
				utrace_engine_put(e);
			}
		utrace_hook_resume(t, nullptr);
		clear_tsk_thread_flag(t, TIF_SYSCALL_TRACE | TIF_NOTIFY_RESUME | TIF_SIGPENDING);
	}
	struct utrace_engine *attach(const struct utrace_report_ops *ops, long id, int flags = 0)
	{
		return utrace_attach_task(t, UTRACE_ATTACH_CREATE | flags, ops, (void *)id);
	}
};

TEST_F(EngineTest, attach_refusals)
{
	struct task_struct kthread = {};
	kthread.process_flags = PF_KTHREAD;
	struct {
		const char *what;
		struct task_struct *task;
		int flags;
		const struct utrace_report_ops *ops;
		long err;
	} cases[] = {
		{"kernel thread", &kthread, UTRACE_ATTACH_CREATE, &record_ops, -EPERM},
		{"no table", t, UTRACE_ATTACH_CREATE, nullptr, -EINVAL},
		{"detached table", t, UTRACE_ATTACH_CREATE, &utrace_detached_report_ops, -EINVAL},
		{"lookup on a never-traced task", &kthread, UTRACE_ATTACH_MATCH_OPS, &record_ops, -ENOENT},
	};
	for (auto &c : cases) {
		struct utrace_engine *e = utrace_attach_task(c.task, c.flags, c.ops, nullptr);
		EXPECT_EQ(PTR_ERR(e), c.err) << c.what;
	}

	struct utrace_engine *e = attach(&record_ops, 1, UTRACE_ATTACH_EXCLUSIVE | UTRACE_ATTACH_MATCH_OPS);
	ASSERT_FALSE(IS_ERR(e));
	struct utrace_engine *again = attach(&record_ops, 2, UTRACE_ATTACH_EXCLUSIVE | UTRACE_ATTACH_MATCH_OPS);
	EXPECT_EQ(PTR_ERR(again), -EEXIST);
	// A lookup finds the engine by its table, and by its data.
	struct utrace_engine *found = utrace_attach_task(t, UTRACE_ATTACH_MATCH_OPS, &record_ops, nullptr);
	EXPECT_EQ(found, e);
	utrace_engine_put(found);
	EXPECT_EQ(utrace_attach_task(t, UTRACE_ATTACH_MATCH_DATA, &record_ops, (void *)2), ERR_PTR(-ENOENT));
	utrace_engine_put(e);
	// The refused attach released nothing of its caller's.
	EXPECT_TRUE(released.empty());
}

TEST_F(EngineTest, control_checks_its_action)
{
	struct utrace_engine *e = attach(&record_ops, 1);
	ASSERT_FALSE(IS_ERR(e));
	EXPECT_EQ(utrace_control(t, e, (enum utrace_resume_action)7), -EINVAL);
	// Reports and steps need the engine to hear quiesce reports.
	EXPECT_EQ(utrace_control(t, e, UTRACE_REPORT), -EINVAL);
	EXPECT_EQ(utrace_control(t, e, UTRACE_SINGLESTEP), -EINVAL);
	ASSERT_EQ(utrace_set_events(t, e, UTRACE_EVENT_QUIESCE), 0);
	EXPECT_EQ(utrace_control(t, e, UTRACE_REPORT), 0);
	EXPECT_EQ(t->utrace_flags, UTRACE_EVENT_QUIESCE | UTRACE_EVENT_REAP);
	utrace_engine_put(e);
}

TEST_F(EngineTest, syscall_entry_reports_in_reverse_and_aborts_on_request)
{
	struct utrace_engine *a = attach(&record_ops, 1);
	struct utrace_engine *b = attach(&record_ops, 2);
	ASSERT_FALSE(IS_ERR(a) || IS_ERR(b));
	ASSERT_EQ(utrace_set_events(t, a, UTRACE_EVENT_SYSCALL_ENTRY), 0);
	ASSERT_EQ(utrace_set_events(t, b, UTRACE_EVENT_SYSCALL_ENTRY), 0);
	EXPECT_TRUE(test_tsk_thread_flag(t, TIF_SYSCALL_TRACE));
	EXPECT_FALSE(utrace_hook_syscall_entry(nullptr));
	EXPECT_EQ(calls, (std::vector<int>{2, 1})); // the last attached hears first

	calls.clear();
	struct utrace_engine *c = attach(&abort_ops, 3);
	ASSERT_EQ(utrace_set_events(t, c, UTRACE_EVENT_SYSCALL_ENTRY), 0);
	EXPECT_TRUE(utrace_hook_syscall_entry(nullptr));
	EXPECT_EQ(calls, (std::vector<int>{3, 2, 1}));
	// An engine that no longer asks for the event is not called.
	calls.clear();
	ASSERT_EQ(utrace_set_events(t, a, 0), 0);
	EXPECT_TRUE(utrace_hook_syscall_entry(nullptr));
	EXPECT_EQ(calls, (std::vector<int>{3, 2}));
	for (auto *e : {a, b, c})
		utrace_engine_put(e);
}

TEST_F(EngineTest, detached_engine_goes_at_the_next_report)
{
	struct utrace_engine *e = attach(&record_ops, 7);
	ASSERT_FALSE(IS_ERR(e));
	ASSERT_EQ(utrace_set_events(t, e, UTRACE_EVENT_QUIESCE | UTRACE_EVENT_SYSCALL_ENTRY), 0);
	ASSERT_EQ(utrace_control(t, e, UTRACE_DETACH), 0);
	// Detached: no more callbacks, and lookups pass it over.
	EXPECT_FALSE(utrace_hook_syscall_entry(nullptr));
	EXPECT_TRUE(calls.empty());
	EXPECT_EQ(utrace_attach_task(t, UTRACE_ATTACH_MATCH_OPS, &record_ops, nullptr), ERR_PTR(-ENOENT));
	EXPECT_EQ(utrace_set_events(t, e, UTRACE_EVENT_QUIESCE), -ESRCH);
	utrace_hook_resume(t, nullptr);
	EXPECT_EQ(t->utrace_flags, 0u);
	EXPECT_FALSE(test_tsk_thread_flag(t, TIF_SYSCALL_TRACE));
	// The caller's reference is the last one: dropping it releases the data.
	EXPECT_TRUE(released.empty());
	utrace_engine_put(e);
	EXPECT_EQ(released, (std::vector<void *>{(void *)7}));
}

} // namespace
