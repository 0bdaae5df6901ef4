// Small DMA buffers for host controllers: four coherent pools of fixed
// block sizes, so that the many small transfer and descriptor buffers do
// not each take a page of coherent memory.
#include "usb_core.h"
#include <orvane/device.h>
#include <orvane/dmapool.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/slab.h>
#include <orvane/vsprintf.h>
#include <asm/dma-mapping.h>

namespace {

// Smallest first; the largest is half a 4 KB page.
constexpr size_t pool_max[HCD_BUFFER_POOLS] = {32, 128, 512, 2048};

bool hcd_uses_pools(const struct usb_hcd *hcd)
{
	return hcd->self.controller->dma_mask || (hcd->driver->flags & HCD_LOCAL_MEM);
}

} // namespace

extern "C" {

int usb_hcd_buffers_create(struct usb_hcd *hcd)
{
	if (!hcd_uses_pools(hcd))
		return 0;
	for (int i = 0; i < HCD_BUFFER_POOLS; ++i) {
		char name[16];
		size_t size = pool_max[i];
		snprintf(name, sizeof(name), "buffer-%d", (int)size);
		hcd->pool[i] = dma_pool_create(name, hcd->self.controller, size, size, 0);
		if (!hcd->pool[i]) {
			usb_hcd_buffers_destroy(hcd);
			return -ENOMEM;
		}
	}
	return 0;
}

void usb_hcd_buffers_destroy(struct usb_hcd *hcd)
{
	for (int i = 0; i < HCD_BUFFER_POOLS; ++i) {
		if (hcd->pool[i]) {
			dma_pool_destroy(hcd->pool[i]);
			hcd->pool[i] = nullptr;
		}
	}
}

void *usb_hcd_buffer_alloc(struct usb_bus *bus, size_t size, gfp_t mem_flags, u64 *dma)
{
	struct usb_hcd *hcd = bus_to_hcd(bus);
	if (!hcd_uses_pools(hcd)) {
		*dma = ~(u64)0;
		return kmalloc(size, mem_flags);
	}
	for (int i = 0; i < HCD_BUFFER_POOLS; ++i)
		if (size <= pool_max[i])
			return dma_pool_alloc(hcd->pool[i], mem_flags, dma);
	return dma_alloc_coherent(hcd->self.controller, size, dma, mem_flags);
}

void usb_hcd_buffer_free(struct usb_bus *bus, size_t size, void *addr, u64 dma)
{
	if (!addr)
		return;
	struct usb_hcd *hcd = bus_to_hcd(bus);
	if (!hcd_uses_pools(hcd)) {
		kfree(addr);
		return;
	}
	for (int i = 0; i < HCD_BUFFER_POOLS; ++i) {
		if (size <= pool_max[i]) {
			dma_pool_free(hcd->pool[i], addr, dma);
			return;
		}
	}
	dma_free_coherent(hcd->self.controller, size, addr, dma);
}

} // extern "C"
