// include/orvane/usbhid.h: what the USB HID transport offers other code:
// its quirk lookup and the report queues of its devices.
#pragma once
#include <orvane/types.h>

extern "C" {

struct hid_device;
struct hid_report;

// The quirk bits (HID_QUIRK_*) of a USB device: the fixed rules, the
// "quirks" parameter, then the built-in table.
u32 usbhid_lookup_quirk(u16 idVendor, u16 idProduct);
// Queues a report: dir USB_DIR_OUT sends it (output queue for output
// reports, else Set_Report), USB_DIR_IN asks for it with Get_Report.
void usbhid_submit_report(struct hid_device *hid, struct hid_report *report, unsigned char dir);
// Turns Num Lock off (the boot keyboard's start).
void usbhid_set_leds(struct hid_device *hid);
// Waits up to 10 s for the control and output URBs to be idle: 0 or -1.
int usbhid_drain_wait(struct hid_device *hid);

}
