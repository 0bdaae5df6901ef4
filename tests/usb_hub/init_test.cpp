// The core's start-up: what it registered, and the "nousb" switch.
#include "hub_fixture.h"

namespace {

TEST_F(Hub, StartUpRegisteredTheBusHubDriverAndGenericDriver)
{
	EXPECT_NE(driver_find("hub", &usbcore_bus_type), nullptr);
	EXPECT_NE(driver_find("usb", &usbcore_bus_type), nullptr);
	EXPECT_NE(usb_debug_root, nullptr);
	EXPECT_EQ(std::count(fake_kthread_names.begin(), fake_kthread_names.end(), "khubd"), 1);
	EXPECT_EQ(usb_disabled(), 0);
}

TEST_F(Hub, NousbSwitchesTheCoreOff)
{
	nousb = 1;
	EXPECT_EQ(usb_init(), 0);
	EXPECT_EQ(logged("usbcore: USB support disabled"), 1u);
	EXPECT_EQ(usb_disabled(), 1);
	// Nothing was registered twice, and the shutdown does nothing either.
	EXPECT_EQ(std::count(fake_kthread_names.begin(), fake_kthread_names.end(), "khubd"), 1);
	usb_exit();
	EXPECT_NE(driver_find("hub", &usbcore_bus_type), nullptr);
	nousb = 0;
}

} // namespace
