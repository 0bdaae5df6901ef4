// drivers/usb/host/ehci-mem.cpp: register waits and the descriptor memory
// of the USB 2.0 host controller: qTDs and queue heads from the pools.
#include "ehci.h"
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <asm/time.h>

extern "C" {

// Polls controller registers within a time bound and manages the memory of transfer descriptors
// and queue heads. A qTD starts out halted with both links ended, so the controller cannot run it
// before it is filled. A queue head owns a spare qTD, its dummy, from creation on and lives by a
// plain counter: ehci_qh_alloc hands out the first reference, ehci_qh_get adds one, and the last
// ehci_qh_put gives back dummy, hardware part and software part.
int ehci_wait_reg(struct ehci_hcd *ehci, u32 __iomem *reg, u32 mask, u32 done, int usec)
{
	// Reads at least once, even with usec at 0 or below; 3 gives three reads about 1 us apart.
	do {
		u32 v = ehci_readl(ehci, reg);
		// All ones: the controller is gone (unplugged card, dead bus).
		if (v == ~(u32)0)
			return -ENODEV;
		if ((v & mask) == done)
			return 0;
		udelay(1);
		usec--;
	} while (usec > 0);
	return -ETIMEDOUT;
}

static void ehci_qtd_init(struct ehci_hcd *ehci, struct ehci_qtd *qtd, u64 dma)
{
	memset(qtd, 0, sizeof(*qtd));
	// ehci_qtd_free needs this bus address again, and hardware links to the qTD are built from it.
	qtd->qtd_dma = dma;
	qtd->hw_token = cpu_to_hc32(ehci, QTD_STS_HALT);
	qtd->hw_next = EHCI_LIST_END(ehci);
	qtd->hw_alt_next = EHCI_LIST_END(ehci);
	INIT_LIST_HEAD(&qtd->qtd_list);
}

struct ehci_qtd *ehci_qtd_alloc(struct ehci_hcd *ehci, gfp_t flags)
{
	u64 dma;
	struct ehci_qtd *qtd = (struct ehci_qtd *)dma_pool_alloc(ehci->pool_qtd, flags, &dma);
	if (qtd)
		ehci_qtd_init(ehci, qtd, dma);
	return qtd;
}

void ehci_qtd_free(struct ehci_hcd *ehci, struct ehci_qtd *qtd)
{
	dma_pool_free(ehci->pool_qtd, qtd, qtd->qtd_dma);
}

struct ehci_qh *ehci_qh_alloc(struct ehci_hcd *ehci, gfp_t flags)
{
	struct ehci_qh *qh = (struct ehci_qh *)kzalloc(sizeof(*qh), GFP_ATOMIC);
	if (!qh)
		return nullptr;
	qh->hw = (struct ehci_qh_hw *)dma_pool_alloc(ehci->pool_qh, flags, &qh->bus_addr);
	if (!qh->hw)
		goto fail;
	memset(qh->hw, 0, sizeof(*qh->hw));
	qh->refs = 1;
	qh->owner = ehci;
	qh->first_frame = QH_FIRST_FRAME_NONE;
	INIT_LIST_HEAD(&qh->qtds);
	qh->dummy_qtd = ehci_qtd_alloc(ehci, flags);
	if (!qh->dummy_qtd) {
		dma_pool_free(ehci->pool_qh, qh->hw, qh->bus_addr);
		goto fail;
	}
	return qh;
fail:
	kfree(qh);
	return nullptr;
}

struct ehci_qh *ehci_qh_get(struct ehci_qh *qh)
{
	qh->refs++;
	return qh;
}

void ehci_qh_put(struct ehci_qh *qh)
{
	if (--qh->refs)
		return;
	struct ehci_hcd *ehci = qh->owner;
	if (qh->dummy_qtd)
		ehci_qtd_free(ehci, qh->dummy_qtd);
	dma_pool_free(ehci->pool_qh, qh->hw, qh->bus_addr);
	kfree(qh);
}
}
