/*
 * Checks the tree of address ranges: claiming, nesting, allocating, inserting, resizing and
 * listing them, plus the boot options that reserve ranges. Ranges include both ends, and siblings
 * stay sorted and never overlap. Most steps work under a private root and compare its child list
 * before and after a call, so a refused call must leave the tree as it was. The strict-mode and
 * boot-option tests use the global port and memory trees instead and have to restore the mode they
 * change.
 */
#include <gtest/gtest.h>
#include <orvane/ioport.h>
#include <orvane/init.h>
#include <orvane/startup.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include <orvane/errno.h>
#include <string>
#include <cstring>
#include "fake_printk.h"
#include "seq_text.h"

namespace {

// A private root so that tests do not see one another's claims.
struct resource_tree : ::testing::Test {
	// Covers 0x10000 addresses, 0 to 0xffff inclusive; 0x10000 is the first address outside.
	struct resource root = {0, 0xffff, "root", IORESOURCE_IO, nullptr, nullptr, nullptr};
	void SetUp() override { fake_printk_clear(); }

	// Builds an unlinked range; the null parent, sibling and child are filled in when it is
	// claimed.
	static struct resource make(u64 start, u64 end, const char *name, u32 flags = 0)
	{
		return {start, end, name, flags, nullptr, nullptr, nullptr};
	}
	// The children of r in order, as "start-end" words.
	static std::string children(const struct resource *r)
	{
		std::string s;
		char w[64];
		// Follows the sibling links, so the text also shows the sort order; each word ends in a
		// space, and no children give an empty string.
		for (struct resource *c = r->child; c; c = c->sibling) {
			snprintf(w, sizeof(w), "%llx-%llx ", (unsigned long long)c->start, (unsigned long long)c->end);
			s += w;
		}
		return s;
	}
	std::string proc_text(struct resource *r) { return seq_text(&resource_seq_ops, r); }
};

TEST_F(resource_tree, direct_claims_refuse_empty_outside_and_overlapping_ranges)
{
	struct resource a = make(0x100, 0x1ff, "a"), b = make(0x300, 0x3ff, "b"), mid = make(0x200, 0x2ff, "mid");
	// Claimed out of order on purpose: the list must come out sorted by address.
	EXPECT_EQ(request_resource(&root, &b), 0);
	EXPECT_EQ(request_resource(&root, &a), 0);
	EXPECT_EQ(request_resource(&root, &mid), 0);
	EXPECT_EQ(children(&root), "100-1ff 200-2ff 300-3ff ");
	EXPECT_EQ(a.parent, &root);

	// One case per reason to refuse: 0x1ff-0x200 touches the last address of a and the first of
	// mid, 0x150-0x160 lies inside a, 0x3ff-0x400 shares one address with b, 0x500-0x4ff ends
	// before it starts, and 0xff00-0x10000 runs one address past the root.
	struct {
		u64 start, end;
	} refused[] = {{0x1ff, 0x200}, {0x150, 0x160}, {0x3ff, 0x400}, {0x500, 0x4ff}, {0xff00, 0x10000}};
	for (auto &r : refused) {
		struct resource x = make(r.start, r.end, "x");
		EXPECT_EQ(request_resource(&root, &x), -EBUSY) << std::hex << r.start << "-" << r.end;
		EXPECT_EQ(x.parent, nullptr);
	}
	EXPECT_EQ(children(&root), "100-1ff 200-2ff 300-3ff ");

	EXPECT_EQ(release_resource(&mid), 0);
	EXPECT_EQ(mid.parent, nullptr);
	// A released range has no parent any more, so a second release is answered with an error.
	EXPECT_EQ(release_resource(&mid), -EINVAL);
	EXPECT_EQ(children(&root), "100-1ff 300-3ff ");
}

TEST_F(resource_tree, regions_nest_in_windows_and_conflict_with_busy_ranges)
{
	struct resource window = make(0x1000, 0x1fff, "bridge");
	ASSERT_EQ(request_resource(&root, &window), 0);
	// Regions are given as start and length: 0x1100 with 0x100 ends at 0x11ff. The window is not
	// busy, so the region is placed inside it instead of conflicting with it.
	struct resource *r = __request_region(&root, 0x1100, 0x100, "dev", 0);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->parent, &window);
	EXPECT_EQ(r->flags, IORESOURCE_BUSY);
	EXPECT_EQ(__request_region(&root, 0x1100, 0x100, "again", 0), nullptr);
	// Covers 0x11f0-0x120f, of which the first 16 addresses belong to "dev".
	EXPECT_EQ(__request_region(&root, 0x11f0, 0x20, "overlap", 0), nullptr);
	EXPECT_EQ(__request_region(&root, 0x10000, 1, "outside", 0), nullptr);
	EXPECT_EQ(__check_region(&root, 0x1100, 1), -EBUSY);
	EXPECT_EQ(__check_region(&root, 0x1200, 0x10), 0);
	EXPECT_EQ(children(&window), "1100-11ff ");

	// The wrong length frees nothing.
	__release_region(&root, 0x1100, 0x80);
	EXPECT_NE(strstr(fake_printk_log, "Trying to free nonexistent resource <0000000000001100-000000000000117f>"),
		  nullptr);
	EXPECT_EQ(children(&window), "1100-11ff ");
	fake_printk_clear();
	__release_region(&root, 0x1100, 0x100);
	EXPECT_EQ(fake_printk_len, 0u);
	EXPECT_EQ(children(&window), "");
	release_resource(&window);
}

TEST_F(resource_tree, allocation_skips_small_gaps_and_honours_alignment)
{
	struct resource low = make(0, 0xff, "low"), a = make(0x101, 0x7ff, "a");
	ASSERT_EQ(request_resource(&root, &low), 0);
	ASSERT_EQ(request_resource(&root, &a), 0);
	// A gap of exactly one address (0x100) is never handed out.
	struct resource n = make(0, 0, "n");
	// The upper limit 0x7ff is the end of a, so the single address 0x100 is the only free room the
	// search may use.
	ASSERT_EQ(allocate_resource(&root, &n, 1, 0, 0x7ff, 1, nullptr, nullptr), -EBUSY);
	// Free room starts at 0x800, but the alignment moves the start up to 0x1000; the end is 0x1000
	// + 0x100 - 1 = 0x10ff.
	ASSERT_EQ(allocate_resource(&root, &n, 0x100, 0x800, 0xffff, 0x1000, nullptr, nullptr), 0);
	EXPECT_EQ(n.start, 0x1000u);
	EXPECT_EQ(n.end, 0x10ffu);
	EXPECT_EQ(n.parent, &root);
	struct resource big = make(0, 0, "big");
	// As large as the whole root, so it could fit only in an empty one.
	EXPECT_EQ(allocate_resource(&root, &big, 0x10000, 0, 0xffff, 1, nullptr, nullptr), -EBUSY);
	struct resource next = make(0, 0, "next");
	// Without alignment the lowest gap is used, 0x800-0xfff, which the aligned claim above had
	// left free.
	ASSERT_EQ(allocate_resource(&root, &next, 0x10, 0x800, 0xffff, 1, nullptr, nullptr), 0);
	EXPECT_EQ(next.start, 0x800u);
}

TEST_F(resource_tree, insertion_adopts_covered_resources_and_refuses_partial_overlaps)
{
	struct resource a = make(0x100, 0x1ff, "a"), b = make(0x200, 0x2ff, "b"), c = make(0x400, 0x4ff, "c");
	for (auto *r : {&a, &b, &c})
		ASSERT_EQ(request_resource(&root, r), 0);
	// Cuts through both a and b without holding either, so neither side can become the parent of
	// the other.
	struct resource partial = make(0x180, 0x280, "partial");
	EXPECT_EQ(resource_insert_locked(&root, &partial), -EBUSY);
	EXPECT_EQ(children(&root), "100-1ff 200-2ff 400-4ff ");

	// Holds a and b entirely and ends before c, so those two move below it while c stays under the
	// root.
	struct resource cover = make(0x100, 0x3ff, "cover");
	ASSERT_EQ(resource_insert_locked(&root, &cover), 0);
	EXPECT_EQ(children(&root), "100-3ff 400-4ff ");
	EXPECT_EQ(children(&cover), "100-1ff 200-2ff ");
	EXPECT_EQ(a.parent, &cover);
	EXPECT_EQ(b.parent, &cover);

	// Inside a covering resource the insert descends.
	struct resource inner = make(0x300, 0x3ff, "inner");
	ASSERT_EQ(resource_insert_locked(&root, &inner), 0);
	EXPECT_EQ(inner.parent, &cover);

	// Starts in the middle of c (0x400-0x4ff). Instead of failing, this call pulls the start down
	// to 0x400, so that c fits inside and becomes a child.
	struct resource grow = make(0x480, 0x5ff, "grow");
	resource_insert_expand(&root, &grow);
	EXPECT_EQ(grow.start, 0x400u);
	EXPECT_EQ(c.parent, &grow);
	EXPECT_NE(strstr(fake_printk_log, "Expanded resource grow due to conflict with c"), nullptr);
}

TEST_F(resource_tree, adjust_keeps_order_and_children)
{
	struct resource a = make(0x100, 0x1ff, "a"), b = make(0x300, 0x3ff, "b"), kid = make(0x120, 0x12f, "kid");
	ASSERT_EQ(request_resource(&root, &a), 0);
	ASSERT_EQ(request_resource(&root, &b), 0);
	ASSERT_EQ(request_resource(&a, &kid), 0);
	// The arguments are a new start and a size: 0x100 + 0x201 - 1 = 0x300, the first address of b.
	EXPECT_EQ(adjust_resource(&a, 0x100, 0x201), -EBUSY); // reaches b
	EXPECT_EQ(adjust_resource(&a, 0x130, 0x10), -EBUSY);  // drops kid
	EXPECT_EQ(adjust_resource(&b, 0x1ff, 0x10), -EBUSY);  // reaches a
	EXPECT_EQ(adjust_resource(&b, 0xfff0, 0x20), -EBUSY); // leaves root
	EXPECT_EQ(adjust_resource(&b, 0x300, 0), -EBUSY);     // empty: would end below its start
	EXPECT_EQ(a.end, 0x1ffu);
	// 0x110 + 0x1f0 - 1 = 0x2ff, the last address before b, and the child at 0x120-0x12f is still
	// covered.
	EXPECT_EQ(adjust_resource(&a, 0x110, 0x1f0), 0);
	EXPECT_EQ(a.start, 0x110u);
	EXPECT_EQ(a.end, 0x2ffu);
}

TEST_F(resource_tree, alignment_value_follows_the_flags)
{
	struct resource r = make(0x2000, 0x2fff, "r");
	EXPECT_EQ(resource_align_value(&r), 0u);
	// Size alignment yields the length of the range: 0x2fff - 0x2000 + 1 = 0x1000.
	r.flags = IORESOURCE_SIZEALIGN;
	EXPECT_EQ(resource_align_value(&r), 0x1000u);
	r.flags = IORESOURCE_STARTALIGN;
	EXPECT_EQ(resource_align_value(&r), 0x2000u);
	// The two flags contradict each other, and the answer is 0, the same as with no flag.
	r.flags = IORESOURCE_SIZEALIGN | IORESOURCE_STARTALIGN;
	EXPECT_EQ(resource_align_value(&r), 0u);
}

TEST_F(resource_tree, proc_text_indents_by_depth_and_names_the_nameless)
{
	// The listing leaves out the root itself and indents two spaces per level below it. Under this
	// wide root addresses are padded to eight digits, and longer ones simply grow, as 0x100000000
	// does; under the small root they take four.
	struct resource big = {0, ~0ull, "big", IORESOURCE_MEM, nullptr, nullptr, nullptr};
	struct resource l0 = make(0x1000, 0x1fff, "l0"), l1 = make(0x1000, 0x17ff, "l1"),
			l2 = make(0x1000, 0x10ff, nullptr), l0b = make(0x100000000ull, 0x1000000ffull, "high");
	ASSERT_EQ(request_resource(&big, &l0), 0);
	ASSERT_EQ(request_resource(&l0, &l1), 0);
	ASSERT_EQ(request_resource(&l1, &l2), 0);
	ASSERT_EQ(request_resource(&big, &l0b), 0);
	EXPECT_EQ(proc_text(&big), "00001000-00001fff : l0\n"
				   "  00001000-000017ff : l1\n"
				   "    00001000-000010ff : <BAD>\n"
				   "100000000-1000000ff : high\n");
	struct resource p = make(0x60, 0x6f, "kbd");
	ASSERT_EQ(request_resource(&root, &p), 0);
	EXPECT_EQ(proc_text(&root), "0060-006f : kbd\n");
}

TEST_F(resource_tree, exclusive_pages_are_reported_only_in_strict_mode)
{
	// The region ends at 0x8000100f, yet 0x80001ff0 below still counts as exclusive because the
	// check works on whole 4 KiB pages. 0x80002000 is on the next page and is free.
	struct resource *r = __request_region(&iomem_resource, 0x80001000, 0x10, "excl", IORESOURCE_EXCLUSIVE);
	ASSERT_NE(r, nullptr);
	iomem_strict_mode = 0;
	EXPECT_EQ(iomem_range_exclusive(0x80001ff0), 0);
	iomem_strict_mode = 1;
	EXPECT_EQ(iomem_range_exclusive(0x80001ff0), 1);
	EXPECT_EQ(iomem_range_exclusive(0x80002000), 0);
	iomem_strict_mode = 0;
	__release_region(&iomem_resource, 0x80001000, 0x10);

	struct resource win = make(0x90000000, 0x9000ffff, "win");
	ASSERT_EQ(request_resource(&iomem_resource, &win), 0);
	// The first mapping lies inside win. The second ends at 0x9000ff00 + 0x200 - 1 = 0x900100ff,
	// past the end of win at 0x9000ffff, so it is only partly covered and is reported.
	EXPECT_EQ(iomem_mapping_conflict_check(0x90000100, 0x100), 0);
	EXPECT_EQ(iomem_mapping_conflict_check(0x9000ff00, 0x200), -1);
	EXPECT_NE(strstr(fake_printk_log, "resource map sanity check conflict: 0x9000ff00 0x900100ff"), nullptr);
	// win is a local linked into a global tree, so it has to be unlinked before it goes out of
	// scope.
	release_resource(&win);
}

// Finds a boot option by its exact name and hands it a writable copy of the value, returning the
// handler's answer. At most 127 bytes are copied, so the last byte of the static buffer stays zero
// and ends the string. An unknown name fails the test and returns 0.
static int run_option(const char *name, const char *value)
{
	for (unsigned i = 0; i < boot_option_count(); i++) {
		const struct boot_option *o = boot_option_at(i);
		if (strcmp(o->name, name) == 0) {
			static char buf[128];
			strncpy(buf, value, sizeof(buf) - 1);
			return o->setup_func(buf);
		}
	}
	ADD_FAILURE() << "no option " << name;
	return 0;
}

TEST_F(resource_tree, boot_options_set_the_mode_and_reserve_ranges)
{
	EXPECT_EQ(run_option("iomem=", "strict"), 1);
	EXPECT_EQ(iomem_strict_mode, 1);
	run_option("iomem=", "relaxed");
	EXPECT_EQ(iomem_strict_mode, 0);
	// Words may be combined with commas; with both given here, strict is what remains.
	run_option("iomem=", "relaxed,strict");
	EXPECT_EQ(iomem_strict_mode, 1);
	iomem_strict_mode = 0;

	// The second pair conflicts with the first and does not use a slot.
	EXPECT_EQ(run_option("reserve=", "0x300,32,0x300,4,0x400,16,0x500,16,0xa0000000,4096,0x600,16"), 1);
	std::string ports;
	for (struct resource *c = ioport_resource.child; c; c = c->sibling)
		if (c->name && strcmp(c->name, "reserved") == 0)
			ports += std::to_string(c->start) + "-" + std::to_string(c->end) + " ";
	EXPECT_EQ(ports, std::to_string(0x300) + "-" + std::to_string(0x31f) + " " + std::to_string(0x400) + "-" +
				 std::to_string(0x40f) + " " + std::to_string(0x500) + "-" + std::to_string(0x50f) + " ");
	bool mem = false;
	for (struct resource *c = iomem_resource.child; c; c = c->sibling)
		mem |= c->start == 0xa0000000 && c->end == 0xa0000fff;
	EXPECT_TRUE(mem);
}

TEST_F(resource_tree, reserve_split_claims_around_existing_ranges)
{
	struct resource a = make(0x200, 0x2ff, "a"), b = make(0x500, 0x5ff, "b");
	ASSERT_EQ(request_resource(&root, &a), 0);
	ASSERT_EQ(request_resource(&root, &b), 0);
	// The holes around a and b become three separate claims, all named "sys": 0x100-0x1ff,
	// 0x300-0x4ff and 0x600-0x6ff.
	resource_reserve_split(&root, 0x100, 0x6ff, "sys");
	EXPECT_EQ(children(&root), "100-1ff 200-2ff 300-4ff 500-5ff 600-6ff ");
	std::string text = proc_text(&root);
	EXPECT_NE(text.find("0300-04ff : sys"), std::string::npos);
	// Wholly covered: nothing is claimed.
	resource_reserve_split(&root, 0x210, 0x2ff, "none");
	EXPECT_EQ(children(&root), "100-1ff 200-2ff 300-4ff 500-5ff 600-6ff ");
	// The split call allocated the "sys" pieces, so they are unlinked and freed here; the name
	// check spares a and b, which live on the stack. The sibling is read first, because c is gone
	// after kfree.
	for (struct resource *c = root.child, *next; c; c = next) {
		next = c->sibling;
		if (strcmp(c->name, "sys") == 0) {
			release_resource(c);
			kfree(c);
		}
	}
}

} // namespace
