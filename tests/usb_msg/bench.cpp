// The bench's device on the scripted controller.
#include "bench.h"
#include <gtest/gtest.h>
#include "fake_printk.h"
#include "fake_sched.h"
#include "fake_workqueue.h"
#include "../../drivers/usb/core/hub.h"
#include <orvane/errno.h>

namespace bench {

usb_sim *sim;
usb_sim_dev *sdev;
struct usb_device *udev;
hc_calls calls;
static int port_owner;
u32 last_pipe;
int last_interval;
int enqueue_status;
int enqueue_after;
static int (*sim_enqueue)(struct usb_hcd *, struct urb *, gfp_t);

// In front of the sim's enqueue: records what goes out, and refuses one
// URB when asked.
static int record_enqueue(struct usb_hcd *hcd, struct urb *urb, gfp_t mem_flags)
{
	if (enqueue_status && enqueue_after-- <= 0) {
		int err = enqueue_status;
		enqueue_status = 0;
		enqueue_after = 0;
		return err;
	}
	last_pipe = urb->pipe;
	last_interval = urb->interval;
	return sim_enqueue(hcd, urb, mem_flags);
}

static int record_check_bandwidth(struct usb_hcd *, struct usb_device *)
{
	calls.check_bandwidth++;
	if (calls.fail_at && calls.check_bandwidth == calls.fail_at)
		return -ENOSPC;
	if (calls.fail_bandwidth > 0) {
		calls.fail_bandwidth--;
		return -ENOSPC;
	}
	return 0;
}
static int record_add_endpoint(struct usb_hcd *, struct usb_device *, struct usb_host_endpoint *) { return 0; }
static int record_drop_endpoint(struct usb_hcd *, struct usb_device *, struct usb_host_endpoint *) { return 0; }
static void record_reset_bandwidth(struct usb_hcd *, struct usb_device *) {}
static void record_endpoint_reset(struct usb_hcd *, struct usb_host_endpoint *ep)
{
	calls.reset_eps.push_back(ep->desc.bEndpointAddress);
}

bytes string_desc(const std::string &s)
{
	bytes b = {(uint8_t)(2 + 2 * s.size()), USB_DT_STRING};
	for (char c : s) {
		b.push_back((uint8_t)c);
		b.push_back(0);
	}
	return b;
}

void set_string(uint8_t index, const bytes &raw) { usb_sim_dev_set_desc(sdev, USB_DT_STRING, index, raw); }

std::vector<usb_sim_req> &log() { return sdev->log; }

int count(uint8_t request, int value) { return (int)usb_sim_dev_count(sdev, -1, request, value); }

usb_sim_rule stall(uint8_t request, int value, int times)
{
	usb_sim_rule r;
	r.bRequest = request;
	r.wValue = value;
	r.action = USB_SIM_STALL;
	r.times = times;
	return r;
}

usb_sim_rule nak(uint8_t request)
{
	usb_sim_rule r;
	r.bRequest = request;
	r.action = USB_SIM_NAK;
	r.times = 1;
	return r;
}

usb_sim_rule answer(uint8_t request, int value, const bytes &data, int times)
{
	usb_sim_rule r;
	r.bRequest = request;
	r.wValue = value;
	r.action = USB_SIM_DATA;
	r.data = data;
	r.times = times;
	return r;
}

std::string log_text() { return std::string(fake_printk_log, fake_printk_len); }
void log_clear() { fake_printk_clear(); }

static void run_out_the_clock() { usb_sim_run_timers(100000); }

static void no_sleep() { ADD_FAILURE() << "a sleep that nothing ends"; }

void allow_timeouts(bool on) { fake_schedule_hook = on ? run_out_the_clock : no_sleep; }

void settle()
{
	for (int i = 0; i < 50; i++) {
		fake_workqueue_run();
		hub_events();
		usb_sim_run_timers(10);
		if (!fake_workqueue_pending())
			break;
	}
}

void device_up(const std::vector<config_spec> &configs, const options &opt)
{
	usb_sim_boot();
	fake_sched_reset();
	fake_schedule_hook = run_out_the_clock; // enumeration waits out its delays
	calls = {};
	usb_sim_options so;
	so.nports = 2;
	so.power_budget = opt.power_budget;
	sim = usb_sim_create_opts(so);
	sim->ops.check_bandwidth = record_check_bandwidth;
	sim->ops.add_endpoint = record_add_endpoint;
	sim->ops.drop_endpoint = record_drop_endpoint;
	sim->ops.reset_bandwidth = record_reset_bandwidth;
	sim->ops.endpoint_reset = record_endpoint_reset;
	sim_enqueue = sim->ops.urb_enqueue;
	sim->ops.urb_enqueue = record_enqueue;
	enqueue_status = enqueue_after = 0;
	ASSERT_EQ(usb_sim_start(sim), 0);
	usb_sim_hcd(sim)->authorized_default = opt.authorized; // the start sets the default
	settle();

	sdev = usb_sim_dev_create(sim, opt.speed);
	usb_sim_dev_set_desc(sdev, USB_DT_DEVICE, 0,
			     usb_sim_device_desc(opt.speed == USB_SPEED_HIGH ? 0x0200 : 0x0110, opt.device_class, 64,
						 opt.vendor, opt.product, (u8)configs.size()));
	for (size_t i = 0; i < configs.size(); i++) {
		const config_spec &c = configs[i];
		usb_sim_config_builder b(c.value, 0x80, c.max_power, c.string);
		for (auto &iad : c.iads)
			b.raw({8, USB_DT_INTERFACE_ASSOCIATION, iad.first, iad.second, 0, 0, 0, 0});
		for (auto &settings : c.interfaces)
			for (auto &a : settings) {
				b.intf(a.number, a.alt, (u8)a.eps.size(), a.cls, a.sub, a.proto, a.iface_string);
				for (auto &e : a.eps)
					b.ep(e.addr, e.attr, e.maxp, e.interval);
			}
		usb_sim_dev_set_desc(sdev, USB_DT_CONFIG, (u8)i, b.done());
	}
	usb_sim_dev_set_langids(sdev, {0x0409});
	for (auto &r : opt.rules)
		usb_sim_dev_rule(sdev, r);

	struct usb_device *rh = usb_sim_root_hub(sim);
	if (opt.claim_port) {
		ASSERT_EQ(hub_claim_port(rh, 1, &port_owner), 0);
	}
	log_clear();
	ASSERT_EQ(usb_sim_plug(sim, nullptr, 1, sdev), 0);
	settle();
	udev = rh->children[0];
	ASSERT_NE(udev, nullptr) << log_text();
	if (!opt.keep_configuration && udev->actconfig) {
		usb_lock_device(udev);
		EXPECT_EQ(usb_set_configuration(udev, -1), 0);
		usb_unlock_device(udev);
	}
	sdev->log.clear();
	calls.check_bandwidth = 0;
	calls.reset_eps.clear();
	allow_timeouts(false);
}

void device_down()
{
	if (!sim)
		return;
	fake_schedule_hook = run_out_the_clock;
	struct usb_device *rh = usb_sim_root_hub(sim);
	hub_release_all_ports(rh, &port_owner);
	if (sdev && sdev->portnum)
		usb_sim_unplug(sim, sdev);
	settle();
	usb_sim_destroy(sim);
	sim = nullptr;
	sdev = nullptr;
	udev = nullptr;
	fake_schedule_hook = nullptr;
}

} // namespace bench
