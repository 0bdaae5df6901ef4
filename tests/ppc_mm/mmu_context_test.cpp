// The PID allocator: lazy assignment, release and stealing.
#include "mmu_fakes.h"

// Puts a TLB0 entry under pid, as the miss handler would.
static void tlb0_load(unsigned long ea, unsigned pid)
{
	host_tlb.tlb0[(ea >> 12) & 127][0] = {MAS1_VALID | MAS1_TID(pid) | MAS1_TSIZE(12), (u32)ea, 0x15, 0};
}
static bool tlb0_has(unsigned long ea, unsigned pid)
{
	const host_tlb_entry &e = host_tlb.tlb0[(ea >> 12) & 127][0];
	return (e.mas1 & MAS1_VALID) && host_tlb_tid(e) == pid;
}

struct pid_alloc : ::testing::Test {
	std::vector<mm_context_t> spaces = std::vector<mm_context_t>(300);
	void SetUp() override
	{
		fake_mm_reset();
		mmu_context_setup();
		for (auto &s : spaces)
			mmu_context_init_new(nullptr, &s);
	}
};

TEST_F(pid_alloc, setup_reports_and_sizes_the_maps)
{
	EXPECT_EQ(init_mm_context.active, 1u);
	EXPECT_EQ(first_pid, 1u);
	EXPECT_EQ(last_pid, 255u);
	EXPECT_EQ(nr_free_pids, 255u);
	// Two bitmaps of 8 words and 256 owner pointers (1088 bytes on the board).
	char want[128];
	snprintf(want, sizeof want, "<6>MMU: Allocated %zu bytes of context maps for 255 contexts\n",
		 64 + 256 * sizeof(void *));
	EXPECT_EQ(fake.log, want);

	fake_mm_reset(0x00020012); // a core with only 16 PIDs
	mmu_context_setup();
	EXPECT_EQ(first_pid, 0u);
	EXPECT_EQ(last_pid, 15u);
	EXPECT_EQ(nr_free_pids, 16u);
}

TEST_F(pid_alloc, assigns_lazily_and_keeps_the_pid)
{
	EXPECT_EQ(spaces[0].id, MMU_NO_CONTEXT);
	switch_mmu_context(&init_mm_context, &spaces[0]);
	EXPECT_EQ(spaces[0].id, 1u);
	EXPECT_EQ(host_tlb.pid, 1u);
	switch_mmu_context(&spaces[0], &spaces[1]);
	EXPECT_EQ(spaces[1].id, 2u);
	switch_mmu_context(&spaces[1], &spaces[0]);
	EXPECT_EQ(spaces[0].id, 1u);
	EXPECT_EQ(host_tlb.pid, 1u);
	EXPECT_EQ(nr_free_pids, 253u);
	EXPECT_EQ(pid_owner[1], &spaces[0]);
}

TEST_F(pid_alloc, release_frees_the_pid_for_reuse)
{
	for (int i = 0; i < 3; i++)
		switch_mmu_context(nullptr, &spaces[i]);
	mmu_context_release(&spaces[1]);
	EXPECT_EQ(spaces[1].id, MMU_NO_CONTEXT);
	EXPECT_EQ(pid_owner[2], nullptr);
	EXPECT_EQ(nr_free_pids, 253u);
	mmu_context_release(&spaces[1]); // no PID: nothing to do
	EXPECT_EQ(nr_free_pids, 253u);

	// Round robin goes on past the hole, then wraps into it.
	for (int i = 3; i < 256; i++)
		switch_mmu_context(nullptr, &spaces[i]);
	EXPECT_EQ(spaces[254].id, 255u);
	EXPECT_EQ(spaces[255].id, 2u) << "the released PID is the only one left";
	EXPECT_EQ(nr_free_pids, 0u);
}

TEST_F(pid_alloc, the_256th_space_steals_and_the_victim_gets_a_new_pid)
{
	for (int i = 0; i < 255; i++)
		switch_mmu_context(nullptr, &spaces[i]);
	EXPECT_EQ(nr_free_pids, 0u);
	tlb0_load(0x10000000, 1);
	tlb0_load(0x10001000, 2);

	switch_mmu_context(nullptr, &spaces[255]);
	EXPECT_EQ(spaces[255].id, 1u) << "the PID after the last one assigned";
	EXPECT_EQ(spaces[0].id, MMU_NO_CONTEXT);
	EXPECT_EQ(pid_owner[1], &spaces[255]);
	EXPECT_FALSE(tlb0_has(0x10000000, 1)) << "the victim's translations must go";
	EXPECT_EQ(host_tlb.pid, 1u);

	// The victim runs again: it steals the next PID in turn.
	switch_mmu_context(nullptr, &spaces[0]);
	EXPECT_EQ(spaces[0].id, 2u);
	EXPECT_EQ(spaces[1].id, MMU_NO_CONTEXT);
	EXPECT_EQ(nr_free_pids, 0u);
}

TEST_F(pid_alloc, the_loaded_space_keeps_its_pid)
{
	// Invalidation by PID, so the running space's entry can be seen to stay.
	fake_mm_reset(0x00020010 | MMU_FTR_USE_TLBILX);
	mmu_context_setup();
	for (int i = 0; i < 255; i++)
		switch_mmu_context(nullptr, &spaces[i]);
	// spaces[0] (PID 1) runs; PID 1 is the next in turn to be taken.
	switch_mmu_context(&spaces[254], &spaces[0]);
	EXPECT_EQ(spaces[0].active, 1u);
	EXPECT_EQ(spaces[254].active, 0u);
	tlb0_load(0x10000000, 1);
	switch_mmu_context(&spaces[0], &spaces[255]);
	EXPECT_EQ(spaces[0].id, 1u) << "the running space was robbed";
	EXPECT_TRUE(tlb0_has(0x10000000, 1));
	EXPECT_EQ(spaces[255].id, 2u);
	EXPECT_EQ(spaces[1].id, MMU_NO_CONTEXT);
	// The previous space named by the caller is not what counts: the
	// register's space is (a kernel thread switches with a borrowed one).
	switch_mmu_context(nullptr, &spaces[1]);
	EXPECT_EQ(spaces[255].id, 2u);
	EXPECT_EQ(spaces[1].id, 3u);
	EXPECT_EQ(spaces[255].active, 0u);
}

// Random switches, exits and new spaces, three times more than the PIDs:
// the tables agree with the spaces, the running space always has its PID
// in the register, and no space finds another's translation under it.
// Run both with the local invalidation by PID and with the flash of all.
static void many_spaces(u32 mmu_features)
{
	fake_mm_reset(mmu_features);
	mmu_context_setup();
	constexpr int N = 765;
	std::vector<mm_context_t> many(N);
	for (auto &s : many)
		mmu_context_init_new(nullptr, &s);
	// Each space's translation sits at an address that names it.
	auto ea_of = [](int i) { return (unsigned long)(i + 1) << 20 | (unsigned long)(i & 127) << 12; };
	unsigned seed = 12345;
	auto rnd = [&seed](unsigned n) {
		seed = seed * 1103515245u + 12345u;
		return (seed >> 8) % n;
	};
	int running = -1;
	for (int step = 0; step < 20000; step++) {
		int i = (int)rnd(N);
		if (rnd(8) == 0 && i != running) {
			// An exit: the teardown flushes the PID, then the release.
			local_flush_tlb_mm(&many[i]);
			mmu_context_release(&many[i]);
			mmu_context_init_new(nullptr, &many[i]); // a new space in the same record
			continue;
		}
		switch_mmu_context(running >= 0 ? &many[running] : nullptr, &many[i]);
		running = i;
		unsigned pid = many[i].id;
		ASSERT_NE(pid, MMU_NO_CONTEXT);
		ASSERT_EQ(host_tlb.pid, pid);
		ASSERT_EQ(pid_owner[pid], &many[i]);
		for (unsigned set = 0; set < 128; set++)
			for (const host_tlb_entry &e : host_tlb.tlb0[set])
				if ((e.mas1 & MAS1_VALID) && host_tlb_tid(e) == pid)
					ASSERT_EQ(e.mas2 >> 20, (u32)i + 1) << "step " << step << ": space " << i
									   << " sees space " << (e.mas2 >> 20) - 1;
		// What the miss handler loads for the running space.
		host_tlb.tlb0[(ea_of(i) >> 12) & 127][rnd(4)] = {MAS1_VALID | MAS1_TID(pid) | MAS1_TSIZE(12),
								  (u32)ea_of(i), 0x15, 0};
	}
	unsigned owned = 0;
	for (unsigned pid = first_pid; pid <= last_pid; pid++) {
		if (!pid_owner[pid])
			continue;
		owned++;
		EXPECT_EQ(pid_owner[pid]->id, pid);
	}
	EXPECT_EQ(owned + nr_free_pids, 255u);
	unsigned with_pid = 0;
	for (auto &s : many)
		with_pid += s.id != MMU_NO_CONTEXT;
	EXPECT_EQ(with_pid, owned);
}

TEST_F(pid_alloc, many_spaces_never_share_translations)
{
	many_spaces(0x00020010);
	many_spaces(0x00020010 | MMU_FTR_USE_TLBILX);
}

TEST_F(pid_alloc, stale_pid_is_flushed_on_switch)
{
	switch_mmu_context(nullptr, &spaces[0]);
	tlb0_load(0x20000000, 1);
	pid_stale_map[0] |= 1u << 1;
	switch_mmu_context(nullptr, &spaces[0]);
	EXPECT_FALSE(tlb0_has(0x20000000, 1));
	EXPECT_EQ(pid_stale_map[0] & 2u, 0u);
}

TEST_F(pid_alloc, releasing_an_active_space_is_a_bug)
{
	switch_mmu_context(nullptr, &spaces[0]);
	EXPECT_EQ(spaces[0].active, 1u) << "the switch marks the loaded space";
	EXPECT_DEATH(mmu_context_release(&spaces[0]), "kernel BUG");
}
