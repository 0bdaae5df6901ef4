// The scatter walk: copies between scatterlists and linear buffers across
// pages, entries and chain links, against a byte-by-byte model.
#include "crypto_fixture.h"
#include "fake_mm.h"
#include <orvane/mm.h>
#include <orvane/scatterlist.h>
#include <random>

namespace {

struct walk_test : ::testing::Test {
	std::vector<u8 *> pages;
	void SetUp() override
	{
		fake_crypto_deps_reset();
		fake_kmap_atomics = 0;
	}
	void TearDown() override
	{
		EXPECT_EQ(fake_kmap_atomics, 0) << "a mapping was left";
		for (u8 *p : pages)
			free(p);
	}
	// Contiguous pages, filled with a pattern.
	u8 *alloc_pages(int n)
	{
		u8 *p = (u8 *)aligned_alloc(PAGE_SIZE, n * PAGE_SIZE);
		for (int i = 0; i < n * (int)PAGE_SIZE; i++)
			p[i] = (u8)(i * 7 + 3);
		pages.push_back(p);
		return p;
	}
};

TEST_F(walk_test, a_read_across_a_page_boundary_takes_both_pages)
{
	u8 *mem = alloc_pages(2);
	struct sg_entry sg;
	sg_init_table(&sg, 1);
	sg_set_page(&sg, (struct page *)mem, 2 * PAGE_SIZE, 0);
	u8 buf[10];
	scatterwalk_map_and_copy(buf, &sg, 4090, 10, 0);
	EXPECT_EQ(memcmp(buf, mem + 4090, 10), 0);
	EXPECT_EQ(fake_dcache_flushes, 0) << "reads flush nothing";

	// Step by step: 6 bytes of the first page, then the second.
	struct scatterwalk_pos w;
	scatterwalk_start(&w, &sg);
	scatterwalk_advance(&w, 4090);
	EXPECT_EQ(scatterwalk_clamp(&w, 10), 6u);
	u8 more[10];
	scatterwalk_copychunks(more, &w, 10, 0);
	EXPECT_EQ(w.offset, 4100u);
	EXPECT_EQ(memcmp(more, mem + 4090, 10), 0);
}

TEST_F(walk_test, writes_flush_each_page_they_finish)
{
	u8 *mem = alloc_pages(3);
	struct sg_entry sg;
	sg_init_table(&sg, 1);
	sg_set_page(&sg, virt_to_page(mem), 3 * PAGE_SIZE - 100, 50);
	std::vector<u8> data(2 * PAGE_SIZE, 0xee);
	scatterwalk_map_and_copy(data.data(), &sg, 10, (unsigned)data.size(), 1);
	EXPECT_TRUE(std::all_of(mem + 60, mem + 60 + data.size(), [](u8 b) { return b == 0xee; }));
	EXPECT_EQ(mem[59], (u8)(59 * 7 + 3)) << "nothing before start";
	EXPECT_EQ(mem[60 + data.size()], (u8)((60 + data.size()) * 7 + 3)) << "nothing after the end";
	EXPECT_EQ(fake_dcache_flushes, 3);
}

TEST_F(walk_test, chained_lists_against_a_model)
{
	// Entries of odd sizes and offsets over separate pages, in two tables
	// joined by a chain link.
	u8 *mem = alloc_pages(8);
	struct sg_entry t1[4], t2[3];
	sg_init_table(t1, 4);
	sg_init_table(t2, 3);
	struct {
		unsigned page, offset, len;
	} layout[] = {{0, 100, 300}, {1, 4000, 5000}, {4, 0, 17}, {5, 2000, 2096}, {6, 1, 4095 + 4096}};
	std::vector<u8 *> model; // the list's bytes in order
	struct sg_entry *ents[] = {&t1[0], &t1[1], &t1[2], &t2[0], &t2[1]};
	for (int i = 0; i < 5; i++) {
		u8 *p = mem + layout[i].page * PAGE_SIZE;
		sg_set_page(ents[i], (struct page *)p, layout[i].len, layout[i].offset);
		for (unsigned j = 0; j < layout[i].len; j++)
			model.push_back(p + layout[i].offset + j);
	}
	ASSERT_LE(6 * PAGE_SIZE + 1 + 4095 + 4096, 8 * PAGE_SIZE);
	sg_chain(t1, 4, t2);
	sg_mark_end(&t2[1]);

	std::mt19937 rng(7);
	for (int round = 0; round < 300; round++) {
		unsigned start = rng() % model.size();
		unsigned n = 1 + rng() % (unsigned)(model.size() - start);
		bool out = rng() & 1;
		std::vector<u8> buf(n);
		if (out) {
			for (auto &b : buf)
				b = (u8)rng();
			scatterwalk_map_and_copy(buf.data(), t1, start, n, 1);
			for (unsigned i = 0; i < n; i++)
				ASSERT_EQ(*model[start + i], buf[i]) << "write at " << start << " len " << n;
		} else {
			scatterwalk_map_and_copy(buf.data(), t1, start, n, 0);
			for (unsigned i = 0; i < n; i++)
				ASSERT_EQ(buf[i], *model[start + i]) << "read at " << start << " len " << n;
		}
	}
	// A start in the third entry skips the first two and lands on its byte.
	u8 b = 0;
	scatterwalk_map_and_copy(&b, t1, 300 + 5000 + 3, 1, 0);
	EXPECT_EQ(b, mem[4 * PAGE_SIZE + 3]);
	scatterwalk_map_and_copy(&b, t1, 0, 0, 0); // nothing at all
}

} // namespace
