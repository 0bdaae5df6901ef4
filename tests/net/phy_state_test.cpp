// A connected PHY over the register model: the state machine through link
// up and down, negotiation done, timed out and forced, halting and
// resuming, errors; start and stop with the power-down bit; the forced
// link of the board's fixed PHY; settings from ethtool and the MII ioctls.
#include "phy_model.h"
#include <orvane/abi/if.h>
#include <string>

namespace {

constexpr int ADDR = 5;
// Both drivers mask off the low four bits, so 0x02220020 picks state_driver, while ID | 0x10 =
// 0x02220030 differs in a compared bit and picks magic_driver.
constexpr u32 ID = 0x02220020;

int aneg_answer; // what the driver's aneg_complete says
// Adds to the status register's answer and does not replace it: with 0 here a set
// BMSR_ANEGCOMPLETE still ends negotiation, and with 1 it ends although that bit is clear. A
// negative value is an error.
int driver_aneg_complete(struct phy_device *) { return aneg_answer; }
// Not reset between tests, so a test has to compare it with a value it saved before.
int config_inits;
int driver_config_init(struct phy_device *)
{
	config_inits++;
	return 0;
}

struct phy_driver state_driver = {
	.phy_id = ID,
	.name = "test state PHY",
	.phy_id_mask = 0xfffffff0,
	.features = PHY_GBIT_FEATURES,
	.flags = 0,
	.config_init = driver_config_init,
	.config_aneg = genphy_config_aneg,
	.read_status = genphy_read_status,
	.aneg_complete = driver_aneg_complete,
	.driver = {},
};

struct phy_driver magic_driver = {
	.phy_id = ID | 0x10,
	.name = "test magic PHY",
	.phy_id_mask = 0xfffffff0,
	.features = PHY_BASIC_FEATURES,
	.flags = PHY_HAS_MAGICANEG,
	.config_aneg = genphy_config_aneg,
	.read_status = genphy_read_status,
	.driver = {},
};

int links;
void on_link(struct net_device *) { links++; }

// Tests edit the model's registers, call phy_run() for one step of the machine and then look at
// phy->state, the carrier and the callback count. No real time passes.
struct phy_fixture : ::testing::Test {
	mdio_model m;
	struct phy_device *phy = nullptr;
	net_device eth{};

	void SetUp() override
	{
		phy_layer_once();
		static bool ready = phy_driver_register(&state_driver) == 0 && phy_driver_register(&magic_driver) == 0;
		ASSERT_TRUE(ready);
		aneg_answer = 0;
		links = 0;
	}

	// The id decides which driver binds, so it must be in the registers before the bus is scanned.
	// The mask ~(1u << 5) leaves address 5 to be scanned. The delayed first run stays queued;
	// tests step the machine by hand.
	void connect(u32 id = ID)
	{
		m.put_phy(ADDR, id);
		m.make_bus("model", "st", ~(1u << ADDR));
		ASSERT_EQ(mdiobus_register(m.bus), 0);
		phy = m.bus->phy_map[ADDR];
		ASSERT_NE(phy, nullptr);
		ASSERT_EQ(phy_connect_direct(&eth, phy, on_link, 0, PHY_INTERFACE_MODE_GMII), 0);
		EXPECT_EQ(fake_workqueue_last_delay, (unsigned long)PHY_STATE_TIME) << "first run a second later";
	}

	void TearDown() override
	{
		// Stays null when connect() was not called or failed before finding the PHY; then there is
		// nothing to disconnect.
		if (phy)
			phy_disconnect(phy);
		fake_workqueue_run();
	}

	// A direct reference into the model: access through it skips the write log and the injected
	// failures.
	u16 &reg(int r) { return m.regs[ADDR][r]; }
	// Replaces just the two status bits and keeps the abilities. With the default second argument,
	// link(false) means negotiation is complete but the link is down.
	void link(bool up, bool aneg_done = true)
	{
		reg(MII_BMSR) = (u16)((reg(MII_BMSR) & ~(BMSR_LSTATUS | BMSR_ANEGCOMPLETE)) | (up ? BMSR_LSTATUS : 0) |
				      (aneg_done ? BMSR_ANEGCOMPLETE : 0));
	}
	// Started and negotiating.
	void negotiating()
	{
		phy_start(phy);
		EXPECT_EQ(phy->state, PHY_UP);
		phy_run(phy);
		ASSERT_EQ(phy->state, PHY_AN);
	}
};

} // namespace

TEST_F(phy_fixture, start_and_stop_power_the_phy_up_and_down)
{
	connect();
	EXPECT_EQ(phy->state, PHY_READY);
	// Power-down is set beside another bit, to show that starting clears the one and keeps the
	// other.
	reg(MII_BMCR) = BMCR_PDOWN | BMCR_ANENABLE;
	phy_start(phy);
	EXPECT_EQ(phy->state, PHY_UP);
	EXPECT_EQ(reg(MII_BMCR), BMCR_ANENABLE);

	// The zeroed net_device counts as having carrier, so the false after phy_stop is a real
	// change.
	EXPECT_TRUE(netif_carrier_ok(&eth));
	phy_stop(phy);
	EXPECT_EQ(phy->state, PHY_HALTED);
	EXPECT_EQ(reg(MII_BMCR), BMCR_ANENABLE | BMCR_PDOWN);
	EXPECT_FALSE(netif_carrier_ok(&eth));
	// The write log is counted because rewriting the same value would not show in the register
	// itself.
	size_t writes = m.writes.size();
	phy_stop(phy);
	EXPECT_EQ(m.writes.size(), writes) << "a halted PHY is left alone";

	phy_start(phy);
	EXPECT_EQ(phy->state, PHY_RESUMING);
	EXPECT_EQ(reg(MII_BMCR), BMCR_ANENABLE);

	// The start moves only these states.
	const std::pair<phy_state, phy_state> moves[] = {
		{PHY_STARTING, PHY_PENDING}, {PHY_RUNNING, PHY_RUNNING}, {PHY_DOWN, PHY_DOWN}, {PHY_NOLINK, PHY_NOLINK}};
	// Each state is planted directly. Of these four only PHY_STARTING moves, to PHY_PENDING; the
	// others must come out as they went in.
	for (auto [from, to] : moves) {
		phy->state = from;
		phy_start(phy);
		EXPECT_EQ(phy->state, to) << from;
	}
}

TEST_F(phy_fixture, link_comes_up_goes_down_and_comes_back)
{
	connect();
	link(false, false);
	negotiating();
	EXPECT_EQ(reg(MII_BMCR) & (BMCR_ANENABLE | BMCR_ANRESTART), BMCR_ANENABLE | BMCR_ANRESTART);
	EXPECT_EQ(reg(MII_ADVERTISE), ADVERTISE_100FULL | ADVERTISE_100HALF | ADVERTISE_10FULL | ADVERTISE_10HALF);
	// Gigabit abilities have a register of their own, so the 10 and 100 modes above are checked
	// apart from them.
	EXPECT_EQ(reg(MII_CTRL1000), ADVERTISE_1000FULL | ADVERTISE_1000HALF);

	// Link up with negotiation done: running at the common best.
	link(true);
	// The partner offers both 100 modes and MII_STAT1000 is still 0 from put_phy, so the best
	// common mode is 100/full although this side also advertises gigabit.
	reg(MII_LPA) = LPA_100FULL | LPA_100HALF | LPA_PAUSE_CAP;
	// Pause is set on this side too, so that both ends offer it before phy->pause is checked.
	reg(MII_ADVERTISE) |= ADVERTISE_PAUSE_CAP;
	// Switched off first, so that finding it on afterwards proves this run did it.
	netif_carrier_off(&eth);
	phy_run(phy);
	EXPECT_EQ(phy->state, PHY_RUNNING);
	EXPECT_TRUE(netif_carrier_ok(&eth));
	EXPECT_EQ(links, 1);
	EXPECT_EQ(phy->speed, SPEED_100);
	EXPECT_EQ(phy->duplex, DUPLEX_FULL);
	EXPECT_EQ(phy->pause, 1);

	// A polled PHY looks again on every run.
	phy_run(phy);
	EXPECT_EQ(phy->state, PHY_CHANGELINK);
	// One look takes two runs: the first moves RUNNING to CHANGELINK, the second reads the link
	// and calls back, even when the link has not changed.
	phy_run(phy);
	EXPECT_EQ(phy->state, PHY_RUNNING);
	EXPECT_EQ(links, 2);

	link(false);
	phy_run(phy);
	phy_run(phy);
	EXPECT_EQ(phy->state, PHY_NOLINK);
	EXPECT_FALSE(netif_carrier_ok(&eth));
	EXPECT_EQ(links, 3);
	phy_run(phy);
	EXPECT_EQ(phy->state, PHY_NOLINK);
	EXPECT_EQ(links, 3) << "nothing new";

	// Now the partner offers gigabit full as well, and the same negotiation resolves to 1000. From
	// PHY_NOLINK one run is enough.
	reg(MII_STAT1000) = LPA_1000FULL;
	link(true);
	phy_run(phy);
	EXPECT_EQ(phy->state, PHY_RUNNING);
	EXPECT_TRUE(netif_carrier_ok(&eth));
	EXPECT_EQ(phy->speed, SPEED_1000);
	EXPECT_EQ(links, 4);
}

TEST_F(phy_fixture, negotiating_without_link_goes_to_no_link)
{
	connect();
	link(false, false);
	negotiating();
	phy_run(phy);
	EXPECT_EQ(phy->state, PHY_NOLINK);
	EXPECT_FALSE(netif_carrier_ok(&eth));
	EXPECT_EQ(links, 1);
}

TEST_F(phy_fixture, the_driver_may_declare_negotiation_done)
{
	connect();
	link(true, false);
	negotiating();
	aneg_answer = 1;
	phy_run(phy);
	EXPECT_EQ(phy->state, PHY_RUNNING);
	aneg_answer = -EIO;
	// Put back to negotiating by hand, since the previous run had already left that state.
	phy->state = PHY_AN;
	phy_run(phy);
	EXPECT_EQ(phy->state, PHY_HALTED) << "its error halts the PHY";
}

TEST_F(phy_fixture, unfinished_negotiation_forces_the_best_supported_setting)
{
	connect();
	// Gigabit and 100/half are taken out, so 100/full is the best mode left to force. It has to
	// happen before phy_start.
	phy->supported = SUPPORTED_Autoneg | SUPPORTED_100baseT_Full | SUPPORTED_10baseT_Full | SUPPORTED_10baseT_Half;
	link(true, false);
	negotiating();
	printk_capture log;
	// These runs use up the timeout without leaving PHY_AN; it is the run after them, number
	// PHY_AN_TIMEOUT + 1, that gives up and forces.
	for (int i = 0; i < PHY_AN_TIMEOUT; i++) {
		phy_run(phy);
		ASSERT_EQ(phy->state, PHY_AN) << i;
	}
	EXPECT_FALSE(log.has("Trying"));
	phy_run(phy);
	EXPECT_TRUE(log.has("Trying 100/FULL\n")) << log.text;
	EXPECT_EQ(phy->state, PHY_FORCING);
	EXPECT_EQ(phy->autoneg, AUTONEG_DISABLE);
	EXPECT_EQ(phy->link_timeout, PHY_AN_TIMEOUT);
	// An exact match: the negotiation enable bit must be gone along with the forced speed and
	// duplex being set.
	EXPECT_EQ(reg(MII_BMCR), BMCR_SPEED100 | BMCR_FULLDPLX);

	// Forcing: a link still down after the timeout only drops the carrier.
	link(false, false);
	// Forcing reloaded the timeout, so the carrier survives another PHY_AN_TIMEOUT runs with the
	// link down and falls on the next one.
	for (int i = 0; i < PHY_AN_TIMEOUT; i++)
		phy_run(phy);
	EXPECT_TRUE(netif_carrier_ok(&eth));
	int before = links;
	phy_run(phy);
	EXPECT_FALSE(netif_carrier_ok(&eth));
	EXPECT_EQ(phy->state, PHY_FORCING);
	EXPECT_EQ(phy->speed, SPEED_100);
	EXPECT_EQ(links, before + 1) << "told every run";
	for (int i = 0; i < 3; i++)
		phy_run(phy);
	EXPECT_EQ(phy->state, PHY_FORCING);
	EXPECT_EQ(reg(MII_BMCR), BMCR_SPEED100 | BMCR_FULLDPLX) << "the same setting stays";

	link(true, false);
	phy_run(phy);
	EXPECT_EQ(phy->state, PHY_RUNNING);
	EXPECT_TRUE(netif_carrier_ok(&eth));
}

TEST_F(phy_fixture, a_magic_negotiation_phy_is_never_forced)
{
	connect(ID | 0x10);
	link(true, false);
	negotiating();
	printk_capture log;
	// The <= makes PHY_AN_TIMEOUT + 1 runs, just the number after which the ordinary driver is
	// forced.
	for (int i = 0; i <= PHY_AN_TIMEOUT; i++)
		phy_run(phy);
	EXPECT_FALSE(log.has("Trying")) << log.text;
	EXPECT_EQ(phy->state, PHY_AN);
	EXPECT_EQ(phy->autoneg, AUTONEG_ENABLE);
	EXPECT_EQ(phy->link_timeout, PHY_AN_TIMEOUT) << "negotiation restarted";
}

TEST_F(phy_fixture, halting_drops_the_link_and_resuming_looks_again)
{
	connect();
	link(true);
	negotiating();
	phy_run(phy);
	ASSERT_EQ(phy->state, PHY_RUNNING);
	phy_stop(phy);
	int before = links;
	// The first run in PHY_HALTED clears phy->link and calls back; the next finds the link already
	// 0 and stays silent.
	phy_run(phy);
	EXPECT_EQ(phy->link, 0);
	EXPECT_EQ(links, before + 1);
	phy_run(phy);
	EXPECT_EQ(links, before + 1) << "once";

	// Resuming with negotiation done and the link up: running at once.
	phy_start(phy);
	phy_run(phy);
	EXPECT_EQ(phy->state, PHY_RUNNING);
	EXPECT_TRUE(netif_carrier_ok(&eth));
	// The flag is set on resuming although this PHY is polled and its driver has no config_intr.
	EXPECT_EQ(phy->interrupts, PHY_INTERRUPT_ENABLED);

	// Not done yet: back to negotiating with a fresh timeout.
	phy_stop(phy);
	link(true, false);
	phy_start(phy);
	phy_run(phy);
	EXPECT_EQ(phy->state, PHY_AN);
	EXPECT_EQ(phy->link_timeout, PHY_AN_TIMEOUT);

	// Without negotiation and no link: no link.
	phy_stop(phy);
	// With negotiation off, resuming does not wait for it and goes by the link bit alone.
	phy->autoneg = AUTONEG_DISABLE;
	link(false, false);
	phy_start(phy);
	phy_run(phy);
	EXPECT_EQ(phy->state, PHY_NOLINK);
}

TEST_F(phy_fixture, errors_halt_the_phy_until_started_again)
{
	connect();
	negotiating();
	m.read_fails = 1u << ADDR;
	phy_run(phy);
	EXPECT_EQ(phy->state, PHY_HALTED);
	EXPECT_EQ(fake_workqueue_pending(), 1u) << "the machine keeps running";

	// A failing negotiation restart halts it too.
	m.read_fails = 0;
	phy->state = PHY_UP;
	reg(MII_ADVERTISE) = 0; // so the restart has to write
	// Reads work again, so the halt below can come only from the failed write.
	m.write_fails = 1u << ADDR;
	phy_run(phy);
	EXPECT_EQ(phy->state, PHY_HALTED);
	m.write_fails = 0;
}

TEST_F(phy_fixture, stopping_the_machine_returns_to_up)
{
	connect();
	link(true);
	negotiating();
	phy_run(phy);
	ASSERT_EQ(phy->state, PHY_RUNNING);
	phy_stop_machine(phy);
	EXPECT_EQ(phy->state, PHY_UP);
	// Nothing may queue the machine again once it is stopped, unlike the halted PHY above, whose
	// run stays pending.
	EXPECT_EQ(fake_workqueue_pending(), 0u);
	// A state that comes before PHY_UP must not be lifted to it by the stop.
	phy->state = PHY_READY;
	phy_stop_machine(phy);
	EXPECT_EQ(phy->state, PHY_READY);
}

TEST_F(phy_fixture, the_fixed_phy_stays_running_at_gigabit)
{
	// The board's switch port: nothing answers, the link is fixed.
	m.read_fails = 1u << 1;
	m.make_bus("Freescale PowerQUICC MII Bus", "fp", ~(1u << 1));
	ASSERT_EQ(mdiobus_register(m.bus), 0);
	phy = m.bus->phy_map[1];
	ASSERT_NE(phy, nullptr);
	// Reads succeed from here on; the registers show negotiation complete, no link and a partner
	// that offers nothing.
	m.read_fails = 0;
	m.regs[1][MII_BMSR] = BMSR_ANEGCAPABLE | BMSR_ESTATEN | BMSR_ANEGCOMPLETE; // no link seen
	m.regs[1][MII_ESTATUS] = ESTATUS_1000_TFULL;
	m.regs[1][MII_LPA] = 0;
	m.regs[1][MII_STAT1000] = 0;
	ASSERT_EQ(phy_connect_direct(&eth, phy, on_link, 0, PHY_INTERFACE_MODE_GMII), 0);
	phy_start(phy);
	phy_run(phy);
	phy_run(phy);
	EXPECT_EQ(phy->state, PHY_NOLINK) << "the status register says no link";
	// From PHY_NOLINK the fixed link takes over: up at 1000/full, though the registers offer
	// neither a link nor a common mode.
	phy_run(phy);
	EXPECT_EQ(phy->state, PHY_RUNNING);
	EXPECT_EQ(phy->link, 1);
	EXPECT_EQ(phy->speed, SPEED_1000);
	EXPECT_EQ(phy->duplex, DUPLEX_FULL);
	for (int i = 0; i < 3; i++)
		phy_run(phy);
	EXPECT_EQ(phy->state, PHY_RUNNING) << "never asked again";

	// Forced mode reports the link up too.
	phy->state = PHY_FORCING;
	phy_run(phy);
	EXPECT_EQ(phy->state, PHY_RUNNING);
}

TEST_F(phy_fixture, an_interrupt_that_cannot_be_had_leaves_the_phy_polling)
{
	connect();
	phy->irq = 4000; // no such line
	printk_capture log;
	// Failing to get the line is not an error to the caller: the result is 0 and phy->irq falls
	// back to PHY_POLL.
	EXPECT_EQ(phy_start_interrupts(phy), 0);
	EXPECT_TRUE(log.has("model: Can't get IRQ 4000 (PHY)\n")) << log.text;
	EXPECT_EQ(phy->irq, PHY_POLL);
}

TEST(phy_settings, sanitize_takes_the_next_supported_setting)
{
	// The search starts at the asked setting and goes down: 1000/full with 100/half and 10/full
	// supported gives 100/half. Speed 42 matches no setting and ends at 10/half, even though only
	// gigabit is supported; so does an empty mask. The four rows without SUPPORTED_Autoneg also
	// lose autoneg.
	const struct {
		u32 supported;
		int speed, duplex;
		int want_speed, want_duplex, want_autoneg;
	} cases[] = {
		{PHY_GBIT_FEATURES, SPEED_100, DUPLEX_HALF, SPEED_100, DUPLEX_HALF, AUTONEG_ENABLE},
		{SUPPORTED_100baseT_Half | SUPPORTED_10baseT_Full, SPEED_1000, DUPLEX_FULL, SPEED_100, DUPLEX_HALF,
		 AUTONEG_DISABLE},
		{SUPPORTED_10baseT_Full, SPEED_100, DUPLEX_FULL, SPEED_10, DUPLEX_FULL, AUTONEG_DISABLE},
		{SUPPORTED_1000baseT_Full, 42, DUPLEX_FULL, SPEED_10, DUPLEX_HALF, AUTONEG_DISABLE},
		{0, SPEED_1000, DUPLEX_FULL, SPEED_10, DUPLEX_HALF, AUTONEG_DISABLE},
	};
	for (auto &c : cases) {
		struct phy_device phy {};
		phy.supported = c.supported;
		phy.speed = c.speed;
		phy.duplex = c.duplex;
		phy.autoneg = AUTONEG_ENABLE;
		phy_sanitize_settings(&phy);
		EXPECT_EQ(phy.speed, c.want_speed) << std::hex << c.supported;
		EXPECT_EQ(phy.duplex, c.want_duplex) << std::hex << c.supported;
		EXPECT_EQ(phy.autoneg, c.want_autoneg) << std::hex << c.supported;
	}
}

TEST_F(phy_fixture, ethtool_settings_are_checked_then_negotiated)
{
	connect();
	struct ethtool_cmd cmd {};
	ASSERT_EQ(phy_ethtool_gset(phy, &cmd), 0);
	EXPECT_EQ(cmd.supported, (u32)PHY_GBIT_FEATURES);
	EXPECT_EQ(cmd.advertising, (u32)PHY_GBIT_FEATURES);
	EXPECT_EQ(cmd.port, PORT_MII);
	EXPECT_EQ(cmd.phy_address, ADDR);
	EXPECT_EQ(cmd.transceiver, XCVR_EXTERNAL);
	EXPECT_EQ(cmd.autoneg, AUTONEG_ENABLE);

	// Each row breaks one rule: a foreign address, an autoneg value that is neither on nor off, an
	// advertisement that is empty once masked with the supported modes, a forced speed of 10000,
	// and a duplex of 2.
	const struct {
		u8 addr, autoneg, duplex;
		u16 speed;
		u32 advertising;
	} bad[] = {
		{ADDR + 1, AUTONEG_ENABLE, DUPLEX_FULL, SPEED_100, SUPPORTED_100baseT_Full},
		{ADDR, 2, DUPLEX_FULL, SPEED_100, SUPPORTED_100baseT_Full},
		{ADDR, AUTONEG_ENABLE, DUPLEX_FULL, SPEED_100, SUPPORTED_10000baseT_Full}, // nothing left
		{ADDR, AUTONEG_DISABLE, DUPLEX_FULL, SPEED_10000, 0},
		{ADDR, AUTONEG_DISABLE, 2, SPEED_100, 0},
	};
	for (auto &b : bad) {
		struct ethtool_cmd c {};
		c.phy_address = b.addr;
		c.autoneg = b.autoneg;
		c.duplex = b.duplex;
		c.speed = b.speed;
		c.advertising = b.advertising;
		EXPECT_EQ(phy_ethtool_sset(phy, &c), -EINVAL) << (int)b.addr << " " << (int)b.autoneg << " " << b.speed;
	}
	EXPECT_EQ(phy->state, PHY_READY) << "nothing was taken";

	struct ethtool_cmd c {};
	c.phy_address = ADDR;
	c.autoneg = AUTONEG_DISABLE;
	c.speed = SPEED_100;
	c.duplex = DUPLEX_FULL;
	c.advertising = SUPPORTED_Autoneg | SUPPORTED_100baseT_Full;
	ASSERT_EQ(phy_ethtool_sset(phy, &c), 0);
	// The call itself moves the state and writes the control register; no run of the machine is
	// needed. SUPPORTED_Autoneg is dropped from the advertisement because negotiation is off.
	EXPECT_EQ(phy->state, PHY_FORCING);
	EXPECT_EQ(phy->advertising, (u32)SUPPORTED_100baseT_Full);
	EXPECT_EQ(reg(MII_BMCR), BMCR_SPEED100 | BMCR_FULLDPLX);

	c.autoneg = AUTONEG_ENABLE;
	c.advertising = SUPPORTED_1000baseT_Full | SUPPORTED_10000baseT_Full;
	ASSERT_EQ(phy_ethtool_sset(phy, &c), 0);
	EXPECT_EQ(phy->state, PHY_AN);
	EXPECT_EQ(phy->advertising, (u32)(SUPPORTED_1000baseT_Full | SUPPORTED_Autoneg)) << "masked, autoneg added";
	EXPECT_EQ(reg(MII_CTRL1000), ADVERTISE_1000FULL);
	// Just gigabit is advertised, so the register for the 10 and 100 modes is written down to 0.
	EXPECT_EQ(reg(MII_ADVERTISE), 0);

	m.write_fails = 1u << ADDR;
	// A different mode from before, so the advertisement register has to change and the injected
	// failure is met.
	c.advertising = SUPPORTED_100baseT_Half;
	EXPECT_EQ(phy_ethtool_sset(phy, &c), -EIO) << "a failed write is not success";
	m.write_fails = 0;
}

TEST_F(phy_fixture, mii_ioctls_read_write_and_follow_the_control_register)
{
	connect();
	struct mii_ioctl_data d {};
	reg(MII_BMSR) = 0x796d;
	// phy_id is left 0 on purpose: SIOCGMIIPHY fills in the PHY's own address and then reads the
	// register too.
	d.reg_num = MII_BMSR;
	ASSERT_EQ(phy_mii_ioctl(phy, &d, SIOCGMIIPHY), 0);
	EXPECT_EQ(d.phy_id, ADDR);
	EXPECT_EQ(d.val_out, 0x796d);

	m.regs[9][MII_PHYSID1] = 0x0141;
	d = {9, MII_PHYSID1, 0, 0};
	ASSERT_EQ(phy_mii_ioctl(phy, &d, SIOCGMIIREG), 0);
	EXPECT_EQ(d.val_out, 0x0141) << "any address of the bus";

	// The rows run in order on the same PHY and build on each other. Speed and duplex follow the
	// written value only while BMCR_ANENABLE is clear, so the last row keeps 1000 despite its
	// BMCR_SPEED100.
	const struct {
		u16 val;
		int autoneg, speed, duplex;
	} writes[] = {
		{BMCR_SPEED100 | BMCR_FULLDPLX, AUTONEG_DISABLE, SPEED_100, DUPLEX_FULL},
		{BMCR_SPEED1000, AUTONEG_DISABLE, SPEED_1000, DUPLEX_HALF},
		{0, AUTONEG_DISABLE, SPEED_1000, DUPLEX_HALF}, // speed left as it was
		{BMCR_ANENABLE, AUTONEG_ENABLE, SPEED_1000, DUPLEX_HALF},
		{BMCR_SPEED100 | BMCR_ANENABLE, AUTONEG_ENABLE, SPEED_1000, DUPLEX_HALF},
	};
	for (auto &w : writes) {
		d = {ADDR, MII_BMCR, w.val, 0};
		ASSERT_EQ(phy_mii_ioctl(phy, &d, SIOCSMIIREG), 0);
		EXPECT_EQ(reg(MII_BMCR), w.val);
		EXPECT_EQ(phy->autoneg, w.autoneg) << w.val;
		EXPECT_EQ(phy->speed, w.speed) << w.val;
		EXPECT_EQ(phy->duplex, w.duplex) << w.val;
	}

	d = {ADDR, MII_ADVERTISE, 0x01e1, 0};
	ASSERT_EQ(phy_mii_ioctl(phy, &d, SIOCSMIIREG), 0);
	// The raw register value is stored as it is, not translated into SUPPORTED_ bits.
	EXPECT_EQ(phy->advertising, 0x01e1u);

	// A reset sets the PHY up again.
	int before = config_inits;
	d = {ADDR, MII_BMCR, BMCR_RESET, 0};
	ASSERT_EQ(phy_mii_ioctl(phy, &d, SIOCSMIIREG), 0);
	EXPECT_EQ(phy->autoneg, AUTONEG_ENABLE);
	EXPECT_EQ(config_inits, before + 1);

	// Another PHY's registers are written without touching this one's settings.
	phy->autoneg = AUTONEG_ENABLE;
	// At this PHY's own address the same value would have turned autoneg off, as it lacks
	// BMCR_ANENABLE.
	d = {9, MII_BMCR, BMCR_SPEED100, 0};
	ASSERT_EQ(phy_mii_ioctl(phy, &d, SIOCSMIIREG), 0);
	EXPECT_EQ(m.regs[9][MII_BMCR], BMCR_SPEED100);
	EXPECT_EQ(phy->autoneg, AUTONEG_ENABLE);

	d = {32, MII_BMCR, 0, 0};
	EXPECT_EQ(phy_mii_ioctl(phy, &d, SIOCGMIIREG), -EINVAL) << "no address past the bus";
	// The model keeps just the low five bits of a register number, so an unchecked 0x120 would
	// land on register 0, the control register.
	d = {ADDR, 0x120, 0, 0};
	EXPECT_EQ(phy_mii_ioctl(phy, &d, SIOCSMIIREG), -EINVAL);
	m.read_fails = 1u << ADDR;
	d = {ADDR, MII_BMSR, 0, 0};
	EXPECT_EQ(phy_mii_ioctl(phy, &d, SIOCGMIIREG), -EIO);
	m.read_fails = 0;
	EXPECT_EQ(phy_mii_ioctl(phy, &d, 0x89f0), -EOPNOTSUPP);
}
