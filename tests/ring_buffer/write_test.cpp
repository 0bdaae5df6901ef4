// The ring buffer's structure and writers: event sizes, page ends, full
// buffers in both modes, time extends, nesting, discards, resizing, swaps
// and the recording switches.
#include "rb_fixture.h"

using namespace rbt;

namespace {

// An event is a 4-byte header and the payload rounded up to words; above 112 bytes a length word
// comes in between. A payload of 113 becomes 116, plus 4 and 4, which is 124, with the data at
// offset 8. An empty payload still takes 8 bytes.
struct size_case {
	unsigned long payload;
	u32 reserved;  // bytes the event takes
	unsigned length; // what ring_buffer_event_length reports
	u32 data_offset;
};
// The rows sit on the edges: 112 and 113 on either side of the length word, and 4076, which with
// its 8 bytes of overhead fills the 4084 data bytes of a page exactly.
const size_case size_cases[] = {
	{0, 8, 4, 4},     {1, 8, 4, 4},        {112, 116, 112, 4},
	{113, 124, 116, 8}, {4076, 4084, 4076, 8},
};

TEST_F(RingBuffer, reservation_sizes_follow_the_payload)
{
	struct ring_buffer *b = make(2, 0);
	for (const auto &c : size_cases) {
		struct rb_page_desc *tail = part(b)->fill_page;
		u32 before = write_index(tail);
		// The first four cases take 8 + 8 + 116 + 124 = 256 bytes, so the 4084 of the last cannot
		// follow them. Without the reset that event would land on another page and tail's index
		// would not show its size.
		if (before + c.reserved > RB_PAGE_DATA) {
			ring_buffer_reset(b);
			tail = part(b)->fill_page;
			before = 0;
		}
		struct rb_event *e = ring_buffer_lock_reserve(b, c.payload);
		ASSERT_NE(e, nullptr) << c.payload;
		EXPECT_EQ(write_index(tail) - before, c.reserved) << c.payload;
		EXPECT_EQ(ring_buffer_event_length(e), c.length) << c.payload;
		EXPECT_EQ((unsigned char *)ring_buffer_event_data(e) - (unsigned char *)e, c.data_offset) << c.payload;
		EXPECT_EQ(ring_buffer_unlock_commit(b, e), 0);
	}
	// One byte above the largest payload. The write below passes a source of two bytes, so it
	// depends on the refusal coming before any copy.
	EXPECT_EQ(ring_buffer_lock_reserve(b, 4077), nullptr);
	EXPECT_EQ(ring_buffer_write(b, 4077, "x"), -EBUSY);
	EXPECT_EQ(new_warnings(), 0u);
}

TEST_F(RingBuffer, data_of_a_non_data_event_is_a_bug)
{
	struct rb_event e = {cpu_to_be32(RB_TYPE_TIME_EXTEND << RB_DELTA_BITS)};
	// The death check runs the call in a child process, so the test itself goes on to the length
	// check, where an extend counts as header plus one word.
	EXPECT_DEATH(ring_buffer_event_data(&e), "kernel BUG");
	EXPECT_EQ(ring_buffer_event_length(&e), 8u);
}

TEST_F(RingBuffer, alloc_rounds_pages_up_and_frees_everything)
{
	// Sizes are divided by 4084 and rounded up, with two pages as the least: 8168 is exactly two
	// pages, 8169 needs a third, and 0 still gives two.
	struct { unsigned long size; u32 pages; } cases[] = {{0, 2}, {1, 2}, {8168, 2}, {8169, 3}, {40840, 10}};
	for (const auto &c : cases) {
		struct ring_buffer *b = __ring_buffer_alloc(c.size, 0, nullptr);
		ASSERT_NE(b, nullptr);
		EXPECT_EQ(b->page_count, c.pages) << c.size;
		EXPECT_EQ(ring_pages(b), c.pages) << c.size;
		EXPECT_EQ(ring_buffer_size(b), c.pages * RB_PAGE_DATA);
		EXPECT_EQ((unsigned long)part(b)->spare_page & 3, 0u);
		ring_buffer_free(b);
	}
	// Every failure point of creation frees what came before.
	for (int n = 0; n < 8; n++) {
		// Three ring pages and the spare one take four page allocations, so no n below 4 may yield
		// a buffer. The setting goes back to -1 right after the call, so that nothing later fails
		// by accident.
		fake_page_fail_after = n;
		struct ring_buffer *b = __ring_buffer_alloc(3 * RB_PAGE_DATA, 0, nullptr);
		fake_page_fail_after = -1;
		if (b) {
			EXPECT_GE(n, 4);
			ring_buffer_free(b);
		}
		EXPECT_EQ((long)fake_pages_live.size(), pages_before) << n;
	}
}

// A page that ends 4 bytes short gets a null padding word; one with 8 or
// more bytes left gets a padding event over the rest.
TEST_F(RingBuffer, page_end_padding)
{
	// Of 4084 bytes these leave 4, 8 and 1084. Four bytes hold just a header, with no room for a
	// length word, hence the separate null form.
	struct { u32 fill_to; bool null; } cases[] = {{4080, true}, {4076, false}, {3000, false}};
	for (const auto &c : cases) {
		struct ring_buffer *b = make(3, 0);
		// Events of exactly fill_to bytes in all, then one that cannot fit.
		u32 left = c.fill_to;
		u32 seq = 0;
		while (left) {
			u32 chunk = left > 2000 ? 2000 : left;
			// Picks the payload whose event takes exactly chunk bytes: 4 bytes of overhead for
			// short events, 8 for long ones. For 4080 the chunks are 2000, 2000 and 80, with
			// payloads of 1992, 1992 and 76.
			ASSERT_EQ(write_seq(b, chunk - 4 <= RB_SHORT_MAX ? chunk - 4 : chunk - 8, seq++), 0);
			left -= chunk;
		}
		struct rb_page_desc *first = part(b)->fill_page;
		ASSERT_EQ(write_index(first), c.fill_to);
		ASSERT_EQ(write_seq(b, 2000, seq++), 0);
		EXPECT_NE(part(b)->fill_page, first);
		struct rb_event *pad = (struct rb_event *)(first->data->data + c.fill_to);
		if (c.null) {
			// The null word is not part of the committed length, which stays at 4080. The longer
			// padding is committed with the page, up to 4084.
			EXPECT_EQ(hdr(pad), RB_NULL_PADDING);
			EXPECT_EQ(page_commit(first->data), 4080u);
		} else {
			EXPECT_EQ(type_of(pad), RB_TYPE_PADDING);
			// The delta must not be 0, since a padding header with delta 0 is read as the null
			// form, without a length.
			EXPECT_EQ(hdr(pad) & RB_DELTA_MASK, 1u);
			// The length leaves out the header: with 3000 bytes filled, 1084 remain and the word
			// says 1080.
			EXPECT_EQ(word1(pad), 4080 - c.fill_to);
			EXPECT_EQ(page_commit(first->data), RB_PAGE_DATA);
		}
		// Readers see the data events only, in order and intact.
		u32 got = 0;
		while (struct rb_event *e = ring_buffer_consume(b, 0, nullptr)) {
			EXPECT_EQ(seq_of(e), got);
			EXPECT_TRUE(check_payload((unsigned char *)ring_buffer_event_data(e), ring_buffer_event_length(e), got));
			got++;
		}
		EXPECT_EQ(got, seq) << c.fill_to;
	}
	EXPECT_EQ(new_warnings(), 0u);
}

// Fills b with events of len bytes until a write fails; returns how many went in.
u32 fill_until_refused(struct ring_buffer *b, u32 len, u32 first_seq, u32 limit = 100000)
{
	u32 n = 0;
	// The number moves on only after an accepted write, so the events in the buffer are numbered
	// without gaps from first_seq. The limit matters in overwrite mode, where a write need not
	// ever be refused.
	while (n < limit && write_seq(b, len, first_seq + n) == 0)
		n++;
	return n;
}

TEST_F(RingBuffer, drop_mode_refuses_once_full)
{
	struct ring_buffer *b = make(3, 0);
	u32 n = fill_until_refused(b, 200, 0);
	// Three pages of 19 events of 208 bytes.
	EXPECT_EQ(n, 3u * 19);
	// 19 events take 3952 bytes and leave 132 on the last page. An 8-byte event would fit there,
	// yet it must be refused too once a larger one has been.
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(write_seq(b, 4, 9999), -EBUSY);
	EXPECT_EQ(ring_buffer_overrun_cpu(b, 0), 0u);
	EXPECT_EQ(ring_buffer_entries_cpu(b, 0), n);
	EXPECT_EQ(ring_buffer_commit_overrun_cpu(b, 0), 0u);
	// Reading makes room again: the oldest events come back first.
	for (u32 i = 0; i < 19; i++) {
		struct rb_event *e = ring_buffer_consume(b, 0, nullptr);
		ASSERT_NE(e, nullptr);
		EXPECT_EQ(seq_of(e), i);
	}
	EXPECT_EQ(write_seq(b, 200, n), 0);
	EXPECT_EQ(new_warnings(), 0u);
}

TEST_F(RingBuffer, overwrite_mode_counts_the_pages_it_overwrites)
{
	struct ring_buffer *b = make(4, RB_FL_OVERWRITE);
	const u32 total = 500;
	for (u32 i = 0; i < total; i++)
		ASSERT_EQ(write_seq(b, 200, i), 0) << i;
	unsigned long over = ring_buffer_overrun_cpu(b, 0);
	// Whole pages of 19 events went.
	EXPECT_GT(over, 0u);
	// Overwriting takes a page at a time, and the pages it takes are full ones, so a remainder
	// would mean that a page was counted wrongly.
	EXPECT_EQ(over % 19, 0u);
	EXPECT_EQ(ring_buffer_overruns(b), over);
	unsigned long entries = ring_buffer_entries_cpu(b, 0);
	EXPECT_EQ(entries, total - over);
	EXPECT_EQ(ring_buffer_entries(b), entries);
	// What is left is the newest events, contiguous, up to the last one written.
	u32 expect = (u32)over, got = 0;
	// Events are numbered from 0 in the order written, so with the first over events gone the
	// oldest survivor carries the number over.
	while (struct rb_event *e = ring_buffer_consume(b, 0, nullptr)) {
		EXPECT_EQ(seq_of(e), expect++);
		got++;
	}
	EXPECT_EQ(got, entries);
	EXPECT_EQ(expect, total);
	EXPECT_EQ(ring_buffer_entries_cpu(b, 0), 0u);
	EXPECT_EQ(new_warnings(), 0u);
}

// With a reader holding pages, overwriting goes round the rest of the ring;
// what the reader gets plus what was overwritten is what was written.
TEST_F(RingBuffer, overwrite_mode_with_a_reader_in_between)
{
	for (unsigned pages : {2u, 3u, 5u}) {
		struct ring_buffer *b = make(pages, RB_FL_OVERWRITE);
		std::mt19937 rng(7 + pages);
		u32 seq = 0, last = 0, got = 0;
		bool first = true;
		// Shared by the reads during the rounds and the final drain, so order is checked across
		// both. The first flag is needed because event 0 is not greater than the initial last.
		auto take = [&](struct rb_event *e) {
			u32 s = seq_of(e);
			// Overwriting loses old events, never reorders or repeats them.
			if (!first)
				EXPECT_GT(s, last);
			first = false;
			last = s;
			got++;
			EXPECT_TRUE(check_payload((unsigned char *)ring_buffer_event_data(e), ring_buffer_event_length(e), s));
		};
		for (int round = 0; round < 200; round++) {
			u32 writes = rng() % 60;
			for (u32 i = 0; i < writes; i++)
				ASSERT_EQ(write_seq(b, 4 + rng() % 300, seq++), 0);
			u32 reads = rng() % 40;
			for (u32 i = 0; i < reads; i++) {
				struct rb_event *e = ring_buffer_consume(b, 0, nullptr);
				if (!e)
					break;
				take(e);
			}
		}
		// Taken before the drain, since consuming lowers the count.
		unsigned long left = ring_buffer_entries_cpu(b, 0);
		u32 before = got;
		while (struct rb_event *e = ring_buffer_consume(b, 0, nullptr))
			take(e);
		EXPECT_EQ(got - before, left) << pages;
		// The newest event must survive any amount of overwriting, so the last one read is the
		// last one written.
		EXPECT_EQ(last, seq - 1) << pages;
		EXPECT_EQ(got + ring_buffer_overrun_cpu(b, 0), seq) << pages;
	}
	EXPECT_EQ(new_warnings(), 0u);
}

struct gap_case {
	u64 gap;
	bool extend;
};
// A header has 27 bits for the delta, so (1 << 27) - 1 is the widest gap without an extend. An
// extend adds a 32-bit word, 59 bits in all, which the last gap exceeds.
const gap_case gap_cases[] = {
	{0, false}, {1, false}, {(1ull << 27) - 1, false}, {1ull << 27, true}, {1ull << 40, true}, {(1ull << 59) + 5, true},
};

TEST_F(RingBuffer, wide_gaps_get_a_time_extend)
{
	struct ring_buffer *b = make(4, 0);
	// The log is searched for the warning below, so text from earlier tests must not be in it.
	fake_printk_clear();
	now = 5000;
	ASSERT_EQ(write_seq(b, 8, 0), 0);
	std::vector<u64> stamps = {now};
	u32 seq = 1;
	for (const auto &c : gap_cases) {
		struct rb_page_desc *tail = part(b)->fill_page;
		// Taken before the write, this is where the new record starts: at the extend if there is
		// one, otherwise at the data event. The few small events here all stay on the first page.
		u32 at = write_index(tail);
		now += c.gap;
		ASSERT_EQ(write_seq(b, 8, seq++), 0);
		stamps.push_back(now);
		auto *e = (struct rb_event *)(tail->data->data + at);
		EXPECT_EQ(type_of(e) == RB_TYPE_TIME_EXTEND, c.extend) << c.gap;
	}
	// The warning goes out once.
	now += (1ull << 60);
	// The last table row already went past 59 bits; this second gap that is too wide checks that
	// the message is not repeated.
	ASSERT_EQ(write_seq(b, 8, seq++), 0);
	stamps.push_back(now);
	std::string log(fake_printk_log, fake_printk_len);
	size_t at = log.find("Delta way too big! ");
	EXPECT_NE(at, std::string::npos) << log;
	EXPECT_EQ(log.find("Delta way too big! ", at + 1), std::string::npos);

	// Readers rebuild every stamp exactly up to the first gap that does
	// not fit an extend (59 bits).
	for (size_t i = 0; i < stamps.size(); i++) {
		u64 ts = 0;
		struct rb_event *e = ring_buffer_consume(b, 0, &ts);
		ASSERT_NE(e, nullptr);
		EXPECT_EQ(seq_of(e), i);
		// Eight stamps are recorded, and the last two follow the gaps of more than 59 bits. Stamps
		// 0 to 5 are compared; for the other two only the order of events counts.
		if (i < stamps.size() - 2)
			EXPECT_EQ(ts, stamps[i]) << i;
	}
	EXPECT_EQ(ring_buffer_consume(b, 0, nullptr), nullptr);
	// The way-too-big case raises one warning; nothing else.
	EXPECT_EQ(new_warnings(), 1u);
}

// An extend that would be the first event on its page goes: the page's own
// stamp carries the time.
TEST_F(RingBuffer, no_time_extend_at_the_start_of_a_page)
{
	struct ring_buffer *b = make(2, 0);
	ASSERT_EQ(write_seq(b, 8, 0), 0);
	struct rb_page_desc *tail = part(b)->fill_page;
	ASSERT_EQ(write_index(tail), 12u);
	ring_buffer_reset(b);
	// On a page with earlier events this gap would need an extend of 8 bytes, giving an index of
	// 20. On the empty page after the reset the index must be 12, the data event alone.
	now += 1ull << 30;
	ASSERT_EQ(write_seq(b, 8, 1), 0);
	tail = part(b)->fill_page;
	EXPECT_EQ(write_index(tail), 12u);
	EXPECT_NE(type_of((struct rb_event *)tail->data->data), RB_TYPE_TIME_EXTEND);
	u64 ts = 0;
	ASSERT_NE(ring_buffer_consume(b, 0, &ts), nullptr);
	EXPECT_EQ(ts, now);
}

// An interrupt's event inside another writer's reservation.
TEST_F(RingBuffer, nested_writer_is_published_by_the_outer_commit)
{
	struct ring_buffer *b = make(2, 0);
	now = 100;
	struct rb_event *outer = ring_buffer_lock_reserve(b, 16);
	ASSERT_NE(outer, nullptr);
	fill_payload((unsigned char *)ring_buffer_event_data(outer), 16, 0);
	now = 250;
	ASSERT_EQ(write_seq(b, 16, 1), 0); // the interrupt
	// The inner event is committed but lies behind the outer one, which is not, so readers must
	// see nothing yet.
	EXPECT_EQ(ring_buffer_peek(b, 0, nullptr), nullptr);
	EXPECT_TRUE(ring_buffer_empty_cpu(b, 0));
	// The inner writer has already taken its own level back; what is left belongs to the outer
	// reservation.
	EXPECT_EQ(part(b)->nest_depth.counter, 1);
	EXPECT_EQ(ring_buffer_unlock_commit(b, outer), 0);
	EXPECT_EQ(part(b)->nest_depth.counter, 0);
	u64 t0 = 0, t1 = 0;
	struct rb_event *e0 = ring_buffer_consume(b, 0, &t0);
	struct rb_event *e1 = ring_buffer_consume(b, 0, &t1);
	ASSERT_TRUE(e0 && e1);
	EXPECT_EQ(seq_of(e0), 0u);
	EXPECT_EQ(seq_of(e1), 1u);
	// The clock stood at 250 for the inner event, but it reads as 100, the time of the writer it
	// interrupted.
	EXPECT_EQ(t0, 100u);
	EXPECT_EQ(t1, t0); // nested events carry delta 0
	EXPECT_EQ(hdr(e1) & RB_DELTA_MASK, 0u);
}

// Interrupts that land inside a writer's clock read (before it claims, or
// while it takes a page over) and write events of their own, nested up to
// three deep: every accepted event comes out once, intact, and the counts
// agree.
TEST_F(RingBuffer, nested_writers_at_random_points)
{
	for (unsigned run = 0; run < 4; run++) {
		// Bit 0 of run picks the mode and the next bit the ring size, so the four runs cover both
		// modes with 2 and with 4 pages.
		unsigned flags = run & 1 ? RB_FL_OVERWRITE : 0;
		struct ring_buffer *b = make(run < 2 ? 2 : 4, flags);
		std::mt19937 rng(run + 1);
		u32 seq = 0;
		std::set<u32> accepted;
		int depth = 0;
		std::function<void()> interrupt;
		auto one_write = [&](u32 len) {
			// The number is taken before the write, because a nested writer inside write_seq
			// advances seq as well. Refused writes use up a number too, so accepted may have gaps.
			u32 s = seq++;
			if (write_seq(b, len, s) == 0)
				accepted.insert(s);
		};
		// test_clock disarms the hook before calling it, so arming it here makes the next clock
		// read, the one in this level's own write, interrupt again. Depths 1 and 2 may do so,
		// depth 3 may not.
		interrupt = [&]() {
			depth++;
			if (depth < 3 && rng() % 2)
				clock_hook = interrupt;
			one_write(4 + rng() % 500);
			depth--;
		};
		std::vector<u32> read;
		for (int i = 0; i < 3000; i++) {
			if (rng() % 3 == 0)
				clock_hook = interrupt;
			now += rng() % 1000;
			one_write(4 + rng() % 700);
			// A hook that did not fire must not stay armed into the reads or the next round.
			clock_hook = nullptr;
			// Draining in about a quarter of the rounds lets the ring fill up in between, so
			// refusals and overwriting do occur.
			if (rng() % 4 == 0)
				while (struct rb_event *e = ring_buffer_consume(b, 0, nullptr)) {
					u32 s = seq_of(e);
					EXPECT_TRUE(check_payload((unsigned char *)ring_buffer_event_data(e),
								  ring_buffer_event_length(e), s));
					read.push_back(s);
				}
		}
		while (struct rb_event *e = ring_buffer_consume(b, 0, nullptr))
			read.push_back(seq_of(e));
		// The set drops duplicates, so a smaller size than the vector's means that an event was
		// read twice.
		std::set<u32> seen(read.begin(), read.end());
		EXPECT_EQ(seen.size(), read.size()) << "an event came out twice";
		for (u32 s : seen)
			EXPECT_TRUE(accepted.count(s)) << s;
		struct rb_cpu_buffer *cb = part(b);
		EXPECT_EQ(cb->nest_depth.counter, 0);
		// Counts what was accepted, nested writes included, whether or not it was overwritten
		// later. In overwrite mode the events read and those overwritten must add up to it.
		EXPECT_EQ((u32)cb->committed_events.counter, accepted.size());
		if (!flags)
			EXPECT_EQ(seen.size(), accepted.size()) << "drop mode lost a committed event";
		else
			EXPECT_EQ(seen.size() + cb->overwritten.counter, accepted.size());
		EXPECT_EQ(ring_buffer_entries_cpu(b, 0), 0u);
	}
	EXPECT_EQ(new_warnings(), 0u);
}

// Writers wrapping onto the outer writer's uncommitted event are refused
// and counted.
TEST_F(RingBuffer, wrap_onto_uncommitted_data_is_dropped)
{
	for (unsigned flags : {0u, (unsigned)RB_FL_OVERWRITE}) {
		struct ring_buffer *b = make(2, flags);
		struct rb_event *outer = ring_buffer_lock_reserve(b, 8);
		ASSERT_NE(outer, nullptr);
		fill_payload((unsigned char *)ring_buffer_event_data(outer), 8, 0);
		// Events of 1008 bytes fit four to a page, so two pages are soon used up. The limit of 50
		// ends the loop if overwrite mode should wrongly keep accepting.
		u32 n = fill_until_refused(b, 1000, 1, 50);
		EXPECT_LT(n, 50u);
		EXPECT_GE(ring_buffer_commit_overrun_cpu(b, 0), 1u);
		// Zero in overwrite mode as well: the new event is refused and nothing already in the ring
		// is given up.
		EXPECT_EQ(ring_buffer_overrun_cpu(b, 0), 0u);
		ring_buffer_unlock_commit(b, outer);
		u32 got = 0;
		while (struct rb_event *e = ring_buffer_consume(b, 0, nullptr))
			EXPECT_EQ(seq_of(e), got++);
		// Every accepted event plus the outer one, which has number 0 and comes out first.
		EXPECT_EQ(got, n + 1);
	}
	EXPECT_EQ(new_warnings(), 0u);
}

TEST_F(RingBuffer, discard_of_the_last_reservation_returns_its_space)
{
	struct ring_buffer *b = make(2, 0);
	ASSERT_EQ(write_seq(b, 8, 0), 0);
	struct rb_page_desc *tail = part(b)->fill_page;
	u32 before = write_index(tail);
	struct rb_event *e = ring_buffer_lock_reserve(b, 40);
	ASSERT_NE(e, nullptr);
	ring_buffer_discard_commit(b, e);
	// Nothing was written behind the reservation, so the index can simply go back, with no padding
	// left over.
	EXPECT_EQ(write_index(tail), before);
	// A discard ends the reservation just as a commit does, so the nesting level must be released
	// here too.
	EXPECT_EQ(part(b)->nest_depth.counter, 0);
	ASSERT_EQ(write_seq(b, 8, 1), 0);
	EXPECT_EQ(ring_buffer_entries_cpu(b, 0), 2u);
	EXPECT_EQ(seq_of(ring_buffer_consume(b, 0, nullptr)), 0u);
	EXPECT_EQ(seq_of(ring_buffer_consume(b, 0, nullptr)), 1u);
	EXPECT_EQ(ring_buffer_consume(b, 0, nullptr), nullptr);
}

// An earlier reservation (an interrupt wrote behind it) turns into padding
// that readers skip; the events after it keep their true times.
TEST_F(RingBuffer, discard_of_an_earlier_reservation_leaves_padding)
{
	// One length on each side of 112, because the long form already has a length word and the
	// short one does not.
	for (unsigned long len : {40ul, 300ul}) {
		struct ring_buffer *b = make(2, 0);
		now = 1000;
		ASSERT_EQ(write_seq(b, 8, 0), 0);
		now = 3000;
		struct rb_event *e = ring_buffer_lock_reserve(b, len);
		ASSERT_NE(e, nullptr);
		// Read before the discard rewrites the header. The sizes are 40 + 4 = 44 and 300 + 8 = 308
		// bytes, and the padding's length word must then say 40 and 304.
		u32 size = ring_buffer_event_length(e) + (len > 112 ? 8 : 4);
		now = 3500;
		ASSERT_EQ(write_seq(b, 8, 1), 0); // the interrupt
		ring_buffer_discard_commit(b, e);
		EXPECT_EQ(type_of(e), RB_TYPE_PADDING);
		EXPECT_EQ(word1(e) + 4, size);
		now = 9000;
		ASSERT_EQ(write_seq(b, 8, 2), 0);
		// The padding is not an entry: of four reservations three count.
		EXPECT_EQ(ring_buffer_entries_cpu(b, 0), 3u);
		u64 ts[3];
		for (u32 i = 0; i < 3; i++) {
			struct rb_event *r = ring_buffer_peek(b, 0, nullptr);
			ASSERT_NE(r, nullptr);
			EXPECT_NE(type_of(r), RB_TYPE_PADDING);
			r = ring_buffer_consume(b, 0, &ts[i]);
			EXPECT_EQ(seq_of(r), i);
		}
		EXPECT_EQ(ts[0], 1000u);
		// The clock went from 1000 to 3000 at the discarded reservation and then to 9000. The last
		// stamp comes out right only if the 2000 that passed before the discarded event is not
		// lost.
		EXPECT_EQ(ts[2], 9000u) << len;
	}
	EXPECT_EQ(new_warnings(), 0u);
}

TEST_F(RingBuffer, commit_without_a_reservation_stops_the_buffer)
{
	struct ring_buffer *b = make(2, 0);
	ASSERT_EQ(write_seq(b, 8, 0), 0);
	struct rb_event *e = ring_buffer_consume(b, 0, nullptr);
	// The event was committed by write_seq and has been consumed, so no reservation is open to
	// match this commit. One warning follows, and the whole buffer, not just this part, is
	// disabled.
	ring_buffer_unlock_commit(b, e);
	EXPECT_EQ(new_warnings(), 1u);
	EXPECT_EQ(b->disable_count.counter, 1);
	EXPECT_EQ(write_seq(b, 8, 1), -EBUSY);
}

TEST_F(RingBuffer, recording_switches)
{
	struct ring_buffer *b = make(2, 0);
	struct {
		const char *what;
		std::function<void()> off, on;
	} cases[] = {
		{"buffer", [&] { ring_buffer_record_disable(b); }, [&] { ring_buffer_record_enable(b); }},
		{"cpu", [&] { ring_buffer_record_disable_cpu(b, 0); }, [&] { ring_buffer_record_enable_cpu(b, 0); }},
		{"global", [] { tracing_off(); }, [] { tracing_on(); }},
	};
	u32 seq = 0;
	for (const auto &c : cases) {
		EXPECT_TRUE(tracing_is_on());
		c.off();
		// Switched off twice, so that the counted switches need two calls to come back on.
		c.off();
		EXPECT_EQ(ring_buffer_lock_reserve(b, 8), nullptr) << c.what;
		EXPECT_EQ(write_seq(b, 8, seq), -EBUSY) << c.what;
		c.on();
		// Only the buffer and cpu switches are held to nesting here; the global one is left out of
		// this check.
		if (std::string(c.what) != "global")
			EXPECT_EQ(write_seq(b, 8, seq), -EBUSY) << c.what << ": counts nest";
		c.on();
		EXPECT_EQ(write_seq(b, 8, seq++), 0) << c.what;
	}
	// Processors outside the mask: no effect.
	ring_buffer_record_disable_cpu(b, 3);
	ring_buffer_record_disable_cpu(b, -1);
	EXPECT_EQ(write_seq(b, 8, seq++), 0);

	// tracing_on cannot undo this. Later tests can record again because the fixture sets
	// rb_global_state back to 1.
	tracing_off_for_good();
	EXPECT_FALSE(tracing_is_on());
	tracing_on();
	EXPECT_FALSE(tracing_is_on());
	EXPECT_EQ(write_seq(b, 8, seq), -EBUSY);
	// Three writes from the loop and one after it; seq moves on only with those.
	EXPECT_EQ(ring_buffer_entries(b), 4u);
}

TEST_F(RingBuffer, clock_and_time_stamps)
{
	// Not built with make(), which would replace the default clock before it can be checked. It is
	// added to made by hand so that TearDown still frees it.
	struct ring_buffer *b = __ring_buffer_alloc(100, 0, nullptr);
	ASSERT_NE(b, nullptr);
	made.push_back(b);
	EXPECT_NE(b->clock, nullptr);
	ring_buffer_use_clock(b, test_clock);
	now = 777;
	EXPECT_EQ(ring_buffer_time_stamp(b, 0), 777u);
	u64 ts = 123;
	ring_buffer_normalize_time_stamp(b, 0, &ts);
	EXPECT_EQ(ts, 123u);
}

TEST_F(RingBuffer, resize_keeps_the_ring_whole)
{
	struct ring_buffer *b = make(4, 0);
	ASSERT_EQ(write_seq(b, 8, 0), 0);
	// The same page count returns at once, the data untouched.
	EXPECT_EQ(ring_buffer_resize(b, 4 * RB_PAGE_DATA - 5), (int)(4 * RB_PAGE_DATA));
	EXPECT_EQ(ring_buffer_entries_cpu(b, 0), 1u);
	EXPECT_EQ(ring_buffer_resize(nullptr, 1234), 1234);

	// The page count goes from 4 to 9, 2, 4 and 2, so growing and shrinking take turns and each
	// row changes the count. A row that kept it would return early and leave the data in place.
	struct { unsigned long size; u32 pages; } cases[] = {{9 * RB_PAGE_DATA, 9}, {1, 2}, {3 * RB_PAGE_DATA + 1, 4}, {8167, 2}};
	for (const auto &c : cases) {
		ASSERT_EQ(write_seq(b, 8, 1), 0);
		int r = ring_buffer_resize(b, c.size);
		EXPECT_EQ(r, (int)(c.pages * RB_PAGE_DATA)) << c.size;
		EXPECT_EQ(b->page_count, c.pages);
		EXPECT_EQ(ring_pages(b), c.pages);
		// Resizing discards what was recorded.
		EXPECT_EQ(ring_buffer_entries_cpu(b, 0), 0u);
		EXPECT_TRUE(ring_buffer_empty(b));
		// Filling up to the full 19 events a page shows that the writer can reach each page of the
		// new ring.
		EXPECT_EQ(fill_until_refused(b, 200, 0), c.pages * 19) << c.size;
		while (ring_buffer_consume(b, 0, nullptr)) {
		}
	}
	// Growth that cannot allocate leaves the buffer as it was.
	ring_buffer_reset(b);
	ASSERT_EQ(write_seq(b, 8, 5), 0);
	long in_use = (long)fake_pages_live.size();
	// Growing from 2 to 20 pages needs far more than the two allocations let through, so it fails
	// half-way and the pages it did get must be given back.
	fake_page_fail_after = 2;
	EXPECT_EQ(ring_buffer_resize(b, 20 * RB_PAGE_DATA), -ENOMEM);
	fake_page_fail_after = -1;
	EXPECT_EQ((long)fake_pages_live.size(), in_use);
	EXPECT_EQ(b->page_count, 2u);
	EXPECT_EQ(ring_pages(b), 2u);
	EXPECT_EQ(seq_of(ring_buffer_consume(b, 0, nullptr)), 5u);
	EXPECT_EQ(new_warnings(), 0u);
}

// Writers (interrupted by nested ones) and readers keep going between
// resizes of every kind: nothing comes out twice or damaged.
TEST_F(RingBuffer, resize_under_load)
{
	struct ring_buffer *b = make(3, RB_FL_OVERWRITE);
	std::mt19937 rng(11);
	u32 seq = 0;
	std::set<u32> seen;
	for (int round = 0; round < 150; round++) {
		u32 writes = rng() % 200;
		for (u32 i = 0; i < writes; i++) {
			// The outer write's number is fixed before the call, so the nested event gets a later
			// one.
			if (rng() % 5 == 0)
				clock_hook = [&] { write_seq(b, 4 + rng() % 100, seq++); };
			ASSERT_EQ(write_seq(b, 4 + rng() % 600, seq++), 0);
			clock_hook = nullptr;
		}
		u32 reads = rng() % 50;
		for (u32 i = 0; i < reads; i++) {
			struct rb_event *e = ring_buffer_consume(b, 0, nullptr);
			if (!e)
				break;
			u32 s = seq_of(e);
			// insert reports false for a number already seen. Missing numbers are not checked, as
			// overwriting and resizing both discard events.
			EXPECT_TRUE(seen.insert(s).second) << s;
			EXPECT_TRUE(check_payload((unsigned char *)ring_buffer_event_data(e), ring_buffer_event_length(e), s));
		}
		u32 pages = 2 + rng() % 8;
		ASSERT_EQ(ring_buffer_resize(b, (unsigned long)pages * RB_PAGE_DATA), (int)(pages * RB_PAGE_DATA));
		ASSERT_EQ(ring_pages(b), pages);
		// A resize must leave the part's disable count balanced, or the next round's writes would
		// be refused.
		ASSERT_EQ(b->cpu_parts[0]->disable_count.counter, 0);
	}
	EXPECT_EQ(new_warnings(), 0u);
}

TEST_F(RingBuffer, swap_cpu)
{
	struct ring_buffer *a = make(2, 0);
	struct ring_buffer *b = make(2, 0);
	struct ring_buffer *c = make(3, 0);
	// The parts must have the same number of pages, here 2 against 3, and the processor must be in
	// the mask, which 1 and -1 are not.
	EXPECT_EQ(ring_buffer_swap_cpu(a, c, 0), -EINVAL);
	EXPECT_EQ(ring_buffer_swap_cpu(a, b, 1), -EINVAL);
	EXPECT_EQ(ring_buffer_swap_cpu(a, b, -1), -EINVAL);
	// Each switch is turned back on before the next one goes off, so each -EAGAIN has a single
	// cause. Either buffer being disabled is enough.
	ring_buffer_record_disable(b);
	EXPECT_EQ(ring_buffer_swap_cpu(a, b, 0), -EAGAIN);
	ring_buffer_record_enable(b);
	ring_buffer_record_disable_cpu(a, 0);
	EXPECT_EQ(ring_buffer_swap_cpu(a, b, 0), -EAGAIN);
	ring_buffer_record_enable_cpu(a, 0);
	tracing_off();
	EXPECT_EQ(ring_buffer_swap_cpu(a, b, 0), -EAGAIN);
	tracing_on();

	ASSERT_EQ(write_seq(a, 8, 1), 0);
	ASSERT_EQ(write_seq(b, 8, 2), 0);
	struct rb_event *busy = ring_buffer_lock_reserve(a, 8);
	ASSERT_NE(busy, nullptr);
	EXPECT_EQ(ring_buffer_swap_cpu(a, b, 0), -EBUSY);
	// Discarded rather than committed, so that a still holds just event 1 for the checks after the
	// swap.
	ring_buffer_discard_commit(a, busy);

	struct rb_cpu_buffer *pa = part(a), *pb = part(b);
	EXPECT_EQ(ring_buffer_swap_cpu(a, b, 0), 0);
	EXPECT_EQ(part(a), pb);
	EXPECT_EQ(part(b), pa);
	// The part's pointer back to its buffer has to change along with the slot it sits in.
	EXPECT_EQ(pa->buffer, b);
	EXPECT_EQ(pa->disable_count.counter, 0);
	// Events travel with their part: a now returns what was written to b, and the other way round.
	EXPECT_EQ(seq_of(ring_buffer_consume(a, 0, nullptr)), 2u);
	EXPECT_EQ(seq_of(ring_buffer_consume(b, 0, nullptr)), 1u);
	ASSERT_EQ(write_seq(a, 8, 3), 0);
	EXPECT_EQ(seq_of(ring_buffer_consume(a, 0, nullptr)), 3u);
	EXPECT_EQ(new_warnings(), 0u);
}

TEST_F(RingBuffer, data_page_length)
{
	struct rb_data_page page = {};
	EXPECT_EQ(rb_data_page_length(&page), 12u);
	// The commit field is big-endian and leaves out the 12-byte page header, so 4084 gives a full
	// 4096.
	page.commit = cpu_to_be32(4084);
	EXPECT_EQ(rb_data_page_length(&page), 4096u);
}

} // namespace
