// Stand-ins for functions of the controller framework, the configuration
// parser and the hub driver that are not merged yet; each goes when its
// real code lands.
#include "bench.h"
#include <orvane/errno.h>
#include <orvane/slab.h>

namespace bench {

// Builds a bare controller. The memory is zeroed, so fields not set here are 0 or null, and the
// static operations table outlives each instance. Bus number 1 is where the first digit of device
// names such as "1-1" comes from.
struct usb_hcd *bench_hc_create(struct device *controller)
{
	static const struct usb_hcd_ops ops = {};
	auto *h = (struct usb_hcd *)kzalloc(sizeof(struct usb_hcd), GFP_KERNEL);
	h->driver = &ops;
	h->self.controller = controller;
	h->self.busnum = 1;
	h->self.bus_name = "bench";
	kref_init(&h->kref);
	return h;
}

// Frees at once, whatever the kref says, so nothing may use the controller afterwards.
void bench_hc_destroy(struct usb_hcd *hcd) { kfree(hcd); }

} // namespace bench

extern "C" {

// Controller framework.
int usb_hcd_submit_urb(struct urb *urb, gfp_t)
{
	// The reference and the use count are taken before the URB is handed over, since it may no
	// longer be the caller's afterwards. A refusal undoes both, so the caller keeps just the
	// reference it came with.
	usb_get_urb(urb);
	atomic_inc(&urb->use_count);
	atomic_inc(&urb->dev->urbnum);
	int err = bench::enqueue(urb);
	if (err) {
		atomic_dec(&urb->use_count);
		usb_free_urb(urb);
	}
	return err;
}

int usb_hcd_unlink_urb(struct urb *urb, int status)
{
	int err = bench::dequeue(urb, status);
	// An accepted unlink is reported as -EINPROGRESS and not 0, because the URB finishes through
	// its completion; real errors pass through unchanged.
	return err ? err : -EINPROGRESS;
}

void usb_hcd_flush_endpoint(struct usb_device *, struct usb_host_endpoint *ep)
{
	bench::calls.flush_endpoint++;
	bench::flush(ep);
}

void usb_hcd_disable_endpoint(struct usb_device *, struct usb_host_endpoint *) { bench::calls.disable_endpoint++; }

void usb_hcd_reset_endpoint(struct usb_device *, struct usb_host_endpoint *ep)
{
	bench::calls.reset_endpoint++;
	bench::reset_eps.push_back(ep->desc.bEndpointAddress);
}

int usb_hcd_alloc_bandwidth(struct usb_device *, struct usb_host_config *, struct usb_host_interface *,
			    struct usb_host_interface *)
{
	bench::calls.alloc_bandwidth++;
	// Works as a countdown: a value of 2 refuses the next two calls, and the third is granted.
	if (bench::calls.alloc_bandwidth_fail > 0) {
		bench::calls.alloc_bandwidth_fail--;
		return -ENOSPC;
	}
	return 0;
}

// Takes no reference, which matches bench_hc_destroy() freeing the controller without looking at a
// count.
struct usb_hcd *usb_get_hcd(struct usb_hcd *hcd) { return hcd; }
void usb_put_hcd(struct usb_hcd *) {}
int usb_hcd_get_frame_number(struct usb_device *) { return 0; }
void *usb_hcd_buffer_alloc(struct usb_bus *, size_t size, gfp_t mem_flags, u64 *dma)
{
	*dma = 0;
	// Plain kernel memory with a DMA address of 0, so usb_hcd_buffer_free() can release it with
	// kfree() and ignore size and address.
	return kmalloc(size, mem_flags);
}
void usb_hcd_buffer_free(struct usb_bus *, size_t, void *addr, u64) { kfree(addr); }

// Configuration parser.
void usb_interface_cache_release(struct kref *ref)
{
	auto *c = container_of(ref, struct usb_interface_cache, ref);
	// The endpoint array and the string of each setting are separate allocations and have to go
	// before the cache that points to them.
	for (unsigned j = 0; j < c->num_altsetting; j++) {
		kfree(c->altsetting[j].endpoint);
		kfree(c->altsetting[j].string);
	}
	kfree(c);
}

void usb_free_configurations(struct usb_device *dev)
{
	for (int i = 0; dev->config && i < dev->descriptor.bNumConfigurations; i++) {
		struct usb_host_config *c = &dev->config[i];
		// Puts a reference instead of freeing, since an interface may still hold the cache; the
		// last holder triggers the release.
		for (int k = 0; k < c->desc.bNumInterfaces; k++)
			if (c->intf_cache[k])
				kref_put(&c->intf_cache[k]->ref, usb_interface_cache_release);
		kfree(c->string);
	}
	kfree(dev->config);
	// With the pointer cleared, a second call skips the loop and frees null, which does nothing.
	dev->config = nullptr;
}

// Hub driver.
bool usb_device_is_port_owned(struct usb_device *) { return bench::port_owned; }
void usb_queued_reset_work(struct work *) {}
int usb_request_device_removal(struct usb_device *) { return -ENOSYS; }
int usb_authorize_device(struct usb_device *) { return -ENOSYS; }
int usb_deauthorize_device(struct usb_device *) { return -ENOSYS; }

}
