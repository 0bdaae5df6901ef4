// MDIO buses from the tree over a model bus: PHY addresses from "reg"
// (too large and missing ones refused), a PHY that answers no ID still
// made, clause-45 children flagged and identified through device 4,
// interrupts from the tree, and PHYs found and connected by node and by
// fixed link.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "ktypes.h"
#include "dt_blob.h"
#undef __always_inline
#include <orvane/of.h>
#include <orvane/of_fdt.h>
#include <orvane/of_mdio.h>
#include <orvane/phy.h>
#include <orvane/netdevice.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/slab.h>
#include "live_tree.h"

namespace {

const char *const mdio_tree = R"(/dts-v1/;
/ {
	#address-cells = <1>;
	#size-cells = <1>;
	pic: pic { interrupt-controller; #interrupt-cells = <2>; };
	mdio@24520 {
		#address-cells = <1>;
		#size-cells = <0>;
		interrupt-parent = <&pic>;
		phy0: ethernet-phy@0 { reg = <0>; interrupts = <9 1>; };
		phy1: ethernet-phy@1 { reg = <1>; };
		ethernet-phy@3 { compatible = "ethernet-phy-ieee802.3-c45"; reg = <3>; };
		ethernet-phy@20 { reg = <32>; };
		ethernet-phy { };
	};
	enet0 { phy-handle = <&phy0>; };
	enet1 { fixed-link = <1 1 1000 0 0>; };
};)";

using tree = live_tree;

// Address 0 answers ID 0x01410cc2, address 3 (clause 45, through device
// 4) 0x0141_0dd0; the others read all ones.
int model_read(struct mii_bus *, int addr, int reg)
{
	bool c45 = reg & MII_ADDR_C45;
	if (c45 && ((reg >> 16) & 0x1f) != 4)
		return 0xffff;
	reg &= 0xffff;
	u32 id = addr == 0 && !c45 ? 0x01410cc2 : addr == 3 && c45 ? 0x01410dd0 : 0xffffffff;
	return reg == MII_PHYSID1 ? (int)(id >> 16) : reg == MII_PHYSID2 ? (int)(id & 0xffff) : 0xffff;
}
int model_write(struct mii_bus *, int, int, u16) { return 0; }

int links;
void on_link(struct net_device *) { links++; }

} // namespace

TEST(of_mdio, children_become_phys_by_address)
{
	static bool ready = phy_init() == 0;
	ASSERT_TRUE(ready);
	tree t(mdio_tree);
	printk_capture log;
	struct mii_bus *bus = mdiobus_alloc();
	ASSERT_NE(bus, nullptr);
	int irqs[PHY_MAX_ADDR];
	bus->name = "model";
	strcpy(bus->id, "0");
	bus->read = model_read;
	bus->write = model_write;
	bus->irq = irqs;
	ASSERT_EQ(of_mdiobus_register(bus, t.at("/mdio@24520")), 0);
	EXPECT_EQ(bus->phy_mask, ~0u) << "no scan of its own";
	EXPECT_TRUE(log.has("/mdio@24520/ethernet-phy@20 PHY address 32 is too large\n")) << log.text;
	EXPECT_TRUE(log.has("/mdio@24520/ethernet-phy has invalid PHY address\n")) << log.text;

	ASSERT_NE(bus->phy_map[0], nullptr);
	EXPECT_EQ(bus->phy_map[0]->phy_id, 0x01410cc2u);
	EXPECT_EQ(bus->phy_map[0]->irq, 109) << "from the tree";
	ASSERT_NE(bus->phy_map[1], nullptr) << "no ID still gets a device";
	EXPECT_EQ(bus->phy_map[1]->phy_id, 0u);
	EXPECT_EQ(bus->phy_map[1]->irq, PHY_POLL);
	EXPECT_STREQ(dev_name(&bus->phy_map[1]->dev), "0:01");
	ASSERT_NE(bus->phy_map[3], nullptr);
	EXPECT_EQ(bus->phy_map[3]->addr, 3u);
	EXPECT_EQ(bus->phy_map[3]->is_c45, 1);
	EXPECT_EQ(bus->phy_map[3]->phy_id, 0x01410dd0u);
	EXPECT_EQ(bus->phy_map[2], nullptr);

	EXPECT_EQ(of_mdio_find_bus(t.at("/mdio@24520")), bus);
	EXPECT_EQ(of_mdio_find_bus(nullptr), nullptr);
	EXPECT_EQ(of_phy_find_device(t.at("/mdio@24520/ethernet-phy@1")), bus->phy_map[1]);
	EXPECT_EQ(of_phy_find_device(t.at("/enet0")), nullptr);

	net_device eth0{}, eth1{}, eth2{};
	struct device parent1{};
	parent1.archdata.of_node = t.at("/enet1");
	eth1.dev.parent = &parent1;
	of_node *phy0_np = of_parse_phandle(t.at("/enet0"), "phy-handle", 0);
	struct phy_device *p0 = of_phy_connect(&eth0, phy0_np, on_link, 0, PHY_INTERFACE_MODE_RGMII);
	of_node_put(phy0_np);
	ASSERT_EQ(p0, bus->phy_map[0]);
	EXPECT_EQ(p0->attached_dev, &eth0);
	EXPECT_EQ(p0->interface, PHY_INTERFACE_MODE_RGMII);
	EXPECT_EQ(of_phy_attach(&eth2, t.at("/mdio@24520/ethernet-phy@0"), 0, PHY_INTERFACE_MODE_GMII), nullptr)
		<< "already attached";

	struct phy_device *fixed = of_phy_connect_fixed_link(&eth1, on_link, PHY_INTERFACE_MODE_GMII);
	EXPECT_EQ(fixed, bus->phy_map[1]) << "bus id 0:01";
	EXPECT_EQ(of_phy_connect_fixed_link(&eth2, on_link, PHY_INTERFACE_MODE_GMII), nullptr) << "no parent node";

	phy_disconnect(p0);
	phy_disconnect(fixed);
	EXPECT_EQ(eth0.phydev, nullptr);
	mdiobus_unregister(bus);
	mdiobus_free(bus);
}
