// The Marvell adapter model's links and devices (mv_sata_model_link.h):
// SStatus/SControl/SError per channel, the shadow taskfile, ATA and ATAPI
// devices and a port multiplier with its GSCR and PSCR registers.
#include "mv_sata_model_link.h"
#include <orvane/slab.h>
#include <orvane/vmalloc.h>

namespace {

// Offsets the model knows on its own (not the driver's header).
constexpr u32 P_IF_CFG = 0x050;
constexpr u32 P_TF_DATA = 0x100;
constexpr u32 P_TF_ERROR = 0x104;
constexpr u32 P_TF_NSECT = 0x108;
constexpr u32 P_TF_LBAL = 0x10C;
constexpr u32 P_TF_LBAM = 0x110;
constexpr u32 P_TF_LBAH = 0x114;
constexpr u32 P_TF_DEVICE = 0x118;
constexpr u32 P_TF_STATUS = 0x11C;
constexpr u32 P_TF_CTL = 0x120;
constexpr u32 P_SSTATUS = 0x300;
constexpr u32 P_SERROR = 0x304;
constexpr u32 P_SCONTROL = 0x308;
constexpr u32 P_IF_CTRL = 0x344;
// These four offsets count from g0_base, not from port_base: generation 0 keeps its link registers
// in a 0x100-byte block per channel inside the host controller's range.
constexpr u32 G0_SSTATUS = 0x00;
constexpr u32 G0_SERROR = 0x04;
constexpr u32 G0_SCONTROL = 0x08;
constexpr u32 G0_LOOPBACK = 0x3C;
constexpr u32 HC_CAUSE = 0x14;

// Interface configuration after power-on: second rate offered (bit 7),
// PHY up (bit 9 clear).
constexpr u32 IF_CFG_POWER_ON = 0x00310C80;

constexpr u8 ST_BSY = 0x80, ST_DRDY = 0x40, ST_DSC = 0x10, ST_DRQ = 0x08, ST_ERR = 0x01;
constexpr u8 ST_READY = ST_DRDY | ST_DSC;

// The phase decides whether the data register moves words; outside PH_PIO_IN it reads 0, and
// outside PH_PIO_OUT writes to it are dropped.
enum { PH_IDLE, PH_PIO_IN, PH_PIO_OUT };
// A device has at most one step pending. schedule stores it with a due time, and dev_update
// carries it out at the first register access or tick at or after that time.
enum { PEND_NONE, PEND_RESET, PEND_CMD, PEND_IN_BLOCK, PEND_OUT_DONE };

struct link_state {
	mv_model_link ch[8];
};

link_state *state(mv_sata_model *m)
{
	return (link_state *)m->link_state;
}

u32 port_base(u32 c)
{
	return mv_sata_model_port_base(c);
}

// Channel 5 is the second port of host controller 1, so its block starts at
// mv_sata_model_hc_base(1) + 0x200.
u32 g0_base(u32 c)
{
	return mv_sata_model_hc_base(c >> 2) + 0x100 * ((c & 3) + 1);
}

u64 now()
{
	return mv_sata_model_now_us;
}

// intrqs counts the interrupt even when bit 1 of the device control register masks it, so a test
// can tell a masked interrupt from none. Unmasked, it sets the channel's bit in its host
// controller's cause: channel 5 sets bit 9 of controller 1.
void raise_irq(mv_sata_model *m, u32 c, mv_model_link *l, mv_model_device *d)
{
	d->intrqs++;
	if (l->ctl & 0x02)
		return;
	u32 hc = mv_sata_model_hc_base(c >> 2) + HC_CAUSE;
	mv_sata_model_poke(m, hc, mv_sata_model_peek(m, hc) | 1u << (8 + (c & 3)));
}

// Index 0 of each pair is the current byte and index 1 the previous one. A disk ends with
// LBAM/LBAH 00/00, an ATAPI device with 14/EB and status 0, and a port multiplier with 69/96; the
// host tells them apart by these bytes.
void set_signature(mv_model_device *d)
{
	for (int i = 0; i < 2; i++) {
		d->feature[i] = 0;
		d->nsect[i] = i ? 0 : 1;
		d->lbal[i] = i ? 0 : 1;
		d->lbam[i] = 0;
		d->lbah[i] = 0;
	}
	d->device = 0;
	d->error = 0x01;
	d->status = ST_READY;
	if (d->kind == MV_MODEL_ATAPI) {
		d->lbam[0] = 0x14;
		d->lbah[0] = 0xEB;
		d->status = 0;
	} else if (d->kind == MV_MODEL_PM) {
		d->lbam[0] = 0x69;
		d->lbah[0] = 0x96;
	}
	d->phase = PH_IDLE;
}

// Replaces any step still pending and shows BSY until it runs. Nothing runs here, so a caller that
// wants a delay of 0 to take effect within the same register access calls dev_update afterwards.
void schedule(mv_model_device *d, u32 step, u32 us)
{
	d->pending = step;
	d->busy_until = now() + us;
	d->status = ST_BSY;
	if (d->fault & MV_MODEL_F_BSY_STUCK)
		d->hung = 1;
}

// 0xA5 in the low byte of word 255, and a high byte that makes the 512
// bytes sum to 0.
void sign(u16 *w)
{
	// With 255 zero words the sum is 0xA5, the high byte becomes 0x5B and the word 0x5BA5; 0xA5 +
	// 0x5B = 0x100, which is 0 in eight bits.
	u8 sum = 0xA5;
	for (int i = 0; i < 255; i++)
		sum += (w[i] & 0xFF) + (w[i] >> 8);
	w[255] = (u16)((u8)(0 - sum) << 8 | 0xA5);
}

u32 host_offers_gen2(mv_sata_model *m, u32 c)
{
	return m->generation != 0 && (mv_sata_model_peek(m, port_base(c) + P_IF_CFG) & 0x80);
}

u32 phy_down(mv_sata_model *m, u32 c)
{
	return m->generation != 0 && (mv_sata_model_peek(m, port_base(c) + P_IF_CFG) & 0x200);
}

u32 serror_reg(mv_sata_model *m, u32 c)
{
	return m->generation == 0 ? g0_base(c) + G0_SERROR : port_base(c) + P_SERROR;
}

void dev_update(mv_sata_model *m, u32 c, mv_model_link *l, mv_model_device *d);

// Brings the link to the state it should have at the current model time. Readers call it first,
// because training and power changes have no event of their own and show only when somebody looks
// or the tick runs.
void link_update(mv_sata_model *m, u32 c, mv_model_link *l)
{
	if (phy_down(m, c) || !l->present || l->offline || l->comreset) {
		l->up = 0;
		return;
	}
	if (l->ipm_at && now() >= l->ipm_at) {
		l->ipm = l->ipm_next;
		l->ipm_at = 0;
	}
	// A link already up leaves here, so the SError bits and the device's signature below come once
	// per link-up and not on each poll.
	if (l->up || l->never_up || now() < l->up_at)
		return;
	// gen2_no_comm 1 fails only while the host offers the second rate, so a driver that lowers its
	// offer gets a link; 2 fails at either rate.
	if (l->gen2_no_comm && (l->gen2_no_comm == 2 || host_offers_gen2(m, c)))
		return;
	l->up = 1;
	l->rate = l->max_rate >= 2 && host_offers_gen2(m, c) ? 2 : 1;
	l->ipm = 1;
	u32 se = serror_reg(m, c);
	// Bits 16 (PHY ready changed) and 18 (COMWAKE seen) are added to what is there, so errors the
	// driver has not cleared yet survive.
	mv_sata_model_poke(m, se, mv_sata_model_peek(m, se) | 1u << 16 | 1u << 18);
	// The device sends its signature once it is ready.
	schedule(&l->dev, PEND_RESET, l->dev.ready_us);
	dev_update(m, c, l, &l->dev);
}

// Builds the register from detection, rate and power state: an active second-rate link is 3 | 2 <<
// 4 | 1 << 8 = 0x123, and the same link in slumber 0x623. The order of the tests matters: a PHY
// that is down hides everything else, and an offline port reads 4 with or without a device.
u32 sstatus(mv_sata_model *m, u32 c, mv_model_link *l, bool reading)
{
	link_update(m, c, l);
	if (phy_down(m, c))
		return 0;
	if (l->offline)
		return 0x4;
	if (!l->present)
		return 0;
	if (l->comreset || l->flapping)
		return 0x1;
	if (!l->up) {
		// Once training time is over, a failed rate negotiation reads 0x121: device detected, rate
		// field 2, but no communication. Before that it is plain 0x1.
		if (!l->never_up && now() >= l->up_at && l->gen2_no_comm &&
		    (l->gen2_no_comm == 2 || host_offers_gen2(m, c)))
			return 0x121;
		return 0x1;
	}
	// A flap lets this one read see the link up and then reads 0x1 until the next COMRESET clears
	// flapping. Only driver reads use up a flap; the test's own view passes reading as false.
	if (reading && l->flaps) {
		l->flaps--;
		l->flapping = 1;
		l->up = 0;
	}
	return 3 | l->rate << 4 | l->ipm << 8;
}

// Detection value 1 holds the link in COMRESET, and training starts only when 0 is written after
// it. A write of 0 with neither a COMRESET nor offline before it leaves the link alone, so a
// driver may change the other fields without losing the device.
void scontrol_write(mv_sata_model *m, u32 c, mv_model_link *l, u32 v)
{
	u32 det = v & 0xF;
	if (det == 1) {
		l->comresets++;
		l->comreset = 1;
		l->flapping = 0;
		l->up = 0;
	} else if (det == 4) {
		l->offline = 1;
		l->up = 0;
	} else if (det == 0 && (l->comreset || l->offline)) {
		l->comreset = 0;
		l->offline = 0;
		l->up_at = now() + l->train_us;
	}
	// This must run before the power request is looked at: it completes a wake-up that is due and
	// keeps a link that is down from changing its power state.
	link_update(m, c, l);
	if (!l->up)
		return;
	switch ((v >> 12) & 0xF) {
	case 1:
		if ((l->ipm_ok & 2) && l->ipm == 1)
			l->ipm = 2;
		break;
	case 2:
		if ((l->ipm_ok & 4) && l->ipm != 6)
			l->ipm = 6;
		break;
	case 4:
		// Waking takes time: from slumber with wake_us 5000 a request at 20000 shows active from
		// 25000 on, from partial after 5 microseconds. link_update makes the change.
		if (l->ipm != 1) {
			l->ipm_next = 1;
			l->ipm_at = now() + (l->ipm == 6 ? l->wake_us : 5);
		}
		break;
	}
}

// ---- port multiplier ----

u32 pm_port_sstatus(mv_model_pm_port *p)
{
	// A port trains by its own clock, apart from the host link. up_at starts at 0, so a disk put
	// in by mv_sata_model_pm_disk is up without a COMRESET unless never_up is set.
	if (!p->present)
		return 0;
	if ((p->scontrol & 0xF) == 1 || p->never_up || now() < p->up_at)
		return 0x1;
	return p->sstatus_up;
}

// Serves one register read or write of the multiplier; false makes exec abort the command. The
// register number comes from both feature bytes, the port from the low four bits of the device
// register, and port 15 means the multiplier's own registers.
bool pm_access(mv_model_link *l, mv_model_device *d, u32 write, u32 *val)
{
	mv_model_pm *pm = &l->pm;
	u32 reg = d->feature[1] << 8 | d->feature[0];
	u32 port = d->device & 0xF;
	// Reads and writes count together, and a refused access is not counted: with fail_after 3 the
	// first three succeed and every later one fails.
	if ((d->fault & MV_MODEL_F_PM_FAIL) || (pm->fail_after && pm->reads + pm->writes >= pm->fail_after))
		return false;
	write ? pm->writes++ : pm->reads++;
	if (port == 15) {
		if (reg >= 128)
			return false;
		if (!write)
			*val = pm->gscr[reg];
		else if (reg > 2)
			pm->gscr[reg] = *val;
		return true;
	}
	if (port >= pm->ports || port >= MV_MODEL_PM_PORTS)
		return false;
	mv_model_pm_port *p = &pm->port[port];
	switch (reg) {
	case 0:
		if (!write)
			*val = pm_port_sstatus(p);
		return true;
	case 1:
		// SError clears the bits that are written as 1: 0x00050000 with 0x00010000 written leaves
		// 0x00040000.
		if (write)
			p->serror &= ~*val;
		else
			*val = p->serror;
		return true;
	case 2:
		if (!write) {
			*val = p->scontrol;
			return true;
		}
		if ((*val & 0xF) == 1) {
			p->comresets++;
		} else if ((*val & 0xF) == 0 && (p->scontrol & 0xF) == 1) {
			// Only the step from 1 back to 0 ends a COMRESET. The port is up 500 microseconds
			// later, and its disk's signature follows after ready_us more, so the disk stays BSY
			// for a while on a port that is already up.
			p->up_at = now() + 500;
			if (p->present) {
				p->serror |= 1u << 16;
				schedule(&p->dev, PEND_RESET, 500 + p->dev.ready_us);
			}
		}
		p->scontrol = *val;
		return true;
	default:
		if (!write)
			*val = 0;
		return true;
	}
}

// ---- commands ----

u64 tf_lba(const mv_model_device *d, bool lba48)
{
	// A 28-bit command takes bits 27:24 from the device register: device 0xE1 with LBAH, LBAM,
	// LBAL 02 03 04 gives 0x01020304. A 48-bit one takes bits 47:24 from the previous bytes.
	u64 lba = (u64)d->lbah[0] << 16 | d->lbam[0] << 8 | d->lbal[0];
	if (lba48)
		lba |= (u64)d->lbah[1] << 40 | (u64)d->lbam[1] << 32 | (u64)d->lbal[1] << 24;
	else
		lba |= (u64)(d->device & 0xF) << 24;
	return lba;
}

// The count and LBA registers stay as they are, which lets a multiplier register read hand its
// value back through them.
void finish(mv_sata_model *m, u32 c, mv_model_link *l, mv_model_device *d)
{
	d->status = ST_READY;
	d->error = 0;
	d->phase = PH_IDLE;
	raise_irq(m, c, l, d);
}

void abort_cmd(mv_sata_model *m, u32 c, mv_model_link *l, mv_model_device *d, u8 err)
{
	d->status = ST_READY | ST_ERR;
	d->error = err;
	d->phase = PH_IDLE;
	raise_irq(m, c, l, d);
}

void load_in_block(mv_sata_model *m, u32 c, mv_model_link *l, mv_model_device *d)
{
	// Only sector reads fill the block here; for 0xEC and 0x2F exec has filled it already. Sectors
	// past MV_MODEL_MAX_SECTORS have no memory behind them and read as zeros.
	if (d->cmd == 0x20 || d->cmd == 0x24) {
		if (d->media && d->lba < MV_MODEL_MAX_SECTORS)
			for (int i = 0; i < 256; i++)
				d->block[i] = d->media[d->lba * 512 + 2 * i] | d->media[d->lba * 512 + 2 * i + 1] << 8;
		else
			for (auto &w : d->block)
				w = 0;
		d->lba++;
	}
	d->pos = 0;
	d->phase = PH_PIO_IN;
	d->status = ST_READY | ST_DRQ;
	raise_irq(m, c, l, d);
}

// Runs the command dev_update found due. It is logged before any check, so refused and injected
// failures appear in the log too; the log is a ring, and commands keeps the total.
void exec(mv_sata_model *m, u32 c, mv_model_link *l, mv_model_device *d)
{
	u8 cmd = d->cmd;
	bool lba48 = cmd == 0x24 || cmd == 0x34 || cmd == 0x2F;
	// Previous bytes count only for the 48-bit commands.
	bool wide = lba48 || cmd == 0xE4 || cmd == 0xE8;
	mv_model_cmd_rec &r = d->log[d->commands % MV_MODEL_CMD_LOG];
	r.port = mv_sata_model_peek(m, port_base(c) + P_IF_CTRL) & 0xF;
	r.cmd = cmd;
	r.feature = wide ? d->feature[1] << 8 | d->feature[0] : d->feature[0];
	r.count = wide ? d->nsect[1] << 8 | d->nsect[0] : d->nsect[0];
	r.lba = tf_lba(d, lba48);
	r.device = d->device;
	d->commands++;
	if ((d->fault & MV_MODEL_F_FAIL_CMD) && cmd == d->fail_cmd) {
		abort_cmd(m, c, l, d, d->fail_error);
		return;
	}
	bool pm_ctl = d->kind == MV_MODEL_PM;
	bool data = cmd == 0xEC || cmd == 0x20 || cmd == 0x24 || cmd == 0x30 || cmd == 0x34 || cmd == 0x2F;
	if (data && (pm_ctl || (d->kind == MV_MODEL_ATAPI && cmd != 0xEC))) {
		abort_cmd(m, c, l, d, 0x04);
		return;
	}
	// The command ends with good status and no data phase, so a driver waiting for DRQ sees
	// neither data nor an error.
	if (data && (d->fault & MV_MODEL_F_NO_DRQ)) {
		finish(m, c, l, d);
		return;
	}
	switch (cmd) {
	case 0xEC:
		if (d->kind == MV_MODEL_ATAPI) {
			// The signature goes first because it also writes status and error, and abort_cmd must
			// have the last word on those. The host then finds ERR set with 14/EB in LBAM/LBAH and
			// knows it has a packet device.
			set_signature(d);
			abort_cmd(m, c, l, d, 0x04);
			d->nsect[0] = 1;
			d->lbal[0] = 1;
			return;
		}
		d->identifies++;
		for (int i = 0; i < 256; i++)
			d->block[i] = d->id[i];
		// The checksum is computed on each read, so a test may change identify words without
		// redoing it. A word 255 without the 0xA5 mark is sent as it is. The fault adds 0x100,
		// which puts the byte sum off by one.
		if ((d->block[255] & 0xFF) == 0xA5) {
			sign(d->block);
			if (d->fault & MV_MODEL_F_BAD_CSUM)
				d->block[255] += 0x100;
		}
		d->left = 1;
		load_in_block(m, c, l, d);
		return;
	case 0x2F:
		if (d->lbal[0] != 0x10 || (d->nsect[0] | d->nsect[1] << 8) != 1) {
			abort_cmd(m, c, l, d, 0x04);
			return;
		}
		for (int i = 0; i < 256; i++)
			d->block[i] = d->log10[i];
		sign(d->block);
		d->left = 1;
		load_in_block(m, c, l, d);
		return;
	case 0x20:
	case 0x24:
	case 0x30:
	case 0x34: {
		u32 n = lba48 || cmd == 0x34 ? (d->nsect[1] << 8 | d->nsect[0]) : d->nsect[0];
		// A count of 0 means the largest transfer: 256 sectors for the 28-bit commands, 65536 for
		// the 48-bit ones.
		if (!n)
			n = (cmd == 0x24 || cmd == 0x34) ? 65536 : 256;
		u64 lba = tf_lba(d, cmd == 0x24 || cmd == 0x34);
		// The whole range must fit: on 64 sectors, LBA 60 with count 4 passes, and with count 5 it
		// is aborted before any sector moves.
		if (lba + n > d->sectors) {
			abort_cmd(m, c, l, d, 0x10);	// IDNF
			return;
		}
		d->lba = (u32)lba;
		d->left = n;
		if (cmd == 0x20 || cmd == 0x24) {
			load_in_block(m, c, l, d);
		} else {
			// The first block of a write is asked for by DRQ alone, without an interrupt. Each
			// block then brings one: a two-sector write interrupts once to ask for the second
			// block and once at the end.
			d->pos = 0;
			d->phase = PH_PIO_OUT;
			d->status = ST_READY | ST_DRQ;
		}
		return;
	}
	case 0xEF:
		switch (d->feature[0]) {
		case 0x02:
			d->wcache = 1;
			break;
		case 0x82:
			d->wcache = 0;
			break;
		case 0xAA:
			d->rla = 1;
			break;
		case 0x55:
			d->rla = 0;
			break;
		case 0x03: {
			u8 mode = d->nsect[0];
			bool ok = mode <= 1 || (mode >= 0x08 && mode <= 0x0C) || (mode >= 0x40 && mode <= 0x46);
			if (!ok) {
				abort_cmd(m, c, l, d, 0x04);
				return;
			}
			d->xfer_mode = mode;
			break;
		}
		default:
			abort_cmd(m, c, l, d, 0x04);
			return;
		}
		finish(m, c, l, d);
		return;
	case 0xE0:
	case 0xE1:
	case 0xE7:
	case 0xEA:
		if (pm_ctl) {
			abort_cmd(m, c, l, d, 0x04);
			return;
		}
		finish(m, c, l, d);
		return;
	case 0xE4:
	case 0xE8: {
		// The register value travels low byte first in count, LBAL, LBAM, LBAH: 0x00000123 is 23
		// 01 00 00. A read returns it the same way and zeroes the previous bytes.
		u32 v = d->nsect[0] | d->lbal[0] << 8 | d->lbam[0] << 16 | (u32)d->lbah[0] << 24;
		if (!pm_ctl || !pm_access(l, d, cmd == 0xE8, &v)) {
			abort_cmd(m, c, l, d, 0x04);
			return;
		}
		if (cmd == 0xE4) {
			d->nsect[0] = v & 0xFF;
			d->lbal[0] = (v >> 8) & 0xFF;
			d->lbam[0] = (v >> 16) & 0xFF;
			d->lbah[0] = v >> 24;
			d->nsect[1] = d->lbal[1] = d->lbam[1] = d->lbah[1] = 0;
		}
		finish(m, c, l, d);
		return;
	}
	default:
		abort_cmd(m, c, l, d, 0x04);
	}
}

void dev_update(mv_sata_model *m, u32 c, mv_model_link *l, mv_model_device *d)
{
	// A hung device shows BSY whatever is pending, so a soft reset does not bring it back.
	if (d->hung) {
		d->status = ST_BSY;
		return;
	}
	if (d->pending == PEND_NONE || now() < d->busy_until)
		return;
	u32 step = d->pending;
	d->pending = PEND_NONE;
	switch (step) {
	case PEND_RESET:
		set_signature(d);
		break;
	case PEND_CMD:
		exec(m, c, l, d);
		break;
	case PEND_IN_BLOCK:
		load_in_block(m, c, l, d);
		break;
	case PEND_OUT_DONE:
		if (d->left) {
			d->pos = 0;
			d->phase = PH_PIO_OUT;
			d->status = ST_READY | ST_DRQ;
			raise_irq(m, c, l, d);
		} else {
			finish(m, c, l, d);
		}
		break;
	}
}

// The device the shadow registers reach, or null.
mv_model_device *target(mv_sata_model *m, u32 c, mv_model_link *l)
{
	// Behind a multiplier the port is the low four bits of the interface control register, with 15
	// for the multiplier itself. Null means nobody answers; tf_read then gives 0x7F for status and
	// 0xFF elsewhere, and tf_write drops the value.
	link_update(m, c, l);
	if (!l->up)
		return nullptr;
	if (l->dev.kind != MV_MODEL_PM)
		return &l->dev;
	u32 port = mv_sata_model_peek(m, port_base(c) + P_IF_CTRL) & 0xF;
	if (port == 15)
		return &l->dev;
	if (port < l->pm.ports && l->pm.port[port].present && pm_port_sstatus(&l->pm.port[port]) == 0x123)
		return &l->pm.port[port].dev;
	// A port still training stays reachable while its disk has a step pending, so the driver reads
	// BSY during the reset and not the 0x7F of an empty port.
	if (port < l->pm.ports && l->pm.port[port].present && l->pm.port[port].dev.pending)
		return &l->pm.port[port].dev;
	return nullptr;
}

u32 tf_read(mv_sata_model *m, u32 c, mv_model_link *l, u32 r)
{
	mv_model_device *d = target(m, c, l);
	if (!d)
		return r == P_TF_STATUS || r == P_TF_CTL ? 0x7F : 0xFF;
	dev_update(m, c, l, d);
	int hob = (l->ctl & 0x80) ? 1 : 0;
	switch (r) {
	case P_TF_DATA: {
		if (d->phase != PH_PIO_IN)
			return 0;
		// The word is taken before dev_update below, which with a block_busy_us of 0 loads the
		// next sector into the same buffer at once.
		u16 w = d->block[d->pos++];
		if (d->pos == 256) {
			d->left--;
			d->phase = PH_IDLE;
			if (d->left) {
				schedule(d, PEND_IN_BLOCK, d->block_busy_us);
			} else {
				d->status = ST_READY;
				if (d->pio_in_end_irq)
					raise_irq(m, c, l, d);
			}
			dev_update(m, c, l, d);
		}
		return w;
	}
	case P_TF_ERROR:
		return d->error;
	case P_TF_NSECT:
		return d->nsect[hob];
	case P_TF_LBAL:
		return d->lbal[hob];
	case P_TF_LBAM:
		return d->lbam[hob];
	case P_TF_LBAH:
		return d->lbah[hob];
	case P_TF_DEVICE:
		return d->device;
	default:
		return d->status;
	}
}

void tf_write(mv_sata_model *m, u32 c, mv_model_link *l, u32 r, u32 v)
{
	if (r == P_TF_CTL) {
		u8 old = l->ctl;
		l->ctl = v & 0xFF;
		mv_model_device *d = target(m, c, l);
		if (!d)
			return;
		// Setting the reset bit drops the current command and holds BSY with nothing pending;
		// clearing it starts the way to the signature. Writing the same bit value again does
		// neither.
		if ((v & 0x04) && !(old & 0x04)) {
			d->srsts++;
			d->phase = PH_IDLE;
			d->pending = PEND_NONE;
			d->status = ST_BSY;
		} else if (!(v & 0x04) && (old & 0x04)) {
			schedule(d, PEND_RESET, d->ready_us);
			dev_update(m, c, l, d);
		}
		return;
	}
	mv_model_device *d = target(m, c, l);
	if (!d)
		return;
	dev_update(m, c, l, d);
	// HOB bytes move up with every write, as on a real device.
	auto put = [](u8 *pair, u32 val) {
		pair[1] = pair[0];
		pair[0] = val & 0xFF;
	};
	switch (r) {
	case P_TF_DATA:
		if (d->phase != PH_PIO_OUT)
			return;
		d->block[d->pos++] = v & 0xFFFF;
		if (d->pos == 256) {
			// A sector past the stored ones is accepted and forgotten, but LBA and count still
			// advance, so the transfer ends as usual.
			if (d->media && d->lba < MV_MODEL_MAX_SECTORS)
				for (int i = 0; i < 256; i++) {
					d->media[d->lba * 512 + 2 * i] = d->block[i] & 0xFF;
					d->media[d->lba * 512 + 2 * i + 1] = d->block[i] >> 8;
				}
			d->lba++;
			d->left--;
			d->phase = PH_IDLE;
			schedule(d, PEND_OUT_DONE, d->block_busy_us);
			dev_update(m, c, l, d);
		}
		return;
	case P_TF_ERROR:
		put(d->feature, v);
		return;
	case P_TF_NSECT:
		put(d->nsect, v);
		return;
	case P_TF_LBAL:
		put(d->lbal, v);
		return;
	case P_TF_LBAM:
		put(d->lbam, v);
		return;
	case P_TF_LBAH:
		put(d->lbah, v);
		return;
	case P_TF_DEVICE:
		d->device = v & 0xFF;
		return;
	case P_TF_STATUS:
		if (d->status & ST_BSY)
			return;	// a busy device takes no command
		d->cmd = v & 0xFF;
		// A new command ends a data transfer left half done; the words still due are lost.
		d->phase = PH_IDLE;
		schedule(d, PEND_CMD, d->cmd_busy_us);
		dev_update(m, c, l, d);
		return;
	}
}

// Which channel and which of its registers an offset is; -1 when none.
int decode(mv_sata_model *m, u32 off, u32 *reg, bool *g0)
{
	// Generation 0 link blocks are tried first, and g0 tells the caller which base reg counts
	// from: the same number means different registers in the two blocks.
	if (m->generation == 0) {
		for (u32 c = 0; c < m->channels; c++)
			if (off >= g0_base(c) && off < g0_base(c) + 0x100) {
				*reg = off - g0_base(c);
				*g0 = true;
				return (int)c;
			}
	}
	*g0 = false;
	return mv_sata_model_channel_of(m, off, reg);
}

int hook_read(mv_sata_model *m, u32 off, unsigned, u32 *v)
{
	u32 r;
	bool g0;
	int c = decode(m, off, &r, &g0);
	if (c < 0)
		return 0;
	mv_model_link *l = &state(m)->ch[c];
	if (g0) {
		if (r == G0_SSTATUS) {
			l->sstatus_reads++;
			*v = sstatus(m, (u32)c, l, true);
			return 1;
		}
		if (r == G0_LOOPBACK) {
			// The driver's bit 21 is answered with bit 20 on the next read. With loopback_ok
			// cleared the stored value comes back alone.
			u32 s = mv_sata_model_peek(m, off);
			*v = (l->loopback_ok && (s & 0x00200000)) ? s | 0x00100000 : s;
			return 1;
		}
		return 0;
	}
	if (r == P_SSTATUS && m->generation != 0) {
		l->sstatus_reads++;
		*v = sstatus(m, (u32)c, l, true);
		return 1;
	}
	if (r >= P_TF_DATA && r <= P_TF_CTL && !(r & 3)) {
		*v = tf_read(m, (u32)c, l, r);
		return 1;
	}
	return 0;
}

int hook_write(mv_sata_model *m, u32 off, unsigned, u32 v)
{
	u32 r;
	bool g0;
	int c = decode(m, off, &r, &g0);
	if (c < 0)
		return 0;
	mv_model_link *l = &state(m)->ch[c];
	if ((g0 && r == G0_SCONTROL) || (!g0 && m->generation != 0 && r == P_SCONTROL)) {
		// hook_read does not answer for SControl, so the value has to be stored here to read back.
		mv_sata_model_poke(m, off, v);
		scontrol_write(m, (u32)c, l, v);
		return 1;
	}
	if (!g0 && r >= P_TF_DATA && r <= P_TF_CTL && !(r & 3)) {
		tf_write(m, (u32)c, l, r, v);
		return 1;
	}
	return 0;
}

void hook_reset(mv_sata_model *m)
{
	if (m->generation == 0)
		return;
	for (u32 c = 0; c < m->channels; c++)
		mv_sata_model_poke(m, port_base(c) + P_IF_CFG, IF_CFG_POWER_ON);
}

// Lets model time take effect while the driver touches no register, as when it sleeps until an
// interrupt. The link goes first, because coming up schedules the device's signature.
void hook_tick(mv_sata_model *m, u64)
{
	link_state *s = state(m);
	for (u32 c = 0; c < m->channels; c++) {
		mv_model_link *l = &s->ch[c];
		link_update(m, c, l);
		dev_update(m, c, l, &l->dev);
		if (l->dev.kind == MV_MODEL_PM)
			for (auto &p : l->pm.port)
				if (p.present)
					dev_update(m, c, l, &p.dev);
	}
}

// ATA strings hold the first character of each pair in the high byte and are padded with spaces:
// "1.00" becomes 0x312E, 0x3030. After the terminator s is not read again.
void put_string(u16 *w, const char *s, u32 words)
{
	bool end = false;
	for (u32 i = 0; i < 2 * words; i++) {
		char ch = ' ';
		if (!end && s[i])
			ch = s[i];
		else
			end = true;
		if (i & 1)
			w[i / 2] = (w[i / 2] & 0xFF00) | (u8)ch;
		else
			w[i / 2] = (u16)((u8)ch << 8) | (w[i / 2] & 0xFF);
	}
}

// The old media is freed before the structure is wiped, so media has to be null or come from the
// kernel allocator. Settings a test made on the device, such as faults and delays, are lost.
void init_device(mv_model_device *d, u32 kind)
{
	kfree(d->media);
	memset(d, 0, sizeof(*d));
	d->kind = kind;
	set_signature(d);
}

void cable(mv_model_link *l)
{
	l->present = 1;
	l->max_rate = 2;
	l->train_us = 1000;
	l->wake_us = 5000;
	l->ipm_ok = 6;
	l->up = 0;
	l->up_at = now() + l->train_us;
}

} // namespace

extern "C" {

void mv_sata_model_link_attach(struct mv_sata_model *m)
{
	auto *s = (link_state *)kzalloc(sizeof(link_state), GFP_KERNEL);
	m->link_state = s;
	for (auto &l : s->ch)
		l.loopback_ok = 1;
	mv_sata_model_hook &h = m->hooks[MV_SATA_MODEL_HOOK_LINK];
	h.read = hook_read;
	h.write = hook_write;
	h.reset = hook_reset;
	h.tick = hook_tick;
	// Puts the power-on interface configuration in place now, without waiting for a reset of the
	// adapter; rate and PHY state are read from it.
	hook_reset(m);
}

void mv_sata_model_link_detach(struct mv_sata_model *m)
{
	link_state *s = state(m);
	if (!s)
		return;
	for (auto &l : s->ch) {
		kfree(l.dev.media);
		for (auto &p : l.pm.port)
			kfree(p.dev.media);
	}
	kfree(s);
	m->link_state = nullptr;
	m->hooks[MV_SATA_MODEL_HOOK_LINK] = {};
}

// Null before attach, after detach and for channels from 8 up. The setup functions below go
// through it and do nothing in those cases.
struct mv_model_link *mv_sata_model_link_of(struct mv_sata_model *m, u32 channel)
{
	return state(m) && channel < 8 ? &state(m)->ch[channel] : nullptr;
}

void mv_sata_model_identify_disk(u16 *id, u32 sectors)
{
	memset(id, 0, 512);
	id[0] = 0x0040;
	id[1] = 16383;
	id[3] = 16;
	id[6] = 63;
	put_string(id + 10, "MV0000000001", 10);
	put_string(id + 23, "1.00", 4);
	put_string(id + 27, "MVMODEL SATA DISK", 20);
	id[47] = 0x8010;
	id[49] = 0x0300;
	id[53] = 0x0007;
	// The 28-bit capacity stops at 0x0FFFFFFF while words 100 and 101 carry the full count:
	// 0x10000040 sectors give FFFF, 0FFF there and 0040, 1000 here.
	u32 s28 = sectors > 0x0FFFFFFF ? 0x0FFFFFFF : sectors;
	id[60] = s28 & 0xFFFF;
	id[61] = s28 >> 16;
	id[63] = 0x0007;
	id[64] = 0x0003;
	id[75] = 31;
	id[76] = 0x0106;
	id[80] = 0x00F0;
	id[82] = 0x0060;
	id[83] = 0x7400;
	id[84] = 0x4000;
	id[85] = 0x0000;
	id[86] = 0x3400;
	id[87] = 0x4000;
	id[88] = 0x007F;
	id[100] = sectors & 0xFFFF;
	id[101] = sectors >> 16;
	// Only the mark is set; exec fills in the checksum when the data is read.
	id[255] = 0x00A5;
}

struct mv_model_device *mv_sata_model_disk(struct mv_sata_model *m, u32 channel, u32 sectors)
{
	mv_model_link *l = mv_sata_model_link_of(m, channel);
	if (!l)
		return nullptr;
	init_device(&l->dev, MV_MODEL_DISK);
	mv_sata_model_identify_disk(l->dev.id, sectors);
	l->dev.sectors = sectors;
	// The disk reports its full size but stores at most MV_MODEL_MAX_SECTORS, so a test can have a
	// huge disk cheaply. The extra byte keeps the allocation from being empty at 0 sectors.
	u32 stored = sectors < MV_MODEL_MAX_SECTORS ? sectors : MV_MODEL_MAX_SECTORS;
	l->dev.media = (u8 *)kzalloc(stored * 512 + 1, GFP_KERNEL);
	cable(l);
	return &l->dev;
}

struct mv_model_device *mv_sata_model_atapi(struct mv_sata_model *m, u32 channel)
{
	mv_model_link *l = mv_sata_model_link_of(m, channel);
	if (!l)
		return nullptr;
	init_device(&l->dev, MV_MODEL_ATAPI);
	cable(l);
	return &l->dev;
}

struct mv_model_pm *mv_sata_model_pm(struct mv_sata_model *m, u32 channel, u16 vendor, u16 device, u8 revision,
	u32 ports)
{
	mv_model_link *l = mv_sata_model_link_of(m, channel);
	if (!l)
		return nullptr;
	init_device(&l->dev, MV_MODEL_PM);
	// The disks of an earlier multiplier on this channel go first; the memset below would lose the
	// pointers to their media.
	for (auto &p : l->pm.port)
		kfree(p.dev.media);
	memset(&l->pm, 0, sizeof(l->pm));
	l->pm.gscr[0] = (u32)device << 16 | vendor;
	l->pm.gscr[1] = (u32)revision << 8 | 0x3;
	l->pm.gscr[2] = ports & 0xF;
	l->pm.gscr[64] = 0x8;	// asynchronous notification supported
	l->pm.ports = ports;
	for (auto &p : l->pm.port) {
		// target compares a port's status with exactly 0x123, so a test that changes this value
		// makes the disk unreachable except while a step is pending.
		p.sstatus_up = 0x123;
		p.scontrol = 0x300;
	}
	cable(l);
	return &l->pm;
}

// Needs mv_sata_model_pm on the channel first. A port number at or above the multiplier's port
// count can hold a disk, but no register access reaches it.
struct mv_model_device *mv_sata_model_pm_disk(struct mv_sata_model *m, u32 channel, u32 port, u32 sectors)
{
	mv_model_link *l = mv_sata_model_link_of(m, channel);
	if (!l || l->dev.kind != MV_MODEL_PM || port >= MV_MODEL_PM_PORTS)
		return nullptr;
	mv_model_pm_port *p = &l->pm.port[port];
	init_device(&p->dev, MV_MODEL_DISK);
	mv_sata_model_identify_disk(p->dev.id, sectors);
	p->dev.sectors = sectors;
	u32 stored = sectors < MV_MODEL_MAX_SECTORS ? sectors : MV_MODEL_MAX_SECTORS;
	p->dev.media = (u8 *)kzalloc(stored * 512 + 1, GFP_KERNEL);
	p->present = 1;
	return &p->dev;
}

// Pulls or plugs the cable but keeps the device with its media, so plugging in again brings back
// the same disk after training. Both directions set SError bits 16 and 26 (device exchanged).
void mv_sata_model_link_cable(struct mv_sata_model *m, u32 channel, u32 present)
{
	mv_model_link *l = mv_sata_model_link_of(m, channel);
	if (!l)
		return;
	l->present = present;
	l->up = 0;
	if (present)
		l->up_at = now() + l->train_us;
	u32 se = serror_reg(m, channel);
	mv_sata_model_poke(m, se, mv_sata_model_peek(m, se) | 1u << 16 | 1u << 26);
}

// The test's view of SStatus: it brings the link up to date like a driver read, but uses up no
// flap and does not count in sstatus_reads.
u32 mv_sata_model_link_sstatus(struct mv_sata_model *m, u32 channel)
{
	mv_model_link *l = mv_sata_model_link_of(m, channel);
	return l ? sstatus(m, channel, l, false) : 0;
}

}
