// Flip buffers: chunk sizes and the memory limit, insertion steps, the
// order of delivered bytes with their flags, deferred and low-latency
// pushes, a discipline without room, flushes beside a running delivery,
// and deliveries held while the settings change.
#include "ttyaux_fixture.h"
#include <orvane/hardirq.h>
#include <orvane/irqflags.h>

namespace {

struct ttyaux_flip : ::testing::Test {
	ttyaux_instance inst;
	struct tty *tty = inst.tty;
	void SetUp() override { ttyaux_reset(); }

	std::vector<int> chain_sizes() const
	{
		std::vector<int> v;
		for (struct tty_buffer *b = tty->buf.head; b; b = b->next)
			v.push_back(b->size);
		return v;
	}
	void deliver() { fake_workqueue_run_pending(); }
};

TEST_F(ttyaux_flip, room_requests_round_chunks_to_256_and_keep_the_tail)
{
	EXPECT_EQ(tty_buffer_request_room(tty, 1), 1);
	EXPECT_EQ(chain_sizes(), std::vector<int>({256}));
	EXPECT_EQ(tty->buf.memory_used, 256);
	EXPECT_EQ(tty_buffer_request_room(tty, 256), 256); // the tail still has room
	EXPECT_EQ(chain_sizes(), std::vector<int>({256}));

	tty->buf.tail->used = 10;
	EXPECT_EQ(tty_buffer_request_room(tty, 257), 257);
	EXPECT_EQ(chain_sizes(), std::vector<int>({256, 512}));
	EXPECT_EQ(tty->buf.head->commit, 10); // the old tail is committed
	EXPECT_EQ(tty->buf.memory_used, 768);
}

TEST_F(ttyaux_flip, insertion_asks_for_at_most_1792_bytes_a_step)
{
	std::string in(5000, 'x');
	for (size_t i = 0; i < in.size(); i++)
		in[i] = (char)('a' + i % 26);
	EXPECT_EQ(tty_insert_flip_string(tty, (const unsigned char *)in.data(), in.size()), 5000);
	EXPECT_EQ(chain_sizes(), std::vector<int>({1792, 1792, 1536}));
	EXPECT_EQ(tty->buf.tail->used, 1416);

	tty_flip_buffer_push(tty);
	deliver();
	EXPECT_EQ(ttyaux_rec.received, in);
	EXPECT_EQ(ttyaux_rec.flags, std::string(5000, TTY_NORMAL));
}

TEST_F(ttyaux_flip, the_memory_limit_grants_only_what_the_tail_has_left)
{
	unsigned char block[512] = {};
	for (int i = 0; i < 255; i++)
		ASSERT_EQ(tty_insert_flip_string(tty, block, 256), 256);
	EXPECT_EQ(tty->buf.memory_used, 65280);

	// A 512-byte chunk would pass 65536: nothing is stored.
	EXPECT_EQ(tty_insert_flip_string(tty, block, 300), 0);
	EXPECT_EQ(tty_buffer_request_room(tty, 300), 0);
	// A 256-byte one still fits; the next byte after it is lost.
	EXPECT_EQ(tty_insert_flip_string(tty, block, 256), 256);
	EXPECT_EQ(tty->buf.memory_used, 65536);
	EXPECT_EQ(tty_insert_flip_char(tty, 'z', TTY_NORMAL), 0);

	// Delivery frees the chain and room comes back.
	tty_flip_buffer_push(tty);
	deliver();
	EXPECT_EQ(ttyaux_rec.received.size(), 65536u);
	EXPECT_EQ(tty->buf.memory_used, 256); // only the last chunk stays, as the tail
	EXPECT_EQ(tty_insert_flip_string(tty, block, 300), 300);
}

TEST_F(ttyaux_flip, bytes_and_flags_arrive_in_order_within_the_receive_room)
{
	const unsigned char a[] = "abc";
	const char fa[] = {TTY_NORMAL, TTY_PARITY, TTY_NORMAL};
	tty_insert_flip_string_flags(tty, a, fa, 3);
	tty_insert_flip_char(tty, 'd', TTY_BREAK);
	unsigned char *p;
	char *pf;
	ASSERT_EQ(tty_prepare_flip_string_flags(tty, &p, &pf, 2), 2);
	p[0] = 'e', p[1] = 'f', pf[0] = TTY_FRAME, pf[1] = TTY_OVERRUN;
	std::string big(600, 'g'); // a second chunk
	tty_insert_flip_string(tty, (const unsigned char *)big.data(), big.size());
	ASSERT_EQ(tty_prepare_flip_string(tty, &p, 1), 1);
	p[0] = 'h';

	tty->receive_room = 100;
	tty_flip_buffer_push(tty);
	EXPECT_EQ(fake_workqueue_last_delay, 1u);
	EXPECT_EQ(ttyaux_rec.received, ""); // deferred to the work queue
	while (fake_workqueue_pending())
		deliver(); // each run re-schedules itself once it passed the tail

	EXPECT_EQ(ttyaux_rec.received, "abcdef" + big + "h");
	EXPECT_EQ(ttyaux_rec.flags.substr(0, 6), std::string("\0\3\0\1\2\4", 6));
	EXPECT_EQ(ttyaux_rec.flags.substr(6), std::string(601, TTY_NORMAL));
	for (int n : ttyaux_rec.receive_counts)
		EXPECT_LE(n, 100);
	EXPECT_EQ(ttyaux_rec.receive_counts.front(), 6);
}

TEST_F(ttyaux_flip, a_full_discipline_keeps_the_data_and_retries_each_tick)
{
	const unsigned char in[] = "hello";
	tty_insert_flip_string(tty, in, 5);
	tty->receive_room = 0;
	tty_flip_buffer_push(tty);
	deliver();
	EXPECT_EQ(ttyaux_rec.received, "");
	EXPECT_EQ(fake_workqueue_pending(), 1u);
	EXPECT_EQ(fake_workqueue_last_delay, 1u);
	// The discipline takes two bytes and is full again.
	tty->receive_room = 2;
	ttyaux_rec.on_receive = [](struct tty *t) { t->receive_room = 0; };
	deliver();
	EXPECT_EQ(ttyaux_rec.received, "he");
	EXPECT_EQ(fake_workqueue_pending(), 1u);
	ttyaux_rec.on_receive = nullptr;
	tty->receive_room = 4096;
	deliver();
	EXPECT_EQ(ttyaux_rec.received, "hello");
	EXPECT_EQ(fake_workqueue_pending(), 0u);
}

TEST_F(ttyaux_flip, low_latency_push_delivers_before_returning)
{
	tty->low_latency = 1;
	const unsigned char in[] = "now";
	tty_insert_flip_string(tty, in, 3);
	tty_flip_buffer_push(tty);
	EXPECT_EQ(ttyaux_rec.received, "now");
	EXPECT_EQ(fake_workqueue_pending(), 0u);

	// tty_schedule_flip always defers.
	tty_insert_flip_string(tty, in, 3);
	tty_schedule_flip(tty);
	EXPECT_EQ(ttyaux_rec.received, "now");
	tty_flip_deliver_now(tty);
	EXPECT_EQ(ttyaux_rec.received, "nownow");
	EXPECT_EQ(fake_workqueue_pending(), 0u);
}

// The discipline may sleep, so a low-latency push from a receive interrupt
// (or with interrupts off) hands the delivery to the work queue, undelayed.
TEST_F(ttyaux_flip, low_latency_push_from_interrupt_context_defers)
{
	tty->low_latency = 1;
	const unsigned char in[] = "irq";
	for (int irqs_off = 0; irqs_off < 2; irqs_off++) {
		tty_insert_flip_string(tty, in, 3);
		u32 flags = 0;
		if (irqs_off)
			local_irq_save(flags);
		else
			preempt_count_add(HARDIRQ_OFFSET);
		tty_flip_buffer_push(tty);
		if (irqs_off)
			local_irq_restore(flags);
		else
			preempt_count_add(-HARDIRQ_OFFSET);
		EXPECT_EQ(ttyaux_rec.received.size(), 3u * irqs_off) << irqs_off;
		EXPECT_EQ(fake_workqueue_pending(), 1u) << irqs_off;
		EXPECT_EQ(fake_workqueue_last_delay, 0u) << irqs_off;
		deliver();
		EXPECT_EQ(ttyaux_rec.received.size(), 3u * (irqs_off + 1)) << irqs_off;
	}
	EXPECT_EQ(ttyaux_rec.received, "irqirq");
}

// The receive interrupt, arriving while a reader takes the pending delivery.
struct tty *irq_line;
void irq_push_during_cancel(struct work *)
{
	const unsigned char in[] = "late";
	tty_insert_flip_string(irq_line, in, 4);
	tty_flip_buffer_push(irq_line);
}

TEST_F(ttyaux_flip, bytes_pushed_during_a_readers_cancel_are_delivered_by_the_reader)
{
	// Nothing waits, or an earlier push is pending: either way the late
	// bytes reach the discipline before the reader goes on.
	for (bool earlier : {false, true}) {
		SCOPED_TRACE(earlier ? "earlier push pending" : "nothing pending");
		ttyaux_reset();
		if (earlier) {
			const unsigned char in[] = "ab";
			tty_insert_flip_string(tty, in, 2);
			tty_flip_buffer_push(tty);
		}
		irq_line = tty;
		fake_workqueue_cancel_hook = irq_push_during_cancel;
		tty_flip_deliver_now(tty);
		fake_workqueue_cancel_hook = nullptr;
		EXPECT_EQ(ttyaux_rec.received, earlier ? "ablate" : "late");
		EXPECT_EQ(fake_workqueue_pending(), 0u);
	}
	// With nothing committed the discipline is not called.
	ttyaux_reset();
	tty_flip_deliver_now(tty);
	EXPECT_TRUE(ttyaux_rec.receive_counts.empty());
}

TEST_F(ttyaux_flip, no_discipline_means_no_delivery)
{
	clear_bit(TTY_LDISC, &tty->flags);
	const unsigned char in[] = "x";
	tty_insert_flip_string(tty, in, 1);
	tty_flip_buffer_push(tty);
	deliver();
	EXPECT_EQ(ttyaux_rec.received, "");
	set_bit(TTY_LDISC, &tty->flags);
	tty_schedule_flip(tty);
	deliver();
	EXPECT_EQ(ttyaux_rec.received, "x");
}

TEST_F(ttyaux_flip, small_chunks_are_recycled_and_large_ones_freed)
{
	unsigned char block[256] = {};
	tty_insert_flip_string(tty, block, 256);
	struct tty_buffer *first = tty->buf.head;
	tty_insert_flip_string(tty, block, 10); // a second chunk: the first can go
	tty_flip_buffer_push(tty);
	deliver();
	EXPECT_EQ(tty->buf.free, first);
	EXPECT_EQ(tty->buf.memory_used, 256);

	tty_insert_flip_string(tty, block, 246); // fills the tail
	EXPECT_EQ(tty_buffer_request_room(tty, 200), 200);
	EXPECT_EQ(tty->buf.tail, first); // taken back from the free list
	EXPECT_EQ(tty->buf.free, nullptr);
	EXPECT_EQ(tty->buf.memory_used, 512);

	tty_flip_discard(tty);
	EXPECT_EQ(tty->buf.head, nullptr);
	EXPECT_EQ(tty->buf.tail, nullptr);
	EXPECT_EQ(tty->buf.memory_used, 0);
}

TEST_F(ttyaux_flip, a_flush_during_delivery_is_done_by_that_delivery)
{
	std::string in(1000, 'q'); // one chunk of 1024: freed, not recycled
	tty_insert_flip_string(tty, (const unsigned char *)in.data(), in.size());
	tty_flip_buffer_push(tty);
	tty->receive_room = 100;
	int calls = 0;
	ttyaux_rec.on_receive = [&](struct tty *t) {
		if (++calls > 1)
			return;
		// A flush arrives (as tty_flip_discard leaves it when a delivery
		// runs), and a second delivery starts beside the running one, as
		// a low-latency push from an interrupt would.
		set_bit(TTY_FLUSHPENDING, &t->flags);
		tty_flip_deliver(&t->buf.work.work);
		EXPECT_NE(t->buf.head, nullptr); // the chunk being handed over stays
	};
	deliver();
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(ttyaux_rec.received, std::string(100, 'q'));
	EXPECT_EQ(tty->buf.head, nullptr);
	EXPECT_EQ(tty->buf.memory_used, 0);
	EXPECT_FALSE(test_bit(TTY_FLUSHPENDING, &tty->flags));
	EXPECT_FALSE(test_bit(TTY_FLUSHING, &tty->flags));
}

TEST_F(ttyaux_flip, a_flush_waits_until_the_running_delivery_has_discarded)
{
	const unsigned char in[] = "stale";
	tty_insert_flip_string(tty, in, 5);
	tty_flip_buffer_push(tty);
	set_bit(TTY_FLUSHING, &tty->flags); // a delivery is in the discipline
	fake_schedule_hook = [&] {
		// The running delivery comes back from the discipline.
		EXPECT_TRUE(test_bit(TTY_FLUSHPENDING, &tty->flags));
		clear_bit(TTY_FLUSHING, &tty->flags);
		tty_flip_deliver(&tty->buf.work.work);
	};
	tty_flip_discard(tty);
	EXPECT_EQ(fake_schedules, 1);
	EXPECT_EQ(ttyaux_rec.received, "");
	EXPECT_EQ(tty->buf.head, nullptr);
	EXPECT_FALSE(test_bit(TTY_FLUSHPENDING, &tty->flags));
}

TEST_F(ttyaux_flip, data_pushed_while_the_settings_change_waits_for_the_change)
{
	ttyaux_rec.on_ld_set_termios = [&](struct tty *t) {
		const unsigned char in[] = "mid";
		tty_insert_flip_string(t, in, 3);
		tty_flip_buffer_push(t);
		deliver();
		EXPECT_EQ(ttyaux_rec.received, "");
		EXPECT_EQ(fake_workqueue_pending(), 1u); // tried again a tick later
	};
	struct termios t = ttyaux_instance::standard();
	tty_apply_termios(tty, &t);
	EXPECT_EQ(ttyaux_rec.ld_set_termios, 1);
	deliver();
	EXPECT_EQ(ttyaux_rec.received, "mid");

	// A change waits for a delivery in progress to end first.
	ttyaux_rec.on_ld_set_termios = nullptr;
	set_bit(TTY_FLUSHING, &tty->flags);
	fake_schedule_hook = [&] {
		clear_bit(TTY_FLUSHING, &tty->flags);
		wake_up_all(&tty->read_wait);
	};
	tty_apply_termios(tty, &t);
	EXPECT_EQ(fake_schedules, 1);
	EXPECT_EQ(ttyaux_rec.ld_set_termios, 2);
}

} // namespace
