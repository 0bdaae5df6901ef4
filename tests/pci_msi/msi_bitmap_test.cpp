// The MSI number allocator: aligned blocks, and the numbers a tree node
// leaves to MSI.
#include "msi_fixture.h"
#include "dt_blob.h"
#include <orvane/of.h>
#include <orvane/of_fdt.h>
#include <orvane/errno.h>
#include <asm/msi_bitmap.h>

namespace {

// Checks that the MSI number allocator hands out aligned power-of-two blocks and keeps back the
// numbers the tree does not list as available. SetUp unflattens a small tree and publishes it
// through the global allnodes, where setup() finds a node by path and starts bmp over it. The
// tests then take, release and reserve numbers and read the result through used(), where a set bit
// means taken or reserved.
class msi_bitmap_env : public ::testing::Test {
protected:
	std::vector<uint8_t> blob;
	of_node *tree = nullptr;
	struct msi_bitmap bmp = {};
	void SetUp() override
	{
		fake_printk_clear();
		blob = dtb_from_source(R"(/dts-v1/;
/ {
	ranged { msi-available-ranges = <16 8>; };
	two { msi-available-ranges = <0 4 40 100>; };
	bad { msi-available-ranges = <16 8 3>; };
	none { };
};)");
		ASSERT_EQ(of_fdt_unflatten_tree(blob.data(), &tree), 0);
		allnodes = tree;
	}
	void TearDown() override
	{
		kfree(bmp.bitmap);
		msi_bitmap_release(&bmp);
		// The global pointer is cleared before the tree is freed, so it does not point at freed
		// memory.
		allnodes = nullptr;
		kfree(tree);
	}
	void setup(unsigned int count, const char *node)
	{
		struct of_node *np = node ? of_find_node_by_path(node) : nullptr;
		ASSERT_EQ(msi_bitmap_setup(&bmp, count, np), 0);
		of_node_put(np);
	}
	bool used(unsigned int n) const { return test_bit(n, bmp.bitmap); }
};

TEST_F(msi_bitmap_env, blocks_are_powers_of_two_naturally_aligned)
{
	EXPECT_EQ(msi_bitmap_setup(&bmp, 0, nullptr), -EINVAL);
	setup(32, nullptr);
	struct take {
		int num, first;
	};
	// Together the blocks fill all 32 numbers: 3 rounds up to 4 and takes 0 to 3, 2 skips the free
	// 5 because it must start on an even number, and the second 1 fills 5. Nothing is left for the
	// last 4.
	static const take steps[] = {
		{3, 0}, // a block of 4
		{1, 4}, {2, 6}, {16, 16}, {8, 8}, {1, 5}, {4, -ENOMEM},
	};
	for (const auto &s : steps)
		EXPECT_EQ(msi_bitmap_take_block(&bmp, s.num), s.first) << s.num;
	// Release rounds up as take does, so a count of 3 gives back all of 0 to 3.
	msi_bitmap_release_block(&bmp, 0, 3);
	for (unsigned int n = 0; n < 4; n++)
		EXPECT_FALSE(used(n)) << n;
	EXPECT_EQ(msi_bitmap_take_block(&bmp, 4), 0);
	// A block past the end is not given back.
	msi_bitmap_release_block(&bmp, 30, 4);
	EXPECT_TRUE(used(30));
}

TEST_F(msi_bitmap_env, reservations_from_the_tree)
{
	struct tree_case {
		const char *node;
		unsigned int count;
		int ret;
		std::vector<unsigned int> free_numbers;
	};
	static const tree_case cases[] = {
		{"/ranged", 64, 0, {16, 17, 18, 19, 20, 21, 22, 23}},
		// Ranges are cut at the count (100 numbers from 40 on).
		{"/two", 65, 0, {0, 1, 2, 3, 40, 41, 63, 64}},
		{"/none", 64, 1, {}},
		{nullptr, 64, 1, {}},
	};
	for (const auto &c : cases) {
		TearDown();
		SetUp();
		bmp = {};
		setup(c.count, c.node);
		EXPECT_EQ(msi_bitmap_reserve_from_tree(&bmp), c.ret) << (c.node ? c.node : "-");
		// Cases that return 1 have no list to compare, and the last one has a null node that
		// c.node[1] below could not read.
		if (c.ret)
			continue;
		unsigned int nfree = 0;
		for (unsigned int n = 0; n < c.count; n++)
			nfree += !used(n);
		// For /two the range from 40 is cut at 65, which leaves 40 to 64, 25 numbers, besides 0 to
		// 3.
		EXPECT_EQ(nfree, c.node[1] == 'r' ? 8u : 4u + 25u) << (c.node ? c.node : "-");
		for (unsigned int n : c.free_numbers)
			EXPECT_FALSE(used(n)) << (c.node ? c.node : "-") << " " << n;
	}
}

TEST_F(msi_bitmap_env, a_malformed_property_is_refused_and_changes_nothing)
{
	setup(64, "/bad");
	// Number 5 is set beforehand, so the loop below shows both that the refused property reserves
	// nothing and that an earlier reservation survives it.
	msi_bitmap_reserve_one(&bmp, 5);
	EXPECT_EQ(msi_bitmap_reserve_from_tree(&bmp), -EINVAL);
	EXPECT_TRUE(printed("<4>msi_bitmap: Malformed msi-available-ranges property on /bad\n"));
	for (unsigned int n = 0; n < 64; n++)
		EXPECT_EQ(used(n), n == 5) << n;
	// A number past the count is no reservation.
	msi_bitmap_reserve_one(&bmp, 64);
	EXPECT_EQ(msi_bitmap_take_block(&bmp, 1), 0);
}

} // namespace
