// The embedded performance monitor's event driver over the register
// model: the reservation, event set-up and its refusals, counter
// assignment, the overflow interrupt's re-arming and throttling, and the
// whole-monitor freeze and resume.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "neighbours.h"
#include "fake_printk.h"
#include <asm/perf_fsl_emb.h>
#include <asm/pmc.h>
#include <asm/pmr-hw.h>
#include <asm/cputable.h>
#include <asm/ptrace.h>
#include <orvane/err.h>
#include <orvane/errno.h>

namespace {

// Drives the e500 event driver over the register model and compares registers, counts and recorded
// overflow calls. The fixture resets model, neighbours and driver state, then registers e500_pmu;
// a test opens an event, enables it through its ops, advances a counter and calls pmc_irq_handler
// itself. Counters overflow when bit 31 becomes set, so a sampling event starts its period's
// length below 0x80000000. An event that was set up holds the monitor until its on_free runs.
constexpr u32 START_1000 = 0x80000000u - 1000;

struct pmu : ::testing::Test {
	struct perf_event ev[6] = {};
	struct trap_frame regs = {};

	void SetUp() override
	{
		host_pmr_reset();
		neighbours_reset();
		// Cleared before registering, since registration returns -EBUSY while a description is in
		// place.
		fsl_emb_ppmu = nullptr;
		fsl_emb_event_limit = 128;
		perf_arch_reset();
		ASSERT_EQ(fsl_emb_pmu_register(&e500_pmu), 0);
		for (auto &e : ev)
			prepare(&e, PERF_TYPE_RAW, 1, 0);
	}
	void TearDown() override
	{
		// Events still open hold the monitor's reservation; left alone, they would carry it into
		// the next test. Tests that free an event and do not prepare it again clear on_free
		// themselves, so it is not released twice.
		for (auto &e : ev)
			if (e.on_free) {
				e.on_free(&e);
				e.on_free = nullptr;
			}
		fsl_emb_ppmu = nullptr;
	}
	// Makes the event its own leader, a group of one, with idx -1 for no counter. The memset also
	// wipes on_free, so an event that holds the reservation must be freed before it is prepared
	// again.
	static void prepare(struct perf_event *e, u32 type, u64 config, u64 period)
	{
		memset(e, 0, sizeof(*e));
		INIT_LIST_HEAD(&e->members);
		INIT_LIST_HEAD(&e->group_entry);
		e->leader = e;
		e->attr.type = type;
		e->attr.config = config;
		e->attr.sample_period = period;
		e->hw.period = period;
		e->hw.idx = -1;
	}
	static void join(struct perf_event *leader, struct perf_event *member)
	{
		member->leader = leader;
		list_add_tail(&member->group_entry, &leader->members);
	}
	// Opens ev[i] as the core does: set-up, then the operations.
	int open(int i, u32 type, u64 config, u64 period = 0)
	{
		prepare(&ev[i], type, config, period);
		const struct perf_pmu_ops *ops = perf_arch_event_setup(&ev[i]);
		// A refusal arrives as an error pointer; ops then stays null and the caller gets the
		// negative errno.
		if (IS_ERR(ops))
			return (int)PTR_ERR(ops);
		ev[i].ops = ops;
		return 0;
	}
};

// Kept out of line so that the reservation records a return address inside this function, which
// the owner check can recognise.
__attribute__((__noinline__)) int reserve_here(void) { return reserve_pmc_hardware(nullptr); }

} // namespace

TEST_F(pmu, second_reservation_is_busy_and_names_the_first_owner)
{
	ASSERT_EQ(reserve_here(), 0);
	fake_printk_clear();
	EXPECT_EQ(reserve_pmc_hardware(nullptr), -EBUSY);
	std::string log = fake_printk_log;
	const char *head = "reserve_pmc_hardware: PMC hardware busy (reserved by caller ";
	size_t at = log.find(head);
	ASSERT_NE(at, std::string::npos) << log;
	unsigned long owner = strtoul(log.c_str() + at + strlen(head), nullptr, 16);
	// The first caller's return address lies inside reserve_here.
	EXPECT_GT(owner, (unsigned long)&reserve_here);
	EXPECT_LT(owner, (unsigned long)&reserve_here + 256);
	// The default handler silences the interrupt.
	host_pmr.pmgc0 = PMGC0_PMIE | PMGC0_FCECE;
	pmc_irq_handler(&regs);
	EXPECT_EQ(host_pmr.pmgc0, PMGC0_FCECE);
	release_pmc_hardware();
	// One release is enough, so the refused second attempt left nothing behind.
	EXPECT_EQ(reserve_pmc_hardware(nullptr), 0);
	release_pmc_hardware();
}

TEST_F(pmu, event_codes_by_type)
{
	struct {
		u32 type;
		u64 config;
		int err;
		u32 code;
	} cases[] = {
		{PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES, 0, 1},
		{PERF_TYPE_HARDWARE, PERF_COUNT_HW_BRANCH_MISSES, 0, 15},
		{PERF_TYPE_HARDWARE, PERF_COUNT_HW_CACHE_REFERENCES, -EOPNOTSUPP, 0}, // code 0
		{PERF_TYPE_HARDWARE, 6, -EOPNOTSUPP, 0},
		{PERF_TYPE_HW_CACHE, PERF_COUNT_HW_CACHE_DTLB | 1 << 16, 0, 66},     // read miss
		{PERF_TYPE_HW_CACHE, PERF_COUNT_HW_CACHE_L1D | 2 << 8, 0, 29},        // prefetch access
		{PERF_TYPE_HW_CACHE, PERF_COUNT_HW_CACHE_L1D | 1 << 16, -EOPNOTSUPP, 0},
		{PERF_TYPE_HW_CACHE, PERF_COUNT_HW_CACHE_L1I | 1 << 8, -EINVAL, 0},   // no such combination
		{PERF_TYPE_HW_CACHE, 6, -EINVAL, 0},
		{PERF_TYPE_HW_CACHE, 3 << 8, -EINVAL, 0},
		{PERF_TYPE_HW_CACHE, 2 << 16, -EINVAL, 0},
		{PERF_TYPE_RAW, 127, 0, 127},
		{PERF_TYPE_RAW, 128, -EINVAL, 0}, // at the event-number limit
		{PERF_TYPE_RAW, 12ull | 1ull << 32, -EINVAL, 0}, // threshold on an ordinary event
		{PERF_TYPE_SOFTWARE, 0, -EINVAL, 0},
	};
	for (const auto &c : cases) {
		prepare(&ev[0], c.type, c.config, 0);
		int err = fsl_emb_pmu_event_init(&ev[0]);
		EXPECT_EQ(err, c.err) << c.type << "/" << std::hex << c.config;
		if (!err) {
			// The event code sits from bit 16 up: code 66 is 0x42 and gives 0x14420000.
			EXPECT_EQ(ev[0].hw.config_base, c.code << 16 | 0x14000000u) << c.config;
			// Gives the monitor back before the next case's prepare wipes on_free.
			ev[0].on_free(&ev[0]);
		}
	}
}

TEST_F(pmu, threshold_events_are_restricted_and_keep_their_threshold)
{
	ASSERT_EQ(open(0, PERF_TYPE_RAW, 80ull | 0x7ffull << 32), 0);
	// The upper word 0x7ff loses bits 6 and 7 and becomes 0x73f.
	EXPECT_EQ(ev[0].hw.event_base, 0x73fu); // threshold and multiplier only
	// The low result bits classify the event: 1 is an ordinary one, 3 a restricted one, and a
	// result of 0 a refusal. The threshold stays in the upper word.
	EXPECT_EQ(e500_xlate_event(80ull | 0x3full << 32), (0x3full << 32) | 3);
	EXPECT_EQ(e500_xlate_event(12), 1u);
	EXPECT_EQ(e500_xlate_event(12ull | 0x100ull << 32), 0u);
	// A restricted event only goes on the two lowest counters.
	ASSERT_EQ(ev[0].ops->enable(&ev[0]), 0);
	// Counters are searched from the top down, so the first restricted event gets 1 and the second
	// gets 0.
	EXPECT_EQ(ev[0].hw.idx, 1);
	ASSERT_EQ(open(1, PERF_TYPE_RAW, 81), 0);
	ASSERT_EQ(ev[1].ops->enable(&ev[1]), 0);
	EXPECT_EQ(ev[1].hw.idx, 0);
	ASSERT_EQ(open(2, PERF_TYPE_RAW, 76), 0);
	// Set-up accepted this event because its own group is small enough; the shortage shows only on
	// enabling, though counters 2 and 3 are still free.
	EXPECT_EQ(ev[2].ops->enable(&ev[2]), -EAGAIN);
	// An ordinary event still finds one of the upper two.
	ASSERT_EQ(open(3, PERF_TYPE_RAW, 2), 0);
	ASSERT_EQ(ev[3].ops->enable(&ev[3]), 0);
	EXPECT_EQ(ev[3].hw.idx, 3);
	for (int i : {0, 1, 3})
		ev[i].ops->disable(&ev[i]);
}

TEST_F(pmu, groups_are_limited_by_counters_and_restricted_counters)
{
	prepare(&ev[0], PERF_TYPE_RAW, 80, 0);
	prepare(&ev[1], PERF_TYPE_RAW, 81, 0);
	join(&ev[0], &ev[1]);
	prepare(&ev[2], PERF_TYPE_RAW, 76, 0);
	// The leader is set by hand and join follows only on acceptance, so the leader's list holds
	// just the members already admitted.
	ev[2].leader = &ev[0];
	EXPECT_EQ(fsl_emb_pmu_event_init(&ev[2]), -EINVAL); // a third restricted one
	prepare(&ev[2], PERF_TYPE_RAW, 2, 0);
	ev[2].leader = &ev[0];
	ASSERT_EQ(fsl_emb_pmu_event_init(&ev[2]), 0);
	join(&ev[0], &ev[2]);
	// Software members take no counter.
	prepare(&ev[3], PERF_TYPE_SOFTWARE, 0, 0);
	join(&ev[0], &ev[3]);
	prepare(&ev[4], PERF_TYPE_RAW, 3, 0);
	ev[4].leader = &ev[0];
	// Events 0, 1, 2 and 4 make four hardware events; software event 3 is in the list but not
	// counted.
	ASSERT_EQ(fsl_emb_pmu_event_init(&ev[4]), 0); // the fourth hardware event
	join(&ev[0], &ev[4]);
	prepare(&ev[5], PERF_TYPE_RAW, 4, 0);
	ev[5].leader = &ev[0];
	EXPECT_EQ(fsl_emb_pmu_event_init(&ev[5]), -EINVAL); // a fifth does not fit
}

TEST_F(pmu, mode_exclusions)
{
	prepare(&ev[0], PERF_TYPE_RAW, 5, 0);
	ev[0].attr.flags = PERF_ATTR_EXCLUDE_USER;
	ASSERT_EQ(fsl_emb_pmu_event_init(&ev[0]), 0);
	// Event 5 alone gives 0x14050000; excluding user mode adds 0x20000000, excluding the kernel
	// 0x40000000.
	EXPECT_EQ(ev[0].hw.config_base, 0x34050000u);
	ev[0].on_free(&ev[0]);
	prepare(&ev[0], PERF_TYPE_RAW, 5, 0);
	ev[0].attr.flags = PERF_ATTR_EXCLUDE_KERNEL;
	ASSERT_EQ(fsl_emb_pmu_event_init(&ev[0]), 0);
	EXPECT_EQ(ev[0].hw.config_base, 0x54050000u);
	ev[0].on_free(&ev[0]);
	prepare(&ev[0], PERF_TYPE_RAW, 5, 0);
	ev[0].attr.flags = PERF_ATTR_EXCLUDE_IDLE;
	EXPECT_EQ(fsl_emb_pmu_event_init(&ev[0]), -ENOTSUPP);
}

TEST_F(pmu, first_event_takes_the_hardware_and_the_last_gives_it_back)
{
	ASSERT_EQ(open(0, PERF_TYPE_HARDWARE, PERF_COUNT_HW_INSTRUCTIONS), 0);
	// Opening only reserves the monitor and leaves it frozen; counting starts with enable.
	EXPECT_EQ(host_pmr.pmgc0, PMGC0_FAC);
	EXPECT_EQ(pmc_irq_handler, perf_event_overflow_handler);
	ASSERT_EQ(open(1, PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES), 0);
	EXPECT_EQ(reserve_pmc_hardware(nullptr), -EBUSY);
	ev[0].on_free(&ev[0]);
	ev[0].on_free = nullptr;
	// One of two events is gone, yet the monitor stays taken until the last one is freed.
	EXPECT_EQ(reserve_pmc_hardware(nullptr), -EBUSY);
	ev[1].on_free(&ev[1]);
	ev[1].on_free = nullptr;
	// Now the profiler may have it, and events cannot.
	ASSERT_EQ(reserve_pmc_hardware(nullptr), 0);
	EXPECT_EQ(open(2, PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES), -EBUSY);
	// A refused event owns no reservation, so on_free stays null and TearDown skips it.
	EXPECT_EQ(ev[2].on_free, nullptr);
	release_pmc_hardware();
}

TEST_F(pmu, sampling_event_starts_at_two_to_the_31_minus_its_period)
{
	ASSERT_EQ(open(0, PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES, 1000), 0);
	ASSERT_EQ(ev[0].ops->enable(&ev[0]), 0);
	int idx = ev[0].hw.idx;
	EXPECT_EQ(idx, 3);
	EXPECT_EQ(host_pmr.pmc[idx], START_1000);
	EXPECT_EQ(host_pmr.pmlca[idx], 0x14010000u);
	EXPECT_EQ(host_pmr.pmlcb[idx], 0u);
	// prev_count equals the value written to the counter, so later reads add only the progress
	// since then, not the starting offset.
	EXPECT_EQ(atomic64_read(&ev[0].hw.prev_count), (s64)START_1000);
	// A counting event starts at 0, on the next counter down.
	ASSERT_EQ(open(1, PERF_TYPE_HARDWARE, PERF_COUNT_HW_INSTRUCTIONS), 0);
	ASSERT_EQ(ev[1].ops->enable(&ev[1]), 0);
	EXPECT_EQ(ev[1].hw.idx, 2);
	EXPECT_EQ(host_pmr.pmc[2], 0u);
	// Reads fold in the progress (counting runs outside the handler, mark clear).
	host_msr &= ~MSR_PMM;
	// 500 events from 0 stay far below 2^31, so no overflow is reported.
	ASSERT_TRUE(host_pmr_count(2, 500) == false);
	EXPECT_EQ(host_pmr.pmgc0 & PMGC0_FAC, 0u);
	ev[1].ops->read(&ev[1]);
	EXPECT_EQ(atomic64_read(&ev[1].count), 500);
	ev[1].ops->disable(&ev[1]);
	// Disabling empties the slot, clears its control register and sets idx back to -1, so the
	// counter can be assigned again.
	EXPECT_EQ(ev[1].hw.idx, -1);
	EXPECT_EQ(host_pmr.pmlca[2], 0u);
	EXPECT_EQ(fsl_emb_cpu_hw.event[2], nullptr);
	ev[0].ops->disable(&ev[0]);
	EXPECT_EQ(fsl_emb_cpu_hw.n_events, 0);
}

TEST_F(pmu, overflow_rearms_records_and_throttles)
{
	ASSERT_EQ(open(0, PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES, 1000), 0);
	ASSERT_EQ(ev[0].ops->enable(&ev[0]), 0);
	int idx = ev[0].hw.idx;
	ASSERT_EQ(pmc_irq_handler, perf_event_overflow_handler);

	// Exactly one period: one sample, the counter back at 2^31 - 1000.
	host_msr &= ~MSR_PMM;
	// 0x80000000 - 1000 + 1000 is exactly 0x80000000: bit 31 is set and the overflow is reported.
	ASSERT_TRUE(host_pmr_count(idx, 1000));
	pmc_irq_handler(&regs);
	ASSERT_EQ(fake_overflows.size(), 1u);
	EXPECT_EQ(fake_overflows[0].event, &ev[0]);
	EXPECT_EQ(fake_overflows[0].period, 1000u);
	EXPECT_EQ(fake_overflows[0].regs, &regs);
	EXPECT_EQ(atomic64_read(&ev[0].count), 1000);
	EXPECT_EQ(host_pmr.pmc[idx], START_1000);
	EXPECT_EQ(atomic64_read(&ev[0].hw.period_remaining), 1000);
	EXPECT_TRUE(host_msr & MSR_PMM);
	// The handler ends with the counters running and the interrupt enabled again; without that no
	// further sample would come.
	EXPECT_EQ(host_pmr.pmgc0, PMGC0_PMIE | PMGC0_FCECE);

	// Late by 300: the next period is 300 shorter.
	host_pmr.pmc[idx] += 1300;
	pmc_irq_handler(&regs);
	EXPECT_EQ(fake_overflows.size(), 2u);
	EXPECT_EQ(atomic64_read(&ev[0].count), 2300);
	// The counter stood at 0x80000000 + 300, so 1300 events are added to the 1000 and 1000 - 300 =
	// 700 remain until the next sample.
	EXPECT_EQ(host_pmr.pmc[idx], 0x80000000u - 700);

	// A counter nobody owns is silenced without a sample.
	host_pmr.pmc[0] = 0x80000005u;
	pmc_irq_handler(&regs);
	// Writing 0 clears bit 31, which marks the overflow.
	EXPECT_EQ(host_pmr.pmc[0], 0u);
	EXPECT_EQ(fake_overflows.size(), 2u);

	// The core asks to throttle: counter at 0, no period left to run out.
	fake_overflow_answer = 1;
	host_pmr.pmc[idx] += 700;
	pmc_irq_handler(&regs);
	EXPECT_EQ(fake_overflows.size(), 3u);
	EXPECT_EQ(host_pmr.pmc[idx], 0u);
	// The largest signed 64-bit value stands for no sample due, while the counter at 0 can still
	// take 2^31 events before it overflows.
	EXPECT_EQ(atomic64_read(&ev[0].hw.period_remaining), 0x7fffffffffffffffll);
	// Unthrottled: the full period again.
	fake_overflow_answer = 0;
	host_msr &= ~MSR_PMM;
	host_pmr_count(idx, 40);
	ev[0].ops->unthrottle(&ev[0]);
	EXPECT_EQ(host_pmr.pmc[idx], START_1000);
	EXPECT_EQ(atomic64_read(&ev[0].hw.period_remaining), 1000);
	// 2300 + 700 from the throttled overflow + 40 counted while throttled: unthrottle folds in the
	// progress before it rewrites the counter.
	EXPECT_EQ(atomic64_read(&ev[0].count), 3040);
	ev[0].ops->disable(&ev[0]);
}

TEST_F(pmu, counting_event_overflow_folds_in_without_a_sample)
{
	ASSERT_EQ(open(0, PERF_TYPE_RAW, 1), 0);
	ASSERT_EQ(ev[0].ops->enable(&ev[0]), 0);
	int idx = ev[0].hw.idx;
	host_pmr.pmc[idx] = 0x80000010u;
	pmc_irq_handler(&regs);
	EXPECT_TRUE(fake_overflows.empty());
	// The reading is added as an unsigned 32-bit number; sign extension would turn the count
	// negative.
	EXPECT_EQ(atomic64_read(&ev[0].count), 0x80000010ll);
	EXPECT_EQ(host_pmr.pmc[idx], 0u);
	ev[0].ops->disable(&ev[0]);
}

TEST_F(pmu, freeze_and_resume)
{
	// Nothing exists: freezing leaves the registers alone.
	fsl_emb_pmu_freeze();
	// With no event set up, freeze only updates its own bookkeeping, which resume undoes.
	EXPECT_EQ(host_pmr.accesses, 0u);
	EXPECT_EQ(fsl_emb_cpu_hw.disabled, 1);
	EXPECT_EQ(fsl_emb_cpu_hw.pmcs_enabled, 1);
	fsl_emb_pmu_resume();
	EXPECT_EQ(fsl_emb_cpu_hw.disabled, 0);
	fsl_emb_pmu_freeze();
	fsl_emb_pmu_resume();
	EXPECT_EQ(fake_pmcs_enables, 1u); // once per processor

	ASSERT_EQ(open(0, PERF_TYPE_RAW, 1), 0);
	ASSERT_EQ(ev[0].ops->enable(&ev[0]), 0);
	EXPECT_EQ(host_pmr.pmgc0, PMGC0_PMIE | PMGC0_FCECE);
	perf_arch_disable();
	EXPECT_EQ(host_pmr.pmgc0, PMGC0_FAC);
	// Enabling another while the core holds the monitor frozen keeps it frozen.
	ASSERT_EQ(open(1, PERF_TYPE_RAW, 2), 0);
	ASSERT_EQ(ev[1].ops->enable(&ev[1]), 0);
	// Enable programs the counter but respects the outer freeze; perf_arch_enable below starts
	// both events together.
	EXPECT_EQ(host_pmr.pmgc0, PMGC0_FAC);
	EXPECT_EQ(fsl_emb_cpu_hw.disabled, 1);
	perf_arch_enable();
	EXPECT_EQ(host_pmr.pmgc0, PMGC0_PMIE | PMGC0_FCECE);
	ev[0].ops->disable(&ev[0]);
	ev[1].ops->disable(&ev[1]);
	// No event on a counter: resume leaves the counters frozen.
	perf_arch_disable();
	perf_arch_enable();
	// Both events still exist and hold the monitor, but neither sits on a counter, so there is
	// nothing to start.
	EXPECT_EQ(host_pmr.pmgc0, PMGC0_FAC);
}

TEST_F(pmu, no_description_without_the_monitor)
{
	// SetUp has registered a description; removing it puts the driver back to its state before any
	// registration.
	fsl_emb_ppmu = nullptr;
	host_pmr.present = 0;
	struct cpu_spec spec = {};
	struct cpu_spec *saved = cur_cpu_spec;
	cur_cpu_spec = &spec;
	spec.profiler_cpu_name = "ppc/e500";
	EXPECT_EQ(e500_pmu_init(), -ENODEV);
	EXPECT_EQ(fsl_emb_ppmu, nullptr);
	prepare(&ev[0], PERF_TYPE_HARDWARE, 0, 0);
	const struct perf_pmu_ops *ops = perf_arch_event_setup(&ev[0]);
	EXPECT_EQ(PTR_ERR(ops), -ENXIO);
	perf_arch_disable();
	perf_arch_enable();
	// Counted since SetUp's reset: registration, the refused set-up and the disable and enable
	// pair all left the registers untouched.
	EXPECT_EQ(host_pmr.accesses, 0u);

	host_pmr.present = 1;
	spec.profiler_cpu_name = "ppc/e300";
	EXPECT_EQ(e500_pmu_init(), -ENODEV);
	spec.profiler_cpu_name = "ppc/e500mc";
	fake_printk_clear();
	EXPECT_EQ(e500_pmu_init(), 0);
	// e500mc raises the limit from 128 to 256, which is why raw event 200 is accepted below.
	EXPECT_EQ(fsl_emb_event_limit, 256u);
	EXPECT_NE(strstr(fake_printk_log, "e500 family performance monitor hardware support registered\n"), nullptr);
	EXPECT_EQ(fsl_emb_pmu_register(&e500_pmu), -EBUSY);
	prepare(&ev[0], PERF_TYPE_RAW, 200, 0);
	EXPECT_EQ(fsl_emb_pmu_event_init(&ev[0]), 0);
	// spec is a local, so the global pointer must be restored before it goes out of scope. The
	// checks above use EXPECT, which continues after a failure, so this line is still reached.
	cur_cpu_spec = saved;
}
