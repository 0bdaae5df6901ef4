// The ring buffer tests' fixture: a buffer on a clock the test moves, with
// a hook that runs inside a clock read, which is where an interrupt lands
// in the middle of a writer.
#pragma once
#include "fake_mm.h"
#include "fake_printk.h"
#include "kfmt.h"
#include <orvane/ring_buffer.h>
#include <orvane/byteorder.h>

namespace rbt {

extern u64 now;
extern std::function<void()> clock_hook;
u64 test_clock(void);

// Events carry their sequence number in the first word and a pattern after.
struct record {
	u32 seq;
	u32 len;
};
void fill_payload(unsigned char *p, u32 len, u32 seq);
bool check_payload(const unsigned char *p, u32 len, u32 seq);
int write_seq(struct ring_buffer *b, u32 len, u32 seq);
u32 seq_of(struct rb_event *e);

inline u32 hdr(const struct rb_event *e) { return be32_to_cpu(e->header); }
inline u32 type_of(const struct rb_event *e) { return hdr(e) >> RB_DELTA_BITS; }
inline u32 word1(const struct rb_event *e) { return be32_to_cpu(e->array[0]); }
inline struct rb_cpu_buffer *part(struct ring_buffer *b) { return b->cpu_parts[0]; }
inline u32 write_index(struct rb_page_desc *p) { return (u32)p->fill.counter & RB_INDEX_MASK; }
inline u32 page_commit(const struct rb_data_page *d) { return be32_to_cpu(d->commit); }
// Pages in the ring, walked with the flags stripped.
unsigned ring_pages(struct ring_buffer *b);
// Events of a data page as (type, total size, offset), padding included.
struct page_event {
	u32 type, size, offset;
};
std::vector<page_event> page_events(const struct rb_data_page *d);

class RingBuffer : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;
	struct ring_buffer *make(unsigned pages, unsigned flags);
	std::vector<struct ring_buffer *> made;
	long pages_before = 0;
	unsigned warns_before = 0;
	// Warnings the test did not expect (an inconsistency raises one).
	unsigned new_warnings() const { return host_warn_count - warns_before; }
};

} // namespace rbt
