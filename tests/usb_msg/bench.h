// bench.h: one scripted device on a controller of the tests, for the
// synchronous messages and configuration changes: its control requests
// are logged and answered from its descriptors, with faults by request.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include "../../drivers/usb/core/usb_core.h"

namespace bench {

using bytes = std::vector<uint8_t>;

struct ctrl_req {
	uint8_t type, request;
	uint16_t value, index, length;
};

// What the device does with a request the faults name.
struct fault {
	uint8_t request;
	int value; // -1: any
	int status; // 0 or the completion status (-EPIPE for a stall)
	bool hang; // never answers
	bool use_data;
	bytes data; // the answer when use_data (then cut to wLength)
	int times; // how many requests it takes; -1: all
};

// An interface setting: number, alternate, class triple, endpoints.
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
	std::vector<std::vector<alt_spec>> interfaces; // interface caches, each its settings
	uint8_t string = 0;
	std::vector<std::pair<uint8_t, uint8_t>> iads; // first, count
};

struct device_model {
	bytes device_desc = bytes(18);
	bytes lang = {4, 3, 0x09, 0x04};
	std::map<int, bytes> strings; // by index, whatever language
	std::deque<fault> faults;
	std::vector<ctrl_req> log;
	uint8_t ep_halted[32] = {};
};

extern device_model model;
extern struct usb_hcd *hcd;
extern struct usb_device *root;
extern struct usb_device *udev;

// Controller calls that the configuration code makes.
struct hc_calls {
	int alloc_bandwidth = 0;
	int alloc_bandwidth_fail = 0; // the next calls fail with -ENOSPC
	int reset_endpoint = 0;
	int flush_endpoint = 0;
	int disable_endpoint = 0;
};
extern hc_calls calls;

// Bulk and interrupt transfers: each takes the next reply (default: all
// bytes moved, status 0).
struct bulk_reply {
	int status;
	int length; // -1: all
	bool hang;
};
extern std::deque<bulk_reply> bulk;
extern std::vector<unsigned> reset_eps; // endpoint addresses whose toggles were reset
extern bool port_owned;
extern int submit_status; // a submission fails with it, after submit_after more succeed
extern int submit_after;
extern u32 last_pipe; // of the last URB submitted
extern int last_interval;
extern std::vector<struct urb *> hung;
// The device answers the requests it sat on, with no data.
void release_hung(int status);
// What every sleep does: the device answers the queued requests, or,
// when there are none, time runs out (if allowed).
void answer_queued();

// The controller under the bench (fake_pending.cpp until the controller
// framework is merged).
struct usb_hcd *bench_hc_create(struct device *controller);
void bench_hc_destroy(struct usb_hcd *hcd);
int enqueue(struct urb *urb); // queued until the waiter sleeps
int dequeue(struct urb *urb, int status); // gives an unlinked URB back, or -EIDRM
void flush(struct usb_host_endpoint *ep);

// A string descriptor of the given text (ASCII into UTF-16LE).
bytes string_desc(const std::string &s);
// A new addressed device on root port 1 with the given configurations.
void device_up(const std::vector<config_spec> &configs, enum usb_device_speed speed = USB_SPEED_HIGH);
void device_down();
// Requests that had the given bRequest.
int count(uint8_t request);
// Waits time out (instead of failing the test) until cleared.
void allow_timeouts(bool on);
// What printk said since the last clear.
std::string log_text();
void log_clear();

} // namespace bench
