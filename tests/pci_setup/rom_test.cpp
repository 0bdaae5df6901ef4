// Expansion ROM: the size walk over good, truncated and signature-less
// images, and mapping through the BAR, the shadow copy and a kernel copy.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "pci_topo.h"
#include "fake_printk.h"
#include <orvane/pci.h>
#include <orvane/slab.h>

extern "C" {
// Checks how the size of an expansion ROM is found and how the ROM is mapped, enabled and
// released. image() writes ROM headers into a byte vector, which the size walk reads directly or
// which the fake ioremap hands out as the mapping. RomDev ties such a vector to a device with an
// unplaced ROM BAR, and the mapping tests vary its flags to choose between the BAR, the shadow
// copy and a kernel buffer.
extern void *fake_ioremap_base;
extern uint64_t fake_ioremap_phys;
extern uint64_t fake_ioremap_last;
extern unsigned fake_iounmap_count;
}

namespace {

const size_t KB = 1024;

// An image at off: signature, data structure at +0x1c, length in 512-byte
// units, the last-image bit.
void image(std::vector<uint8_t> &rom, size_t off, size_t len, bool last, bool sig = true, bool pcir = true,
	   uint16_t ptr = 0x1c)
{
	rom[off] = sig ? 0x55 : 0x00;
	rom[off + 1] = 0xaa;
	rom[off + 0x18] = (uint8_t)ptr;
	rom[off + 0x19] = (uint8_t)(ptr >> 8);
	size_t p = off + ptr;
	// A pointer that leads past the buffer gets no data structure: with 64 KB and ptr 0xfff0,
	// 0xfff0 + 0x16 is 0x10006, beyond 0x10000. The header alone is left for the walk to judge.
	if (p + 0x16 > rom.size())
		return;
	memcpy(&rom[p], pcir ? "PCIR" : "PCIX", 4);
	// The length is stored low byte first: 64 KB is 128 units, so 0x80 and then 0.
	rom[p + 0x10] = (uint8_t)(len / 512);
	rom[p + 0x11] = (uint8_t)((len / 512) >> 8);
	rom[p + 0x15] = last ? 0x80 : 0;
}

TEST(PciRom, SizeWalk)
{
	pci_topo t(0x1000, 0xffff, 0x80000000, 0x8fffffff);
	pci_dev *d = t.add(&t.root, PCI_DEVFN(1, 0), 0x030000);
	// A bad first image gives 0, while a bad later one keeps the size counted so far. The message
	// is expected just for a missing first signature. The zero-length case has no last-image bit
	// either, so a walk that merely added the length would stay on the same image for ever.
	const struct {
		const char *name;
		size_t mapped;
		void (*fill)(std::vector<uint8_t> &);
		size_t expect;
		bool invalid_msg;
	} cases[] = {
		{"two images", 1024 * KB,
		 [](std::vector<uint8_t> &r) {
			 image(r, 0, 64 * KB, false);
			 image(r, 64 * KB, 64 * KB, true);
		 },
		 128 * KB, false},
		{"erased ROM", 1024 * KB, [](std::vector<uint8_t> &r) { memset(r.data(), 0xff, r.size()); }, 0, true},
		{"second image without signature", 1024 * KB,
		 [](std::vector<uint8_t> &r) {
			 image(r, 0, 64 * KB, false);
			 // Half a signature: the byte after 0x55 is still 0, so the walk ends after the first
			 // 64 KB.
			 r[64 * KB] = 0x55;
		 },
		 64 * KB, false},
		{"second image without data structure", 1024 * KB,
		 [](std::vector<uint8_t> &r) {
			 image(r, 0, 64 * KB, false);
			 image(r, 64 * KB, 64 * KB, true, true, false);
		 },
		 64 * KB, false},
		{"image longer than the mapping", 64 * KB, [](std::vector<uint8_t> &r) { image(r, 0, 96 * KB, true); },
		 64 * KB, false},
		{"images filling the mapping", 64 * KB,
		 [](std::vector<uint8_t> &r) {
			 image(r, 0, 32 * KB, false);
			 // Neither image is marked last, so the end of the mapping has to stop the walk.
			 image(r, 32 * KB, 32 * KB, false);
		 },
		 64 * KB, false},
		{"data structure beyond the mapping", 64 * KB,
		 [](std::vector<uint8_t> &r) { image(r, 0, 32 * KB, true, true, true, 0xfff0); }, 0, false},
		{"zero-length image", 64 * KB, [](std::vector<uint8_t> &r) { image(r, 0, 0, false); }, 0, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> rom(c.mapped, 0);
		c.fill(rom);
		fake_printk_clear();
		EXPECT_EQ(pci_rom_size(d, rom.data(), rom.size()), c.expect);
		EXPECT_EQ(strstr(fake_printk_log, "Invalid ROM contents") != nullptr, c.invalid_msg) << fake_printk_log;
	}
}

// Member order matters: d is made from t, and rom must exist before the constructor body fills it
// and lends it to the fake ioremap.
struct RomDev {
	pci_topo t{0x1000, 0xffff, 0x80000000, 0x8fffffff};
	pci_dev *d = t.add(&t.root, PCI_DEVFN(1, 0), 0x030000);
	std::vector<uint8_t> rom = std::vector<uint8_t>(256 * KB, 0);
	RomDev()
	{
		t.rom(d, 256 * KB);
		image(rom, 0, 48 * KB, true);
		fake_ioremap_base = rom.data();
	}
	// The vector dies with the fixture, so the fake must not keep pointing into it.
	~RomDev() { fake_ioremap_base = nullptr; }
};

TEST(PciRom, MapThroughTheBar)
{
	for (bool keep_enabled : {false, true}) {
		SCOPED_TRACE(keep_enabled);
		RomDev r;
		// The ROM is still unplaced; mapping assigns it the start of the root memory window.
		fake_ioremap_phys = 0x80000000;
		if (keep_enabled)
			r.d->resources[6].flags |= IORESOURCE_ROM_ENABLE;
		size_t size = 0;
		void __iomem *m = pci_map_rom(r.d, &size);
		ASSERT_EQ(m, (void *)r.rom.data());
		EXPECT_EQ(size, 48 * KB);
		// The address with enable bit 0 set, written by the mapping itself.
		EXPECT_EQ(r.t.cfg(r.d, PCI_ROM_ADDRESS), 0x80000001u);
		unsigned unmaps = fake_iounmap_count;
		pci_unmap_rom(r.d, m);
		EXPECT_EQ(fake_iounmap_count, unmaps + 1);
		// Unmapping turns the ROM off again unless it was marked enabled beforehand.
		EXPECT_EQ(r.t.cfg(r.d, PCI_ROM_ADDRESS) & PCI_ROM_ADDRESS_ENABLE, keep_enabled ? 1u : 0u);
	}
}

TEST(PciRom, MapFailureLeavesTheRomOff)
{
	size_t size = 0;
	{
		// The inner scope ends this fixture before big is built, as both share the model and the
		// fake's base pointer.
		RomDev r;
		fake_ioremap_base = nullptr;
		EXPECT_EQ(pci_map_rom(r.d, &size), nullptr);
		// The BAR keeps its new address, but the enable bit is taken back.
		EXPECT_EQ(r.t.cfg(r.d, PCI_ROM_ADDRESS), 0x80000000u);
	}
	// A ROM that cannot be placed is not mapped at all.
	RomDev big;
	// Shrinks the root window to 64 KB, too little for the 256 KB ROM.
	big.t.mem.end = big.t.mem.start + 64 * KB - 1;
	EXPECT_EQ(pci_map_rom(big.d, &size), nullptr);
	EXPECT_EQ(big.t.cfg(big.d, PCI_ROM_ADDRESS), 0u);
}

TEST(PciRom, ShadowNeverTouchesTheBar)
{
	RomDev r;
	fake_ioremap_phys = 0xc0000;
	r.d->resources[6].flags |= IORESOURCE_ROM_SHADOW;
	// Counters are taken after setup, so the comparison below covers mapping and unmapping alone.
	int writes = r.t.fn(r.d)->writes, reads = r.t.fn(r.d)->reads;
	size_t size = 0;
	void __iomem *m = pci_map_rom(r.d, &size);
	EXPECT_EQ(m, (void *)r.rom.data());
	EXPECT_EQ(fake_ioremap_last, 0xc0000u);
	EXPECT_EQ(size, 48 * KB);
	pci_unmap_rom(r.d, m);
	EXPECT_EQ(r.t.fn(r.d)->writes, writes);
	EXPECT_EQ(r.t.fn(r.d)->reads, reads);
}

TEST(PciRom, KernelCopy)
{
	RomDev r;
	void *copy = kmalloc(32 * KB, GFP_KERNEL);
	ASSERT_NE(copy, nullptr);
	resource &res = r.d->resources[6];
	// For a kernel copy the resource holds the buffer's address, not a bus address.
	res.start = (uintptr_t)copy;
	res.end = res.start + 32 * KB - 1;
	res.flags |= IORESOURCE_ROM_COPY;
	size_t size = 0;
	unsigned unmaps = fake_iounmap_count;
	void __iomem *m = pci_map_rom(r.d, &size);
	EXPECT_EQ(m, copy);
	// The size comes from the resource range; the buffer holds no ROM image to walk.
	EXPECT_EQ(size, 32 * KB);
	pci_unmap_rom(r.d, m);
	EXPECT_EQ(fake_iounmap_count, unmaps);
	// Releases the buffer, so the test does no kfree of its own, and clears the range that pointed
	// to it.
	pci_free_rom_copy(r.d);
	EXPECT_EQ(res.flags & IORESOURCE_ROM_COPY, 0u);
	EXPECT_EQ(res.start, 0u);
	EXPECT_EQ(res.end, 0u);
}

TEST(PciRom, EnableAndDisable)
{
	RomDev r;
	// Placed by hand: 0x80100000 to 0x8013ffff is the full 256 KB.
	r.d->resources[6].start = 0x80100000;
	r.d->resources[6].end = 0x8013ffff;
	EXPECT_EQ(pci_enable_rom(r.d), 0);
	EXPECT_EQ(r.t.cfg(r.d, PCI_ROM_ADDRESS), 0x80100001u);
	pci_disable_rom(r.d);
	// Disabling drops bit 0 and leaves the address in the register.
	EXPECT_EQ(r.t.cfg(r.d, PCI_ROM_ADDRESS), 0x80100000u);
	r.d->resources[6].flags = 0;
	EXPECT_EQ(pci_enable_rom(r.d), -1);
}

} // namespace
