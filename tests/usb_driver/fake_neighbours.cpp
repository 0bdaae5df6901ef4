// Stand-ins for the controller framework, the hub driver and the
// configuration parser until their code is merged: a controller that
// completes every URB at once with the status the test chose, recording
// the control requests it saw.
#include "fake_neighbours.h"
#include "kheaders_prep.h"
#include <orvane/usb/usb.h>
#include <orvane/usb/hcd.h>
#include <orvane/slab.h>
#include <orvane/errno.h>
#include "../../drivers/usb/core/usb_core.h"

fake_usb_state fake_usb;

void fake_usb_reset()
{
	fake_usb = fake_usb_state{};
}

extern "C" {

// --- Controller framework ---

struct usb_hcd *usb_get_hcd(struct usb_hcd *hcd) { return hcd; }
void usb_put_hcd(struct usb_hcd *) {}
int usb_hcd_alloc_bandwidth(struct usb_device *, struct usb_host_config *, struct usb_host_interface *,
			    struct usb_host_interface *)
{
	return 0;
}
void *usb_hcd_buffer_alloc(struct usb_bus *, size_t size, gfp_t mem_flags, u64 *dma)
{
	*dma = 0;
	return kmalloc(size, mem_flags);
}
void usb_hcd_buffer_free(struct usb_bus *, size_t, void *addr, u64) { kfree(addr); }
void usb_hcd_disable_endpoint(struct usb_device *, struct usb_host_endpoint *) { fake_usb.endpoint_disables++; }
void usb_hcd_flush_endpoint(struct usb_device *, struct usb_host_endpoint *) {}
void usb_hcd_reset_endpoint(struct usb_device *, struct usb_host_endpoint *) {}
int usb_hcd_get_frame_number(struct usb_device *) { return 0; }

int usb_hcd_submit_urb(struct urb *urb, gfp_t)
{
	if (usb_pipecontrol(urb->pipe) && urb->setup_packet) {
		const auto *setup = (const struct usb_ctrl_setup *)urb->setup_packet;
		fake_usb.requests.push_back({setup->bRequestType, setup->bRequest, le16_to_cpu(setup->wValue),
					     le16_to_cpu(setup->wIndex)});
	}
	usb_get_urb(urb);
	atomic_inc(&urb->use_count);
	urb->status = fake_usb.urb_status;
	urb->actual_length = 0;
	urb->complete(urb);
	atomic_dec(&urb->use_count);
	usb_free_urb(urb);
	return 0;
}
int usb_hcd_unlink_urb(struct urb *, int) { return -EIDRM; }

// --- Hub driver, reset and authorization ---

bool usb_device_is_port_owned(struct usb_device *) { return fake_usb.port_owned; }
int usb_authorize_device(struct usb_device *udev)
{
	fake_usb.authorize_calls++;
	udev->authorized = 1;
	return fake_usb.authorize_result;
}
int usb_deauthorize_device(struct usb_device *udev)
{
	fake_usb.deauthorize_calls++;
	udev->authorized = 0;
	return 0;
}
int usb_request_device_removal(struct usb_device *udev)
{
	fake_usb.removal_requests++;
	return udev->parent ? 0 : -EINVAL;
}
void usb_queued_reset_work(struct work *) {}

// --- Configuration parsing: the tests own their records ---

void usb_free_configurations(struct usb_device *) {}
void usb_interface_cache_release(struct kref *) {}

}
