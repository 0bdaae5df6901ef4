// The OHCI driver over the register model, in both byte orders: bring-up,
// transfers the model runs from the EDs and TDs the driver built, errors,
// unlinking, the periodic tree, dying controllers and the root hub.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "ohci_model.h"
#include "fake_delay.h"
#include "fake_printk.h"
#include "fake_sched.h"
#include <orvane/timer.h>
#include <orvane/hardirq.h>
#include <orvane/usb/usb.h>
#include <orvane/usb/hcd.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <asm/dma-mapping.h>
#include <orvane/pci.h>

// Runs the OHCI driver against OhciModel in place of hardware. The fixture points the driver's
// registers at the model's array and its coherent allocations at the model's arena, and hooks busy
// waits to model->poll() and sleeps to pass_ticks(), so that waiting makes progress. After
// start(), a test builds URBs with make(), queues them with submit() and scripts the endpoint's
// answers with model->reply(). frames() then alternates a model frame with the interrupt handler
// until on_complete() fills in a Done. The PCI test at the end sets up its own controller without
// the fixture.
static void *ops_alloc(struct device *, size_t size, u64 *bus, gfp_t) { return model_dma_alloc(size, 256, bus); }
// A sleeper's ticks pass at once: the timer wheel runs them.
static void pass_ticks()
{
	jiffies_64 = jiffies_64 + 20;
	jiffies = (u32)jiffies_64;
	// The timer code is run by hand, so the preempt count is raised to make its callbacks see
	// softirq context; the same amount must come off afterwards.
	preempt_count_add(SOFTIRQ_OFFSET);
	timer_run_softirq(nullptr);
	preempt_count_add(-SOFTIRQ_OFFSET);
}

// Freeing does nothing because the arena does not reuse memory; a stale bus address can still be
// looked at.
static void ops_free(struct device *, size_t, void *, u64) {}
static struct dma_map_ops model_ops = {.alloc_coherent = ops_alloc, .free_coherent = ops_free};

struct Done {
	// 1 is no URB status, so a transfer that has not completed cannot be mistaken for one that
	// ended with 0.
	int status = 1;
	unsigned len = 0;
	int calls = 0;
};
static void on_complete(struct urb *urb)
{
	Done *d = (Done *)urb->context;
	d->status = urb->status;
	d->len = urb->actual_length;
	// Counted rather than flagged, so that an URB given back twice fails a test.
	d->calls++;
}

// The parameter is the byte order: true makes both registers and descriptors big-endian, in the
// model and through the driver's quirks.
struct OhciTest : ::testing::TestWithParam<bool> {
	struct device dev = {};
	struct usb_hcd *hcd = nullptr;
	struct ohci_hcd *ohci = nullptr;
	struct usb_device root = {}, udev = {};
	struct usb_host_endpoint bulk_in = {}, bulk_out = {}, int_in = {}, int_in2 = {};
	// Holds the reference that each URB got at allocation; TearDown() drops it.
	std::vector<struct urb *> urbs;

	static void ep_init(struct usb_host_endpoint *ep, u8 addr, u8 attr, u16 maxp, u8 ival)
	{
		ep->desc.bLength = 7;
		ep->desc.bEndpointAddress = addr;
		ep->desc.bmAttributes = attr;
		ep->desc.wMaxPacketSize = cpu_to_le16(maxp);
		ep->desc.bInterval = ival;
		INIT_LIST_HEAD(&ep->urb_list);
		ep->enabled = 1;
	}

	void SetUp() override
	{
		model = new OhciModel;
		model->be_regs = model->be_desc = GetParam();
		// Comes after the byte order is chosen, because wr() stores the values in that order.
		model->reset_values();
		// The driver's delay loops call this, which is how a reset request gets cleared while the
		// driver waits for it.
		fake_delay_hook = [] { model->poll(); };
		fake_sched_reset();
		fake_schedule_hook = pass_ticks;
		// The device is a member of the fixture, so there is no memory to release.
		dev.release = [](struct device *) {};
		device_initialize(&dev);
		dev_set_name(&dev, "ohci-model");
		dev.archdata.dma_ops = &model_ops;
		hcd = usb_create_hcd(&ohci_of_hc_driver, &dev, "ohci-model");
		ASSERT_TRUE(hcd);
		hcd->regs = model->regs;
		hcd->irq = -1;
		ohci = hcd_to_ohci(hcd);
		if (GetParam())
			ohci->quirks |= OHCI_QUIRK_BE_MMIO | OHCI_QUIRK_BE_DESC;
		ohci_prepare(ohci);
		// This fixture does not register the hcd with the USB core, so the state flags are set by
		// hand.
		set_bit(HCD_FLAG_HW_ACCESSIBLE, &hcd->flags);
		set_bit(HCD_FLAG_RH_RUNNING, &hcd->flags);

		root.bus = udev.bus = &hcd->self;
		udev.parent = &root;
		// The function address under which the replies are scripted, as in model->reply(5, 1, 2,
		// ...).
		udev.devnum = 5;
		udev.speed = USB_SPEED_FULL;
		udev.can_submit = 1;
		ep_init(&udev.ep0, 0, USB_ENDPOINT_XFER_CONTROL, 64, 0);
		udev.ep_in[0] = udev.ep_out[0] = &udev.ep0;
		ep_init(&bulk_in, 0x81, USB_ENDPOINT_XFER_BULK, 64, 0);
		ep_init(&bulk_out, 0x02, USB_ENDPOINT_XFER_BULK, 64, 0);
		ep_init(&int_in, 0x83, USB_ENDPOINT_XFER_INT, 8, 8);
		ep_init(&int_in2, 0x84, USB_ENDPOINT_XFER_INT, 8, 8);
		udev.ep_in[1] = &bulk_in;
		udev.ep_out[2] = &bulk_out;
		udev.ep_in[3] = &int_in;
		udev.ep_in[4] = &int_in2;
	}
	void TearDown() override
	{
		// A controller going away gives back what is still queued.
		hcd->state = HC_STATE_HALT;
		// A non-null hcpriv marks an URB the driver still holds.
		for (struct urb *u : urbs)
			if (u->hcpriv) {
				u->complete = [](struct urb *) {}; // its record has gone with the test body
				ohci_urb_dequeue(hcd, u, -ESHUTDOWN);
			}
		// The endpoints go before ohci_stop(), while the schedule their EDs belong to still
		// exists.
		for (struct usb_host_endpoint *ep : {&udev.ep0, &bulk_in, &bulk_out, &int_in, &int_in2})
			ohci_endpoint_disable(hcd, ep);
		for (struct urb *u : urbs)
			EXPECT_EQ(u->hcpriv, nullptr);
		fake_delay_hook = nullptr;
		fake_schedule_hook = nullptr;
		// A test in which ohci_init() failed may have no HCCA, and then there is nothing to stop.
		if (hcd && ohci->hcca_area)
			ohci_stop(hcd);
		for (struct urb *u : urbs)
			usb_free_urb(u);
		if (hcd)
			usb_put_hcd(hcd);
		put_device(&dev);
		// Last, because hcd->regs points into the model.
		delete model;
	}

	// A failed ASSERT leaves only this helper, not the test that called it. Tests that expect
	// bring-up to fail make the two calls themselves.
	void start()
	{
		ASSERT_EQ(ohci_init(ohci), 0);
		ASSERT_EQ(ohci_bring_up(ohci), 0);
	}

	// A length of zero still gets one byte, so the URB has a real buffer address.
	uint8_t *buffer(size_t n, u64 *bus) { return (uint8_t *)model_dma_alloc(n ? n : 1, 16, bus); }

	// The buffer comes from the arena with its bus address known, so the URB is marked as already
	// mapped. A control transfer also needs setup_packet and setup_dma, which the caller fills in.
	struct urb *make(struct usb_host_endpoint *ep, u32 pipe, size_t len, Done *d, u32 flags = 0)
	{
		struct urb *u = usb_alloc_urb(0, GFP_KERNEL);
		u->dev = &udev;
		u->ep = ep;
		u->pipe = pipe;
		u->transfer_buffer = buffer(len, &u->transfer_dma);
		u->transfer_buffer_length = (u32)len;
		u->transfer_flags = flags | URB_NO_TRANSFER_DMA_MAP;
		u->complete = on_complete;
		u->context = d;
		u->interval = ep->desc.bInterval;
		urbs.push_back(u);
		return u;
	}
	// Does the submission bookkeeping by hand, since the driver's enqueue is called directly: one
	// more reference, the use count and a status of -EINPROGRESS. When the driver refuses the URB
	// no completion follows, so the reference and the count are taken back here.
	int submit(struct urb *u)
	{
		usb_get_urb(u);
		atomic_inc(&u->use_count);
		u->status = -EINPROGRESS;
		u->actual_length = 0;
		int rc = ohci_urb_enqueue(hcd, u, GFP_KERNEL);
		if (rc) {
			atomic_dec(&u->use_count);
			usb_free_urb(u);
		}
		return rc;
	}
	// Frames with the interrupt handler after each, as the controller's
	// interrupt line would run it.
	void frames(int n)
	{
		for (int i = 0; i < n; i++) {
			model->frame();
			// The sync before the handler publishes the pending interrupts in the status register.
			// The one after it turns the driver's acknowledgement into cleared bits; while WDH
			// stays pending, the model hands over no further done queue.
			model->sync();
			// The driver's SF enable can be overwritten by its later
			// write of MIE before the model sees it (plain memory).
			if (ohci->remove_list || ohci->zf_suspect_ed)
				model->enable |= OHCI_INTR_SF;
			model->wr(OHCI_INTRENABLE, model->enable);
			unsigned long flags;
			// The handler expects interrupts to be off, as they are on a real interrupt.
			local_irq_save(flags);
			ohci_irq(hcd);
			local_irq_restore(flags);
			model->sync();
		}
	}
	// Lists the TDs in queue order. The ED hangs on hcpriv, so this needs an endpoint on which a
	// submit() has succeeded.
	std::vector<struct ohci_td *> queued(struct usb_host_endpoint *ep)
	{
		std::vector<struct ohci_td *> v;
		struct ohci_ed *ed = (struct ohci_ed *)ep->hcpriv;
		struct ohci_td *td;
		list_for_each_entry(td, &ed->td_queue, queue_link) v.push_back(td);
		return v;
	}
	u32 h32(u32 v) { return hc32_to_cpu(ohci, v); }
};

TEST_P(OhciTest, BringUpMakesTheControllerOperational)
{
	start();
	EXPECT_EQ(hcd->state, HC_STATE_RUNNING);
	EXPECT_EQ(model->rd(OHCI_CONTROL) & OHCI_CTRL_HCFS, (u32)OHCI_USB_OPER);
	EXPECT_EQ(model->rd(OHCI_CONTROL) & OHCI_CTRL_CBSR, 3u);
	// Master enable in bit 31, and 0x5A for bits 1, 3, 4 and 6: done-queue writeback, resume
	// detect, unrecoverable error and root hub change. Start of frame is left off until it is
	// needed.
	EXPECT_EQ(model->enable, 0x8000005Au);
	EXPECT_EQ(model->rd(OHCI_HCCA), (u32)ohci->hcca_bus_addr);
	// The low half is the frame length, 0x2EDF = 11999. The high half is the largest full-speed
	// packet, (11999 - 210) * 6 / 7 = 10104 = 0x2778. The mask drops the toggle in bit 31 and the
	// reserved bits 14 and 15.
	EXPECT_EQ(model->rd(OHCI_FMINTERVAL) & 0x7FFF3FFF, 0x27782EDFu);
	// Nine tenths of the frame length: 11999 * 9 / 10 = 10799 = 0x2A2F.
	EXPECT_EQ(model->rd(OHCI_PERIODICSTART), 0x2A2Fu);
	// Firmware distrusted by default: ports powered together.
	EXPECT_TRUE(model->rd(OHCI_RH_A) & RH_A_NPS);
	// The model's reset value has PSM set, so finding it clear proves that the driver rewrote the
	// register.
	EXPECT_FALSE(model->rd(OHCI_RH_A) & RH_A_PSM);
	EXPECT_EQ(model->rd(OHCI_RH_B), 0u);
	EXPECT_EQ(ohci->port_count, 2);
}

TEST_P(OhciTest, ControllerThatNeverLeavesResetFails)
{
	// poll() now ignores the reset request, so the driver's wait has to run out.
	model->never_reset = true;
	ASSERT_EQ(ohci_init(ohci), 0);
	fake_printk_clear();
	EXPECT_EQ(ohci_bring_up(ohci), -1);
	EXPECT_NE(std::string(fake_printk_log, fake_printk_len).find("USB HC reset timed out!"), std::string::npos);
	EXPECT_EQ(hcd->state, HC_STATE_HALT);
}

TEST_P(OhciTest, FirmwareThatKeepsOwnershipFailsTheTakeover)
{
	// IR set means that firmware owns the controller. Nothing in the model clears it, so the
	// driver's request for ownership goes unanswered.
	model->wr(OHCI_CONTROL, OHCI_CTRL_IR);
	fake_printk_clear();
	// Five seconds of 10 ms sleeps: more than the fake scheduler's guard.
	fake_schedule_hook = [] {
		fake_schedules = 0;
		pass_ticks();
	};
	EXPECT_EQ(ohci_init(ohci), -EBUSY);
	EXPECT_NE(std::string(fake_printk_log, fake_printk_len).find("USB HC takeover failed!  (BIOS/SMM bug)"), std::string::npos);
	EXPECT_EQ(model->rd(OHCI_CMDSTATUS) & OHCI_OCR, (u32)OHCI_OCR);
}

TEST_P(OhciTest, BulkOutSplitsInto4kTdsAndCompletes)
{
	start();
	Done d;
	// 10000 bytes make TDs of 4096, 4096 and 1808.
	struct urb *u = make(&bulk_out, usb_sndbulkpipe(&udev, 2), 10000, &d);
	for (int i = 0; i < 10000; i++)
		((uint8_t *)u->transfer_buffer)[i] = (uint8_t)(i * 7);
	ASSERT_EQ(submit(u), 0);
	auto tds = queued(&bulk_out);
	ASSERT_EQ(tds.size(), 3u);
	for (size_t i = 0; i < 3; i++) {
		u32 info = h32(tds[i]->hw_info);
		bool last = i == 2;
		// Only the last TD may end short without an error, and the earlier ones carry an interrupt
		// delay of 6 so that they do not each raise an interrupt promptly.
		EXPECT_EQ((info & TD_R) != 0, last) << i;
		EXPECT_EQ((info & TD_DI) == TD_DI_SET(6), !last) << i;
		EXPECT_EQ(info & TD_DP_OUT, (u32)TD_DP_OUT);
	}
	EXPECT_TRUE(model->rd(OHCI_CONTROL) & OHCI_CTRL_BLE);
	// One default reply per TD: no error, and the whole buffer taken.
	for (int i = 0; i < 3; i++)
		model->reply(5, 2, 1, {});
	frames(3);
	EXPECT_EQ(d.calls, 1);
	EXPECT_EQ(d.status, 0);
	EXPECT_EQ(d.len, 10000u);
	EXPECT_EQ(model->td_lens, (std::vector<uint32_t>{4096, 4096, 1808}));
	ASSERT_EQ(model->out_seen.size(), 10000u);
	EXPECT_EQ(memcmp(model->out_seen.data(), u->transfer_buffer, 10000), 0);
	// Idle ED: unlinked at a later frame, the list turned off.
	frames(3);
	EXPECT_EQ(((struct ohci_ed *)bulk_out.hcpriv)->state, ED_IDLE);
	EXPECT_FALSE(model->rd(OHCI_CONTROL) & OHCI_CTRL_BLE);
}

TEST_P(OhciTest, ZeroPacketFlagAddsAnEmptyTd)
{
	start();
	Done d;
	// 8192 fills two TDs exactly and is a multiple of the 64-byte packet, so the receiver would
	// see no short packet; the flag asks for a third, empty TD to mark the end.
	struct urb *u = make(&bulk_out, usb_sndbulkpipe(&udev, 2), 8192, &d, URB_ZERO_PACKET);
	ASSERT_EQ(submit(u), 0);
	auto tds = queued(&bulk_out);
	ASSERT_EQ(tds.size(), 3u);
	EXPECT_EQ(tds[2]->hw_be, 0u);
	EXPECT_EQ(tds[2]->hw_cbp, 0u);
	// An empty transfer is one empty TD, not two.
	Done d2;
	struct urb *e = make(&bulk_in, usb_rcvbulkpipe(&udev, 1), 0, &d2, URB_ZERO_PACKET);
	ASSERT_EQ(submit(e), 0);
	EXPECT_EQ(queued(&bulk_in).size(), 1u);
}

TEST_P(OhciTest, ControlTransferLongerThan4kIsRefused)
{
	start();
	Done d;
	// One byte more than the 4096 that a single TD carried in the bulk test.
	struct urb *u = make(&udev.ep0, usb_rcvctrlpipe(&udev, 0), 4097, &d);
	u64 sb;
	u->setup_packet = buffer(8, &sb);
	u->setup_dma = sb;
	EXPECT_EQ(submit(u), -EMSGSIZE);
}

TEST_P(OhciTest, ControlInRunsSetupDataAndStatus)
{
	start();
	Done d;
	struct urb *u = make(&udev.ep0, usb_rcvctrlpipe(&udev, 0), 18, &d);
	u64 sb;
	u->setup_packet = buffer(8, &sb);
	u->setup_dma = sb;
	// A request for the 18-byte device descriptor; the last two bytes are the length,
	// little-endian.
	const uint8_t setup[8] = {0x80, 6, 0, 1, 0, 0, 18, 0};
	memcpy(u->setup_packet, setup, 8);
	ASSERT_EQ(submit(u), 0);
	auto tds = queued(&udev.ep0);
	ASSERT_EQ(tds.size(), 3u);
	// The setup TD has neither direction bit and is forced to DATA0. The data stage starts at
	// DATA1, and the status stage runs the opposite way to the data, also at DATA1.
	EXPECT_EQ(h32(tds[0]->hw_info) & (TD_DP_IN | TD_DP_OUT | TD_T_DATA1), (u32)TD_T_DATA0);
	EXPECT_EQ(h32(tds[1]->hw_info) & (TD_DP_IN | TD_T_DATA1 | TD_R), (u32)(TD_DP_IN | TD_T_DATA1 | TD_R));
	EXPECT_EQ(h32(tds[2]->hw_info) & (TD_DP_IN | TD_DP_OUT | TD_T_DATA1), (u32)(TD_DP_OUT | TD_T_DATA1));
	std::vector<uint8_t> desc(18);
	for (int i = 0; i < 18; i++)
		desc[i] = (uint8_t)(0x40 + i);
	// Directions are 0 for SETUP, 2 for IN and 1 for OUT, matching the three TDs in order. The
	// control list runs until nothing is left to answer, so one frame can retire them all.
	model->reply(5, 0, 0, {});
	model->reply(5, 0, 2, {0, desc});
	model->reply(5, 0, 1, {});
	frames(2);
	EXPECT_EQ(d.calls, 1);
	EXPECT_EQ(d.status, 0);
	EXPECT_EQ(d.len, 18u);
	EXPECT_EQ(memcmp(u->transfer_buffer, desc.data(), 18), 0);
	// The model records SETUP bytes along with OUT bytes, and the empty status stage adds none.
	EXPECT_EQ(std::vector<uint8_t>(model->out_seen.begin(), model->out_seen.begin() + 8),
		  std::vector<uint8_t>(setup, setup + 8));
}

// Short IN transfers, stalls and other condition codes: the URB's status,
// and the ED goes on with the next URB.
struct ErrCase {
	// The code the model puts in the first TD. With 0 and too little data, the model sets an
	// underrun itself unless the TD allows a short end.
	int cc;
	size_t got;
	u32 flags;
	int status;
	unsigned len;
};
TEST_P(OhciTest, BulkInResultsAndTheNextUrbStillRuns)
{
	const ErrCase cases[] = {
		{0, 100, 0, 0, 100},                           // short, allowed
		{0, 100, URB_SHORT_NOT_OK, -EREMOTEIO, 100},    // short, not allowed
		{4, 0, 0, -EPIPE, 0},                           // stall
		{5, 0, 0, -ETIME, 0},                           // no answer
		{1, 0, 0, -EILSEQ, 0},                          // CRC
		{12, 0, 0, -ECOMM, 0},                          // buffer overrun
	};
	start();
	for (const ErrCase &c : cases) {
		SCOPED_TRACE(c.cc);
		Done d, d2;
		// 5000 bytes take TDs of 4096 and 904. The first does not allow a short end, so 100 bytes
		// retire it with an underrun and halt the ED. The driver must drop the second TD and still
		// report the 100 bytes.
		struct urb *u = make(&bulk_in, usb_rcvbulkpipe(&udev, 1), 5000, &d, c.flags);
		struct urb *next = make(&bulk_in, usb_rcvbulkpipe(&udev, 1), 64, &d2);
		ASSERT_EQ(submit(u), 0);
		ASSERT_EQ(submit(next), 0);
		model->reply(5, 1, 2, {c.cc, std::vector<uint8_t>(c.got, 0xAB)});
		frames(2);
		EXPECT_EQ(d.calls, 1);
		EXPECT_EQ(d.status, c.status);
		EXPECT_EQ(d.len, c.len);
		// No reply is scripted for the second URB yet, so it must wait, neither failed nor
		// completed along with the first.
		EXPECT_EQ(d2.calls, 0);
		model->reply(5, 1, 2, {0, std::vector<uint8_t>(64, 0xCD)});
		frames(4);
		EXPECT_EQ(d2.calls, 1);
		EXPECT_EQ(d2.status, 0);
		EXPECT_EQ(d2.len, 64u);
	}
}

TEST_P(OhciTest, UnlinkCompletesInALaterFrameAndKeepsTheToggle)
{
	start();
	Done d1, d2, d3;
	struct urb *a = make(&bulk_in, usb_rcvbulkpipe(&udev, 1), 64, &d1);
	ASSERT_EQ(submit(a), 0);
	// One 64-byte packet flips the toggle, leaving ED_C set for the next transfer.
	model->reply(5, 1, 2, {0, std::vector<uint8_t>(64, 1)});
	frames(1);
	ASSERT_EQ(d1.calls, 1);
	frames(3); // the ED goes idle with its toggle carried (DATA1 next)
	struct urb *b = make(&bulk_in, usb_rcvbulkpipe(&udev, 1), 64, &d2);
	ASSERT_EQ(submit(b), 0);
	struct ohci_ed *ed = (struct ohci_ed *)bulk_in.hcpriv;
	EXPECT_TRUE(ed->hw_head & cpu_to_hc32(ohci, ED_C));
	EXPECT_EQ(ohci_urb_dequeue(hcd, b, -ECONNRESET), 0);
	EXPECT_EQ(d2.calls, 0); // not before the controller has moved on
	frames(3);
	EXPECT_EQ(d2.calls, 1);
	EXPECT_EQ(d2.status, -ECONNRESET);
	EXPECT_EQ(ed->state, ED_IDLE);
	// Taking the URB's TD out rewrites the head pointer, which also holds the toggle. Were the
	// carry lost, the next transfer would start with the wrong data toggle.
	EXPECT_TRUE(ed->hw_head & cpu_to_hc32(ohci, ED_C));
	struct urb *c = make(&bulk_in, usb_rcvbulkpipe(&udev, 1), 64, &d3);
	ASSERT_EQ(submit(c), 0);
	model->reply(5, 1, 2, {0, std::vector<uint8_t>(10, 2)});
	frames(2);
	EXPECT_EQ(d3.status, 0);
	EXPECT_EQ(d3.len, 10u);
}

TEST_P(OhciTest, InterruptEndpointsShareTheTreeByBranch)
{
	start();
	Done d1, d2;
	struct urb *a = make(&int_in, usb_rcvintpipe(&udev, 3), 8, &d1);
	struct urb *b = make(&int_in2, usb_rcvintpipe(&udev, 4), 8, &d2);
	ASSERT_EQ(submit(a), 0);
	ASSERT_EQ(submit(b), 0);
	struct ohci_ed *ea = (struct ohci_ed *)int_in.hcpriv, *eb = (struct ohci_ed *)int_in2.hcpriv;
	// Both endpoints have an interval of 8. The first takes branch 0 and the second the branch
	// that is still empty, which spreads the load.
	EXPECT_EQ(ea->branch, 0);
	EXPECT_EQ(eb->branch, 1);
	for (int i = 0; i < 32; i++) {
		// An interval of 8 fills every eighth of the 32 slots: 0, 8, 16 and 24 for the first
		// endpoint, 1, 9, 17 and 25 for the second.
		u32 want = i % 8 == 0 ? (u32)ea->bus_addr : i % 8 == 1 ? (u32)eb->bus_addr : 0;
		EXPECT_EQ(h32(ohci->hcca_area->int_table[i]), want) << i;
		EXPECT_EQ(ohci->branch_load[i], i % 8 < 2 ? ea->load : 0) << i;
	}
	EXPECT_TRUE(model->rd(OHCI_CONTROL) & OHCI_CTRL_PLE);
	model->reply(5, 3, 2, {0, std::vector<uint8_t>(3, 9)});
	// Frame numbers start at 1, so slot 8 is the first to hold the answering endpoint; nine frames
	// go past it.
	frames(9);
	EXPECT_EQ(d1.calls, 1);
	EXPECT_EQ(d1.len, 3u);
	// A branch that cannot take the load any more refuses the endpoint.
	for (int i = 0; i < 32; i++)
		ohci->branch_load[i] += 899;
	struct usb_host_endpoint big = {};
	// An interval of 1 needs room in all 32 slots, and each of them now carries 899 more than
	// before.
	ep_init(&big, 0x85, USB_ENDPOINT_XFER_INT, 64, 1);
	udev.ep_in[5] = &big;
	Done d3;
	struct urb *c = make(&big, usb_rcvintpipe(&udev, 5), 64, &d3);
	EXPECT_EQ(submit(c), -ENOSPC);
	for (int i = 0; i < 32; i++)
		ohci->branch_load[i] -= 899;
}

TEST_P(OhciTest, BadDoneEntryEndsTheScanAfterTheGoodOnes)
{
	start();
	Done d;
	struct urb *u = make(&bulk_in, usb_rcvbulkpipe(&udev, 1), 64, &d);
	ASSERT_EQ(submit(u), 0);
	model->reply(5, 1, 2, {0, std::vector<uint8_t>(64, 3)});
	// Only the model runs here, not the handler, so the done queue can be altered before the
	// driver reads it.
	model->frame();
	// The retired TD links to an address that is no TD of ours.
	uint32_t head = model->d32(ohci->hcca_area->done_head);
	ASSERT_NE(head, 0u);
	((struct ohci_td *)(uintptr_t)head)->hw_next = model->c32(0x00001000);
	fake_printk_clear();
	model->sync();
	ohci_irq(hcd);
	EXPECT_NE(std::string(fake_printk_log, fake_printk_len).find("bad entry"), std::string::npos);
	EXPECT_EQ(d.calls, 1);
	EXPECT_EQ(d.status, 0);
}

TEST_P(OhciTest, IsochronousInPacketsWithUnderrun)
{
	start();
	struct usb_host_endpoint iso = {};
	ep_init(&iso, 0x86, USB_ENDPOINT_XFER_ISOC, 192, 1);
	udev.ep_in[6] = &iso;
	// make() allocates no packet descriptors, so an isochronous URB is built by hand.
	struct urb *u = usb_alloc_urb(2, GFP_KERNEL);
	Done d;
	u->dev = &udev;
	u->ep = &iso;
	u->pipe = usb_rcvisocpipe(&udev, 6);
	u->transfer_buffer = buffer(384, &u->transfer_dma);
	u->transfer_buffer_length = 384;
	u->transfer_flags = URB_NO_TRANSFER_DMA_MAP;
	u->complete = on_complete;
	u->context = &d;
	u->interval = 1;
	u->number_of_packets = 2;
	for (int i = 0; i < 2; i++) {
		u->iso_frame_desc[i].offset = 192 * i;
		u->iso_frame_desc[i].length = 192;
	}
	urbs.push_back(u);
	ASSERT_EQ(submit(u), 0);
	// The count goes up with the submission and must be back at 0 once the URB has completed.
	EXPECT_EQ(hcd->self.bandwidth_isoc_reqs, 1);
	model->reply(5, 6, 2, {0, std::vector<uint8_t>(192, 1)});
	model->reply(5, 6, 2, {0, std::vector<uint8_t>(50, 2)});
	// The periodic list retires one TD per ED in a frame, so two packets need two frames.
	frames(3);
	ASSERT_EQ(d.calls, 1);
	EXPECT_EQ(d.status, 0);
	// The sum of both packets, 192 + 50.
	EXPECT_EQ(d.len, 242u);
	EXPECT_EQ(u->iso_frame_desc[0].actual_length, 192u);
	EXPECT_EQ(u->iso_frame_desc[0].status, 0);
	EXPECT_EQ(u->iso_frame_desc[1].actual_length, 50u); // underrun counts as no error
	EXPECT_EQ(u->iso_frame_desc[1].status, 0);
	EXPECT_EQ(((uint8_t *)u->transfer_buffer)[192], 2);
	EXPECT_EQ(hcd->self.bandwidth_isoc_reqs, 0);
	frames(3);
	// The endpoint is local to this test and missing from TearDown()'s list, so its ED is given up
	// here, after some frames in which it can go idle.
	ohci_endpoint_disable(hcd, &iso);
}

TEST_P(OhciTest, BufferPointerOutsideTheTdIsNotBelieved)
{
	start();
	Done d;
	struct urb *u = make(&bulk_in, usb_rcvbulkpipe(&udev, 1), 64, &d);
	ASSERT_EQ(submit(u), 0);
	model->reply(5, 1, 2, {0, std::vector<uint8_t>(10, 3)});
	model->frame();
	// The controller claims it stopped far past the buffer's end.
	struct ohci_td *td = (struct ohci_td *)(uintptr_t)model->d32(ohci->hcca_area->done_head);
	// After 10 of 64 bytes the pointer stood at start + 10. The driver works out the length from
	// it, so a pointer outside the buffer must give an error and a length of 0, not 100000.
	td->hw_cbp = model->c32((u32)u->transfer_dma + 100000);
	model->sync();
	ohci_irq(hcd);
	EXPECT_EQ(d.calls, 1);
	EXPECT_EQ(d.status, -EPROTO);
	EXPECT_EQ(d.len, 0u);
}

TEST_P(OhciTest, UnrecoverableErrorKillsTheControllerAndUrbsComeBack)
{
	start();
	Done d;
	struct urb *u = make(&bulk_in, usb_rcvbulkpipe(&udev, 1), 64, &d);
	ASSERT_EQ(submit(u), 0);
	// The error is raised in the model's pending set; sync() then shows it in the status register.
	model->pending |= OHCI_INTR_UE;
	model->sync();
	fake_printk_clear();
	ohci_irq(hcd);
	EXPECT_NE(std::string(fake_printk_log, fake_printk_len).find("OHCI Unrecoverable Error, disabled"), std::string::npos);
	EXPECT_EQ(hcd->state, HC_STATE_HALT);
	EXPECT_TRUE(HCD_DEAD(hcd));
	EXPECT_EQ(model->rd(OHCI_CONTROL) & OHCI_CTRL_HCFS, (u32)OHCI_USB_RESET);
	// The core's flush unlinks what is queued: given back at once.
	EXPECT_EQ(ohci_urb_dequeue(hcd, u, -ESHUTDOWN), 0);
	EXPECT_EQ(d.calls, 1);
	EXPECT_EQ(d.status, -ESHUTDOWN);
	ohci_endpoint_disable(hcd, &bulk_in);
	EXPECT_EQ(bulk_in.hcpriv, nullptr);
	Done d2;
	struct urb *v = make(&bulk_in, usb_rcvbulkpipe(&udev, 1), 64, &d2);
	EXPECT_EQ(submit(v), -ENODEV);
}

TEST_P(OhciTest, AllOnesStatusMeansTheControllerIsGone)
{
	start();
	// Written straight to the register and not followed by sync(), which would replace the value
	// with the model's own status.
	model->wr(OHCI_INTRSTATUS, 0xFFFFFFFF);
	EXPECT_EQ(ohci_irq(hcd), IRQ_HANDLED);
	EXPECT_TRUE(HCD_DEAD(hcd));
	EXPECT_EQ(hcd->state, HC_STATE_HALT);
}

TEST_P(OhciTest, NecControllerRestartsWithAnEmptySchedule)
{
	ohci->quirks |= OHCI_QUIRK_NEC;
	// The PCI glue does this for such a controller; the fixture uses the other driver entry, so
	// the work is prepared here.
	INIT_WORK(&ohci->nec_restart_work, ohci_restart);
	start();
	Done d1, d2;
	struct urb *a = make(&bulk_in, usb_rcvbulkpipe(&udev, 1), 64, &d1);
	struct urb *b = make(&int_in, usb_rcvintpipe(&udev, 3), 8, &d2);
	ASSERT_EQ(submit(a), 0);
	ASSERT_EQ(submit(b), 0);
	model->pending |= OHCI_INTR_UE;
	model->sync();
	ohci_irq(hcd);
	// With this quirk the same error must leave the controller alive, waiting for its restart.
	EXPECT_FALSE(HCD_DEAD(hcd));
	// Called directly, so the restart is complete before the checks that follow.
	ohci_restart(&ohci->nec_restart_work);
	EXPECT_EQ(d1.status, -ESHUTDOWN);
	EXPECT_EQ(d2.status, -ESHUTDOWN);
	EXPECT_EQ(hcd->state, HC_STATE_RUNNING);
	EXPECT_EQ(model->rd(OHCI_CONTROL) & OHCI_CTRL_HCFS, (u32)OHCI_USB_OPER);
	for (int i = 0; i < 32; i++) {
		EXPECT_EQ(ohci->hcca_area->int_table[i], 0u);
		EXPECT_EQ(ohci->branch_load[i], 0);
	}
	EXPECT_EQ(hcd->self.bandwidth_allocated, 0);
	// The schedule works again.
	Done d3;
	struct urb *c = make(&bulk_in, usb_rcvbulkpipe(&udev, 1), 64, &d3);
	ASSERT_EQ(submit(c), 0);
	model->reply(5, 1, 2, {0, std::vector<uint8_t>(5, 1)});
	frames(2);
	EXPECT_EQ(d3.status, 0);
	EXPECT_EQ(d3.len, 5u);
}

TEST_P(OhciTest, RootHubDescriptorsAndStatusAreLittleEndian)
{
	start();
	char buf[16] = {};
	ASSERT_EQ(ohci_hub_control(hcd, 0xA006, 0x2900, 0, buf, sizeof(buf)), 0);
	// Seven fixed bytes and two bitmaps. Two ports and the reserved bit 0 need 3 bits, one byte
	// for each map.
	EXPECT_EQ(buf[0], 9);
	EXPECT_EQ(buf[1], 0x29);
	EXPECT_EQ(buf[2], 2);
	EXPECT_EQ((uint8_t)buf[8], 0xFF);
	// Port registers count from 0 and requests from 1, so this is port 2 in the calls below.
	model->wr(OHCI_RH_PORT(1), RH_PS_CCS | RH_PS_PES | RH_PS_PPS | RH_PS_CSC);
	ASSERT_EQ(ohci_hub_control(hcd, 0xA300, 0, 2, buf, 4), 0);
	// Status 0x0103 is connected, enabled and powered; change 0x0001 is the connection change.
	// Both are little-endian whatever the controller's order.
	EXPECT_EQ(std::string(buf, 4), std::string("\x03\x01\x01\x00", 4));
	EXPECT_EQ(ohci_hub_control(hcd, 0xA300, 0, 3, buf, 4), -EPIPE);
	ASSERT_EQ(ohci_hub_control(hcd, 0x2301, USB_PORT_FEAT_C_CONNECTION, 2, buf, 0), 0);
	// Port bits are cleared by writing a one, so the driver must write this bit alone; over plain
	// memory the register shows exactly what was written.
	EXPECT_EQ(model->rd(OHCI_RH_PORT(1)), (u32)RH_PS_CSC);
	// Change bitmap: port 2 is bit 2.
	model->wr(OHCI_RH_PORT(1), RH_PS_CCS | RH_PS_CSC);
	// Clears any hub-wide change, which would set bit 0 of the bitmap.
	model->wr(OHCI_RH_STATUS, 0);
	ASSERT_EQ(ohci_hub_status_data(hcd, buf), 1);
	EXPECT_EQ(buf[0], 4);
	// A port reset with nothing connected writes nothing.
	model->wr(OHCI_RH_PORT(0), RH_PS_PPS);
	EXPECT_EQ(ohci_hub_control(hcd, 0x2303, USB_PORT_FEAT_RESET, 1, buf, 0), 0);
	// An attempted reset would have replaced this value in the model's memory.
	EXPECT_EQ(model->rd(OHCI_RH_PORT(0)), (u32)RH_PS_PPS);
	// A port that reads all ones: the controller is gone.
	model->wr(OHCI_RH_PORT(0), 0xFFFFFFFF);
	ASSERT_EQ(ohci_hub_control(hcd, 0xA300, 0, 1, buf, 4), 0);
	EXPECT_EQ(std::string(buf, 4), std::string("\xff\xff\xff\xff", 4));
	EXPECT_EQ(hcd->state, HC_STATE_HALT);
}

TEST_P(OhciTest, FifteenPortHubDescriptor)
{
	model->nports = 15;
	// SetUp() has already filled the registers for two ports, so they are set again with the new
	// count.
	model->reset_values();
	start();
	char buf[16] = {};
	ASSERT_EQ(ohci_hub_control(hcd, 0xA006, 0x2900, 0, buf, sizeof(buf)), 0);
	// Fifteen ports and the reserved bit make 16 bits, so each bitmap takes two bytes: 7 + 2 + 2 =
	// 11. The second map therefore starts at byte 9.
	EXPECT_EQ(buf[0], 11);
	EXPECT_EQ(buf[2], 15);
	EXPECT_EQ((uint8_t)buf[9], 0xFF);
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, OhciTest, ::testing::Values(false, true),
			 [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "BigEndian" : "LittleEndian"; });

// The PCI glue's quirk rows, chosen by vendor and device before the
// controller is first initialised.
TEST(OhciPci, QuirksByVendorAndDevice)
{
	struct Case {
		u16 vendor, device, subv, subd;
		unsigned long want; // quirk bits besides the hub-power one
	};
	const Case cases[] = {
		{0x1033, 0x0035, 0, 0, OHCI_QUIRK_NEC},
		{0x10DE, 0x026C, 0, 0, OHCI_QUIRK_SHUTDOWN},
		{0x10DE, 0x026D, 0, 0, 0},
		{0x102F, 0x01B6, 0, 0, OHCI_QUIRK_BE_MMIO},
		{0x0E11, 0xA0F8, 0, 0, OHCI_QUIRK_ZFMICRO},
		{0x1022, 0x740C, 0, 0, OHCI_QUIRK_AMD756},
		{0x10B9, 0x5237, 0x1179, 0x0004, 0},
		{0x1234, 0x5678, 0, 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.device);
		model = new OhciModel;
		// Must agree with the quirk the glue is about to choose, or the driver would read the
		// registers byte-swapped.
		model->be_regs = c.want & OHCI_QUIRK_BE_MMIO;
		model->reset_values();
		fake_delay_hook = [] { model->poll(); };
		struct pci_dev *pdev = (struct pci_dev *)calloc(1, sizeof(*pdev));
		pdev->vendor_id = c.vendor;
		pdev->device_id = c.device;
		pdev->subsys_vendor_id = c.subv;
		pdev->subsys_device_id = c.subd;
		pdev->class_code = 0x0C0310;
		// The release does nothing because the loop frees the structure itself, after the last
		// put_device().
		pdev->dev.release = [](struct device *) {};
		device_initialize(&pdev->dev);
		dev_set_name(&pdev->dev, "0000:00:01.0");
		pdev->dev.archdata.dma_ops = &model_ops;
		struct usb_hcd *hcd = usb_create_hcd(&ohci_pci_hc_driver, &pdev->dev, "0000:00:01.0");
		ASSERT_TRUE(hcd);
		hcd->regs = model->regs;
		hcd->irq = -1;
		struct ohci_hcd *ohci = hcd_to_ohci(hcd);
		ASSERT_EQ(ohci_pci_reset(hcd), 0);
		EXPECT_EQ(ohci->quirks & ~(unsigned long)OHCI_QUIRK_HUB_POWER, c.want);
		if (c.want & OHCI_QUIRK_NEC)
			EXPECT_EQ(ohci->nec_restart_work.func, ohci_restart);
		EXPECT_TRUE(ohci->hcca_area);
		EXPECT_EQ(ohci->port_count, 2);
		ohci_stop(hcd);
		EXPECT_FALSE(ohci->hcca_area);
		usb_put_hcd(hcd);
		put_device(&pdev->dev);
		free(pdev);
		fake_delay_hook = nullptr;
		delete model;
	}
}
