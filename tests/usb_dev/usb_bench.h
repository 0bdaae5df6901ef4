// A small controller driver of the tests and a device behind it: URBs
// queue on the controller until the test (or a sleeper's schedule) runs
// it; ep0 answers GET_DESCRIPTOR for configurations from scripted bytes,
// other endpoints from a test's handler.
#pragma once
#include <gtest/gtest.h>
#include <deque>
#include <functional>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/usb/usb.h>
#include <orvane/usb/hcd.h>
#include "../../drivers/usb/core/usb_core.h"

using bytes = std::vector<unsigned char>;

// What index i of the configuration requests answers.
struct cfg_answer {
	bytes data; // the whole set as the device holds it
	int fail_start = 0; // error for the 9-byte read
	int fail_all = 0; // error for the full read
	int short_all = -1; // bytes the full read gives, -1: as asked
	bool expect_all = false;
};

struct usb_bench {
	struct device ctrl {};
	struct usb_hcd *hcd = nullptr;
	struct usb_device *root = nullptr;
	struct usb_device *udev = nullptr;
	std::deque<struct urb *> queue;
	std::vector<cfg_answer> configs;
	std::vector<u16> cfg_request_lengths;
	// Non-control transfers: returns the status to complete with, or
	// -EINPROGRESS to leave the URB queued (a device that NAKs).
	std::function<int(struct urb *)> data_handler;

	// A device on root port 1 at the given speed, in state address.
	explicit usb_bench(enum usb_device_speed speed = USB_SPEED_HIGH);
	~usb_bench();

	// Completes every queued URB that can complete; returns how many.
	int run();
	// Makes a sleeper's schedule run the controller.
	void run_on_schedule();
};

extern usb_bench *current_bench;
std::string printk_log();
