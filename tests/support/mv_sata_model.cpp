// The Marvell SATA adapter model's base: the register file and the rules
// every chip shares (mv_sata_model.h).
#include "mv_sata_model.h"
#include <orvane/slab.h>
#include <orvane/vmalloc.h>
// memset: the C library's own serves (the test prelude has it).

namespace {

// Register offsets the base rules know; the model does not include the
// driver's header so that a wrong constant there cannot hide in both.
constexpr u32 PCI_MODE = 0x0D00;
constexpr u32 PCI_MAIN_CMD_STS = 0x0D30;
constexpr u32 PCIE_CAUSE = 0x1900;
constexpr u32 PCIE_MASK = 0x1910;
constexpr u32 PCI_CAUSE = 0x1D58;
constexpr u32 PCI_MASK = 0x1D5C;
constexpr u32 GPIO = 0x104F0;
constexpr u32 ALL_COAL_CAUSE = 0x18008;
constexpr u32 RESET_CONFIG = 0x180D8;
constexpr u32 HC_CAUSE = 0x14;
constexpr u32 HC_CONFIG = 0x20;
constexpr u32 P_EDMA_CFG = 0x000;
constexpr u32 P_ERR_CAUSE = 0x008;
constexpr u32 P_ERR_MASK = 0x00C;
constexpr u32 P_EDMA_CMD = 0x028;
constexpr u32 P_SSTATUS = 0x300;
constexpr u32 P_SERROR = 0x304;
constexpr u32 P_SCONTROL = 0x308;
constexpr u32 P_PHY_MODE3 = 0x310;
constexpr u32 P_PHY_MODE4 = 0x314;
constexpr u32 P_PHY_MODE2 = 0x330;
constexpr u32 P_FIS_CAUSE = 0x364;
constexpr u32 G0_PHY_MODE = 0x74;

struct chip {
	u16 device;
	u8 generation, bus, channels, hcs, ports_per_hc;
};

// In each row channels equals hcs times ports_per_hc, for example 8 = 2 * 4.
constinit const chip chips[] = {
	{ 0x5040, 0, 2, 4, 1, 4 }, { 0x5041, 0, 2, 4, 1, 4 }, { 0x5080, 0, 2, 8, 2, 4 },
	{ 0x5081, 0, 2, 8, 2, 4 }, { 0x6041, 1, 2, 4, 1, 4 }, { 0x6081, 1, 2, 8, 2, 4 },
	{ 0x6042, 2, 2, 4, 1, 4 }, { 0x7042, 2, 1, 4, 1, 4 }, { 0x5182, 2, 0, 2, 1, 2 },
};

// A null entry is a free slot: create fills the first one, destroy nulls it again, and the walks
// skip it.
constinit mv_sata_model *models[MV_SATA_MODEL_MAX];

// Takes a byte offset, wraps it to the window (whose size must stay a power of two) and drops the
// low two bits: 0x180D9 selects the word at 0x180D8, index 0x6036.
u32 &reg(mv_sata_model *m, u32 off) { return m->regs[(off & (MV_SATA_MODEL_WINDOW - 1)) >> 2]; }
u32 reg(const mv_sata_model *m, u32 off) { return m->regs[(off & (MV_SATA_MODEL_WINDOW - 1)) >> 2]; }

void log_access(mv_sata_model *m, int write, u32 off, unsigned width, u32 value)
{
	if (m->log_off)
		return;
	m->log_total++;
	// A full log keeps its oldest entries and the rest are merely counted, so log_total above
	// log_count means the log queries miss some accesses.
	if (m->log_count == MV_SATA_MODEL_LOG)
		return;
	m->log[m->log_count++] = { off, value, (u8)write, (u8)width };
}

// Registers of the HC and port blocks (and the SoC's main registers
// there) come back with a global reset; the PCI unit below 0x10000 does
// not.
void reset_chip_registers(mv_sata_model *m)
{
	// regs points to words, so the byte offset becomes index 0x4000, while the length stays in
	// bytes.
	memset(m->regs + (0x10000 >> 2), 0, MV_SATA_MODEL_WINDOW - 0x10000);
	reg(m, GPIO) = m->gpio;
	reg(m, RESET_CONFIG) = m->reset_config;
	for (u32 c = 0; c < m->channels; c++) {
		u32 p = mv_sata_model_port_base(c);
		reg(m, p + P_EDMA_CFG) = m->edma_cfg;
		if (m->generation == 0) {
			// Channel 5 of a two-HC chip is port 1 of HC 1: 0x30000 + 0x200 + 0x74 = 0x30274.
			reg(m, mv_sata_model_hc_base(c >> 2) + 0x100 * ((c & 3) + 1) + G0_PHY_MODE) = m->phy_mode_g0;
		} else {
			reg(m, p + P_PHY_MODE2) = m->phy_mode2;
			reg(m, p + P_PHY_MODE3) = m->phy_mode3;
			reg(m, p + P_PHY_MODE4) = m->phy_mode4;
		}
	}
	for (u32 h = 0; h < m->hcs; h++)
		if (m->generation == 0)
			reg(m, mv_sata_model_hc_base(h) + HC_CONFIG) = m->hc_config;
	// The hooks run last, so what they store here is not overwritten by the power-on values.
	for (auto &h : m->hooks)
		if (h.reset)
			h.reset(m);
}

// Tells whether a 32-bit write to this exact offset clears the bits written as 0. The FIS cause
// counts for generation 2 alone; elsewhere it is plain storage.
bool is_w0c(const mv_sata_model *m, u32 off)
{
	if (off == PCI_CAUSE || off == PCIE_CAUSE || off == ALL_COAL_CAUSE)
		return true;
	for (u32 h = 0; h < m->hcs; h++)
		if (off == mv_sata_model_hc_base(h) + HC_CAUSE)
			return true;
	u32 r;
	if (mv_sata_model_channel_of(m, off, &r) >= 0)
		return r == P_ERR_CAUSE || (r == P_FIS_CAUSE && m->generation == 2);
	return false;
}

// SError needs its own test because it clears with ones and its place depends on the generation:
// channel 1 has it at 0x20204 in generation 0 and at 0x24304 later.
bool is_serror(const mv_sata_model *m, u32 off)
{
	for (u32 c = 0; c < m->channels; c++)
		if (off == mv_sata_model_serror(m, c))
			return true;
	return false;
}

void write_edma_cmd(mv_sata_model *m, u32 c, u32 off, u32 v)
{
	u32 old = reg(m, off);
	// Starts from the old run bit, so writing 0 to a running channel leaves it running. Stop is
	// tested after start: writing 3 ends stopped, unless the channel is stuck.
	u32 run = old & 1;
	if (v & 1)
		run = 1;
	if ((v & 2) && !(m->edma_stuck & (1u << c)))
		run = 0;
	// Counts the change from 0 to 1, so repeated writes that hold bit 2 set are one reset.
	if ((v & 4) && !(old & 4))
		m->channel_resets[c]++;
	reg(m, off) = (v & ~7u) | (v & 4) | run;
}

void base_write(mv_sata_model *m, u32 off, unsigned width, u32 v)
{
	// The main cause is computed at each read, so a write has nothing to store.
	if (off == m->main_cause_reg)
		return;
	if (off == PCI_MAIN_CMD_STS) {
		// Bit 3 is worked out by mv_sata_model_read and is never stored.
		reg(m, off) = v & ~8u;
		if (v & 0x10) {
			m->global_resets++;
			// The reset begins at 0x10000, so this register keeps the value just written, bit 4
			// included.
			reset_chip_registers(m);
		}
		return;
	}
	// A narrow write merges into its word as plain storage, ahead of the clearing rules: one byte
	// at offset 2 of a word has shift 16 and mask 0xFF0000.
	if (width != 4) {
		u32 shift = 8 * (off & 3);
		u32 mask = (width == 1 ? 0xFFu : 0xFFFFu) << shift;
		u32 &r = reg(m, off & ~3u);
		r = (r & ~mask) | ((v << shift) & mask);
		return;
	}
	if (is_w0c(m, off)) {
		// A cause of 0x11 written with 0xFFFFFFFE becomes 0x10.
		reg(m, off) &= v;
		return;
	}
	if (is_serror(m, off)) {
		reg(m, off) &= ~v;
		return;
	}
	u32 r;
	int c = mv_sata_model_channel_of(m, off, &r);
	if (c >= 0 && r == P_EDMA_CMD) {
		write_edma_cmd(m, (u32)c, off, v);
		return;
	}
	reg(m, off) = v;
}

} // namespace

extern "C" {

// One clock for every model; power-on does not set it back.
u64 mv_sata_model_now_us;

u32 mv_sata_model_port_base(u32 channel)
{
	// Port blocks start 0x2000 after their HC's base: channel 5 gives 0x30000 + 0x2000 * 2 =
	// 0x34000.
	return mv_sata_model_hc_base(channel >> 2) + 0x2000 * ((channel & 3) + 1);
}

u32 mv_sata_model_hc_base(u32 hc) { return 0x20000 + 0x10000 * hc; }

u32 mv_sata_model_sstatus(const mv_sata_model *m, u32 channel)
{
	// Generation 0 keeps these registers in 0x100-byte blocks inside the HC block, later
	// generations in the port block.
	if (m->generation == 0)
		return mv_sata_model_hc_base(channel >> 2) + 0x100 * ((channel & 3) + 1) + 0x00;
	return mv_sata_model_port_base(channel) + P_SSTATUS;
}

u32 mv_sata_model_serror(const mv_sata_model *m, u32 channel)
{
	if (m->generation == 0)
		return mv_sata_model_hc_base(channel >> 2) + 0x100 * ((channel & 3) + 1) + 0x04;
	return mv_sata_model_port_base(channel) + P_SERROR;
}

u32 mv_sata_model_scontrol(const mv_sata_model *m, u32 channel)
{
	if (m->generation == 0)
		return mv_sata_model_hc_base(channel >> 2) + 0x100 * ((channel & 3) + 1) + 0x08;
	return mv_sata_model_port_base(channel) + P_SCONTROL;
}

// Stores *r on a match and leaves it untouched on -1, so callers must test the result first.
int mv_sata_model_channel_of(const mv_sata_model *m, u32 offset, u32 *r)
{
	for (u32 c = 0; c < m->channels; c++) {
		u32 b = mv_sata_model_port_base(c);
		if (offset >= b && offset < b + 0x2000) {
			*r = offset - b;
			return (int)c;
		}
	}
	return -1;
}

mv_sata_model *mv_sata_model_create(u16 device_id, u8 revision)
{
	const chip *k = nullptr;
	for (const chip &c : chips)
		if (c.device == device_id)
			k = &c;
	if (!k)
		return nullptr;
	int slot = -1;
	for (int i = 0; i < MV_SATA_MODEL_MAX; i++)
		if (!models[i]) {
			slot = i;
			break;
		}
	if (slot < 0)
		return nullptr;
	// Zeroed memory leaves the hooks, knobs and counters clear, so the first power-on below calls
	// no hook.
	auto *m = (mv_sata_model *)kzalloc(sizeof(mv_sata_model), GFP_KERNEL);
	if (!m)
		return nullptr;
	m->regs = (u32 *)vmalloc(MV_SATA_MODEL_WINDOW);
	m->log = (mv_sata_model_access *)vmalloc(sizeof(mv_sata_model_access) * MV_SATA_MODEL_LOG);
	if (!m->regs || !m->log) {
		vfree(m->regs);
		vfree(m->log);
		kfree(m);
		return nullptr;
	}
	// The window is the register storage itself under a byte pointer; mv_sata_model_find turns an
	// address in it back into an offset.
	m->window = (u8 *)m->regs;
	m->device_id = device_id;
	m->revision = revision;
	m->generation = k->generation;
	m->bus_type = k->bus;
	m->channels = k->channels;
	m->hcs = k->hcs;
	m->ports_per_hc = k->ports_per_hc;
	m->main_cause_reg = device_id == 0x5182 ? 0x20020 : 0x1D60;
	m->main_mask_reg = device_id == 0x5182 ? 0x20024 : 0x1D64;
	// Power-on values with bits set that the driver must keep or clear.
	m->pci_mode = 0x00A50001;
	m->reset_config = 1;
	m->gpio = 0x00000003;
	// Works out to 0x000110A3; phy_mode2 below to 0x40010461.
	m->phy_mode_g0 = 0x00010000 | (5u << 5) | (2u << 11) | 0x3;
	m->phy_mode2 = 0x40010000 | (4u << 8) | (3u << 5) | 0x1;
	m->phy_mode3 = 0x95500000 | 0x1C;
	m->phy_mode4 = 0x5E000002;
	m->hc_config = 0xFFFFFFFF;
	m->edma_cfg = 0x1F;
	models[slot] = m;
	// Copies the defaults above into the registers, so it must follow them.
	mv_sata_model_power_on(m);
	return m;
}

// Accepts null. The slot is emptied before the memory goes, so routing cannot find a freed model.
// The EDMA state is not released here: mv_sata_model_edma_detach does that and needs the model
// alive.
void mv_sata_model_destroy(mv_sata_model *m)
{
	if (!m)
		return;
	for (auto &s : models)
		if (s == m)
			s = nullptr;
	vfree(m->regs);
	vfree(m->log);
	kfree(m);
}

void mv_sata_model_power_on(mv_sata_model *m)
{
	// Clears the whole window, including the PCI unit that a global reset leaves alone.
	memset(m->regs, 0, MV_SATA_MODEL_WINDOW);
	reg(m, PCI_MODE) = m->pci_mode;
	m->global_resets = 0;
	m->master_empty_reads = 0;
	memset(m->channel_resets, 0, sizeof(m->channel_resets));
	reset_chip_registers(m);
	mv_sata_model_clear_log(m);
}

void __iomem *mv_sata_model_base(mv_sata_model *m) { return (void __iomem *)m->window; }

// Writes *offset only on a match; the window's end address is already outside.
mv_sata_model *mv_sata_model_find(const volatile void *addr, u32 *offset)
{
	const u8 *a = (const u8 *)addr;
	for (mv_sata_model *m : models)
		if (m && a >= m->window && a < m->window + MV_SATA_MODEL_WINDOW) {
			*offset = (u32)(a - m->window);
			return m;
		}
	return nullptr;
}

u32 mv_sata_model_main_cause(const mv_sata_model *m)
{
	u32 cause = m->main_cause_extra;
	for (u32 c = 0; c < m->channels; c++) {
		u32 p = mv_sata_model_port_base(c);
		u32 hc = reg(m, mv_sata_model_hc_base(c >> 2) + HC_CAUSE);
		u32 port = c & 3;
		// Channels 4 to 7 move up one bit to leave bit 8 for HC 0's coalescing: channel 5 has its
		// error bit at 11 and its done bit at 12.
		u32 shift = c < 4 ? 2 * c : 2 * c + 1;
		if (reg(m, p + P_ERR_CAUSE) & reg(m, p + P_ERR_MASK))
			cause |= 1u << shift;
		// Response-done is bit 0 to 3 and device-interrupt bit 8 to 11, counted by port within the
		// HC.
		if (hc & ((1u << port) | (1u << (8 + port))))
			cause |= 2u << shift;
	}
	for (u32 h = 0; h < m->hcs; h++)
		if (reg(m, mv_sata_model_hc_base(h) + HC_CAUSE) & 0x10)
			cause |= h ? 1u << 17 : 1u << 8;
	if ((reg(m, PCI_CAUSE) & reg(m, PCI_MASK)) || (reg(m, PCIE_CAUSE) & reg(m, PCIE_MASK)))
		cause |= 1u << 18;
	if (reg(m, ALL_COAL_CAUSE))
		cause |= 1u << 21;
	return cause;
}

// The level is computed afresh, not latched: it falls as soon as the causes are cleared or masked.
int mv_sata_model_irq(const mv_sata_model *m)
{
	return (mv_sata_model_main_cause(m) & reg(m, m->main_mask_reg)) != 0;
}

u32 mv_sata_model_read(mv_sata_model *m, u32 off, unsigned width)
{
	u32 v = 0;
	bool done = false;
	// The first hook that handles the read supplies the value, and later hooks are not asked.
	for (auto &h : m->hooks)
		if (h.read && h.read(m, off, width, &v)) {
			done = true;
			break;
		}
	if (!done) {
		if (off == m->main_cause_reg) {
			v = mv_sata_model_main_cause(m);
		} else if (off == PCI_MAIN_CMD_STS) {
			v = reg(m, off) & ~8u;
			if ((v & 4) && !m->master_never_empty) {
				// With master_empty_after at 2, two reads show bit 3 clear and the third shows it
				// set.
				if (m->master_empty_reads >= m->master_empty_after)
					v |= 8;
				m->master_empty_reads++;
			}
		} else {
			// Brings the addressed byte down to bit 0, ready for the width cut below, which also
			// trims a hook's value.
			v = reg(m, off & ~3u) >> (8 * (off & 3));
		}
	}
	if (width == 1)
		v &= 0xFF;
	else if (width == 2)
		v &= 0xFFFF;
	log_access(m, 0, off, width, v);
	return v;
}

void mv_sata_model_write(mv_sata_model *m, u32 off, unsigned width, u32 v)
{
	// Logged before the hooks run, so accesses they make in turn come later in the log.
	log_access(m, 1, off, width, v);
	// A hook that handles the write ends it here: neither the base rules nor any after_write sees
	// it.
	for (auto &h : m->hooks)
		if (h.write && h.write(m, off, width, v))
			return;
	base_write(m, off, width, v);
	for (auto &h : m->hooks)
		if (h.after_write)
			h.after_write(m, off, width, v);
}

// Shows stored words, so the computed main cause and master-empty bit do not appear.
u32 mv_sata_model_peek(const mv_sata_model *m, u32 offset) { return reg(m, offset); }

void mv_sata_model_poke(mv_sata_model *m, u32 offset, u32 value) { reg(m, offset) = value; }

u32 mv_sata_model_writes(const mv_sata_model *m, u32 offset)
{
	u32 n = 0;
	for (u32 i = 0; i < m->log_count; i++)
		if (m->log[i].write && m->log[i].offset == offset)
			n++;
	return n;
}

u32 mv_sata_model_last_write(const mv_sata_model *m, u32 offset)
{
	// Walks back from the newest entry; testing before the decrement keeps the unsigned index
	// right for an empty log.
	for (u32 i = m->log_count; i-- > 0;)
		if (m->log[i].write && m->log[i].offset == offset)
			return m->log[i].value;
	return 0;
}

// To visit each match in turn, pass the last result plus one as from; a from past the end gives
// -1.
int mv_sata_model_find_access(const mv_sata_model *m, int write, u32 offset, u32 from)
{
	for (u32 i = from; i < m->log_count; i++)
		if (m->log[i].write == (write ? 1 : 0) && m->log[i].offset == offset)
			return (int)i;
	return -1;
}

void mv_sata_model_clear_log(mv_sata_model *m)
{
	m->log_count = 0;
	m->log_total = 0;
}

void mv_sata_model_advance(u64 us)
{
	// The clock moves before the hooks run, and a step of 100 is one tick, not 100.
	mv_sata_model_now_us += us;
	for (mv_sata_model *m : models)
		if (m)
			for (auto &h : m->hooks)
				if (h.tick)
					h.tick(m, mv_sata_model_now_us);
}

}
