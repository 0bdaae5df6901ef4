// The ring buffer tests' fixture.
#include "rb_fixture.h"

namespace rbt {

// Tests set or advance this by hand; SetUp puts it back to 1000, so stamps are exact and
// repeatable.
u64 now;
std::function<void()> clock_hook;

u64 test_clock(void)
{
	if (clock_hook) {
		// Once per arming: the hook itself writes, and reads the clock.
		auto hook = std::move(clock_hook);
		// A moved-from std::function has an unspecified value, so it is emptied by hand. This
		// comes before the call so that the hook can arm clock_hook again.
		clock_hook = nullptr;
		hook();
	}
	return now;
}

void fill_payload(unsigned char *p, u32 len, u32 seq)
{
	for (u32 i = 0; i < len; i++)
		p[i] = (unsigned char)(seq * 7 + i);
	// Overwrites the pattern's first four bytes, so the pattern counts from byte 4 on.
	if (len >= 4)
		std::memcpy(p, &seq, 4);
}

// len is the event's length, the payload rounded up to words: its last
// three bytes may be past what was written.
bool check_payload(const unsigned char *p, u32 len, u32 seq)
{
	// Five bytes written make an event length of 8: only byte 4 is compared, as 5 + 3 < 8 fails.
	for (u32 i = len >= 4 ? 4 : 0; i + 3 < len; i++)
		if (p[i] != (unsigned char)(seq * 7 + i))
			return false;
	return len < 4 || std::memcmp(p, &seq, 4) == 0;
}

int write_seq(struct ring_buffer *b, u32 len, u32 seq)
{
	std::vector<unsigned char> buf(len);
	fill_payload(buf.data(), len, seq);
	return ring_buffer_write(b, len, buf.data());
}

u32 seq_of(struct rb_event *e)
{
	u32 s;
	std::memcpy(&s, ring_buffer_event_data(e), 4);
	return s;
}

unsigned ring_pages(struct ring_buffer *b)
{
	struct list_head *entry = part(b)->ring_entry;
	struct list_head *l = entry;
	unsigned n = 0;
	// The cap ends the walk if the links never lead back to entry.
	do {
		n++;
		l = (struct list_head *)((unsigned long)l->next & ~RB_PAGE_FLAG_MASK);
	} while (l != entry && n < 10000);
	return n;
}

std::vector<page_event> page_events(const struct rb_data_page *d)
{
	std::vector<page_event> out;
	u32 commit = page_commit(d);
	for (u32 off = 0; off < commit;) {
		auto *e = (const struct rb_event *)(d->data + off);
		u32 t = type_of(e), size;
		// Type 0 keeps its length in the first word, which counts itself: 120 there means 124
		// bytes. Type 28 means 4 + 4 * 28 = 116. Padding with a zero delta is a lone word.
		if (t == 0)
			size = 4 + word1(e);
		else if (t <= RB_TYPE_DATA_MAX)
			size = 4 + 4 * t;
		else if (t == RB_TYPE_PADDING)
			size = (hdr(e) & RB_DELTA_MASK) ? 4 + word1(e) : 4;
		else if (t == RB_TYPE_TIME_EXTEND)
			size = 8;
		else
			size = 16;
		out.push_back({t, size, off});
		off += size;
	}
	return out;
}

void RingBuffer::SetUp()
{
	rb_global_state = 1;
	now = 1000;
	clock_hook = nullptr;
	pages_before = (long)fake_pages_live.size();
	warns_before = host_warn_count;
	fake_page_fail_after = -1;
}

void RingBuffer::TearDown()
{
	// A hook may refer to locals of the test body, which are gone by now.
	clock_hook = nullptr;
	fake_page_fail_after = -1;
	for (auto *b : made)
		ring_buffer_free(b);
	EXPECT_EQ((long)fake_pages_live.size(), pages_before) << "pages leaked";
	rb_global_state = 1;
}

struct ring_buffer *RingBuffer::make(unsigned pages, unsigned flags)
{
	struct ring_buffer *b = __ring_buffer_alloc((unsigned long)pages * RB_PAGE_DATA, flags, nullptr);
	if (b) {
		ring_buffer_use_clock(b, test_clock);
		// TearDown frees what is listed here, so a test must not free such a buffer itself.
		made.push_back(b);
	}
	return b;
}

} // namespace rbt
