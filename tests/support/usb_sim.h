// usb_sim.h: a scripted host controller and scripted USB devices for the
// USB core's host tests.
//
// The controller is a real usb_hcd_ops driver registered with usb_add_hcd:
// its root hub has N ports answered through hub_status_data/hub_control.
// Devices are scripted from raw descriptor bytes (which may be malformed on
// purpose) and answer the standard ep0 requests themselves; external hubs
// answer the hub-class requests and report changes on their status
// interrupt endpoint. Everything runs in the caller's context, with no
// thread of its own:
//  - control and OUT transfers complete inside usb_submit_urb (the sim's
//    urb_enqueue gives them back before returning), or, with sim->defer set,
//    at the next usb_sim_deliver;
//  - IN transfers on bulk/interrupt endpoints complete at once when data is
//    queued (usb_sim_ep_queue_in), else they stay pending until data comes,
//    the URB is unlinked, or the device is unplugged;
//  - root-port changes call usb_hcd_poll_rh_status at once (the root hub's
//    status URB completes there), and the root hub is also polled by its
//    250-jiffy timer (usb_sim_run_timers);
//  - an external hub's status URB completes on each new change (plug,
//    unplug, reset done, over-current), or at once when submitted after one.
//
// Typical use:
//	usb_sim_boot();                            // once: driver model, usb_init
//	usb_sim *sim = usb_sim_create(4);          // 4 root ports, USB 2.0
//	ASSERT_EQ(usb_sim_start(sim), 0);          // usb_add_hcd
//	usb_sim_dev *d = usb_sim_dev_create(sim, USB_SPEED_FULL);
//	usb_sim_dev_std(d, 0x1234, 0x5678);        // a simple one-config device
//	usb_sim_plug(sim, nullptr, 1, d);          // root port 1
//	... run the hub events ...
//	usb_sim_destroy(sim);                      // usb_remove_hcd and free
#pragma once
#include <functional>
#include <initializer_list>
#include <map>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/usb/hcd.h>

struct usb_sim;
struct usb_sim_dev;

// One port of the root hub or of an external hub.
struct usb_sim_port {
	u16 status; // USB_PORT_STAT_*
	u16 change; // USB_PORT_STAT_C_*
	usb_sim_dev *dev; // attached device or null
	unsigned faults; // USB_SIM_PORT_* below
	unsigned status_reads; // GetPortStatus requests answered
	unsigned resets; // SetPortFeature(RESET) requests
};

// Port faults.
#define USB_SIM_PORT_FLAP 0x1 // connection toggles on every status read: debounce never settles
#define USB_SIM_PORT_RESET_STUCK 0x2 // reset never completes (RESET stays set)
#define USB_SIM_PORT_RESET_NO_ENABLE 0x4 // reset completes but the port stays disabled
#define USB_SIM_PORT_NO_POWER 0x8 // SetPortFeature(POWER) is ignored

// One control request as the device saw it.
struct usb_sim_req {
	u8 bRequestType;
	u8 bRequest;
	u16 wValue;
	u16 wIndex;
	u16 wLength;
	int status; // what the sim answered: bytes, or a negative error
};

// What a rule does to the control requests it matches.
enum usb_sim_action {
	USB_SIM_STALL, // -EPIPE
	USB_SIM_NAK, // never completes; only an unlink or an unplug ends it
	USB_SIM_SHORT, // the normal answer cut to `arg` bytes
	USB_SIM_ERROR, // fails with the error `arg` (e.g. -EPROTO, -EILSEQ)
	USB_SIM_DATA, // answers `data` instead (cut to wLength)
	USB_SIM_UNPLUG, // the device is unplugged; the request fails with -EPROTO
};

// A fault on the device's ep0 requests. -1 matches any value of a field.
struct usb_sim_rule {
	int bRequestType = -1;
	int bRequest = -1;
	int wValue = -1;
	int wIndex = -1;
	usb_sim_action action = USB_SIM_STALL;
	int arg = 0;
	std::vector<u8> data;
	int skip = 0; // let this many matching requests through first
	int times = -1; // act this many times (-1: always)
};

// The state of one non-zero endpoint of a device.
struct usb_sim_ep {
	bool halted = false; // answers -EPIPE until CLEAR_FEATURE(HALT)
	bool nak = false; // every transfer stays pending
	std::vector<std::vector<u8>> in_queue; // IN: one entry per transfer, oldest first
	std::vector<int> in_status; // the status of each in_queue entry (0 or an error)
	std::vector<u8> out_data; // OUT: everything written, appended
	unsigned out_transfers = 0;
};

// Returned by on_control to let the sim answer the request itself.
#define USB_SIM_PASS 1000000

struct usb_sim_dev {
	usb_sim *sim;
	enum usb_device_speed speed; // what the device can do
	// Descriptors by (type << 8 | index): device (1, 0), configurations
	// (2, n), strings (3, n), qualifier (6, 0), anything else. Raw bytes:
	// they are answered as they are, however malformed.
	std::map<u16, std::vector<u8>> descs;
	std::vector<usb_sim_rule> rules;
	// Class and vendor requests (and any standard one to override): returns
	// the bytes written to data (at most len), a negative error (-EPIPE
	// stalls), or USB_SIM_PASS.
	std::function<int(usb_sim_dev *, const usb_ctrl_setup &, u8 *data, unsigned len)> on_control;
	// Called after an OUT transfer's data was stored; may queue IN data.
	std::function<void(usb_sim_dev *, u8 epaddr, const u8 *data, unsigned len)> on_out;

	// Device state.
	u8 address = 0;
	u8 config = 0; // bConfigurationValue, 0: unconfigured
	std::map<u8, u8> alt; // interface number -> alternate setting
	u16 dev_status = 0; // GET_STATUS(device); bit 0 self-powered
	std::map<u8, usb_sim_ep> eps; // by endpoint address
	std::vector<usb_sim_req> log; // every ep0 request, in order
	unsigned resets = 0; // port resets seen
	unsigned long reset_seq = 0;

	// Where it is attached.
	usb_sim_dev *parent = nullptr; // hub, or null for a root port
	unsigned portnum = 0; // 0: not attached

	// Hubs.
	bool is_hub = false;
	std::vector<usb_sim_port> ports; // ports[0] is port 1
	u16 hub_status = 0, hub_change = 0; // HUB_STATUS_*, HUB_CHANGE_*
	int desc_ports = -1; // bNbrPorts in the hub descriptor (-1: the real count)
	u16 hub_chars = 0x0009; // per-port power switching and over-current
	u8 pwr_on_2_good = 10; // units of 2 ms
	u8 status_extra = 0; // bits OR'ed into the status bitmap's first byte
	bool report_pending = false; // a change waits for a status URB
	unsigned tt_clears = 0; // CLEAR_TT_BUFFER requests
};

// An URB the sim holds; dev is null when no device answered its address.
struct usb_sim_held {
	struct urb *urb;
	usb_sim_dev *dev;
	u8 epaddr;
	bool ready = false; // answered, waiting for usb_sim_deliver (defer mode)
	int status = 0; // the answer's status when ready
};

struct usb_sim_options {
	unsigned nports = 4;
	int generation = HCD_USB2; // HCD_USB11 or HCD_USB2
	unsigned power_budget = 0; // mA; 0: the hub driver assumes 500
	bool has_tt = false;
	bool new_polling = true; // uses_new_polling with the poll flag set
	const char *description = "usb-sim";
	const char *product = "Scripted USB controller";
};

struct usb_sim {
	usb_sim_options opt;
	struct usb_hcd_ops ops;
	struct device dev; // the controller device, "usbsim%d"
	struct usb_hcd *hcd;
	usb_sim_dev *root; // the root hub's ports and hub status (never plugged)
	std::vector<usb_sim_dev *> devs; // every device made, freed with the sim
	std::vector<usb_sim_held> pending; // URBs waiting for data or forever
	bool started;
	// Answers made inside usb_submit_urb wait for usb_sim_deliver, as a
	// real controller's would wait for its interrupt (for callers that
	// submit under a lock their completion takes).
	bool defer;
	bool died; // usb_sim_die was called
	int start_error; // returned by the driver's start (0)
	int reset_error; // returned by the driver's reset (0)
	unsigned long reset_counter;
	unsigned frame;
	unsigned enqueued, dequeued, stops;
};

// ---- the controller ----
// Boots the VFS, the driver model and the USB core (usb_init) once per
// program; call it before making a controller.
void usb_sim_boot(void);
usb_sim *usb_sim_create(unsigned nports, int generation = HCD_USB2);
usb_sim *usb_sim_create_opts(const usb_sim_options &opt);
int usb_sim_start(usb_sim *sim); // usb_add_hcd; the error on failure
void usb_sim_stop(usb_sim *sim); // usb_remove_hcd (once)
void usb_sim_destroy(usb_sim *sim); // stops when started, drops the controller, frees devices
struct usb_hcd *usb_sim_hcd(usb_sim *sim);
struct usb_device *usb_sim_root_hub(usb_sim *sim);
// The controller vanished: usb_hc_died, and every pending URB fails with -ESHUTDOWN.
void usb_sim_die(usb_sim *sim);
// Moves jiffies on by ticks and runs the timers due (the root-hub poll).
void usb_sim_run_timers(unsigned ticks);
// khubd's loop, run from the test: the queued work (the hubs' start-up
// stages, indicators, TT clears), then the hub events, until nothing is
// left; a failure when it never settles.
void usb_sim_run_khubd(void);
// Every sleep moves the clock one tick; a sleeper left for a virtual hour
// is a hang, and ends the program.
void usb_sim_virtual_sleeps(void);
// Gives back every answer that waits in defer mode (the "interrupt");
// returns how many. A fake_schedule_hook may call it while a caller sleeps.
unsigned usb_sim_deliver(usb_sim *sim);

// ---- devices ----
usb_sim_dev *usb_sim_dev_create(usb_sim *sim, enum usb_device_speed speed);
void usb_sim_dev_set_desc(usb_sim_dev *d, u8 type, u8 index, const std::vector<u8> &bytes);
// A string descriptor made from ASCII (UTF-16LE); index 0 is the language list.
void usb_sim_dev_set_string(usb_sim_dev *d, u8 index, const char *ascii);
void usb_sim_dev_set_langids(usb_sim_dev *d, std::initializer_list<u16> ids);
// A simple device: device descriptor (bcdUSB from the speed, ep0 size 8 at
// low speed, else 64, manufacturer/product/serial strings 1-3), one
// configuration (value 1) with interface 0 of class cls and a bulk IN 0x81
// and OUT 0x02 endpoint (interrupt IN 0x81 for a low-speed device), and
// English strings.
void usb_sim_dev_std(usb_sim_dev *d, u16 vid, u16 pid, u8 cls = USB_CLASS_VENDOR_SPEC);
// A hub of nports ports with its descriptors (device class 9, one
// configuration with the status endpoint 0x81); high speed gets protocol 1
// (single TT).
usb_sim_dev *usb_sim_hub_create(usb_sim *sim, enum usb_device_speed speed, unsigned nports);
void usb_sim_dev_rule(usb_sim_dev *d, const usb_sim_rule &rule);
// Shorthands: stall or cut GET_DESCRIPTOR of a type (index -1: any).
void usb_sim_dev_stall_desc(usb_sim_dev *d, u8 type, int index = -1);
void usb_sim_dev_short_desc(usb_sim_dev *d, u8 type, unsigned bytes, int index = -1);
// How many logged requests match (-1: any).
unsigned usb_sim_dev_count(const usb_sim_dev *d, int bRequestType, int bRequest, int wValue = -1);

// ---- topology ----
// Attaches dev to a port (hub null: the root hub); 0, -EINVAL or -EBUSY.
int usb_sim_plug(usb_sim *sim, usb_sim_dev *hub, unsigned port, usb_sim_dev *dev);
// Detaches dev (and so everything behind it): the port loses connection
// and enable with a connection change, and every pending URB of those
// devices fails with -EPROTO. The device can be plugged again.
void usb_sim_unplug(usb_sim *sim, usb_sim_dev *dev);
usb_sim_port *usb_sim_port_get(usb_sim *sim, usb_sim_dev *hub, unsigned port);
void usb_sim_port_fault(usb_sim *sim, usb_sim_dev *hub, unsigned port, unsigned faults);
// Sets or clears status bits and raises change bits, then reports the change.
void usb_sim_port_event(usb_sim *sim, usb_sim_dev *hub, unsigned port, u16 set, u16 clear, u16 change);
void usb_sim_port_overcurrent(usb_sim *sim, usb_sim_dev *hub, unsigned port, bool on);
// A hub-level change (HUB_STATUS_* set/cleared, HUB_CHANGE_* raised).
void usb_sim_hub_event(usb_sim *sim, usb_sim_dev *hub, u16 set, u16 clear, u16 change);
// The device answering at an address now (0: the one at the default address).
usb_sim_dev *usb_sim_find(usb_sim *sim, unsigned address);

// ---- bulk and interrupt endpoints ----
// Queues one IN transfer's data (status 0, or an error to fail it with);
// a pending IN URB on that endpoint completes at once.
void usb_sim_ep_queue_in(usb_sim_dev *d, u8 epaddr, const std::vector<u8> &data, int status = 0);
void usb_sim_ep_halt(usb_sim_dev *d, u8 epaddr, bool halted);
void usb_sim_ep_nak(usb_sim_dev *d, u8 epaddr, bool nak);
// URBs the sim holds unanswered now for a device (all endpoints, or one
// address); answers waiting in defer mode are not counted.
unsigned usb_sim_pending(usb_sim *sim, usb_sim_dev *d = nullptr, int epaddr = -1);

// ---- descriptor builders ----
std::vector<u8> usb_sim_device_desc(u16 bcdUSB, u8 cls, u8 maxp0, u16 vid, u16 pid, u8 nconfigs = 1,
				    u8 imanufacturer = 0, u8 iproduct = 0, u8 iserial = 0,
				    u16 bcdDevice = 0x0100, u8 subcls = 0, u8 proto = 0);
// A configuration: fills wTotalLength and bNumInterfaces (distinct interface
// numbers) unless they are overridden.
struct usb_sim_config_builder {
	std::vector<u8> b;
	int total_override = -1;
	int nintf_override = -1;
	explicit usb_sim_config_builder(u8 value, u8 attrs = 0x80, u8 max_power = 50, u8 iconfig = 0);
	usb_sim_config_builder &intf(u8 num, u8 alt, u8 nep, u8 cls, u8 sub = 0, u8 proto = 0, u8 iintf = 0);
	usb_sim_config_builder &ep(u8 addr, u8 attrs, u16 maxp, u8 interval = 0);
	usb_sim_config_builder &raw(std::initializer_list<u8> bytes);
	std::vector<u8> done() const;
};
