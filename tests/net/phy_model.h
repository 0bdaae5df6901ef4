// A register model of an MDIO bus for the PHY-layer tests: 32 addresses of
// 32 registers each (an address nobody answers reads all ones), clause-45
// registers by device, per-address read and write failures, and a log of
// the writes. It registers the PHY layer once.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>
#include "ktypes.h"
#include "dt_blob.h"
#include "fake_workqueue.h"
#include <orvane/phy.h>
#include <orvane/netdevice.h>
#include <orvane/errno.h>
#include <orvane/err.h>

struct mdio_model {
	u16 regs[PHY_MAX_ADDR][32];
	std::map<std::tuple<int, int, int>, u16> c45; // (address, device, register)
	u32 read_fails = 0;    // addresses whose reads answer -EIO
	u32 read_timeouts = 0; // ... -ETIMEDOUT
	u32 write_fails = 0;
	std::vector<std::tuple<int, int, u16>> writes;
	std::vector<int> read_addrs;
	struct mii_bus *bus = nullptr;

	mdio_model()
	{
		std::memset(regs, 0xff, sizeof(regs));
	}

	static int read(struct mii_bus *bus, int addr, int reg)
	{
		auto *m = (mdio_model *)bus->priv;
		m->read_addrs.push_back(addr);
		if (addr < 0 || addr >= PHY_MAX_ADDR)
			return -EINVAL;
		if (m->read_fails & (1u << addr))
			return -EIO;
		if (m->read_timeouts & (1u << addr))
			return -ETIMEDOUT;
		if (reg & MII_ADDR_C45) {
			auto it = m->c45.find({addr, (reg >> 16) & 0x1f, reg & 0xffff});
			return it == m->c45.end() ? 0xffff : it->second;
		}
		return m->regs[addr][reg & 31];
	}

	static int write(struct mii_bus *bus, int addr, int reg, u16 val)
	{
		auto *m = (mdio_model *)bus->priv;
		if (addr < 0 || addr >= PHY_MAX_ADDR || (m->write_fails & (1u << addr)))
			return -EIO;
		m->writes.push_back({addr, reg, val});
		m->regs[addr][reg & 31] = val;
		return 0;
	}

	// A PHY with that identifier at addr: all of its registers 0 but the
	// identifier and the status's abilities.
	void put_phy(int addr, u32 id, u16 bmsr = BMSR_ANEGCAPABLE | BMSR_ESTATEN | BMSR_10HALF | BMSR_10FULL |
						 BMSR_100HALF | BMSR_100FULL)
	{
		std::memset(regs[addr], 0, sizeof(regs[addr]));
		regs[addr][MII_PHYSID1] = (u16)(id >> 16);
		regs[addr][MII_PHYSID2] = (u16)id;
		regs[addr][MII_BMSR] = bmsr;
		regs[addr][MII_ESTATUS] = ESTATUS_1000_TFULL | ESTATUS_1000_THALF;
	}

	// A bus named name with bus id id; scans nothing unless mask says so.
	struct mii_bus *make_bus(const char *name, const char *id, u32 mask = ~0u)
	{
		bus = mdiobus_alloc();
		EXPECT_NE(bus, nullptr);
		bus->name = name;
		std::strncpy(bus->id, id, MII_BUS_ID_SIZE - 1);
		bus->priv = this;
		bus->read = read;
		bus->write = write;
		bus->phy_mask = mask;
		return bus;
	}

	void drop_bus()
	{
		if (!bus)
			return;
		if (bus->state == MDIOBUS_REGISTERED)
			mdiobus_unregister(bus);
		mdiobus_free(bus);
		bus = nullptr;
	}

	~mdio_model() { drop_bus(); }
};

inline void phy_layer_once()
{
	static bool ready = phy_init() == 0;
	ASSERT_TRUE(ready);
}

// One run of the state machine, as its work item would.
inline void phy_run(struct phy_device *phy) { phy_state_machine(&phy->state_queue.work); }
