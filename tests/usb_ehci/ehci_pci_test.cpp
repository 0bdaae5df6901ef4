// The PCI front end over the configuration-space model and the register
// model: the I/O watchdog follows the vendor, the ports are powered, the
// serial bus release comes from configuration space, and the AMD-8111
// controller is refused.
#include "../pci_driver/pci_fixture.h"
#include <cstring>
#include "ehci_model.h"
#include "usb_sim.h"
#include "fake_printk.h"
#include "fake_sched.h"
#include <orvane/irq.h>
#include <orvane/irqdesc.h>
#include <orvane/usb/hcd.h>
#include "../../drivers/usb/host/ehci.h"

extern "C" {
extern void *fake_ioremap_base;
extern uint64_t fake_ioremap_phys;
}

namespace {

constexpr uint64_t BAR = 0x80000000;
constexpr unsigned IRQ = 29;

// Each test calls probe() once. TearDown undoes a successful probe only while dev is set, so a
// test whose probe is refused must remove the device itself and clear dev.
struct EhciPci : ::testing::Test {
	ehci_model *m = nullptr;
	struct pci_dev *dev = nullptr;
	// Static, so that successive tests put their device at a fresh slot on the shared bus.
	static inline unsigned devfn = 0x40;
	pci_model_fn *fn = nullptr;
	// Vendor and device are wildcards and only the EHCI class code is compared. The last field
	// carries the driver description that the probe uses.
	const struct pci_id_entry id = {PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, 0x0c0320, ~0u,
					 (unsigned long)&ehci_pci_hc_driver};

	void SetUp() override
	{
		usb_sim_boot();
		pci_bench::boot();
		static bool irq_ready = [] {
			if (!irq_desc_table)
				irq_desc_boot_init();
			irq_to_desc_alloc(IRQ, 0);
			irq_dynamic_init(IRQ);
			set_irq_chip(IRQ, &irq_chip_dummy);
			return true;
		}();
		(void)irq_ready;
		fake_printk_clear();
		fake_schedule_hook = [] {
			fake_schedules = 0;
			usb_sim_run_timers(1);
		};
	}
	void TearDown() override
	{
		if (dev) {
			// The driver lets go first, while the device and the register model behind its window
			// still exist.
			usb_hcd_pci_remove(dev);
			pci_bench::remove(dev);
		}
		fake_schedule_hook = nullptr;
		fake_ioremap_base = nullptr;
		if (m)
			ehci_model_destroy(m);
	}
	int probe(u16 vendor, u16 device)
	{
		m = ehci_model_create(2);
		fake_ioremap_base = m->window;
		fake_ioremap_phys = BAR;
		// The callback fills in the interrupt and the first window. The end address is inclusive,
		// so 0xfff makes 4 KiB.
		dev = pci_bench::add(devfn++, vendor, device, 0x0c0320, 0, 0, &fn, [](struct pci_dev *d) {
			d->irq = IRQ;
			d->resources[0] = {BAR, BAR + 0xfff, "bar0", IORESOURCE_MEM, nullptr, nullptr, nullptr};
		});
		// Makes command register bits 0 to 10 writable, so that the enable bits the driver sets
		// are kept.
		fn->wmask[PCI_COMMAND] = 0xff;
		fn->wmask[PCI_COMMAND + 1] = 0x07;
		// The serial bus release byte, 0x20 for USB 2.0, which the first test finds again in
		// release_number.
		fn->set(0x60, 1, 0x20);
		return usb_hcd_pci_probe(dev, &id);
	}
	// Valid only after a successful probe, since a refused one leaves the driver data null.
	struct ehci_hcd *ehci() { return hcd_to_ehci((struct usb_hcd *)pci_get_drvdata(dev)); }
};

TEST_F(EhciPci, IntelRunsWithoutTheIoWatchdog)
{
	ASSERT_EQ(0, probe(0x8086, 0x293a)) << fake_printk_log;
	EXPECT_FALSE(ehci()->io_watchdog);
	EXPECT_TRUE(ehci()->fs_iso_full_frame);
	EXPECT_EQ(0x20, ehci()->release_number);
	EXPECT_TRUE(strstr(fake_printk_log, "USB 2.0 started, EHCI 1.00"));
}

TEST_F(EhciPci, OtherVendorsKeepTheIoWatchdogAndPowerThePorts)
{
	ASSERT_EQ(0, probe(0x1033, 0x00e0)) << fake_printk_log;
	EXPECT_TRUE(ehci()->io_watchdog);
	EXPECT_FALSE(ehci()->fs_iso_full_frame);
	for (unsigned i = 0; i < 2; i++)
		EXPECT_TRUE(m->portsc[i] & PORT_POWER);
	EXPECT_EQ(1u, m->cf);
}

TEST_F(EhciPci, Amd8111IsRefused)
{
	EXPECT_EQ(-EIO, probe(0x1022, 0x7463));
	EXPECT_TRUE(strstr(fake_printk_log, "ignoring AMD8111 (errata)"));
	EXPECT_EQ(nullptr, pci_get_drvdata(dev));
	// The driver holds nothing after the refusal, so only the bus side is removed; clearing dev
	// keeps TearDown from removing the driver a second time.
	pci_bench::remove(dev);
	dev = nullptr;
}

} // namespace
