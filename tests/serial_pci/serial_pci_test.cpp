// 8250 lines on PCI serial cards: board selection by ID and by guessing
// from the regions, where each UART is placed (regions, offsets, shifts,
// region-size limits), the quirks' register writes, and the lines
// registered, suspended, resumed and removed.
#include "../pci_driver/pci_fixture.h"
#include "port_recorder.h"
#include "fake_printk.h"
#include <cstring>
#include <string>
#include <vector>
#include <orvane/serial_8250_pci.h>
#include <orvane/serial_8250.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/abi/termios.h>
#include <orvane/ioport.h>
#include <asm/pci-bridge.h>

extern "C" {
extern void *fake_ioremap_base;
extern uint64_t fake_ioremap_phys;
}

namespace {

constexpr u32 ANY = PCI_ANY_ID;
constexpr u64 MEM_PHYS = 0x90000000;

// A card's regions: memory regions are windows of one buffer (through
// the ioremap stand-in), I/O regions buffers of their own whose address
// is the port number (no I/O window offset on the host).
struct card_regions {
	alignas(8) uint8_t mem[0x40000] = {};
	alignas(8) uint8_t io[6][64] = {};
	struct region {
		int bar;
		bool mem;
		u64 len;
		u64 mem_offset; // a memory region's place in mem
	};
	std::vector<region> regions;
	// Has to run before a driver probes the card, since probing reads the resources. end is
	// inclusive: 0x1000 bytes at offset 0x1000 run from 0x90001000 to 0x90001fff.
	void apply(pci_dev *dev)
	{
		fake_ioremap_base = mem;
		fake_ioremap_phys = MEM_PHYS;
		for (const region &r : regions) {
			resource &res = dev->resources[r.bar];
			res.start = r.mem ? MEM_PHYS + r.mem_offset : (u64)(uintptr_t)io[r.bar];
			res.end = res.start + r.len - 1;
			res.flags = r.mem ? IORESOURCE_MEM : IORESOURCE_IO;
		}
	}
	u64 start(int bar) const
	{
		for (const region &r : regions)
			if (r.bar == bar)
				return r.mem ? MEM_PHYS + r.mem_offset : (u64)(uintptr_t)io[bar];
		return 0;
	}
	// The top byte is widened before the shift, because 0x80 << 24 does not fit an int.
	u32 le32(u64 off) const { return mem[off] | mem[off + 1] << 8 | mem[off + 2] << 16 | (u32)mem[off + 3] << 24; }
};

// The driver is registered once for the suite and stays; cards, recorder lines, log and register
// buffers start over for each test. Adding a card whose ID or class the driver knows probes it
// inside add(), while for the others the tests call pciserial_init_ports themselves.
class SerialPci : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		pci_bench::boot();
		ASSERT_EQ(serial8250_pci_init(), 0);
	}
	void SetUp() override
	{
		pci_model_reset();
		port_recorder::reset(8);
		fake_printk_clear();
		regs = new card_regions;
	}
	void TearDown() override
	{
		// Cards go before the buffers: removing a card can run an exit step that writes its
		// registers, as InterruptControlOfPlxBridges shows.
		for (pci_dev *d : devs)
			pci_bench::remove(d);
		delete regs;
	}
	card_regions *regs;
	std::vector<pci_dev *> devs;
	// The callback gives the new device its interrupt and regions before the driver sees it, so
	// regs->regions must be set before this call. fn, if given, receives the model function whose
	// config space a test can preset.
	pci_dev *add(unsigned int slot, u16 v, u16 d, u32 cls, u16 sv = 0, u16 sd = 0, pci_model_fn **fn = nullptr)
	{
		pci_dev *dev = pci_bench::add(PCI_DEVFN(slot, 0), v, d, cls, sv, sd, fn, [this](pci_dev *p) {
			p->irq = 42;
			regs->apply(p);
		});
		devs.push_back(dev);
		return dev;
	}
	// A card taken out before the next one: the cards of a test share the
	// register buffers, and two functions cannot claim the same region.
	void drop(pci_dev *dev)
	{
		// Taken off the list first, so that TearDown does not remove the card twice.
		std::erase(devs, dev);
		pci_bench::remove(dev);
	}
	static pci_driver *serial_driver()
	{
		driver_desc *d = driver_find("serial", &pci_bus_type);
		// The reference is given back at once; the pointer stays good because the suite keeps the
		// driver registered.
		put_driver(d);
		return d ? to_pci_driver(d) : nullptr;
	}
	// The result is in line order. A memory-mapped line is listed too, as 0, so size() counts the
	// lines in use of either kind.
	std::vector<u64> iobases()
	{
		std::vector<u64> v;
		for (unsigned int i = 0; i < port_recorder::lines; i++)
			if (port_recorder::in_use[i])
				v.push_back(port_recorder::ports[i].iobase);
		return v;
	}
};

struct GuessCase {
	const char *what;
	u16 vendor, device;
	u32 cls;
	std::vector<card_regions::region> regions;
	std::vector<std::pair<int, u64>> ports; // (region, offset) of each line; empty: refused
};

TEST_F(SerialPci, BoardGuessedFromRegions)
{
	// A single I/O region, alone or beside a memory region, gets a UART for every 8 bytes: 32 / 8
	// = 4, 16 / 8 = 2. Otherwise 8-byte I/O regions in a row count one each, and the gap at region
	// 4 leaves region 5 out. Two 16-byte regions fit neither rule.
	const GuessCase cases[] = {
		{"emulator's 16550 card", 0x1b36, 0x0002, 0x070002, {{0, false, 8, 0}}, {{0, 0}}},
		{"one 32-byte I/O region", 0x4000, 0x0001, 0x070002, {{0, false, 32, 0}},
		 {{0, 0}, {0, 8}, {0, 16}, {0, 24}}},
		{"I/O region beside a memory region", 0x4000, 0x0002, 0x070300, {{0, true, 4096, 0}, {1, false, 16, 0}},
		 {{1, 0}, {1, 8}}},
		{"8-byte I/O regions in a row", 0x4000, 0x0003, 0x070002,
		 {{1, false, 8, 0}, {2, false, 8, 0}, {3, false, 8, 0}, {5, false, 8, 0}, {0, true, 256, 0}},
		 {{1, 0}, {2, 0}, {3, 0}}},
		{"two 16-byte I/O regions", 0x4000, 0x0004, 0x070002, {{0, false, 16, 0}, {1, false, 16, 0}}, {}},
		{"multiport class guesses nothing", 0x4000, 0x0006, 0x070200, {{0, false, 8, 0}}, {}},
		{"programming interface above 6", 0x4000, 0x0005, 0x070007, {{0, false, 8, 0}}, {}},
		{"modem that is not one", 0x10b9, 0x5457, 0x070300, {{0, false, 8, 0}}, {}},
	};
	unsigned int slot = 1;
	for (const GuessCase &c : cases) {
		port_recorder::reset(8);
		regs->regions = c.regions;
		pci_dev *dev = add(slot++, c.vendor, c.device, c.cls);
		std::vector<u64> want;
		for (auto &p : c.ports)
			want.push_back(regs->start(p.first) + p.second);
		EXPECT_EQ(iobases(), want) << c.what;
		// A refused card has to end up unbound and disabled, with the enable count back at 0.
		EXPECT_EQ(dev->bound_driver != nullptr, !c.ports.empty()) << c.what;
		EXPECT_EQ(atomic_read(&dev->enable_count), c.ports.empty() ? 0 : 1) << c.what;
		for (unsigned int i = 0; i < c.ports.size(); i++) {
			const uart_port &p = port_recorder::ports[i];
			EXPECT_EQ(p.uartclk, 115200u * 16) << c.what;
			EXPECT_EQ(p.iotype, UART_IO_PORT);
			EXPECT_EQ(p.flags, 0x11000040u);
			EXPECT_EQ(p.irq, 42u);
			EXPECT_EQ(p.dev, &dev->dev);
		}
		drop(dev);
		// Removal gave every line back.
		EXPECT_EQ(iobases(), std::vector<u64>{}) << c.what;
	}
}

TEST_F(SerialPci, PortLoopEndsWhenTheLinesRunOut)
{
	// The table has room for two lines here, while 32 bytes of I/O hold four UARTs. The third
	// registration gets -ENOSPC, which is the -28 in the log, and ends the loop.
	port_recorder::reset(SERIAL8250_NR_LINES);
	regs->regions = {{0, false, 32, 0}};
	pci_dev *dev = add(1, 0x4000, 0x0010, 0x070002);
	EXPECT_EQ(iobases(), (std::vector<u64>{regs->start(0), regs->start(0) + 8}));
	EXPECT_NE(std::string(fake_printk_log).find("<4>Couldn't register serial port 0000:00:01.0: -28\n"),
		  std::string::npos);
	EXPECT_NE(dev->bound_driver, nullptr); // the lines registered stay
}

TEST_F(SerialPci, BoardNumbersFromTheIdEntry)
{
	pci_driver *drv = serial_driver();
	ASSERT_NE(drv, nullptr);
	EXPECT_STREQ(drv->driver.mod_name, "8250_pci");
	// Out of the board table: refused.
	regs->regions = {{0, false, 8, 0}};
	// Valid board numbers end at 93, so the count itself, 94, is the first bad one. Class 0x020000
	// is not a serial class, which leaves the new ID as the reason for the probe. Nothing here
	// takes the entry out again, so other tests must not reuse 0x4100 with these device IDs.
	ASSERT_EQ(pci_add_dynid(drv, 0x4100, 0x0001, ANY, ANY, 0, 0, SERIAL_PCI_BOARD_COUNT), 0);
	pci_dev *bad = add(1, 0x4100, 0x0001, 0x020000);
	EXPECT_NE(std::string(fake_printk_log).find("<3>pci_init_one: invalid driver_data: 94\n"), std::string::npos);
	EXPECT_EQ(bad->bound_driver, nullptr);
	EXPECT_EQ(atomic_read(&bad->enable_count), 0);
	drop(bad);

	// Board 2 names what the guess finds too: reported as redundant, and
	// the entry's board is used (its UARTs in region 0, where only the
	// first fits; the guess would use region 1).
	fake_printk_clear();
	regs->regions = {{0, false, 8, 0}, {1, false, 8, 0}};
	ASSERT_EQ(pci_add_dynid(drv, 0x4100, 0x0002, ANY, ANY, 0, 0, 2), 0);
	add(2, 0x4100, 0x0002, 0x070002, 0x1234, 0x5678);
	std::string log = fake_printk_log;
	EXPECT_NE(log.find("<4>0000:00:02.0: Redundant entry in serial pci_table.\n"), std::string::npos);
	EXPECT_NE(log.find("message (0x4100,0x0002,0x1234,0x5678), the\n"), std::string::npos);
	EXPECT_EQ(iobases(), (std::vector<u64>{regs->start(0)}));
}

struct PlaceCase {
	const char *what;
	u16 vendor, device, subvendor, subdevice;
	int board;
	std::vector<card_regions::region> regions;
	// Each line: region, offset, register shift (memory regions only).
	std::vector<std::tuple<int, u64, int>> ports;
};

TEST_F(SerialPci, UartPlacement)
{
	// In the first case the UARTs start at byte 3 and lie 32 apart: 3, 35, 67, 99. An I/O region
	// takes no shift, so regshift is 0 there. 24 bytes hold 24 / 8 = 3 UARTs, which cuts the
	// board's count. The last Diva UART starts at 0x18 + 32 = 56 and just ends within its 64
	// bytes. The eight-port card puts its second four from 0x1000 on, again 0x100 apart.
	const PlaceCase cases[] = {
		{"memory region, shift and first offset", 0x4200, 1, 0, 0, 68, {{2, true, 0x1000, 0x1000}},
		 {{2, 3, 2}, {2, 35, 2}, {2, 67, 2}, {2, 99, 2}}},
		{"I/O region drops the shift", 0x4200, 2, 0, 0, 76, {{0, false, 1024, 0}},
		 {{0, 512, 0}, {0, 576, 0}, {0, 640, 0}, {0, 704, 0}}},
		{"region size limits the count", 0x4200, 3, 0, 0, 69, {{0, false, 24, 0}}, {{0, 0, 0}, {0, 8, 0}, {0, 16, 0}}},
		{"one UART per region", 0x4200, 4, 0, 0, 58, {{2, true, 16, 0}, {3, true, 16, 0x100}, {4, true, 16, 0x200},
		 {5, true, 16, 0x300}}, {{2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}}},
		{"region past the last ends the loop", 0x1409, 0x1234, 0, 0, 31,
		 {{0, false, 16, 0}, {1, false, 16, 0}, {2, false, 8, 0}, {3, false, 8, 0}, {4, false, 8, 0}, {5, false, 8, 0}},
		 {{0, 0, 0}, {0, 8, 0}, {1, 0, 0}, {1, 8, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}}},
		{"two per region", 0x10e8, 0x818e, 0, 0, 47, {{2, true, 16, 0}, {3, true, 16, 0x100}},
		 {{2, 0, 0}, {2, 8, 0}, {3, 0, 0}, {3, 8, 0}}},
		{"four regions then region 4", 0x14db, 0x2000, 0, 0, 48,
		 {{2, false, 8, 0}, {3, false, 8, 0}, {4, false, 64, 0}, {5, false, 8, 0}},
		 {{2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {4, 0, 0}, {4, 8, 0}, {4, 16, 0}, {4, 24, 0}}},
		{"diva skips absent functions", 0x103c, 0x1048, 0x103c, 0x1282, 2, {{0, false, 64, 0}},
		 {{0, 0, 0}, {0, 16, 0}, {0, 0x18 + 32, 0}}},
		{"eight ports, the second four further on", 0x124b, 0x0001, 0x124b, 0x0408, 79, {{0, true, 0x4000, 0}},
		 {{0, 0, 4}, {0, 0x100, 4}, {0, 0x200, 4}, {0, 0x300, 4}, {0, 0x1000, 4}, {0, 0x1100, 4}, {0, 0x1200, 4},
		  {0, 0x1300, 4}}},
		{"titan regions 1, 2 then 4", 0x14d2, 0x8080, 0, 0, 82, {{1, false, 8, 0}, {2, false, 8, 0}, {4, true, 0x2000, 0}},
		 {{1, 0, 0}, {2, 0, 0}, {4, 0, 0}, {4, 512, 0}, {4, 1024, 0}, {4, 1536, 0}, {4, 2048, 0}, {4, 2560, 0}}},
	};
	unsigned int slot = 1;
	for (const PlaceCase &c : cases) {
		port_recorder::reset(8);
		regs->regions = c.regions;
		// The class is not a serial one, so the lines checked below come from the direct call and
		// not from a probe.
		pci_dev *dev = add(slot++, c.vendor, c.device, 0x020000, c.subvendor, c.subdevice);
		// Failure comes back as an error pointer, not null. A card that places no UART still
		// counts as a success, as UnmappableMemoryRegionEndsTheLoop shows.
		pci_serial_card *card = pciserial_init_ports(dev, &pci_serial_boards[c.board]);
		ASSERT_FALSE(IS_ERR(card)) << c.what;
		const std::vector<std::tuple<int, u64, int>> &want = c.ports;
		ASSERT_LE(want.size(), (size_t)port_recorder::lines) << c.what;
		for (unsigned int i = 0; i < want.size(); i++) {
			auto [bar, off, shift] = want[i];
			const uart_port &p = port_recorder::ports[i];
			ASSERT_TRUE(port_recorder::in_use[i]) << c.what << " line " << i;
			u64 at = regs->start(bar) + off;
			bool mem = dev->resources[bar].flags & IORESOURCE_MEM;
			EXPECT_EQ(p.iotype, mem ? UART_IO_MEM : UART_IO_PORT) << c.what << " line " << i;
			EXPECT_EQ((u64)p.mapbase, mem ? at : 0) << c.what << " line " << i;
			EXPECT_EQ((u64)p.iobase, mem ? 0 : at) << c.what << " line " << i;
			EXPECT_EQ(p.regshift, shift) << c.what << " line " << i;
			if (mem)
				EXPECT_EQ((uint8_t *)p.membase, regs->mem + (at - MEM_PHYS)) << c.what;
			EXPECT_EQ(p.uartclk, pci_serial_boards[c.board].base_baud * 16) << c.what;
		}
		// The line after the last expected one must be free, which catches a loop that runs too
		// far. With eight ports expected there is no such line to look at.
		EXPECT_EQ(port_recorder::in_use.size() > want.size() ? (bool)port_recorder::in_use[want.size()] : false, false)
			<< c.what;
		pciserial_remove_ports(card);
		EXPECT_EQ(iobases(), std::vector<u64>{}) << c.what;
		drop(dev);
	}
}

TEST_F(SerialPci, UnmappableMemoryRegionEndsTheLoop)
{
	regs->regions = {{2, true, 0x1000, 0}};
	pci_dev *dev = add(1, 0x4300, 1, 0x020000);
	// Changed after the card was added, so region 2 has the right size but an address the mapping
	// refuses. The setup stops there and returns a card with no lines.
	dev->resources[2].start = 0x1000; // below what the stand-in maps
	dev->resources[2].end = 0x1fff;
	pci_serial_card *card = pciserial_init_ports(dev, &pci_serial_boards[64]); // two UARTs in region 2
	ASSERT_FALSE(IS_ERR(card));
	EXPECT_EQ(iobases(), std::vector<u64>{});
	pciserial_remove_ports(card);
}

// A UART's registers must lie in a region that exists: a missing region
// is not taken for ports from 0, and a short one is not run past.
TEST_F(SerialPci, UartMustFitItsRegion)
{
	// A UART has 8 registers. With shift 2 they take 8 << 2 = 32 bytes, so 16 is too short and 32
	// is just enough; in I/O space 8 bytes are needed and 4 are too few.
	const struct {
		const char *what;
		std::vector<card_regions::region> regions;
		size_t lines;
	} cases[] = {
		{"no region 0", {{1, false, 8, 0}}, 0},
		{"I/O region shorter than a UART", {{0, false, 4, 0}}, 0},
		{"memory region shorter than the shifted registers", {{0, true, 16, 0}}, 0},
		{"memory region that holds them", {{0, true, 32, 0}}, 1},
	};
	unsigned int slot = 1;
	for (const auto &c : cases) {
		port_recorder::reset(8);
		regs->regions = c.regions;
		pci_dev *dev = add(slot++, 0x4300, 1, 0x020000);
		pci_serial_card *card = pciserial_init_ports(dev, &pci_serial_boards[93]); // one UART, shift 2, region 0
		ASSERT_FALSE(IS_ERR(card)) << c.what;
		EXPECT_EQ(iobases().size(), c.lines) << c.what;
		pciserial_remove_ports(card);
		drop(dev);
	}
}

// The ITE chips find free legacy ports; the types without UARTs give them
// back at once, and their exit must not free them again from whoever took
// them since.
TEST_F(SerialPci, Ite887xExitReleasesOnlyWhatInitKept)
{
	// Serves as the legacy I/O space: port p is legacy[p] once isa_io_base points here.
	static uint8_t legacy[0x400];
	unsigned long saved = isa_io_base;
	isa_io_base = (unsigned long)legacy;
	for (u8 type : {0x2, 0xa, 0x6}) {
		SCOPED_TRACE(type);
		memset(legacy, 0, sizeof(legacy));
		// The chip's type is read at offset 0x18 from the ports it claimed, here at 0x2a0. Types
		// 0x2 and 0xa have no UARTs, 0x6 has.
		legacy[0x2a0 + 0x18] = type;
		port_recorder::reset(8);
		regs->regions = {{0, false, 8, 0}};
		pci_model_fn *fn = nullptr;
		pci_dev *dev = add(1, 0x1283, 0x8872, 0x020000, 0, 0, &fn);
		// Makes config bytes 0x60 to 0xff writable (0x60 + 0xa0 = 0x100), so that the setup's
		// writes there stick.
		memset(fn->wmask + 0x60, 0xff, 0xa0);
		pci_serial_card *card = pciserial_init_ports(dev, &pci_serial_boards[0]);
		ASSERT_FALSE(IS_ERR(card));
		bool kept = type == 0x6;
		// request_region returns null for a range already taken, so this call both tells whether
		// the chip still holds the ports and, if it does not, plays the new owner.
		resource *other = request_region(0x2a0, 32, "other");
		EXPECT_EQ(other == nullptr, kept) << "the ports are still the chip's while it has UARTs";
		pciserial_remove_ports(card);
		if (other) {
			EXPECT_EQ(request_region(0x2a0, 32, "again"), nullptr) << "the other owner keeps them";
			release_region(0x2a0, 32);
		} else {
			resource *again = request_region(0x2a0, 32, "again");
			EXPECT_NE(again, nullptr) << "the chip's own ports are given back";
			if (again)
				release_region(0x2a0, 32);
		}
		drop(dev);
	}
	isa_io_base = saved;
}

TEST_F(SerialPci, InterruptControlOfPlxBridges)
{
	const struct {
		u16 v, d, sv, sd;
		u32 word;
	} cases[] = {
		{0x10b5, 0x9050, 0xd84d, 0x4055, 0x43},
		{0x10b5, 0x9050, 0x11a9, 0x5334, 0x41},
		{0x10b5, 0x106a, 0x10b5, 0x106a, 0x5b},
		{0x14d4, 0x0400, 0, 0, 0x43},
	};
	unsigned int slot = 1;
	for (auto &c : cases) {
		regs->regions = {{0, true, 128, 0}, {2, false, 8, 0}};
		memset(regs->mem, 0, 256);
		pci_dev *dev = add(slot++, c.v, c.d, 0x070002, c.sv, c.sd);
		// The interrupt control word lies at 0x4c in region 0 and the UART in region 2. The word
		// depends on the subsystem too: 0x9050 gets 0x43 or 0x41. Removal has to leave 0.
		EXPECT_EQ(regs->le32(0x4c), c.word) << std::hex << c.d << " " << c.sv;
		EXPECT_EQ(iobases(), std::vector<u64>{regs->start(2)});
		pci_bench::remove(dev);
		devs.clear();
		EXPECT_EQ(regs->le32(0x4c), 0u);
	}
	// No memory region: reported, the card still driven.
	regs->regions = {{0, false, 8, 0}};
	pci_dev *dev = add(slot, 0x10b5, 0x9050, 0x070002, 0xd84d, 0x4055);
	EXPECT_NE(std::string(fake_printk_log).find(": no memory in bar 0\n"), std::string::npos);
	// With no memory region the interrupt setup is skipped but the probe goes on, and the one I/O
	// region carries the UART.
	EXPECT_EQ(iobases(), std::vector<u64>{regs->start(0)});
	EXPECT_NE(dev->bound_driver, nullptr);
}

// The cards share one buffer, so each part prepares the registers it checks, and a card is dropped
// before the next one claims the same regions.
TEST_F(SerialPci, InitsOfOtherCards)
{
	// National Instruments: the interrupt enable bit, cleared at removal
	// and set again at resume.
	regs->regions = {{0, true, 0x1000, 0}, {1, false, 16, 0}};
	pci_dev *ni = add(1, 0x1093, 0xd150, 0x020000);
	// Bit 16 is set beforehand to show that the other bits survive: 0x00010000 becomes 0x00012000,
	// and goes back to 0x00010000 at removal.
	regs->mem[0x3a] = 0x01;
	pci_serial_card *card = pciserial_init_ports(ni, &pci_serial_boards[28]);
	ASSERT_FALSE(IS_ERR(card));
	EXPECT_EQ(regs->le32(0x38), 0x00012000u);
	EXPECT_EQ(iobases(), (std::vector<u64>{regs->start(1), regs->start(1) + 8}));
	// Clears the bit as a power loss would, so the same value after resume shows it was written
	// again.
	regs->mem[0x39] = 0;
	port_recorder::calls.clear();
	pciserial_suspend_ports(card);
	pciserial_resume_ports(card);
	EXPECT_EQ(regs->le32(0x38), 0x00012000u);
	EXPECT_EQ(port_recorder::calls, (std::vector<std::string>{"suspend 0", "suspend 1", "resume 0", "resume 1"}));
	pciserial_remove_ports(card);
	EXPECT_EQ(regs->le32(0x38), 0x00010000u);
	drop(ni);

	// The MITE window and the UARTs' own enable bits.
	memset(regs->mem, 0, 0x1000);
	regs->regions = {{0, true, 0x1000, 0}, {1, true, 0x1000, 0x10000}};
	pci_dev *mite = add(2, 0x1093, 0x7777, 0x020000);
	card = pciserial_init_ports(mite, &pci_serial_boards[15]); // 8 ports, 512 apart in region 0
	ASSERT_FALSE(IS_ERR(card));
	EXPECT_EQ(regs->le32(0xc4), ((u32)MEM_PHYS & ~0xffu) + 0x88a);
	EXPECT_EQ(regs->mem[0x08], 0x01);
	EXPECT_EQ(regs->mem[0x10], 0x80);
	// Each UART has its enable bit in its own 512-byte block; the one of UART 3 is at 3 * 512 + 15
	// = 1551.
	EXPECT_EQ(regs->mem[512 * 3 + 15], 0x08);
	EXPECT_EQ(iobases().size(), 8u);
	pciserial_remove_ports(card);
	EXPECT_EQ(regs->mem[0x10], 0x40);
	drop(mite);

	// SIIG: an unknown device is refused and leaves no line.
	regs->regions = {{0, false, 8, 0}};
	// A serial class makes the driver probe this card in add(), unlike the other cards of this
	// test.
	pci_dev *siig = add(3, 0x131f, 0x3000, 0x070002);
	EXPECT_NE(std::string(fake_printk_log).find(": Unknown SIIG card\n"), std::string::npos);
	EXPECT_EQ(siig->bound_driver, nullptr);
	EXPECT_EQ(atomic_read(&siig->enable_count), 0);
	EXPECT_EQ(iobases(), std::vector<u64>{});
	drop(siig);

	// SIIG 20x: configuration bits cleared.
	pci_model_fn *fn = nullptr;
	pci_dev *s20 = add(4, 0x131f, 0x2031, 0x020000, 0, 0, &fn);
	// The bits start set and the bytes are made writable, so the clearing is visible: 0xff & ~0x10
	// = 0xef.
	fn->set(0x6f, 1, 0xff);
	fn->set(0x73, 1, 0xff);
	fn->wmask[0x6f] = fn->wmask[0x73] = 0xff;
	card = pciserial_init_ports(s20, &pci_serial_boards[1]);
	ASSERT_FALSE(IS_ERR(card));
	EXPECT_EQ(fn->get(0x6f, 1), 0xefu);
	EXPECT_EQ(fn->get(0x73, 1), 0xefu);
	EXPECT_EQ(iobases(), std::vector<u64>{regs->start(0)});
	pciserial_remove_ports(card);
	drop(s20);

	// NetMos: the count in the subsystem ID, 0 refused.
	regs->regions = {{0, false, 16, 0}};
	// The low digit of the subsystem ID is the number of UARTs: 0x0002 gives 2, 0x0010 gives 0 and
	// so -ENODEV.
	pci_dev *nm = add(5, 0x9710, 0x9835, 0x020000, 0x1000, 0x0002);
	card = pciserial_init_ports(nm, &pci_serial_boards[5]);
	EXPECT_EQ(iobases().size(), 2u);
	pciserial_remove_ports(card);
	drop(nm);
	pci_dev *nm0 = add(6, 0x9710, 0x9835, 0x020000, 0x1000, 0x0010);
	EXPECT_EQ(PTR_ERR(pciserial_init_ports(nm0, &pci_serial_boards[5])), -ENODEV);
	drop(nm0);

	// Oxford Express: the chip's own count.
	memset(regs->mem, 0, 16);
	regs->regions = {{0, true, 0x4000, 0}};
	regs->mem[0] = 0x00;
	regs->mem[1] = 0x02;
	regs->mem[2] = 0x00;
	regs->mem[3] = 0x07; // 0x07000200, little-endian
	// The count the chip reports. It must be in place before pciserial_init_ports reads it, and it
	// limits the lines to 3.
	regs->mem[4] = 3;
	pci_dev *ox = add(7, 0x1415, 0xc158, 0x020000);
	card = pciserial_init_ports(ox, &pci_serial_boards[83]);
	EXPECT_NE(std::string(fake_printk_log).find("<7>3 ports detected on Oxford PCI Express device\n"),
		  std::string::npos);
	EXPECT_EQ(iobases().size(), 3u);
	pciserial_remove_ports(card);
	drop(ox);

	// Reset and interrupt register of the eight-port cards.
	memset(regs->mem, 0, 0x1000);
	regs->regions = {{0, true, 0x4000, 0}};
	pci_dev *sbs = add(9, 0x124b, 0x0001, 0x020000, 0x124b, 0x0108);
	card = pciserial_init_ports(sbs, &pci_serial_boards[79]);
	ASSERT_FALSE(IS_ERR(card));
	// The buffer was cleared above, so this bit was written by the setup; removal takes it away
	// again.
	EXPECT_EQ(regs->mem[0x500], 0x04);
	pciserial_remove_ports(card);
	EXPECT_EQ(regs->mem[0x500], 0x00);
	drop(sbs);

	// i960 cards without their firmware.
	pci_dev *i960 = add(8, 0x8086, 0x1960, 0x020000, 0xe4bf, 0x1000, &fn);
	fn->set(0x44, 4, 0x00001000);
	EXPECT_EQ(PTR_ERR(pciserial_init_ports(i960, &pci_serial_boards[1])), -ENODEV);
	EXPECT_NE(std::string(fake_printk_log).find("<7>Local i960 firmware missing"), std::string::npos);
}

TEST_F(SerialPci, ClockAwareLineSettings)
{
	regs->regions = {{0, true, 0x1000, 0}};
	pci_dev *dev = add(1, 0x8086, 0x0f0a, 0x070002);
	ASSERT_EQ(iobases().size(), 1u);
	// A copy, so replacing serial_out leaves the recorded port alone. set_termios is called on the
	// copy and updates its uartclk.
	uart_port p = port_recorder::ports[0];
	EXPECT_EQ(p.iotype, UART_IO_MEM32);
	EXPECT_EQ(p.type, (unsigned int)PORT_BYT);
	EXPECT_EQ(p.regshift, 2);
	EXPECT_EQ(p.uartclk, 2764800u * 16);
	EXPECT_EQ(p.flags & 0xa8000000u, 0xa8000000u);
	ASSERT_NE(p.set_termios, nullptr);
	// Static, because a lambda that becomes a plain function pointer cannot capture locals.
	static std::vector<std::pair<int, u32>> writes;
	writes.clear();
	p.serial_out = [](uart_port *, int offset, int value) {
		writes.push_back({offset, (u32)value});
		port_recorder::calls.push_back("out");
	};
	// The clock is raised to 16 times the rate where that is needed: 3000000 * 16 = 48000000,
	// 4000000 * 16 = 64000000. 115200 keeps the 44236800 the port began with, 24 times the 1843200
	// it needs.
	const struct {
		u32 baud, clk, word;
	} cases[] = {{3000000, 48000000, 0x00640060}, {4000000, 64000000, 0x00640080}, {115200, 44236800, 0x3D093600}};
	for (auto &c : cases) {
		writes.clear();
		port_recorder::calls.clear();
		termios t = {};
		// BOTHER makes the numeric speed fields count instead of a Bxxx code.
		t.c_cflag = BOTHER;
		t.c_ospeed = t.c_ispeed = c.baud;
		p.set_termios(&p, &t, nullptr);
		EXPECT_EQ(p.uartclk, c.clk) << c.baud;
		EXPECT_EQ(writes, (std::vector<std::pair<int, u32>>{{512, c.word}, {512, c.word | 0x80000001u}})) << c.baud;
		// Both register writes come before the generic set_termios, which works out the baud
		// divisor from the new uartclk.
		EXPECT_EQ(port_recorder::calls, (std::vector<std::string>{"out", "out", "set_termios"}));
	}
	(void)dev;
}

} // namespace
