// The Marvell and Vitesse PHY drivers over a bus model whose registers are
// paged by register 22 as on the Marvell parts: registration and binding,
// the init, negotiation and status sequences, copper against fibre, the
// "marvell,reg-init" fix-ups of the PHY's tree node and the interrupt
// registers.
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>
#include "ktypes.h"
#include "dt_blob.h"
#include "phy_model.h"
#undef __always_inline
#include "../../drivers/net/net_drivers.h"
#include <orvane/phy.h>
#include <orvane/of.h>
#include <orvane/of_fdt.h>
#include <orvane/of_mdio.h>
#include <orvane/netdevice.h>
#include <orvane/device.h>
#include <orvane/slab.h>
#include <orvane/errno.h>
#include <asm/board_cpld.h>

namespace {

// The model keeps this register in its page map, apart from the other registers, so a write to it
// redirects the next access to a paged register.
constexpr int PAGE = 22;

// Registers 0-8 but the identifier and 16-21 are per page; the others are
// shared. Writes are logged as (page, register, value), page writes too.
struct paged_bus {
	using key = std::tuple<int, int, int>; // address, page, register
	// A register nobody has set reads as 0, because the map makes a zero entry on first use.
	std::map<key, u16> regs;
	std::map<int, u16> page; // by address
	std::vector<std::tuple<int, int, u16>> writes;
	std::map<std::pair<int, int>, int> reads; // (page, register) -> count
	// A page of -1 makes the write fail on any page. A register of -1 matches nothing, so by
	// default no write fails.
	int fail_write_page = -1, fail_write_reg = -1; // this write answers -EIO
	int fail_read_reg = -1;
	struct mii_bus *bus = nullptr;

	// Registers 0, 1, 4 to 8 and 16 to 21 are paged.
	static bool paged(int reg) { return (reg <= 8 && reg != 2 && reg != 3) || (reg >= 16 && reg <= 21); }
	// Follows the selected page, with shared registers kept under page 0. With page 3 selected,
	// register 16 is found at page 3 and register 27 at page 0.
	u16 &at(int addr, int reg) { return regs[{addr, paged(reg) ? page[addr] : 0, reg}]; }
	// Takes the page as given, whatever is selected; a shared register has to be asked for with
	// page 0.
	u16 &at(int addr, int pg, int reg) { return regs[{addr, pg, reg}]; }

	static int read(struct mii_bus *bus, int addr, int reg)
	{
		auto *m = (paged_bus *)bus->priv;
		// A failing read is answered before it is counted, and reads of the page register are not
		// counted either.
		if (reg == m->fail_read_reg)
			return -EIO;
		if (reg == PAGE)
			return m->page[addr];
		// Counted under the selected page, even for a shared register.
		m->reads[{m->page[addr], reg}]++;
		return m->at(addr, reg);
	}
	static int write(struct mii_bus *bus, int addr, int reg, u16 val)
	{
		auto *m = (paged_bus *)bus->priv;
		int pg = m->page[addr];
		// A write to the page register is matched by the page it would select, other writes by the
		// page in force. A test can so fail the switch to page 2 and still let the switch back to
		// 0 through.
		if (reg == m->fail_write_reg && (m->fail_write_page < 0 || m->fail_write_page == (reg == PAGE ? val : pg)))
			return -EIO;
		// A page write is logged under its new page, so selecting page 2 appears as {2, PAGE, 2}.
		// Failed writes are not logged.
		m->writes.push_back({reg == PAGE ? val : pg, reg, val});
		if (reg == PAGE)
			m->page[addr] = val;
		else
			m->at(addr, reg) = val;
		return 0;
	}
	std::vector<std::tuple<int, int, u16>> take_writes()
	{
		auto w = writes;
		writes.clear();
		return w;
	}
};

// A bus from a tree "mdio" node with PHYs of the given identifiers, bound
// to their drivers, and a MAC device to attach them to.
struct phy_board {
	paged_bus m;
	std::vector<uint8_t> blob;
	of_node *head = nullptr;
	struct net_device *ndev = (struct net_device *)calloc(1, sizeof(struct net_device));

	phy_board(std::initializer_list<std::pair<const int, u32>> ids, const std::string &phy_props = "")
	{
		std::string phys;
		for (auto [addr, id] : ids) {
			// The identifier is split over registers 2 and 3: 0x01410cc2 is stored as 0x0141 and
			// 0x0cc2. It must be in place before the bus is registered, which reads it to find the
			// driver.
			m.at(addr, 2) = (u16)(id >> 16);
			m.at(addr, 3) = (u16)id;
			// Abilities without a link or a finished negotiation; a test adds those bits where it
			// needs them.
			m.at(addr, MII_BMSR) = BMSR_ANEGCAPABLE | BMSR_ESTATEN | BMSR_100FULL | BMSR_100HALF | BMSR_10FULL |
					       BMSR_10HALF;
			m.at(addr, MII_ESTATUS) = ESTATUS_1000_TFULL | ESTATUS_1000_THALF;
			phys += "ethernet-phy@" + std::to_string(addr) + " { reg = <" + std::to_string(addr) + ">; " +
				phy_props + " };\n";
		}
		blob = dtb_from_source("/dts-v1/;\n/ { mdio { #address-cells = <1>; #size-cells = <0>;\n" + phys +
				       "}; };");
		EXPECT_EQ(of_fdt_unflatten_tree(blob.data(), &head), 0);
		allnodes = head;
		strcpy(ndev->name, "eth0");
		m.bus = mdiobus_alloc();
		m.bus->name = "paged model";
		// Several boards can live at once in one test, so each bus gets an id of its own.
		static int boards;
		snprintf(m.bus->id, MII_BUS_ID_SIZE, "pm%d", boards++);
		m.bus->priv = &m;
		m.bus->read = paged_bus::read;
		m.bus->write = paged_bus::write;
		of_node *np = of_find_node_by_path("/mdio");
		EXPECT_EQ(of_mdiobus_register(m.bus, np), 0);
		of_node_put(np);
		// Tests see writes from here on, without those of the registration.
		m.writes.clear();
	}
	~phy_board()
	{
		// PHYs still attached are let go while both the bus and the MAC device exist.
		for (struct phy_device *p : m.bus->phy_map)
			if (p && p->attached_dev)
				phy_detach(p);
		mdiobus_unregister(m.bus);
		mdiobus_free(m.bus);
		// The tree goes after the bus, whose PHY devices refer to its nodes.
		allnodes = nullptr;
		kfree(head);
		free(ndev);
	}
	struct phy_device *phy(int addr) { return m.bus->phy_map[addr]; }
	const char *driver(int addr) { return phy(addr) && phy(addr)->drv ? phy(addr)->drv->name : "(none)"; }
	// Attaches the PHY as a MAC driver would: its init runs.
	int attach(int addr, u32 flags, enum phy_interface_t iface)
	{
		// One MAC device serves all PHYs of the board in turn, so its link to the previous PHY is
		// cleared. A PHY that is still attached is detached first, so attaching it again runs its
		// init again.
		ndev->phydev = nullptr;
		if (phy(addr)->attached_dev)
			phy_detach(phy(addr));
		return phy_attach_direct(ndev, phy(addr), flags, iface);
	}
};

// The order matters: the registration test compares it with the order on the bus.
const char *const marvell_names[] = {"Marvell 88E1101",  "Marvell 88E1112", "Marvell 88E1111",
				     "Marvell 88E1118",  "Marvell 88E1121R", "Marvell 88E1145",
				     "Marvell 88E1149R", "Marvell 88E1240"};
const char *const vitesse_names[] = {"Vitesse VSC8244", "Vitesse VSC8221", "Vitesse VSC8234"};

template <size_t N> void unregister_all(const char *const (&names)[N])
{
	for (const char *n : names) {
		struct driver_desc *d = driver_find(n, &mdio_bus_type);
		// Names that are not registered are skipped, so this also works after a partial
		// registration.
		if (!d)
			continue;
		// Gives back the reference that driver_find took; the registration still holds the driver
		// until the next line.
		put_driver(d);
		phy_driver_unregister(to_phy_driver(d));
	}
}

template <size_t N> std::vector<std::string> registered(const char *const (&names)[N])
{
	// Serves as a filter only. The result keeps the order in which the bus lists its drivers,
	// which the order check relies on.
	std::set<std::string> wanted(std::begin(names), std::end(names));
	std::vector<std::string> seen;
	bus_for_each_drv(&mdio_bus_type, nullptr, &seen, [](struct driver_desc *d, void *data) {
		((std::vector<std::string> *)data)->push_back(d->name);
		// Zero lets the walk go on to the next driver.
		return 0;
	});
	std::vector<std::string> out;
	for (auto &s : seen)
		if (wanted.count(s))
			out.push_back(s);
	return out;
}

// The families are registered for these tests only: the PHY-layer tests'
// own driver matches a Marvell identifier.
struct PhyDrivers : ::testing::Test {
	static void SetUpTestSuite()
	{
		phy_layer_once();
		ASSERT_EQ(marvell_init(), 0);
		ASSERT_EQ(vitesse_init(), 0);
	}
	static void TearDownTestSuite()
	{
		unregister_all(marvell_names);
		unregister_all(vitesse_names);
	}
	// The board type is a global that one test changes, so it is set again before each test.
	void SetUp() override { drev_bdtype = BOARD_TYPE_RP; }
};

using writes_t = std::vector<std::tuple<int, int, u16>>;

TEST_F(PhyDrivers, registered_in_table_order_and_bound_by_masked_identifier)
{
	std::vector<std::string> want_m(std::begin(marvell_names), std::end(marvell_names));
	std::vector<std::string> want_v(std::begin(vitesse_names), std::end(vitesse_names));
	EXPECT_EQ(registered(marvell_names), want_m);
	EXPECT_EQ(registered(vitesse_names), want_v);

	// The low digits vary on purpose. 0x000fc6c0 and 0x000fc6f5 both bind to the VSC8244, so its
	// mask leaves out the bits in 0x35 where they differ; 0x000fc560 is too far from 0x000fc551 to
	// be a VSC8221.
	const std::initializer_list<std::pair<const int, u32>> id_list = {
		{4, 0x01410c62},  {5, 0x01410c9f},  {6, 0x01410cc2},  {7, 0x01410e11},  {8, 0x01410cb1},
		{9, 0x01410cd3},  {10, 0x01410e55}, {11, 0x01410e31}, {12, 0x000fc6c0}, {13, 0x000fc6f5},
		{14, 0x000fc551}, {15, 0x000fc62a}, {16, 0x000fc560}, {17, 0x01410ce0},
	};
	const std::map<int, u32> ids(id_list);
	phy_board b(id_list);
	const std::map<int, std::string> want = {
		{4, "Marvell 88E1101"},  {5, "Marvell 88E1112"},  {6, "Marvell 88E1111"},  {7, "Marvell 88E1118"},
		{8, "Marvell 88E1121R"}, {9, "Marvell 88E1145"},  {10, "Marvell 88E1149R"}, {11, "Marvell 88E1240"},
		{12, "Vitesse VSC8244"}, {13, "Vitesse VSC8244"}, {14, "Vitesse VSC8221"},  {15, "Vitesse VSC8234"},
	};
	for (auto [addr, name] : want)
		EXPECT_STREQ(b.driver(addr), name.c_str()) << std::hex << ids.at(addr);
	// Outside every mask: left to the generic driver at attach time.
	for (int addr : {16, 17})
		EXPECT_EQ(b.phy(addr)->dev.driver, nullptr) << addr;
	struct phy_driver *m = b.phy(6)->drv;
	EXPECT_EQ(m->features, (u32)PHY_GBIT_FEATURES);
	EXPECT_EQ(m->flags, (u32)PHY_HAS_INTERRUPT);
	EXPECT_EQ(b.phy(12)->drv->features, (u32)PHY_GBIT_FEATURES);
}

TEST_F(PhyDrivers, a_failed_registration_unwinds_its_family)
{
	unregister_all(marvell_names);
	unregister_all(vitesse_names);
	struct phy_driver blocker = {};
	// The name is the fifth in the Marvell table, so the clash comes after four drivers have gone
	// in.
	blocker.name = "Marvell 88E1121R";
	ASSERT_EQ(phy_driver_register(&blocker), 0);
	EXPECT_EQ(marvell_init(), -EBUSY);
	EXPECT_TRUE(registered(marvell_names) == std::vector<std::string>{"Marvell 88E1121R"})
		<< "the four before it were unregistered";
	// The blocker lives on the stack and has to leave the bus before the test returns.
	phy_driver_unregister(&blocker);

	blocker.name = "Vitesse VSC8234";
	ASSERT_EQ(phy_driver_register(&blocker), 0);
	EXPECT_EQ(vitesse_init(), -EBUSY);
	EXPECT_TRUE(registered(vitesse_names) == std::vector<std::string>{"Vitesse VSC8234"});
	phy_driver_unregister(&blocker);

	// The other tests share the suite's registration, so both families are put back.
	ASSERT_EQ(marvell_init(), 0);
	ASSERT_EQ(vitesse_init(), 0);
	EXPECT_EQ(registered(marvell_names).size(), 8u);
	EXPECT_EQ(registered(vitesse_names).size(), 3u);
}

TEST_F(PhyDrivers, m88e1111_copper_init_by_interface)
{
	struct init_case {
		enum phy_interface_t iface;
		u16 ext_cr, hwcfg;
		u16 want_ext_cr, want_hwcfg;
	};
	// Register 20 carries a transmit delay bit 0x0002 and a receive delay bit 0x0080. The ID mode
	// sets both, while RXID and TXID set one and clear the other: 0x0c02 becomes 0x0c80 with RXID.
	// RGMII puts 0xb in the low digit of register 27; SGMII puts 4 there and sets 0x8000, so
	// 0x5f3b becomes 0xdf34.
	const init_case cases[] = {
		{PHY_INTERFACE_MODE_RGMII_ID, 0x0c00, 0x1f0f, 0x0c82, 0x1f0b},
		{PHY_INTERFACE_MODE_RGMII_RXID, 0x0c02, 0x0000, 0x0c80, 0x000b},
		{PHY_INTERFACE_MODE_RGMII_TXID, 0x0c80, 0x0000, 0x0c02, 0x000b},
		{PHY_INTERFACE_MODE_RGMII, 0x0c82, 0x0004, 0x0c82, 0x000b},
		{PHY_INTERFACE_MODE_SGMII, 0x0c00, 0x5f3b, 0x0c00, 0xdf34},
		{PHY_INTERFACE_MODE_GMII, 0x0c00, 0x1234, 0x0c00, 0x1234},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.iface);
		phy_board b({{4, 0x01410cc2}});
		b.m.at(4, 20) = c.ext_cr;
		b.m.at(4, 27) = c.hwcfg;
		// The reset adds 0x8000 and must keep the remaining bits: 0x1140 becomes 0x9140.
		b.m.at(4, 0) = 0x1140;
		ASSERT_EQ(b.attach(4, 0, c.iface), 0);
		EXPECT_EQ(b.m.at(4, 20), c.want_ext_cr);
		EXPECT_EQ(b.m.at(4, 27), c.want_hwcfg);
		EXPECT_EQ(b.m.at(4, 0), 0x9140) << "software reset";
		EXPECT_EQ(b.m.page[4], 0) << "copper: the page is left alone";
		EXPECT_EQ(b.phy(4)->fibre, 0);
		for (auto &w : b.m.writes)
			EXPECT_NE(std::get<1>(w), PAGE);
	}

	// A failed step ends the init with its error, and the attach with it.
	phy_board b({{4, 0x01410cc2}});
	// The page is left at -1, so the delay write fails wherever it happens.
	b.m.fail_write_reg = 20;
	EXPECT_EQ(b.attach(4, 0, PHY_INTERFACE_MODE_RGMII_ID), -EIO);
	// A failed attach must leave the PHY free for another try.
	EXPECT_EQ(b.phy(4)->attached_dev, nullptr);
}

TEST_F(PhyDrivers, marvell_config_aneg_sequence)
{
	phy_board b({{4, 0x01410cc2}});
	// The bits 0x1c00 are to go and 0x0300 to be added, so register 9 ends as 0x03ff with its low
	// byte kept.
	b.m.at(4, MII_CTRL1000) = 0x1cff;
	ASSERT_EQ(b.attach(4, 0, PHY_INTERFACE_MODE_GMII), 0);
	struct phy_device *p = b.phy(4);
	p->autoneg = AUTONEG_ENABLE;
	b.m.writes.clear();
	ASSERT_EQ(p->drv->config_aneg(p), 0);
	// The cap keeps the range valid if the driver writes less than expected; the comparison then
	// fails instead of reading past the end.
	writes_t head(b.m.writes.begin(), b.m.writes.begin() + std::min<size_t>(8, b.m.writes.size()));
	writes_t want = {{0, 0, 0x8000}, {0, 29, 0x1f}, {0, 30, 0x200c}, {0, 29, 5},
			 {0, 30, 0},     {0, 30, 0x100}, {0, 9, 0x03ff},  {0, 24, 1}};
	EXPECT_EQ(head, want);
	EXPECT_NE(b.m.at(4, 0) & BMCR_ANENABLE, 0) << "then the generic negotiation";

	// Another board: no LED write. Forced: the setting is written with a
	// reset after it.
	drev_bdtype = BOARD_TYPE_FP;
	p->autoneg = AUTONEG_DISABLE;
	p->speed = SPEED_100;
	p->duplex = DUPLEX_FULL;
	b.m.writes.clear();
	ASSERT_EQ(p->drv->config_aneg(p), 0);
	for (auto &w : b.m.writes)
		EXPECT_NE(std::get<1>(w), 24);
	ASSERT_GE(b.m.writes.size(), 2u);
	writes_t tail(b.m.writes.end() - 2, b.m.writes.end());
	// Full duplex at 100 is 0x2100, then the same value goes out again with the reset bit as
	// 0xa100.
	want = {{0, 0, BMCR_SPEED100 | BMCR_FULLDPLX}, {0, 0, BMCR_RESET | BMCR_SPEED100 | BMCR_FULLDPLX}};
	EXPECT_EQ(tail, want);
}

TEST_F(PhyDrivers, m88e1111_fibre_runs_1000_full_without_negotiation)
{
	phy_board b({{4, 0x01410cc2}});
	b.m.at(4, 27) = 0x2000 | 0x0003; // resolved to fibre
	// The link bit is set on page 1 alone, so the link found below proves that the status was read
	// from the fibre page.
	b.m.at(4, 1, MII_BMSR) = BMSR_LSTATUS;
	ASSERT_EQ(b.attach(4, 0, PHY_INTERFACE_MODE_GMII), 0);
	struct phy_device *p = b.phy(4);
	EXPECT_EQ(p->fibre, 1);
	EXPECT_EQ(b.m.page[4], 1) << "the fibre page stays selected";
	ASSERT_FALSE(b.m.writes.empty());
	EXPECT_EQ(b.m.writes[0], std::make_tuple(1, PAGE, (u16)1)) << "the page first";
	EXPECT_EQ(p->autoneg, AUTONEG_DISABLE);
	EXPECT_EQ(p->speed, SPEED_1000);
	EXPECT_EQ(p->duplex, DUPLEX_FULL);

	ASSERT_EQ(phy_start_aneg(p), 0);
	// The low byte is masked off because just the master setting and the gigabit abilities are
	// checked.
	EXPECT_EQ(b.m.at(4, MII_CTRL1000) & 0xff00, 0x1b00) << "manual master";
	EXPECT_EQ(b.m.at(4, 1, 0), BMCR_RESET | BMCR_SPEED1000 | BMCR_FULLDPLX);

	// Spoiled on purpose, so that the status read has to put both values back.
	p->speed = 0;
	p->duplex = DUPLEX_HALF;
	ASSERT_EQ(p->drv->read_status(p), 0);
	EXPECT_EQ(p->link, 1);
	EXPECT_EQ(p->speed, SPEED_1000);
	EXPECT_EQ(p->duplex, DUPLEX_FULL);
}

TEST_F(PhyDrivers, fibre_status_with_negotiation_from_the_specific_status)
{
	struct status_case {
		u16 status, lpa, adv;
		bool forced_link;
		int speed, duplex, pause, asym;
	};
	// The top two bits of the status give the speed: 0x8000 is 1000, 0x4000 is 100, neither is 10;
	// 0x2000 is full duplex. The last row reads as 100 half, but the forced link turns it into
	// 1000 full. Pause is reported with full duplex only, so the half-duplex rows give 0 although
	// the partner offers it.
	const status_case cases[] = {
		{0xa000, 0x0c00, 0x0c00, false, 1000, DUPLEX_FULL, 1, 1},
		{0x6000, 0x0400, 0x0c00, false, 100, DUPLEX_FULL, 1, 0},
		{0x0000, 0x0c00, 0x0c00, false, 10, DUPLEX_HALF, 0, 0},
		{0x8000, 0x0c00, 0x0800, false, 1000, DUPLEX_HALF, 0, 0},
		{0x4000, 0x0800, 0x0800, true, 1000, DUPLEX_FULL, 0, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.status);
		phy_board b({{4, 0x01410cb2}}); // 88E1121R: fibre-aware, no init
		b.m.at(4, 27) = 0x2000;
		b.m.at(4, 17) = c.status;
		b.m.at(4, MII_LPA) = c.lpa;
		b.m.at(4, MII_ADVERTISE) = c.adv;
		struct phy_device *p = b.phy(4);
		p->autoneg = AUTONEG_ENABLE;
		p->forced_link = c.forced_link;
		// Called without an attach, so no init has run and the status read itself must find out
		// that the medium is fibre.
		ASSERT_EQ(p->drv->read_status(p), 0);
		EXPECT_EQ(p->fibre, 1);
		EXPECT_EQ(p->speed, c.speed);
		EXPECT_EQ(p->duplex, c.duplex);
		EXPECT_EQ(p->pause, c.pause);
		EXPECT_EQ(p->asym_pause, c.asym);
	}

	// Copper: the generic status, which never reads register 17.
	phy_board b({{4, 0x01410cc2}});
	b.m.at(4, MII_LPA) = LPA_100FULL;
	b.m.at(4, MII_ADVERTISE) = ADVERTISE_100FULL;
	struct phy_device *p = b.phy(4);
	p->autoneg = AUTONEG_ENABLE;
	ASSERT_EQ(p->drv->read_status(p), 0);
	EXPECT_EQ(p->speed, SPEED_100);
	EXPECT_EQ(p->fibre, 0);
	// Uses count because indexing would add an entry to the map.
	EXPECT_EQ(b.m.reads.count({0, 17}), 0u);
}

TEST_F(PhyDrivers, m88e1118_init_by_device_flags)
{
	// The same interface with two sets of device flags, so the differences come from the flags
	// alone.
	for (u32 flags : {0u, 3u}) {
		SCOPED_TRACE(flags);
		phy_board b({{4, 0x01410e12}});
		ASSERT_EQ(b.attach(4, flags, PHY_INTERFACE_MODE_RGMII_ID), 0);
		EXPECT_EQ(b.m.at(4, 2, 21), flags ? 0x1040 : 0x1070);
		EXPECT_EQ(b.m.at(4, 3, 16), flags ? 0x242 : 0x21e) << "LED";
		// Without flags this register is not written and reads as the model's 0.
		EXPECT_EQ(b.m.at(4, 3, 17), flags ? 0x442a : 0);
		EXPECT_EQ(b.m.page[4], 0);
		EXPECT_EQ(b.m.at(4, 0, 0), BMCR_RESET);
		EXPECT_EQ(std::get<1>(b.m.writes.back()), 0) << "the reset comes last";
	}
}

TEST_F(PhyDrivers, reg_init_from_the_phy_node)
{
	// Too short: nothing.
	{
		// A board without the property gives the init's own writes, to compare with the one whose
		// property is too short.
		phy_board plain({{4, 0x01410cd0}});
		ASSERT_EQ(plain.attach(4, 0, PHY_INTERFACE_MODE_GMII), 0);
		// An entry is four cells: page, register, mask and value. Five cells are 20 bytes, so one
		// entry of 16 is used and the stray cell is dropped.
		phy_board b({{4, 0x01410cd0}}, "marvell,reg-init = <2 0x10 0 0x55>, <3>;");
		ASSERT_EQ(b.attach(4, 0, PHY_INTERFACE_MODE_GMII), 0);
		EXPECT_EQ(b.m.at(4, 2, 0x10), 0x55) << "whole entries only";
		phy_board short_prop({{4, 0x01410cd0}}, "marvell,reg-init = <2 0x10 0>;");
		ASSERT_EQ(short_prop.attach(4, 0, PHY_INTERFACE_MODE_GMII), 0);
		EXPECT_EQ(short_prop.m.writes, plain.m.writes) << "a 12-byte property is ignored";
	}

	// 88E1145: page 0 when the list starts; one entry keeps bits by mask,
	// the pages change only when an entry's does, and page 0 comes back.
	phy_board b({{4, 0x01410cd0}},
		    "marvell,reg-init = <0 0x10 0 0x0001>, <2 0x12 0xff00 0x0034>, <2 0x13 0 0x0077>, <5 0x11 0 0x1>;");
	// The mask tells which old bits to keep: 0xabcd with 0xff00 leaves 0xab00, and the value
	// 0x0034 makes it 0xab34.
	b.m.at(4, 2, 0x12) = 0xabcd;
	ASSERT_EQ(b.attach(4, 0, PHY_INTERFACE_MODE_GMII), 0);
	// The last seven writes are the list's own. The first entry needs no page switch, since page 0
	// is already selected, and the two entries for page 2 share one.
	writes_t tail(b.m.writes.end() - 7, b.m.writes.end());
	writes_t want = {{0, 0x10, 0x0001}, {2, PAGE, 2}, {2, 0x12, 0xab34}, {2, 0x13, 0x0077},
			 {5, PAGE, 5},      {5, 0x11, 1},  {0, PAGE, 0}};
	EXPECT_EQ(tail, want);

	// 88E1118: the list runs on page 3 and page 3 is put back before
	// the init selects page 0.
	phy_board e({{4, 0x01410e10}}, "marvell,reg-init = <3 0x10 0xff00 0x0011>, <5 0x12 0 0x1>;");
	ASSERT_EQ(e.attach(4, 0, PHY_INTERFACE_MODE_GMII), 0);
	// The LED step of the init left 0x021e here; the mask keeps 0x0200 and the value adds 0x0011.
	EXPECT_EQ(e.m.at(4, 3, 0x10), 0x0211);
	EXPECT_EQ(e.m.at(4, 5, 0x12), 1);
	tail.assign(e.m.writes.end() - 6, e.m.writes.end());
	want = {{3, 0x10, 0x0211}, {5, PAGE, 5}, {5, 0x12, 1}, {3, PAGE, 3}, {0, PAGE, 0}, {0, 0, BMCR_RESET}};
	EXPECT_EQ(tail, want);

	// A failed page write: the saved page back, the error out.
	phy_board f({{4, 0x01410cd0}}, "marvell,reg-init = <2 0x12 0 0x34>, <0 0x10 0 0x1>;");
	f.m.fail_write_reg = PAGE;
	// Just the switch to page 2 fails. If any page write did, the saved page could not be put back
	// either.
	f.m.fail_write_page = 2;
	EXPECT_EQ(f.attach(4, 0, PHY_INTERFACE_MODE_GMII), -EIO);
	EXPECT_EQ(f.m.page[4], 0);
	EXPECT_EQ(f.m.at(4, 0, 0x10), 0) << "the list stopped";

	// A failed register write stops the list and the page comes back.
	phy_board g({{4, 0x01410cd0}}, "marvell,reg-init = <2 0x12 0 0x34>, <2 0x13 0 0x1>;");
	g.m.fail_write_reg = 0x12;
	// Fails register 0x12 on page 2 and no page write, so the way back to page 0 stays open.
	g.m.fail_write_page = 2;
	EXPECT_EQ(g.attach(4, 0, PHY_INTERFACE_MODE_GMII), -EIO);
	EXPECT_EQ(g.m.page[4], 0);
	EXPECT_EQ(g.m.at(4, 2, 0x13), 0);
}

TEST_F(PhyDrivers, m88e1145_and_m88e1149r_init_sequences)
{
	phy_board b({{4, 0x01410cd0}});
	// An existing bit that must survive: with both delay bits added, 0x0100 becomes 0x0182.
	b.m.at(4, 20) = 0x0100;
	ASSERT_EQ(b.attach(4, 1, PHY_INTERFACE_MODE_RGMII_ID), 0);
	// Compares the whole log, so an extra write or a changed order fails as well. The first four
	// writes do not depend on the delays.
	writes_t want = {{0, 29, 0x1b}, {0, 30, 0x418f}, {0, 29, 0x16}, {0, 30, 0xa2da}, {0, 20, 0x0182},
			 {0, 29, 0x12}, {0, 30, 0xa49a}, {0, 29, 0x3},  {0, 30, 0x8000}};
	EXPECT_EQ(b.m.writes, want);

	phy_board plain({{4, 0x01410cd0}});
	ASSERT_EQ(plain.attach(4, 1, PHY_INTERFACE_MODE_RGMII), 0);
	EXPECT_EQ(plain.m.writes.size(), 4u) << "the delays only with RGMII-ID";

	phy_board r({{4, 0x01410e50}});
	ASSERT_EQ(r.attach(4, 0, PHY_INTERFACE_MODE_RGMII_ID), 0);
	// The pages are selected before the registers on them are written, and page 0 is back in force
	// before the reset goes to register 0.
	want = {{2, PAGE, 2},      {2, 0x15, 0x1048}, {3, PAGE, 3}, {3, 0x10, 0x5777}, {3, 0x11, 0xaa},
		{3, 0x12, 0x4105}, {3, 0x13, 0x0a60}, {0, PAGE, 0}, {0, 0, BMCR_RESET}};
	EXPECT_EQ(r.m.writes, want);
}

TEST_F(PhyDrivers, m88e1121r_and_m88e1118_negotiation)
{
	phy_board b({{4, 0x01410cb0}, {5, 0x01410e10}});
	struct phy_device *p = b.phy(4);
	p->autoneg = AUTONEG_ENABLE;
	p->advertising = p->supported;
	// Starts on a page other than 0, which tells restoring the old page apart from simply
	// selecting page 0.
	b.m.page[4] = 1;
	ASSERT_EQ(p->drv->config_aneg(p), 0);
	writes_t head(b.m.writes.begin(), b.m.writes.begin() + 5);
	writes_t want = {{1, 0, BMCR_RESET}, {1, 16, 0x60}, {3, PAGE, 3}, {3, 16, 0x30}, {1, PAGE, 1}};
	EXPECT_EQ(head, want) << "LED control on page 3, the page put back";

	struct phy_device *q = b.phy(5);
	q->autoneg = AUTONEG_ENABLE;
	// Failing this read stops the generic negotiation before it writes. The driver still answers
	// 0, and its own two writes are all that is logged.
	b.m.fail_read_reg = MII_ADVERTISE; // the generic part fails: ignored
	b.m.writes.clear();
	EXPECT_EQ(q->drv->config_aneg(q), 0);
	want = {{0, 0, BMCR_RESET}, {0, 16, 0x60}};
	EXPECT_EQ(b.m.writes, want);
}

TEST_F(PhyDrivers, marvell_interrupts_and_completion)
{
	phy_board b({{4, 0x01410cb0}, {5, 0x01410c60}});
	struct phy_device *p = b.phy(4);
	p->interrupts = PHY_INTERRUPT_ENABLED;
	ASSERT_EQ(p->drv->config_intr(p), 0);
	// 0x6400 is made of 0x4000, 0x2000 and 0x0400, the three events that did_interrupt accepts
	// below. 0x0010 lies outside the mask and does not count.
	EXPECT_EQ(b.m.at(4, 18), 0x6400);
	p->interrupts = PHY_INTERRUPT_DISABLED;
	ASSERT_EQ(p->drv->config_intr(p), 0);
	EXPECT_EQ(b.m.at(4, 18), 0);

	// Starts the counts afresh, so exactly one read of register 19 belongs to the acknowledge.
	b.m.reads.clear();
	EXPECT_EQ(p->drv->ack_interrupt(p), 0);
	EXPECT_EQ((b.m.reads[{0, 19}]), 1);
	const struct {
		u16 event;
		int want;
	} events[] = {{0x4000, 1}, {0x0400, 1}, {0x2000, 1}, {0x0010, 0}, {0, 0}};
	for (auto e : events) {
		b.m.at(4, 19) = e.event;
		EXPECT_EQ(p->drv->did_interrupt(p), e.want) << e.event;
	}
	b.m.fail_read_reg = 19;
	EXPECT_EQ(p->drv->ack_interrupt(p), -EIO);
	EXPECT_EQ(p->drv->did_interrupt(p), 0) << "a failed read is no interrupt";
	b.m.fail_read_reg = -1;

	struct phy_device *q = b.phy(5);
	ASSERT_NE(q->drv->aneg_complete, nullptr);
	b.m.at(5, 27) = 0x0800;
	EXPECT_EQ(q->drv->aneg_complete(q), 1);
	// All bits below 0x0800 are set and still do not count as complete.
	b.m.at(5, 27) = 0x07ff;
	EXPECT_EQ(q->drv->aneg_complete(q), 0);
	// The two methods are optional: one driver has no completion check of its own, the other no
	// interrupt check.
	EXPECT_EQ(p->drv->aneg_complete, nullptr);
	EXPECT_EQ(q->drv->did_interrupt, nullptr);
}

TEST_F(PhyDrivers, vitesse_init_and_interrupts)
{
	phy_board b({{4, 0x000fc6c1}, {5, 0x000fc551}, {6, 0x000fc621}});
	b.m.at(4, 23) = 0xffff;
	b.m.at(4, 28) = 0x1234;
	ASSERT_EQ(b.attach(4, 0, PHY_INTERFACE_MODE_RGMII_ID), 0);
	EXPECT_EQ(b.m.at(4, 28), 0);
	// The skew field is the digit 0x0f00. It is cleared and set to 0xa, so 0xffff becomes 0xfaff
	// and the neighbouring bits stay.
	EXPECT_EQ(b.m.at(4, 23), 0xfaff) << "transmit and receive skew";
	ASSERT_EQ(b.attach(6, 0, PHY_INTERFACE_MODE_RGMII), 0);
	EXPECT_EQ(b.m.at(6, 23), 0) << "no skew without RGMII-ID";
	ASSERT_EQ(b.attach(5, 0, PHY_INTERFACE_MODE_RGMII_ID), 0);
	EXPECT_EQ(b.m.at(5, 28), 4);

	// An old skew of 5 shows that the field is replaced: or-ing in 0x0a00 would give 0x0f00.
	b.m.at(6, 23) = 0x0500;
	EXPECT_EQ(vsc824x_add_skew(b.phy(6)), 0);
	EXPECT_EQ(b.m.at(6, 23), 0x0a00);

	for (int addr : {4, 5, 6}) {
		struct phy_device *p = b.phy(addr);
		p->interrupts = PHY_INTERRUPT_ENABLED;
		ASSERT_EQ(p->drv->config_intr(p), 0);
		// The VSC8221 at address 5 gets a smaller interrupt mask than the other two.
		EXPECT_EQ(b.m.at(addr, 25), addr == 5 ? 0xa000 : 0xf000) << p->drv->name;
		b.m.reads.clear();
		EXPECT_EQ(p->drv->ack_interrupt(p), 0);
		EXPECT_EQ((b.m.reads[{0, 26}]), 1);

		p->interrupts = PHY_INTERRUPT_DISABLED;
		b.m.reads.clear();
		ASSERT_EQ(p->drv->config_intr(p), 0);
		EXPECT_EQ(b.m.at(addr, 25), 0);
		EXPECT_EQ((b.m.reads[{0, 26}]), 1) << "pending status read before masking";
		b.m.reads.clear();
		EXPECT_EQ(p->drv->ack_interrupt(p), 0);
		EXPECT_EQ(b.m.reads.count({0, 26}), 0u) << "disabled: nothing acknowledged";
	}

	b.m.fail_read_reg = 26;
	// The loop left this PHY with interrupts disabled, so the pending status is read first and its
	// failure is what comes back.
	EXPECT_EQ(b.phy(5)->drv->config_intr(b.phy(5)), -EIO);
}

} // namespace
