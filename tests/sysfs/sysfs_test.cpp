// sysfs over the real VFS: the node tree behind kernel objects, attribute
// and binary files, groups, links, listings, attributes and namespace tags.
#include "sysfs_fixture.h"
#include <algorithm>
#include <functional>
#include <deque>
#include <memory>
#include <map>
#include <cstring>
#include "kheaders_prep.h"
#include <orvane/poll.h>
#include <orvane/attr.h>
#include <orvane/stat.h>
#include <orvane/capability.h>
#include <orvane/mm_types.h>
#include <orvane/slab.h>
#include <orvane/kallsyms.h>
#include "../../fs/sysfs/sysfs.h"
#include <orvane/sysfs_kept.h>
#include "fake_services.h"

extern "C" unsigned fake_workqueue_run(void);
extern std::map<struct address_space *, int> fake_unmap_calls;

static bool has(const std::vector<std::string> &v, const char *name)
{
	return std::find(v.begin(), v.end(), name) != v.end();
}

// --- The node tree ---

TEST_F(SysfsTest, object_directories_follow_add_rename_move_and_delete)
{
	struct kobject *a = test_obj("tree_a", nullptr);
	struct kobject *b = test_obj("tree_b", nullptr);
	struct kobject *c = test_obj("c", a);
	EXPECT_TRUE(exists(mnt, "tree_a/c"));
	EXPECT_TRUE(has(list(mnt, ""), "tree_a"));

	// A cached name is corrected at its next use.
	ASSERT_EQ(kobject_rename(c, "c2"), 0);
	EXPECT_EQ(lookup_put(mnt, "tree_a/c"), -ENOENT);
	EXPECT_TRUE(exists(mnt, "tree_a/c2"));

	ASSERT_EQ(kobject_reparent(c, b), 0);
	EXPECT_EQ(lookup_put(mnt, "tree_a/c2"), -ENOENT);
	EXPECT_TRUE(exists(mnt, "tree_b/c2"));
	EXPECT_EQ(list(mnt, "tree_a"), std::vector<std::string>{});

	kobject_del(c);
	EXPECT_EQ(lookup_put(mnt, "tree_b/c2"), -ENOENT);
	kobject_put(c);
	kobject_put(b);
	kobject_put(a);
	EXPECT_EQ(lookup_put(mnt, "tree_a"), -ENOENT);
}

TEST_F(SysfsTest, a_duplicate_name_fails_with_the_full_path_in_the_warning)
{
	struct kobject *p = test_obj("dup_parent", nullptr);
	struct kobject *one = test_obj("twin", p);
	auto *o = (struct TestObj *)kzalloc(sizeof(struct TestObj), GFP_KERNEL);
	fake_printk_clear();
	EXPECT_EQ(kobject_init_and_add(&o->kobj, &test_plain_ktype, p, "twin"), -EEXIST);
	EXPECT_NE(strstr(fake_printk_log, "sysfs: cannot create duplicate filename '/dup_parent/twin'"), nullptr)
		<< fake_printk_log;
	kobject_put(&o->kobj);
	kobject_put(one);
	kobject_put(p);
}

TEST_F(SysfsTest, inode_numbers_are_the_lowest_free_and_come_back)
{
	struct sysfs_node *a = sysfs_node_new("n", S_IFREG | 0444, SYSFS_KOBJ_ATTR);
	struct sysfs_node *b = sysfs_node_new("n", S_IFREG | 0444, SYSFS_KOBJ_ATTR);
	ASSERT_TRUE(a && b);
	EXPECT_GE(a->s_ino, 2u);
	EXPECT_GT(b->s_ino, a->s_ino);
	u32 freed = a->s_ino;
	sysfs_put(a);
	struct sysfs_node *c = sysfs_node_new("n", S_IFREG | 0444, SYSFS_KOBJ_ATTR);
	EXPECT_EQ(c->s_ino, freed);
	sysfs_put(c);
	sysfs_put(b);
}

// Short names live in the node, longer ones in a copy: names around that
// size, renamed from one kind to the other, are each found, listed, read
// through links and freed once (the sanitizers see a wrong free or a leak).
TEST_F(SysfsTest, directory_and_link_names_of_any_length_survive_renames)
{
	struct kobject *top = test_obj("names", nullptr);
	const std::string lengths[] = {"a", std::string(14, 'b'), std::string(15, 'c'), std::string(16, 'd'),
				       std::string(17, 'e'), std::string(40, 'f')};
	for (const std::string &name : lengths) {
		for (const std::string &other : lengths) {
			if (other == name)
				continue;
			struct kobject *k = test_obj(name.c_str(), top);
			std::string link = "l" + name, link2 = "l" + other;
			ASSERT_EQ(sysfs_create_link(top, k, link.c_str()), 0) << name;
			EXPECT_EQ(readlink(mnt, ("names/" + link).c_str()), name);
			ASSERT_EQ(kobject_rename(k, other.c_str()), 0) << name << " -> " << other;
			ASSERT_EQ(sysfs_rename_link(top, k, link.c_str(), link2.c_str()), 0);
			EXPECT_EQ(lookup_put(mnt, ("names/" + name).c_str()), -ENOENT) << name;
			EXPECT_EQ(readlink(mnt, ("names/" + link2).c_str()), other);
			std::vector<std::string> want = {other, link2};
			EXPECT_EQ(list(mnt, "names"), want);
			sysfs_remove_link(top, link2.c_str());
			kobject_put(k);
			EXPECT_EQ(list(mnt, "names"), std::vector<std::string>{});
		}
	}
	kobject_put(top);
}

// A directory of hundreds: every name is found, a taken one is refused, and
// the listing stays in inode-number order, also for a number that comes
// back after a removal.
TEST_F(SysfsTest, a_large_directory_finds_every_name_and_lists_by_number)
{
	struct kobject *dir = test_obj("big", nullptr);
	std::deque<std::string> names;
	std::vector<struct sysfs_node *> nodes;
	auto add = [&](const std::string &name) {
		names.push_back(name);
		struct sysfs_node *sd = sysfs_node_new(names.back().c_str(), S_IFREG | 0444, SYSFS_KOBJ_ATTR);
		struct sysfs_change ctx;
		sysfs_change_begin(&ctx, dir->sd);
		int rc = sysfs_add_node(&ctx, sd);
		sysfs_change_finish(&ctx);
		if (rc)
			sysfs_put(sd);
		else
			nodes.push_back(sd);
		return rc;
	};
	for (int i = 0; i < 300; i++)
		ASSERT_EQ(add("n" + std::to_string(i * 7 % 300)), 0); // not in name order
	for (size_t i = 0; i < nodes.size(); i++)
		EXPECT_EQ(sysfs_find_node(dir->sd, nullptr, names[i].c_str()), nodes[i]) << names[i];
	EXPECT_EQ(sysfs_find_node(dir->sd, nullptr, "n300"), nullptr);
	// Every taken name is refused, wherever it sits in the name tree.
	for (int i = 0; i < 300; i++)
		EXPECT_EQ(add("n" + std::to_string(i)), -EEXIST) << i;
	EXPECT_EQ(nodes.size(), 300u);

	u32 last = nodes.back()->s_ino;
	struct sysfs_node *gone = sysfs_find_node(dir->sd, nullptr, "n100");
	ASSERT_EQ(sysfs_remove_by_name(dir->sd, nullptr, "n100"), 0);
	EXPECT_EQ(sysfs_find_node(dir->sd, nullptr, "n100"), nullptr);
	nodes.erase(std::find(nodes.begin(), nodes.end(), gone));
	ASSERT_EQ(add("again"), 0);
	EXPECT_LT(nodes.back()->s_ino, last) << "the freed number is used again";

	std::vector<std::pair<u32, std::string>> by_number;
	for (struct sysfs_node *sd : nodes)
		by_number.emplace_back(sd->s_ino, sd->s_name);
	std::sort(by_number.begin(), by_number.end());
	std::vector<std::string> want;
	for (auto &e : by_number)
		want.push_back(e.second);
	EXPECT_EQ(list(mnt, "big"), want);
	kobject_put(dir);
}

// Removals at the first, the last and in between, and numbers that come
// back into the gaps: the listing and the lookups follow the number order
// after each step, and the last child is where the next new one goes.
TEST_F(SysfsTest, removals_anywhere_keep_the_number_order)
{
	struct kobject *dir = test_obj("rm", nullptr);
	std::vector<std::pair<u32, std::string>> live; // by number
	std::deque<std::string> names; // a file node borrows its name
	auto add = [&](const std::string &name) {
		names.push_back(name);
		struct sysfs_node *sd = sysfs_node_new(names.back().c_str(), S_IFREG | 0444, SYSFS_KOBJ_ATTR);
		ASSERT_NE(sd, nullptr);
		struct sysfs_change ctx;
		sysfs_change_begin(&ctx, dir->sd);
		int rc = sysfs_add_node(&ctx, sd);
		sysfs_change_finish(&ctx);
		ASSERT_EQ(rc, 0) << name;
		live.emplace_back(sd->s_ino, name);
		std::sort(live.begin(), live.end());
	};
	auto check = [&](const char *step) {
		std::vector<std::string> want;
		for (auto &e : live)
			want.push_back(e.second);
		EXPECT_EQ(list(mnt, "rm"), want) << step;
		struct sysfs_node *last = nullptr;
		for (struct sysfs_node *c = dir->sd->s_children; c; c = c->s_sibling) {
			EXPECT_EQ(c->s_prev, last) << step;
			last = c;
		}
		EXPECT_EQ(dir->sd->s_last_child, last) << step;
	};
	for (int i = 0; i < 40; i++)
		add("f" + std::to_string(i));
	check("made");
	auto remove_at = [&](size_t k) {
		std::string name = live[k].second;
		ASSERT_EQ(sysfs_remove_by_name(dir->sd, nullptr, name.c_str()), 0) << name;
		live.erase(live.begin() + (long)k);
		EXPECT_EQ(sysfs_find_node(dir->sd, nullptr, name.c_str()), nullptr) << name;
	};
	// Positions in the current order: -1 is the last one.
	static const long steps[] = {0, -1, -1, 17, 0, 5, 6, -1, 20};
	for (long at : steps) {
		remove_at(at < 0 ? live.size() - 1 : (size_t)at);
		check(("removed at " + std::to_string(at)).c_str());
	}
	// The freed numbers come back lowest first: at the front, in the gaps,
	// and past the last.
	for (int i = 0; i < 12; i++)
		add("g" + std::to_string(i));
	check("refilled");
	while (!live.empty())
		remove_at(live.size() / 2);
	check("emptied");
	add("again");
	check("again");
	kobject_put(dir);
}

// One name under several tags in a directory that grows through several
// sizes of its name table: each tag finds its own node, a name is refused
// for a tag that already has it, and an untagged search gets the lowest
// number of the name, also one that came back after a removal.
TEST_F(SysfsTest, tagged_names_keep_their_order_in_a_growing_directory)
{
	static int t1, t2, t3;
	struct kobject *dir = test_obj("tagbig", nullptr);
	std::deque<std::string> names;
	auto add = [&](const std::string &name, const void *tag) -> struct sysfs_node * {
		names.push_back(name);
		struct sysfs_node *sd = sysfs_node_new(names.back().c_str(), S_IFREG | 0444, SYSFS_KOBJ_ATTR);
		sd->s_ns = tag;
		struct sysfs_change ctx;
		sysfs_change_begin(&ctx, dir->sd);
		int rc = sysfs_add_node(&ctx, sd);
		sysfs_change_finish(&ctx);
		if (!rc)
			return sd;
		sysfs_put(sd);
		return nullptr;
	};
	std::map<std::string, struct sysfs_node *> one, two;
	for (int i = 0; i < 200; i++) {
		std::string name = "n" + std::to_string(i);
		one[name] = add(name, &t1);
		two[name] = add(name, &t2);
		ASSERT_TRUE(one[name] && two[name]) << name;
	}
	for (auto &[name, sd] : one) {
		EXPECT_EQ(sysfs_find_node(dir->sd, &t1, name.c_str()), sd) << name;
		EXPECT_EQ(sysfs_find_node(dir->sd, &t2, name.c_str()), two[name]) << name;
		EXPECT_EQ(sysfs_find_node(dir->sd, nullptr, name.c_str()), sd) << "the lower number: " << name;
		EXPECT_EQ(sysfs_find_node(dir->sd, &t3, name.c_str()), nullptr) << name;
	}
	const struct {
		const char *name;
		const void *tag;
	} refused[] = {{"n0", &t1}, {"n77", &t2}, {"n199", nullptr}};
	for (auto &r : refused)
		EXPECT_EQ(add(r.name, r.tag), nullptr) << r.name;

	ASSERT_EQ(sysfs_remove_by_name(dir->sd, &t1, "n5"), 0);
	EXPECT_EQ(sysfs_find_node(dir->sd, nullptr, "n5"), two["n5"]);
	struct sysfs_node *back = add("n5", &t3);
	ASSERT_NE(back, nullptr);
	ASSERT_LT(back->s_ino, two["n5"]->s_ino) << "the freed number came back";
	EXPECT_EQ(sysfs_find_node(dir->sd, nullptr, "n5"), back);
	EXPECT_EQ(sysfs_find_node(dir->sd, &t2, "n5"), two["n5"]);
	kobject_put(dir);
}

// "Aa" and "BB" (and their concatenations) hash alike in the name order:
// each is still its own name for lookups, duplicates and removal.
TEST_F(SysfsTest, names_that_hash_alike_stay_apart)
{
	struct kobject *dir = test_obj("ties", nullptr);
	const char *names[] = {"AaBB", "Aa", "BBAa", "BB", "AaAa", "BBBB"};
	TestAttr a0{names[0], 0444}, a1{names[1], 0444}, a2{names[2], 0444}, a3{names[3], 0444}, a4{names[4], 0444},
		a5{names[5], 0444}, again{"BB", 0444};
	TestAttr *all[] = {&a0, &a1, &a2, &a3, &a4, &a5};
	for (TestAttr *t : all)
		ASSERT_EQ(sysfs_create_file(dir, &t->ka.attr), 0) << t->ka.attr.name;
	for (TestAttr *t : all) {
		struct sysfs_node *sd = sysfs_find_node(dir->sd, nullptr, t->ka.attr.name);
		ASSERT_NE(sd, nullptr) << t->ka.attr.name;
		EXPECT_EQ(sd->s_attr, &t->ka.attr) << t->ka.attr.name;
	}
	EXPECT_EQ(sysfs_create_file(dir, &again.ka.attr), -EEXIST);
	ASSERT_EQ(sysfs_remove_by_name(dir->sd, nullptr, "Aa"), 0);
	EXPECT_EQ(sysfs_find_node(dir->sd, nullptr, "Aa"), nullptr);
	EXPECT_NE(sysfs_find_node(dir->sd, nullptr, "BB"), nullptr);
	EXPECT_EQ(list(mnt, "ties"), (std::vector<std::string>{"AaBB", "BBAa", "BB", "AaAa", "BBBB"}));
	kobject_put(dir);
}

// An array of files is made whole or not at all: a clash with a file there
// before, or within the array, leaves only what was there.
TEST_F(SysfsTest, an_array_of_files_is_made_whole_or_not_at_all)
{
	struct kobject *o = test_obj("files", nullptr);
	TestAttr x{"x", 0444}, y{"y", 0644}, z{"z", 0444}, old{"old", 0444}, dup{"old", 0444};
	ASSERT_EQ(sysfs_create_file(o, &old.ka.attr), 0);
	const struct attribute *ok[] = {&x.ka.attr, &y.ka.attr, nullptr};
	const struct attribute *clash_old[] = {&z.ka.attr, &dup.ka.attr, nullptr};
	const struct attribute *clash_self[] = {&z.ka.attr, &y.ka.attr, &z.ka.attr, nullptr};
	EXPECT_EQ(sysfs_create_files(o, clash_old), -EEXIST);
	EXPECT_EQ(list(mnt, "files"), std::vector<std::string>{"old"});
	EXPECT_EQ(sysfs_create_files(o, clash_self), -EEXIST);
	EXPECT_EQ(list(mnt, "files"), std::vector<std::string>{"old"});
	ASSERT_EQ(sysfs_create_files(o, ok), 0);
	EXPECT_EQ(list(mnt, "files"), (std::vector<std::string>{"old", "x", "y"}));
	EXPECT_EQ(sysfs_find_node(o->sd, nullptr, "y")->s_mode, (umode_t)(S_IFREG | 0644));
	kobject_put(o);
}

// A directory given many files in one change gets at once the name table
// that one file at a time grows to, and finds and lists every one of them.
TEST_F(SysfsTest, files_added_together_size_the_name_table_as_one_at_a_time_would)
{
	const struct {
		int before, added;
	} cases[] = {{0, 7}, {0, 8}, {0, 9}, {0, 16}, {0, 17}, {0, 63}, {0, 64}, {7, 2}, {20, 45}, {63, 1}, {5, 300}};
	for (auto &c : cases) {
		std::string what = std::to_string(c.before) + "+" + std::to_string(c.added);
		std::deque<TestAttr> attrs;
		for (int i = 0; i < c.before + c.added; i++)
			attrs.emplace_back(nullptr, 0444);
		std::deque<std::string> names; // the attributes point into them
		for (size_t i = 0; i < attrs.size(); i++) {
			names.push_back("file" + std::to_string(i));
			attrs[i].ka.attr.name = names.back().c_str();
		}
		struct kobject *batch = test_obj(("b" + what).c_str(), nullptr);
		struct kobject *single = test_obj(("s" + what).c_str(), nullptr);
		std::vector<const struct attribute *> first, rest;
		for (int i = 0; i < c.before; i++)
			first.push_back(&attrs[i].ka.attr);
		for (size_t i = c.before; i < attrs.size(); i++)
			rest.push_back(&attrs[i].ka.attr);
		first.push_back(nullptr);
		rest.push_back(nullptr);
		auto same_table = [&] {
			EXPECT_EQ(batch->sd->s_names != nullptr, single->sd->s_names != nullptr) << what;
			EXPECT_EQ(batch->sd->s_name_bits, single->sd->s_name_bits) << what;
		};
		ASSERT_EQ(sysfs_create_files(batch, first.data()), 0) << what;
		for (int i = 0; i < c.before; i++)
			ASSERT_EQ(sysfs_create_file(single, &attrs[i].ka.attr), 0) << what;
		same_table();
		ASSERT_EQ(sysfs_create_files(batch, rest.data()), 0) << what;
		for (size_t i = c.before; i < attrs.size(); i++)
			ASSERT_EQ(sysfs_create_file(single, &attrs[i].ka.attr), 0) << what;
		same_table();
		for (auto &n : names)
			EXPECT_NE(sysfs_find_node(batch->sd, nullptr, n.c_str()), nullptr) << what << " " << n;
		EXPECT_EQ(list(mnt, ("b" + what).c_str()), std::vector<std::string>(names.begin(), names.end())) << what;
		kobject_put(batch);
		kobject_put(single);
	}
}

// Files and links of one call, in the object's directory and one other:
// all made, numbered in the order given, or none, whichever link fails.
TEST_F(SysfsTest, files_and_links_are_made_in_one_change_or_not_at_all)
{
	struct kobject *o = test_obj("fl", nullptr);
	struct kobject *other = test_obj("fl_other", nullptr);
	struct kobject *t = test_obj("fl_target", nullptr);
	static struct kobject bare; // no directory
	TestAttr a{"a", 0444}, b{"b", 0444}, taken{"taken", 0444};
	ASSERT_EQ(sysfs_create_file(o, &taken.ka.attr), 0);
	const struct attribute *files[] = {&a.ka.attr, &b.ka.attr, nullptr};
	auto sorted = [&](const char *dir) {
		auto v = list(mnt, dir);
		std::sort(v.begin(), v.end());
		return v;
	};
	const struct {
		const char *what;
		struct sysfs_link_spec links[3];
		int rc;
	} refused[] = {
		{"a target without a directory", {{t, "l1", nullptr}, {&bare, "l2", nullptr}, {}}, -ENOENT},
		{"a link on a taken name", {{t, "taken", nullptr}, {}}, -EEXIST},
		{"a clash in the other directory", {{t, "x", other}, {t, "x", other}, {}}, -EEXIST},
	};
	for (auto &c : refused) {
		EXPECT_EQ(sysfs_create_files_links(o, files, c.links), c.rc) << c.what;
		EXPECT_EQ(sorted("fl"), std::vector<std::string>{"taken"}) << c.what;
		EXPECT_EQ(sorted("fl_other"), std::vector<std::string>{}) << c.what;
	}
	const struct sysfs_link_spec links[] = {{t, "up", nullptr}, {o, "back", other}, {t, "t", nullptr}, {}};
	ASSERT_EQ(sysfs_create_files_links(o, files, links), 0);
	EXPECT_EQ(sorted("fl"), (std::vector<std::string>{"a", "b", "t", "taken", "up"}));
	EXPECT_EQ(sorted("fl_other"), std::vector<std::string>{"back"});
	EXPECT_EQ(readlink(mnt, "fl/up"), "../fl_target");
	EXPECT_EQ(readlink(mnt, "fl_other/back"), "../fl");
	auto ino = [&](struct kobject *k, const char *n) { return sysfs_find_node(k->sd, nullptr, n)->s_ino; };
	u32 order[] = {ino(o, "a"), ino(o, "b"), ino(o, "up"), ino(other, "back"), ino(o, "t")};
	EXPECT_TRUE(std::is_sorted(std::begin(order), std::end(order)));
	EXPECT_EQ(std::adjacent_find(std::begin(order), std::end(order)), std::end(order));
	sysfs_remove_link(other, "back");
	for (auto *k : {t, other, o})
		kobject_put(k);
}

// --- A directory made with its files and links ---

namespace {

void with_obj_release(struct kobject *kobj) { kfree(container_of(kobj, struct TestObj, kobj)); }

// An object of a type with n default files named d0.. (dup: the last one
// takes the first one's name), not added yet.
struct WithObj {
	std::deque<TestAttr> defaults;
	std::vector<struct attribute *> ptrs;
	struct ktype type{};
	struct kobject *kobj = nullptr;
	WithObj(const char *name, struct kobject *parent, int n, bool dup = false)
	{
		static std::deque<std::string> names;
		for (int i = 0; i < n; i++) {
			names.push_back(dup && i == n - 1 ? "d0" : "d" + std::to_string(i));
			defaults.emplace_back(names.back().c_str(), 0444);
			ptrs.push_back(&defaults.back().ka.attr);
		}
		ptrs.push_back(nullptr);
		type.release = with_obj_release;
		type.sysfs_ops = &kobj_sysfs_ops;
		type.default_attrs = n ? ptrs.data() : nullptr;
		auto *o = (struct TestObj *)kzalloc(sizeof(struct TestObj), GFP_KERNEL);
		kobj = &o->kobj;
		kobject_init(kobj, &type);
		EXPECT_EQ(kobject_set_name(kobj, "%s", name), 0);
		kobj->parent = parent;
	}
};

// The extra entries of a case: files e0.., links l0.. in the directory to
// a target, and a link in another directory back to the object itself.
struct Extra {
	std::deque<TestAttr> files;
	std::vector<const struct attribute *> attrs;
	std::vector<struct sysfs_link_spec> links;
	std::deque<std::string> names;
	struct sysfs_dir_extra extra{};
	Extra(int nfiles, int nlinks, struct kobject *target, struct kobject *self, struct kobject *back_dir,
	      const char *file_name = nullptr)
	{
		for (int i = 0; i < nfiles; i++) {
			names.push_back(file_name && !i ? file_name : "e" + std::to_string(i));
			files.emplace_back(names.back().c_str(), 0444);
			attrs.push_back(&files.back().ka.attr);
		}
		attrs.push_back(nullptr);
		for (int i = 0; i < nlinks; i++) {
			names.push_back("l" + std::to_string(i));
			links.push_back({target, names.back().c_str(), nullptr});
		}
		if (back_dir)
			links.push_back({self, "5:7", back_dir});
		links.push_back({});
		extra.attrs = attrs.data();
		extra.links = links.data();
	}
};

// An object added with its defaults d0.., two files e0 e1, links l0.. to
// target and first a link named in read-only data to it: the directory
// owes its defaults, the two files and that first link.
struct OwingObj {
	WithObj o;
	Extra extra;
	// late: the files the owner makes next, handed to the directory's making.
	OwingObj(const char *name, int ndefaults, int nlinks, struct kobject *target, struct kobject *parent,
		 const struct attribute *const *late = nullptr, bool late_kept = false)
		: o(name, nullptr, ndefaults), extra(2, nlinks, target, o.kobj, nullptr)
	{
		extra.links.insert(extra.links.begin(), {target, __start_rodata, nullptr});
		extra.extra.links = extra.links.data();
		extra.extra.late = late;
		extra.extra.late_kept = late_kept;
		while (late && late[extra.extra.nlate])
			extra.extra.nlate++;
		EXPECT_EQ(kobject_add_named(o.kobj, parent, &extra.extra), 0) << name;
	}
};

// The files a directory owes made, as any look into it does first.
void owed_made(struct sysfs_node *dir)
{
	mutex_lock(&sysfs_mutex);
	EXPECT_EQ(sysfs_dir_owed_make(dir), 0);
	mutex_unlock(&sysfs_mutex);
}

// A directory's children by number, as a listing shows them, read from the
// node tree: a walk through the mount would pin nodes and their numbers.
std::vector<std::string> children(struct sysfs_node *dir)
{
	owed_made(dir);
	std::vector<std::string> v;
	for (struct sysfs_node *sd = dir->s_children; sd; sd = sd->s_sibling)
		v.emplace_back(sd->s_name);
	return v;
}

} // namespace

// Objects of a class device's shape: no default files, two files, a link
// of their own named in read-only data and one in back to themselves.
struct ShapedObj {
	WithObj o;
	Extra e;
	ShapedObj(const std::string &name, struct kobject *parent, struct kobject *target, struct kobject *back,
		  int number)
		: o(name.c_str(), parent, 0), e(2, 0, target, o.kobj, nullptr)
	{
		e.names.push_back("9:" + std::to_string(number));
		e.links.clear();
		e.links.push_back({target, __start_rodata, nullptr});
		e.links.push_back({o.kobj, e.names.back().c_str(), back});
		e.links.push_back({});
		e.extra.links = e.links.data();
		e.extra.counted = e.extra.distinct = true;
		e.extra.nattrs = e.extra.nlinks = 2;
	}
};

// The number the next node would take (the probe's own is given back).
static u32 next_ino_probe()
{
	struct sysfs_node *sd = sysfs_node_new("probe", S_IFREG | 0444, SYSFS_KOBJ_ATTR);
	u32 ino = sd->s_ino;
	sysfs_put(sd);
	return ino;
}

// One road of a case on a fresh object that owes entries (OwingObj):
// act makes the case's change, gives the directory whose children are
// numbered (counted, or null) and sets what to undo before the object
// goes. The result, the listing of path, the numbers from the first and
// the next free number are kept; every number must come back.
struct OwingRoad {
	int ret = 0, after_ret = 0;
	bool owed = false;
	std::vector<std::string> listed, numbered;
	u32 next = 0;
};
using OwingAct = std::function<struct sysfs_node *(OwingObj &, OwingRoad &, std::function<void()> &)>;
static OwingRoad owing_road(struct vfsmount *mnt, std::vector<std::string> (*lister)(struct vfsmount *, const char *),
			    const char *name, int ndefaults, int nlinks, struct kobject *target, struct kobject *parent,
			    const std::string &path, bool modes, const OwingAct &act,
			    const struct attribute *const *late = nullptr, bool late_kept = false)
{
	OwingRoad r;
	// Cached names of earlier tests hold numbers below.
	shrink_dcache_sb(mnt->mnt_sb);
	u32 first = next_ino_probe();
	{
		OwingObj w(name, ndefaults, nlinks, target, parent, late, late_kept);
		std::function<void()> undo = [] {};
		struct sysfs_node *dir = act(w, r, undo);
		r.listed = lister(mnt, path.c_str());
		for (struct sysfs_node *sd = dir ? dir->s_children : nullptr; sd; sd = sd->s_sibling)
			r.numbered.push_back(std::string(sd->s_name) + " " + std::to_string(sd->s_ino - first) +
					     (modes ? " " + std::to_string(sd->s_mode) : ""));
		r.next = next_ino_probe() - first;
		sysfs_put(dir);
		undo();
		kobject_del(w.o.kobj);
		kobject_put(w.o.kobj);
	}
	shrink_dcache_sb(mnt->mnt_sb);
	EXPECT_EQ(next_ino_probe(), first) << path << ": every number came back";
	return r;
}

// The two roads of a case, the first's log in want_log: what both must
// show alike.
static std::pair<OwingRoad, OwingRoad> owing_roads(const std::function<OwingRoad(bool)> &road, const char *what,
						   std::string *want_log)
{
	fake_printk_clear();
	OwingRoad want = road(true);
	*want_log = fake_printk_log;
	fake_printk_clear();
	OwingRoad got = road(false);
	EXPECT_EQ(got.ret, want.ret) << what;
	EXPECT_EQ(got.after_ret, want.after_ret) << what;
	EXPECT_EQ(got.listed, want.listed) << what;
	EXPECT_EQ(got.numbered, want.numbered) << what;
	EXPECT_EQ(got.next, want.next) << what;
	EXPECT_EQ(std::string(fake_printk_log), *want_log) << what;
	return {want, got};
}

// Directories made together against the same calls one by one: the same
// numbers, listings, owed entries and links. A taken name or numbers that
// do not run on decline with nothing done.
TEST_F(SysfsTest, directories_made_together_number_them_as_one_by_one)
{
	struct kobject *parent = test_obj("dirs_p", nullptr);
	struct kobject *target = test_obj("dirs_t", nullptr);
	struct kobject *target2 = test_obj("dirs_t2", nullptr);
	struct kobject *back = test_obj("dirs_back", nullptr);
	auto probe = next_ino_probe;
	constexpr int n = 6;
	// mixed: the first links' targets differ along the run.
	auto make = [&](int from, bool mixed = false) {
		std::vector<std::unique_ptr<ShapedObj>> v;
		for (int i = 0; i < n; i++)
			v.push_back(std::make_unique<ShapedObj>("dirs" + std::to_string(from + i), parent,
								mixed && i % 3 == 1 ? target2 : target, back, from + i));
		return v;
	};
	// The links into the targets hold them, as many as one by one.
	auto refs = [&]() { return std::to_string(atomic_read(&target->sd->s_count)) + " " +
				   std::to_string(atomic_read(&target2->sd->s_count)); };
	auto snapshot = [&](std::vector<std::unique_ptr<ShapedObj>> &v) {
		std::vector<std::string> out;
		for (auto &s : v) {
			struct sysfs_node *dir = s->o.kobj->sd;
			out.push_back(std::string(dir->s_name) + " " + std::to_string(dir->s_ino));
			owed_made(dir);
			for (struct sysfs_node *sd = dir->s_children; sd; sd = sd->s_sibling)
				out.push_back("  " + std::string(sd->s_name) + " " + std::to_string(sd->s_ino) +
					      (sysfs_type(sd) == SYSFS_KOBJ_LINK ? std::string(" -> ") + sd->s_target->s_name
										    : ""));
		}
		for (struct sysfs_node *sd = back->sd->s_children; sd; sd = sd->s_sibling)
			out.push_back("back " + std::string(sd->s_name) + " " + std::to_string(sd->s_ino) + " -> " +
				      sd->s_target->s_name);
		out.push_back("next " + std::to_string(probe()));
		return out;
	};
	auto remove = [&](std::vector<std::unique_ptr<ShapedObj>> &v) {
		for (auto &s : v) {
			sysfs_remove_link(back, s->e.names.back().c_str());
			kobject_del(s->o.kobj);
			kobject_put(s->o.kobj);
		}
	};

	std::vector<std::string> want[2];
	std::string want_refs[2];
	for (bool mixed : {false, true}) {
		auto one = make(0, mixed);
		for (auto &s : one)
			ASSERT_EQ(kobject_add_named(s->o.kobj, parent, &s->e.extra), 0);
		want[mixed] = snapshot(one);
		want_refs[mixed] = refs();
		ASSERT_EQ(want[mixed].size(), (size_t)(n * 4 + n + 1));
		remove(one);
	}

	auto together = make(0);
	std::vector<struct kobject *> kobjs;
	std::vector<struct sysfs_dir_extra *> extras;
	// The batch's arguments from a set of shaped objects.
	auto gather = [&](const std::vector<std::unique_ptr<ShapedObj>> &v) {
		kobjs.clear();
		extras.clear();
		for (auto &s : v) {
			kobjs.push_back(s->o.kobj);
			extras.push_back(&s->e.extra);
		}
	};
	auto mixed = make(0, true);
	gather(mixed);
	ASSERT_EQ(kobject_add_named_batch(kobjs.data(), parent, extras.data(), n), 0);
	EXPECT_EQ(snapshot(mixed), want[true]);
	EXPECT_EQ(refs(), want_refs[true]);
	remove(mixed);
	gather(together);
	ASSERT_EQ(kobject_add_named_batch(kobjs.data(), parent, extras.data(), n), 0);
	EXPECT_EQ(snapshot(together), want[false]);
	EXPECT_EQ(refs(), want_refs[false]);
	std::string held = refs();

	// A name taken (dirs3, and a back link 9:100 made ahead) declines.
	for (const char *taken_link : {(const char *)nullptr, "9:100"}) {
		auto more = make(taken_link ? 100 : 3);
		if (taken_link)
			ASSERT_EQ(sysfs_create_link(back, target, taken_link), 0);
		gather(more);
		u32 next = probe();
		auto listed = children(parent->sd);
		std::string held_now = refs(); // the taken link holds the target too
		EXPECT_EQ(kobject_add_named_batch(kobjs.data(), parent, extras.data(), n), -EAGAIN);
		EXPECT_EQ(probe(), next);
		EXPECT_EQ(refs(), held_now);
		EXPECT_EQ(children(parent->sd), listed);
		for (auto &s : more) {
			EXPECT_EQ(s->o.kobj->sd, nullptr);
			EXPECT_EQ(s->o.kobj->parent, parent); // set by the ShapedObj itself
			kobject_put(s->o.kobj);
		}
		if (taken_link)
			sysfs_remove_link(back, taken_link);
	}

	// Numbers that do not run on after a directory's decline too: one
	// taken just past the first directory's, or past its first or second
	// owed entry's.
	for (int at : {1, 2, 3}) {
		std::vector<struct sysfs_node *> hold;
		for (int i = 0; i <= at; i++) {
			hold.push_back(sysfs_node_new("hold", S_IFREG | 0444, SYSFS_KOBJ_ATTR));
			ASSERT_EQ(hold.back()->s_ino, hold[0]->s_ino + (u32)i);
		}
		for (int i = 0; i < at; i++)
			sysfs_put(hold[i]);
		auto gap = make(200);
		gather(gap);
		u32 next = probe();
		EXPECT_EQ(kobject_add_named_batch(kobjs.data(), parent, extras.data(), n), -EAGAIN) << at;
		EXPECT_EQ(probe(), next) << at;
		EXPECT_EQ(refs(), held) << at;
		for (auto &s : gap)
			kobject_put(s->o.kobj);
		sysfs_put(hold[at]);
	}
	remove(together);

	// The same run with its shape told once: the first's files, the
	// target and link name, the other directory; each its link's name.
	auto shaped = make(0);
	gather(shaped);
	std::vector<const char *> names;
	for (auto &s : shaped)
		names.push_back(s->e.names.back().c_str());
	const struct sysfs_dirs_shape shape = {
		{shaped[0]->e.attrs[0], shaped[0]->e.attrs[1]}, target, __start_rodata, back};
	// A shape whose names are not distinct, or whose link name does not
	// outlive the nodes, declines with nothing done.
	std::string copied = __start_rodata;
	struct sysfs_dirs_shape bad[] = {shape, shape, shape};
	bad[0].files[1] = bad[0].files[0];
	bad[1].name = "e1";
	bad[2].name = copied.c_str();
	for (const struct sysfs_dirs_shape &b : bad) {
		u32 next = probe();
		auto listed = children(parent->sd);
		std::string held_now = refs();
		EXPECT_EQ(kobject_add_shaped_batch(kobjs.data(), parent, names.data(), &b, n), -EAGAIN);
		EXPECT_EQ(probe(), next);
		EXPECT_EQ(refs(), held_now);
		EXPECT_EQ(children(parent->sd), listed);
		for (auto &s : shaped)
			EXPECT_EQ(s->o.kobj->sd, nullptr);
	}
	ASSERT_EQ(kobject_add_shaped_batch(kobjs.data(), parent, names.data(), &shape, n), 0);
	EXPECT_EQ(snapshot(shaped), want[false]);
	EXPECT_EQ(refs(), want_refs[false]);
	remove(shaped);
	for (auto *k : {back, target2, target, parent})
		kobject_put(k);
}

// Empty directories made together (a disk's "holders" and "slaves")
// against kobject_create_and_add one by one, under a directory that owes
// its files: the same results, numbers, listing and warnings, the parent
// still owing when no name is its; a taken, owed or repeated name falls
// back to the one-by-one calls.
TEST_F(SysfsTest, empty_directories_made_together_are_the_calls_one_by_one)
{
	const struct {
		const char *what;
		std::vector<const char *> names;
		const char *taken; // a subdirectory made first
		bool stays_owed;
	} cases[] = {
		{"two names", {"holders", "slaves"}, nullptr, true},
		{"one name", {"only"}, nullptr, true},
		{"a name taken", {"holders", "slaves"}, "slaves", true},
		{"an owed name", {"d1", "x"}, nullptr, false},
		{"a name twice", {"twin", "twin"}, nullptr, true},
	};
	for (auto &c : cases) {
		struct Road {
			int made;
			std::vector<bool> got;
			bool owed;
			std::vector<std::string> numbered;
			u32 next;
			std::string log;
		};
		auto road = [&](bool one_by_one) {
			Road r{};
			u32 first = next_ino_probe();
			WithObj o("plain_p", nullptr, 3);
			EXPECT_EQ(kobject_add_named(o.kobj, nullptr), 0);
			struct kobject *taken = c.taken ? test_obj(c.taken, o.kobj) : nullptr;
			fake_printk_clear();
			std::vector<struct kobject *> out(c.names.size());
			if (one_by_one) {
				for (size_t i = 0; i < c.names.size(); i++) {
					out[i] = kobject_create_and_add(c.names[i], o.kobj);
					r.made += out[i] ? 1 : 0;
				}
			} else {
				r.made = kobjects_create_and_add(c.names.data(), c.names.size(), o.kobj, out.data());
			}
			r.log = fake_printk_log;
			for (auto *k : out) {
				r.got.push_back(k != nullptr);
				if (k)
					EXPECT_EQ(k->parent, o.kobj);
			}
			struct sysfs_node *dir = o.kobj->sd;
			r.owed = dir->s_pend_nd != 0;
			owed_made(dir);
			for (struct sysfs_node *sd = dir->s_children; sd; sd = sd->s_sibling)
				r.numbered.push_back(std::string(sd->s_name) + " " + std::to_string(sd->s_ino) +
						     (sysfs_type(sd) == SYSFS_DIR ? " dir" : ""));
			r.next = next_ino_probe();
			for (auto *k : out)
				kobject_put(k);
			if (taken)
				kobject_put(taken);
			kobject_del(o.kobj);
			kobject_put(o.kobj);
			EXPECT_EQ(next_ino_probe(), first) << c.what << ": every number came back";
			return r;
		};
		Road want = road(true), got = road(false);
		EXPECT_EQ(got.made, want.made) << c.what;
		EXPECT_EQ(got.got, want.got) << c.what;
		EXPECT_EQ(got.owed, c.stays_owed) << c.what;
		EXPECT_EQ(got.numbered, want.numbered) << c.what;
		EXPECT_EQ(got.next, want.next) << c.what;
		EXPECT_EQ(got.log, want.log) << c.what;
	}
}

// The one-change call against the steps it replaces (the directory, the
// type's files, then the extra files and links): the same inode numbers
// and listings, for a few sizes up to more nodes than a number batch.
TEST_F(SysfsTest, a_directory_made_with_its_entries_numbers_them_as_the_steps_did)
{
	struct kobject *parent = test_obj("with_p", nullptr);
	struct kobject *target = test_obj("with_t", nullptr);
	struct kobject *back = test_obj("with_back", nullptr);
	const struct {
		int defaults, files, links;
		bool back_link;
	} cases[] = {
		{0, 0, 0, false}, {0, 2, 1, true}, {3, 0, 0, false}, {1, 2, 1, true},
		{5, 3, 2, true},  {0, 0, 10, true}, {20, 4, 3, true}, {9, 0, 0, false},
	};
	for (auto &c : cases) {
		std::string what = std::to_string(c.defaults) + "/" + std::to_string(c.files) + "/" +
				   std::to_string(c.links) + (c.back_link ? "+back" : "");
		auto snapshot = [&](struct kobject *k) {
			owed_made(k->sd);
			std::vector<std::pair<std::string, u32>> v;
			for (struct sysfs_node *sd = k->sd->s_children; sd; sd = sd->s_sibling)
				v.emplace_back(sd->s_name, sd->s_ino);
			v.emplace_back("/", k->sd->s_ino);
			for (struct sysfs_node *sd = back->sd->s_children; sd; sd = sd->s_sibling)
				v.emplace_back(std::string("back:") + sd->s_name, sd->s_ino);
			return v;
		};
		// The steps one after another.
		WithObj old("with_o", parent, c.defaults);
		Extra old_extra(c.files, c.links, target, old.kobj, c.back_link ? back : nullptr);
		ASSERT_EQ(sysfs_kobject_dir_create(old.kobj), 0) << what;
		if (c.defaults) {
			ASSERT_EQ(sysfs_create_files(old.kobj, old.ptrs.data()), 0) << what;
		}
		ASSERT_EQ(sysfs_create_files_links(old.kobj, old_extra.attrs.data(), old_extra.links.data()), 0) << what;
		auto want = snapshot(old.kobj);
		auto want_list = children(old.kobj->sd);
		if (c.back_link)
			sysfs_remove_link(back, "5:7");
		sysfs_kobject_dir_remove(old.kobj);
		kobject_put(old.kobj);

		WithObj now("with_o", nullptr, c.defaults);
		Extra extra(c.files, c.links, target, now.kobj, c.back_link ? back : nullptr);
		extra.extra.error = 1;
		ASSERT_EQ(kobject_add_named(now.kobj, parent, &extra.extra), 0) << what;
		EXPECT_EQ(extra.extra.error, 0) << what;
		EXPECT_EQ(snapshot(now.kobj), want) << what;
		EXPECT_EQ(list(mnt, "with_p/with_o"), want_list) << what;
		EXPECT_EQ(children(now.kobj->sd), want_list) << what;
		if (c.back_link) {
			EXPECT_EQ(readlink(mnt, "with_back/5:7"), "../with_p/with_o") << what;
			sysfs_remove_link(back, "5:7");
		}
		if (c.links) {
			EXPECT_EQ(readlink(mnt, "with_p/with_o/l0"), "../../with_t") << what;
		}
		kobject_del(now.kobj);
		kobject_put(now.kobj);
	}
	for (auto *k : {back, target, parent})
		kobject_put(k);
}

// A type's files counted once and handed in: the same result, numbers and
// listing as the call counting them itself; a count of another type's
// table is not used, and a taken default name still fails the directory.
TEST_F(SysfsTest, defaults_counted_once_make_the_directory_counting_them_did)
{
	struct kobject *parent = test_obj("cnt_p", nullptr);
	WithObj other("cnt_other", nullptr, 3);
	const struct {
		const char *what;
		int defaults;
		bool dup, other_count;
	} cases[] = {
		{"a few", 5, false, false},   {"none", 0, false, false},
		{"many", 40, false, false},   {"another type's count", 6, false, true},
		{"a name twice", 4, true, false},
	};
	for (auto &c : cases) {
		struct Road {
			int ret;
			std::vector<std::pair<std::string, u32>> numbered;
			std::vector<std::string> listed;
		};
		auto road = [&](bool counted) {
			Road r{};
			WithObj o("cnt_o", nullptr, c.defaults, c.dup);
			struct sysfs_type_defaults dc;
			sysfs_defaults_counted(c.other_count ? &other.type : &o.type, &dc);
			struct sysfs_dir_extra extra{};
			extra.defaults = &dc;
			r.ret = kobject_add_named(o.kobj, parent, counted ? &extra : nullptr);
			if (!r.ret) {
				owed_made(o.kobj->sd);
				for (struct sysfs_node *sd = o.kobj->sd->s_children; sd; sd = sd->s_sibling)
					r.numbered.emplace_back(sd->s_name, sd->s_ino);
				r.numbered.emplace_back("/", o.kobj->sd->s_ino);
				r.listed = children(o.kobj->sd);
				kobject_del(o.kobj);
			}
			kobject_put(o.kobj);
			return r;
		};
		Road want = road(false), got = road(true);
		EXPECT_EQ(got.ret, want.ret) << c.what;
		EXPECT_EQ(got.numbered, want.numbered) << c.what;
		EXPECT_EQ(got.listed, want.listed) << c.what;
		if (c.dup)
			EXPECT_EQ(want.ret, -EEXIST) << c.what;
		else
			EXPECT_EQ(want.listed.size(), (size_t)c.defaults) << c.what;
	}
	kobject_put(other.kobj);
	kobject_put(parent);
}

// Entries added to a directory that still owes its first ones leave them
// owed unless a new name is one of theirs. Against the road that makes the
// owed ones first: the same result, names, numbers and order, for a
// subdirectory, a chain of files and a link, and when a name is taken or
// memory runs out.
TEST_F(SysfsTest, adds_to_a_directory_owing_entries_match_making_them_first)
{
	struct kobject *parent = test_obj("late_p", nullptr);
	struct kobject *target = test_obj("late_t", nullptr);
	enum Kind { SUBDIR, FILES, LINK };
	const struct {
		const char *what;
		Kind kind;
		const char *name;
		bool no_memory;
		bool stays_owed;
	} cases[] = {
		{"a subdirectory", SUBDIR, "sub", false, true},
		{"files", FILES, "f0", false, true},
		{"a link", LINK, "lk", false, true},
		{"a subdirectory on an owed extra's name", SUBDIR, "e1", false, false},
		{"files, the second on an owed default's name", FILES, "d2", false, false},
		{"a link on an owed default's name", LINK, "d0", false, false},
		{"files without memory", FILES, "f0", true, true},
		{"a subdirectory without memory", SUBDIR, "sub", true, true},
	};
	for (auto &c : cases) {
		auto road = [&](bool make_first) {
			TestAttr f0(c.kind == FILES ? c.name : "f0", 0444), f1("f1", 0444);
			const struct attribute *files[] = {&f1.ka.attr, &f0.ka.attr, nullptr};
			return owing_road(mnt, list, "late_o", 4, 1, target, parent, "late_p/late_o", false,
					  [&](OwingObj &w, OwingRoad &r, std::function<void()> &undo) {
				struct sysfs_node *dir = w.o.kobj->sd;
				if (make_first)
					owed_made(dir);
				struct kobject *sub = nullptr;
				if (c.no_memory)
					fake_slab_fail_after = 0;
				switch (c.kind) {
				case SUBDIR:
					sub = kobject_create_and_add(c.name, w.o.kobj);
					r.ret = sub ? 0 : -1;
					break;
				case FILES:
					r.ret = sysfs_create_files(w.o.kobj, files);
					break;
				case LINK:
					r.ret = sysfs_create_link(w.o.kobj, target, c.name);
					break;
				}
				fake_slab_fail_after = -1;
				r.owed = dir->s_pend_nd | dir->s_pend_nx | (dir->s_pend_link != nullptr);
				undo = [sub] {
					if (sub) {
						kobject_del(sub);
						kobject_put(sub);
					}
				};
				return sysfs_get(dir);
			});
		};
		std::string want_log;
		auto [want, got] = owing_roads(road, c.what, &want_log);
		EXPECT_EQ(got.owed, c.stays_owed) << c.what;
		bool taken = !c.stays_owed, added = !c.no_memory && !taken;
		EXPECT_EQ(want.ret == 0, added) << c.what;
		EXPECT_EQ(want.listed.size(), 8u + (added ? (c.kind == FILES ? 2u : 1u) : 0u)) << c.what;
		if (taken && c.kind != SUBDIR) {
			EXPECT_NE(strstr(want_log.c_str(), "cannot create duplicate filename"), nullptr) << c.what;
		}
	}
	for (auto *k : {target, parent})
		kobject_put(k);
}

// Numbers taken anywhere among those a new directory with many defaults
// would get: the directory and its files, owed or made, still take the
// lowest free numbers in turn, skipping each taken one.
TEST_F(SysfsTest, a_directorys_files_skip_numbers_taken_among_theirs)
{
	struct kobject *parent = test_obj("skip_p", nullptr);
	constexpr int nd = 20, nx = 2;
	const std::vector<std::vector<int>> cases = {{0},  {1},  {2},     {6},         {12},    {20},
						     {21}, {22}, {1, 2}, {3, 9, 15}, {19, 21}, {5, 6, 7, 8}};
	for (const auto &taken : cases) {
		std::string what;
		for (int t : taken)
			what += std::to_string(t) + " ";
		shrink_dcache_sb(mnt->mnt_sb);
		u32 first = next_ino_probe();
		int top = taken.back();
		std::vector<struct sysfs_node *> hold;
		for (int i = 0; i <= top; i++) {
			hold.push_back(sysfs_node_new("hold", S_IFREG | 0444, SYSFS_KOBJ_ATTR));
			ASSERT_EQ(hold.back()->s_ino, first + (u32)i) << what;
		}
		auto is_taken = [&](int i) { return std::find(taken.begin(), taken.end(), i) != taken.end(); };
		for (int i = 0; i <= top; i++)
			if (!is_taken(i)) {
				sysfs_put(hold[i]);
				hold[i] = nullptr;
			}
		std::vector<u32> want;
		for (int i = 0; want.size() < (size_t)(1 + nd + nx); i++)
			if (!is_taken(i))
				want.push_back(first + (u32)i);

		WithObj o("skip_o", nullptr, nd);
		Extra extra(nx, 0, nullptr, o.kobj, nullptr);
		ASSERT_EQ(kobject_add_named(o.kobj, parent, &extra.extra), 0) << what;
		EXPECT_EQ(o.kobj->sd->s_ino, want[0]) << what;
		owed_made(o.kobj->sd);
		size_t i = 1;
		for (struct sysfs_node *sd = o.kobj->sd->s_children; sd; sd = sd->s_sibling, i++) {
			ASSERT_LT(i, want.size()) << what;
			std::string name = i <= (size_t)nd ? "d" + std::to_string(i - 1) : "e" + std::to_string(i - 1 - nd);
			EXPECT_EQ(sd->s_name, name) << what;
			EXPECT_EQ(sd->s_ino, want[i]) << what << sd->s_name;
		}
		EXPECT_EQ(i, want.size()) << what;
		kobject_del(o.kobj);
		kobject_put(o.kobj);
		for (auto *h : hold)
			sysfs_put(h);
		EXPECT_EQ(next_ino_probe(), first) << what << ": every number came back";
	}
	kobject_put(parent);
}

// A new directory's first files are owed until something looks into it:
// each way in finds them with the numbers, order and contents of files
// made at once, and a directory that goes unseen gives its numbers back.
TEST_F(SysfsTest, owed_files_show_the_same_through_every_way_in)
{
	struct kobject *parent = test_obj("owe_p", nullptr);
	struct kobject *target = test_obj("owe_t", nullptr);
	auto probe = next_ino_probe;
	auto numbered = [](struct sysfs_node *dir) {
		std::vector<std::pair<std::string, u32>> v;
		for (struct sysfs_node *sd = dir->s_children; sd; sd = sd->s_sibling)
			v.emplace_back(sd->s_name, sd->s_ino);
		return v;
	};
	enum Way { LOOKUP, LIST, REMOVE_FILE, ADD_CLASH, SUBDIR_FIRST, CHMOD, UNSEEN, GAP };
	const struct {
		const char *what;
		Way way;
	} cases[] = {
		{"a lookup", LOOKUP},       {"a listing", LIST},
		{"a file's removal", REMOVE_FILE}, {"an add on an owed name", ADD_CLASH},
		{"a subdirectory first", SUBDIR_FIRST}, {"a mode change", CHMOD},
		{"removal unseen", UNSEEN},  {"a gap in the numbers", GAP},
	};
	for (auto &c : cases) {
		// Free numbers with a taken one after the third: the directory
		// and two files get the first three, and the files from the gap
		// on are made at once.
		struct sysfs_node *hold[6] = {};
		if (c.way == GAP) {
			for (auto *&h : hold)
				h = sysfs_node_new("hold", S_IFREG | 0444, SYSFS_KOBJ_ATTR);
			for (int i : {0, 1, 2, 4}) {
				sysfs_put(hold[i]);
				hold[i] = nullptr;
			}
		}
		shrink_dcache_sb(mnt->mnt_sb);
		u32 first = probe();
		int target_refs = atomic_read(&target->sd->s_count);
		WithObj o("owe_o", nullptr, 4);
		// The first link's name lives in read-only data: it is owed too.
		Extra extra(2, 1, target, o.kobj, nullptr);
		extra.links.insert(extra.links.begin(), {target, __start_rodata, nullptr});
		extra.extra.links = extra.links.data();
		ASSERT_EQ(kobject_add_named(o.kobj, parent, &extra.extra), 0) << c.what;
		ASSERT_EQ(extra.extra.error, 0) << c.what;
		if (c.way != GAP) {
			EXPECT_EQ(o.kobj->sd->s_ino, first) << c.what;
			EXPECT_EQ(numbered(o.kobj->sd), (std::vector<std::pair<std::string, u32>>{{"l0", first + 8}}))
				<< c.what << ": only the second link is made";
		}
		std::vector<std::string> want = {"d0", "d1", "d2", "d3", "e0", "e1", "ro_entry", "l0"};
		struct kobject *sub = nullptr;
		switch (c.way) {
		case LOOKUP:
		case GAP:
			EXPECT_TRUE(exists(mnt, "owe_p/owe_o/e1")) << c.what;
			break;
		case LIST:
			EXPECT_EQ(list(mnt, "owe_p/owe_o"), want) << c.what;
			break;
		case REMOVE_FILE:
			sysfs_remove_file(o.kobj, &o.defaults[1].ka.attr);
			want.erase(want.begin() + 1);
			break;
		case ADD_CLASH: {
			TestAttr again("d2", 0444);
			fake_printk_clear();
			EXPECT_EQ(sysfs_create_file(o.kobj, &again.ka.attr), -EEXIST) << c.what;
			EXPECT_NE(strstr(fake_printk_log, "'/owe_p/owe_o/d2'"), nullptr) << fake_printk_log;
			break;
		}
		case SUBDIR_FIRST:
			sub = test_obj("sub", o.kobj);
			want.push_back("sub");
			break;
		case CHMOD:
			EXPECT_EQ(sysfs_chmod_file(o.kobj, &o.defaults[3].ka.attr, 0600), 0) << c.what;
			break;
		case UNSEEN:
			break;
		}
		if (c.way == UNSEEN) {
			kobject_del(o.kobj);
			kobject_put(o.kobj);
			EXPECT_EQ(probe(), first) << c.what << ": every number came back";
			EXPECT_EQ(atomic_read(&target->sd->s_count), target_refs) << c.what << ": the owed link's target";
			continue;
		}
		EXPECT_EQ(list(mnt, "owe_p/owe_o"), want) << c.what;
		auto got = numbered(o.kobj->sd);
		ASSERT_EQ(got.size(), want.size()) << c.what;
		for (size_t i = 0; i + 1 < got.size(); i++)
			EXPECT_LT(got[i].second, got[i + 1].second) << c.what << " " << got[i].first;
		if (c.way == LOOKUP || c.way == LIST || c.way == CHMOD)
			for (size_t i = 0; i < got.size(); i++)
				EXPECT_EQ(got[i].second, first + 1 + i) << c.what << " " << got[i].first;
		if (c.way == GAP) {
			EXPECT_EQ(got[0].second, first + 1) << c.what;
			EXPECT_EQ(got[1].second, first + 2) << c.what;
			EXPECT_EQ(got[2].second, first + 4) << c.what << ": d2 took the number after the gap";
		}
		o.defaults[0].value = "owed\n";
		EXPECT_EQ(read("owe_p/owe_o/d0"), "owed\n") << c.what;
		EXPECT_EQ(readlink(mnt, "owe_p/owe_o/l0"), "../../owe_t") << c.what;
		EXPECT_EQ(readlink(mnt, "owe_p/owe_o/ro_entry"), "../../owe_t") << c.what;
		if (c.way == CHMOD) {
			struct dentry *d = lookup(mnt, "owe_p/owe_o/d3");
			ASSERT_NE(d, nullptr);
			EXPECT_EQ(d->d_inode->i_mode, S_IFREG | 0600);
			dput(d);
		}
		if (sub) {
			kobject_del(sub);
			kobject_put(sub);
		}
		kobject_del(o.kobj);
		kobject_put(o.kobj);
		for (auto *h : hold)
			sysfs_put(h);
		// Cached names hold their nodes, and the numbers, until they go.
		shrink_dcache_sb(mnt->mnt_sb);
		EXPECT_EQ(probe(), first) << c.what;
		EXPECT_EQ(atomic_read(&target->sd->s_count), target_refs) << c.what;
	}
	for (auto *k : {target, parent})
		kobject_put(k);
}

// A clash on the directory or a default file leaves nothing; a clash or
// failure among the extra entries leaves the directory with its defaults
// and none of them. No inode number stays taken either way.
TEST_F(SysfsTest, a_directory_made_with_its_entries_undoes_each_part_on_failure)
{
	struct kobject *parent = test_obj("wf_p", nullptr);
	struct kobject *target = test_obj("wf_t", nullptr);
	struct kobject *back = test_obj("wf_back", nullptr);
	struct kobject *taken = test_obj("wf_taken", parent);
	static struct kobject bare; // no directory
	TestAttr in_back{"5:7", 0444};
	auto probe = next_ino_probe;
	enum Where { DIR, DEFAULT, FILE, LINK, BACK, NO_TARGET };
	const struct {
		const char *what;
		Where where;
		int rc, extra_rc;
		const char *warning;
	} cases[] = {
		{"the directory's name", DIR, -EEXIST, 0, "'/wf_p/wf_taken'"},
		{"a default file", DEFAULT, -EEXIST, 0, "'/wf_p/wf_o/d0'"},
		{"an extra file on a default's name", FILE, 0, -EEXIST, "'/wf_p/wf_o/d1'"},
		{"a link on a taken name in the other directory", BACK, 0, -EEXIST, "'/wf_back/5:7'"},
		{"a link to an object without a directory", NO_TARGET, 0, -ENOENT, nullptr},
		{"a link on an extra file's name", LINK, 0, -EEXIST, "'/wf_p/wf_o/l0'"},
	};
	for (auto &c : cases) {
		u32 free_before = probe();
		if (c.where == BACK) {
			ASSERT_EQ(sysfs_create_file(back, &in_back.ka.attr), 0);
		}
		WithObj o(c.where == DIR ? "wf_taken" : "wf_o", nullptr, 3, c.where == DEFAULT);
		Extra extra(2, 1, c.where == NO_TARGET ? &bare : target, o.kobj, back,
			    c.where == FILE ? "d1" : c.where == LINK ? "l0" : nullptr);
		fake_printk_clear();
		EXPECT_EQ(kobject_add_named(o.kobj, parent, &extra.extra), c.rc) << c.what;
		if (c.warning) {
			EXPECT_NE(strstr(fake_printk_log, c.warning), nullptr) << c.what << ": " << fake_printk_log;
		}
		auto in_parent = children(parent->sd);
		std::sort(in_parent.begin(), in_parent.end());
		EXPECT_EQ(children(back->sd), c.where == BACK ? std::vector<std::string>{"5:7"}
							       : std::vector<std::string>{})
			<< c.what;
		if (c.rc) {
			EXPECT_EQ(o.kobj->sd, nullptr) << c.what;
			EXPECT_EQ(in_parent, std::vector<std::string>{"wf_taken"}) << c.what;
		} else {
			EXPECT_EQ(extra.extra.error, c.extra_rc) << c.what;
			EXPECT_EQ(in_parent, (std::vector<std::string>{"wf_o", "wf_taken"})) << c.what;
			EXPECT_EQ(children(o.kobj->sd), (std::vector<std::string>{"d0", "d1", "d2"})) << c.what;
			kobject_del(o.kobj);
		}
		kobject_put(o.kobj);
		if (c.where == BACK)
			sysfs_remove_file(back, &in_back.ka.attr);
		EXPECT_EQ(probe(), free_before) << c.what;
	}
	for (auto *k : {taken, back, target, parent})
		kobject_put(k);
}

TEST_F(SysfsTest, removal_waits_for_no_one_idle_and_refuses_new_operations)
{
	struct sysfs_node *sd = sysfs_node_new("idle", S_IFREG | 0444, SYSFS_KOBJ_ATTR);
	EXPECT_EQ(sysfs_active_get(sd), sd);
	sysfs_active_put(sd);
	struct sysfs_change ctx;
	sysfs_change_begin(&ctx, &sysfs_root);
	ASSERT_EQ(sysfs_add_node(&ctx, sd), 0);
	sysfs_remove_node(&ctx, sd);
	sysfs_get(sd);
	sysfs_change_finish(&ctx);
	EXPECT_EQ(sysfs_active_get(sd), nullptr);
	EXPECT_EQ(sysfs_active_get_pair(sd), nullptr);
	sysfs_put(sd);
}

// Two namespaces, each mount sees its own tagged entries and the untagged.
TEST_F(SysfsTest, tagged_directories_show_each_mount_its_own_entries)
{
	static int ns_a, ns_b;
	struct kobject *net = test_obj("tagnet", nullptr, &test_tagged_dir_ktype);
	struct kobject *ea = test_obj("eth0", net, &test_tagged_member_ktype, &ns_a);
	struct kobject *eb = test_obj("eth0", net, &test_tagged_member_ktype, &ns_b);
	struct kobject *lo = test_obj("lo", net, &test_tagged_member_ktype, nullptr);
	ASSERT_TRUE(ea && eb && lo) << "same name, different tags";

	test_current_ns = &ns_a;
	struct vfsmount *ma = mount_sysfs();
	test_current_ns = &ns_b;
	struct vfsmount *mb = mount_sysfs();
	ASSERT_NE(ma->mnt_sb, mb->mnt_sb);
	test_current_ns = &ns_a;
	struct vfsmount *ma2 = mount_sysfs();
	EXPECT_EQ(ma->mnt_sb, ma2->mnt_sb) << "one instance per pair of tags";
	mntput(ma2);

	struct dentry *da = lookup(ma, "tagnet/eth0");
	struct dentry *db = lookup(mb, "tagnet/eth0");
	ASSERT_TRUE(da && db);
	EXPECT_EQ(da->d_fsdata, ea->sd);
	EXPECT_EQ(db->d_fsdata, eb->sd);
	dput(da);
	dput(db);
	auto la = list(ma, "tagnet");
	std::sort(la.begin(), la.end());
	EXPECT_EQ(la, (std::vector<std::string>{"eth0", "lo"}));

	// A removal without tag takes only the untagged node.
	EXPECT_EQ(sysfs_remove_by_name(net->sd, nullptr, "eth0"), -ENOENT);
	EXPECT_TRUE(exists(ma, "tagnet/eth0"));

	// The namespace goes: its tag is cleared where it was used, only there.
	sysfs_namespace_forget(KOBJ_NS_TYPE_NET, &ns_a);
	EXPECT_EQ(((struct sysfs_mount_tags *)ma->mnt_sb->s_fs_info)->ns[1], nullptr);
	EXPECT_EQ(((struct sysfs_mount_tags *)mb->mnt_sb->s_fs_info)->ns[1], &ns_b);
	EXPECT_EQ(list(ma, "tagnet"), std::vector<std::string>{"lo"});

	mntput(ma);
	mntput(mb);
	kobject_put(lo);
	kobject_put(eb);
	kobject_put(ea);
	kobject_put(net);
}

// --- Attribute files ---

class SysfsAttrTest : public SysfsTest {
protected:
	struct kobject *obj = nullptr;
	TestAttr value{"value", 0644};
	TestAttr ro{"ro", 0444};
	TestAttr nostore{"nostore", 0644, false};
	void SetUp() override
	{
		SysfsTest::SetUp();
		static int n;
		std::string name = "attrobj" + std::to_string(++n);
		obj = test_obj(name.c_str(), nullptr);
		ASSERT_EQ(sysfs_create_file(obj, &value.ka.attr), 0);
		ASSERT_EQ(sysfs_create_file(obj, &ro.ka.attr), 0);
		ASSERT_EQ(sysfs_create_file(obj, &nostore.ka.attr), 0);
		path = name + "/";
	}
	void TearDown() override
	{
		kobject_put(obj);
		SysfsTest::TearDown();
	}
	std::string path;
	struct file *open(const char *name, int flags) { return open_file(mnt, (path + name).c_str(), flags); }
};

TEST_F(SysfsAttrTest, one_show_serves_a_sequential_read_and_position_zero_shows_again)
{
	value.value = "hello world\n";
	struct file *f = open("value", O_RDONLY);
	ASSERT_FALSE(IS_ERR(f));
	EXPECT_EQ(read_at(f, 0, 5), "hello");
	EXPECT_EQ(read_at(f, 5, 5), " worl");
	value.value = "changed\n";
	EXPECT_EQ(read_at(f, 10, 100), "d\n") << "the page of the first show";
	EXPECT_EQ(value.shows, 1);
	EXPECT_EQ(read_at(f, 0, 100), "changed\n");
	EXPECT_EQ(value.shows, 2);
	fput(f);
}

TEST_F(SysfsAttrTest, show_results_up_to_4095_pass_and_longer_ones_are_cut)
{
	struct file *f = open("value", O_RDONLY);
	ASSERT_FALSE(IS_ERR(f));
	ssize_t ret;
	value.value.assign(4095, 'x');
	read_at(f, 0, 8192, &ret);
	EXPECT_EQ(ret, 4095);
	fake_printk_clear();
	value.value.assign(4096, 'y');
	read_at(f, 0, 8192, &ret);
	EXPECT_EQ(ret, 4095);
	EXPECT_NE(strstr(fake_printk_log, "returned bad count"), nullptr) << fake_printk_log;
	value.show_ret = -EIO;
	read_at(f, 0, 10, &ret);
	EXPECT_EQ(ret, -EIO);
	fput(f);
}

TEST_F(SysfsAttrTest, a_write_reaches_store_whole_and_terminated)
{
	struct file *f = open("value", O_RDWR);
	ASSERT_FALSE(IS_ERR(f));
	EXPECT_EQ(write_text(f, "42\n"), 3);
	EXPECT_EQ(value.value, "42\n");
	EXPECT_TRUE(value.last_terminated);
	EXPECT_EQ(write_text(f, std::string(4095, 'a')), 4095);
	EXPECT_EQ(value.last_count, 4095u);
	EXPECT_TRUE(value.last_terminated);

	// Zero bytes call nothing; store's error is the write's.
	int stores = value.stores;
	EXPECT_EQ(write_text(f, ""), 0);
	EXPECT_EQ(value.stores, stores);
	value.store_ret = -EINVAL;
	EXPECT_EQ(write_text(f, "bad"), -EINVAL);
	fput(f);
}

// A value that does not fit the page is refused before store: cutting it
// and reporting the cut part consumed would let the rest arrive as a
// second value.
TEST_F(SysfsAttrTest, a_write_beyond_one_page_is_refused_and_changes_nothing)
{
	struct file *f = open("value", O_RDWR);
	ASSERT_FALSE(IS_ERR(f));
	value.value = "old\n";
	for (size_t n : {4096u, 10000u}) {
		EXPECT_EQ(write_text(f, std::string(n, 'z')), -E2BIG) << n;
		EXPECT_EQ(value.stores, 0) << n;
		EXPECT_EQ(value.value, "old\n");
	}
	fput(f);
}

// A write that fails before store leaves the open file as it was: a reader
// in the middle of the page goes on from the same page.
TEST_F(SysfsAttrTest, a_failed_write_leaves_the_open_page_alone)
{
	value.value = "0123456789\n";
	struct file *f = open("value", O_RDWR);
	ASSERT_FALSE(IS_ERR(f));
	EXPECT_EQ(read_at(f, 0, 4), "0123");
	host_user_set_fault(HOST_USER_BASE, 16, 1);
	f->f_pos = 0;
	EXPECT_EQ(vfs_write(f, (const char __user *)HOST_USER_BASE, 3, &f->f_pos), -EFAULT);
	host_user_set_fault(HOST_USER_BASE, 16, 0);
	value.value = "other\n";
	EXPECT_EQ(read_at(f, 4, 100), "456789\n");
	EXPECT_EQ(value.shows, 1);
	EXPECT_EQ(value.stores, 0);
	fput(f);
}

TEST_F(SysfsAttrTest, opening_needs_the_mode_bits_and_the_operation)
{
	TestCred root(0, 0, {CAP_DAC_OVERRIDE});
	struct file *f = open("ro", O_WRONLY);
	EXPECT_EQ(PTR_ERR(f), -EACCES) << "0444 refuses even the administrator";
	// A type whose operations have no store.
	static const struct sysfs_attr_ops show_only = {kobj_sysfs_ops.show, nullptr};
	static struct ktype show_only_ktype = {test_plain_ktype.release, &show_only, nullptr, nullptr, nullptr};
	static int n;
	std::string name = "showonly" + std::to_string(++n);
	struct kobject *o = test_obj(name.c_str(), nullptr, &show_only_ktype);
	ASSERT_EQ(sysfs_create_file(o, &nostore.ka.attr), 0);
	f = open_file(mnt, (name + "/nostore").c_str(), O_WRONLY);
	EXPECT_EQ(PTR_ERR(f), -EACCES) << "no store operation";
	f = open_file(mnt, (name + "/nostore").c_str(), O_RDONLY);
	ASSERT_FALSE(IS_ERR(f));
	fput(f);
	kobject_put(o);
}

TEST_F(SysfsAttrTest, poll_reports_a_notified_change_until_the_next_fill)
{
	struct file *f = open("value", O_RDONLY);
	ASSERT_FALSE(IS_ERR(f));
	read_at(f, 0, 100);
	EXPECT_EQ(f->f_op->poll(f, nullptr), 0x145u);
	sysfs_notify(obj, nullptr, "value");
	EXPECT_EQ(f->f_op->poll(f, nullptr), 0x14fu);
	EXPECT_EQ(f->f_op->poll(f, nullptr), 0x14fu);
	read_at(f, 0, 100);
	EXPECT_EQ(f->f_op->poll(f, nullptr), 0x145u);

	// After removal: POLLERR|POLLPRI, and a fresh read finds no object.
	sysfs_remove_file(obj, &value.ka.attr);
	EXPECT_EQ(f->f_op->poll(f, nullptr), 0x14fu);
	ssize_t ret;
	read_at(f, 0, 100, &ret);
	EXPECT_EQ(ret, -ENODEV);
	EXPECT_EQ(lookup_put(mnt, (path + "value").c_str()), -ENOENT);
	fput(f);
}

TEST_F(SysfsAttrTest, chmod_keeps_the_file_type_and_a_missing_name_is_enoent)
{
	EXPECT_EQ(sysfs_chmod_file(obj, &ro.ka.attr, 0600), 0);
	struct dentry *d = lookup(mnt, (path + "ro").c_str());
	ASSERT_NE(d, nullptr);
	struct file_stat st;
	ASSERT_EQ(d->d_inode->i_op->getattr(mnt, d, &st), 0);
	EXPECT_EQ(st.mode, S_IFREG | 0600);
	dput(d);
	TestAttr missing{"missing", 0644};
	EXPECT_EQ(sysfs_chmod_file(obj, &missing.ka.attr, 0600), -ENOENT);
}

TEST_F(SysfsAttrTest, set_attributes_drops_sgid_ignores_size_and_refuses_xattrs)
{
	struct dentry *d = lookup(mnt, (path + "value").c_str());
	ASSERT_NE(d, nullptr);
	const struct inode_operations *iop = d->d_inode->i_op;
	{
		// The owner (uid 0) outside the file's group, without CAP_FSETID.
		TestCred user(0, 5, {});
		struct attr_change ch = {};
		ch.valid = CHANGE_MODE | CHANGE_SIZE;
		ch.mode = S_IFREG | 02644;
		ch.size = 0;
		EXPECT_EQ(iop->setattr(d, &ch), 0);
	}
	struct file_stat st;
	ASSERT_EQ(iop->getattr(mnt, d, &st), 0);
	EXPECT_EQ(st.mode, S_IFREG | 0644);
	EXPECT_EQ(st.size, 4096);
	EXPECT_EQ(iop->setxattr(d, "user.x", "1", 1, 0), -EINVAL);
	EXPECT_EQ(iop->setxattr(d, "security.x", "1", 1, 0), -EOPNOTSUPP);
	dput(d);
}

TEST_F(SysfsAttrTest, a_deferred_callback_runs_once_per_object_at_a_time)
{
	static int runs;
	runs = 0;
	auto cb = [](void *) { runs++; };
	EXPECT_EQ(sysfs_schedule_callback(obj, cb, nullptr, nullptr), 0);
	EXPECT_EQ(sysfs_schedule_callback(obj, cb, nullptr, nullptr), -EAGAIN);
	fake_workqueue_run();
	EXPECT_EQ(runs, 1);
	EXPECT_EQ(sysfs_schedule_callback(obj, cb, nullptr, nullptr), 0);
	fake_workqueue_run();
	EXPECT_EQ(runs, 2);
}

// --- Binary files ---

struct BinRecord {
	int reads = 0;
	loff_t off = -1;
	size_t count = 0;
};
static BinRecord bin_rec;

static ssize_t bin_read(struct kobject *, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	bin_rec.reads++;
	bin_rec.off = off;
	bin_rec.count = count;
	memset(buf, 'b', count);
	return (ssize_t)count;
}

static int bin_mmap(struct kobject *, struct bin_attribute *, struct vm_area_struct *) { return 0; }

TEST_F(SysfsTest, binary_reads_are_cut_at_the_size_and_at_one_page)
{
	struct kobject *o = test_obj("binobj", nullptr);
	struct bin_attribute sized = {{"sized", nullptr, 0444}, 256, nullptr, bin_read, nullptr, nullptr};
	struct bin_attribute open_ended = {{"open", nullptr, 0444}, 0, nullptr, bin_read, nullptr, nullptr};
	struct bin_attribute maponly = {{"maponly", nullptr, 0444}, 0, nullptr, nullptr, nullptr, bin_mmap};
	struct bin_attribute none = {{"none", nullptr, 0444}, 0, nullptr, nullptr, nullptr, nullptr};
	for (auto *a : {&sized, &open_ended, &maponly, &none})
		ASSERT_EQ(sysfs_create_bin_file(o, a), 0);

	struct file *f = open_file(mnt, "binobj/sized", O_RDONLY);
	ASSERT_FALSE(IS_ERR(f));
	EXPECT_EQ(f->f_path.dentry->d_inode->i_size, 256);
	struct {
		loff_t off;
		size_t count;
		ssize_t ret;
		int calls;
		size_t seen;
		loff_t pos_after;
	} cases[] = {
		{200, 100, 56, 1, 56, 256},
		{257, 100, 0, 0, 0, 257},
		{256, 100, 0, 1, 0, 256},
		{0, 0, 0, 0, 0, 0},
	};
	for (auto &c : cases) {
		bin_rec = {};
		ssize_t ret;
		read_at(f, c.off, c.count, &ret);
		EXPECT_EQ(ret, c.ret) << c.off;
		EXPECT_EQ(bin_rec.reads, c.calls) << c.off;
		if (c.calls) {
			EXPECT_EQ(bin_rec.count, c.seen) << c.off;
		}
		EXPECT_EQ(f->f_pos, c.pos_after) << c.off;
	}
	fput(f);

	f = open_file(mnt, "binobj/open", O_RDONLY);
	ASSERT_FALSE(IS_ERR(f));
	bin_rec = {};
	ssize_t ret;
	read_at(f, 123456, 5000, &ret);
	EXPECT_EQ(ret, 4096);
	EXPECT_EQ(bin_rec.off, 123456);
	fput(f);

	f = open_file(mnt, "binobj/maponly", O_RDONLY);
	ASSERT_FALSE(IS_ERR(f));
	read_at(f, 0, 10, &ret);
	EXPECT_EQ(ret, -EIO);
	fput(f);
	EXPECT_EQ(PTR_ERR(open_file(mnt, "binobj/none", O_RDONLY)), -EACCES);

	sysfs_remove_bin_file(o, &sized);
	EXPECT_EQ(lookup_put(mnt, "binobj/sized"), -ENOENT);
	kobject_put(o);
}

// Mappings: the area's operations are wrapped and go through the node
// while it is there; a callback that puts another file in keeps its own.
static unsigned map_fault_calls;
static unsigned map_fault(struct vm_area_struct *, struct fault_request *)
{
	map_fault_calls++;
	return 0;
}
static const struct vm_area_ops map_ops = {nullptr, nullptr, map_fault, nullptr, nullptr, nullptr};
static struct file *replacement_file;
static int map_set_ops(struct kobject *, struct bin_attribute *, struct vm_area_struct *vma)
{
	vma->vm_ops = &map_ops;
	if (replacement_file)
		vma->vm_file = replacement_file;
	return 0;
}

TEST_F(SysfsTest, mappings_go_through_the_node_and_are_removed_with_it)
{
	struct kobject *o = test_obj("mapobj", nullptr);
	struct bin_attribute mapped = {{"mapped", nullptr, 0600}, 4096, nullptr, nullptr, nullptr, map_set_ops};
	ASSERT_EQ(sysfs_create_bin_file(o, &mapped), 0);
	struct file *f = open_file(mnt, "mapobj/mapped", O_RDWR);
	ASSERT_FALSE(IS_ERR(f));
	struct vm_area_struct vma = {};
	vma.vm_file = f;
	ASSERT_EQ(f->f_op->mmap(f, &vma), 0);
	EXPECT_NE(vma.vm_ops, &map_ops) << "wrapped";
	map_fault_calls = 0;
	EXPECT_EQ(vma.vm_ops->fault(&vma, nullptr), 0u);
	EXPECT_EQ(map_fault_calls, 1u);
	EXPECT_EQ(vma.vm_ops->page_mkwrite(&vma, nullptr), 0u) << "no such method: fine";

	struct vm_area_struct other = {};
	other.vm_file = f;
	replacement_file = (struct file *)&other; // any other file
	EXPECT_EQ(f->f_op->mmap(f, &other), 0);
	replacement_file = nullptr;
	EXPECT_EQ(other.vm_ops, &map_ops) << "left as the callback made it";

	fake_unmap_calls.clear();
	sysfs_remove_bin_file(o, &mapped);
	EXPECT_EQ(fake_unmap_calls[f->f_mapping], 1) << "the open file's mappings go";
	EXPECT_EQ(vma.vm_ops->fault(&vma, nullptr), FAULT_SIGBUS);
	EXPECT_EQ(map_fault_calls, 1u);
	fput(f);
	kobject_put(o);
}

// --- Groups ---

static umode_t hide_index_1(struct kobject *, struct attribute *, int index) { return index == 1 ? 0 : 0200; }
static umode_t show_all_0(struct kobject *, struct attribute *, int) { return 0400; }

TEST_F(SysfsTest, groups_honour_visibility_and_update_with_the_new_modes)
{
	struct kobject *o = test_obj("grpobj", nullptr);
	TestAttr a0{"g0", 0444}, a1{"g1", 0444}, a2{"g2", 0444};
	struct attribute *attrs[] = {&a0.ka.attr, &a1.ka.attr, &a2.ka.attr, nullptr};
	struct attribute_group grp = {nullptr, hide_index_1, attrs};
	ASSERT_EQ(sysfs_create_group(o, &grp), 0);
	auto names = list(mnt, "grpobj");
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{"g0", "g2"}));
	struct dentry *d = lookup(mnt, "grpobj/g0");
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->d_inode->i_mode, S_IFREG | 0644);
	dput(d);

	grp.is_visible = show_all_0;
	ASSERT_EQ(sysfs_update_group(o, &grp), 0);
	names = list(mnt, "grpobj");
	EXPECT_EQ(names.size(), 3u);
	d = lookup(mnt, "grpobj/g1");
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->d_inode->i_mode, S_IFREG | 0444);
	dput(d);
	sysfs_remove_group(o, &grp);
	EXPECT_TRUE(list(mnt, "grpobj").empty());

	struct attribute_group named = {"sub", nullptr, attrs};
	ASSERT_EQ(sysfs_create_group(o, &named), 0);
	EXPECT_TRUE(exists(mnt, "grpobj/sub/g2"));
	EXPECT_EQ(sysfs_update_group(o, &named), -EEXIST);
	sysfs_remove_group(o, &named);
	EXPECT_EQ(lookup_put(mnt, "grpobj/sub"), -ENOENT);
	fake_printk_clear();
	sysfs_remove_group(o, &named);
	EXPECT_NE(strstr(fake_printk_log, "not found for kobject 'grpobj'"), nullptr) << fake_printk_log;
	kobject_put(o);
}

extern "C" {
struct kobject_attribute owe_o0 = {{"o0", nullptr, 0444}, nullptr, nullptr};
struct kobject_attribute owe_o1 = {{"o1", nullptr, 0644}, nullptr, nullptr};
struct kobject_attribute owe_o2 = {{"o2", nullptr, 0444}, nullptr, nullptr};
struct kobject_attribute owe_o3 = {{"o3", nullptr, 0400}, nullptr, nullptr};
struct kobject_attribute owe_o4 = {{"o4", nullptr, 0444}, nullptr, nullptr};
struct kobject_attribute owe_e1 = {{"e1", nullptr, 0444}, nullptr, nullptr};
extern struct attribute *owe_t5[], *owe_tdup[], *owe_te1[];
}

static umode_t keep_mode(struct kobject *, struct attribute *attr, int) { return attr->mode; }

// A group of a table in the image owes its files to the directory until
// the first look; every look, add and removal then finds what making them
// at once (which a visibility test forces) gives: the result, warnings,
// listing, numbers, modes and the numbers given back.
TEST_F(SysfsTest, a_groups_owed_files_match_making_them_at_once)
{
	struct kobject *parent = test_obj("gowe_p", nullptr);
	struct kobject *target = test_obj("gowe_t", nullptr);
	enum After { LOOK, LOOKUP, REMOVE, SUBDIR_FRESH, SUBDIR_TAKEN };
	const struct {
		const char *what;
		struct attribute **table;
		const char *group_name;
		bool made_first, child_o1, gap, owed;
		After after;
	} cases[] = {
		{"a named group's fresh directory", owe_t5, "gsub", false, false, false, true, LOOK},
		{"after the owed extras and link", owe_t5, nullptr, false, false, false, true, LOOK},
		{"a directory whose entries were made", owe_t5, nullptr, true, false, false, true, LOOK},
		{"found by name first", owe_t5, nullptr, false, false, false, true, LOOKUP},
		{"removed before any look", owe_t5, nullptr, false, false, false, true, REMOVE},
		{"a subdirectory of a new name", owe_t5, nullptr, false, false, false, true, SUBDIR_FRESH},
		{"a subdirectory on an owed file's name", owe_t5, nullptr, false, false, false, true, SUBDIR_TAKEN},
		{"a made child's name", owe_t5, nullptr, true, true, false, false, LOOK},
		{"an owed extra's name", owe_te1, nullptr, false, false, false, false, LOOK},
		{"a name given twice", owe_tdup, nullptr, false, false, false, false, LOOK},
		{"numbers that do not run on", owe_t5, nullptr, false, false, true, false, LOOK},
	};
	for (auto &c : cases) {
		std::string path = std::string("gowe_p/gowe_o") + (c.group_name ? "/gsub" : "");
		auto road = [&](bool at_once) {
			return owing_road(mnt, list, "gowe_o", 0, 0, target, parent, path, true,
					  [&](OwingObj &w, OwingRoad &r, std::function<void()> &undo) {
				struct kobject *o = w.o.kobj;
				if (c.made_first)
					owed_made(o->sd);
				if (c.child_o1)
					EXPECT_EQ(sysfs_create_file(o, &owe_o1.attr), 0) << c.what;
				// A number freed below the next ones: the group's would
				// not run on.
				std::vector<struct sysfs_node *> hold;
				if (c.gap) {
					for (int i = 0; i < 3; i++)
						hold.push_back(sysfs_node_new("hold", S_IFREG | 0444, SYSFS_KOBJ_ATTR));
					sysfs_put(hold[1]);
					hold.erase(hold.begin() + 1);
				}
				auto *grp = new attribute_group{c.group_name, at_once ? keep_mode : nullptr, c.table};
				r.ret = sysfs_create_group(o, grp);
				struct sysfs_node *gdir =
					c.group_name ? sysfs_get_dirent(o->sd, nullptr, c.group_name) : sysfs_get(o->sd);
				r.owed = gdir && gdir->s_pend_nd;
				struct kobject *sub = nullptr;
				switch (c.after) {
				case LOOK:
					break;
				case LOOKUP: {
					struct dentry *d = lookup(mnt, (path + "/o3").c_str());
					r.after_ret = d ? (int)d->d_inode->i_mode : -1;
					if (d)
						dput(d);
					break;
				}
				case REMOVE:
					sysfs_remove_group(o, grp);
					break;
				case SUBDIR_FRESH:
				case SUBDIR_TAKEN:
					sub = kobject_create_and_add(c.after == SUBDIR_FRESH ? "sub" : "o3", o);
					r.after_ret = sub ? 0 : -1;
					break;
				}
				bool remove = !r.ret && c.after != REMOVE;
				undo = [o, sub, grp, hold, remove] {
					if (sub) {
						kobject_del(sub);
						kobject_put(sub);
					}
					if (remove)
						sysfs_remove_group(o, grp);
					delete grp;
					for (auto *h : hold)
						sysfs_put(h);
				};
				return gdir;
			});
		};
		std::string want_log;
		auto [want, got] = owing_roads(road, c.what, &want_log);
		EXPECT_EQ(got.owed, c.owed) << c.what;
		EXPECT_FALSE(want.owed) << c.what;
		// Names taken refuse the group; numbers that do not run on only
		// make its files at once.
		EXPECT_EQ(want.ret, c.owed || c.gap ? 0 : -EEXIST) << c.what;
		if (c.owed && c.after != REMOVE)
			EXPECT_TRUE(has(want.listed, "o4")) << c.what;
	}
	for (auto *k : {target, parent})
		kobject_put(k);
}

// Files of a kept table wait for the first look as a group's do, and
// show what the same files made at once show; a taken or repeated name
// refuses them as it does those.
TEST_F(SysfsTest, files_of_a_kept_table_match_making_them_at_once)
{
	struct kobject *parent = test_obj("kept_p", nullptr);
	struct kobject *target = test_obj("kept_t", nullptr);
	// Kept: never freed, as the call asks.
	static TestAttr k0{"k0", 0444}, k1{"k1", 0644}, k2{"k2", 0444};
	static const struct attribute *three[] = {&k0.ka.attr, &k1.ka.attr, &k2.ka.attr, nullptr};
	static const struct attribute *twice[] = {&k0.ka.attr, &k1.ka.attr, &k0.ka.attr, nullptr};
	const struct {
		const char *what;
		const struct attribute *const *table;
		bool child_k1, owed;
	} cases[] = {
		{"after the owed extras and link", three, false, true},
		{"a made child's name", three, true, false},
		{"a name given twice", twice, false, false},
	};
	for (auto &c : cases) {
		auto road = [&](bool at_once) {
			return owing_road(mnt, list, "kept_o", 0, 0, target, parent, "kept_p/kept_o", true,
					  [&](OwingObj &w, OwingRoad &r, std::function<void()> &) {
				struct kobject *o = w.o.kobj;
				if (c.child_k1) {
					owed_made(o->sd);
					EXPECT_EQ(sysfs_create_file(o, &k1.ka.attr), 0) << c.what;
				}
				r.ret = at_once ? sysfs_create_files(o, c.table) : sysfs_create_files_kept(o, c.table);
				r.owed = o->sd->s_pend_nd;
				return sysfs_get(o->sd);
			});
		};
		std::string want_log;
		auto [want, got] = owing_roads(road, c.what, &want_log);
		EXPECT_EQ(got.owed, c.owed) << c.what;
		EXPECT_EQ(want.ret, c.owed ? 0 : -EEXIST) << c.what;
	}
	for (auto *k : {target, parent})
		kobject_put(k);
}

// The files an owner makes right after a directory's entries, handed to
// the directory's making, are owed in its change only where owing them
// after it would have been: the result, warnings, listing, numbers, modes
// and the numbers given back are those of the two steps. Not owed, they
// are left to the owner, whose call then meets what it met before.
TEST_F(SysfsTest, files_owed_with_their_directory_match_owing_them_after_it)
{
	struct kobject *parent = test_obj("late_p", nullptr);
	struct kobject *target = test_obj("late_t", nullptr);
	static TestAttr k0{"k0", 0444}, k1{"k1", 0644}, l0{"l0", 0444};
	static const struct attribute *three[] = {&k0.ka.attr, &k1.ka.attr, nullptr};
	static const struct attribute *on_link[] = {&k0.ka.attr, &l0.ka.attr, nullptr};
	const struct {
		const char *what;
		const struct attribute *const *table;
		bool kept, group, owed;
	} cases[] = {
		{"a kept table", three, true, false, true},
		{"a group's table in the image", owe_t5, false, true, true},
		{"a name given twice", owe_tdup, false, true, false},
		{"an owed extra's name", owe_te1, false, true, false},
		{"a made link's name", on_link, true, false, false},
		{"a table that may not last", three, false, false, false},
	};
	for (auto &c : cases) {
		auto road = [&](bool after) {
			auto *grp = new attribute_group{nullptr, nullptr, (struct attribute **)c.table};
			OwingRoad r = owing_road(
				mnt, list, "late_o", 0, 1, target, parent, "late_p/late_o", true,
				[&](OwingObj &w, OwingRoad &r, std::function<void()> &undo) {
					struct kobject *o = w.o.kobj;
					r.owed = w.extra.extra.late_owed;
					if (!r.owed)
						r.ret = c.group  ? sysfs_create_group(o, grp)
							: c.kept ? sysfs_create_files_kept(o, c.table)
								 : sysfs_create_files(o, c.table);
					if (!r.ret)
						undo = [o, grp] { sysfs_remove_group(o, grp); };
					return sysfs_get(o->sd);
				},
				after ? nullptr : c.table, c.kept);
			delete grp;
			return r;
		};
		std::string want_log;
		auto [want, got] = owing_roads(road, c.what, &want_log);
		EXPECT_EQ(got.owed, c.owed) << c.what;
		EXPECT_EQ(want.ret, c.owed || c.table == three ? 0 : -EEXIST) << c.what;
		if (!want.ret)
			EXPECT_TRUE(has(got.listed, c.table[0]->name)) << c.what;
	}
	for (auto *k : {target, parent})
		kobject_put(k);
}

// An add into a directory owing a table's files tells its name from the
// table's by the marks kept for the table; a table whose entries changed
// since its marks were kept is told name by name, so a new entry's name is
// still found taken.
TEST_F(SysfsTest, an_add_beside_owed_files_finds_their_names_after_the_table_changed)
{
	static TestAttr t0{"t0", 0444}, t1{"t1", 0444}, t2{"t2", 0444}, t3{"t3", 0444}, tz{"tz", 0444};
	static TestAttr fresh{"fresh", 0444}, tz_again{"tz", 0444}, t1_again{"t1", 0444};
	// Kept: never freed, as the call asks.
	static const struct attribute *table[] = {&t0.ka.attr, &t1.ka.attr, &t2.ka.attr, &t3.ka.attr, nullptr};
	struct kobject *a = test_obj("marks_a", nullptr);
	struct kobject *b = test_obj("marks_b", nullptr);
	ASSERT_EQ(sysfs_create_files_kept(a, table), 0);
	ASSERT_EQ(a->sd->s_pend_nd, 4);
	// A name none of the table's: the files stay owed. One of theirs: they
	// are made first, and the add is refused.
	EXPECT_EQ(sysfs_create_file(a, &fresh.ka.attr), 0);
	EXPECT_EQ(a->sd->s_pend_nd, 4);
	fake_printk_clear();
	EXPECT_EQ(sysfs_create_file(a, &t1_again.ka.attr), -EEXIST);
	EXPECT_EQ(a->sd->s_pend_nd, 0);

	table[2] = &tz.ka.attr;
	ASSERT_EQ(sysfs_create_files_kept(b, table), 0);
	ASSERT_EQ(b->sd->s_pend_nd, 4);
	fake_printk_clear();
	EXPECT_EQ(sysfs_create_file(b, &tz_again.ka.attr), -EEXIST);
	EXPECT_NE(strstr(fake_printk_log, "cannot create duplicate filename '/marks_b/tz'"), nullptr) << fake_printk_log;
	std::vector<std::string> names = list(mnt, "marks_b");
	EXPECT_EQ(std::count(names.begin(), names.end(), "tz"), 1);
	EXPECT_TRUE(has(names, "t3"));
	table[2] = &t2.ka.attr;
	for (struct kobject *k : {a, b})
		kobject_put(k);
}

TEST_F(SysfsTest, files_join_and_leave_an_existing_group_directory)
{
	struct kobject *o = test_obj("mergeobj", nullptr);
	TestAttr a0{"m0", 0444}, a1{"m1", 0444}, extra{"extra", 0444};
	struct attribute *base[] = {&a0.ka.attr, nullptr};
	struct attribute *more[] = {&a1.ka.attr, nullptr};
	struct attribute_group grp = {"power", nullptr, base};
	struct attribute_group merged = {"power", nullptr, more};
	EXPECT_EQ(sysfs_merge_group(o, &merged), -ENOENT) << "no directory yet";
	EXPECT_EQ(sysfs_add_file_to_group(o, &extra.ka.attr, "power"), -ENOENT);
	// A group name that finds a file finds no directory to join.
	TestAttr plain{"plain", 0444};
	struct attribute *plain_files[] = {&plain.ka.attr, nullptr};
	struct attribute_group on_file = {"plain", nullptr, more};
	ASSERT_EQ(sysfs_create_file(o, &plain.ka.attr), 0);
	EXPECT_EQ(sysfs_add_file_to_group(o, &extra.ka.attr, "plain"), -ENOTDIR);
	EXPECT_EQ(sysfs_merge_group(o, &on_file), -ENOTDIR);
	EXPECT_EQ(list(mnt, "mergeobj"), std::vector<std::string>{"plain"});
	struct attribute_group plain_group = {nullptr, nullptr, plain_files};
	sysfs_remove_group(o, &plain_group);
	ASSERT_EQ(sysfs_create_group(o, &grp), 0);
	ASSERT_EQ(sysfs_merge_group(o, &merged), 0);
	ASSERT_EQ(sysfs_add_file_to_group(o, &extra.ka.attr, "power"), 0);
	auto names = list(mnt, "mergeobj/power");
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{"extra", "m0", "m1"}));
	sysfs_remove_file_from_group(o, &extra.ka.attr, "power");
	sysfs_unmerge_group(o, &merged);
	EXPECT_EQ(list(mnt, "mergeobj/power"), std::vector<std::string>{"m0"});
	sysfs_remove_group(o, &grp);
	EXPECT_EQ(lookup_put(mnt, "mergeobj/power"), -ENOENT);
	kobject_put(o);
}

TEST_F(SysfsTest, an_object_whose_parent_has_no_directory_gets_none)
{
	auto *parent = (struct TestObj *)kzalloc(sizeof(struct TestObj), GFP_KERNEL);
	kobject_init(&parent->kobj, &test_plain_ktype); // never added
	auto *child = (struct TestObj *)kzalloc(sizeof(struct TestObj), GFP_KERNEL);
	kobject_init(&child->kobj, &test_plain_ktype);
	ASSERT_EQ(kobject_set_name(&parent->kobj, "orphan_parent"), 0);
	EXPECT_EQ(kobject_add(&child->kobj, &parent->kobj, "orphan"), -ENOENT);
	kobject_put(&child->kobj);
	kobject_put(&parent->kobj);
}

// A group whose name clashes takes back its own files only.
TEST_F(SysfsTest, a_failed_group_leaves_the_files_it_did_not_make)
{
	struct kobject *o = test_obj("grpclash", nullptr);
	TestAttr mine{"mine", 0444}, other{"clash", 0444}, clash{"clash", 0444};
	ASSERT_EQ(sysfs_create_file(o, &other.ka.attr), 0);
	struct attribute *attrs[] = {&mine.ka.attr, &clash.ka.attr, nullptr};
	struct attribute_group grp = {nullptr, nullptr, attrs};
	EXPECT_EQ(sysfs_create_group(o, &grp), -EEXIST);
	EXPECT_EQ(list(mnt, "grpclash"), std::vector<std::string>{"clash"});
	kobject_put(o);
}

// --- Links ---

TEST_F(SysfsTest, a_link_reads_as_the_relative_path_to_its_target)
{
	struct kobject *cls = test_obj("lclass", nullptr);
	struct kobject *net = test_obj("net", cls);
	struct kobject *dev = test_obj("ldevices", nullptr);
	struct kobject *x = test_obj("x", dev);
	struct kobject *y = test_obj("y", x);
	ASSERT_EQ(sysfs_create_link(net, y, "eth0"), 0);
	EXPECT_EQ(readlink(mnt, "lclass/net/eth0"), "../../ldevices/x/y");
	ASSERT_EQ(sysfs_create_link(y, x, "up"), 0);
	EXPECT_EQ(readlink(mnt, "ldevices/x/y/up"), "../../x");
	EXPECT_TRUE(exists(mnt, "lclass/net/eth0/up")) << "followed by the walk";
	EXPECT_EQ(sysfs_create_link_quiet(net, y, "eth0"), -EEXIST);

	ASSERT_EQ(sysfs_rename_link(net, y, "eth0", "eth1"), 0);
	EXPECT_EQ(readlink(mnt, "lclass/net/eth1"), "../../ldevices/x/y");
	EXPECT_EQ(sysfs_rename_link(net, x, "eth1", "eth2"), -EINVAL) << "not a link to x";
	sysfs_remove_link(net, "eth1");
	EXPECT_EQ(lookup_put(mnt, "lclass/net/eth1"), -ENOENT);
	for (auto *k : {y, x, dev, net, cls})
		kobject_put(k);
}

// Two names standing for the image's read-only data (the host build has
// none of its own): one that fits in a node and one that does not.
__asm__(".pushsection .data.rel.ro, \"aw\"\n"
	".globl __start_rodata, __end_rodata\n"
	"__start_rodata:\n"
	".asciz \"ro_entry\"\n"
	".asciz \"ro_name_longer_than_a_node_holds\"\n"
	// Tables of attributes in the image, which a group's files may be
	// owed from.
	".balign 8\n"
	"owe_t5:\n.quad owe_o0, owe_o1, owe_o2, owe_o3, owe_o4, 0\n"
	"owe_tdup:\n.quad owe_o0, owe_o1, owe_o2, owe_o3, owe_o0, 0\n"
	"owe_te1:\n.quad owe_o0, owe_e1, 0\n"
	"__end_rodata:\n"
	".popsection\n");

// Such a name is used in place, not copied, and its hash is kept: each
// use, by group directory, file and link, is found by a copy of the text,
// refused a second time, renamed and removed without freeing it.
TEST_F(SysfsTest, names_in_read_only_data_serve_directories_files_and_links)
{
	const char *short_name = __start_rodata;
	const char *long_name = short_name + strlen(short_name) + 1;
	ASSERT_LT(long_name, __end_rodata);
	struct kobject *top = test_obj("ro_top", nullptr);
	for (const char *name : {short_name, long_name}) {
		const std::string text = name;
		TestAttr file{name, 0444};
		struct attribute *attrs[] = {&file.ka.attr, nullptr};
		struct attribute_group grp = {name, nullptr, attrs};
		// Two group directories (a directory and a file each), a file and
		// a link, each named by the one text.
		struct kobject *g0 = test_obj("ro_g0", top), *g1 = test_obj("ro_g1", top);
		struct kobject *f = test_obj("ro_f", top), *l = test_obj("ro_l", top);
		for (struct kobject *g : {g0, g1}) {
			std::string at = std::string("ro_top/") + kobject_name(g) + "/" + text;
			ASSERT_EQ(sysfs_create_group(g, &grp), 0) << at;
			EXPECT_EQ(list(mnt, at.c_str()), std::vector<std::string>{text}) << at;
			EXPECT_TRUE(exists(mnt, (at + "/" + text).c_str())) << at;
			EXPECT_EQ(sysfs_create_group(g, &grp), -EEXIST) << at;
		}
		ASSERT_EQ(sysfs_create_file(f, &file.ka.attr), 0);
		EXPECT_TRUE(exists(mnt, ("ro_top/ro_f/" + text).c_str()));
		EXPECT_EQ(sysfs_create_file(f, &file.ka.attr), -EEXIST);
		ASSERT_EQ(sysfs_create_link(l, top, name), 0);
		EXPECT_EQ(readlink(mnt, ("ro_top/ro_l/" + text).c_str()), "../../ro_top");
		EXPECT_EQ(sysfs_create_link_quiet(l, top, name), -EEXIST);
		ASSERT_EQ(sysfs_rename_link(l, top, name, "ro_moved"), 0);
		EXPECT_EQ(readlink(mnt, "ro_top/ro_l/ro_moved"), "../../ro_top");
		ASSERT_EQ(sysfs_rename_link(l, top, "ro_moved", name), 0);
		EXPECT_EQ(readlink(mnt, ("ro_top/ro_l/" + text).c_str()), "../../ro_top");
		sysfs_remove_link(l, name);
		sysfs_remove_file(f, &file.ka.attr);
		for (struct kobject *g : {g0, g1})
			sysfs_remove_group(g, &grp);
		for (struct kobject *k : {g0, g1, f, l}) {
			EXPECT_EQ(list(mnt, (std::string("ro_top/") + kobject_name(k)).c_str()), std::vector<std::string>{});
			kobject_put(k);
		}
	}
	kobject_put(top);
}

TEST_F(SysfsTest, links_in_tagged_directories)
{
	static int ns_a;
	struct kobject *tdir = test_obj("ltagged", nullptr, &test_tagged_dir_ktype);
	struct kobject *plain = test_obj("lplain", nullptr);
	struct kobject *member = test_obj("m", tdir, &test_tagged_member_ktype, &ns_a);
	fake_printk_clear();
	EXPECT_EQ(sysfs_create_link(tdir, plain, "across"), -EINVAL);
	EXPECT_NE(strstr(fake_printk_log, "symlink across ns_types ltagged/across -> /lplain"), nullptr)
		<< fake_printk_log;

	ASSERT_EQ(sysfs_create_link(tdir, member, "alias"), 0);
	sysfs_remove_link(tdir, "alias");
	test_current_ns = &ns_a;
	struct vfsmount *ma = mount_sysfs();
	EXPECT_TRUE(exists(ma, "ltagged/alias")) << "an untagged removal leaves a tagged link";
	sysfs_link_remove_tagged(tdir, member, "alias");
	EXPECT_EQ(lookup_put(ma, "ltagged/alias"), -ENOENT);
	mntput(ma);
	for (auto *k : {member, plain, tdir})
		kobject_put(k);
}

// --- Listing and inodes ---

struct Resume {
	std::vector<std::string> names;
	size_t limit;
};

static int resume_fill(void *state, const char *name, int len, loff_t, u64, unsigned int)
{
	auto *r = static_cast<Resume *>(state);
	if (r->names.size() >= r->limit)
		return 1;
	r->names.emplace_back(name, (size_t)len);
	return 0;
}

TEST_F(SysfsTest, a_resumed_listing_repeats_nothing_and_skips_no_survivor)
{
	struct kobject *o = test_obj("listobj", nullptr);
	static const char *const names[] = {"f0", "f1", "f2", "f3", "f4", "f5"};
	std::deque<TestAttr> attrs;
	for (const char *name : names) {
		attrs.emplace_back(name, 0444);
		ASSERT_EQ(sysfs_create_file(o, &attrs.back().ka.attr), 0);
	}
	struct file *f = open_file(mnt, "listobj", O_RDONLY);
	ASSERT_FALSE(IS_ERR(f));
	Resume r{{}, 4}; // ".", "..", f0, f1
	ASSERT_EQ(f->f_op->readdir(f, &r, resume_fill), 0);
	EXPECT_EQ(r.names, (std::vector<std::string>{".", "..", "f0", "f1"}));
	// The cursor stands at f2, which goes; f3 stays, a new file comes.
	sysfs_remove_file(o, &attrs[2].ka.attr);
	TestAttr late{"late", 0444};
	ASSERT_EQ(sysfs_create_file(o, &late.ka.attr), 0);
	r.limit = 100;
	ASSERT_EQ(f->f_op->readdir(f, &r, resume_fill), 0);
	EXPECT_EQ(r.names, (std::vector<std::string>{".", "..", "f0", "f1", "f3", "f4", "f5", "late"}));
	EXPECT_EQ(f->f_pos, 0x7fffffff);
	fput(f);
	kobject_put(o);
}

TEST_F(SysfsTest, a_directory_counts_two_links_plus_its_subdirectories)
{
	struct kobject *o = test_obj("nlinkobj", nullptr);
	struct kobject *c1 = test_obj("c1", o);
	struct kobject *c2 = test_obj("c2", o);
	TestAttr a{"file", 0444};
	ASSERT_EQ(sysfs_create_file(o, &a.ka.attr), 0);
	struct dentry *d = lookup(mnt, "nlinkobj");
	ASSERT_NE(d, nullptr);
	struct file_stat st;
	ASSERT_EQ(d->d_inode->i_op->getattr(mnt, d, &st), 0);
	EXPECT_EQ(st.nlink, 4u);
	kobject_put(c2);
	ASSERT_EQ(d->d_inode->i_op->getattr(mnt, d, &st), 0);
	EXPECT_EQ(st.nlink, 3u);
	dput(d);
	kobject_put(c1);
	kobject_put(o);
}

TEST_F(SysfsTest, a_directory_with_a_mount_below_keeps_its_dentry_over_a_rename)
{
	struct kobject *o = test_obj("mntobj", nullptr);
	struct kobject *c = test_obj("kid", o);
	struct dentry *dk = lookup(mnt, "mntobj/kid");
	ASSERT_NE(dk, nullptr);
	dk->d_mounted++;
	ASSERT_EQ(kobject_rename(c, "kid2"), 0);
	EXPECT_EQ(dk->d_op->d_revalidate(dk, nullptr), 1);
	dk->d_mounted--;
	EXPECT_EQ(dk->d_op->d_revalidate(dk, nullptr), 0);
	dput(dk);
	EXPECT_TRUE(exists(mnt, "mntobj/kid2"));
	kobject_put(c);
	kobject_put(o);
}
