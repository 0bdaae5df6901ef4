// drivers/usb/host/ehci-sched.h: the calls between the USB 2.0 host
// controller's transfer files (queues, periodic and isochronous schedules)
// and the isochronous stream record they share.
#pragma once
#include "ehci.h"

extern "C" {

// One isochronous endpoint; `hw` is always null so that the endpoint's
// private pointer tells a stream from a queue head.
struct ehci_iso_stream {
	void *hw;
	int refs;
	u8 ep_address;
	u8 high_speed;
	struct list_head scheduled;
	struct list_head spare;
	struct usb_device *udev;
	struct usb_host_endpoint *endpoint;
	unsigned next_pos; // -1 before the first schedule
	le32 placed_masks;
	u8 hs_usecs;
	u8 cs_usecs;
	u16 interval;
	u16 tt_time;
	u16 bytes_per_period;
	u16 split_masks;
	unsigned bus_share;
	le32 itd_word0;
	le32 itd_word1;
	le32 itd_word2;
	le32 sitd_ep_word;
};

struct ehci_iso_packet_sched {
	u64 page_addr;
	le32 td_word;
	u8 crosses_page;
	le32 second_page;
};

// One URB's packets between building and linking.
struct ehci_iso_sched {
	struct list_head scheduled;
	unsigned span_uframes;
	struct ehci_iso_packet_sched packet[];
};

// qTDs and queue heads (ehci-q.cpp).
struct list_head *ehci_build_qtds(struct ehci_hcd *ehci, struct urb *urb, struct list_head *head, gfp_t flags);
void ehci_free_qtd_list(struct ehci_hcd *ehci, struct urb *urb, struct list_head *head);
struct ehci_qh *ehci_qh_append(struct ehci_hcd *ehci, struct urb *urb, struct list_head *qtd_list, int epnum,
			       void **ptr) REQUIRES(ehci->lock);
void ehci_qh_refresh(struct ehci_hcd *ehci, struct ehci_qh *qh);
unsigned ehci_complete_qh(struct ehci_hcd *ehci, struct ehci_qh *qh) REQUIRES(ehci->lock);
void ehci_give_back(struct ehci_hcd *ehci, struct urb *urb, int status) REQUIRES(ehci->lock);
void ehci_clear_tt(struct ehci_hcd *ehci, struct ehci_qh *qh, struct urb *urb, u32 token);

// The asynchronous ring (ehci-async.cpp).
void ehci_link_async(struct ehci_hcd *ehci, struct ehci_qh *qh) REQUIRES(ehci->lock);
void ehci_unlink_async(struct ehci_hcd *ehci, struct ehci_qh *qh) REQUIRES(ehci->lock);

// The periodic schedule (ehci-sched.cpp).
unsigned ehci_uframe_usecs(struct ehci_hcd *ehci, unsigned frame, unsigned uframe);
int ehci_check_period(struct ehci_hcd *ehci, unsigned frame, unsigned uframe, unsigned period, unsigned usecs);
int ehci_tt_free(struct ehci_hcd *ehci, unsigned period, struct usb_device *dev, unsigned frame, u32 uf_mask);
int ehci_check_intr_slot(struct ehci_hcd *ehci, unsigned frame, unsigned uframe, struct ehci_qh *qh,
			 le32 *c_maskp);
int ehci_schedule_qh(struct ehci_hcd *ehci, struct ehci_qh *qh) REQUIRES(ehci->lock);
void ehci_deschedule_qh(struct ehci_hcd *ehci, struct ehci_qh *qh) REQUIRES(ehci->lock);
int ehci_periodic_on(struct ehci_hcd *ehci);
int ehci_periodic_off(struct ehci_hcd *ehci);
int ehci_submit_intr(struct ehci_hcd *ehci, struct urb *urb, struct list_head *qtd_list, gfp_t flags);

// Isochronous streams (ehci-iso.cpp).
int ehci_submit_iso(struct ehci_hcd *ehci, struct urb *urb, gfp_t flags);
void ehci_flush_iso_caches(struct ehci_hcd *ehci);
void ehci_iso_stream_put(struct ehci_hcd *ehci, struct ehci_iso_stream *stream);
unsigned ehci_complete_itd(struct ehci_hcd *ehci, struct ehci_itd *itd) REQUIRES(ehci->lock);
unsigned ehci_complete_sitd(struct ehci_hcd *ehci, struct ehci_sitd *sitd) REQUIRES(ehci->lock);
unsigned ehci_hs_iso_usecs(unsigned bytes);
}
