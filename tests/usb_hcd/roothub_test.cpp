// The emulated root hub: its standard requests, the hand-over of hub-class
// requests to the controller driver, and the status endpoint.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "usb_sim.h"
#include "fake_printk.h"
#include <orvane/usb/usb.h>
#include <orvane/usb/hcd.h>
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/slab.h>

namespace {

struct RootHub : ::testing::Test {
	usb_sim *sim = nullptr;
	void SetUp() override
	{
		usb_sim_boot();
		sim = usb_sim_create(4);
		ASSERT_EQ(usb_sim_start(sim), 0);
	}
	void TearDown() override { usb_sim_destroy(sim); }

	// One control request to the root hub; returns the status and the bytes.
	int ctrl(u8 type, u8 req, u16 value, u16 index, u16 length, std::vector<u8> *out,
		 unsigned buflen = 0)
	{
		struct usb_device *rh = usb_sim_root_hub(sim);
		unsigned n = buflen ? buflen : (length ? length : 1);
		u8 *buf = (u8 *)kzalloc(n, GFP_KERNEL);
		int r = usb_control_msg(rh, (type & USB_DIR_IN) ? usb_rcvctrlpipe(rh, 0) : usb_sndctrlpipe(rh, 0), req,
					type, value, index, buf, length, 1000);
		if (out && r > 0)
			out->assign(buf, buf + r);
		kfree(buf);
		return r;
	}
};

TEST_F(RootHub, device_descriptor_round_trips)
{
	std::vector<u8> d;
	ASSERT_EQ(ctrl(USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_DEVICE << 8, 0, 18, &d), 18);
	EXPECT_EQ(d[0], 18);
	EXPECT_EQ(d[1], USB_DT_DEVICE);
	EXPECT_EQ(d[2] | d[3] << 8, 0x0200);
	EXPECT_EQ(d[4], USB_CLASS_HUB);
	EXPECT_EQ(d[7], 64);
	EXPECT_EQ(d[10] | d[11] << 8, 0x0002);
	EXPECT_EQ(d[14], 3);
	EXPECT_EQ(d[15], 2);
	EXPECT_EQ(d[16], 1);
	EXPECT_EQ(d[17], 1);
}

} // namespace
