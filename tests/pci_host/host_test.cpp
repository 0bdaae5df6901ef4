// The host-bridge layer: windows from the tree, address conversion, the
// I/O-base call, early configuration access, the interrupt map, and the
// SoC controller's set-up.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "kheaders_prep.h"
#include <orvane/pci.h>
#include <orvane/of.h>
#include <orvane/of_irq.h>
#include <orvane/errno.h>
#include <asm/pci-bridge.h>
#include <asm/fsl_pci.h>
#include "host_fixture.h"
#include "pci_model.h"
#include "../board/live_tree.h"
#include "fake_pages.h"

extern "C" {
extern void *fake_ioremap_base;
extern uint64_t fake_ioremap_phys;
extern unsigned long fake_ioremap_last_size;
}

// The page arena is up before the VFS boot of the test environment takes
// its first pages.
static const int pages_ready = (fake_pages_setup(), 0);

namespace {

std::string pci_tree(const std::string &ranges, const std::string &extra = "")
{
	return R"(/dts-v1/;
/ {
	#address-cells = <2>;
	#size-cells = <2>;
	mpic: pic@fe0040000 {
		interrupt-controller;
		#interrupt-cells = <2>;
		#address-cells = <0>;
		reg = <0xf 0xe0040000 0x0 0x40000>;
	};
	pci@fe0008000 {
		device_type = "pci";
		compatible = "fsl,mpc8540-pci";
		#address-cells = <3>;
		#size-cells = <2>;
		#interrupt-cells = <1>;
		reg = <0xf 0xe0008000 0x0 0x1000>;
		bus-range = <0x0 0xff>;
		ranges = <)" + ranges + R"(>;
		interrupt-map-mask = <0xf800 0x0 0x0 0x7>;
		interrupt-map = <
			0x0800 0x0 0x0 0x1 &mpic 0x2 0x1
			0x0800 0x0 0x0 0x2 &mpic 0x3 0x1
			0x1000 0x0 0x0 0x1 &mpic 0x3 0x1
			0x1000 0x0 0x0 0x2 &mpic 0x4 0x1
			0x1000 0x0 0x0 0x3 &mpic 0x1 0x1>;
)" + extra + R"(
	};
};
)";
}

const char *const vesk_ranges = "0x2000000 0x0 0xe0000000 0xc 0x0 0x0 0x20000000 "
				"0x1000000 0x0 0x0 0xf 0xe1000000 0x0 0x10000";

// Mappings of physical `phys` on land in the test's buffer.
template <size_t N, u64 phys> struct MappedFixture : HostFixture {
	alignas(4) uint8_t buf[N]{};
	void SetUp() override
	{
		HostFixture::SetUp();
		fake_ioremap_base = buf;
		fake_ioremap_phys = phys;
	}
	void TearDown() override
	{
		fake_ioremap_base = nullptr;
		HostFixture::TearDown();
	}
};

// The I/O window of the bridge.
struct HostTest : MappedFixture<0x100, 0xfe1000000ull> {
	uint8_t *const io_window = buf;
};

TEST_F(HostTest, RangesGiveTheWindows)
{
	live_tree t(pci_tree(vesk_ranges));
	of_node *np = t.at("/pci@fe0008000");
	pcibios_controller *hose = pcibios_controller_alloc(np);
	ASSERT_NE(hose, nullptr);
	printk_capture log;
	phb_ranges_from_tree(hose, np, 1);
	EXPECT_TRUE(log.has("PCI host bridge /pci@fe0008000 (primary) ranges:"));
	EXPECT_TRUE(log.has(" MEM 0x0000000c00000000..0x0000000c1fffffff -> 0x00000000e0000000"));
	EXPECT_TRUE(log.has("  IO 0x0000000fe1000000..0x0000000fe100ffff -> 0x0000000000000000"));
	EXPECT_EQ(hose->pci_mem_offset, 0xc00000000ull - 0xe0000000ull);
	EXPECT_EQ(hose->mem_resources[0].start, 0xc00000000ull);
	EXPECT_EQ(hose->mem_resources[0].end, 0xc1fffffffull);
	EXPECT_EQ(hose->mem_resources[0].flags, IORESOURCE_MEM);
	EXPECT_EQ(hose->mem_resources[1].flags, 0u);
	EXPECT_EQ(hose->io_base_phys, 0xfe1000000ull);
	EXPECT_EQ(hose->pci_io_size, 0x10000ull);
	EXPECT_EQ(hose->io_resource.flags, IORESOURCE_IO);
	EXPECT_EQ(hose->io_base_virt, (void *)io_window);
	EXPECT_EQ(isa_io_base, (unsigned long)io_window) << "the primary bridge's window is port 0";
	EXPECT_EQ(hose->isa_mem_size, 0u);
	// The window's ports and addresses.
	EXPECT_EQ(pci_address_to_pio(0xfe1000000ull + 0x3f8), 0x3f8ul);
	EXPECT_EQ(pci_address_to_pio(0xfe1010000ull), (unsigned long)-1);
	EXPECT_EQ(pci_io_window_contains((unsigned long)io_window + 0x10), 1);
	EXPECT_EQ(pci_io_window_contains((unsigned long)io_window + 0x10000), 0);
	drop_hoses(); // before the tree goes
}

TEST_F(HostTest, RangesEdgeCases)
{
	struct {
		const char *ranges;
		const char *log;
		u64 io_map_size;
		u64 mem0_start, mem1_start, isa_size, offset;
	} cases[] = {
		// A second I/O range is skipped; the first is kept.
		{"0x1000000 0x0 0x0 0xf 0xe1000000 0x0 0x10000 0x1000000 0x0 0x100000 0xf 0xe2000000 0x0 0x10000",
		 "Skipped (too many)", 0x10000, 0, 0, 0, 0},
		// An I/O range of 32 MB is mapped as 16 MB.
		{"0x1000000 0x0 0x0 0xf 0xe1000000 0x0 0x2000000", "  IO 0x0000000fe1000000..0x0000000fe2ffffff",
		 0x1000000, 0, 0, 0, 0},
		// Contiguous entries merge into one window.
		{"0x2000000 0x0 0xe0000000 0xc 0x0 0x0 0x10000000 0x2000000 0x0 0xf0000000 0xc 0x10000000 0x0 0x10000000",
		 "0x0000000c00000000..0x0000000c1fffffff", 0, 0xc00000000ull, 0, 0, 0xc00000000ull - 0xe0000000ull},
		// A window at bus 0 with the same offset is the ISA memory window.
		{"0x2000000 0x0 0x0 0x0 0x80000000 0x0 0x20000000", "MEM", 0, 0x80000000ull, 0, 0x20000000,
		 0x80000000ull},
		// The ISA hole at another offset gives way to the real window, and
		// is removed from the windows.
		{"0x2000000 0x0 0x0 0xc 0x20000000 0x0 0x100000 0x2000000 0x0 0xe0000000 0xc 0x0 0x0 0x20000000",
		 "Removing ISA hole at 0x0000000c20000000", 0, 0xc00000000ull, 0, 0x100000,
		 0xc00000000ull - 0xe0000000ull},
		// A later window whose offset differs is dropped.
		{"0x2000000 0x0 0xe0000000 0xc 0x0 0x0 0x10000000 0x42000000 0x0 0x80000000 0xd 0x0 0x0 0x10000000",
		 "Skipped (offset mismatch)", 0, 0xc00000000ull, 0, 0, 0xc00000000ull - 0xe0000000ull},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.ranges);
		drop_hoses();
		isa_mem_base = 0;
		live_tree t(pci_tree(c.ranges));
		of_node *np = t.at("/pci@fe0008000");
		pcibios_controller *hose = pcibios_controller_alloc(np);
		printk_capture log;
		fake_ioremap_last_size = 0;
		phb_ranges_from_tree(hose, np, 0);
		EXPECT_TRUE(log.has(c.log)) << log.text;
		if (c.io_map_size) {
			EXPECT_EQ(fake_ioremap_last_size, c.io_map_size);
		}
		EXPECT_EQ(hose->mem_resources[0].start, c.mem0_start);
		EXPECT_EQ(hose->mem_resources[1].start, c.mem1_start);
		EXPECT_EQ(hose->isa_mem_size, c.isa_size);
		EXPECT_EQ(hose->pci_mem_offset, c.offset);
		EXPECT_EQ(isa_io_base, 0ul) << "only the primary bridge sets port 0";
		drop_hoses();
	}
}

TEST_F(HostTest, AddressConversionBothWays)
{
	pcibios_controller hose{};
	uint8_t other[16];
	isa_io_base = (unsigned long)io_window;
	hose.io_base_virt = other; // a second bridge: its ports follow from the offset
	hose.pci_mem_offset = 0xb20000000ull;
	pci_bus bus{};
	bus.arch_data = &hose;
	pci_dev dev{};
	dev.bus = &bus;
	long io_off = (long)((unsigned long)other - (unsigned long)io_window);
	struct {
		u32 flags;
		u64 bus_start, cpu_start;
	} cases[] = {
		{IORESOURCE_IO, 0x1000, (u32)(0x1000 + io_off)},
		{IORESOURCE_MEM, 0xe0000000, 0xc00000000ull},
		{IORESOURCE_MEM | IORESOURCE_PREFETCH, 0xe8000000, 0xc08000000ull},
		{0, 0x1234, 0x1234},
	};
	for (auto &c : cases) {
		resource res{};
		res.flags = c.flags;
		pci_bus_region region{c.bus_start, c.bus_start + 0xff};
		pcibios_bus_to_resource(&dev, &res, &region);
		EXPECT_EQ(res.start, c.cpu_start) << std::hex << c.flags;
		EXPECT_EQ(res.end, c.cpu_start + 0xff);
		pci_bus_region back{};
		pcibios_resource_to_bus(&dev, &back, &res);
		EXPECT_EQ(back.start, c.bus_start);
		EXPECT_EQ(back.end, c.bus_start + 0xff);
	}
}

TEST_F(HostTest, IsaAliasAlignment)
{
	struct {
		u64 start;
		u32 flags;
		u64 aligned;
	} cases[] = {{0x3100, IORESOURCE_IO, 0x3400}, {0x3000, IORESOURCE_IO, 0x3000}, {0x3300, IORESOURCE_IO, 0x3400},
		     {0x3100, IORESOURCE_MEM, 0x3100}};
	for (auto &c : cases) {
		resource res{};
		res.start = c.start;
		res.end = c.start + 0xff;
		res.flags = c.flags;
		pcibios_align_resource(nullptr, &res, 0x100, 0x100);
		EXPECT_EQ(res.start, c.aligned) << std::hex << c.start;
		EXPECT_EQ(res.end, c.start + 0xff) << "the end of the gap stays where it was";
	}
	// Behind a bridge without ISA forwarding the alignment may be skipped.
	pci_platform_flags = PCI_CAN_SKIP_ISA_ALIGN;
	pci_bus bus{};
	pci_dev dev{};
	dev.bus = &bus;
	resource res{};
	res.start = 0x3100;
	res.end = 0x31ff;
	res.flags = IORESOURCE_IO;
	pcibios_align_resource(&dev, &res, 0x100, 0x100);
	EXPECT_EQ(res.start, 0x3100u);
	bus.bridge_ctl = PCI_BRIDGE_CTL_ISA;
	pcibios_align_resource(&dev, &res, 0x100, 0x100);
	EXPECT_EQ(res.start, 0x3400u);
}

TEST_F(HostTest, IobaseSyscall)
{
	pcibios_controller *a = pcibios_controller_alloc(nullptr);
	pcibios_controller *b = pcibios_controller_alloc(nullptr);
	a->first_busno = 0;
	a->last_busno = 3;
	a->pci_mem_offset = 0x20000000;
	a->io_base_phys = 0xe1000000;
	b->first_busno = 4;
	b->last_busno = 7;
	b->pci_mem_offset = 0x40000000;
	isa_io_base = 0xfd000000;
	isa_mem_base = 0x80000000;
	EXPECT_EQ(b->global_number, a->global_number + 1);
	struct {
		long which;
		unsigned long bus;
		long answer;
	} cases[] = {
		{IOBASE_BRIDGE_NUMBER, 2, 0}, {IOBASE_BRIDGE_NUMBER, 5, 4}, {IOBASE_MEMORY, 3, 0x20000000},
		{IOBASE_MEMORY, 7, 0x40000000}, {IOBASE_IO, 0, 0xe1000000}, {IOBASE_ISA_IO, 6, (long)0xfd000000ul},
		{IOBASE_ISA_MEM, 1, (long)0x80000000ul}, {5, 1, -EOPNOTSUPP}, {IOBASE_MEMORY, 8, -ENODEV},
	};
	for (auto &c : cases)
		EXPECT_EQ(pci_iobase_syscall(c.which, c.bus, 0), c.answer) << c.which << " bus " << c.bus;
}

TEST_F(HostTest, EarlyConfigAccess)
{
	pci_model_reset();
	pci_model_fn *fn = pci_model_add(nullptr, 0x08, 0x1b36, 0x0002, 0x070002, 0);
	fn->wmask[0x3c] = 0xff;
	pci_model_cap(fn, PCI_CAP_ID_PCIX, 8);
	pcibios_controller hose{};
	hose.ops = &pci_model_ops;
	u32 id = 0;
	EXPECT_EQ(early_read_config_dword(&hose, 0, 0x08, 0, &id), 0);
	EXPECT_EQ(id, 0x00021b36u);
	u16 vendor = 0;
	EXPECT_EQ(early_read_config_word(&hose, 0, 0x08, 0, &vendor), 0);
	EXPECT_EQ(vendor, 0x1b36);
	EXPECT_EQ(early_write_config_byte(&hose, 0, 0x08, 0x3c, 9), 0);
	u8 line = 0;
	early_read_config_byte(&hose, 0, 0x08, 0x3c, &line);
	EXPECT_EQ(line, 9);
	EXPECT_GE(early_find_capability(&hose, 0, 0x08, PCI_CAP_ID_PCIX), 0x40);
	EXPECT_EQ(early_find_capability(&hose, 0, 0x08, PCI_CAP_ID_EXP), 0);
	// Without a bridge the null methods answer.
	printk_capture log;
	EXPECT_EQ(early_read_config_dword(nullptr, 3, 0, 0, &id), PCIBIOS_DEVICE_NOT_FOUND);
	EXPECT_EQ(early_write_config_dword(nullptr, 3, 0, 0, 0), PCIBIOS_DEVICE_NOT_FOUND);
	EXPECT_TRUE(log.has("Can't find hose for PCI bus 3!"));
}

TEST_F(HostTest, InterruptMapWithSwizzling)
{
	live_tree t(pci_tree(vesk_ranges));
	of_node *np = t.at("/pci@fe0008000");
	pcibios_controller *hose = pcibios_controller_alloc(np);
	pci_model_reset();
	// Slot 1 on the root bus, and a bridge in slot 2 with a function in
	// its slot 1 behind it; none has a node of its own.
	pci_model_fn *direct = pci_model_add(nullptr, 0x08, 0x1b36, 0x0002, 0x070002, 0);
	pci_model_fn *bridge = pci_model_add(nullptr, 0x10, 0x1b36, 0x0001, 0x060400, 1);
	bridge->set(PCI_SECONDARY_BUS, 1, 1);
	pci_model_fn *behind = pci_model_add(bridge, 0x08, 0x1b36, 0x0002, 0x070002, 0);
	pci_bus root{}, sub{};
	root.arch_data = hose;
	root.ops = &pci_model_ops;
	sub.number = 1;
	sub.parent = &root;
	sub.arch_data = hose;
	sub.ops = &pci_model_ops;
	pci_dev ddev{}, bdev{}, sdev{};
	ddev.bus = &root;
	ddev.dev_fn = 0x08;
	bdev.bus = &root;
	bdev.dev_fn = 0x10;
	sub.self = &bdev;
	sdev.bus = &sub;
	sdev.dev_fn = 0x08;
	struct {
		pci_model_fn *fn;
		pci_dev *dev;
		u8 pin;
		int rc;
		u32 hwirq;
	} cases[] = {
		{direct, &ddev, 1, 0, 2},
		{direct, &ddev, 2, 0, 3},
		// INTA behind the bridge in slot 2 is INTB of slot 2.
		{behind, &sdev, 1, 0, 4},
		// INTB behind it is INTC of slot 2.
		{behind, &sdev, 2, 0, 1},
		{direct, &ddev, 0, -ENODEV, 0},
		// A pin the map has no entry for.
		{direct, &ddev, 4, -EINVAL, 0},
	};
	for (auto &c : cases) {
		c.fn->set(PCI_INTERRUPT_PIN, 1, c.pin);
		of_irq_spec spec{};
		int rc = of_irq_map_pci(c.dev, &spec);
		EXPECT_EQ(rc, c.rc) << "devfn " << c.dev->dev_fn << " pin " << (int)c.pin;
		if (rc == 0) {
			EXPECT_EQ(spec.controller, t.at("/pic@fe0040000"));
			EXPECT_EQ(spec.size, 2u);
			EXPECT_EQ(spec.specifier[0], c.hwirq);
			EXPECT_EQ(spec.specifier[1], 1u);
			of_node_put(spec.controller);
		}
	}
	drop_hoses();
}

TEST_F(HostTest, FunctionFromItsNode)
{
	live_tree t(pci_tree(vesk_ranges, R"(
		serial@1,0 {
			reg = <0x800 0x0 0x0 0x0 0x0>;
			vendor-id = <0x1b36>;
			device-id = <0x0002>;
			class-code = <0x070002>;
			revision-id = <0x01>;
			assigned-addresses = <0x81000810 0x0 0x1000 0x0 0x8
					      0xc3000818 0x0 0xe0100000 0x0 0x100000
					      0x82000830 0x0 0xe0200000 0x0 0x10000
					      0x82000840 0x0 0xe0300000 0x0 0x1000>;
		};)"));
	of_node *np = t.at("/pci@fe0008000");
	pcibios_controller *hose = pcibios_controller_alloc(np);
	// Memory BARs sit 4 GiB higher for the processor: the header pass
	// moves them there once.
	hose->pci_mem_offset = 0x100000000ull;
	// The function the node describes answers in configuration space too
	// (the fixups of its insertion read it).
	pci_model_reset();
	pci_model_add(nullptr, 0x08, 0x1b36, 0x0002, 0x070002, 0);
	pci_bus bus{};
	INIT_LIST_HEAD(&bus.devices);
	INIT_LIST_HEAD(&bus.slots);
	bus.ops = &pci_model_ops;
	bus.arch_data = hose;
	struct device bridge{};
	bus.bridge = &bridge;
	pci_slot slot{};
	slot.number = 1;
	list_add(&slot.list, &bus.slots);
	printk_capture log;
	pci_dev *dev = of_create_pci_dev(t.at("/pci@fe0008000/serial@1,0"), &bus, 0x08);
	ASSERT_NE(dev, nullptr);
	// What a scanned function gets besides its header's values: it can
	// bind to a driver and has a configuration file of its size.
	EXPECT_EQ(dev->dev.bus, &pci_bus_type);
	EXPECT_EQ(dev->dev.parent, &bridge);
	EXPECT_EQ(dev->config_size, 256);
	EXPECT_EQ(dev->power_state, PCI_POWER_UNKNOWN);
	EXPECT_EQ(dev->slot, &slot);
	EXPECT_EQ(dev->pcie, 0u);
	EXPECT_EQ(dev->vendor_id, 0x1b36);
	EXPECT_EQ(dev->device_id, 0x0002);
	EXPECT_EQ(dev->subsys_vendor_id, 0);
	EXPECT_EQ(dev->class_code, 0x070002u);
	EXPECT_EQ(dev->revision, 1);
	EXPECT_EQ(dev->header_type, PCI_HEADER_TYPE_NORMAL);
	EXPECT_EQ(dev->rom_reg, PCI_ROM_ADDRESS);
	EXPECT_EQ(dev->resources[0].start, 0x1000u);
	EXPECT_EQ(dev->resources[0].end, 0x1007u);
	EXPECT_EQ(dev->resources[0].flags, IORESOURCE_IO);
	EXPECT_EQ(dev->resources[2].start, 0x1e0100000ull);
	EXPECT_EQ(dev->resources[2].end, 0x1e01fffffull);
	EXPECT_EQ(dev->resources[2].flags,
		  IORESOURCE_MEM | IORESOURCE_PREFETCH | IORESOURCE_MEM_64 | IORESOURCE_SIZEALIGN);
	EXPECT_EQ(dev->resources[PCI_ROM_RESOURCE].start, 0x1e0200000ull);
	EXPECT_EQ(dev->resources[PCI_ROM_RESOURCE].flags, IORESOURCE_MEM | IORESOURCE_READONLY | IORESOURCE_SIZEALIGN);
	EXPECT_TRUE(log.has("PCI: bad cfg reg num 0x40"));
	EXPECT_EQ(pci_device_to_OF_node(dev), t.at("/pci@fe0008000/serial@1,0"));
	// The node of a function found by its bus and devfn.
	EXPECT_EQ(pci_busdev_to_OF_node(&bus, 0x08), t.at("/pci@fe0008000/serial@1,0"));
	EXPECT_EQ(pci_busdev_to_OF_node(&bus, 0x10), nullptr);
	u8 busnr = 0xff, devfn = 0;
	EXPECT_EQ(pci_device_from_OF_node(t.at("/pci@fe0008000/serial@1,0"), &busnr, &devfn), 0);
	EXPECT_EQ(busnr, 0);
	EXPECT_EQ(devfn, 0x08);
	EXPECT_EQ(pci_device_from_OF_node(t.at("/pic@fe0040000"), &busnr, &devfn), -ENODEV);
	EXPECT_EQ(list_first_entry(&bus.devices, pci_dev, bus_link), dev);
	// Its release drops the node too.
	pci_remove_bus_device(dev);
	drop_hoses();
}

// The SoC controller over its register block: the register pair at +0
// and +4 and the translation windows.
struct FslBridgeTest : MappedFixture<0x1000, 0xfe0008000ull> {
	uint8_t *const regs = buf;
	u32 reg(u32 off) const
	{
		return (u32)regs[off] << 24 | regs[off + 1] << 16 | regs[off + 2] << 8 | regs[off + 3];
	}
};

TEST_F(FslBridgeTest, AddsTheControllerAndProgramsItsWindows)
{
	live_tree t(pci_tree(vesk_ranges));
	printk_capture log;
	ASSERT_EQ(fsl_pci_bridge_add(t.at("/pci@fe0008000"), 1), 0);
	ASSERT_FALSE(list_empty(&pcibios_controller_list));
	pcibios_controller *hose = list_first_entry(&pcibios_controller_list, pcibios_controller, list_node);
	EXPECT_TRUE(log.has("Found FSL PCI host bridge at 0x0000000fe0008000. Firmware bus number: 0->255"));
	EXPECT_EQ(hose->indirect_type, (u32)PPC_INDIRECT_TYPE_BIG_ENDIAN);
	EXPECT_EQ(hose->ops, &indirect_pci_ops);
	EXPECT_TRUE(pci_platform_flags & PCI_REASSIGN_ALL_BUS);
	// Outbound window 1: bus 0xe0000000 at CPU 0xc_0000_0000, 512 MB.
	EXPECT_EQ(reg(0xC20), 0xe0000u);
	EXPECT_EQ(reg(0xC28), 0xc00000u);
	EXPECT_EQ(reg(0xC30), 0x80044000u | 28);
	// Outbound window 4: the I/O window, 64 KB.
	EXPECT_EQ(reg(0xC80), 0u);
	EXPECT_EQ(reg(0xC88), 0xfe1000u);
	EXPECT_EQ(reg(0xC90), 0x80088000u | 15);
	// Inbound window 2: local memory from 0.
	EXPECT_EQ(reg(0xDD0), 0xA0F5501Eu);
	drop_hoses();
}

// A memory window onto bus address 0 at another offset than the main
// window's is no window of the bus's allocations, but the controller still
// translates it, onto bus 0 and not by the main window's offset.
TEST_F(FslBridgeTest, IsaWindowTranslatesOntoBusZero)
{
	struct {
		const char *ranges;
		u32 win1_tar, win1_bar, win2_tar, win2_bar, win2_ar;
	} cases[] = {
		// After the main window.
		{"0x2000000 0x0 0xe0000000 0xc 0x0 0x0 0x20000000 0x2000000 0x0 0x0 0xc 0x20000000 0x0 0x100000",
		 0xe0000, 0xc00000, 0, 0xc20000, 0x80044000u | 19},
		// Before it: the main window still takes the first slot.
		{"0x2000000 0x0 0x0 0xc 0x20000000 0x0 0x100000 0x2000000 0x0 0xe0000000 0xc 0x0 0x0 0x20000000",
		 0xe0000, 0xc00000, 0, 0xc20000, 0x80044000u | 19},
		// At the main window's offset it is one of the windows, programmed once.
		{"0x2000000 0x0 0x0 0x0 0x80000000 0x0 0x20000000", 0, 0x80000, 0, 0, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.ranges);
		memset(regs, 0, 0x1000);
		live_tree t(pci_tree(c.ranges));
		ASSERT_EQ(fsl_pci_bridge_add(t.at("/pci@fe0008000"), 1), 0);
		EXPECT_EQ(reg(0xC20), c.win1_tar);
		EXPECT_EQ(reg(0xC28), c.win1_bar);
		EXPECT_EQ(reg(0xC40), c.win2_tar);
		EXPECT_EQ(reg(0xC44), 0u);
		EXPECT_EQ(reg(0xC48), c.win2_bar);
		EXPECT_EQ(reg(0xC50), c.win2_ar);
		EXPECT_EQ(reg(0xC70), 0u) << "window 3 stays off";
		drop_hoses();
	}
}

TEST_F(FslBridgeTest, EndPointControllerIsDropped)
{
	live_tree t(pci_tree(vesk_ranges));
	regs[4 + 1] = 0x01; // programming interface (byte 9, lane 1): end point
	ASSERT_EQ(fsl_pci_bridge_add(t.at("/pci@fe0008000"), 1), 0);
	EXPECT_TRUE(list_empty(&pcibios_controller_list));
}

TEST_F(FslBridgeTest, BoardGating)
{
	live_tree t(pci_tree(vesk_ranges, "cell-index = <1>;"));
	drev_bdtype = BOARD_TYPE_FP; // only controller 0
	EXPECT_EQ(fsl_pci_bridge_add(t.at("/pci@fe0008000"), 1), 0);
	EXPECT_TRUE(list_empty(&pcibios_controller_list));
	drev_bdtype = BOARD_TYPE_CC; // only controller 2 on subtype 4
	drev_subtype = 4;
	EXPECT_EQ(fsl_pci_bridge_add(t.at("/pci@fe0008000"), 1), 0);
	EXPECT_TRUE(list_empty(&pcibios_controller_list));
	drev_bdtype = BOARD_TYPE_DREV;
	drev_subtype = 0;
	EXPECT_EQ(fsl_pci_bridge_add(t.at("/pci@fe0008000"), 1), 0);
	EXPECT_FALSE(list_empty(&pcibios_controller_list));
	drop_hoses();
}

} // namespace
