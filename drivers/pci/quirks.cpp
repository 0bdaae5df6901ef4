// PCI fixups: the passes that run device corrections at fixed points of a
// function's life, the corrections themselves, and what they leave for
// drivers to read (pci_pci_problems, isa_dma_bridge_buggy, ...).
//
// Every correction declares its entry next to its code. All of them live
// in this file, beside the dispatcher: an image links every object, but a
// program over the static libraries takes an object only when something
// in it is referenced, and the dispatcher is what is. Within a pass the
// entries run in the order they stand here.
#include <orvane/pci.h>
#include <orvane/printk.h>
#include <orvane/device.h>
#include <orvane/ioport.h>
#include <orvane/export.h>
#include <orvane/bug.h>
#include <asm/io.h>
#include <asm/time.h>
#include <asm/pci-bridge.h>

extern "C" {

unsigned int pci_pci_problems;
int isa_dma_bridge_buggy;
int pci_smbus_hidden;
int via_vlink_lo = -1;
int via_vlink_hi = 18;
void __iomem *pci_ich6_rcba;

// The linker bounds each pass's run.
extern const struct pci_fixup __start_pci_fixup_early[], __stop_pci_fixup_early[];
extern const struct pci_fixup __start_pci_fixup_header[], __stop_pci_fixup_header[];
extern const struct pci_fixup __start_pci_fixup_final[], __stop_pci_fixup_final[];
extern const struct pci_fixup __start_pci_fixup_enable[], __stop_pci_fixup_enable[];
extern const struct pci_fixup __start_pci_fixup_resume[], __stop_pci_fixup_resume[];
extern const struct pci_fixup __start_pci_fixup_suspend[], __stop_pci_fixup_suspend[];
extern const struct pci_fixup __start_pci_fixup_resume_early[], __stop_pci_fixup_resume_early[];

// In the order of enum pci_fixup_pass.
static const struct pci_fixup *const fixup_runs[][2] = {
	{__start_pci_fixup_early, __stop_pci_fixup_early},
	{__start_pci_fixup_header, __stop_pci_fixup_header},
	{__start_pci_fixup_final, __stop_pci_fixup_final},
	{__start_pci_fixup_enable, __stop_pci_fixup_enable},
	{__start_pci_fixup_resume, __stop_pci_fixup_resume},
	{__start_pci_fixup_suspend, __stop_pci_fixup_suspend},
	{__start_pci_fixup_resume_early, __stop_pci_fixup_resume_early},
};
static_assert(ARRAY_SIZE(fixup_runs) == pci_fixup_resume_early + 1);

void pci_fixup_device(enum pci_fixup_pass pass, struct pci_dev *dev)
{
	if ((unsigned int)pass >= ARRAY_SIZE(fixup_runs))
		return;
	for (const struct pci_fixup *f = fixup_runs[pass][0]; f < fixup_runs[pass][1]; f++) {
		if ((f->vendor != dev->vendor_id && f->vendor != (u16)PCI_ANY_ID) ||
		    (f->device != dev->device_id && f->device != (u16)PCI_ANY_ID))
			continue;
		printk(KERN_DEBUG "%s %s: calling %pF\n", dev_driver_string(&dev->dev), pci_name(dev), (void *)f->hook);
		f->hook(dev);
	}
}

#define quirk_log(level, pdev, fmt, ...) \
	printk(level "%s %s: " fmt, dev_driver_string(&(pdev)->dev), pci_name(pdev), ##__VA_ARGS__)
#define quirk_info(pdev, fmt, ...) quirk_log(KERN_INFO, pdev, fmt, ##__VA_ARGS__)
#define quirk_warn(pdev, fmt, ...) quirk_log(KERN_WARNING, pdev, fmt, ##__VA_ARGS__)

// A correction acts only on what it could read.
static bool read8(struct pci_dev *dev, int where, u8 *v) { return pci_read_config_byte(dev, where, v) == PCIBIOS_SUCCESSFUL; }
static bool read16(struct pci_dev *dev, int where, u16 *v)
{
	return pci_read_config_word(dev, where, v) == PCIBIOS_SUCCESSFUL;
}
static bool read32(struct pci_dev *dev, int where, u32 *v)
{
	return pci_read_config_dword(dev, where, v) == PCIBIOS_SUCCESSFUL;
}

// ---- Shared steps

// A fixed I/O range the chipset decodes outside its BARs, recorded in a
// window slot the function does not use and claimed in the I/O tree.
static void pci_quirk_io_region(struct pci_dev *dev, u32 base, u32 size, int nr, const char *name)
{
	base &= ~(size - 1);
	if (!base)
		return;
	struct resource *res = &dev->resources[nr];
	res->name = pci_name(dev);
	res->start = base;
	res->end = base + size - 1;
	res->flags = IORESOURCE_IO;
	struct pci_bus_region region = {res->start, res->end};
	pcibios_bus_to_resource(dev, res, &region);
	// A collision is reported by the claim; the range stays recorded.
	(void)pci_claim_resource(dev, nr);
	quirk_info(dev, "quirk: region %04x-%04x claimed by %s\n", (unsigned int)region.start, (unsigned int)region.end,
		   name);
}

// The first readable mapping capability decides.
static int pci_ht_msi_enabled(struct pci_dev *dev)
{
	int ttl = 48;
	for (int pos = pci_find_ht_capability(dev, HT_CAPTYPE_MSI_MAPPING); pos && ttl--;
	     pos = pci_find_next_ht_capability(dev, pos, HT_CAPTYPE_MSI_MAPPING)) {
		u8 flags;
		if (read8(dev, pos + HT_MSI_FLAGS, &flags)) {
			quirk_info(dev, "Found %s HT MSI Mapping\n", flags & HT_MSI_FLAGS_ENABLE ? "enabled" : "disabled");
			return (flags & HT_MSI_FLAGS_ENABLE) != 0;
		}
	}
	return 0;
}

// 0: no mapping capability; 1: some, none enabled; 2: one is enabled.
static int pci_ht_msi_state(struct pci_dev *dev)
{
	int ttl = 48, state = 0;
	for (int pos = pci_find_ht_capability(dev, HT_CAPTYPE_MSI_MAPPING); pos && ttl--;
	     pos = pci_find_next_ht_capability(dev, pos, HT_CAPTYPE_MSI_MAPPING)) {
		u8 flags;
		state = 1;
		if (read8(dev, pos + HT_MSI_FLAGS, &flags) && (flags & HT_MSI_FLAGS_ENABLE))
			return 2;
	}
	return state;
}

static void pci_ht_msi_set(struct pci_dev *dev, bool enable)
{
	int ttl = 48;
	for (int pos = pci_find_ht_capability(dev, HT_CAPTYPE_MSI_MAPPING); pos && ttl--;
	     pos = pci_find_next_ht_capability(dev, pos, HT_CAPTYPE_MSI_MAPPING)) {
		u8 flags;
		if (!read8(dev, pos + HT_MSI_FLAGS, &flags))
			continue;
		if (enable) {
			quirk_info(dev, "Enabling HT MSI Mapping\n");
			pci_write_config_byte(dev, pos + HT_MSI_FLAGS, flags | HT_MSI_FLAGS_ENABLE);
		} else {
			quirk_info(dev, "Disabling HT MSI Mapping\n");
			pci_write_config_byte(dev, pos + HT_MSI_FLAGS, flags & ~HT_MSI_FLAGS_ENABLE);
		}
	}
}

static void subordinate_msi_off(struct pci_dev *dev)
{
	quirk_warn(dev, "MSI quirk detected; subordinate MSI disabled\n");
	dev->child_bus->bus_flags |= PCI_BUS_FLAGS_NO_MSI;
}

static void limit_pci_pci(struct pci_dev *dev, unsigned int bits)
{
	quirk_info(dev, "Limiting direct PCI/PCI transfers\n");
	pci_pci_problems |= bits;
}

static bool rev_in(struct pci_dev *dev, u8 lo, u8 hi) { return dev->revision >= lo && dev->revision <= hi; }

// ---- Early pass: before the header is read by type

// Some TI 816x parts come up in PCIe boot mode with no class at all.
static void quirk_ti816x_class(struct pci_dev *dev)
{
	if (dev->class_code == 0) {
		quirk_info(dev, "Setting PCI class for 816x PCIe device\n");
		dev->class_code = 0x040000; // multimedia video
	}
}
DECLARE_PCI_FIXUP_EARLY(0x104c, 0xb800, quirk_ti816x_class);

// Only one board's firmware breaks this controller's MSI, and that board
// is told apart by tables this platform does not have: nothing to do here.
static void quirk_nvenet_board_msi(struct pci_dev *) {}
DECLARE_PCI_FIXUP_EARLY(0x10de, 0x0373, quirk_nvenet_board_msi);

// The 865/875 memory controllers hide their overflow device (function 6).
static void quirk_mch_overflow_dev(struct pci_dev *dev)
{
	u8 reg;
	if (read8(dev, 0xf4, &reg) && !(reg & 0x02)) {
		quirk_info(dev, "Enabling MCH 'Overflow' Device\n");
		pci_write_config_byte(dev, 0xf4, reg | 0x02);
	}
}
DECLARE_PCI_FIXUP_EARLY(0x8086, 0x2578, quirk_mch_overflow_dev);
DECLARE_PCI_FIXUP_EARLY(0x8086, 0x2570, quirk_mch_overflow_dev);

// Bus parking and master read caching on the CX700 lose USB 2.0 packets of
// devices behind it.
static void quirk_via_cx700_parking_caching(struct pci_dev *dev)
{
	u8 b;
	if (read8(dev, 0x76, &b) && (b & 0x40)) {
		pci_write_config_byte(dev, 0x76, b & ~0x40);
		quirk_info(dev, "Disabling VIA CX700 PCI parking\n");
	}
	if (read8(dev, 0x72, &b) && b != 0) {
		pci_write_config_byte(dev, 0x72, 0x00); // master read caching off
		pci_write_config_byte(dev, 0x75, 0x01); // master bus time-out 1x16 PCLK
		pci_write_config_byte(dev, 0x77, 0x00); // read FIFO timer off
		quirk_info(dev, "Disabling VIA CX700 PCI caching\n");
	}
}
DECLARE_PCI_FIXUP_EARLY(0x1106, 0x324e, quirk_via_cx700_parking_caching);

// The SHPC functions of the PXH bridges deliver MSI wrongly.
static void quirk_pxh_msi(struct pci_dev *dev)
{
	pci_msi_off(dev);
	dev->no_msi = 1;
	quirk_warn(dev, "PXH quirk detected; SHPC device MSI disabled\n");
}
DECLARE_PCI_FIXUP_EARLY(0x8086, 0x032c, quirk_pxh_msi);
DECLARE_PCI_FIXUP_EARLY(0x8086, 0x032a, quirk_pxh_msi);
DECLARE_PCI_FIXUP_EARLY(0x8086, 0x0329, quirk_pxh_msi);
DECLARE_PCI_FIXUP_EARLY(0x8086, 0x0321, quirk_pxh_msi);
DECLARE_PCI_FIXUP_EARLY(0x8086, 0x0320, quirk_pxh_msi);

// JMicron SATA/PATA controllers: put function 0 into the mode each part
// is meant for (AHCI alone, AHCI plus IDE on function 1, IDE alone) and
// read back the header and class that mode gives.
static void quirk_jmicron_ata(struct pci_dev *dev)
{
	if (PCI_FUNC(dev->dev_fn))
		return;
	u32 conf1, conf5;
	if (!read32(dev, 0x40, &conf1) || !read32(dev, 0x80, &conf5))
		return;
	conf1 &= ~0x00cff302u; // bits 1, 8, 9, 12-19, 22, 23
	conf5 &= ~(1u << 24);
	switch (dev->device_id) {
	case 0x2360:
	case 0x2362:
		conf1 |= 0x0002a100;
		break;
	case 0x2365:
	case 0x2366:
		conf5 |= 1u << 24; // the second PATA port where the IDE function expects it
		conf1 |= 0x00c2a1b3;
		break;
	case 0x2361:
	case 0x2363:
		conf1 |= 0x00c2a1b3;
		break;
	case 0x2368:
		conf1 |= 0x00c00000;
		break;
	}
	pci_write_config_dword(dev, 0x40, conf1);
	pci_write_config_dword(dev, 0x80, conf5);
	u8 hdr;
	if (read8(dev, PCI_HEADER_TYPE, &hdr)) {
		dev->header_type = hdr & 0x7f;
		dev->multifunction = !!(hdr & 0x80);
	}
	u32 cls;
	if (read32(dev, PCI_CLASS_REVISION, &cls))
		dev->class_code = cls >> 8;
}
DECLARE_PCI_FIXUP_EARLY(0x197b, 0x2360, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_EARLY(0x197b, 0x2361, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_EARLY(0x197b, 0x2362, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_EARLY(0x197b, 0x2363, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_EARLY(0x197b, 0x2365, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_EARLY(0x197b, 0x2366, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_EARLY(0x197b, 0x2368, quirk_jmicron_ata);

// These IDE controllers lose their configuration in D3.
static void quirk_ide_no_d3(struct pci_dev *dev)
{
	if ((dev->class_code >> 8) == PCI_CLASS_STORAGE_IDE)
		dev->quirk_flags |= PCI_DEV_FLAGS_NO_D3;
}
DECLARE_PCI_FIXUP_EARLY(0x1106, PCI_ANY_ID, quirk_ide_no_d3);
DECLARE_PCI_FIXUP_EARLY(0x10b9, PCI_ANY_ID, quirk_ide_no_d3);
DECLARE_PCI_FIXUP_EARLY(0x1002, PCI_ANY_ID, quirk_ide_no_d3);
DECLARE_PCI_FIXUP_EARLY(0x1166, PCI_ANY_ID, quirk_ide_no_d3);

// ICH3-M IDE with one channel native and the other legacy works only
// with both legacy.
static void quirk_ide_same_mode(struct pci_dev *dev)
{
	u8 prog;
	if (!read8(dev, PCI_CLASS_PROG, &prog))
		return;
	if (!(prog & 1) != !(prog & 4)) {
		quirk_info(dev, "IDE mode mismatch; forcing legacy mode\n");
		prog &= ~5;
		dev->class_code &= ~5u;
		pci_write_config_byte(dev, PCI_CLASS_PROG, prog);
	}
}
DECLARE_PCI_FIXUP_EARLY(0x8086, 0x248a, quirk_ide_same_mode);

// The CSB5 IDE's native mode does not work: legacy for both channels.
static void quirk_csb5_ide_legacy(struct pci_dev *dev)
{
	u8 prog;
	if (read8(dev, PCI_CLASS_PROG, &prog) && (prog & 5)) {
		prog &= ~5;
		dev->class_code &= ~5u;
		pci_write_config_byte(dev, PCI_CLASS_PROG, prog);
	}
}
DECLARE_PCI_FIXUP_EARLY(0x1166, 0x0212, quirk_csb5_ide_legacy);

// ---- Header pass: before the function joins its bus

static void quirk_ht_msi_enable_all(struct pci_dev *dev) { pci_ht_msi_set(dev, true); }
DECLARE_PCI_FIXUP_HEADER(0x1022, 0x7458, quirk_ht_msi_enable_all);
DECLARE_PCI_FIXUP_HEADER(0x1166, 0x0036, quirk_ht_msi_enable_all);

// The P64H2 can decode I/O in 1 KB steps; its window then has finer
// bounds than the standard 4 KB reading gives.
static bool p64h2_1k_io(struct pci_dev *dev)
{
	u16 en1k;
	return read16(dev, 0x40, &en1k) && (en1k & 0x200);
}

static void quirk_p64h2_1k_io(struct pci_dev *dev)
{
	if (!p64h2_1k_io(dev))
		return;
	quirk_info(dev, "Enable I/O Space to 1KB granularity\n");
	u8 lo, hi;
	if (!read8(dev, PCI_IO_BASE, &lo) || !read8(dev, PCI_IO_LIMIT, &hi))
		return;
	u32 base = ((u32)lo << 8) & 0xfc00, limit = ((u32)hi << 8) & 0xfc00;
	if (limit >= base) {
		struct resource *res = &dev->resources[PCI_BRIDGE_RESOURCES];
		res->start = base;
		res->end = limit + 0x3ff;
	}
}
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x1460, quirk_p64h2_1k_io);

// Once the window is known, the base register gets the 1 KB bits too.
static void quirk_p64h2_1k_io_fix_iobl(struct pci_dev *dev)
{
	if (!p64h2_1k_io(dev))
		return;
	u16 iobl;
	if (!read16(dev, PCI_IO_BASE, &iobl))
		return;
	const struct resource *res = &dev->resources[PCI_BRIDGE_RESOURCES];
	u16 fixed = (u16)(iobl | (res->start >> 8) | (res->end & 0xfc00));
	if (fixed != iobl) {
		quirk_info(dev, "Fixing P64H2 IOBL_ADR from 0x%x to 0x%x for 1KB granularity\n", iobl, fixed);
		pci_write_config_word(dev, PCI_IO_BASE, fixed);
	}
}
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x1460, quirk_p64h2_1k_io_fix_iobl);

static void quirk_ncr810_class(struct pci_dev *dev)
{
	if (dev->class_code == 0) {
		quirk_info(dev, "NCR 53c810 rev 1 detected; setting PCI class\n");
		dev->class_code = 0x010000; // SCSI storage
	}
}
DECLARE_PCI_FIXUP_HEADER(0x1000, 0x0001, quirk_ncr810_class);

// Netmos boards with parallel ports call themselves serial; the
// subsystem device ID counts the ports (parallel in bits 7..4).
static void quirk_netmos(struct pci_dev *dev)
{
	unsigned int parallel = (dev->subsys_device_id >> 4) & 0xf, serial = dev->subsys_device_id & 0xf;
	switch (dev->device_id) {
	case 0x9835:
		if (dev->subsys_vendor_id == 0x1014 && dev->subsys_device_id == 0x0299)
			return;
		break;
	case 0x9735:
	case 0x9745:
	case 0x9845:
	case 0x9855:
		break;
	default:
		return;
	}
	if ((dev->class_code >> 8) == PCI_CLASS_COMMUNICATION_SERIAL && parallel) {
		quirk_info(dev, "Netmos %04x (%u parallel, %u serial); changing class SERIAL to OTHER (use parport_serial)\n",
			   dev->device_id, parallel, serial);
		dev->class_code = 0x078000 | (dev->class_code & 0xff); // other communication
	}
}
DECLARE_PCI_FIXUP_HEADER(0x9710, PCI_ANY_ID, quirk_netmos);

// The TC86C001's BAR 0 is 8 bytes wide but decodes 16 when it sits at an
// odd 8: assign it afresh.
static void quirk_tc86c001_ide(struct pci_dev *dev)
{
	struct resource *r = &dev->resources[0];
	if (r->start & 0x8) {
		r->start = 0;
		r->end = 0xf;
	}
}
DECLARE_PCI_FIXUP_HEADER(0x102f, 0x0105, quirk_tc86c001_ide);

// Some boards' firmware hides the VT8237's AC97/MC97 functions.
static void quirk_via_hidden_ac97(struct pci_dev *dev)
{
	if (dev->subsys_vendor_id != 0x1043 || dev->device_id != 0x3227)
		return;
	u8 val;
	if (!read8(dev, 0x50, &val) || !(val & 0xc0))
		return;
	pci_write_config_byte(dev, 0x50, val & ~0xc0);
	if (!read8(dev, 0x50, &val))
		return;
	if (val & 0xc0)
		quirk_info(dev, "Onboard AC97/MC97 devices continue to play 'hide and seek'! 0x%x\n", val);
	else
		quirk_info(dev, "Enabled onboard AC97/MC97 devices\n");
}
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3227, quirk_via_hidden_ac97);

static void quirk_sis_96x_smbus(struct pci_dev *dev)
{
	u8 val;
	if (read8(dev, 0x77, &val) && (val & 0x10)) {
		quirk_info(dev, "Enabling SiS 96x SMBus\n");
		pci_write_config_byte(dev, 0x77, val & ~0x10);
	}
}

// A SiS 96x LPC bridge answers as a 503 until bit 6 of byte 0x40 shows
// its real ID; plain 503s get the byte back.
static void quirk_sis_503(struct pci_dev *dev)
{
	u8 reg;
	u16 id;
	if (!read8(dev, 0x40, &reg))
		return;
	pci_write_config_byte(dev, 0x40, reg | 0x40);
	if (!read16(dev, PCI_DEVICE_ID, &id) || ((id & 0xfff0) != 0x0960 && id != 0x0018)) {
		pci_write_config_byte(dev, 0x40, reg);
		return;
	}
	dev->device_id = id;
	quirk_sis_96x_smbus(dev);
}
DECLARE_PCI_FIXUP_HEADER(0x1039, 0x0008, quirk_sis_503);
DECLARE_PCI_FIXUP_HEADER(0x1039, 0x0018, quirk_sis_96x_smbus);
DECLARE_PCI_FIXUP_HEADER(0x1039, 0x0963, quirk_sis_96x_smbus);
DECLARE_PCI_FIXUP_HEADER(0x1039, 0x0962, quirk_sis_96x_smbus);
DECLARE_PCI_FIXUP_HEADER(0x1039, 0x0961, quirk_sis_96x_smbus);

// The i801 SMBus function the firmware hid (pci_smbus_hidden).
static void quirk_i801_smbus_unhide(struct pci_dev *dev)
{
	if (!pci_smbus_hidden)
		return;
	u16 val;
	if (!read16(dev, 0xf2, &val) || !(val & 0x8))
		return;
	pci_write_config_word(dev, 0xf2, val & ~0x8);
	if (!read16(dev, 0xf2, &val))
		return;
	if (val & 0x8)
		quirk_info(dev, "i801 SMBus device continues to play 'hide and seek'! 0x%x\n", val);
	else
		quirk_info(dev, "Enabled i801 SMBus device\n");
}
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x24d0, quirk_i801_smbus_unhide);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x24cc, quirk_i801_smbus_unhide);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x248c, quirk_i801_smbus_unhide);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2480, quirk_i801_smbus_unhide);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2440, quirk_i801_smbus_unhide);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x24c0, quirk_i801_smbus_unhide);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2410, quirk_i801_smbus_unhide);

// On ICH6 the SMBus function is switched off in the function-disable
// register of the root-complex block, which is reached through memory:
// map the block (suspend pass), clear the bit (early resume), unmap
// (resume).
static void quirk_ich6_smbus_map(struct pci_dev *dev)
{
	if (!pci_smbus_hidden)
		return;
	// A mapping left from an earlier pass is replaced, not leaked.
	if (WARN_ON(pci_ich6_rcba)) {
		iounmap(pci_ich6_rcba);
		pci_ich6_rcba = nullptr;
	}
	u32 rcba;
	// Bit 0 says whether the block decodes at all; the base is a bus
	// address, placed in the CPU's view through the device's host bridge.
	if (!read32(dev, 0xf0, &rcba) || !(rcba & 1) || !(rcba & ~0x3fffu))
		return;
	struct pci_bus_region region = {rcba & ~0x3fffu, (rcba & ~0x3fffu) + 0x3fff};
	struct resource block = {};
	block.flags = IORESOURCE_MEM;
	pcibios_bus_to_resource(dev, &block, &region);
	pci_ich6_rcba = ioremap(block.start, 0x4000);
}

static void quirk_ich6_smbus_enable(struct pci_dev *)
{
	if (!pci_smbus_hidden || !pci_ich6_rcba)
		return;
	volatile u32 __iomem *fd = (volatile u32 __iomem *)((u8 __iomem *)pci_ich6_rcba + 0x3418);
	out_le32(fd, in_le32(fd) & ~0x8u);
}

static void quirk_ich6_smbus_unmap(struct pci_dev *dev)
{
	if (!pci_smbus_hidden || !pci_ich6_rcba)
		return;
	iounmap(pci_ich6_rcba);
	pci_ich6_rcba = nullptr;
	quirk_info(dev, "Enabled ICH6/i801 SMBus device\n");
}

static void quirk_ich6_smbus_unhide(struct pci_dev *dev)
{
	quirk_ich6_smbus_map(dev);
	quirk_ich6_smbus_enable(dev);
	quirk_ich6_smbus_unmap(dev);
}
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2641, quirk_ich6_smbus_unhide);

// The boards (by the host bridge's subsystem IDs) whose firmware hides
// the SMBus function.
struct smbus_hiding_board {
	u16 subsys_vendor, device, subsys_device;
};
static constinit const struct smbus_hiding_board smbus_hiding_boards[] = {
	{0x1043, 0x1a30, 0x1626}, {0x1043, 0x1a30, 0x8025}, {0x1043, 0x1a30, 0x8070}, {0x1043, 0x1a30, 0x8088},
	{0x1043, 0x2530, 0x8030}, {0x1043, 0x254c, 0x80c9}, {0x1043, 0x255d, 0x8070}, {0x1043, 0x2560, 0x8093},
	{0x1043, 0x2560, 0x80b1}, {0x1043, 0x2560, 0x80b2}, {0x1043, 0x2570, 0x80f2}, {0x1043, 0x2590, 0x1882},
	{0x1043, 0x2590, 0x1977}, {0x1043, 0x3340, 0x184b}, {0x1043, 0x3340, 0x186a}, {0x1043, 0x3580, 0x1751},
	{0x1043, 0x3580, 0x1821}, {0x1043, 0x3580, 0x1897}, {0x103c, 0x3340, 0x088c}, {0x103c, 0x3340, 0x0890},
	{0x103c, 0x2570, 0x006a}, {0x103c, 0x2570, 0x12bc}, {0x103c, 0x2570, 0x12bd}, {0x103c, 0x2578, 0x12bf},
	{0x144d, 0x3340, 0xc00c}, {0x0e11, 0x3340, 0x0058}, {0x0e11, 0x7123, 0xb16c}, {0x0e11, 0x24c2, 0x00b8},
	{0x0e11, 0x24c2, 0x00b9}, {0x0e11, 0x24c2, 0x00ba}, {0x0e11, 0x1132, 0x001a},
};

static void quirk_smbus_hiding_board(struct pci_dev *dev)
{
	for (const struct smbus_hiding_board &b : smbus_hiding_boards)
		if (b.subsys_vendor == dev->subsys_vendor_id && b.device == dev->device_id &&
		    b.subsys_device == dev->subsys_device_id)
			pci_smbus_hidden = 1;
}
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x1132, quirk_smbus_hiding_board);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x24c2, quirk_smbus_hiding_board);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x7123, quirk_smbus_hiding_board);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2590, quirk_smbus_hiding_board);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x3580, quirk_smbus_hiding_board);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x3340, quirk_smbus_hiding_board);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x254c, quirk_smbus_hiding_board);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x255d, quirk_smbus_hiding_board);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2578, quirk_smbus_hiding_board);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2570, quirk_smbus_hiding_board);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2530, quirk_smbus_hiding_board);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2560, quirk_smbus_hiding_board);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x1a30, quirk_smbus_hiding_board);

static void quirk_eisa_bridge(struct pci_dev *dev) { dev->class_code = 0x060200; }
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x0482, quirk_eisa_bridge);

// SB600/SB700 SATA left in IDE mode by the firmware: switch it to AHCI.
static void quirk_sata_ahci_mode(struct pci_dev *dev)
{
	u8 sub, ctl;
	if (!read8(dev, PCI_CLASS_DEVICE, &sub) || sub != 0x01 || !read8(dev, 0x40, &ctl))
		return;
	pci_write_config_byte(dev, 0x40, ctl | 1); // the class register is writable meanwhile
	pci_write_config_byte(dev, PCI_CLASS_PROG, 0x01);
	pci_write_config_byte(dev, PCI_CLASS_DEVICE, 0x06);
	pci_write_config_byte(dev, 0x40, ctl);
	dev->class_code = 0x010601;
	quirk_info(dev, "set SATA to AHCI mode\n");
}
DECLARE_PCI_FIXUP_HEADER(0x1022, 0x7800, quirk_sata_ahci_mode);
DECLARE_PCI_FIXUP_HEADER(0x1002, 0x4390, quirk_sata_ahci_mode);
DECLARE_PCI_FIXUP_HEADER(0x1002, 0x4380, quirk_sata_ahci_mode);

// Bridges that decode subtractively without saying so.
static void quirk_transparent_bridge(struct pci_dev *dev) { dev->transparent = 1; }
DECLARE_PCI_FIXUP_HEADER(0x1179, 0x0605, quirk_transparent_bridge);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x124b, quirk_transparent_bridge);

// The I-3000's BAR 1 claims less than the 16 MB it decodes.
static void quirk_dunord(struct pci_dev *dev)
{
	struct resource *r = &dev->resources[1];
	r->start = 0;
	r->end = 0xffffff;
}
DECLARE_PCI_FIXUP_HEADER(0x5544, 0x0001, quirk_dunord);

// The VT82C598 shows its real device ID once byte 0xFC is cleared.
static void quirk_vt82c598_id(struct pci_dev *dev)
{
	pci_write_config_byte(dev, 0xfc, 0);
	u16 id;
	if (read16(dev, PCI_DEVICE_ID, &id))
		dev->device_id = id;
}
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x0597, quirk_vt82c598_id);

// Which device numbers on bus 0 are the southbridge's VLink functions.
static void quirk_via_vlink_range(struct pci_dev *dev)
{
	switch (dev->device_id) {
	case 0x0686:
		// Its functions all sit on the one device number it has.
		via_vlink_lo = via_vlink_hi = PCI_SLOT(dev->dev_fn);
		break;
	case 0x3227:
	case 0x3337:
		via_vlink_lo = 15;
		break;
	case 0x3177:
		via_vlink_lo = 16;
		break;
	case 0x3074:
	case 0x3109:
	case 0x3147:
	case 0x8231:
		via_vlink_lo = 17;
		break;
	}
}
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3337, quirk_via_vlink_range);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3227, quirk_via_vlink_range);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3177, quirk_via_vlink_range);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3109, quirk_via_vlink_range);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3147, quirk_via_vlink_range);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3074, quirk_via_vlink_range);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x8231, quirk_via_vlink_range);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x0686, quirk_via_vlink_range);

// The VIA power-management functions route their interrupt by byte 0x42.
static void quirk_via_acpi_irq(struct pci_dev *dev)
{
	u8 irq;
	if (!read8(dev, 0x42, &irq))
		return;
	irq &= 0xf;
	if (irq && irq != 2)
		dev->irq = irq;
}
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3057, quirk_via_acpi_irq);
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3040, quirk_via_acpi_irq);

static void quirk_vt82c586_acpi(struct pci_dev *dev)
{
	u32 region;
	if ((dev->revision & 0x10) && read32(dev, 0x48, &region))
		pci_quirk_io_region(dev, region, 256, PCI_BRIDGE_RESOURCES, "vt82c586 ACPI");
}
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3040, quirk_vt82c586_acpi);

static void quirk_vt82c686_acpi(struct pci_dev *dev)
{
	quirk_vt82c586_acpi(dev);
	u16 hm;
	if (read16(dev, 0x70, &hm))
		pci_quirk_io_region(dev, hm, 128, PCI_BRIDGE_RESOURCES + 1, "vt82c686 HW-mon");
	u32 smb;
	if (read32(dev, 0x90, &smb))
		pci_quirk_io_region(dev, smb, 16, PCI_BRIDGE_RESOURCES + 2, "vt82c686 SMB");
}
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3057, quirk_vt82c686_acpi);

static void quirk_vt8235_acpi(struct pci_dev *dev)
{
	u16 pm, smb;
	if (read16(dev, 0x88, &pm))
		pci_quirk_io_region(dev, pm, 128, PCI_BRIDGE_RESOURCES, "vt8235 PM");
	if (read16(dev, 0xd0, &smb))
		pci_quirk_io_region(dev, smb, 16, PCI_BRIDGE_RESOURCES + 1, "vt8235 SMB");
}
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3177, quirk_vt8235_acpi);

// Intel LPC bridges decode their ACPI and GPIO blocks by a base register
// and an enable bit of their own; a base under 0x1000 is left alone.
static void ich_io_block(struct pci_dev *dev, int cntl, u8 enable, int base_reg, u32 size, int nr, const char *name)
{
	u8 en;
	u32 base;
	if (!read8(dev, cntl, &en) || !(en & enable) || !read32(dev, base_reg, &base))
		return;
	base &= PCI_BASE_ADDRESS_IO_MASK;
	if (base >= 0x1000)
		pci_quirk_io_region(dev, base, size, nr, name);
}

static void quirk_ich4_lpc_acpi(struct pci_dev *dev)
{
	ich_io_block(dev, 0x44, 0x10, 0x40, 128, PCI_BRIDGE_RESOURCES, "ICH4 ACPI/GPIO/TCO");
	ich_io_block(dev, 0x5c, 0x10, 0x58, 64, PCI_BRIDGE_RESOURCES + 1, "ICH4 GPIO");
}
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x25a1, quirk_ich4_lpc_acpi);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x24d0, quirk_ich4_lpc_acpi);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x24cc, quirk_ich4_lpc_acpi);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x24c0, quirk_ich4_lpc_acpi);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x248c, quirk_ich4_lpc_acpi);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2480, quirk_ich4_lpc_acpi);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x244c, quirk_ich4_lpc_acpi);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2440, quirk_ich4_lpc_acpi);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2420, quirk_ich4_lpc_acpi);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2410, quirk_ich4_lpc_acpi);

static void ich6_lpc_acpi_gpio(struct pci_dev *dev)
{
	ich_io_block(dev, 0x44, 0x80, 0x40, 128, PCI_BRIDGE_RESOURCES, "ICH6 ACPI/GPIO/TCO");
	ich_io_block(dev, 0x4c, 0x10, 0x48, 64, PCI_BRIDGE_RESOURCES + 1, "ICH6 GPIO");
}

// The generic LPC decode ranges are only reported: nothing is known to
// sit behind them that the kernel must keep others out of.
static void ich6_lpc_generic_decode(struct pci_dev *dev, int reg, const char *name, u32 size)
{
	u32 val;
	if (!read32(dev, reg, &val) || !(val & 1))
		return;
	u32 base = (val & 0xfffc) & ~(size - 1);
	quirk_info(dev, "%s PIO at %04x-%04x\n", name, base, base + size - 1);
}

static void quirk_ich6_lpc(struct pci_dev *dev)
{
	ich6_lpc_acpi_gpio(dev);
	ich6_lpc_generic_decode(dev, 0x84, "LPC Generic IO decode 1", 128);
	ich6_lpc_generic_decode(dev, 0x88, "LPC Generic IO decode 2", 16);
}
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2641, quirk_ich6_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2640, quirk_ich6_lpc);

// ICH7 and later decode by a base and an address mask, both in dwords.
static void ich7_lpc_generic_decode(struct pci_dev *dev, int reg, const char *name)
{
	u32 val;
	if (!read32(dev, reg, &val) || !(val & 1))
		return;
	quirk_info(dev, "%s PIO at %04x (mask %04x)\n", name, val & 0xfffc, ((val >> 16) & 0xfc) | 3);
}

static void quirk_ich7_lpc(struct pci_dev *dev)
{
	ich6_lpc_acpi_gpio(dev);
	ich7_lpc_generic_decode(dev, 0x84, "ICH7 LPC Generic IO decode 1");
	ich7_lpc_generic_decode(dev, 0x88, "ICH7 LPC Generic IO decode 2");
	ich7_lpc_generic_decode(dev, 0x8c, "ICH7 LPC Generic IO decode 3");
	ich7_lpc_generic_decode(dev, 0x90, "ICH7 LPC Generic IO decode 4");
}
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x3a16, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2918, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2916, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2914, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2912, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2815, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2811, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2814, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2812, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x2810, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x27bd, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x27b9, quirk_ich7_lpc);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x27b8, quirk_ich7_lpc);

// PIIX4 device resources: an I/O range of up to 16 ports, its size given
// by the mask bits 19..16 of the register.
static void piix4_io_report(struct pci_dev *dev, const char *name, int reg, u32 enable)
{
	u32 res;
	if (!read32(dev, reg, &res) || (res & enable) != enable)
		return;
	u32 mask = (res >> 16) & 0xf, size = 16;
	while (size >> 1 && !(mask & (size >> 1)))
		size >>= 1;
	u32 base = (res & 0xffff) & ~(size - 1);
	quirk_info(dev, "%s PIO at %04x-%04x\n", name, base, base + size - 1);
}

// ... and a memory range of up to 8 MB, its mask in bits 5..0 counting
// from 64 KB.
static void piix4_mem_report(struct pci_dev *dev, const char *name, int reg)
{
	u32 res;
	if (!read32(dev, reg, &res) || !(res & 0x80))
		return;
	u32 mask = (res & 0x3f) << 16, size = 0x800000;
	while (size >> 1 && !(mask & (size >> 1)))
		size >>= 1;
	u32 base = (res & 0xffff0000) & ~(size - 1);
	quirk_info(dev, "%s MMIO at %04x-%04x\n", name, base, base + size - 1);
}

static void quirk_piix4_acpi(struct pci_dev *dev)
{
	u32 region, res_a;
	if (read32(dev, 0x40, &region))
		pci_quirk_io_region(dev, region, 64, PCI_BRIDGE_RESOURCES, "PIIX4 ACPI");
	if (read32(dev, 0x90, &region))
		pci_quirk_io_region(dev, region, 16, PCI_BRIDGE_RESOURCES + 1, "PIIX4 SMB");
	piix4_io_report(dev, "PIIX4 devres B", 0x60, 3u << 21);
	piix4_io_report(dev, "PIIX4 devres C", 0x64, 3u << 21);
	// Resource A holds the enables of devices 12 and 13.
	if (read32(dev, 0x5c, &res_a)) {
		if (res_a & (1u << 29)) {
			piix4_io_report(dev, "PIIX4 devres E", 0x68, 1u << 20);
			piix4_mem_report(dev, "PIIX4 devres F", 0x6c);
		}
		if (res_a & (1u << 30)) {
			piix4_io_report(dev, "PIIX4 devres G", 0x70, 1u << 20);
			piix4_mem_report(dev, "PIIX4 devres H", 0x74);
		}
	}
	piix4_io_report(dev, "PIIX4 devres I", 0x78, 1u << 20);
	piix4_io_report(dev, "PIIX4 devres J", 0x7c, 1u << 20);
}
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x719b, quirk_piix4_acpi);
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x7113, quirk_piix4_acpi);

static void quirk_ali7101_acpi(struct pci_dev *dev)
{
	u16 region;
	if (read16(dev, 0xe0, &region))
		pci_quirk_io_region(dev, region, 64, PCI_BRIDGE_RESOURCES, "ali7101 ACPI");
	if (read16(dev, 0xe2, &region))
		pci_quirk_io_region(dev, region, 32, PCI_BRIDGE_RESOURCES + 1, "ali7101 SMB");
}
DECLARE_PCI_FIXUP_HEADER(0x10b9, 0x7101, quirk_ali7101_acpi);

// These S3 chips decode 64 MB but report less: a smaller or misplaced
// BAR 0 is assigned afresh as the full 64 MB.
static void quirk_s3_64m(struct pci_dev *dev)
{
	struct resource *r = &dev->resources[0];
	if ((r->start & 0x3ffffff) || r->end != r->start + 0x3ffffff) {
		r->start = 0;
		r->end = 0x3ffffff;
	}
}
DECLARE_PCI_FIXUP_HEADER(0x5333, 0x88f0, quirk_s3_64m);
DECLARE_PCI_FIXUP_HEADER(0x5333, 0x8880, quirk_s3_64m);

// Reads past 0xA0 hang this IBM controller.
static void quirk_citrine(struct pci_dev *dev) { dev->config_size = 0xa0; }
DECLARE_PCI_FIXUP_HEADER(0x1014, 0x028c, quirk_citrine);

// The firmware leaves the bus-master status bit of PM1a set.
static void quirk_tigerpoint_bm_sts(struct pci_dev *dev)
{
	u32 pmbase;
	if (!read32(dev, 0x40, &pmbase) || !(pmbase & 0xff80) || !isa_io_base)
		return;
	// The base is a port on the device's own bus: its host bridge gives
	// the port number in the kernel's numbering.
	struct pci_bus_region region = {pmbase & 0xff80, (pmbase & 0xff80) + 1};
	struct resource pm = {};
	pm.flags = IORESOURCE_IO;
	pcibios_bus_to_resource(dev, &pm, &region);
	volatile u16 __iomem *pm1a = (volatile u16 __iomem *)(isa_io_base + (unsigned long)pm.start);
	if (in_le16(pm1a) & 0x10) {
		quirk_info(dev, "[Firmware Bug]: TigerPoint LPC.BM_STS cleared\n");
		out_le16(pm1a, 0x0010);
	}
}
DECLARE_PCI_FIXUP_HEADER(0x8086, 0x27bc, quirk_tigerpoint_bm_sts);

// Devices named by the "resource_alignment" setting give up their memory
// BARs, re-sized to at least the alignment, to be assigned afresh.
static void quirk_resource_alignment(struct pci_dev *dev)
{
	u64 align = pci_alignment_for_device(dev);
	if (!align)
		return;
	if (dev->header_type == PCI_HEADER_TYPE_NORMAL && (dev->class_code >> 8) == PCI_CLASS_BRIDGE_HOST) {
		quirk_warn(dev, "Can't reassign resources to host bridge.\n");
		return;
	}
	quirk_info(dev, "Disabling memory decoding and releasing memory resources.\n");
	u16 command;
	if (read16(dev, PCI_COMMAND, &command))
		pci_write_config_word(dev, PCI_COMMAND, command & ~PCI_COMMAND_MEMORY);
	for (int i = 0; i < PCI_BRIDGE_RESOURCES; i++) {
		struct resource *r = &dev->resources[i];
		if (!(r->flags & IORESOURCE_MEM))
			continue;
		u64 size = pci_resource_len(dev, i);
		if (size < align) {
			size = align;
			quirk_info(dev, "Rounding up size of resource #%d to %#llx.\n", i, (unsigned long long)size);
		}
		r->start = 0;
		r->end = size - 1;
	}
	if (dev->header_type == PCI_HEADER_TYPE_BRIDGE && (dev->class_code >> 8) == PCI_CLASS_BRIDGE_PCI) {
		for (int i = PCI_BRIDGE_RESOURCES; i <= PCI_BRIDGE_RESOURCES + 3; i++) {
			struct resource *r = &dev->resources[i];
			if (!(r->flags & IORESOURCE_MEM))
				continue;
			u64 size = pci_resource_len(dev, i);
			r->start = 0;
			r->end = size ? size - 1 : 0;
		}
		pci_close_bridge_windows(dev);
	}
}
DECLARE_PCI_FIXUP_HEADER(PCI_ANY_ID, PCI_ANY_ID, quirk_resource_alignment);

// ---- Final pass: once for every device present at start-up

// Their INTx cannot be masked while MSI is on: leave it alone.
static void quirk_msi_intx_bug(struct pci_dev *dev) { dev->quirk_flags |= PCI_DEV_FLAGS_MSI_INTX_DISABLE_BUG; }
DECLARE_PCI_FIXUP_FINAL(0x1002, 0x4375, quirk_msi_intx_bug);
DECLARE_PCI_FIXUP_FINAL(0x1002, 0x4374, quirk_msi_intx_bug);
DECLARE_PCI_FIXUP_FINAL(0x1002, 0x4373, quirk_msi_intx_bug);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x1679, quirk_msi_intx_bug);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x1678, quirk_msi_intx_bug);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x1669, quirk_msi_intx_bug);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x1668, quirk_msi_intx_bug);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x166b, quirk_msi_intx_bug);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x166a, quirk_msi_intx_bug);

// SB700 parts before A21, told by the SMBus function's revision.
static void quirk_msi_intx_bug_sb700(struct pci_dev *dev)
{
	struct pci_dev *smbus = pci_get_device(0x1002, 0x4385, nullptr);
	if (!smbus)
		return;
	if (rev_in(smbus, 0x30, 0x3a))
		dev->quirk_flags |= PCI_DEV_FLAGS_MSI_INTX_DISABLE_BUG;
	pci_dev_put(smbus);
}
DECLARE_PCI_FIXUP_FINAL(0x1002, 0x4394, quirk_msi_intx_bug_sb700);
DECLARE_PCI_FIXUP_FINAL(0x1002, 0x4393, quirk_msi_intx_bug_sb700);
DECLARE_PCI_FIXUP_FINAL(0x1002, 0x4392, quirk_msi_intx_bug_sb700);
DECLARE_PCI_FIXUP_FINAL(0x1002, 0x4391, quirk_msi_intx_bug_sb700);
DECLARE_PCI_FIXUP_FINAL(0x1002, 0x4390, quirk_msi_intx_bug_sb700);

// Does the link of this slave end its HyperTransport chain?
static bool ht_end_of_chain(struct pci_dev *dev, int slave)
{
	u16 cmd, ctrl;
	if (!read16(dev, slave + PCI_CAP_FLAGS, &cmd))
		return false;
	int off = (cmd & PCI_HT_CMD_MASTER_HOST) ? PCI_HT_CAP_SLAVE_CTRL0 : PCI_HT_CAP_SLAVE_CTRL1;
	return read16(dev, slave + off, &ctrl) && (ctrl & PCI_HT_LCTR_END_OF_CHAIN);
}

// A later device on the bus with mappings but no slave link of its own:
// a leaf behind this chain end.
static bool ht_has_leaf_after(struct pci_dev *dev)
{
	bool found = false;
	for (unsigned int slot = PCI_SLOT(dev->dev_fn) + 1; slot < 32 && !found; slot++) {
		struct pci_dev *d = pci_get_slot(dev->bus, PCI_DEVFN(slot, 0));
		if (!d)
			continue;
		found = !pci_find_ht_capability(d, HT_CAPTYPE_SLAVE) && pci_ht_msi_state(d);
		pci_dev_put(d);
	}
	return found;
}

// The NVIDIA chains: the nearest slave at or below this device decides.
static void nv_ht_msi_enable(struct pci_dev *dev)
{
	struct pci_dev *slave = nullptr;
	int pos = 0;
	for (int slot = PCI_SLOT(dev->dev_fn); slot >= 0 && !pos; slot--) {
		slave = pci_get_slot(dev->bus, PCI_DEVFN(slot, 0));
		if (!slave)
			continue;
		pos = pci_find_ht_capability(slave, HT_CAPTYPE_SLAVE);
		if (!pos) {
			pci_dev_put(slave);
			slave = nullptr;
		}
	}
	if (!slave)
		return;
	bool leave = (slave == dev && ht_end_of_chain(slave, pos) && ht_has_leaf_after(slave)) ||
		     pci_ht_msi_enabled(slave);
	if (!leave)
		pci_ht_msi_set(dev, true);
	pci_dev_put(slave);
}

// HyperTransport MSI mappings are right only below a HyperTransport host
// bridge: enable them there, disable them elsewhere.
static void ht_msi_fix(struct pci_dev *dev, bool all)
{
	if (!pci_msi_enabled())
		return;
	int state = pci_ht_msi_state(dev);
	if (!state)
		return;
	struct pci_dev *host = pci_get_bus_and_slot(0, PCI_DEVFN(0, 0));
	if (!host) {
		quirk_warn(dev, "nv_msi_ht_cap_quirk didn't locate host bridge\n");
		return;
	}
	if (pci_find_ht_capability(host, HT_CAPTYPE_SLAVE)) {
		if (state == 1) {
			if (all)
				pci_ht_msi_set(dev, true);
			else
				nv_ht_msi_enable(dev);
		}
	} else if (state == 2) {
		pci_ht_msi_set(dev, false);
	}
	pci_dev_put(host);
}

static void quirk_ht_msi_ali(struct pci_dev *dev) { ht_msi_fix(dev, true); }
static void quirk_ht_msi_nvidia(struct pci_dev *dev) { ht_msi_fix(dev, false); }
DECLARE_PCI_FIXUP_FINAL(0x10b9, PCI_ANY_ID, quirk_ht_msi_ali);
DECLARE_PCI_FIXUP_FINAL(0x10de, PCI_ANY_ID, quirk_ht_msi_nvidia);

// CK804: MSI works behind it only when it or the chipset's first
// function maps MSI onto HyperTransport.
static void quirk_ck804_msi_ht(struct pci_dev *dev)
{
	if (!dev->child_bus)
		return;
	struct pci_dev *root = pci_get_slot(dev->bus, 0);
	if (!root)
		return;
	if (!pci_ht_msi_enabled(dev) && !pci_ht_msi_enabled(root))
		subordinate_msi_off(dev);
	pci_dev_put(root);
}
DECLARE_PCI_FIXUP_FINAL(0x10de, 0x005d, quirk_ck804_msi_ht);

// The CK804 keeps its AER capability out of the extended list until this
// bit links it in.
static void quirk_ck804_aer_link(struct pci_dev *dev)
{
	u8 b;
	// Without the extended registers the access would land on 0x41.
	if (dev->config_size > 0xf41 && read8(dev, 0xf41, &b) && !(b & 0x20)) {
		pci_write_config_byte(dev, 0xf41, b | 0x20);
		quirk_info(dev, "Linking AER extended capability\n");
	}
}
DECLARE_PCI_FIXUP_FINAL(0x10de, 0x005d, quirk_ck804_aer_link);

static void quirk_msi_ht_cap(struct pci_dev *dev)
{
	if (dev->child_bus && !pci_ht_msi_enabled(dev))
		subordinate_msi_off(dev);
}
DECLARE_PCI_FIXUP_FINAL(0x1166, 0x0132, quirk_msi_ht_cap);

// Bridges that do not forward MSI.
static void quirk_subordinate_no_msi(struct pci_dev *dev)
{
	if (dev->child_bus)
		subordinate_msi_off(dev);
}
DECLARE_PCI_FIXUP_FINAL(0x1002, 0x5a3f, quirk_subordinate_no_msi);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0xa238, quirk_subordinate_no_msi);
DECLARE_PCI_FIXUP_FINAL(0x1022, 0x7450, quirk_subordinate_no_msi);

// Chipsets whose MSI is broken for every device in the system.
static void quirk_no_msi_anywhere(struct pci_dev *dev)
{
	pci_msi_switch_off();
	quirk_warn(dev, "MSI quirk detected; MSI disabled\n");
}
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0204, quirk_no_msi_anywhere);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0364, quirk_no_msi_anywhere);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0351, quirk_no_msi_anywhere);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0336, quirk_no_msi_anywhere);
DECLARE_PCI_FIXUP_FINAL(0x1002, 0x5950, quirk_no_msi_anywhere);
DECLARE_PCI_FIXUP_FINAL(0x1002, 0x5a33, quirk_no_msi_anywhere);
DECLARE_PCI_FIXUP_FINAL(0x1166, 0x0017, quirk_no_msi_anywhere);

// Reads past the first 128 VPD bytes of these NetXtreme II parts hang
// them (5709 only in its first revisions).
static void quirk_brcm_570x_vpd(struct pci_dev *dev)
{
	switch (dev->device_id) {
	case 0x1639:
		if (dev->revision >= 0x10)
			return;
		break;
	case 0x164a:
	case 0x164c:
	case 0x16aa:
	case 0x16ac:
		break;
	default:
		return;
	}
	// A function without VPD has nothing to limit.
	(void)pci_vpd_truncate(dev, 128);
}
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x163a, quirk_brcm_570x_vpd);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x1639, quirk_brcm_570x_vpd);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x16ac, quirk_brcm_570x_vpd);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x164c, quirk_brcm_570x_vpd);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x16aa, quirk_brcm_570x_vpd);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x164a, quirk_brcm_570x_vpd);

// These NICs' links misbehave in L0s; this kernel manages no link power
// states, so it only says so.
static void quirk_disable_l0s(struct pci_dev *dev) { quirk_info(dev, "Disabling L0s\n"); }
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x1508, quirk_disable_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10f4, quirk_disable_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10f1, quirk_disable_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10ec, quirk_disable_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10e1, quirk_disable_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10dd, quirk_disable_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10db, quirk_disable_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10d6, quirk_disable_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10c8, quirk_disable_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10c7, quirk_disable_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10c6, quirk_disable_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10b6, quirk_disable_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10a9, quirk_disable_l0s);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x10a7, quirk_disable_l0s);

static bool e100_device(u16 id)
{
	static constinit const u16 ranges[][2] = {
		{0x1029, 0x1029}, {0x1030, 0x1034}, {0x1038, 0x103e}, {0x1050, 0x1057}, {0x1059, 0x1059},
		{0x1064, 0x106b}, {0x1091, 0x1095}, {0x1209, 0x1209}, {0x1229, 0x1229}, {0x2449, 0x2449},
		{0x2459, 0x2459}, {0x245d, 0x245d}, {0x27dc, 0x27dc},
	};
	for (const auto &r : ranges)
		if (id >= r[0] && id <= r[1])
			return true;
	return false;
}

// Firmware that leaves an e100's interrupts unmasked floods the system
// with them before its driver binds: mask them (byte 3 of the command
// register).
static void quirk_e100_interrupt(struct pci_dev *dev)
{
	if (!e100_device(dev->device_id))
		return;
	u16 command;
	if (!read16(dev, PCI_COMMAND, &command) || !(command & PCI_COMMAND_MEMORY) || !pci_resource_start(dev, 0))
		return;
	int pm = pci_find_capability(dev, PCI_CAP_ID_PM);
	if (pm) {
		u16 pmcsr;
		if (!read16(dev, pm + PCI_PM_CTRL, &pmcsr) || (pmcsr & PCI_PM_CTRL_STATE_MASK) != PCI_D0)
			return;
	}
	u8 __iomem *csr = (u8 __iomem *)ioremap(pci_resource_start(dev, 0), 8);
	if (!csr) {
		quirk_warn(dev, "Can't map e100 registers\n");
		return;
	}
	if (in_8(csr + 3) == 0) {
		quirk_warn(dev, "Firmware left e100 interrupts enabled; disabling\n");
		out_8(csr + 3, 1);
	}
	iounmap(csr);
}
DECLARE_PCI_FIXUP_FINAL(0x8086, PCI_ANY_ID, quirk_e100_interrupt);

// These root ports need longer than the standard 10 ms after D3hot, and
// their D1 and D2 do not work.
static void quirk_intel_pcie_pm(struct pci_dev *dev)
{
	pci_d3_delay_ms = 120;
	dev->no_d1d2 = 1;
}
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x25e2, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x25e3, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x25e4, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x25e5, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x25e6, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x25e7, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x25f7, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x25f8, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x25f9, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x25fa, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x2601, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x2602, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x2603, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x2604, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x2605, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x2606, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x2607, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x2608, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x2609, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x260a, quirk_intel_pcie_pm);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x260b, quirk_intel_pcie_pm);

// The MCH of the 3100 and 5000 series breaks its own MSI.
static void quirk_pcie_mch_msi(struct pci_dev *dev)
{
	pci_msi_off(dev);
	dev->no_msi = 1;
}
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x359e, quirk_pcie_mch_msi);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x3592, quirk_pcie_mch_msi);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x3590, quirk_pcie_mch_msi);

// C0 450NX corrupts data when it restreams PCI reads.
static void quirk_disable_pxb(struct pci_dev *dev)
{
	u16 pxb;
	if (dev->revision != 0x04 || !read16(dev, 0x40, &pxb) || !(pxb & 0x40))
		return;
	pci_write_config_word(dev, 0x40, pxb & ~0x40);
	quirk_info(dev, "C0 revision 450NX. Disabling PCI restreaming\n");
}
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x84cb, quirk_disable_pxb);

// MediaGX/Geode: the firmware's slave disconnect boundary hangs masters.
static void quirk_mediagx_master(struct pci_dev *dev)
{
	u8 reg;
	if (!read8(dev, 0x41, &reg) || !(reg & 2))
		return;
	reg &= ~2;
	quirk_info(dev, "Fixup for MediaGX/Geode Slave Disconnect Boundary (0x41=0x%02x)\n", reg);
	pci_write_config_byte(dev, 0x41, reg);
}
DECLARE_PCI_FIXUP_FINAL(0x1078, 0x0001, quirk_mediagx_master);

// The AMD 762 must be told to order transactions as the standard says.
static void quirk_amd_ordering(struct pci_dev *dev)
{
	u32 pcic;
	if (!read32(dev, 0x4c, &pcic) || (pcic & 6) == 6)
		return;
	quirk_warn(dev, "BIOS failed to enable PCI standards compliance; fixing this error\n");
	pci_write_config_dword(dev, 0x4c, pcic | 6);
	if (read32(dev, 0x84, &pcic))
		pci_write_config_dword(dev, 0x84, pcic | (1u << 23)); // needed in that mode
}
DECLARE_PCI_FIXUP_FINAL(0x1022, 0x700c, quirk_amd_ordering);

// A CardBus bridge's legacy-mode base routes its registers into ISA I/O
// space, which nothing here uses.
static void quirk_cardbus_legacy(struct pci_dev *dev)
{
	if (dev->class_code == PCI_CLASS_BRIDGE_CARDBUS << 8)
		pci_write_config_dword(dev, 0x44, 0); // legacy-mode base
}
DECLARE_PCI_FIXUP_FINAL(PCI_ANY_ID, PCI_ANY_ID, quirk_cardbus_legacy);

// Early AMD-8131 revisions corrupt data with larger PCI-X read byte
// counts.
static void quirk_amd_8131_mmrbc(struct pci_dev *dev)
{
	if (dev->child_bus && dev->revision <= 0x12) {
		quirk_info(dev, "AMD8131 rev %x detected; disabling PCI-X MMRBC\n", dev->revision);
		dev->child_bus->bus_flags |= PCI_BUS_FLAGS_NO_MMRBC;
	}
}
DECLARE_PCI_FIXUP_FINAL(0x1022, 0x7450, quirk_amd_8131_mmrbc);

// The XIO2000a corrupts fast back-to-back transfers on its secondary bus.
static void quirk_xio2000a(struct pci_dev *dev)
{
	quirk_warn(dev, "TI XIO2000a quirk detected; secondary bus fast back-to-back transfers disabled\n");
	if (!dev->child_bus)
		return;
	for (unsigned int devfn = 0; devfn < 256; devfn++) {
		struct pci_dev *d = pci_get_slot(dev->child_bus, devfn);
		if (!d)
			continue;
		u16 command;
		if (read16(d, PCI_COMMAND, &command) && (command & PCI_COMMAND_FAST_BACK))
			pci_write_config_word(d, PCI_COMMAND, command & ~PCI_COMMAND_FAST_BACK);
		pci_dev_put(d);
	}
}
DECLARE_PCI_FIXUP_FINAL(0x104c, 0x8231, quirk_xio2000a);

// Accesses to these ports machine-check behind this northbridge: keep
// everybody out of them.
static void quirk_ati_exploding_mce(struct pci_dev *dev)
{
	quirk_info(dev, "ATI Northbridge, reserving I/O ports 0x3b0 to 0x3bb\n");
	// Held for good; a driver already there keeps its ports.
	(void)request_region(0x3b0, 0x0c, "RadeonIGP");
	(void)request_region(0x3d3, 0x01, "RadeonIGP");
}
DECLARE_PCI_FIXUP_FINAL(0x1002, 0xcab0, quirk_ati_exploding_mce);

// Chipsets that cannot take direct transfers between PCI devices, or only
// limited ones; drivers read pci_pci_problems. Each family is told once.
static void quirk_natoma(struct pci_dev *dev)
{
	if (!(pci_pci_problems & PCIPCI_NATOMA))
		limit_pci_pci(dev, PCIPCI_NATOMA);
}
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x7192, quirk_natoma);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x7191, quirk_natoma);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x7190, quirk_natoma);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x7181, quirk_natoma);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x7180, quirk_natoma);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x1237, quirk_natoma);

static void quirk_alimagik(struct pci_dev *dev)
{
	if (!(pci_pci_problems & PCIPCI_ALIMAGIK))
		limit_pci_pci(dev, PCIPCI_ALIMAGIK | PCIPCI_TRITON);
}
DECLARE_PCI_FIXUP_FINAL(0x10b9, 0x1651, quirk_alimagik);
DECLARE_PCI_FIXUP_FINAL(0x10b9, 0x1647, quirk_alimagik);

static void quirk_vsfx(struct pci_dev *dev)
{
	if (!(pci_pci_problems & PCIPCI_VSFX))
		limit_pci_pci(dev, PCIPCI_VSFX);
}
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0576, quirk_vsfx);

static void quirk_viaetbf(struct pci_dev *dev)
{
	if (!(pci_pci_problems & PCIPCI_VIAETBF))
		limit_pci_pci(dev, PCIPCI_VIAETBF);
}
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0597, quirk_viaetbf);

static void quirk_triton(struct pci_dev *dev)
{
	if (!(pci_pci_problems & PCIPCI_TRITON))
		limit_pci_pci(dev, PCIPCI_TRITON);
}
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x7100, quirk_triton);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x1250, quirk_triton);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x7030, quirk_triton);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x122d, quirk_triton);

static void quirk_nopcipci(struct pci_dev *dev)
{
	if (!(pci_pci_problems & PCIPCI_FAIL)) {
		quirk_info(dev, "Disabling direct PCI/PCI transfers\n");
		pci_pci_problems |= PCIPCI_FAIL;
	}
}
DECLARE_PCI_FIXUP_FINAL(0x1039, 0x0496, quirk_nopcipci);
DECLARE_PCI_FIXUP_FINAL(0x1039, 0x5597, quirk_nopcipci);

static void quirk_nopciamd(struct pci_dev *dev)
{
	if (dev->revision == 0x13) {
		quirk_info(dev, "Chipset erratum: Disabling direct PCI/AGP transfers\n");
		pci_pci_problems |= PCIAGP_FAIL;
	}
}
DECLARE_PCI_FIXUP_FINAL(0x1022, 0x7454, quirk_nopciamd);

// Northbridges that lock up with the buggy 686B/8231 southbridge
// revisions unless their bus arbitration is changed.
static void quirk_via_latency(struct pci_dev *dev)
{
	struct pci_dev *sb = pci_get_device(0x1106, 0x0686, nullptr);
	bool buggy;
	if (sb) {
		buggy = rev_in(sb, 0x40, 0x42);
	} else {
		sb = pci_get_device(0x1106, 0x8231, nullptr);
		buggy = sb && rev_in(sb, 0x10, 0x12);
	}
	u8 busarb;
	if (buggy && read8(dev, 0x76, &busarb)) {
		pci_write_config_byte(dev, 0x76, (busarb & ~0x20) | 0x10);
		quirk_info(dev, "Applying VIA southbridge workaround\n");
	}
	if (sb)
		pci_dev_put(sb);
}
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x3112, quirk_via_latency);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x8391, quirk_via_latency);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0305, quirk_via_latency);

static void quirk_isa_dma_hangs(struct pci_dev *dev)
{
	if (!isa_dma_bridge_buggy) {
		isa_dma_bridge_buggy = 1;
		quirk_info(dev, "Activating ISA DMA hang workarounds\n");
	}
}
DECLARE_PCI_FIXUP_FINAL(0x1033, 0x003b, quirk_isa_dma_hangs);
DECLARE_PCI_FIXUP_FINAL(0x1033, 0x002d, quirk_isa_dma_hangs);
DECLARE_PCI_FIXUP_FINAL(0x1033, 0x0001, quirk_isa_dma_hangs);
DECLARE_PCI_FIXUP_FINAL(0x10b9, 0x1533, quirk_isa_dma_hangs);
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x7000, quirk_isa_dma_hangs);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0596, quirk_isa_dma_hangs);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0586, quirk_isa_dma_hangs);

// Natoma with a PIIX3 needs passive release set in the PIIX3.
static void quirk_passive_release(struct pci_dev *)
{
	struct pci_dev *d = nullptr;
	while ((d = pci_get_device(0x8086, 0x7000, d))) {
		u8 dlc;
		if (read8(d, 0x82, &dlc) && !(dlc & 0x02)) {
			quirk_info(d, "PIIX3: Enabling Passive Release\n");
			pci_write_config_byte(d, 0x82, dlc | 0x02);
		}
	}
}
DECLARE_PCI_FIXUP_FINAL(0x8086, 0x1237, quirk_passive_release);

// Their parity reporting is wrong: drivers leave parity errors alone.
static void quirk_mellanox_tavor(struct pci_dev *dev) { dev->broken_parity = 1; }
DECLARE_PCI_FIXUP_FINAL(0x15b3, 0x5a46, quirk_mellanox_tavor);
DECLARE_PCI_FIXUP_FINAL(0x15b3, 0x5a44, quirk_mellanox_tavor);

// ---- Enable pass: every enable of a device

// VLink functions on a legacy interrupt must have it in their interrupt
// line, which the firmware may not have written.
static void quirk_via_vlink(struct pci_dev *dev)
{
	if (via_vlink_lo == -1)
		return;
	u8 irq = dev->irq & 0xff;
	if (!irq || irq > 15)
		return;
	int slot = PCI_SLOT(dev->dev_fn);
	if (dev->bus->number != 0 || slot < via_vlink_lo || slot > via_vlink_hi)
		return;
	u8 line;
	if (read8(dev, PCI_INTERRUPT_LINE, &line) && line != irq) {
		quirk_info(dev, "VIA VLink IRQ fixup, from %d to %d\n", line, irq);
		udelay(15);
		pci_write_config_byte(dev, PCI_INTERRUPT_LINE, irq);
	}
}
DECLARE_PCI_FIXUP_ENABLE(0x1106, PCI_ANY_ID, quirk_via_vlink);

// ---- Suspend and resume: what the firmware undoes across a sleep

DECLARE_PCI_FIXUP_RESUME(0x1106, 0x3112, quirk_via_latency);
DECLARE_PCI_FIXUP_RESUME(0x1106, 0x8391, quirk_via_latency);
DECLARE_PCI_FIXUP_RESUME(0x1106, 0x0305, quirk_via_latency);
DECLARE_PCI_FIXUP_RESUME(0x1078, 0x0001, quirk_mediagx_master);
DECLARE_PCI_FIXUP_RESUME(0x8086, 0x1237, quirk_passive_release);
DECLARE_PCI_FIXUP_RESUME(0x8086, 0x2641, quirk_ich6_smbus_unmap);

DECLARE_PCI_FIXUP_SUSPEND(0x8086, 0x2641, quirk_ich6_smbus_map);

DECLARE_PCI_FIXUP_RESUME_EARLY(0x197b, 0x2360, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x197b, 0x2361, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x197b, 0x2362, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x197b, 0x2363, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x197b, 0x2365, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x197b, 0x2366, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x197b, 0x2368, quirk_jmicron_ata);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x1106, 0x3227, quirk_via_hidden_ac97);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x1039, 0x0008, quirk_sis_503);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x1039, 0x0018, quirk_sis_96x_smbus);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x1039, 0x0963, quirk_sis_96x_smbus);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x1039, 0x0962, quirk_sis_96x_smbus);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x1039, 0x0961, quirk_sis_96x_smbus);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x8086, 0x24d0, quirk_i801_smbus_unhide);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x8086, 0x24cc, quirk_i801_smbus_unhide);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x8086, 0x248c, quirk_i801_smbus_unhide);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x8086, 0x2480, quirk_i801_smbus_unhide);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x8086, 0x2440, quirk_i801_smbus_unhide);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x8086, 0x24c0, quirk_i801_smbus_unhide);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x8086, 0x2410, quirk_i801_smbus_unhide);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x8086, 0x2641, quirk_ich6_smbus_enable);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x1022, 0x7800, quirk_sata_ahci_mode);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x1002, 0x4390, quirk_sata_ahci_mode);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x1002, 0x4380, quirk_sata_ahci_mode);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x10b9, PCI_ANY_ID, quirk_ht_msi_ali);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x10de, PCI_ANY_ID, quirk_ht_msi_nvidia);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x10de, 0x005d, quirk_ck804_aer_link);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x8086, 0x84cb, quirk_disable_pxb);
DECLARE_PCI_FIXUP_RESUME_EARLY(0x1022, 0x700c, quirk_amd_ordering);
DECLARE_PCI_FIXUP_RESUME_EARLY(PCI_ANY_ID, PCI_ANY_ID, quirk_cardbus_legacy);

}

EXPORT_SYMBOL(pci_fixup_device);
EXPORT_SYMBOL(pci_pci_problems);
EXPORT_SYMBOL(isa_dma_bridge_buggy);
