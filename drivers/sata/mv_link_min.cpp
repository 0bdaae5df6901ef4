// Until the link code lands: the channel reset and the link check the
// adapter initialisation needs, in their plain form.
#include "mv_core.h"
#include <asm/iomap.h>

namespace {

// These accessors go straight to the mapped registers; the offset is in bytes, hence the cast to a
// byte pointer.
u32 rd(mv_sata_adapter *a, u32 off) { return ioread32((u8 __iomem *)a->regs + off); }
void wr(mv_sata_adapter *a, u32 off, u32 v) { iowrite32(v, (u8 __iomem *)a->regs + off); }

u32 sstatus(mv_sata_adapter *a, u32 c)
{
	return rd(a, a->generation == MV_GEN0 ? mv_g0_port_base(c) + MV_G0_SSTATUS : mv_channel_base(c) + MV_SSTATUS);
}

} // namespace

extern "C" {

// Errors are masked first and handled last, after the PHY settings are back. The discarded reads
// flush the writes, so the 25 microseconds are measured from the reset reaching the chip.
void mv_channel_reset(mv_sata_adapter *a, u32 c)
{
	if (!a || c >= a->channel_count)
		return;
	u32 cmd = mv_channel_base(c) + MV_EDMA_CMD;
	wr(a, mv_channel_base(c) + MV_EDMA_ERR_MASK, 0);
	wr(a, cmd, MV_EDMA_CMD_ATA_RESET);
	(void)rd(a, cmd);
	mv_os_delay_us(a, 25);
	wr(a, cmd, 0);
	(void)rd(a, cmd);
	mv_channel_apply_phy_settings(a, c);
	if (a->generation == MV_GEN0)
		mv_os_delay_us(a, 1000);
	mv_channel_clear_errors(a, c);
}

int mv_channel_is_device_connected(mv_sata_adapter *a, u32 c)
{
	if (!a || c >= a->channel_count)
		return 0;
	if (a->generation != MV_GEN0 && !a->link_configured[c])
		return 0;
	u32 det = sstatus(a, c) & MV_SSTATUS_DET;
	if (det == 3)
		return 1;
	// DET 1 means a device is present without communication yet, so it alone earns the 5 ms wait
	// and a second look.
	if (det != 1)
		return 0;
	(void)sstatus(a, c);
	mv_os_delay_us(a, 5000);
	return (sstatus(a, c) & MV_SSTATUS_DET) == 3;
}

}
