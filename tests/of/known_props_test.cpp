// The per-node table of the most asked-for property names: each entry is
// the property a look-up by name finds, after expansion (names sharing
// their first letters, empty values, duplicated names) and after every
// run-time change; and a node without a table is looked up by name.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "ktypes.h"
#include "dt_blob.h"
#undef __always_inline // the C library's; the kernel headers define their own
#include <orvane/of.h>
#include <orvane/slab.h>
#include "../../drivers/of/of_known.h"

namespace {

using namespace of_priv;

// Every listed name and its near misses: same first letters, one letter
// more or less, another case.
const char *const tree = R"(/dts-v1/;
/ {
	#address-cells = <1>;
	#size-cells = <1>;
	full {
		compatible = "a,b", "c";
		status = "okay";
		#address-cells = <2>;
		#size-cells = <0>;
		#interrupt-cells = <2>;
		reg = <1 2>;
		ranges;
		dma-ranges = <3>;
		assigned-addresses = <4>;
		interrupts = <5 6>;
		interrupt-parent = <7>;
		interrupt-controller;
		interrupt-map = <8>;
		interrupt-map-mask = <9>;
	};
	near {
		compatibles = "x"; statu = "x"; #address-cell = <1>; #sizecells = <1>; reg-names = "x"; rangesx;
		interrupt = <1>; interruptsx = <1>; interrupt-mapx = <1>; interrupt-map-maskx = <1>; Reg = <1>;
		interrupt-parents = <1>; interrupt-controllers; dma-range = <1>; name-x = "x"; phandles = <1>;
	};
	empty { };
};)";

struct expanded {
	std::vector<uint8_t> blob;
	of_node *head = nullptr;
	explicit expanded(std::vector<uint8_t> b) : blob(std::move(b))
	{
		EXPECT_EQ(of_fdt_unflatten_tree(blob.data(), &head), 0);
		allnodes = head;
	}
	~expanded()
	{
		allnodes = nullptr;
		kfree(head);
	}
	of_node *path(const char *p)
	{
		of_node *np = of_find_node_by_path(p);
		EXPECT_NE(np, nullptr) << p;
		return np;
	}
};

u32 be(const uint8_t *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

// The blob with each property named from renamed to the name to: a tree
// with a name twice in one node, which the source language refuses.
std::vector<uint8_t> renamed(std::vector<uint8_t> b, const char *from, const char *to)
{
	u32 sb = be(&b[8]), strs = be(&b[12]), to_off = ~0u;
	// The compiler may keep a name as the tail of a longer one.
	for (u32 o = strs; o < b.size() && to_off == ~0u; o++)
		if (!strcmp((const char *)&b[o], to))
			to_off = o - strs;
	EXPECT_NE(to_off, ~0u) << to;
	for (u32 o = sb;;) {
		u32 tag = be(&b[o]);
		o += 4;
		if (tag == 1) {
			o += ((u32)strlen((const char *)&b[o]) + 4) & ~3u;
		} else if (tag == 3) {
			u32 len = be(&b[o]), nameoff = be(&b[o + 4]);
			if (!strcmp((const char *)&b[strs + nameoff], from))
				for (int i = 0; i < 4; i++)
					b[o + 4 + i] = (uint8_t)(to_off >> (24 - 8 * i));
			o += 8 + ((len + 3) & ~3u);
		} else if (tag == 9) {
			return b;
		}
	}
}

// The table against the walk by name, for every kept name of every node.
void expect_table_matches_names()
{
	for (of_node *np = allnodes; np; np = np->allnext)
		for (int id = 0; id < PROP_KNOWN; id++) {
			int by_table = -1, by_name = -1;
			of_property *pp = find_known(np, (prop_id)id, &by_table);
			EXPECT_EQ(pp, of_find_property(np, known_names[id], &by_name)) << np->full_name << " " << known_names[id];
			EXPECT_EQ(by_table, by_name) << np->full_name << " " << known_names[id];
		}
}

} // namespace

TEST(of_known, names_are_told_apart_exactly)
{
	struct {
		const char *name;
		prop_id id;
	} cases[] = {
		{"compatible", PROP_COMPATIBLE}, {"status", PROP_STATUS}, {"#address-cells", PROP_ADDRESS_CELLS},
		{"#size-cells", PROP_SIZE_CELLS}, {"#interrupt-cells", PROP_INTERRUPT_CELLS}, {"reg", PROP_REG},
		{"ranges", PROP_RANGES}, {"dma-ranges", PROP_DMA_RANGES}, {"assigned-addresses", PROP_ASSIGNED_ADDRESSES},
		{"interrupts", PROP_INTERRUPTS}, {"interrupt-parent", PROP_INTERRUPT_PARENT},
		{"interrupt-controller", PROP_INTERRUPT_CONTROLLER}, {"interrupt-map", PROP_INTERRUPT_MAP},
		{"interrupt-map-mask", PROP_INTERRUPT_MAP_MASK}, {"name", PROP_NAME}, {"device_type", PROP_DEVICE_TYPE},
		{"phandle", PROP_PHANDLE}, {"orvane,phandle", PROP_ORVANE_PHANDLE}, {"ibm,phandle", PROP_IBM_PHANDLE},
		{"", PROP_OTHER}, {"#", PROP_OTHER}, {"r", PROP_OTHER}, {"re", PROP_OTHER}, {"regs", PROP_OTHER},
		{"Reg", PROP_OTHER}, {"interrupt", PROP_OTHER}, {"interrupt-", PROP_OTHER}, {"interrupt-m", PROP_OTHER},
		{"interrupt-ma", PROP_OTHER}, {"interrupt-mapx", PROP_OTHER}, {"interrupt-map-", PROP_OTHER},
		{"interrupt-map-maskx", PROP_OTHER}, {"interruptsx", PROP_OTHER}, {"interruptz", PROP_OTHER},
		{"#address-cell", PROP_OTHER}, {"#interrupt-cellsx", PROP_OTHER}, {"dma", PROP_OTHER},
		{"device-type", PROP_OTHER}, {"ibm,phandles", PROP_OTHER}, {"statusx", PROP_OTHER},
		{"clock-frequency", PROP_OTHER},
	};
	for (const auto &c : cases)
		EXPECT_EQ(classify(c.name), c.id) << '"' << c.name << '"';
	for (int id = 0; id < PROP_OTHER; id++)
		EXPECT_EQ(classify(known_names[id]), id) << known_names[id];
}

TEST(of_known, expanded_tables_find_what_the_names_find)
{
	expanded t(dtb_from_source(tree));
	of_node *full = t.path("/full"), *near = t.path("/near");
	ASSERT_NE(full->known, nullptr);
	for (int id = 0; id < PROP_KNOWN; id++) {
		EXPECT_NE(full->known[id], nullptr) << known_names[id];
		EXPECT_EQ(near->known[id], nullptr) << known_names[id];
	}
	int len = -1;
	EXPECT_EQ(get_known(full, PROP_INTERRUPT_CONTROLLER, &len), of_get_property(full, "interrupt-controller", nullptr));
	EXPECT_EQ(len, 0) << "an empty value";
	EXPECT_EQ(get_known(full, PROP_RANGES, &len), of_get_property(full, "ranges", nullptr));
	EXPECT_EQ(len, 0);
	EXPECT_EQ(of_n_addr_cells(t.path("/full")), 1) << "from the root";
	expect_table_matches_names();
	EXPECT_EQ(find_known(nullptr, PROP_REG, &len), nullptr);
}

// A name twice in one node: the table keeps the first, as the walk finds
// it, and moves to the second when the first is retired.
TEST(of_known, duplicated_names_keep_the_first)
{
	std::vector<uint8_t> b = dtb_from_source(R"(/dts-v1/;
/ { dup { reg = <1>; rex = <2 3>; compatible = "a"; compatiblx = "b"; }; };)");
	expanded t(renamed(renamed(b, "rex", "reg"), "compatiblx", "compatible"));
	of_node *dup = t.path("/dup");
	int len = 0;
	of_property *first = find_known(dup, PROP_REG, &len);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(len, 4);
	of_property *second = first->next;
	ASSERT_NE(second, nullptr);
	EXPECT_STREQ(second->name, "reg");
	expect_table_matches_names();
	EXPECT_EQ(of_node_retire_property(dup, first), 0);
	EXPECT_EQ(find_known(dup, PROP_REG, &len), second);
	EXPECT_EQ(len, 8);
	expect_table_matches_names();
}

// Appending, replacing (also by a property of another name) and retiring
// keep each node's table what the walk by name finds.
TEST(of_known, changes_keep_the_table_in_step)
{
	expanded t(dtb_from_source(tree));
	of_node *full = t.path("/full"), *empty = t.path("/empty");
	of_property status = {const_cast<char *>("status"), 9, const_cast<char *>("disabled"), nullptr};
	ASSERT_EQ(of_node_append_property(empty, &status), 0);
	EXPECT_EQ(find_known(empty, PROP_STATUS, nullptr), &status);
	EXPECT_FALSE(of_device_is_available(empty));
	expect_table_matches_names();

	of_property *reg = find_known(full, PROP_REG, nullptr);
	of_property other = {const_cast<char *>("compatible"), 2, const_cast<char *>("z"), nullptr};
	ASSERT_EQ(of_node_replace_property(full, &other, reg), 0);
	EXPECT_EQ(find_known(full, PROP_REG, nullptr), nullptr);
	EXPECT_NE(find_known(full, PROP_COMPATIBLE, nullptr), &other) << "the first compatible stays first";
	expect_table_matches_names();
	of_property *compat = find_known(full, PROP_COMPATIBLE, nullptr);
	ASSERT_EQ(of_node_retire_property(full, compat), 0);
	EXPECT_EQ(find_known(full, PROP_COMPATIBLE, nullptr), &other) << "the replacement now comes first";
	EXPECT_TRUE(of_device_is_compatible(full, "Z"));
	expect_table_matches_names();
	ASSERT_EQ(of_node_retire_property(empty, &status), 0);
	EXPECT_EQ(find_known(empty, PROP_STATUS, nullptr), nullptr);
	expect_table_matches_names();
}

// A node made at run time has no table: it is looked up by name.
TEST(of_known, nodes_without_a_table_are_looked_up_by_name)
{
	expanded t(dtb_from_source(tree));
	of_node *dyn = (of_node *)calloc(1, sizeof(of_node));
	dyn->full_name = strdup("/dyn");
	dyn->name = "dyn";
	dyn->type = "<NULL>";
	dyn->parent = t.head;
	dyn->flags = OF_DYNAMIC;
	atomic_set(&dyn->refcount, 1);
	of_property reg = {const_cast<char *>("reg"), 4, const_cast<char *>("\0\0\0\1"), nullptr};
	of_node_attach(dyn);
	ASSERT_EQ(of_node_append_property(dyn, &reg), 0);
	EXPECT_EQ(dyn->known, nullptr);
	int len = 0;
	EXPECT_EQ(find_known(dyn, PROP_REG, &len), &reg);
	EXPECT_EQ(len, 4);
	EXPECT_EQ(find_known(dyn, PROP_STATUS, nullptr), nullptr);
	expect_table_matches_names();
	of_node_retire_property(dyn, &reg);
	dyn->deadprops = nullptr; // on the stack: not the node's to free
	of_node_detach(dyn);
	of_node_put(dyn);
}
