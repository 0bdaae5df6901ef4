// The expanded tree: unflattening, lookups, matching, typed readers,
// phandle lists and run-time changes.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "ktypes.h"
#include "dt_blob.h"
#undef __always_inline // the C library's; the kernel headers define their own
#include <orvane/of.h>
#include <orvane/of_fdt.h>
#include <orvane/errno.h>
#include <orvane/slab.h>

namespace {

// The cases below lean on the quirks in this tree. "gpios" is six cells: phandle 0x11 with two
// arguments, a zero cell, then 0x12 with one. "bad" is two bytes without a terminator, no node
// gives #address-cells, and the compatible strings of serial@1 mix upper and lower case.
const char *const tree = R"(/dts-v1/;
/ {
	model = "test";
	cpus { cpu@0 { device_type = "cpu"; }; };
	memory@0 { device_type = "memory"; reg = <0 0x1000>; };
	serial@1 { device_type = "serial"; compatible = "Vendor,UART16", "NS16550"; status = "okay"; };
	serial@2 { device_type = "serial"; compatible = "ns16550"; status = "disabled"; };
	serial@3 { device_type = "serial"; status = "ok"; };
	ctrl-a { #gpio-cells = <2>; phandle = <0x11>; };
	ctrl-b { #gpio-cells = <1>; phandle = <0x12>; };
	both { orvane,phandle = <0x10>; ibm,phandle = <0x20>; };
	user { gpios = <0x11 1 2 0 0x12 3>; three = <1 2>; bad = [61 62]; nocomma = "chip"; i2cdev = "dallas,ds1338", "x"; };
};)";

// An expanded tree, installed as the global one while it lives.
struct expanded {
	// A destructor body runs before the members go, so the tree is freed while the blob it was
	// made from still exists.
	std::vector<uint8_t> blob;
	of_node *head = nullptr;
	// EXPECT is used because a fatal ASSERT returns from the function, which a constructor cannot
	// do.
	explicit expanded(const char *dts) : blob(dtb_from_source(dts))
	{
		EXPECT_EQ(of_fdt_unflatten_tree(blob.data(), &head), 0);
		// Look-ups start from this global, so only one such object may live at a time; a second
		// would replace the first one's tree.
		allnodes = head;
	}
	~expanded()
	{
		// Cleared before the block is freed, so the global never points at released nodes.
		allnodes = nullptr;
		kfree(head); // one block holds the whole tree
	}
	of_node *path(const char *p)
	{
		// The look-up takes a reference that the tests mostly keep. That does not leak, because
		// the block is freed whatever the counts say.
		of_node *np = of_find_node_by_path(p);
		EXPECT_NE(np, nullptr) << p;
		return np;
	}
};

} // namespace

TEST(of_unflatten, builds_names_paths_and_links)
{
	expanded t(tree);
	of_node *cpus = t.path("/cpus");
	// The path is written in another case on purpose: the look-up by path ignores case.
	of_node *cpu = t.path("/CPUS/cpu@0");
	of_node *mem = t.path("/memory@0");
	EXPECT_STREQ(cpus->full_name, "/cpus");
	EXPECT_STREQ(cpus->name, "cpus");
	EXPECT_STREQ(cpus->type, "<NULL>");
	EXPECT_STREQ(cpu->full_name, "/cpus/cpu@0");
	EXPECT_STREQ(mem->name, "memory") << "made from the unit name";
	EXPECT_STREQ(mem->type, "memory");
	EXPECT_EQ(cpu->parent, cpus);
	EXPECT_EQ(cpus->child, cpu);
	EXPECT_EQ(cpus->sibling, mem);
	EXPECT_STREQ(t.head->full_name, "/");
	EXPECT_EQ(t.head->allnext, cpus) << "depth-first order";
	EXPECT_EQ(t.path("/both")->phandle, 0x20u) << "ibm,phandle wins";
	EXPECT_EQ(of_find_node_by_phandle(0x20), t.path("/both"));
	EXPECT_EQ(of_find_node_by_phandle(0x11), t.path("/ctrl-a"));
	// With no #address-cells on the node's ancestors the reader falls back to 1, not 0.
	EXPECT_EQ(of_n_addr_cells(mem), 1) << "none given anywhere";
	EXPECT_EQ(of_n_size_cells(cpu), 1);
}

// A node's type comes from its "device_type" wherever it stands among its
// properties, when it is a C string ("<NULL>" otherwise), and its name
// from its unit name (the device-tree compiler drops "name" properties).
TEST(of_unflatten, types_from_the_property_and_names_from_the_unit_name)
{
	expanded t(R"(/dts-v1/; / {
		a@1 { x = <1>; y = "s"; device_type = "late"; z = <2>; };
		b@2 { device_type = [61 62]; };
		c@3 { device_type = ""; };
		d { };
	};)");
	// The bytes 61 62 are "ab" without a terminator, so b@2 gets "<NULL>". An empty string is
	// still one terminator byte, so c@3 gets "" and not "<NULL>".
	struct {
		const char *path, *name, *type;
	} cases[] = {
		{"/a@1", "a", "late"},
		{"/b@2", "b", "<NULL>"},
		{"/c@3", "c", ""},
		{"/d", "d", "<NULL>"},
	};
	for (const auto &c : cases) {
		of_node *np = t.path(c.path);
		ASSERT_NE(np, nullptr);
		EXPECT_STREQ(np->name, c.name) << c.path;
		EXPECT_STREQ(np->type, c.type) << c.path;
	}
}

TEST(of_unflatten, refuses_a_bad_blob)
{
	std::vector<uint8_t> blob = dtb_from_source(tree);
	// The first byte belongs to the header's magic number, so clearing it makes the blob
	// unrecognisable while the rest stays intact.
	blob[0] = 0;
	printk_capture cap;
	of_node *head = nullptr;
	EXPECT_EQ(of_fdt_unflatten_tree(blob.data(), &head), -EINVAL);
	// A refused blob must leave the caller's pointer as it was.
	EXPECT_EQ(head, nullptr);
	EXPECT_TRUE(cap.has("Invalid device tree blob header\n")) << cap.text;
}

TEST(of_unflatten, damaged_structures_stay_in_bounds)
{
	std::vector<uint8_t> good = dtb_from_source(tree);
	printk_capture quiet;
	// The header's ten 32-bit words fill bytes 0 to 39 and are left alone, so the damage lands in
	// what follows them.
	for (size_t i = 40; i < good.size(); i++) {
		// Flipping the two low bits turns one structure tag into another: 1 (node begins) becomes
		// 2 (node ends), and 3 (property) becomes 0, which is no tag.
		for (uint8_t v : {uint8_t(0xff), uint8_t(good[i] ^ 0x03), uint8_t(0)}) {
			std::vector<uint8_t> b = good;
			b[i] = v;
			of_node *head = nullptr;
			// Either result is accepted, since some damage still leaves a readable tree. Only a
			// successful call hands over a block to free.
			if (of_fdt_unflatten_tree(b.data(), &head) == 0)
				kfree(head);
		}
	}
	// Nothing is asserted about the trees: the test passes by getting here without a crash or a
	// memory checker's report.
	SUCCEED();
}

TEST(of_lookup, compatible_matching_and_availability)
{
	expanded t(tree);
	of_node *s1 = t.path("/serial@1"), *s2 = t.path("/serial@2"), *s3 = t.path("/serial@3");
	EXPECT_TRUE(of_device_is_compatible(s1, "vendor,uart16"));
	EXPECT_TRUE(of_device_is_compatible(s1, "ns16550"));
	EXPECT_FALSE(of_device_is_compatible(s1, "ns1655")) << "no prefixes";
	EXPECT_FALSE(of_device_is_compatible(s1, "ns16550a")) << "nor longer names";
	EXPECT_FALSE(of_device_is_compatible(s1, "vendor,uart16ns16550")) << "strings do not run together";
	EXPECT_TRUE(of_device_is_available(s1));
	EXPECT_FALSE(of_device_is_available(s2));
	// "ok" counts as available just as "okay" does, and so does a node with no status at all, as
	// the next line shows.
	EXPECT_TRUE(of_device_is_available(s3));
	EXPECT_TRUE(of_device_is_available(t.path("/cpus")));
	const of_match_entry by_compat[] = {{"", "", "ns16550", nullptr}, {}};
	// Both entries fit the compatible string of serial@1, but the first has the type in another
	// case, so the second must be chosen. serial@3 has the type but no compatible list, so it
	// matches neither.
	const of_match_entry typed[] = {{"", "Serial", "ns16550", nullptr}, {"", "serial", "ns16550", (void *)1}, {}};
	EXPECT_EQ(of_match_node(by_compat, s2), &by_compat[0]);
	EXPECT_EQ(of_match_node(typed, s1), &typed[1]) << "types match exactly";
	EXPECT_EQ(of_match_node(typed, s3), nullptr);
	// Unlike the match table, this search ignores case in the type. Passing the last result back
	// as the start continues behind it, until null ends the walk.
	of_node *found = of_find_compatible_node(nullptr, "SERIAL", "ns16550");
	EXPECT_EQ(found, s1);
	found = of_find_compatible_node(found, nullptr, "ns16550");
	EXPECT_EQ(found, s2);
	EXPECT_EQ(of_find_compatible_node(found, nullptr, "ns16550"), nullptr);
	// The root has a model but no compatible list, so no name can fit the machine.
	EXPECT_EQ(of_machine_is_compatible("anything"), 0);
}

// A match table is checked against each of the node's strings whole: no
// prefixes, no longer names, no strings run together, case ignored, and the
// first entry that fits wins. The long list holds more strings than the
// matcher cuts up at once.
TEST(of_lookup, match_tables_compare_whole_strings)
{
	expanded t(R"(/dts-v1/;
/ {
	short { compatible = "fsl,mpc8544-immr", "", "Simple-Bus"; };
	long { compatible = "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "fsl,last"; };
};)");
	of_node *sh = t.path("/short"), *lg = t.path("/long");
	struct {
		const char *compat;
		bool in_short, in_long;
	} cases[] = {
		{"simple-bus", true, false},
		{"SIMPLE-BUS", true, false},
		{"fsl,mpc8544-immr", true, false},
		{"fsl,mpc8544", false, false},
		{"fsl,mpc8544-immrx", false, false},
		{"fsl,mpc8545-immr", false, false},
		{"simple-buS", true, false},
		{"immr", false, false},
		{"fsl,mpc8544-immrsimple-bus", false, false},
		{"a8", false, true},
		{"fsl,last", false, true},
		{"fsl,las", false, false},
		{"a9", false, false},
	};
	// The entry's bytes behind its name are zero in a table written out,
	// anything in one filled at run time: neither may change the answer.
	for (char tail : {'\0', 'x'})
		for (const auto &c : cases) {
			of_match_entry table[] = {{"", "", "", nullptr}, {}};
			// Fills the field first, then copies the name with its terminator over the front. With
			// tail 'x' the name "a8" is stored as a, 8, zero, x, x and so on, and a comparison
			// reading past the zero would go wrong.
			memset(table[0].compatible, tail, sizeof(table[0].compatible) - 1);
			memcpy(table[0].compatible, c.compat, strlen(c.compat) + 1);
			EXPECT_EQ(of_match_node(table, sh) != nullptr, c.in_short) << c.compat << " tail " << (int)tail;
			EXPECT_EQ(of_match_node(table, lg) != nullptr, c.in_long) << c.compat << " tail " << (int)tail;
		}
	// The node lists "fsl,mpc8544-immr" before "Simple-Bus", so a matcher going by the node's
	// order would return the third entry.
	const of_match_entry order[] = {{"", "", "nope", nullptr},
					{"", "", "simple-bus", (void *)1},
					{"", "", "fsl,mpc8544-immr", (void *)2},
					{}};
	EXPECT_EQ(of_match_node(order, sh), &order[1]) << "table order, not the node's";
	// "fsl,last" is the ninth string of the list, so the match must reach the strings beyond the
	// first batch.
	const of_match_entry tail[] = {{"", "", "a0", nullptr}, {"", "", "fsl,last", (void *)1}, {}};
	EXPECT_EQ(of_match_node(tail, lg), &tail[1]);
}

// A node keeps its "compatible" list cut into strings from the first
// match on: a list replaced, retired or put back, or one too long to keep
// cut, is still answered from what the node holds now. The empty name is
// found exactly where the list holds an empty string.
TEST(of_lookup, matches_follow_a_changed_compatible_list)
{
	expanded t(R"(/dts-v1/;
/ { dev { compatible = "old,one", "Old,Two"; }; };)");
	of_node *dev = t.path("/dev");
	const of_match_entry table[] = {{"", "", "new,one", (void *)1}, {"", "", "old,two", (void *)2}, {}};
	// Gives the number stored in the matching entry, 1 or 2, or 0 when nothing fits.
	auto matched = [&] {
		const of_match_entry *m = of_match_node(table, dev);
		return m ? (int)(uintptr_t)m->data : 0;
	};
	struct step {
		// The lists hold zero bytes inside, so strlen would stop early and the length has to be
		// given beside each one.
		const char *list; // null: retire the property
		int len;
		int match;
		const char *in, *out;
	};
	// A string longer than the node keeps cut.
	std::string lng = std::string(300, 'x') + std::string("\0new,one", 8);
	// The length counts the final terminator where the list has one: "old,one" and "Old,Two" make
	// 8 + 8 = 16. The last two lists end without it: eight one-letter strings and "New,one" make
	// 16 + 7 = 23, and the long one is 300 + 8 = 308. Their last string must match all the same.
	const step steps[] = {
		{"old,one\0Old,Two", 16, 2, "old,one", "new,one"},
		{"New,One\0", 8, 1, "new,one", "old,two"},
		{nullptr, 0, 0, nullptr, "new,one"},
		{"a\0\0old,two\0", 11, 2, "", "a,"},
		{"a\0b\0c\0d\0e\0f\0g\0h\0New,one", 23, 1, "h", "i"},
		{lng.data(), (int)lng.size(), 1, "new,one", ""},
	};
	// This match must come before the changes: it makes the node keep its cut list, so a stale
	// copy would show in the steps below.
	EXPECT_EQ(matched(), 2);
	EXPECT_TRUE(of_device_is_compatible(dev, "old,one"));
	std::vector<of_property *> made;
	of_property *cur = of_find_property(dev, "compatible", nullptr);
	for (const auto &st : steps) {
		SCOPED_TRACE(st.in ? st.in : "(retired)");
		if (st.list) {
			auto *pp = new of_property{const_cast<char *>("compatible"), st.len, const_cast<char *>(st.list),
						   nullptr};
			made.push_back(pp);
			// After the step that retires the property there is nothing to replace, so the next
			// list is appended.
			if (cur)
				EXPECT_EQ(of_node_replace_property(dev, pp, cur), 0);
			else
				EXPECT_EQ(of_node_append_property(dev, pp), 0);
			cur = pp;
		} else {
			EXPECT_EQ(of_node_retire_property(dev, cur), 0);
			cur = nullptr;
		}
		EXPECT_EQ(matched(), st.match);
		if (st.in)
			EXPECT_TRUE(of_device_is_compatible(dev, st.in));
		EXPECT_FALSE(of_device_is_compatible(dev, st.out));
		// dev is the only node with a compatible list, so a search of the whole tree must come
		// back empty too.
		EXPECT_EQ(of_find_compatible_node(nullptr, nullptr, st.out), nullptr);
	}
	// The tree's block holds the node: the list is retired first, then the
	// test's properties go.
	EXPECT_EQ(of_node_retire_property(dev, cur), 0);
	// Replaced and retired properties stay linked here, so the link is cut before they are
	// deleted.
	dev->deadprops = nullptr;
	for (of_property *pp : made)
		delete pp;
}

TEST(of_lookup, searches_move_references)
{
	expanded t(tree);
	of_node *s1 = of_find_node_by_name(nullptr, "serial");
	ASSERT_NE(s1, nullptr);
	EXPECT_STREQ(s1->full_name, "/serial@1");
	// Read after the first search, so it includes the reference that search took. The next search
	// must give back exactly that one.
	int before = atomic_read(&s1->refcount);
	of_node *s2 = of_find_node_by_name(s1, "serial");
	EXPECT_STREQ(s2->full_name, "/serial@2");
	EXPECT_EQ(atomic_read(&s1->refcount), before - 1) << "from's reference dropped";
	EXPECT_EQ(of_find_node_by_type(nullptr, "CPU"), t.path("/cpus/cpu@0"));
	EXPECT_EQ(of_find_node_with_property(nullptr, "#gpio-cells"), t.path("/ctrl-a"));
	EXPECT_EQ(of_find_node_by_phandle(0), t.head) << "the first node without one";
	of_node *cpus = t.path("/cpus");
	of_node *c = of_get_next_child(cpus, nullptr);
	EXPECT_STREQ(c->name, "cpu");
	EXPECT_EQ(of_get_next_child(cpus, c), nullptr);
	EXPECT_EQ(of_get_parent(c), cpus);
	int n = 0;
	// Each call takes the previous child as its starting point. serial@1 ("okay") and serial@3
	// ("ok") are counted, serial@2 ("disabled") is not.
	for (of_node *ch = of_get_next_available_child(t.head, nullptr); ch; ch = of_get_next_available_child(t.head, ch))
		n += strncmp(ch->name, "serial", 6) == 0;
	EXPECT_EQ(n, 2) << "the disabled port is skipped";
}

TEST(of_lookup, last_put_on_a_boot_node_is_refused)
{
	expanded t(tree);
	of_node *np = t.path("/cpus");
	// Forces the count to 1 so that the next put would be the last. A boot node is part of the
	// tree's single block and cannot be freed alone.
	atomic_set(&np->refcount, 1);
	printk_capture cap;
	of_node_put(np);
	EXPECT_TRUE(cap.has("ERROR: Bad of_node_put() on /cpus\n")) << cap.text;
	EXPECT_EQ(atomic_read(&np->refcount), 1);
	EXPECT_STREQ(np->name, "cpus");
}

TEST(of_props, typed_readers_and_modalias)
{
	expanded t(tree);
	of_node *u = t.path("/user");
	u32 cells[3] = {};
	EXPECT_EQ(of_property_read_u32_array(u, "three", cells, 2), 0);
	EXPECT_EQ(cells[1], 2u);
	// "three" holds two cells, 8 bytes, and three cells need 12. A value that is too short gives
	// another error than a missing property.
	EXPECT_EQ(of_property_read_u32_array(u, "three", cells, 3), -EOVERFLOW);
	EXPECT_EQ(of_property_read_u32_array(u, "none", cells, 1), -EINVAL);
	const char *s = nullptr;
	// The two bytes have no terminator within the property's length, so they are not handed out as
	// a string.
	EXPECT_EQ(of_property_read_string(u, "bad", &s), -EILSEQ);
	EXPECT_EQ(of_property_read_string(u, "nocomma", &s), 0);
	EXPECT_STREQ(s, "chip");
	char buf[32];
	EXPECT_EQ(of_modalias_node(u, "i2c:", buf, sizeof(buf)), -ENODEV) << "no compatible";
	// The length covers both strings with their terminators: 13 + 1 + 1 + 1 = 16. Only the first
	// string is used, and of it only the part behind the comma.
	of_property compat = {const_cast<char *>("compatible"), 16, const_cast<char *>("dallas,ds1338\0x"), nullptr};
	ASSERT_EQ(of_node_append_property(u, &compat), 0);
	EXPECT_EQ(of_modalias_node(u, "i2c:", buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "i2c:ds1338");
	// One byte has room for the terminator alone, which is a valid, empty result; with no room
	// even for that the call fails.
	EXPECT_EQ(of_modalias_node(u, "i2c:", buf, 1), 0);
	EXPECT_STREQ(buf, "");
	EXPECT_EQ(of_modalias_node(u, "i2c:", buf, 0), -EINVAL);
	of_property plain = {const_cast<char *>("compatible"), 5, const_cast<char *>("chip"), nullptr};
	EXPECT_EQ(of_node_replace_property(u, &plain, &compat), 0);
	// A null prefix adds nothing, and a name without a comma is taken whole.
	EXPECT_EQ(of_modalias_node(u, nullptr, buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "chip");
	EXPECT_EQ(u->deadprops, &compat) << "the old value stays reachable";
}

TEST(of_props, phandle_lists_with_arguments)
{
	expanded t(tree);
	of_node *u = t.path("/user"), *a = t.path("/ctrl-a"), *b = t.path("/ctrl-b");
	of_node *out = nullptr;
	const void *args = nullptr;
	// Entries differ in length: each is a phandle followed by as many cells as the target's
	// #gpio-cells says. Entry 0 takes cells 0 to 2, entry 1 is the zero in cell 3, and entry 2
	// takes cells 4 and 5.
	EXPECT_EQ(of_parse_phandles_with_args(u, "gpios", "#gpio-cells", 0, &out, &args), 0);
	EXPECT_EQ(out, a);
	// The arguments are returned as a pointer to the raw big-endian cells behind the phandle, so
	// they are swapped before comparing.
	EXPECT_EQ(__builtin_bswap32(((const u32 *)args)[1]), 2u);
	// A zero phandle is an empty entry: it keeps its index but has no target, which is told apart
	// from running off the end (-ENOENT).
	EXPECT_EQ(of_parse_phandles_with_args(u, "gpios", "#gpio-cells", 1, &out, &args), -EEXIST);
	EXPECT_EQ(of_parse_phandles_with_args(u, "gpios", "#gpio-cells", 2, &out, &args), 0);
	EXPECT_EQ(out, b);
	EXPECT_EQ(__builtin_bswap32(*(const u32 *)args), 3u);
	EXPECT_EQ(of_parse_phandles_with_args(u, "gpios", "#gpio-cells", 3, &out, &args), -ENOENT);
	EXPECT_EQ(of_parse_phandles_with_args(u, "nolist", "#gpio-cells", 0, &out, &args), -ENOENT);
	EXPECT_EQ(of_parse_phandles_with_args(u, "gpios", "#other-cells", 0, &out, &args), -EINVAL);
	// Here the index counts single cells, not entries with arguments, and 9 lies beyond the six
	// cells.
	EXPECT_EQ(of_parse_phandle(u, "gpios", 0), a);
	EXPECT_EQ(of_parse_phandle(u, "gpios", 9), nullptr);
}

TEST(of_change, append_retire_attach_detach)
{
	expanded t(tree);
	of_node *cpus = t.path("/cpus");
	// The source gives cpus no "name", but expansion added one, so this append collides and is
	// refused.
	of_property dup = {const_cast<char *>("name"), 4, const_cast<char *>("xyz"), nullptr};
	EXPECT_EQ(of_node_append_property(cpus, &dup), -1);
	EXPECT_EQ(of_find_property(cpus, "name", nullptr)->value != dup.value, true) << "list unchanged";
	of_property extra = {const_cast<char *>("extra"), 0, nullptr, nullptr};
	EXPECT_EQ(of_node_append_property(cpus, &extra), 0);
	// The property exists but has no value, which gives a different error from a missing one.
	EXPECT_EQ(of_property_read_string(cpus, "extra", nullptr), -ENODATA);
	EXPECT_EQ(of_node_retire_property(cpus, &extra), 0);
	EXPECT_EQ(of_find_property(cpus, "extra", nullptr), nullptr);
	EXPECT_EQ(of_node_retire_property(cpus, &extra), -ENODEV);

	of_node *dyn = (of_node *)calloc(1, sizeof(of_node));
	dyn->full_name = strdup("/cpus/dyn");
	dyn->name = "dyn";
	dyn->type = "<NULL>";
	dyn->parent = cpus;
	// This node is allocated on its own and flagged as dynamic, so unlike a boot node its last put
	// frees it.
	dyn->flags = OF_DYNAMIC;
	atomic_set(&dyn->refcount, 1);
	of_node_attach(dyn);
	// Attaching puts the node at the front of both its parent's children and the global list,
	// ahead of the root.
	EXPECT_EQ(cpus->child, dyn);
	EXPECT_EQ(allnodes, dyn);
	EXPECT_EQ(of_find_node_by_path("/cpus/dyn"), dyn);
	// Gives back the reference taken by the look-up above, leaving the one set at creation for the
	// final put.
	of_node_put(dyn);
	of_node_detach(dyn);
	EXPECT_EQ(of_find_node_by_path("/cpus/dyn"), nullptr);
	EXPECT_EQ(t.head, allnodes);
	of_node_put(dyn); // freed here; ASan checks it is freed exactly once
}

// Names that share their first letters, or are prefixes of one another,
// are told apart in the expanded tree and in the flat blob alike.
TEST(of_props, lookups_tell_apart_names_with_a_common_start)
{
	const char *const dts = R"(/dts-v1/;
/ {
	pic { interrupt-map = <1>; interrupts = <2>; interrupt-parent = <3>; #size-cells = <4>;
	      #address-cells = <5>; i = <6>; };
};)";
	expanded t(dts);
	of_node *pic = t.path("/pic");
	// Absent names matter as much as present ones: "interrupt" is a prefix of three properties
	// here, and "interruptsX" is one letter longer than a real name.
	struct {
		const char *name;
		u32 value; // 0: absent
	} cases[] = {
		{"interrupts", 2}, {"interrupt-parent", 3}, {"interrupt-map", 1}, {"#size-cells", 4},
		{"#address-cells", 5}, {"i", 6}, {"interrupt", 0}, {"interruptsX", 0}, {"#", 0}, {"", 0},
		{"Interrupts", 0},
	};
	unsigned long node = 0;
	// The walker takes a plain function pointer, so the lambda captures nothing and passes the
	// node's offset out through the data pointer. Returning 0 keeps the walk going.
	fdt_walk_nodes(
		t.blob.data(),
		[](unsigned long n, const char *uname, int, void *data) {
			if (!strcmp(uname, "pic"))
				*(unsigned long *)data = n;
			return 0;
		},
		&node);
	// Without a valid offset the flat look-ups below would start at the wrong place, so the test
	// stops here.
	ASSERT_NE(node, 0u);
	for (const auto &c : cases) {
		int len = -1;
		const void *v = of_get_property(pic, c.name, &len);
		unsigned long flat_len = 0;
		const void *fv = fdt_get_property(t.blob.data(), node, c.name, &flat_len);
		if (!c.value) {
			EXPECT_EQ(v, nullptr) << c.name;
			EXPECT_EQ(fv, nullptr) << c.name;
			continue;
		}
		ASSERT_NE(v, nullptr) << c.name;
		ASSERT_NE(fv, nullptr) << c.name;
		EXPECT_EQ(len, 4) << c.name;
		EXPECT_EQ(flat_len, 4u) << c.name;
		EXPECT_EQ(((const u8 *)v)[3], c.value) << c.name; // big-endian, below 256
		EXPECT_EQ(((const u8 *)fv)[3], c.value) << c.name;
	}
	EXPECT_STREQ(pic->name, "pic") << "a node without \"name\" is named from its unit";
}
