// Patching feature sections, on fake text laid out as in the image: code,
// alternatives elsewhere, and entries holding offsets from themselves.
#include <gtest/gtest.h>
#include "ktypes.h"
#include "../support/fake_printk.h"
#include <asm/feature-fixups.h>
#include <asm/code-patching.h>
#include <asm/cputable.h>
#include <asm/ppc-opcode.h>
#include <asm/host-cpu.h>
#include <cstring>

extern "C" unsigned host_warn_count;

namespace {
constexpr u32 LI(int r, int v) { return 0x38000000u | (u32)r << 21 | (u16)v; }

struct fake_image {
	u32 before;
	u32 code[8];
	u32 after;
	u32 alt[8];
	struct feature_fixup_entry entries[4];
};

s32 off(const void *p, const feature_fixup_entry *e)
{
	return (s32)((const char *)p - (const char *)e);
}

void make_entry(feature_fixup_entry *e, u32 mask, u32 value, u32 *start, u32 *end, u32 *alt_start,
		u32 *alt_end)
{
	*e = {mask, value, off(start, e), off(end, e), off(alt_start, e), off(alt_end, e)};
}

class feature_fixups : public ::testing::Test {
protected:
	void SetUp() override
	{
		std::memset(&img, 0, sizeof(img));
		img.before = LI(1, 100);
		for (int i = 0; i < 8; i++)
			img.code[i] = LI(3, i);
		img.after = LI(1, 200);
		host_cpu_reset();
		fake_printk_clear();
		warns = host_warn_count;
	}
	void apply(unsigned long features, int n)
	{
		feature_fixups_apply(features, &img.entries[0], &img.entries[n]);
	}
	fake_image img;
	unsigned warns;
};
} // namespace

TEST_F(feature_fixups, matching_features_keep_the_code)
{
	img.alt[0] = LI(4, 1);
	make_entry(&img.entries[0], CPU_FTR_SPE, CPU_FTR_SPE, &img.code[0], &img.code[4], &img.alt[0], &img.alt[1]);
	fake_image before = img;
	apply(CPU_FTR_SPE | CPU_FTR_LWSYNC, 1);
	EXPECT_EQ(std::memcmp(&img, &before, sizeof(img)), 0);
	EXPECT_EQ(host_cpu.icache_word_syncs, 0u);
}

TEST_F(feature_fixups, alternative_replaces_the_start_and_nops_fill_the_rest)
{
	img.alt[0] = LI(4, 1);
	img.alt[1] = LI(4, 2);
	// Kept when every bit of the mask is clear (value 0): with the bit set,
	// the alternative goes in.
	make_entry(&img.entries[0], CPU_FTR_UNIFIED_ID_CACHE, 0, &img.code[2], &img.code[6], &img.alt[0], &img.alt[2]);
	apply(CPU_FTR_UNIFIED_ID_CACHE, 1);
	const u32 want[8] = {LI(3, 0), LI(3, 1), LI(4, 1), LI(4, 2), PPC_INST_NOP, PPC_INST_NOP, LI(3, 6), LI(3, 7)};
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(img.code[i], want[i]) << "word " << i;
	EXPECT_EQ(img.before, LI(1, 100));
	EXPECT_EQ(img.after, LI(1, 200));
	EXPECT_EQ(host_cpu.icache_word_syncs, 4u) << "every stored word is made visible";
	EXPECT_EQ(host_warn_count, warns);
}

TEST_F(feature_fixups, empty_alternative_turns_the_section_into_nops)
{
	// The form of a "return at once on coherent caches" section.
	img.code[0] = PPC_INST_BLR;
	make_entry(&img.entries[0], CPU_FTR_COHERENT_ICACHE, CPU_FTR_COHERENT_ICACHE, &img.code[0], &img.code[1],
		   &img.alt[0], &img.alt[0]);
	apply(CPU_FTR_COHERENT_ICACHE, 1);
	EXPECT_EQ(img.code[0], PPC_INST_BLR);
	apply(0, 1);
	EXPECT_EQ(img.code[0], PPC_INST_NOP);
	EXPECT_EQ(img.code[1], LI(3, 1));
}

TEST_F(feature_fixups, branches_leaving_the_alternative_are_re_aimed)
{
	// alt: li; b after; beq before; bl alt[0] (inside: moves with the block)
	img.alt[0] = LI(4, 1);
	img.alt[1] = branch_create(&img.alt[1], (unsigned long)&img.after, 0);
	img.alt[2] = cond_branch_create(&img.alt[2], (unsigned long)&img.before, 0x01820000);
	img.alt[3] = branch_create(&img.alt[3], (unsigned long)&img.alt[0], BRANCH_SET_LINK);
	img.alt[4] = branch_create(&img.alt[4], 0x100, BRANCH_ABSOLUTE);
	make_entry(&img.entries[0], CPU_FTR_SPE, CPU_FTR_SPE, &img.code[1], &img.code[7], &img.alt[0], &img.alt[5]);
	apply(0, 1);
	EXPECT_EQ(img.code[1], LI(4, 1));
	EXPECT_TRUE(branch_is_to(&img.code[2], (unsigned long)&img.after));
	EXPECT_TRUE(branch_is_to(&img.code[3], (unsigned long)&img.before));
	EXPECT_EQ(img.code[3] & 0xffff0003u, 0x41820000u) << "condition kept";
	EXPECT_TRUE(branch_is_to(&img.code[4], (unsigned long)&img.code[1])) << "a branch within the block keeps its offset";
	EXPECT_EQ(img.code[4], img.alt[3]);
	EXPECT_EQ(img.code[5], img.alt[4]) << "absolute branches are copied as they are";
	EXPECT_EQ(img.code[6], PPC_INST_NOP);
	EXPECT_EQ(img.code[7], LI(3, 7));
}

TEST_F(feature_fixups, longer_alternative_is_reported_and_left_alone)
{
	for (int i = 0; i < 3; i++)
		img.alt[i] = LI(4, i);
	make_entry(&img.entries[0], CPU_FTR_SPE, CPU_FTR_SPE, &img.code[0], &img.code[2], &img.alt[0], &img.alt[3]);
	// A later entry is still applied.
	make_entry(&img.entries[1], CPU_FTR_SPE, CPU_FTR_SPE, &img.code[4], &img.code[5], &img.alt[3], &img.alt[3]);
	fake_image before = img;
	apply(0, 2);
	EXPECT_EQ(std::memcmp(img.code, before.code, 4 * sizeof(u32)), 0);
	EXPECT_EQ(img.code[4], PPC_INST_NOP);
	EXPECT_EQ(host_warn_count, warns + 1);
	char want[200];
	// The kernel prints a plain pointer as zero-padded hexadecimal digits.
	const int w = 2 * sizeof(void *);
	std::snprintf(want, sizeof(want), "<4>Unable to patch feature section at %0*lx - %0*lx with %0*lx - %0*lx\n",
		      w, (unsigned long)&img.code[0], w, (unsigned long)&img.code[2], w, (unsigned long)&img.alt[0],
		      w, (unsigned long)&img.alt[3]);
	EXPECT_EQ(std::string(fake_printk_log), want);
	// The check does not depend on the features: the table itself is wrong.
	apply(CPU_FTR_SPE, 1);
	EXPECT_EQ(host_warn_count, warns + 2);
}

TEST(feature_fixups_reach, unreachable_branch_leaves_the_whole_section_unchanged)
{
	// The alternative lies 48 KB past the section and branches just before
	// itself: a conditional branch cannot reach that from the section.
	struct far_image {
		u32 code[4];
		u32 gap[0x3000];
		u32 target;
		u32 alt[2];
		struct feature_fixup_entry entry;
	};
	static far_image f;
	for (int i = 0; i < 4; i++)
		f.code[i] = LI(3, i);
	f.alt[0] = LI(4, 1);
	f.alt[1] = cond_branch_create(&f.alt[1], (unsigned long)&f.target, 0x01820000);
	ASSERT_NE(f.alt[1], 0u);
	make_entry(&f.entry, CPU_FTR_SPE, CPU_FTR_SPE, &f.code[0], &f.code[4], &f.alt[0], &f.alt[2]);
	unsigned warns = host_warn_count;
	host_cpu_reset();
	feature_fixups_apply(0, &f.entry, &f.entry + 1);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(f.code[i], LI(3, i)) << "word " << i << ": not half patched";
	EXPECT_EQ(host_cpu.icache_word_syncs, 0u);
	EXPECT_EQ(host_warn_count, warns + 1);
}

TEST(lwsync_fixups, sites_become_lwsync_only_with_the_feature)
{
	struct {
		u32 text[3];
		s32 sites[2];
	} s = {{PPC_INST_SYNC, LI(3, 0), PPC_INST_SYNC}, {}};
	s.sites[0] = (s32)((char *)&s.text[0] - (char *)&s.sites[0]);
	s.sites[1] = (s32)((char *)&s.text[2] - (char *)&s.sites[1]);
	lwsync_fixups_apply(CPU_FTR_SPE, &s.sites[0], &s.sites[2]);
	EXPECT_EQ(s.text[0], PPC_INST_SYNC);
	lwsync_fixups_apply(CPU_FTR_LWSYNC, &s.sites[0], &s.sites[2]);
	EXPECT_EQ(s.text[0], PPC_INST_LWSYNC);
	EXPECT_EQ(s.text[1], LI(3, 0));
	EXPECT_EQ(s.text[2], PPC_INST_LWSYNC);
}
