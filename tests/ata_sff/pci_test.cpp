// PCI IDE set-up: channels mapped or made dummies, the engine's block, and
// the interrupts requested by mode. The PCI and managed-resource calls that
// map BARs are recorded; the BAR mappings are the register model's windows.
#include "fixture.h"
#include <cstring>
#include <orvane/device.h>
#include <orvane/devres.h>
#include <orvane/kobject.h>
#include <orvane/errno.h>
#include <orvane/interrupt.h>
#include <orvane/pci.h>

namespace {

// Everything the wrapped kernel calls below record, plus the answers they give. Each bench resets
// it, and the tests read it after the probe.
struct pci_calls {
	std::vector<unsigned> regions; // masks requested
	int regions_rc = 0;
	std::vector<unsigned> irqs; // lines requested
	unsigned long irq_flags = 0;
	unsigned registered = 0;
	void __iomem *table[6] = {};
	// Bits 0 and 2 put the first and second channel in native mode. 0x8a has both clear, so both
	// are legacy; 0x8f has both set.
	u8 prog_if = 0x8a;
	ata_host *host = nullptr;
} pc;

// Only offset 9, the programming interface byte of the class code, has content. Other offsets read
// as 0, and the read succeeds in each case.
int cfg_read(struct pci_bus *, unsigned int, int where, int size, u32 *val)
{
	*val = where == 9 ? pc.prog_if : 0;
	return 0;
}
int cfg_write(struct pci_bus *, unsigned int, int, int, u32) { return 0; }
pci_bus_ops cfg_ops = {cfg_read, cfg_write};

} // namespace

extern "C" {
int __wrap_pcim_iomap_regions(struct pci_dev *dev, u16 mask, const char *name)
{
	// The mask is recorded before the result is returned, so a refused request shows up as well.
	pc.regions.push_back(mask);
	return pc.regions_rc;
}
void __iomem *const *__wrap_pcim_iomap_table(struct pci_dev *dev) { return pc.table; }
void __wrap_pcim_pin_device(struct pci_dev *dev) {}
void __wrap_pcim_iounmap_regions(struct pci_dev *dev, u16 mask) {}
int __wrap_pcim_enable_device(struct pci_dev *dev) { return 0; }
void __wrap_pci_set_master(struct pci_dev *dev) {}
int __wrap_pci_set_dma_mask(struct pci_dev *dev, u64 mask) { return 0; }
int __wrap_pci_set_consistent_dma_mask(struct pci_dev *dev, u64 mask) { return 0; }
int __wrap_devm_request_threaded_irq(struct device *dev, unsigned int irq, irq_handler_t handler,
				     irq_handler_t thread_fn, unsigned long flags, const char *name, void *dev_id)
{
	// The handler is not kept, so no interrupt reaches the driver here. Lines pile up in order,
	// while irq_flags holds those of the last request only.
	pc.irqs.push_back(irq);
	pc.irq_flags = flags;
	return 0;
}
}

namespace {

// A hand-made PCI IDE device with one register model behind each channel. It owns the models and
// the device, and also frees the host that the allocation wrapper leaves in pc.
struct pci_port_bench {
	ata_sff_model *m[2];
	pci_dev *pdev;
	pci_bus bus = {};
	ata_port_ops ops;
	ata_port_info info = {};

	pci_port_bench()
	{
		// Both records start afresh with each bench, so a test that wants another prog_if must set
		// it after building the bench and before probe().
		calls = sff_calls();
		pc = pci_calls();
		pdev = new pci_dev();
		device_initialize(&pdev->dev);
		dev_set_name(&pdev->dev, "0000:00:0f.0");
		bus.ops = &cfg_ops;
		pdev->bus = &bus;
		pdev->class_code = 0x01018a;
		// A copy, so that sff_resolve gets a table of its own instead of the shared one.
		ops = ata_bmdma_port_ops;
		sff_resolve(&ops);
		info.flags = ATA_PCAP_SLAVE_POSS;
		info.port_ops = &ops;
		for (int i = 0; i < 2; i++) {
			m[i] = ata_sff_model_create();
			pc.table[2 * i] = ata_sff_model_cmd_base(m[i]);
			// The control register sits at offset 2 of its four-byte BAR. Starting the mapping 2
			// bytes early makes base + 2 land on the model's register.
			pc.table[2 * i + 1] = (u8 *)ata_sff_model_ctl_addr(m[i]) - 2;
			bar(2 * i, 0x1f0 + 0x80 * i, 8);
			bar(2 * i + 1, 0x3f4 + 0x80 * i, 4);
		}
		// BAR 4: both channels' engine blocks, in the first model's window.
		pc.table[4] = ata_sff_model_bmdma_base(m[0]);
		bar(4, 0xcc00, 16);
	}
	~pci_port_bench()
	{
		// Managed resources go first, while the device, the models and the host still exist.
		devres_release_on_detach(&pdev->dev);
		kobject_put(&pdev->dev.kobj); // drops the name
		delete pdev;
		for (ata_sff_model *x : m)
			ata_sff_model_destroy(x);
		// The host is null when the probe gave up before allocating one. Its ports came from new
		// and the host itself from calloc, hence the two ways of freeing.
		if (pc.host) {
			for (unsigned i = 0; i < pc.host->n_ports; i++)
				delete pc.host->ports[i];
			free(pc.host);
		}
	}
	void bar(int i, u64 start, u64 len)
	{
		pdev->resources[i].start = start;
		// The end is inclusive: 0x1f0 with length 8 ends at 0x1f7. Length 0 clears both ends,
		// which is how an unimplemented BAR looks.
		pdev->resources[i].end = len ? start + len - 1 : 0;
		if (!len)
			pdev->resources[i].start = 0;
	}
	int probe()
	{
		// The null ends the list, so the second channel takes over the first one's info.
		const ata_port_info *ppi[] = {&info, nullptr};
		return ata_pci_sff_init_one(pdev, ppi, nullptr, nullptr);
	}
};

} // namespace

extern "C" {
struct ata_host *__wrap_ata_host_alloc_pinfo(struct device *dev, const struct ata_port_info *const *ppi, int n)
{
	// The block is zeroed and has room for n + 1 pointers, which leaves a null after the last
	// port.
	ata_host *host = (ata_host *)calloc(1, sizeof(ata_host) + (n + 1) * sizeof(ata_port *));
	spin_lock_init(&host->lock);
	host->dev = dev;
	host->n_ports = n;
	const ata_port_info *pi = ppi[0];
	for (int i = 0; i < n; i++) {
		// A null entry keeps the last info seen, so the first entry must not be null.
		if (ppi[i])
			pi = ppi[i];
		ata_port *ap = new ata_port();
		ap->host = host;
		ap->ops = pi->port_ops;
		ap->flags = pi->flags;
		// Both channels share the host's lock.
		ap->lock = &host->lock;
		ap->link.ap = ap;
		host->ports[i] = ap;
	}
	pc.host = host;
	return host;
}
int __wrap_ata_host_start(struct ata_host *host) { return 0; }
int __wrap_ata_host_register(struct ata_host *host, struct scsi_host_methods *sht)
{
	pc.registered++;
	return 0;
}
}

namespace {

TEST(SffPci, ZeroChannelBarsMakeADummyPort)
{
	pci_port_bench b;
	b.bar(2, 0, 0);
	b.bar(3, 0, 0);
	ASSERT_EQ(b.probe(), 0);
	ata_host *host = pc.host;
	EXPECT_NE(host->ports[0]->ops, &ata_dummy_port_ops);
	EXPECT_EQ(host->ports[1]->ops, &ata_dummy_port_ops);
	EXPECT_EQ(host->ports[0]->io_regs.cmd_base, ata_sff_model_cmd_base(b.m[0]));
	EXPECT_EQ(host->ports[0]->io_regs.ctl_reg, ata_sff_model_ctl_addr(b.m[0]));
	EXPECT_EQ(host->ports[0]->io_regs.status_reg, (u8 *)ata_sff_model_cmd_base(b.m[0]) + 7);
	EXPECT_EQ(host->ports[0]->io_regs.bmdma_base, ata_sff_model_bmdma_base(b.m[0]));
	EXPECT_EQ(host->ports[1]->io_regs.bmdma_base, nullptr);
	// Bits are BAR numbers: 0x3 is the live channel's pair and 0x10 is BAR 4. The dead channel's
	// 0xc is not requested.
	EXPECT_EQ(pc.regions, (std::vector<unsigned>{0x3, 0x10}));
	EXPECT_TRUE(b.pdev && calls.descs.size() >= 2);
	EXPECT_EQ(calls.descs[0], "cmd 0x1f0 ctl 0x3f4");
	EXPECT_EQ(calls.descs[1], "bmdma 0xcc00");
	// Legacy mode: only the live channel's line.
	EXPECT_EQ(pc.irqs, (std::vector<unsigned>{14}));
	EXPECT_EQ(pc.irq_flags, IRQF_SHARED_LINE);
	EXPECT_EQ(pc.registered, 1u);
}

TEST(SffPci, NoUsableChannelFailsTheProbe)
{
	pci_port_bench b;
	for (int i = 0; i < 4; i++)
		b.bar(i, 0, 0);
	// BAR 4 is still valid here, but an engine without a channel is no use, and the probe ends
	// before it requests a region.
	EXPECT_EQ(b.probe(), -ENODEV);
	EXPECT_EQ(pc.registered, 0u);
	EXPECT_TRUE(pc.regions.empty());
}

TEST(SffPci, InterruptsByMode)
{
	struct {
		u8 prog_if;
		unsigned irq;
		std::vector<unsigned> want;
	} cases[] = {
		{0x8a, 11, {14, 15}}, // legacy: the fixed lines
		{0x8f, 11, {11}}, // native: the device's line, once
		{0x8f, 0, {}}, // native without a line: none
	};
	for (auto &c : cases) {
		pci_port_bench b;
		pc.prog_if = c.prog_if;
		b.pdev->irq = c.irq;
		ASSERT_EQ(b.probe(), 0);
		EXPECT_EQ(pc.irqs, c.want) << std::hex << (int)c.prog_if << " " << c.irq;
		EXPECT_EQ(pc.registered, 1u);
	}
}

TEST(SffPci, SimplexEngineAndNoValidPortInfo)
{
	for (bool ign : {false, true}) {
		pci_port_bench b;
		// A simplex engine serves one channel at a time, which the host flag has to pass on unless
		// the port info says to ignore it.
		b.m[0]->simplex = true;
		if (ign)
			b.info.flags |= ATA_PCAP_IGN_SIMPLEX;
		ASSERT_EQ(b.probe(), 0);
		EXPECT_EQ(!!(pc.host->flags & ATA_HOSTF_SIMPLEX), !ign);
	}
	pci_port_bench b;
	b.info.port_ops = &ata_dummy_port_ops;
	// Dummy operations do not count as port info, so the probe fails before a host is allocated.
	EXPECT_EQ(b.probe(), -EINVAL);
	EXPECT_EQ(pc.host, nullptr);
}

} // namespace
