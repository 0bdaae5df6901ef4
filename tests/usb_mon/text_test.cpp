// The monitor's text files: lines of real traffic in both formats, the
// queue limit, bus 0, the "monitored" flags, a bus removed under a reader,
// and reads that are short, empty or aimed at a bad buffer.
#include "mon_fixture.h"
#include <orvane/usb/ch9.h>

namespace {

std::string hex3(unsigned v)
{
	char b[8];
	std::snprintf(b, sizeof(b), "%03u", v);
	return b;
}

TEST_F(Mon, BulkOutShowsSubmissionDataAndCompletion)
{
	struct usb_device *udev = start_with_device();
	ASSERT_NE(udev, nullptr);
	text_file tf;
	ASSERT_EQ(open_text(mbus_of(sim), 'u', &tf), 0);
	u8 data[4] = {1, 2, 3, 4};
	int actual = 0;
	ASSERT_EQ(usb_bulk_msg(udev, usb_sndbulkpipe(udev, 2), data, 4, &actual, 1000), 0);
	std::string head = "Bo:" + std::to_string(busnum()) + ":" + hex3(udev->devnum) + ":2";
	auto lines = drain(&tf);
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0], "S " + head + " -115 4 = 01020304\n");
	EXPECT_EQ(lines[1], "C " + head + " 0 4 >\n");
	close_text(&tf);
}

TEST_F(Mon, ControlLinesInBothFormats)
{
	struct usb_device *udev = start_with_device();
	ASSERT_NE(udev, nullptr);
	text_file tu, tt;
	ASSERT_EQ(open_text(mbus_of(sim), 'u', &tu), 0);
	ASSERT_EQ(open_text(mbus_of(sim), 't', &tt), 0);
	u8 *desc = (u8 *)kmalloc(18, GFP_KERNEL);
	ASSERT_EQ(usb_get_descriptor(udev, USB_DT_DEVICE, 0, desc, 18), 18);
	kfree(desc);
	std::string dev = hex3(udev->devnum);
	auto u_lines = drain(&tu);
	auto t_lines = drain(&tt);
	ASSERT_EQ(u_lines.size(), 2u);
	ASSERT_EQ(t_lines.size(), 2u);
	// wValue, wIndex and wLength in host order.
	EXPECT_EQ(u_lines[0], "S Ci:" + std::to_string(busnum()) + ":" + dev + ":0 s 80 06 0100 0000 0012 18 <\n");
	EXPECT_EQ(t_lines[0], "S Ci:" + dev + ":00 s 80 06 0100 0000 0012 18 <\n");
	// At most 32 bytes, a blank before each group of four.
	EXPECT_EQ(u_lines[1].substr(0, 8 + dev.size() + std::to_string(busnum()).size()),
		  "C Ci:" + std::to_string(busnum()) + ":" + dev + ":0");
	EXPECT_NE(u_lines[1].find(" 0 18 = 12011001 00000040 34127856"), std::string::npos) << u_lines[1];
	EXPECT_EQ(u_lines[1].back(), '\n');
	close_text(&tu);
	close_text(&tt);
}

TEST_F(Mon, IsochronousInterruptAndErrorLines)
{
	struct usb_device *udev = start_with_device();
	ASSERT_NE(udev, nullptr);
	text_file tf;
	ASSERT_EQ(open_text(mbus_of(sim), 'u', &tf), 0);
	std::string head = std::to_string(busnum()) + ":" + hex3(udev->devnum);

	hand_urb iso(udev, 0x83, USB_ENDPOINT_XFER_ISOC, 64, 8);
	iso.urb->interval = 1;
	iso.urb->start_frame = 7;
	iso.urb->error_count = 2;
	iso.urb->actual_length = 64;
	for (int i = 0; i < 8; i++)
		iso.urb->iso_frame_desc[i] = {(u32)(i * 8), 8, (u32)(i == 1 ? 4 : 8), i == 1 ? -EXDEV : 0};
	usbmon_hook_submit(&usb_sim_hcd(sim)->self, iso.urb);
	usbmon_hook_complete(&usb_sim_hcd(sim)->self, iso.urb, 0);

	hand_urb intr(udev, 0x81, USB_ENDPOINT_XFER_INT, 2);
	intr.urb->interval = 10;
	intr.urb->actual_length = 2;
	usbmon_hook_complete(&usb_sim_hcd(sim)->self, intr.urb, 0);

	hand_urb bad(udev, 0x82, USB_ENDPOINT_XFER_BULK, 16);
	usbmon_hook_error(&usb_sim_hcd(sim)->self, bad.urb, -ENODEV);

	hand_urb none(udev, 0x02, USB_ENDPOINT_XFER_BULK, 0);
	none.urb->transfer_buffer_length = 8; // a length without a buffer
	usbmon_hook_submit(&usb_sim_hcd(sim)->self, none.urb);

	hand_urb shortbuf(udev, 0x81, USB_ENDPOINT_XFER_BULK, 2);
	shortbuf.urb->actual_length = 4096; // a controller's bad length
	usbmon_hook_complete(&usb_sim_hcd(sim)->self, shortbuf.urb, 0);

	auto lines = drain(&tf);
	ASSERT_EQ(lines.size(), 6u);
	EXPECT_EQ(lines[5], "C Bi:" + head + ":1 0 4096 = 0102\n");
	// Eight packets counted, five listed.
	EXPECT_EQ(lines[0], "S Zi:" + head + ":3 -115:1:7 8 0:0:8 -18:8:8 0:16:8 0:24:8 0:32:8 64 <\n");
	EXPECT_EQ(lines[1], "C Zi:" + head + ":3 0:1:7:2 8 0:0:8 -18:8:4 0:16:8 0:24:8 0:32:8 64 = 01020304 05060708 "
					   "090a0b0c 0d0e0f10 11121314 15161718 191a1b1c 1d1e1f20\n");
	EXPECT_EQ(lines[2], "C Ii:" + head + ":1 0:10 2 = 0102\n");
	EXPECT_EQ(lines[3], "E Bi:0:" + hex3(udev->devnum) + ":2 -19 0\n");
	EXPECT_EQ(lines[4], "S Bo:" + head + ":2 -115 8 Z\n");
	close_text(&tf);
}

TEST_F(Mon, QueueHolds105EventsAndCountsTheRest)
{
	struct usb_device *udev = start_with_device();
	ASSERT_NE(udev, nullptr);
	text_file tf, ts;
	ASSERT_EQ(open_text(mbus_of(sim), 'u', &tf), 0);
	unsigned before = mbus_of(sim)->events;
	hand_urb urb(udev, 0x02, USB_ENDPOINT_XFER_BULK, 4);
	for (int i = 0; i < 106; i++)
		usbmon_hook_submit(&usb_sim_hcd(sim)->self, urb.urb);
	EXPECT_EQ(open_text(mbus_of(sim), 's', &ts), 0);
	EXPECT_EQ(read_text(&ts), "nreaders 1 events " + std::to_string(before + 106) + " text_lost 1\n");
	close_text(&ts);
	EXPECT_EQ(drain(&tf).size(), 105u);
	close_text(&tf);
}

TEST_F(Mon, ReadsAreOneLineCutToTheCount)
{
	struct usb_device *udev = start_with_device();
	ASSERT_NE(udev, nullptr);
	text_file tf;
	ASSERT_EQ(open_text(mbus_of(sim), 'u', &tf), 0);
	ssize_t r;
	read_text(&tf, 400, &r);
	EXPECT_EQ(r, -EAGAIN);
	hand_urb urb(udev, 0x02, USB_ENDPOINT_XFER_BULK, 4);
	for (int i = 0; i < 3; i++)
		usbmon_hook_submit(&usb_sim_hcd(sim)->self, urb.urb);
	std::string s = read_text(&tf, 5, &r);
	EXPECT_EQ(r, 5);
	// A fault loses the event; nothing is written past the buffer.
	loff_t pos = 0;
	u[UPAGES * HOST_USER_PAGE - 1] = 'x';
	EXPECT_EQ(tf.file.f_op->read(&tf.file, io_buf::user((void __user *)(u + UPAGES * HOST_USER_PAGE - 4)), 400,
				     &pos),
		  -EFAULT);
	EXPECT_EQ(drain(&tf).size(), 1u);
	close_text(&tf);
}

TEST_F(Mon, BusZeroSeesEveryBusAndDrivesTheFlags)
{
	start(2);
	usb_sim *sim2 = usb_sim_create(2);
	ASSERT_EQ(usb_sim_start(sim2), 0);
	usb_sim_run_khubd();
	struct usb_bus *b1 = &usb_sim_hcd(sim)->self, *b2 = &usb_sim_hcd(sim2)->self;
	EXPECT_FALSE(b1->monitored);
	EXPECT_FALSE(b2->monitored);

	text_file t0, t1;
	ASSERT_EQ(open_text(usbmon_bus_lookup(0), 'u', &t0), 0);
	EXPECT_TRUE(b1->monitored);
	EXPECT_TRUE(b2->monitored);
	// A bus added now starts out monitored.
	usb_sim *sim3 = usb_sim_create(1);
	ASSERT_EQ(usb_sim_start(sim3), 0);
	usb_sim_run_khubd();
	EXPECT_TRUE(usb_sim_hcd(sim3)->self.monitored);

	drain(&t0);
	hand_urb a(usb_sim_root_hub(sim), 0x81, USB_ENDPOINT_XFER_INT, 0);
	hand_urb b(usb_sim_root_hub(sim2), 0x81, USB_ENDPOINT_XFER_INT, 0);
	usbmon_hook_error(b1, a.urb, -EPIPE);
	usbmon_hook_submit(b2, b.urb);
	auto lines = drain(&t0);
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0].substr(0, 5), "E Ii:");
	EXPECT_EQ(lines[1].substr(0, 5 + std::to_string(b2->busnum).size()), "S Ii:" + std::to_string(b2->busnum));

	ASSERT_EQ(open_text(mbus_of(sim), 'u', &t1), 0);
	close_text(&t0);
	EXPECT_TRUE(b1->monitored);
	EXPECT_FALSE(b2->monitored);
	EXPECT_FALSE(usb_sim_hcd(sim3)->self.monitored);
	close_text(&t1);
	EXPECT_FALSE(b1->monitored);
	usb_sim_destroy(sim3);
	usb_sim_destroy(sim2);
}

TEST_F(Mon, BusRemovedUnderAReader)
{
	start(2);
	struct usbmon_bus *mb = mbus_of(sim);
	unsigned bn = (unsigned)busnum();
	text_file tf;
	bin_file bf;
	ASSERT_EQ(open_text(mb, 'u', &tf), 0);
	ASSERT_EQ(open_bin(bn, &bf), 0);
	drain(&tf);
	usb_sim_destroy(sim);
	sim = nullptr;
	usb_sim_run_khubd();
	// The record stays with its readers; the bus and its files are gone.
	EXPECT_EQ(mb->u_bus, nullptr);
	EXPECT_EQ(mb->nreaders, 2);
	EXPECT_EQ(mb->dent_u, nullptr);
	EXPECT_EQ(usbmon_bus_lookup(bn), nullptr);
	drain(&tf);
	ssize_t r;
	read_text(&tf, 100, &r);
	EXPECT_EQ(r, -EAGAIN);
	bin_file again;
	EXPECT_EQ(open_bin(bn, &again), -ENODEV);
	close_text(&tf);
	close_bin(&bf); // the last reference: the record is freed (ASan watches)
}

} // namespace

namespace {

TEST_F(Mon, TeardownLeaksRecordsStillOpenAndStartsAgain)
{
	start(2);
	struct usbmon_bus *mb = mbus_of(sim);
	text_file tf;
	ASSERT_EQ(open_text(mb, 'u', &tf), 0);
	usbmon_exit();
	EXPECT_EQ(logged(("usbmon: Outstanding opens (1) on usb" + std::to_string(busnum()) + ", leaking...").c_str()),
		  1u);
	EXPECT_EQ(mbus_of(sim), nullptr);
	EXPECT_FALSE(usb_sim_hcd(sim)->self.monitored);
	EXPECT_EQ(atomic_read(&mb->ref.refcount), 2);
	close_text(&tf);
	EXPECT_EQ(atomic_read(&mb->ref.refcount), 1);
	kfree(mb); // what the leak kept

	// Another monitor holds the hooks: start-up fails and undoes itself.
	static const struct usb_mon_ops other = {};
	ASSERT_EQ(usb_mon_register(&other), 0);
	EXPECT_EQ(usbmon_init(), -ENODEV);
	EXPECT_EQ(logged("usbmon: unable to register with the core"), 1u);
	EXPECT_EQ(mbus_of(sim), nullptr);
	usb_mon_deregister();

	// Started again, the monitor finds the bus that is already there.
	ASSERT_EQ(usbmon_init(), 0);
	ASSERT_NE(mbus_of(sim), nullptr);
	ASSERT_EQ(open_text(mbus_of(sim), 'u', &tf), 0);
	EXPECT_TRUE(usb_sim_hcd(sim)->self.monitored);
	close_text(&tf);
	bin_file bf;
	ASSERT_EQ(open_bin((unsigned)busnum(), &bf), 0);
	close_bin(&bf);
}

} // namespace
