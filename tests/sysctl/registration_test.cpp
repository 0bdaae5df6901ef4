// The sysctl tree: registration and attachment, unregistration with uses
// outstanding, iteration, the permission check and the binary call.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "fake_ksvc.h"
#include "fake_sched.h"
#include "user_buffer.h"
#include "kheaders_prep.h"
#include <orvane/sysctl.h>
#include <orvane/err.h>
#include <orvane/errno.h>

// A running total shared by the program, so tests compare it with a value read beforehand.
extern "C" unsigned host_warn_count;
// 0 makes the next allocation fail; -1 turns the failures off.
extern "C" int fake_slab_fail_after;

namespace {

struct RegistrationTest : ::testing::Test {
	void SetUp() override
	{
		sysctl_boot_init();
		// The access tests leave another user and group behind, so both are put back before each
		// test.
		fake_euid = 0;
		fake_in_group0 = false;
		fake_sched_reset();
	}
};

// Collects every header the iterator shows. Tests compare the whole list because its order matters
// too: the top header, then registrations in the order they were made.
std::vector<sysctl_table_header *> headers()
{
	std::vector<sysctl_table_header *> v;
	for (sysctl_table_header *h = sysctl_header_iterate(nullptr); h; h = sysctl_header_iterate(h))
		v.push_back(h);
	return v;
}

// Each entry is a directory's name and binary number; the empty one ends the path.
const sysctl_path_entry net_ipv4[] = {{"net", 3}, {"ipv4", 5}, {}};

TEST_F(RegistrationTest, PathDirectoriesAreGeneratedAndParentsSet)
{
	int a = 1, b = 2;
	sysctl_table leaves[] = {
		{.number = 1, .name = "a", .data = &a, .maxlen = 4, .mode = 0644, .handler = proc_dointvec},
		{.number = 2, .name = "b", .data = &b, .maxlen = 4, .mode = 0644, .handler = proc_dointvec},
		{},
	};
	// Two directories are generated, so h->table is "net", its child "ipv4", and the child of that
	// is the caller's own array, not a copy.
	sysctl_table_header *h = register_sysctl_paths(net_ipv4, leaves);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(h->caller_table, leaves);
	ASSERT_STREQ(h->table->name, "net");
	EXPECT_EQ(h->table->mode, 0555u);
	EXPECT_EQ(h->table->number, 3);
	sysctl_table *ipv4 = h->table->child;
	ASSERT_STREQ(ipv4->name, "ipv4");
	EXPECT_EQ(ipv4->child, leaves);
	EXPECT_EQ(ipv4->parent, h->table);
	// Registration writes parent pointers into the caller's entries, so the array must be writable
	// and stay alive until it is unregistered.
	EXPECT_EQ(leaves[0].parent, ipv4);
	EXPECT_EQ(leaves[1].parent, ipv4);
	// The registered tree's root has no parent entry; the link to what lies above is kept between
	// headers, in h->parent.
	EXPECT_EQ(h->table->parent, nullptr);
	EXPECT_EQ(h->parent, &sysctl_top_header);
	// One reference of its own and one for the header hanging below it.
	EXPECT_EQ(sysctl_top_header.refcount, 2);

	EXPECT_EQ(headers(), (std::vector<sysctl_table_header *>{&sysctl_top_header, h}));
	unregister_sysctl_table(h);
	EXPECT_EQ(sysctl_top_header.refcount, 1);
	EXPECT_EQ(headers(), (std::vector<sysctl_table_header *>{&sysctl_top_header}));
	// Null is accepted and does nothing.
	unregister_sysctl_table(nullptr);
}

TEST_F(RegistrationTest, SecondRegistrationHangsBelowTheLongerPrefix)
{
	int x = 0;
	sysctl_table t1[] = {{.number = 1, .name = "one", .data = &x, .maxlen = 4, .mode = 0644}, {}};
	sysctl_table t2[] = {{.number = 2, .name = "two", .data = &x, .maxlen = 4, .mode = 0644}, {}};
	sysctl_table_header *first = register_sysctl_paths(net_ipv4, t1);
	sysctl_table_header *second = register_sysctl_paths(net_ipv4, t2);
	ASSERT_TRUE(first && second);
	EXPECT_EQ(second->parent, first);
	EXPECT_EQ(first->refcount, 2);
	// first already provides the whole of net/ipv4, so second adds no directory of its own: its
	// leaves go straight beside t1.
	EXPECT_EQ(second->attached_to, t1) << "below first's ipv4 directory";
	EXPECT_EQ(second->attached_by, t2);

	unsigned warns = host_warn_count;
	unregister_sysctl_table(first);
	EXPECT_EQ(host_warn_count, warns);
	// first has left the iteration at once, but second still points to it as parent, so its memory
	// has to stay.
	EXPECT_EQ(first->refcount, 1) << "kept for the header below it";
	EXPECT_EQ(headers(), (std::vector<sysctl_table_header *>{&sysctl_top_header, second}));
	unregister_sysctl_table(second); // frees first too, with a warning
	EXPECT_EQ(host_warn_count, warns + 1);
}

// Each registration hangs below the header providing the longest prefix of
// its path, whether that header added the directory through its path or
// through its own table, and wherever it sits among the others.
TEST_F(RegistrationTest, DeepestProviderWinsAmongMany)
{
	int x = 0;
	sysctl_table leaf_a[] = {{.number = 1, .name = "a", .data = &x, .maxlen = 4, .mode = 0644}, {}};
	sysctl_table leaf_b[] = {{.number = 1, .name = "b", .data = &x, .maxlen = 4, .mode = 0644}, {}};
	sysctl_table leaf_c[] = {{.number = 1, .name = "c", .data = &x, .maxlen = 4, .mode = 0644}, {}};
	sysctl_table leaf_e[] = {{.number = 1, .name = "e", .data = &x, .maxlen = 4, .mode = 0644}, {}};
	sysctl_table leaf_f[] = {{.number = 1, .name = "f", .data = &x, .maxlen = 4, .mode = 0644}, {}};
	sysctl_table neigh_leaves[] = {{.number = 1, .name = "n", .data = &x, .maxlen = 4, .mode = 0644}, {}};
	sysctl_table neigh_dir[] = {{.number = 17, .name = "neigh", .mode = 0555, .child = neigh_leaves}, {}};
	sysctl_table core_leaves[] = {{.number = 1, .name = "k", .data = &x, .maxlen = 4, .mode = 0644}, {}};
	// Two directories at once: "ipv4" (holding "neigh") and "core".
	sysctl_table d_dirs[] = {{.number = 5, .name = "ipv4", .mode = 0555, .child = neigh_dir},
				 {.number = 4, .name = "core", .mode = 0555, .child = core_leaves},
				 {}};
	const sysctl_path_entry net[] = {{"net", 3}, {}};
	const sysctl_path_entry conf_all[] = {{"net", 3}, {"ipv4", 5}, {"conf", 16}, {"all", 1}, {}};
	const sysctl_path_entry conf_eth0[] = {{"net", 3}, {"ipv4", 5}, {"conf", 16}, {"eth0", 2}, {}};
	const sysctl_path_entry neigh_eth0[] = {{"net", 3}, {"ipv4", 5}, {"neigh", 17}, {"eth0", 2}, {}};
	const sysctl_path_entry net_core[] = {{"net", 3}, {"core", 4}, {}};

	// The order matters: b has to exist before c can use its "conf", and d has to come before e
	// and f, which use directories from d's own table.
	sysctl_table_header *a = register_sysctl_paths(net_ipv4, leaf_a);
	sysctl_table_header *b = register_sysctl_paths(conf_all, leaf_b);
	sysctl_table_header *c = register_sysctl_paths(conf_eth0, leaf_c);
	sysctl_table_header *d = register_sysctl_paths(net, d_dirs);
	sysctl_table_header *e = register_sysctl_paths(neigh_eth0, leaf_e);
	sysctl_table_header *f = register_sysctl_paths(net_core, leaf_f);
	ASSERT_TRUE(a && b && c && d && e && f);

	struct {
		// parent is the header expected to provide the longest prefix, and to is the entry list of
		// the directory where the new entries appear. For c, b's tree runs net, ipv4, conf, all,
		// so three child steps from "net" reach the list holding "all", and "eth0" joins it. For
		// e, d provides net/ipv4/neigh, three levels against the two that a offers. For f, d
		// provides the full path, so the first entry added is the leaf itself.
		sysctl_table_header *h, *parent;
		sysctl_table *to;
		const char *by; // the name of the first entry it adds
	} cases[] = {
		{a, &sysctl_top_header, sysctl_top_table, "net"},
		{b, a, leaf_a, "conf"},
		{c, b, b->table->child->child->child, "eth0"},
		{d, a, a->table->child, "ipv4"},
		{e, d, neigh_leaves, "eth0"},
		{f, d, core_leaves, "f"},
	};
	for (auto &k : cases) {
		EXPECT_EQ(k.h->parent, k.parent) << k.by;
		EXPECT_EQ(k.h->attached_to, k.to) << k.by;
		EXPECT_STREQ(k.h->attached_by->name, k.by);
	}

	// Once the provider goes, a new registration finds the next best.
	unregister_sysctl_table(e);
	// Headers go before the one they hang from: e and f sit below d.
	unregister_sysctl_table(f);
	unregister_sysctl_table(d);
	sysctl_table_header *e2 = register_sysctl_paths(neigh_eth0, leaf_e);
	ASSERT_NE(e2, nullptr);
	// With d gone, net/ipv4 is the longest prefix left. b's path runs through it as well, but a is
	// the header that added the directory, so a is the parent and "neigh" is generated again.
	EXPECT_EQ(e2->parent, a);
	EXPECT_EQ(e2->attached_to, leaf_a);
	EXPECT_STREQ(e2->attached_by->name, "neigh");
	// c hangs below b and b below a, so this order never removes a parent first.
	for (sysctl_table_header *h : {e2, c, b, a})
		unregister_sysctl_table(h);
	EXPECT_EQ(headers().size(), 1u);
	EXPECT_EQ(sysctl_top_header.refcount, 1);
}

// The top table is searched only for paths through one of its
// directories; names are compared by content, not by literal.
TEST_F(RegistrationTest, TopDirectoriesProvideByName)
{
	int x = 0;
	sysctl_table leaf[] = {{.number = 1, .name = "z", .data = &x, .maxlen = 4, .mode = 0644}, {}};
	struct {
		const char *dir;
		bool in_top;
	} cases[] = {{"kernel", true}, {"vm", true}, {"fs", true}, {"debug", true}, {"dev", true},
		     {"net", false}, {"kernel2", false}, {"d", false}};
	for (const auto &c : cases) {
		char name[16];
		strcpy(name, c.dir);
		// Every path carries the number 9, so a match can come from the name alone. "kernel2" and
		// "d" check that neither a longer name nor a mere beginning of one matches.
		const sysctl_path_entry path[] = {{name, 9}, {}};
		sysctl_table_header *h = register_sysctl_paths(path, leaf);
		ASSERT_NE(h, nullptr) << c.dir;
		EXPECT_EQ(h->parent, &sysctl_top_header) << c.dir;
		sysctl_table *top_dir = nullptr;
		for (sysctl_table *t = sysctl_top_table; t->name; t++)
			if (!strcmp(t->name, c.dir))
				top_dir = t;
		EXPECT_EQ(top_dir != nullptr, c.in_top) << c.dir;
		// An existing directory takes the leaf directly into its child list. Otherwise a directory
		// is generated and added to the top table itself.
		if (c.in_top) {
			EXPECT_EQ(h->attached_to, top_dir->child) << c.dir;
			EXPECT_EQ(h->attached_by, leaf) << c.dir;
		} else {
			EXPECT_EQ(h->attached_to, sysctl_top_table) << c.dir;
			EXPECT_STREQ(h->attached_by->name, c.dir);
		}
		// The same leaf array serves the next case, so it has to be released first.
		unregister_sysctl_table(h);
	}
}

TEST_F(RegistrationTest, OutOfMemoryChangesNothing)
{
	sysctl_table t[] = {{.number = 1, .name = "x", .mode = 0644}, {}};
	fake_slab_fail_after = 0;
	EXPECT_EQ(register_sysctl_paths(net_ipv4, t), nullptr);
	// The switch is global, so it is turned off before anything else can allocate.
	fake_slab_fail_after = -1;
	// A failed registration leaves neither a reference on the parent nor a header in the list.
	EXPECT_EQ(sysctl_top_header.refcount, 1);
	EXPECT_EQ(headers().size(), 1u);
}

TEST_F(RegistrationTest, UnregistrationWaitsForUsesAndRefusesNewOnes)
{
	sysctl_table t[] = {{.number = 9, .name = "dir", .mode = 0555, .child = nullptr}, {}};
	sysctl_table leaf[] = {{.number = 1, .name = "x", .mode = 0644}, {}};
	t[0].child = leaf;
	sysctl_table_header *h = register_sysctl_table(t);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(h->table, t) << "an empty path registers the caller's table itself";
	// Each claim is one use, and unregistration has to wait for both. The hold below is a
	// reference instead: it keeps the header's memory but does not delay unregistration.
	EXPECT_EQ(sysctl_header_claim(h), h);
	EXPECT_EQ(sysctl_header_claim(h), h);
	sysctl_header_hold(h); // an inode's reference outlives the registration

	int ticks = 0;
	// Runs each time unregistration sleeps, and stands in for the users that would finish
	// meanwhile. Each run ends one use, so the second lets the wait end. Without the
	// sysctl_header_done() call nothing here would end it.
	fake_schedule_hook = [&] {
		ticks++;
		EXPECT_NE(h->unregistering, nullptr);
		EXPECT_EQ(sysctl_header_visible(h), 0);
		// A refused claim is an error pointer, not null, so callers have to test it with IS_ERR.
		EXPECT_EQ(PTR_ERR(sysctl_header_claim(h)), -ENOENT);
		EXPECT_EQ(headers().size(), 1u) << "a header being unregistered is skipped";
		sysctl_header_done(h);
	};
	unregister_sysctl_table(h);
	EXPECT_EQ(ticks, 2) << "slept until both uses were released";
	// The held reference is the one left, which is why h can still be read here; the release below
	// gives it up.
	EXPECT_EQ(h->refcount, 1);
	sysctl_header_release(h);
}

// wanted uses the permission bits of one octal digit: 4 to read, 2 to write, 1 to search.
struct access_case {
	uid_t euid;
	bool group0;
	u32 mode;
	int wanted;
	int rc;
};

TEST_F(RegistrationTest, AccessIsJudgedByOwnerGroupOrOtherBits)
{
	// Exactly one digit of the mode is consulted. User 0 is judged by the owner digit and gets no
	// override, so 0444 refuses it a write. A member of group 0 is judged by the middle digit even
	// when the last is wider: 0604 refuses it a read that others would get. Asking for nothing
	// passes even with mode 0000.
	const access_case cases[] = {
		{0, false, 0644, 6, 0},
		{0, false, 0444, 2, -EACCES},
		{1000, true, 0644, 2, -EACCES}, // group bits r--
		{1000, true, 0664, 2, 0},
		{1000, true, 0604, 4, -EACCES},
		{1000, false, 0644, 4, 0},
		{1000, false, 0640, 4, -EACCES},
		{1000, false, 0555, 1, 0},
		{1000, false, 0550, 1, -EACCES},
		{0, false, 0000, 0, 0},
	};
	for (const auto &c : cases) {
		fake_euid = c.euid;
		fake_in_group0 = c.group0;
		sysctl_table e = {.number = 1, .name = "e", .mode = c.mode};
		EXPECT_EQ(sysctl_check_access(&sysctl_global_root, &e, c.wanted), c.rc)
			<< c.euid << " " << c.group0 << " " << std::oct << c.mode << " " << c.wanted;
	}
	// A root's permissions callback decides instead of the entry's mode.
	sysctl_root ns_root = {};
	// By the entry's own 0444 user 1000 could not write; the callback's 0666 lets the write
	// through.
	ns_root.permissions = [](sysctl_root *, nsproxy *, sysctl_table *) { return 0666; };
	fake_euid = 1000;
	sysctl_table ro = {.number = 1, .name = "e", .mode = 0444};
	EXPECT_EQ(sysctl_check_access(&ns_root, &ro, 2), 0);
}

TEST_F(RegistrationTest, NamespaceRootsAreIteratedAfterTheGlobalOne)
{
	// The root stays linked in the global list after the test, so these objects must outlive it,
	// and the flag keeps a repeated run from adding it twice.
	static sysctl_root ns_root;
	static sysctl_set ns_set;
	static bool added;
	if (!added) {
		sysctl_set_init(&ns_set, nullptr, [](sysctl_set *) { return 0; });
		// A null parent stands for the global root's default set.
		EXPECT_EQ(ns_set.parent, &sysctl_global_root.default_set);
		INIT_LIST_HEAD(&ns_root.default_set.list);
		ns_root.lookup = [](sysctl_root *, nsproxy *) { return &ns_set; };
		sysctl_root_add(&ns_root);
		added = true;
	}
	sysctl_table t[] = {{.number = 1, .name = "x", .mode = 0644}, {}};
	sysctl_table_header *g = register_sysctl_table(t);
	// lookup answers ns_set, so n lands there and not in the root's own default set, which stays
	// empty.
	sysctl_table_header *n = sysctl_register_in_root(&ns_root, nullptr, net_ipv4, t);
	ASSERT_TRUE(g && n);
	EXPECT_EQ(n->set, &ns_set);
	EXPECT_EQ(headers(), (std::vector<sysctl_table_header *>{&sysctl_top_header, g, n}));
	EXPECT_EQ(sysctl_header_visible(g), 1);
	EXPECT_EQ(sysctl_header_visible(n), 0) << "the set's visibility callback answers";
	unregister_sysctl_table(n);
	unregister_sysctl_table(g);
	EXPECT_EQ(headers().size(), 1u) << "roots with empty lists are skipped";
}

struct BinaryCallTest : RegistrationTest {
	user_buffer ub;
	s32 panic = 1, gzip = 1, plain[2] = {3, 4};
	s32 lo[2] = {0, 0}, hi[2] = {10, 10};
	// Four ways an entry can behave in the binary call: plain data without a strategy, a number of
	// 0, no data at all, and a strategy with limits. The fifth element ends the table.
	sysctl_table kernel_entries[5] = {
		{.number = 15, .name = "panic", .data = &panic, .maxlen = 4, .mode = 0644, .handler = proc_dointvec},
		{.number = 0, .name = "core_dump_gzip", .data = &gzip, .maxlen = 4, .mode = 0644},
		{.number = 30, .name = "nothing", .mode = 0644},
		{.number = 31, .name = "limited", .data = plain, .maxlen = 8, .mode = 0644, .strategy = sysctl_intvec,
		 .extra1 = lo, .extra2 = hi},
		{},
	};
	sysctl_table_header *h = nullptr;
	sysctl_call_args *args = nullptr;
	s32 *names = nullptr;
	u32 *oldlen = nullptr;
	s32 *value = nullptr;

	void SetUp() override
	{
		RegistrationTest::SetUp();
		static const sysctl_path_entry kernel_path[] = {{"kernel", 1}, {}};
		h = register_sysctl_paths(kernel_path, kernel_entries);
		ASSERT_NE(h, nullptr);
		ub.map();
		// The call's arguments and its buffers share one user mapping at fixed offsets. names has
		// 64 bytes, room for 16 numbers, before oldlen begins.
		args = (sysctl_call_args *)ub.base;
		names = (s32 *)(ub.base + 64);
		oldlen = (u32 *)(ub.base + 128);
		value = (s32 *)(ub.base + 192);
	}
	void TearDown() override
	{
		ub.unmap();
		unregister_sysctl_table(h);
	}
	// Builds the argument block afresh and makes the call. A negative nlen means the path's real
	// length; a test passes another value to give a false count. For a read, set *oldlen to the
	// room available first.
	long call(std::vector<s32> path, bool read, s32 *newval = nullptr, u32 newlen = 0, int nlen = -1)
	{
		for (size_t i = 0; i < path.size(); i++)
			names[i] = path[i];
		*args = {};
		// The block holds 32-bit addresses, so the user buffer has to be mapped below 4 GiB or
		// these casts would cut the pointers.
		args->name = (u32)(unsigned long)names;
		args->nlen = nlen < 0 ? (int)path.size() : nlen;
		if (read) {
			args->oldval = (u32)(unsigned long)value;
			args->oldlenp = (u32)(unsigned long)oldlen;
		}
		args->newval = (u32)(unsigned long)newval;
		args->newlen = newlen;
		return sys_sysctl(args);
	}
};

TEST_F(BinaryCallTest, ReadsByNumberPath)
{
	*oldlen = 16;
	*value = -1;
	EXPECT_EQ(call({1, 15}, true), 0);
	EXPECT_EQ(*value, 1);
	// The length changes from the 16 bytes offered to the 4 that were copied, so it is set again
	// before the next read.
	EXPECT_EQ(*oldlen, 4u);
	*oldlen = 16;
	EXPECT_EQ(call({1, 15, 3}, true), 0) << "names after a leaf are ignored";
	EXPECT_EQ(call({1}, true), -ENOTDIR) << "the names end at a directory";
	EXPECT_EQ(call({1, 99}, true), -ENOTDIR);
	EXPECT_EQ(call({1, 0}, true), -ENOTDIR) << "entries without a number are unreachable";
	// The path is valid in both calls; only the count is wrong, 0 here and 10 below.
	EXPECT_EQ(call({1, 15}, true, nullptr, 0, 0), -ENOTDIR);
	EXPECT_EQ(call({1, 15}, true, nullptr, 0, 10), -ENOTDIR);
}

TEST_F(BinaryCallTest, WritesThroughStrategyAndDefaultCopy)
{
	s32 *newval = (s32 *)(ub.base + 256);
	newval[0] = 7;
	newval[1] = 8;
	// "panic" has no strategy, so the call copies the 4 bytes into its data by itself.
	EXPECT_EQ(call({1, 15}, false, newval, 4), 0);
	EXPECT_EQ(panic, 7);
	EXPECT_EQ(call({1, 30}, false, newval, 4), 0) << "no strategy, no data: nothing to do";
	EXPECT_EQ(call({1, 31}, false, newval, 8), 0);
	EXPECT_EQ(plain[0], 7);
	EXPECT_EQ(plain[1], 8);
	// The first value is still good, but 11 exceeds the second element's limit of 10, so the
	// strategy refuses the write before the copy.
	newval[1] = 11;
	EXPECT_EQ(call({1, 31}, false, newval, 8), -EINVAL);
	EXPECT_EQ(plain[1], 8);

	fake_euid = 1000;
	fake_in_group0 = true;
	// The permission check says -EACCES, but the binary call reports -EPERM to its caller.
	EXPECT_EQ(call({1, 15}, false, newval, 4), -EPERM);
	EXPECT_EQ(sysctl_check_access(h->root, &kernel_entries[0], 2), -EACCES);
	*oldlen = 4;
	EXPECT_EQ(call({1, 15}, true), 0) << "reading is allowed";
}

TEST_F(BinaryCallTest, BadUserPointersAreEFAULT)
{
	ub.put("");
	*oldlen = 4;
	EXPECT_EQ(sys_sysctl((sysctl_call_args *)ub.faulting()), -EFAULT);
	// The result does not matter: this leaves a valid read in args, and each step below spoils one
	// pointer and then restores it, so every -EFAULT has a single cause.
	call({1, 15}, true); // sets up args
	args->oldlenp = 0;
	EXPECT_EQ(sys_sysctl(args), -EFAULT) << "an old buffer needs a length";
	args->oldlenp = (u32)(unsigned long)ub.faulting();
	EXPECT_EQ(sys_sysctl(args), -EFAULT);
	args->oldlenp = (u32)(unsigned long)oldlen;
	args->name = (u32)(unsigned long)ub.faulting();
	EXPECT_EQ(sys_sysctl(args), -EFAULT);
	args->name = (u32)(unsigned long)names;
	args->oldval = (u32)(unsigned long)ub.faulting();
	EXPECT_EQ(sys_sysctl(args), -EFAULT);
	// A use left behind by a failed call would also make the unregistration in TearDown wait.
	EXPECT_EQ(h->use_count, 0) << "the header is released on every path";
}

} // namespace
