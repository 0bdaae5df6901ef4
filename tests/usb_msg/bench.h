// bench.h: one scripted device on root port 1 of the scripted controller,
// enumerated by the hub driver, for the synchronous messages and the
// configuration code; the controller's bandwidth and toggle calls are
// recorded.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "usb_sim.h"
#include "../../drivers/usb/core/usb_core.h"

namespace bench {

using bytes = std::vector<uint8_t>;

struct ep_spec {
	uint8_t addr, attr;
	uint16_t maxp;
	uint8_t interval;
};
struct alt_spec {
	uint8_t number, alt, cls, sub, proto;
	std::vector<ep_spec> eps;
	uint8_t iface_string = 0;
};
struct config_spec {
	uint8_t value;
	uint8_t max_power; // units of 2 mA
	std::vector<std::vector<alt_spec>> interfaces; // each interface's settings
	uint8_t string = 0;
	std::vector<std::pair<uint8_t, uint8_t>> iads; // first, count
};

struct options {
	enum usb_device_speed speed = USB_SPEED_HIGH;
	uint8_t device_class = 0;
	uint16_t vendor = 0x1234, product = 0x5678;
	unsigned power_budget = 0; // the controller's, mA (0: 500)
	bool authorized = true;
	bool keep_configuration = false; // as the generic driver left it
	bool claim_port = false; // the port is owned (as through usbfs) before the plug
	std::vector<usb_sim_rule> rules; // in place before the plug
};

extern usb_sim *sim;
extern usb_sim_dev *sdev;
extern struct usb_device *udev;

// Controller calls of the configuration code.
struct hc_calls {
	int check_bandwidth = 0;
	int fail_bandwidth = 0; // this many checks fail with -ENOSPC
	int fail_at = 0; // the check with this number (counting from 1) fails
	std::vector<unsigned> reset_eps; // toggles reset, by endpoint address
};
extern hc_calls calls;
extern u32 last_pipe; // of the last URB handed to the controller
extern int last_interval;
extern int enqueue_status; // the controller refuses an URB with it,
extern int enqueue_after; // after taking this many more

// Plugs a device with these configurations into root port 1 and runs the
// hub events until it is added; then, unless asked to keep it, takes its
// configuration away again and forgets the requests so far.
void device_up(const std::vector<config_spec> &configs, const options &opt = options());
void device_down();
// Runs hub events and work until nothing is left.
void settle();
// Sleeps let time run out (for timeouts) instead of failing the test.
void allow_timeouts(bool on);

// ep0 requests with this bRequest (and wValue) the device saw.
int count(uint8_t request, int value = -1);
std::vector<usb_sim_req> &log();
usb_sim_rule stall(uint8_t request, int value = -1, int times = -1);
usb_sim_rule nak(uint8_t request);
usb_sim_rule answer(uint8_t request, int value, const bytes &data, int times = -1);
// A string descriptor of ASCII text, and raw string descriptors by index.
bytes string_desc(const std::string &s);
void set_string(uint8_t index, const bytes &raw);

std::string log_text();
void log_clear();

} // namespace bench
