// Known-broken devices and the quirk bits that change how the core treats
// them.
#include "usb_core.h"

namespace {

constexpr struct usb_id_entry quirk(u16 vendor, u16 product, unsigned long bits)
{
	return {USB_MATCH_DEVICE, vendor, product, 0, 0, 0, 0, 0, 0, 0, 0, bits};
}

} // namespace

extern "C" {

static constinit const struct usb_id_entry usb_quirk_table[] = {
	quirk(0x0204, 0x6025, USB_QUIRK_RESET_ON_RESUME),
	quirk(0x03f0, 0x0701, USB_QUIRK_NO_255_STRING_READ),
	quirk(0x041e, 0x3020, USB_QUIRK_RESET_ON_RESUME),
	quirk(0x046d, 0xc122, USB_QUIRK_SLOW_INIT),
	quirk(0x0471, 0x0155, USB_QUIRK_RESET_ON_RESUME),
	quirk(0x04b4, 0x0526, USB_QUIRK_NO_CONFIG_STRINGS),
	quirk(0x04e8, 0x6601, USB_QUIRK_NO_CONFIG_STRINGS),
	quirk(0x0582, 0x0007, USB_QUIRK_RESET_ON_RESUME),
	quirk(0x0582, 0x0027, USB_QUIRK_RESET_ON_RESUME),
	quirk(0x05ac, 0x021a, USB_QUIRK_RESET_ON_RESUME),
	quirk(0x0638, 0x0a13, USB_QUIRK_NO_255_STRING_READ),
	quirk(0x06a3, 0x0006, USB_QUIRK_NO_CONFIG_STRINGS),
	quirk(0x06f8, 0x0804, USB_QUIRK_RESET_ON_RESUME),
	quirk(0x06f8, 0x3005, USB_QUIRK_RESET_ON_RESUME),
	quirk(0x08ec, 0x1000, USB_QUIRK_RESET_ON_RESUME),
	quirk(0x0926, 0x3333, USB_QUIRK_NO_CONFIG_STRINGS),
	quirk(0x0971, 0x2000, USB_QUIRK_NO_SET_INTERFACE),
	quirk(0x0a5c, 0x2021, USB_QUIRK_RESET_ON_RESUME),
	quirk(0x10d6, 0x2200, USB_QUIRK_NO_255_STRING_READ),
	quirk(0x1516, 0x8628, USB_QUIRK_RESET_ON_RESUME),
	quirk(0x1908, 0x1315, USB_QUIRK_TRUST_NUM_INTERFACES),
	quirk(0x8086, 0xf1a5, USB_QUIRK_RESET_ON_RESUME),
	{},
};

void usb_quirks_detect(struct usb_device *udev)
{
	for (const struct usb_id_entry *id = usb_quirk_table; id->match_flags; id++) {
		if (usb_match_device_id(udev, id)) {
			udev->quirks = (u32)id->driver_info;
			break;
		}
	}
	// A device that may come back from a reset as another one cannot be
	// trusted to keep its state across power loss.
	if (!(udev->quirks & USB_QUIRK_CHANGES_ON_RESET))
		udev->persist_enabled = 1;
}

} // extern "C"
