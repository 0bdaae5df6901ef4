// The USB 2.0 host controller's transfer schedules over the schedule
// walker: qTD chains, completion status, the asynchronous ring and its
// unlinks, the periodic budget and interrupt queue heads, iTDs and siTDs.
#include <gtest/gtest.h>
#include <vector>
#include "ehci_sched_model.h"
#include "../../drivers/usb/host/ehci-sched.h"
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/slab.h>

namespace {

// The result is copied when the URB is given back, so later changes to the URB don't alter what a
// test compares.
struct Done {
	struct urb *urb;
	int status;
	u32 actual;
};
// Filled by on_complete in the order of completion, which the tests rely on. SetUp empties it for
// the next test.
std::vector<Done> done;

void on_complete(struct urb *urb) { done.push_back({urb, urb->status, urb->actual_length}); }
// The driver's timers do nothing here; tests call scan() and advance() at the moments they choose.
void no_timer(unsigned long) {}

const struct usb_hcd_ops test_ops = {.description = "ehci_hcd"};

// The device moves the full length asked for and reports no error.
ehm_result all_done(const ehm_xfer &x) { return ehm_result{x.len}; }

// Builds a running controller by hand, without a probe. The registers are plain arrays, so a test
// sees driver writes in opregs[0], the command register, and moves time through opregs[3], the
// frame index. The ehm_ functions play the controller's part on the schedules in memory; the
// driver notices their results only when scan() or advance() is called.
struct Ehci : ::testing::Test {
	struct usb_hcd *hcd = nullptr;
	struct ehci_hcd *ehci = nullptr;
	u32 opregs[64] = {};
	u32 capregs[4] = {};
	struct usb_device *udev = nullptr, *fsdev = nullptr, *hub = nullptr, *root = nullptr;
	struct usb_tt tt = {};
	struct usb_host_endpoint eps[8] = {};
	std::vector<struct urb *> urbs;
	struct dma_pool *frames = nullptr;

	static struct usb_device *new_dev(int devnum, enum usb_device_speed speed)
	{
		auto *d = (struct usb_device *)kzalloc(sizeof(struct usb_device), GFP_KERNEL);
		d->devnum = devnum;
		d->speed = speed;
		d->can_submit = 1;
		return d;
	}

	void SetUp() override
	{
		done.clear();
		ehm_doorbells = 0;
		// The driver's private structure sits directly behind the hcd in the same allocation,
		// where hcd_to_ehci finds it.
		hcd = (struct usb_hcd *)kzalloc(sizeof(struct usb_hcd) + sizeof(struct ehci_hcd), GFP_KERNEL);
		hcd->driver = &test_ops;
		hcd->self.bus_name = "ehci-test";
		// Submission needs the controller to look accessible and running; one test clears the
		// first flag to see the refusal.
		set_bit(HCD_FLAG_HW_ACCESSIBLE, &hcd->flags);
		set_bit(HCD_FLAG_RH_RUNNING, &hcd->flags);
		hcd->state = HC_STATE_RUNNING;
		ehci = hcd_to_ehci(hcd);
		ehci->cap_regs = (struct ehci_cap_regs *)capregs;
		ehci->op_regs = (struct ehci_op_regs *)opregs;
		spin_lock_init(&ehci->lock);
		setup_timer(&ehci->iaa_timer, no_timer, 0);
		setup_timer(&ehci->io_timer, no_timer, 0);
		// The 32-byte alignment keeps the low five bits of a bus address clear, which EHCI links
		// use for the type and the end mark. The 4096 boundary keeps a block inside one page.
		ehci->pool_qh = dma_pool_create("ehci_qh", nullptr, sizeof(struct ehci_qh_hw), 32, 4096);
		ehci->pool_qtd = dma_pool_create("ehci_qtd", nullptr, sizeof(struct ehci_qtd), 32, 4096);
		ehci->pool_itd = dma_pool_create("ehci_itd", nullptr, sizeof(struct ehci_itd), 32, 4096);
		ehci->pool_sitd = dma_pool_create("ehci_sitd", nullptr, sizeof(struct ehci_sitd), 32, 4096);
		frames = dma_pool_create("frames", nullptr, 4096, 4096, 0);
		ehci->frame_list_len = 1024;
		// 1024 entries of 4 bytes fill exactly one page, and the hardware needs the list
		// page-aligned.
		ehci->frame_list = (le32 *)dma_pool_alloc(frames, GFP_KERNEL, &ehci->frame_list_bus);
		// An entry must be an explicit end mark: a zeroed one would read as a valid link to
		// address 0. The shadow array below, the CPU's view of the same frames, can start as null
		// pointers.
		for (unsigned i = 0; i < 1024; i++)
			ehci->frame_list[i] = EHCI_LIST_END(ehci);
		ehci->shadow = (union ehci_shadow *)kzalloc(1024 * sizeof(union ehci_shadow), GFP_KERNEL);
		ehci->iso_threshold = 2;
		// No real frame number equals this, so the iTD caches start out belonging to no frame.
		ehci->cache_frame = ~0u;
		// -1 means that there is no periodic schedule to scan; the scan() helper tests for it.
		ehci->scan_uframe = -1;
		INIT_LIST_HEAD(&ehci->itd_cache);
		INIT_LIST_HEAD(&ehci->sitd_cache);
		// The driver's own copy of the command register and the register itself have to start out
		// equal.
		ehci->cmd = CMD_RUN;
		opregs[0] = CMD_RUN;

		// The head of the asynchronous ring. It links to itself, so an empty ring is still a
		// closed loop, and its halted token keeps it from running transfers. Its alternate pointer
		// leads to its own dummy qTD, where reads that must not be short stop their queue.
		struct ehci_qh *head = ehci_qh_alloc(ehci, GFP_KERNEL);
		ehci->async_head = head;
		head->hw->hw_next = QH_NEXT(ehci, head->bus_addr);
		head->hw->hw_info1 = cpu_to_hc32(ehci, QH_HEAD);
		head->hw->hw_token = cpu_to_hc32(ehci, QTD_STS_HALT);
		head->hw->hw_qtd_next = EHCI_LIST_END(ehci);
		head->hw->hw_alt_next = cpu_to_hc32(ehci, (u32)head->dummy_qtd->qtd_dma);
		head->state = QH_STATE_LINKED;

		root = new_dev(1, USB_SPEED_HIGH);
		hcd->self.root_hub = root;
		udev = new_dev(3, USB_SPEED_HIGH);
		hub = new_dev(4, USB_SPEED_HIGH);
		// Hub address 4 and port 2 are what the split-transaction tests look for in the queue head
		// and siTD words.
		tt.hub = hub;
		fsdev = new_dev(5, USB_SPEED_FULL);
		fsdev->tt = &tt;
		fsdev->ttport = 2;
	}

	// Takes whatever is left apart by hand: nothing walks the schedule now.
	void drop_qh(struct ehci_qh *qh)
	{
		ehci_free_qtd_list(ehci, nullptr, &qh->qtds);
		qh->next.ptr = nullptr;
		// Forced to one so that the put below frees the queue head, whatever references the test
		// left behind.
		qh->refs = 1;
		ehci_qh_put(qh);
	}
	void TearDown() override
	{
		del_timer(&ehci->io_timer);
		del_timer(&ehci->iaa_timer);
		for (auto &e : eps) {
			if (!e.hcpriv)
				continue;
			auto *qh = (struct ehci_qh *)e.hcpriv;
			// hcpriv holds either a queue head or an isochronous stream. The test reads hw through
			// the queue head type and relies on a stream having null in that place.
			if (qh->hw) {
				drop_qh(qh);
			} else {
				auto *st = (struct ehci_iso_stream *)e.hcpriv;
				st->endpoint = nullptr;
				kfree(st);
			}
		}
		// The head goes after the endpoints' queue heads, and the pools are destroyed only once
		// their blocks have been returned.
		drop_qh(ehci->async_head);
		for (struct urb *u : urbs)
			usb_free_urb(u);
		kfree(ehci->shadow);
		dma_pool_destroy(ehci->pool_qh);
		dma_pool_destroy(ehci->pool_qtd);
		dma_pool_destroy(ehci->pool_itd);
		dma_pool_destroy(ehci->pool_sitd);
		dma_pool_destroy(frames);
		for (auto *d : {udev, fsdev, hub, root})
			kfree(d);
		kfree(hcd);
	}

	// The index i only picks a slot in eps and is independent of the endpoint number in addr. maxp
	// is the raw descriptor value, so it can carry the high-bandwidth bits above bit 10.
	struct usb_host_endpoint *ep(int i, struct usb_device *d, u8 addr, u8 type, u16 maxp)
	{
		struct usb_host_endpoint *e = &eps[i];
		e->desc.bLength = USB_DT_ENDPOINT_SIZE;
		e->desc.bDescriptorType = USB_DT_ENDPOINT;
		e->desc.bEndpointAddress = addr;
		e->desc.bmAttributes = type;
		e->desc.wMaxPacketSize = cpu_to_le16(maxp);
		INIT_LIST_HEAD(&e->urb_list);
		e->enabled = 1;
		if (addr & USB_DIR_IN)
			d->ep_in[addr & 0xf] = e;
		else
			d->ep_out[addr & 0xf] = e;
		// Endpoint 0 serves both directions, so it is entered in both tables.
		if ((addr & 0xf) == 0) {
			d->ep_in[0] = e;
			d->ep_out[0] = e;
		}
		return e;
	}

	// Fills in a URB without submitting it. The DMA addresses are plain numbers that the tests
	// compare with the descriptors. The fixture keeps the allocation reference and drops it in
	// TearDown.
	struct urb *make(struct usb_device *d, struct usb_host_endpoint *e, u32 pipe, u32 len, u32 flags = 0,
			 int packets = 0)
	{
		struct urb *u = usb_alloc_urb(packets, GFP_KERNEL);
		u->dev = d;
		u->ep = e;
		u->pipe = pipe;
		u->transfer_dma = 0x20000000;
		u->transfer_buffer_length = len;
		u->transfer_flags = flags;
		u->setup_dma = 0x30000000;
		u->complete = on_complete;
		u->number_of_packets = packets;
		urbs.push_back(u);
		return u;
	}

	int submit(struct urb *u)
	{
		usb_get_urb(u); // the give-back drops the submission's reference
		int rc = ehci_submit_urb(hcd, u, GFP_KERNEL);
		// A refused URB is not given back, so the extra reference has to be dropped here.
		if (rc)
			usb_free_urb(u);
		return rc;
	}

	// Does the work of the completion interrupt: finished qTDs and iTDs are collected and their
	// URBs given back, all under the lock. The periodic half is skipped while scan_uframe is -1.
	void scan()
	{
		unsigned long flags;
		spin_lock_irqsave(&ehci->lock, flags);
		ehci_scan_async(ehci);
		if (ehci->scan_uframe >= 0)
			ehci_scan_periodic(ehci);
		spin_unlock_irqrestore(&ehci->lock, flags);
	}

	// The async-advance interrupt.
	void advance()
	{
		unsigned long flags;
		spin_lock_irqsave(&ehci->lock, flags);
		// Does nothing when no unlink is pending. Ending one unlink can start the next that waits,
		// as SecondUnlinkWaitsForTheFirst shows.
		if (ehci->unlinking)
			ehci_end_unlink(ehci, ehci->unlinking);
		spin_unlock_irqrestore(&ehci->lock, flags);
	}

	// Status is what the URB ends with. For a queue on the asynchronous ring the give-back comes
	// only after advance().
	int cancel(struct urb *u, int status = -ECONNRESET) { return ehci_cancel_urb(hcd, u, status); }

	// A snapshot in queue order. The queue head's dummy qTD is not on this list, and the pointers
	// go stale once a scan frees completed qTDs.
	static std::vector<struct ehci_qtd *> qtds(struct ehci_qh *qh)
	{
		std::vector<struct ehci_qtd *> v;
		struct list_head *pos;
		list_for_each(pos, &qh->qtds)
			v.push_back(list_entry(pos, struct ehci_qtd, qtd_list));
		return v;
	}
	static u32 tok(struct ehci_qtd *q) { return le32_to_cpu(q->hw_token); }
	u32 info2(struct ehci_qh *qh) { return hc32_to_cpu(ehci, qh->hw->hw_info2); }
	// Time moves only by hand here, and both counters are advanced together to stay in step.
	void tick(unsigned n)
	{
		jiffies += n;
		jiffies_64 += n;
	}
};

TEST_F(Ehci, BulkOutZeroPacketAddsEmptyQtd)
{
	auto *e = ep(1, udev, 0x02, USB_ENDPOINT_XFER_BULK, 512);
	// 4096 bytes are exactly eight packets of 512, so no short packet would mark the end of the
	// transfer; the flag asks for an empty one.
	struct urb *u = make(udev, e, usb_sndbulkpipe(udev, 2), 4096, URB_ZERO_PACKET);
	ASSERT_EQ(submit(u), 0);
	auto *qh = (struct ehci_qh *)e->hcpriv;
	ASSERT_NE(qh, nullptr);
	auto v = qtds(qh);
	ASSERT_EQ(v.size(), 2u);
	EXPECT_EQ(QTD_LENGTH(tok(v[0])), 4096u);
	EXPECT_EQ(QTD_LENGTH(tok(v[1])), 0u);
	// Only the last qTD interrupts, so the URB completes once and after the empty packet.
	EXPECT_TRUE(tok(v[1]) & QTD_IOC);
	EXPECT_FALSE(tok(v[0]) & QTD_IOC);
	EXPECT_EQ(ehci->async_head->next.qh, qh);
	EXPECT_EQ(qh->state, QH_STATE_LINKED);
	EXPECT_TRUE(opregs[0] & CMD_ASE);

	// The walker only writes results into the descriptors; the URB is given back by the scan that
	// follows.
	ehm_run_async(ehci->async_head, all_done);
	scan();
	ASSERT_EQ(done.size(), 1u);
	EXPECT_EQ(done[0].status, 0);
	EXPECT_EQ(done[0].actual, 4096u);
	EXPECT_TRUE(list_empty(&qh->qtds));
}

TEST_F(Ehci, QtdFillRoundsToMaxPacketWhenPagesRunOut)
{
	auto *e = ep(1, udev, 0x02, USB_ENDPOINT_XFER_BULK, 512);
	// A qTD has five page pointers. From a page start that is 5 x 4096 = 20480 bytes. One byte in,
	// 20479 fit, rounded down to 39 x 512 = 19968, which leaves 512. From 0x800, 2048 + 4 x 4096 =
	// 18432 is already a multiple of 512, which leaves 2048.
	struct { u64 dma; std::vector<u32> lens; } cases[] = {
		{0x20000000, {20480}},
		{0x20000001, {19968, 512}},
		{0x20000800, {18432, 2048}},
	};
	for (auto &c : cases) {
		struct urb *u = make(udev, e, usb_sndbulkpipe(udev, 2), 20480);
		u->transfer_dma = c.dma;
		struct list_head l;
		INIT_LIST_HEAD(&l);
		// The chain is built but not submitted, so the test owns the list and frees it at the end
		// of the loop body.
		ASSERT_NE(ehci_build_qtds(ehci, u, &l, GFP_KERNEL), nullptr);
		std::vector<u32> got;
		struct list_head *pos;
		list_for_each(pos, &l)
			got.push_back(list_entry(pos, struct ehci_qtd, qtd_list)->length);
		struct ehci_qtd *q;
		EXPECT_EQ(got, c.lens) << std::hex << c.dma;
		// Each page pointer after the first is page-aligned.
		q = list_first_entry(&l, struct ehci_qtd, qtd_list);
		EXPECT_EQ(le32_to_cpu(q->hw_buf[0]), (u32)c.dma);
		EXPECT_EQ(le32_to_cpu(q->hw_buf[1]), 0x20001000u);
		ehci_free_qtd_list(ehci, u, &l);
	}
}

TEST_F(Ehci, ControlStagesAndLimit)
{
	auto *e = ep(0, udev, 0x00, USB_ENDPOINT_XFER_CONTROL, 64);
	struct urb *u = make(udev, e, usb_rcvctrlpipe(udev, 0), 0);
	ASSERT_EQ(submit(u), 0);
	auto *qh = (struct ehci_qh *)e->hcpriv;
	auto v = qtds(qh);
	// Without data there are just two stages: the 8-byte setup packet and a status stage, which
	// runs IN with toggle 1.
	ASSERT_EQ(v.size(), 2u);
	EXPECT_EQ(QTD_PID(tok(v[0])), (u32)PID_CODE_SETUP);
	EXPECT_EQ(QTD_LENGTH(tok(v[0])), 8u);
	EXPECT_EQ(QTD_PID(tok(v[1])), (u32)PID_CODE_IN);
	EXPECT_TRUE(tok(v[1]) & QTD_TOGGLE);
	// High-speed control: max packet 64, toggle from the qTDs.
	u32 info1 = hc32_to_cpu(ehci, qh->hw->hw_info1);
	EXPECT_EQ((info1 >> 16) & 0x7ff, 64u);
	EXPECT_TRUE(info1 & QH_TOGGLE_CTL);
	// The low seven bits hold the device address, 3 for udev.
	EXPECT_EQ(info1 & 0x7f, 3u);

	// A data stage: IN data, then an OUT status stage with toggle 1.
	struct urb *d = make(udev, e, usb_rcvctrlpipe(udev, 0), 16384);
	ASSERT_EQ(submit(d), 0);
	v = qtds(qh);
	// The first URB has not run yet, so its two qTDs are followed by setup, data and status of the
	// second, at indexes 2, 3 and 4.
	ASSERT_EQ(v.size(), 5u);
	EXPECT_EQ(QTD_PID(tok(v[3])), (u32)PID_CODE_IN);
	EXPECT_EQ(QTD_LENGTH(tok(v[3])), 16384u);
	EXPECT_EQ(QTD_PID(tok(v[4])), (u32)PID_CODE_OUT);
	EXPECT_TRUE(tok(v[4]) & QTD_TOGGLE);

	// 16384 was accepted just above; one byte more is refused before anything is queued, so only
	// two completions follow.
	struct urb *big = make(udev, e, usb_rcvctrlpipe(udev, 0), 16385);
	EXPECT_EQ(submit(big), -EMSGSIZE);

	ehm_run_async(ehci->async_head, all_done);
	scan();
	ASSERT_EQ(done.size(), 2u);
	EXPECT_EQ(done[0].status, 0);
	EXPECT_EQ(done[1].status, 0);
	// The count covers the data stage only, without the 8 setup bytes.
	EXPECT_EQ(done[1].actual, 16384u);
}

TEST_F(Ehci, ShortReads)
{
	auto *e = ep(1, udev, 0x81, USB_ENDPOINT_XFER_BULK, 512);
	// Reads longer than 100 bytes come back with 100; shorter ones are filled. The 1024-byte URBs
	// therefore end short while the 100-byte one completes in full.
	auto short_then_full = [](const ehm_xfer &x) { return ehm_result{x.len > 100 ? 100u : x.len}; };
	// Flag clear: the queue runs on, the URB ends with the short length.
	struct urb *a = make(udev, e, usb_rcvbulkpipe(udev, 1), 1024);
	ASSERT_EQ(submit(a), 0);
	auto *qh = (struct ehci_qh *)e->hcpriv;
	// An end mark as alternate pointer means that a short packet lets the controller go on along
	// the normal chain.
	EXPECT_EQ(qtds(qh)[0]->hw_alt_next, EHCI_LIST_END(ehci));
	ehm_run_async(ehci->async_head, short_then_full);
	scan();
	ASSERT_EQ(done.size(), 1u);
	EXPECT_EQ(done[0].status, 0);
	EXPECT_EQ(done[0].actual, 100u);

	// Short-not-OK: the short packet stops the queue at the head's dummy;
	// the URB behind it still runs after the queue is restarted.
	struct urb *b = make(udev, e, usb_rcvbulkpipe(udev, 1), 1024, URB_SHORT_NOT_OK);
	struct urb *c = make(udev, e, usb_rcvbulkpipe(udev, 1), 100);
	ASSERT_EQ(submit(b), 0);
	ASSERT_EQ(submit(c), 0);
	EXPECT_EQ(qtds(qh)[0]->hw_alt_next, ehci->async_head->hw->hw_alt_next);
	ehm_run_async(ehci->async_head, short_then_full);
	scan();
	// Only b has ended: c stands behind it in the stopped queue and did not run in this pass.
	ASSERT_EQ(done.size(), 2u);
	EXPECT_EQ(done[1].urb, b);
	EXPECT_EQ(done[1].status, -EREMOTEIO);
	EXPECT_EQ(done[1].actual, 100u);
	// The stopped queue is unlinked and refreshed, then linked again.
	if (qh->state == QH_STATE_UNLINK)
		advance();
	ehm_run_async(ehci->async_head, short_then_full);
	scan();
	ASSERT_EQ(done.size(), 3u);
	EXPECT_EQ(done[2].urb, c);
	EXPECT_EQ(done[2].status, 0);
	EXPECT_EQ(done[2].actual, 100u);
}

TEST_F(Ehci, HaltedTokensMapToErrors)
{
	// The last number of a result decides a plain halt: 3 gives -EPIPE, the stall, and 0 gives
	// -EPROTO. A data buffer error depends on direction, -ENOSR for IN and -ECOMM for OUT.
	struct {
		u8 addr;
		ehm_result r;
		int status;
	} cases[] = {
		{0x81, {0, QTD_STS_HALT, false, -1, 3}, -EPIPE},
		{0x81, {0, QTD_STS_HALT | QTD_STS_BABBLE, false, -1, 0}, -EOVERFLOW},
		{0x81, {0, QTD_STS_HALT | QTD_STS_DBE, false, -1, 0}, -ENOSR},
		{0x02, {0, QTD_STS_HALT | QTD_STS_DBE, false, -1, 0}, -ECOMM},
		{0x81, {0, QTD_STS_HALT | QTD_STS_MMF, false, -1, 0}, -EPROTO},
		{0x81, {0, QTD_STS_HALT, false, -1, 0}, -EPROTO},
		// More bytes left than the qTD was filled for.
		{0x02, {0, 0, false, 0x7fff, -1}, -EPROTO},
	};
	int i = 0;
	for (auto &c : cases) {
		done.clear();
		// Each case takes a new slot, 1 to 7, so it starts with a fresh queue head. The seven
		// cases use up eps; an eighth would need a larger array.
		auto *e = ep(1 + i++, udev, c.addr, USB_ENDPOINT_XFER_BULK, 512);
		u32 pipe = (c.addr & USB_DIR_IN) ? usb_rcvbulkpipe(udev, c.addr & 0xf) : usb_sndbulkpipe(udev, c.addr);
		struct urb *u = make(udev, e, pipe, 512);
		ASSERT_EQ(submit(u), 0);
		ehm_result r = c.r;
		ehm_run_async(ehci->async_head, [&](const ehm_xfer &) { return r; });
		scan();
		ASSERT_EQ(done.size(), 1u) << i;
		EXPECT_EQ(done[0].status, c.status) << i;
		EXPECT_EQ(done[0].actual, 0u) << i;
		auto *qh = (struct ehci_qh *)e->hcpriv;
		// Finishes the pending unlink, so that the next case doesn't find the halted queue still
		// leaving the ring.
		if (qh->state == QH_STATE_UNLINK)
			advance();
	}
}

TEST_F(Ehci, TransactionErrorsRetriedThirtyOneTimes)
{
	auto *e = ep(1, udev, 0x81, USB_ENDPOINT_XFER_BULK, 512);
	struct urb *u = make(udev, e, usb_rcvbulkpipe(udev, 1), 512);
	ASSERT_EQ(submit(u), 0);
	int calls = 0;
	auto flaky = [&](const ehm_xfer &) {
		calls++;
		return ehm_result{0, QTD_STS_HALT | QTD_STS_XACT, false, -1, 0};
	};
	// The limit of 40 passes is above the expected 32 and ends the loop even if the driver kept
	// retrying.
	for (int i = 0; i < 40 && done.empty(); i++) {
		ehm_run_async(ehci->async_head, flaky);
		scan();
	}
	ASSERT_EQ(done.size(), 1u);
	// The first attempt and 31 retries make 32 calls before the error is reported.
	EXPECT_EQ(calls, 32);
	EXPECT_EQ(done[0].status, -EPROTO);

	// A retry that then succeeds ends well.
	done.clear();
	calls = 0;
	struct urb *w = make(udev, e, usb_rcvbulkpipe(udev, 1), 512);
	auto *qh = (struct ehci_qh *)e->hcpriv;
	if (qh->state == QH_STATE_UNLINK)
		advance();
	ASSERT_EQ(submit(w), 0);
	// Only the first call fails, so the second pass should complete the URB within the three
	// allowed.
	auto once = [&](const ehm_xfer &x) {
		return ++calls == 1 ? ehm_result{0, QTD_STS_HALT | QTD_STS_XACT, false, -1, 0} : ehm_result{x.len};
	};
	for (int i = 0; i < 3 && done.empty(); i++) {
		ehm_run_async(ehci->async_head, once);
		scan();
	}
	ASSERT_EQ(done.size(), 1u);
	EXPECT_EQ(done[0].status, 0);
	EXPECT_EQ(done[0].actual, 512u);
}

TEST_F(Ehci, IdleQueueHeadUnlinkedThenScheduleOff)
{
	auto *e = ep(1, udev, 0x02, USB_ENDPOINT_XFER_BULK, 512);
	struct urb *u = make(udev, e, usb_sndbulkpipe(udev, 2), 512);
	ASSERT_EQ(submit(u), 0);
	auto *qh = (struct ehci_qh *)e->hcpriv;
	ehm_run_async(ehci->async_head, all_done);
	scan();
	ASSERT_EQ(done.size(), 1u);
	// An emptied queue head stays on the ring for a while, so that a following URB needn't link it
	// again; the shrink action marks it for later removal.
	EXPECT_EQ(qh->state, QH_STATE_LINKED);
	EXPECT_TRUE(test_bit(EHCI_ACTION_SHRINK, &ehci->timer_actions));
	// Three ticks are too few and seven in total are enough, so the idle delay lies between them.
	// The unlink then shows as one doorbell.
	tick(3);
	scan();
	EXPECT_EQ(qh->state, QH_STATE_LINKED);
	EXPECT_EQ(ehm_doorbells, 0);
	tick(4);
	scan();
	EXPECT_EQ(qh->state, QH_STATE_UNLINK);
	EXPECT_EQ(ehm_doorbells, 1);
	EXPECT_EQ(ehci->async_head->next.qh, nullptr);
	// With its only neighbour gone, the head links to itself again.
	EXPECT_EQ(ehci->async_head->hw->hw_next, QH_NEXT(ehci, ehci->async_head->bus_addr));
	advance();
	EXPECT_EQ(qh->state, QH_STATE_IDLE);
	EXPECT_EQ(ehci->unlinking, nullptr);
	// An empty ring doesn't stop the schedule at once; a timer action is set to do it later.
	EXPECT_TRUE(test_bit(EHCI_ACTION_ASYNC_OFF, &ehci->timer_actions));
	// Turning the schedule off is an unlink of the head itself.
	unsigned long flags;
	spin_lock_irqsave(&ehci->lock, flags);
	ehci_start_unlink(ehci, ehci->async_head);
	spin_unlock_irqrestore(&ehci->lock, flags);
	// Unlinking the head only clears the enable bit, so the ring structure stays for the next
	// submission.
	EXPECT_FALSE(opregs[0] & CMD_ASE);

	// Dropping the idle endpoint frees its queue head.
	ehci_drop_endpoint(hcd, e);
	EXPECT_EQ(e->hcpriv, nullptr);
}

// One async-advance doorbell serves one unlink at a time, and ehci->unlinking records which. The
// test follows two cancels through that single place.
TEST_F(Ehci, SecondUnlinkWaitsForTheFirst)
{
	auto *e1 = ep(1, udev, 0x02, USB_ENDPOINT_XFER_BULK, 512);
	auto *e2 = ep(2, udev, 0x83, USB_ENDPOINT_XFER_BULK, 512);
	struct urb *a = make(udev, e1, usb_sndbulkpipe(udev, 2), 512);
	struct urb *b = make(udev, e2, usb_rcvbulkpipe(udev, 3), 512);
	ASSERT_EQ(submit(a), 0);
	ASSERT_EQ(submit(b), 0);
	auto *q1 = (struct ehci_qh *)e1->hcpriv, *q2 = (struct ehci_qh *)e2->hcpriv;
	EXPECT_EQ(cancel(a), 0);
	EXPECT_EQ(cancel(b), 0);
	EXPECT_EQ(q1->state, QH_STATE_UNLINK);
	EXPECT_EQ(q2->state, QH_STATE_UNLINK_WAIT);
	EXPECT_EQ(ehm_doorbells, 1);
	// Both cancels succeeded, yet no URB is back: the controller may still be using the queue
	// heads until the doorbell is answered.
	EXPECT_TRUE(done.empty());
	advance();
	ASSERT_EQ(done.size(), 1u);
	EXPECT_EQ(done[0].urb, a);
	EXPECT_EQ(done[0].status, -ECONNRESET);
	EXPECT_EQ(q1->state, QH_STATE_IDLE);
	EXPECT_EQ(q2->state, QH_STATE_UNLINK);
	// Ending the first unlink started the waiting one, which rang the doorbell a second time.
	EXPECT_EQ(ehm_doorbells, 2);
	advance();
	ASSERT_EQ(done.size(), 2u);
	EXPECT_EQ(done[1].urb, b);
	EXPECT_EQ(done[1].status, -ECONNRESET);
	EXPECT_EQ(ehci->async_head->next.qh, nullptr);
	// A second cancel finds nothing to unlink.
	EXPECT_NE(cancel(a), 0);
}

TEST_F(Ehci, ToggleResetReloadsOnRelink)
{
	auto *e = ep(1, udev, 0x02, USB_ENDPOINT_XFER_BULK, 512);
	struct urb *u = make(udev, e, usb_sndbulkpipe(udev, 2), 512);
	ASSERT_EQ(submit(u), 0);
	auto *qh = (struct ehci_qh *)e->hcpriv;
	// The device left the toggle at DATA1.
	ehm_run_async(ehci->async_head, all_done);
	qh->hw->hw_token |= cpu_to_hc32(ehci, QTD_TOGGLE);
	scan();
	ASSERT_EQ(done.size(), 1u);
	ehci_reset_endpoint_toggle(hcd, e);
	EXPECT_EQ(usb_gettoggle(udev, 2, 1), 0u);
	// The controller keeps the live toggle in the queue head, so the queue head has to leave the
	// ring before its token can be rewritten.
	EXPECT_EQ(qh->state, QH_STATE_UNLINK);
	advance();
	struct urb *w = make(udev, e, usb_sndbulkpipe(udev, 2), 512);
	ASSERT_EQ(submit(w), 0);
	EXPECT_EQ(qh->state, QH_STATE_LINKED);
	EXPECT_FALSE(qh->hw->hw_token & cpu_to_hc32(ehci, QTD_TOGGLE));
	// The device's toggle bit serves as a flag here: 0 asks for a reload at the next link, and 1
	// says that it has been done.
	EXPECT_EQ(usb_gettoggle(udev, 2, 1), 1u);
	// Control endpoints keep their toggles in the qTDs: nothing to reset.
	auto *c = ep(0, udev, 0x00, USB_ENDPOINT_XFER_CONTROL, 64);
	ehci_reset_endpoint_toggle(hcd, c);
	// No queue head exists for this endpoint, and the reset must not create one.
	EXPECT_EQ(c->hcpriv, nullptr);
}

TEST_F(Ehci, SubmitToInaccessibleControllerFails)
{
	auto *e = ep(1, udev, 0x02, USB_ENDPOINT_XFER_BULK, 512);
	clear_bit(HCD_FLAG_HW_ACCESSIBLE, &hcd->flags);
	// Taken before the submission, so the equal count afterwards also shows that no queue head was
	// left allocated.
	int before = ehm_blocks;
	struct urb *u = make(udev, e, usb_sndbulkpipe(udev, 2), 512);
	EXPECT_EQ(submit(u), -ESHUTDOWN);
	EXPECT_EQ(ehm_blocks, before); // the built qTDs were freed
	EXPECT_TRUE(list_empty(&e->urb_list));
}

// ---- periodic schedule ----

TEST_F(Ehci, HighSpeedIntervalOneUsesEveryMicroframe)
{
	auto *e = ep(1, udev, 0x81, USB_ENDPOINT_XFER_INT, 64);
	struct urb *u = make(udev, e, usb_rcvintpipe(udev, 1), 64);
	u->interval = 1;
	ASSERT_EQ(submit(u), 0);
	auto *qh = (struct ehci_qh *)e->hcpriv;
	// An interval of one microframe is shorter than a frame, so the period in frames is 0 and the
	// start mask has its eight bits set.
	EXPECT_EQ(qh->period, 0u);
	EXPECT_EQ(info2(qh) & QH_SMASK, 0xffu);
	// With that period the queue head must appear in each of the 1024 frame slots.
	for (unsigned f = 0; f < 1024; f++)
		ASSERT_EQ(ehci->shadow[f].qh, qh) << f;
	EXPECT_EQ(ehci->periodic_count, 1u);
	EXPECT_TRUE(opregs[0] & CMD_PSE);
	EXPECT_EQ(hcd->self.bandwidth_int_reqs, 1);

	// Completion through the periodic scan.
	ehm_run_frame(ehci, 0, all_done);
	scan();
	ASSERT_EQ(done.size(), 1u);
	EXPECT_EQ(done[0].status, 0);
	EXPECT_EQ(done[0].actual, 64u);
	// The completed URB returns its share of the bandwidth count that the submission raised to 1.
	EXPECT_EQ(hcd->self.bandwidth_int_reqs, 0);
	// With nothing queued the scan took it out and the schedule went off.
	EXPECT_EQ(ehci->periodic_count, 0u);
	EXPECT_EQ(ehci->scan_uframe, -1);
	EXPECT_FALSE(opregs[0] & CMD_PSE);
	EXPECT_EQ(ehci->shadow[5].ptr, nullptr);
	EXPECT_EQ(ehci->frame_list[5], EHCI_LIST_END(ehci));
}

TEST_F(Ehci, FullSpeedInterruptSplitMasks)
{
	// Six endpoints share one translator, so the driver has to find room for them side by side.
	// The index is the eps slot, and the endpoint numbers run from 1 to 6.
	for (int i = 0; i < 6; i++) {
		auto *e = ep(i, fsdev, (u8)(0x81 + i), USB_ENDPOINT_XFER_INT, 64);
		struct urb *u = make(fsdev, e, usb_rcvintpipe(fsdev, 1 + i), 64);
		u->interval = 8;
		ASSERT_EQ(submit(u), 0);
		auto *qh = (struct ehci_qh *)e->hcpriv;
		u32 smask = info2(qh) & QH_SMASK, cmask = (info2(qh) & QH_CMASK) >> 8;
		ASSERT_NE(smask, 0u);
		unsigned uf = __builtin_ctz(smask);
		// A later start would leave too few microframes in the frame for the complete-splits.
		EXPECT_LT(uf, 6u);
		// Two neighbouring complete-splits follow the start after the gap. A start in microframe 1
		// with a gap of 2 would give 0x03 << 3 = 0x18; bits past microframe 7 are cut off.
		EXPECT_EQ(cmask, (0x03u << (uf + qh->split_gap)) & 0xff);
		EXPECT_EQ(qh->period, 8u);
		// The translator's hub and port.
		EXPECT_EQ((info2(qh) >> 16) & 0x7f, 4u);
		EXPECT_EQ((info2(qh) >> 23) & 0x7f, 2u);
		for (unsigned f = qh->first_frame; f < 1024; f += 8) {
			bool found = false;
			// Only interrupt queue heads are scheduled in this test, so the chain can be followed
			// through s.qh without checking the entry type.
			for (union ehci_shadow s = ehci->shadow[f]; s.ptr; s = s.qh->next)
				found |= s.qh == qh;
			ASSERT_TRUE(found) << f;
		}
	}
}

TEST_F(Ehci, InterruptOverBudgetFails)
{
	// 3 x 1024 bytes per microframe take more than half the budget.
	auto *e1 = ep(1, udev, 0x81, USB_ENDPOINT_XFER_INT, 1024 | (2 << 11));
	auto *e2 = ep(2, udev, 0x82, USB_ENDPOINT_XFER_INT, 1024 | (2 << 11));
	struct urb *a = make(udev, e1, usb_rcvintpipe(udev, 1), 3072);
	struct urb *b = make(udev, e2, usb_rcvintpipe(udev, 2), 3072);
	a->interval = b->interval = 1;
	ASSERT_EQ(submit(a), 0);
	// Counted after the first submission, so the difference belongs to the refused one alone.
	int blocks = ehm_blocks;
	EXPECT_EQ(submit(b), -ENOSPC);
	EXPECT_TRUE(list_empty(&e2->urb_list));
	auto *q2 = (struct ehci_qh *)e2->hcpriv;
	ASSERT_NE(q2, nullptr);
	EXPECT_EQ(q2->state, QH_STATE_IDLE);
	EXPECT_EQ(ehm_blocks, blocks + 2); // its queue head and dummy stay; the qTDs are gone
	EXPECT_EQ(ehci->periodic_count, 1u);
	// With a period of 0 the queue head would be in every frame, so looking at frame 0 is enough.
	for (union ehci_shadow s = ehci->shadow[0]; s.ptr; s = s.qh->next)
		EXPECT_NE(s.qh, q2);

	// Cancelling the only one switches the periodic schedule off.
	EXPECT_EQ(cancel(a), 0);
	// Unlike on the asynchronous ring, the cancelled URB is back at once, with no doorbell to wait
	// for.
	ASSERT_EQ(done.size(), 1u);
	EXPECT_EQ(done[0].status, -ECONNRESET);
	EXPECT_EQ(ehci->periodic_count, 0u);
	EXPECT_EQ(ehci->scan_uframe, -1);
	EXPECT_EQ(hcd->self.bandwidth_allocated, 0);
}

// ---- isochronous streams ----

struct Iso : Ehci {
	// The packets lie one after another, packet i at i x len. The interval counts microframes for
	// high speed and frames for full speed.
	struct urb *iso(struct usb_device *d, struct usb_host_endpoint *e, u32 pipe, int packets, u32 len,
			int interval, u64 dma = 0x20000000)
	{
		struct urb *u = make(d, e, pipe, (u32)packets * len, 0, packets);
		u->transfer_dma = dma;
		u->interval = interval;
		for (int i = 0; i < packets; i++) {
			u->iso_frame_desc[i].offset = (u32)i * len;
			u->iso_frame_desc[i].length = len;
			u->iso_frame_desc[i].actual_length = 0;
			// A value other than success, so that a status of 0 after the run shows that the
			// driver wrote it.
			u->iso_frame_desc[i].status = -EXDEV;
		}
		return u;
	}
};

TEST_F(Iso, BackToBackUrbsContinueTheStream)
{
	opregs[3] = 100 * 8; // FRINDEX: frame 100
	auto *e = ep(1, udev, 0x81, USB_ENDPOINT_XFER_ISOC, 1024);
	struct urb *a = iso(udev, e, usb_rcvisocpipe(udev, 1), 8, 1024, 1);
	struct urb *b = iso(udev, e, usb_rcvisocpipe(udev, 1), 8, 1024, 1);
	ASSERT_EQ(submit(a), 0);
	ASSERT_EQ(submit(b), 0);
	// Eight packets at interval 1 cover eight microframes, so the second URB starts exactly where
	// the first ends, one frame later.
	EXPECT_EQ(b->start_frame, a->start_frame + 8);
	unsigned fa = (unsigned)a->start_frame >> 3, fb = (unsigned)b->start_frame >> 3;
	EXPECT_EQ(fb, fa + 1);
	// The stream starts at least 10 frames ahead of the controller, the same 80 microframes that
	// the length limit in the next test subtracts.
	EXPECT_GE(fa, 100u + 10);
	struct ehci_itd *itd = ehci->shadow[fa % 1024].itd;
	ASSERT_NE(itd, nullptr);
	EXPECT_EQ(itd->urb, a);
	// Each URB fills one frame and so takes one iTD.
	EXPECT_EQ(ehci->periodic_count, 2u);
	EXPECT_EQ(hcd->self.bandwidth_isoc_reqs, 2);

	// The device answers; one packet babbles, one claims more than asked.
	ehm_run_frame(ehci, fa % 1024, [](const ehm_xfer &x) {
		// A normal packet returns 1024 - 24 = 1000 bytes. Packets 2 and 5 are spoiled in different
		// ways, and both are to end as -EOVERFLOW.
		ehm_result r{x.len - 24};
		if (x.uframe == 2)
			r.status = EHCI_ISOC_BABBLE;
		if (x.uframe == 5)
			r.left = 2000;
		return r;
	});
	ehm_run_frame(ehci, fb % 1024, all_done);
	// Puts the controller three frames past the second URB, so that the scan treats both frames as
	// finished.
	opregs[3] = (fb + 3) * 8;
	scan();
	ASSERT_EQ(done.size(), 2u);
	EXPECT_EQ(done[0].urb, a);
	EXPECT_EQ(a->iso_frame_desc[0].status, 0);
	EXPECT_EQ(a->iso_frame_desc[0].actual_length, 1000u);
	EXPECT_EQ(a->iso_frame_desc[2].status, -EOVERFLOW);
	EXPECT_EQ(a->iso_frame_desc[5].status, -EOVERFLOW);
	EXPECT_EQ(a->iso_frame_desc[5].actual_length, 0u);
	EXPECT_EQ(a->error_count, 2);
	// The two failed packets add nothing: 6 x 1000 = 6000.
	EXPECT_EQ(done[0].actual, 6u * 1000);
	EXPECT_EQ(done[1].actual, 8u * 1024);
	EXPECT_EQ(ehci->periodic_count, 0u);
	EXPECT_EQ(hcd->self.bandwidth_isoc_reqs, 0);
	EXPECT_EQ(ehci->shadow[fa % 1024].ptr, nullptr);
}

TEST_F(Iso, LateAndTooLongUrbs)
{
	auto *e = ep(1, udev, 0x81, USB_ENDPOINT_XFER_ISOC, 512);
	// 1018 packets every frame span 8144 microframes: more than 8192 - 80.
	struct urb *big = iso(udev, e, usb_rcvisocpipe(udev, 1), 1018, 8, 8);
	EXPECT_EQ(submit(big), -EFBIG);
	EXPECT_TRUE(list_empty(&e->urb_list));
	// The refusal comes before a stream is attached to the endpoint, so there is nothing left to
	// free.
	EXPECT_EQ(e->hcpriv, nullptr);
	// An interval that differs from the stream's.
	struct urb *a = iso(udev, e, usb_rcvisocpipe(udev, 1), 2, 512, 8);
	// The first URB fixes the stream's interval at 8, and one with interval 4 can't join it.
	struct urb *b = iso(udev, e, usb_rcvisocpipe(udev, 1), 2, 512, 4);
	ASSERT_EQ(submit(a), 0);
	EXPECT_EQ(submit(b), -EINVAL);
	// Never run: the packets are too late.
	opregs[3] = ((unsigned)a->start_frame + 64) % 8192;
	scan();
	ASSERT_EQ(done.size(), 1u);
	EXPECT_EQ(a->iso_frame_desc[0].status, -EXDEV);
	EXPECT_EQ(a->iso_frame_desc[1].status, -EXDEV);
}

TEST_F(Iso, PacketCrossingAPageUsesTwoPointers)
{
	auto *e = ep(1, udev, 0x01, USB_ENDPOINT_XFER_ISOC, 1023);
	// The buffer starts at 0xe00 in its page: 512 bytes fit before the page end, and the other 511
	// go to the next page.
	struct urb *u = iso(udev, e, usb_sndisocpipe(udev, 1), 1, 1023, 8, 0x20000e00);
	ASSERT_EQ(submit(u), 0);
	struct ehci_itd *itd = ehci->shadow[((unsigned)u->start_frame >> 3) % 1024].itd;
	ASSERT_NE(itd, nullptr);
	unsigned uf = (unsigned)u->start_frame & 7;
	u32 t = le32_to_cpu(itd->hw_transaction[uf]);
	EXPECT_EQ(t & 0xfff, 0xe00u);
	// The transaction names only the first page; the controller moves on to the next pointer by
	// itself when the offset passes the page end.
	EXPECT_EQ((t >> 12) & 7, 0u);
	EXPECT_EQ(EHCI_ITD_LENGTH(t), 1023u);
	EXPECT_EQ(le32_to_cpu(itd->hw_bufp[0]) & ~0xfffu, 0x20000000u);
	// The low bits of the first pointer carry the endpoint number from bit 8 and the device
	// address, 1 and 3 here.
	EXPECT_EQ(le32_to_cpu(itd->hw_bufp[0]) & 0xfff, (1u << 8) | 3);
	EXPECT_EQ(le32_to_cpu(itd->hw_bufp[1]) & ~0xfffu, 0x20001000u);
	// The low bits of the second pointer hold the maximum packet size; the direction bit above
	// them is clear for OUT.
	EXPECT_EQ(le32_to_cpu(itd->hw_bufp[1]) & 0xfff, 1023u);
}

TEST_F(Iso, PacketsInScatteredPagesRefused)
{
	// Eight packets in eight separate pages, each crossing: 16 pages.
	auto *e = ep(1, udev, 0x01, USB_ENDPOINT_XFER_ISOC, 1024);
	struct urb *u = iso(udev, e, usb_sndisocpipe(udev, 1), 8, 1024, 1);
	// Starting at 0xe00, 1024 bytes run 512 past the page end, so each packet needs two pages. At
	// interval 1 the eight packets share one frame, and an iTD has only seven page pointers.
	for (int i = 0; i < 8; i++)
		u->iso_frame_desc[i].offset = (u32)i * 8192 + 0xe00;
	EXPECT_EQ(submit(u), -EINVAL);
	EXPECT_EQ(ehci->periodic_count, 0u);
	EXPECT_TRUE(list_empty(&e->urb_list));
}

TEST_F(Iso, FullSpeedSplits)
{
	// OUT, 376 bytes: two start-splits, position "begin".
	auto *eo = ep(1, fsdev, 0x01, USB_ENDPOINT_XFER_ISOC, 376);
	struct urb *o = iso(fsdev, eo, usb_sndisocpipe(fsdev, 1), 2, 376, 1);
	ASSERT_EQ(submit(o), 0);
	auto *so = (struct ehci_iso_stream *)eo->hcpriv;
	// A start-split carries up to 188 bytes, so 376 need two, in neighbouring microframes.
	EXPECT_EQ(so->split_masks, 0x03u);
	// For a full-speed device start_frame counts frames, so it is used without the shift by 3 of
	// the high-speed tests.
	struct ehci_sitd *sitd = ehci->shadow[(unsigned)o->start_frame % 1024].sitd;
	ASSERT_NE(sitd, nullptr);
	// The low three bits count the start-splits, 2, and the position field above them is 1 for
	// "begin".
	EXPECT_EQ(le32_to_cpu(sitd->hw_buf[1]) & 0x1f, 2u | (1u << 3));
	u32 ep_word = le32_to_cpu(sitd->hw_fullspeed_ep);
	// From the top: port 2, hub 4, endpoint 1 and device 5.
	EXPECT_EQ(ep_word, (2u << 24) | (4u << 16) | (1u << 8) | 5u);
	u32 smask = le32_to_cpu(sitd->hw_uframe) & 0xff;
	// The mask is moved to the microframe that the scheduler chose; shifting it back down must
	// give the stream's own pattern.
	EXPECT_EQ(smask >> __builtin_ctz(smask), 0x03u);

	// IN never starts in microframes 6 or 7, and completes with its count.
	auto *ei = ep(2, fsdev, 0x82, USB_ENDPOINT_XFER_ISOC, 192);
	for (int i = 0; i < 4; i++) {
		struct urb *u = iso(fsdev, ei, usb_rcvisocpipe(fsdev, 2), 1, 192, 1);
		ASSERT_EQ(submit(u), 0);
	}
	auto *si = (struct ehci_iso_stream *)ei->hcpriv;
	ASSERT_NE(si, nullptr);
	u32 placed = le32_to_cpu(si->placed_masks);
	EXPECT_LT((unsigned)__builtin_ctz(placed & 0xff), 6u);
	// Start and complete bits move together, so the distance between them is the same wherever the
	// stream is placed.
	EXPECT_EQ(placed & 0xff00, (u32)(si->split_masks & 0xff00) << __builtin_ctz(placed & 0xff));

	unsigned first = (unsigned)o->start_frame;
	// Twelve frames take in the two OUT packets and the four single IN packets queued after them.
	// The callback tells the directions apart by pid: IN returns 100 bytes and OUT sends its full
	// length.
	for (unsigned f = first; f < first + 12; f++)
		ehm_run_frame(ehci, f % 1024, [](const ehm_xfer &x) { return ehm_result{x.pid ? 100u : x.len}; });
	opregs[3] = ((first + 20) * 8) % 8192;
	scan();
	// One OUT URB and four IN URBs. The OUT one carries 2 x 376 = 752 bytes.
	ASSERT_EQ(done.size(), 5u);
	for (auto &d : done)
		EXPECT_EQ(d.actual, d.urb == o ? 2u * 376 : 100u);
	EXPECT_EQ(ehci->periodic_count, 0u);
}

} // namespace
