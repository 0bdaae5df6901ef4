// The profiler's processor glue over the register model: choosing the
// counter model, the counters' programming and re-arming, samples only
// while running, the control files, and the call-chain walk.
#include "task_fixture.h"
#include <string>
#include <vector>
#include "fake_printk.h"
#include <asm/profiler_model.h>
#include <asm/cputable.h>
#include <asm/pmc.h>
#include <asm/pmr-hw.h>
#include <orvane/errno.h>
#include <orvane/profiler.h>

namespace {

struct profiler : task_fixture {
	struct cpu_spec spec = {};
	struct cpu_spec *saved_spec = nullptr;
	struct profiler_ops ops = {};

	void SetUp() override
	{
		task_fixture::SetUp();
		host_pmr_reset();
		saved_spec = cur_cpu_spec;
		spec = cpu_table[1]; // e500v2
		cur_cpu_spec = &spec;
		memset(ppc_counter_config, 0, sizeof(ppc_counter_config));
		host_msr |= MSR_EE;
	}
	void TearDown() override
	{
		cur_cpu_spec = saved_spec;
		task_fixture::TearDown();
	}
	// Counts n events as the hardware would outside the handler, taking
	// the interrupt as the board would when a counter overflows.
	void run(unsigned ctr, u32 n)
	{
		host_msr &= ~MSR_PMM; // the return from the exception clears the mark
		if (host_pmr_count(ctr, n))
			pmc_irq_handler(&regs);
	}
};

} // namespace

TEST_F(profiler, arch_init_needs_the_embedded_model_and_the_registers)
{
	fake_printk_clear();
	ASSERT_EQ(ppc_profiler_arch_init(&ops), 0);
	EXPECT_STREQ(ops.cpu_type, "ppc/e500");
	EXPECT_EQ(ops.setup, ppc_profiler_setup);
	EXPECT_EQ(ops.backtrace, ppc_profiler_backtrace);
	EXPECT_EQ(emb_pmc_model.num_counters, 4);
	EXPECT_NE(strstr(fake_printk_log, "oprofile: using ppc/e500 performance monitoring.\n"), nullptr);

	struct profiler_ops none = {};
	spec.profiler_kind = 0;
	EXPECT_EQ(ppc_profiler_arch_init(&none), -ENODEV);
	spec.profiler_kind = PROFILER_FSL_EMB;
	spec.profiler_cpu_name = nullptr;
	EXPECT_EQ(ppc_profiler_arch_init(&none), -ENODEV);
	spec.profiler_cpu_name = "ppc/e500";
	for (u32 n : {0u, 5u}) { // the configuration arrays hold four counters
		spec.counter_count = n;
		EXPECT_EQ(ppc_profiler_arch_init(&none), -ENODEV) << n;
	}
	spec.counter_count = 4;
	host_pmr.present = 0; // the emulated board: the timer source is used
	EXPECT_EQ(ppc_profiler_arch_init(&none), -ENODEV);
	EXPECT_EQ(none.cpu_type, nullptr);
	EXPECT_EQ(host_pmr.accesses, 0u);
}

TEST_F(profiler, counter_of_100000_samples_every_100000_events)
{
	ASSERT_EQ(ppc_profiler_arch_init(&ops), 0);
	auto &c = ppc_counter_config[0];
	c.enabled = 1;
	c.event = 2;
	c.count = 100000;
	c.kernel = 1;
	c.user = 1;
	ppc_counter_config[1].event = 1; // disabled, user only
	ppc_counter_config[1].user = 1;
	ASSERT_EQ(ops.setup(), 0);
	EXPECT_EQ(emb_pm_reset_value[0], 2147383648u);
	EXPECT_EQ(host_pmr.pmgc0, PMGC0_FAC);
	EXPECT_EQ(host_pmr.pmlca[0], 0x98020000u);   // frozen, counting in both modes
	EXPECT_EQ(host_pmr.pmlca[1], 0xd8010000u);   // and not in supervisor mode
	ASSERT_EQ(ops.start(), 0);
	EXPECT_EQ(host_pmr.pmc[0], 2147383648u);
	EXPECT_EQ(host_pmr.pmlca[0], 0x14020000u); // counts while the mark is clear
	EXPECT_EQ(host_pmr.pmc[1], 0u);
	EXPECT_EQ(host_pmr.pmlca[1] & (PMLCA_FC | PMLCA_CE), 0u);
	EXPECT_EQ(host_pmr.pmgc0, PMGC0_PMIE | PMGC0_FCECE);
	EXPECT_TRUE(host_msr & MSR_PMM);
	EXPECT_EQ(emb_pm_running, 1u);

	regs.nip = 0xc0012340;
	for (int round = 1; round <= 3; round++) {
		run(0, 99999);
		EXPECT_EQ(fake_samples.size(), (size_t)round - 1);
		run(0, 1);
		ASSERT_EQ(fake_samples.size(), (size_t)round);
	}
	EXPECT_EQ(fake_samples[0].pc, 0xc0012340u);
	EXPECT_EQ(fake_samples[0].event, 0u);
	EXPECT_EQ(fake_samples[0].is_kernel, 1);
	EXPECT_TRUE(fake_samples[0].irqs_on); // logged with interrupts on
	EXPECT_EQ(host_pmr.pmc[0], 2147383648u);
	EXPECT_TRUE(arch_irqs_disabled_flags(host_msr)); // off again before re-arming
	// Inside the handler (mark set) nothing is counted.
	host_msr |= MSR_PMM;
	EXPECT_FALSE(host_pmr_count(0, 500000));
	EXPECT_EQ(host_pmr.pmc[0], 2147383648u);

	// A user address is not kernel code.
	regs.nip = 0x10000400;
	run(0, 100000);
	ASSERT_EQ(fake_samples.size(), 4u);
	EXPECT_EQ(fake_samples[3].is_kernel, 0);

	// Stopped: an overflow resets the counter and logs nothing.
	ops.stop();
	EXPECT_EQ(emb_pm_running, 0u);
	EXPECT_EQ(host_pmr.pmgc0, PMGC0_FAC);
	host_pmr.pmc[0] = 0x80000003u;
	pmc_irq_handler(&regs);
	EXPECT_EQ(host_pmr.pmc[0], 0u);
	EXPECT_EQ(fake_samples.size(), 4u);
	ops.shutdown();
	EXPECT_EQ(reserve_pmc_hardware(nullptr), 0);
	release_pmc_hardware();
}

TEST_F(profiler, disabled_counter_overflow_is_silenced)
{
	ASSERT_EQ(ppc_profiler_arch_init(&ops), 0);
	ppc_counter_config[2].event = 1;
	ASSERT_EQ(ops.setup(), 0);
	ASSERT_EQ(ops.start(), 0);
	host_pmr.pmc[2] = 0x80000000u;
	pmc_irq_handler(&regs);
	EXPECT_EQ(host_pmr.pmc[2], 0u);
	EXPECT_TRUE(fake_samples.empty());
	ops.stop();
	ops.shutdown();
}

TEST_F(profiler, setup_fails_while_the_counters_are_held)
{
	ASSERT_EQ(ppc_profiler_arch_init(&ops), 0);
	ASSERT_EQ(reserve_pmc_hardware(nullptr), 0);
	EXPECT_EQ(ops.setup(), -EBUSY);
	release_pmc_hardware();
	ASSERT_EQ(ops.setup(), 0);
	ops.shutdown();
}

TEST_F(profiler, control_files_per_counter_and_system_settings)
{
	ASSERT_EQ(ppc_profiler_arch_init(&ops), 0);
	ppc_sys_config = {};
	ASSERT_EQ(ops.create_files(nullptr, nullptr), 0);
	std::vector<std::string> want;
	for (int i = 0; i < 4; i++)
		for (const char *n : {"enabled", "event", "count", "kernel", "user", "unit_mask"})
			want.push_back(std::to_string(i) + "/" + n);
	want.push_back("enable_kernel");
	want.push_back("enable_user");
	EXPECT_EQ(fake_profilefs_files, want);
	EXPECT_EQ(ppc_sys_config.enable_kernel, 1u);
	EXPECT_EQ(ppc_sys_config.enable_user, 1u);
	// A file that cannot be made is reported.
	fake_profilefs_fail_at = 3;
	EXPECT_NE(ops.create_files(nullptr, nullptr), 0);
}

TEST_F(profiler, kernel_backtrace_skips_the_first_frame_and_stops_off_the_stack)
{
	u32 f0 = k(0x1000), f1 = k(0x1100), f2 = k(0x1200), f3 = k(0x1300);
	kword(f0) = f1;
	kword(f0 + 4) = 0x1; // the interrupted function's own: skipped
	kword(f1) = f2;
	kword(f1 + 4) = 0xc0000010;
	kword(f2) = f3;
	kword(f2 + 4) = 0xc0000020;
	kword(f3) = 0x100; // off the stack
	kword(f3 + 4) = 0xc0000030;
	regs.gpr[1] = f0;
	ppc_profiler_backtrace(&regs, 0);
	EXPECT_TRUE(fake_traces.empty());
	ppc_profiler_backtrace(&regs, 3);
	EXPECT_EQ(fake_traces, (std::vector<unsigned long>{0xc0000010, 0xc0000020}));
	fake_traces.clear();
	ppc_profiler_backtrace(&regs, 10);
	EXPECT_EQ(fake_traces, (std::vector<unsigned long>{0xc0000010, 0xc0000020, 0xc0000030}));
}

TEST_F(profiler, user_backtrace_ends_at_a_zero_chain_or_off_the_mapping)
{
	regs.msr = MSR_USER;
	u32 a = ubase + 0x100, b = ubase + 0x200, c = ubase + 0x300;
	uword(a) = b;
	uword(a + 4) = 0x111;
	uword(b) = c;
	uword(b + 4) = 0x222;
	uword(c) = 0;
	uword(c + 4) = 0x333;
	regs.gpr[1] = a;
	ppc_profiler_backtrace(&regs, 16);
	EXPECT_EQ(fake_traces, (std::vector<unsigned long>{0x222, 0x333}));
	fake_traces.clear();
	uword(c) = ubase + 4 * HOST_USER_PAGE + 0x40; // runs off the mapped stack
	ppc_profiler_backtrace(&regs, 16);
	EXPECT_EQ(fake_traces, (std::vector<unsigned long>{0x222, 0x333}));
	EXPECT_EQ(fake_pagefault_depth, 0);
	fake_traces.clear();
	ppc_profiler_backtrace(&regs, 0);
	EXPECT_TRUE(fake_traces.empty());
}
