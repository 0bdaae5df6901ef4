// The scripted host controller and devices of usb_sim.h.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include "usb_sim.h"
#include "model_boot.h"
#include "../../drivers/usb/core/usb_core.h"
#include "../../drivers/usb/core/hub.h"
#include "fake_sched.h"
#include <orvane/bitops.h>
#include <orvane/debugfs.h>
#include <orvane/device.h>
#include <orvane/errno.h>
#include <orvane/hardirq.h>
#include <orvane/irqflags.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/usb/ch9.h>

// Simulates a USB host controller and the devices behind it, so the USB core can run against
// scripted hardware. The core submits URBs through sim_urb_enqueue, which finds the addressed
// device, works out the result from its hooks, rules and standard answers, and gives the URB back
// or parks it on sim->pending. Tests act from the other side: they plug, unplug or queue data,
// which completes parked URBs and reports port changes through notify. URBs are given back outside
// the interrupts-off sections, as a completion may submit again. usb_sim_boot brings up the driver
// model and USB core that a sim registers with.
extern "C" unsigned fake_workqueue_run(void);

extern "C" void timer_run_softirq(struct softirq_action *h);

namespace {

unsigned sim_count;

// The sim's critical sections only turn interrupts off, so they nest: a
// completion called from one may submit again.
struct sim_irq_off {
	// The state found on entry: leaving an inner section restores "off" instead of turning
	// interrupts on inside the outer one.
	unsigned long flags;
	sim_irq_off() { local_irq_save(flags); }
	~sim_irq_off() { local_irq_restore(flags); }
};

// The controller's private area holds one pointer back to the sim, stored by usb_sim_create_opts
// before usb_add_hcd can call any operation.
usb_sim *hcd_sim(struct usb_hcd *hcd) { return *(usb_sim **)hcd->hcd_priv; }

void put16(u8 *p, u16 v)
{
	p[0] = (u8)v;
	p[1] = (u8)(v >> 8);
}

bool hub_is_high(usb_sim *sim, usb_sim_dev *hub)
{
	if (hub == sim->root)
		return sim->opt.generation == HCD_USB2;
	return hub->speed == USB_SPEED_HIGH;
}

// Full speed has no status bit, so it reads as 0. So does a high-speed device behind a full-speed
// hub, where it runs at full speed.
u16 speed_bits(usb_sim *sim, usb_sim_dev *hub, usb_sim_dev *d)
{
	if (d->speed == USB_SPEED_LOW)
		return USB_PORT_STAT_LOW_SPEED;
	if (d->speed == USB_SPEED_HIGH && hub_is_high(sim, hub))
		return USB_PORT_STAT_HIGH_SPEED;
	return 0;
}

// A device answers only when every port on its way is enabled and every
// hub on its way configured.
bool reachable(usb_sim *sim, usb_sim_dev *d)
{
	if (!d->portnum)
		return false;
	usb_sim_dev *hub = d->parent ? d->parent : sim->root;
	const usb_sim_port &p = hub->ports[d->portnum - 1];
	if (p.dev != d || !(p.status & USB_PORT_STAT_ENABLE))
		return false;
	if (!d->parent)
		return true;
	return d->parent->config != 0 && reachable(sim, d->parent);
}

// Searches by bConfigurationValue (byte 5), not by descriptor index, because SET_CONFIGURATION
// names the value. A blob too short to hold byte 5 is skipped. The result points into d->descs.
const std::vector<u8> *config_blob(usb_sim_dev *d, u8 value)
{
	for (auto &[key, blob] : d->descs)
		if ((key >> 8) == USB_DT_CONFIG && blob.size() >= USB_DT_CONFIG_SIZE && blob[5] == value)
			return &blob;
	return nullptr;
}

bool config_has_alt(const std::vector<u8> &blob, u8 intf, u8 alt)
{
	size_t i = 0;
	// Steps by each descriptor's length byte: a 9-byte configuration and a 9-byte interface take i
	// through 0, 9, 18. A length below 2 ends the walk, since 0 would never advance.
	while (i + 2 <= blob.size() && blob[i] >= 2) {
		if (blob[i + 1] == USB_DT_INTERFACE && i + 4 <= blob.size() && blob[i + 2] == intf && blob[i + 3] == alt)
			return true;
		i += blob[i];
	}
	return false;
}

// Returns a device to address 0, unconfigured and unhalted. Descriptors, rules, queued IN data and
// the log survive, and so do the connection bits of a hub's ports, because the devices below it
// are still plugged in.
void reset_device_state(usb_sim_dev *d)
{
	d->address = 0;
	d->config = 0;
	d->alt.clear();
	for (auto &[a, ep] : d->eps)
		ep.halted = false;
	// A reset hub forgets its ports' power and enables.
	for (auto &p : d->ports) {
		p.status &= (u16) ~(USB_PORT_STAT_POWER | USB_PORT_STAT_ENABLE | USB_PORT_STAT_RESET |
				    USB_PORT_STAT_SUSPEND);
		p.change = 0;
	}
}

// Builds a hub's change bitmap: bit 0 is the hub, bit n is port n, so port 9 is bit 1 of byte 1.
// Four ports take 1 byte and eight take 2; buf needs 4 bytes for up to 31 ports. Returns nonzero
// if any bit is set, but writes *len either way.
u8 status_bitmap(usb_sim_dev *hub, u8 *buf, unsigned *len)
{
	unsigned n = (unsigned)hub->ports.size();
	*len = 1 + n / 8;
	memset(buf, 0, *len);
	u8 any = 0;
	if (hub->hub_change)
		buf[0] |= 1;
	for (unsigned i = 0; i < n; ++i)
		if (hub->ports[i].change)
			buf[(i + 1) / 8] |= (u8)(1u << ((i + 1) % 8));
	buf[0] |= hub->status_extra;
	for (unsigned i = 0; i < *len; ++i)
		any |= buf[i];
	return any;
}

// Completes an URB the sim held (already taken off sim->pending).
void giveback(usb_sim *sim, struct urb *urb, int status)
{
	// Unlinking comes first: the giveback hands the URB to its owner, who may resubmit it or free
	// it.
	usb_hcd_unlink_urb_from_ep(sim->hcd, urb);
	usb_hcd_giveback_urb(sim->hcd, urb, status);
}

// Takes off sim->pending every URB of the devices for which pick is true.
template <typename Pick> std::vector<struct urb *> take_pending(usb_sim *sim, Pick pick)
{
	std::vector<struct urb *> out;
	// i moves on only when nothing was erased, as erase shifts the next entry into slot i. Callers
	// hold interrupts off here and give the URBs back later.
	for (size_t i = 0; i < sim->pending.size();) {
		if (pick(sim->pending[i])) {
			out.push_back(sim->pending[i].urb);
			sim->pending.erase(sim->pending.begin() + (long)i);
		} else {
			++i;
		}
	}
	return out;
}

void subtree(usb_sim_dev *d, std::vector<usb_sim_dev *> &out)
{
	out.push_back(d);
	for (auto &p : d->ports)
		if (p.dev)
			subtree(p.dev, out);
}

// A change on a hub's ports: the root hub is polled, an external hub's
// status URB completes.
void notify(usb_sim *sim, usb_sim_dev *hub)
{
	if (hub == sim->root) {
		if (sim->started)
			usb_hcd_poll_rh_status(sim->hcd);
		return;
	}
	struct urb *urb = nullptr;
	{
		sim_irq_off g;
		// Stays set when no status URB is parked, so the next one the hub driver submits can
		// complete at once in sim_urb_enqueue.
		hub->report_pending = true;
		for (size_t i = 0; i < sim->pending.size(); ++i) {
			if (!sim->pending[i].ready && sim->pending[i].dev == hub && sim->pending[i].epaddr == 0x81) {
				urb = sim->pending[i].urb;
				sim->pending.erase(sim->pending.begin() + (long)i);
				break;
			}
		}
		if (!urb)
			return;
		u8 map[4];
		unsigned len;
		if (!status_bitmap(hub, map, &len)) {
			hub->report_pending = false;
			sim->pending.push_back({urb, hub, 0x81});
			return;
		}
		hub->report_pending = false;
		len = std::min(len, urb->transfer_buffer_length);
		memcpy(urb->transfer_buffer, map, len);
		urb->actual_length = len;
	}
	giveback(sim, urb, 0);
}

// Takes d off its port. This runs with interrupts off, so held URBs are only collected in fail;
// the caller gives them back afterwards and notifies the hub. Devices below d stay plugged into it
// and return with it when it is plugged in again.
void detach(usb_sim *sim, usb_sim_dev *d, std::vector<struct urb *> &fail)
{
	usb_sim_dev *hub = d->parent ? d->parent : sim->root;
	usb_sim_port &p = hub->ports[d->portnum - 1];
	p.status &= (u16) ~(USB_PORT_STAT_CONNECTION | USB_PORT_STAT_ENABLE | USB_PORT_STAT_LOW_SPEED |
			    USB_PORT_STAT_HIGH_SPEED | USB_PORT_STAT_SUSPEND | USB_PORT_STAT_RESET);
	p.change |= USB_PORT_STAT_C_CONNECTION;
	p.dev = nullptr;
	d->parent = nullptr;
	d->portnum = 0;
	std::vector<usb_sim_dev *> gone;
	subtree(d, gone);
	// Covers the whole subtree, and also finished URBs that were waiting for usb_sim_deliver.
	auto urbs = take_pending(sim, [&](const usb_sim_held &e) {
		return std::find(gone.begin(), gone.end(), e.dev) != gone.end();
	});
	fail.insert(fail.end(), urbs.begin(), urbs.end());
	reset_device_state(d);
}

// ---- hub-class requests, for the root hub and external hubs alike ----

void port_reset(usb_sim *sim, usb_sim_dev *hub, usb_sim_port &p)
{
	p.resets++;
	// A stuck reset leaves RESET set and raises no C_RESET, so a driver polling for the end of the
	// reset keeps waiting.
	if (p.faults & USB_SIM_PORT_RESET_STUCK) {
		p.status |= USB_PORT_STAT_RESET;
		return;
	}
	p.status &= (u16) ~(USB_PORT_STAT_RESET | USB_PORT_STAT_ENABLE | USB_PORT_STAT_SUSPEND);
	// A normal reset is over before the request returns. An empty port still gets C_RESET below,
	// but is not enabled.
	if ((p.status & USB_PORT_STAT_CONNECTION) && p.dev) {
		if (!(p.faults & USB_SIM_PORT_RESET_NO_ENABLE))
			p.status |= USB_PORT_STAT_ENABLE;
		p.status = (u16)((p.status & ~(USB_PORT_STAT_LOW_SPEED | USB_PORT_STAT_HIGH_SPEED)) |
				 speed_bits(sim, hub, p.dev));
		reset_device_state(p.dev);
		p.dev->resets++;
		p.dev->reset_seq = ++sim->reset_counter;
	}
	p.change |= USB_PORT_STAT_C_RESET;
}

int hub_request(usb_sim *sim, usb_sim_dev *hub, u16 typeReq, u16 wValue, u16 wIndex, u8 *buf, unsigned len)
{
	unsigned n = (unsigned)hub->ports.size();
	// wIndex counts ports from 1. For 0 or a number past the last port p is null, and the port
	// requests answer with a stall (-EPIPE).
	usb_sim_port *p = (wIndex >= 1 && wIndex <= n) ? &hub->ports[wIndex - 1] : nullptr;
	switch (typeReq) {
	case GetHubStatus: {
		u8 r[4];
		put16(r, hub->hub_status);
		put16(r + 2, hub->hub_change);
		len = std::min(len, 4u);
		memcpy(buf, r, len);
		return (int)len;
	}
	case ClearHubFeature:
		if (wValue == C_HUB_LOCAL_POWER)
			hub->hub_change &= (u16)~HUB_CHANGE_LOCAL_POWER;
		else if (wValue == C_HUB_OVER_CURRENT)
			hub->hub_change &= (u16)~HUB_CHANGE_OVERCURRENT;
		else
			return -EPIPE;
		return 0;
	case SetHubFeature:
		return 0;
	case GetHubDescriptor: {
		if ((wValue >> 8) != USB_DT_HUB)
			return -EPIPE;
		u8 r[sizeof(usb_hub_descriptor)];
		// A desc_ports of 0 or more makes the descriptor claim that port count instead of the real
		// one. Each of the two port bitmaps takes nb bytes: 4 ports need 1, 8 need 2 because bit 0
		// is reserved. The cap at 4 bounds dlen whatever count is claimed.
		unsigned ports = hub->desc_ports >= 0 ? (unsigned)hub->desc_ports : n;
		unsigned nb = ports / 8 + 1;
		if (nb > 4)
			nb = 4;
		unsigned dlen = USB_DT_HUB_NONVAR_SIZE + 2 * nb;
		memset(r, 0, sizeof(r));
		r[0] = (u8)dlen;
		r[1] = USB_DT_HUB;
		r[2] = (u8)ports;
		put16(r + 3, hub->hub_chars);
		r[5] = hub->pwr_on_2_good;
		r[6] = 0;
		memset(r + USB_DT_HUB_NONVAR_SIZE + nb, 0xff, nb);
		len = std::min(len, dlen);
		memcpy(buf, r, len);
		return (int)len;
	}
	case GetPortStatus: {
		if (!p)
			return -EPIPE;
		p->status_reads++;
		// Each status read flips the connection bit, so two reads in a row disagree and debouncing
		// cannot settle.
		if ((p->faults & USB_SIM_PORT_FLAP) && p->dev) {
			p->status ^= USB_PORT_STAT_CONNECTION;
			p->change |= USB_PORT_STAT_C_CONNECTION;
		}
		u8 r[4];
		put16(r, p->status);
		put16(r + 2, p->change);
		len = std::min(len, 4u);
		memcpy(buf, r, len);
		return (int)len;
	}
	case SetPortFeature:
		if (!p)
			return -EPIPE;
		switch (wValue) {
		case USB_PORT_FEAT_POWER:
			if (!(p->faults & USB_SIM_PORT_NO_POWER))
				p->status |= USB_PORT_STAT_POWER;
			return 0;
		case USB_PORT_FEAT_RESET:
			port_reset(sim, hub, *p);
			return 0;
		case USB_PORT_FEAT_SUSPEND:
			p->status |= USB_PORT_STAT_SUSPEND;
			return 0;
		case USB_PORT_FEAT_ENABLE:
		case USB_PORT_FEAT_INDICATOR:
		case USB_PORT_FEAT_TEST:
			return 0;
		}
		return -EPIPE;
	case ClearPortFeature:
		if (!p)
			return -EPIPE;
		switch (wValue) {
		case USB_PORT_FEAT_ENABLE:
			p->status &= (u16)~USB_PORT_STAT_ENABLE;
			return 0;
		case USB_PORT_FEAT_SUSPEND:
			p->status &= (u16)~USB_PORT_STAT_SUSPEND;
			return 0;
		case USB_PORT_FEAT_POWER:
			p->status &= (u16) ~(USB_PORT_STAT_POWER | USB_PORT_STAT_ENABLE);
			return 0;
		case USB_PORT_FEAT_C_CONNECTION:
		case USB_PORT_FEAT_C_ENABLE:
		case USB_PORT_FEAT_C_SUSPEND:
		case USB_PORT_FEAT_C_OVER_CURRENT:
		case USB_PORT_FEAT_C_RESET:
			// The change features are numbered in the order of the change bits: C_RESET lies 4
			// after C_CONNECTION, so it clears bit 4 (0x10).
			p->change &= (u16) ~(1u << (wValue - USB_PORT_FEAT_C_CONNECTION));
			return 0;
		case USB_PORT_FEAT_INDICATOR:
			return 0;
		}
		return -EPIPE;
	case ClearTTBuffer:
		if (hub == sim->root)
			return -EPIPE;
		hub->tt_clears++;
		return 0;
	case (0x2300 | HUB_RESET_TT):
	case (0x2300 | HUB_STOP_TT):
		return hub == sim->root ? -EPIPE : 0;
	}
	return -EPIPE;
}

// ---- ep0 of scripted devices ----

int std_request(usb_sim *sim, usb_sim_dev *d, const usb_ctrl_setup &s, u8 *buf, unsigned len)
{
	u16 wValue = le16_to_cpu(s.wValue), wIndex = le16_to_cpu(s.wIndex);
	// With the request type in the high byte, one switch separates recipients: GET_STATUS is
	// 0x8000 for the device, 0x8100 for an interface and 0x8200 for an endpoint. Standard device
	// requests without IN data have a zero high byte, hence the bare constants below.
	u16 typeReq = (u16)((s.bRequestType << 8) | s.bRequest);

	// The hook sees the request before anything else and can replace any answer, hub-class ones
	// included. USB_SIM_PASS hands the request on.
	if (d->on_control) {
		int r = d->on_control(d, s, buf, len);
		if (r != USB_SIM_PASS)
			return r;
	}
	if (d->is_hub && (s.bRequestType & USB_TYPE_MASK) == USB_TYPE_CLASS)
		return hub_request(sim, d, typeReq, wValue, wIndex, buf, len);

	switch (typeReq) {
	case (USB_DIR_IN << 8) | USB_REQ_GET_DESCRIPTOR: {
		auto it = d->descs.find(wValue);
		if (it == d->descs.end())
			return -EPIPE;
		// Truncates to what the host asked for: a 9-byte request for a 32-byte configuration
		// returns its first 9 bytes, which include the total length.
		unsigned n = std::min(len, (unsigned)it->second.size());
		memcpy(buf, it->second.data(), n);
		return (int)n;
	}
	case USB_REQ_SET_ADDRESS:
		if (wValue > 127 || d->config)
			return -EPIPE;
		d->address = (u8)wValue;
		return 0;
	case USB_REQ_SET_CONFIGURATION: {
		u8 v = (u8)wValue;
		// Value 0 unconfigures the device; any other value must belong to a scripted
		// configuration. Both drop the alternate settings and endpoint halts.
		if (v && !config_blob(d, v))
			return -EPIPE;
		d->config = v;
		d->alt.clear();
		for (auto &[a, ep] : d->eps)
			ep.halted = false;
		return 0;
	}
	case (USB_DIR_IN << 8) | USB_REQ_GET_CONFIGURATION:
		if (len)
			buf[0] = d->config;
		return len ? 1 : 0;
	case (USB_DIR_IN << 8) | USB_REQ_GET_STATUS: {
		u8 r[2] = {(u8)d->dev_status, (u8)(d->dev_status >> 8)};
		unsigned n = std::min(len, 2u);
		memcpy(buf, r, n);
		return (int)n;
	}
	case ((USB_DIR_IN | USB_RECIP_INTERFACE) << 8) | USB_REQ_GET_STATUS:
	case ((USB_DIR_IN | USB_RECIP_ENDPOINT) << 8) | USB_REQ_GET_STATUS: {
		u8 r[2] = {0, 0};
		// Endpoint 0 reads as not halted. Others are looked up with their direction bit, so 0x81
		// and 0x01 halt separately.
		if ((s.bRequestType & USB_RECIP_MASK) == USB_RECIP_ENDPOINT && (wIndex & 0x7f))
			r[0] = d->eps[(u8)wIndex].halted ? 1 : 0;
		unsigned n = std::min(len, 2u);
		memcpy(buf, r, n);
		return (int)n;
	}
	case USB_REQ_CLEAR_FEATURE:
	case USB_REQ_SET_FEATURE:
	case (USB_RECIP_INTERFACE << 8) | USB_REQ_CLEAR_FEATURE:
	case (USB_RECIP_INTERFACE << 8) | USB_REQ_SET_FEATURE:
		return 0;
	case (USB_RECIP_ENDPOINT << 8) | USB_REQ_CLEAR_FEATURE:
	case (USB_RECIP_ENDPOINT << 8) | USB_REQ_SET_FEATURE:
		if (wValue != USB_ENDPOINT_HALT)
			return -EPIPE;
		if (wIndex & 0x7f)
			d->eps[(u8)wIndex].halted = s.bRequest == USB_REQ_SET_FEATURE;
		return 0;
	case (USB_RECIP_INTERFACE << 8) | USB_REQ_SET_INTERFACE: {
		const std::vector<u8> *blob = d->config ? config_blob(d, d->config) : nullptr;
		if (!blob || !config_has_alt(*blob, (u8)wIndex, (u8)wValue))
			return -EPIPE;
		d->alt[(u8)wIndex] = (u8)wValue;
		for (auto &[a, ep] : d->eps)
			ep.halted = false;
		return 0;
	}
	case ((USB_DIR_IN | USB_RECIP_INTERFACE) << 8) | USB_REQ_GET_INTERFACE:
		if (!d->config)
			return -EPIPE;
		if (len)
			buf[0] = d->alt[(u8)wIndex];
		return len ? 1 : 0;
	}
	return -EPIPE;
}

// A negative field matches any value; a rule with all four negative matches every control request.
bool rule_matches(const usb_sim_rule &r, const usb_ctrl_setup &s)
{
	return (r.bRequestType < 0 || r.bRequestType == s.bRequestType) &&
	       (r.bRequest < 0 || r.bRequest == s.bRequest) &&
	       (r.wValue < 0 || r.wValue == le16_to_cpu(s.wValue)) &&
	       (r.wIndex < 0 || r.wIndex == le16_to_cpu(s.wIndex));
}

// What sim_urb_enqueue does after control(): complete the URB, park it as after a NAK, or complete
// it and also take the device off its port.
enum class outcome { done, hold, unplug };

// Runs one control transfer and sets *status unless the outcome is hold. The request is logged
// first, so stalled and held ones are counted too. At most one rule acts; without one, or after a
// short rule, std_request gives the answer.
outcome control(usb_sim *sim, usb_sim_dev *d, struct urb *urb, int *status)
{
	const usb_ctrl_setup &s = *(const usb_ctrl_setup *)urb->setup_packet;
	unsigned len = std::min((unsigned)le16_to_cpu(s.wLength), urb->transfer_buffer_length);
	u8 *buf = (u8 *)urb->transfer_buffer;
	int cut = -1;

	d->log.push_back({s.bRequestType, s.bRequest, le16_to_cpu(s.wValue), le16_to_cpu(s.wIndex),
			  le16_to_cpu(s.wLength), 0});
	usb_sim_req &entry = d->log.back();

	for (auto &r : d->rules) {
		if (!r.times || !rule_matches(r, s))
			continue;
		// Lets the first matches pass: with skip 2 and times 1 the third matching request is hit
		// and the fourth is answered normally. A skipped request can still meet a later rule, and
		// a negative times never runs out.
		if (r.skip > 0) {
			r.skip--;
			continue;
		}
		if (r.times > 0)
			r.times--;
		switch (r.action) {
		case USB_SIM_STALL:
			*status = entry.status = -EPIPE;
			return outcome::done;
		case USB_SIM_NAK:
			entry.status = -EINPROGRESS;
			return outcome::hold;
		case USB_SIM_ERROR:
			*status = entry.status = r.arg;
			return outcome::done;
		case USB_SIM_UNPLUG:
			*status = entry.status = -EPROTO;
			return outcome::unplug;
		case USB_SIM_DATA: {
			unsigned n = std::min(len, (unsigned)r.data.size());
			if (n)
				memcpy(buf, r.data.data(), n);
			urb->actual_length = n;
			*status = 0;
			entry.status = (int)n;
			return outcome::done;
		}
		case USB_SIM_SHORT:
			cut = r.arg;
			break;
		}
		break;
	}

	int n = std_request(sim, d, s, buf, len);
	// Trims successful answers only: with cut 8, an 18-byte device descriptor completes with
	// length 8 and status 0.
	if (n >= 0 && cut >= 0 && n > cut)
		n = cut;
	entry.status = n;
	if (n < 0) {
		*status = n;
	} else {
		urb->actual_length = (u32)n;
		*status = 0;
	}
	return outcome::done;
}

// ---- the driver's operations ----

int sim_reset(struct usb_hcd *hcd) { return hcd_sim(hcd)->reset_error; }

int sim_start(struct usb_hcd *hcd)
{
	usb_sim *sim = hcd_sim(hcd);
	if (sim->start_error)
		return sim->start_error;
	hcd->state = HC_STATE_RUNNING;
	// The sim's "interrupts" always arrive: no no-IRQ warning on unlinks.
	set_bit(HCD_FLAG_SAW_IRQ, &hcd->flags);
	hcd->power_budget = sim->opt.power_budget;
	hcd->has_tt = sim->opt.has_tt;
	if (sim->opt.new_polling) {
		hcd->uses_new_polling = 1;
		set_bit(HCD_FLAG_POLL_RH, &hcd->flags);
	}
	return 0;
}

// Collects first and completes afterwards, because a completion may change sim->pending. A URB
// submitted again from a completion is not in urbs and is not failed here.
void fail_all(usb_sim *sim, int status)
{
	std::vector<struct urb *> urbs;
	{
		sim_irq_off g;
		urbs = take_pending(sim, [](const usb_sim_held &) { return true; });
	}
	for (struct urb *u : urbs)
		giveback(sim, u, status);
}

void sim_stop(struct usb_hcd *hcd)
{
	usb_sim *sim = hcd_sim(hcd);
	sim->stops++;
	fail_all(sim, -ESHUTDOWN);
}

// Time advances by one frame per query and wraps from 2047 to 0, like the 11-bit USB frame number.
int sim_get_frame_number(struct usb_hcd *hcd) { return (int)(hcd_sim(hcd)->frame++ & 0x7ff); }

// Links the URB and finds its result with interrupts off, then completes it, fails the URBs of an
// unplugged device, notifies the hub and calls on_out, in that order. Returns from inside the
// section either refuse the URB or leave it linked and parked. With sim->defer a finished URB is
// parked as ready until usb_sim_deliver.
int sim_urb_enqueue(struct usb_hcd *hcd, struct urb *urb, gfp_t)
{
	usb_sim *sim = hcd_sim(hcd);
	int status = 0;
	usb_sim_dev *unplug_hub = nullptr;
	usb_sim_dev *d;
	std::vector<struct urb *> fail;
	u8 epaddr = (u8)(usb_pipeendpoint(urb->pipe) | (usb_pipein(urb->pipe) ? USB_DIR_IN : 0));
	{
		sim_irq_off g;
		int rc = usb_hcd_link_urb_to_ep(hcd, urb);
		if (rc)
			return rc;
		urb->hcpriv = sim; // in flight: a second submission is refused
		sim->enqueued++;
		if (usb_pipeisoc(urb->pipe)) {
			// An error return means no giveback will follow, so the link made above has to be
			// undone here.
			urb->hcpriv = nullptr;
			usb_hcd_unlink_urb_from_ep(hcd, urb);
			return -ENOSYS;
		}
		d = usb_sim_find(sim, usb_pipedevice(urb->pipe));
		urb->actual_length = 0;
		if (usb_pipecontrol(urb->pipe)) {
			if (!d) {
				status = -EPROTO; // nobody answers: a transaction error
			} else {
				outcome o = control(sim, d, urb, &status);
				if (o == outcome::hold) {
					sim->pending.push_back({urb, d, 0});
					return 0;
				}
				if (o == outcome::unplug) {
					// Read before detach clears d->parent. The current URB is not on sim->pending
					// yet, so detach does not collect it and it completes once, below.
					unplug_hub = d->parent ? d->parent : sim->root;
					detach(sim, d, fail);
				}
			}
		} else if (!d) {
			// Nothing answers; the transfer waits like a NAKed one, so a
			// driver resubmitting from its completion cannot spin.
			sim->pending.push_back({urb, nullptr, epaddr});
			return 0;
		} else if (d->is_hub && epaddr == 0x81) {
			u8 map[4];
			unsigned len;
			// Only a report raised by notify completes the URB at once. Change bits left from an
			// earlier report do not, so the URB waits instead of completing over and over.
			if (!d->report_pending || !status_bitmap(d, map, &len)) {
				d->report_pending = false;
				sim->pending.push_back({urb, d, epaddr});
				return 0;
			}
			d->report_pending = false;
			len = std::min(len, urb->transfer_buffer_length);
			memcpy(urb->transfer_buffer, map, len);
			urb->actual_length = len;
		} else {
			usb_sim_ep &ep = d->eps[epaddr];
			// A halt is checked before NAK, and both before queued data, which stays queued
			// meanwhile.
			if (ep.halted) {
				status = -EPIPE;
			} else if (ep.nak) {
				sim->pending.push_back({urb, d, epaddr});
				return 0;
			} else if (epaddr & USB_DIR_IN) {
				if (ep.in_queue.empty()) {
					sim->pending.push_back({urb, d, epaddr});
					return 0;
				}
				// One queued entry answers one URB. in_queue and in_status run in parallel, so
				// both must be popped together.
				std::vector<u8> data = ep.in_queue.front();
				status = ep.in_status.front();
				ep.in_queue.erase(ep.in_queue.begin());
				ep.in_status.erase(ep.in_status.begin());
				unsigned n = std::min((unsigned)data.size(), urb->transfer_buffer_length);
				if (n)
					memcpy(urb->transfer_buffer, data.data(), n);
				urb->actual_length = n;
				// Excess data is dropped: 100 bytes for a 64-byte buffer give 64 bytes and
				// -EOVERFLOW. A scripted error status is kept.
				if (!status && data.size() > urb->transfer_buffer_length)
					status = -EOVERFLOW;
			} else {
				const u8 *p = (const u8 *)urb->transfer_buffer;
				if (urb->transfer_buffer_length)
					ep.out_data.insert(ep.out_data.end(), p, p + urb->transfer_buffer_length);
				ep.out_transfers++;
				urb->actual_length = urb->transfer_buffer_length;
			}
		}
		// A deferred URB stays linked to its endpoint, so it can still be dequeued before it is
		// delivered.
		if (sim->defer)
			sim->pending.push_back({urb, d, epaddr, true, status});
		else
			usb_hcd_unlink_urb_from_ep(hcd, urb);
	}

	// The data an OUT transfer carried, for on_out, before the URB goes back.
	std::vector<u8> out;
	// on_out gets a copy, since the driver may reuse or free its buffer after the giveback.
	// Control, IN and failed transfers do not reach it.
	bool call_out = d && !usb_pipecontrol(urb->pipe) && !(epaddr & USB_DIR_IN) && !status && d->on_out;
	if (call_out && urb->transfer_buffer_length)
		out.assign((const u8 *)urb->transfer_buffer,
			   (const u8 *)urb->transfer_buffer + urb->transfer_buffer_length);
	if (!sim->defer)
		usb_hcd_giveback_urb(hcd, urb, status);
	for (struct urb *u : fail)
		giveback(sim, u, -EPROTO);
	if (unplug_hub)
		notify(sim, unplug_hub);
	if (call_out)
		d->on_out(d, epaddr, out.data(), (unsigned)out.size());
	return 0;
}

int sim_urb_dequeue(struct usb_hcd *hcd, struct urb *urb, int status)
{
	usb_sim *sim = hcd_sim(hcd);
	bool found = false;
	{
		sim_irq_off g;
		int rc = usb_hcd_check_unlink_urb(hcd, urb, status);
		if (rc)
			return rc;
		for (size_t i = 0; i < sim->pending.size(); ++i) {
			if (sim->pending[i].urb == urb) {
				sim->pending.erase(sim->pending.begin() + (long)i);
				found = true;
				break;
			}
		}
		sim->dequeued++;
	}
	// When the URB was not on sim->pending, another path has already taken it and completes it
	// itself; a second giveback here would complete it twice.
	if (found)
		giveback(sim, urb, status);
	return 0;
}

int sim_hub_status_data(struct usb_hcd *hcd, char *buf)
{
	usb_sim *sim = hcd_sim(hcd);
	sim_irq_off g;
	unsigned len;
	// 0 tells the core that nothing changed. Reading clears no bits; the clear-feature requests do
	// that.
	return status_bitmap(sim->root, (u8 *)buf, &len) ? (int)len : 0;
}

int sim_hub_control(struct usb_hcd *hcd, u16 typeReq, u16 wValue, u16 wIndex, char *buf, u16 wLength)
{
	usb_sim *sim = hcd_sim(hcd);
	sim_irq_off g;
	int r = hub_request(sim, sim->root, typeReq, wValue, wIndex, (u8 *)buf, wLength);
	// The core expects 0 or an error here, not the byte count that hub_request returns.
	return r < 0 ? r : 0;
}

// Nothing to free: the device is embedded in usb_sim, which usb_sim_destroy deletes.
void sim_device_release(struct device *) {}

} // namespace

// ---- the controller ----

void usb_sim_boot(void)
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	model_test_boot();
	EXPECT_EQ(debugfs_boot_init(), 0);
	EXPECT_EQ(usb_init(), 0);
}

usb_sim *usb_sim_create_opts(const usb_sim_options &opt)
{
	usb_sim *sim = new usb_sim();
	sim->opt = opt;
	sim->ops.description = opt.description;
	sim->ops.product_desc = opt.product;
	sim->ops.hcd_priv_size = sizeof(usb_sim *);
	sim->ops.flags = opt.generation;
	sim->ops.reset = sim_reset;
	sim->ops.start = sim_start;
	sim->ops.stop = sim_stop;
	sim->ops.get_frame_number = sim_get_frame_number;
	sim->ops.urb_enqueue = sim_urb_enqueue;
	sim->ops.urb_dequeue = sim_urb_dequeue;
	sim->ops.hub_status_data = sim_hub_status_data;
	sim->ops.hub_control = sim_hub_control;

	sim->root = new usb_sim_dev();
	sim->root->sim = sim;
	sim->root->speed = opt.generation == HCD_USB2 ? USB_SPEED_HIGH : USB_SPEED_FULL;
	sim->root->is_hub = true;
	sim->root->ports.resize(std::min(opt.nports, (unsigned)USB_MAXCHILDREN));
	sim->root->config = 1;

	device_initialize(&sim->dev);
	sim->dev.release = sim_device_release;
	dev_set_name(&sim->dev, "usbsim%u", sim_count++);
	EXPECT_EQ(device_add(&sim->dev), 0);
	sim->hcd = usb_create_hcd(&sim->ops, &sim->dev, dev_name(&sim->dev));
	*(usb_sim **)sim->hcd->hcd_priv = sim;
	return sim;
}

usb_sim *usb_sim_create(unsigned nports, int generation)
{
	usb_sim_options opt;
	opt.nports = nports;
	opt.generation = generation;
	return usb_sim_create_opts(opt);
}

int usb_sim_start(usb_sim *sim)
{
	int rc = usb_add_hcd(sim->hcd, 0, 0);
	// Set only on success, so usb_sim_stop does not remove a controller that was never added and
	// notify does not poll one.
	sim->started = rc == 0;
	return rc;
}

void usb_sim_stop(usb_sim *sim)
{
	if (!sim->started)
		return;
	// Cleared before the removal, so port changes made during it no longer poll the root hub.
	sim->started = false;
	usb_remove_hcd(sim->hcd);
}

// Frees the sim and every device created on it, so no usb_sim_dev pointer may be used afterwards.
// The devices go last because completions run by the steps before may still reach them.
void usb_sim_destroy(usb_sim *sim)
{
	usb_sim_stop(sim);
	fail_all(sim, -ESHUTDOWN);
	usb_put_hcd(sim->hcd);
	device_del(&sim->dev);
	put_device(&sim->dev);
	for (usb_sim_dev *d : sim->devs)
		delete d;
	delete sim->root;
	delete sim;
}

struct usb_hcd *usb_sim_hcd(usb_sim *sim) { return sim->hcd; }

struct usb_device *usb_sim_root_hub(usb_sim *sim) { return sim->hcd->self.root_hub; }

void usb_sim_die(usb_sim *sim)
{
	sim->died = true;
	usb_hc_died(sim->hcd);
	fail_all(sim, -ESHUTDOWN);
}

// Completes finished URBs one at a time and returns how many. The search restarts after each
// giveback because a completion may change the list; URBs finished by such a completion are
// delivered as well.
unsigned usb_sim_deliver(usb_sim *sim)
{
	unsigned n = 0;
	for (;;) {
		struct urb *urb = nullptr;
		int status = 0;
		{
			sim_irq_off g;
			for (size_t i = 0; i < sim->pending.size(); ++i) {
				if (sim->pending[i].ready) {
					urb = sim->pending[i].urb;
					status = sim->pending[i].status;
					sim->pending.erase(sim->pending.begin() + (long)i);
					break;
				}
			}
		}
		if (!urb)
			return n;
		giveback(sim, urb, status);
		n++;
	}
}

// Moves the clock on and runs the timers by hand. The raised preempt count makes the handlers see
// softirq context, as they would in a real timer softirq.
void usb_sim_run_timers(unsigned ticks)
{
	jiffies_64 = jiffies_64 + ticks;
	jiffies = (u32)jiffies_64;
	preempt_count_add(SOFTIRQ_OFFSET);
	timer_run_softirq(nullptr);
	preempt_count_add(-SOFTIRQ_OFFSET);
}

// ---- devices ----

usb_sim_dev *usb_sim_dev_create(usb_sim *sim, enum usb_device_speed speed)
{
	usb_sim_dev *d = new usb_sim_dev();
	d->sim = sim;
	d->speed = speed;
	sim->devs.push_back(d);
	return d;
}

// The key has the layout of wValue in GET_DESCRIPTOR, so std_request can look it up directly:
// configuration 0 is 0x0200. Setting the same key again replaces the bytes.
void usb_sim_dev_set_desc(usb_sim_dev *d, u8 type, u8 index, const std::vector<u8> &bytes)
{
	d->descs[(u16)((type << 8) | index)] = bytes;
}

// USB strings are UTF-16LE, so each character is followed by a zero byte: "ab" becomes 06 03 61 00
// 62 00. The length byte is filled in last.
void usb_sim_dev_set_string(usb_sim_dev *d, u8 index, const char *ascii)
{
	std::vector<u8> s = {0, USB_DT_STRING};
	for (const char *c = ascii; *c; ++c) {
		s.push_back((u8)*c);
		s.push_back(0);
	}
	s[0] = (u8)std::min(s.size(), (size_t)255);
	d->descs[(u16)((USB_DT_STRING << 8) | index)] = s;
}

// String index 0 lists the languages: one id gives a length of 4. std_request ignores wIndex for
// descriptors, so the strings are returned for any language.
void usb_sim_dev_set_langids(usb_sim_dev *d, std::initializer_list<u16> ids)
{
	std::vector<u8> s = {(u8)(2 + 2 * ids.size()), USB_DT_STRING};
	for (u16 id : ids) {
		s.push_back((u8)id);
		s.push_back((u8)(id >> 8));
	}
	d->descs[USB_DT_STRING << 8] = s;
}

static u16 bcd_usb_for(enum usb_device_speed speed) { return speed == USB_SPEED_HIGH ? 0x0200 : 0x0110; }

// Scripts a complete simple device with endpoints 0x81 and 0x02. Low speed gets 8-byte interrupt
// endpoints because it has no bulk transfers. The string indexes 1, 2 and 3 in the device
// descriptor must match the strings set at the end.
void usb_sim_dev_std(usb_sim_dev *d, u16 vid, u16 pid, u8 cls)
{
	bool low = d->speed == USB_SPEED_LOW;
	u16 maxp = d->speed == USB_SPEED_HIGH ? 512 : 64;
	usb_sim_dev_set_desc(d, USB_DT_DEVICE, 0,
			     usb_sim_device_desc(bcd_usb_for(d->speed), 0, low ? 8 : 64, vid, pid, 1, 1, 2, 3));
	usb_sim_config_builder c(1);
	c.intf(0, 0, 2, cls);
	if (low)
		c.ep(0x81, USB_ENDPOINT_XFER_INT, 8, 10).ep(0x02, USB_ENDPOINT_XFER_INT, 8, 10);
	else
		c.ep(0x81, USB_ENDPOINT_XFER_BULK, maxp).ep(0x02, USB_ENDPOINT_XFER_BULK, maxp);
	usb_sim_dev_set_desc(d, USB_DT_CONFIG, 0, c.done());
	usb_sim_dev_set_langids(d, {0x0409});
	usb_sim_dev_set_string(d, 1, "Sim Maker");
	usb_sim_dev_set_string(d, 2, "Sim Gadget");
	usb_sim_dev_set_string(d, 3, "0001");
}

usb_sim_dev *usb_sim_hub_create(usb_sim *sim, enum usb_device_speed speed, unsigned nports)
{
	usb_sim_dev *d = usb_sim_dev_create(sim, speed);
	bool high = speed == USB_SPEED_HIGH;
	d->is_hub = true;
	d->ports.resize(std::min(nports, (unsigned)USB_MAXCHILDREN));
	d->dev_status = 1; // self-powered
	usb_sim_dev_set_desc(d, USB_DT_DEVICE, 0,
			     usb_sim_device_desc(bcd_usb_for(speed), USB_CLASS_HUB, 64, 0x0b0b, 0x0001, 1, 0, 0, 0,
						 0x0100, 0, high ? 1 : 0));
	usb_sim_config_builder c(1, 0xe0, 0);
	// The interval is an exponent at high speed, where 12 means 2^11 microframes or 256 ms, and a
	// count of milliseconds at full speed.
	c.intf(0, 0, 1, USB_CLASS_HUB).ep(0x81, USB_ENDPOINT_XFER_INT, 1, high ? 12 : 255);
	usb_sim_dev_set_desc(d, USB_DT_CONFIG, 0, c.done());
	// Without this descriptor a qualifier request stalls, which is how a hub without high speed
	// answers.
	if (high)
		usb_sim_dev_set_desc(d, USB_DT_DEVICE_QUALIFIER, 0, {10, USB_DT_DEVICE_QUALIFIER, 0x00, 0x02,
								   USB_CLASS_HUB, 0, 0, 64, 1, 0});
	return d;
}

void usb_sim_dev_rule(usb_sim_dev *d, const usb_sim_rule &rule) { d->rules.push_back(rule); }

void usb_sim_dev_stall_desc(usb_sim_dev *d, u8 type, int index)
{
	usb_sim_rule r;
	r.bRequestType = USB_DIR_IN;
	r.bRequest = USB_REQ_GET_DESCRIPTOR;
	r.action = USB_SIM_STALL;
	d->rules.push_back(r);
	d->rules.back().wValue = index < 0 ? -1 : (type << 8) | index;
	if (index < 0) {
		// Any index of this type: match by a custom check below.
		d->rules.pop_back();
		// A rule compares the whole wValue and cannot match a type alone, hence the hook. It keeps
		// the earlier hook in prev, so repeated calls stack and the newest is asked first.
		d->on_control = [type, prev = d->on_control](usb_sim_dev *dev, const usb_ctrl_setup &s, u8 *data,
							       unsigned len) {
			if (s.bRequestType == USB_DIR_IN && s.bRequest == USB_REQ_GET_DESCRIPTOR &&
			    (le16_to_cpu(s.wValue) >> 8) == type)
				return -EPIPE;
			return prev ? prev(dev, s, data, len) : USB_SIM_PASS;
		};
	}
}

void usb_sim_dev_short_desc(usb_sim_dev *d, u8 type, unsigned bytes, int index)
{
	if (index >= 0) {
		usb_sim_rule r;
		r.bRequestType = USB_DIR_IN;
		r.bRequest = USB_REQ_GET_DESCRIPTOR;
		r.wValue = (type << 8) | index;
		r.action = USB_SIM_SHORT;
		r.arg = (int)bytes;
		d->rules.push_back(r);
		return;
	}
	// For any index the hook answers by itself with the smallest of the requested length, bytes
	// and the real size: a request for 9 with bytes 4 returns 4.
	d->on_control = [type, bytes, prev = d->on_control](usb_sim_dev *dev, const usb_ctrl_setup &s, u8 *data,
							     unsigned len) {
		if (s.bRequestType == USB_DIR_IN && s.bRequest == USB_REQ_GET_DESCRIPTOR &&
		    (le16_to_cpu(s.wValue) >> 8) == type) {
			auto it = dev->descs.find(le16_to_cpu(s.wValue));
			if (it == dev->descs.end())
				return -EPIPE;
			unsigned n = std::min({len, bytes, (unsigned)it->second.size()});
			memcpy(data, it->second.data(), n);
			return (int)n;
		}
		return prev ? prev(dev, s, data, len) : USB_SIM_PASS;
	};
}

unsigned usb_sim_dev_count(const usb_sim_dev *d, int bRequestType, int bRequest, int wValue)
{
	unsigned n = 0;
	for (const auto &r : d->log)
		if ((bRequestType < 0 || r.bRequestType == bRequestType) && (bRequest < 0 || r.bRequest == bRequest) &&
		    (wValue < 0 || r.wValue == wValue))
			n++;
	return n;
}

// ---- topology ----

static usb_sim_dev *hub_or_root(usb_sim *sim, usb_sim_dev *hub) { return hub ? hub : sim->root; }

// Ports count from 1 and a null hub means the root hub. Returns null for a port out of range.
usb_sim_port *usb_sim_port_get(usb_sim *sim, usb_sim_dev *hub, unsigned port)
{
	usb_sim_dev *h = hub_or_root(sim, hub);
	if (port < 1 || port > h->ports.size())
		return nullptr;
	return &h->ports[port - 1];
}

int usb_sim_plug(usb_sim *sim, usb_sim_dev *hub, unsigned port, usb_sim_dev *dev)
{
	usb_sim_dev *h = hub_or_root(sim, hub);
	{
		sim_irq_off g;
		usb_sim_port *p = usb_sim_port_get(sim, hub, port);
		// A nonzero portnum means the device is already plugged in somewhere; it must be unplugged
		// first.
		if (!p || !h->is_hub || dev->portnum || dev == h)
			return -EINVAL;
		if (p->dev)
			return -EBUSY;
		p->dev = dev;
		// Kept as passed: a null parent marks a device on the root hub, which reachable and detach
		// rely on.
		dev->parent = hub;
		dev->portnum = port;
		reset_device_state(dev);
		p->status = (u16)((p->status & ~(USB_PORT_STAT_LOW_SPEED | USB_PORT_STAT_HIGH_SPEED)) |
				  USB_PORT_STAT_CONNECTION | speed_bits(sim, h, dev));
		p->change |= USB_PORT_STAT_C_CONNECTION;
	}
	notify(sim, h);
	return 0;
}

void usb_sim_unplug(usb_sim *sim, usb_sim_dev *dev)
{
	if (!dev->portnum)
		return;
	// Looked up first, because detach clears dev->parent.
	usb_sim_dev *h = hub_or_root(sim, dev->parent);
	std::vector<struct urb *> fail;
	{
		sim_irq_off g;
		detach(sim, dev, fail);
	}
	for (struct urb *u : fail)
		giveback(sim, u, -EPROTO);
	notify(sim, h);
}

void usb_sim_port_fault(usb_sim *sim, usb_sim_dev *hub, unsigned port, unsigned faults)
{
	usb_sim_port *p = usb_sim_port_get(sim, hub, port);
	if (p)
		p->faults = faults;
}

void usb_sim_port_event(usb_sim *sim, usb_sim_dev *hub, unsigned port, u16 set, u16 clear, u16 change)
{
	usb_sim_port *p = usb_sim_port_get(sim, hub, port);
	if (!p)
		return;
	{
		sim_irq_off g;
		// Clearing comes before setting, so a bit named in both ends up set. The change bits add
		// to those not yet acknowledged.
		p->status = (u16)((p->status & ~clear) | set);
		p->change |= change;
	}
	notify(sim, hub_or_root(sim, hub));
}

// Over-current also takes away the port's power and enable. Its end clears only the over-current
// bit, so the driver has to power the port again. Both raise the change bit.
void usb_sim_port_overcurrent(usb_sim *sim, usb_sim_dev *hub, unsigned port, bool on)
{
	usb_sim_port_event(sim, hub, port, on ? USB_PORT_STAT_OVERCURRENT : 0,
			   on ? (u16)(USB_PORT_STAT_POWER | USB_PORT_STAT_ENABLE) : USB_PORT_STAT_OVERCURRENT,
			   USB_PORT_STAT_C_OVERCURRENT);
}

void usb_sim_hub_event(usb_sim *sim, usb_sim_dev *hub, u16 set, u16 clear, u16 change)
{
	usb_sim_dev *h = hub_or_root(sim, hub);
	{
		sim_irq_off g;
		h->hub_status = (u16)((h->hub_status & ~clear) | set);
		h->hub_change |= change;
	}
	notify(sim, h);
}

// Goes through every device ever created on the sim. Unplugged ones also have address 0, so the
// reachable check is what keeps them from answering.
usb_sim_dev *usb_sim_find(usb_sim *sim, unsigned address)
{
	usb_sim_dev *best = nullptr;
	for (usb_sim_dev *d : sim->devs) {
		if (d->address != address || !reachable(sim, d))
			continue;
		// Two at the default address: the one reset last answers.
		if (!best || d->reset_seq > best->reset_seq)
			best = d;
	}
	return best;
}

// ---- bulk and interrupt endpoints ----

void usb_sim_ep_queue_in(usb_sim_dev *d, u8 epaddr, const std::vector<u8> &data, int status)
{
	usb_sim *sim = d->sim;
	struct urb *urb = nullptr;
	int st = status;
	{
		sim_irq_off g;
		usb_sim_ep &ep = d->eps[epaddr];
		// A halted or NAKing endpoint queues the data even if a URB is waiting. Otherwise the
		// oldest waiting URB takes it; ready entries are skipped because they already have a
		// result.
		if (!ep.halted && !ep.nak) {
			for (size_t i = 0; i < sim->pending.size(); ++i) {
				if (!sim->pending[i].ready && sim->pending[i].dev == d &&
				    sim->pending[i].epaddr == epaddr) {
					urb = sim->pending[i].urb;
					sim->pending.erase(sim->pending.begin() + (long)i);
					break;
				}
			}
		}
		if (!urb) {
			ep.in_queue.push_back(data);
			ep.in_status.push_back(status);
			return;
		}
		unsigned n = std::min((unsigned)data.size(), urb->transfer_buffer_length);
		if (n)
			memcpy(urb->transfer_buffer, data.data(), n);
		urb->actual_length = n;
		if (!st && data.size() > urb->transfer_buffer_length)
			st = -EOVERFLOW;
	}
	giveback(sim, urb, st);
}

void usb_sim_ep_halt(usb_sim_dev *d, u8 epaddr, bool halted)
{
	sim_irq_off g;
	d->eps[epaddr].halted = halted;
}

// Affects later submissions and queued data only. Turning NAK off completes no parked URB; an IN
// URB then waits for the next usb_sim_ep_queue_in.
void usb_sim_ep_nak(usb_sim_dev *d, u8 epaddr, bool nak)
{
	sim_irq_off g;
	d->eps[epaddr].nak = nak;
}

// A null d or a negative epaddr matches anything. Held control URBs are found under epaddr 0, and
// deferred finished ones are not counted.
unsigned usb_sim_pending(usb_sim *sim, usb_sim_dev *d, int epaddr)
{
	unsigned n = 0;
	for (const auto &e : sim->pending)
		if (!e.ready && (!d || e.dev == d) && (epaddr < 0 || e.epaddr == epaddr))
			n++;
	return n;
}

// ---- descriptor builders ----

std::vector<u8> usb_sim_device_desc(u16 bcdUSB, u8 cls, u8 maxp0, u16 vid, u16 pid, u8 nconfigs, u8 imanufacturer,
				    u8 iproduct, u8 iserial, u16 bcdDevice, u8 subcls, u8 proto)
{
	return {USB_DT_DEVICE_SIZE, USB_DT_DEVICE, (u8)bcdUSB, (u8)(bcdUSB >> 8), cls, subcls, proto, maxp0,
		(u8)vid, (u8)(vid >> 8), (u8)pid, (u8)(pid >> 8), (u8)bcdDevice, (u8)(bcdDevice >> 8),
		imanufacturer, iproduct, iserial, nconfigs};
}

usb_sim_config_builder::usb_sim_config_builder(u8 value, u8 attrs, u8 max_power, u8 iconfig)
{
	// The total length and interface count, bytes 2 to 4, stay zero until done() fills them in.
	b = {USB_DT_CONFIG_SIZE, USB_DT_CONFIG, 0, 0, 0, value, iconfig, attrs, max_power};
}

usb_sim_config_builder &usb_sim_config_builder::intf(u8 num, u8 alt, u8 nep, u8 cls, u8 sub, u8 proto, u8 iintf)
{
	b.insert(b.end(), {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, num, alt, nep, cls, sub, proto, iintf});
	return *this;
}

usb_sim_config_builder &usb_sim_config_builder::ep(u8 addr, u8 attrs, u16 maxp, u8 interval)
{
	b.insert(b.end(), {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, addr, attrs, (u8)maxp, (u8)(maxp >> 8), interval});
	return *this;
}

usb_sim_config_builder &usb_sim_config_builder::raw(std::initializer_list<u8> bytes)
{
	// Appended as given. done() walks these bytes too, so a length byte below 2 ends its interface
	// count there.
	b.insert(b.end(), bytes);
	return *this;
}

std::vector<u8> usb_sim_config_builder::done() const
{
	// Works on a copy, so the builder can be extended and finished again. The overrides replace
	// the computed total length and interface count.
	std::vector<u8> out = b;
	u16 total = total_override >= 0 ? (u16)total_override : (u16)out.size();
	out[2] = (u8)total;
	out[3] = (u8)(total >> 8);
	if (nintf_override >= 0) {
		out[4] = (u8)nintf_override;
	} else {
		// Alternate settings share their interface's number, so only distinct numbers count:
		// interfaces 0, 0 and 1 give 2.
		std::vector<u8> seen;
		size_t i = 0;
		while (i + 2 <= out.size() && out[i] >= 2) {
			if (out[i + 1] == USB_DT_INTERFACE && i + 3 <= out.size() &&
			    std::find(seen.begin(), seen.end(), out[i + 2]) == seen.end())
				seen.push_back(out[i + 2]);
			i += out[i];
		}
		out[4] = (u8)seen.size();
	}
	return out;
}

// Runs work items and hub events in turn until a pass finds neither, since handling one may queue
// the other. After 200 passes the test fails instead of looping forever.
void usb_sim_run_khubd(void)
{
	for (int pass = 0; pass < 200; pass++) {
		unsigned ran = fake_workqueue_run();
		bool queued;
		{
			spin_irqsave_guard guard(&hub_event_lock);
			queued = !list_empty(&hub_event_list);
		}
		if (!ran && !queued)
			return;
		hub_events();
	}
	ADD_FAILURE() << "khubd never settles";
}

void usb_sim_virtual_sleeps(void)
{
	// Static because the hook outlives this call. Each run of the hook moves the clock one tick,
	// so timeouts expire without real waiting; after 3,600,000 runs it aborts rather than hang.
	// Calling this again refills the budget.
	static unsigned long budget;
	budget = 3600 * 1000;
	fake_schedule_hook = [] {
		fake_schedules = 0;
		if (--budget == 0) {
			std::fprintf(stderr, "usb: a sleeper is never woken\n");
			std::abort();
		}
		jiffies_64 = jiffies_64 + 1;
		jiffies = (u32)jiffies_64;
	};
}
