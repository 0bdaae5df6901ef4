// The sampling side of performance events: records as they land in the
// mapped buffer (layouts, lost-record accounting, nesting), software-event
// periods, throttling, the processor clock's timer, command names and the
// mapped area's faults.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <orvane/perf_event.h>
#include <orvane/cred.h>
#include <orvane/fs.h>
#include <orvane/gfp.h>
#include <orvane/hrtimer.h>
#include <orvane/irq_regs.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/pid.h>
#include <orvane/rcupdate.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <asm/ptrace.h>
#include "../../kernel/perf/sample.h"
#include "fake_perf_arch.h"
#include "fake_printk.h"

namespace {

// The ring arithmetic in map() and records() uses this as the size of one data page, so it must
// equal what get_zeroed_page returns.
constexpr u32 PAGE = 4096;

// A copy of one record taken out of the ring. It stays valid when the ring is written again and is
// contiguous even where the original wrapped. size includes the 8 header bytes, so body holds size
// - 8.
struct record {
	u32 type;
	u16 misc;
	u16 size;
	std::vector<u8> body; // after the header
	// Index in 64-bit words after the header. There is no range check, so callers first make sure
	// how many records there are and how large they are.
	u64 word(size_t i) const
	{
		u64 v;
		memcpy(&v, body.data() + i * 8, 8);
		return v;
	}
	// The same body in 32-bit units: halves 2 and 3 together are word 1, which is how a pid and
	// tid pair is read.
	u32 half(size_t i) const
	{
		u32 v;
		memcpy(&v, body.data() + i * 4, 4);
		return v;
	}
};

// Counts the unthrottle calls of a throttling source.
int unthrottles;
int test_enable(struct perf_event *) { return 0; }
void test_nop(struct perf_event *) {}
void test_unthrottle(struct perf_event *) { unthrottles++; }
// Enabling, disabling and reading do nothing, so the only trace this source leaves is the number
// of unthrottle calls.
const struct perf_pmu_ops throttling_ops = {
	.enable = test_enable,
	.disable = test_nop,
	.start = nullptr,
	.stop = nullptr,
	.read = test_nop,
	.unthrottle = test_unthrottle,
};

// Builds events by hand on the processor's context instead of opening them, so a test can set any
// field and then drive the sampling code directly. Usual order: make_event, map, reports, then
// records to read the ring back. TearDown undoes both make_event and map for every event in the
// list.
struct perf_sample : ::testing::Test {
	// Owns the events: make_event allocates them and TearDown frees them, so tests must leave each
	// one linked on an event list.
	std::vector<struct perf_event *> events;
	struct perf_context *ctx = &perf_cpu_state.ctx;
	// kernel_regs.msr stays 0, which marks kernel mode; user_regs gets the user bit in SetUp.
	// Tests choose a mode by passing one or the other.
	struct trap_frame user_regs {}, kernel_regs {};
	// One file serves all events of a test. The operations on a mapped area find their event
	// through private_data, so an area belongs to the event last passed to map or area_of.
	struct file file {};
	u64 next_id = 1;
	// Only its address is used, as the mapping that faulted pages must point to; it is no real
	// address_space. The alignment keeps the low bits of the pointer clear.
	alignas(8) char mapping_tag[8] = {};

	static void SetUpTestSuite()
	{
		hrtimer_boot_init();
		// As in high-resolution mode: intervals are not rounded to the tick.
		for (auto &base : hrtimer_base_cpu0.clock_base)
			base.resolution = ktime_t{0, 1};
	}

	void SetUp() override
	{
		// Clearing is not enough: a zeroed list head is a pair of null pointers and not an empty
		// list, so the lock and both heads are set up again afterwards.
		memset(ctx, 0, sizeof(*ctx));
		spin_lock_init(&ctx->lock);
		INIT_LIST_HEAD(&ctx->group_list);
		INIT_LIST_HEAD(&ctx->event_list);
		// Marks the context as switched in, which decides whether an inactive event still counts.
		ctx->scheduled = 1;
		user_regs.msr = 0x4000; // problem state
		user_regs.nip = 0x10001000;
		kernel_regs.nip = 0xc0012340;
		// Records with a time show this fixed value, so tests can compare against 5000.
		fake_cpu_clock_ns = 5000;
		unthrottles = 0;
		fake_perf_arch_callchain = nullptr;
	}

	void TearDown() override
	{
		perf_run_pending_work(); // no entry may outlive its event
		// A test may have installed a context that lives on its own stack; both pointers to it
		// must go before anything else looks at them.
		perf_cpu_state.task_ctx = nullptr;
		current->perf_event_ctxp = nullptr;
		for (auto *event : events) {
			list_del(&event->event_entry);
			if (event->buffer)
				unmap(event);
			// Generic software events raised the enabled count for their number in make_event, and
			// that must be undone. The two clocks, with the lowest numbers, did not. The choice
			// goes by config because a test may have replaced ops.
			if (event->attr.config > PERF_COUNT_SW_TASK_CLOCK)
				perf_swevent_put_disable(event);
			free(event);
		}
		// Waits for RCU callbacks queued by the closes above, so that none runs during the next
		// test.
		rcu_barrier();
		// A count left above zero would leak into the tests that follow, so an imbalance is
		// reported in the test that caused it.
		for (auto &n : perf_swevent_enabled)
			EXPECT_EQ(atomic_read(&n), 0);
		memset(ctx, 0, sizeof(*ctx));
	}

	// Returns an event that is already running: on the processor's list, ACTIVE and enabled. A
	// period of 0 makes it count without sampling. It is its own leader and has no buffer until
	// map is called.
	struct perf_event *make_event(u64 config, u64 period, u64 sample_type, u64 flags = 0)
	{
		auto *e = (struct perf_event *)calloc(1, sizeof(struct perf_event));
		for (auto *l : {&e->group_entry, &e->event_entry, &e->members, &e->copies, &e->copy_entry,
				&e->owner_entry})
			INIT_LIST_HEAD(l);
		mutex_init(&e->mmap_mutex, "&event->mmap_mutex");
		mutex_init(&e->child_mutex, "&event->child_mutex");
		init_waitqueue_head(&e->pollers);
		e->leader = e;
		e->attr.type = PERF_TYPE_SOFTWARE;
		e->attr.config = config;
		e->attr.sample_period = period;
		e->attr.sample_type = sample_type;
		e->attr.flags = flags;
		// The clock events are driven by a timer and the other software numbers by reports, so
		// they need different operations.
		e->ops = config <= PERF_COUNT_SW_TASK_CLOCK ? &perf_cpu_clock_ops : &perf_generic_sw_ops;
		if (e->ops == &perf_generic_sw_ops)
			atomic_inc(&perf_swevent_enabled[config]);
		e->state = PERF_EVENT_STATE_ACTIVE;
		e->cpu = -1;
		e->active_cpu = 0;
		e->hw.idx = -1;
		e->context = ctx;
		e->pid_ns = &init_pid_ns;
		e->id = next_id++;
		e->hw.period = e->hw.prev_period = period;
		atomic64_set(&e->hw.period_remaining, (s64)period);
		list_add_tail(&e->event_entry, &ctx->event_list);
		events.push_back(e);
		// Enabling comes last because the clock events arm their timer from hw.period, which
		// therefore has to be set by then.
		e->ops->enable(e);
		return e;
	}

	// A buffer as the event file's mmap makes it: nr data pages.
	void map(struct perf_event *e, int nr, bool writable)
	{
		// The structure ends in an array of page pointers, so its size depends on nr; with nr 0
		// there is a control page and nowhere to put data.
		auto *b = (struct perf_sample_buffer *)kzalloc(sizeof(struct perf_sample_buffer) + nr * sizeof(void *), GFP_KERNEL);
		// A zeroed control page starts with data_head and data_tail both at 0, an empty ring.
		b->user_page = (struct perf_event_mmap_page *)get_zeroed_page(GFP_KERNEL);
		for (int i = 0; i < nr; i++)
			b->data_pages[i] = (void *)get_zeroed_page(GFP_KERNEL);
		b->nr_pages = nr;
		b->writable = writable;
		// -1 means that no writer is inside; perf_output_begin and perf_output_end move it away
		// from that value and back.
		atomic_set(&b->lock, -1);
		// Half the data area but at least one page: 1 page gives max(2048, 4096) = 4096, and 4
		// pages give 8192.
		b->watermark = nr * PAGE / 2 > PAGE ? nr * PAGE / 2 : PAGE;
		b->user = get_uid(&root_user_record);
		// Charges the data pages and the control page by hand. The last close gives back the same
		// number, so the two must stay in step.
		atomic_add(nr + 1, &root_user_record.perf_locked_pages);
		// One mapping exists, so the single close in unmap is the last one and releases the
		// buffer.
		atomic_set(&e->map_count, 1);
		e->buffer = b;
		file.private_data = e;
	}

	struct vm_area_struct area_of(struct perf_event *e)
	{
		struct vm_area_struct vma {};
		file.private_data = e;
		file.f_mapping = (struct address_space *)mapping_tag;
		vma.vm_file = &file;
		return vma;
	}

	// Uses the real close operation, so teardown also goes through the code that frees the buffer
	// and returns the charge.
	void unmap(struct perf_event *e)
	{
		struct vm_area_struct vma = area_of(e);
		perf_mmap_vmops.close(&vma);
	}

	// Every record between the user's tail and the published head.
	std::vector<record> records(struct perf_event *e)
	{
		std::vector<record> out;
		struct perf_sample_buffer *b = e->buffer;
		u32 size = b->nr_pages * PAGE;
		// Positions run on without wrapping and are reduced only here. In a ring of 2 pages,
		// position 9000 becomes 808, which is page 0, offset 808; position 5000 is page 1, offset
		// 904.
		auto byte = [&](u64 pos) { return ((u8 *)b->data_pages[(pos % size) / PAGE])[pos % PAGE]; };
		// The tail is read but not moved, so a second call returns the earlier records again with
		// the new ones behind them. Once more than a ring's worth has been written past the tail,
		// the bytes there are overwritten and this walk cannot be used.
		u64 pos = b->user_page->data_tail, head = b->user_page->data_head;
		while (pos < head) {
			// Header and body are fetched byte by byte because a record may continue at the start
			// of the ring.
			u8 h[8];
			for (int i = 0; i < 8; i++)
				h[i] = byte(pos + i);
			record r;
			memcpy(&r.type, h, 4);
			memcpy(&r.misc, h + 4, 2);
			memcpy(&r.size, h + 6, 2);
			EXPECT_GE(r.size, 8) << "record at " << pos;
			// A size below the header's cannot be right, and a size of 0 would keep the loop on
			// the same position for ever.
			if (r.size < 8)
				break;
			for (u32 i = 8; i < r.size; i++)
				r.body.push_back(byte(pos + i));
			out.push_back(r);
			pos += r.size;
		}
		// The last record must end exactly at the head; anything else means a wrong size or a head
		// published in the middle of a record.
		EXPECT_EQ(pos, head);
		return out;
	}

	static size_t count_type(const std::vector<record> &rs, u32 type)
	{
		size_t n = 0;
		for (auto &r : rs)
			n += r.type == type;
		return n;
	}
};

TEST_F(perf_sample, sample_layout_and_mode)
{
	// Period 1 turns each report into a sample. The size is 8 for the header and 8 each for the
	// address, the pid and tid pair and the time: 32.
	auto *e = make_event(PERF_COUNT_SW_PAGE_FAULTS, 1, PERF_SAMPLE_IP | PERF_SAMPLE_TID | PERF_SAMPLE_TIME);
	map(e, 1, false);
	perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, 0, &user_regs, 0x1234);
	perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, 0, &kernel_regs, 0x1234);
	auto rs = records(e);
	ASSERT_EQ(rs.size(), 2u);
	EXPECT_EQ(rs[0].type, PERF_RECORD_SAMPLE);
	EXPECT_EQ(rs[0].size, 32);
	EXPECT_EQ(rs[0].misc, PERF_RECORD_MISC_USER);
	EXPECT_EQ(rs[0].word(0), 0x10001000u);
	EXPECT_EQ(rs[0].half(2), (u32)task_tgid_nr_ns(current, &init_pid_ns));
	EXPECT_EQ(rs[0].half(3), (u32)__task_pid_nr_ns(current, PIDTYPE_PID, &init_pid_ns));
	EXPECT_EQ(rs[0].word(2), 5000u);
	EXPECT_EQ(rs[1].misc, PERF_RECORD_MISC_KERNEL);
	EXPECT_EQ(rs[1].word(0), 0xc0012340u);
	EXPECT_EQ(atomic64_read(&e->count), 2);
}

TEST_F(perf_sample, excluded_mode_and_recursion_are_not_counted)
{
	// Of the three reports below the first is in an excluded mode and the third has another event
	// number, so only the second counts.
	auto *e = make_event(PERF_COUNT_SW_PAGE_FAULTS, 0, 0, PERF_ATTR_EXCLUDE_USER);
	perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, 0, &user_regs, 0);
	perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, 0, &kernel_regs, 0);
	perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS_MIN, 1, 0, &kernel_regs, 0); // another number
	EXPECT_EQ(atomic64_read(&e->count), 1);
	// A report made while one of the same class is under way is dropped.
	perf_cpu_state.recursion[0] = 1;
	perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, 0, &kernel_regs, 0);
	perf_cpu_state.recursion[0] = 0;
	EXPECT_EQ(atomic64_read(&e->count), 1);
	// Inactive while its context is in (its group is off the hardware):
	// not counting; with the context out it counts.
	e->state = PERF_EVENT_STATE_INACTIVE;
	perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, 0, &kernel_regs, 0);
	EXPECT_EQ(atomic64_read(&e->count), 1);
	ctx->scheduled = 0;
	perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, 0, &kernel_regs, 0);
	EXPECT_EQ(atomic64_read(&e->count), 2);
}

TEST_F(perf_sample, software_event_periods)
{
	struct {
		u64 period;
		int reports;
		u64 nr;
		size_t samples;
	} cases[] = {
		{1, 25, 1, 25},
		{10, 25, 1, 2},
		{10, 1, 35, 3}, // one report over three periods
		{7, 3, 3, 1},
	};
	for (auto &c : cases) {
		auto *e = make_event(PERF_COUNT_SW_PAGE_FAULTS_MAJ, c.period, PERF_SAMPLE_PERIOD);
		map(e, 4, false);
		for (int i = 0; i < c.reports; i++)
			perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS_MAJ, c.nr, 0, &user_regs, 0);
		auto rs = records(e);
		EXPECT_EQ(rs.size(), c.samples) << "period " << c.period;
		for (auto &r : rs)
			EXPECT_EQ(r.word(0), c.period);
		// The count includes the part that filled no period, for example all 25 where only 2
		// samples were written.
		EXPECT_EQ(atomic64_read(&e->count), (s64)(c.reports * c.nr));
		e->state = PERF_EVENT_STATE_OFF; // out of the way of the next case
	}
}

TEST_F(perf_sample, full_writable_buffer_loses_records_and_reports_them)
{
	auto *e = make_event(PERF_COUNT_SW_PAGE_FAULTS, 1, PERF_SAMPLE_IP); // 16-byte samples
	// Writable means that the reader moves the tail, so unread records must not be overwritten.
	// 4096 / 16 gives 256 slots, of which one stays free.
	map(e, 1, true);
	for (int i = 0; i < 258; i++)
		perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, 0, &user_regs, 0);
	// The tail never moved: 255 fit (the ring keeps one slot), 3 are lost.
	auto rs = records(e);
	EXPECT_EQ(rs.size(), 255u);
	EXPECT_EQ(atomic_read(&e->buffer->lost), 3);

	// The reader catches up: the next record is preceded by the count.
	e->buffer->user_page->data_tail = e->buffer->user_page->data_head;
	// One report now yields two records: the loss is written first, so a reader learns of the gap
	// at the place where it occurred.
	perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, 0, &user_regs, 0);
	rs = records(e);
	ASSERT_EQ(rs.size(), 2u);
	EXPECT_EQ(rs[0].type, PERF_RECORD_LOST);
	// Header, event id and number lost: 8 + 8 + 8. Reporting the loss sets the counter back to 0.
	EXPECT_EQ(rs[0].size, 24);
	EXPECT_EQ(rs[0].word(0), e->id);
	EXPECT_EQ(rs[0].word(1), 3u);
	EXPECT_EQ(rs[1].type, PERF_RECORD_SAMPLE);
	EXPECT_EQ(atomic_read(&e->buffer->lost), 0);
}

TEST_F(perf_sample, read_only_mapping_overwrites_and_no_data_pages_lose)
{
	auto *e = make_event(PERF_COUNT_SW_PAGE_FAULTS, 1, PERF_SAMPLE_IP);
	map(e, 1, false);
	for (int i = 0; i < 300; i++)
		perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, 0, &user_regs, 0);
	// 300 x 16 = 4800 is beyond the 4096 bytes of the ring: the head keeps growing while the
	// oldest records are overwritten. The ring is not walked here, since the tail at 0 no longer
	// points at a whole record.
	EXPECT_EQ(e->buffer->user_page->data_head, 300u * 16);
	EXPECT_EQ(atomic_read(&e->buffer->lost), 0);

	auto *bare = make_event(PERF_COUNT_SW_PAGE_FAULTS_MIN, 1, PERF_SAMPLE_IP);
	map(bare, 0, false);
	// One report of 2 with period 1 makes two samples, and with no data page both are lost and the
	// head does not move.
	perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS_MIN, 2, 0, &user_regs, 0);
	EXPECT_EQ(atomic_read(&bare->buffer->lost), 2); // one per record
	EXPECT_EQ(bare->buffer->user_page->data_head, 0u);
}

TEST_F(perf_sample, record_larger_than_the_ring_is_lost)
{
	struct perf_callchain_entry chain {};
	chain.nr = PERF_MAX_STACK_DEPTH; // 8 + 16 + 255 * 8 bytes: fits one page
	// Points at a local variable; SetUp of the next test clears the pointer.
	fake_perf_arch_callchain = &chain;
	auto *e = make_event(PERF_COUNT_SW_PAGE_FAULTS, 1, PERF_SAMPLE_IP | PERF_SAMPLE_CALLCHAIN);
	map(e, 1, false);
	perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, 0, &user_regs, 0);
	auto rs = records(e);
	ASSERT_EQ(rs.size(), 1u);
	EXPECT_EQ(rs[0].size, 8 + 8 + 8 + 255 * 8);
	EXPECT_EQ(rs[0].word(1), 255u);
	// Two such samples and a lost record cannot share 4096 bytes with the
	// reader's tail at 0 in a writable mapping.
	e->buffer->writable = 1;
	// The sample before it takes 2064 bytes and the tail is still 0, so another would need 4128 of
	// the 4096 bytes.
	perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, 0, &user_regs, 0);
	EXPECT_EQ(atomic_read(&e->buffer->lost), 1);
	// In a mapping of one page a record of more than a page never fits.
	struct perf_output_handle h;
	EXPECT_EQ(perf_output_begin(&h, e, PAGE + 8, 0, 0), -ENOSPC);
	EXPECT_EQ(atomic_read(&e->buffer->lost), 2);
}

// Only the outermost writer may publish the head. Were the inner one to do it, a reader would take
// the unfinished outer record for complete.
TEST_F(perf_sample, nested_writers_publish_the_head_once)
{
	// Period 0 keeps the event from writing samples of its own; the two records are written by
	// hand through output handles.
	auto *e = make_event(PERF_COUNT_SW_PAGE_FAULTS, 0, 0);
	map(e, 1, false);
	struct perf_sample_buffer *b = e->buffer;
	struct perf_event_header hdr = {PERF_RECORD_SAMPLE, 0, 16};
	u64 payload = 0x1122334455667788ull;
	struct perf_output_handle outer, inner;
	// Reserves bytes 0 to 15 and takes the lock. The inner record then gets bytes 16 to 31
	// although the first 16 are not yet filled.
	ASSERT_EQ(perf_output_begin(&outer, e, 16, 0, 0), 0);
	EXPECT_EQ(atomic_read(&b->lock), 0);
	perf_output_copy(&outer, &hdr, sizeof(hdr));
	// An interrupt writes while the outer record is half done.
	ASSERT_EQ(perf_output_begin(&inner, e, 16, 1, 0), 0);
	// The outer writer holds the lock, so ending the inner one leaves publishing to it.
	EXPECT_FALSE(inner.locked);
	perf_output_copy(&inner, &hdr, sizeof(hdr));
	perf_output_copy(&inner, &payload, sizeof(payload));
	perf_output_end(&inner);
	EXPECT_EQ(b->user_page->data_head, 0u); // the outer record is not complete
	perf_output_copy(&outer, &payload, sizeof(payload));
	perf_output_end(&outer);
	// Ending the outer record publishes both at once: 2 x 16 = 32.
	EXPECT_EQ(b->user_page->data_head, 32u);
	EXPECT_EQ(atomic_read(&b->lock), -1);
	auto rs = records(e);
	ASSERT_EQ(rs.size(), 2u);
	EXPECT_EQ(rs[1].word(0), payload);
}

TEST_F(perf_sample, throttle_and_next_tick_unthrottles)
{
	auto *e = make_event(PERF_COUNT_SW_PAGE_FAULTS, 1, PERF_SAMPLE_IP);
	// Replaced after make_event has enabled the event as a generic one; TearDown still lowers the
	// right count, since it goes by config.
	e->ops = &throttling_ops;
	map(e, 4, false);
	struct perf_sample_data data = {0, 1, nullptr};
	int stops = 0;
	// Calls the overflow handler directly, once per overflow. A result of 1 asks the source to
	// stop; the test carries on to see that a further call asks again.
	for (int i = 0; i < 102; i++)
		stops += perf_handle_overflow(e, 1, &data, &user_regs);
	EXPECT_EQ(stops, 2); // the 101st and the one after
	EXPECT_EQ(e->hw.tick_overflows, PERF_HW_THROTTLED);
	auto rs = records(e);
	EXPECT_EQ(count_type(rs, PERF_RECORD_THROTTLE), 1u);
	EXPECT_EQ(count_type(rs, PERF_RECORD_SAMPLE), 102u);
	// Records 0 to 99 are samples. The 101st overflow writes the throttle record first and its own
	// sample after it, so the throttle record has index 100.
	auto *throttle = &rs[100];
	EXPECT_EQ(throttle->type, PERF_RECORD_THROTTLE);
	EXPECT_EQ(throttle->size, 32);
	EXPECT_EQ(throttle->word(0), 5000u);
	EXPECT_EQ(throttle->word(1), e->id);
	EXPECT_EQ(throttle->word(2), e->id);

	// Stands in for the timer tick: it clears the throttled mark, calls the source's unthrottle
	// operation and starts a new allowance.
	perf_ctx_adjust_freq(ctx);
	EXPECT_EQ(unthrottles, 1);
	EXPECT_EQ(e->hw.tick_overflows, 0u);
	EXPECT_EQ(perf_handle_overflow(e, 1, &data, &user_regs), 0);
	rs = records(e);
	// 102 samples and one throttle record fill indices 0 to 102, so the next record has index 103.
	EXPECT_EQ(rs[103].type, PERF_RECORD_UNTHROTTLE);
	perf_ctx_adjust_freq(ctx); // a tick that was not throttled
	EXPECT_EQ(unthrottles, 1);
	EXPECT_EQ(count_type(records(e), PERF_RECORD_UNTHROTTLE), 1u);
}

TEST_F(perf_sample, software_report_over_many_periods_throttles)
{
	auto *e = make_event(PERF_COUNT_SW_PAGE_FAULTS, 1, PERF_SAMPLE_IP);
	map(e, 4, false);
	// One report worth 150 periods: sampling ends at the 101st and the other 49 are dropped.
	// Reports of a single period are not cut off in this way; the full-buffer test above makes 258
	// of them and each ends up as sampled or lost.
	perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 150, 0, &user_regs, 0);
	auto rs = records(e);
	EXPECT_EQ(count_type(rs, PERF_RECORD_SAMPLE), 101u);
	EXPECT_EQ(count_type(rs, PERF_RECORD_THROTTLE), 1u);
	// Throttled: counted, not sampled, until the tick.
	perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, 0, &user_regs, 0);
	EXPECT_EQ(count_type(records(e), PERF_RECORD_SAMPLE), 101u);
	// Throttling affects samples only: 150 and 1 are both counted.
	EXPECT_EQ(atomic64_read(&e->count), 151);
	perf_ctx_adjust_freq(ctx);
	perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, 0, &user_regs, 0);
	rs = records(e);
	EXPECT_EQ(count_type(rs, PERF_RECORD_UNTHROTTLE), 1u);
	EXPECT_EQ(count_type(rs, PERF_RECORD_SAMPLE), 102u);
}

TEST_F(perf_sample, overflow_budget_disables_through_pending_work)
{
	auto *e = make_event(PERF_COUNT_SW_PAGE_FAULTS, 1, PERF_SAMPLE_IP);
	map(e, 1, false);
	// Two overflows are allowed. The first brings the budget to 1 and goes on as usual; the second
	// brings it to 0, returns 1 to stop the source and asks for the event to be disabled.
	atomic_set(&e->overflow_budget, 2);
	struct perf_sample_data data = {0, 1, nullptr};
	EXPECT_EQ(perf_handle_overflow(e, 1, &data, &user_regs), 0);
	EXPECT_EQ(e->pending_kill, 0x20001);
	EXPECT_EQ(perf_handle_overflow(e, 1, &data, &user_regs), 1);
	EXPECT_EQ(e->pending_kill, 0x20006);
	EXPECT_EQ(e->pending_disable, 1);
	// The disable is put off: the event is queued as pending work and the flag tells that work
	// what to do. It has to be cleared here, as TearDown runs the queue.
	EXPECT_NE(e->pending.next, nullptr);
	e->pending_disable = 0; // the core's disable is not under test here
}

TEST_F(perf_sample, frequency_mode_steps_the_period)
{
	auto *e = make_event(PERF_COUNT_SW_PAGE_FAULTS, 1000, 0, PERF_ATTR_FREQ); // 1000 per second
	e->hw.period = 1;
	// 1000000 events in a 1 ms tick at 1000 Hz wants a period of 10^6:
	// each step goes an eighth of the way.
	perf_adjust_period(e, 1000000, 1000000);
	// The wanted period is 10^6, so the distance from 1 is 999999 and the step, rounded up, is
	// 1000006 / 8 = 125000. The new period is 125001.
	EXPECT_EQ(e->hw.period, 1u + (999999 + 7) / 8);
	for (int i = 0; i < 200; i++)
		perf_adjust_period(e, 1000000, 1000000);
	// Each step leaves about 7/8 of the distance, so 200 of them are ample; the tolerance allows
	// for the rounding of the last steps.
	EXPECT_NEAR((double)e->hw.period, 1e6, 8);
	// Operands too wide for one product still give the quotient: 2^50
	// events in 2^40 ns at 1000 Hz want 1.024e9.
	e->hw.period = 1000000;
	// 2^50 x 10^9 is about 2^80 and does not fit 64 bits. The result therefore loses some low
	// bits, which the wider tolerance permits.
	perf_adjust_period(e, 1ull << 40, 1ull << 50);
	EXPECT_NEAR((double)e->hw.period, 1e6 + (1.024e9 - 1e6) / 8, 1e4);
	// A period far below what is left of the old one restarts the count.
	e->hw.period = 10;
	atomic64_set(&e->hw.period_remaining, 1000);
	// 10 events in 1 ms at 1000 Hz want a period of 10, so the period itself stays. The 1000
	// events still outstanding belong to a much longer one and would delay the next sample a
	// hundredfold.
	perf_adjust_period(e, 1000000, 10);
	EXPECT_EQ(e->hw.period, 10u);
	EXPECT_EQ(atomic64_read(&e->hw.period_remaining), -10); // restarted: one period to go
}

TEST_F(perf_sample, processor_clock_timer_has_a_floor)
{
	struct {
		u64 period;
		s64 first;
	} cases[] = {{1000, 10000}, {1, 10000}, {50000, 50000}};
	// Periods below 10000 ns are raised to it, so 1000 and 1 both give 10000 while 50000 is kept.
	for (auto &c : cases) {
		auto *e = make_event(PERF_COUNT_SW_CPU_CLOCK, c.period, PERF_SAMPLE_PERIOD);
		map(e, 1, false);
		EXPECT_EQ(ktime_to_ns(e->hw.timer.expires), c.first) << c.period;
		// Expired at 0: re-armed one period on, never less than 10 us.
		e->hw.timer.expires = ns_to_ktime(0);
		e->hw.timer.softexpires = ns_to_ktime(0);
		struct trap_frame *saved = __irq_regs;
		// The timer function takes the interrupted registers from here. With kernel_regs in place
		// the sample must be marked as taken in kernel mode.
		__irq_regs = &kernel_regs;
		EXPECT_EQ(e->hw.timer.function(&e->hw.timer), HRTIMER_RESTART);
		__irq_regs = saved;
		EXPECT_EQ(ktime_to_ns(e->hw.timer.expires), c.first) << c.period;
		auto rs = records(e);
		ASSERT_EQ(rs.size(), 1u);
		EXPECT_EQ(rs[0].misc, PERF_RECORD_MISC_KERNEL);
		fake_cpu_clock_ns += 700;
		// Stopping cancels the timer and adds the time since enabling to the count, here the 700
		// ns by which the clock was moved on.
		e->ops->disable(e);
		EXPECT_FALSE(hrtimer_active(&e->hw.timer));
		EXPECT_EQ(atomic64_read(&e->count), 700);
		fake_cpu_clock_ns -= 700;
	}
}

// A record is 16 bytes of header, pid and tid followed by the name with its NUL, padded to a
// multiple of 8. "seven_c" needs 7 + 1 = 8 bytes and "eight_ch" needs 9, hence 16.
TEST_F(perf_sample, command_names_are_cut_and_padded)
{
	struct {
		const char *comm;
		const char *sent;
		u16 size;
	} cases[] = {
		{"sh", "sh", 16 + 8},
		{"seven_c", "seven_c", 16 + 8},
		{"eight_ch", "eight_ch", 16 + 16},
		{"fifteen_chars_x", "fifteen_chars_x", 16 + 16},
		{"sixteen_chars_xy", "sixteen_chars_x", 16 + 16}, // a full array, no NUL
	};
	auto *e = make_event(PERF_COUNT_SW_PAGE_FAULTS, 0, 0, PERF_ATTR_COMM);
	// Did not ask for command names, so its buffer must stay empty though it sits in the same
	// context.
	auto *deaf = make_event(PERF_COUNT_SW_PAGE_FAULTS, 0, 0);
	map(e, 1, false);
	map(deaf, 1, false);
	char saved[16];
	memcpy(saved, current->comm, 16);
	// Events made by hand do not raise this global count of interested events, and the records are
	// written only while it is above zero.
	atomic_inc(&nr_perf_comm_events);
	for (auto &c : cases) {
		// Copies the NUL too where it fits. The 16-character name needs 17 bytes and is cut to 16,
		// so the task's array is left without an end mark.
		memcpy(current->comm, c.comm, min<size_t>(16, strlen(c.comm) + 1));
		perf_record_comm(current);
	}
	atomic_dec(&nr_perf_comm_events);
	memcpy(current->comm, saved, 16);
	auto rs = records(e);
	ASSERT_EQ(rs.size(), std::size(cases));
	for (size_t i = 0; i < rs.size(); i++) {
		EXPECT_EQ(rs[i].type, PERF_RECORD_COMM);
		EXPECT_EQ(rs[i].size, cases[i].size) << cases[i].comm;
		// Skips pid and tid. What is left after them is the padded name: size less the header and
		// those 8 bytes.
		std::string name((const char *)rs[i].body.data() + 8, rs[i].size - 16);
		EXPECT_EQ(std::string(name.c_str()), cases[i].sent);
		// From the end of the name onwards nothing but zeros may follow, or stale bytes would
		// reach the reader.
		EXPECT_EQ(name.find_first_not_of('\0', strlen(cases[i].sent)), std::string::npos) << cases[i].comm;
	}
	EXPECT_TRUE(records(deaf).empty());
}

TEST_F(perf_sample, command_name_arms_enable_on_exec_events)
{
	// Both contexts are on the stack, so the events must be moved off them and the task's pointer
	// to them cleared before their memory is gone.
	struct perf_context task_ctx, parent;
	perf_context_init(&task_ctx, current);
	perf_context_init(&parent, nullptr);
	// Brings the parent's count to 2. The unclone takes it down to 1, so the count does not reach
	// zero and nothing tries to free a stack variable.
	atomic_inc(&parent.refs); // the clone link's reference, dropped by the unclone
	task_ctx.clone_of = &parent;
	auto *armed = make_event(PERF_COUNT_SW_PAGE_FAULTS, 0, 0, PERF_ATTR_DISABLED | PERF_ATTR_ENABLE_ON_EXEC);
	auto *off = make_event(PERF_COUNT_SW_PAGE_FAULTS_MIN, 0, 0, PERF_ATTR_DISABLED);
	// make_event put the events on the processor's context and made them ACTIVE. Here they are
	// moved to the task's context and switched off, as a freshly opened disabled event would be.
	for (auto *e : {armed, off}) {
		list_del(&e->event_entry);
		list_add_tail(&e->event_entry, &task_ctx.event_list);
		list_add_tail(&e->group_entry, &task_ctx.group_list);
		e->context = &task_ctx;
		e->state = PERF_EVENT_STATE_OFF;
		task_ctx.event_total++;
	}
	current->perf_event_ctxp = &task_ctx;
	perf_record_comm(current);
	// The flag works once: it is cleared when it takes effect, which is why the second call below
	// changes nothing.
	EXPECT_EQ(armed->attr.flags & PERF_ATTR_ENABLE_ON_EXEC, 0u);
	EXPECT_EQ(armed->state, PERF_EVENT_STATE_ACTIVE); // enabled and scheduled in again
	EXPECT_EQ(off->state, PERF_EVENT_STATE_OFF);
	// Enabling an event makes the context differ from the one it was cloned from, so the link
	// between them has to be cut.
	EXPECT_EQ(task_ctx.clone_of, nullptr);
	EXPECT_EQ(atomic_read(&parent.refs), 1);
	EXPECT_EQ(perf_cpu_state.task_ctx, &task_ctx);
	// The next exec finds nothing armed: the event stays as it is.
	armed->state = PERF_EVENT_STATE_OFF;
	perf_record_comm(current);
	EXPECT_EQ(armed->state, PERF_EVENT_STATE_OFF);
	// Puts the events back where TearDown expects them; otherwise their list links would lead into
	// the two local contexts.
	for (auto *e : {armed, off}) {
		list_del_init(&e->group_entry);
		list_del(&e->event_entry);
		list_add_tail(&e->event_entry, &ctx->event_list);
	}
}

TEST_F(perf_sample, watch_event_takes_the_attribute_address)
{
	auto *e = make_event(PERF_COUNT_SW_PAGE_FAULTS, 1, PERF_SAMPLE_ADDR);
	// For a watch event this attribute word holds the watched address, and the sample reports it
	// from there instead of taking an address from the caller.
	e->attr.reserved_56 = 0xdead0000;
	map(e, 1, false);
	perf_count_watch_event(e, &user_regs);
	e->attr.flags |= PERF_ATTR_EXCLUDE_USER;
	// The same hit in a mode that is now excluded must neither be sampled nor counted, so one
	// record and a count of 1 remain.
	perf_count_watch_event(e, &user_regs);
	auto rs = records(e);
	ASSERT_EQ(rs.size(), 1u);
	EXPECT_EQ(rs[0].word(0), 0xdead0000u);
	EXPECT_EQ(atomic64_read(&e->count), 1);
}

TEST_F(perf_sample, fork_exit_and_mmap_records)
{
	auto *e = make_event(PERF_COUNT_SW_PAGE_FAULTS, 0, 0, PERF_ATTR_TASK | PERF_ATTR_MMAP);
	map(e, 1, false);
	// These global counts gate the record functions and are raised by hand here. The last
	// perf_note_fork shows the gate: the event still asks for task records, but with the count at
	// 0 nothing is written.
	atomic_inc(&nr_perf_task_events);
	atomic_inc(&nr_perf_mmap_events);
	perf_note_fork(current);
	perf_record_task_exit(current, nullptr);
	struct mm_struct mm {};
	struct vm_area_struct anon {};
	anon.vm_mm = &mm;
	anon.vm_start = 0x30000000;
	anon.vm_end = 0x30003000;
	anon.vm_pgoff = 2;
	perf_record_mmap(&anon);
	atomic_dec(&nr_perf_task_events);
	atomic_dec(&nr_perf_mmap_events);
	perf_note_fork(current); // nobody asks any more
	auto rs = records(e);
	ASSERT_EQ(rs.size(), 3u);
	EXPECT_EQ(rs[0].type, PERF_RECORD_FORK);
	EXPECT_EQ(rs[0].size, 32);
	EXPECT_EQ(rs[0].word(2), 5000u);
	EXPECT_EQ(rs[1].type, PERF_RECORD_EXIT);
	EXPECT_EQ(rs[2].type, PERF_RECORD_MMAP);
	// 40 bytes of header, pid and tid, start, length and offset, then "//anon" with its NUL, 7
	// bytes padded to 8.
	EXPECT_EQ(rs[2].size, 40 + 8);
	EXPECT_EQ(rs[2].word(1), 0x30000000u);
	EXPECT_EQ(rs[2].word(2), 0x3000u);
	EXPECT_EQ(rs[2].word(3), 2u * 4096);
	EXPECT_STREQ((const char *)rs[2].body.data() + 32, "//anon");
}

// Asks for every sample field at once, which fixes their order in the record. The group of read
// values and the call chain come after the period, not where their place in the flag list would
// suggest.
TEST_F(perf_sample, read_values_and_sample_field_order)
{
	auto *e = make_event(PERF_COUNT_SW_PAGE_FAULTS, 1,
			     PERF_SAMPLE_IP | PERF_SAMPLE_TID | PERF_SAMPLE_TIME | PERF_SAMPLE_ADDR | PERF_SAMPLE_READ |
				     PERF_SAMPLE_CALLCHAIN | PERF_SAMPLE_ID | PERF_SAMPLE_CPU | PERF_SAMPLE_PERIOD |
				     PERF_SAMPLE_STREAM_ID | PERF_SAMPLE_RAW);
	e->attr.read_format = PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING | PERF_FORMAT_ID;
	// Time reported is the event's own plus what its inherited copies left behind: 300 + 30 = 330
	// enabled and 200 + 20 = 220 running.
	e->enabled_ns = 300;
	e->running_ns = 200;
	atomic64_set(&e->copies_enabled_ns, 30);
	atomic64_set(&e->copies_running_ns, 20);
	struct perf_callchain_entry chain {};
	chain.nr = 2;
	chain.ip[0] = PERF_CONTEXT_USER;
	chain.ip[1] = 0x10001000;
	fake_perf_arch_callchain = &chain;
	map(e, 1, false);
	// The report is counted before the sample is written, so the record shows 41.
	atomic64_set(&e->count, 40);
	perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, 0, &user_regs, 0xabcd);
	auto rs = records(e);
	ASSERT_EQ(rs.size(), 1u);
	const u64 want[] = {
		0x10001000,                                   // ip
		0,                                            // pid, tid (checked below)
		5000,                                         // time
		0xabcd,                                       // addr
		e->id,                                        // id
		e->id,                                        // stream id
		0,                                            // cpu and reserved
		1,                                            // period
		41, 330, 220, e->id,                          // read: count, enabled, running, id
		2, PERF_CONTEXT_USER, 0x10001000,             // call chain
	};
	// 8 of header, 15 words from the table and 8 for the empty raw part: 136 bytes.
	ASSERT_EQ(rs[0].size, 8 + sizeof(want) + 8);
	for (size_t i = 0; i < std::size(want); i++) {
		if (i == 1)
			continue;
		EXPECT_EQ(rs[0].word(i), want[i]) << "word " << i;
	}
	EXPECT_EQ(rs[0].half(30), 4u); // no raw data: a size of 4 and a zero
	EXPECT_EQ(rs[0].half(31), 0u);

	// A read record as an inherited copy's exit sends it, with the source's id.
	auto *src = make_event(PERF_COUNT_SW_PAGE_FAULTS_MIN, 0, 0);
	map(src, 1, false);
	// Makes e a copy of src. The record then goes to the buffer of src and names its id, while the
	// values are those of the copy.
	e->inherited_from = src;
	perf_record_read_at_exit(e, current);
	e->inherited_from = nullptr;
	rs = records(src);
	ASSERT_EQ(rs.size(), 1u);
	EXPECT_EQ(rs[0].type, PERF_RECORD_READ);
	EXPECT_EQ(rs[0].size, 16 + 32);
	EXPECT_EQ(rs[0].word(1), 41u);
	EXPECT_EQ(rs[0].word(2), 330u);
	EXPECT_EQ(rs[0].word(4), src->id);
}

TEST_F(perf_sample, group_read_values)
{
	auto *leader = make_event(PERF_COUNT_SW_PAGE_FAULTS, 1, PERF_SAMPLE_READ);
	auto *member = make_event(PERF_COUNT_SW_PAGE_FAULTS_MIN, 0, 0);
	// Joins the two by hand. All three parts are needed: the leader pointer, the list entry and
	// the number of members.
	member->leader = leader;
	list_add_tail(&member->group_entry, &leader->members);
	leader->member_count = 1;
	leader->attr.read_format = PERF_FORMAT_GROUP | PERF_FORMAT_ID | PERF_FORMAT_TOTAL_TIME_RUNNING;
	leader->running_ns = 77;
	atomic64_set(&member->count, 9);
	map(leader, 1, false);
	perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, 0, &user_regs, 0);
	auto rs = records(leader);
	ASSERT_EQ(rs.size(), 1u);
	// Number of events (one member and the leader), the leader's time running, then count and id
	// of each, leader first. The leader's count is 1 because its own report is already included.
	const u64 want[] = {2, 77, 1, leader->id, 9, member->id};
	ASSERT_EQ(rs[0].size, 8 + sizeof(want));
	for (size_t i = 0; i < std::size(want); i++)
		EXPECT_EQ(rs[0].word(i), want[i]) << "word " << i;
	// Taken off before TearDown, which frees the events one by one and would otherwise leave the
	// leader's list leading to freed memory.
	list_del_init(&member->group_entry);
}

TEST_F(perf_sample, wakeup_count_and_watermark)
{
	auto *e = make_event(PERF_COUNT_SW_PAGE_FAULTS, 1, PERF_SAMPLE_IP);
	// The first two samples wake nobody. The third sets the poll state and starts the count again
	// at 0. Its 48 bytes are far below the watermark of 8192, so it is the number of events that
	// wakes the reader.
	e->attr.wakeup_events = 3;
	map(e, 4, false);
	for (int i = 0; i < 2; i++)
		perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, 0, &user_regs, 0);
	EXPECT_EQ(atomic_read(&e->buffer->poll), 0);
	perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, 0, &user_regs, 0);
	EXPECT_EQ(atomic_read(&e->buffer->poll), 0x20001);
	EXPECT_EQ(atomic_read(&e->buffer->events), 0);
}

TEST_F(perf_sample, control_page_refresh)
{
	auto *e = make_event(PERF_COUNT_SW_PAGE_FAULTS, 0, 0);
	map(e, 1, false);
	atomic64_set(&e->count, 123);
	e->enabled_ns = 10;
	atomic64_set(&e->copies_enabled_ns, 5);
	perf_mmap_page_refresh(e);
	struct perf_event_mmap_page *up = e->buffer->user_page;
	// Each refresh raises the word by 2, once before and once after the update. A reader that sees
	// it change knows its values are mixed and reads again.
	EXPECT_EQ(up->lock, 2u);
	EXPECT_EQ(up->index, 0u); // a software event has no counter to read
	EXPECT_EQ(up->offset, 123);
	// 10 of its own and 5 from inherited copies.
	EXPECT_EQ(up->time_enabled, 15u);
	// A hardware event on counter 2 shows it as 3, offset against the raw value.
	e->attr.type = PERF_TYPE_HARDWARE;
	e->hw.idx = 2;
	atomic64_set(&e->hw.prev_count, 100);
	perf_mmap_page_refresh(e);
	EXPECT_EQ(up->lock, 4u);
	// Counters are shown one higher, so that 0 can mean none. The offset is 123 - 100 = 23: the
	// reader adds the raw counter value to it and gets the current count.
	EXPECT_EQ(up->index, 3u);
	EXPECT_EQ(up->offset, 23);
	e->attr.type = PERF_TYPE_SOFTWARE;
}

// Page 0 of the area is the control page and data page i is at offset i + 1, so 2 data pages give
// the valid offsets 0 to 2. Writing is permitted on the control page alone, where the reader
// stores its tail, even in a writable mapping.
TEST_F(perf_sample, mapped_area_faults)
{
	auto *e = make_event(PERF_COUNT_SW_PAGE_FAULTS, 0, 0);
	map(e, 2, true);
	struct vm_area_struct vma = area_of(e);
	struct {
		u32 pgoff;
		u32 flags;
		unsigned want;
	} cases[] = {
		{0, 0, 0}, {0, FREQ_WRITE, 0}, {1, 0, 0}, {2, 0, 0},
		{3, 0, FAULT_SIGBUS}, // page n + 1
		{1, FREQ_WRITE, FAULT_SIGBUS}, {100, 0, FAULT_SIGBUS},
	};
	for (auto &c : cases) {
		struct fault_request req {};
		req.pgoff = c.pgoff;
		req.flags = c.flags;
		EXPECT_EQ(perf_mmap_vmops.fault(&vma, &req), c.want) << c.pgoff << "/" << c.flags;
		if (c.want)
			continue;
		void *want = c.pgoff ? e->buffer->data_pages[c.pgoff - 1] : (void *)e->buffer->user_page;
		EXPECT_EQ(req.page, virt_to_page(want));
		// The fault also labels the page with its offset and the file's mapping, which the memory
		// code needs for a page handed out by a driver.
		EXPECT_EQ(req.page->index, c.pgoff);
		EXPECT_EQ(req.page->mapping, file.f_mapping);
	}
	struct fault_request req {};
	EXPECT_EQ(perf_mmap_vmops.page_mkwrite(&vma, &req), 0u);
	// A data page first mapped for reading must be refused when a write follows, or the check in
	// the fault operation could be got round.
	req.pgoff = 1;
	EXPECT_EQ(perf_mmap_vmops.page_mkwrite(&vma, &req), FAULT_SIGBUS);
}

TEST_F(perf_sample, last_close_gives_the_pages_back)
{
	auto *e = make_event(PERF_COUNT_SW_PAGE_FAULTS, 0, 0);
	int before = atomic_read(&root_user_record.perf_locked_pages);
	map(e, 2, false);
	// One of the three pages is taken to lie beyond the user's allowance. It was charged to the
	// address space too, so the last close has to lower locked_vm by 1 as well.
	e->buffer->locked_pages = 1;
	EXPECT_EQ(atomic_read(&root_user_record.perf_locked_pages), before + 3);
	struct mm_struct mm {};
	mm.locked_vm = 1;
	struct vm_area_struct vma = area_of(e);
	vma.vm_mm = &mm;
	// Two mappings now share the buffer. The first close leaves it in place, and the second frees
	// it and returns both charges.
	perf_mmap_vmops.open(&vma); // a copy at fork
	perf_mmap_vmops.close(&vma);
	EXPECT_NE(e->buffer, nullptr);
	perf_mmap_vmops.close(&vma);
	EXPECT_EQ(e->buffer, nullptr);
	EXPECT_EQ(mm.locked_vm, 0u);
	EXPECT_EQ(atomic_read(&root_user_record.perf_locked_pages), before);
	// With no buffer a fault is a bus error.
	struct fault_request req {};
	EXPECT_EQ(perf_mmap_vmops.fault(&vma, &req), FAULT_SIGBUS);
}

} // namespace
