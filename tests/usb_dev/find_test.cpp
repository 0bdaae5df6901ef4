// Finding an interface by its driver and minor on the "usb" bus, over an
// enumerated device of the scripted controller.
#include "sim_run.h"
#include <orvane/errno.h>

namespace {

// Filled in by probe, a plain callback with no context pointer, so the test learns through this
// global which interface was bound.
struct usb_interface *probed;

int probe(struct usb_interface *intf, const struct usb_id_entry *)
{
	probed = intf;
	// The lookup keys on this number together with the driver: 5 is found below, 6 is not.
	intf->minor = 5;
	return 0;
}
void disconnect(struct usb_interface *intf) { intf->minor = -1; }

const struct usb_id_entry ids[] = {
	{.match_flags = USB_MATCH_INT_CLASS, .bInterfaceClass = USB_CLASS_VENDOR_SPEC},
	{},
};

TEST(UsbDevice, FindInterfaceByDriverAndMinor)
{
	sim_plugged p(USB_SPEED_HIGH, [](usb_sim_dev *d) { usb_sim_dev_std(d, 0x1234, 0x5678); });
	static struct usb_driver drv {};
	static struct usb_driver other {};
	drv.name = "find-test";
	drv.probe = probe;
	drv.disconnect = disconnect;
	drv.id_table = ids;
	other.name = "find-other";
	// This driver shares the id table but refuses with -ENODEV, so it owns no interface and a
	// lookup for it with minor 5 must give null.
	other.probe = [](struct usb_interface *, const struct usb_id_entry *) { return -ENODEV; };
	other.disconnect = disconnect;
	other.id_table = ids;
	probed = nullptr;
	ASSERT_EQ(usb_register(&drv), 0);
	ASSERT_EQ(usb_register(&other), 0);
	ASSERT_NE(probed, nullptr);

	// Read after both registrations, so that only the lookup lies between the two readings.
	int refs = atomic_read(&probed->dev.kobj.kref.refcount);
	EXPECT_EQ(usb_find_interface(&drv, 5), probed);
	EXPECT_EQ(atomic_read(&probed->dev.kobj.kref.refcount), refs); // the walk's reference is dropped
	EXPECT_EQ(usb_find_interface(&drv, 6), nullptr);
	EXPECT_EQ(usb_find_interface(&other, 5), nullptr);
	usb_deregister(&other);
	usb_deregister(&drv);
	EXPECT_EQ(usb_find_interface(&drv, 5), nullptr);
}

} // namespace
