// Indirect configuration access over a model of the address/data register
// pair, and the board's filter.
#include <gtest/gtest.h>
#include <cstring>
#include "kheaders_prep.h"
#include <orvane/pci.h>
#include <asm/pci-bridge.h>
#include <asm/fsl_pci.h>
#include <asm/machdep.h>
#include "host_fixture.h"

namespace {

// The register pair: the address word as stored (bytes in bus order) and
// the four data byte lanes.
struct cfg_regs {
	uint8_t addr[4];
	uint8_t data[4];
	uint32_t addr_be() const { return (uint32_t)addr[0] << 24 | addr[1] << 16 | addr[2] << 8 | addr[3]; }
	uint32_t addr_le() const { return (uint32_t)addr[3] << 24 | addr[2] << 16 | addr[1] << 8 | addr[0]; }
};

struct IndirectTest : HostFixture {
	cfg_regs regs{};
	pcibios_controller hose{};
	pci_bus bus{};
	void SetUp() override
	{
		HostFixture::SetUp();
		hose.cfg_addr = (volatile u32 *)regs.addr;
		hose.cfg_data = regs.data;
		hose.ops = &indirect_pci_ops;
		bus.arch_data = &hose;
		bus.ops = &indirect_pci_ops;
	}
};

TEST_F(IndirectTest, AddressWordForEachFlag)
{
	struct {
		u32 flags;
		int first, self, busnr;
		unsigned devfn;
		int offset;
		u32 word;
	} cases[] = {
		// PCI Express: extended register bits, no type bit without 0x01.
		{0x16, 0, 0, 2, 0x08, 0x104, 0x81020804},
		// The same without the enable bit and without bus substitution.
		{0x56, 0, 0, 2, 0x08, 0x104, 0x01020804},
		// The first bus is addressed by the self number.
		{0x10, 1, 5, 1, 0x10, 0x3d, 0x8005103c},
		// Type 1 for buses behind the first, type 0 on it.
		{0x11, 0, 0, 3, 0x00, 0x00, 0x80030001},
		{0x11, 0, 0, 0, 0x00, 0x00, 0x80000000},
	};
	for (auto &c : cases) {
		hose.indirect_type = c.flags;
		hose.first_busno = c.first;
		hose.self_busno = c.self;
		bus.number = (unsigned char)c.busnr;
		u32 v;
		ASSERT_EQ(indirect_config_read(&bus, c.devfn, c.offset, 1, &v), 0);
		EXPECT_EQ(regs.addr_be(), c.word) << std::hex << c.flags << " " << c.offset;
	}
	// Without flag 0x10 the word is stored byte-reversed.
	hose.indirect_type = 0;
	bus.number = 2;
	u32 v;
	indirect_config_read(&bus, 0x08, 0x04, 4, &v);
	EXPECT_EQ(regs.addr_le(), 0x80020804u);
}

TEST_F(IndirectTest, ByteLanesAreLittleEndian)
{
	hose.indirect_type = PPC_INDIRECT_TYPE_BIG_ENDIAN;
	memcpy(regs.data, "\x11\x22\x33\x44", 4);
	struct {
		int offset, len;
		u32 value;
	} reads[] = {{0x00, 4, 0x44332211}, {0x02, 2, 0x4433}, {0x03, 1, 0x44}, {0x01, 1, 0x22}};
	for (auto &r : reads) {
		u32 v = 0;
		ASSERT_EQ(indirect_config_read(&bus, 0x08, r.offset, r.len, &v), 0);
		EXPECT_EQ(v, r.value) << r.offset << "/" << r.len;
	}
	memset(regs.data, 0, 4);
	indirect_config_write(&bus, 0x08, 0x02, 2, 0xBEEF);
	EXPECT_EQ(regs.data[2], 0xEF);
	EXPECT_EQ(regs.data[3], 0xBE);
}

TEST_F(IndirectTest, WriteRules)
{
	struct {
		u32 flags;
		int busnr, offset;
		u32 stored;
	} cases[] = {
		{0x14, 0, 0x18, 0xAABBCC00}, // primary byte kept 0 on the first bus
		{0x14, 1, 0x18, 0xAABBCCDD}, // not behind it
		{0x10, 0, 0x18, 0xAABBCCDD},
		{0x30, 0, 0x0C, 0},          // cache line writes write 0
		{0x10, 0, 0x0C, 0xAABBCCDD},
	};
	for (auto &c : cases) {
		hose.indirect_type = c.flags;
		bus.number = (unsigned char)c.busnr;
		memset(regs.data, 0, 4);
		ASSERT_EQ(indirect_config_write(&bus, 0x08, c.offset, 4, 0xAABBCCDD), 0);
		u32 got = (u32)regs.data[3] << 24 | regs.data[2] << 16 | regs.data[1] << 8 | regs.data[0];
		EXPECT_EQ(got, c.stored) << std::hex << c.flags << " " << c.offset;
	}
}

TEST_F(IndirectTest, NoLinkAnswersOnlyTheRootFunction)
{
	hose.indirect_type = PPC_INDIRECT_TYPE_BIG_ENDIAN | PPC_INDIRECT_TYPE_NO_PCIE_LINK;
	u32 v;
	bus.number = 0;
	EXPECT_EQ(indirect_config_read(&bus, 0x00, 0, 4, &v), 0);
	EXPECT_EQ(indirect_config_read(&bus, 0x08, 0, 4, &v), PCIBIOS_DEVICE_NOT_FOUND);
	EXPECT_EQ(indirect_config_write(&bus, 0x01, 0, 4, 0), PCIBIOS_DEVICE_NOT_FOUND);
	bus.number = 1;
	EXPECT_EQ(indirect_config_read(&bus, 0x00, 0, 4, &v), PCIBIOS_DEVICE_NOT_FOUND);
}

TEST_F(IndirectTest, BoardFilterHidesTheHostBridge)
{
	ppc_md.pci_config_exclude = board_pci_hide_host_bridge;
	hose.indirect_type = PPC_INDIRECT_TYPE_BIG_ENDIAN;
	memset(regs.addr, 0, 4);
	u32 v;
	bus.number = 0;
	for (unsigned devfn = 0; devfn < 8; devfn++)
		EXPECT_EQ(indirect_config_read(&bus, devfn, 0, 4, &v), PCIBIOS_DEVICE_NOT_FOUND) << devfn;
	EXPECT_EQ(regs.addr_be(), 0u) << "a refused access writes no address";
	EXPECT_EQ(indirect_config_read(&bus, 0x08, 0, 4, &v), 0);
	bus.number = 1;
	EXPECT_EQ(indirect_config_read(&bus, 0x00, 0, 4, &v), 0);
	// A bridge reached by its own register link is never filtered.
	hose.indirect_type |= PPC_INDIRECT_TYPE_FSL_CFG_REG_LINK;
	bus.number = 0;
	EXPECT_EQ(indirect_config_read(&bus, 0x03, 0, 4, &v), 0);
	// The host's own BAR0 is read past the filter.
	hose.indirect_type = PPC_INDIRECT_TYPE_BIG_ENDIAN;
	memcpy(regs.data, "\x00\x00\x00\xE0", 4);
	EXPECT_EQ(fsl_pci_ccsr_bus_base(&hose), 0xE0000000ull);
}

TEST_F(IndirectTest, HighOffsetsNeedExtendedRegisters)
{
	// Without the extended-register flag the bridge would take only the
	// low bits: 0x104 would reach the command register.
	bus.number = 1;
	memcpy(regs.data, "\x11\x22\x33\x44", 4);
	struct {
		u32 flags;
		int offset, rc;
	} cases[] = {
		{PPC_INDIRECT_TYPE_BIG_ENDIAN, 0x104, PCIBIOS_BAD_REGISTER_NUMBER},
		{PPC_INDIRECT_TYPE_BIG_ENDIAN, 0x100, PCIBIOS_BAD_REGISTER_NUMBER},
		{PPC_INDIRECT_TYPE_BIG_ENDIAN, 0xfc, 0},
		{PPC_INDIRECT_TYPE_BIG_ENDIAN | PPC_INDIRECT_TYPE_EXT_REG, 0x104, 0},
	};
	for (auto &c : cases) {
		hose.indirect_type = c.flags;
		memset(regs.addr, 0, 4);
		u32 v = 0;
		EXPECT_EQ(indirect_config_read(&bus, 0x08, c.offset, 4, &v), c.rc) << std::hex << c.flags << " " << c.offset;
		EXPECT_EQ(indirect_config_read_unfiltered(&hose, 1, 0x08, c.offset, 4, &v), c.rc);
		memcpy(regs.data, "\x11\x22\x33\x44", 4);
		EXPECT_EQ(indirect_config_write(&bus, 0x08, c.offset, 4, 0), c.rc);
		if (c.rc) {
			EXPECT_EQ(regs.addr_be(), 0u) << "no cycle is started";
			EXPECT_EQ(regs.data[0], 0x11) << "nothing is written";
		}
	}
}

TEST_F(IndirectTest, HostRegisterBaseFromBar0)
{
	hose.indirect_type = PPC_INDIRECT_TYPE_BIG_ENDIAN;
	ppc_md.pci_config_exclude = board_pci_hide_host_bridge;
	struct {
		const char *bar;
		u64 base;
	} cases[] = {
		{"\x00\x00\x00\xE0", 0xE0000000ull},
		{"\x08\x00\x00\xE0", 0xE0000000ull}, // flag bits are no address
		{"\x00\x00\x00\x00", 0},            // not programmed
		{"\x0C\x00\x00\x00", 0},
	};
	for (auto &c : cases) {
		memcpy(regs.data, c.bar, 4);
		EXPECT_EQ(fsl_pci_ccsr_bus_base(&hose), c.base) << std::hex << c.base;
	}
	hose.cfg_addr = nullptr; // the controller does not answer
	memcpy(regs.data, "\x00\x00\x00\xE0", 4);
	EXPECT_EQ(fsl_pci_ccsr_bus_base(&hose), 0u);
}

} // namespace
