// Sequential files: reads in any pieces, the overflow retry with a doubled
// buffer, replays for reads and seeks at other offsets, dropped records,
// the printing routines' overflow rules and the list iterators.
#include <gtest/gtest.h>
#include "kernel_time_names.h"
#include <random>
#include <string>
#include <vector>
#include <asm/host-user.h>
#include <orvane/seq_file.h>
#include <orvane/fs.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/list.h>

namespace {

// An iterator over a vector of record texts; records listed in skip are
// dropped by show (it prints them, then returns 1).
struct records {
	std::vector<std::string> texts;
	// May be shorter than texts; a record without an entry is shown.
	std::vector<bool> skip;
	int starts = 0, stops = 0, shows = 0;
	// A negative errno that start returns as an error pointer; 0 means none.
	long start_error = 0;
};

records *rec_of(struct seq_file *m) { return (records *)m->private_data; }

void *rec_start(struct seq_file *m, loff_t *pos)
{
	records *r = rec_of(m);
	// Counted before the error check, so the balance in TearDown also demands a stop after a start
	// that failed.
	r->starts++;
	if (r->start_error)
		return ERR_PTR(r->start_error);
	// The element is the index plus one, because a null pointer means the end: record 0 is passed
	// as 1, and show subtracts it again.
	return *pos < (loff_t)r->texts.size() ? (void *)(uintptr_t)(*pos + 1) : nullptr;
}

void rec_stop(struct seq_file *m, void *) { rec_of(m)->stops++; }

void *rec_next(struct seq_file *m, void *, loff_t *pos)
{
	// The position moves on even past the last record, so a later start at that position finds the
	// end.
	++*pos;
	return *pos < (loff_t)rec_of(m)->texts.size() ? (void *)(uintptr_t)(*pos + 1) : nullptr;
}

int rec_show(struct seq_file *m, void *v)
{
	records *r = rec_of(m);
	size_t i = (uintptr_t)v - 1;
	r->shows++;
	// The text is written even for a record about to be dropped, so the reader has to take it out
	// of the buffer again. An overflow is not reported here; it shows in the full count.
	seq_write(m, r->texts[i].data(), r->texts[i].size());
	return i < r->skip.size() && r->skip[i] ? 1 : 0;
}

const struct seq_iter_ops rec_ops = {rec_start, rec_stop, rec_next, rec_show};

struct SeqFile : ::testing::Test {
	struct file file = {};
	records r;
	char *user = nullptr;
	static constexpr unsigned long user_len = 64 * 1024;

	void SetUp() override
	{
		user = (char *)host_user_map(user_len);
		ASSERT_EQ(seq_open(&file, &rec_ops), 0);
		// The state exists only once seq_open has run, and the iterator needs its records before
		// the first read or seek.
		m()->private_data = &r;
	}
	void TearDown() override
	{
		// Holds for every test of this fixture, including those with overflows, failed starts and
		// replays.
		EXPECT_EQ(r.starts, r.stops) << "every start has its stop";
		seq_release(nullptr, &file);
		host_user_unmap();
	}
	struct seq_file *m() { return (struct seq_file *)file.private_data; }
	// One read of n bytes at the file position; the text, or "!<errno>".
	std::string read(size_t n) { return read_at(n, &file.f_pos); }
	// Passing a position other than the file's own acts like pread: f_pos stays, while the
	// reader's internal position moves.
	std::string read_at(size_t n, loff_t *pos)
	{
		ssize_t got = seq_read(&file, io_buf::user(user), n, pos);
		if (got < 0)
			return "!" + std::to_string(-got);
		return std::string(user, (size_t)got);
	}
	std::string read_all(size_t piece)
	{
		std::string all, s;
		// An error ends the loop just as the end does, and shows up as a text shorter than
		// expected.
		while (!(s = read(piece)).empty() && s[0] != '!')
			all += s;
		return all;
	}
	void fill(int n, size_t len)
	{
		for (int i = 0; i < n; i++) {
			// The length includes the newline, so fill(3, 30) gives three records of exactly 30
			// bytes.
			std::string t(len - 1, (char)('a' + i % 26));
			r.texts.push_back(t + "\n");
		}
	}
	std::string whole()
	{
		std::string all;
		// Builds the expected output by the same rule for dropped records that show uses.
		for (size_t i = 0; i < r.texts.size(); i++)
			if (i >= r.skip.size() || !r.skip[i])
				all += r.texts[i];
		return all;
	}
};

TEST_F(SeqFile, open_clears_the_state_and_positioned_writes)
{
	struct file f = {};
	// A file of its own with a version and a positioned write mode, so that there is something for
	// the open to clear.
	f.f_mode = FM_READ | FM_PREAD | FM_PWRITE;
	f.f_version = 5;
	ASSERT_EQ(seq_open(&f, &rec_ops), 0);
	auto *s = (struct seq_file *)f.private_data;
	EXPECT_EQ(f.f_mode, FM_READ | FM_PREAD);
	EXPECT_EQ(f.f_version, 0u);
	EXPECT_EQ(s->ops, &rec_ops);
	EXPECT_EQ(s->buffer, nullptr);
	seq_release(nullptr, &f);
}

TEST_F(SeqFile, small_reads_take_a_record_in_pieces_without_calling_the_iterator)
{
	fill(3, 30);
	EXPECT_EQ(read(10), r.texts[0].substr(0, 10));
	// The first read left 20 bytes of the record in the buffer; the next two must use them up
	// without another show.
	int shows = r.shows;
	EXPECT_EQ(read(10), r.texts[0].substr(10, 10));
	EXPECT_EQ(read(10), r.texts[0].substr(20, 10));
	EXPECT_EQ(r.shows, shows) << "the rest of the record came from the buffer";
	EXPECT_EQ(read(30), r.texts[1]);
	EXPECT_EQ(read(100), r.texts[2]);
	EXPECT_EQ(read(100), "");
	EXPECT_EQ(file.f_pos, 90);
}

TEST_F(SeqFile, a_read_of_nothing_returns_0_and_keeps_the_first_record)
{
	fill(2, 20);
	EXPECT_EQ(read(0), "");
	// The record was made although nothing was asked for, and must stay in the buffer for the next
	// read.
	EXPECT_EQ(m()->count, 20u);
	EXPECT_EQ(read(100), whole());
}

TEST_F(SeqFile, a_record_larger_than_the_buffer_is_shown_again_into_twice_the_room)
{
	r.texts = {std::string(5000, 'x'), "tail\n"};
	EXPECT_EQ(read(8192), r.texts[0] + r.texts[1]);
	EXPECT_EQ(m()->size, 8192u);
	// The first buffer cannot hold 5000 bytes, so the iterator is stopped, the buffer doubled to
	// 8192 and the record started again. The tail record then fits into the same read.
	EXPECT_EQ(r.starts, 2) << "one start per buffer size";
	EXPECT_EQ(read(10), "");

	// The same over a fresh state, asking for less than the record.
	loff_t pos = 0;
	EXPECT_EQ(read_at(100, &pos), std::string(100, 'x'));
}

TEST_F(SeqFile, reading_in_any_pieces_gives_the_whole_text)
{
	// A fixed seed keeps the record lengths and read sizes the same on every run.
	std::mt19937 rng(15);
	for (int i = 0; i < 300; i++)
		r.texts.push_back(std::string(1 + rng() % 200, (char)('A' + i % 26)) + "\n");
	// 9001 bytes do not fit into 4096 or 8192, which leads to the final size of 16384.
	r.texts[77] = std::string(9000, '#') + "\n"; // two doublings
	std::string expect = whole(), got;
	// The extra 1 leaves room for a read that finds the end, and still stops a reader that returns
	// too much.
	while (got.size() < expect.size() + 1) {
		std::string s = read(1 + rng() % 700);
		ASSERT_NE(s.substr(0, 1), "!") << s << " at " << got.size();
		if (s.empty())
			break;
		got += s;
	}
	EXPECT_EQ(got, expect);
	EXPECT_EQ(m()->size, 16384u);
}

TEST_F(SeqFile, reads_and_seeks_at_other_offsets_replay_from_the_start)
{
	std::mt19937 rng(7);
	for (int i = 0; i < 120; i++)
		r.texts.push_back(std::string(1 + rng() % 90, (char)('a' + i % 26)) + "\n");
	r.texts[50] = std::string(4500, '=') + "\n"; // overflows during a replay
	std::string expect = whole();
	EXPECT_EQ(read_all(4096), expect);
	loff_t zero = 0;
	EXPECT_EQ(read_at(40, &zero), expect.substr(0, 40)) << "pread at 0 after the end";
	for (int i = 0; i < 40; i++) {
		// Offsets reach up to 19 bytes past the end, where an empty result is expected.
		loff_t off = rng() % (expect.size() + 20);
		size_t n = 1 + rng() % 300;
		if (i % 2) {
			ASSERT_EQ(seq_lseek(&file, off, 0), off);
			// The offset is clamped because substr throws when it starts beyond the string.
			EXPECT_EQ(read(n), expect.substr(std::min<size_t>(off, expect.size()), n)) << "seek " << off;
		} else {
			// Reading through a separate position leaves f_pos behind the reader's internal one,
			// so the seek of the next round also has to notice the difference and replay.
			loff_t p = off;
			EXPECT_EQ(read_at(n, &p), expect.substr(std::min<size_t>(off, expect.size()), n)) << "pread " << off;
		}
	}
}

TEST_F(SeqFile, seek_rules)
{
	fill(4, 25);
	EXPECT_EQ(read(30), whole().substr(0, 30));
	// A copy of the whole state, against which the refused seeks are compared.
	struct seq_file before = *m();
	// Seeking from the end is refused, as is a negative target: from position 30, a step of -31
	// would lead to -1.
	EXPECT_EQ(seq_lseek(&file, 0, 2), -EINVAL);
	EXPECT_EQ(seq_lseek(&file, -1, 0), -EINVAL);
	EXPECT_EQ(seq_lseek(&file, -31, 1), -EINVAL);
	EXPECT_EQ(m()->read_position, before.read_position);
	EXPECT_EQ(m()->count, before.count);
	EXPECT_EQ(file.f_pos, 30);

	int starts = r.starts;
	EXPECT_EQ(seq_lseek(&file, 30, 0), 30) << "the current position needs no replay";
	EXPECT_EQ(r.starts, starts);
	// A relative seek counts from f_pos, so 30 + 10 gives 40, inside the second record.
	EXPECT_EQ(seq_lseek(&file, 10, 1), 40);
	EXPECT_EQ(read(20), whole().substr(40, 20));
	EXPECT_EQ(seq_lseek(&file, 500, 0), 500) << "beyond the end is allowed";
	EXPECT_EQ(read(20), "");
}

TEST_F(SeqFile, records_whose_show_returns_positive_are_left_out)
{
	fill(10, 12);
	for (int i = 0; i < 10; i++)
		r.skip.push_back(i % 2 == 1);
	std::string expect = whole();
	// Five of the ten records remain, 12 bytes each.
	EXPECT_EQ(expect.size(), 60u);
	EXPECT_EQ(read_all(7), expect);
	// Offsets count only the bytes that are handed out: 25 is the second byte of the third kept
	// record, texts[4].
	ASSERT_EQ(seq_lseek(&file, 25, 0), 25);
	EXPECT_EQ(read(100), expect.substr(25));
	// With the first two records now dropped, offset 0 must fall on texts[2].
	r.skip[0] = true;
	loff_t p = 0;
	EXPECT_EQ(read_at(12, &p), r.texts[2]) << "a dropped first record";
}

TEST_F(SeqFile, iterator_errors_are_reported_only_when_nothing_was_copied)
{
	fill(2, 10);
	r.start_error = -EIO;
	// EIO is 5, and no byte was copied that could be returned instead.
	EXPECT_EQ(read(5), "!5");
	r.start_error = 0;
	loff_t p = 0;
	EXPECT_EQ(read_at(5, &p), r.texts[0].substr(0, 5));
	r.start_error = -EIO;
	// Five buffered bytes are copied before the iterator is asked for more and fails, so the read
	// returns those bytes and not the error.
	EXPECT_EQ(read_at(20, &p), r.texts[0].substr(5)) << "the buffered rest still comes";
	loff_t q = 3;
	// Offset 3 is not where the reader stands, so it has to replay, and start fails at once.
	EXPECT_EQ(read_at(20, &q), "!5") << "a failed replay";
	// The failed replay must leave the state at the very beginning, not halfway, so that a later
	// read can start over.
	EXPECT_EQ(m()->read_position, 0);
	EXPECT_EQ(m()->index, 0);
}

TEST_F(SeqFile, a_missing_operation_table_fails_the_read)
{
	fill(1, 10);
	m()->ops = nullptr;
	EXPECT_EQ(read(10), "!" + std::to_string(EFAULT));
	// Offset 4 takes the replay path, which has to check for the table separately from a plain
	// read.
	loff_t p = 4;
	EXPECT_EQ(read_at(10, &p), "!" + std::to_string(EFAULT));
	m()->ops = &rec_ops;
}

TEST_F(SeqFile, a_fault_in_the_readers_buffer_reports_what_was_copied)
{
	fill(3, 30);
	// The fault covers the page that holds the start of the reader's buffer, so not one byte can
	// be copied.
	host_user_set_fault((unsigned long)user, HOST_USER_PAGE, 1);
	EXPECT_EQ(read(10), "!" + std::to_string(EFAULT));
	host_user_set_fault((unsigned long)user, HOST_USER_PAGE, 0);
	EXPECT_EQ(read(10), r.texts[0].substr(0, 10));
	// Reading the record in two pieces leaves a non-zero offset into the buffer, which the next
	// record must not inherit.
	EXPECT_EQ(read(20), r.texts[0].substr(10)) << "the first record read out in pieces";
	host_user_set_fault((unsigned long)user, HOST_USER_PAGE, 1);
	EXPECT_EQ(read(30), "!" + std::to_string(EFAULT)) << "the second record made, not handed out";
	host_user_set_fault((unsigned long)user, HOST_USER_PAGE, 0);
	// The second record was already made when its copy failed; it must come out whole, and once.
	EXPECT_EQ(read(100), r.texts[1] + r.texts[2]) << "from the start of the record, not the old offset";
}

int single_show(struct seq_file *m, void *v)
{
	seq_printf(m, "single %s\n", (const char *)m->private_data);
	return 0;
}

TEST(single_open, shows_its_record_once)
{
	char *user = (char *)host_user_map(4096);
	struct file f = {};
	static char data[] = "data";
	ASSERT_EQ(single_open(&f, single_show, data), 0);
	auto *m = (struct seq_file *)f.private_data;
	EXPECT_EQ(m->private_data, data);
	// The word single, a space, data and the newline make 12 bytes.
	EXPECT_EQ(seq_read(&f, io_buf::user(user), 100, &f.f_pos), 12);
	EXPECT_EQ(std::string(user, 12), "single data\n");
	EXPECT_EQ(seq_read(&f, io_buf::user(user), 100, &f.f_pos), 0);
	// A position inside the record replays it and skips 5 bytes, which leaves 7 of the 12.
	loff_t later = 5;
	EXPECT_EQ(seq_read(&f, io_buf::user(user), 100, &later), 7);
	loff_t beyond = 50;
	EXPECT_EQ(seq_read(&f, io_buf::user(user), 100, &beyond), 0);
	EXPECT_EQ(single_release(nullptr, &f), 0);
	host_user_unmap();
}

int single_big_show(struct seq_file *m, void *)
{
	// Prints 1000 lines of 5 bytes, so line n starts at offset 5 * n. The loop ignores overflow,
	// and the record is shown again into a larger buffer.
	for (int i = 0; i < 1000; i++)
		seq_printf(m, "%04d\n", i);
	return 0;
}

// The iterator shares the seq_file's allocation and the buffer comes at
// the first read: seeks, a record bigger than the first buffer and the
// errors behave as with separate records.
TEST(single_open, the_buffer_comes_at_the_first_read_and_seeks_still_replay)
{
	char *user = (char *)host_user_map(8192);
	struct file f = {};
	f.f_mode = FM_PWRITE | FM_PREAD;
	ASSERT_EQ(single_open(&f, single_big_show, nullptr), 0);
	auto *m = (struct seq_file *)f.private_data;
	EXPECT_EQ(m->buffer, nullptr) << "no buffer before a read";
	EXPECT_EQ(f.f_mode & FM_PWRITE, 0u);
	EXPECT_EQ(seq_lseek(&f, 4000, 0), 4000) << "a seek before any read replays into a new buffer";
	EXPECT_EQ(seq_read(&f, io_buf::user(user), 10, &f.f_pos), 10);
	EXPECT_EQ(std::string(user, 10), "0800\n0801\n");
	EXPECT_EQ(seq_lseek(&f, -5, 1), 4005);
	EXPECT_EQ(seq_read(&f, io_buf::user(user), 5, &f.f_pos), 5);
	EXPECT_EQ(std::string(user, 5), "0801\n");
	EXPECT_EQ(seq_lseek(&f, -1, 0), -EINVAL);
	EXPECT_EQ(seq_lseek(&f, 0, 2), -EINVAL);
	EXPECT_EQ(seq_lseek(&f, 0, 0), 0);
	EXPECT_EQ(seq_read(&f, io_buf::user(user), 8192, &f.f_pos), 5000) << "the whole record, 5000 bytes";
	// The last line starts at 999 * 5 = 4995.
	EXPECT_EQ(std::string(user + 4995, 5), "0999\n");
	EXPECT_GE(m->size, 8192u) << "the buffer doubled past the first size";
	EXPECT_EQ(seq_read(&f, io_buf::user(user), 100, &f.f_pos), 0);
	EXPECT_EQ(single_release(nullptr, &f), 0);

	// Opened and closed without a read: nothing but the one record to free.
	struct file g = {};
	ASSERT_EQ(single_open(&g, single_show, (void *)"x"), 0);
	EXPECT_EQ(single_release(nullptr, &g), 0);
	host_user_unmap();
}

TEST(seq_open_private, gives_a_zeroed_private_area)
{
	struct file f = {};
	auto *priv = (char *)__seq_open_private(&f, &rec_ops, 64);
	ASSERT_NE(priv, nullptr);
	for (int i = 0; i < 64; i++)
		ASSERT_EQ(priv[i], 0);
	// The area returned to the caller is the one hung on the state, and seq_release_private takes
	// only the file to give both back.
	EXPECT_EQ(((struct seq_file *)f.private_data)->private_data, priv);
	EXPECT_EQ(seq_release_private(nullptr, &f), 0);
}

// A state over a buffer of the test's own.
struct printing {
	char buf[32];
	struct seq_file m = {};
	// The size given to the state may be smaller than buf but must not exceed its 32 bytes.
	explicit printing(u32 size = 16) { m.buffer = buf; m.size = size; }
	std::string text() const { return std::string(buf, m.count); }
};

TEST(seq_printing, a_text_that_fills_the_tail_exactly_does_not_fit)
{
	printing a;
	// Fifteen characters and the terminator take all 16 bytes; a sixteenth character would make
	// the count equal the size, which is the mark of an overflow.
	EXPECT_EQ(seq_printf(&a.m, "%s", "0123456789abcde"), 0) << "15 of 16 bytes";
	EXPECT_EQ(a.m.count, 15u);
	printing b;
	EXPECT_EQ(seq_printf(&b.m, "%s", "0123456789abcdef"), -1);
	EXPECT_EQ(b.m.count, b.m.size);
	EXPECT_EQ(seq_printf(&b.m, "x"), -1) << "nothing more once marked";

	struct write_case { const char *what; size_t len; int result; u32 count; };
	// The same limit for puts, and an empty write that succeeds without moving the count.
	for (auto c : {write_case{"puts", 15, 0, 15}, write_case{"puts", 16, -1, 16}, write_case{"write", 0, 0, 0}}) {
		printing p;
		std::string s(c.len, 'w');
		int res = std::string(c.what) == "puts" ? seq_puts(&p.m, s.c_str()) : seq_write(&p.m, s.data(), c.len);
		EXPECT_EQ(res, c.result) << c.what << " " << c.len;
		EXPECT_EQ(p.m.count, c.count) << c.what << " " << c.len;
	}

	printing full(2);
	EXPECT_EQ(seq_putc(&full.m, 'a'), 0);
	// Leaves the count equal to the size, the same state as an overflow, although this call itself
	// reports success.
	EXPECT_EQ(seq_putc(&full.m, 'b'), 0) << "a character may fill the last byte";
	EXPECT_EQ(seq_putc(&full.m, 'c'), -1);
	EXPECT_EQ(full.m.count, 2u);
}

TEST(seq_printing, escape_writes_octal_for_the_escape_set)
{
	printing a(32);
	// A space is octal 040 and a backslash octal 134; characters outside the set pass unchanged.
	EXPECT_EQ(seq_escape(&a.m, "a b\\c", " \t\n\\"), 0);
	EXPECT_EQ(a.text(), "a\\040b\\134c");

	// Two characters leave three bytes free, one too few for the escape.
	printing tight(5);
	EXPECT_EQ(seq_escape(&tight.m, "ab cd", " "), -1) << "an escape needs four free bytes";
	EXPECT_EQ(tight.m.count, 5u);
	printing room(6);
	// Here the escape ends exactly at the sixth byte. The remaining c and d are left out with
	// result 0, so the loss shows only in the full count.
	EXPECT_EQ(seq_escape(&room.m, "ab cd", " "), 0);
	EXPECT_EQ(room.text(), "ab\\040");

	printing plain(4);
	EXPECT_EQ(seq_escape(&plain.m, "abcdef", " "), 0) << "plain characters stop at the end";
	EXPECT_EQ(plain.m.count, plain.m.size);
}

TEST(seq_printing, mangle_path_never_overtakes_its_source)
{
	char buf[32];
	// The source lies 10 bytes ahead, which leaves room for the 3 bytes by which the escape
	// lengthens the text.
	strcpy(buf + 10, "x y");
	char *end = mangle_path(buf, buf + 10, " ");
	ASSERT_NE(end, nullptr);
	EXPECT_EQ(std::string(buf, end - buf), "x\\040y");

	// A lead of 2 is too small: after the a, the escape would fill bytes 1 to 4, and the b still
	// to be read is at 4.
	strcpy(buf + 2, "a b");
	EXPECT_EQ(mangle_path(buf, buf + 2, " "), nullptr) << "the escape would overwrite the rest";
	strcpy(buf, "abc");
	end = mangle_path(buf, buf, " ");
	EXPECT_EQ(end, buf + 3) << "in place";
	EXPECT_EQ(mangle_path(buf + 5, buf, " "), nullptr) << "destination beyond the source";
}

TEST(seq_printing, bitmaps_print_as_words_or_ranges)
{
	// 0xf1 has bit 0 and bits 4 to 7 set, hence f1 as a word and 0,4-7 as ranges.
	unsigned long bits[1] = {0xf1};
	printing a(32);
	EXPECT_EQ(seq_bitmap(&a.m, bits, 8), 0);
	EXPECT_EQ(a.text(), "f1");
	printing b(32);
	EXPECT_EQ(seq_bitmap_list(&b.m, bits, 8), 0);
	EXPECT_EQ(b.text(), "0,4-7");
	// A text cut short by the end of the room is an overflow, not a record.
	printing c(3);
	EXPECT_EQ(seq_bitmap_list(&c.m, bits, 8), -1);
	EXPECT_EQ(c.m.count, 3u);
	// With 6 bytes, a complete text of five characters looks the same as a longer one cut to five,
	// so it is refused; one more byte settles it.
	printing d(6);
	EXPECT_EQ(seq_bitmap_list(&d.m, bits, 8), -1) << "five characters reach the last byte";
	printing e(7);
	EXPECT_EQ(seq_bitmap_list(&e.m, bits, 8), 0);
	EXPECT_EQ(e.text(), "0,4-7");
}

struct item {
	struct list_head link;
};

TEST(seq_lists, counted_positions_and_the_header_position)
{
	LIST_HEAD(head);
	item items[3];
	for (auto &it : items)
		list_add_tail(&it.link, &head);
	EXPECT_EQ(seq_list_start(&head, 0), &items[0].link);
	EXPECT_EQ(seq_list_start(&head, 2), &items[2].link);
	EXPECT_EQ(seq_list_start(&head, 3), nullptr);
	// The head itself stands for the header line at position 0, which shifts each element by one.
	EXPECT_EQ(seq_list_start_head(&head, 0), &head);
	EXPECT_EQ(seq_list_start_head(&head, 1), &items[0].link);
	loff_t pos = 1;
	EXPECT_EQ(seq_list_next(&items[1].link, &head, &pos), &items[2].link);
	EXPECT_EQ(pos, 2);
	// The position advances even when no element is left.
	EXPECT_EQ(seq_list_next(&items[2].link, &head, &pos), nullptr);
	EXPECT_EQ(pos, 3);
}

TEST(seq_lists, sorted_positions_are_addresses_and_survive_removal)
{
	LIST_HEAD(head);
	// Array elements lie in ascending order in memory, so adding them in turn gives the sorted
	// list these iterators need.
	item items[4]; // ascending addresses
	for (auto &it : items)
		list_add_tail(&it.link, &head);
	loff_t pos = 0;
	EXPECT_EQ(seq_sorted_list_start(&head, &pos), &items[0].link);
	// The position becomes the element's address and not a count, which lets it keep its meaning
	// when other elements go.
	EXPECT_EQ(pos, (loff_t)(uintptr_t)&items[0].link);
	EXPECT_EQ(seq_sorted_list_next(&items[0].link, &head, &pos), &items[1].link);
	EXPECT_EQ(pos, (loff_t)(uintptr_t)&items[1].link);

	// Item 1 was read out and then removed: the reader resumes at item 2.
	list_del(&items[1].link);
	// One past the removed element's address; the search takes the first element at or above it.
	// The removed element is not read, only its address is used.
	pos = (loff_t)(uintptr_t)&items[1].link + 1;
	EXPECT_EQ(seq_sorted_list_start(&head, &pos), &items[2].link);
	EXPECT_EQ(seq_sorted_list_next(&items[3].link, &head, &pos), nullptr);
	// Even one past the end mark must not wrap round to the start of the list.
	pos += 1;
	EXPECT_EQ(seq_sorted_list_start(&head, &pos), nullptr) << "the end mark is beyond every element";
	// The comparison has to be signed: taken as unsigned, -5 would lie above every address and
	// find nothing.
	pos = -5;
	EXPECT_EQ(seq_sorted_list_start(&head, &pos), &items[0].link) << "a negative position is before all";

	pos = 0;
	EXPECT_EQ(seq_sorted_list_start_head(&head, &pos), &head);
	// Position 1 is past the header but below any element's address, so the first element follows.
	pos += 1;
	EXPECT_EQ(seq_sorted_list_start_head(&head, &pos), &items[0].link) << "after the header line";
}

} // namespace
