// Asynchronous URBs: the checks of a submission, reaping and discarding,
// and the bulk-continuation rule after an error.
#include "usbfs_fixture.h"

namespace {

// Fixture for tests that drive one open device file through asynchronous transfers. A test builds
// a user URB in the user memory behind u, submits it by its user address, makes it complete
// through the simulator or by discarding it, then reaps it by that same address. The reap call
// stores the address at offset 0 of u, so URBs start at 1024 and their data at 16384 or above to
// stay clear of it.
class Async : public Usbfs {
protected:
	struct file *f = nullptr;
	void SetUp() override
	{
		Usbfs::SetUp();
		f = open_node();
		// A fatal failure in SetUp keeps the test body from running, so the tests use f unchecked.
		ASSERT_NE(f, nullptr);
	}
	// A user URB at offset off, its data at data_off.
	struct usbfs_user_urb *urb_at(size_t off) { return (struct usbfs_user_urb *)(u + off); }
	// Zeroes the whole record before filling it, so fields such as signr or number_of_packets must
	// be set after this call, not before. A length of 0 also gives a null buffer. The result is
	// the user address, which submit takes and reap later returns.
	u32 make(size_t off, u8 type, u8 ep, int len, u32 flags = 0, size_t data_off = 16384)
	{
		struct usbfs_user_urb *uu = urb_at(off);
		memset(uu, 0, sizeof(*uu));
		uu->type = type;
		uu->endpoint = ep;
		uu->flags = flags;
		uu->buffer = len ? ua(data_off) : 0;
		uu->buffer_length = len;
		return ua(off);
	}
	long submit(u32 at) { return ioctl(f, USBDEVFS_SUBMITURB, at); }
	// Reaps without waiting: the user URB address reaped, or the error.
	long reap()
	{
		// Any nonzero result is returned before offset 0 is read, since an old address may still
		// be there.
		long r = ioctl(f, USBDEVFS_REAPURBNDELAY, ua(0));
		if (r)
			return r;
		u32 got;
		memcpy(&got, u, 4);
		return (long)got;
	}
};

TEST_F(Async, submissions_are_checked_before_anything_is_queued)
{
	struct {
		const char *what;
		u8 type, ep;
		int len;
		u32 flags;
		int npackets;
		std::vector<u32> lengths;
		long expect;
	} cases[] = {
		{"bad flag", 3, 0x81, 8, 0x100, 0, {}, -EINVAL},
		{"bulk on an iso endpoint", 3, 0x84, 8, 0, 0, {}, -EINVAL},
		{"interrupt on a bulk endpoint", 1, 0x81, 8, 0, 0, {}, -EINVAL},
		{"bulk over the limit", 3, 0x81, 16385, 0, 0, {}, -EINVAL},
		{"interrupt over the limit", 1, 0x83, 16385, 0, 0, {}, -EINVAL},
		{"no such type", 7, 0x81, 8, 0, 0, {}, -EINVAL},
		{"no interface has it", 3, 0x86, 8, 0, 0, {}, -ENOENT},
		{"not an address", 3, 0x91, 8, 0, 0, {}, -EINVAL},
		{"control on a bulk endpoint", 2, 0x81, 8, 0, 0, {}, -EINVAL},
		{"iso without packets", 0, 0x84, 0, 0, 0, {}, -EINVAL},
		{"iso with 129 packets", 0, 0x84, 0, 0, 129, std::vector<u32>(129, 8), -EINVAL},
		{"iso packet of 8193", 0, 0x84, 0, 0, 1, {8193}, -EINVAL},
		{"iso of 25 x 8192", 0, 0x84, 0, 0, 25, std::vector<u32>(25, 8192), -EINVAL},
		{"iso on a bulk endpoint", 0, 0x81, 0, 0, 1, {8}, -EINVAL},
	};
	// Every case reuses the slot at 1024, which works because each submission is refused. The 25
	// packets of 8192 each stay under the refused 8193, so that case turns on their sum, 204800.
	for (auto &c : cases) {
		u32 at = make(1024, c.type, c.ep, c.len, c.flags);
		urb_at(1024)->number_of_packets = c.npackets;
		auto *pk = (struct usbfs_iso_packet *)(u + 1024 + sizeof(struct usbfs_user_urb));
		// The packet records lie directly behind the URB in user memory.
		for (size_t i = 0; i < c.lengths.size(); i++)
			pk[i] = {c.lengths[i], 0, 0};
		EXPECT_EQ(submit(at), c.expect) << c.what;
	}
	// A length without a buffer.
	u32 at = make(1024, 3, 0x81, 8);
	urb_at(1024)->buffer = 0;
	EXPECT_EQ(submit(at), -EINVAL);
	// Control: the setup packet's length must fit the buffer.
	at = make(1024, 2, 0, 8);
	// The last two bytes are the length, low byte first: 1 here. Setup and data need 8 + 1 = 9
	// bytes, one more than the buffer has.
	u8 setup[8] = {0x80, USB_REQ_GET_DESCRIPTOR, 0, USB_DT_DEVICE, 0, 0, 1, 0};
	memcpy(u + 16384, setup, 8);
	EXPECT_EQ(submit(at), -EINVAL);
	// Seven bytes cannot even hold the 8-byte setup packet.
	at = make(1024, 2, 0, 7);
	EXPECT_EQ(submit(at), -EINVAL);
	// A user URB out of reach.
	EXPECT_EQ(submit(0xfffffff0u), -EFAULT);
	// A good isochronous URB reaches the controller, which has no
	// isochronous transfers: its error, and nothing left queued.
	at = make(1024, 0, 0x84, 0);
	urb_at(1024)->number_of_packets = 2;
	auto *pk = (struct usbfs_iso_packet *)(u + 1024 + sizeof(struct usbfs_user_urb));
	pk[0] = {100, 0, 0};
	pk[1] = {200, 0, 0};
	EXPECT_EQ(submit(at), -ENOSYS);
	EXPECT_EQ(reap(), -EAGAIN);
	EXPECT_EQ(usb_sim_pending(sim), 0u);
}

TEST_F(Async, a_bulk_in_urb_is_reaped_with_its_data)
{
	u32 at = make(1024, USBDEVFS_URB_TYPE_BULK, 0x81, 64);
	ASSERT_EQ(submit(at), 0);
	EXPECT_EQ(reap(), -EAGAIN);
	EXPECT_EQ(poll(f) & POLLOUT, 0u);
	usb_sim_ep_queue_in(sdev, 0x81, {9, 8, 7, 6});
	EXPECT_EQ(poll(f) & (POLLOUT | POLLWRNORM), POLLOUT | POLLWRNORM);
	// The URB has already completed, so clearing the buffer now proves that the reap itself copies
	// the data out.
	memset(u + 16384, 0, 64);
	ASSERT_EQ(reap(), (long)at);
	EXPECT_EQ(urb_at(1024)->status, 0);
	EXPECT_EQ(urb_at(1024)->actual_length, 4);
	EXPECT_EQ(u[16384 + 3], 6);
	EXPECT_EQ(reap(), -EAGAIN);
	// A blocking reap finds a completed one at once.
	ASSERT_EQ(submit(at), 0);
	usb_sim_ep_queue_in(sdev, 0x81, {1});
	// This call may wait, so the data has to be queued before it.
	ASSERT_EQ(ioctl(f, USBDEVFS_REAPURB, ua(0)), 0);
}

TEST_F(Async, a_bulk_urb_on_an_interrupt_endpoint_runs_as_interrupt)
{
	u32 at = make(1024, USBDEVFS_URB_TYPE_BULK, 0x83, 8);
	ASSERT_EQ(submit(at), 0);
	// With no data queued for the endpoint the URB stays pending, which lets the test look at the
	// kernel's own URB.
	ASSERT_EQ(sim->pending.size(), 1u);
	EXPECT_EQ(usb_pipetype(sim->pending[0].urb->pipe), (unsigned)PIPE_INTERRUPT);
	EXPECT_EQ(sim->pending[0].urb->interval, 8); // 2^(4-1) at high speed
	ASSERT_EQ(ioctl(f, USBDEVFS_DISCARDURB, at), 0);
	EXPECT_EQ(reap(), (long)at);
}

TEST_F(Async, control_urbs_carry_their_setup_packet)
{
	u32 at = make(1024, USBDEVFS_URB_TYPE_CONTROL, 0, 8 + 18);
	u8 setup[8] = {0x80, USB_REQ_GET_DESCRIPTOR, 0, USB_DT_DEVICE, 0, 0, 18, 0};
	memcpy(u + 16384, setup, 8);
	ASSERT_EQ(submit(at), 0);
	ASSERT_EQ(reap(), (long)at);
	EXPECT_EQ(urb_at(1024)->status, 0);
	// Only the data stage counts: 18, not the 26 bytes of the whole buffer.
	EXPECT_EQ(urb_at(1024)->actual_length, 18);
	// Skips 8 bytes of setup packet, then 8 of descriptor. The low byte of 0x1234 comes first.
	EXPECT_EQ((u8)u[16384 + 8 + 8], 0x34); // idVendor, wire order
	// The setup packet itself is left as it was.
	EXPECT_EQ(memcmp(u + 16384, setup, 8), 0);
}

TEST_F(Async, discard_kills_a_pending_urb_which_must_still_be_reaped)
{
	u32 a = make(1024, USBDEVFS_URB_TYPE_BULK, 0x81, 64);
	ASSERT_EQ(submit(a), 0);
	// Nothing was submitted from this address.
	EXPECT_EQ(ioctl(f, USBDEVFS_DISCARDURB, ua(3000)), -EINVAL);
	ASSERT_EQ(ioctl(f, USBDEVFS_DISCARDURB, a), 0);
	// Once killed, the URB can't be discarded again, even though it is not reaped yet.
	EXPECT_EQ(ioctl(f, USBDEVFS_DISCARDURB, a), -EINVAL);
	EXPECT_EQ(usb_sim_pending(sim, sdev, 0x81), 0u);
	ASSERT_EQ(reap(), (long)a);
	EXPECT_EQ(urb_at(1024)->status, -ENOENT);
	// A kill by the user does not stop the endpoint.
	u32 b = make(2048, USBDEVFS_URB_TYPE_BULK, 0x81, 64, USBDEVFS_URB_BULK_CONTINUATION);
	EXPECT_EQ(submit(b), 0);
	// A fault writing back the result is -EFAULT; the record goes all the same.
	usb_sim_ep_queue_in(sdev, 0x81, {1});
	EXPECT_EQ(ioctl(f, USBDEVFS_REAPURBNDELAY, 0xfffffff0ul), -EFAULT);
	EXPECT_EQ(reap(), -EAGAIN);
}

TEST_F(Async, a_bulk_error_unlinks_the_continuations_and_stops_the_endpoint)
{
	u32 a = make(1024, USBDEVFS_URB_TYPE_BULK, 0x81, 64);
	// Its own data area at 20000 keeps it from overlapping the 64 bytes of the first URB at 16384.
	u32 b = make(2048, USBDEVFS_URB_TYPE_BULK, 0x81, 64, USBDEVFS_URB_BULK_CONTINUATION, 20000);
	ASSERT_EQ(submit(a), 0);
	ASSERT_EQ(submit(b), 0);
	// The error completes the first URB; the second goes because it is flagged as its
	// continuation.
	usb_sim_ep_queue_in(sdev, 0x81, {}, -EPIPE);
	EXPECT_EQ(usb_sim_pending(sim, sdev, 0x81), 0u);
	ASSERT_EQ(reap(), (long)a);
	EXPECT_EQ(urb_at(1024)->status, -EPIPE);
	ASSERT_EQ(reap(), (long)b);
	EXPECT_EQ(urb_at(2048)->status, -ECONNRESET);

	u32 c = make(3072, USBDEVFS_URB_TYPE_BULK, 0x81, 64, USBDEVFS_URB_BULK_CONTINUATION);
	// The stopped endpoint refuses a continuation outright, and the next reap shows that no record
	// was kept.
	EXPECT_EQ(submit(c), -EREMOTEIO);
	EXPECT_EQ(reap(), -EAGAIN);
	u32 d = make(3072, USBDEVFS_URB_TYPE_BULK, 0x81, 64);
	// A bulk URB without the flag starts a new transfer and lifts the stop, so the continuation
	// after it is accepted.
	EXPECT_EQ(submit(d), 0);
	EXPECT_EQ(submit(make(4096, USBDEVFS_URB_TYPE_BULK, 0x81, 64, USBDEVFS_URB_BULK_CONTINUATION)), 0);
	// Another endpoint was never stopped.
	EXPECT_EQ(submit(make(5120, USBDEVFS_URB_TYPE_BULK, 0x85, 64, USBDEVFS_URB_BULK_CONTINUATION)), 0);
}

TEST_F(Async, an_error_with_a_new_transfer_queued_leaves_the_endpoint_running)
{
	u32 a = make(1024, USBDEVFS_URB_TYPE_BULK, 0x81, 64);
	// Without the continuation flag this is a separate transfer, so the error on the first URB
	// leaves it pending.
	u32 b = make(2048, USBDEVFS_URB_TYPE_BULK, 0x81, 64, 0, 20000);
	ASSERT_EQ(submit(a), 0);
	ASSERT_EQ(submit(b), 0);
	usb_sim_ep_queue_in(sdev, 0x81, {}, -EPIPE);
	ASSERT_EQ(reap(), (long)a);
	EXPECT_EQ(usb_sim_pending(sim, sdev, 0x81), 1u);
	EXPECT_EQ(submit(make(3072, USBDEVFS_URB_TYPE_BULK, 0x81, 64, USBDEVFS_URB_BULK_CONTINUATION)), 0);
}

TEST_F(Async, bulk_out_data_is_copied_in_and_the_completion_signals)
{
	// Completions wait for the controller's interrupt, as on the board.
	sim->defer = true;
	u32 a = make(1024, USBDEVFS_URB_TYPE_BULK, 0x02, 5);
	urb_at(1024)->signr = SIGUSR2;
	memcpy(u + 16384, "hello", 5);
	// Cleared first so that a signal left from earlier can't satisfy the check below.
	current->group_signals->group_pending.signal[0] = 0;
	ASSERT_EQ(submit(a), 0);
	usb_sim_deliver(sim);
	sim->defer = false;
	ASSERT_EQ(sdev->eps[0x02].out_data.size(), 5u);
	EXPECT_EQ(memcmp(sdev->eps[0x02].out_data.data(), "hello", 5), 0);
	// Signal n is bit n - 1 of the mask; where SIGUSR2 is 12, that is bit 11.
	EXPECT_TRUE(current->group_signals->group_pending.signal[0] & (1u << (SIGUSR2 - 1)));
	current->group_signals->group_pending.signal[0] = 0;
	ASSERT_EQ(reap(), (long)a);
	EXPECT_EQ(urb_at(1024)->actual_length, 5);
}

TEST_F(Async, releasing_an_interface_kills_its_urbs_only)
{
	ASSERT_EQ(ioctl_u32(f, USBDEVFS_CLAIMINTERFACE, 0, 60000), 0);
	// Endpoint 0x81 belongs to interface 0 and 0x85 to interface 2, so each URB depends on a
	// different claim.
	ASSERT_EQ(ioctl_u32(f, USBDEVFS_CLAIMINTERFACE, 2, 60000), 0);
	u32 a = make(1024, USBDEVFS_URB_TYPE_BULK, 0x81, 64);
	u32 b = make(2048, USBDEVFS_URB_TYPE_BULK, 0x85, 64, 0, 20000);
	ASSERT_EQ(submit(a), 0);
	ASSERT_EQ(submit(b), 0);
	ASSERT_EQ(ioctl_u32(f, USBDEVFS_RELEASEINTERFACE, 0, 60000), 0);
	EXPECT_EQ(usb_sim_pending(sim, sdev, 0x81), 0u);
	EXPECT_EQ(usb_sim_pending(sim, sdev, 0x85), 1u);
	// The killed URB can still be reaped after its interface is released; the other is still in
	// flight, hence -EAGAIN next.
	ASSERT_EQ(reap(), (long)a);
	EXPECT_EQ(reap(), -EAGAIN);
	// Closing the file kills the rest and frees what was never reaped.
	close(f);
	f = nullptr;
	EXPECT_EQ(usb_sim_pending(sim, sdev), 0u);
}

} // namespace
