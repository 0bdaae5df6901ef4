// Packet data access: stores and checksums across fragments and members,
// the device copy's checksum fill, the sequential reader and text search,
// scatter lists, splicing fragments, split, shift, segmentation, the
// receive merge, DMA mapping and appending data as fragments.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "data_fixture.h"
#include <orvane/textsearch.h>
#include <orvane/scatterlist.h>
#include <orvane/netdevice.h>
#include <orvane/device.h>
#include <orvane/pipe.h>
#include <orvane/splice.h>
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mm.h>
#include <orvane/page-flags.h>
#include <orvane/err.h>
#include <asm/checksum.h>
#include <asm/dma-mapping.h>
#include "../fs_pipe/pipe_boot.h"

namespace {

// 10 linear bytes behind 16 of headroom, fragments of 13 (at odd page
// offset 101) and 6 bytes, members of 9 and 4.
struct skbuff *mixed()
{
	// The parts cover bytes 0-9 (linear), 10-22 and 23-28 (fragments), 29-37 and 38-41 (members),
	// 42 in all. The offsets in the tests below are picked against these borders.
	struct skbuff *skb = pattern_skb(64, 16, 10);
	add_frag(skb, 101, 13);
	add_frag(skb, 0, 6);
	add_member(skb, 9);
	add_member(skb, 4);
	return skb;
}

TEST(skb_data, copy_and_store_ranges)
{
	struct skbuff *skb = mixed();
	EXPECT_EQ(bytes_of(skb), pattern_bytes(42));
	memset(skb->head, 0x5a, 16);
	unsigned char buf[64];
	// Negative offsets reach into the headroom: 16 bytes of it and then data bytes 0 to 3. One
	// byte further back, -17, would lie before head and is refused.
	ASSERT_EQ(skb_copy_bits(skb, -16, buf, 20), 0); // from head
	EXPECT_EQ(buf[0], 0x5a);
	EXPECT_EQ(buf[16], pattern(0));
	EXPECT_EQ(skb_copy_bits(skb, -17, buf, 4), -EFAULT);
	// 30 + 13 = 43 passes the end by one byte, and so does the store of 37 bytes at offset 6
	// below.
	EXPECT_EQ(skb_copy_bits(skb, 30, buf, 13), -EFAULT);

	std::vector<unsigned char> ones(42, 0x11);
	// Bytes 5 to 41 are overwritten, crossing from the linear part through both fragments and both
	// members; byte 4 must survive.
	ASSERT_EQ(skb_store_bits(skb, 5, ones.data(), 37), 0);
	auto now = bytes_of(skb);
	EXPECT_EQ(now[4], pattern(4));
	EXPECT_EQ(std::vector<unsigned char>(now.begin() + 5, now.end()), std::vector<unsigned char>(37, 0x11));
	EXPECT_EQ(skb_store_bits(skb, 6, ones.data(), 37), -EFAULT);
	EXPECT_EQ(skb_store_bits(skb, -16, ones.data(), 2), 0);
	EXPECT_EQ(skb->head[0], 0x11);
	kfree_skb(skb);
}

TEST(skb_data, checksums_match_contiguous_bytes)
{
	struct skbuff *skb = mixed();
	auto all = pattern_bytes(42);
	// 10, 23 and 29 are the first bytes of a part, 22 is the last byte of a fragment, and the
	// others lie inside one. Odd starts and odd part lengths make the sum carry on in the middle
	// of a 16-bit word.
	for (int off : {0, 3, 10, 11, 22, 23, 29, 33}) {
		for (int len : {0, 1, 7, 42 - off}) {
			if (off + len > 42)
				continue;
			__wsum want = csum_partial(all.data() + off, len, 0x77);
			EXPECT_EQ(csum_fold(skb_checksum(skb, off, len, 0x77)), csum_fold(want)) << off << "+" << len;
			// The extra byte gives a zero-length copy a real buffer too.
			std::vector<unsigned char> out(len + 1, 0);
			__wsum got = skb_copy_and_csum_bits(skb, off, out.data(), len, 0x77);
			// Partial sums are folded before comparing because their carries may differ while the
			// checksum is the same.
			EXPECT_EQ(csum_fold(got), csum_fold(want)) << off << "+" << len;
			EXPECT_EQ(memcmp(out.data(), all.data() + off, len), 0);
		}
	}
	kfree_skb(skb);
}

TEST(skb_data, device_copy_fills_a_partial_checksum)
{
	struct skbuff *skb = mixed();
	auto all = pattern_bytes(42);
	skb->ip_summed = CHECKSUM_PARTIAL;
	// csum_start is counted from head, so the headroom is added to reach data byte 4. The result
	// goes to 4 + 6 = byte 10, the first byte of the first fragment, outside the linear part.
	skb->csum_start = (u16)(skb_headroom(skb) + 4);
	skb->csum_offset = 6;
	std::vector<unsigned char> out(42);
	skb_copy_and_csum_dev(skb, out.data());
	EXPECT_EQ(memcmp(out.data(), all.data(), 10), 0);
	// The sum runs over bytes 4 to 41, including whatever already stands in the checksum field at
	// 10 and 11.
	__sum16 want = csum_fold(csum_partial(all.data() + 4, 38, 0));
	EXPECT_EQ(memcmp(out.data() + 10, &want, 2), 0);
	EXPECT_EQ(memcmp(out.data() + 12, all.data() + 12, 30), 0);

	skb->ip_summed = CHECKSUM_NONE;
	skb_copy_and_csum_dev(skb, out.data());
	// Getting the plain pattern back also shows that the first copy put the checksum into the
	// output buffer and left the packet's own bytes alone.
	EXPECT_EQ(out, all);
	kfree_skb(skb);
}

TEST(skb_data, sequential_read_walks_every_part)
{
	struct skbuff *skb = mixed();
	auto all = pattern_bytes(42);
	for (unsigned from : {0u, 4u, 10u, 25u, 33u}) {
		struct skb_seq_state st;
		skb_prepare_seq_read(skb, from, 42, &st);
		std::vector<unsigned char> got;
		const u8 *p;
		unsigned n;
		// The reader is told how much has been consumed, counted from the start of the range and
		// not of the packet, and returns the block at that point; 0 means the range is finished.
		while ((n = skb_seq_read((unsigned)got.size(), &p, &st)) != 0)
			got.insert(got.end(), p, p + n);
		EXPECT_EQ(got, std::vector<unsigned char>(all.begin() + from, all.end())) << from;
		// A reader that has run to the end has already unmapped its last fragment, so no abort is
		// needed.
		EXPECT_EQ(st.frag_data, nullptr);
	}
	// Stopping inside a fragment leaves it mapped until the abort.
	struct skb_seq_state st;
	skb_prepare_seq_read(skb, 0, 20, &st);
	const u8 *p;
	EXPECT_EQ(skb_seq_read(0, &p, &st), 10u);
	// Position 12 is 2 bytes into the 13-byte fragment, so 11 bytes remain. The block is not
	// clipped to the upper limit of 20, which only decides when reading ends.
	EXPECT_EQ(skb_seq_read(12, &p, &st), 11u);
	EXPECT_EQ(*p, pattern(12));
	EXPECT_NE(st.frag_data, nullptr);
	EXPECT_EQ(skb_seq_read(20, &p, &st), 0u);
	skb_abort_seq_read(&st);
	EXPECT_EQ(st.frag_data, nullptr);
	kfree_skb(skb);
}

// A plain search of the test's own, block by block.
struct NaiveConf {
	// naive_init copies the pattern in here, so it may be at most 8 bytes long; the tests use 4
	// and 3.
	unsigned char pat[8];
	unsigned len;
};
// Collects every block first and searches afterwards, so a match across a block border needs no
// special handling. Positions count from the start of the searched range.
unsigned naive_find(struct textsearch_config *conf, struct textsearch_state *state)
{
	auto *nc = (NaiveConf *)ts_config_priv(conf);
	std::vector<unsigned char> seen;
	const u8 *p;
	unsigned n;
	while ((n = conf->get_next_block((unsigned)seen.size(), &p, conf, state)) != 0)
		seen.insert(seen.end(), p, p + n);
	// Written as a sum so that a text shorter than the pattern ends the loop at once; an unsigned
	// subtraction would wrap.
	for (size_t i = 0; i + nc->len <= seen.size(); i++)
		if (!memcmp(&seen[i], nc->pat, nc->len))
			return (unsigned)i;
	return UINT_MAX;
}
// The private area allocated behind the config holds the pattern and its length, and the other
// callbacks find it again through ts_config_priv.
struct textsearch_config *naive_init(const void *pattern, unsigned len, gfp_t gfp, int)
{
	struct textsearch_config *conf = alloc_ts_config(sizeof(NaiveConf), gfp);
	auto *nc = (NaiveConf *)ts_config_priv(conf);
	memcpy(nc->pat, pattern, len);
	nc->len = len;
	return conf;
}
void *naive_pattern(struct textsearch_config *conf) { return ((NaiveConf *)ts_config_priv(conf))->pat; }
unsigned naive_pattern_len(struct textsearch_config *conf) { return ((NaiveConf *)ts_config_priv(conf))->len; }

TEST(skb_data, find_text_across_parts)
{
	static struct textsearch_ops naive = {};
	naive.name = "skbnaive";
	naive.init = naive_init;
	naive.find = naive_find;
	naive.get_pattern = naive_pattern;
	naive.get_pattern_len = naive_pattern_len;
	ASSERT_EQ(textsearch_register(&naive), 0);
	struct skbuff *skb = mixed();
	auto all = pattern_bytes(42);
	// Bytes 8..11 straddle the linear part and the first fragment.
	struct textsearch_config *conf = textsearch_prepare("skbnaive", &all[8], 4, GFP_KERNEL, 0);
	ASSERT_FALSE(IS_ERR(conf));
	struct textsearch_state state;
	// The match is at packet byte 8 and the search starts at 2, so the reported position is 8 - 2
	// = 6.
	EXPECT_EQ(skb_find_text(skb, 2, 42, conf, &state), 6u);
	// Starting at 9 leaves out the first byte of the match.
	EXPECT_EQ(skb_find_text(skb, 9, 42, conf, &state), UINT_MAX);
	textsearch_destroy(conf);
	conf = textsearch_prepare("skbnaive", &all[30], 3, GFP_KERNEL, 0); // inside the first member
	EXPECT_EQ(skb_find_text(skb, 0, 42, conf, &state), 30u);
	// The range ends at 20, well before the match at 30.
	EXPECT_EQ(skb_find_text(skb, 0, 20, conf, &state), UINT_MAX);
	textsearch_destroy(conf);
	EXPECT_EQ(textsearch_unregister(&naive), 0);
	kfree_skb(skb);
}

TEST(skb_data, scatter_list_entries)
{
	struct skbuff *skb = mixed();
	struct sg_entry sg[8];
	sg_init_table(sg, 8);
	// Bytes 4 to 39 touch all five parts: 6 + 13 + 6 + 9 + 2 = 36.
	ASSERT_EQ(skb_to_sgvec(skb, sg, 4, 36), 5);
	EXPECT_EQ(sg[0].length, 6u);
	EXPECT_EQ(sg[0].offset, offset_in_page(skb->data + 4));
	EXPECT_EQ(sg_page(&sg[1]), skb_shinfo(skb)->frags[0].page);
	EXPECT_EQ(sg[1].offset, 101u);
	EXPECT_EQ(sg[1].length, 13u);
	EXPECT_EQ(sg[2].length, 6u);
	EXPECT_EQ(sg[3].length, 9u);
	EXPECT_EQ(sg[4].length, 2u); // the last member cut to the range
	// The end mark moves to the last entry in use, not the eighth of the table, so a walk over the
	// list stops there.
	EXPECT_TRUE(sg_is_last(&sg[4]));
	EXPECT_FALSE(sg_is_last(&sg[3]));
	kfree_skb(skb);
}

TEST(skb_data, split_inside_the_header_and_in_a_fragment)
{
	struct skbuff *skb = pattern_skb(64, 0, 10);
	add_frag(skb, 0, 13);
	add_frag(skb, 200, 6);
	struct skbuff *rest = alloc_skb(64, GFP_KERNEL);
	// The cut falls inside the linear part: its last 6 bytes are copied over and both fragments
	// move whole, giving 6 + 13 + 6 = 25.
	skb_split(skb, rest, 4);
	EXPECT_EQ(skb->len, 4u);
	EXPECT_EQ(skb->data_len, 0u);
	EXPECT_EQ(skb_shinfo(skb)->nr_frags, 0);
	EXPECT_EQ(rest->len, 25u);
	EXPECT_EQ(bytes_of(rest)[0], pattern(4));
	EXPECT_EQ(bytes_of(rest)[24], pattern(28));
	kfree_skb(skb);
	kfree_skb(rest);

	skb = pattern_skb(64, 0, 10);
	add_frag(skb, 0, 13);
	add_frag(skb, 200, 6);
	struct page *shared = skb_shinfo(skb)->frags[0].page;
	int refs = page_count(shared);
	rest = alloc_skb(64, GFP_KERNEL);
	// 10 linear bytes and 5 of the first fragment stay. The other 8 bytes and the 6-byte fragment
	// go to rest, 14 in all.
	skb_split(skb, rest, 15);
	EXPECT_EQ(skb->len, 15u);
	EXPECT_EQ(skb_shinfo(skb)->nr_frags, 1);
	EXPECT_EQ(skb_shinfo(skb)->frags[0].size, 5u);
	EXPECT_EQ(rest->len, 14u);
	EXPECT_EQ(skb_shinfo(rest)->nr_frags, 2);
	EXPECT_EQ(skb_shinfo(rest)->frags[0].page_offset, 5u);
	// The cut fragment is now described by both packets, so its page needs a second reference;
	// without it the first free would release memory the other still uses.
	EXPECT_EQ(page_count(shared), refs + 1);
	auto b = bytes_of(rest);
	EXPECT_EQ(b[0], pattern(15));
	EXPECT_EQ(b[13], pattern(28));
	kfree_skb(skb);
	kfree_skb(rest);
}

// A packet of n fragments of size bytes each on separate pages, no linear data.
struct skbuff *paged(int n, unsigned size)
{
	struct skbuff *skb = pattern_skb(64, 0, 0);
	for (int i = 0; i < n; i++)
		add_frag(skb, 8, size);
	return skb;
}

TEST(skb_data, shift_fragments)
{
	// A full source into a target with one fragment in use: refused whole.
	struct skbuff *tgt = paged(1, 10), *src = paged(MAX_SKB_FRAGS, 4);
	// The target lacks one slot for all the fragments. The shift then returns 0 and changes
	// neither packet, rather than moving a part.
	EXPECT_EQ(skb_shift_frags(tgt, src, (int)src->len), 0);
	EXPECT_EQ(skb_shinfo(tgt)->nr_frags, 1);
	EXPECT_EQ(skb_shinfo(src)->nr_frags, MAX_SKB_FRAGS);
	EXPECT_EQ(src->len, 4u * MAX_SKB_FRAGS);

	// Part of it: two whole fragments and half of the third.
	struct page *third = skb_shinfo(src)->frags[2].page;
	int refs = page_count(third);
	// 10 bytes are 4 + 4 + 2. Two fragments change hands, and the third is split with its page
	// shared: the target gets 2 bytes, and the source keeps 2 starting at page offset 8 + 2 = 10.
	EXPECT_EQ(skb_shift_frags(tgt, src, 10), 10);
	EXPECT_EQ(skb_shinfo(tgt)->nr_frags, 4);
	EXPECT_EQ(skb_shinfo(tgt)->frags[3].size, 2u);
	EXPECT_EQ(skb_shinfo(src)->nr_frags, MAX_SKB_FRAGS - 2);
	EXPECT_EQ(skb_shinfo(src)->frags[0].size, 2u);
	EXPECT_EQ(skb_shinfo(src)->frags[0].page_offset, 10u);
	EXPECT_EQ(page_count(third), refs + 1);
	EXPECT_EQ(tgt->len, 20u);
	EXPECT_EQ(src->len, 4u * MAX_SKB_FRAGS - 10);
	// The target's data has changed, so its checksum is left to be filled in later.
	EXPECT_EQ(tgt->ip_summed, CHECKSUM_PARTIAL);

	// The source's first piece continues the target's last: merged.
	EXPECT_EQ(skb_shift_frags(tgt, src, 1), 1);
	EXPECT_EQ(skb_shinfo(tgt)->nr_frags, 4);
	EXPECT_EQ(skb_shinfo(tgt)->frags[3].size, 3u);
	EXPECT_EQ(skb_shinfo(src)->frags[0].size, 1u);
	// One byte completes the split fragment and the next 4-byte fragment moves whole, so only one
	// slot is added. With the source's share of the third page used up, its extra reference goes
	// too.
	EXPECT_EQ(skb_shift_frags(tgt, src, 5), 5);
	EXPECT_EQ(skb_shinfo(tgt)->nr_frags, 5);
	EXPECT_EQ(skb_shinfo(tgt)->frags[3].size, 4u); // merged and its page reference dropped
	EXPECT_EQ(page_count(third), refs);
	EXPECT_EQ(skb_shinfo(src)->frags[0].size, 4u);
	EXPECT_EQ(skb_shinfo(src)->nr_frags, MAX_SKB_FRAGS - 4);
	// Whatever was moved, the two lengths still add up to the original total.
	EXPECT_EQ(src->len + tgt->len, 4u * MAX_SKB_FRAGS + 10);
	kfree_skb(tgt);
	kfree_skb(src);
}

// A large packet: 14 link + 20 network + 20 transport header bytes, then
// payload in the linear part (lin bytes) and fragments of the given sizes.
struct skbuff *large(unsigned lin, std::initializer_list<unsigned> frags, unsigned gso)
{
	struct skbuff *skb = pattern_skb(512, 32, 54 + lin);
	skb_reset_mac_header(skb);
	// The header offsets are set while data still points at the link header; after the pull below
	// they lie before data, and len counts payload alone.
	skb->network_header = skb->data + 14;
	skb->transport_header = skb->data + 34;
	skb->mac_len = 14;
	for (unsigned f : frags)
		add_frag(skb, 16, f);
	__skb_pull(skb, 54); // as the protocol's segmentation hands it over: data past the headers
	skb_shinfo(skb)->gso_size = (u16)gso;
	return skb;
}

// The payload a segment carries, after its 54 header bytes.
std::vector<unsigned char> payload_of(const struct skbuff *seg)
{
	// Relies on the segment's data starting at the link header, as skb_segment leaves it.
	auto b = bytes_of(seg);
	return std::vector<unsigned char>(b.begin() + 54, b.end());
}

TEST(skb_segment, one_gso_size_gives_one_segment)
{
	struct skbuff *skb = large(100, {}, 100);
	struct skbuff *segs = skb_segment(skb, NETIF_F_SG);
	ASSERT_FALSE(IS_ERR(segs));
	ASSERT_NE(segs, nullptr);
	EXPECT_EQ(segs->next, nullptr);
	// 54 header bytes and 100 of payload. The header pointers must be set in the new packet at the
	// same distances, 14 and 34.
	EXPECT_EQ(segs->len, 154u);
	EXPECT_EQ(bytes_of(segs), pattern_bytes(154));
	EXPECT_EQ(skb_network_header(segs) - segs->data, 14);
	EXPECT_EQ(skb_transport_header(segs) - segs->data, 34);
	kfree_skb(segs);
	kfree_skb(skb);
}

TEST(skb_segment, headers_repeat_before_each_payload_piece)
{
	// With no features the data must be copied into linear packets and summed on the way; with
	// scatter-gather the segments may refer to the original fragments.
	for (int features : {0, NETIF_F_SG}) {
		// 30 linear payload bytes, fragments of 50 and 45: 125 bytes in 40s.
		struct skbuff *skb = large(30, {50, 45}, 40);
		auto all = pattern_bytes(54 + 125);
		struct skbuff *segs = skb_segment(skb, features);
		ASSERT_FALSE(IS_ERR(segs));
		unsigned n = 0, done = 0;
		for (struct skbuff *s = segs; s; s = s->next, n++) {
			auto b = bytes_of(s);
			EXPECT_EQ(memcmp(b.data(), all.data(), 54), 0) << features;
			auto pl = payload_of(s);
			// 125 bytes in pieces of 40 give three full segments and one of 5.
			EXPECT_EQ(pl.size(), n < 3 ? 40u : 5u) << features;
			EXPECT_EQ(memcmp(pl.data(), all.data() + 54 + done, pl.size()), 0) << features << " segment " << n;
			if (!features) {
				EXPECT_EQ(skb_is_nonlinear(s), false);
				EXPECT_EQ(s->ip_summed, CHECKSUM_NONE);
				// The checksum kept in the segment covers the payload only, not the 54 header
				// bytes.
				EXPECT_EQ(csum_fold(s->csum), csum_fold(csum_partial(pl.data(), (int)pl.size(), 0)));
			}
			done += (unsigned)pl.size();
		}
		EXPECT_EQ(n, 4u);
		if (features) {
			// The second segment takes payload bytes 40 to 79. The first fragment holds 30 to 79,
			// so that single fragment supplies it completely.
			EXPECT_EQ(skb_shinfo(segs->next)->nr_frags, 1); // 40 bytes of the first fragment
		}
		while (segs) {
			// The link is read before the free, because the segment's memory is gone afterwards.
			struct skbuff *next = segs->next;
			kfree_skb(segs);
			segs = next;
		}
		kfree_skb(skb);
	}
}

TEST(skb_gro, merge_limits_and_both_roads)
{
	// Held packet: 40 header bytes, 100 payload bytes in a fragment.
	auto make = [](unsigned payload, unsigned gso) {
		struct skbuff *skb = pattern_skb(256, 32, 40);
		skb_reset_mac_header(skb);
		skb->network_header = skb->data + 14;
		skb->transport_header = skb->data + 34;
		add_frag(skb, 0, payload);
		// The merge keeps its state in cb, so it starts from zero; data_offset then marks where
		// the payload begins, after the 40 header bytes.
		memset(skb->cb, 0, sizeof(skb->cb));
		NAPI_GRO_CB(skb)->data_offset = 40;
		skb_shinfo(skb)->gso_size = (u16)gso;
		return skb;
	};
	struct skbuff *p = make(100, 100), *s = make(100, 0);
	struct skbuff *head = p;
	// The payload sits in a fragment, so the merge moves just that fragment to the held packet:
	// 140 + 100 = 240. The emptied packet is marked free and is released by the caller.
	ASSERT_EQ(skb_gro_receive(&head, s), 0);
	EXPECT_EQ(head, p);
	EXPECT_EQ(skb_shinfo(p)->nr_frags, 2);
	EXPECT_EQ(p->len, 240u);
	EXPECT_EQ(skb_shinfo(s)->nr_frags, 0);
	EXPECT_EQ(NAPI_GRO_CB(s)->free, 1);
	EXPECT_EQ(NAPI_GRO_CB(s)->same_flow, 1);
	EXPECT_EQ(NAPI_GRO_CB(p)->count, 1);
	kfree_skb(s);

	// The held packet (240 bytes) would reach 65536: refused untouched.
	struct skbuff *big = make(100, 0);
	// The lengths are faked to reach the limit without real data: 65336 - 40 = 65296 payload
	// bytes, and 240 + 65296 = 65536.
	big->len = 65336;
	big->data_len = 65296;
	EXPECT_EQ(skb_gro_receive(&head, big), -E2BIG);
	EXPECT_EQ(head, p);
	EXPECT_EQ(p->len, 240u);
	// The true lengths are restored before the packet is freed.
	big->len = 140;
	big->data_len = 100;
	kfree_skb(big);

	// Linear payload: a new head takes the headers, the held packet and
	// the new one become its list.
	struct skbuff *q = make(0, 60), *t = make(0, 0);
	for (struct skbuff *x : {q, t}) {
		// 60 linear payload bytes follow the 40 header bytes, with a different fill for each
		// packet so their order in the merged one can be checked.
		unsigned char *d = skb_put(x, 60);
		memset(d, x == q ? 0x11 : 0x22, 60);
	}
	struct skbuff *qhead = q;
	q->next = nullptr;
	ASSERT_EQ(skb_gro_receive(&qhead, t), 0);
	ASSERT_NE(qhead, q);
	EXPECT_EQ(skb_shinfo(qhead)->frag_list, q);
	EXPECT_EQ(q->next, t);
	// prev of the new head points at the last list member.
	EXPECT_EQ(qhead->prev, t);
	EXPECT_EQ(qhead->len, 40u + 120);
	// The segment size moves from the held packet to the new head, which now stands for the whole
	// 40 + 60 + 60 bytes.
	EXPECT_EQ(skb_shinfo(qhead)->gso_size, 60);
	EXPECT_EQ(skb_shinfo(q)->gso_size, 0);
	EXPECT_TRUE(q->nohdr);
	EXPECT_EQ(NAPI_GRO_CB(qhead)->count, 1);
	auto b = bytes_of(qhead);
	EXPECT_EQ(memcmp(b.data(), pattern_bytes(40).data(), 40), 0);
	EXPECT_EQ(b[40], 0x11);
	EXPECT_EQ(b[100], 0x22);
	// A held packet whose payload is not one segment size is refused.
	struct skbuff *odd = make(0, 50), *u = make(0, 0);
	// 60 payload bytes do not match the segment size of 50, so the merged data could not be cut
	// back into the original packets.
	skb_put(odd, 60);
	skb_put(u, 60);
	struct skbuff *ohead = odd;
	EXPECT_EQ(skb_gro_receive(&ohead, u), -E2BIG);
	kfree_skb(odd);
	kfree_skb(u);
	// This also frees q and t, which belong to its list.
	kfree_skb(qhead);
	kfree_skb(p);
}

// DMA operations that count what is mapped and fail the nth mapping.
struct DmaLog {
	// Mappings currently alive: raised by a successful map and lowered by an unmap, so 0 at the
	// end means nothing leaked.
	int mapped = 0;
	// Zero-based index of the call that fails; -1 matches none.
	int fail_at = -1;
	int calls = 0;
};
DmaLog dma_log;
u64 test_map_page(struct device *, struct page *page, unsigned long off, size_t size, enum dma_data_direction,
		  unsigned long)
{
	if (dma_log.calls++ == dma_log.fail_at)
		return ~0ull;
	dma_log.mapped++;
	// calls has already been raised, so the first mapping gets 0x1000 plus its offset, the second
	// 0x2000 plus its own, and every address shows which call made it.
	return 0x1000u * (u64)dma_log.calls + off;
}
void test_unmap_page(struct device *, u64, size_t, enum dma_data_direction, unsigned long) { dma_log.mapped--; }
int test_mapping_error(struct device *, u64 addr) { return addr == ~0ull; }

TEST(skb_dma, map_unmap_and_unwind)
{
	static struct dma_map_ops ops = {};
	ops.map_page = test_map_page;
	ops.unmap_page = test_unmap_page;
	ops.mapping_error = test_mapping_error;
	static struct device dev;
	dev.archdata.dma_ops = &ops;
	struct skbuff *skb = pattern_skb(64, 0, 10);
	for (int i = 0; i < 4; i++)
		add_frag(skb, 0, 8);

	dma_log = {};
	ASSERT_EQ(skb_dma_map(&dev, skb, DMA_TO_DEVICE), 0);
	EXPECT_EQ(dma_log.mapped, 5);
	// The linear part is the first call, so the fourth fragment is the fifth, and with page offset
	// 0 its address is 0x5000. The fragment addresses are stored from index 0.
	EXPECT_EQ(skb_shinfo(skb)->dma_maps[3], 0x5000u);
	skb_dma_unmap(&dev, skb, DMA_TO_DEVICE);
	EXPECT_EQ(dma_log.mapped, 0);

	dma_log = {};
	// Call 0 is the linear part and calls 1 and 2 are fragments. When call 3 fails, those three
	// mappings must be undone by skb_dma_map itself, since the caller gets an error and does not
	// unmap.
	dma_log.fail_at = 3; // the third fragment
	EXPECT_EQ(skb_dma_map(&dev, skb, DMA_FROM_DEVICE), -ENOMEM);
	EXPECT_EQ(dma_log.mapped, 0);
	dma_log = {};
	dma_log.fail_at = 0; // the linear part
	EXPECT_EQ(skb_dma_map(&dev, skb, DMA_FROM_DEVICE), -ENOMEM);
	EXPECT_EQ(dma_log.mapped, 0);
	kfree_skb(skb);
}

int copy_pattern(void *from, char *to, int offset, int len, int, struct skbuff *)
{
	auto *src = (const unsigned char *)from;
	// The source holds 9000 bytes. Refusing anything past that protects the buffer and gives the
	// tests a failing callback.
	if (offset + len > 9000)
		return -EFAULT;
	memcpy(to, src + offset, len);
	return 0;
}

TEST(skb_data, append_data_as_fragments)
{
	TestSock ts;
	ts.sk.allocation = GFP_KERNEL;
	auto src = pattern_bytes(9000);
	struct skbuff *skb = pattern_skb(64, 0, 0);
	int wmem = atomic_read(&ts.sk.wmem_alloc);
	ASSERT_EQ(skb_append_datato_frags(&ts.sk, skb, copy_pattern, src.data(), 9000), 0);
	// With 4096-byte pages the data fills 4096 + 4096 + 808 bytes.
	EXPECT_EQ(skb_shinfo(skb)->nr_frags, 3);
	EXPECT_EQ(skb->len, 9000u);
	EXPECT_EQ(skb->data_len, 9000u);
	// The socket is charged for whole pages, not for the 9000 bytes copied.
	EXPECT_EQ(atomic_read(&ts.sk.wmem_alloc), wmem + 3 * (int)PAGE_SIZE);
	// The socket remembers the last page and the fill position in it, here 808.
	EXPECT_EQ(ts.sk.sndmsg_page, skb_shinfo(skb)->frags[2].page);
	EXPECT_EQ(ts.sk.sndmsg_off, 9000u - 2 * PAGE_SIZE);
	EXPECT_EQ(bytes_of(skb), src);
	// The charge is put back by hand, because the packet was never given the socket as its owner.
	atomic_set(&ts.sk.wmem_alloc, wmem);
	kfree_skb(skb);

	struct skbuff *full = paged(MAX_SKB_FRAGS, 4);
	// With every fragment slot taken the call fails without changing the packet's length.
	EXPECT_EQ(skb_append_datato_frags(&ts.sk, full, copy_pattern, src.data(), 10), -EFAULT);
	EXPECT_EQ(full->len, 4u * MAX_SKB_FRAGS);
	kfree_skb(full);
	struct skbuff *bad = pattern_skb(64, 0, 0);
	// The first two pages copy well; the third piece would end at 9500, so the callback's error
	// arrives after part of the data was appended.
	EXPECT_EQ(skb_append_datato_frags(&ts.sk, bad, copy_pattern, src.data(), 9500), -EFAULT);
	atomic_set(&ts.sk.wmem_alloc, wmem);
	kfree_skb(bad);
}

TEST(skb_data, splice_fragments_into_a_pipe)
{
	TestSock ts;
	struct skbuff *skb = paged(3, 100);
	// The splice finds the socket through the packet, and needs it to release and retake the lock.
	skb->sk = &ts.sk;
	int fds[2];
	ASSERT_EQ(pipe_create_pair(fds, 0), 0);
	struct file *rf = current->files->table->slots[fds[0]];
	struct pipe *pipe = rf->f_path.dentry->d_inode->i_pipe;
	struct page *mid = skb_shinfo(skb)->frags[1].page;
	int refs = page_count(mid);
	lock_sock(&ts.sk); // the caller's, dropped while the pipe fills
	// Offset 150 skips the first fragment and half of the second: 50 bytes come from there,
	// starting at page offset 8 + 50, and 50 from the third. That makes two pipe buffers.
	EXPECT_EQ(skb_splice_frags(skb, 150, pipe, 100, 0), 100);
	EXPECT_EQ(pipe->filled, 2u);
	// The pipe refers to the page itself instead of a copy, so it holds its own reference until
	// both ends are closed.
	EXPECT_EQ(page_count(mid), refs + 1);
	EXPECT_EQ(pipe->ring[pipe->first].offset, 8u + 50);
	EXPECT_EQ(pipe->ring[pipe->first].len, 50u);
	EXPECT_EQ(skb_splice_frags(skb, 400, pipe, 100, 0), 0); // nothing there
	// The caller took the lock and must find it held on return, also when nothing was spliced.
	EXPECT_EQ(ts.sk.lock.owned, 1);
	release_sock(&ts.sk);
	close_fd(fds[0]);
	close_fd(fds[1]);
	EXPECT_EQ(page_count(mid), refs);
	kfree_skb(skb);
}

} // namespace
