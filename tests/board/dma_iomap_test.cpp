// The direct DMA operations (bus address = physical + the device's
// offset), the mask rules, and the MMIO accessors over plain memory:
// byte order of the iomap loads and stores, the repeated port forms, and
// the string routines at every alignment.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include <memory>
#include "ktypes.h"
#undef __always_inline
#include <asm/dma-mapping.h>
#include <asm/iomap.h>
#include <asm/machdep.h>
#include <asm/pci-bridge.h>
#include <asm/io-map.h>
#include <orvane/device.h>
#include <orvane/mm.h>
#include <orvane/gfp.h>
#include <orvane/scatterlist.h>
#include <orvane/errno.h>
#include <orvane/pci.h>
#include "fake_pages.h"

// Checks bus address arithmetic, mask rules and the MMIO accessors against ordinary memory, with
// fakes for the page allocator and the mapping calls. The fake ioremap takes its base and physical
// start from a test and reports the last address and size asked for, while the iounmap defined
// here records its cookies. A test that changes a global such as isa_io_base, a ppc_md hook or the
// controller list puts it back, because the tests share one program.
extern "C" void *fake_ioremap_base;
extern "C" uint64_t fake_ioremap_phys;
extern "C" uint64_t fake_ioremap_last;
extern "C" unsigned long fake_ioremap_last_size;

// Every unmapping of the program, in order (the register buffers behind
// the ioremap stand-in hold nothing to give back).
static std::vector<void *> unmapped;
extern "C" void iounmap(volatile void *addr) { unmapped.push_back((void *)addr); }

// The page arena is up before the VFS boot of the test environment takes
// its first pages.
static const int pages_ready = (fake_pages_setup(), 0);

TEST(dma_direct, coherent_memory_is_zeroed_and_offset_by_the_device)
{
	device dev{};
	// The offset lies above 32 bits, so a bus address cut to 32 bits would not match.
	dev.archdata.dma_offset = 0x100000000ull;
	for (size_t size : {size_t(1), size_t(4096), size_t(4097), size_t(12000)}) {
		u64 bus = 0;
		long before = fake_pages_in_use;
		auto *p = (u8 *)direct_coherent_alloc(&dev, size, &bus, GFP_KERNEL);
		ASSERT_NE(p, nullptr) << size;
		// Orders are powers of two: 4097 bytes need 2 pages, while 12000 bytes need 3 and get 4.
		EXPECT_EQ(fake_pages_in_use - before, (long)((size + 4095) / 4096 <= 1 ? 1 : (size + 4095) / 4096 <= 2 ? 2 : 4))
			<< "pages of the smallest order that holds " << size;
		for (size_t i = 0; i < size; i++)
			ASSERT_EQ(p[i], 0) << size << " at " << i;
		memset(p, 0xa5, size); // the whole size is ours
		// The frame number shifted by PAGE_SHIFT is the physical address; the device's offset is
		// added on top.
		EXPECT_EQ(bus, ((u64)page_to_pfn(virt_to_page(p)) << PAGE_SHIFT) + 0x100000000ull);
		direct_coherent_free(&dev, size, p, bus);
		EXPECT_EQ(fake_pages_in_use, before) << "freed with the same order";
	}
	u64 bus = 0;
	void *p = direct_coherent_alloc(nullptr, 64, &bus, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(bus, ((u64)page_to_pfn(virt_to_page(p)) << PAGE_SHIFT) + pci_dram_offset) << "no device: the bridge's";
	direct_coherent_free(nullptr, 64, p, bus);
}

TEST(dma_direct, pages_and_chained_lists_map_to_physical_plus_offset)
{
	device dev{};
	dev.archdata.dma_offset = 0x1000;
	struct page *pg[3];
	for (auto &p : pg)
		ASSERT_NE(p = alloc_page(GFP_KERNEL), nullptr);
	EXPECT_EQ(direct_map_page(&dev, pg[0], 0x10, 8, DMA_TO_DEVICE, 0),
		  ((u64)page_to_pfn(pg[0]) << PAGE_SHIFT) + 0x10 + 0x1000);

	// Two arrays chained: [a, chain] -> [b, c].
	sg_entry first[2], second[2];
	sg_init_table(first, 2);
	sg_init_table(second, 2);
	sg_assign_page(&first[0], pg[0]);
	first[0].offset = 4;
	first[0].length = 100;
	// Replaces what sg_init_table left in the last slot of the first array with a link to the
	// second. The SG_CHAIN flag shares the word with the pointer, which works because the array's
	// alignment leaves the low bits free.
	first[1].page_link = (unsigned long)second | SG_CHAIN;
	for (int i = 0; i < 2; i++) {
		sg_assign_page(&second[i], pg[i + 1]);
		second[i].offset = 8u * i;
		second[i].length = 200u + i;
	}
	// The count is 3 because the chain slot carries no data: first[0], second[0] and second[1] are
	// mapped. Plain indexing would take the link for an entry.
	EXPECT_EQ(direct_map_sg(&dev, first, 3, DMA_FROM_DEVICE, 0), 3);
	EXPECT_EQ(first[0].dma_address, ((u64)page_to_pfn(pg[0]) << PAGE_SHIFT) + 4 + 0x1000);
	EXPECT_EQ(first[0].dma_length, 100u);
	// The offset of the last entry is 8 * 1 and its length 200 + 1, so values taken from a
	// neighbour would show.
	EXPECT_EQ(second[1].dma_address, ((u64)page_to_pfn(pg[2]) << PAGE_SHIFT) + 8 + 0x1000);
	EXPECT_EQ(second[1].dma_length, 201u);
	for (auto *p : pg)
		__free_pages(p, 0);
}

namespace {
int hook_calls;
// Counts the call and returns 77, a value none of the other callbacks here gives, so the result
// tells who answered.
int mask_hook(struct device *, u64) { return ++hook_calls, 77; }
int never_supported(struct device *, u64) { return 0; }
int own_set_mask(struct device *, u64) { return 5; }
} // namespace

TEST(dma_direct, set_mask_rules)
{
	// The device starts with nothing and gains one piece at a time, so each refusal below has a
	// single cause.
	device dev{};
	EXPECT_EQ(dma_set_mask(&dev, 0xffffffff), -EIO) << "no mask pointer";
	u64 mask = 0;
	dev.dma_mask = &mask;
	EXPECT_EQ(dma_set_mask(&dev, 0xffffffff), -EIO) << "no operations";
	dev.archdata.dma_ops = &dma_direct_ops;
	EXPECT_EQ(dma_set_mask(&dev, 0xfffffffffull), 0);
	EXPECT_EQ(mask, 0xfffffffffull);

	// A copy, because dma_direct_ops is shared and must not keep the changed slots.
	dma_map_ops picky = dma_direct_ops;
	picky.dma_supported = never_supported;
	dev.archdata.dma_ops = &picky;
	EXPECT_EQ(dma_set_mask(&dev, 0xff), -EIO);
	EXPECT_EQ(mask, 0xfffffffffull) << "a refused mask is not stored";
	// dma_supported still refuses here, so the 5 shows that the operations' own set_dma_mask is
	// not held back by it.
	picky.set_dma_mask = own_set_mask;
	EXPECT_EQ(dma_set_mask(&dev, 0xff), 5) << "the operations' own slot decides";

	auto saved = ppc_md.dma_mask_set;
	ppc_md.dma_mask_set = mask_hook;
	EXPECT_EQ(dma_set_mask(&dev, 0xff), 77) << "the machine's hook comes first";
	EXPECT_EQ(hook_calls, 1);
	ppc_md.dma_mask_set = saved;
	EXPECT_EQ(get_dma_ops(nullptr), &dma_direct_ops);
}

TEST(iomap, loads_and_stores_keep_their_byte_order)
{
	alignas(4) u8 reg[4] = {0x11, 0x22, 0x33, 0x44};
	EXPECT_EQ(ioread32(reg), 0x44332211u) << "little-endian: the lowest byte in bits 0-7";
	EXPECT_EQ(ioread32be(reg), 0x11223344u);
	EXPECT_EQ(ioread16(reg), 0x2211u);
	EXPECT_EQ(ioread16be(reg), 0x1122u);
	EXPECT_EQ(ioread8(reg + 3), 0x44u);
	iowrite32(0xa1b2c3d4, reg);
	EXPECT_EQ(std::vector<u8>(reg, reg + 4), (std::vector<u8>{0xd4, 0xc3, 0xb2, 0xa1}));
	iowrite32be(0xa1b2c3d4, reg);
	EXPECT_EQ(std::vector<u8>(reg, reg + 4), (std::vector<u8>{0xa1, 0xb2, 0xc3, 0xd4}));
	iowrite16(0x0102, reg);
	iowrite16be(0x0304, reg + 2);
	iowrite8(0x99, reg + 1);
	// iowrite16 put 02 01 in the first half and iowrite16be put 03 04 in the second; the byte
	// store then replaced only the 01.
	EXPECT_EQ(std::vector<u8>(reg, reg + 4), (std::vector<u8>{0x02, 0x99, 0x03, 0x04}));
}

TEST(iomap, repeated_forms_use_one_port_address_in_cpu_order)
{
	alignas(4) u8 port[4] = {0x12, 0x34, 0x56, 0x78};
	u32 words[3] = {};
	ioread32_rep(port, words, 3);
	u32 expect;
	// Copying the bytes gives the value in the host's own order, so the check holds on a host of
	// either endianness.
	memcpy(&expect, port, 4);
	for (u32 w : words)
		EXPECT_EQ(w, expect) << "no byte swap, same address";
	u16 halves[2] = {};
	ioread16_rep(port, halves, 2);
	// The second element is the telling one: had the port address advanced, it would hold 0x56
	// 0x78.
	EXPECT_EQ(memcmp(&halves[1], port, 2), 0);

	const u8 out[3] = {1, 2, 3};
	iowrite8_rep(port, out, 3);
	EXPECT_EQ(port[0], 3) << "the last byte written stays";
	EXPECT_EQ(port[1], 0x34) << "nothing beyond the port";
	const u32 outw[2] = {0xdeadbeef, 0xcafef00d};
	iowrite32_rep(port, outw, 2);
	EXPECT_EQ(memcmp(port, &outw[1], 4), 0);

	u8 untouched = 0x5a;
	// A zero and a negative count must both return before the first access; a loop testing only
	// for zero would run on from -1.
	_insb(port, &untouched, 0);
	_insb(port, &untouched, -1);
	EXPECT_EQ(untouched, 0x5a) << "no count, no access";
}

TEST(iomap, string_routines_at_every_alignment)
{
	for (unsigned doff = 0; doff < 4; doff++)
		for (unsigned soff = 0; soff < 4; soff++)
			for (unsigned n : {0u, 1u, 3u, 4u, 5u, 8u, 13u, 64u}) {
				alignas(8) u8 src[80], dst[80], io[80];
				// Steps of 7 give 80 different bytes, so a misplaced one shows, and none of them
				// equals the 0xee used as the guard.
				for (unsigned i = 0; i < 80; i++)
					src[i] = (u8)(i * 7 + 1);
				memset(dst, 0xee, sizeof(dst));
				memset(io, 0xee, sizeof(io));
				_memcpy_toio(io + doff, src + soff, n);
				// The way back uses the source's offset for its destination, so both routines meet
				// each pairing of alignments.
				_memcpy_fromio(dst + soff, io + doff, n);
				EXPECT_EQ(memcmp(dst + soff, src + soff, n), 0) << doff << " " << soff << " " << n;
				EXPECT_EQ(io[doff + n], 0xee) << "nothing past the end";
				EXPECT_EQ(dst[soff + n], 0xee);
				// With offset 0 there is no byte before the block to look at.
				if (doff) {
					EXPECT_EQ(io[doff - 1], 0xee);
				}
			}
	for (unsigned off = 0; off < 4; off++)
		for (unsigned n : {0u, 1u, 7u, 8u, 9u}) {
			alignas(8) u8 io[24];
			memset(io, 0, sizeof(io));
			_memset_io(io + off, 0xc3, n);
			// Compares the whole buffer, so stray writes on either side are caught. The furthest
			// end is 3 + 9 = 12 of 24 bytes.
			for (unsigned i = 0; i < sizeof(io); i++)
				EXPECT_EQ(io[i], i >= off && i < off + n ? 0xc3 : 0) << off << " " << n << " at " << i;
		}
}

TEST(iomap, port_cookies_are_offsets_in_the_io_window)
{
	unsigned long saved = isa_io_base;
	isa_io_base = 0xd0000000;
	// The cookie is just 0xd0000000 + 0x1000; the length plays no part in it.
	EXPECT_EQ((unsigned long)ioport_map(0x1000, 0x100), 0xd0001000ul);
	isa_io_base = saved;
}

namespace {

// A function whose BAR 2 is the resource under test.
struct bar_case {
	const char *what;
	u32 flags;
	// The end is inclusive: 0x80001000 to 0x80001fff is 0x1000 bytes long.
	u64 start, end;
	// Zero means no limit; otherwise the mapping covers the smaller of this and the BAR's length.
	unsigned long maxlen;
	enum { NONE, PORT, MEM } kind;
	unsigned long length; // what the memory mapping is asked to cover
};

} // namespace

TEST(iomap, pci_iomap_maps_io_and_memory_bars_up_to_the_maximum)
{
	// Backs 0x80000000 to 0x80001fff, which holds all the memory BARs that are expected to map.
	static u8 regs[0x2000];
	fake_ioremap_base = regs;
	fake_ioremap_phys = 0x80000000;
	unsigned long saved = isa_io_base;
	isa_io_base = 0xd0000000;
	const bar_case cases[] = {
		{"io bar", IORESOURCE_IO, 0x1000, 0x10ff, 0, bar_case::PORT, 0},
		{"io bar, maximum below the length", IORESOURCE_IO, 0x1000, 0x10ff, 0x40, bar_case::PORT, 0},
		{"memory bar", IORESOURCE_MEM, 0x80001000, 0x80001fff, 0, bar_case::MEM, 0x1000},
		{"memory bar, maximum below the length", IORESOURCE_MEM, 0x80001000, 0x80001fff, 0x100, bar_case::MEM,
		 0x100},
		{"memory bar, maximum above the length", IORESOURCE_MEM, 0x80001000, 0x80001fff, 0x8000, bar_case::MEM,
		 0x1000},
		{"prefetchable memory bar", IORESOURCE_MEM | IORESOURCE_PREFETCH, 0x80000000, 0x800000ff, 0, bar_case::MEM,
		 0x100},
		{"start and end 0: unused", IORESOURCE_MEM, 0, 0, 0, bar_case::NONE, 0},
		{"unused bar", 0, 0x80001000, 0x80001fff, 0, bar_case::NONE, 0},
		{"interrupt resource", IORESOURCE_IRQ, 0x80001000, 0x80001fff, 0, bar_case::NONE, 0},
		{"end before start", IORESOURCE_MEM, 0x80001000, 0x80000fff, 0, bar_case::NONE, 0},
	};
	for (const bar_case &c : cases) {
		auto dev = std::make_unique<pci_dev>();
		// make_unique zeroes the device, so the other resources stay unused and only BAR 2 can
		// give a mapping.
		dev->resources[2] = {c.start, c.end, "bar", c.flags, nullptr, nullptr, nullptr};
		// Cleared for each row, so a value still 0 afterwards means ioremap was not asked.
		fake_ioremap_last = 0;
		void *cookie = pci_iomap(dev.get(), 2, c.maxlen);
		switch (c.kind) {
		case bar_case::PORT:
			EXPECT_EQ((unsigned long)cookie, 0xd0000000ul + c.start) << c.what;
			EXPECT_EQ(fake_ioremap_last, 0u) << c.what << ": ports need no mapping";
			break;
		case bar_case::MEM:
			EXPECT_EQ(cookie, regs + (c.start - 0x80000000)) << c.what;
			EXPECT_EQ(fake_ioremap_last, c.start) << c.what;
			EXPECT_EQ(fake_ioremap_last_size, c.length) << c.what;
			break;
		case bar_case::NONE:
			EXPECT_EQ(cookie, nullptr) << c.what;
			EXPECT_EQ(fake_ioremap_last, 0u) << c.what << ": nothing mapped";
			break;
		}
	}
	// All resources now hold a mappable memory BAR, so a null result can only come from the check
	// on the index.
	auto dev = std::make_unique<pci_dev>();
	for (auto &r : dev->resources)
		r = {0x80001000, 0x80001fff, "bar", IORESOURCE_MEM, nullptr, nullptr, nullptr};
	for (int bar : {-1, PCI_NUM_RESOURCES})
		EXPECT_EQ(pci_iomap(dev.get(), bar, 0), nullptr) << "no resource " << bar;
	isa_io_base = saved;
	fake_ioremap_base = nullptr;
}

TEST(iomap, pci_iounmap_leaves_host_bridge_io_windows_mapped)
{
	static u8 window[0x10000];
	pcibios_controller empty{}, hose{};
	hose.io_base_virt = window;
	hose.pci_io_size = sizeof(window);
	// Lies inside the other controller's window, but with size 0 it covers nothing. It is listed
	// first, so the search has to go on past it for window + 0x100.
	empty.io_base_virt = window + 0x100; // no window: size 0
	list_add_tail(&empty.list_node, &pcibios_controller_list);
	list_add_tail(&hose.list_node, &pcibios_controller_list);
	auto dev = std::make_unique<pci_dev>();
	u8 mmio[16];
	struct {
		void *cookie;
		bool unmapped;
	} cases[] = {
		{window, false},
		{window + 0x100, false},
		{window + sizeof(window) - 1, false},
		{window + sizeof(window), true},
		{window - 1, true},
		{mmio, true},
	};
	for (auto &c : cases) {
		unmapped.clear();
		pci_iounmap(dev.get(), c.cookie);
		// The whole record is compared, so an unmapping must happen exactly once and with the
		// cookie passed in.
		EXPECT_EQ(unmapped, c.unmapped ? std::vector<void *>{c.cookie} : std::vector<void *>{})
			<< "cookie at window + " << ((u8 *)c.cookie - window);
	}
	// Both controllers live on this stack frame, so they must leave the global list before the
	// test returns.
	list_del(&hose.list_node);
	list_del(&empty.list_node);
}
