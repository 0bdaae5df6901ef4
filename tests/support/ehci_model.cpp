// The register model of tests/support/ehci_model.h and the driver's
// register accessors over it.
#include "ehci_model.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <asm/io.h>

namespace {
// Models that register accesses are matched against; destroy takes a model out before freeing it,
// so no lookup reaches a dead one.
std::vector<ehci_model *> models;

constexpr u32 CMD_RUN = 1, CMD_RESET = 2, CMD_PSE = 1 << 4, CMD_ASE = 1 << 5, CMD_IAAD = 1 << 6;
constexpr u32 STS_HALT = 1 << 12, STS_PSS = 1 << 14, STS_ASS = 1 << 15, STS_IAA = 1 << 5, STS_PCD = 1 << 2;
constexpr u32 STS_FATAL = 1 << 4;
constexpr u32 P_CONNECT = 1, P_CSC = 2, P_PE = 4, P_PEC = 8, P_OC = 16, P_OCC = 32, P_RESUME = 64,
	      P_SUSPEND = 128, P_RESET = 256, P_POWER = 1 << 12, P_OWNER = 1 << 13;
constexpr u32 P_RWC = P_CSC | P_PEC | P_OCC;
// Bits the driver may store as it likes: test control, wake enables, LPM,
// the transceiver selection.
constexpr u32 P_STORED = (0xfu << 16) | (7u << 20) | (1u << 9) | (0x7fu << 25) | (1u << 28) | (3u << 30);

// Finds the model whose window holds addr and gives the offset within its block: capability
// registers up to caplength, or the 0xc0 bytes of operational ones. Null means a real register,
// which the accessors pass on.
ehci_model *find(const volatile void *addr, unsigned *off, bool *cap)
{
	auto a = (const u8 *)addr;
	for (ehci_model *m : models) {
		const u8 *c = m->cap_base();
		if (a >= c && a < c + m->caplength) {
			*off = (unsigned)(a - c);
			*cap = true;
			return m;
		}
		const u8 *o = m->op_base();
		if (a >= o && a < o + 0xc0) {
			*off = (unsigned)(a - o);
			*cap = false;
			return m;
		}
	}
	return nullptr;
}

bool ppc(const ehci_model *m) { return m->hcsparams & (1 << 4); }

// What the port's line and speed bits say for its device.
u32 port_view(const ehci_model *m, unsigned i)
{
	// Line state and speed are worked out at each read, not stored. A connected, not yet enabled
	// low-speed port shows 1 << 10 (0x400), other speeds 2 << 10 (0x800); an enabled port shows
	// neither.
	u32 v = m->portsc[i];
	const ehci_model_port &p = m->ports[i];
	v &= ~((3u << 10) | (m->has_tt ? (3u << 26) : 0));
	if ((v & P_CONNECT) && !(v & P_PE)) {
		if (p.speed == EHCI_MODEL_LOW)
			v |= 1u << 10; // K
		else
			v |= 2u << 10; // J
	}
	if (m->has_tt && (v & P_CONNECT))
		v |= (u32)(p.speed == EHCI_MODEL_LOW ? 1 : p.speed == EHCI_MODEL_FULL ? 0 : 2) << 26;
	return v;
}

void hc_reset(ehci_model *m)
{
	m->resets++;
	m->cmd = 0x00080000;
	m->sts = STS_HALT;
	m->intr = 0;
	m->cf = 0;
	m->usbmode = 0;
	for (unsigned i = 0; i < m->nports(); i++) {
		// The connection outlives the reset, but enable, suspend and the stored bits are lost and
		// the port goes back to the companion. Ports without power control stay powered.
		u32 keep = m->portsc[i] & (P_CONNECT | P_CSC);
		m->portsc[i] = keep | P_OWNER | (ppc(m) ? 0 : P_POWER);
	}
}

void write_cmd(ehci_model *m, u32 v)
{
	// Reset wins over every other bit in the write and finishes at once, so the next read has the
	// bit clear. With reset_stuck it stays set and nothing is reset.
	if (v & CMD_RESET) {
		if (m->reset_stuck) {
			m->cmd |= CMD_RESET;
			return;
		}
		hc_reset(m);
		return;
	}
	u32 old = m->cmd;
	m->cmd = v;
	if (v & CMD_RUN) {
		m->sts &= ~STS_HALT;
		// Strikes only on the change from stopped to running; the controller halts again and loses
		// its run bit.
		if (m->fatal && !(old & CMD_RUN)) {
			m->sts |= STS_FATAL | STS_HALT;
			m->cmd &= ~CMD_RUN;
		}
	} else if (!m->halt_stuck) {
		m->sts |= STS_HALT;
	}
	// Schedule status follows the enable bits immediately. It uses m->cmd, not v, because a fatal
	// error may just have cleared the run bit.
	m->sts = (m->sts & ~(STS_ASS | STS_PSS)) | ((m->cmd & CMD_ASE) ? STS_ASS : 0) |
		 ((m->cmd & CMD_PSE) ? STS_PSS : 0);
	if (!(m->cmd & CMD_RUN) && !m->halt_stuck)
		m->sts &= ~(STS_ASS | STS_PSS);
	if (v & CMD_IAAD) {
		m->doorbells++;
		// The hook runs before the doorbell is answered, so it can still set iaa_lost or stop the
		// controller; the bit then stays set and no IAA status appears.
		if (m->on_doorbell)
			m->on_doorbell(m);
		if ((m->cmd & CMD_RUN) && !m->iaa_lost) {
			m->cmd &= ~CMD_IAAD;
			m->sts |= STS_IAA;
		}
	}
}

void write_cf(ehci_model *m, u32 v)
{
	u32 old = m->cf;
	m->cf = v & 1;
	// Rewriting the same value must not raise fresh connect changes.
	if (old == m->cf)
		return;
	for (unsigned i = 0; i < m->nports(); i++) {
		if (m->cf)
			m->portsc[i] &= ~P_OWNER;
		else
			m->portsc[i] = (m->portsc[i] | P_OWNER) & ~P_PE;
		if (m->ports[i].connected) {
			if (m->cf)
				m->portsc[i] |= P_CONNECT | P_CSC;
			else
				m->portsc[i] &= ~P_CONNECT;
		}
	}
}

void write_port(ehci_model *m, unsigned i, u32 v)
{
	u32 cur = m->portsc[i];
	ehci_model_port &p = m->ports[i];
	// Change bits are write-one-to-clear. Clearing them first lets a change caused by this same
	// write, such as a new owner, survive.
	cur &= ~(v & P_RWC);
	if ((v ^ cur) & P_OWNER) {
		if (v & P_OWNER) {
			// Without a companion the request is ignored and the port stays here.
			if (m->companion) {
				// The device now belongs to the companion.
				cur |= P_OWNER;
				cur &= ~(P_PE | P_CONNECT | P_RESET | P_SUSPEND);
				if (p.connected)
					cur |= P_CSC;
			}
		} else {
			cur &= ~P_OWNER;
			if (p.connected)
				cur |= P_CONNECT | P_CSC;
		}
	}
	if (ppc(m))
		cur = (cur & ~P_POWER) | (v & P_POWER);
	if (!(cur & P_POWER))
		cur &= ~(P_PE | P_RESET | P_SUSPEND);
	// Software can clear the enable bit but not set it; only a finished reset does that.
	if (!(v & P_PE))
		cur &= ~P_PE;
	if ((v & P_RESET) && !(cur & P_OWNER) && (cur & P_POWER)) {
		if (!(cur & P_RESET))
			p.resets++;
		cur |= P_RESET;
		cur &= ~(P_PE | P_SUSPEND);
	} else if (!(v & P_RESET) && (cur & P_RESET) && !p.reset_stuck) {
		// Reset ends when the driver writes the bit as 0. A high-speed port at 0x1003, written
		// 0x1101 and then 0x1001, goes to 0x1103 and then 0x1007, enabled. A full-speed one
		// without has_tt ends at 0x1003, still disabled.
		cur &= ~P_RESET;
		if ((cur & P_CONNECT) && (m->has_tt || (p.speed == EHCI_MODEL_HIGH && !p.no_enable)))
			cur |= P_PE;
	}
	if ((v & P_SUSPEND) && (cur & P_PE))
		cur |= P_SUSPEND;
	if (v & P_RESUME) {
		if (cur & P_SUSPEND)
			cur |= P_RESUME;
	} else if ((cur & P_RESUME) && !p.resume_stuck) {
		// Writing suspend as 0 does not wake the port; ending a resume does, whether the driver or
		// the device began it.
		cur &= ~(P_RESUME | P_SUSPEND);
	}
	cur = (cur & ~P_STORED) | (v & P_STORED);
	m->portsc[i] = cur;
}
} // namespace

ehci_model *ehci_model_create(unsigned nports, unsigned cap_off, u32 hccparams, bool with_ppc)
{
	auto *m = new ehci_model;
	memset(m->window, 0, sizeof(m->window));
	m->cap_off = cap_off;
	m->hcsparams = (nports & 0xf) | (with_ppc ? (1 << 4) : 0);
	m->hccparams = hccparams;
	for (unsigned i = 0; i < nports; i++)
		m->portsc[i] = P_OWNER | (with_ppc ? 0 : P_POWER);
	models.push_back(m);
	return m;
}

void ehci_model_destroy(ehci_model *m)
{
	models.erase(std::remove(models.begin(), models.end(), m), models.end());
	delete m;
}

void ehci_model_connect(ehci_model *m, unsigned port, int speed)
{
	m->ports[port].connected = true;
	m->ports[port].speed = speed;
	// A port owned by the companion shows nothing yet; the connection appears when ownership moves
	// here, through write_cf or write_port.
	if (!(m->portsc[port] & P_OWNER)) {
		m->portsc[port] |= P_CONNECT | P_CSC;
		m->sts |= STS_PCD;
	}
}

void ehci_model_disconnect(ehci_model *m, unsigned port)
{
	m->ports[port].connected = false;
	u32 &v = m->portsc[port];
	if (v & P_CONNECT) {
		v &= ~(P_CONNECT | P_PE | P_SUSPEND | P_RESUME | P_RESET);
		v |= P_CSC | P_PEC;
		m->sts |= STS_PCD;
	}
	if (v & P_OWNER)
		v &= ~P_CONNECT;
}

void ehci_model_overcurrent(ehci_model *m, unsigned port, bool on)
{
	u32 &v = m->portsc[port];
	// Both the start and the end of the condition set the change bit, but only the start disables
	// the port.
	v = on ? (v | P_OC | P_OCC) : ((v & ~P_OC) | P_OCC);
	if (on)
		v &= ~P_PE;
	m->sts |= STS_PCD;
}

void ehci_model_remote_wakeup(ehci_model *m, unsigned port)
{
	if (m->portsc[port] & P_SUSPEND) {
		m->portsc[port] |= P_RESUME;
		m->sts |= STS_PCD;
	}
}

// Only the low six status bits can interrupt, so halt and schedule status never do. The line drops
// once the status is acknowledged or masked.
bool ehci_model_irq(const ehci_model *m) { return (m->sts & m->intr & 0x3f) != 0; }
void ehci_model_raise(ehci_model *m, u32 bits) { m->sts |= bits; }

extern "C" {
struct ehci_hcd;

u32 ehci_readl(const struct ehci_hcd *, const u32 *reg)
{
	unsigned off;
	bool cap;
	ehci_model *m = find(reg, &off, &cap);
	if (!m)
		return in_le32(reg);
	// All ones is what a removed PCI device reads as.
	if (m->gone)
		return 0xffffffff;
	if (cap) {
		switch (off) {
		case 0x00: return m->caplength | (m->hciversion << 16);
		case 0x04: return m->hcsparams;
		case 0x08: return m->hccparams;
		default: return 0;
		}
	}
	if (m->has_tt && off == 0x68)
		return m->usbmode;
	// Port registers are four bytes apart from 0x44, so offset 0x4c is port index 2.
	if (off >= 0x44 && off < 0x44 + 4 * m->nports())
		return port_view(m, (off - 0x44) / 4);
	switch (off) {
	case 0x00: return m->cmd;
	case 0x04: return m->sts;
	case 0x08: return m->intr;
	case 0x0c: return m->frindex;
	case 0x10: return m->segment;
	case 0x14: return m->periodic;
	case 0x18: return m->async;
	case 0x40: return m->cf;
	default: return 0;
	}
}

void ehci_writel(const struct ehci_hcd *, u32 v, u32 *reg)
{
	unsigned off;
	bool cap;
	ehci_model *m = find(reg, &off, &cap);
	if (!m) {
		out_le32(reg, v);
		return;
	}
	if (m->gone)
		return;
	if (cap) {
		// Logged with 0x1000 added to tell it from an operational write, then dropped, as these
		// registers are read-only.
		m->writes.push_back({0x1000 + off, v});
		return;
	}
	m->writes.push_back({off, v});
	if (m->has_tt && off == 0x68)
		m->usbmode = v;
	else if (off >= 0x44 && off < 0x44 + 4 * m->nports())
		write_port(m, (off - 0x44) / 4, v);
	else
		switch (off) {
		case 0x00: write_cmd(m, v); break;
		// Write-one-to-clear, with bits 6 to 15 protected: writing 0x1004 clears the port change
		// bit (0x4) but leaves halt (0x1000) set.
		case 0x04: m->sts &= ~(v & 0xffff003f); break;
		case 0x08: m->intr = v; break;
		case 0x0c: m->frindex = v; break;
		case 0x10: m->segment = v; break;
		case 0x14: m->periodic = v; break;
		case 0x18: m->async = v; break;
		case 0x40: write_cf(m, v); break;
		default: break;
		}
	// Runs after the register has taken the value, so the hook sees its effects and may alter
	// them.
	if (m->on_write)
		m->on_write(m, off, v);
}
}
