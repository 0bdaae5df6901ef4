// Scatter-gather requests: one URB per entry (or one for the whole list),
// the first error ending the request, and cancellation from elsewhere.
// The device answers IN transfers only while the waiter sleeps, as a
// controller's interrupt would.
#include <gtest/gtest.h>
#include "bench.h"
#include "fake_sched.h"
#include <orvane/errno.h>
#include <orvane/scatterlist.h>
#include <orvane/slab.h>

using namespace bench;

namespace {

// Gives each test three separate buffers of 100 bytes, described by a three-entry list, on a
// configured device with one bulk endpoint in each direction.
struct usb_sg : ::testing::Test {
	struct sg_entry sg[3];
	void *bufs[3];
	void SetUp() override
	{
		alt_spec a = {0, 0, 8, 6, 0x50, {{0x81, 2, 512, 0}, {0x02, 2, 512, 0}}};
		options o;
		o.keep_configuration = true;
		device_up({{1, 50, {{a}}, 0, {}}}, o);
		sg_init_table(sg, 3);
		for (int i = 0; i < 3; i++) {
			bufs[i] = kzalloc(100, GFP_KERNEL);
			// An entry stores a page and an offset, and the allocation need not start on a page
			// boundary, so both are derived from the pointer.
			sg_set_page(&sg[i], virt_to_page(bufs[i]), 100, offset_in_page(bufs[i]));
		}
	}
	void TearDown() override
	{
		for (void *b : bufs)
			kfree(b);
		device_down();
	}
	// At the first sleep the device sends these IN transfers.
	void answer_with(std::vector<std::pair<int, int>> replies) // length, status
	{
		// The replies are captured by value because the hook runs later, inside usb_sg_wait(),
		// when the argument is gone. After sending them it swaps itself for a hook that fails the
		// test, so the request has to finish on these replies alone.
		fake_schedule_hook = [this, replies] {
			for (auto &r : replies)
				usb_sim_ep_queue_in(sdev, 0x81, bytes(r.first, 0x5a), r.second);
			fake_schedule_hook = [] { ADD_FAILURE() << "a second sleep"; };
		};
	}
	// Ends a request that was only looked at, without sending anything.
	void drop(struct usb_sg_request *io)
	{
		// Cancelling first makes usb_sg_wait() end without sending anything. The wait is still
		// needed, since it is what releases the URBs.
		usb_sg_cancel(io);
		usb_sg_wait(io);
		EXPECT_EQ(io->urbs, nullptr);
	}
};

} // namespace

TEST_F(usb_sg, bad_requests_are_refused)
{
	struct usb_sg_request io;
	// Each call breaks a single precondition: a control pipe, an isochronous pipe, an empty list,
	// a null list, no device, no request.
	EXPECT_EQ(usb_sg_init(&io, udev, usb_sndctrlpipe(udev, 0), 0, sg, 3, 0, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(usb_sg_init(&io, udev, usb_sndisocpipe(udev, 2), 0, sg, 3, 0, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(usb_sg_init(&io, udev, usb_sndbulkpipe(udev, 2), 0, sg, 0, 0, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(usb_sg_init(&io, udev, usb_sndbulkpipe(udev, 2), 0, nullptr, 3, 0, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(usb_sg_init(&io, nullptr, usb_sndbulkpipe(udev, 2), 0, sg, 3, 0, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(usb_sg_init(nullptr, udev, usb_sndbulkpipe(udev, 2), 0, sg, 3, 0, GFP_KERNEL), -EINVAL);
}

TEST_F(usb_sg, one_urb_per_entry_and_only_the_last_interrupts)
{
	struct usb_sg_request io;
	// A length of 0 means the whole list, 3 x 100 = 300 bytes.
	ASSERT_EQ(usb_sg_init(&io, udev, usb_rcvbulkpipe(udev, 1), 0, sg, 3, 0, GFP_KERNEL), 0);
	ASSERT_EQ(io.entries, 3);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(io.urbs[i]->transfer_buffer, bufs[i]);
		EXPECT_EQ(io.urbs[i]->transfer_buffer_length, 100u);
		// The device is filled in only at submission, so a null here means that the URB has not
		// been sent.
		EXPECT_EQ(io.urbs[i]->dev, nullptr);
		// On IN, a short packet counts as an error; otherwise the next entry would be filled
		// although the one before has a gap.
		EXPECT_TRUE(io.urbs[i]->transfer_flags & URB_SHORT_NOT_OK);
		EXPECT_EQ(!!(io.urbs[i]->transfer_flags & URB_NO_INTERRUPT), i < 2);
	}
	answer_with({{100, 0}, {100, 0}, {100, 0}});
	usb_sg_wait(&io);
	EXPECT_EQ(io.status, 0);
	EXPECT_EQ(io.bytes, 300u);
	EXPECT_EQ(io.urbs, nullptr);
	EXPECT_EQ(io.dev, nullptr);
	EXPECT_EQ(((uint8_t *)bufs[2])[99], 0x5a);
}

TEST_F(usb_sg, a_total_length_ends_the_request_inside_the_list)
{
	struct usb_sg_request io;
	// 150 bytes are 100 from the first entry and 50 from the second; the third gets no URB. The
	// last URB is now number 1, so that one has to interrupt.
	ASSERT_EQ(usb_sg_init(&io, udev, usb_sndbulkpipe(udev, 2), 0, sg, 3, 150, GFP_KERNEL), 0);
	ASSERT_EQ(io.entries, 2);
	EXPECT_EQ(io.urbs[1]->transfer_buffer_length, 50u);
	EXPECT_FALSE(io.urbs[1]->transfer_flags & URB_NO_INTERRUPT);
	EXPECT_FALSE(io.urbs[0]->transfer_flags & URB_SHORT_NOT_OK); // OUT
	drop(&io);
}

TEST_F(usb_sg, a_controller_that_takes_lists_gets_one_urb)
{
	// A table size above 0 says that the controller takes scatter lists, so the list itself goes
	// into one URB. That URB has no buffer pointer and carries the total length.
	usb_sim_hcd(sim)->self.sg_tablesize = 16;
	struct usb_sg_request io;
	ASSERT_EQ(usb_sg_init(&io, udev, usb_sndbulkpipe(udev, 2), 0, sg, 3, 0, GFP_KERNEL), 0);
	ASSERT_EQ(io.entries, 1);
	EXPECT_EQ(io.urbs[0]->num_sgs, 3);
	EXPECT_EQ(io.urbs[0]->sg, sg);
	EXPECT_EQ(io.urbs[0]->transfer_buffer, nullptr);
	EXPECT_EQ(io.urbs[0]->transfer_buffer_length, 300u);
	drop(&io);
	usb_sim_hcd(sim)->self.sg_tablesize = 0;
}

TEST_F(usb_sg, the_first_error_ends_the_request_and_unlinks_the_rest)
{
	struct usb_sg_request io;
	ASSERT_EQ(usb_sg_init(&io, udev, usb_rcvbulkpipe(udev, 1), 0, sg, 3, 0, GFP_KERNEL), 0);
	answer_with({{100, 0}, {40, -EPIPE}}); // the third never gets an answer
	usb_sg_wait(&io);
	EXPECT_EQ(io.status, -EPIPE);
	EXPECT_EQ(io.bytes, 140u); // the first whole, the second's 40, nothing of the third
	EXPECT_EQ(usb_sim_pending(sim, sdev), 0u);
	// Unlinking the rest is expected to meet URBs that are already finished, and this must not be
	// logged as a failure.
	EXPECT_EQ(log_text().find("unlink -->"), std::string::npos) << log_text();
}

TEST_F(usb_sg, a_submission_error_cancels_the_request)
{
	enqueue_status = -ENODEV;
	enqueue_after = 1; // the first goes out, the second is refused
	struct usb_sg_request io;
	ASSERT_EQ(usb_sg_init(&io, udev, usb_rcvbulkpipe(udev, 1), 0, sg, 3, 0, GFP_KERNEL), 0);
	usb_sg_wait(&io);
	EXPECT_EQ(io.status, -ENODEV);
	// The first URB was queued but got no data before it was unlinked, so it adds nothing to the
	// count.
	EXPECT_EQ(io.bytes, 0u);
	EXPECT_EQ(usb_sim_pending(sim, sdev), 0u); // the first was unlinked
	EXPECT_EQ(log_text().find("unlink -->"), std::string::npos) << log_text();
}

TEST_F(usb_sg, a_busy_controller_is_asked_again)
{
	// Unlike -ENODEV above, -EAGAIN is a passing condition: the same URB is submitted again and
	// the request goes on.
	enqueue_status = -EAGAIN;
	enqueue_after = 1;
	struct usb_sg_request io;
	ASSERT_EQ(usb_sg_init(&io, udev, usb_rcvbulkpipe(udev, 1), 0, sg, 3, 0, GFP_KERNEL), 0);
	// The yield between the tries sleeps too: answer once all are out.
	fake_schedule_hook = [] {
		// Waits until all three transfers are pending, then answers each with 100 bytes in one go,
		// which gives the total of 300.
		if (usb_sim_pending(sim, sdev, 0x81) == 3)
			for (int i = 0; i < 3; i++)
				usb_sim_ep_queue_in(sdev, 0x81, bytes(100, 1));
	};
	usb_sg_wait(&io);
	EXPECT_EQ(io.status, 0);
	EXPECT_EQ(io.bytes, 300u);
}

TEST_F(usb_sg, cancel_from_another_thread_unlinks_what_is_queued)
{
	struct usb_sg_request io;
	ASSERT_EQ(usb_sg_init(&io, udev, usb_rcvbulkpipe(udev, 1), 0, sg, 3, 0, GFP_KERNEL), 0);
	// The hook runs while the waiter sleeps, so the cancel arrives with all three URBs queued, as
	// it would from another thread.
	fake_schedule_hook = [&] { usb_sg_cancel(&io); };
	usb_sg_wait(&io);
	// This status is set by the cancel itself and is kept, although each unlinked URB also
	// completes with an error.
	EXPECT_EQ(io.status, -ECONNRESET);
	EXPECT_EQ(io.bytes, 0u);
	EXPECT_EQ(usb_sim_pending(sim, sdev), 0u);
	EXPECT_EQ(log_text().find("usb_sg_cancel, unlink"), std::string::npos) << log_text();
}
