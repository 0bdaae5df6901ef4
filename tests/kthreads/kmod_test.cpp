// User-mode helpers and module requests over the "khelper" queue, with a
// fake program loader and the real credentials (a request's set must be
// installed or dropped, never left): refusals before anything runs, the
// wait modes and their results, and the bound on concurrent module requests.
#include "kt_fixture.h"
#include <orvane/kmod.h>
#include <orvane/capability.h>
#include <orvane/rcupdate.h>

extern "C" {
extern int thread_limit;
}

namespace {
struct umh : kt {
	int saved_limit = 0;
	const struct cred *boot_set = nullptr;
	struct cred *unprivileged = nullptr;
	int groups_at_start = 0;
	void SetUp() override
	{
		// The boot task, and so every thread of the helper queue, runs
		// unprivileged: a program that runs as root got the helper's own
		// set installed.
		cred_cache_init();
		rcu_barrier(); // the sets earlier tests dropped go first
		groups_at_start = atomic_read(&boot_group_list.usage);
		boot_set = init_task.real_cred;
		unprivileged = prepare_kernel_cred(nullptr);
		ASSERT_NE(unprivileged, nullptr);
		unprivileged->uid = unprivileged->euid = unprivileged->suid = unprivileged->fsuid = 1000;
		unprivileged->gid = unprivileged->egid = unprivileged->sgid = unprivileged->fsgid = 1000;
		unprivileged->cap_effective = unprivileged->cap_permitted = CAP_EMPTY_SET;
		get_cred(unprivileged);
		init_task.real_cred = init_task.cred = unprivileged;
		kt::SetUp();
		saved_limit = thread_limit;
		thread_limit = 100; // as a small board's task cache would set it
		atomic_set(&module_requests_running, 0);
		module_request_warnings = 0;
		drive([] { khelper_queue_init(); });
	}
	void TearDown() override
	{
		drive([] { destroy_workqueue(khelper_wq); });
		khelper_wq = nullptr;
		thread_limit = saved_limit;
		kt::TearDown();
		init_task.real_cred = init_task.cred = boot_set;
		put_cred(unprivileged);
		put_cred(unprivileged);
		// Every set copied from the boot set holds its group list: once
		// the freed sets are gone, none may be left.
		rcu_barrier();
		EXPECT_EQ(atomic_read(&boot_group_list.usage), groups_at_start) << "a request's credentials leaked";
	}
};

char empty_path[] = "";
char prog[] = "/sbin/helper";
char arg1[] = "x";
char *helper_argv[] = {prog, arg1, nullptr};
char *no_env[] = {nullptr};
}

TEST_F(umh, refused_before_anything_runs)
{
	drive([&] {
		auto *info = call_usermodehelper_setup(empty_path, helper_argv, no_env, GFP_KERNEL);
		ASSERT_NE(info, nullptr);
		EXPECT_EQ(call_usermodehelper_exec(info, UMH_WAIT_PROC), 0) << "an empty path runs nothing";

		struct workqueue *q = khelper_wq;
		khelper_wq = nullptr;
		info = call_usermodehelper_setup(prog, helper_argv, no_env, GFP_KERNEL);
		EXPECT_EQ(call_usermodehelper_exec(info, UMH_WAIT_PROC), -EBUSY) << "no helper queue yet";
		khelper_wq = q;
		EXPECT_TRUE(kts::execs.empty());
	});
}

TEST_F(umh, wait_modes_and_their_results)
{
	drive([&] {
		kts::exec_exit_status = 0x300; // the program ends with exit(3)
		auto *info = call_usermodehelper_setup(prog, helper_argv, no_env, GFP_KERNEL);
		EXPECT_EQ(call_usermodehelper_exec(info, UMH_WAIT_PROC), 0x300);
		ASSERT_EQ(kts::execs.size(), 1u);
		EXPECT_EQ(kts::execs[0].path, "/sbin/helper");
		EXPECT_EQ(kts::execs[0].argv, (std::vector<std::string>{"/sbin/helper", "x"}));
		EXPECT_EQ(kts::execs[0].euid, 0u) << "the program runs on the helper's set";
		EXPECT_TRUE(cap_raised(kts::execs[0].cap_effective, CAP_SYS_ADMIN));

		kts::exec_error = -ENOENT;
		info = call_usermodehelper_setup(prog, helper_argv, no_env, GFP_KERNEL);
		EXPECT_EQ(call_usermodehelper_exec(info, UMH_WAIT_EXEC), -ENOENT);
		info = call_usermodehelper_setup(prog, helper_argv, no_env, GFP_KERNEL);
		EXPECT_EQ(call_usermodehelper_exec(info, UMH_WAIT_PROC | UMH_KILLABLE), -ENOENT);

		kts::fork_error = -EAGAIN;
		info = call_usermodehelper_setup(prog, helper_argv, no_env, GFP_KERNEL);
		EXPECT_EQ(call_usermodehelper_exec(info, UMH_WAIT_EXEC), -EAGAIN) << "a helper that never started";

		kts::exec_error = 0;
		kts::exec_exit_status = 0;
		info = call_usermodehelper_setup(prog, helper_argv, no_env, GFP_KERNEL);
		EXPECT_EQ(call_usermodehelper_exec(info, UMH_NO_WAIT), 0);
		settle();
		EXPECT_EQ(kts::execs.size(), 4u);
	});
}

TEST_F(umh, module_requests_run_the_loader_with_a_plain_argument_list)
{
	drive([&] {
		EXPECT_EQ(__request_module(true, "binfmt-%04x", 0x7f45), 0);
		ASSERT_EQ(kts::execs.size(), 1u);
		const auto &c = kts::execs[0];
		EXPECT_EQ(c.path, "/sbin/modprobe");
		EXPECT_EQ(c.argv, (std::vector<std::string>{"/sbin/modprobe", "-q", "--", "binfmt-7f45"}));
		EXPECT_EQ(c.envp, (std::vector<std::string>{"HOME=/", "TERM=orvane", "PATH=/sbin:/usr/sbin:/bin:/usr/bin"}));
		EXPECT_EQ(atomic_read(&module_requests_running), 0);

		std::string name59(59, 'm'), name60(60, 'm');
		EXPECT_EQ(__request_module(false, "%s", name60.c_str()), -ENAMETOOLONG);
		EXPECT_EQ(kts::execs.size(), 1u);
		EXPECT_EQ(__request_module(false, "%s", name59.c_str()), 0);
		EXPECT_EQ(kts::execs.size(), 2u);

		char saved = module_loader_path[0];
		module_loader_path[0] = '\0';
		EXPECT_EQ(__request_module(true, "off"), 0) << "an empty loader path disables requests";
		module_loader_path[0] = saved;
		EXPECT_EQ(kts::execs.size(), 2u);
	});
}

TEST_F(umh, concurrent_module_requests_are_bounded)
{
	drive([&] {
		thread_limit = 60; // 30 at once
		atomic_set(&module_requests_running, 30);
		for (int i = 0; i < 7; i++)
			EXPECT_EQ(__request_module(true, "loop%d", i), -ENOMEM);
		EXPECT_EQ(occurrences("<3>request_module: runaway loop modprobe loop"), 5u);
		EXPECT_EQ(atomic_read(&module_requests_running), 30);
		EXPECT_TRUE(kts::execs.empty());

		atomic_set(&module_requests_running, 29);
		EXPECT_EQ(__request_module(true, "fits"), 0);
		EXPECT_EQ(atomic_read(&module_requests_running), 29);

		thread_limit = 1000; // capped at 50
		atomic_set(&module_requests_running, 50);
		EXPECT_EQ(__request_module(true, "over"), -ENOMEM);
	});
}
