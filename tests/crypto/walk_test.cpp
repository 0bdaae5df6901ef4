// The hash walk and the block walk over scatterlists whose entries split
// blocks, cross pages and sit at misaligned offsets.
#include <gtest/gtest.h>
#include "fake_irq_context.h"
#include "fake_services.h"
#include "kinds_test_util.h"
#include <orvane/crypto/hash.h>
#include <orvane/crypto/skcipher.h>

using namespace kinds_test;

namespace {

// A transform record that is only read for its algorithm's geometry.
struct FakeTfm {
	FakeTfm(unsigned bs, unsigned mask, unsigned ivsize = 0)
	{
		alg.alg_block_size = bs;
		alg.alg_align_mask = mask;
		alg.alg_u.blkcipher.ivsize = ivsize;
		// Points into the object itself, so a copy would still refer to the first one's alg. The
		// helpers take it by reference.
		tfm.crt_alg = &alg;
	}
	struct crypto_alg alg = {};
	struct crypto_tfm tfm = {};
};

struct Piece {
	unsigned long addr;
	unsigned len;
};

// Collects the pieces of a whole walk. The bytes are copied before crypto_hash_walk_done, while
// the piece is still mapped. They are appended, so a caller that reuses the vector clears it
// first.
std::vector<Piece> hash_walk(FakeTfm &f, struct sg_entry *sg, unsigned nbytes, std::vector<u8> *bytes)
{
	struct ahash_req req = {};
	req.base.tfm = &f.tfm;
	req.src = sg;
	req.nbytes = nbytes;
	struct crypto_hash_walk walk;
	std::vector<Piece> out;
	for (int n = crypto_hash_walk_first(&req, &walk); n > 0; n = crypto_hash_walk_done(&walk, 0)) {
		out.push_back({(unsigned long)walk.data, (unsigned)n});
		bytes->insert(bytes->end(), walk.data, walk.data + n);
	}
	EXPECT_EQ(kmaps_outstanding(), 0);
	return out;
}

TEST(HashWalk, pieces_respect_alignment_and_pages)
{
	PageBuf buf(4);
	// i * 7 alone repeats every 256 bytes and would look the same in each page. The shifted term
	// adds 8 per page, so byte 0 holds 0 and byte 4096 holds 8.
	for (size_t i = 0; i < buf.n; i++)
		buf.p[i] = (u8)(i * 7 + (i >> 9));
	struct {
		unsigned offset, len;
		std::vector<unsigned> pieces; // lengths; each starts where the previous ended
	} cases[] = {
		{4093, 10, {3, 7}},       // to the boundary, then on at the next page frame
		{1, 2, {2}},              // the entry ends before the boundary
		{3, 12, {1, 11}},
		{4094, 10, {2, 8}},       // the boundary is the page's end
		{0, 9000, {4096, 4096, 808}},
		{5001, 100, {3, 97}},     // an offset past the entry's first page
	};
	// Mask 3 cuts a misaligned start at the next multiple of 4: 5001 is one past such a multiple,
	// so 3 bytes come first and the other 97 follow.
	FakeTfm f(4, 3);
	for (auto &c : cases) {
		SgList sg({{buf.p, c.len}});
		// Set after the list is built, so the entry keeps buf.p as its page and carries the whole
		// distance as its offset.
		sg.sg[0].offset = c.offset; // may exceed a page
		std::vector<u8> bytes;
		auto pieces = hash_walk(f, sg.get(), c.len, &bytes);
		ASSERT_EQ(pieces.size(), c.pieces.size()) << c.offset << "+" << c.len;
		// Each piece must start where the last one ended in the buffer itself, which shows that
		// the walk hands out the memory in place.
		unsigned long at = (unsigned long)buf.p + c.offset;
		for (size_t i = 0; i < pieces.size(); i++) {
			EXPECT_EQ(pieces[i].len, c.pieces[i]) << c.offset << "+" << c.len << " piece " << i;
			EXPECT_EQ(pieces[i].addr, at) << c.offset << "+" << c.len << " piece " << i;
			at += pieces[i].len;
		}
		EXPECT_EQ(bytes, std::vector<u8>(buf.p + c.offset, buf.p + c.offset + c.len));
	}
}

TEST(HashWalk, total_cuts_entries_and_zero_bytes_walk_nothing)
{
	PageBuf buf(2);
	FakeTfm f(1, 0);
	// The entries hold 105 bytes but the request asks for 20: 5 from the first, 15 of the 50 in
	// the second and nothing from the third.
	SgList sg({{buf.p + 10, 5}, {buf.p + 100, 50}, {buf.p + 300, 50}});
	std::vector<u8> bytes;
	auto pieces = hash_walk(f, sg.get(), 20, &bytes);
	ASSERT_EQ(pieces.size(), 2u);
	EXPECT_EQ(pieces[0].len, 5u);
	EXPECT_EQ(pieces[1].addr, (unsigned long)(buf.p + 100));
	EXPECT_EQ(pieces[1].len, 15u);

	bytes.clear();
	// With a total of zero a null list is accepted, so the walk must not look at it.
	EXPECT_TRUE(hash_walk(f, nullptr, 0, &bytes).empty());
}

TEST(HashWalk, an_error_ends_the_walk_and_unmaps)
{
	PageBuf buf(2);
	FakeTfm f(1, 0);
	SgList sg({{buf.p, 5000}});
	struct ahash_req req = {};
	req.base.tfm = &f.tfm;
	req.src = sg.get();
	req.nbytes = 5000;
	struct crypto_hash_walk walk;
	// The first piece ends at the page boundary and 904 bytes remain. Passing an error to done
	// returns that error in place of the next length.
	ASSERT_EQ(crypto_hash_walk_first(&req, &walk), 4096);
	EXPECT_EQ(crypto_hash_walk_done(&walk, -EIO), -EIO);
	EXPECT_EQ(kmaps_outstanding(), 0);
}

TEST(HashWalk, offers_a_rescheduling_point_only_when_the_caller_may_sleep)
{
	PageBuf buf(3);
	FakeTfm f(1, 0);
	SgList sg({{buf.p, 3 * 4096}});
	for (u32 flags : {0u, (u32)CRYPTO_REQ_MAY_SLEEP}) {
		struct ahash_req req = {};
		req.base.tfm = &f.tfm;
		req.base.flags = flags;
		req.src = sg.get();
		req.nbytes = 3 * 4096;
		struct crypto_hash_walk walk;
		// The counter is global and has to start at zero for each of the two passes.
		fake_cond_resched_calls = 0;
		for (int n = crypto_hash_walk_first(&req, &walk); n > 0; n = crypto_hash_walk_done(&walk, 0))
			;
		// Three pages make three steps, and each done call offers the point, the last one
		// included.
		EXPECT_EQ(fake_cond_resched_calls, flags ? 3 : 0);
	}
}

// The block walk, driven as a cipher drives it: whole blocks of each step
// are transformed, the rest handed back.
struct Step {
	// A step as the walk offered it, taken before blkcipher_walk_done changes the walk.
	unsigned nbytes;
	u32 flags;
};

// What a run left behind. processed counts whole blocks, so a partial block at the end is not in
// it.
struct WalkRun {
	std::vector<Step> steps;
	int err;
	u32 desc_flags;
	unsigned processed = 0;
};

// Block k of the message is XORed with 0x40 + k, so a misplaced block shows.
void toy_blocks(u8 *dst, const u8 *src, unsigned n, unsigned bs, unsigned first_block)
{
	// i / bs counts blocks within this step and first_block those of earlier steps. With 8-byte
	// blocks, a second step after 8 bytes starts at 0x41.
	for (unsigned i = 0; i < n; i++)
		dst[i] = src[i] ^ (u8)(0x40 + first_block + i / bs);
}

// Drives a complete walk and transforms what it offers. per_step sees the walk after the transform
// and before done, while its addresses are valid and a change to the IV can still be copied back.
WalkRun block_walk(FakeTfm &f, struct sg_entry *dst, struct sg_entry *src, unsigned total, void *iv,
		   u32 flags = 0, std::function<void(struct blkcipher_walk &)> per_step = nullptr)
{
	struct blkcipher_call desc = {};
	desc.tfm = (struct crypto_blkcipher *)&f.tfm;
	desc.info = iv;
	desc.flags = flags;
	struct blkcipher_walk walk;
	blkcipher_walk_init(&walk, dst, src, total);
	WalkRun r;
	unsigned bs = f.alg.alg_block_size;
	int err = blkcipher_walk_virt(&desc, &walk);
	// The loop ends on nbytes and not on err, since a failed start or step also leaves nbytes at
	// zero. err then holds the result of the last call.
	while (walk.nbytes) {
		r.steps.push_back({walk.nbytes, walk.flags});
		// For a step of 20 bytes and blocks of 8, 16 are transformed and 4 are reported to done as
		// left over.
		unsigned whole = walk.nbytes - walk.nbytes % bs;
		toy_blocks(walk.dst.virt.addr, walk.src.virt.addr, whole, bs, r.processed / bs);
		if (per_step)
			per_step(walk);
		r.processed += whole;
		err = blkcipher_walk_done(&desc, &walk, walk.nbytes % bs);
	}
	r.err = err;
	// Read back from the descriptor because the walk reports problems there, such as a bad block
	// length.
	r.desc_flags = desc.flags;
	EXPECT_EQ(kmaps_outstanding(), 0);
	return r;
}

// Compares the number of live pages before and after each test, so a copy page the walk did not
// free is noticed.
struct BlockWalk : ::testing::Test {
	void SetUp() override { live_pages = fake_pages_live.size(); }
	void TearDown() override { EXPECT_EQ(fake_pages_live.size(), live_pages); }
	size_t live_pages;
};

TEST_F(BlockWalk, zero_bytes_touch_nothing)
{
	FakeTfm f(8, 0);
	WalkRun r = block_walk(f, nullptr, nullptr, 0, nullptr);
	EXPECT_EQ(r.err, 0);
	EXPECT_TRUE(r.steps.empty());
}

TEST_F(BlockWalk, a_partial_final_block_fails_with_bad_block_len)
{
	PageBuf buf(1);
	std::vector<u8> msg = pattern(20, 1);
	memcpy(buf.p, msg.data(), 20);
	FakeTfm f(8, 0);
	SgList sg({{buf.p, 20}});
	WalkRun r = block_walk(f, sg.get(), sg.get(), 20, nullptr);
	// 20 bytes are two blocks of 8 and 4 over. The two blocks are written before the error is
	// returned, and the last 4 bytes stay as they were.
	EXPECT_EQ(r.err, -EINVAL);
	EXPECT_TRUE(r.desc_flags & CRYPTO_RES_BAD_BLOCK_LEN);
	EXPECT_EQ(r.processed, 16u);
	std::vector<u8> want(16);
	toy_blocks(want.data(), msg.data(), 16, 8, 0);
	EXPECT_EQ(std::vector<u8>(buf.p, buf.p + 16), want);
	EXPECT_EQ(std::vector<u8>(buf.p + 16, buf.p + 20), std::vector<u8>(msg.begin() + 16, msg.end()));
}

TEST_F(BlockWalk, a_block_split_across_entries_goes_through_the_bounce_buffer)
{
	PageBuf in(1), out(1);
	std::vector<u8> msg = pattern(16, 2);
	memcpy(in.p, msg.data(), 5);
	memcpy(in.p + 200, msg.data() + 5, 11);
	FakeTfm f(8, 0);
	// The first block takes 5 bytes from one entry and 3 from the next, so it needs the bounce
	// buffer. The 8 bytes left in the second entry form a block in one piece.
	SgList src({{in.p, 5}, {in.p + 200, 11}});
	SgList dst({{out.p, 16}});
	WalkRun r = block_walk(f, dst.get(), src.get(), 16, nullptr);
	EXPECT_EQ(r.err, 0);
	ASSERT_EQ(r.steps.size(), 2u);
	EXPECT_EQ(r.steps[0].nbytes, 8u);
	EXPECT_TRUE(r.steps[0].flags & BLKCIPHER_WALK_SLOW);
	EXPECT_EQ(r.steps[1].nbytes, 8u);
	EXPECT_FALSE(r.steps[1].flags & BLKCIPHER_WALK_SLOW);
	std::vector<u8> want(16);
	toy_blocks(want.data(), msg.data(), 16, 8, 0);
	EXPECT_EQ(std::vector<u8>(out.p, out.p + 16), want);
}

TEST_F(BlockWalk, in_place_maps_once)
{
	PageBuf buf(1);
	FakeTfm f(8, 0);
	SgList sg({{buf.p + 64, 64}});
	std::vector<unsigned long> srcs, dsts;
	WalkRun r = block_walk(f, sg.get(), sg.get(), 64, nullptr, 0, [&](struct blkcipher_walk &w) {
		srcs.push_back((unsigned long)w.src.virt.addr);
		dsts.push_back((unsigned long)w.dst.virt.addr);
	});
	EXPECT_EQ(r.err, 0);
	ASSERT_EQ(r.steps.size(), 1u);
	// Without this flag, source and destination share one mapping, so both addresses are that of
	// the buffer.
	EXPECT_FALSE(r.steps[0].flags & BLKCIPHER_WALK_DIFF);
	EXPECT_EQ(srcs[0], (unsigned long)(buf.p + 64));
	EXPECT_EQ(dsts[0], srcs[0]);
}

TEST_F(BlockWalk, a_misaligned_iv_is_used_aligned_and_copied_back)
{
	PageBuf buf(1);
	FakeTfm f(8, 3, 8);
	SgList sg({{buf.p, 32}});
	alignas(8) u8 ivbuf[16];
	for (int i = 0; i < 16; i++)
		ivbuf[i] = (u8)i;
	std::vector<unsigned long> ivs;
	// ivbuf + 1 does not meet mask 3, so the cipher must be given an aligned copy holding the same
	// 8 bytes.
	WalkRun r = block_walk(f, sg.get(), sg.get(), 32, ivbuf + 1, 0, [&](struct blkcipher_walk &w) {
		ivs.push_back((unsigned long)w.iv);
		EXPECT_EQ(std::vector<u8>(w.iv, w.iv + 8), std::vector<u8>(ivbuf + 1, ivbuf + 9));
		memset(w.iv, 0xab, 8); // the cipher leaves its next IV behind
	});
	EXPECT_EQ(r.err, 0);
	ASSERT_EQ(ivs.size(), 1u);
	EXPECT_EQ(ivs[0] & 3, 0u);
	// The value written to the copy has to arrive in ivbuf[1] to ivbuf[8], and the bytes on either
	// side must not change.
	EXPECT_EQ(std::vector<u8>(ivbuf + 1, ivbuf + 9), std::vector<u8>(8, 0xab));
	EXPECT_EQ(ivbuf[0], 0);
	EXPECT_EQ(ivbuf[9], 9);
}

// Layouts against the reference: misaligned entries (copy page), blocks
// across page boundaries (bounce), several entries, separate destination.
TEST_F(BlockWalk, layouts_give_the_linear_result)
{
	struct Layout {
		unsigned mask;
		std::vector<std::pair<unsigned, unsigned>> src; // page-buffer offset, length
		std::vector<std::pair<unsigned, unsigned>> dst;
	} layouts[] = {
		{0, {{4092, 16}}, {{8, 16}}},                          // block across a page in the source
		{0, {{0, 24}}, {{4088, 4}, {100, 20}}},                // block split in the destination
		{3, {{1, 32}}, {{0, 32}}},                             // misaligned source: copy step
		{3, {{2, 8}, {4094, 24}}, {{4093, 32}}},               // everything at once
		{0, {{4000, 8000}}, {{4000, 8000}}},                   // in place across three pages
		{7, {{3, 5}, {21, 3}, {40, 8}}, {{0, 16}}},            // tiny entries, one block of three
	};
	for (auto &l : layouts) {
		PageBuf in(4), out(4);
		std::vector<std::pair<u8 *, unsigned>> sp, dp;
		unsigned total = 0;
		std::vector<u8> msg;
		for (auto &p : l.src) {
			std::vector<u8> part = pattern(p.second, total + 7);
			memcpy(in.p + p.first, part.data(), p.second);
			msg.insert(msg.end(), part.begin(), part.end());
			sp.push_back({in.p + p.first, p.second});
			total += p.second;
		}
		// Equal lists mean an in-place run, with the destination built on the source pages. Among
		// these layouts that is the one of 8000 bytes.
		bool inplace = l.src == l.dst;
		for (auto &p : l.dst)
			dp.push_back({(inplace ? in.p : out.p) + p.first, p.second});
		SgList src(sp), dst(dp);
		FakeTfm f(8, l.mask);
		WalkRun r = block_walk(f, dst.get(), src.get(), total, nullptr);
		EXPECT_EQ(r.err, 0) << l.mask << " " << l.src[0].first;
		// Computed from msg, since an in-place walk has already overwritten the source pages.
		std::vector<u8> want(total), got;
		toy_blocks(want.data(), msg.data(), total, 8, 0);
		for (auto &p : dp)
			got.insert(got.end(), p.first, p.first + p.second);
		EXPECT_EQ(got, want) << l.mask << " " << l.src[0].first;
	}
}

TEST_F(BlockWalk, refused_in_hard_interrupt_context)
{
	PageBuf buf(1);
	FakeTfm f(8, 0);
	SgList sg({{buf.p, 8}});
	fake_in_irq = true;
	WalkRun r = block_walk(f, sg.get(), sg.get(), 8, nullptr);
	// The flag is global, so it is cleared at once; walks in later tests would be refused too.
	fake_in_irq = false;
	EXPECT_EQ(r.err, -EDEADLK);
	EXPECT_TRUE(r.steps.empty());
}

TEST_F(BlockWalk, a_failed_iv_bounce_leaves_no_step)
{
	PageBuf buf(1);
	FakeTfm f(8, 3, 8);
	SgList sg({{buf.p, 16}});
	alignas(8) u8 ivbuf[16] = {};
	// The aligned copy of the IV needs an allocation. When that fails the walk must end with
	// nbytes at zero, or the loop in block_walk would go on to transform data.
	fake_slab_fail_after = 0;
	WalkRun r = block_walk(f, sg.get(), sg.get(), 16, ivbuf + 1);
	fake_slab_fail_after = -1;
	EXPECT_EQ(r.err, -ENOMEM);
	EXPECT_TRUE(r.steps.empty());
}

TEST_F(BlockWalk, leaving_bytes_of_a_slow_step_ends_the_walk)
{
	PageBuf buf(1);
	FakeTfm f(8, 0);
	// The first block is split 4 and 4 between the entries, which forces the slow step this test
	// needs.
	SgList sg({{buf.p, 4}, {buf.p + 100, 12}});
	struct blkcipher_call desc = {};
	desc.tfm = (struct crypto_blkcipher *)&f.tfm;
	struct blkcipher_walk walk;
	blkcipher_walk_init(&walk, sg.get(), sg.get(), 16);
	ASSERT_EQ(blkcipher_walk_virt(&desc, &walk), 0);
	ASSERT_TRUE(walk.flags & BLKCIPHER_WALK_SLOW);
	// Hands back 3 bytes of a bounced block. The walk refuses and sets nbytes to zero, so a caller
	// looping on nbytes stops.
	EXPECT_EQ(blkcipher_walk_done(&desc, &walk, 3), -EINVAL);
	EXPECT_EQ(walk.nbytes, 0u);
}

} // namespace
