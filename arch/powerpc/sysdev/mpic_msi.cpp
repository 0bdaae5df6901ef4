// orvane:host-build
// The MPIC's MSI numbers: every ordinary source the MPIC binds is taken out
// of its bitmap, so the MPIC-based MSI back ends never hand it out.
#include <asm/mpic.h>
#include <asm/msi_bitmap.h>
#include <asm/irq.h>
#include <orvane/errno.h>

extern "C" {

void mpic_msi_reserve_source(struct mpic_controller *mpic, u32 hwirq)
{
	// Without a bitmap (no MPIC MSI back end) there is nothing to reserve.
	msi_bitmap_reserve_one(&mpic->msi_bitmap, hwirq);
}

int mpic_msi_bitmap_init(struct mpic_controller *mpic)
{
	int rc = msi_bitmap_setup(&mpic->msi_bitmap, mpic->irq_count, mpic->host->of_node);
	if (rc)
		return rc;
	rc = msi_bitmap_reserve_from_tree(&mpic->msi_bitmap);
	if (rc > 0) {
		msi_bitmap_release(&mpic->msi_bitmap);
		return (mpic->flags & MPIC_U3_HT_IRQS) ? -1 : 1;
	}
	// A malformed property leaves every number free.
	return 0;
}

}
