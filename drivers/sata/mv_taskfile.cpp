// drivers/sata/mv_taskfile.cpp: commands through a Marvell channel's shadow
// taskfile registers: polled commands and their wait loops, software
// resets, signatures, IDENTIFY and the device set-up, port-multiplier
// register access and port spin-up, and the interrupt-driven start and
// block moves of taskfile commands queued while the engine is stopped.
//
// Runs under the adapter lock with interrupts off: the waits are busy waits
// (up to 31 s for a no-data command or a software reset).
#include "mv_core.h"

namespace {

// While kCtlNien is set the device raises no interrupt, so writing 0 to MV_ATA_CTL enables
// interrupts as well as ending a reset or a high-byte read.
constexpr u8 kCtlNien = 0x02;
constexpr u8 kCtlSrst = 0x04;
constexpr u8 kCtlHob = 0x80;

constexpr u8 kCmdIdentify = 0xEC;
constexpr u8 kCmdSetFeatures = 0xEF;
constexpr u8 kCmdIdleImmediate = 0xE1;
constexpr u8 kCmdReadPm = 0xE4;
constexpr u8 kCmdWritePm = 0xE8;

// One 512-byte sector in 16-bit words.
constexpr u32 kBlockWords = 256;

bool valid(const mv_sata_adapter *a, u32 channel)
{
	return a && channel < a->channel_count && channel < MV_MAX_CHANNELS;
}

// Null stands for a null adapter, a channel number out of range or an empty slot, so one test in
// the callers covers all three.
mv_sata_channel *chan(mv_sata_adapter *a, u32 channel)
{
	return valid(a, channel) ? a->channels[channel] : nullptr;
}

u32 rd(mv_sata_channel *ch, u32 reg)
{
	return mv_adapter_read_register(ch->adapter, ch->reg_offset + reg);
}

void wr(mv_sata_channel *ch, u32 reg, u32 v)
{
	mv_adapter_write_register(ch->adapter, ch->reg_offset + reg, v);
}

void delay(mv_sata_channel *ch, u32 us)
{
	mv_os_delay_us(ch->adapter, us);
}

u8 status(mv_sata_channel *ch)
{
	return rd(ch, MV_ATA_STATUS) & 0xFF;
}

// Unlike status(), this read does not acknowledge a pending device interrupt.
u8 altstatus(mv_sata_channel *ch)
{
	return rd(ch, MV_ATA_ALTSTATUS) & 0xFF;
}

bool later_gen(const mv_sata_channel *ch)
{
	return ch->adapter->generation != MV_GEN0;
}

// Four channels share one cause register: channel 6 uses host controller 1 and, in dev_irq_bit,
// the bit at MV_HC_IRQ_DEV_SHIFT + 2.
u32 hc_cause_reg(const mv_sata_channel *ch)
{
	return mv_hc_base(ch->channel_number >> 2) + MV_HC_IRQ_CAUSE;
}

u32 dev_irq_bit(const mv_sata_channel *ch)
{
	return 1u << (MV_HC_IRQ_DEV_SHIFT + (ch->channel_number & 3));
}

// The HC cause bits clear where 0 is written.
void clear_dev_irq(mv_sata_channel *ch)
{
	mv_adapter_write_register(ch->adapter, hc_cause_reg(ch), ~dev_irq_bit(ch));
}

// Size of one DRQ block; a sectors_per_drq of 0 counts as 1. With 8 sectors a block is 2048 words.
u32 block_words(const mv_sata_channel *ch)
{
	return kBlockWords * (ch->sectors_per_drq ? ch->sectors_per_drq : 1);
}

// Each wait reads the status register, which also acknowledges a pending
// device interrupt.
int mv_wait_not_busy(mv_sata_channel *ch, u32 count, u32 us)
{
	// There is no delay before the first read, so a count of 3100 at 10000 us waits just under 31
	// s.
	for (u32 i = 0; i < count; i++) {
		if (i)
			delay(ch, us);
		u8 s = status(ch);
		// The first status without BUSY decides. A device error gives 0, as a timeout does, so the
		// result alone does not tell them apart.
		if (!(s & MV_ATA_BUSY))
			return !(s & MV_ATA_ERR);
	}
	return 0;
}

// BUSY and DRQ are tested in the same read, because the other status bits mean nothing while BUSY
// is set. The error bit is not looked at here.
int mv_wait_drq(mv_sata_channel *ch, u32 count, u32 us)
{
	for (u32 i = 0; i < count; i++) {
		if (i)
			delay(ch, us);
		if ((status(ch) & (MV_ATA_BUSY | MV_ATA_DRQ)) == MV_ATA_DRQ)
			return 1;
	}
	return 0;
}

int mv_wait_idle(mv_sata_channel *ch, u32 count, u32 us)
{
	for (u32 i = 0; i < count; i++) {
		if (i)
			delay(ch, us);
		if (!(status(ch) & (MV_ATA_BUSY | MV_ATA_DRQ)))
			return 1;
	}
	return 0;
}

// Polls the latched cause bit, so the device must be allowed to raise interrupts (kCtlNien clear)
// or this runs into its timeout.
int mv_wait_device_irq(mv_sata_channel *ch, u32 count, u32 us)
{
	for (u32 i = 0; i < count; i++) {
		if (i)
			delay(ch, us);
		if (mv_adapter_read_register(ch->adapter, hc_cause_reg(ch)) & dev_irq_bit(ch)) {
			// The status read makes the device drop its interrupt before the latched bit is
			// cleared, and the saved value still tells whether the block failed.
			u8 s = status(ch);
			clear_dev_irq(ch);
			return !(s & MV_ATA_ERR);
		}
	}
	return 0;
}

bool edma_on(const mv_sata_channel *ch)
{
	return ch->edma_enabled;
}

// Without LBA48 every register takes one byte: a value that does not fit
// would be silently cut.
bool fits_taskfile(u32 lba48, u16 f, u16 n, u16 l, u16 m, u16 h)
{
	return lba48 || ((f | n | l | m | h) & 0xFF00) == 0;
}

// With LBA48 each register takes two bytes in turn, the high one first, as the second write pushes
// the first into the high half. A sector count of 0x0100 goes out as 0x01, then 0x00. The command
// register is left to the caller, since writing it starts the device.
void write_taskfile(mv_sata_channel *ch, u32 lba48, u16 f, u16 n, u16 l, u16 m, u16 h, u8 dev)
{
	if (lba48) {
		wr(ch, MV_ATA_FEATURES, f >> 8);
		wr(ch, MV_ATA_NSECT, n >> 8);
		wr(ch, MV_ATA_LBAL, l >> 8);
		wr(ch, MV_ATA_LBAM, m >> 8);
		wr(ch, MV_ATA_LBAH, h >> 8);
	}
	wr(ch, MV_ATA_FEATURES, f & 0xFF);
	wr(ch, MV_ATA_NSECT, n & 0xFF);
	wr(ch, MV_ATA_LBAL, l & 0xFF);
	wr(ch, MV_ATA_LBAM, m & 0xFF);
	wr(ch, MV_ATA_LBAH, h & 0xFF);
	wr(ch, MV_ATA_DEVICE, dev);
}

// Data words travel little-endian through the register accessors, so the
// value read is the word in host order.
void move_words(mv_sata_channel *ch, u32 protocol, u16 *buf, u32 n)
{
	for (u32 i = 0; i < n; i++) {
		if (protocol == MV_PROTO_PIO_IN)
			buf[i] = rd(ch, MV_ATA_DATA) & 0xFFFF;
		else
			wr(ch, MV_ATA_DATA, buf[i]);
	}
}

// Moves the data of a PIO command already issued, one DRQ block at a time: with 256-word blocks,
// 600 words go as 256, 256 and 88. It returns 0 at the first timeout or device error, when earlier
// blocks may already have been moved.
int polled_data_phase(mv_sata_channel *ch, u32 protocol, u16 *buf, u32 words)
{
	bool g12 = later_gen(ch);
	if (!mv_wait_not_busy(ch, 3100, 10000))
		return 0;
	if (g12) {
		if (!mv_wait_drq(ch, 500, 10000))
			return 0;
	} else if (!(status(ch) & MV_ATA_DRQ)) {
		return 0;
	}
	u32 per_block = block_words(ch);
	for (u32 done = 0; done < words;) {
		if (g12) {
			altstatus(ch);
			// The first block of a write is not announced by an interrupt, so only the status is
			// polled here. The cause bit is then cleared, because one left over from this block
			// would end the interrupt wait for the second block too early.
			if (done == 0) {
				if (!mv_wait_not_busy(ch, 50000, 100))
					return 0;
				clear_dev_irq(ch);
			} else if (!mv_wait_device_irq(ch, 50000, 100)) {
				return 0;
			}
			if (!mv_wait_drq(ch, 50000, 100))
				return 0;
		} else if (!mv_wait_not_busy(ch, 50000, 100)) {
			return 0;
		}
		u32 n = words - done < per_block ? words - done : per_block;
		move_words(ch, protocol, buf + done, n);
		done += n;
	}
	// An error in the last block of a write shows only after its words are sent, so the status is
	// checked once more.
	if (!mv_wait_not_busy(ch, 50000, 100))
		return 0;
	if (g12 && !mv_wait_idle(ch, 50000, 100))
		return 0;
	return 1;
}

// Holds the reset bit for 10 us and releases it without waiting for the device; polling BUSY is up
// to the caller. The altstatus reads push the posted writes out to the chip, so that the delay
// counts from when the bit is set.
void soft_reset_pulse(mv_sata_channel *ch)
{
	wr(ch, MV_ATA_CTL, kCtlSrst | kCtlNien);
	altstatus(ch);
	delay(ch, 10);
	wr(ch, MV_ATA_CTL, 0);
	altstatus(ch);
}

// Accesses one 32-bit multiplier register through a command to the control port. The register
// number travels in features and the port in device. The value is spread, low byte first, over
// sector count, LBA low, mid and high: 0x301 goes as 1, 3, 0, 0. A read changes *value only if it
// succeeded.
int pm_access(mv_sata_adapter *a, u32 c, u8 port, u8 reg, u32 *value, u32 write, mv_ata_regs *out)
{
	mv_sata_channel *ch = chan(a, c);
	if (!ch || !ch->pm_capable || edma_on(ch) || port > MV_PM_CONTROL_PORT)
		return 0;
	u16 n = 0, l = 0, m = 0, h = 0;
	if (write) {
		n = *value & 0xFF;
		l = (*value >> 8) & 0xFF;
		m = (*value >> 16) & 0xFF;
		h = (*value >> 24) & 0xFF;
	}
	int ok = mv_channel_exec_polled(a, c, MV_PM_CONTROL_PORT, MV_PROTO_NON_DATA, 1, nullptr, 0, reg, n, l, m,
		h, port, write ? kCmdWritePm : kCmdReadPm);
	// Zeroed first, because mv_channel_read_registers can return without filling it.
	mv_ata_regs regs = {};
	mv_channel_read_registers(a, c, 1, &regs);
	if (out)
		*out = regs;
	if (ok && !write)
		*value = (regs.sector_count & 0xFF) | (regs.lba_low & 0xFF) << 8 | (regs.lba_mid & 0xFF) << 16 |
			(u32)(regs.lba_high & 0xFF) << 24;
	return ok;
}

// IDENTIFY strings hold the first character of each pair in the high byte.
void copy_id_string(char *dst, const u16 *words, u32 nwords)
{
	// Writes exactly 2 * nwords characters: no terminator is added and padding spaces are kept.
	for (u32 i = 0; i < nwords; i++) {
		dst[2 * i] = (char)(words[i] >> 8);
		dst[2 * i + 1] = (char)(words[i] & 0xFF);
	}
}

// The highest 28-bit sector count: a device without 48-bit addressing
// cannot be addressed past it, whatever its words 60-61 claim.
constexpr u32 kMax28BitSectors = 0x0FFFFFFF;

} // namespace

extern "C" {

void mv_channel_select_port(struct mv_sata_channel *ch, u8 port)
{
	if (!ch || !ch->pm_capable)
		return;
	// The other bits of this register must survive, so only the port field is replaced. The read
	// afterwards makes sure the new port is in force before the next taskfile write.
	u32 v = rd(ch, MV_SATA_IF_CTRL);
	wr(ch, MV_SATA_IF_CTRL, (v & ~MV_SATA_IF_CTRL_PM_PORT) | (port & MV_SATA_IF_CTRL_PM_PORT));
	rd(ch, MV_SATA_IF_CTRL);
}

// Collects the registers a command left behind; *out stays untouched on an early return. Otherwise
// device interrupts end up enabled, and the status read acknowledges a pending one.
void mv_channel_read_registers(struct mv_sata_adapter *a, u32 c, u32 lba48, struct mv_ata_regs *out)
{
	mv_sata_channel *ch = chan(a, c);
	if (!ch || !out)
		return;
	// The first two generations must not see the shadow registers touched
	// while the engine runs.
	if (a->generation != MV_GEN2 && (rd(ch, MV_EDMA_CMD) & MV_EDMA_CMD_ENABLE))
		return;
	wr(ch, MV_ATA_CTL, 0);
	out->error = rd(ch, MV_ATA_ERROR) & 0xFF;
	out->sector_count = rd(ch, MV_ATA_NSECT) & 0xFF;
	out->lba_low = rd(ch, MV_ATA_LBAL) & 0xFF;
	out->lba_mid = rd(ch, MV_ATA_LBAM) & 0xFF;
	out->lba_high = rd(ch, MV_ATA_LBAH) & 0xFF;
	if (lba48) {
		// With kCtlHob set the same registers return their high bytes. It is cleared again so that
		// later reads see the low bytes.
		wr(ch, MV_ATA_CTL, kCtlHob);
		out->sector_count |= (rd(ch, MV_ATA_NSECT) & 0xFF) << 8;
		out->lba_low |= (rd(ch, MV_ATA_LBAL) & 0xFF) << 8;
		out->lba_mid |= (rd(ch, MV_ATA_LBAM) & 0xFF) << 8;
		out->lba_high |= (rd(ch, MV_ATA_LBAH) & 0xFF) << 8;
		wr(ch, MV_ATA_CTL, 0);
	}
	out->device = rd(ch, MV_ATA_DEVICE) & 0xFF;
	out->status = rd(ch, MV_ATA_STATUS) & 0xFF;
}

// Runs one command to completion by polling. The result is 0 for a refused argument, a channel
// that is not ready, a timeout or a device error. word_count is in 16-bit words, and buffer may be
// null only if no data moves.
int mv_channel_exec_polled(struct mv_sata_adapter *a, u32 c, u8 port, u32 protocol, u32 lba48, u16 *buffer,
	u32 word_count, u16 features, u16 sector_count, u16 lba_low, u16 lba_mid, u16 lba_high, u16 device,
	u16 command)
{
	mv_sata_channel *ch = chan(a, c);
	if (!ch || protocol > MV_PROTO_PIO_OUT || port > MV_PM_CONTROL_PORT)
		return 0;
	if (protocol != MV_PROTO_NON_DATA && word_count && !buffer)
		return 0;
	if (device > 0xFF || command > 0xFF)
		return 0;
	// Checked before anything is written: a cut value addresses another
	// sector.
	if (!fits_taskfile(lba48, features, sector_count, lba_low, lba_mid, lba_high))
		return 0;
	// Any port but 0 needs a multiplier, so device_type must already be MV_DEVICE_PM before
	// pm_access can work, as it goes through the control port.
	if (port != 0 && (!ch->pm_capable || ch->device_type != MV_DEVICE_PM))
		return 0;
	bool pm_cmd = command == kCmdReadPm || command == kCmdWritePm;
	if (!pm_cmd) {
		if (edma_on(ch))
			return 0;
		// A busy device is left alone.
		if ((altstatus(ch) & (MV_ATA_BUSY | MV_ATA_DRDY)) != MV_ATA_DRDY)
			return 0;
	}
	mv_channel_select_port(ch, port);
	if (edma_on(ch))
		return 0;
	bool g12 = later_gen(ch);
	// MV_GEN0 is polled by status alone, so its device interrupt is masked and a pending one
	// acknowledged. Later generations need it enabled, because polled_data_phase watches the cause
	// bit between blocks.
	if (!g12) {
		wr(ch, MV_ATA_CTL, kCtlNien);
		status(ch);
	}
	write_taskfile(ch, lba48, features, sector_count, lba_low, lba_mid, lba_high, device);
	if (g12) {
		wr(ch, MV_ATA_CTL, 0);
		altstatus(ch);
	}
	wr(ch, MV_ATA_COMMAND, command);

	int ok;
	if (protocol == MV_PROTO_NON_DATA)
		ok = mv_wait_not_busy(ch, 3100, 10000);
	else
		ok = polled_data_phase(ch, protocol, buffer, word_count);
	// Done after a failure too, so device interrupts are enabled again whatever the outcome.
	wr(ch, MV_ATA_CTL, 0);
	altstatus(ch);
	if (ok)
		ch->error_count = 0;
	return ok;
}

int mv_channel_exec_polled_regs(struct mv_sata_adapter *a, u32 c, u8 port, u32 protocol, u32 lba48,
	u16 *buffer, u32 word_count, const struct mv_taskfile_command *in, struct mv_ata_regs *out)
{
	if (!in)
		return 0;
	int ok = mv_channel_exec_polled(a, c, port, protocol, lba48, buffer, word_count, in->features,
		in->sector_count, in->lba_low, in->lba_mid, in->lba_high, in->device, in->command);
	// Read after a failed command as well, so that the caller can see the error and status
	// registers.
	if (out)
		mv_channel_read_registers(a, c, lba48, out);
	return ok;
}

// Cuts each value to its width before the checks of mv_channel_exec_polled. Without LBA48 a sector
// count of 0x100 is still refused there, while a command of 0x1EC is cut to 0xEC and runs.
int mv_channel_exec_polled_masked(struct mv_sata_adapter *a, u32 c, u8 port, u32 protocol, u32 lba48,
	u16 *buffer, u32 word_count, u32 features, u32 sector_count, u32 lba_low, u32 lba_mid, u32 lba_high,
	u32 device, u32 command)
{
	if (!chan(a, c))
		return 0;
	return mv_channel_exec_polled(a, c, port, protocol, lba48, buffer, word_count, features & 0xFFFF,
		sector_count & 0xFFFF, lba_low & 0xFFFF, lba_mid & 0xFFFF, lba_high & 0xFFFF, device & 0xFF,
		command & 0xFF);
}

int mv_channel_set_features(struct mv_sata_adapter *a, u32 c, u8 port, u8 features, u8 sector_count, u8 lba_low,
	u8 lba_mid, u8 lba_high)
{
	return mv_channel_exec_polled(a, c, port, MV_PROTO_NON_DATA, 0, nullptr, 0, features, sector_count, lba_low,
		lba_mid, lba_high, 0, kCmdSetFeatures);
}

// The buffer must hold 256 words. A 0 can also mean that the data arrived but its checksum was
// wrong, so the buffer may have been overwritten.
int mv_ata_identify(struct mv_sata_adapter *a, u32 c, u8 port, u16 *buffer)
{
	if (!buffer)
		return 0;
	if (!mv_channel_exec_polled(a, c, port, MV_PROTO_PIO_IN, 0, buffer, 256, 0, 0, 0, 0, 0, 0, kCmdIdentify))
		return 0;
	// ATA-5 and later may sign the data: 0xA5 in the low byte of word 255
	// and a byte sum of 0 over the 512 bytes.
	if ((buffer[80] & 0xE0) && (buffer[255] & 0xFF) == 0xA5) {
		u8 sum = 0;
		for (u32 i = 0; i < 256; i++)
			sum += (buffer[i] & 0xFF) + (buffer[i] >> 8);
		if (sum)
			return 0;
	}
	return 1;
}

// Returns 0 as soon as something required is missing, so after a failure info may be partly
// filled.
int mv_ata_parse_identify(const u16 *w, struct mv_identify_info *info)
{
	if (!w || !info)
		return 0;
	copy_id_string(info->model, w + 27, 12);
	copy_id_string(info->firmware, w + 23, 2);

	// 0xFFFF is what an absent or floating device answers: not a version.
	u16 major = w[80];
	if (major == 0xFFFF)
		return 0;
	// Takes the highest version flagged from 7 down to 4: 0x00F0 gives 7. A device with none of
	// these four bits is refused.
	u8 ver = 0;
	for (u8 v = 7; v >= 4; v--) {
		if (major & (1u << v)) {
			ver = v;
			break;
		}
	}
	if (!ver)
		return 0;
	info->ata_version = ver;

	info->flags = 0;
	u32 cap = (u32)w[61] << 16 | w[60];
	if (ver >= 6) {
		// Bit 9 reports LBA addressing and bit 8, tested below, DMA; both are required from
		// version 6 on.
		if (!(w[49] & (1u << 9)))
			return 0;
		if (w[83] & (1u << 10)) {
			info->flags |= MV_ID_LBA48;
			// The capacity has 32 bits, so a larger 48-bit count is pinned at the maximum instead
			// of wrapping to a small size.
			cap = (w[102] || w[103]) ? 0xFFFFFFFF : (u32)w[101] << 16 | w[100];
		}
		if (!(w[49] & (1u << 8)))
			return 0;
	}
	if (!(info->flags & MV_ID_LBA48) && cap > kMax28BitSectors)
		cap = kMax28BitSectors;
	// No sectors: nothing could be read or written.
	if (!cap)
		return 0;
	info->capacity = cap;

	// Word 53 tells which later words are valid: bit 1 covers word 64, and bit 2, tested below,
	// word 88.
	if (!(w[53] & (1u << 1)))
		return 0;
	// The best PIO mode offered: 4 over 3.
	if (w[64] & 2)
		info->pio_mode = 0x0C;
	else if (w[64] & 1)
		info->pio_mode = 0x0B;
	else
		return 0;

	if (!(w[53] & (1u << 2)))
		return 0;
	// A mode counts only if the version allows it: with bits 0 to 6 set, a version 6 device gets
	// 0x45, not 0x46. The result is 0x40 plus the mode number, ready for Set Features. Modes 0 and
	// 1 alone are not enough.
	u16 udma = w[88];
	if ((udma & (1u << 6)) && ver == 7)
		info->udma_mode = 0x46;
	else if ((udma & (1u << 5)) && ver >= 6)
		info->udma_mode = 0x45;
	else if ((udma & (1u << 4)) && ver >= 5)
		info->udma_mode = 0x44;
	else if (udma & (1u << 3))
		info->udma_mode = 0x43;
	else if (udma & (1u << 2))
		info->udma_mode = 0x42;
	else {
		info->udma_mode = 0x40;
		return 0;
	}

	// Word 82 tells what the device supports and word 85 what is switched on;
	// mv_ata_configure_device acts on the difference.
	if (w[82] & (1u << 6))
		info->flags |= MV_ID_RLA;
	if (w[85] & (1u << 6))
		info->flags |= MV_ID_RLA_ON;
	if (w[82] & (1u << 5))
		info->flags |= MV_ID_WCACHE;
	if (w[85] & (1u << 5))
		info->flags |= MV_ID_WCACHE_ON;
	// The device reports its depth minus one: 31 means 32 commands.
	info->queue_depth = (w[75] & 0x1F) + 1;
	if (ver != 4 && (w[83] & (1u << 1)))
		info->flags |= MV_ID_TCQ;

	// Only the top ten bits are rebuilt. The lower ones keep what the caller had there, so
	// sata_caps must hold a defined value on entry.
	info->sata_caps &= ~0xFFC00000u;
	if (ver >= 6) {
		u32 caps = 0;
		if (w[76] & (1u << 1))
			caps |= MV_SATA_CAP_GEN1;
		if (w[76] & (1u << 2))
			caps |= MV_SATA_CAP_GEN2;
		if (w[76] & (1u << 8))
			caps |= MV_SATA_CAP_NCQ;
		if (w[76] & (1u << 9))
			caps |= MV_SATA_CAP_HIPM;
		if (w[78] & (1u << 3))
			caps |= MV_SATA_CAP_DIPM;
		if (w[79] & (1u << 3))
			caps |= MV_SATA_CAP_DIPM_ON;
		if (w[78] & (1u << 2))
			caps |= MV_SATA_CAP_AUTOACT;
		if (w[79] & (1u << 2))
			caps |= MV_SATA_CAP_AUTOACT_ON;
		if (w[78] & (1u << 1))
			caps |= MV_SATA_CAP_NZOFF;
		if (w[79] & (1u << 1))
			caps |= MV_SATA_CAP_NZOFF_ON;
		info->sata_caps |= caps;
	}
	return 1;
}

// The first step that fails ends the set-up with 0, and settings already made stay in force. On
// success the buffer still holds the IDENTIFY data.
int mv_ata_configure_device(struct mv_sata_adapter *a, u32 c, u8 port, struct mv_identify_info *info, u16 *buffer)
{
	if (!info || !buffer)
		return 0;
	if (!mv_ata_identify(a, c, port, buffer) || !mv_ata_parse_identify(buffer, info))
		return 0;
	// Subcommand 0x02 enables the write cache; 0xAA below enables read look-ahead.
	if ((info->flags & MV_ID_WCACHE) && !(info->flags & MV_ID_WCACHE_ON) &&
	    !mv_channel_set_features(a, c, port, 0x02, 0, 0, 0, 0))
		return 0;
	if ((info->flags & MV_ID_RLA) && !(info->flags & MV_ID_RLA_ON) &&
	    !mv_channel_set_features(a, c, port, 0xAA, 0, 0, 0, 0))
		return 0;
	// Subcommand 0x03 sets the transfer mode given in the sector count: first the default PIO
	// mode, then the best PIO mode, then Ultra DMA. 0x0C is PIO 4 and 0x45 is Ultra DMA 5.
	return mv_channel_set_features(a, c, port, 0x03, 0, 0, 0, 0) &&
		mv_channel_set_features(a, c, port, 0x03, info->pio_mode, 0, 0, 0) &&
		mv_channel_set_features(a, c, port, 0x03, info->udma_mode, 0, 0, 0);
}

// Decodes what a device leaves in its registers after a reset. The masks drop the high bytes an
// LBA48 read may have added.
u32 mv_ata_classify_signature(const struct mv_ata_regs *r)
{
	if (!r || (r->sector_count & 0xFF) != 1 || (r->lba_low & 0xFF) != 1)
		return MV_SIG_UNKNOWN;
	u8 m = r->lba_mid & 0xFF, h = r->lba_high & 0xFF;
	if (m == 0 && h == 0)
		return MV_SIG_ATA;
	if (m == 0x14 && h == 0xEB)
		return MV_SIG_ATAPI;
	if (m == 0x69 && h == 0x96)
		return MV_SIG_PM;
	return MV_SIG_UNKNOWN;
}

int mv_pm_read_register(struct mv_sata_adapter *a, u32 c, u8 port, u8 reg, u32 *value, struct mv_ata_regs *out)
{
	if (!value)
		return 0;
	return pm_access(a, c, port, reg, value, 0, out);
}

int mv_pm_write_register(struct mv_sata_adapter *a, u32 c, u8 port, u8 reg, u32 value, struct mv_ata_regs *out)
{
	return pm_access(a, c, port, reg, &value, 1, out);
}

// Registers 0, 1 and 2 of the multiplier itself give its ids, revision and port count. info is
// written only after all three reads succeeded.
int mv_pm_read_info(struct mv_sata_adapter *a, u32 c, struct mv_pm_info *info)
{
	if (!info)
		return 0;
	u32 g0, g1, g2;
	if (!mv_pm_read_register(a, c, MV_PM_CONTROL_PORT, 0, &g0, nullptr) ||
	    !mv_pm_read_register(a, c, MV_PM_CONTROL_PORT, 1, &g1, nullptr) ||
	    !mv_pm_read_register(a, c, MV_PM_CONTROL_PORT, 2, &g2, nullptr))
		return 0;
	info->vendor_id = g0 & 0xFFFF;
	info->device_id = g0 >> 16;
	info->revision = (g1 >> 8) & 0xFF;
	u8 ports = g2 & 0xF;
	// Known parts that count their own configuration port(s) as device ports.
	if (info->vendor_id == 0x1095) {
		if (info->device_id == 0x4726)
			ports = (ports - (info->revision <= 1 ? 1 : 2)) & 0xF;
		else if (info->device_id == 0x3726)
			ports = 5;
	}
	// The low nibble is the port count, the high one the low four bits of register 1: 5 ports and
	// 0x6 give 0x65.
	info->spec_ports = (u8)((g1 & 0xF) << 4) | ports;
	return 1;
}

// Register 2 is the port's SControl: 0x301 starts a COMRESET, held for 1 ms, and 0x300 releases
// it. The 3 bars the link from its power-saving states.
int mv_pm_port_comreset(struct mv_sata_adapter *a, u32 c, u8 port)
{
	mv_sata_channel *ch = chan(a, c);
	if (!ch)
		return 0;
	if (!mv_pm_write_register(a, c, port, 2, 0x301, nullptr))
		return 0;
	delay(ch, 1000);
	return mv_pm_write_register(a, c, port, 2, 0x300, nullptr);
}

// Brings up ports 1 to count - 1; port 0 is taken as ready from the start. A count of 5 makes the
// wanted mask 0x1F. The result is 1 even if the sweeps run out, so the caller must check *bitmap.
int mv_pm_enable_ports(struct mv_sata_adapter *a, u32 c, u8 count, u16 *bitmap)
{
	mv_sata_channel *ch = chan(a, c);
	if (!ch || !bitmap || count > MV_PM_DEVICE_PORTS)
		return 0;
	u16 done = 1;
	u16 want = count > 1 ? (u16)((1u << count) - 1) : 1;
	for (u8 p = 1; p < count; p++) {
		u32 s;
		bool ok = mv_pm_read_register(a, c, p, 0, &s, nullptr);
		u32 det = s & 7;
		if ((!ok || (det != 0 && det != 3)) && !mv_pm_port_comreset(a, c, p))
			return 0;
	}
	delay(ch, 20000);
	for (u32 sweep = 0; sweep < 200 && (done & want) != want; sweep++) {
		for (u8 p = 1; p < count; p++) {
			if (done & (1u << p))
				continue;
			u32 s;
			// A failed read ends only this sweep; the next one tries the unfinished ports again.
			if (!mv_pm_read_register(a, c, p, 0, &s, nullptr))
				break;
			// Register 0 is the port's SStatus. Detection 0 (nothing attached) and 3 (link up)
			// both count as settled, so a set bit does not prove that a drive is there.
			u32 det = s & 7;
			if (det == 0 || det == 3)
				done |= 1u << p;
			else
				delay(ch, 1000);
		}
	}
	*bitmap = done;
	return 1;
}

int mv_channel_soft_reset(struct mv_sata_channel *ch)
{
	if (!ch)
		return 0;
	soft_reset_pulse(ch);
	// The device needs a moment to raise BUSY; a status read before these 2 ms could pass for a
	// finished reset.
	for (int i = 0; i < 4; i++)
		delay(ch, 500);
	for (u32 i = 0; i < 31000; i++) {
		if (i)
			delay(ch, 1000);
		if (!(status(ch) & MV_ATA_BUSY))
			return 1;
	}
	return 0;
}

// Returns right after the pulse; the end of the reset can be polled with mv_channel_read_status.
int mv_channel_start_soft_reset(struct mv_sata_adapter *a, u32 c, u8 port)
{
	mv_sata_channel *ch = chan(a, c);
	if (!ch || edma_on(ch))
		return 0;
	mv_channel_select_port(ch, port);
	soft_reset_pulse(ch);
	return 1;
}

int mv_channel_port_soft_reset(struct mv_sata_adapter *a, u32 c, u8 port, struct mv_ata_regs *out)
{
	mv_sata_channel *ch = chan(a, c);
	if (!ch)
		return 0;
	mv_channel_select_port(ch, port);
	int ok = mv_channel_soft_reset(ch);
	// After a reset these registers hold the signature that mv_ata_classify_signature decodes.
	if (out)
		mv_channel_read_registers(a, c, 0, out);
	return ok;
}

int mv_channel_read_status(struct mv_sata_adapter *a, u32 c, struct mv_ata_regs *out)
{
	mv_sata_channel *ch = chan(a, c);
	if (!ch)
		return 0;
	u8 s = status(ch);
	if (out)
		mv_channel_read_registers(a, c, 0, out);
	return !(s & MV_ATA_BUSY);
}

// Issues a queued command and returns without waiting for its end. Only a write moves data here. A
// 0 from the checks after the command register is written means that the device has already been
// given the command.
int mv_channel_start_taskfile(struct mv_sata_channel *ch, struct mv_cmd_slot *slot)
{
	if (!ch || !slot || !slot->command)
		return 0;
	mv_taskfile_command *tf = &slot->command->tf;
	if (tf->protocol > MV_PROTO_PIO_OUT)
		return 0;
	if (tf->protocol != MV_PROTO_NON_DATA && tf->word_count && !tf->buffer)
		return 0;
	if ((status(ch) & (MV_ATA_BUSY | MV_ATA_DRDY)) != MV_ATA_DRDY)
		return 0;
	if (!fits_taskfile(tf->lba48, tf->features, tf->sector_count, tf->lba_low, tf->lba_mid, tf->lba_high))
		return 0;
	write_taskfile(ch, tf->lba48, tf->features, tf->sector_count, tf->lba_low, tf->lba_mid, tf->lba_high,
		tf->device);
	wr(ch, MV_ATA_COMMAND, tf->command);
	if (tf->protocol != MV_PROTO_PIO_OUT)
		return 1;

	bool g12 = later_gen(ch);
	altstatus(ch);
	if (!mv_wait_not_busy(ch, 10, 100))
		return 0;
	if (g12 && !mv_wait_drq(ch, 500, 10000))
		return 0;
	// 0x89 covers BUSY, DRQ and the error bit: the device must ask for data with neither of the
	// others set.
	if ((status(ch) & 0x89) != MV_ATA_DRQ)
		return 0;
	if (g12)
		delay(ch, 1);
	// The first block is sent at once, since no interrupt asks for it. The advanced buffer and
	// reduced count tell mv_channel_pio_transfer where to go on.
	u32 n = tf->word_count < kBlockWords ? tf->word_count : kBlockWords;
	move_words(ch, MV_PROTO_PIO_OUT, tf->buffer, n);
	tf->buffer += n;
	tf->word_count -= n;
	return 1;
}

// Moves one block per call without looking at the status, so the caller must know that the device
// is ready for data. With 2048-word blocks, a count of 3000 drops to 952, then to 0.
int mv_channel_pio_transfer(struct mv_sata_channel *ch, struct mv_ata_command *command)
{
	if (!ch || !command)
		return 0;
	mv_taskfile_command *tf = &command->tf;
	if (tf->protocol != MV_PROTO_PIO_IN && tf->protocol != MV_PROTO_PIO_OUT)
		return 0;
	if (tf->word_count && !tf->buffer)
		return 0;
	u32 per_block = block_words(ch);
	u32 n = tf->word_count < per_block ? tf->word_count : per_block;
	move_words(ch, tf->protocol, tf->buffer, n);
	tf->buffer += n;
	tf->word_count -= n;
	return 1;
}

void mv_channel_irq_enable(struct mv_sata_channel *ch)
{
	if (!ch)
		return;
	wr(ch, MV_ATA_CTL, 0);
	altstatus(ch);
}

void mv_channel_irq_disable(struct mv_sata_channel *ch)
{
	if (!ch)
		return;
	// The mask is set before the status read, which then drops an interrupt already pending.
	wr(ch, MV_ATA_CTL, kCtlNien);
	status(ch);
}

int mv_channel_is_not_busy(struct mv_sata_channel *ch)
{
	return ch && !(status(ch) & MV_ATA_BUSY);
}

// Polls for up to 1 s with the device interrupt masked, so the completion does not reach the
// interrupt handler.
int mv_channel_idle_immediate(struct mv_sata_adapter *a, u32 c)
{
	mv_sata_channel *ch = chan(a, c);
	if (!ch || edma_on(ch))
		return 0;
	wr(ch, MV_ATA_CTL, kCtlNien);
	wr(ch, MV_ATA_COMMAND, kCmdIdleImmediate);
	int ok = mv_wait_not_busy(ch, 10000, 100);
	wr(ch, MV_ATA_CTL, 0);
	return ok;
}

}
