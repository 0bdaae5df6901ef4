/*
 * Holds submitted URBs in a queue and completes them only when run() is called, by the test, the
 * destructor or the schedule hook. bench_enqueue links an URB to its endpoint and queues it, while
 * bench_dequeue just marks it. run() then takes the status from that mark, from answer_control or
 * from the test's handler, and unlinks the URB before giving it back. The controller callbacks
 * find the bench through current_bench, so only one bench can be in use at a time.
 */
#include "usb_bench.h"
#include <algorithm>
#include <cstring>
#include "fake_printk.h"
#include "fake_sched.h"
#include <orvane/errno.h>
#include <orvane/irqflags.h>
#include <orvane/jiffies.h>
#include <orvane/bitops.h>

usb_bench *current_bench;

std::string printk_log() { return std::string(fake_printk_log, fake_printk_len); }

static int bench_enqueue(struct usb_hcd *hcd, struct urb *urb, gfp_t)
{
	unsigned long flags;
	local_irq_save(flags);
	int rc = usb_hcd_link_urb_to_ep(hcd, urb);
	local_irq_restore(flags);
	// A refused URB must stay out of the queue, since run() unlinks from its endpoint whatever it
	// completes.
	if (rc)
		return rc;
	current_bench->queue.push_back(urb);
	return 0;
}

// Marks the URB; it is given back when the controller next runs, as a
// real controller does once the hardware has let go of it.
static int bench_dequeue(struct usb_hcd *hcd, struct urb *urb, int status)
{
	unsigned long flags;
	local_irq_save(flags);
	int rc = usb_hcd_check_unlink_urb(hcd, urb, status);
	local_irq_restore(flags);
	return rc;
}

static constinit const struct usb_hcd_ops bench_ops = {
	.description = "usb-bench",
	.product_desc = "USB test controller",
	.hcd_priv_size = 0,
	.flags = HCD_USB2,
	.urb_enqueue = bench_enqueue,
	.urb_dequeue = bench_dequeue,
};

usb_bench::usb_bench(enum usb_device_speed speed)
{
	current_bench = this;
	device_initialize(&ctrl);
	ctrl.release = [](struct device *) {}; // part of the bench
	dev_set_name(&ctrl, "bench-hc");
	hcd = usb_create_hcd(&bench_ops, &ctrl, "bench-hc");
	hcd->self.busnum = 1;
	hcd->authorized_default = 1;
	set_bit(HCD_FLAG_HW_ACCESSIBLE, &hcd->flags);
	set_bit(HCD_FLAG_RH_RUNNING, &hcd->flags);
	root = usb_device_alloc(nullptr, &hcd->self, 0);
	root->devnum = 1;
	root->speed = USB_SPEED_HIGH;
	udev = usb_device_alloc(root, &hcd->self, 1);
	udev->level = 1;
	udev->devnum = 2;
	udev->speed = speed;
	udev->ep0.desc.wMaxPacketSize = cpu_to_le16(64);
	usb_set_device_state(udev, USB_STATE_ADDRESS);
	fake_printk_clear();
}

usb_bench::~usb_bench()
{
	// The hook captures this bench, so it goes first; the last run() needs udev and hcd still
	// held.
	fake_schedule_hook = nullptr;
	run();
	usb_put_dev(udev);
	usb_put_dev(root);
	usb_put_hcd(hcd);
	put_device(&ctrl);
	current_bench = nullptr;
}

static int answer_control(usb_bench *b, struct urb *urb)
{
	auto *setup = (struct usb_ctrl_setup *)urb->setup_packet;
	// The high byte of wValue is the descriptor type and the low byte the index: 0x0201 asks for
	// configuration 1.
	u16 value = le16_to_cpu(setup->wValue), len = le16_to_cpu(setup->wLength);
	if (setup->bRequest != USB_REQ_GET_DESCRIPTOR || (value >> 8) != USB_DT_CONFIG)
		return -EPIPE;
	unsigned idx = value & 0xff;
	if (idx >= b->configs.size())
		return -EPIPE;
	b->cfg_request_lengths.push_back(len);
	cfg_answer &a = b->configs[idx];
	// Each read of the whole set follows a read of the first 9 bytes;
	// a failed read is retried as it was.
	bool start = !a.expect_all;
	// Returning here leaves expect_all false, so the retry is again taken as the 9-byte read.
	if (start && a.fail_start)
		return a.fail_start;
	if (!start && a.fail_all)
		return a.fail_all;
	a.expect_all = start;
	size_t n = std::min<size_t>(len, a.data.size());
	if (!start && a.short_all >= 0)
		n = std::min<size_t>(n, a.short_all);
	memcpy(urb->transfer_buffer, a.data.data(), n);
	urb->actual_length = (u32)n;
	return 0;
}

int usb_bench::run()
{
	int done = 0;
	std::deque<struct urb *> pending;
	// URBs queued by a completion, or put back on -EINPROGRESS, land in the emptied queue and wait
	// for the next run, so a handler that keeps answering -EINPROGRESS cannot make this loop
	// endless.
	pending.swap(queue);
	while (!pending.empty()) {
		struct urb *urb = pending.front();
		pending.pop_front();
		int status;
		if (urb->unlinked)
			status = urb->unlinked;
		else if (usb_pipecontrol(urb->pipe))
			status = answer_control(this, urb);
		else
			status = data_handler ? data_handler(urb) : -EPIPE;
		if (status == -EINPROGRESS) {
			queue.push_back(urb);
			continue;
		}
		unsigned long flags;
		local_irq_save(flags);
		usb_hcd_unlink_urb_from_ep(hcd, urb);
		local_irq_restore(flags);
		usb_hcd_giveback_urb(hcd, urb, status);
		done++;
	}
	return done;
}

void usb_bench::run_on_schedule()
{
	fake_schedule_hook = [this] {
		fake_schedules = 0;
		// Each schedule passes one tick, which lets a sleeper's timeout expire even when no URB
		// completes.
		jiffies_64 = jiffies_64 + 1;
		jiffies = (u32)jiffies_64;
		run();
	};
}
