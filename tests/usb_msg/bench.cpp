// The scripted device and its controller: control requests are answered
// from the model's descriptors and faults when the waiter sleeps, as a
// controller's interrupt would; bulk and interrupt transfers move pattern
// bytes.
#include "bench.h"
#include <algorithm>
#include <cstring>
#include "fake_printk.h"
#include "fake_sched.h"
#include "fake_crypto_deps.h"
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/slab.h>

namespace bench {

device_model model;
struct usb_hcd *hcd;
struct usb_device *root;
struct usb_device *udev;
hc_calls calls;
std::vector<struct urb *> queued; // answered at the next sleep
std::vector<struct urb *> hung; // never answered
std::deque<bulk_reply> bulk;
std::vector<unsigned> reset_eps;
bool port_owned;
static bool timeouts;
static struct mutex bw_mutex;
static struct device controller;
static bool booted;

bytes string_desc(const std::string &s)
{
	bytes b = {(uint8_t)(2 + 2 * s.size()), USB_DT_STRING};
	for (char c : s) {
		b.push_back((uint8_t)c);
		b.push_back(0);
	}
	return b;
}

int count(uint8_t request)
{
	return (int)std::count_if(model.log.begin(), model.log.end(),
				  [&](const ctrl_req &r) { return r.request == request; });
}

std::string log_text() { return std::string(fake_printk_log, fake_printk_len); }
void log_clear() { fake_printk_clear(); }

void allow_timeouts(bool on) { timeouts = on; }

// What the device answers: status, and data into buf (at most len).
static int answer(const ctrl_req &r, uint8_t *buf, int len, bool *hang)
{
	for (auto it = model.faults.begin(); it != model.faults.end(); ++it) {
		if (it->request != r.request || (it->value >= 0 && it->value != r.value))
			continue;
		fault f = *it;
		if (it->times > 0 && --it->times == 0)
			model.faults.erase(it);
		if (f.hang) {
			*hang = true;
			return 0;
		}
		if (f.status)
			return f.status;
		if (f.use_data) {
			int n = std::min<int>(len, (int)f.data.size());
			if (n > 0)
				memcpy(buf, f.data.data(), n);
			return n;
		}
		break;
	}
	const bytes *src = nullptr;
	bytes tmp;
	switch (r.request) {
	case USB_REQ_GET_DESCRIPTOR:
		switch (r.value >> 8) {
		case USB_DT_DEVICE:
			src = &model.device_desc;
			break;
		case USB_DT_STRING:
			if ((r.value & 0xff) == 0) {
				src = &model.lang;
			} else {
				auto s = model.strings.find(r.value & 0xff);
				if (s == model.strings.end())
					return -EPIPE;
				src = &s->second;
			}
			break;
		default:
			return -EPIPE;
		}
		break;
	case USB_REQ_GET_STATUS:
		tmp = {(uint8_t)((r.type & USB_RECIP_MASK) == USB_RECIP_ENDPOINT ? model.ep_halted[r.index & 0x1f] : 1),
		       0};
		src = &tmp;
		break;
	case USB_REQ_CLEAR_FEATURE:
		if ((r.type & USB_RECIP_MASK) == USB_RECIP_ENDPOINT)
			model.ep_halted[(r.index & 0xf) | ((r.index & 0x80) >> 3)] = 0;
		return 0;
	case USB_REQ_SET_CONFIGURATION:
	case USB_REQ_SET_INTERFACE:
		return 0;
	default:
		return -EPIPE;
	}
	int n = std::min<int>(len, (int)src->size());
	if (n > 0)
		memcpy(buf, src->data(), n);
	return n;
}

static void giveback(struct urb *urb, int status)
{
	urb->hcpriv = nullptr;
	if (urb->unlinked)
		status = urb->unlinked;
	else if ((urb->transfer_flags & URB_SHORT_NOT_OK) && !status &&
		 urb->actual_length < urb->transfer_buffer_length)
		status = -EREMOTEIO;
	urb->status = status;
	urb->complete(urb);
	atomic_dec(&urb->use_count);
	if (atomic_read(&urb->reject))
		wake_up(&usb_kill_urb_queue);
	usb_free_urb(urb);
}

static void run_one(struct urb *urb)
{
	if (usb_pipecontrol(urb->pipe)) {
		auto *s = (struct usb_ctrl_setup *)urb->setup_packet;
		ctrl_req r = {s->bRequestType, s->bRequest, le16_to_cpu(s->wValue), le16_to_cpu(s->wIndex),
			      le16_to_cpu(s->wLength)};
		model.log.push_back(r);
		bool hang = false;
		int len = std::min<int>(r.length, (int)urb->transfer_buffer_length);
		int n = answer(r, (uint8_t *)urb->transfer_buffer, len, &hang);
		if (hang) {
			hung.push_back(urb);
			return;
		}
		urb->actual_length = n > 0 ? n : 0;
		giveback(urb, n < 0 ? n : 0);
		return;
	}
	bulk_reply b = {0, -1, false};
	if (!bulk.empty()) {
		b = bulk.front();
		bulk.pop_front();
	}
	if (b.hang) {
		hung.push_back(urb);
		return;
	}
	u32 n = b.length < 0 ? urb->transfer_buffer_length : std::min<u32>(b.length, urb->transfer_buffer_length);
	if (usb_pipein(urb->pipe) && urb->transfer_buffer)
		memset(urb->transfer_buffer, 0xa5, n);
	urb->actual_length = n;
	giveback(urb, b.status);
}

// The other side of every sleep: the device answers what was sent, or,
// with nothing left to answer, time runs out.
void answer_queued()
{
	if (!queued.empty()) {
		// One at a time: a completion may unlink those behind it.
		while (!queued.empty()) {
			struct urb *u = queued.front();
			queued.erase(queued.begin());
			run_one(u);
		}
		return;
	}
	if (!timeouts) {
		ADD_FAILURE() << "a sleep with nothing to answer";
		return;
	}
	jiffies += 100000;
}

int submit_status;
int submit_after;
u32 last_pipe;
int last_interval;

int enqueue(struct urb *urb)
{
	if (submit_status && submit_after-- <= 0) {
		int err = submit_status;
		submit_after = 0;
		submit_status = 0;
	submit_after = 0;
		return err;
	}
	last_pipe = urb->pipe;
	last_interval = urb->interval;
	queued.push_back(urb);
	return 0;
}

int dequeue(struct urb *urb, int status)
{
	for (auto *list : {&queued, &hung}) {
		auto it = std::find(list->begin(), list->end(), urb);
		if (it == list->end())
			continue;
		list->erase(it);
		urb->unlinked = status;
		giveback(urb, status);
		return 0;
	}
	return -EIDRM;
}

void release_hung(int status)
{
	auto now = hung;
	hung.clear();
	for (auto *u : now)
		giveback(u, status);
}

void flush(struct usb_host_endpoint *ep)
{
	for (auto *list : {&queued, &hung}) {
		for (size_t i = 0; i < list->size();) {
			struct urb *u = (*list)[i];
			if (u->ep != ep) {
				i++;
				continue;
			}
			list->erase(list->begin() + i);
			u->unlinked = -ESHUTDOWN;
			giveback(u, -ESHUTDOWN);
		}
	}
}

static void controller_release(struct device *) {}

static struct usb_host_interface *build_alts(const std::vector<alt_spec> &alts, struct usb_interface_cache **out)
{
	auto *c = (struct usb_interface_cache *)kzalloc(
		sizeof(struct usb_interface_cache) + alts.size() * sizeof(struct usb_host_interface), GFP_KERNEL);
	c->num_altsetting = alts.size();
	kref_init(&c->ref);
	for (size_t j = 0; j < alts.size(); j++) {
		struct usb_host_interface *h = &c->altsetting[j];
		const alt_spec &a = alts[j];
		h->desc = {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, a.number, a.alt, (u8)a.eps.size(), a.cls, a.sub,
			   a.proto, a.iface_string};
		h->endpoint = (struct usb_host_endpoint *)kcalloc(a.eps.size() ? a.eps.size() : 1,
								  sizeof(struct usb_host_endpoint), GFP_KERNEL);
		for (size_t k = 0; k < a.eps.size(); k++) {
			struct usb_host_endpoint *e = &h->endpoint[k];
			e->desc = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, a.eps[k].addr, a.eps[k].attr,
				   cpu_to_le16(a.eps[k].maxp), a.eps[k].interval, 0, 0};
			INIT_LIST_HEAD(&e->urb_list);
		}
	}
	*out = c;
	return c->altsetting;
}

void device_up(const std::vector<config_spec> &configs, enum usb_device_speed speed)
{
	if (!booted) {
		booted = true;
		ASSERT_EQ(bus_register(&usbcore_bus_type), 0);
		mutex_init(&bw_mutex, "bw_mutex");
		device_initialize(&controller);
		controller.release = controller_release;
		dev_set_name(&controller, "bench-hc");
		ASSERT_EQ(device_add(&controller), 0);
	}
	fake_sched_reset();
	fake_schedule_hook = answer_queued;
	fake_completion_timeout = false;
	timeouts = false;
	calls = {};
	queued.clear();
	hung.clear();
	bulk.clear();
	reset_eps.clear();
	port_owned = false;
	submit_status = 0;
	model = device_model();
	log_clear();

	hcd = bench_hc_create(&controller);
	hcd->bandwidth_mutex = &bw_mutex;
	root = usb_device_alloc(nullptr, &hcd->self, 0);
	ASSERT_NE(root, nullptr);
	root->devnum = 1;
	root->speed = USB_SPEED_HIGH;
	usb_set_device_state(root, USB_STATE_CONFIGURED);
	ASSERT_EQ(device_add(&root->dev), 0);

	udev = usb_device_alloc(root, &hcd->self, 1);
	ASSERT_NE(udev, nullptr);
	udev->devnum = 2;
	udev->speed = speed;
	udev->bus_mA = 500;
	udev->authorized = 1;
	udev->ep0.desc.wMaxPacketSize = cpu_to_le16(64);
	usb_set_device_state(udev, USB_STATE_ADDRESS);

	auto &d = udev->descriptor;
	d.bLength = USB_DT_DEVICE_SIZE;
	d.bDescriptorType = USB_DT_DEVICE;
	d.idVendor = cpu_to_le16(0x1234);
	d.idProduct = cpu_to_le16(0x5678);
	d.bNumConfigurations = (u8)configs.size();
	memcpy(model.device_desc.data(), &d, sizeof(d));

	udev->config = (struct usb_host_config *)kcalloc(configs.size() ? configs.size() : 1,
							  sizeof(struct usb_host_config), GFP_KERNEL);
	for (size_t i = 0; i < configs.size(); i++) {
		struct usb_host_config *c = &udev->config[i];
		const config_spec &s = configs[i];
		c->desc = {USB_DT_CONFIG_SIZE, USB_DT_CONFIG, 0, (u8)s.interfaces.size(), s.value, s.string, 0x80,
			   s.max_power};
		for (size_t k = 0; k < s.interfaces.size(); k++)
			build_alts(s.interfaces[k], &c->intf_cache[k]);
		for (size_t k = 0; k < s.iads.size(); k++) {
			auto *iad = (struct usb_interface_assoc_descriptor *)kzalloc(USB_DT_INTERFACE_ASSOCIATION_SIZE, GFP_KERNEL);
			iad->bLength = USB_DT_INTERFACE_ASSOCIATION_SIZE;
			iad->bDescriptorType = USB_DT_INTERFACE_ASSOCIATION;
			iad->bFirstInterface = s.iads[k].first;
			iad->bInterfaceCount = s.iads[k].second;
			c->intf_assoc[k] = iad;
		}
	}
	ASSERT_EQ(device_add(&udev->dev), 0);
}

void device_down()
{
	if (!udev)
		return;
	if (udev->actconfig)
		usb_disable_device(udev, 0);
	// Bench-made associations are not the parser's (they live in no raw
	// buffer): free them here.
	for (int i = 0; udev->config && i < udev->descriptor.bNumConfigurations; i++)
		for (int k = 0; k < USB_MAXIADS; k++) {
			kfree(udev->config[i].intf_assoc[k]);
			udev->config[i].intf_assoc[k] = nullptr;
		}
	device_del(&udev->dev);
	usb_put_dev(udev);
	udev = nullptr;
	device_del(&root->dev);
	usb_put_dev(root);
	root = nullptr;
	bench_hc_destroy(hcd);
	hcd = nullptr;
	fake_schedule_hook = nullptr;
}

} // namespace bench
