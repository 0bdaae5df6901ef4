// What the stand-ins of fake_neighbours.cpp saw and will answer.
#pragma once
#include <vector>
#include "ktypes.h"

struct fake_usb_request {
	// Fields stand in the order usb_hcd_submit_urb fills them; value and index are in CPU byte
	// order.
	u8 type;
	u8 request;
	u16 value;
	u16 index;
	bool operator==(const fake_usb_request &) const = default;
};

struct fake_usb_state {
	// Given to every submitted URB, which completes before the submit returns.
	int urb_status = 0;
	bool port_owned = false;
	int authorize_result = 0;
	int authorize_calls = 0;
	int deauthorize_calls = 0;
	int removal_requests = 0;
	int endpoint_disables = 0;
	std::vector<fake_usb_request> requests;
};

extern fake_usb_state fake_usb;
void fake_usb_reset();
