// drivers/hid/hid-input_min.cpp: until the mapping to input devices lands,
// no device is claimed by input. The change that adds hid-input.cpp
// deletes this file.
#include <orvane/hid.h>

extern "C" {

int hidinput_connect(struct hid_device *hdev, unsigned int force) { return -1; }
void hidinput_disconnect(struct hid_device *hdev) {}
void hidinput_usage_event(struct hid_device *hdev, struct hid_field *field, struct hid_usage *usage, s32 value) {}
void hidinput_report_event(struct hid_device *hdev, struct hid_report *report) {}
int hidinput_find_field(struct hid_device *hdev, unsigned int type, unsigned int code, struct hid_field **field)
{
	return -1;
}

}
