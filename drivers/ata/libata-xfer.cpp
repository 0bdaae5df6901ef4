// drivers/ata/libata-xfer.cpp: transfer modes, their masks and names, bus
// timings, speed-down and the default mode setting.
#include <orvane/libata.h>
#include <orvane/ata.h>
#include <orvane/bitops.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include "libata.h"

extern "C" {

// Keeps transfer modes in one packed bit mask, PIO lowest, then MWDMA, then UDMA, and converts it
// to mode numbers, names and bus timings. Each row here ties a mask section to its first mode
// number, and a negative shift ends a walk. ata_do_set_mode drives the flow: it narrows each
// enabled device's masks by port, drive and cable limits, picks the highest bits left, has the
// host driver set PIO and then DMA timings, and last tells the drive. Limits made by
// ata_xfermask_lower live in the device masks and feed the next run. 0xFF means no mode.
static constinit const struct ata_xfer_ent ata_xfer_tbl[] = {
	{ ATA_XSHIFT_PIO, ATA_NR_PIO_MODES, ATA_XFER_PIO_0 },
	{ ATA_XSHIFT_MWDMA, ATA_NR_MWDMA_MODES, ATA_XFER_MW_DMA_0 },
	{ ATA_XSHIFT_UDMA, ATA_NR_UDMA_MODES, ATA_XFER_UDMA_0 },
	{ -1, 0, 0 },
};

// Indexed by bit number in the packed mask, 7 PIO, 5 MWDMA and 8 UDMA names, so bit 14 is UDMA/33.
static constinit const char *const ata_xfer_names[] = {
	"PIO0", "PIO1", "PIO2", "PIO3", "PIO4", "PIO5", "PIO6",
	"MWDMA0", "MWDMA1", "MWDMA2", "MWDMA3", "MWDMA4",
	"UDMA/16", "UDMA/25", "UDMA/33", "UDMA/44", "UDMA/66", "UDMA/100", "UDMA/133", "UDMA7",
};
static_assert(sizeof(ata_xfer_names) / sizeof(ata_xfer_names[0]) == 20);

// Rows: mode, setup, active_8bit, recover_8bit, cycle_8bit, active, recover, dmack_hold, cycle, udma (ns).
static constinit const struct ata_timing ata_timing_tbl[] = {
	{ 0x08, 70, 290, 240, 600, 165, 150, 0, 600, 0 },
	{ 0x09, 50, 290, 93, 383, 125, 100, 0, 383, 0 },
	{ 0x0A, 30, 290, 40, 330, 100, 90, 0, 240, 0 },
	{ 0x0B, 30, 80, 70, 180, 80, 70, 0, 180, 0 },
	{ 0x0C, 25, 70, 25, 120, 70, 25, 0, 120, 0 },
	{ 0x0D, 15, 65, 25, 100, 65, 25, 0, 100, 0 },
	{ 0x0E, 10, 55, 20, 80, 55, 20, 0, 80, 0 },

	{ 0x10, 120, 0, 0, 0, 480, 480, 50, 960, 0 },
	{ 0x11, 90, 0, 0, 0, 240, 240, 30, 480, 0 },
	{ 0x12, 60, 0, 0, 0, 120, 120, 20, 240, 0 },

	{ 0x20, 60, 0, 0, 0, 215, 215, 20, 480, 0 },
	{ 0x21, 45, 0, 0, 0, 80, 50, 5, 150, 0 },
	{ 0x22, 25, 0, 0, 0, 70, 25, 5, 120, 0 },
	{ 0x23, 25, 0, 0, 0, 65, 25, 5, 100, 0 },
	{ 0x24, 25, 0, 0, 0, 55, 20, 5, 80, 0 },

	{ 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 120 },
	{ 0x41, 0, 0, 0, 0, 0, 0, 0, 0, 80 },
	{ 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 60 },
	{ 0x43, 0, 0, 0, 0, 0, 0, 0, 0, 45 },
	{ 0x44, 0, 0, 0, 0, 0, 0, 0, 0, 30 },
	{ 0x45, 0, 0, 0, 0, 0, 0, 0, 0, 20 },
	{ 0x46, 0, 0, 0, 0, 0, 0, 0, 0, 15 },

	{ 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
};

// Bits outside a section are dropped so that they cannot spill into the next one. PIO 0x1F, MWDMA
// 0x07 and UDMA 0x07 give 0x1F | 0x380 | 0x7000 = 0x739F.
unsigned int ata_pack_xfermask(unsigned int pio_mask, unsigned int mwdma_mask, unsigned int udma_mask)
{
	return ((pio_mask << ATA_XSHIFT_PIO) & ATA_XMASK_PIO) |
	       ((mwdma_mask << ATA_XSHIFT_MWDMA) & ATA_XMASK_MWDMA) |
	       ((udma_mask & 0xFF) << ATA_XSHIFT_UDMA);
}

void ata_unpack_xfermask(unsigned int xfer_mask, unsigned int *pio_mask, unsigned int *mwdma_mask,
			 unsigned int *udma_mask)
{
	if (pio_mask)
		*pio_mask = (xfer_mask & ATA_XMASK_PIO) >> ATA_XSHIFT_PIO;
	if (mwdma_mask)
		*mwdma_mask = (xfer_mask & ATA_XMASK_MWDMA) >> ATA_XSHIFT_MWDMA;
	if (udma_mask)
		*udma_mask = (xfer_mask & ATA_XMASK_UDMA) >> ATA_XSHIFT_UDMA;
}

// Only the highest set bit counts. Mask 0x739F has bit 14 on top, which falls in the UDMA row
// starting at 12, so the result is 0x40 + 2 = 0x42. An empty mask makes highbit -1, matches no row
// and gives 0xFF.
u8 ata_xfer_mask2mode(unsigned int xfer_mask)
{
	int highbit = fls(xfer_mask) - 1;

	for (const struct ata_xfer_ent *ent = ata_xfer_tbl; ent->shift >= 0; ent++)
		if (highbit >= ent->shift && highbit < ent->shift + ent->bits)
			return ent->base + highbit - ent->shift;
	return 0xFF;
}

// Gives the mode together with the slower ones of its kind. Mode 0x42 maps to bit 14: (2 << 14) -
// 1 is 0x7FFF, and removing the 12 bits below the UDMA section leaves 0x7000. An unknown mode
// gives 0.
unsigned int ata_xfer_mode2mask(u8 xfer_mode)
{
	for (const struct ata_xfer_ent *ent = ata_xfer_tbl; ent->shift >= 0; ent++)
		if (xfer_mode >= ent->base && xfer_mode < ent->base + (unsigned int)ent->bits)
			return ((2u << (ent->shift + xfer_mode - ent->base)) - 1) & ~((1u << ent->shift) - 1);
	return 0;
}

int ata_xfer_mode2shift(unsigned int xfer_mode)
{
	for (const struct ata_xfer_ent *ent = ata_xfer_tbl; ent->shift >= 0; ent++)
		if (xfer_mode >= ent->base && xfer_mode < ent->base + (unsigned int)ent->bits)
			return ent->shift;
	return -1;
}

const char *ata_mode_string(unsigned int xfer_mask)
{
	int highbit = fls(xfer_mask) - 1;

	if (highbit >= 0 && highbit < (int)(sizeof(ata_xfer_names) / sizeof(ata_xfer_names[0])))
		return ata_xfer_names[highbit];
	return "<n/a>";
}

unsigned int ata_id_xfermask(const u16 *id)
{
	unsigned int pio_mask, mwdma_mask, udma_mask;

	// Bit 1 of the validity word says the advanced PIO word can be used. Its two low bits stand
	// for PIO3 and PIO4; PIO0-2 are taken as given.
	if (id[ATA_ID_FIELD_VALID] & (1 << 1)) {
		pio_mask = 0x07 | ((id[ATA_ID_PIO_MODES] & 0x03) << 3);
	} else {
		// Pre-ATA-2 devices give one PIO number; anything past 4 is not believable.
		u8 mode = id[ATA_ID_OLD_PIO_MODES] >> 8;

		// The old field names the top mode, so the lower ones are filled in: mode 2 gives (2 << 2)
		// - 1 = 0x07.
		pio_mask = mode <= 4 ? (2u << mode) - 1 : 1;
	}

	mwdma_mask = id[ATA_ID_MWDMA_MODES] & 0x07;

	if (ata_id_is_cfa(id)) {
		unsigned int pio = id[ATA_ID_CFA_MODES] & 0x07;
		unsigned int dma = (id[ATA_ID_CFA_MODES] >> 3) & 0x07;

		// The CompactFlash fields are levels, not masks: 1 adds PIO5, 2 or more adds PIO6 as well.
		// The DMA field adds MWDMA3 and MWDMA4 the same way.
		if (pio)
			pio_mask |= 1 << 5;
		if (pio > 1)
			pio_mask |= 1 << 6;
		if (dma)
			mwdma_mask |= 1 << 3;
		if (dma > 1)
			mwdma_mask |= 1 << 4;
	}

	udma_mask = 0;
	if (id[ATA_ID_FIELD_VALID] & (1 << 2))
		udma_mask = id[ATA_ID_UDMA_MODES] & 0xFF;

	return ata_pack_xfermask(pio_mask, mwdma_mask, udma_mask);
}

unsigned int ata_pio_need_iordy(const struct ata_dev *dev)
{
	struct ata_port *ap = dev->link->ap;

	if ((ap->pstate & ATA_PSTATE_RESETTING) || (ap->flags & ATA_PCAP_NO_IORDY))
		return 0;
	// Has to come before the PIO2 comparison, which would answer 1 for PIO5 and PIO6.
	if (ata_id_is_cfa(dev->id) && (dev->pio_mode == ATA_XFER_PIO_5 || dev->pio_mode == ATA_XFER_PIO_6))
		return 0;
	if (dev->pio_mode > ATA_XFER_PIO_2)
		return 1;
	return ata_id_has_iordy(dev->id) ? 1 : 0;
}

// Returns a pointer into the constant table, or null for a mode without a row, such as 0x47 or the
// end marker 0xFF.
const struct ata_timing *ata_timing_find_mode(u8 xfer_mode)
{
	for (const struct ata_timing *t = ata_timing_tbl; t->mode != 0xFF; t++)
		if (t->mode == xfer_mode)
			return t;
	return nullptr;
}

// Takes the slower value of each field selected in what and leaves the rest of m alone. m may be
// the same object as a or b, which ata_timing_compute relies on. Both inputs must be in the same
// unit, ns or clocks.
void ata_timing_merge(const struct ata_timing *a, const struct ata_timing *b, struct ata_timing *m,
		      unsigned int what)
{
	if (what & ATA_TIMEF_SETUP)
		m->setup = max(a->setup, b->setup);
	if (what & ATA_TIMEF_ACT8B)
		m->active_8bit = max(a->active_8bit, b->active_8bit);
	if (what & ATA_TIMEF_REC8B)
		m->recover_8bit = max(a->recover_8bit, b->recover_8bit);
	if (what & ATA_TIMEF_CYC8B)
		m->cycle_8bit = max(a->cycle_8bit, b->cycle_8bit);
	if (what & ATA_TIMEF_ACTIVE)
		m->active = max(a->active, b->active);
	if (what & ATA_TIMEF_RECOVER)
		m->recover = max(a->recover, b->recover);
	if (what & ATA_TIMEF_DMACK_HOLD)
		m->dmack_hold = max(a->dmack_hold, b->dmack_hold);
	if (what & ATA_TIMEF_CYCLE)
		m->cycle = max(a->cycle, b->cycle);
	if (what & ATA_TIMEF_UDMA)
		m->udma = max(a->udma, b->udma);
}

// Whole clocks of period T (ps) covering v ns, rounded up; 0 stays 0.
static u16 ata_clocks(unsigned int v, int T)
{
	// 70 ns at T = 30000 gives 69999 / 30000 + 1 = 3 clocks, while an exact 120 ns gives 4, not 5.
	return v ? (u16)((v * 1000 - 1) / T + 1) : 0;
}

static void ata_timing_quantize(const struct ata_timing *t, struct ata_timing *q, int T, int UT)
{
	q->setup = ata_clocks(t->setup, T);
	q->active_8bit = ata_clocks(t->active_8bit, T);
	q->recover_8bit = ata_clocks(t->recover_8bit, T);
	q->cycle_8bit = ata_clocks(t->cycle_8bit, T);
	q->active = ata_clocks(t->active, T);
	q->recover = ata_clocks(t->recover, T);
	q->dmack_hold = ata_clocks(t->dmack_hold, T);
	q->cycle = ata_clocks(t->cycle, T);
	q->udma = ata_clocks(t->udma, UT);
}

// Turns a mode into clock counts for one drive: the table row is raised to the drive's minimum
// cycles, rounded up to clocks, merged with the PIO timing if the mode is DMA, and stretched to
// fill the cycle. T and UT are periods in ps. On an error t may hold partial values.
int ata_timing_compute(struct ata_dev *adev, unsigned short speed, struct ata_timing *t, int T, int UT)
{
	const u16 *id = adev->id;
	const struct ata_timing *s;
	struct ata_timing p;

	if (T <= 0 || UT <= 0)
		return -EINVAL;
	s = ata_timing_find_mode(speed);
	if (!s)
		return -EINVAL;
	memcpy(t, s, sizeof(*s));

	// The drive may need slower cycles than the standard mode allows.
	if (id[ATA_ID_FIELD_VALID] & (1 << 1)) {
		// A zero in p means no demand, since the merge takes the larger value.
		memset(&p, 0, sizeof(p));
		if (speed >= ATA_XFER_PIO_0 && speed < ATA_XFER_SW_DMA_0) {
			if (speed <= ATA_XFER_PIO_2)
				p.cycle = p.cycle_8bit = id[ATA_ID_EIDE_PIO];
			else
				p.cycle = p.cycle_8bit = id[ATA_ID_EIDE_PIO_IORDY];
		} else if (speed >= ATA_XFER_MW_DMA_0 && speed <= ATA_XFER_MW_DMA_2) {
			p.cycle = id[ATA_ID_EIDE_DMA_MIN];
		}
		// Done before rounding, while both sides are still in ns.
		ata_timing_merge(&p, t, t, ATA_TIMEF_CYCLE | ATA_TIMEF_CYC8B);
	}

	ata_timing_quantize(t, t, T, UT);

	// Commands run in PIO, so a DMA setting never beats the PIO timing.
	if (speed > ATA_XFER_PIO_6) {
		// This check also limits the recursion to one level, since a PIO mode does not enter the
		// branch again. A pio_mode of 0xFF fails here, so PIO must be chosen before DMA timings
		// are computed.
		if (adev->pio_mode > ATA_XFER_PIO_6 || adev->pio_mode < ATA_XFER_PIO_0)
			return -EINVAL;
		int rc = ata_timing_compute(adev, adev->pio_mode, &p, T, UT);

		if (rc)
			return rc;
		ata_timing_merge(&p, t, t, ATA_TIMEF_ALL);
	}

	// Any gap left in the cycle is split between the two phases. PIO0 at T = 30000 has 10 + 8
	// clocks for a cycle of 20: active grows by 1 to 11 and recover becomes 9.
	if (t->active_8bit + t->recover_8bit < t->cycle_8bit) {
		t->active_8bit += (t->cycle_8bit - (t->active_8bit + t->recover_8bit)) / 2;
		t->recover_8bit = t->cycle_8bit - t->active_8bit;
	}
	if (t->active + t->recover < t->cycle) {
		t->active += (t->cycle - (t->active + t->recover)) / 2;
		t->recover = t->cycle - t->active;
	}
	// The merge may take active from one mode and recover from the other, so their sum can outgrow
	// the cycle.
	if (t->active + t->recover > t->cycle)
		t->cycle = t->active + t->recover;
	return 0;
}

// Finds the fastest mode of one kind whose cycle is no shorter than the given ns, relying on rows
// of a kind being adjacent and running from slow to fast. For MWDMA and 130 ns the walk passes 480
// and 150, stops at 120 and returns 0x21. A cycle longer than the slowest row gives 0xFF.
u8 ata_timing_cycle2mode(unsigned int xfer_shift, int cycle)
{
	const struct ata_xfer_ent *ent;
	u8 last_mode = 0xFF;

	for (ent = ata_xfer_tbl; ent->shift >= 0; ent++)
		if (ent->shift == (int)xfer_shift)
			break;
	if (ent->shift < 0)
		return 0xFF;

	const struct ata_timing *t = ata_timing_find_mode(ent->base);

	for (; t && t->mode >= ent->base && t->mode < ent->base + ent->bits; t++) {
		int this_cycle = xfer_shift == ATA_XSHIFT_UDMA ? t->udma : t->cycle;

		if (cycle > this_cycle)
			break;
		last_mode = t->mode;
	}
	return last_mode;
}

// Removes one step or a whole group of modes from the device masks; nothing is programmed here. It
// returns -ENOENT with the masks untouched when nothing would change, when no PIO mode would
// remain, or when a DMA step would remove the last mode of its kind.
int ata_xfermask_lower(struct ata_dev *dev, unsigned int sel)
{
	unsigned int quiet = sel & ATA_XFERDOWN_QUIET;
	unsigned int orig_mask, xfer_mask, pio_mask, mwdma_mask, udma_mask;
	char buf[32];

	// The quiet flag shares the argument with the selector; left in, it would match no case and
	// reach BUG.
	sel &= ~ATA_XFERDOWN_QUIET;
	xfer_mask = orig_mask = ata_pack_xfermask(dev->pio_mask, dev->mwdma_mask, dev->udma_mask);
	pio_mask = xfer_mask & ATA_XMASK_PIO;
	mwdma_mask = xfer_mask & ATA_XMASK_MWDMA;
	udma_mask = xfer_mask & ATA_XMASK_UDMA;

	switch (sel) {
	case ATA_XFERDOWN_PIO:
		if (pio_mask)
			pio_mask &= ~(1u << (fls(pio_mask) - 1));
		break;
	case ATA_XFERDOWN_DMA:
		// UDMA is lowered before MWDMA. With UDMA0-5 present, bit 17 is cleared and UDMA4 becomes
		// the top. Losing the last UDMA bit is reported as a failure, not turned into a move to
		// MWDMA.
		if (udma_mask) {
			udma_mask &= ~(1u << (fls(udma_mask) - 1));
			if (!udma_mask)
				return -ENOENT;
		} else if (mwdma_mask) {
			mwdma_mask &= ~(1u << (fls(mwdma_mask) - 1));
			if (!mwdma_mask)
				return -ENOENT;
		}
		break;
	case ATA_XFERDOWN_40C:
		udma_mask &= ata_pack_xfermask(0, 0, 0x07);
		break;
	case ATA_XFERDOWN_FORCE_PIO0:
		pio_mask &= 1;
		mwdma_mask = udma_mask = 0;
		break;
	case ATA_XFERDOWN_FORCE_PIO:
		mwdma_mask = udma_mask = 0;
		break;
	default:
		BUG();
	}

	xfer_mask &= pio_mask | mwdma_mask | udma_mask;
	if (!(xfer_mask & ATA_XMASK_PIO) || xfer_mask == orig_mask)
		return -ENOENT;

	if (!quiet) {
		if (xfer_mask & (ATA_XMASK_MWDMA | ATA_XMASK_UDMA))
			snprintf(buf, sizeof(buf), "%s:%s", ata_mode_string(xfer_mask),
				 ata_mode_string(xfer_mask & ATA_XMASK_PIO));
		else
			snprintf(buf, sizeof(buf), "%s", ata_mode_string(xfer_mask));
		ata_dev_printk(dev, KERN_WARNING, "limiting speed to %s\n", buf);
	}

	ata_unpack_xfermask(xfer_mask, &dev->pio_mask, &dev->mwdma_mask, &dev->udma_mask);
	return 0;
}

int ata_cable_40wire(struct ata_port *) { return ATA_CABLE_PATA40; }
int ata_cable_80wire(struct ata_port *) { return ATA_CABLE_PATA80; }
int ata_cable_unknown(struct ata_port *) { return ATA_CABLE_PATA_UNK; }
int ata_cable_ignore(struct ata_port *) { return ATA_CABLE_PATA_IGN; }
int ata_cable_sata(struct ata_port *) { return ATA_CABLE_SATA; }

// A drive measures the cable itself (word 93); a SATA drive behind a bridge
// always sees a fast one.
static bool ata_dev_reports_80wire(const struct ata_dev *dev)
{
	// With the quirk only bit 13 is looked at. Otherwise the top three bits must read 011: bits 15
	// and 14 mark the word as valid and bit 13 reports the cable, so 0x6000 passes and 0x4000 does
	// not.
	const u16 *id = dev->id;

	if (dev->horkage & ATA_DEVQUIRK_IVB)
		return id[ATA_ID_HW_CONFIG] & (1 << 13);
	return ata_id_is_sata(id) || (id[ATA_ID_HW_CONFIG] & 0xE000) == 0x6000;
}

// A definite cable type from the host settles it. For other types the enabled drives are asked,
// and one that reports 80 wires is enough; with no such report 40 wires are assumed.
static bool ata_cable_is_40wire(struct ata_port *ap)
{
	struct ata_link *link = nullptr;

	switch (ap->cable) {
	case ATA_CABLE_PATA40:
		return true;
	case ATA_CABLE_PATA80:
	case ATA_CABLE_SATA:
	case ATA_CABLE_PATA40_SHORT:
		return false;
	}
	while ((link = ata_link_next(link, ap, ATA_LINKWALK_EDGE))) {
		struct ata_dev *dev = nullptr;

		while ((dev = ata_dev_next(dev, link, ATA_DEVWALK_ENABLED)))
			if (ata_dev_reports_80wire(dev))
				return false;
	}
	return true;
}

// Without IORDY the host cannot stretch cycles, so only modes the drive
// promises without it remain.
static unsigned int ata_pio_mask_no_iordy(const struct ata_dev *dev)
{
	const u16 *id = dev->id;

	// 240 ns is the PIO2 cycle in ata_timing_tbl, so a drive that reaches it without IORDY keeps
	// PIO0-2. A missing or longer value leaves PIO0 and PIO1.
	if ((id[ATA_ID_FIELD_VALID] & (1 << 1)) && id[ATA_ID_EIDE_PIO] && id[ATA_ID_EIDE_PIO] <= 240)
		return 0x07;
	return 0x03;
}

// The stored device masks are both an input and the place for the result, so a mode removed here
// stays out of later runs until those masks are set anew.
static void ata_dev_xfermask(struct ata_dev *dev)
{
	struct ata_link *link = dev->link;
	struct ata_port *ap = link->ap;
	struct ata_host *host = ap->host;
	unsigned int xfer_mask;

	xfer_mask = ata_pack_xfermask(ap->pio_mask, ap->mwdma_mask, ap->udma_mask);
	xfer_mask &= ata_pack_xfermask(dev->pio_mask, dev->mwdma_mask, dev->udma_mask);
	xfer_mask &= ata_id_xfermask(dev->id);

	// The advanced CompactFlash timings cannot share a cable.
	if (ata_dev_pair(dev))
		xfer_mask &= ~0xC60u;

	if (((ap->flags & ATA_PCAP_PIO_POLLING) && (dev->flags & ATA_DEVF_CDB_INTR)) ||
	    (dev->horkage & ATA_DEVQUIRK_NODMA)) {
		// Clears bits 7 to 19, the MWDMA and UDMA sections, and keeps PIO0-6.
		xfer_mask &= 0xFFF0007Fu;
		ata_dev_printk(dev, KERN_WARNING, "device is on DMA blacklist, disabling DMA\n");
	}

	// On a simplex host one port may own DMA. ata_do_set_mode records the owner, which is itself
	// let through here.
	if (host && (host->flags & ATA_HOSTF_SIMPLEX) && host->simplex_owner && host->simplex_owner != ap) {
		xfer_mask &= 0xFFF0007Fu;
		ata_dev_printk(dev, KERN_WARNING, "simplex DMA is claimed by other device, disabling DMA\n");
	}

	if (ap->flags & ATA_PCAP_NO_IORDY)
		xfer_mask &= ata_pio_mask_no_iordy(dev);

	if (ap->ops->mode_limit)
		xfer_mask = ap->ops->mode_limit(dev, xfer_mask);

	// Last, as the cable check needs every other limit applied first.
	if ((xfer_mask & 0xF8000) && ata_cable_is_40wire(ap)) {
		ata_dev_printk(dev, KERN_WARNING, "limited to UDMA/33 due to 40-wire cable\n");
		// Bits 15 to 19 are UDMA3 and up.
		xfer_mask &= ~0xF8000u;
	}

	ata_unpack_xfermask(xfer_mask, &dev->pio_mask, &dev->mwdma_mask, &dev->udma_mask);
}

static bool ata_dev_dma_allowed_kind(const struct ata_dev *dev)
{
	unsigned int kind;

	if (dev->class_ == ATA_CLASS_ATAPI)
		kind = ATA_DMAUSE_ATAPI;
	else if (ata_id_is_cfa(dev->id))
		kind = ATA_DMAUSE_CFA;
	else
		kind = ATA_DMAUSE_ATA;
	return ata_dma_mask & kind;
}

// Sends the chosen mode to the drive, re-reads its identify data and then decides if a refusal
// matters. The mode fields must be set and the host programmed beforehand.
int ata_dev_apply_mode(struct ata_dev *dev)
{
	struct ata_port *ap = dev->link->ap;
	const char *suffix = "";
	unsigned int err_mask = 0;
	bool ign_dev_err = false;
	bool skip = false;
	int rc;

	if (dev->xfer_shift == ATA_XSHIFT_PIO)
		dev->flags |= ATA_DEVF_PIO;
	else
		dev->flags &= ~ATA_DEVF_PIO;

	if ((dev->horkage & ATA_DEVQUIRK_NOSETXFER) && (ap->flags & ATA_PCAP_SATA) && ata_id_is_sata(dev->id)) {
		skip = true;
		suffix = " (SET_XFERMODE skipped)";
	} else {
		if (dev->horkage & ATA_DEVQUIRK_NOSETXFER)
			ata_dev_printk(dev, KERN_WARNING,
				       "NOSETXFER but PATA detected - can't skip SETXFER, might malfunction\n");
		struct ata_taskfile tf;

		ata_taskfile_init(dev, &tf);
		tf.command = ATA_CMD_SET_FEATURES;
		tf.feature = ATA_SETFEAT_XFER;
		tf.flags |= ATA_TFF_ISADDR | ATA_TFF_DEVICE | ATA_TFF_POLLING;
		tf.protocol = ATA_PROTO_NODATA;
		// A drive without IORDY gets the default PIO mode with IORDY off.
		if (ata_pio_need_iordy(dev))
			tf.count = dev->xfer_mode;
		else if (ata_id_has_iordy(dev->id))
			tf.count = 0x01;
		else
			skip = true;
		if (!skip)
			err_mask = ata_internal_cmd(dev, &tf, nullptr, ATA_DMA_NONE, nullptr, 0, 0);
	}

	// A device error is held back, because judging it needs the identify data re-read below; other
	// errors end the attempt at once.
	if (err_mask & ~ATA_EMASK_DEV)
		goto fail;

	rc = ata_dev_recheck(dev, ATA_CLASS_UNKNOWN, 0);
	if (rc)
		return rc;

	if (dev->xfer_shift == ATA_XSHIFT_PIO) {
		// Old CompactFlash and some pre-ATA drives refuse the command yet run PIO0-2.
		if (ata_id_is_cfa(dev->id))
			ign_dev_err = true;
		if (ata_id_major_version(dev->id) == 0 && dev->pio_mode <= ATA_XFER_PIO_2)
			ign_dev_err = true;
		if (!ata_id_has_iordy(dev->id) && dev->pio_mode <= ATA_XFER_PIO_2)
			ign_dev_err = true;
	}
	if (dev->xfer_mode == ATA_XFER_MW_DMA_0 && (dev->id[ATA_ID_MWDMA_MODES] & (1 << 8)))
		ign_dev_err = true;
	if (dev->xfer_mode == ata_xfer_mask2mode(ata_id_xfermask(dev->id)))
		ign_dev_err = true;

	if (err_mask & ATA_EMASK_DEV) {
		if (!ign_dev_err)
			goto fail;
		suffix = " (device error ignored)";
	}

	ata_dev_printk(dev, KERN_INFO, "configured for %s%s\n",
		       ata_mode_string(ata_xfer_mode2mask(dev->xfer_mode)), suffix);
	return 0;

fail:
	ata_dev_printk(dev, KERN_ERR, "failed to set xfermode (err_mask=0x%x)\n", err_mask);
	return -EIO;
}

// Works in separate passes over the link. Modes are chosen for all devices first, since a host
// hook may look at the other device of a pair; PIO precedes DMA, since DMA timings build on
// pio_mode; the drives are told last. A link without enabled devices returns 0.
int ata_do_set_mode(struct ata_link *link, struct ata_dev **r_failed_dev)
{
	struct ata_port *ap = link->ap;
	struct ata_dev *dev = nullptr;
	bool used_dma = false;
	bool found = false;
	int rc = 0;

	while ((dev = ata_dev_next(dev, link, ATA_DEVWALK_ENABLED))) {
		unsigned int pio_mask, dma_mask;

		found = true;
		ata_dev_xfermask(dev);
		ata_force_xfermask(dev);

		pio_mask = ata_pack_xfermask(dev->pio_mask, 0, 0);
		dma_mask = ata_pack_xfermask(0, dev->mwdma_mask, dev->udma_mask);
		dev->pio_mode = ata_xfer_mask2mode(pio_mask);
		dev->dma_mode = ata_dev_dma_allowed_kind(dev) ? ata_xfer_mask2mode(dma_mask) : 0xFF;
		if (dev->dma_mode != 0xFF)
			used_dma = true;
	}
	if (!found)
		return 0;

	while ((dev = ata_dev_next(dev, link, ATA_DEVWALK_ENABLED))) {
		if (dev->pio_mode == 0xFF) {
			ata_dev_printk(dev, KERN_WARNING, "no PIO support\n");
			rc = -EINVAL;
			goto out;
		}
		dev->xfer_mode = dev->pio_mode;
		dev->xfer_shift = ATA_XSHIFT_PIO;
		if (ap->ops->pio_mode_set)
			ap->ops->pio_mode_set(ap, dev);
	}

	while ((dev = ata_dev_next(dev, link, ATA_DEVWALK_ENABLED))) {
		if (dev->dma_mode == 0xFF)
			continue;
		dev->xfer_mode = dev->dma_mode;
		dev->xfer_shift = ata_xfer_mode2shift(dev->dma_mode);
		if (ap->ops->dma_mode_set)
			ap->ops->dma_mode_set(ap, dev);
	}

	while ((dev = ata_dev_next(dev, link, ATA_DEVWALK_ENABLED))) {
		rc = ata_dev_apply_mode(dev);
		if (rc)
			goto out;
	}

	// Reached only after each device was set, so a failed run does not claim DMA on a simplex
	// host.
	if (used_dma && ap->host && (ap->host->flags & ATA_HOSTF_SIMPLEX))
		ap->host->simplex_owner = ap;
out:
	// The failing loops leave by goto, so dev still points at the device concerned. On success
	// r_failed_dev is not written.
	if (rc)
		*r_failed_dev = dev;
	return rc;
}

}
