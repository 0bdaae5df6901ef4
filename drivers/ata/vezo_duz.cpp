// drivers/ata/vezo_duz.cpp: the parallel ATA controller of ALi south
// bridges (0x10B9:0x5228, 0x5229). The silicon revision picks the modes and
// the port operations; timings, the PIO FIFO and cable detection live in the
// controller's configuration space, a few enables in the M1533 ISA bridge's.
#include "vezo_duz.h"
#include <orvane/errno.h>
#include <orvane/init.h>
#include <orvane/module.h>
#include <orvane/moduleparam.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/scsi/scsi_host.h>

namespace {

// Programs bus timings through PCI configuration space and gives the ATA library one set of port
// operations per group of silicon revisions. ali_init looks up the ISA bridge and registers the
// driver; ali_probe then picks a port description by revision, prepares the chipset and hands over
// to the library. The mode hooks compute timings in 30 ns clocks, merge in the needs of the
// channel's other device and write the registers. ali_isa_bridge is a counted reference that may
// be null, so its users test it first.
constexpr u16 ALI_VENDOR = 0x10B9;
constexpr int PCI_CLOCK_PS = 30000; // 33.333 MHz

// Controller registers.
constexpr int ALI_CABLE40 = 0x4A;
constexpr int ALI_UDMA_CTL = 0x4B;
constexpr int ALI_CDROM_CTL = 0x53;
constexpr int ALI_FIFO = 0x54;
constexpr int ALI_UDMA_TIM = 0x56;
constexpr int ALI_SETUP = 0x58;
constexpr int ALI_CMD_TIM = 0x59;
constexpr int ALI_DATA_TIM = 0x5A;

// UDMA0-6 timing nibbles.
constexpr u8 udma_nibble[7] = {0xC, 0xB, 0xA, 0x9, 0x8, 0xF, 0xD};

constexpr u8 FIFO_PIO = 0x05;
constexpr u8 FIFO_DMA = 0x08;
constexpr u8 FIFO_OFF = 0x00;

struct pci_dev *port_pdev(struct ata_port *ap) { return to_pci_dev(ap->host->dev); }

u8 cfg_read(struct pci_dev *pdev, int where)
{
	u8 v = 0;
	pci_read_config_byte(pdev, where, &v);
	return v;
}

// Device 0 has the low nibble and device 1 the high one, so the other half must be read and kept.
// Setting device 1 to 5 in 0x38 gives 0x58.
void nibble_set(struct pci_dev *pdev, int where, unsigned int devno, u8 val)
{
	unsigned int shift = 4 * devno;
	u8 v = cfg_read(pdev, where);
	v = (u8)((v & ~(0xF << shift)) | ((val & 0xF) << shift));
	pci_write_config_byte(pdev, where, v);
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Both devices of a channel share the setup and 8-bit command timings, so
// they take the slower of the two.
void merge_pair(struct ata_dev *dev, struct ata_timing *t)
{
	struct ata_dev *pair = ata_dev_pair(dev);
	struct ata_timing p;

	if (!pair)
		return;
	// UT is 1 only because it must be positive; this driver does not use the udma field. Data
	// timings stay out of the merge, as each device has its own register for them.
	if (ata_timing_compute(pair, pair->pio_mode, &p, PCI_CLOCK_PS, 1) == 0)
		ata_timing_merge(&p, t, t, ATA_TIMEF_SETUP | ATA_TIMEF_8BIT);
	// A pair without DMA can hold 0xFF here; ata_timing_compute finds no row for it and returns an
	// error, so nothing is merged.
	if (pair->dma_mode && ata_timing_compute(pair, pair->dma_mode, &p, PCI_CLOCK_PS, 1) == 0)
		ata_timing_merge(&p, t, t, ATA_TIMEF_SETUP | ATA_TIMEF_8BIT);
}

bool is_ata_disk(const struct ata_dev *dev) { return dev->class_ == ATA_CLASS_ATA; }

void ali_init_chipset(struct pci_dev *pdev)
{
	u8 rev = pdev->revision;
	u8 tmp;

	if (rev <= 0x20) {
		pci_write_config_byte(pdev, ALI_CDROM_CTL, cfg_read(pdev, ALI_CDROM_CTL) | 0x03);
	} else {
		pci_write_config_byte(pdev, ALI_CABLE40, cfg_read(pdev, ALI_CABLE40) | 0x20);
		tmp = cfg_read(pdev, ALI_UDMA_CTL);
		if (rev < 0xC2)
			tmp &= ~0x80; // no CD-ROM DMA writes on the early parts
		else
			tmp |= 0x01; // cable detect and UDMA
		pci_write_config_byte(pdev, ALI_UDMA_CTL, tmp | 0x08);
		tmp = cfg_read(pdev, ALI_CDROM_CTL);
		tmp |= rev >= 0xC7 ? 0x03 : 0x01;
		pci_write_config_byte(pdev, ALI_CDROM_CTL, tmp);
	}

	struct pci_dev *north = pci_get_bus_and_slot(0, PCI_DEVFN(0, 0));
	// The bridge is written only if the device at 0:0.0 also carries ALI_VENDOR: revision 0xC2
	// sets bit 2, 0xC3 and 0xC4 set bit 1, others change nothing.
	if (north && north->vendor_id == ALI_VENDOR && ali_isa_bridge) {
		tmp = cfg_read(ali_isa_bridge, 0x79);
		if (rev == 0xC2)
			pci_write_config_byte(ali_isa_bridge, 0x79, tmp | 0x04);
		else if (rev == 0xC3 || rev == 0xC4)
			pci_write_config_byte(ali_isa_bridge, 0x79, tmp | 0x02);
	}
	if (north)
		pci_dev_put(north);
	ata_pci_bmdma_clear_simplex(pdev);
}

const struct pci_id_entry ali_ids[] = {
	{ALI_VENDOR, 0x5228, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 0},
	{ALI_VENDOR, 0x5229, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 0},
	{},
};

const struct ata_port_ops ali_dma_base_ops = {
	.pio_mode_set = ali_pio_mode_set,
	.dma_mode_set = ali_dma_mode_set,
	.parent_ops = &ata_bmdma32_port_ops,
};

} // namespace

extern "C" {

// Zero by default, so ali_atapi_dma_check refuses DMA for packet commands until this is turned on.
// It is read at each check, so a change needs no reload.
int ali_atapi_dma;
module_param_named(atapi_dma, "vezo_duz.atapi_dma", ali_atapi_dma, int, 0644);

struct pci_dev *ali_isa_bridge;

void ali_fifo_set(struct ata_port *ap, struct ata_dev *dev, u8 on)
{
	nibble_set(port_pdev(ap), ALI_FIFO + ap->port_no, dev->devno, on);
}

// Port 0 uses 0x58-0x5B and port 1 0x5C-0x5F: setup, command, then one data register per device.
// Plain PIO4 has setup 1, active 3 and recover 1, written as 0x01, 0x31 and 0x31. A null t leaves
// these alone and changes only the UDMA nibble.
void ali_timing_program(struct ata_port *ap, struct ata_dev *dev, const struct ata_timing *t, int udma)
{
	struct pci_dev *pdev = port_pdev(ap);
	int port = 4 * ap->port_no;

	if (t) {
		// 8 and 16 clocks do not fit the fields: they wrap to 0.
		int setup = clamp(t->setup, 1, 8) & 7;
		int act8 = clamp(t->active_8bit, 1, 8) & 7;
		int rec8 = clamp(t->recover_8bit, 1, 16) & 15;
		int act = clamp(t->active, 1, 8) & 7;
		int rec = clamp(t->recover, 1, 16) & 15;

		pci_write_config_byte(pdev, ALI_SETUP + port, (u8)setup);
		pci_write_config_byte(pdev, ALI_CMD_TIM + port, (u8)(act8 << 4 | rec8));
		pci_write_config_byte(pdev, ALI_DATA_TIM + port + dev->devno, (u8)(act << 4 | rec));
	}
	nibble_set(pdev, ALI_UDMA_TIM + ap->port_no, dev->devno, (u8)udma);
}

void ali_pio_mode_set(struct ata_port *ap, struct ata_dev *dev)
{
	struct ata_timing t;

	if (ata_timing_compute(dev, dev->pio_mode, &t, PCI_CLOCK_PS, 1))
		return;
	merge_pair(dev, &t);
	// Only ATA disks may use the FIFO.
	if (!is_ata_disk(dev))
		ali_fifo_set(ap, dev, FIFO_OFF);
	// The 0 clears the UDMA nibble, so an earlier UDMA setting does not outlive a switch to PIO.
	// The FIFO goes off before the new timings and on after them.
	ali_timing_program(ap, dev, &t, 0);
	if (is_ata_disk(dev))
		ali_fifo_set(ap, dev, FIFO_PIO);
}

void ali_dma_mode_set(struct ata_port *ap, struct ata_dev *dev)
{
	struct pci_dev *pdev = port_pdev(ap);
	struct ata_timing t;

	if (is_ata_disk(dev))
		ali_fifo_set(ap, dev, FIFO_DMA);

	if (dev->dma_mode >= ATA_XFER_UDMA_0) {
		unsigned int i = dev->dma_mode - ATA_XFER_UDMA_0;
		if (i >= sizeof(udma_nibble))
			return;
		// The null timing keeps the setup and command values from the earlier PIO pass, which
		// commands still need under UDMA.
		ali_timing_program(ap, dev, nullptr, udma_nibble[i]);
		if (dev->dma_mode >= ATA_XFER_UDMA_3)
			pci_write_config_byte(pdev, ALI_UDMA_CTL, cfg_read(pdev, ALI_UDMA_CTL) | 0x01);
	} else {
		if (ata_timing_compute(dev, dev->dma_mode, &t, PCI_CLOCK_PS, 1))
			return;
		// ata_timing_compute has already merged this drive's own PIO timing; the other device's
		// must be added because the setup and command registers are shared.
		merge_pair(dev, &t);
		ali_timing_program(ap, dev, &t, 0);
	}
}

// Devices other than ATA disks keep PIO only, and disks with a matching model string lose UDMA but
// can keep MWDMA. The extra byte in model is for the terminator that strstr needs.
unsigned int ali_rev20_mode_filter(struct ata_dev *dev, unsigned int mask)
{
	unsigned char model[ATA_ID_PROD_LEN + 1];

	if (!is_ata_disk(dev))
		mask &= ATA_XMASK_PIO;
	ata_id_c_string(dev->id, model, ATA_ID_PROD, sizeof(model));
	if (strstr((const char *)model, "WDC"))
		return mask & ~ATA_XMASK_UDMA;
	return ata_bmdma_mode_filter(dev, mask);
}

// The listed boards are tested before the register, which would report 40 wires for them.
// ATA_CABLE_PATA40_SHORT does not count as 40-wire in the library's check, so UDMA3 and up stay
// possible. In the register, a set bit at the port's number means 40 wires.
int ali_c2_cable_probe(struct ata_port *ap)
{
	struct pci_dev *pdev = port_pdev(ap);

	// Laptops with short cables that read as 40-wire.
	if ((pdev->subsys_vendor_id == 0x10CF && pdev->subsys_device_id == 0x10AF) ||
	    (pdev->subsys_vendor_id == 0x1071 && pdev->subsys_device_id == 0x8317))
		return ATA_CABLE_PATA40_SHORT;
	if (cfg_read(pdev, ALI_CABLE40) & (1u << ap->port_no))
		return ATA_CABLE_PATA40;
	return ATA_CABLE_PATA80;
}

void ali_c2c3_after_reset(struct ata_link *link, unsigned int *classes)
{
	struct ata_port *ap = link->ap;

	// Pulse the channel's signal enable in the bridge.
	if (ali_isa_bridge) {
		// Port 0 uses bit 2 and port 1 bit 3. Both writes start from the same v, so the other bits
		// stay as they were read.
		u8 bit = (u8)(4u << ap->port_no);
		u8 v = cfg_read(ali_isa_bridge, 0x58);
		pci_write_config_byte(ali_isa_bridge, 0x58, v & ~bit);
		pci_write_config_byte(ali_isa_bridge, 0x58, v | bit);
	}
	ata_sff_postreset(link, classes);
}

int ali_atapi_dma_check(struct ata_qc *qc)
{
	if (!ali_atapi_dma)
		return -EOPNOTSUPP;
	if (atapi_cmd_type(qc->cdb[0]) == ATAPI_KIND_OTHER)
		return -EOPNOTSUPP;
	return 0;
}

void ali_atapi_dma_warn(struct ata_dev *dev)
{
	if ((dev->link->eh_state.i.flags & ATA_EHIF_PRINTINFO) && dev->class_ == ATA_CLASS_ATAPI && !ali_atapi_dma) {
		ata_dev_printk(dev, KERN_WARNING,
			       "WARNING: ATAPI DMA disabled for reliability issues.  It can be enabled\n");
		ata_dev_printk(dev, KERN_WARNING, "WARNING: via vezo_duz.atapi_dma modparam or corresponding sysfs node.\n");
	}
}

void ali_limit_sectors(struct ata_dev *dev)
{
	// 255 fits the 8-bit sector count of a 28-bit command, so length alone does not call for
	// LBA48. The ports using this hook carry ATA_PCAP_PIO_LBA48.
	dev->max_sectors = 255;
	ali_atapi_dma_warn(dev);
}

struct ata_port_ops ali_early_port_ops = {
	.cable_probe = ata_cable_40wire,
	.pio_mode_set = ali_pio_mode_set,
	.sff_data_move = ata_sff_data_xfer32,
	.parent_ops = &ata_sff_port_ops,
};

struct ata_port_ops ali_20_port_ops = {
	.atapi_dma_check = ali_atapi_dma_check,
	.cable_probe = ata_cable_40wire,
	.mode_limit = ali_rev20_mode_filter,
	.dev_tune = ali_limit_sectors,
	.parent_ops = &ali_dma_base_ops,
};

struct ata_port_ops ali_c2_port_ops = {
	.atapi_dma_check = ali_atapi_dma_check,
	.cable_probe = ali_c2_cable_probe,
	.dev_tune = ali_limit_sectors,
	.postreset = ali_c2c3_after_reset,
	.parent_ops = &ali_dma_base_ops,
};

struct ata_port_ops ali_c4_port_ops = {
	.atapi_dma_check = ali_atapi_dma_check,
	.cable_probe = ali_c2_cable_probe,
	.dev_tune = ali_limit_sectors,
	.parent_ops = &ali_dma_base_ops,
};

struct ata_port_ops ali_c5_port_ops = {
	.atapi_dma_check = ali_atapi_dma_check,
	.cable_probe = ali_c2_cable_probe,
	.dev_tune = ali_atapi_dma_warn,
	.parent_ops = &ali_dma_base_ops,
};

const struct ata_port_info ali_info_early = {
	.flags = ATA_PCAP_SLAVE_POSS,
	.pio_mask = 0x1f,
	.port_ops = &ali_early_port_ops,
};

const struct ata_port_info ali_info_20 = {
	.flags = ATA_PCAP_SLAVE_POSS | ATA_PCAP_PIO_LBA48 | ATA_PCAP_IGN_SIMPLEX,
	.pio_mask = 0x1f,
	.mwdma_mask = 0x07,
	.port_ops = &ali_20_port_ops,
};

const struct ata_port_info ali_info_20_udma = {
	.flags = ATA_PCAP_SLAVE_POSS | ATA_PCAP_PIO_LBA48 | ATA_PCAP_IGN_SIMPLEX,
	.pio_mask = 0x1f,
	.mwdma_mask = 0x07,
	.udma_mask = 0x07,
	.port_ops = &ali_20_port_ops,
};

const struct ata_port_info ali_info_c2 = {
	.flags = ATA_PCAP_SLAVE_POSS | ATA_PCAP_PIO_LBA48 | ATA_PCAP_IGN_SIMPLEX,
	.pio_mask = 0x1f,
	.mwdma_mask = 0x07,
	.udma_mask = 0x1f,
	.port_ops = &ali_c2_port_ops,
};

const struct ata_port_info ali_info_c4 = {
	.flags = ATA_PCAP_SLAVE_POSS | ATA_PCAP_PIO_LBA48 | ATA_PCAP_IGN_SIMPLEX,
	.pio_mask = 0x1f,
	.mwdma_mask = 0x07,
	.udma_mask = 0x3f,
	.port_ops = &ali_c4_port_ops,
};

const struct ata_port_info ali_info_c5 = {
	.flags = ATA_PCAP_SLAVE_POSS | ATA_PCAP_IGN_SIMPLEX,
	.pio_mask = 0x1f,
	.mwdma_mask = 0x07,
	.udma_mask = 0x7f,
	.port_ops = &ali_c5_port_ops,
};

constinit struct scsi_host_methods ali_sht = ata_sff_host_template("vezo_duz");

int ali_probe(struct pci_dev *pdev, const struct pci_id_entry *id)
{
	const struct ata_port_info *ppi[] = {nullptr, nullptr};
	u8 rev = pdev->revision;
	int rc;

	(void)id;
	rc = pcim_enable_device(pdev);
	if (rc)
		return rc;

	if (rev < 0x20)
		ppi[0] = &ali_info_early;
	else if (rev < 0xC2)
		ppi[0] = &ali_info_20;
	else if (rev == 0xC2 || rev == 0xC3)
		ppi[0] = &ali_info_c2;
	else if (rev == 0xC4)
		ppi[0] = &ali_info_c4;
	else
		ppi[0] = &ali_info_c5;

	ali_init_chipset(pdev);

	// Early revisions do UDMA only behind a bridge that supports it.
	if (ali_isa_bridge && rev >= 0x20 && rev < 0xC2) {
		// Bits 1 to 4 must give 0x12, so 0x13 passes and 0x10 does not. ppi[0] is ali_info_20 up
		// to here; the replacement adds UDMA0-2.
		if ((cfg_read(ali_isa_bridge, 0x5E) & 0x1E) == 0x12)
			ppi[0] = &ali_info_20_udma;
	}
	return ata_pci_sff_init_one(pdev, ppi, &ali_sht, nullptr);
}

struct pci_driver ali_pci_driver = {
	.name = "vezo_duz",
	.id_table = ali_ids,
	.probe = ali_probe,
	.remove = ata_pci_remove_one,
};

int ali_init(void)
{
	// Taken before registration, because probing may start inside pci_register_driver and already
	// looks at the bridge.
	ali_isa_bridge = pci_get_device(ALI_VENDOR, 0x1533, nullptr);
	int rc = pci_register_driver(&ali_pci_driver);
	if (rc && ali_isa_bridge) {
		pci_dev_put(ali_isa_bridge);
		ali_isa_bridge = nullptr;
	}
	return rc;
}

void ali_exit(void)
{
	// Unregistering comes first, as the ports' reset hook uses the bridge until they are gone.
	pci_unregister_driver(&ali_pci_driver);
	if (ali_isa_bridge)
		pci_dev_put(ali_isa_bridge);
	ali_isa_bridge = nullptr;
}

} // extern "C"

module_init(ali_init);
