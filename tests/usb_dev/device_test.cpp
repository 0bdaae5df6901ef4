// Device records: naming and topology, states, lookups, the extra
// descriptor walk, the reset lock, uevent and node name.
#include "usb_bench.h"
#include <cstring>
#include "fake_printk.h"
#include "fake_sched.h"
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/kobject_uevent.h>
#include <orvane/slab.h>
#include <orvane/bitops.h>

namespace {

// The level is filled in before the device can serve as a parent, so a chain has to be built from
// the top down. The caller owns the reference returned and drops it with usb_put_dev().
struct usb_device *child(usb_bench &b, struct usb_device *parent, unsigned port)
{
	struct usb_device *d = usb_device_alloc(parent, &b.hcd->self, port);
	if (d)
		d->level = parent->level + 1;
	return d;
}

TEST(UsbDevice, PathRouteAndName)
{
	usb_bench b;
	EXPECT_STREQ(b.root->devpath, "0");
	EXPECT_STREQ(dev_name(&b.root->dev), "usb1");
	EXPECT_EQ(b.root->dev.parent, &b.ctrl);
	EXPECT_TRUE(b.root->authorized);

	struct usb_device *d3 = child(b, b.root, 3);
	struct usb_device *d32 = child(b, d3, 2);
	struct usb_device *d3217 = child(b, d32, 17);
	struct usb_device *deeper = child(b, d3217, 5);
	EXPECT_STREQ(d3->devpath, "3");
	EXPECT_EQ(d3->route, 0u);
	EXPECT_STREQ(d32->devpath, "3.2");
	EXPECT_EQ(d32->route, 0x2u);
	EXPECT_STREQ(d3217->devpath, "3.2.17");
	// The route holds four bits for each hub below the first tier. Port 17 does not fit and is
	// stored as 15, giving 0xf above the 2 of the hub before it; port 5 one tier down adds 0x500.
	// The root hub's own port 3 is not part of it, which is why d3 has route 0.
	EXPECT_EQ(d3217->route, 0xf2u);
	EXPECT_EQ(deeper->route, 0x5f2u);
	EXPECT_STREQ(dev_name(&d3217->dev), "1-3.2.17");
	EXPECT_EQ(d3217->dev.parent, &d32->dev);
	EXPECT_EQ(d3217->parent, d32);
	EXPECT_EQ(d3217->portnum, 17);
	EXPECT_EQ(d3217->state, USB_STATE_ATTACHED);
	EXPECT_TRUE(d3217->can_submit);
	EXPECT_EQ(d3217->ep_in[0], &d3217->ep0);
	EXPECT_EQ(d3217->ep_out[0], &d3217->ep0);
	EXPECT_EQ(d3217->ep0.desc.bDescriptorType, USB_DT_ENDPOINT);
	EXPECT_EQ(d3217->dev.type, &usb_device_type);
	// Deepest first, so that each device goes before its parent.
	for (auto *d : {deeper, d3217, d32, d3})
		usb_put_dev(d);
}

TEST(UsbDevice, AuthorizationAndWirelessFromController)
{
	usb_bench b;
	// Both controller settings must be in place before the allocation, since the new device takes
	// its flags from them at that point.
	b.hcd->authorized_default = 0;
	b.hcd->wireless = 1;
	struct usb_device *d = child(b, b.root, 2);
	EXPECT_FALSE(d->authorized);
	EXPECT_TRUE(d->wusb);
	usb_put_dev(d);
}

// Zero from alloc_dev means refusal, unlike the usual convention where 0 is success.
int refuse_dev(struct usb_hcd *, struct usb_device *) { return 0; }

TEST(UsbDevice, ControllerRefusesTheDevice)
{
	usb_bench b;
	// Works on a copy, so the shared operations table stays as it is. The copy is a local that
	// dies before the bench does, hence the saved pointer has to go back before the test ends.
	struct usb_hcd_ops ops = *b.hcd->driver;
	ops.alloc_dev = refuse_dev;
	const struct usb_hcd_ops *saved = b.hcd->driver;
	b.hcd->driver = &ops;
	int refs = atomic_read(&b.hcd->kref.refcount);
	EXPECT_EQ(usb_device_alloc(b.root, &b.hcd->self, 2), nullptr);
	// A refused allocation must give back any controller reference it took on the way.
	EXPECT_EQ(atomic_read(&b.hcd->kref.refcount), refs);
	// A root hub is not offered to alloc_dev.
	struct usb_device *r = usb_device_alloc(nullptr, &b.hcd->self, 0);
	EXPECT_NE(r, nullptr);
	usb_put_dev(r);
	b.hcd->driver = saved;
}

TEST(UsbDevice, NotAttachedIsStickyAndTakesTheSubtree)
{
	usb_bench b;
	// The leaf sits on port 1 and therefore in children[0]; the array counts from zero. The other
	// device hangs off the root hub and shows that the change does not spread sideways.
	struct usb_device *hub = b.udev, *leaf = child(b, hub, 1), *other = child(b, b.root, 2);
	hub->maxchild = 4;
	hub->children[0] = leaf;
	usb_set_device_state(leaf, USB_STATE_CONFIGURED);
	usb_set_device_state(other, USB_STATE_ADDRESS);

	usb_set_device_state(hub, USB_STATE_NOTATTACHED);
	EXPECT_EQ(hub->state, USB_STATE_NOTATTACHED);
	EXPECT_EQ(leaf->state, USB_STATE_NOTATTACHED);
	EXPECT_EQ(other->state, USB_STATE_ADDRESS);
	// Once a device is marked as gone, a late state change from another path must not bring it
	// back.
	for (auto s : {USB_STATE_ADDRESS, USB_STATE_CONFIGURED, USB_STATE_SUSPENDED})
		usb_set_device_state(leaf, s);
	EXPECT_EQ(leaf->state, USB_STATE_NOTATTACHED);
	// Unhooks the leaf before its reference is dropped, so the hub is not left pointing at freed
	// memory.
	hub->children[0] = nullptr;
	usb_put_dev(leaf);
	usb_put_dev(other);
}

TEST(UsbDevice, WakeupFollowsTheActiveConfiguration)
{
	usb_bench b;
	struct usb_host_config cfg {};
	cfg.desc.bmAttributes = USB_CONFIG_ATT_ONE | USB_CONFIG_ATT_WAKEUP;
	b.udev->actconfig = &cfg;
	usb_set_device_state(b.udev, USB_STATE_CONFIGURED);
	EXPECT_TRUE(b.udev->dev.power.flags & DEVICE_POWER_CAN_WAKEUP);
	// Suspend changes nothing; any state other than configured clears it.
	usb_set_device_state(b.udev, USB_STATE_SUSPENDED);
	EXPECT_TRUE(b.udev->dev.power.flags & DEVICE_POWER_CAN_WAKEUP);
	usb_set_device_state(b.udev, USB_STATE_CONFIGURED);
	usb_set_device_state(b.udev, USB_STATE_ADDRESS);
	EXPECT_FALSE(b.udev->dev.power.flags & DEVICE_POWER_CAN_WAKEUP);
	// The configuration is on the stack and is destroyed before the bench, so the device must let
	// go of it here.
	b.udev->actconfig = nullptr;

	// The root hub is left alone.
	b.root->dev.power.flags |= DEVICE_POWER_CAN_WAKEUP;
	usb_set_device_state(b.root, USB_STATE_ADDRESS);
	EXPECT_TRUE(b.root->dev.power.flags & DEVICE_POWER_CAN_WAKEUP);
}

// Sets both clocks together: jiffies is the low 32 bits of jiffies_64, and code reading either one
// must see the same time.
void tick_to(u64 t)
{
	jiffies_64 = t;
	jiffies = (u32)t;
}

TEST(UsbDevice, SuspendedTimeIsNotActiveTime)
{
	usb_bench b;
	// With t0 as the start, the first suspend adds t0 and the resume subtracts t0 + 500, leaving
	// -500. The second adds t0 + 600 and subtracts t0 + 700, which brings it to -600: minus the
	// total time spent suspended.
	u64 t0 = jiffies_64;
	b.udev->active_duration = 0;
	usb_set_device_state(b.udev, USB_STATE_SUSPENDED);
	tick_to(t0 + 500);
	usb_set_device_state(b.udev, USB_STATE_CONFIGURED);
	// Entering adds the time, leaving takes it off again.
	EXPECT_EQ((long)b.udev->active_duration, -500);
	tick_to(t0 + 600);
	usb_set_device_state(b.udev, USB_STATE_SUSPENDED);
	tick_to(t0 + 700);
	// Losing the device also ends a suspend, so this last stretch of 100 ticks is counted as well.
	usb_set_device_state(b.udev, USB_STATE_NOTATTACHED);
	EXPECT_EQ((long)b.udev->active_duration, -600);
}

// One row of the walk: the bytes to search, the type wanted and what should come back. The offset
// is compared only when the result is 0.
struct extra_case {
	const char *name;
	bytes run;
	unsigned char type;
	int result;
	int offset; // of the descriptor found
	bool bogus;
};

TEST(UsbDevice, ExtraDescriptorWalk)
{
	// In the first row the walk reads length 3, steps to offset 3 and finds type 0x25 there. In
	// "runs past the end" the second descriptor claims 9 bytes with 3 left. A single byte cannot
	// hold both length and type, so that walk ends quietly and not as a bogus descriptor.
	const extra_case cases[] = {
		{"found second", {3, 0x24, 0, 4, 0x25, 1, 2}, 0x25, 0, 3, false},
		{"absent", {3, 0x24, 0, 4, 0x25, 1, 2}, 0x21, -1, 0, false},
		{"first has length 0", {0, 0x24, 0, 0}, 0x25, -1, 0, true},
		{"length 1", {1, 0x24, 0, 0}, 0x25, -1, 0, true},
		{"one byte", {9}, 0x25, -1, 0, false},
		{"runs past the end", {3, 0x24, 0, 9, 0x25, 1}, 0x25, -1, 0, true},
		{"empty", {}, 0x25, -1, 0, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		fake_printk_clear();
		// The extra byte keeps the empty row from asking for an allocation of zero bytes.
		unsigned char *buf = (unsigned char *)kmalloc(c.run.size() + 1, GFP_KERNEL);
		// An empty vector may hand out a null pointer, which memcpy must not be given even for a
		// length of 0.
		if (!c.run.empty())
			memcpy(buf, c.run.data(), c.run.size());
		void *out = nullptr;
		EXPECT_EQ(__usb_get_extra_descriptor(buf, (unsigned)c.run.size(), c.type, &out), c.result);
		if (c.result == 0) {
			EXPECT_EQ(out, buf + c.offset);
		}
		EXPECT_EQ(printk_log().find("usbcore: bogus descriptor, type") != std::string::npos, c.bogus)
			<< printk_log();
		kfree(buf);
	}
	fake_printk_clear();
	unsigned char zero[] = {0, 0x24};
	void *out;
	__usb_get_extra_descriptor(zero, 2, 0x25, &out);
	// The type is printed in decimal, so 0x24 shows as 36. The whole log is compared, which also
	// proves that the message appears just once.
	EXPECT_EQ(printk_log(), "<3>usbcore: bogus descriptor, type 36 length 0\n");
}

// Interfaces 0 (altsettings 0, 1) and 3 (altsetting 2).
struct alt_fixture {
	struct usb_host_config cfg {};
	struct usb_interface_cache *c0, *c3;
	struct usb_interface i0 {}, i3 {};
	alt_fixture()
	{
		// The altsettings lie directly behind the cache header, so their room is added to the
		// allocation. Zeroed memory leaves the fields not set below at 0, such as the number of
		// the first altsetting.
		c0 = (struct usb_interface_cache *)kzalloc(sizeof(*c0) + 2 * sizeof(struct usb_host_interface), GFP_KERNEL);
		c3 = (struct usb_interface_cache *)kzalloc(sizeof(*c3) + sizeof(struct usb_host_interface), GFP_KERNEL);
		c0->num_altsetting = 2;
		c0->altsetting[0].desc.bInterfaceNumber = 0;
		c0->altsetting[1].desc.bInterfaceNumber = 0;
		c0->altsetting[1].desc.bAlternateSetting = 1;
		c3->num_altsetting = 1;
		c3->altsetting[0].desc.bInterfaceNumber = 3;
		c3->altsetting[0].desc.bAlternateSetting = 2;
		cfg.desc.bNumInterfaces = 2;
		cfg.desc.bConfigurationValue = 7;
		cfg.intf_cache[0] = c0;
		cfg.intf_cache[1] = c3;
		// The interface borrows the array inside the cache and does not own it, so freeing the
		// cache in the destructor is enough.
		i0.altsetting = c0->altsetting;
		i0.num_altsetting = 2;
		i3.altsetting = c3->altsetting;
		i3.num_altsetting = 1;
		cfg.interface[0] = &i0;
		// Interface 3 sits in slot 1, so a lookup that used the interface number as an index would
		// miss it.
		cfg.interface[1] = &i3;
	}
	~alt_fixture()
	{
		kfree(c0);
		kfree(c3);
	}
};

TEST(UsbDevice, InterfaceAndAltsettingLookups)
{
	usb_bench b;
	alt_fixture f;
	EXPECT_EQ(usb_ifnum_to_if(b.udev, 0), nullptr); // not configured
	b.udev->actconfig = &f.cfg;
	EXPECT_EQ(usb_ifnum_to_if(b.udev, 3), &f.i3);
	EXPECT_EQ(usb_ifnum_to_if(b.udev, 1), nullptr);
	EXPECT_EQ(usb_altnum_to_altsetting(&f.i0, 1), &f.c0->altsetting[1]);
	// Interface 3 has one altsetting, numbered 2. Asking for 0 must not return the first array
	// entry merely because its index is 0.
	EXPECT_EQ(usb_altnum_to_altsetting(&f.i3, 0), nullptr);
	// The fixture is destroyed before the bench, so the pointer into it is cleared first.
	b.udev->actconfig = nullptr;

	fake_printk_clear();
	EXPECT_EQ(usb_find_alt_setting(&f.cfg, 3, 2), &f.c3->altsetting[0]);
	// An unknown interface gives null without a message; a known interface that lacks the
	// altsetting also logs a debug line.
	EXPECT_EQ(usb_find_alt_setting(&f.cfg, 5, 0), nullptr);
	EXPECT_EQ(printk_log(), "");
	EXPECT_EQ(usb_find_alt_setting(&f.cfg, 0, 4), nullptr);
	EXPECT_EQ(printk_log(), "<7>Did not find alt setting 4 for intf 0, config 7\n");
}

TEST(UsbDevice, ResetLockRefusals)
{
	usb_bench b;
	struct usb_interface intf {};
	intf.condition = USB_INTERFACE_UNBOUND;
	// An interface that is unbound or being unbound is turned away while the device itself is
	// still fine, so the error comes from the interface condition alone.
	EXPECT_EQ(usb_lock_device_for_reset(b.udev, &intf), -EINTR);
	intf.condition = USB_INTERFACE_UNBINDING;
	EXPECT_EQ(usb_lock_device_for_reset(b.udev, &intf), -EINTR);
	usb_set_device_state(b.udev, USB_STATE_SUSPENDED);
	// Without an interface that check does not apply, and the suspended state decides the result.
	EXPECT_EQ(usb_lock_device_for_reset(b.udev, nullptr), -EHOSTUNREACH);
	intf.condition = USB_INTERFACE_BOUND;
	usb_set_device_state(b.udev, USB_STATE_CONFIGURED);
	ASSERT_EQ(usb_lock_device_for_reset(b.udev, &intf), 0);
	// A failed trylock shows that success returned with the device lock held; the caller has to
	// release it.
	EXPECT_FALSE(usb_trylock_device(b.udev));
	usb_unlock_device(b.udev);
	usb_set_device_state(b.udev, USB_STATE_NOTATTACHED);
	EXPECT_EQ(usb_lock_device_for_reset(b.udev, nullptr), -ENODEV);
}

// Each schedule of a sleep is one tick.
struct ticking {
	u32 start = jiffies;
	std::function<void()> at_tick;
	ticking()
	{
		// The hook captures this object, so it must stay in place while installed, and the
		// destructor removes the hook before the object is gone. The clock moves before at_tick
		// runs, so the callback sees the new time.
		fake_schedule_hook = [this] {
			fake_schedules = 0;
			jiffies_64 = jiffies_64 + 1;
			jiffies = (u32)jiffies_64;
			if (at_tick)
				at_tick();
		};
	}
	~ticking() { fake_schedule_hook = nullptr; }
	// The unsigned difference stays right even if jiffies wraps between the two readings.
	u32 ticks() const { return jiffies - start; }
};

TEST(UsbDevice, ResetLockGivesUpAfterASecond)
{
	usb_bench b;
	ticking t;
	// The test holds the lock itself and nothing in the hook releases it, so the call below can
	// end only by timing out.
	usb_lock_device(b.udev);
	EXPECT_EQ(usb_lock_device_for_reset(b.udev, nullptr), -EBUSY);
	EXPECT_GT(t.ticks(), 1000u);
	// The waiter sleeps several ticks at a time and may notice the deadline late, hence the margin
	// of 32 ticks above 1000.
	EXPECT_LT(t.ticks(), 1000u + 2 * 16);
	usb_unlock_device(b.udev);
}

TEST(UsbDevice, ResetLockWaitsForTheHolder)
{
	usb_bench b;
	ticking t;
	usb_lock_device(b.udev);
	// Runs inside the waiter's own sleep, playing the part of another thread. The clock goes up by
	// one each time, so the equality is met exactly once and the lock is released once.
	t.at_tick = [&] {
		if (t.ticks() == 100)
			usb_unlock_device(b.udev);
	};
	EXPECT_EQ(usb_lock_device_for_reset(b.udev, nullptr), 0);
	EXPECT_GE(t.ticks(), 100u);
	// The release can fall in the middle of a sleep, so the lock may be taken a few ticks after
	// tick 100.
	EXPECT_LT(t.ticks(), 100u + 17);
	// Releases the lock that the successful call took, not the one from the start of the test,
	// which the hook already let go.
	usb_unlock_device(b.udev);

	// Unplugged while waiting.
	usb_lock_device(b.udev);
	t.at_tick = [&] {
		if (t.ticks() == 200)
			usb_set_device_state(b.udev, USB_STATE_NOTATTACHED);
	};
	// Restarts the count so that tick 200 is measured from this second wait.
	t.start = jiffies;
	EXPECT_EQ(usb_lock_device_for_reset(b.udev, nullptr), -ENODEV);
	// The failed call took no lock; this one is the test's own, still held because the new
	// callback only changes the state.
	usb_unlock_device(b.udev);
}

TEST(UsbDevice, UeventAndNodeName)
{
	usb_bench b;
	b.udev->devnum = 7;
	// Zeroed memory makes the environment start empty, with no variables and no buffer used.
	struct uevent_env *env = (struct uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	ASSERT_EQ(usb_device_uevent(&b.udev->dev, env), 0);
	ASSERT_EQ(env->envp_idx, 2);
	EXPECT_STREQ(env->envp[0], "BUSNUM=001");
	EXPECT_STREQ(env->envp[1], "DEVNUM=007");
	// No room left: the variables do not fit.
	env->buflen = sizeof(env->buf) - 4;
	// Four bytes remain, while "BUSNUM=001" needs 11 with its terminator.
	EXPECT_EQ(usb_device_uevent(&b.udev->dev, env), -ENOMEM);
	kfree(env);

	// The name is allocated for the caller, who frees it.
	char *name = usb_device_node_name(&b.udev->dev, nullptr);
	EXPECT_STREQ(name, "bus/usb/001/007");
	kfree(name);
}

TEST(UsbDevice, SpeedNamesAndSwitch)
{
	const char *names[] = {"?", "low", "full", "high", "variable", "super"};
	for (int s = 0; s < 6; s++)
		EXPECT_STREQ(usb_speed_string((enum usb_device_speed)s), names[s]);
	// A value outside the table must give the same "?" as an unknown speed, not read past the
	// names.
	EXPECT_STREQ(usb_speed_string((enum usb_device_speed)9), "?");
	nousb = 1;
	EXPECT_EQ(usb_disabled(), 1);
	// The flag is global, so it is cleared again for the tests that follow.
	nousb = 0;
	EXPECT_EQ(usb_disabled(), 0);
}

int bench_frame(struct usb_hcd *) { return 321; }

TEST(UsbDevice, CoherentBuffersAndFrameNumber)
{
	usb_bench b;
	u64 dma = 0;
	EXPECT_EQ(usb_alloc_coherent(nullptr, 64, GFP_KERNEL, &dma), nullptr);
	void *p = usb_alloc_coherent(b.udev, 64, GFP_KERNEL, &dma);
	ASSERT_NE(p, nullptr);
	memset(p, 0x5a, 64);
	usb_free_coherent(b.udev, 64, p, dma);
	// A null buffer is ignored, so callers can free without checking whether the allocation
	// worked.
	usb_free_coherent(b.udev, 64, nullptr, 0);
	usb_free_coherent(nullptr, 64, p, dma); // no device: nothing happens

	struct usb_hcd_ops ops = *b.hcd->driver;
	ops.get_frame_number = bench_frame;
	const struct usb_hcd_ops *saved = b.hcd->driver;
	b.hcd->driver = &ops;
	EXPECT_EQ(usb_get_current_frame_number(b.udev), 321);
	clear_bit(HCD_FLAG_RH_RUNNING, &b.hcd->flags);
	// The driver hook is still installed and would return 321; the error shows that the running
	// flag is tested before the driver is asked.
	EXPECT_EQ(usb_get_current_frame_number(b.udev), -ESHUTDOWN);
	b.hcd->driver = saved;
}

} // namespace
