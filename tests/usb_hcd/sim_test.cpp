// The scripted devices and hubs themselves, as the other USB programs rely
// on them: ep0 fault rules, addressing, configuration and halts, and an
// external hub's ports and status endpoint.
#include "hcd_fixture.h"

namespace {

// Drives the simulated devices through the core's ordinary calls, usb_control_msg, usb_bulk_msg
// and submitted URBs, and checks the results against the simulator's own records. Tests that send
// requests hold two views of one device: the usb_sim_dev that answers on the simulated bus and a
// hand-made usb_device the core sends through. The address joins the two, so both sides must carry
// the same number. The helpers enable ports and set addresses and states directly instead of
// enumerating. Statuses of completed URBs gather in done, which a test clears before the step it
// measures.
struct Sim : HcdFixture {
	// Filled by at(). Each record is owed one usb_put_dev, which TearDown pays, so tests must not
	// drop these references themselves.
	std::vector<struct usb_device *> hand;

	void TearDown() override
	{
		// The records were allocated on the fixture's root hub and bus, so they are released
		// before the base class takes its own state down.
		for (auto *u : hand)
			usb_put_dev(u);
		HcdFixture::TearDown();
	}
	// A device record of the core's for whatever answers at addr.
	struct usb_device *at(unsigned addr, enum usb_device_speed speed = USB_SPEED_FULL)
	{
		// Each record claims root port 1, wherever the scripted device really sits. That does no
		// harm because devnum selects who answers: address_configuration_and_halts reaches a
		// device on port 2 this way.
		struct usb_device *u = usb_device_alloc(usb_sim_root_hub(sim), &hcd()->self, 1);
		u->devnum = (int)addr;
		u->speed = speed;
		// 64 bytes is a legal ep0 size at full speed and the required one at high speed, so one
		// value serves both speeds used here.
		u->ep0.desc.wMaxPacketSize = cpu_to_le16(64);
		// ADDRESS is enough for control traffic. Tests that use a bulk or interrupt endpoint raise
		// the state to CONFIGURED first.
		usb_set_device_state(u, USB_STATE_ADDRESS);
		hand.push_back(u);
		return u;
	}
	// A scripted device on a port (root when hub is null), enabled, at addr.
	usb_sim_dev *attach(usb_sim_dev *hub, unsigned port, unsigned addr,
			    enum usb_device_speed speed = USB_SPEED_FULL)
	{
		usb_sim_dev *d = usb_sim_dev_create(sim, speed);
		// The address doubles as the product id, so devices in one test differ in their
		// descriptors too.
		usb_sim_dev_std(d, 0x1234, (u16)addr);
		EXPECT_EQ(usb_sim_plug(sim, hub, port, d), 0);
		// No port reset is run here, so the enable bit that a reset would leave behind is set by
		// hand.
		usb_sim_port_get(sim, hub, port)->status |= USB_PORT_STAT_ENABLE;
		// Passing 0 leaves the device unaddressed, for a test that sends SET_ADDRESS itself.
		d->address = (u8)addr;
		return d;
	}
	static int get_desc(struct usb_device *u, u8 type, u8 index, void *buf, u16 len)
	{
		// wValue holds the descriptor type in its high byte and the index in its low byte: string
		// 2 is 0x0302. The result is the number of bytes received, which may be less than len, or
		// a negative errno.
		return usb_control_msg(u, usb_rcvctrlpipe(u, 0), USB_REQ_GET_DESCRIPTOR, USB_DIR_IN,
				       (u16)((type << 8) | index), 0, buf, len, 100);
	}
	static int out(struct usb_device *u, u8 type, u8 req, u16 value, u16 index)
	{
		// There is no data stage, so success is 0, where in() and get_desc() return a byte count.
		return usb_control_msg(u, usb_sndctrlpipe(u, 0), req, type, value, index, nullptr, 0, 100);
	}
	static int in(struct usb_device *u, u8 type, u8 req, u16 value, u16 index, void *buf, u16 len)
	{
		return usb_control_msg(u, usb_rcvctrlpipe(u, 0), req, type, value, index, buf, len, 100);
	}
};

// Each block clears d->rules first, since a rule left from the block before could answer in place
// of the new one. The request log is not cleared and runs through the whole test.
TEST_F(Sim, ep0_rules)
{
	usb_sim_dev *d = attach(nullptr, 1, 4);
	struct usb_device *u = at(4);
	u8 buf[64];
	// The action is left at its default, which shows as a stall: -EPIPE.
	usb_sim_rule once;
	once.bRequest = USB_REQ_GET_DESCRIPTOR;
	once.wValue = USB_DT_DEVICE << 8;
	// One match uses the rule up, so the second identical read reaches the device's real
	// descriptor.
	once.times = 1;
	usb_sim_dev_rule(d, once);
	EXPECT_EQ(get_desc(u, USB_DT_DEVICE, 0, buf, 18), -EPIPE);
	EXPECT_EQ(get_desc(u, USB_DT_DEVICE, 0, buf, 18), 18);

	d->rules.clear();
	// No wValue is given, so the rule matches a read of any descriptor type. With skip at 1 the
	// first match passes untouched; the second device read and then the configuration read both
	// fail.
	usb_sim_rule later;
	later.bRequest = USB_REQ_GET_DESCRIPTOR;
	later.action = USB_SIM_ERROR;
	later.arg = -EILSEQ;
	later.skip = 1;
	usb_sim_dev_rule(d, later);
	EXPECT_EQ(get_desc(u, USB_DT_DEVICE, 0, buf, 18), 18);
	EXPECT_EQ(get_desc(u, USB_DT_DEVICE, 0, buf, 18), -EILSEQ);
	EXPECT_EQ(get_desc(u, USB_DT_CONFIG, 0, buf, 9), -EILSEQ);

	d->rules.clear();
	// The cut applies to one descriptor type. Asking for 64 bytes and getting 5 is a successful
	// short read, and the 18-byte device descriptor still comes whole.
	usb_sim_dev_short_desc(d, USB_DT_CONFIG, 5, 0);
	EXPECT_EQ(get_desc(u, USB_DT_CONFIG, 0, buf, 64), 5);
	EXPECT_EQ(get_desc(u, USB_DT_DEVICE, 0, buf, 18), 18);
	// The stall goes by type and not by index, so strings 0 and 2 both fail.
	usb_sim_dev_stall_desc(d, USB_DT_STRING);
	EXPECT_EQ(get_desc(u, USB_DT_STRING, 0, buf, 64), -EPIPE);
	EXPECT_EQ(get_desc(u, USB_DT_STRING, 2, buf, 64), -EPIPE);

	d->rules.clear();
	usb_sim_rule data;
	data.bRequest = USB_REQ_GET_DESCRIPTOR;
	data.action = USB_SIM_DATA;
	// Five bytes are scripted but four are requested, so the answer stops at wLength: buf[3] is 2
	// and the final 3 is never sent. The zero length byte passes through unaltered, which lets a
	// script send malformed descriptors.
	data.data = {0, USB_DT_DEVICE, 1, 2, 3};
	usb_sim_dev_rule(d, data);
	ASSERT_EQ(get_desc(u, USB_DT_DEVICE, 0, buf, 4), 4);
	EXPECT_EQ(buf[0], 0);
	EXPECT_EQ(buf[3], 2);
	// Failed requests are logged as well. The six device reads are the stalled one and its retry,
	// the skipped one and its -EILSEQ successor, the one after the short configuration, and the
	// scripted one.
	EXPECT_EQ(usb_sim_dev_count(d, USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_DEVICE << 8), 6u);
	EXPECT_EQ(d->log.back().wLength, 4);
}

TEST_F(Sim, nak_waits_until_unlinked_and_unplug_rule)
{
	usb_sim_dev *d = attach(nullptr, 1, 4);
	struct usb_device *u = at(4);
	usb_sim_rule nak;
	nak.bRequest = USB_REQ_GET_STATUS;
	nak.action = USB_SIM_NAK;
	usb_sim_dev_rule(d, nak);
	// A raw setup packet with little-endian fields: the 2 in byte 6 is wLength and matches the
	// size of buf.
	u8 setup[8] = {USB_DIR_IN, USB_REQ_GET_STATUS, 0, 0, 0, 0, 2, 0};
	u8 buf[2];
	struct urb *urb = usb_alloc_urb(0, GFP_KERNEL);
	usb_fill_control_urb(urb, u, usb_rcvctrlpipe(u, 0), setup, buf, 2, record, nullptr);
	done.clear();
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	// A NAK means "not yet", so the URB stays with the simulator and no completion runs.
	EXPECT_TRUE(done.empty());
	EXPECT_EQ(usb_sim_pending(sim, d), 1u);
	// usb_kill_urb returns only after the completion has run, so done can be checked at once and
	// the URB freed. Its status is -ENOENT, while usb_unlink_urb gives -ECONNRESET.
	usb_kill_urb(urb);
	EXPECT_EQ(done, (std::vector<int>{-ENOENT}));
	usb_free_urb(urb);

	// A device that goes away in the middle of a request.
	usb_sim_rule gone;
	gone.bRequest = USB_REQ_GET_DESCRIPTOR;
	gone.action = USB_SIM_UNPLUG;
	// Assigning the whole list also removes the NAK rule.
	d->rules = {gone};
	u8 dd[18];
	EXPECT_EQ(get_desc(u, USB_DT_DEVICE, 0, dd, 18), -EPROTO);
	usb_sim_port *p = usb_sim_port_get(sim, nullptr, 1);
	EXPECT_EQ(p->dev, nullptr);
	// Unplugging clears both the connection and enable bits, but the change word then holds the
	// connection change alone.
	EXPECT_EQ(p->status & (USB_PORT_STAT_CONNECTION | USB_PORT_STAT_ENABLE), 0);
	EXPECT_EQ(p->change, USB_PORT_STAT_C_CONNECTION);
	// The record still names address 4, where nobody listens now. Silence is -EPROTO, as distinct
	// from the -EPIPE of a device that refuses.
	EXPECT_EQ(get_desc(u, USB_DT_DEVICE, 0, dd, 18), -EPROTO);
}

TEST_F(Sim, address_configuration_and_halts)
{
	usb_sim_dev *d = attach(nullptr, 2, 0);
	// Two records stand for one device, one per address, so the move from 0 to 9 can be watched
	// from both sides.
	struct usb_device *u0 = at(0), *u9 = at(9);
	u8 buf[18];
	EXPECT_EQ(get_desc(u9, USB_DT_DEVICE, 0, buf, 18), -EPROTO); // nobody at 9 yet
	ASSERT_EQ(out(u0, 0, USB_REQ_SET_ADDRESS, 9, 0), 0);
	EXPECT_EQ(get_desc(u0, USB_DT_DEVICE, 0, buf, 18), -EPROTO);
	EXPECT_EQ(get_desc(u9, USB_DT_DEVICE, 0, buf, 18), 18);
	EXPECT_EQ(usb_sim_find(sim, 9), d);

	// The device has configuration 1 only. A value it doesn't have stalls, as does alternate
	// setting 1 below.
	EXPECT_EQ(out(u9, 0, USB_REQ_SET_CONFIGURATION, 7, 0), -EPIPE);
	ASSERT_EQ(out(u9, 0, USB_REQ_SET_CONFIGURATION, 1, 0), 0);
	EXPECT_EQ(in(u9, USB_DIR_IN, USB_REQ_GET_CONFIGURATION, 0, 0, buf, 1), 1);
	EXPECT_EQ(buf[0], 1);
	EXPECT_EQ(out(u9, USB_RECIP_INTERFACE, USB_REQ_SET_INTERFACE, 1, 0), -EPIPE);
	EXPECT_EQ(out(u9, USB_RECIP_INTERFACE, USB_REQ_SET_INTERFACE, 0, 0), 0);
	EXPECT_EQ(out(u9, 0, USB_REQ_SET_ADDRESS, 3, 0), -EPIPE); // configured devices keep theirs

	// 0x81 is IN endpoint 1. The halt lives in the device: it shows as bit 0 of the endpoint
	// status and then as a stall on the bulk pipe.
	ASSERT_EQ(out(u9, USB_RECIP_ENDPOINT, USB_REQ_SET_FEATURE, USB_ENDPOINT_HALT, 0x81), 0);
	EXPECT_EQ(in(u9, USB_DIR_IN | USB_RECIP_ENDPOINT, USB_REQ_GET_STATUS, 0, 0x81, buf, 2), 2);
	EXPECT_EQ(buf[0], 1);
	usb_set_device_state(u9, USB_STATE_CONFIGURED);
	struct usb_host_endpoint ep;
	ep_init(&ep, 0x81, USB_ENDPOINT_XFER_BULK, 64);
	usb_enable_endpoint(u9, &ep, true);
	int actual = 0;
	EXPECT_EQ(usb_bulk_msg(u9, usb_rcvbulkpipe(u9, 1), buf, 8, &actual, 100), -EPIPE);
	// Without this the next read would stall again instead of reaching the queued data.
	ASSERT_EQ(out(u9, USB_RECIP_ENDPOINT, USB_REQ_CLEAR_FEATURE, USB_ENDPOINT_HALT, 0x81), 0);
	usb_sim_ep_queue_in(d, 0x81, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}); // more than asked for
	EXPECT_EQ(usb_bulk_msg(u9, usb_rcvbulkpipe(u9, 1), buf, 8, &actual, 100), -EOVERFLOW);
	// The buffer is filled to its 8 bytes and the two extra ones are reported through the error,
	// not written past the end.
	EXPECT_EQ(actual, 8);
	// ep is a local variable, so the device must let go of it before the test returns.
	usb_disable_endpoint(u9, 0x81, true);
}

// One long scenario in which later steps use the hub, port 2 and the interrupt URB as earlier
// steps left them, so the order matters.
TEST_F(Sim, external_hub_ports_and_status_endpoint)
{
	usb_sim_dev *hub = usb_sim_hub_create(sim, USB_SPEED_HIGH, 3);
	ASSERT_EQ(usb_sim_plug(sim, nullptr, 1, hub), 0);
	usb_sim_port_get(sim, nullptr, 1)->status |= USB_PORT_STAT_ENABLE;
	hub->address = 2;
	struct usb_device *h = at(2, USB_SPEED_HIGH);
	u8 buf[16];
	ASSERT_EQ(out(h, 0, USB_REQ_SET_CONFIGURATION, 1, 0), 0);

	// Nine bytes are seven fixed ones plus one byte for each of the two port bitmaps, enough for
	// up to seven ports. That is why the length stays 9 when the port count becomes 5.
	ASSERT_EQ(in(h, USB_DIR_IN | USB_RT_HUB, USB_REQ_GET_DESCRIPTOR, USB_DT_HUB << 8, 0, buf, 16), 9);
	EXPECT_EQ(buf[1], USB_DT_HUB);
	EXPECT_EQ(buf[2], 3);
	hub->desc_ports = 5; // a descriptor that claims more ports than there are
	ASSERT_EQ(in(h, USB_DIR_IN | USB_RT_HUB, USB_REQ_GET_DESCRIPTOR, USB_DT_HUB << 8, 0, buf, 16), 9);
	EXPECT_EQ(buf[2], 5);
	// Port 4 is within the claimed five but beyond the real three, so port requests are checked
	// against the real ports.
	EXPECT_EQ(in(h, USB_DIR_IN | USB_RT_PORT, USB_REQ_GET_STATUS, 0, 4, buf, 4), -EPIPE);

	// The status endpoint waits for a change.
	usb_set_device_state(h, USB_STATE_CONFIGURED);
	struct usb_host_endpoint ep;
	ep_init(&ep, 0x81, USB_ENDPOINT_XFER_INT, 1);
	ep.desc.bInterval = 12;
	usb_enable_endpoint(h, &ep, true);
	// In the status bitmap bit 0 is the hub itself and bit n is port n, so three ports fit in one
	// byte.
	u8 map[1] = {};
	struct urb *urb = usb_alloc_urb(0, GFP_KERNEL);
	usb_fill_int_urb(urb, h, usb_rcvintpipe(h, 1), map, 1, record, nullptr, 12);
	done.clear();
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	EXPECT_TRUE(done.empty());

	ASSERT_EQ(out(h, USB_RT_PORT, USB_REQ_SET_FEATURE, USB_PORT_FEAT_POWER, 2), 0);
	usb_sim_dev *child = usb_sim_dev_create(sim, USB_SPEED_HIGH);
	usb_sim_dev_std(child, 5, 6);
	ASSERT_EQ(usb_sim_plug(sim, hub, 2, child), 0);
	// The plug itself completes the waiting URB before it returns. Port 2 shows as bit 2, so
	// map[0] is 4.
	EXPECT_EQ(done, (std::vector<int>{0}));
	EXPECT_EQ(map[0], 1 << 2);

	ASSERT_EQ(in(h, USB_DIR_IN | USB_RT_PORT, USB_REQ_GET_STATUS, 0, 2, buf, 4), 4);
	// The four bytes are the port status followed by the port change, each little-endian.
	u16 st = (u16)(buf[0] | buf[1] << 8), ch = (u16)(buf[2] | buf[3] << 8);
	EXPECT_EQ(st & (USB_PORT_STAT_CONNECTION | USB_PORT_STAT_POWER),
		  USB_PORT_STAT_CONNECTION | USB_PORT_STAT_POWER);
	EXPECT_EQ(ch, USB_PORT_STAT_C_CONNECTION);
	// The connection change stays set until acknowledged, and the check after the reset expects
	// the reset change alone.
	ASSERT_EQ(out(h, USB_RT_PORT, USB_REQ_CLEAR_FEATURE, USB_PORT_FEAT_C_CONNECTION, 2), 0);

	// Reset enables the port at the child's speed; it then answers at 0.
	ASSERT_EQ(out(h, USB_RT_PORT, USB_REQ_SET_FEATURE, USB_PORT_FEAT_RESET, 2), 0);
	ASSERT_EQ(in(h, USB_DIR_IN | USB_RT_PORT, USB_REQ_GET_STATUS, 0, 2, buf, 4), 4);
	st = (u16)(buf[0] | buf[1] << 8);
	ch = (u16)(buf[2] | buf[3] << 8);
	// The RESET bit is in the mask but not in the expected value: the reset has finished by the
	// first status read.
	EXPECT_EQ(st & (USB_PORT_STAT_ENABLE | USB_PORT_STAT_RESET | USB_PORT_STAT_HIGH_SPEED),
		  USB_PORT_STAT_ENABLE | USB_PORT_STAT_HIGH_SPEED);
	EXPECT_EQ(ch, USB_PORT_STAT_C_RESET);
	EXPECT_EQ(usb_sim_find(sim, 0), child);
	EXPECT_EQ(child->resets, 1u);

	// A stuck reset and a port whose connection never settles.
	usb_sim_port_fault(sim, hub, 2, USB_SIM_PORT_RESET_STUCK);
	// The request still succeeds. The fault shows only in the RESET bit, which stays on.
	ASSERT_EQ(out(h, USB_RT_PORT, USB_REQ_SET_FEATURE, USB_PORT_FEAT_RESET, 2), 0);
	EXPECT_EQ(usb_sim_port_get(sim, hub, 2)->status & USB_PORT_STAT_RESET, USB_PORT_STAT_RESET);
	usb_sim_port_fault(sim, hub, 2, USB_SIM_PORT_FLAP);
	// Read from the simulator's record and not by a request, because each status request flips the
	// connection bit while the port flaps.
	u16 prev = usb_sim_port_get(sim, hub, 2)->status & USB_PORT_STAT_CONNECTION;
	for (int i = 0; i < 3; ++i) {
		ASSERT_EQ(in(h, USB_DIR_IN | USB_RT_PORT, USB_REQ_GET_STATUS, 0, 2, buf, 4), 4);
		u16 now = buf[0] & USB_PORT_STAT_CONNECTION;
		EXPECT_NE(now, prev) << i;
		EXPECT_TRUE(buf[2] & USB_PORT_STAT_C_CONNECTION) << i;
		prev = now;
	}
	usb_sim_port_fault(sim, hub, 2, 0);

	// Over-current on port 3 and on the hub: reported at once to a new URB.
	usb_sim_port_overcurrent(sim, hub, 3, true);
	usb_sim_hub_event(sim, hub, HUB_STATUS_OVERCURRENT, 0, HUB_CHANGE_OVERCURRENT);
	done.clear();
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	EXPECT_EQ(done, (std::vector<int>{0}));
	// The mask leaves out port 2, whose flapping also latched a change. Hub and port 3 together
	// make 9.
	EXPECT_EQ(map[0] & ((1 << 0) | (1 << 3)), (1 << 0) | (1 << 3));
	ASSERT_EQ(in(h, USB_DIR_IN | USB_RT_HUB, USB_REQ_GET_STATUS, 0, 0, buf, 4), 4);
	EXPECT_EQ(buf[0], HUB_STATUS_OVERCURRENT);
	EXPECT_EQ(buf[2], HUB_CHANGE_OVERCURRENT);
	ASSERT_EQ(out(h, USB_RT_HUB, USB_REQ_CLEAR_FEATURE, C_HUB_OVER_CURRENT, 0), 0);
	EXPECT_EQ(hub->hub_change, 0);

	// Unplugging the hub ends what its children had in flight.
	done.clear();
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	usb_sim_unplug(sim, hub);
	EXPECT_EQ(done, (std::vector<int>{-EPROTO}));
	// The child at address 0 went away with its parent hub.
	EXPECT_EQ(usb_sim_find(sim, 0), nullptr);
	usb_disable_endpoint(h, 0x81, true);
	usb_free_urb(urb);
}

TEST_F(Sim, full_speed_hub_hides_high_speed)
{
	usb_sim_dev *hub = usb_sim_hub_create(sim, USB_SPEED_FULL, 2);
	ASSERT_EQ(usb_sim_plug(sim, nullptr, 2, hub), 0);
	usb_sim_port_get(sim, nullptr, 2)->status |= USB_PORT_STAT_ENABLE;
	// Address and configuration are written straight into the hub, since this test sends it no
	// requests.
	hub->address = 3;
	hub->config = 1;
	usb_sim_dev *hs = usb_sim_dev_create(sim, USB_SPEED_HIGH);
	usb_sim_dev *ls = usb_sim_dev_create(sim, USB_SPEED_LOW);
	ASSERT_EQ(usb_sim_plug(sim, hub, 1, hs), 0);
	ASSERT_EQ(usb_sim_plug(sim, hub, 2, ls), 0);
	EXPECT_EQ(usb_sim_plug(sim, hub, 2, hs), -EINVAL); // already attached
	EXPECT_EQ(usb_sim_plug(sim, hub, 3, ls), -EINVAL);
	// Neither speed bit set means full speed: behind a full-speed hub a high-speed device falls
	// back. The low-speed device on port 2 keeps its own bit.
	EXPECT_EQ(usb_sim_port_get(sim, hub, 1)->status & (USB_PORT_STAT_HIGH_SPEED | USB_PORT_STAT_LOW_SPEED), 0);
	EXPECT_EQ(usb_sim_port_get(sim, hub, 2)->status & USB_PORT_STAT_LOW_SPEED, USB_PORT_STAT_LOW_SPEED);
}

} // namespace

namespace {

// With defer set the simulator works out an answer at submission but holds the completion until
// usb_sim_deliver, leaving a window in which a URB is answered yet still in flight.
TEST_F(Sim, defer_mode_waits_for_delivery)
{
	usb_sim_dev *d = attach(nullptr, 1, 4);
	struct usb_device *u = at(4);
	sim->defer = true;
	u8 setup[8] = {USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, 0, USB_DT_DEVICE, 0, 0, 18, 0};
	u8 buf[18] = {};
	struct urb *urb = usb_alloc_urb(0, GFP_KERNEL);
	usb_fill_control_urb(urb, u, usb_rcvctrlpipe(u, 0), setup, buf, 18, record, nullptr);
	done.clear();
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	EXPECT_TRUE(done.empty());
	EXPECT_EQ(usb_sim_pending(sim, d), 0u); // answered, not waiting for the device
	EXPECT_EQ(usb_sim_deliver(sim), 1u);
	EXPECT_EQ(done, (std::vector<int>{0}));
	EXPECT_EQ(urb->actual_length, 18u);
	EXPECT_EQ(buf[1], USB_DT_DEVICE);

	// An unlink before delivery wins.
	done.clear();
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	// -EINPROGRESS is how usb_unlink_urb reports success. The completion has in fact already run
	// when it returns.
	EXPECT_EQ(usb_unlink_urb(urb), -EINPROGRESS);
	EXPECT_EQ(done, (std::vector<int>{-ECONNRESET}));
	// The held answer was dropped with the unlink. Delivering it as well would complete the URB
	// twice.
	EXPECT_EQ(usb_sim_deliver(sim), 0u);
	sim->defer = false;
	usb_free_urb(urb);
}

} // namespace
