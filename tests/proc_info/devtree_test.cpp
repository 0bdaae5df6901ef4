// The /proc/device-tree mirror of a small tree: nodes as directories,
// properties as files with their sizes and bytes, renamed duplicates, and
// the updates the device-tree code sends for added, replaced and removed
// properties.
#include <gtest/gtest.h>
#include "fake_proc.h"
#include "fake_printk.h"
#include <orvane/proc_fs.h>
#include <orvane/of.h>
#include <cstring>
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace {

struct Tree {
	std::deque<of_node> nodes;
	std::deque<of_property> props;
	std::deque<std::string> strings;

	char *str(const std::string &s) { return strings.emplace_back(s).data(); }

	of_node *node(of_node *parent, const std::string &full)
	{
		of_node *np = &nodes.emplace_back();
		np->full_name = str(full);
		np->name = "<NULL>";
		np->type = "<NULL>";
		atomic_set(&np->refcount, 1);
		np->parent = parent;
		if (parent) {
			// Children in the order they are added.
			of_node **pp = &parent->child;
			while (*pp)
				pp = &(*pp)->sibling;
			*pp = np;
		}
		np->allnext = nullptr;
		if (nodes.size() > 1)
			nodes[nodes.size() - 2].allnext = np;
		return np;
	}

	of_property *prop(of_node *np, const std::string &name, const std::string &value)
	{
		of_property *pp = make_prop(name, value);
		of_property **next = &np->properties;
		while (*next)
			next = &(*next)->next;
		*next = pp;
		return pp;
	}

	of_property *make_prop(const std::string &name, const std::string &value)
	{
		of_property *pp = &props.emplace_back();
		pp->name = str(name);
		pp->length = (s32)value.size();
		pp->value = value.empty() ? nullptr : str(value);
		return pp;
	}
};

struct DevTree : ::testing::Test {
	Tree t;
	of_node *saved_allnodes = allnodes;
	of_node *root = nullptr, *soc = nullptr, *serial = nullptr;

	void SetUp() override
	{
		fake_proc_reset();
		fake_printk_clear();
		root = t.node(nullptr, "/");
		t.prop(root, "model", std::string("vesk\0", 5));
		t.prop(root, "#address-cells", std::string("\0\0\0\1", 4));
		soc = t.node(root, "/soc@e0000000");
		t.prop(soc, "compatible", std::string("simple-bus\0", 11));
		t.prop(soc, "security-key", "SECRET");
		t.prop(soc, "bad/name", "x");
		t.prop(soc, "empty", "");
		serial = t.node(soc, "/soc@e0000000/serial@4500");
		t.prop(serial, "reg", std::string("\0\0\x45\0\0\0\1\0", 8));
		t.node(root, "/cpus");
		allnodes = root;
	}
	void TearDown() override
	{
		allnodes = saved_allnodes;
		fake_proc_reset();
	}
};

TEST_F(DevTree, NodesAndProperties)
{
	proc_devtree_boot_init();
	struct {
		const char *path;
		bool dir;
		umode_t mode;
	} want[] = {
		{"device-tree", true, 0555},
		{"device-tree/model", false, 0444},
		{"device-tree/#address-cells", false, 0444},
		{"device-tree/soc@e0000000", true, 0555},
		{"device-tree/soc@e0000000/compatible", false, 0444},
		{"device-tree/soc@e0000000/security-key", false, 0400},
		{"device-tree/soc@e0000000/empty", false, 0444},
		{"device-tree/soc@e0000000/serial@4500", true, 0555},
		{"device-tree/soc@e0000000/serial@4500/reg", false, 0444},
		{"device-tree/cpus", true, 0555},
	};
	for (auto &w : want) {
		ASSERT_TRUE(fake_proc_entries.count(w.path)) << w.path;
		EXPECT_EQ(fake_proc_entries[w.path].dir, w.dir) << w.path;
		EXPECT_EQ(fake_proc_entries[w.path].mode & 07777, w.mode) << w.path;
	}
	EXPECT_EQ(fake_proc_entries.size(), std::size(want)); // "bad/name" is not shown
	EXPECT_EQ(root->pde, fake_proc_lookup("device-tree"));
	EXPECT_EQ(serial->pde, fake_proc_lookup("device-tree/soc@e0000000/serial@4500"));

	// Sizes are the lengths, except for security properties.
	EXPECT_EQ(fake_proc_lookup("device-tree/model")->size, 5);
	EXPECT_EQ(fake_proc_lookup("device-tree/soc@e0000000/serial@4500/reg")->size, 8);
	EXPECT_EQ(fake_proc_lookup("device-tree/soc@e0000000/security-key")->size, 0);
	EXPECT_EQ(fake_proc_lookup("device-tree/soc@e0000000/empty")->size, 0);

	// The raw bytes, with no terminator added; the security value in full.
	EXPECT_EQ(fake_proc_read("device-tree/model"), std::string("vesk\0", 5));
	EXPECT_EQ(fake_proc_read("device-tree/soc@e0000000/serial@4500/reg", 3), std::string("\0\0\x45\0\0\0\1\0", 8));
	EXPECT_EQ(fake_proc_read("device-tree/soc@e0000000/security-key"), "SECRET");
	EXPECT_EQ(fake_proc_read("device-tree/soc@e0000000/empty"), "");
	// The build drops every reference it took.
	EXPECT_EQ(atomic_read(&root->refcount), 1);
	EXPECT_EQ(atomic_read(&soc->refcount), 1);
	EXPECT_EQ(std::string(fake_printk_log, fake_printk_len).find("Bad of_node_put"), std::string::npos);
}

TEST_F(DevTree, DuplicateNamesAreNumbered)
{
	// Twelve children whose paths end alike, and a property that clashes
	// with a child's directory.
	for (int i = 0; i < 12; i++)
		t.node(serial, i % 2 ? "/other/port" : "/soc@e0000000/serial@4500/port");
	t.prop(serial, "port", "p");
	proc_devtree_boot_init();
	const std::string dir = "device-tree/soc@e0000000/serial@4500/";
	EXPECT_TRUE(fake_proc_entries[dir + "port"].dir);
	for (int i = 1; i < 12; i++)
		EXPECT_TRUE(fake_proc_entries[dir + "port#" + std::to_string(i)].dir) << i;
	ASSERT_TRUE(fake_proc_entries.count(dir + "port#12"));
	EXPECT_FALSE(fake_proc_entries[dir + "port#12"].dir);
	EXPECT_EQ(fake_proc_read(dir + "port#12"), "p");
	std::string log(fake_printk_log, fake_printk_len);
	EXPECT_NE(log.find("device-tree: Duplicate name in /soc@e0000000/serial@4500, renamed to \"port#1\"\n"),
		  std::string::npos)
		<< log;
	EXPECT_NE(log.find("renamed to \"port#2\"\n"), std::string::npos);
	EXPECT_NE(log.find("renamed to \"port#11\"\n"), std::string::npos);
}

TEST_F(DevTree, PropertyUpdates)
{
	proc_devtree_boot_init();
	const std::string dir = "device-tree/soc@e0000000/serial@4500/";

	// Added: a new file with its size.
	of_property *speed = t.make_prop("current-speed", std::string("\0\0\xc2\0", 4));
	ASSERT_EQ(of_node_append_property(serial, speed), 0);
	ASSERT_TRUE(fake_proc_entries.count(dir + "current-speed"));
	EXPECT_EQ(fake_proc_lookup(dir + "current-speed")->size, 4);
	EXPECT_EQ(fake_proc_read(dir + "current-speed"), std::string("\0\0\xc2\0", 4));

	// Replaced: the same file shows the new value and length.
	of_property *faster = t.make_prop("current-speed", std::string("\0\1\xc2\0\0\0", 6));
	ASSERT_EQ(of_node_replace_property(serial, faster, speed), 0);
	EXPECT_EQ(fake_proc_lookup(dir + "current-speed")->size, 6);
	EXPECT_EQ(fake_proc_lookup(dir + "current-speed")->data, faster);
	EXPECT_EQ(fake_proc_read(dir + "current-speed"), std::string("\0\1\xc2\0\0\0", 6));

	// A security property's replacement shows its length too.
	of_property *key = soc->properties->next;
	ASSERT_STREQ(key->name, "security-key");
	of_property *newkey = t.make_prop("security-key", "NEWKEY!");
	ASSERT_EQ(of_node_replace_property(soc, newkey, key), 0);
	EXPECT_EQ(fake_proc_lookup("device-tree/soc@e0000000/security-key")->size, 7);

	// Replacing something the directory does not show only warns.
	fake_printk_clear();
	of_property *ghost = t.make_prop("ghost", "g");
	proc_devtree_prop_replace(serial->pde, faster, ghost);
	EXPECT_EQ(std::string(fake_printk_log, fake_printk_len), "<4>device-tree: property \"ghost\"  does not exist\n");
	EXPECT_EQ(fake_proc_lookup(dir + "current-speed")->data, faster);

	// Removed: the file goes.
	ASSERT_EQ(of_node_retire_property(serial, faster), 0);
	EXPECT_FALSE(fake_proc_entries.count(dir + "current-speed"));
	EXPECT_TRUE(fake_proc_entries.count(dir + "reg"));

	// A refused change tells the mirror nothing.
	EXPECT_EQ(of_node_retire_property(serial, faster), -ENODEV);
	of_property *dup = t.make_prop("reg", "r");
	EXPECT_EQ(of_node_append_property(serial, dup), -1);
	EXPECT_EQ(fake_proc_lookup(dir + "reg")->size, 8);
}

TEST_F(DevTree, NoMirrorBeforeTheTreeIsBuilt)
{
	// Changes before the mirror exists leave /proc alone.
	of_property *p = t.make_prop("early", "e");
	ASSERT_EQ(of_node_append_property(serial, p), 0);
	EXPECT_TRUE(fake_proc_entries.empty());
	proc_devtree_boot_init();
	EXPECT_TRUE(fake_proc_entries.count("device-tree/soc@e0000000/serial@4500/early"));
}

} // namespace

// A node of more properties than one batch makes: files in list order
// (the listing newest first), duplicates renamed where they stand, in
// the same batch as their first or a later one.
TEST_F(DevTree, ManyPropertiesKeepTheirOrderAndRenames)
{
	std::vector<std::string> names;
	for (int i = 0; i < 20; i++)
		names.push_back(i == 6 || i == 18 ? "p3" : i == 9 ? "x/y" : "p" + std::to_string(i));
	for (const std::string &n : names)
		t.prop(serial, n, n);
	proc_devtree_boot_init();
	std::vector<std::string> want;
	int dups = 0;
	for (const std::string &n : names)
		if (n != "x/y")
			want.insert(want.begin(), n == "p3" && want.end() != std::find(want.begin(), want.end(), "p3")
							  ? "p3#" + std::to_string(++dups)
							  : n);
	want.push_back("reg");
	std::vector<std::string> got;
	for (const proc_dir_entry *e = serial->pde->first_child; e; e = e->next)
		got.push_back(e->name);
	EXPECT_EQ(got, want);
	const std::string dir = "device-tree/soc@e0000000/serial@4500/";
	EXPECT_EQ(fake_proc_read(dir + "p3#2"), "p3");
	EXPECT_EQ(fake_proc_lookup(dir + "p19")->size, 3);
}

// An expanded blob's properties share their names' strings, one table for
// the whole tree, and one name may be the tail of another: every node
// lists each shared name it has, with its own size and the mode its name
// gives, over more names than a look-up remembers at once.
TEST_F(DevTree, NamesSharedAcrossNodesKeepTheirFacts)
{
	std::vector<const char *> table;
	for (int i = 0; i < 40; i++)
		table.push_back(t.str("n" + std::to_string(i)));
	const char *hidden = t.str("odd/name");
	const char *tail = hidden + 4; // "name"
	const char *secret = t.str("security-pin");
	table.insert(table.begin() + 7, hidden);
	table.insert(table.begin() + 20, tail);
	table.push_back(secret);
	std::vector<of_node *> nodes;
	for (int n = 0; n < 5; n++) {
		of_node *np = t.node(root, "/d" + std::to_string(n));
		for (size_t i = n; i < table.size(); i++) {
			of_property *pp = t.prop(np, "?", std::string(n + 1, 'v'));
			pp->name = const_cast<char *>(table[i]);
		}
		nodes.push_back(np);
	}
	proc_devtree_boot_init();
	for (int n = 0; n < 5; n++) {
		std::vector<std::string> want, got;
		for (size_t i = n; i < table.size(); i++)
			if (table[i] != hidden)
				want.insert(want.begin(), table[i]);
		for (const proc_dir_entry *e = nodes[n]->pde->first_child; e; e = e->next)
			got.push_back(e->name);
		EXPECT_EQ(got, want) << "d" << n;
		const std::string dir = "device-tree/d" + std::to_string(n) + "/";
		EXPECT_EQ(fake_proc_lookup(dir + "name")->size, n + 1);
		EXPECT_EQ(fake_proc_entries[dir + "name"].mode & 07777, 0444);
		EXPECT_EQ(fake_proc_lookup(dir + "security-pin")->size, 0);
		EXPECT_EQ(fake_proc_entries[dir + "security-pin"].mode & 07777, 0400);
	}
}
