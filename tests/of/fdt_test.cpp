// The flattened-tree readers: walking, properties, compatible scores, the
// early scan callbacks, and refusal of damaged blobs.
#include "ktypes.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include "dt_blob.h"
#include <orvane/of_fdt.h>
#include <orvane/of.h>
#include <orvane/errno.h>

namespace {

// Filled by dt_add_memory_region in the order of its calls. The booted constructor clears it; a
// test that calls fdt_boot_set_blob directly has to clear it itself.
std::vector<std::pair<uint64_t, uint64_t>> regions;
unsigned long initrd_s, initrd_e;
// Reset for each booted blob, while initrd_s and initrd_e keep their last values, so those two
// mean something only when this is not 0.
int initrd_calls;

struct seen_node {
	std::string uname;
	int depth;
};

// The data has to be a vector of seen_node. Returning 0 keeps the walk going; any other value
// would end it and become its result.
int record(unsigned long node, const char *uname, int depth, void *data)
{
	static_cast<std::vector<seen_node> *>(data)->push_back({uname, depth});
	return 0;
}

// Owns the bytes of the boot blob. Node positions are addresses inside them, so the object has to
// outlive each walk and each use of a position. Making another one replaces the boot blob.
struct booted {
	std::vector<uint8_t> blob;
	explicit booted(const std::string &dts) : blob(dtb_from_source(dts))
	{
		EXPECT_EQ(fdt_boot_set_blob(blob.data(), blob.size()), 0);
		regions.clear();
		initrd_calls = 0;
	}
};

// Gives the position of the first node of that name at any depth, or 0 if there is none. The
// lambda has to convert to a plain function pointer and so cannot capture; the query travels
// through the data argument.
unsigned long find_node(const char *name)
{
	struct q {
		const char *name;
		unsigned long found;
	} query = {name, 0};
	fdt_boot_walk_nodes(
		[](unsigned long node, const char *uname, int, void *d) {
			auto *qq = static_cast<q *>(d);
			if (std::strcmp(uname, qq->name) == 0) {
				qq->found = node;
				// Ends the walk, so a later node of the same name does not replace this one.
				return 1;
			}
			return 0;
		},
		&query);
	return query.found;
}

} // namespace

// The early scan's architecture callbacks, recorded for the checks.
extern "C" void dt_add_memory_region(u64 base, u64 size) { regions.push_back({base, size}); }
u64 boot_alloc_size; // the last block the boot expansion asked for
extern "C" void *dt_boot_alloc(u64 size, u64 align)
{
	boot_alloc_size = size;
	// aligned_alloc is given a multiple of the alignment: 100 bytes aligned to 16 become 112.
	// boot_alloc_size keeps the size as it was asked for.
	return aligned_alloc(align, (size + align - 1) / align * align);
}
extern "C" void dt_initrd_range_set(unsigned long s, unsigned long e)
{
	initrd_s = s;
	initrd_e = e;
	initrd_calls++;
}

TEST(fdt_walk, visits_nodes_in_order_with_depths)
{
	// A node comes before its children and these before its next sibling: the root, a, b, c@1 at
	// depths 0, 1, 2, 1.
	booted b("/dts-v1/; / { a { b { }; }; c@1 { }; };");
	std::vector<seen_node> seen;
	EXPECT_EQ(fdt_boot_walk_nodes(record, &seen), 0);
	ASSERT_EQ(seen.size(), 4u);
	EXPECT_EQ(seen[0].uname, "");
	EXPECT_EQ(seen[0].depth, 0);
	EXPECT_EQ(seen[1].uname, "a");
	EXPECT_EQ(seen[2].uname, "b");
	EXPECT_EQ(seen[2].depth, 2);
	EXPECT_EQ(seen[3].uname, "c@1");
	EXPECT_EQ(seen[3].depth, 1);
}

// The boot blob's walks after its first whole one replay what it holds:
// the same positions, names and depths, in order, as a walk reading the
// blob, however the first walks ended; a new blob is read afresh, and a
// tree too big to be kept is read each time.
TEST(fdt_walk, later_walks_see_what_the_blob_holds)
{
	struct at_node {
		unsigned long node;
		std::string uname;
		int depth;
		bool operator==(const at_node &o) const { return node == o.node && uname == o.uname && depth == o.depth; }
	};
	struct run {
		std::vector<at_node> seen;
		size_t stop_at; // the callback returns 7 at this node
	};
	auto cb = [](unsigned long node, const char *uname, int depth, void *d) {
		auto *r = static_cast<run *>(d);
		r->seen.push_back({node, uname, depth});
		// The node is stored before the count is compared, so a stop_at of 0 never matches and the
		// walk runs to its end.
		return r->seen.size() == r->stop_at ? 7 : 0;
	};
	std::string big = "/dts-v1/; / { ";
	// Two nodes a turn and the root make 281, for the case of a tree too big to be kept.
	for (int i = 0; i < 140; i++)
		big += "n" + std::to_string(i) + " { p = <1>; q { }; }; ";
	big += "};";
	for (const std::string &src : {std::string("/dts-v1/; / { a { b { x = <1>; }; }; x-y { }; c@1 { y; }; };"), big}) {
		booted b(src);
		run whole{{}, 0};
		// The reference: this walk is handed the blob itself and does not go through the boot walk
		// under test.
		ASSERT_EQ(fdt_walk_nodes(b.blob.data(), cb, &whole), 0);
		ASSERT_GT(whole.seen.size(), 3u);
		// The first boot walk is cut at the second node. What it leaves behind must not shorten
		// the whole walks that follow.
		run cut{{}, 2};
		EXPECT_EQ(fdt_boot_walk_nodes(cb, &cut), 7);
		EXPECT_EQ(cut.seen.size(), 2u);
		// The first turn is the first whole boot walk; the other two can replay what it kept.
		for (int i = 0; i < 3; i++) {
			run again{{}, 0};
			EXPECT_EQ(fdt_boot_walk_nodes(cb, &again), 0) << src;
			EXPECT_TRUE(again.seen == whole.seen) << src << " walk " << i;
		}
		// A callback can also stop a later walk, and its value is still returned.
		run stop{{}, 3};
		EXPECT_EQ(fdt_boot_walk_nodes(cb, &stop), 7);
		EXPECT_TRUE(std::vector<at_node>(whole.seen.begin(), whole.seen.begin() + 3) == stop.seen);
	}
	booted other("/dts-v1/; / { z { }; };");
	run after{{}, 0};
	EXPECT_EQ(fdt_boot_walk_nodes(cb, &after), 0);
	ASSERT_EQ(after.seen.size(), 2u);
	EXPECT_EQ(after.seen[1].uname, "z");
	// A position kept from an earlier blob would lie outside this one, even if the names happened
	// to agree.
	auto base = (unsigned long)other.blob.data();
	EXPECT_TRUE(after.seen[1].node > base && after.seen[1].node < base + other.blob.size());
}

TEST(fdt_walk, invalid_tag_stops_with_message)
{
	// The root and "a" are read before the bad tag is met, so the error comes from the middle of a
	// walk.
	booted b("/dts-v1/; / { a { x = <1>; }; };");
	// Overwrite the property tag inside "a" with tag 5.
	uint32_t off = __builtin_bswap32(*(uint32_t *)&b.blob[8]);
	// The word at byte 8 of the header is the offset of the structure block. Tags lie on 4-byte
	// steps and are big-endian, hence the swaps on reading and writing.
	for (uint32_t o = off; o + 4 <= b.blob.size(); o += 4)
		if (__builtin_bswap32(*(uint32_t *)&b.blob[o]) == FDT_PROP) {
			*(uint32_t *)&b.blob[o] = __builtin_bswap32(5);
			break;
		}
	printk_capture cap;
	std::vector<seen_node> seen;
	EXPECT_EQ(fdt_boot_walk_nodes(record, &seen), -EINVAL);
	EXPECT_TRUE(cap.has("Invalid tag 5 in flat device tree!")) << cap.text;
}

TEST(fdt_props, lookup_and_compatible_scores)
{
	booted b(R"(/dts-v1/; / { n { compatible = "a", "Vendor,B"; v = <1 2>; e; }; };)");
	unsigned long n = find_node("n");
	ASSERT_NE(n, 0u);
	unsigned long len = 0;
	const void *v = fdt_boot_get_prop(n, "v", &len);
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(len, 8u);
	// A property without a value still gives a non-null pointer, with length 0; null means that
	// the property is absent.
	EXPECT_NE(fdt_boot_get_prop(n, "e", &len), nullptr);
	EXPECT_EQ(len, 0u);
	EXPECT_EQ(fdt_boot_get_prop(n, "V", nullptr), nullptr) << "names are exact";
	// The score is the place in the compatible list, counted from 1, and case is ignored:
	// "vendor,b" matches the second string and gives 2.
	EXPECT_EQ(fdt_boot_node_is_compatible(n, "vendor,b"), 2);
	EXPECT_EQ(fdt_boot_node_is_compatible(n, "A"), 1);
	EXPECT_EQ(fdt_boot_node_is_compatible(n, "vendor"), 0) << "a prefix is not a match";
	const char *const both[] = {"vendor,b", "a", nullptr};
	// The names score 2 and 1 on this node; the result is the lower score, whatever the order of
	// the names asked for.
	EXPECT_EQ(fdt_boot_node_match(n, both), 1);
	const char *const none[] = {"x", nullptr};
	EXPECT_EQ(fdt_boot_node_match(n, none), 0);
	EXPECT_EQ(fdt_is_compatible(b.blob.data(), n, "a"), 1);
	EXPECT_NE(fdt_boot_root_node(), 0u);
}

TEST(fdt_scan, root_cells_default_to_one)
{
	booted b("/dts-v1/; / { memory@0 { reg = <0x1000 0x2000>; }; };");
	// Set to a wrong value first, so that the 1s below must have been written by the scan and not
	// left from before.
	fdt_boot_root_addr_cells = fdt_boot_root_size_cells = 7;
	// Has to run before the memory scan, which splits "reg" by these counts: one cell each makes
	// <0x1000 0x2000> a base and a size.
	fdt_boot_walk_nodes(fdt_boot_scan_root_cells, nullptr);
	EXPECT_EQ(fdt_boot_root_addr_cells, 1u);
	EXPECT_EQ(fdt_boot_root_size_cells, 1u);
	// Without device_type only a depth-1 "memory@0" counts.
	fdt_boot_walk_nodes(fdt_boot_scan_memory, nullptr);
	ASSERT_EQ(regions.size(), 1u);
	EXPECT_EQ(regions[0], std::make_pair(uint64_t(0x1000), uint64_t(0x2000)));
}

TEST(fdt_scan, memory_ranges_in_one_and_two_cells)
{
	// Four cells make an entry: the first is base 0x1 0x0, that is 0x100000000, with size 0x1000;
	// the second is base 0x5000 with size 0.
	booted b(R"(/dts-v1/; / { #address-cells = <2>; #size-cells = <2>;
		m { device_type = "memory"; reg = <0x1 0x0 0x0 0x1000  0x0 0x5000 0x0 0x0>; };
		x { device_type = "cpu"; reg = <0 0 0 1>; }; };)");
	fdt_boot_walk_nodes(fdt_boot_scan_root_cells, nullptr);
	fdt_boot_walk_nodes(fdt_boot_scan_memory, nullptr);
	ASSERT_EQ(regions.size(), 1u) << "size 0 skipped, other types ignored";
	EXPECT_EQ(regions[0], std::make_pair(uint64_t(0x100000000), uint64_t(0x1000)));

	std::vector<uint8_t> one = dtb_from_fixture("memory-1cell.dts");
	ASSERT_EQ(fdt_boot_set_blob(one.data(), one.size()), 0);
	regions.clear();
	// The root cells are scanned again for the new blob; the two-cell counts of the first would
	// split its "reg" wrongly.
	fdt_boot_walk_nodes(fdt_boot_scan_root_cells, nullptr);
	fdt_boot_walk_nodes(fdt_boot_scan_memory, nullptr);
	ASSERT_EQ(regions.size(), 2u);
	EXPECT_EQ(regions[0], std::make_pair(uint64_t(0), uint64_t(0x8000000)));
	EXPECT_EQ(regions[1], std::make_pair(uint64_t(0x20000000), uint64_t(0x4000000))) << "usable-memory wins";
}

TEST(fdt_scan, chosen_bootargs_and_initrd)
{
	// Longer than the command line buffer, so the text has to be cut: 511 characters and the NUL
	// fill 512 bytes.
	std::string args(600, 'x');
	booted b(R"(/dts-v1/; / { chosen { bootargs = ")" + args +
		 R"("; orvane,initrd-start = <0 0x1000000>; orvane,initrd-end = <0x1200000>; }; };)");
	// The 8 extra bytes are a guard filled with '#'; the one at index 512 is the first that an
	// overrun would change.
	char cmdline[COMMAND_LINE_SIZE + 8];
	memset(cmdline, '#', sizeof(cmdline));
	EXPECT_EQ(fdt_boot_walk_nodes(fdt_boot_scan_chosen, cmdline), 1);
	EXPECT_EQ(strlen(cmdline), 511u);
	EXPECT_EQ(cmdline[512], '#') << "nothing written past the buffer";
	EXPECT_EQ(initrd_calls, 1);
	EXPECT_EQ(initrd_s, 0x1000000u) << "last cell";
	EXPECT_EQ(initrd_e, 0x1200000u);

	// The constructor has set initrd_calls back to 0, so the count below belongs to this blob
	// alone.
	booted b2(R"(/dts-v1/; / { chosen { orvane,initrd-start = <0x1000000>; }; };)");
	EXPECT_EQ(fdt_boot_walk_nodes(fdt_boot_scan_chosen, cmdline), 1);
	EXPECT_EQ(initrd_calls, 0) << "both ends are needed";
}

TEST(fdt_scan, old_version_full_paths_align_values_to_8)
{
	// A version-3-style structure: names are full paths, 8-byte values at
	// 8-byte offsets. Built by hand, dtc no longer writes it.
	std::vector<uint8_t> b(40, 0);
	auto put = [&](uint32_t v) {
		for (int i = 3; i >= 0; i--)
			b.push_back(uint8_t(v >> (8 * i)));
	};
	auto put_name = [&](const char *s) {
		for (; *s; s++)
			b.push_back(uint8_t(*s));
		b.push_back(0);
		while (b.size() % 4)
			b.push_back(0);
	};
	// The 16 zero bytes from 40 to 56 are the entry that ends the reservation map, and 56 keeps
	// the structure block on an 8-byte boundary.
	b.resize(56, 0); // header and an empty reservation map at 40
	uint32_t s_off = b.size();
	put(FDT_BEGIN_NODE); put_name("/");
	put(FDT_BEGIN_NODE); put_name("/memory@0");
	// The length of the value, 8 bytes, then the offset of its name, 0, since "reg" is the only
	// string.
	put(FDT_PROP); put(8); put(0);
	// The property's name offset ends at byte 92, so the value moves on to 96. A reader that
	// aligned only to 4 would take the padding for the base address.
	while (b.size() % 8)
		b.push_back(0);
	put(0x1000); put(0x2000);
	put(FDT_END_NODE); put(FDT_END_NODE); put(FDT_END);
	uint32_t str_off = b.size();
	for (const char c : std::string("reg")) b.push_back(c);
	b.push_back(0);
	// Writes one big-endian header word by its index; the sizes and offsets are known only now
	// that the blocks are built.
	auto set = [&](int idx, uint32_t v) { for (int i = 0; i < 4; i++) b[4 * idx + i] = uint8_t(v >> (24 - 8 * i)); };
	set(0, FDT_MAGIC); set(1, b.size()); set(2, s_off); set(3, str_off); set(4, 40); set(5, 3); set(6, 2);
	set(8, 4);
	ASSERT_EQ(fdt_boot_set_blob(b.data(), b.size()), 0);
	regions.clear();
	// These globals keep what the last scan left in them, and no root cells scan is run here.
	fdt_boot_root_addr_cells = fdt_boot_root_size_cells = 1;
	std::vector<seen_node> seen;
	EXPECT_EQ(fdt_boot_walk_nodes(record, &seen), 0);
	ASSERT_EQ(seen.size(), 2u);
	// The blob holds the full path "/memory@0"; the callback is given only its last part, which
	// the memory scan needs in order to know the node.
	EXPECT_EQ(seen[1].uname, "memory@0");
	fdt_boot_walk_nodes(fdt_boot_scan_memory, nullptr);
	ASSERT_EQ(regions.size(), 1u);
	EXPECT_EQ(regions[0], std::make_pair(uint64_t(0x1000), uint64_t(0x2000)));
}

TEST(fdt_header, damaged_blobs_are_refused_with_a_message)
{
	std::vector<uint8_t> good = dtb_from_source("/dts-v1/; / { a { x = <1>; }; };");
	auto set = [](std::vector<uint8_t> &b, int idx, uint32_t v) {
		for (int i = 0; i < 4; i++)
			b[4 * idx + i] = uint8_t(v >> (24 - 8 * i));
	};
	struct bad_case {
		const char *what;
		int field;
		uint32_t value;
		const char *message;
	};
	uint32_t size = good.size();
	// Each case overwrites one header word, named by its index. The limits are close: size + 4
	// claims one word more than the buffer has, and a reservation map at size - 8 has no room for
	// its 16-byte end entry.
	const bad_case cases[] = {
		{"magic", 0, 0xfeedd00d, "Invalid device tree blob header"},
		{"version too new to read", 6, 18, "Unsupported device tree blob version"},
		{"version 0", 5, 0, "Unsupported device tree blob version"},
		{"total size past the buffer", 1, size + 4, "only"},
		{"structure outside", 2, size + 16, "structure block lies outside"},
		{"structure size past the end", 9, size, "structure block lies outside"},
		{"strings outside", 3, size, "strings block lies outside"},
		{"reservation map outside", 4, size - 8, "reservation map lies outside"},
	};
	for (const auto &c : cases) {
		// A fresh copy, so that each blob has a single fault.
		std::vector<uint8_t> b = good;
		set(b, c.field, c.value);
		printk_capture cap;
		EXPECT_EQ(fdt_boot_set_blob(b.data(), b.size()), -EINVAL) << c.what;
		EXPECT_TRUE(cap.has(c.message)) << c.what << ": " << cap.text;
		// A refusal also drops the boot blob, so the walk below cannot fall back on an earlier
		// one. It is given a null vector, which record would write through if a single node were
		// visited.
		EXPECT_EQ(fdt_boot_blob, nullptr);
		EXPECT_EQ(fdt_boot_walk_nodes(record, nullptr), -EINVAL) << c.what;
	}
}

TEST(fdt_header, unterminated_names_and_short_structure_are_caught)
{
	std::vector<uint8_t> b = dtb_from_source("/dts-v1/; / { abcdefg { }; };");
	// The root's tag and padded empty name take 8 bytes and the next tag 4, so the name starts 12
	// bytes into the block. A claimed size of 15 leaves "abc" with no NUL.
	uint32_t s_off = __builtin_bswap32(*(uint32_t *)&b[8]);
	// Cut the structure block inside the node name "abcdefg".
	uint32_t name = s_off + 8 + 4;
	*(uint32_t *)&b[36] = __builtin_bswap32(name + 3 - s_off);
	// The shorter size still lies inside the blob, so the header check accepts it and the walk has
	// to find the damage.
	ASSERT_EQ(fdt_boot_set_blob(b.data(), b.size()), 0);
	printk_capture cap;
	std::vector<seen_node> seen;
	EXPECT_EQ(fdt_boot_walk_nodes(record, &seen), -EINVAL);
	EXPECT_TRUE(cap.has("ends early")) << cap.text;
	EXPECT_EQ(seen.size(), 1u) << "the root was seen, not the cut node";
}

// A strings block whose last name runs to its end without a NUL: that
// name is refused with the warning, names that end before it still match.
TEST(fdt_header, a_name_running_off_the_strings_block_is_refused)
{
	std::vector<uint8_t> b = dtb_from_source(R"(/dts-v1/; / { n { first = <1>; last = <2>; }; };)");
	uint32_t str_size = __builtin_bswap32(*(uint32_t *)&b[32]);
	// Checks that the strings block really ends in a NUL; otherwise the shorter size would cut off
	// a letter and not the terminator.
	ASSERT_EQ(b[__builtin_bswap32(*(uint32_t *)&b[12]) + str_size - 1], 0);
	*(uint32_t *)&b[32] = __builtin_bswap32(str_size - 1); // drop the final NUL
	ASSERT_EQ(fdt_boot_set_blob(b.data(), b.size()), 0);
	unsigned long n = find_node("n");
	ASSERT_NE(n, 0u);
	// "first" is found before the lookup comes to "last". The search for "none" has to pass the
	// broken name, so it warns as well.
	struct {
		const char *name;
		bool found;
		bool warned;
	} cases[] = {{"first", true, false}, {"last", false, true}, {"none", false, true}};
	for (const auto &c : cases) {
		printk_capture cap;
		EXPECT_EQ(fdt_boot_get_prop(n, c.name, nullptr) != nullptr, c.found) << c.name;
		EXPECT_EQ(cap.has("Can't find property index name"), c.warned) << c.name << cap.text;
	}
}

// Every prefix and every single-byte change of a good blob: the readers
// may refuse it but must never read outside it (ASan watches the buffer).
TEST(fdt_fuzz, truncated_and_corrupted_blobs_stay_in_bounds)
{
	std::vector<uint8_t> good = dtb_from_fixture("board-2cell.dts");
	char cmdline[COMMAND_LINE_SIZE];
	// The results are ignored, since a damaged blob may give any answer; only the reads matter. A
	// refused blob has nothing to walk.
	auto exercise = [&](const uint8_t *p, size_t n) {
		if (fdt_boot_set_blob(p, n) != 0)
			return;
		// Comes before the memory scan, so that damaged cell counts are also used to split "reg".
		fdt_boot_walk_nodes(fdt_boot_scan_root_cells, nullptr);
		fdt_boot_walk_nodes(fdt_boot_scan_memory, nullptr);
		fdt_boot_walk_nodes(fdt_boot_scan_chosen, cmdline);
		fdt_boot_walk_paths(
			[](const fdt_node_path *path, void *) {
				u64 a, s;
				fdt_path_translate_reg(path, &a, &s);
				fdt_boot_node_is_compatible(path->node[path->depth], "ns16550");
				char name[64];
				fdt_path_full_name(path, name, sizeof(name));
				return 0;
			},
			nullptr);
		fdt_boot_root_node();
	};
	printk_capture quiet;
	for (size_t n = 0; n <= good.size(); n++) {
		// A vector of exactly n bytes, so that a read just past the prefix leaves the allocation
		// and is reported.
		std::vector<uint8_t> cut(good.begin(), good.begin() + n);
		exercise(cut.data(), cut.size());
		// The total size is the word at byte 4, which needs 8 bytes to be present. With the size
		// put right, the blob passes that check and the cut is met further in.
		if (n >= 8) {
			// The same prefix claiming to be whole.
			std::vector<uint8_t> c2 = cut;
			*(uint32_t *)&c2[4] = __builtin_bswap32(n);
			exercise(c2.data(), c2.size());
		}
	}
	for (size_t i = 0; i < good.size(); i++) {
		// All bits set, the lowest bit flipped and zero: a huge number, a near miss and an early
		// end of a string or a count.
		for (uint8_t v : {uint8_t(0xff), uint8_t(good[i] ^ 0x01), uint8_t(0x00)}) {
			std::vector<uint8_t> b = good;
			b[i] = v;
			exercise(b.data(), b.size());
		}
	}
	// Drops the ranges that the damaged blobs reported.
	regions.clear();
	SUCCEED();
}

// The boot tree's expansion takes its block's size from the walks' index
// where the index has it: the same size, and the same tree, as its own
// sizing pass gives; a tree that pass refuses is still refused.
TEST(fdt_expand, sized_by_the_index_as_by_its_own_pass)
{
	// 70 levels below the root, the tree that the expansion has to refuse.
	std::string deep = "/dts-v1/; / { ";
	for (int i = 0; i < 70; i++)
		deep += "d { ";
	for (int i = 0; i < 70; i++)
		deep += "}; ";
	deep += "};";
	const std::string trees[] = {
		"/dts-v1/; / { };",
		"/dts-v1/; / { a { b@1 { x = <1>; }; }; c@2,3 { reg = <1 2>; name = \"c\"; }; }; ",
		"/dts-v1/; / { #size-cells = <1>; s@f0 { t { u@1 { v { }; }; }; long-node-name@fffff000 { y; }; }; ew@1 { }; };",
		"/dts-v1/; / { p { q = \"name\"; nam = <0>; names = <1>; }; };",
		deep,
	};
	printk_capture cap;
	for (const std::string &src : trees) {
		booted b(src);
		// Setting the blob again makes it a new one, read afresh, so the walked flag alone decides
		// whether there is an index to take the size from.
		auto expand = [&](bool walked, std::vector<std::string> *names) {
			EXPECT_EQ(fdt_boot_set_blob(b.blob.data(), b.blob.size()), 0);
			if (walked)
				EXPECT_EQ(fdt_boot_walk_nodes([](unsigned long, const char *, int, void *) { return 0; }, nullptr), 0);
			// Both are reset so that a refused expansion shows no size or nodes left from the run
			// before.
			boot_alloc_size = 0;
			allnodes = nullptr;
			fdt_boot_unflatten_all();
			for (of_node *np = allnodes; np; np = np->allnext)
				names->push_back(std::string(np->full_name) + " " + np->name);
			// All the records lie in one block, so this frees the whole tree. After a refusal the
			// pointer is null and free does nothing.
			free(allnodes); // the block's first record
			return boot_alloc_size;
		};
		std::vector<std::string> own, indexed;
		u64 own_size = expand(false, &own);
		u64 indexed_size = expand(true, &indexed);
		EXPECT_EQ(indexed_size, own_size) << src;
		EXPECT_EQ(indexed, own) << src;
		// Two empty lists would also compare equal, so this makes sure that only the deep tree
		// gives no nodes.
		EXPECT_EQ(own.empty(), src == deep) << src;
	}
	EXPECT_TRUE(cap.has("Device tree nested too deeply")) << cap.text;
	// The last block is already freed, so its address must not stay in the global list head.
	allnodes = nullptr;
}
