// Taking USB host controllers from the boot firmware: a final-pass PCI
// fix-up stops every UHCI, OHCI, EHCI and xHCI function and switches its
// interrupts and SMIs off before any driver binds. Also the PCI-side
// routines the controller drivers share. Controller registers are
// little-endian; the controllers are untrusted, so every wait is bounded
// and no access leaves the BAR it was mapped from.
#include "pci-quirks.h"
#include "ohci.h"
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/pci.h>
#include <orvane/printk.h>
#include <orvane/spinlock.h>
#include <orvane/timer.h>
#include <orvane/atomic.h>
#include <asm/io-map.h>
#include <asm/iomap.h>
#include <asm/time.h>

// Full 24-bit class codes. The last byte is the programming interface, the only part in which the
// four controller kinds differ.
#define CLASS_UHCI 0x0c0300u
#define CLASS_OHCI 0x0c0310u
#define CLASS_EHCI 0x0c0320u
#define CLASS_XHCI 0x0c0330u

// UHCI: legacy support in configuration space, registers in I/O space.
#define UHCI_LEGSUP 0xc0
// Shares no bit with UHCI_LEGSUP_RESET, so a value left by uhci_reset_hc does not by itself make
// uhci_check_and_reset_hc ask for another reset.
#define UHCI_LEGSUP_OTHER 0x20bf  // neither read-only nor write-one-to-clear
#define UHCI_LEGSUP_RESET 0x8f00  // routing and SMI off, change bits cleared
#define UHCI_USBCMD 0
#define UHCI_USBINTR 4
#define UHCI_REGS 0x14
#define UHCI_CMD_RUN 0x0001
#define UHCI_CMD_HCRESET 0x0002
#define UHCI_CMD_EGSM 0x0008
#define UHCI_CMD_CF 0x0040
#define UHCI_INTR_RESUME 0x0002

// OHCI operational registers.
// The register names are the OHCI driver's (ohci.h).
#define OHCI_REGS 0x38

// EHCI capability and operational registers, legacy support capability.
#define EHCI_HCCPARAMS 0x08
#define EHCI_USBCMD 0x00
#define EHCI_USBSTS 0x04
#define EHCI_USBINTR 0x08
#define EHCI_CONFIGFLAG 0x40
// Reaches just past the furthest operational register used here: EHCI_CONFIGFLAG at 0x40 plus its
// four bytes.
#define EHCI_OP_REGS 0x44
#define EHCI_CMD_RUN 0x1
#define EHCI_STS_HALTED (1u << 12)
#define EHCI_STS_ALL 0x3f
#define EHCI_CAP_LEGACY 1
#define EHCI_LEGACY_BIOS (1u << 16)
// Only 48 aligned dwords fit between 0x40 and the end of the 256-byte configuration space, so a
// walk this long must have gone round in a circle.
#define EHCI_MAX_CAPS 63

// xHCI.
#define XHCI_HCCPARAMS 0x10
#define XHCI_USBCMD 0x00
#define XHCI_USBSTS 0x04
#define XHCI_CAP_LEGACY 1
#define XHCI_LEGACY_BIOS (1u << 16)
#define XHCI_LEGACY_OS (1u << 24)
#define XHCI_LEGACY_SMI_OFF 0x000e1fe6u
#define XHCI_STS_CNR (1u << 11)
#define XHCI_STS_HALT 0x1u
// Run, interrupt enable, host system error enable and wrap event enable. The reset bit, 0x2, is
// not among them, so clearing this mask stops the controller without resetting it.
#define XHCI_CMD_STOP_MASK (0x1u | 0x4u | 0x8u | (1u << 10))
#define XHCI_MAX_HALT_USEC 16000

// Intel port routing in configuration space.
#define INTEL_USB3_PSSEN 0xd8
#define INTEL_XUSB2PR 0xd0

#define hc_warn(pdev, fmt, ...) \
	printk(KERN_WARNING "%s %s: " fmt, dev_driver_string(&(pdev)->dev), pci_name(pdev), ##__VA_ARGS__)
#define hc_dbg(pdev, fmt, ...) \
	printk(KERN_DEBUG "%s %s: " fmt, dev_driver_string(&(pdev)->dev), pci_name(pdev), ##__VA_ARGS__)

extern "C" {

// ---- AMD south-bridge PLL workaround

struct amd_chipset_info {
	// A counted reference, like smbus_dev. The global record owns both from the end of a
	// successful probe until the last usb_amd_dev_put. This one may be null even then.
	struct pci_dev *nb_dev;
	struct pci_dev *smbus_dev;
	int nb_type;
	int sb_type;
	// Outstanding requests to keep the PLL feature off. The hardware is touched only when the
	// first arrives and when the last is withdrawn.
	int isoc_reqs;
	int probe_count;
	int probe_result;
};

static struct amd_chipset_info amd_chipset;
// Guards the whole record above and also the index and data register pairs that usb_amd_quirk_pll
// drives, where an access from another CPU between the two steps would hit the wrong register.
static DEFINE_SPINLOCK(amd_lock);

// The devices are searched for outside the lock: the search may sleep.
static void amd_search(struct amd_chipset_info *info)
{
	// pci_get_device returns a counted reference, so each path below must either store it in info
	// or drop it.
	struct pci_dev *sb = pci_get_device(0x1002, 0x4385, nullptr);
	if (sb) {
		if (sb->revision >= 0x40)
			info->sb_type = 1;
		else if (sb->revision >= 0x30 && sb->revision <= 0x3b)
			info->sb_type = 3;
	} else {
		sb = pci_get_device(0x1022, 0x780b, nullptr);
		if (!sb)
			return;
		if (sb->revision >= 0x11 && sb->revision <= 0x18)
			info->sb_type = 2;
	}
	// Also covers a known device with a revision outside the ranges, such as 0x3c for the first
	// id. The probe then leaves its result at 0 and holds no reference.
	if (!info->sb_type) {
		pci_dev_put(sb);
		return;
	}
	info->smbus_dev = sb;
	static const struct {
		u16 device;
		int type;
	} nbs[] = {{0x9601, 1}, {0x1510, 2}, {0x9600, 3}};
	// The first match wins. Finding none is no failure: nb_dev stays null, the probe still
	// succeeds, and usb_amd_quirk_pll skips the north-bridge step.
	for (const auto &nb : nbs) {
		info->nb_dev = pci_get_device(0x1022, nb.device, nullptr);
		if (info->nb_dev) {
			info->nb_type = nb.type;
			break;
		}
	}
	info->probe_result = 1;
}

int usb_amd_find_chipset_info(void)
{
	u32 flags;
	spin_lock_irqsave(&amd_lock, flags);
	// The count is taken before the search, so only the first caller searches and later ones get
	// the stored result. It is taken whatever the outcome, and usb_amd_dev_put gives it back.
	amd_chipset.probe_count++;
	if (amd_chipset.probe_count > 1) {
		int ret = amd_chipset.probe_result;
		spin_unlock_irqrestore(&amd_lock, flags);
		return ret;
	}
	spin_unlock_irqrestore(&amd_lock, flags);

	// The search fills a local copy, so the shared record does not change while the lock is open.
	struct amd_chipset_info info = {};
	amd_search(&info);

	spin_lock_irqsave(&amd_lock, flags);
	// Every caller may have dropped its count while we searched.
	if (amd_chipset.probe_count <= 0) {
		spin_unlock_irqrestore(&amd_lock, flags);
		pci_dev_put(info.nb_dev);
		pci_dev_put(info.smbus_dev);
		return 0;
	}
	// Ownership of the references moves to the shared record here. All fields are published under
	// one hold of the lock, so the PLL code cannot see a type without its device.
	amd_chipset.nb_dev = info.nb_dev;
	amd_chipset.smbus_dev = info.smbus_dev;
	amd_chipset.nb_type = info.nb_type;
	amd_chipset.sb_type = info.sb_type;
	amd_chipset.probe_result = info.probe_result;
	spin_unlock_irqrestore(&amd_lock, flags);
	if (info.probe_result)
		printk(KERN_DEBUG "QUIRK: Enable AMD PLL fix\n");
	return info.probe_result;
}
EXPORT_SYMBOL(usb_amd_find_chipset_info);

static void port_out8(unsigned long port, u8 v)
{
	// The port is mapped for just this access and released again. The helpers do not lock, so a
	// caller using an index and data pair must hold amd_lock across both.
	void __iomem *p = ioport_map(port, 1);
	iowrite8(v, p);
	ioport_unmap(p);
	udelay(1);
}

static u8 port_in8(unsigned long port)
{
	void __iomem *p = ioport_map(port, 1);
	u8 v = (u8)ioread8(p);
	ioport_unmap(p);
	udelay(1);
	return v;
}

static void port_out32(unsigned long port, u32 v)
{
	void __iomem *p = ioport_map(port, 4);
	iowrite32(v, p);
	ioport_unmap(p);
	udelay(1);
}

static u32 port_in32(unsigned long port)
{
	void __iomem *p = ioport_map(port, 4);
	u32 v = ioread32(p);
	ioport_unmap(p);
	udelay(1);
	return v;
}

static void amd_nb_update(struct pci_dev *nb, u32 index, u32 clear, u32 set)
{
	u32 v = 0;
	// Register 0xe0 selects and 0xe4 carries the data, so the index must be written first. Bits in
	// clear are dropped before those in set are added, which lets a caller pass a whole field as
	// clear and its new value as set.
	pci_write_config_dword(nb, 0xe0, index);
	pci_read_config_dword(nb, 0xe4, &v);
	v = (v & ~clear) | set;
	pci_write_config_dword(nb, 0xe4, v);
}

static void usb_amd_quirk_pll(bool disable)
{
	u32 flags;
	spin_lock_irqsave(&amd_lock, flags);
	if (disable) {
		// Only the step from 0 to 1 goes on to the hardware. A second request just raises the
		// count to 2, and the first enable after that lowers it to 1 and returns as well.
		if (++amd_chipset.isoc_reqs != 1) {
			spin_unlock_irqrestore(&amd_lock, flags);
			return;
		}
	} else if (--amd_chipset.isoc_reqs > 0) {
		spin_unlock_irqrestore(&amd_lock, flags);
		return;
	}

	unsigned long addr;
	// These types give the register block's address one byte at a time through the 0xcd6 index and
	// 0xcd7 data ports. Bytes 0xd8 low and 0x0c high make 0x0cd8.
	if (amd_chipset.sb_type == 1 || amd_chipset.sb_type == 2) {
		port_out8(0xcd6, 0xe0);
		u8 lo = port_in8(0xcd7);
		port_out8(0xcd6, 0xe1);
		u8 hi = port_in8(0xcd7);
		addr = ((unsigned long)hi << 8) | lo;
	} else if (amd_chipset.sb_type == 3) {
		// smbus_dev cannot be null here, because a probe stores a non-zero sb_type only together
		// with the device.
		u32 base = 0;
		pci_read_config_dword(amd_chipset.smbus_dev, 0xf0, &base);
		addr = base;
	} else {
		// No matching south bridge was found, so the request is counted and nothing else happens.
		spin_unlock_irqrestore(&amd_lock, flags);
		return;
	}
	// Another index and data pair, at addr and addr + 4. Index 0x34 must be selected last, as both
	// the read and the final write of the data port apply to it.
	port_out32(addr, 0x30);
	port_out32(addr + 4, 0x40);
	port_out32(addr, 0x34);
	u32 v = port_in32(addr + 4);
	// The two branches undo each other: disabling turns 0x008 into 0x210, and enabling turns 0x210
	// back into 0x008. Other bits are kept.
	if (disable)
		v = (v & ~0x08u) | (1u << 4) | (1u << 9);
	else
		v = (v | 0x08u) & ~((1u << 4) | (1u << 9));
	port_out32(addr + 4, v);

	if (amd_chipset.nb_dev) {
		u32 bit = disable ? 0 : 1;
		if (amd_chipset.nb_type == 1 || amd_chipset.nb_type == 3) {
			// The mask 0x1219 covers both patterns, so nothing of the previous state remains:
			// enabling gives 0x1009 and disabling 0x0210.
			u32 set = bit | (bit << 3) | (bit << 12) | ((bit ^ 1) << 4) | ((bit ^ 1) << 9);
			amd_nb_update(amd_chipset.nb_dev, 0x10040, 0x1219, set);
			amd_nb_update(amd_chipset.nb_dev, 0x10002, 1u << 8, bit << 8);
		} else if (amd_chipset.nb_type == 2) {
			// The mask is bits 7 to 12, set together to enable and cleared together to disable, in
			// two registers alike.
			amd_nb_update(amd_chipset.nb_dev, 0x1100012, 0x1f80, disable ? 0 : 0x1f80);
			amd_nb_update(amd_chipset.nb_dev, 0x1100013, 0x1f80, disable ? 0 : 0x1f80);
		}
	}
	spin_unlock_irqrestore(&amd_lock, flags);
}

void usb_amd_quirk_pll_disable(void) { usb_amd_quirk_pll(true); }
EXPORT_SYMBOL(usb_amd_quirk_pll_disable);

void usb_amd_quirk_pll_enable(void) { usb_amd_quirk_pll(false); }
EXPORT_SYMBOL(usb_amd_quirk_pll_enable);

void usb_amd_dev_put(void)
{
	u32 flags;
	spin_lock_irqsave(&amd_lock, flags);
	// An unmatched drop must not leave the count below zero: the next
	// probe would take itself for a dropped one and answer 0.
	if (--amd_chipset.probe_count > 0) {
		spin_unlock_irqrestore(&amd_lock, flags);
		return;
	}
	amd_chipset.probe_count = 0;
	// The pointers are taken out and cleared under the lock but released after it, since dropping
	// a last reference can run release code that must not run with a spinlock held.
	struct pci_dev *nb = amd_chipset.nb_dev, *sb = amd_chipset.smbus_dev;
	amd_chipset.nb_dev = nullptr;
	amd_chipset.smbus_dev = nullptr;
	amd_chipset.nb_type = 0;
	amd_chipset.sb_type = 0;
	amd_chipset.isoc_reqs = 0;
	amd_chipset.probe_result = 0;
	spin_unlock_irqrestore(&amd_lock, flags);
	pci_dev_put(nb);
	pci_dev_put(sb);
}
EXPORT_SYMBOL(usb_amd_dev_put);

// ---- UHCI

void uhci_reset_hc(struct pci_dev *pdev, unsigned long base)
{
	// Legacy routing and SMIs go off first, so that the firmware is not called in while the
	// controller is being reset.
	pci_write_config_word(pdev, UHCI_LEGSUP, UHCI_LEGSUP_RESET);
	void __iomem *io = ioport_map(base, UHCI_REGS);
	// The controller clears this bit itself when the reset is done. If it is still set after 5
	// microseconds that is only logged, and the two writes below mask interrupts and leave the run
	// bit clear regardless.
	iowrite16(UHCI_CMD_HCRESET, (u8 __iomem *)io + UHCI_USBCMD);
	mb();
	udelay(5);
	if (ioread16((u8 __iomem *)io + UHCI_USBCMD) & UHCI_CMD_HCRESET)
		hc_warn(pdev, "HCRESET not completed yet!\n");
	iowrite16(0, (u8 __iomem *)io + UHCI_USBINTR);
	iowrite16(0, (u8 __iomem *)io + UHCI_USBCMD);
	ioport_unmap(io);
}
EXPORT_SYMBOL(uhci_reset_hc);

int uhci_check_and_reset_hc(struct pci_dev *pdev, unsigned long base)
{
	u16 legsup = 0xffff;
	bool reset = false;
	// A failed read counts as the worst case.
	if (pci_read_config_word(pdev, UHCI_LEGSUP, &legsup) != PCIBIOS_SUCCESSFUL || (legsup & UHCI_LEGSUP_OTHER))
		reset = true;
	void __iomem *io = ioport_map(base, UHCI_REGS);
	if (!reset) {
		// An idle controller is stopped, configured and in global suspend. A command of 0x0048
		// passes, while 0x0049, with the run bit set, leads to a reset.
		unsigned int cmd = ioread16((u8 __iomem *)io + UHCI_USBCMD);
		if ((cmd & UHCI_CMD_RUN) || !(cmd & UHCI_CMD_CF) || !(cmd & UHCI_CMD_EGSM))
			reset = true;
	}
	if (!reset) {
		// Only the resume interrupt may be left enabled: 0x0002 passes and 0x0006 does not.
		unsigned int intr = ioread16((u8 __iomem *)io + UHCI_USBINTR);
		if (intr & ~UHCI_INTR_RESUME)
			reset = true;
	}
	ioport_unmap(io);
	if (!reset)
		return 0;
	// Reached only if one of the checks failed. The return value tells the caller whether the
	// controller lost its state (1) or was left as found (0).
	uhci_reset_hc(pdev, base);
	return 1;
}
EXPORT_SYMBOL(uhci_check_and_reset_hc);

static void quirk_usb_handoff_uhci(struct pci_dev *pdev)
{
	u16 cmd = 0;
	// With I/O decoding off the ports do not answer, so there is nothing to check or reset.
	if (pci_read_config_word(pdev, PCI_COMMAND, &cmd) != PCIBIOS_SUCCESSFUL || !(cmd & PCI_COMMAND_IO))
		return;
	unsigned long base = 0;
	for (int i = 0; i < PCI_STD_RESOURCE_COUNT; i++)
		if (pci_resource_flags(pdev, i) & IORESOURCE_IO) {
			base = (unsigned long)pci_resource_start(pdev, i);
			break;
		}
	if (base)
		uhci_check_and_reset_hc(pdev, base);
}

// ---- Memory-mapped controllers

bool usb_quirk_mmio_bar_enabled(struct pci_dev *pdev)
{
	u16 cmd = 0;
	// A start of zero means BAR 0 was given no address. Decoding must also be on, or reads would
	// not reach the device.
	return pci_resource_start(pdev, 0) &&
	       pci_read_config_word(pdev, PCI_COMMAND, &cmd) == PCIBIOS_SUCCESSFUL && (cmd & PCI_COMMAND_MEMORY);
}

// BAR 0 mapped when it is memory and holds at least need bytes: a
// controller's registers are never read past its window.
static void __iomem *map_bar0(struct pci_dev *pdev, u64 need)
{
	if (!usb_quirk_mmio_bar_enabled(pdev) || !(pci_resource_flags(pdev, 0) & IORESOURCE_MEM))
		return nullptr;
	if (pci_resource_len(pdev, 0) < need)
		return nullptr;
	// The whole BAR is mapped, not just need bytes, so callers may go further after checking the
	// length themselves. The caller unmaps it.
	return pci_ioremap_bar(pdev, 0);
}

static inline u32 rd32(void __iomem *base, unsigned long off) { return ioread32((u8 __iomem *)base + off); }
static inline void wr32(void __iomem *base, unsigned long off, u32 v) { iowrite32(v, (u8 __iomem *)base + off); }

static void quirk_usb_handoff_ohci(struct pci_dev *pdev)
{
	// The 0x38 bytes asked for end just after OHCI_FMINTERVAL, the highest register used below.
	void __iomem *base = map_bar0(pdev, OHCI_REGS);
	if (!base)
		return;
	// This first reading is kept, because the write that resets the controller takes the remote
	// wake-up bit from it.
	u32 control = rd32(base, OHCI_CONTROL);
	if (control & OHCI_CTRL_IR) {
		// With IR set, the firmware receives the interrupts through SMIs. The ownership change
		// interrupt is enabled before the request is made, so that the request reaches it. It then
		// has 50 polls of 10 ms, and after that the takeover goes on regardless.
		wr32(base, OHCI_INTRENABLE, OHCI_INTR_OC);
		wr32(base, OHCI_CMDSTATUS, OHCI_OCR);
		int wait = 500;
		while (wait > 0 && (rd32(base, OHCI_CONTROL) & OHCI_CTRL_IR)) {
			wait -= 10;
			msleep(10);
		}
		u32 now = rd32(base, OHCI_CONTROL);
		if (now & OHCI_CTRL_IR)
			hc_warn(pdev, "OHCI: BIOS handoff failed (BIOS bug?) %08x\n", now);
	}
	// Into reset state, keeping only whether remote wake-up is wired.
	wr32(base, OHCI_CONTROL, control & OHCI_CTRL_RWC);
	(void)rd32(base, OHCI_CONTROL);

	if (pdev->vendor_id == 0x10de) {
		msleep(50);
		// The controller reset puts the frame interval back to its default, so the value is saved
		// first and restored afterwards. The wait for the reset bit to clear is at most 30
		// microseconds.
		u32 fminterval = rd32(base, OHCI_FMINTERVAL);
		wr32(base, OHCI_CMDSTATUS, OHCI_HCR);
		for (int cnt = 30; cnt > 0 && (rd32(base, OHCI_CMDSTATUS) & OHCI_HCR); cnt--)
			udelay(1);
		wr32(base, OHCI_FMINTERVAL, fminterval);
	}

	// Sources are masked before pending status is cleared, so no interrupt is left raised. Both
	// registers act on the bits written as one, hence all ones.
	wr32(base, OHCI_INTRDISABLE, 0xffffffffu);
	wr32(base, OHCI_INTRSTATUS, 0xffffffffu);
	iounmap(base);
}

// The legacy-support capability at offset in configuration space. Answers
// whether the firmware owned the controller.
static bool ehci_legacy_handoff(struct pci_dev *pdev, int offset, u32 *cap)
{
	bool owned = false;
	if (*cap & EHCI_LEGACY_BIOS) {
		owned = true;
		// Byte 3 of the capability holds bit 24, the system's ownership flag. A byte write claims
		// it without touching the firmware's flag in byte 2.
		pci_write_config_byte(pdev, offset + 3, 1);
	}
	// Up to 100 polls of 10 ms. Each reading goes back through cap, from which the caller later
	// takes the link to the next capability.
	for (int msec = 1000; (*cap & EHCI_LEGACY_BIOS) && msec > 0; msec -= 10) {
		msleep(10);
		if (pci_read_config_dword(pdev, offset, cap) != PCIBIOS_SUCCESSFUL)
			break;
	}
	if (*cap & EHCI_LEGACY_BIOS) {
		hc_warn(pdev, "EHCI: BIOS handoff failed (BIOS bug?) %08x\n", *cap);
		// The firmware did not let go within the second, so its flag is cleared by force.
		pci_write_config_byte(pdev, offset + 2, 0);
	}
	// The dword after the capability holds the SMI enables. It is zeroed even if the firmware
	// never owned the controller.
	pci_write_config_dword(pdev, offset + 4, 0);
	return owned;
}

static void quirk_usb_disable_ehci(struct pci_dev *pdev)
{
	// This only guarantees the capability registers up to HCCPARAMS. The operational ones start at
	// an offset the device reports, so they are checked separately: a caplength of 0x20 needs a
	// BAR of at least 0x64 bytes.
	void __iomem *base = map_bar0(pdev, EHCI_HCCPARAMS + 4);
	if (!base)
		return;
	unsigned int caplength = ioread8(base);
	// Unaligned registers would fault; past the BAR they are not ours.
	if ((caplength & 3) || pci_resource_len(pdev, 0) < (u64)caplength + EHCI_OP_REGS) {
		hc_warn(pdev, "EHCI: operational registers at %02x outside BAR 0\n", caplength);
		iounmap(base);
		return;
	}
	void __iomem *op = (u8 __iomem *)base + caplength;

	// Bits 8 to 15 give the first capability's place in configuration space, and zero means there
	// is none. A value of 0x6871 starts the walk at 0x68.
	int offset = (int)((rd32(base, EHCI_HCCPARAMS) >> 8) & 0xff);
	for (int entries = 0; offset; entries++) {
		if (entries == EHCI_MAX_CAPS) {
			hc_dbg(pdev, "EHCI: capability loop?\n");
			break;
		}
		// Capabilities live past the standard header, dword aligned.
		if (offset < 0x40 || (offset & 3)) {
			hc_warn(pdev, "EHCI: bad capability offset %02x\n", offset);
			break;
		}
		u32 cap = 0;
		if (pci_read_config_dword(pdev, offset, &cap) != PCIBIOS_SUCCESSFUL)
			break;
		switch (cap & 0xff) {
		case EHCI_CAP_LEGACY:
			// No port state set up by the firmware can be trusted.
			if (ehci_legacy_handoff(pdev, offset, &cap))
				wr32(op, EHCI_CONFIGFLAG, 0);
			break;
		case 0:
			// Clears the link as well, so an empty capability ends the walk. Other unknown ids are
			// logged and the walk goes on to the next one.
			cap = 0;
			[[fallthrough]];
		default:
			hc_warn(pdev, "EHCI: unrecognized capability %02x\n", cap & 0xff);
			break;
		}
		offset = (int)((cap >> 8) & 0xff);
	}

	// The controller is stopped only after the firmware has been asked to let go. The halt wait
	// lasts at most 20 rounds of 100 microseconds, acknowledging status in each, and ends early if
	// the register reads all ones because the device is gone.
	u32 sts = rd32(op, EHCI_USBSTS);
	if (!(sts & EHCI_STS_HALTED)) {
		wr32(op, EHCI_USBCMD, rd32(op, EHCI_USBCMD) & ~EHCI_CMD_RUN);
		for (int wait = 2000; wait > 0; wait -= 100) {
			wr32(op, EHCI_USBSTS, EHCI_STS_ALL);
			udelay(100);
			sts = rd32(op, EHCI_USBSTS);
			if (sts == 0xffffffffu || (sts & EHCI_STS_HALTED))
				break;
		}
	}
	wr32(op, EHCI_USBINTR, 0);
	wr32(op, EHCI_USBSTS, EHCI_STS_ALL);
	iounmap(base);
}

bool usb_is_intel_switchable_xhci(struct pci_dev *pdev)
{
	return pdev->class_code == CLASS_XHCI && pdev->vendor_id == 0x8086 && pdev->device_id == 0x0f35;
}
EXPORT_SYMBOL(usb_is_intel_switchable_xhci);

void usb_enable_xhci_ports(struct pci_dev *pdev)
{
	u32 v = 0;
	// USB 3 ports are enabled first, then the USB 2 ports are routed to this controller. Each
	// write is followed by a read whose value is discarded.
	pci_write_config_dword(pdev, INTEL_USB3_PSSEN, 0xffffffffu);
	pci_read_config_dword(pdev, INTEL_USB3_PSSEN, &v);
	pci_write_config_dword(pdev, INTEL_XUSB2PR, 0xffffffffu);
	pci_read_config_dword(pdev, INTEL_XUSB2PR, &v);
}
EXPORT_SYMBOL(usb_enable_xhci_ports);

// Polls until (reg & mask) == done; -ENODEV for a register reading all
// ones (the controller is gone), -ETIMEDOUT after usec.
static int handshake(void __iomem *reg, u32 mask, u32 done, int usec, int step)
{
	// The register is tested before the time limit, so there is a last look after the final delay:
	// 5000 with a step of 10 means 500 delays and up to 501 reads. The wait is a busy loop and
	// does not sleep.
	for (;;) {
		u32 v = ioread32(reg);
		if (v == 0xffffffffu)
			return -ENODEV;
		if ((v & mask) == done)
			return 0;
		if (usec <= 0)
			return -ETIMEDOUT;
		udelay((unsigned long)step);
		usec -= step;
	}
}

static void quirk_usb_handoff_xhci(struct pci_dev *pdev)
{
	void __iomem *base = map_bar0(pdev, XHCI_HCCPARAMS + 4);
	if (!base)
		return;
	u64 len = pci_resource_len(pdev, 0);
	u8 __iomem *b = (u8 __iomem *)base;

	// Each next capability lies further on, so the walk ends at the
	// window's end at the latest.
	u64 off = (u64)(rd32(base, XHCI_HCCPARAMS) >> 16) * 4;
	// Eight bytes must fit, since the legacy capability is followed by the control dword written
	// at off + 4. The 64-bit offset cannot wrap. An upper half of 0x0200 in HCCPARAMS starts the
	// walk at byte 0x800.
	while (off && off + 8 <= len) {
		u32 val = rd32(base, (unsigned long)off);
		if (val == 0xffffffffu)
			break;
		if ((val & 0xff) == XHCI_CAP_LEGACY) {
			if (val & XHCI_LEGACY_BIOS) {
				// Setting the system's flag asks for ownership, and the firmware answers by
				// clearing its own. After 5 ms without that, its flag is cleared by force.
				wr32(base, (unsigned long)off, val | XHCI_LEGACY_OS);
				if (handshake(b + off, XHCI_LEGACY_BIOS, 0, 5000, 10)) {
					hc_warn(pdev, "xHCI BIOS handoff failed (BIOS bug ?) %08x\n", val);
					wr32(base, (unsigned long)off, val & ~XHCI_LEGACY_BIOS);
				}
			}
			wr32(base, (unsigned long)off + 4, XHCI_LEGACY_SMI_OFF);
			break;
		}
		// The link counts dwords from the current capability, not from the BAR: a field of 4 moves
		// 16 bytes on. Zero marks the last one.
		u32 next = (val >> 8) & 0xff;
		if (!next)
			break;
		off += (u64)next * 4;
	}
	if (usb_is_intel_switchable_xhci(pdev))
		usb_enable_xhci_ports(pdev);

	// The extra 8 bytes cover the command and status registers, the only operational ones used
	// here.
	unsigned int caplength = ioread8(base);
	if ((caplength & 3) || (u64)caplength + 8 > len) {
		hc_warn(pdev, "xHCI: operational registers at %02x outside BAR 0\n", caplength);
		iounmap(base);
		return;
	}
	u8 __iomem *op = b + caplength;
	// Operational registers must not be written while the controller reports not ready, so this
	// wait comes before the stop. A timeout after 5 seconds is only logged and the stop is still
	// tried.
	if (handshake(op + XHCI_USBSTS, XHCI_STS_CNR, 0, 5000000, 10))
		hc_warn(pdev, "xHCI HW not ready after 5 sec (HC bug?) status = 0x%x\n", ioread32(op + XHCI_USBSTS));

	wr32(op, XHCI_USBCMD, rd32(op, XHCI_USBCMD) & ~XHCI_CMD_STOP_MASK);
	// 16000 microseconds in steps of 125 allow 128 delays. A controller that does not halt is
	// logged and then unmapped like any other.
	if (handshake(op + XHCI_USBSTS, XHCI_STS_HALT, 1, XHCI_MAX_HALT_USEC, 125))
		hc_warn(pdev, "xHCI HW did not halt within %d usec status = 0x%x\n", XHCI_MAX_HALT_USEC,
			ioread32(op + XHCI_USBSTS));
	iounmap(base);
}

static void usb_early_handoff_fixup(struct pci_dev *pdev)
{
	if (pdev->vendor_id == 0x184e)
		return;
	// The fix-up is registered for any vendor and device, so this test must come before the enable
	// call, or unrelated devices would be switched on.
	u32 cls = pdev->class_code;
	if (cls != CLASS_UHCI && cls != CLASS_OHCI && cls != CLASS_EHCI && cls != CLASS_XHCI)
		return;
	// The handlers need the device's BARs to be decoded, which enabling takes care of.
	// pci_disable_device at the end balances it.
	if (pci_enable_device(pdev) < 0) {
		hc_warn(pdev, "Can't enable PCI device, BIOS handoff failed.\n");
		return;
	}
	if (cls == CLASS_UHCI)
		quirk_usb_handoff_uhci(pdev);
	else if (cls == CLASS_OHCI)
		quirk_usb_handoff_ohci(pdev);
	else if (cls == CLASS_EHCI)
		quirk_usb_disable_ehci(pdev);
	else
		quirk_usb_handoff_xhci(pdev);
	pci_disable_device(pdev);
}
DECLARE_PCI_FIXUP_FINAL(PCI_ANY_ID, PCI_ANY_ID, usb_early_handoff_fixup);

}

// Local register names; the drivers' headers keep their own.
#undef CLASS_UHCI
#undef CLASS_OHCI
#undef CLASS_EHCI
#undef CLASS_XHCI
#undef UHCI_LEGSUP
#undef UHCI_LEGSUP_OTHER
#undef UHCI_LEGSUP_RESET
#undef UHCI_USBCMD
#undef UHCI_USBINTR
#undef UHCI_REGS
#undef UHCI_CMD_RUN
#undef UHCI_CMD_HCRESET
#undef UHCI_CMD_EGSM
#undef UHCI_CMD_CF
#undef UHCI_INTR_RESUME
#undef OHCI_CONTROL
#undef OHCI_CMDSTATUS
#undef OHCI_INTRSTATUS
#undef OHCI_INTRENABLE
#undef OHCI_INTRDISABLE
#undef OHCI_FMINTERVAL
#undef OHCI_REGS
#undef OHCI_CTRL_IR
#undef OHCI_CTRL_RWC
#undef OHCI_OCR
#undef OHCI_HCR
#undef OHCI_INTR_OC
#undef EHCI_HCCPARAMS
#undef EHCI_USBCMD
#undef EHCI_USBSTS
#undef EHCI_USBINTR
#undef EHCI_CONFIGFLAG
#undef EHCI_OP_REGS
#undef EHCI_CMD_RUN
#undef EHCI_STS_HALTED
#undef EHCI_STS_ALL
#undef EHCI_CAP_LEGACY
#undef EHCI_LEGACY_BIOS
#undef EHCI_MAX_CAPS
#undef XHCI_HCCPARAMS
#undef XHCI_USBCMD
#undef XHCI_USBSTS
#undef XHCI_CAP_LEGACY
#undef XHCI_LEGACY_BIOS
#undef XHCI_LEGACY_OS
#undef XHCI_LEGACY_SMI_OFF
#undef XHCI_STS_CNR
#undef XHCI_STS_HALT
#undef XHCI_CMD_STOP_MASK
#undef XHCI_MAX_HALT_USEC
#undef INTEL_USB3_PSSEN
#undef INTEL_XUSB2PR
#undef hc_warn
#undef hc_dbg
