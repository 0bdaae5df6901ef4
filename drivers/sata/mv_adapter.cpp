// The Marvell SATA adapter: chip identification, the one-time adapter
// initialisation and the adapter-wide operations (interrupt masking,
// coalescing, PHY parameters, PHY shutdown and power-up).
//
// Every operation runs under the host layer's adapter lock with interrupts
// off; waits are busy waits through mv_os_delay_us.
#include "mv_core.h"
#include <asm/iomap.h>

namespace {

// Revision flags a table row can give.
enum rev_flag : u8 { NONE, EARLY, LATE, B0, C0 };

// One row ties a PCI device id to its geometry and to the two revision rules that pick the
// stepping flag. In each row channels equals hcs times ports_per_hc, and gen0_reset_ports relies
// on that when it numbers channels.
struct chip_id {
	u16 device;
	u8 channels, hcs, ports_per_hc, generation, bus;
	// exact_rev gives exact_flag; min_rev and above give min_flag.
	s16 exact_rev;
	// An exact_rev of -1 switches the exact rule off, leaving only min_rev to decide.
	rev_flag exact_flag;
	s16 min_rev;
	rev_flag min_flag;
};

// Revisions that fit neither rule are refused: a 6081 is accepted at revision 7 (B0) and from 9 up
// (C0), but not at 8. The 5182 row starts at 0, so each of its revisions counts as C0.
constinit const chip_id chip_ids[] = {
	{ MV_DEV_5040, 4, 1, 4, MV_GEN0, MV_BUS_PCI, 0, EARLY, 3, LATE },
	{ MV_DEV_5041, 4, 1, 4, MV_GEN0, MV_BUS_PCI, 0, EARLY, 3, LATE },
	{ MV_DEV_5080, 8, 2, 4, MV_GEN0, MV_BUS_PCI, 1, EARLY, 3, LATE },
	{ MV_DEV_5081, 8, 2, 4, MV_GEN0, MV_BUS_PCI, 0, EARLY, 3, LATE },
	{ MV_DEV_6041, 4, 1, 4, MV_GEN1, MV_BUS_PCI, 7, B0, 9, C0 },
	{ MV_DEV_6081, 8, 2, 4, MV_GEN1, MV_BUS_PCI, 7, B0, 9, C0 },
	{ MV_DEV_6042, 4, 1, 4, MV_GEN2, MV_BUS_PCI, -1, NONE, 2, C0 },
	{ MV_DEV_7042, 4, 1, 4, MV_GEN2, MV_BUS_PCIE, -1, NONE, 2, C0 },
	{ MV_DEV_5182, 2, 1, 2, MV_GEN2, MV_BUS_INTEGRATED, -1, NONE, 0, C0 },
};

inline u32 rd(mv_sata_adapter *a, u32 off)
{
	return ioread32((u8 __iomem *)a->regs + off);
}

inline void wr(mv_sata_adapter *a, u32 off, u32 v)
{
	iowrite32(v, (u8 __iomem *)a->regs + off);
}

// A write that must reach the chip before what follows (a delay, a poll).
inline void wr_flush(mv_sata_adapter *a, u32 off, u32 v)
{
	// Bus writes can be posted, that is, held in a bridge on the way. Reading the same register
	// back forces the write out first.
	wr(a, off, v);
	(void)rd(a, off);
}

inline u32 port_reg(u32 channel, u32 r) { return mv_channel_base(channel) + r; }

inline u32 g0_port_reg(u32 channel, u32 r) { return mv_g0_port_base(channel) + r; }

inline void delay_us(mv_sata_adapter *a, u32 us) { mv_os_delay_us(a, us); }

inline bool pci_or_pcie(const mv_sata_adapter *a) { return a->bus_type != MV_BUS_INTEGRATED; }

// Checks against the detected channel count, not the array size: on a 5182, which has two
// channels, channel 2 is refused although the arrays have room for it.
inline bool channel_ok(const mv_sata_adapter *a, u32 channel)
{
	return a && channel < a->channel_count;
}

// The cached mask reaches the chip unless interrupts are held masked.
void write_cached_mask(mv_sata_adapter *a)
{
	// While irq_masked is set, a change stays in main_mask and reaches the chip when
	// mv_adapter_unmask_interrupts writes it.
	if (!a->irq_masked)
		wr_flush(a, a->main_mask_reg, a->main_mask);
}

// Finds the row for the device id and turns the revision into one of four exclusive flags. The
// geometry and flag fields are written only once a flag is found, so a false return leaves them as
// the caller set them.
bool identify(mv_sata_adapter *a)
{
	for (const chip_id &c : chip_ids) {
		if (c.device != a->pci_device_id)
			continue;
		rev_flag f = NONE;
		if (c.exact_rev >= 0 && a->pci_revision == c.exact_rev)
			f = c.exact_flag;
		else if (a->pci_revision >= c.min_rev)
			f = c.min_flag;
		if (f == NONE)
			return false;
		a->channel_count = c.channels;
		a->hc_count = c.hcs;
		a->ports_per_hc = c.ports_per_hc;
		a->generation = c.generation;
		a->bus_type = c.bus;
		a->gen1_early = f == EARLY;
		a->gen1_late = f == LATE;
		a->gen2_b0 = f == B0;
		a->gen2_c0 = f == C0;
		// The integrated chip has its main interrupt registers at other offsets. This must be
		// settled before the first write through main_mask_reg.
		if (c.device == MV_DEV_5182) {
			a->main_mask_reg = MV_MAIN_MASK_REG_SOC;
			a->main_cause_reg = MV_MAIN_CAUSE_REG_SOC;
		}
		return true;
	}
	return false;
}

// Fills the cached amplitude and pre-emphasis that mv_channel_apply_phy_settings later writes
// back. mv_adapter_init calls it before resetting the chip, so the values are those found at
// start.
void read_phy_params(mv_sata_adapter *a, u32 c)
{
	if (a->generation == MV_GEN0) {
		u32 v = rd(a, g0_port_reg(c, MV_G0_PHY_MODE));
		// Amplitude sits in bits 5-7 and pre-emphasis in bits 11-12: a register value of 0x0840
		// gives amplitude 2 and pre-emphasis 1.
		a->phy_amplitude[c] = (v >> 5) & 7;
		a->phy_preemphasis[c] = (v >> 11) & 3;
		return;
	}
	if (pci_or_pcie(a) && (rd(a, MV_RESET_CONFIG) & MV_RESET_CONFIG_PHY_FROM_CHIP)) {
		wr_flush(a, port_reg(c, MV_EDMA_CMD), MV_EDMA_CMD_DISABLE);
		u32 v = rd(a, port_reg(c, MV_PHY_MODE2));
		a->phy_amplitude[c] = (v >> 8) & 7;
		a->phy_preemphasis[c] = (v >> 5) & 7;
		return;
	}
	// Defaults for the integrated chip, and for bus chips whose reset configuration does not say
	// to take the values from the PHY register.
	a->phy_amplitude[c] = 7;
	a->phy_preemphasis[c] = 1;
}

void gen0_reset_ports(mv_sata_adapter *a)
{
	for (u32 h = 0; h < a->hc_count; h++) {
		for (u32 p = 0; p < a->ports_per_hc; p++) {
			// Channels are numbered across controllers: controller 1, port 2 with four ports each
			// is channel 6.
			u32 c = h * a->ports_per_hc + p;
			wr_flush(a, port_reg(c, MV_EDMA_CMD), MV_EDMA_CMD_DISABLE);
			mv_channel_reset(a, c);
			wr(a, port_reg(c, MV_EDMA_CMD), 0);
			wr(a, port_reg(c, MV_EDMA_CFG), MV_EDMA_CFG_G0_INIT);
			// Clears the nine consecutive 32-bit registers from 0x004 to 0x024.
			for (u32 r = 0x004; r <= 0x024; r += 4)
				wr(a, port_reg(c, r), 0);
			wr(a, port_reg(c, MV_EDMA_TEST_CTRL), 0);
			wr(a, port_reg(c, MV_EDMA_IORDY_TIMEOUT), MV_EDMA_IORDY_VALUE);
		}
		u32 hc = mv_hc_base(h);
		wr(a, hc + MV_HC_COAL_COUNT, 0);
		wr(a, hc + MV_HC_COAL_TIME, 0);
		wr(a, hc + MV_HC_IRQ_CAUSE, 0);
		wr(a, hc + MV_HC_PHY_POWER, 0);
		wr(a, hc + MV_HC_CONFIG, (rd(a, hc + MV_HC_CONFIG) & MV_HC_CONFIG_KEEP) | MV_HC_CONFIG_SET);
	}
}

// Stop the PCI master, wait for it to drain (at most about 1 ms, then go
// on regardless), pulse the global reset.
void global_reset(mv_sata_adapter *a)
{
	wr_flush(a, MV_PCI_MAIN_CMD_STS, MV_PCI_STOP_MASTER);
	for (int i = 0; i < 1000; i++) {
		if (rd(a, MV_PCI_MAIN_CMD_STS) & MV_PCI_MASTER_EMPTY)
			break;
		delay_us(a, 1);
	}
	// The status is read again so that the stop-master bit stays set during the reset pulse. The
	// last write then drops both bits together.
	wr_flush(a, MV_PCI_MAIN_CMD_STS, rd(a, MV_PCI_MAIN_CMD_STS) | MV_PCI_GLOBAL_RESET);
	delay_us(a, 5);
	wr_flush(a, MV_PCI_MAIN_CMD_STS, rd(a, MV_PCI_MAIN_CMD_STS) & ~(MV_PCI_STOP_MASTER | MV_PCI_GLOBAL_RESET));
	delay_us(a, 5);
}

void bus_setup(mv_sata_adapter *a)
{
	wr(a, MV_BUS_SETTING, MV_BUS_SETTING_VALUE);
	if (a->generation != MV_GEN0)
		wr(a, MV_GPIO_PORT_CTRL, (rd(a, MV_GPIO_PORT_CTRL) & 3) | 0x60);
	if (a->bus_type == MV_BUS_PCIE) {
		// The PCIe chip needs only its interrupt registers quieted here. The registers written
		// below are for the conventional bus.
		wr(a, a->main_mask_reg, 0);
		wr(a, MV_PCIE_IRQ_CAUSE, 0);
		wr(a, MV_PCIE_IRQ_MASK, 0);
		return;
	}
	// Bit 0 set here is cleared again at the end of the GEN0 branch of gpio_setup, so the two
	// functions must run in this order.
	if (a->generation == MV_GEN0)
		wr(a, MV_PCI_EXP_ROM_CTRL, rd(a, MV_PCI_EXP_ROM_CTRL) | 1);
	wr(a, MV_PCI_MODE, rd(a, MV_PCI_MODE) & MV_PCI_MODE_CLEAR);
	wr(a, MV_PCI_DISC_TIMER, 0);
	wr(a, MV_PCI_MSI_TRIGGER, 0);
	wr(a, MV_CROSSBAR_TIMEOUT, MV_CROSSBAR_TIMEOUT_VALUE);
	wr(a, a->main_mask_reg, 0);
	wr(a, MV_PCI_SERR_MASK, 0);
	wr(a, MV_PCI_IRQ_CAUSE, 0);
	wr(a, MV_PCI_IRQ_MASK, 0);
	wr(a, MV_PCI_ERR_ADDR_LOW, 0);
	wr(a, MV_PCI_ERR_ADDR_HIGH, 0);
	wr(a, MV_PCI_ERR_ATTR, 0);
	wr(a, MV_PCI_ERR_COMMAND, 0);
}

void gpio_setup(mv_sata_adapter *a)
{
	if (a->generation == MV_GEN0) {
		wr(a, MV_GPIO_PORT_CTRL, MV_GPIO_VALUE);
		if (a->gen1_late) {
			u32 v = rd(a, MV_GPIO_PORT_CTRL);
			for (u32 c = 0; c < a->channel_count; c++)
				if (!mv_channel_is_device_connected(a, c))
					v |= 1u << (8 + c);
			wr(a, MV_GPIO_PORT_CTRL, v);
		}
		wr(a, MV_PCI_EXP_ROM_CTRL, rd(a, MV_PCI_EXP_ROM_CTRL) & ~1u);
		return;
	}
	if (pci_or_pcie(a))
		wr(a, MV_GPIO_PORT_CTRL, MV_GPIO_VALUE);
}

// Writes the command word and the error masks prepared in the adapter record. It has to follow
// bus_setup, which zeroes the same mask registers.
void pci_settings(mv_sata_adapter *a)
{
	if (a->bus_type == MV_BUS_PCIE) {
		wr(a, MV_PCIE_IRQ_MASK, MV_PCIE_IRQ_MASK_VALUE);
		return;
	}
	if (a->bus_type != MV_BUS_PCI)
		return;
	u32 cmd = a->pci_command;
	if (rd(a, MV_PCI_MODE) & MV_PCI_MODE_PCIX) {
		// In PCI-X mode bits 5-9 and 31 are dropped for each stepping, and bit 4 for all but C0.
		// In plain PCI mode only the GEN0 chips lose bits, 4 and 5.
		cmd &= ~0x800003E0u;
		if (a->gen1_early || a->gen1_late || a->gen2_b0)
			cmd &= ~0x10u;
	} else if (a->gen1_early || a->gen1_late) {
		cmd &= ~0x30u;
	}
	// The cached word is updated too, so it matches what the chip was given.
	a->pci_command = cmd;
	wr(a, MV_PCI_COMMAND, cmd);
	wr(a, MV_PCI_SERR_MASK, a->pci_serr_mask);
	wr(a, MV_PCI_IRQ_MASK, a->pci_irq_mask);
}

} // namespace

extern "C" {

// The caller must already have set regs, the event callback, the PCI id, revision and command, the
// error masks and the coalescing values. Returns 1 on success and 0 on failure, not an errno.
int mv_adapter_init(mv_sata_adapter *a)
{
	if (!a || !a->event)
		return 0;
	a->channel_count = MV_MAX_CHANNELS;
	a->hc_count = MV_MAX_HCS;
	a->ports_per_hc = 4;
	a->main_mask_reg = MV_MAIN_MASK;
	a->main_cause_reg = MV_MAIN_CAUSE;
	a->bus_type = MV_BUS_PCI;
	a->gen1_early = a->gen1_late = a->gen2_b0 = a->gen2_c0 = 0;
	if (!identify(a))
		return 0;

	// Set before anything else touches interrupts, so that changes to main_mask during setup are
	// only cached.
	a->irq_masked = 1;
	a->main_mask = 0;
	wr(a, a->main_mask_reg, 0);

	for (u32 c = 0; c < a->channel_count; c++) {
		a->link_configured[c] = 0;
		a->speed_limited[c] = 0;
		a->second_rate_allowed[c] = 2;
		a->power_state[c] = 1;
		read_phy_params(a, c);
	}

	if (a->generation == MV_GEN0)
		gen0_reset_ports(a);
	else if (pci_or_pcie(a))
		global_reset(a);
	if (pci_or_pcie(a))
		bus_setup(a);
	gpio_setup(a);
	pci_settings(a);

	// Must come after the resets: gen0_reset_ports zeroes these coalescing registers.
	for (u32 h = 0; h < a->hc_count; h++) {
		wr(a, mv_hc_base(h) + MV_HC_COAL_COUNT, a->coal_count[h]);
		wr(a, mv_hc_base(h) + MV_HC_COAL_TIME, a->coal_time[h]);
	}
	a->main_mask = a->bus_type == MV_BUS_INTEGRATED ? MV_MAIN_MASK_DEFAULT_SOC : MV_MAIN_MASK_DEFAULT_PCI;
	a->irq_scheme = 0;
	for (u32 c = 0; c < a->channel_count; c++)
		mv_channel_clear_errors(a, c);
	// The chip's mask stays 0 until the channel manager's first pass.
	return 1;
}

int mv_adapter_mask_interrupts_raw(mv_sata_adapter *a)
{
	a->irq_masked = 1;
	wr(a, a->main_mask_reg, 0);
	return 1;
}

int mv_adapter_mask_interrupts(mv_sata_adapter *a)
{
	if (!a)
		return 0;
	return mv_adapter_mask_interrupts_raw(a);
}

int mv_adapter_unmask_interrupts(mv_sata_adapter *a)
{
	if (!a)
		return 0;
	a->irq_masked = 0;
	// Also delivers the mask changes that were made while interrupts were held masked.
	wr(a, a->main_mask_reg, a->main_mask);
	return 1;
}

int mv_adapter_set_interrupt_scheme(mv_sata_adapter *a, u32 scheme)
{
	if (!a || scheme > 2)
		return 0;
	a->irq_scheme = scheme;
	return 1;
}

int mv_adapter_check_pending_interrupt(mv_sata_adapter *a)
{
	// Tests the cause against the cached mask, so a source disabled in main_mask is not reported
	// even if its cause bit is set.
	if (!a || !(rd(a, a->main_cause_reg) & a->main_mask))
		return 0;
	// Silences the chip but leaves irq_masked and main_mask alone, so the next write of the cached
	// mask opens the enabled sources again.
	wr(a, a->main_mask_reg, 0);
	return 1;
}

u32 mv_adapter_read_register(mv_sata_adapter *a, u32 offset)
{
	return a ? rd(a, offset) : 0;
}

void mv_adapter_write_register(mv_sata_adapter *a, u32 offset, u32 value)
{
	if (a)
		wr(a, offset, value);
}

// Sets the interrupt coalescing of one controller, or of all of them when hc is 255. The values
// are also cached, because mv_adapter_init programs the controllers from the cache.
int mv_adapter_set_int_coalescing(mv_sata_adapter *a, u32 hc, u32 count, u32 time)
{
	if (!a)
		return 0;
	// The controller number comes from user space (the control file): one
	// the chip does not have is refused, not written.
	if (hc != 255 && hc >= a->hc_count)
		return 0;
	if (hc != 255) {
		wr(a, mv_hc_base(hc) + MV_HC_COAL_COUNT, count);
		wr(a, mv_hc_base(hc) + MV_HC_COAL_TIME, time);
		a->coal_count[hc] = count;
		a->coal_time[hc] = time;
		// The constant clears bits 8, 17 and 21 before the sources for this mode are set. GEN0
		// chips keep their mask unchanged.
		if (a->generation != MV_GEN0)
			a->main_mask = (a->main_mask & 0xFFDDFEFF) | MV_MAIN_COAL_HC0 | MV_MAIN_COAL_HC1;
	} else if (a->generation != MV_GEN0 && pci_or_pcie(a)) {
		wr(a, MV_ALL_PORTS_COAL_COUNT, count);
		wr(a, MV_ALL_PORTS_COAL_TIME, time);
		// Fills the whole cache, even on a chip with one controller, since the all-ports registers
		// were written once for all.
		for (u32 h = 0; h < MV_MAX_HCS; h++) {
			a->coal_count[h] = count;
			a->coal_time[h] = time;
		}
		a->main_mask = (a->main_mask & 0xFFDDFEFF) | MV_MAIN_ALL_PORTS_COAL;
	} else {
		for (u32 h = 0; h < a->hc_count; h++) {
			wr(a, mv_hc_base(h) + MV_HC_COAL_COUNT, count);
			wr(a, mv_hc_base(h) + MV_HC_COAL_TIME, time);
			a->coal_count[h] = count;
			a->coal_time[h] = time;
		}
	}
	write_cached_mask(a);
	return 1;
}

int mv_channel_set_phy_params(mv_sata_adapter *a, u32 channel, u8 amplitude, u8 preemphasis)
{
	if (!channel_ok(a, channel) || amplitude > 7)
		return 0;
	// The ranges matter because the values are shifted in unmasked: on GEN0 a pre-emphasis of 4
	// would land in bit 13, outside its field.
	if (preemphasis > (a->generation == MV_GEN0 ? 3 : 7))
		return 0;
	a->phy_amplitude[channel] = amplitude;
	a->phy_preemphasis[channel] = preemphasis;
	if (a->generation == MV_GEN0) {
		u32 r = g0_port_reg(channel, MV_G0_PHY_MODE);
		wr(a, r, (rd(a, r) & ~0x18E0u) | (u32)amplitude << 5 | (u32)preemphasis << 11);
	} else {
		u32 r = port_reg(channel, MV_PHY_MODE2);
		// Amplitude goes to bits 8-10 and pre-emphasis to bits 5-7, and bit 16 is cleared as well:
		// 5 and 2 give 0x540.
		wr(a, r, (rd(a, r) & ~0x107E0u) | (u32)amplitude << 8 | (u32)preemphasis << 5);
	}
	return 1;
}

// Writes the cached PHY values to the chip together with the fixed adjustments for its generation
// and stepping. It changes no cached value.
int mv_channel_apply_phy_settings(mv_sata_adapter *a, u32 channel)
{
	if (!channel_ok(a, channel))
		return 0;
	u32 amp = a->phy_amplitude[channel], pre = a->phy_preemphasis[channel];
	if (a->generation == MV_GEN0) {
		if (a->gen1_early) {
			u32 r = g0_port_reg(channel, MV_G0_PHY_CONTROL);
			wr(a, r, rd(a, r) | MV_G0_PHY_CONTROL_EARLY);
			r = g0_port_reg(channel, MV_G0_LTMODE);
			wr(a, r, (rd(a, r) & ~3u) | 1);
		}
		u32 r = g0_port_reg(channel, MV_G0_PHY_MODE);
		wr(a, r, (rd(a, r) & ~0x18E0u) | amp << 5 | pre << 11);
		return 1;
	}
	bool late = a->gen2_b0 || a->gen2_c0;
	u32 m2 = port_reg(channel, MV_PHY_MODE2);
	u32 m3 = port_reg(channel, MV_PHY_MODE3);
	u32 m4 = port_reg(channel, MV_PHY_MODE4);
	if (late) {
		// Bit 31 is raised for 200 us, then dropped together with bit 16, before the other PHY
		// registers are set.
		wr(a, m2, rd(a, m2) | 0x80000000u);
		delay_us(a, 200);
		wr(a, m2, rd(a, m2) & ~0x80010000u);
		delay_us(a, 200);
	}
	u32 v = (rd(a, m3) & 0x806FFFFFu) | 0x2A800000u;
	if (a->pci_device_id == MV_DEV_5182)
		v &= ~0x1Cu;
	wr(a, m3, v);
	if (late) {
		u32 saved = 0;
		// On B0 the mode 3 value is read before mode 4 is written and put back afterwards, so the
		// mode 4 write cannot leave it altered.
		if (a->gen2_b0)
			saved = rd(a, m3);
		v = rd(a, m4);
		v = a->generation == MV_GEN1 ? (v | 1) & ~2u : (v & 0xA21C0001u) | 5;
		wr(a, m4, v);
		if (a->gen2_b0)
			wr(a, m3, saved);
	}
	v = rd(a, m2);
	if (a->generation == MV_GEN1)
		v = (v & ~0x107E0u) | amp << 8 | pre << 5;
	else
		v = (v & 0x3CF00800u) | amp << 8 | pre << 5 | 0x900F;
	wr(a, m2, v);
	return 1;
}

int mv_channel_clear_errors(mv_sata_adapter *a, u32 channel)
{
	if (!channel_ok(a, channel))
		return 0;
	// SError bits are cleared by writing ones, whereas the cause registers below are cleared by
	// writing zero.
	if (a->generation != MV_GEN0)
		wr(a, port_reg(channel, MV_SERROR), 0xFFFFFFFF);
	if (a->generation == MV_GEN2)
		wr(a, port_reg(channel, MV_FIS_IRQ_CAUSE), 0);
	wr(a, port_reg(channel, MV_EDMA_ERR_CAUSE), 0);
	// Besides clearing, this sets which EDMA errors are reported, so the call also arms the
	// channel's error sources.
	wr(a, port_reg(channel, MV_EDMA_ERR_MASK),
		a->generation == MV_GEN0 ? MV_EDMA_ERR_MASK_G0 : MV_EDMA_ERR_MASK_G12);
	return 1;
}

int mv_channel_phy_shutdown(mv_sata_adapter *a, u32 channel)
{
	if (!channel_ok(a, channel))
		return 0;
	if (a->generation != MV_GEN0) {
		u32 r = port_reg(channel, MV_SATA_IF_CFG);
		wr(a, r, (rd(a, r) & 0xFFF) | 0x9B1200);
		return 1;
	}
	// Each GEN0 controller serves four ports: channel 6 is port 2 of controller 1.
	u32 r = mv_hc_base(channel >> 2) + MV_HC_PHY_POWER;
	wr_flush(a, r, rd(a, r) | 1u << (MV_HC_PHY_POWER_SHIFT + (channel & 3)));
	return 1;
}

int mv_channel_phy_powerup(mv_sata_adapter *a, u32 channel)
{
	if (!channel_ok(a, channel))
		return 0;
	if (a->generation != MV_GEN0) {
		u32 r = port_reg(channel, MV_SATA_IF_CFG);
		// The low 12 bits are kept, and they include the 0x200 that shutdown sets, so the
		// power-down bit has to be cleared explicitly.
		wr(a, r, ((rd(a, r) & 0xFFF) | 0x9B1000) & ~MV_SATA_IF_CFG_PHY_DOWN);
		mv_channel_reset(a, channel);
		return 1;
	}
	mv_channel_apply_phy_settings(a, channel);
	u32 r = mv_hc_base(channel >> 2) + MV_HC_PHY_POWER;
	wr_flush(a, r, rd(a, r) & ~(1u << (MV_HC_PHY_POWER_SHIFT + (channel & 3))));
	r = g0_port_reg(channel, MV_G0_SCONTROL);
	// Writes 1 to the SControl DET field, which asks the interface to start link initialisation.
	wr(a, r, (rd(a, r) & ~0xFu) | 1);
	mv_channel_apply_phy_settings(a, channel);
	return 1;
}

int mv_adapter_mask_channel_done(mv_sata_adapter *a, u32 channel)
{
	if (!channel_ok(a, channel))
		return 0;
	a->main_mask &= ~mv_main_done_bit(channel);
	write_cached_mask(a);
	return 1;
}

}
