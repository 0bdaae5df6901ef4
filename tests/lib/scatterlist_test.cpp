/*
 * Tests scatterlist tables, the mapping iterator and the buffer copies on fake pages. Tables are
 * built from chunks joined by link entries, and the tests check that a walk skips the links and
 * that chunks go back to the allocator they came from, also after a failure midway. The fixture
 * clears the failure countdowns and mapping counters before a test and afterwards checks that no
 * page or mapping is still held. The random tests compare with a ledger of chunks and with a flat
 * list of byte addresses.
 */
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>
#include "fake_mm.h"
#include "kheaders_prep.h"
#include <orvane/scatterlist.h>
#include <orvane/slab.h>

extern "C" int fake_slab_fail_after;

namespace {

struct sg_test : ::testing::Test {
	void SetUp() override
	{
		fake_page_fail_after = fake_slab_fail_after = -1;
		fake_kmaps = fake_kmap_atomics = fake_kmap_atomic_bad_slot = 0;
	}
	void TearDown() override
	{
		// Injection is switched off again so that a countdown left running cannot fail an
		// allocation in a later test.
		fake_page_fail_after = fake_slab_fail_after = -1;
		EXPECT_TRUE(fake_pages_live.empty()) << "a page chunk was not freed as a page";
		EXPECT_EQ(fake_kmaps, 0);
		EXPECT_EQ(fake_kmap_atomics, 0);
		EXPECT_EQ(fake_kmap_atomic_bad_slot, 0);
	}
};

std::vector<sg_entry *> walk(sg_entry *sg)
{
	std::vector<sg_entry *> v;
	for (; sg; sg = sg_next(sg))
		v.push_back(sg);
	return v;
}

TEST_F(sg_test, one_page_chunk_has_no_chain)
{
	sg_table t;
	ASSERT_EQ(sg_alloc_table(&t, 128, GFP_KERNEL), 0);
	EXPECT_EQ(t.nents, 128u);
	EXPECT_EQ(t.orig_nents, 128u);
	// A full chunk of 128 entries is taken from the page allocator, so the table's address appears
	// among the live pages.
	EXPECT_EQ(fake_pages_live.count((unsigned long)t.sgl), 1u);
	auto v = walk(t.sgl);
	ASSERT_EQ(v.size(), 128u);
	EXPECT_EQ(v.back(), &t.sgl[127]);
	EXPECT_EQ(sg_last(t.sgl, 128), &t.sgl[127]);
	for (auto *e : v)
		EXPECT_FALSE(sg_is_chain(e));
	sg_free_table(&t);
	EXPECT_EQ(t.sgl, nullptr);
}

TEST_F(sg_test, chained_tables_walk_every_data_entry)
{
	for (unsigned n : {129u, 255u, 256u, 1000u}) {
		sg_table t;
		ASSERT_EQ(sg_alloc_table(&t, n, GFP_KERNEL), 0) << n;
		EXPECT_EQ(t.nents, n);
		EXPECT_EQ(t.orig_nents, n);
		// A link takes the last entry of a full chunk, leaving 127 for data. So 129 entries split
		// into 127 and 2, 255 into 127 and 128, and 256 into 127, 127 and 2.
		EXPECT_TRUE(sg_is_chain(&t.sgl[127])) << n;
		EXPECT_EQ(t.sgl[127].length, 0u);
		auto v = walk(t.sgl);
		ASSERT_EQ(v.size(), n) << n;
		std::map<sg_entry *, int> seen;
		for (auto *e : v) {
			EXPECT_FALSE(sg_is_chain(e));
			seen[e]++;
		}
		// Entries are keyed by address; a walk that went round to a chunk again would give fewer
		// keys than n.
		EXPECT_EQ(seen.size(), n) << "no entry visited twice";
		EXPECT_TRUE(sg_is_last(v.back()));
		EXPECT_EQ(sg_last(t.sgl, n), v.back());
		if (n == 129) {
			EXPECT_EQ(v.back(), sg_chain_ptr(&t.sgl[127]) + 1) << "second chunk of 2 entries";
		}
		sg_free_table(&t);
	}
}

TEST_F(sg_test, failure_midway_frees_what_was_allocated)
{
	sg_table t;
	fake_slab_fail_after = 0; // the small second chunk of 129
	EXPECT_EQ(sg_alloc_table(&t, 129, GFP_KERNEL), -ENOMEM);
	EXPECT_EQ(t.sgl, nullptr);
	fake_slab_fail_after = -1;
	fake_page_fail_after = 2; // the third page of 500
	// 500 entries need three full chunks and one of 119. Two pages are already held when the third
	// fails, and the fixture's check of live pages shows whether both were given back.
	EXPECT_EQ(sg_alloc_table(&t, 500, GFP_KERNEL), -ENOMEM);
	EXPECT_EQ(t.sgl, nullptr);
	fake_page_fail_after = 0;
	EXPECT_EQ(sg_alloc_table(&t, 5, GFP_KERNEL), 0) << "small tables need no page";
	sg_free_table(&t);
	fake_slab_fail_after = 0;
	EXPECT_EQ(sg_alloc_table(&t, 5, GFP_KERNEL), -ENOMEM);
}

// Chunk allocations of a small chunk size, with failures injected at random:
// every chunk handed out comes back once, with the size it was allocated at.
std::map<sg_entry *, unsigned> chunks;
// Number of chunk allocations that succeed before one fails. At 0 the next call fails and the
// count moves on to -1, so one failure is injected per setting; a negative start injects none.
int chunk_fail_after;
std::vector<gfp_t> chunk_flags;
// The flags are recorded before the failure test, so a refused request is in chunk_flags too.
sg_entry *chunk_alloc(unsigned n, gfp_t gfp)
{
	chunk_flags.push_back(gfp);
	if (chunk_fail_after-- == 0)
		return nullptr;
	auto *p = (sg_entry *)std::malloc(n * sizeof(sg_entry));
	chunks[p] = n;
	return p;
}
// An unknown or already freed pointer stops at the assertion, before the ledger or the heap is
// touched.
void chunk_free(sg_entry *p, unsigned n)
{
	auto it = chunks.find(p);
	ASSERT_NE(it, chunks.end());
	EXPECT_EQ(it->second, n) << "freed at another size than allocated";
	chunks.erase(it);
	std::free(p);
}

TEST_F(sg_test, random_chunked_tables_against_chunk_ledger)
{
	std::mt19937 rng(3);
	for (int round = 0; round < 300; round++) {
		unsigned max = 2 + rng() % 6;
		unsigned n = 1 + rng() % 40;
		// Two rounds in three run without a failure. In the others the countdown may exceed the
		// number of chunks needed, so the allocation can still succeed.
		chunk_fail_after = rng() % 3 ? -1 : (int)(rng() % 8);
		chunk_flags.clear();
		sg_table t;
		int r = __sg_alloc_table(&t, n, max, GFP_KERNEL, chunk_alloc);
		if (r == 0) {
			EXPECT_EQ(walk(t.sgl).size(), n) << "n " << n << " max " << max;
			EXPECT_EQ(t.orig_nents, n);
		} else {
			EXPECT_EQ(r, -ENOMEM);
		}
		for (size_t i = 1; i < chunk_flags.size(); i++)
			EXPECT_EQ(chunk_flags[i], (GFP_KERNEL & ~__GFP_WAIT) | __GFP_HIGH) << "later chunks must not sleep";
		// Runs after a failed allocation as well: it must hand back just the chunks obtained
		// before the failure, each with its size.
		__sg_free_table(&t, max, chunk_free);
		ASSERT_TRUE(chunks.empty()) << "n " << n << " max " << max << " fail " << r;
	}
	sg_table t;
	EXPECT_EQ(__sg_alloc_table(&t, 0, 4, GFP_KERNEL, chunk_alloc), -EINVAL);
	EXPECT_EQ(__sg_alloc_table(&t, 9, 1, GFP_KERNEL, chunk_alloc), -EINVAL) << "a chunk needs room for its link";
}

TEST_F(sg_test, end_mark_stops_the_walk)
{
	sg_entry a[4];
	sg_init_table(a, 4);
	EXPECT_TRUE(sg_is_last(&a[3]));
	// An earlier end mark wins over the array size, for sg_next and for sg_last.
	sg_mark_end(&a[1]);
	EXPECT_EQ(sg_next(&a[1]), nullptr);
	EXPECT_EQ(sg_last(a, 4), &a[1]);

	alignas(4096) static char buf[8192];
	// buf is page aligned, so byte 4100 is offset 4 in its second page.
	sg_init_one(&a[0], buf + 4100, 50);
	EXPECT_EQ(page_address(sg_page(&a[0])), (void *)(buf + 4096));
	EXPECT_EQ(a[0].offset, 4u);
	EXPECT_EQ(a[0].length, 50u);
	EXPECT_TRUE(sg_is_last(&a[0]));
}

// Owns a run of page-aligned memory. Here a page pointer is simply the address of the page, so
// at() only adds a multiple of 4096.
struct pages {
	char *mem;
	explicit pages(int n) : mem((char *)std::aligned_alloc(4096, 4096 * n)) {}
	~pages() { std::free(mem); }
	page *at(int i) { return (page *)(mem + 4096 * i); }
};

TEST_F(sg_test, iterator_splits_pieces_at_page_ends)
{
	pages p(2);
	sg_entry sg[1];
	sg_init_table(sg, 1);
	// 200 bytes from offset 4000 leave 96 in the first page and 104 in the second, so the iterator
	// returns two pieces.
	sg_set_page(sg, p.at(0), 200, 4000);
	sg_mapping_iter m;
	sg_miter_start(&m, sg, 1, SG_MITER_FROM_SG);
	ASSERT_TRUE(sg_miter_next(&m));
	EXPECT_EQ(m.length, 96u);
	EXPECT_EQ(m.addr, p.mem + 4000);
	ASSERT_TRUE(sg_miter_next(&m));
	EXPECT_EQ(m.length, 104u);
	EXPECT_EQ(m.addr, p.mem + 4096);
	EXPECT_EQ(m.page, p.at(1));
	EXPECT_FALSE(sg_miter_next(&m));
	sg_miter_stop(&m);

	// A partly consumed piece resumes where the user stopped.
	sg_miter_start(&m, sg, 1, SG_MITER_TO_SG);
	ASSERT_TRUE(sg_miter_next(&m));
	// The next step advances by consumed instead of the whole piece: 10 bytes on, address 4010
	// with 86 left in the page.
	m.consumed = 10;
	ASSERT_TRUE(sg_miter_next(&m));
	EXPECT_EQ(m.addr, p.mem + 4010);
	EXPECT_EQ(m.length, 86u);
	// The iterator still holds a mapped piece here; stopping must release it, or the fixture's
	// mapping counts do not return to 0.
	sg_miter_stop(&m);
}

TEST_F(sg_test, copies_stop_at_the_shorter_side)
{
	pages p(2);
	sg_entry sg[2];
	sg_init_table(sg, 2);
	sg_set_page(&sg[0], p.at(0), 4096, 0);
	sg_set_page(&sg[1], p.at(1), 4096, 0);
	std::vector<char> src(10000), dst(10000, 0);
	for (size_t i = 0; i < src.size(); i++)
		src[i] = (char)(i * 7);
	// The list holds 8192 bytes and the buffer 10000, so the list ends the copy; in the next copy
	// the buffer of 5000 does.
	EXPECT_EQ(sg_copy_from_buffer(sg, 2, src.data(), src.size()), 8192u);
	EXPECT_EQ(memcmp(p.mem, src.data(), 8192), 0);
	EXPECT_EQ(sg_copy_to_buffer(sg, 2, dst.data(), 5000), 5000u);
	EXPECT_EQ(memcmp(dst.data(), src.data(), 5000), 0);
	EXPECT_EQ(dst[5000], 0);
}

// Random lists of pieces against a flat copy of the same bytes.
TEST_F(sg_test, random_copies_against_flat_oracle)
{
	std::mt19937 rng(11);
	pages p(16);
	for (int round = 0; round < 100; round++) {
		unsigned n = 1 + rng() % 5;
		sg_table t;
		ASSERT_EQ(sg_alloc_table(&t, n, GFP_KERNEL), 0);
		// where[k] is the address of byte k of the list, which turns the scattered pieces into one
		// flat sequence.
		std::vector<char *> where;
		size_t total = 0;
		int i = 0;
		for (sg_entry *e = t.sgl; e; e = sg_next(e), i++) {
			// With at most five entries pg is at most 12, and offset plus length stays below three
			// pages, so a piece ends within the 16 pages. A length of 0 is possible.
			unsigned pg = (i * 3) % 14, off = rng() % 4096, len = rng() % 6000;
			sg_set_page(e, p.at(pg), len, off);
			for (unsigned k = 0; k < len; k++)
				where.push_back(p.mem + pg * 4096 + off + k);
			total += len;
		}
		std::vector<char> in(rng() % 12000);
		for (auto &c : in)
			c = (char)rng();
		size_t copied = sg_copy_from_buffer(t.sgl, n, in.data(), in.size());
		ASSERT_EQ(copied, std::min(total, in.size()));
		// Pieces may overlap in memory: compare through a read-back, not byte positions.
		std::vector<char> expect(copied);
		for (size_t k = 0; k < copied; k++)
			*where[k] = in[k];
		for (size_t k = 0; k < copied; k++)
			expect[k] = *where[k];
		std::vector<char> out(copied);
		ASSERT_EQ(sg_copy_to_buffer(t.sgl, n, out.data(), out.size()), copied);
		ASSERT_EQ(out, expect) << "round " << round;
		sg_free_table(&t);
	}
}

} // namespace
