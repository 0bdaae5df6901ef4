// The ring buffer's readers: consume and peek, iterators, whole-page reads,
// emptiness, counters, resets and readers in non-maskable interrupt context.
#include "rb_fixture.h"
#include <orvane/hardirq.h>

using namespace rbt;

namespace {

TEST_F(RingBuffer, consume_from_empty_and_outside_the_mask)
{
	struct ring_buffer *b = make(2, 0);
	EXPECT_EQ(ring_buffer_consume(b, 0, nullptr), nullptr);
	EXPECT_EQ(ring_buffer_peek(b, 0, nullptr), nullptr);
	EXPECT_EQ(ring_buffer_entries_cpu(b, 0), 0u);
	EXPECT_EQ(part(b)->consumed, 0u);
	for (int cpu : {1, 5, -1, 31}) {
		EXPECT_EQ(ring_buffer_empty_cpu(b, cpu), 1) << cpu;
		EXPECT_EQ(ring_buffer_consume(b, cpu, nullptr), nullptr);
		EXPECT_EQ(ring_buffer_read_start(b, cpu), nullptr);
		EXPECT_EQ(ring_buffer_entries_cpu(b, cpu), 0u);
		EXPECT_EQ(ring_buffer_overrun_cpu(b, cpu), 0u);
		void *page = ring_buffer_alloc_read_page(b);
		EXPECT_EQ(ring_buffer_read_page(b, &page, 4096, cpu, 0), -1);
		ring_buffer_free_read_page(b, page);
	}
	EXPECT_TRUE(ring_buffer_empty(b));
}

TEST_F(RingBuffer, consume_removes_peek_does_not)
{
	struct ring_buffer *b = make(2, 0);
	now = 4242;
	ASSERT_EQ(write_seq(b, 20, 7), 0);
	EXPECT_EQ(ring_buffer_entries_cpu(b, 0), 1u);
	EXPECT_FALSE(ring_buffer_empty_cpu(b, 0));
	u64 ts = 0;
	struct rb_event *p1 = ring_buffer_peek(b, 0, &ts);
	struct rb_event *p2 = ring_buffer_peek(b, 0, nullptr);
	ASSERT_NE(p1, nullptr);
	EXPECT_EQ(p1, p2);
	EXPECT_EQ(ts, 4242u);
	EXPECT_EQ(ring_buffer_entries_cpu(b, 0), 1u);
	struct rb_event *c = ring_buffer_consume(b, 0, &ts);
	EXPECT_EQ(c, p1);
	EXPECT_EQ(seq_of(c), 7u);
	EXPECT_TRUE(check_payload((unsigned char *)ring_buffer_event_data(c), 20, 7));
	EXPECT_EQ(ring_buffer_entries_cpu(b, 0), 0u);
	EXPECT_EQ(ring_buffer_consume(b, 0, nullptr), nullptr);
	EXPECT_TRUE(ring_buffer_empty_cpu(b, 0));
	EXPECT_EQ(ring_buffer_entries_cpu(b, 0), 0u);
}

// Peek steps over time extends and padding without returning them.
TEST_F(RingBuffer, peek_returns_data_events_only)
{
	struct ring_buffer *b = make(3, 0);
	now = 10;
	ASSERT_EQ(write_seq(b, 8, 0), 0);
	now += 1ull << 35; // an extend
	ASSERT_EQ(write_seq(b, 8, 1), 0);
	struct rb_event *e = ring_buffer_lock_reserve(b, 50);
	ASSERT_EQ(write_seq(b, 8, 2), 0); // behind it
	ring_buffer_discard_commit(b, e); // a padding event
	ASSERT_EQ(write_seq(b, 3000, 3), 0);
	ASSERT_EQ(write_seq(b, 3000, 4), 0); // a page-end padding
	for (u32 i = 0; i < 5; i++) {
		u64 ts = 0;
		struct rb_event *p = ring_buffer_peek(b, 0, &ts);
		ASSERT_NE(p, nullptr);
		EXPECT_LE(type_of(p), RB_TYPE_DATA_MAX);
		EXPECT_EQ(seq_of(p), i);
		EXPECT_EQ(ts, i == 0 ? 10u : 10u + (1ull << 35));
		EXPECT_EQ(ring_buffer_consume(b, 0, nullptr), p);
	}
	EXPECT_EQ(ring_buffer_peek(b, 0, nullptr), nullptr);
	EXPECT_EQ(new_warnings(), 0u);
}

std::vector<u32> iterate(struct ring_buffer *b, std::vector<u64> *stamps = nullptr)
{
	std::vector<u32> out;
	struct rb_iter *it = ring_buffer_read_start(b, 0);
	if (!it)
		return out;
	u64 ts;
	while (struct rb_event *e = ring_buffer_read(it, &ts)) {
		out.push_back(seq_of(e));
		if (stamps)
			stamps->push_back(ts);
	}
	ring_buffer_read_finish(it);
	return out;
}

std::vector<u32> consume_all(struct ring_buffer *b, std::vector<u64> *stamps = nullptr)
{
	std::vector<u32> out;
	u64 ts;
	while (struct rb_event *e = ring_buffer_consume(b, 0, &ts)) {
		out.push_back(seq_of(e));
		if (stamps)
			stamps->push_back(ts);
	}
	return out;
}

TEST_F(RingBuffer, iterator_on_an_empty_part_and_the_write_stop)
{
	struct ring_buffer *b = make(2, 0);
	struct rb_iter *it = ring_buffer_read_start(b, 0);
	ASSERT_NE(it, nullptr);
	EXPECT_TRUE(ring_buffer_iter_empty(it));
	EXPECT_EQ(ring_buffer_read(it, nullptr), nullptr);
	EXPECT_EQ(ring_buffer_iter_peek(it, nullptr), nullptr);
	// Writing stops while an iterator is out.
	EXPECT_EQ(write_seq(b, 8, 0), -EBUSY);
	ring_buffer_read_finish(it);
	EXPECT_EQ(write_seq(b, 8, 0), 0);
	ring_buffer_iter_reset(nullptr);
	fake_slab_fail_after = 0;
	EXPECT_EQ(ring_buffer_read_start(b, 0), nullptr);
	fake_slab_fail_after = -1;
	EXPECT_EQ(part(b)->disable_count.counter, 0);
}

// The iterator walks what consume would return, with the same times, and
// leaves the consuming reader where it was.
TEST_F(RingBuffer, iterator_walks_what_consume_would_return)
{
	for (unsigned flags : {0u, (unsigned)RB_FL_OVERWRITE}) {
		struct ring_buffer *b = make(4, flags);
		std::mt19937 rng(3 + flags);
		u32 seq = 0;
		for (int i = 0; i < 150; i++) {
			now += rng() % 3 ? rng() % 100 : 1ull << (27 + rng() % 5);
			write_seq(b, 4 + rng() % 400, seq++);
		}
		for (int i = 0; i < 13; i++)
			ASSERT_NE(ring_buffer_consume(b, 0, nullptr), nullptr);
		std::vector<u64> it_ts, c_ts;
		std::vector<u32> walked = iterate(b, &it_ts);
		EXPECT_EQ(walked.size(), ring_buffer_entries_cpu(b, 0));
		// Peek, reset and walk again: the same.
		struct rb_iter *it = ring_buffer_read_start(b, 0);
		ASSERT_NE(it, nullptr);
		struct rb_event *p = ring_buffer_iter_peek(it, nullptr);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(ring_buffer_iter_peek(it, nullptr), p);
		EXPECT_EQ(ring_buffer_read(it, nullptr), p);
		EXPECT_NE(ring_buffer_read(it, nullptr), p);
		ring_buffer_iter_reset(it);
		EXPECT_EQ(ring_buffer_read(it, nullptr), p);
		ring_buffer_read_finish(it);

		std::vector<u32> consumed = consume_all(b, &c_ts);
		EXPECT_EQ(walked, consumed);
		EXPECT_EQ(it_ts, c_ts);
	}
	EXPECT_EQ(new_warnings(), 0u);
}

// Rounds of filling a drop-mode ring and reading part of it: emptiness,
// the entries count, the iterator and the consumer always agree. (A page
// that comes back into the ring after being read must not look read.)
TEST_F(RingBuffer, emptiness_entries_and_iterator_agree)
{
	struct ring_buffer *b = make(2, 0);
	u32 seq = 0, next = 0;
	std::mt19937 rng(5);
	for (int round = 0; round < 60; round++) {
		while (write_seq(b, 100, seq) == 0)
			seq++;
		u32 reads = rng() % 2 ? 1000 : rng() % 60;
		for (u32 i = 0; i < reads; i++) {
			unsigned long entries = ring_buffer_entries_cpu(b, 0);
			// Padding at the end of a page may still be ahead of the
			// reader with no data left; data left is never "empty".
			if (entries)
				EXPECT_FALSE(ring_buffer_empty_cpu(b, 0)) << round;
			if (i % 17 == 0)
				EXPECT_EQ(iterate(b).size(), entries) << round;
			struct rb_event *e = ring_buffer_consume(b, 0, nullptr);
			if (!e) {
				EXPECT_EQ(entries, 0u);
				EXPECT_TRUE(ring_buffer_empty_cpu(b, 0));
				break;
			}
			EXPECT_EQ(seq_of(e), next++);
		}
	}
	EXPECT_EQ(new_warnings(), 0u);
}

// Pages of one whole-page event each, so no padding keeps a read page
// "unfinished": a page the reader used up goes back into the ring, is
// written again and becomes the oldest page; it must not look read.
TEST_F(RingBuffer, a_page_back_in_the_ring_is_unread)
{
	struct ring_buffer *b = make(2, 0);
	ASSERT_EQ(write_seq(b, RB_MAX_PAYLOAD, 0), 0);
	ASSERT_EQ(write_seq(b, RB_MAX_PAYLOAD, 1), 0);
	EXPECT_EQ(write_seq(b, RB_MAX_PAYLOAD, 99), -EBUSY);
	EXPECT_EQ(seq_of(ring_buffer_consume(b, 0, nullptr)), 0u);
	EXPECT_EQ(seq_of(ring_buffer_consume(b, 0, nullptr)), 1u);
	ASSERT_EQ(write_seq(b, RB_MAX_PAYLOAD, 2), 0);
	ASSERT_EQ(write_seq(b, RB_MAX_PAYLOAD, 3), 0);
	EXPECT_EQ(write_seq(b, RB_MAX_PAYLOAD, 99), -EBUSY);
	EXPECT_EQ(seq_of(ring_buffer_consume(b, 0, nullptr)), 2u);
	EXPECT_EQ(ring_buffer_entries_cpu(b, 0), 1u);
	EXPECT_FALSE(ring_buffer_empty_cpu(b, 0));
	EXPECT_EQ(iterate(b), std::vector<u32>{3});
	EXPECT_EQ(seq_of(ring_buffer_consume(b, 0, nullptr)), 3u);
	EXPECT_TRUE(ring_buffer_empty_cpu(b, 0));
	EXPECT_EQ(new_warnings(), 0u);
}

std::vector<u32> page_seqs(const struct rb_data_page *d)
{
	std::vector<u32> out;
	for (const auto &pe : page_events(d))
		if (pe.type <= RB_TYPE_DATA_MAX) {
			u32 s;
			std::memcpy(&s, d->data + pe.offset + (pe.type ? 4 : 8), 4);
			out.push_back(s);
		}
	return out;
}

TEST_F(RingBuffer, read_page_refusals)
{
	struct ring_buffer *b = make(2, 0);
	ASSERT_EQ(write_seq(b, 8, 0), 0);
	void *page = ring_buffer_alloc_read_page(b);
	ASSERT_NE(page, nullptr);
	EXPECT_EQ(page_commit((struct rb_data_page *)page), 0u);
	void *none = nullptr;
	EXPECT_EQ(ring_buffer_read_page(b, &page, 12, 0, 0), -1);
	EXPECT_EQ(ring_buffer_read_page(b, &page, 0, 0, 0), -1);
	EXPECT_EQ(ring_buffer_read_page(b, nullptr, 4096, 0, 0), -1);
	EXPECT_EQ(ring_buffer_read_page(b, &none, 4096, 0, 0), -1);
	// The only page is still being written: not whole.
	EXPECT_EQ(ring_buffer_read_page(b, &page, 4096, 0, 1), -1);
	// Room for less than the first event.
	EXPECT_EQ(ring_buffer_read_page(b, &page, 12 + 11, 0, 0), -1);
	EXPECT_EQ(ring_buffer_entries_cpu(b, 0), 1u);
	ring_buffer_consume(b, 0, nullptr);
	EXPECT_EQ(ring_buffer_read_page(b, &page, 4096, 0, 0), -1) << "nothing to read";
	ring_buffer_free_read_page(b, page);
}

// A fully committed, untouched page is handed over whole; the caller's
// page takes its place in the buffer.
TEST_F(RingBuffer, read_page_swaps_a_whole_page)
{
	struct ring_buffer *b = make(3, 0);
	now = 5000;
	for (u32 i = 0; i < 30; i++) {
		now += 10;
		ASSERT_EQ(write_seq(b, 200, i), 0);
	}
	void *mine = ring_buffer_alloc_read_page(b);
	void *page = mine;
	ASSERT_EQ(ring_buffer_read_page(b, &page, 4096, 0, 1), 0);
	EXPECT_NE(page, mine);
	auto *d = (struct rb_data_page *)page;
	EXPECT_EQ(be64_to_cpu(d->time_stamp), 5010u);
	EXPECT_EQ(rb_data_page_length(d), 12 + RB_PAGE_DATA);
	std::vector<u32> seqs = page_seqs(d);
	ASSERT_EQ(seqs.size(), 19u);
	for (u32 i = 0; i < 19; i++)
		EXPECT_EQ(seqs[i], i);
	EXPECT_EQ(ring_buffer_entries_cpu(b, 0), 11u);
	EXPECT_EQ(consume_all(b).front(), 19u);
	// The buffer now writes into the page it was given.
	ring_buffer_free_read_page(b, page);
	EXPECT_EQ(new_warnings(), 0u);
}

// A page the writer still fills, or one partly read, is copied event by
// event; the copy's stamp is the time before its first event.
TEST_F(RingBuffer, read_page_copies_partial_pages)
{
	struct ring_buffer *b = make(3, 0);
	now = 100;
	for (u32 i = 0; i < 10; i++) {
		now += 7;
		ASSERT_EQ(write_seq(b, 40, i), 0);
	}
	u64 ts;
	ASSERT_EQ(seq_of(ring_buffer_consume(b, 0, &ts)), 0u);
	ASSERT_EQ(ts, 107u);
	void *page = ring_buffer_alloc_read_page(b);
	void *mine = page;
	EXPECT_EQ(ring_buffer_read_page(b, &page, 4096, 0, 1), -1) << "partly read";
	ASSERT_EQ(ring_buffer_read_page(b, &page, 4096, 0, 0), 0);
	EXPECT_EQ(page, mine);
	auto *d = (struct rb_data_page *)page;
	std::vector<u32> seqs = page_seqs(d);
	// Whole events only, and the last one stays while it would just fit.
	ASSERT_GE(seqs.size(), 8u);
	for (size_t i = 0; i < seqs.size(); i++)
		EXPECT_EQ(seqs[i], i + 1);
	EXPECT_EQ(be64_to_cpu(d->time_stamp), 107u);
	EXPECT_EQ(page_commit(d), seqs.size() * 44);
	// The first copied event is relative to the page stamp.
	auto *first = (struct rb_event *)d->data;
	EXPECT_EQ(be64_to_cpu(d->time_stamp) + (hdr(first) & RB_DELTA_MASK), 114u);

	// A short caller page takes what fits.
	for (u32 i = 0; i < 10; i++)
		ASSERT_EQ(write_seq(b, 40, 100 + i), 0);
	consume_all(b);
	for (u32 i = 0; i < 10; i++)
		ASSERT_EQ(write_seq(b, 40, 200 + i), 0);
	ASSERT_EQ(ring_buffer_read_page(b, &page, 12 + 3 * 44 + 1, 0, 0), 0);
	EXPECT_EQ(page_seqs(d), (std::vector<u32>{200, 201, 202}));
	EXPECT_EQ(seq_of(ring_buffer_consume(b, 0, nullptr)), 203u);
	ring_buffer_free_read_page(b, page);
	EXPECT_EQ(new_warnings(), 0u);
}

// Page reads and writes in turns lose nothing.
TEST_F(RingBuffer, page_reads_keep_up_with_a_writer)
{
	struct ring_buffer *b = make(4, 0);
	std::mt19937 rng(9);
	void *page = ring_buffer_alloc_read_page(b);
	u32 seq = 0;
	std::vector<u32> got;
	for (int round = 0; round < 300; round++) {
		u32 n = rng() % 40;
		for (u32 i = 0; i < n; i++)
			if (write_seq(b, 4 + rng() % 300, seq) == 0)
				seq++;
		if (ring_buffer_read_page(b, &page, 4096, 0, rng() % 2) == 0)
			for (u32 s : page_seqs((struct rb_data_page *)page))
				got.push_back(s);
	}
	while (ring_buffer_read_page(b, &page, 4096, 0, 0) == 0)
		for (u32 s : page_seqs((struct rb_data_page *)page))
			got.push_back(s);
	for (u32 s : consume_all(b))
		got.push_back(s);
	ASSERT_EQ(got.size(), seq);
	for (u32 i = 0; i < seq; i++)
		ASSERT_EQ(got[i], i);
	ring_buffer_free_read_page(b, page);
	EXPECT_EQ(new_warnings(), 0u);
}

TEST_F(RingBuffer, reset_discards_everything)
{
	struct ring_buffer *b = make(3, RB_FL_OVERWRITE);
	for (u32 i = 0; i < 200; i++)
		ASSERT_EQ(write_seq(b, 100, i), 0);
	ring_buffer_consume(b, 0, nullptr);
	ring_buffer_reset_cpu(b, 0);
	EXPECT_EQ(ring_buffer_entries_cpu(b, 0), 0u);
	EXPECT_EQ(ring_buffer_overrun_cpu(b, 0), 0u);
	EXPECT_TRUE(ring_buffer_empty(b));
	EXPECT_EQ(ring_buffer_consume(b, 0, nullptr), nullptr);
	EXPECT_EQ(ring_pages(b), 3u);
	ASSERT_EQ(write_seq(b, 100, 1000), 0);
	EXPECT_EQ(seq_of(ring_buffer_consume(b, 0, nullptr)), 1000u);
	ring_buffer_reset_cpu(b, 4); // outside the mask: nothing
	EXPECT_EQ(new_warnings(), 0u);

	// A writer between reserve and commit: the reset is refused, loudly.
	struct rb_event *e = ring_buffer_lock_reserve(b, 8);
	ASSERT_NE(e, nullptr);
	ring_buffer_reset(b);
	EXPECT_EQ(new_warnings(), 1u);
	ring_buffer_unlock_commit(b, e);
	EXPECT_EQ(ring_buffer_entries_cpu(b, 0), 1u);
}

// A reader in non-maskable interrupt context takes no lock and turns
// recording off for the rest of the boot.
TEST_F(RingBuffer, nmi_reader_switches_recording_off_for_good)
{
	struct ring_buffer *b = make(2, 0);
	ASSERT_EQ(write_seq(b, 8, 1), 0);
	ASSERT_EQ(write_seq(b, 8, 2), 0);
	s32 saved = *preempt_count_ptr();
	*preempt_count_ptr() = saved | 0x04000000;
	// The reader lock is held by the code the NMI interrupted.
	spin_lock(&part(b)->reader_lock);
	EXPECT_FALSE(ring_buffer_empty_cpu(b, 0));
	struct rb_event *e = ring_buffer_consume(b, 0, nullptr);
	spin_unlock(&part(b)->reader_lock);
	*preempt_count_ptr() = saved;
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(seq_of(e), 1u);
	EXPECT_FALSE(tracing_is_on());
	tracing_on();
	EXPECT_FALSE(tracing_is_on());
	EXPECT_EQ(write_seq(b, 8, 3), -EBUSY);
	EXPECT_EQ(seq_of(ring_buffer_consume(b, 0, nullptr)), 2u);
}

} // namespace
