// The scan's hooks: header resources, interrupt lines, legacy ports, user
// mappings, and the SoC's bus and header fix-ups.
#include <gtest/gtest.h>
#include <cstring>
#include "kheaders_prep.h"
#include <orvane/pci.h>
#include <orvane/errno.h>
#include <orvane/mm_types.h>
#include <asm/pci-bridge.h>
#include <asm/fsl_pci.h>
#include <asm/pgtable.h>
#include "host_fixture.h"
#include "pci_model.h"
#include "../fs_namei/fixture.h"
#include <orvane/ioport.h>
#include <orvane/shmem_fs.h>
#include <orvane/file.h>
#include <orvane/err.h>

extern "C" {
// Tests read these after a mapping call to see the frame number, size and protection that reached
// the remap.
extern unsigned long fake_remap_pfn, fake_remap_size;
extern u32 fake_remap_prot;
extern int fake_remap_calls;
}

namespace {

// One bridge with a plain array as its I/O window, one bus and a function at slot 1, function 0
// (devfn 0x08). gtest builds a new fixture for each test, so the window starts zeroed.
struct FixupTest : HostFixture {
	uint8_t window[0x10000]{};
	pcibios_controller hose{};
	pci_bus bus{};
	pci_dev dev{};
	void SetUp() override
	{
		HostFixture::SetUp();
		// Equal to io_base_virt, which makes this bridge's port offset 0: bus port 0x1000 is also
		// resource 0x1000. It has to follow HostFixture::SetUp(), which clears isa_io_base.
		isa_io_base = (unsigned long)window;
		hose.io_base_virt = window;
		hose.io_base_phys = 0xfe1000000ull;
		hose.pci_io_size = 0x10000;
		// Bus address 0xe0000000 plus this offset is CPU address 0xc00000000.
		hose.pci_mem_offset = 0xb20000000ull;
		hose.io_resource.flags = IORESOURCE_IO;
		hose.io_resource.start = 0;
		hose.io_resource.end = 0xffff;
		bus.arch_data = &hose;
		bus.ops = &pci_model_ops;
		dev.bus = &bus;
		dev.dev_fn = 0x08;
		pci_model_reset();
	}
};

TEST_F(FixupTest, HeaderResourcesMoveToCpuAddresses)
{
	// Only memory regions move: 0xe0001000 + 0xb20000000 = 0xc00001000. With PCI_PROBE_ONLY a
	// start of 0 counts as a real bus address and becomes the offset itself; without it the region
	// stays at 0 and is marked unset. The row with no flags must come through untouched.
	struct {
		u32 flags;
		u64 start;
		unsigned int platform;
		u64 moved;
		bool unset;
	} cases[] = {
		{IORESOURCE_IO, 0x1000, 0, 0x1000, false},
		{IORESOURCE_MEM, 0xe0001000, 0, 0xc00001000ull, false},
		// A BAR at 0 is left for the assignment pass, unless probing only.
		{IORESOURCE_MEM, 0, 0, 0, true},
		{IORESOURCE_MEM, 0, PCI_PROBE_ONLY, 0xb20000000ull, false},
		{0, 0x1234, 0, 0x1234, false},
	};
	for (auto &c : cases) {
		pci_platform_flags = c.platform;
		memset(dev.resources, 0, sizeof(dev.resources));
		dev.resources[0].flags = c.flags;
		dev.resources[0].start = c.start;
		dev.resources[0].end = c.start + 0xfff;
		pci_header_resources_fixup(&dev);
		EXPECT_EQ(dev.resources[0].start, c.moved) << std::hex << c.flags << " " << c.start;
		// The end moves with the start, so the size stays 0x1000 even for the unset region.
		EXPECT_EQ(dev.resources[0].end, c.moved + 0xfff);
		EXPECT_EQ((dev.resources[0].flags & IORESOURCE_UNSET) != 0, c.unset);
	}
}

TEST_F(FixupTest, InterruptLineWithoutTreeEntry)
{
	pci_model_fn *fn = pci_model_add(nullptr, 0x08, 0x1b36, 0x0002, 0x070002, 0);
	// Line values 0xff and 0 both mean that no usable line was recorded, and pin 0 means the
	// function raises no interrupt, whatever its line register says.
	struct {
		u8 pin, line;
	} cases[] = {{1, 0xff}, {1, 0}, {0, 5}};
	for (auto &c : cases) {
		fn->set(PCI_INTERRUPT_PIN, 1, c.pin);
		fn->set(PCI_INTERRUPT_LINE, 1, c.line);
		// 77 is a marker: a failed lookup must leave the old irq in place.
		dev.irq = 77;
		EXPECT_EQ(pci_read_irq_line(&dev), -1) << (int)c.pin << " " << (int)c.line;
		EXPECT_EQ(dev.irq, 77u);
	}
}

TEST_F(FixupTest, LegacyPorts)
{
	memcpy(window + 0x60, "\x11\x22\x33\x44", 4);
	// A successful read returns its size. Ports are little-endian, so 0x33 at 0x62 and 0x44 at
	// 0x63 read as 0x4433. Size 3 and unaligned ports give -EINVAL, but 0xffff with size 2 gives
	// -ENXIO although it is odd too: the range check comes first.
	struct {
		u64 port;
		size_t size;
		int rc;
		u32 value;
	} reads[] = {
		{0x60, 1, 1, 0x11}, {0x62, 2, 2, 0x4433}, {0x60, 4, 4, 0x44332211},
		{0x61, 2, -EINVAL, 0}, {0x62, 4, -EINVAL, 0}, {0x60, 3, -EINVAL, 0},
		{0xffff, 2, -ENXIO, 0}, {0x10000, 1, -ENXIO, 0},
	};
	for (auto &r : reads) {
		u32 v = 0;
		EXPECT_EQ(pci_legacy_port_read(&bus, r.port, &v, r.size), r.rc) << std::hex << r.port << "/" << r.size;
		if (r.rc > 0) {
			EXPECT_EQ(v, r.value);
		}
	}
	// The low byte goes to the lowest port: 0xD4 to 0x80, up to 0xA1 at 0x83.
	EXPECT_EQ(pci_legacy_port_write(&bus, 0x80, 0xA1B2C3D4, 4), 4);
	EXPECT_EQ(window[0x80], 0xD4);
	EXPECT_EQ(window[0x83], 0xA1);
	// A window without flags counts as absent, so port 0x60, readable above, now fails.
	hose.io_resource.flags = 0;
	u32 v;
	EXPECT_EQ(pci_legacy_port_read(&bus, 0x60, &v, 1), -ENXIO);
}

TEST_F(FixupTest, UserMappingsOfBars)
{
	dev.resources[0] = {};
	dev.resources[0].flags = IORESOURCE_MEM;
	dev.resources[0].start = 0xc00000000ull;
	dev.resources[0].end = 0xc00000fffull;
	dev.resources[1] = {};
	dev.resources[1].flags = IORESOURCE_MEM | IORESOURCE_PREFETCH;
	dev.resources[1].start = 0xc00100000ull;
	dev.resources[1].end = 0xc001fffffull;
	dev.resources[2] = {};
	dev.resources[2].flags = IORESOURCE_IO;
	dev.resources[2].start = 0x1000;
	dev.resources[2].end = 0x1fff;
	// Memory offsets are CPU addresses, while I/O offsets are port numbers added to io_base_phys:
	// 0xfe1000000 + 0x1000 is frame 0xfe1001. The guarded bit goes away when write combining is
	// asked for or the BAR is prefetchable. 0xc00200000 is the first address past BAR 1.
	struct {
		u64 offset;
		int kind, wc, rc;
		unsigned long pfn;
		u32 cache;
	} cases[] = {
		{0xc00000000ull, pci_mmap_mem, 0, 0, 0xc00000, _PAGE_NO_CACHE | _PAGE_GUARDED},
		{0xc00000000ull, pci_mmap_mem, 1, 0, 0xc00000, _PAGE_NO_CACHE},
		{0xc00100000ull, pci_mmap_mem, 0, 0, 0xc00100, _PAGE_NO_CACHE},
		{0x1000, pci_mmap_io, 0, 0, 0xfe1001, _PAGE_NO_CACHE | _PAGE_GUARDED},
		// Outside every BAR, or the wrong kind.
		{0xc00200000ull, pci_mmap_mem, 0, -EINVAL, 0, 0},
		{0x1000, pci_mmap_mem, 0, -EINVAL, 0, 0},
	};
	for (auto &c : cases) {
		vm_area_struct vma{};
		vma.vm_start = 0x40000000;
		vma.vm_end = 0x40001000;
		vma.vm_pgoff = (unsigned long)(c.offset >> 12);
		// The bits checked through the 0x00F00000 mask all start set, so a mapping that only added
		// its own cache bits to the old ones would fail the uncached, unguarded rows.
		vma.vm_page_prot = 0x00F00000 | 0x5;
		EXPECT_EQ(pci_resource_map_user(&dev, &vma, c.kind, c.wc), c.rc) << std::hex << c.offset;
		// A refused mapping has no remap to inspect; the recorded values would be those of an
		// earlier row.
		if (c.rc)
			continue;
		EXPECT_EQ(fake_remap_pfn, c.pfn);
		EXPECT_EQ(fake_remap_size, 0x1000ul);
		EXPECT_EQ(fake_remap_prot & 0x00F00000, c.cache);
		EXPECT_EQ(fake_remap_prot & 0xff, 0x5u) << "the rest of the protection is kept";
	}
}

TEST_F(FixupTest, RootComplexBecomesABridge)
{
	// Programming interface 0, the low byte of class 0x0b2000, marks a root complex. The fix-up
	// turns the record's class into 0x060400, PCI-to-PCI bridge, so that the scan looks behind it.
	pci_model_fn *fn = pci_model_add(nullptr, 0x00, 0x1957, 0x0032, 0x0b2000, 0);
	pci_model_cap(fn, PCI_CAP_ID_EXP, 0x3c);
	dev.dev_fn = 0;
	dev.class_code = 0x0b2000;
	// A global that outlives the test, so it is cleared before the call that should set it.
	fsl_pcie_bus_fixup_seen = 0;
	fsl_pcie_header_fixup(&dev);
	EXPECT_EQ(dev.class_code, 0x060400u);
	EXPECT_EQ(fsl_pcie_bus_fixup_seen, 1);
	// An end point keeps its class.
	fn->set(PCI_CLASS_PROG, 1, 1);
	dev.class_code = 0x0b2001;
	fsl_pcie_header_fixup(&dev);
	EXPECT_EQ(dev.class_code, 0x0b2001u);
}

TEST_F(FixupTest, BusBehindALinklessRootInheritsItsWindows)
{
	hose.indirect_type = PPC_INDIRECT_TYPE_NO_PCIE_LINK;
	hose.mem_resources[0].flags = IORESOURCE_MEM;
	hose.mem_resources[0].start = 0xc00000000ull;
	hose.mem_resources[0].end = 0xc1fffffffull;
	// The child hangs directly under this bus and the grandchild one level lower, which decides
	// who inherits.
	hose.bus = &bus;
	bus.windows[0] = &hose.io_resource;
	bus.windows[1] = &hose.mem_resources[0];
	pci_bus child{};
	pci_dev bridge{};
	child.parent = &bus;
	child.arch_data = &hose;
	// Each slot starts as memory at 0x1000, so one the call failed to replace or clear would show.
	for (int i = 0; i < 4; i++) {
		bridge.resources[PCI_BRIDGE_RESOURCES + i].flags = IORESOURCE_MEM;
		bridge.resources[PCI_BRIDGE_RESOURCES + i].start = 0x1000;
		child.windows[i] = &bridge.resources[PCI_BRIDGE_RESOURCES + i];
	}
	fsl_pci_bus_windows_inherit(&child);
	EXPECT_EQ(child.windows[0]->flags, IORESOURCE_IO);
	EXPECT_EQ(child.windows[0]->end, 0xffffu);
	EXPECT_EQ(child.windows[1]->start, 0xc00000000ull);
	EXPECT_EQ(child.windows[1]->end, 0xc1fffffffull);
	EXPECT_EQ(child.windows[2]->flags, 0u) << "the parent has no such window";
	// A bus further down keeps its own.
	pci_bus grandchild{};
	resource own{};
	own.flags = IORESOURCE_MEM;
	own.start = 0x5000;
	grandchild.parent = &child;
	grandchild.arch_data = &hose;
	grandchild.windows[1] = &own;
	fsl_pci_bus_windows_inherit(&grandchild);
	EXPECT_EQ(own.start, 0x5000u);
}

TEST_F(FixupTest, LegacyPortValuesSitAtTheStartOfTheBuffer)
{
	// The caller's buffer is the user's: a narrow value fills its first
	// bytes, whatever the processor's byte order, and leaves the rest.
	memcpy(window + 0x60, "\x11\x22\x33\x44", 4);
	// The 0xAA filler shows which bytes a read touched: after the one-byte read the buffer is 11
	// AA AA AA.
	alignas(4) u8 buf[4];
	memset(buf, 0xAA, sizeof(buf));
	ASSERT_EQ(pci_legacy_port_read(&bus, 0x60, (u32 *)buf, 1), 1);
	EXPECT_EQ(buf[0], 0x11);
	EXPECT_EQ(buf[1], 0xAA);
	EXPECT_EQ(buf[3], 0xAA);
	memset(buf, 0xAA, sizeof(buf));
	ASSERT_EQ(pci_legacy_port_read(&bus, 0x62, (u32 *)buf, 2), 2);
	// Compared as a native u16, because the buffer holds the value in the processor's own byte
	// order.
	u16 half;
	memcpy(&half, buf, 2);
	EXPECT_EQ(half, 0x4433);
	EXPECT_EQ(buf[2], 0xAA);
	EXPECT_EQ(buf[3], 0xAA);
	// A write sends the buffer's leading bytes.
	u8 in[4] = {0x5A, 0x01, 0x02, 0x03};
	// memcpy keeps the bytes in memory order, so 0x5A leads on either byte order. A plain
	// assignment of 0x5A would put it last on a big-endian processor.
	u32 val;
	memcpy(&val, in, 4);
	ASSERT_EQ(pci_legacy_port_write(&bus, 0x90, val, 1), 1);
	EXPECT_EQ(window[0x90], 0x5A);
	EXPECT_EQ(window[0x91], 0);
	u16 w = 0xBEEF;
	memcpy(in, &w, 2);
	memcpy(&val, in, 4);
	ASSERT_EQ(pci_legacy_port_write(&bus, 0x92, val, 2), 2);
	// The ports are little-endian: 0xBEEF lands as 0xEF, then 0xBE, and port 0x94 stays 0 because
	// only two bytes are sent.
	EXPECT_EQ(window[0x92], 0xEF);
	EXPECT_EQ(window[0x93], 0xBE);
	EXPECT_EQ(window[0x94], 0);
}

TEST_F(FixupTest, AbsentLegacyMemoryIsNeverTheSharedZeroPage)
{
	namei_vfs_boot();
	// The tmpfs set-up belongs to the process, not the fixture, so a repeated run of the test must
	// skip it.
	static bool tmpfs_up;
	if (!tmpfs_up) {
		tmpfs_up = true;
		tmpfs_boot_init();
	}
	ASSERT_FALSE(IS_ERR(tmpfs_internal_mnt));
	// Size 0 means that the bridge has no legacy memory window.
	hose.isa_mem_size = 0;
	vm_area_struct vma{};
	vma.vm_start = 0x40000000;
	vma.vm_end = 0x40002000;
	vma.vm_pgoff = 0xa0;
	vma.vm_flags = AREA_SHARED | AREA_WRITE | AREA_READ;
	vma.vm_page_prot = 0x5;
	fake_remap_calls = 0;
	ASSERT_EQ(pci_legacy_mem_map(&bus, &vma, pci_mmap_mem), 0);
	EXPECT_EQ(fake_remap_calls, 0) << "no page frame of the kernel is mapped";
	ASSERT_NE(vma.vm_file, nullptr) << "zero-filled memory of the area's own";
	// The offset 0xa0 named a legacy page; the new backing file is mapped from its own start.
	EXPECT_EQ(vma.vm_pgoff, 0u);
	// No area teardown runs here, so the test drops the file reference itself.
	fput(vma.vm_file);
	// A private map of absent memory maps nothing.
	vm_area_struct priv{};
	priv.vm_start = 0x40000000;
	priv.vm_end = 0x40001000;
	priv.vm_flags = AREA_READ;
	ASSERT_EQ(pci_legacy_mem_map(&bus, &priv, pci_mmap_mem), 0);
	EXPECT_EQ(fake_remap_calls, 0);
	EXPECT_EQ(priv.vm_file, nullptr);
}

TEST_F(FixupTest, IsaAliasAlignmentKeepsLookingPastATakenGap)
{
	// Ports [0x1400, 0x14ff] are taken. A 256-port request from 0x1300
	// cannot use the gap below them once moved off the alias range; the
	// next gaps are tried and 0x1800 is the first start without alias bits.
	struct resource root{};
	root.start = 0;
	root.end = 0xffff;
	root.flags = IORESOURCE_IO;
	struct resource taken{};
	taken.start = 0x1400;
	taken.end = 0x14ff;
	taken.flags = IORESOURCE_IO;
	ASSERT_EQ(request_resource(&root, &taken), 0);
	struct resource nw{};
	nw.flags = IORESOURCE_IO;
	// The gap below the taken ports ends at 0x13ff. 0x1300 has alias bits (0x300) set and moves up
	// to 0x1400, outside that gap. The next gap starts at 0x1500, which moves to 0x1800 and fits.
	ASSERT_EQ(allocate_resource(&root, &nw, 0x100, 0x1300, 0xffff, 0x100, pcibios_align_resource, nullptr), 0);
	EXPECT_EQ(nw.start, 0x1800u);
	EXPECT_EQ(nw.end, 0x18ffu);
	release_resource(&nw);
	release_resource(&taken);
}

} // namespace
