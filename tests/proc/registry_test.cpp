// The /proc registry: creation defaults, inode numbers, path resolution,
// duplicate names, removal of directories, references, and what the
// mounted tree shows of it.
#include "proc_fixture.h"
#include "fake_printk.h"
#include <set>
#include "kheaders_prep.h"
#include <orvane/attr.h>
#include <orvane/fork.h>

// fs/proc/registry.h (its string header is the kernel's own).
extern "C" struct proc_dir_entry *proc_child_create_unique(struct proc_dir_entry *dir, const char *name, umode_t mode,
							  const struct file_operations *proc_fops, void *data,
							  bool *taken);

namespace {

// Gives each test a directory of its own directly under /proc, which is removed again afterwards.
// Tests must take out what they put into it, since removing a directory does not remove its
// children.
struct ProcRegistry : ProcTest {
	struct proc_dir_entry *dir = nullptr;
	std::string dname;
	void SetUp() override
	{
		ProcTest::SetUp();
		// The registry is shared by all tests of the process, so the counter gives each test a new
		// name: reg1, reg2 and so on.
		static int n;
		dname = "reg" + std::to_string(++n);
		dir = proc_mkdir(dname.c_str(), nullptr);
		ASSERT_NE(dir, nullptr);
	}
	void TearDown() override
	{
		remove_proc_entry(dname.c_str(), nullptr);
		ProcTest::TearDown();
	}
	std::string in(const std::string &name) { return dname + "/" + name; }
};

// One way of making an entry, with the mode, link count and size that both the record and stat
// must then show.
struct mode_case {
	const char *what;
	struct proc_dir_entry *(*make)(const char *name, struct proc_dir_entry *parent);
	u32 mode;
	u16 nlink;
	loff_t size;
};

// A mode without permission bits is filled in: 0555 for directories, 0444 for files. Directories
// start with two links, other entries with one. The size of the link is the length of its target,
// 11 for "self/mounts".
const mode_case mode_cases[] = {
	{"directory of mode 0", [](const char *n, struct proc_dir_entry *p) { return create_proc_entry(n, S_IFDIR, p); },
	 S_IFDIR | 0555, 2, 0},
	{"file of mode 0", [](const char *n, struct proc_dir_entry *p) { return create_proc_entry(n, 0, p); },
	 S_IFREG | 0444, 1, 0},
	{"file with bits", [](const char *n, struct proc_dir_entry *p) { return proc_create(n, 0600, p, nullptr); },
	 S_IFREG | 0600, 1, 0},
	{"directory with bits", [](const char *n, struct proc_dir_entry *p) { return proc_mkdir_with_mode(n, 0700, p); },
	 S_IFDIR | 0700, 2, 0},
	{"plain directory", [](const char *n, struct proc_dir_entry *p) { return proc_mkdir(n, p); }, S_IFDIR | 0555, 2,
	 0},
	{"namespace directory",
	 [](const char *n, struct proc_dir_entry *p) { return proc_net_mkdir((struct net_namespace *)0x1234, n, p); },
	 S_IFDIR | 0555, 2, 0},
	{"link", [](const char *n, struct proc_dir_entry *p) { return proc_symlink(n, p, "self/mounts"); },
	 S_IFLNK | 0777, 1, 11},
};

TEST_F(ProcRegistry, CreationDefaultsAndWhatStatShows)
{
	std::set<u32> numbers;
	// Follows the link count the parent should have. It starts at 2 and the table makes four
	// directories, so it ends the loop at 6.
	u16 dir_links = dir->nlink;
	int i = 0;
	for (const auto &c : mode_cases) {
		std::string name = "e" + std::to_string(i++);
		struct proc_dir_entry *de = c.make(name.c_str(), dir);
		ASSERT_NE(de, nullptr) << c.what;
		EXPECT_EQ(de->mode, c.mode) << c.what;
		EXPECT_EQ(de->nlink, c.nlink) << c.what;
		EXPECT_EQ(de->size, c.size) << c.what;
		EXPECT_EQ(de->parent, dir) << c.what;
		EXPECT_EQ(de->name_len, name.size()) << c.what;
		EXPECT_GE(de->ino, 0xf0000000u) << c.what;
		// insert() reports false for a number already in the set, so one repeated number fails
		// here.
		EXPECT_TRUE(numbers.insert(de->ino).second) << c.what << ": numbers are unique";
		if (S_ISDIR(c.mode))
			EXPECT_EQ(dir->nlink, ++dir_links) << c.what << ": a directory adds a link to its parent";
		else
			EXPECT_EQ(dir->nlink, dir_links) << c.what;

		// The same values are now read through the mounted tree, which shows that the inode is
		// filled from the record.
		struct file_stat st;
		ASSERT_EQ(stat_(in(name), &st), 0) << c.what;
		EXPECT_EQ(st.ino, de->ino) << c.what;
		EXPECT_EQ(st.mode, c.mode) << c.what;
		EXPECT_EQ(st.nlink, c.nlink) << c.what;
		EXPECT_EQ(st.size, c.size) << c.what;
		EXPECT_EQ(st.uid, 0u) << c.what;
	}
	// The namespace argument may be null, and the entry's data is then null too. This directory
	// stays in place and raises the parent's links from 6 to 7.
	EXPECT_EQ(proc_net_mkdir(nullptr, "e9", dir)->data, nullptr);

	// Removal gives the number back, and it is the lowest free one.
	struct proc_dir_entry *e1 = proc_mkdir("extra", dir);
	// The number has to be saved before the removal, after which the record may be gone.
	u32 freed = e1->ino;
	remove_proc_entry("extra", dir);
	EXPECT_EQ(dir->nlink, dir_links + 1) << "e9 counts, extra no longer";
	struct proc_dir_entry *again = create_proc_entry("again", 0, dir);
	EXPECT_EQ(again->ino, freed);
	// Only e0 to e6 and e9 exist; removing e7 and e8 finds nothing and changes nothing.
	for (int j = 0; j < 10; j++)
		remove_proc_entry(("e" + std::to_string(j)).c_str(), dir);
	remove_proc_entry("again", dir);
	// With the five subdirectories gone the parent is back at its initial count, so each removal
	// took away exactly the link its creation had added.
	EXPECT_EQ(dir->nlink, 2);
}

TEST_F(ProcRegistry, PathsResolveThroughExistingDirectories)
{
	// This path starts with the test directory's name because it is used with a null parent, which
	// means the root of /proc.
	std::string two = in("sub/leaf");
	// Missing directories on the way are not created; the call fails instead.
	EXPECT_EQ(create_proc_entry(two.c_str(), 0, nullptr), nullptr) << "sub does not exist yet";
	struct proc_dir_entry *sub = proc_mkdir(in("sub").c_str(), nullptr);
	ASSERT_NE(sub, nullptr);
	EXPECT_EQ(sub->parent, dir);
	struct proc_dir_entry *leaf = create_proc_entry(two.c_str(), 0, nullptr);
	ASSERT_NE(leaf, nullptr);
	EXPECT_EQ(leaf->parent, sub);
	// The record keeps the last component only, so the length is 4 and not that of the whole path.
	EXPECT_STREQ(leaf->name, "leaf");
	EXPECT_EQ(leaf->name_len, 4);
	// Relative to a parent too.
	struct proc_dir_entry *rel = create_proc_entry("sub/rel", 0, dir);
	ASSERT_NE(rel, nullptr);
	EXPECT_EQ(rel->parent, sub);

	struct proc_dir_entry *parent = nullptr;
	const char *last = nullptr;
	// A null parent starts the walk at the root. On success parent becomes the directory holding
	// the last component, and last points at that component's name.
	EXPECT_EQ(proc_path_resolve(two.c_str(), &parent, &last), 0);
	EXPECT_EQ(parent, sub);
	EXPECT_STREQ(last, "leaf");
	// The previous call left parent at sub, so it is cleared to start from the root again.
	parent = nullptr;
	EXPECT_EQ(proc_path_resolve(in("none/x").c_str(), &parent, &last), -ENOENT);

	// Three ways to have no usable name: an empty path, an empty last component after the slash,
	// and a directory that does not exist.
	for (const char *bad : {"", "sub/", "none/x"})
		EXPECT_EQ(create_proc_entry(bad, 0, dir), nullptr) << bad;
	EXPECT_EQ(create_proc_entry(nullptr, 0, dir), nullptr);
	EXPECT_EQ(proc_mkdir("", dir), nullptr);

	struct file_stat st;
	EXPECT_EQ(stat_(two, &st), 0);
	EXPECT_EQ(stat_(in("sub/none"), &st), -ENOENT);
	// The leaf is a regular file, so walking through it gives -ENOTDIR, unlike the -ENOENT for a
	// missing name.
	EXPECT_EQ(stat_(in("sub/leaf/x"), &st), -ENOTDIR);

	remove_proc_entry("sub/nothing", dir); // not there: nothing happens
	// The removals use the same path forms as the creations: a full path from the root, then a
	// name relative to its parent.
	remove_proc_entry(two.c_str(), nullptr);
	remove_proc_entry("rel", sub);
	// The directory must be empty before it is removed, or the removal would warn and leave its
	// children behind.
	EXPECT_EQ(sub->first_child, nullptr);
	remove_proc_entry("sub", dir);
	EXPECT_EQ(dir->first_child, nullptr);
}

TEST_F(ProcRegistry, ListingIsNewestFirstAndResumes)
{
	std::vector<std::string> want;
	for (int i = 0; i < 12; i++) {
		std::string name = "entry-with-a-long-name-" + std::to_string(i);
		ASSERT_NE(create_proc_entry(name.c_str(), 0, dir), nullptr);
		// Each name goes to the front, so the vector mirrors the order in which the directory
		// lists its entries.
		want.insert(want.begin(), name);
	}
	// A 64-byte buffer holds one or two records: every call resumes.
	EXPECT_EQ(list(dname), want);
	// With a large buffer the listing needs fewer calls; the same result shows that resuming
	// neither skips nor repeats an entry.
	EXPECT_EQ(list(dname, 4096), want);

	// The log is emptied first so that the text found below can only come from this creation.
	fake_printk_clear();
	// The plain form accepts a name already in use: it warns, yet still makes a second entry.
	ASSERT_NE(create_proc_entry("entry-with-a-long-name-3", 0, dir), nullptr);
	EXPECT_NE(strstr(fake_printk_log, ("proc_dir_entry '" + dname + "/entry-with-a-long-name-3' already registered")
						 .c_str()),
		  nullptr)
		<< fake_printk_log;
	want.insert(want.begin(), "entry-with-a-long-name-3");
	EXPECT_EQ(list(dname), want) << "both are listed";

	// Removal takes the newer one first.
	remove_proc_entry("entry-with-a-long-name-3", dir);
	remove_proc_entry("entry-with-a-long-name-3", dir);
	// Both entries numbered 3 are gone by now, so the loop's turn for that name finds nothing.
	for (int i = 0; i < 12; i++)
		remove_proc_entry(("entry-with-a-long-name-" + std::to_string(i)).c_str(), dir);
	EXPECT_EQ(dir->first_child, nullptr);
	EXPECT_TRUE(list(dname).empty());
}

// A name already taken refuses the unique form without a trace: no
// warning, no listing, the parent's links and the next number unchanged;
// a free name is made as the plain calls make it.
TEST_F(ProcRegistry, UniqueCreationRefusesATakenName)
{
	ASSERT_NE(proc_mkdir("d", dir), nullptr);
	ASSERT_NE(create_proc_entry("f", 0, dir), nullptr);
	// Taken after "d" was made, so it already includes that directory's link.
	u16 links = dir->nlink;
	fake_printk_clear();
	// A directory and a file are each tried against both kinds of mode, which shows that the name
	// alone decides and not the type.
	for (const char *taken : {"d", "f"})
		for (umode_t mode : {(umode_t)(S_IFDIR | 0555), (umode_t)(S_IFREG | 0444)}) {
			// Starts as the opposite of the expected answer, so a call that leaves it untouched
			// fails the check. The successful calls below start from true for the same reason.
			bool was = false;
			EXPECT_EQ(proc_child_create_unique(dir, taken, mode, nullptr, nullptr, &was), nullptr) << taken;
			EXPECT_TRUE(was) << taken;
			EXPECT_EQ(dir->nlink, links) << taken;
		}
	EXPECT_EQ(fake_printk_log[0], 0) << fake_printk_log;
	EXPECT_EQ(list(dname), (std::vector<std::string>{"f", "d"}));

	// The probe takes the lowest free number and gives it back, so its number is the one the next
	// creation must receive.
	struct proc_dir_entry *probe = create_proc_entry("probe", 0, dir);
	u32 next = probe->ino;
	remove_proc_entry("probe", dir);
	bool was = true;
	// Only the address is compared, so the value never needs to be set.
	int data;
	struct proc_dir_entry *sub = proc_child_create_unique(dir, "sub", S_IFDIR | 0555, nullptr, nullptr, &was);
	ASSERT_NE(sub, nullptr);
	EXPECT_FALSE(was);
	EXPECT_EQ(sub->ino, next);
	EXPECT_EQ(sub->nlink, 2);
	EXPECT_EQ(dir->nlink, links + 1);
	// The second unique entry goes into the directory just made, where "x" is free, and carries a
	// data pointer to show that it is stored unchanged.
	struct proc_dir_entry *file = proc_child_create_unique(sub, "x", S_IFREG | 0400, nullptr, &data, &was);
	ASSERT_NE(file, nullptr);
	EXPECT_FALSE(was);
	EXPECT_EQ(file->mode, S_IFREG | 0400);
	EXPECT_EQ(file->data, &data);
	struct file_stat st;
	EXPECT_EQ(stat_(in("sub/x"), &st), 0);
	EXPECT_EQ(stat_(in("sub"), &st), 0);
	EXPECT_TRUE(S_ISDIR(st.mode));
	// The inner file goes first, because sub has to be empty when its turn comes below.
	remove_proc_entry("x", sub);
	for (const char *n : {"sub", "f", "d"})
		remove_proc_entry(n, dir);
	EXPECT_EQ(dir->first_child, nullptr);
}

// A batch makes what the one-by-one calls make: the same numbers, modes,
// links, sizes, data and listing order; it stops at a name the directory
// has (made earlier in the batch or before it) or an empty one, leaving
// no trace of the rest, whose numbers the next entries get.
TEST_F(ProcRegistry, BatchesMakeWhatSingleCallsMake)
{
	static const struct file_operations fops = {};
	int data[3];
	// Two sibling directories take the same entries, a from one batch and b from single calls, so
	// that the results can be compared field by field.
	struct proc_dir_entry *a = proc_mkdir("a", dir), *b = proc_mkdir("b", dir);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	// The length decides the name, not a terminating NUL: "three-x" with length 5 is registered as
	// "three". The last item also has no permission bits, so the batch must fill in the same
	// default as a single creation.
	const struct proc_entry_item items[] = {
		{"one", 3, S_IFREG | 0444, &data[0], 7}, {"sub", 3, S_IFDIR | 0555, nullptr, 0},
		{"secret", 6, S_IFREG | 0400, &data[1], 0}, {"three-x", 5, S_IFREG, &data[2], 3},
	};
	struct proc_dir_entry *made[PROC_BATCH_MAX] = {};
	bool taken = true;
	// The result is the number of entries made, and made[] receives their records in the order of
	// the items.
	ASSERT_EQ(proc_children_create_unique(a, &fops, items, 4, &taken, made), 4u);
	EXPECT_FALSE(taken);
	std::vector<u32> inos;
	for (const auto &item : items) {
		bool was;
		std::string name(item.name, item.len);
		struct proc_dir_entry *one =
			proc_child_create_unique(b, name.c_str(), item.mode, S_ISDIR(item.mode) ? nullptr : &fops, item.data, &was);
		ASSERT_NE(one, nullptr) << name;
		one->size = item.size;
		// The distance of the item from the start of the array is its index in made[].
		const struct proc_dir_entry *e = made[&item - items];
		// The batch took four numbers in a row and the single calls the next four, so partners
		// differ by exactly 4.
		EXPECT_EQ(e->ino + 4, one->ino) << name;
		EXPECT_EQ(e->mode, one->mode) << name;
		EXPECT_EQ(e->nlink, one->nlink) << name;
		EXPECT_EQ(e->size, one->size) << name;
		EXPECT_EQ(e->data, one->data) << name;
		EXPECT_EQ(e->file_ops, one->file_ops) << name;
		EXPECT_EQ(e->inode_ops, one->inode_ops) << name;
		EXPECT_EQ(e->parent, a);
	}
	EXPECT_EQ(a->nlink, b->nlink);
	// Comparing the listings also shows that a batch links its entries in the order that repeated
	// single calls would.
	EXPECT_EQ(list(dname + "/a"), list(dname + "/b"));
	EXPECT_EQ(list(dname + "/a"), (std::vector<std::string>{"three", "secret", "sub", "one"})) << "newest first";
	struct file_stat st;
	EXPECT_EQ(stat_(in("a/sub"), &st), 0);
	EXPECT_TRUE(S_ISDIR(st.mode));

	// A clash inside the batch, then one with an entry already there.
	const struct proc_entry_item clash[] = {
		{"p", 1, S_IFREG | 0444, nullptr, 0}, {"q", 1, S_IFREG | 0444, nullptr, 0},
		{"p", 1, S_IFDIR | 0555, nullptr, 0}, {"r", 1, S_IFREG | 0444, nullptr, 0},
	};
	u16 links = a->nlink;
	fake_printk_clear();
	EXPECT_EQ(proc_children_create_unique(a, nullptr, clash, 4, &taken, made), 2u);
	EXPECT_TRUE(taken);
	// The refused item was a directory, so an unchanged link count shows that the parent was not
	// charged for it.
	EXPECT_EQ(a->nlink, links);
	EXPECT_EQ(fake_printk_log[0], 0) << fake_printk_log;
	// made[1] is "q", the last entry that was made. If the two refused items still held numbers,
	// "r" would get a higher one than the number right after it.
	u32 next = made[1]->ino + 1;
	EXPECT_EQ(proc_children_create_unique(a, nullptr, clash + 3, 1, &taken, made), 1u);
	EXPECT_EQ(made[0]->ino, next) << "the refused entries' numbers are free again";
	// These two items are "secret" and "three". The first is already in the directory, so the
	// count is zero.
	EXPECT_EQ(proc_children_create_unique(a, nullptr, items + 2, 2, &taken, made), 0u);
	EXPECT_TRUE(taken);
	// The batch stops at the empty name after making "s". The caller may pass null instead of an
	// array when it does not need the records.
	const struct proc_entry_item unnamed[] = {{"s", 1, S_IFREG, nullptr, 0}, {"", 0, S_IFREG, nullptr, 0}};
	EXPECT_EQ(proc_children_create_unique(a, nullptr, unnamed, 2, &taken, nullptr), 1u);
	EXPECT_FALSE(taken) << "an empty name is not a clash";
	EXPECT_EQ(list(dname + "/a"), (std::vector<std::string>{"s", "r", "q", "p", "three", "secret", "sub", "one"}));

	// The loop removes the entries from both directories, as each has its own record for the same
	// name.
	for (const char *n : {"one", "sub", "secret", "three"}) {
		remove_proc_entry(n, a);
		remove_proc_entry(n, b);
	}
	for (const char *n : {"p", "q", "r", "s"})
		remove_proc_entry(n, a);
	remove_proc_entry("a", dir);
	remove_proc_entry("b", dir);
}

// More entries than the registry has name chains, with the same names in
// two directories: each name is found in its own directory only, as the
// set grows and shrinks, and listings keep their newest-first order.
TEST_F(ProcRegistry, LargeDirectoriesFindTheirOwnEntriesAsTheyGrowAndShrink)
{
	constexpr int n = 5000;
	struct proc_dir_entry *a = proc_mkdir("a", dir), *b = proc_mkdir("b", dir);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	auto name = [](int i) { return "e" + std::to_string(i); };
	std::vector<std::string> want;
	for (int i = 0; i < n; i++) {
		ASSERT_NE(create_proc_entry(name(i).c_str(), 0, a), nullptr) << i;
		want.insert(want.begin(), name(i));
		// b holds every third name, as a directory.
		if (i % 3 == 0)
			ASSERT_NE(proc_mkdir(name(i).c_str(), b), nullptr) << i;
	}
	// Making a leaf below e3 needs e3 to be found in b, where it is a directory; in a it is a
	// file.
	ASSERT_NE(create_proc_entry("e3/leaf", 0, b), nullptr);
	EXPECT_EQ(create_proc_entry("e4/leaf", 0, b), nullptr) << "b has no e4";
	EXPECT_EQ(list(dname + "/a", 65536), want);

	struct file_stat st;
	for (int i = 0; i < n; i++) {
		// The parent is both input and output: the walk starts at b and leaves the directory it
		// reached here, so it must be reset in each round.
		struct proc_dir_entry *parent = b;
		const char *last;
		std::string path = name(i) + "/x";
		// Only the directories on the way need to exist, not "x" itself. For example e9/x resolves
		// because 9 is a multiple of 3, while e7/x gives -ENOENT.
		ASSERT_EQ(proc_path_resolve(path.c_str(), &parent, &last), i % 3 ? -ENOENT : 0) << i;
		if (i % 3 == 0) {
			ASSERT_EQ(parent->parent, b) << i;
			// One side is a std::string, so this compares the text and not the pointers.
			ASSERT_EQ(parent->name, name(i)) << i;
		}
	}
	// All of these are files in a; of them b has only e0, e3 and e4095.
	for (int i : {0, 1, 2, 3, 2047, 2048, 4095, 4999}) {
		EXPECT_EQ(stat_(in("a/" + name(i)), &st), 0) << i;
		EXPECT_TRUE(S_ISREG(st.mode)) << i;
		EXPECT_EQ(stat_(in("b/" + name(i)), &st), i % 3 ? -ENOENT : 0) << i;
	}
	EXPECT_EQ(stat_(in("b/e3/leaf"), &st), 0);
	EXPECT_EQ(stat_(in("a/e5000"), &st), -ENOENT);

	fake_printk_clear();
	ASSERT_NE(create_proc_entry("e4321", 0, a), nullptr);
	// The warning names the entry with its immediate parent only, so the test directory's own name
	// does not appear in it.
	EXPECT_NE(strstr(fake_printk_log, "proc_dir_entry 'a/e4321' already registered"), nullptr) << fake_printk_log;
	// Of two entries with one name the newer is removed first, which leaves the original in its
	// old place in the listing.
	remove_proc_entry("e4321", a);
	EXPECT_EQ(stat_(in("a/e4321"), &st), 0) << "the older one stays";

	// Every other entry of a goes; b's of the same names stay.
	for (int i = 0; i < n; i += 2)
		remove_proc_entry(name(i).c_str(), a);
	std::vector<std::string> left;
	for (const std::string &w : want)
		if (std::stoi(w.substr(1)) % 2)
			left.push_back(w);
	EXPECT_EQ(list(dname + "/a", 65536), left);
	// The samples cover every combination: e3 is in both directories, e1 and e4999 only in a, e0,
	// e6 and e4998 only in b.
	for (int i : {0, 1, 3, 6, 4998, 4999}) {
		EXPECT_EQ(stat_(in("a/" + name(i)), &st), i % 2 ? 0 : -ENOENT) << i;
		EXPECT_EQ(stat_(in("b/" + name(i)), &st), i % 3 ? -ENOENT : 0) << i;
	}
	// A removed name can come back.
	ASSERT_NE(create_proc_entry("e10", 0, a), nullptr);
	EXPECT_EQ(stat_(in("a/e10"), &st), 0);

	// The loop below removes odd numbers only, so the entry that came back has to go separately.
	remove_proc_entry("e10", a);
	for (int i = 1; i < n; i += 2)
		remove_proc_entry(name(i).c_str(), a);
	EXPECT_EQ(a->first_child, nullptr);
	// The leaf goes before its directory e3, which the loop then removes empty.
	remove_proc_entry("e3/leaf", b);
	for (int i = 0; i < n; i += 3)
		remove_proc_entry(name(i).c_str(), b);
	EXPECT_EQ(b->first_child, nullptr);
	remove_proc_entry("a", dir);
	remove_proc_entry("b", dir);
	EXPECT_EQ(dir->first_child, nullptr);
}

TEST_F(ProcRegistry, RemovingANonEmptyDirectoryWarnsAndLeavesTheChildren)
{
	struct proc_dir_entry *ne = proc_mkdir("ne", dir);
	ASSERT_NE(create_proc_entry("ne/child", 0, dir), nullptr);
	// Counts the link of "ne" itself, which has to disappear although the directory still has a
	// child.
	u16 links = dir->nlink;
	proc_entry_get(ne); // keeps the record to reach the child afterwards
	fake_printk_clear();
	remove_proc_entry("ne", dir);
	EXPECT_NE(strstr(fake_printk_log, ("remove_proc_entry: removing non-empty directory '" + dname +
					   "/ne', leaking at least 'child'")
						 .c_str()),
		  nullptr)
		<< fake_printk_log;
	EXPECT_EQ(dir->nlink, links - 1);
	// The record outlives its removal only through the reference taken above. Its cleared link
	// count and operations mark it as no longer registered.
	EXPECT_EQ(ne->nlink, 0);
	EXPECT_EQ(ne->file_ops, nullptr);
	struct file_stat st;
	EXPECT_EQ(stat_(in("ne"), &st), -ENOENT);
	// The child was left linked to the removed record, so it is still reachable through it and
	// must be removed before that record is let go.
	remove_proc_entry("child", ne);
	// Gives back the reference taken with proc_entry_get().
	de_put(ne);
}

TEST_F(ProcRegistry, TheRootIsNeverFreed)
{
	// The root is a single static record shared with all other tests, so its count is saved here
	// and restored at the end.
	int count = atomic_read(&proc_root.refcount);
	// Drops exactly the references there are. Reaching zero must not free the record, which is
	// read again right after.
	for (int i = 0; i < count; i++)
		de_put(&proc_root);
	EXPECT_EQ(atomic_read(&proc_root.refcount), 0);
	fake_printk_clear();
	// One put too many is only reported: the count stays at 0 and does not go negative.
	de_put(&proc_root);
	EXPECT_NE(strstr(fake_printk_log, "de_put: entry /proc already free!\n"), nullptr) << fake_printk_log;
	EXPECT_EQ(atomic_read(&proc_root.refcount), 0);
	atomic_set(&proc_root.refcount, count);
	EXPECT_EQ(proc_root.ino, 1u);
	EXPECT_STREQ(proc_root.name, "/proc");
}

TEST_F(ProcRegistry, RootDirectory)
{
	struct file_stat st;
	ASSERT_EQ(stat_("", &st), 0);
	EXPECT_EQ(st.ino, 1u);
	EXPECT_EQ(st.mode, S_IFDIR | 0555);
	EXPECT_EQ(st.uid, 0u);
	EXPECT_EQ(st.gid, 0u);
	// The root adds one link per process to those of its registered subdirectories.
	EXPECT_EQ(st.nlink, proc_root.nlink + (u32)process_count_get());
	EXPECT_GE(proc_root.nlink, 2 + 6) << "sysvipc, fs, driver, bus, sys and this test's directory";

	// The fixed tree of the boot.
	std::vector<std::string> names = list("");
	for (const char *n : {"mounts", "net", "sysvipc", "fs", "driver", "bus", "sys"})
		EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
	EXPECT_EQ(list("fs"), std::vector<std::string>{"nfsd"});
	char __user *buf = room(64);
	// readlink returns the length and writes no final NUL, so the string below is built from
	// exactly 11 bytes.
	EXPECT_EQ(sys_readlink(P("mounts"), buf, 64), 11);
	EXPECT_EQ(std::string((const char *)buf, 11), "self/mounts");
	EXPECT_EQ(stat_("nothing-of-that-name", &st), -ENOENT);
	EXPECT_EQ(stat_("123", &st), -ENOENT) << "no process directories yet";

	// Every mount in the namespace shows the same super block and root.
	struct vfsmount *other = vfs_kern_mount(get_fs_type("proc"), 0, "proc", nullptr);
	ASSERT_FALSE(IS_ERR(other));
	// The super block is shared with the test's own mount and with the kernel's internal one, so a
	// change to it is visible through all of them.
	EXPECT_EQ(other->mnt_sb, proc->mnt_sb);
	EXPECT_EQ(other->mnt_root, proc->mnt_root);
	EXPECT_EQ(other->mnt_sb, proc_mnt->mnt_sb);
	EXPECT_EQ(other->mnt_sb->s_magic, 0x9fa0u);
	EXPECT_EQ(other->mnt_sb->s_blocksize, 1024u);
	mntput(other);
}

TEST_F(ProcRegistry, AttributeChangesOutliveTheInode)
{
	struct proc_dir_entry *de = create_proc_entry("attr", 0644, dir);
	ASSERT_NE(de, nullptr);
	EXPECT_EQ(sys_chmod(P(in("attr")), 0600), 0);
	// The change is written back to the registry's record, with the file type kept beside the new
	// permission bits.
	EXPECT_EQ(de->mode, S_IFREG | 0600);
	// The dentry went with its last user, so this is a fresh inode.
	struct file_stat st;
	ASSERT_EQ(stat_(in("attr"), &st), 0);
	EXPECT_EQ(st.mode, S_IFREG | 0600);
	{
		// User 1000 does not own the file, so the change is refused and the record must keep its
		// mode.
		TestCred nobody(1000, 1000);
		EXPECT_EQ(sys_chmod(P(in("attr")), 0666), -EPERM);
	}
	EXPECT_EQ(de->mode, S_IFREG | 0600);
	remove_proc_entry("attr", dir);
}

} // namespace
