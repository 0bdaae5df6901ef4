// Fragment trees: adding data nodes over every kind of overlap, with the
// marking of nodes that share a page, truncation and destruction.
#include "fixture.h"
#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>

namespace {

// Stands for a fragment whose node pointer is null, as index_of() reports it.
constexpr int HOLE = -1;
using frag_t = std::tuple<u32, u32, int>; // offset, size, node index or HOLE

class FragTree : public Jffs2Mount {
protected:
	// node() does not check this bound. The random test adds the most, at most one node in each of
	// its 300 steps.
	static constexpr int MAXN = 400;
	struct jffs2_node_ref refs[MAXN]{};
	struct jffs2_full_dnode *fns[MAXN]{};
	int nr = 0;
	struct jffs2_i *f = nullptr;

	void SetUp() override
	{
		Jffs2Mount::SetUp();
		// Zeroed memory gives an empty fragment tree, so no further setup is needed.
		f = (struct jffs2_i *)calloc(1, sizeof(*f));
	}
	void TearDown() override
	{
		// Passing no mount frees fragments and nodes without obsoleting anything. It has to come
		// before free(f), which holds the root, and before the base class destroys the caches.
		jffs2_fragtree_destroy(&f->fragtree, nullptr);
		free(f);
		Jffs2Mount::TearDown();
	}

	// A new data node over [ofs, ofs + size), valid and copyable as is.
	struct jffs2_full_dnode *node(u32 ofs, u32 size)
	{
		struct jffs2_full_dnode *fn = jffs2_alloc_full_dnode();
		// Offsets are spaced 0x100 apart, which leaves the low bits free for the state. Setting
		// the state here also resets a reference that an earlier case left normal or obsolete.
		refs[nr].flash_offset = (nr * 0x100) | REF_PRISTINE;
		fn->raw = &refs[nr];
		fn->ofs = ofs;
		fn->size = size;
		// The count starts at zero and rises as the tree takes fragments of the node. Once added,
		// the node belongs to the tree; after a failed add, or one of size 0, the test still has
		// to free it.
		fn->frags = 0;
		fns[nr++] = fn;
		return fn;
	}
	int add(u32 ofs, u32 size) { return jffs2_fragtree_add_dnode(&c, f, node(ofs, size)); }

	int index_of(const struct jffs2_full_dnode *fn) { return fn ? (int)(fn->raw - refs) : HOLE; }
	std::vector<frag_t> frags()
	{
		std::vector<frag_t> v;
		for (auto *fr = frag_first(&f->fragtree); fr; fr = frag_next(fr))
			v.emplace_back(fr->ofs, fr->size, index_of(fr->node));
		return v;
	}
	// Looks the reference up by address in the fixture's own array, so it works after the node
	// itself has been freed.
	bool obsoleted(int i) { return std::count(obsoleted_refs.begin(), obsoleted_refs.end(), &refs[i]) > 0; }
	// One letter per node: P pristine, N normal, O obsoleted (and freed).
	std::string states()
	{
		// Obsoleted is tested first, because an obsolete reference is not REF_NORMAL and would
		// otherwise be shown as P.
		std::string s;
		for (int i = 0; i < nr; i++)
			s += obsoleted(i) ? 'O' : ref_flags(&refs[i]) == REF_NORMAL ? 'N' : 'P';
		return s;
	}
	// Every live node is referred to by exactly as many fragments as it counts.
	void check_counts(const char *name)
	{
		for (int i = 0; i < nr; i++) {
			// An obsoleted node has been freed, so its fns entry must not be read.
			if (obsoleted(i))
				continue;
			u32 n = 0;
			// A node can supply several fragments: writing [1000, 1500) into a node over [0, 4096)
			// leaves it with [0, 1000) and [1500, 4096), a count of 2.
			for (auto &[o, s, idx] : frags())
				n += idx == i;
			EXPECT_EQ(fns[i]->frags, n) << name << ": node " << i;
		}
	}
};

struct add_case {
	const char *name;
	std::vector<std::pair<u32, u32>> nodes; // added in order
	std::vector<frag_t> frags;
	const char *states;
};
// Both results matter in each case: the layout and the marks. A node that begins at 5000 is 904
// bytes into its page and becomes normal, while one that begins at 4096 after a hole stays
// pristine. In "over two, cutting both" the third node covers [2000, 6096), so the second keeps
// 8192 - 6096 = 2096 bytes and all three become normal.
const add_case add_cases[] = {
	{"after a hole, off a page start", {{5000, 100}}, {{0, 5000, HOLE}, {5000, 100, 0}}, "N"},
	{"appended at a page boundary", {{0, 4096}, {4096, 4096}}, {{0, 4096, 0}, {4096, 4096, 1}}, "PP"},
	{"appended within a page", {{0, 100}, {100, 100}}, {{0, 100, 0}, {100, 100, 1}}, "NN"},
	{"appended past a hole in the same page",
	 {{0, 100}, {200, 100}},
	 {{0, 100, 0}, {100, 100, HOLE}, {200, 100, 1}},
	 "NN"},
	{"appended past a hole in another page",
	 {{0, 100}, {5000, 100}},
	 {{0, 100, 0}, {100, 4900, HOLE}, {5000, 100, 1}},
	 "PN"},
	{"appended past a hole at a page boundary",
	 {{0, 100}, {4096, 4096}},
	 {{0, 100, 0}, {100, 3996, HOLE}, {4096, 4096, 1}},
	 "PP"},
	{"replacing a fragment exactly", {{0, 4096}, {0, 4096}}, {{0, 4096, 1}}, "OP"},
	{"inside one fragment", {{0, 4096}, {1000, 500}}, {{0, 1000, 0}, {1000, 500, 1}, {1500, 2596, 0}}, "NN"},
	{"covering several", {{0, 100}, {100, 100}, {200, 100}, {0, 4096}}, {{0, 4096, 3}}, "OOOP"},
	{"over the head", {{0, 4096}, {0, 1000}}, {{0, 1000, 1}, {1000, 3096, 0}}, "NN"},
	{"over the tail, past the end", {{0, 4096}, {3000, 2000}}, {{0, 3000, 0}, {3000, 2000, 1}}, "NN"},
	{"over two, cutting both",
	 {{0, 4096}, {4096, 4096}, {2000, 4096}},
	 {{0, 2000, 0}, {2000, 4096, 2}, {6096, 2096, 1}},
	 "NNN"},
	{"ending on a page boundary inside a later fragment",
	 {{0, 4096}, {4096, 8192}, {2000, 6192}},
	 {{0, 2000, 0}, {2000, 6192, 2}, {8192, 4096, 1}},
	 "NNN"},
	{"from a fragment's start over it and past the end",
	 {{0, 4096}, {4096, 4096}, {4096, 6000}},
	 {{0, 4096, 0}, {4096, 6000, 2}},
	 "POP"},
	{"the head of a later fragment",
	 {{0, 4096}, {4096, 4096}, {4096, 100}},
	 {{0, 4096, 0}, {4096, 100, 2}, {4196, 3996, 1}},
	 "PNN"},
	{"filling a page of a hole",
	 {{0, 100}, {8192, 100}, {4096, 4096}},
	 {{0, 100, 0}, {100, 3996, HOLE}, {4096, 4096, 2}, {8192, 100, 1}},
	 "PPN"},
	{"a hole node over data", {{0, 4096}, {4096, 4096}, {0, 8192}}, {{0, 8192, 2}}, "OOP"},
};

TEST_F(FragTree, adding_nodes_over_every_overlap)
{
	for (const auto &ac : add_cases) {
		for (auto [o, s] : ac.nodes)
			ASSERT_EQ(add(o, s), 0) << ac.name;
		EXPECT_EQ(frags(), ac.frags) << ac.name;
		EXPECT_EQ(states(), ac.states) << ac.name;
		check_counts(ac.name);
		// Comes after the checks, which still read the nodes it frees. Resetting nr then lets the
		// next case reuse the same references, and the record must be cleared with it or those
		// would count as obsoleted.
		jffs2_fragtree_destroy(&f->fragtree, nullptr);
		EXPECT_TRUE(RB_EMPTY_ROOT(&f->fragtree)) << ac.name;
		nr = 0;
		obsoleted_refs.clear();
	}
}

TEST_F(FragTree, a_node_of_no_size_is_not_added)
{
	// Success is returned although the tree did not take the node, so it stays with the caller and
	// is freed below.
	struct jffs2_full_dnode *fn = node(100, 0);
	EXPECT_EQ(jffs2_fragtree_add_dnode(&c, f, fn), 0);
	EXPECT_TRUE(RB_EMPTY_ROOT(&f->fragtree));
	EXPECT_EQ(fn->frags, 0u);
	jffs2_free_full_dnode(fn);
}

TEST_F(FragTree, lookup_finds_the_containing_or_the_last_fragment_below)
{
	EXPECT_EQ(jffs2_fragtree_lookup(&f->fragtree, 0), nullptr);
	ASSERT_EQ(add(0, 100), 0);
	ASSERT_EQ(add(5000, 100), 0);
	// The tree holds [0, 100), a hole over [100, 5000) and [5000, 5100). Holes are found like
	// data, and an offset past the end gives the last fragment, so a caller must compare the range
	// itself before using the result.
	struct { u32 ofs; u32 want; } cases[] = {{0, 0}, {99, 0}, {100, 100}, {4999, 100}, {5000, 5000},
						 {5099, 5000}, {5100, 5000}, {0xffffffff, 5000}};
	for (auto t : cases) {
		auto *fr = jffs2_fragtree_lookup(&f->fragtree, t.ofs);
		ASSERT_NE(fr, nullptr) << t.ofs;
		EXPECT_EQ(fr->ofs, t.want) << t.ofs;
	}
}

// Random writes and truncations against a map of which node supplies each
// byte: the tree covers the file without gaps or overlap, every byte comes
// from the newest node over it, fragment counts match, and exactly the
// nodes left with no bytes were obsoleted, once each.
TEST_F(FragTree, random_writes_and_truncations_match_a_byte_map)
{
	// A fixed seed makes a failing step number repeatable.
	std::mt19937 rng(1985);
	std::vector<int> owner; // node index per byte, HOLE for holes
	for (int step = 0; step < 300; step++) {
		if (rng() % 8 == 0) {
			// Adding 2000 keeps the divisor nonzero for an empty file and also produces sizes past
			// the end, where the truncation must report the old size.
			u32 size = rng() % (owner.size() + 2000);
			u32 want = !size || owner.empty() ? 0 : std::min<u32>(size, owner.size());
			EXPECT_EQ(jffs2_fragtree_truncate(&c, &f->fragtree, size), want) << "step " << step;
			if (size < owner.size())
				owner.resize(size);
			// The tree is compared with the map after the next write, since owner has already been
			// cut to match.
			continue;
		}
		// Three writes in four are at most 4096 bytes; the others reach 12000 and so can cover
		// several pages and nodes.
		u32 ofs = rng() % 20000, size = 1 + rng() % (rng() % 4 ? 4096 : 12000);
		// Taken before add(), which advances nr.
		int idx = nr;
		ASSERT_EQ(add(ofs, size), 0) << "step " << step;
		// Bytes between the old end and ofs become holes, and then the written range gets its
		// owner, replacing whatever was there.
		if (owner.size() < ofs + size)
			owner.resize(ofs + size, HOLE);
		std::fill(owner.begin() + ofs, owner.begin() + ofs + size, idx);

		u32 end = 0;
		for (auto &[o, s, i] : frags()) {
			// Starting each fragment where the last one ended rules out both gaps and overlap.
			ASSERT_EQ(o, end) << "step " << step;
			ASSERT_GT(s, 0u) << "step " << step;
			// Samples the first byte and every 97th after it, and the last byte is checked
			// separately, which keeps 300 rounds quick.
			for (u32 b = o; b < o + s; b += 97)
				ASSERT_EQ(owner[b], i) << "step " << step << " byte " << b;
			ASSERT_EQ(owner[o + s - 1], i) << "step " << step;
			end = o + s;
		}
		ASSERT_EQ(end, owner.size()) << "step " << step;
	}
	std::vector<bool> live(nr);
	for (int o : owner)
		if (o != HOLE)
			live[o] = true;
	for (int i = 0; i < nr; i++)
		EXPECT_EQ(obsoleted(i), !live[i]) << "node " << i;
	// obsoleted() does not notice repeats, so the total is compared as well: a node obsoleted
	// twice makes the record longer than the number of dead nodes.
	EXPECT_EQ(obsoleted_refs.size(), (size_t)std::count(live.begin(), live.end(), false));
	check_counts("random");
}

struct trunc_case {
	const char *name;
	std::vector<std::pair<u32, u32>> nodes;
	u32 size;
	u32 result;
	std::vector<frag_t> frags;
	const char *states; // all nodes are normal before the truncation
};
// In the first case 5000 - 4096 leaves 904 bytes of node 1, which starts on a page and is now
// last, so it turns pristine. A last node starting at 5000 stays normal, and so does node 0 when
// the cut falls in the hole behind it.
const trunc_case trunc_cases[] = {
	{"inside the last page-aligned node", {{0, 4096}, {4096, 4096}}, 5000, 5000,
	 {{0, 4096, 0}, {4096, 904, 1}}, "NP"},
	{"inside the first node", {{0, 4096}, {4096, 4096}}, 3000, 3000, {{0, 3000, 0}}, "PO"},
	{"at a fragment boundary", {{0, 4096}, {4096, 4096}}, 4096, 4096, {{0, 4096, 0}}, "PO"},
	{"past the end", {{0, 4096}, {4096, 4096}}, 10000, 8192, {{0, 4096, 0}, {4096, 4096, 1}}, "NN"},
	{"to nothing", {{0, 4096}, {4096, 4096}}, 0, 0, {}, "OO"},
	{"last node off a page start", {{0, 100}, {5000, 2000}}, 6000, 6000,
	 {{0, 100, 0}, {100, 4900, HOLE}, {5000, 1000, 1}}, "NN"},
	{"into a hole", {{0, 100}, {5000, 2000}}, 3000, 3000, {{0, 100, 0}, {100, 2900, HOLE}}, "NO"},
	{"an empty tree", {}, 100, 0, {}, ""},
};

TEST_F(FragTree, truncation_cuts_releases_and_reports_the_real_size)
{
	for (const auto &tc : trunc_cases) {
		for (auto [o, s] : tc.nodes)
			ASSERT_EQ(add(o, s), 0) << tc.name;
		// All nodes are made normal first, so that a P in the result can come from the truncation
		// alone.
		for (int i = 0; i < nr; i++)
			mark_ref_normal(&refs[i]);
		EXPECT_EQ(jffs2_fragtree_truncate(&c, &f->fragtree, tc.size), tc.result) << tc.name;
		EXPECT_EQ(frags(), tc.frags) << tc.name;
		EXPECT_EQ(states(), tc.states) << tc.name;
		check_counts(tc.name);
		jffs2_fragtree_destroy(&f->fragtree, nullptr);
		nr = 0;
		obsoleted_refs.clear();
	}
}

TEST_F(FragTree, destroying_obsoletes_each_node_once_only_when_deleting)
{
	ASSERT_EQ(add(0, 4096), 0);
	ASSERT_EQ(add(1000, 500), 0); // node 0 now has two fragments
	ASSERT_EQ(add(9000, 10), 0);
	jffs2_fragtree_destroy(&f->fragtree, &c);
	EXPECT_TRUE(RB_EMPTY_ROOT(&f->fragtree));
	std::vector<struct jffs2_node_ref *> want = {&refs[0], &refs[1], &refs[2]};
	// Sorted by address because the order of destruction is not part of the test; want follows the
	// array and is in that order already.
	std::sort(obsoleted_refs.begin(), obsoleted_refs.end());
	EXPECT_EQ(obsoleted_refs, want);

	obsoleted_refs.clear();
	// These become nodes 3 and 4, since nr was not reset.
	ASSERT_EQ(add(0, 4096), 0);
	ASSERT_EQ(add(100, 10), 0);
	jffs2_fragtree_destroy(&f->fragtree, nullptr); // kept on flash: the inode lives on
	EXPECT_TRUE(obsoleted_refs.empty());
}

TEST_F(FragTree, out_of_memory_leaves_the_tree_as_it_was)
{
	ASSERT_EQ(add(0, 4096), 0);
	const auto before = frags();
	// fail_after is the number of allocations that still succeed. With 0 the new fragment itself
	// fails; with 1 that succeeds and the second piece fails, either the hole over [4096, 9000) or
	// the tail from 1010.
	struct { const char *name; u32 ofs, size; int fail_after; } cases[] = {
		{"no fragment", 5000, 10, 0},
		{"no hole", 9000, 10, 1},
		{"no tail of a split", 1000, 10, 1},
	};
	for (auto t : cases) {
		struct jffs2_full_dnode *fn = node(t.ofs, t.size);
		// Set after node(), whose own allocation must succeed, and reset right after the call so
		// that the next case can build its node.
		fake_slab_fail_after = t.fail_after;
		EXPECT_EQ(jffs2_fragtree_add_dnode(&c, f, fn), -ENOMEM) << t.name;
		fake_slab_fail_after = -1;
		EXPECT_EQ(fn->frags, 0u) << t.name;
		EXPECT_EQ(frags(), before) << t.name;
		// A failed add leaves ownership with the caller.
		jffs2_free_full_dnode(fn);
	}
	EXPECT_TRUE(obsoleted_refs.empty());
	EXPECT_EQ(fns[0]->frags, 1u);
}

using FragTreeDeath = FragTree;

TEST_F(FragTreeDeath, a_duplicate_fragment_is_fatal)
{
	ASSERT_EQ(add(0, 4096), 0);
	// The statement runs in a child process, so the duplicate and the tree it damages do not exist
	// in this one, and TearDown works on an intact tree. The new fragment starts at 0, as the
	// first one does, which is the offset in the message.
	EXPECT_DEATH(
		{
			struct jffs2_node_frag *dup = new_fragment(nullptr, 0, 10);
			jffs2_fragtree_insert(dup, frag_first(&f->fragtree));
		},
		"JFFS2 error: \\(.*\\) jffs2_fragtree_insert: duplicate frag at 00000000");
}

} // namespace
