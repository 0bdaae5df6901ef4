// The PCI glue of host controllers over functions of the configuration-space
// model: probe with its failures and unwinding, remove and shutdown.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "../pci_driver/pci_fixture.h"
#include "usb_sim.h"
#include "fake_printk.h"
#include <orvane/usb/hcd.h>
#include <orvane/errno.h>
#include <orvane/ioport.h>
#include <orvane/pci.h>
#include "../../drivers/usb/core/usb_core.h"

extern "C" {
// Runs the probe, remove and shutdown of the PCI glue against a model PCI function, with ioremap
// and printk replaced by recording fakes. The id entry's driver_data points to the controller
// operations; probe builds its own usb_hcd from them, and the reset hook ties that controller to
// the simulator through current_sim. Tests choose the flags, interrupt and BARs before probing.
// They then check that success claims the register window and that failure leaves no driver data,
// enable count or claimed region behind.
extern void *fake_ioremap_base;
extern uint64_t fake_ioremap_phys;
extern unsigned long fake_ioremap_last_size;
extern uint64_t fake_ioremap_last;
}

namespace {

// The scripted controller's operations, reached from a controller the glue
// creates: reset hands it the sim.
usb_sim *current_sim;
// Counts calls of ops.shutdown. It is global because a captureless hook cannot reach the fixture;
// SetUp sets it to zero.
int shutdowns;

struct HcdPci : ::testing::Test {
	usb_sim *sim = nullptr;
	struct usb_hcd_ops ops = {};
	struct pci_id_entry id = {};
	struct pci_dev *dev = nullptr;
	static inline u8 regs[0x1000];
	// Static, so it keeps rising from test to test and no two functions added in one run share a
	// number.
	static inline unsigned devfn = 0x08;

	void SetUp() override
	{
		usb_sim_boot();
		pci_bench::boot();
		sim = usb_sim_create(2);
		current_sim = sim;
		// A copy, so a test can change flags and hooks without touching the simulator's own table.
		ops = sim->ops;
		ops.description = "test_hcd";
		ops.flags = HCD_MEMORY | HCD_USB2;
		ops.reset = [](struct usb_hcd *hcd) {
			*(usb_sim **)hcd->hcd_priv = current_sim;
			// From here on the simulator works for the glue's controller. TearDown puts the
			// simulator's own one back.
			current_sim->hcd = hcd;
			return 0;
		};
		ops.shutdown = [](struct usb_hcd *) { ++shutdowns; };
		id.driver_data = (unsigned long)&ops;
		// An ioremap of the physical address below yields regs. A null base makes the mapping
		// fail.
		fake_ioremap_base = regs;
		fake_ioremap_phys = 0x80000000;
		fake_printk_clear();
		shutdowns = 0;
	}
	void TearDown() override
	{
		// The function goes first, because a controller still bound to it runs on the simulator's
		// data.
		if (dev)
			pci_bench::remove(dev);
		// The sim's own controller record was never added: it goes alone.
		sim->hcd = usb_hcd_of_sim;
		usb_sim_destroy(sim);
	}
	struct usb_hcd *usb_hcd_of_sim = nullptr;

	void add(unsigned irq, std::function<void(struct pci_dev *)> bars)
	{
		// Saved before any probe can run, since the reset hook overwrites sim->hcd.
		usb_hcd_of_sim = sim->hcd;
		// 0x0c0320 is the PCI class code of a USB 2.0 controller. The tests call probe directly
		// with their own id, so the class plays no part in choosing the driver.
		dev = pci_bench::add(devfn++, 0x1033, 0x00e0, 0x0c0320, 0, 0, nullptr, [&](struct pci_dev *d) {
			d->irq = irq;
			bars(d);
		});
	}
	static void mem_bar(struct pci_dev *d)
	{
		// Resource ends are inclusive: 0x80000000 to 0x800000ff is 0x100 bytes.
		d->resources[0] = {0x80000000, 0x800000ff, "bar0", IORESOURCE_MEM, nullptr, nullptr, nullptr};
	}
	static bool logged(const char *text) { return strstr(fake_printk_log, text) != nullptr; }
};

TEST_F(HcdPci, memory_controller_probe_and_remove)
{
	add(5, mem_bar);
	ASSERT_EQ(usb_hcd_pci_probe(dev, &id), 0) << fake_printk_log;
	struct usb_hcd *hcd = (struct usb_hcd *)pci_get_drvdata(dev);
	ASSERT_NE(hcd, nullptr);
	EXPECT_EQ(hcd->rsrc_start, 0x80000000u);
	EXPECT_EQ(hcd->rsrc_len, 0x100u);
	EXPECT_EQ(hcd->regs, (void *)regs);
	EXPECT_STREQ(hcd->self.bus_name, pci_name(dev));
	EXPECT_EQ(atomic_read(&dev->enable_count), 1);
	EXPECT_TRUE(dev->busmaster);
	EXPECT_TRUE(hcd->rh_registered);
	EXPECT_TRUE(logged("io mem 0x80000000")) << fake_printk_log;
	// The register window is claimed under the driver's description.
	EXPECT_EQ(request_mem_region(0x80000000, 0x100, "other"), nullptr);

	usb_hcd_pci_remove(dev);
	EXPECT_EQ(pci_get_drvdata(dev), nullptr);
	EXPECT_EQ(atomic_read(&dev->enable_count), 0);
	// Another owner can claim the window only if remove released it.
	struct resource *r = request_mem_region(0x80000000, 0x100, "other");
	EXPECT_NE(r, nullptr);
	if (r)
		release_mem_region(0x80000000, 0x100);
	usb_hcd_pci_remove(dev); // nothing left to remove
}

TEST_F(HcdPci, refusals)
{
	// These refusals come before the function is enabled and before anything is logged, so there
	// is nothing to unwind.
	add(5, mem_bar);
	EXPECT_EQ(usb_hcd_pci_probe(dev, nullptr), -EINVAL);
	struct pci_id_entry empty = {};
	EXPECT_EQ(usb_hcd_pci_probe(dev, &empty), -EINVAL);
	// nousb is a global switch, so it is put back for the tests that follow.
	int saved = nousb;
	nousb = 1;
	EXPECT_EQ(usb_hcd_pci_probe(dev, &id), -ENODEV);
	nousb = saved;
	EXPECT_FALSE(logged("fail")); // the first checks say nothing
	EXPECT_EQ(atomic_read(&dev->enable_count), 0);
}

TEST_F(HcdPci, no_interrupt_line)
{
	// Interrupt 0 stands for no line assigned.
	add(0, mem_bar);
	EXPECT_EQ(usb_hcd_pci_probe(dev, &id), -ENODEV);
	std::string want = std::string(": Found HC with no IRQ.  Check BIOS/PCI ") + pci_name(dev) + " setup!";
	EXPECT_TRUE(logged(want.c_str())) << fake_printk_log;
	// -19 is -ENODEV, the same value that probe returns.
	want = std::string(": init ") + pci_name(dev) + " fail, -19";
	EXPECT_TRUE(logged(want.c_str())) << fake_printk_log;
	EXPECT_EQ(atomic_read(&dev->enable_count), 0);
	EXPECT_EQ(pci_get_drvdata(dev), nullptr);
}

TEST_F(HcdPci, unmappable_registers_unwind)
{
	add(5, mem_bar);
	fake_ioremap_base = nullptr;
	EXPECT_EQ(usb_hcd_pci_probe(dev, &id), -EFAULT);
	EXPECT_TRUE(logged("fail, -14")) << fake_printk_log;
	EXPECT_EQ(pci_get_drvdata(dev), nullptr);
	EXPECT_EQ(atomic_read(&dev->enable_count), 0);
	// The region was given back.
	struct resource *r = request_mem_region(0x80000000, 0x100, "other");
	EXPECT_NE(r, nullptr);
	if (r)
		release_mem_region(0x80000000, 0x100);
}

TEST_F(HcdPci, busy_registers)
{
	add(5, mem_bar);
	// The other owner holds only the first 0x10 of the 0x100 bytes. A partial overlap is enough to
	// refuse the whole window.
	ASSERT_NE(request_mem_region(0x80000000, 0x10, "squatter"), nullptr);
	EXPECT_EQ(usb_hcd_pci_probe(dev, &id), -EBUSY);
	EXPECT_TRUE(logged("fail, -16")) << fake_printk_log;
	release_mem_region(0x80000000, 0x10);
}

TEST_F(HcdPci, port_controller_takes_the_first_io_bar)
{
	// Without HCD_MEMORY the glue looks for an I/O window. It passes over the memory BAR 0 and
	// takes BAR 2 before BAR 4; 0x1000 to 0x101f is 0x20 bytes.
	ops.flags = HCD_USB11;
	add(7, [](struct pci_dev *d) {
		d->resources[0] = {0x80000000, 0x800000ff, "bar0", IORESOURCE_MEM, nullptr, nullptr, nullptr};
		d->resources[2] = {0x1000, 0x101f, "bar2", IORESOURCE_IO, nullptr, nullptr, nullptr};
		d->resources[4] = {0x2000, 0x201f, "bar4", IORESOURCE_IO, nullptr, nullptr, nullptr};
	});
	ASSERT_EQ(usb_hcd_pci_probe(dev, &id), 0) << fake_printk_log;
	struct usb_hcd *hcd = (struct usb_hcd *)pci_get_drvdata(dev);
	EXPECT_EQ(hcd->rsrc_start, 0x1000u);
	EXPECT_EQ(hcd->rsrc_len, 0x20u);
	// I/O ports are used by number and need no mapping.
	EXPECT_EQ(hcd->regs, nullptr);
	EXPECT_TRUE(logged("io base 0x00001000")) << fake_printk_log;
	usb_hcd_pci_remove(dev);
	EXPECT_NE(request_region(0x1000, 0x20, "other"), nullptr);
	release_region(0x1000, 0x20);
}

TEST_F(HcdPci, port_controller_without_io_bar)
{
	ops.flags = HCD_USB11;
	add(7, mem_bar);
	// Finding no I/O BAR at all gives the same error as finding one that is taken.
	EXPECT_EQ(usb_hcd_pci_probe(dev, &id), -EBUSY);
	EXPECT_EQ(pci_get_drvdata(dev), nullptr);
}

TEST_F(HcdPci, shutdown_quiesces_an_accessible_controller)
{
	add(5, mem_bar);
	usb_hcd_pci_shutdown(dev); // no controller yet
	EXPECT_EQ(shutdowns, 0);
	ASSERT_EQ(usb_hcd_pci_probe(dev, &id), 0);
	struct usb_hcd *hcd = (struct usb_hcd *)pci_get_drvdata(dev);
	// With the hardware marked inaccessible, shutdown must not call the driver, whose hook would
	// touch the registers.
	clear_bit(HCD_FLAG_HW_ACCESSIBLE, &hcd->flags);
	usb_hcd_pci_shutdown(dev);
	EXPECT_EQ(shutdowns, 0);
	set_bit(HCD_FLAG_HW_ACCESSIBLE, &hcd->flags);
	usb_hcd_pci_shutdown(dev);
	EXPECT_EQ(shutdowns, 1);
	// Shutdown has already disabled the function, although the controller is still bound to it.
	EXPECT_EQ(atomic_read(&dev->enable_count), 0);
	pci_enable_device(dev); // remove disables it once more
	usb_hcd_pci_remove(dev);
}

} // namespace

namespace {

TEST_F(HcdPci, empty_bar_zero_has_length_zero)
{
	// Only the flags are set, so start and end are both 0. The inclusive formula would give a
	// length of 1, but the glue must treat this as 0.
	add(5, [](struct pci_dev *d) { d->resources[0].flags = IORESOURCE_MEM; });
	// Seeded with 1, so the zeros checked below must come from the mapping call and not from a
	// value left over.
	fake_ioremap_last = 1;
	fake_ioremap_last_size = 1;
	// The empty window is claimed, then cannot be mapped: the mapping asked
	// for shows the length.
	EXPECT_EQ(usb_hcd_pci_probe(dev, &id), -EFAULT);
	EXPECT_EQ(fake_ioremap_last, 0u);
	EXPECT_EQ(fake_ioremap_last_size, 0u);
	EXPECT_EQ(pci_get_drvdata(dev), nullptr);
}

} // namespace
