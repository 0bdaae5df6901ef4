// MDIO buses and PHY objects over the register model: the scan with its
// mask, absent identifiers and read errors, the board's fixed PHY,
// driver matching and probe, the generic drivers bound at attach, and the
// fix-ups.
#include "phy_model.h"
#include <asm/board_cpld.h>
#include <string>

namespace {

constexpr u32 TEST_ID = 0x01410cc2; // matched by the test driver below
constexpr u32 OTHER_ID = 0x00221610; // no driver of its own

int test_inits;
// The counter goes up before the read, so a run that fails counts as well. Returning the negative
// result of the read lets a test make attach fail by switching on read errors in the model; a
// successful read is reduced to 0.
int test_config_init(struct phy_device *phydev)
{
	test_inits++;
	int r = phy_read(phydev, MII_BMSR);
	return r < 0 ? r : 0;
}

// The mask drops the low four bits of the identifier: 0x01410cc2 & 0xfffffff0 is 0x01410cc0, so
// TEST_ID matches, while 0x00221610 does not. With flags at 0 the driver claims no interrupt
// support, which the probe test relies on.
struct phy_driver test_driver = {
	.phy_id = 0x01410cc0,
	.name = "test gigabit PHY",
	.phy_id_mask = 0xfffffff0,
	.features = PHY_GBIT_FEATURES,
	.flags = 0,
	.config_init = test_config_init,
	.config_aneg = genphy_config_aneg,
	.read_status = genphy_read_status,
	.driver = {},
};

void test_driver_once()
{
	phy_layer_once();
	// The static initialiser registers the driver on the first call and later calls check the
	// remembered result, so tests can call this in any order without registering twice.
	static bool ready = phy_driver_register(&test_driver) == 0;
	ASSERT_TRUE(ready);
}

} // namespace

TEST(mdio_bus, alloc_zeroes_and_places_the_private_area)
{
	// Forty bytes are requested, so index 39 below is the last byte of the private area. The area
	// must start at or after the end of the bus structure and on a 32-byte boundary.
	struct mii_bus *bus = mdiobus_alloc_size(40);
	ASSERT_NE(bus, nullptr);
	EXPECT_EQ(bus->state, MDIOBUS_ALLOCATED);
	ASSERT_NE(bus->priv, nullptr);
	EXPECT_EQ((uintptr_t)bus->priv % 32, 0u);
	EXPECT_GE((char *)bus->priv, (char *)(bus + 1));
	EXPECT_EQ(((char *)bus->priv)[39], 0);
	EXPECT_EQ(bus->phy_mask, 0u);
	mdiobus_free(bus);
	bus = mdiobus_alloc();
	EXPECT_EQ(bus->priv, nullptr);
	mdiobus_free(bus);
}

TEST(mdio_bus, register_refuses_incomplete_buses_and_twice)
{
	phy_layer_once();
	mdio_model m;
	struct mii_bus *bus = m.make_bus("model", "rq");
	// One member is cleared at a time and then put back, so each refusal has a single cause. The
	// refused attempts must leave the bus fit for the successful registration that follows.
	bus->read = nullptr;
	EXPECT_EQ(mdiobus_register(bus), -EINVAL);
	bus->read = mdio_model::read;
	bus->name = nullptr;
	EXPECT_EQ(mdiobus_register(bus), -EINVAL);
	bus->name = "model";
	printk_capture log;
	ASSERT_EQ(mdiobus_register(bus), 0);
	EXPECT_TRUE(log.has("model: probed\n")) << log.text;
	EXPECT_EQ(bus->state, MDIOBUS_REGISTERED);
	EXPECT_EQ(mdiobus_register(bus), -EINVAL);
	EXPECT_STREQ(dev_name(&bus->dev), "rq");
}

TEST(mdio_bus, scan_skips_masked_addresses)
{
	phy_layer_once();
	mdio_model m;
	m.put_phy(0, OTHER_ID);
	m.put_phy(5, OTHER_ID);
	// A set bit in the mask skips that address. 0xfffffffe has just bit 0 clear, so the PHY at
	// address 5 stays unseen although the model has one there.
	struct mii_bus *bus = m.make_bus("model", "mk", 0xfffffffe);
	ASSERT_EQ(mdiobus_register(bus), 0);
	ASSERT_NE(bus->phy_map[0], nullptr);
	EXPECT_EQ(bus->phy_map[5], nullptr);
	for (int a : m.read_addrs)
		EXPECT_EQ(a, 0) << "only address 0 is read";
	struct phy_device *phy = bus->phy_map[0];
	EXPECT_STREQ(dev_name(&phy->dev), "mk:00");
	EXPECT_EQ(phy->phy_id, OTHER_ID);
	EXPECT_EQ(phy->speed, 0);
	EXPECT_EQ(phy->duplex, DUPLEX_UNKNOWN);
	EXPECT_EQ(phy->link, 1);
	EXPECT_EQ(phy->autoneg, AUTONEG_ENABLE);
	EXPECT_EQ(phy->interface, PHY_INTERFACE_MODE_GMII);
	EXPECT_EQ(phy->state, PHY_DOWN) << "no driver of its own";
	EXPECT_EQ(phy->irq, PHY_POLL) << "the bus has no interrupt table";
	EXPECT_EQ(phy_device_register(phy), -EINVAL) << "its address is taken";

	mdiobus_unregister(bus);
	EXPECT_EQ(bus->phy_map[0], nullptr);
	// Looking the name up on the bus type shows that the device has left the driver model too, and
	// not just the map of the bus.
	EXPECT_EQ(bus_find_device_by_name(&mdio_bus_type, nullptr, "mk:00"), nullptr);
}

TEST(mdio_bus, absent_identifiers_make_no_phy)
{
	phy_layer_once();
	// An identifier counts as absent when its low 29 bits are all ones, whatever the top three
	// are: 0xbfffffff & 0x1fffffff is 0x1fffffff. 0x1ffffffe lacks bit 0 and therefore makes a
	// PHY, and so does zero.
	const struct {
		u32 id;
		bool present;
	} cases[] = {
		{0x1fffffff, false}, {0xffffffff, false}, {0xbfffffff, false},
		{0x1ffffffe, true},  {0x00000000, true},  {TEST_ID, true},
	};
	for (auto &c : cases) {
		mdio_model m;
		m.put_phy(3, c.id);
		struct mii_bus *bus = m.make_bus("model", "ab", ~(1u << 3));
		ASSERT_EQ(mdiobus_register(bus), 0);
		EXPECT_EQ(bus->phy_map[3] != nullptr, c.present) << std::hex << c.id;
		if (c.present)
			EXPECT_EQ(bus->phy_map[3]->phy_id, c.id);
	}
}

TEST(mdio_bus, a_read_error_aborts_the_registration)
{
	phy_layer_once();
	for (bool timeout : {false, true}) {
		mdio_model m;
		// Address 1 is scanned before address 4 fails, so there is already a PHY to take back when
		// the registration gives up. Both kinds of failure must come out as -EIO.
		m.put_phy(1, OTHER_ID);
		if (timeout)
			m.read_timeouts = 1u << 4;
		else
			m.read_fails = 1u << 4;
		struct mii_bus *bus = m.make_bus("model", "er", 0);
		EXPECT_EQ(mdiobus_register(bus), -EIO);
		EXPECT_EQ(bus->phy_map[1], nullptr) << "the PHYs found before go again";
		EXPECT_EQ(bus_find_device_by_name(&mdio_bus_type, nullptr, "er:01"), nullptr);
		EXPECT_NE(bus->state, MDIOBUS_REGISTERED);
		u32 id = 0;
		// The failure belongs to the address and not to the bus: address 4 still fails when asked
		// directly, while address 1 gives its identifier even after the aborted registration.
		EXPECT_EQ(get_phy_id(bus, 4, &id), -EIO);
		EXPECT_EQ(get_phy_id(bus, 1, &id), 0);
		EXPECT_EQ(id, OTHER_ID);
	}
}

TEST(mdio_bus, clause_45_identifier_comes_from_device_4)
{
	phy_layer_once();
	mdio_model m;
	// The keys are PHY address, device and register. The first identifier register supplies the
	// upper half, so 0x0043 and 0xa400 combine to 0x0043a400.
	m.c45[{6, 4, MII_PHYSID1}] = 0x0043;
	m.c45[{6, 4, MII_PHYSID2}] = 0xa400;
	struct mii_bus *bus = m.make_bus("model", "c4");
	ASSERT_EQ(mdiobus_register(bus), 0);
	struct phy_device *phy = get_phy_device(bus, 6 | MII_ADDR_C45);
	ASSERT_FALSE(IS_ERR_OR_NULL(phy));
	EXPECT_EQ(phy->phy_id, 0x0043a400u);
	EXPECT_EQ(phy->addr, 6u);
	EXPECT_EQ(phy->is_c45, 1);
	// This PHY was created but not registered, so it is still the test's own and is freed
	// directly.
	phy_device_free(phy);
}

TEST(mdio_bus, the_route_processor_phy_has_a_fixed_identity)
{
	phy_layer_once();
	u32 saved = drev_bdtype;
	// Reads at address 1 fail for both board types. Registration can thus succeed on the route
	// processor only if the identity comes from somewhere other than the bus; the other board type
	// shows the ordinary path failing.
	for (u32 type : {(u32)BOARD_TYPE_RP, (u32)BOARD_TYPE_FP}) {
		drev_bdtype = type;
		mdio_model m;
		m.read_fails = 1u << 1; // nothing answers there
		struct mii_bus *bus = m.make_bus("Freescale PowerQUICC MII Bus", "fx", ~(1u << 1));
		int rc = mdiobus_register(bus);
		if (type == BOARD_TYPE_RP) {
			ASSERT_EQ(rc, 0);
			ASSERT_NE(bus->phy_map[1], nullptr);
			EXPECT_EQ(bus->phy_map[1]->phy_id, 0x01410cc1u);
			EXPECT_EQ(bus->phy_map[1]->forced_link, 1);
			EXPECT_TRUE(m.read_addrs.empty()) << "the bus is not read";
		} else {
			EXPECT_EQ(rc, -EIO);
		}
	}
	drev_bdtype = saved;

	// Other names and addresses are read as usual.
	mdio_model m;
	struct mii_bus *bus = m.make_bus("other bus", "fy", ~(1u << 1));
	ASSERT_EQ(mdiobus_register(bus), 0);
	EXPECT_EQ(bus->phy_map[1], nullptr);
}

TEST(phy_driver, matching_and_probe_take_10_100_from_the_lowest_addresses)
{
	test_driver_once();
	mdio_model m;
	int irqs[PHY_MAX_ADDR];
	for (int &i : irqs)
		i = 44;
	m.put_phy(1, TEST_ID);
	m.put_phy(3, TEST_ID);
	m.put_phy(4, OTHER_ID);
	struct mii_bus *bus = m.make_bus("model", "dm", 0);
	bus->irq = irqs;
	printk_capture log;
	ASSERT_EQ(mdiobus_register(bus), 0);

	struct phy_device *low = bus->phy_map[1], *high = bus->phy_map[3], *other = bus->phy_map[4];
	ASSERT_TRUE(low && high && other);
	EXPECT_EQ(low->drv, &test_driver);
	EXPECT_EQ(low->state, PHY_READY);
	// Probe clears the low four feature bits at address 1: 0x2ff & ~0xf is 0x2f0. Address 3 has
	// the same driver and keeps 0x2ff, so the difference comes from the address alone.
	EXPECT_EQ(low->supported, PHY_GBIT_FEATURES & ~0xfu);
	EXPECT_EQ(low->advertising, PHY_GBIT_FEATURES & ~0xfu);
	EXPECT_EQ(high->supported, (u32)PHY_GBIT_FEATURES);
	// The bus table gave both PHYs interrupt 44. Binding a driver without interrupt support
	// replaces it with polling, whereas the PHY without a driver keeps the table's value.
	EXPECT_EQ(high->irq, PHY_POLL) << "the driver has no interrupts";
	EXPECT_EQ(other->drv, nullptr);
	EXPECT_EQ(other->irq, 44) << "from the bus table";
	EXPECT_TRUE(log.has("VESK: phy 1 feat 000002ff supported 000002f0 advert 000002f0\n")) << log.text;
	EXPECT_TRUE(log.has("VESK: phy 3 feat 000002ff supported 000002ff advert 000002ff\n")) << log.text;

	// Suspend and resume through the bus go to the driver, or do nothing.
	EXPECT_EQ(mdio_bus_type.suspend(&low->dev, 0), 0);
	EXPECT_EQ(mdio_bus_type.suspend(&other->dev, 0), 0);
}

TEST(phy_driver, a_generic_driver_is_bound_at_attach_and_let_go_at_detach)
{
	test_driver_once();
	mdio_model m;
	// BMSR_ESTATEN announces the extended status register, so the gigabit mode set there is picked
	// up in addition to the modes in the basic status.
	m.put_phy(2, OTHER_ID, BMSR_ANEGCAPABLE | BMSR_100FULL | BMSR_10HALF | BMSR_ESTATEN);
	m.regs[2][MII_ESTATUS] = ESTATUS_1000_TFULL;
	struct mii_bus *bus = m.make_bus("model", "gn", ~(1u << 2));
	ASSERT_EQ(mdiobus_register(bus), 0);
	struct phy_device *phy = bus->phy_map[2];
	ASSERT_NE(phy, nullptr);
	EXPECT_EQ(phy->dev.driver, nullptr);

	net_device eth{}, eth2{};
	printk_capture log;
	ASSERT_EQ(phy_attach_direct(&eth, phy, 0x5a, PHY_INTERFACE_MODE_RGMII_ID), 0);
	// The generic driver brings no features of its own, so probe logs zeros. The modes expected
	// below are read from the PHY's registers later, in config_init.
	EXPECT_TRUE(log.has("VESK: phy 2 feat 00000000 supported 00000000 advert 00000000\n")) << log.text;
	ASSERT_NE(phy->drv, nullptr);
	EXPECT_STREQ(phy->drv->name, "Generic PHY");
	EXPECT_EQ(phy->dev.driver, &phy->drv->driver);
	EXPECT_EQ(phy->supported, 0xf80u | SUPPORTED_Autoneg | SUPPORTED_100baseT_Full | SUPPORTED_10baseT_Half |
					  SUPPORTED_1000baseT_Full)
		<< "config_init gives back what probe took";
	EXPECT_EQ(phy->advertising, phy->supported);
	EXPECT_EQ(phy->attached_dev, &eth);
	EXPECT_EQ(eth.phydev, phy);
	EXPECT_EQ(phy->dev_flags, 0x5au);
	EXPECT_EQ(phy->interface, PHY_INTERFACE_MODE_RGMII_ID);

	// The generic suspend and resume power the PHY down and up.
	m.regs[2][MII_BMCR] = BMCR_ANENABLE;
	EXPECT_EQ(mdio_bus_type.suspend(&phy->dev, 0), 0);
	// Autonegotiation stays enabled across the power-down, so suspend must change the one bit and
	// keep the rest of the control register.
	EXPECT_EQ(m.regs[2][MII_BMCR], BMCR_ANENABLE | BMCR_PDOWN);
	EXPECT_EQ(mdio_bus_type.resume(&phy->dev), 0);
	EXPECT_EQ(m.regs[2][MII_BMCR], BMCR_ANENABLE);

	EXPECT_EQ(phy_attach_direct(&eth2, phy, 0, PHY_INTERFACE_MODE_GMII), -EBUSY);
	EXPECT_TRUE(log.has("PHY already attached\n")) << log.text;
	EXPECT_EQ(phy->attached_dev, &eth);

	phy_detach(phy);
	EXPECT_EQ(phy->attached_dev, nullptr);
	EXPECT_EQ(eth.phydev, nullptr);
	EXPECT_EQ(phy->dev.driver, nullptr) << "the generic driver lets go";
	EXPECT_EQ(phy->state, PHY_DOWN);

	// By name; an unknown one is -ENODEV.
	struct phy_device *again = phy_attach(&eth2, "gn:02", 0, PHY_INTERFACE_MODE_GMII);
	EXPECT_EQ(again, phy);
	phy_detach(phy);
	EXPECT_EQ(PTR_ERR(phy_attach(&eth2, "gn:09", 0, PHY_INTERFACE_MODE_GMII)), -ENODEV);
	EXPECT_TRUE(log.has("PHY gn:09 not found\n")) << log.text;
	EXPECT_EQ(PTR_ERR(phy_connect(&eth2, "gn:09", nullptr, 0, PHY_INTERFACE_MODE_GMII)), -ENODEV);
}

TEST(phy_driver, a_failed_config_init_leaves_the_phy_unattached)
{
	test_driver_once();
	mdio_model m;
	m.put_phy(7, TEST_ID);
	struct mii_bus *bus = m.make_bus("model", "ci", ~(1u << 7));
	ASSERT_EQ(mdiobus_register(bus), 0);
	struct phy_device *phy = bus->phy_map[7];
	ASSERT_NE(phy, nullptr);
	net_device eth{};
	// Read errors start after the registration, so the scan succeeds and the first read to fail is
	// the one in config_init.
	m.read_fails = 1u << 7;
	EXPECT_EQ(phy_attach_direct(&eth, phy, 0, PHY_INTERFACE_MODE_GMII), -EIO);
	EXPECT_EQ(phy->attached_dev, nullptr);
	EXPECT_EQ(eth.phydev, nullptr);
	m.read_fails = 0;
	// The failed attach has already raised the counter, so the test compares with a fresh value
	// instead of a fixed number.
	int before = test_inits;
	EXPECT_EQ(phy_attach_direct(&eth, phy, 0, PHY_INTERFACE_MODE_GMII), 0);
	EXPECT_EQ(test_inits, before + 1);
	EXPECT_EQ(phy->drv, &test_driver) << "its own driver stays";
	phy_detach(phy);
	EXPECT_EQ(phy->drv, &test_driver);
}

TEST(phy_driver, the_10g_driver_takes_clause_45_phys)
{
	test_driver_once();
	mdio_model m;
	m.c45[{9, 4, MII_PHYSID1}] = 0x0000;
	m.c45[{9, 4, MII_PHYSID2}] = 0x1234;
	m.c45[{9, 1, 8}] = 0x4000; // not a device there
	m.c45[{9, 3, 8}] = 0x8000;
	// The value is a bit map by device number: 0x000a has bits 1 and 3 set. It is placed under
	// device 3 because device 1 does not report itself present, so the search has to move on to
	// find the list.
	m.c45[{9, 3, 5}] = 0x000a; // devices 1 and 3
	m.c45[{9, 3, 6}] = 0x0000;
	// Bit 2 of the status register is the link bit. Both devices in the package have it set at
	// first; clearing it in device 3 alone later brings the whole link down.
	m.c45[{9, 1, 1}] = 0x0004;
	m.c45[{9, 3, 1}] = 0x0004;
	struct mii_bus *bus = m.make_bus("model", "xg");
	ASSERT_EQ(mdiobus_register(bus), 0);
	struct phy_device *phy = get_phy_device(bus, 9 | MII_ADDR_C45);
	ASSERT_FALSE(IS_ERR_OR_NULL(phy));
	// Attach binds a driver to the device, so a PHY made by hand has to be registered first.
	ASSERT_EQ(phy_device_register(phy), 0);
	net_device eth{};
	ASSERT_EQ(phy_attach_direct(&eth, phy, 0, PHY_INTERFACE_MODE_GMII), 0);
	EXPECT_STREQ(phy->drv->name, "Generic 10G PHY");
	EXPECT_EQ(phy->supported, (u32)SUPPORTED_10000baseT_Full);
	EXPECT_EQ(phy->c45_devs, 0x0au);
	EXPECT_EQ(phy->drv->read_status(phy), 0);
	EXPECT_EQ(phy->link, 1);
	EXPECT_EQ(phy->speed, SPEED_10000);
	EXPECT_EQ(phy->duplex, DUPLEX_FULL);
	m.c45[{9, 3, 1}] = 0;
	EXPECT_EQ(phy->drv->read_status(phy), 0);
	EXPECT_EQ(phy->link, 0) << "one device without link takes it down";
	phy_detach(phy);

	// Without a device in the package the set-up fails.
	m.c45[{9, 3, 8}] = 0;
	EXPECT_EQ(phy_attach_direct(&eth, phy, 0, PHY_INTERFACE_MODE_XGMII), -ENODEV);
	phy_detach(phy);
}

namespace {
std::string fixup_trace;
int fixup_a(struct phy_device *) { fixup_trace += "a"; return 0; }
// A positive return is not a failure: the scan of fu:03 still returns 0 after this has run.
int fixup_b(struct phy_device *) { fixup_trace += "b"; return 1; }
int fixup_fail(struct phy_device *) { fixup_trace += "!"; return -EIO; }
int fixup_c(struct phy_device *) { fixup_trace += "c"; return 0; }
} // namespace

TEST(phy_fixup, run_in_order_where_bus_id_and_identifier_match)
{
	test_driver_once();
	// Identifiers of their own keep these away from the other tests' PHYs.
	ASSERT_EQ(phy_register_fixup_for_uid(0x00abcd00, 0xffffff00, fixup_a), 0);
	ASSERT_EQ(phy_register_fixup_for_id("fu:03", fixup_b), 0);
	// The bus id matches the PHY at address 4, but its identifier is 0x00abcd52 and the full mask
	// demands 0x00abcd51, so this one is passed over. Both conditions have to hold.
	ASSERT_EQ(phy_register_fixup("fu:04", 0x00abcd51, 0xffffffff, fixup_c), 0);
	// The order of these two matters: the failing one is registered first for the same PHY, so a
	// "c" in the trace would mean that the scan went on after an error.
	ASSERT_EQ(phy_register_fixup("fu:05", PHY_ANY_UID, 0, fixup_fail), 0);
	ASSERT_EQ(phy_register_fixup("fu:05", PHY_ANY_UID, 0, fixup_c), 0);

	mdio_model m;
	m.put_phy(3, 0x00abcd51);
	m.put_phy(4, 0x00abcd52);
	m.put_phy(5, 0x00abce00);
	// 0x38 has bits 3, 4 and 5 set, so its complement leaves just those addresses to be scanned.
	struct mii_bus *bus = m.make_bus("model", "fu", ~0x38u);
	fixup_trace.clear();
	ASSERT_EQ(mdiobus_register(bus), 0);
	// Address 3 matches by identifier and by bus id and gives "ab", address 4 matches by
	// identifier and gives "a", and address 5 gives "!".
	EXPECT_EQ(fixup_trace, "ab" "a" "!") << "the first failure stops the rest";
	ASSERT_NE(bus->phy_map[5], nullptr) << "a failed fix-up does not stop the registration";

	fixup_trace.clear();
	EXPECT_EQ(phy_scan_fixups(bus->phy_map[3]), 0);
	EXPECT_EQ(fixup_trace, "ab");
	EXPECT_EQ(phy_scan_fixups(bus->phy_map[5]), -EIO);

	// Attach runs them before config_init; a failure is returned.
	net_device eth{};
	fixup_trace.clear();
	EXPECT_EQ(phy_attach_direct(&eth, bus->phy_map[4], 0, PHY_INTERFACE_MODE_GMII), 0);
	EXPECT_EQ(fixup_trace, "a");
	phy_detach(bus->phy_map[4]);
	// The same failure that registration passed over is passed to the caller here, and the PHY
	// must be left without a network device.
	EXPECT_EQ(phy_attach_direct(&eth, bus->phy_map[5], 0, PHY_INTERFACE_MODE_GMII), -EIO);
	EXPECT_EQ(bus->phy_map[5]->attached_dev, nullptr);
}

TEST(phy_driver, a_refused_registration_is_reported)
{
	test_driver_once();
	// The twin has the name of the driver registered above, which is why it is refused. The exact
	// error is left open; the test wants a negative value and the same number in the log.
	static struct phy_driver twin = {
		.phy_id = 0x01410cc0,
		.name = "test gigabit PHY",
		.phy_id_mask = 0xfffffff0,
		.driver = {},
	};
	printk_capture log;
	int err = phy_driver_register(&twin);
	EXPECT_LT(err, 0);
	EXPECT_TRUE(log.has("test gigabit PHY: Error " + std::to_string(err) + " in registering driver\n")) << log.text;
}

TEST(mdio_bus, an_unregistered_bus_registers_again_and_frees_once)
{
	phy_layer_once();
	mdio_model m;
	m.put_phy(2, OTHER_ID);
	struct mii_bus *bus = m.make_bus("model", "rr", ~(1u << 2));
	ASSERT_EQ(mdiobus_register(bus), 0);
	mdiobus_unregister(bus);
	EXPECT_EQ(bus->state, MDIOBUS_UNREGISTERED);
	EXPECT_EQ(bus->phy_map[2], nullptr);
	ASSERT_EQ(mdiobus_register(bus), 0);
	ASSERT_NE(bus->phy_map[2], nullptr);
	struct device *d = bus_find_device_by_name(&mdio_bus_type, nullptr, "rr:02");
	EXPECT_EQ(d, &bus->phy_map[2]->dev);
	// The lookup returns the device with a reference held, which has to be dropped here.
	put_device(d);
	printk_capture log;
	mdiobus_free(bus);
	EXPECT_TRUE(log.has("mdio bus rr: freed while in state 2\n")) << "a registered bus is not freed";
	// Reading the state after mdiobus_free is valid because the call refused to release a bus that
	// is still registered.
	EXPECT_EQ(bus->state, MDIOBUS_REGISTERED);
}
