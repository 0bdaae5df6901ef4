// The MII library over a PHY model: link settings in and out, the link
// and media checks with their messages, and the register ioctls.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include "ktypes.h"
#include "fake_printk.h"
#undef __always_inline
#include <orvane/mii.h>
#include <orvane/netdevice.h>
#include <orvane/abi/ethtool.h>
#include <orvane/abi/if.h>
#include <orvane/errno.h>

namespace {

// Registers of the PHYs at each address; the link bit of register 1
// latches low until read, as on the parts.
struct mii_model {
	// Indexed directly without masking, so the library must hand over 5-bit addresses and
	// registers.
	u16 regs[32][32] = {};
	bool link_lost = false; // the next status read shows no link
	std::vector<std::pair<int, int>> writes;  // (register, value) at any address
	std::vector<int> write_addrs;
	unsigned status_reads = 0;
};

// The access functions get just the net_device, so they find the model through this global. SetUp
// points it at the fixture's model and TearDown clears it.
mii_model *model;

int model_read(struct net_device *, int phy, int reg)
{
	if (reg == MII_BMSR) {
		model->status_reads++;
		if (model->link_lost) {
			model->link_lost = false;
			// The link bit is missing from the answer alone. The stored register keeps it, so the
			// next status read shows the link again.
			return model->regs[phy][reg] & ~BMSR_LSTATUS;
		}
	}
	return model->regs[phy][reg];
}

void model_write(struct net_device *, int phy, int reg, int val)
{
	// Pairs leave out the PHY address, which goes to write_addrs at the same index.
	model->writes.push_back({reg, val});
	model->write_addrs.push_back(phy);
	model->regs[phy][reg] = (u16)val;
}

struct MiiLib : ::testing::Test {
	mii_model m;
	struct net_device *dev = nullptr;
	mii_if_info mii = {};
	// Shorthand for the interface's own PHY. The 5 has to agree with mii.phy_id in SetUp, and m
	// must stay declared above it.
	u16 *r = m.regs[5];

	void SetUp() override
	{
		model = &m;
		dev = (struct net_device *)calloc(1, sizeof(struct net_device));
		strcpy(dev->name, "eth0");
		mii.phy_id = 5;
		mii.phy_id_mask = 0x1f;
		mii.reg_num_mask = 0x1f;
		mii.dev = dev;
		mii.mdio_read = model_read;
		mii.mdio_write = model_write;
		fake_printk_clear();
	}
	void TearDown() override
	{
		free(dev);
		model = nullptr;
	}
	// Builds a request that passes the field checks, so a test can spoil one field and know which
	// one was refused. The speed goes in the low half: 1000 fits in 16 bits and speed_hi stays 0.
	ethtool_cmd valid_cmd(u32 speed, u8 duplex, u8 autoneg, u32 adv = 0)
	{
		ethtool_cmd c = {};
		c.cmd = ETHTOOL_SSET;
		c.speed = (u16)speed;
		c.duplex = duplex;
		c.autoneg = autoneg;
		c.port = PORT_MII;
		c.transceiver = XCVR_INTERNAL;
		c.phy_address = 5;
		c.advertising = adv;
		return c;
	}
	std::string log() const { return std::string(fake_printk_log, fake_printk_len); }
};

TEST_F(MiiLib, gset_reports_the_negotiated_result)
{
	// The first six values are what the registers hold; the rest is what the library should
	// report.
	struct gset_case {
		bool gmii;
		u16 bmcr, bmsr, adv, lpa, ctrl1000, stat1000;
		u32 advertising, lp;
		u16 speed;
		u8 duplex;
	};
	// The best mode common to both ends wins. In the first row 0x01e1 and 0x45e1 share 0x0100,
	// which is 100 full; in the second the common bits are 0x00c0 and 100 half beats 10 full. The
	// partner's bits in register 10 sit two places above ours in register 9, so 0x0c00 matches
	// 0x0300.
	const gset_case cases[] = {
		// 10/100 both ends, negotiation complete: 100 full.
		{false, 0x1000, 0x0020, 0x01e1, 0x45e1, 0, 0, 0x2cf, 0x0f, 100, 1},
		// The partner offers only 100 half and 10 full: 100 half wins.
		{false, 0x1000, 0x0020, 0x01e1, 0x00c0, 0, 0, 0x2cf, 0x06, 100, 0},
		// Gigabit on both ends; the 1000 bits of registers 9 and 10.
		{true, 0x1000, 0x0020, 0x01e1, 0x01e0, 0x0300, 0x0c00, 0x2ff, 0x3f, 1000, 1},
		{true, 0x1000, 0x0020, 0x0061, 0x0060, 0x0100, 0x0400, 0x2d3, 0x13, 1000, 0},
		// Negotiation not complete: no partner modes, the 10 half floor.
		{true, 0x1000, 0x0000, 0x01e1, 0x45e1, 0x0300, 0x0c00, 0x2ff, 0, 10, 0},
	};
	for (const auto &c : cases) {
		mii.supports_gmii = c.gmii;
		// Starts as the opposite of the expected duplex, so the last check of the loop proves that
		// the call updated it.
		mii.full_duplex = !c.duplex;
		r[MII_BMCR] = c.bmcr;
		r[MII_BMSR] = c.bmsr;
		r[MII_ADVERTISE] = c.adv;
		r[MII_LPA] = c.lpa;
		r[MII_CTRL1000] = c.ctrl1000;
		r[MII_STAT1000] = c.stat1000;
		ethtool_cmd e = {};
		ASSERT_EQ(mii_ethtool_gset(&mii, &e), 0);
		SCOPED_TRACE(testing::Message() << "adv " << std::hex << c.adv << " lpa " << c.lpa);
		// Gigabit support adds the two 1000 bits, 0x30.
		EXPECT_EQ(e.supported, c.gmii ? 0x2ffu : 0x2cfu);
		EXPECT_EQ(e.port, PORT_MII);
		EXPECT_EQ(e.transceiver, XCVR_INTERNAL);
		EXPECT_EQ(e.phy_address, 5);
		EXPECT_EQ(e.mdio_support, ETH_MDIO_SUPPORTS_C22);
		EXPECT_EQ(e.autoneg, AUTONEG_ENABLE);
		EXPECT_EQ(e.advertising, c.advertising | SUPPORTED_Autoneg);
		EXPECT_EQ(e.lp_advertising, c.lp);
		EXPECT_EQ(e.speed, c.speed);
		EXPECT_EQ(e.duplex, c.duplex);
		EXPECT_EQ(mii.full_duplex, c.duplex);
	}
	// Reading the settings must not write to the PHY.
	EXPECT_TRUE(m.writes.empty());
}

TEST_F(MiiLib, gset_forced_setting_from_the_control_register)
{
	const struct {
		u16 bmcr;
		u16 speed;
		u8 duplex;
	} cases[] = {
		{0x0040, 1000, 0}, {0x2040, 100, 0}, {0x2100, 100, 1}, {0x0100, 10, 1}, {0x0000, 10, 0},
	};
	mii.supports_gmii = 1;
	for (const auto &c : cases) {
		r[MII_BMCR] = c.bmcr;
		ethtool_cmd e = {};
		ASSERT_EQ(mii_ethtool_gset(&mii, &e), 0);
		EXPECT_EQ(e.autoneg, AUTONEG_DISABLE) << c.bmcr;
		EXPECT_EQ(e.speed, c.speed) << c.bmcr;
		EXPECT_EQ(e.duplex, c.duplex) << c.bmcr;
		EXPECT_EQ(e.advertising, SUPPORTED_TP | SUPPORTED_MII) << c.bmcr;
	}
}

TEST_F(MiiLib, sset_refuses_bad_requests_without_touching_the_phy)
{
	// Gigabit is off so that the speed 1000 request is refused for that reason.
	mii.supports_gmii = 0;
	std::vector<std::pair<const char *, ethtool_cmd>> bad;
	// Starts from a good request for 100 full and applies one change, so a refusal can be blamed
	// on that field.
	auto add = [&](const char *what, auto change) {
		ethtool_cmd c = valid_cmd(100, DUPLEX_FULL, AUTONEG_ENABLE, SUPPORTED_100baseT_Full);
		change(c);
		bad.push_back({what, c});
	};
	add("speed 200", [](ethtool_cmd &c) { c.speed = 200; });
	// The high half counts too: 1 with a low half of 100 asks for 65636.
	add("speed_hi", [](ethtool_cmd &c) { c.speed_hi = 1; });
	add("duplex 2", [](ethtool_cmd &c) { c.duplex = 2; });
	add("port", [](ethtool_cmd &c) { c.port = 0; });
	add("other phy", [](ethtool_cmd &c) { c.phy_address = 6; });
	add("autoneg 2", [](ethtool_cmd &c) { c.autoneg = 2; });
	add("transceiver", [](ethtool_cmd &c) { c.transceiver = XCVR_EXTERNAL; });
	add("1000 without gigabit", [](ethtool_cmd &c) { c.speed = 1000; });
	// Autoneg and TP are not link modes, so nothing would be left to negotiate.
	add("no mode advertised", [](ethtool_cmd &c) { c.advertising = SUPPORTED_Autoneg | SUPPORTED_TP; });
	for (auto &[what, c] : bad)
		EXPECT_EQ(mii_ethtool_sset(&mii, &c), -EINVAL) << what;
	EXPECT_TRUE(m.writes.empty());
}

TEST_F(MiiLib, sset_autoneg_writes_only_what_changes)
{
	mii.supports_gmii = 1;
	mii.force_media = 1;
	r[MII_BMCR] = 0x0100;
	r[MII_ADVERTISE] = 0x0de1; // pause bits and 0x0200 around the modes
	r[MII_CTRL1000] = 0x0300;
	ethtool_cmd c = valid_cmd(100, DUPLEX_FULL, AUTONEG_ENABLE,
				  SUPPORTED_10baseT_Half | SUPPORTED_100baseT_Full | SUPPORTED_1000baseT_Full |
					  SUPPORTED_1000baseT_Half);
	ASSERT_EQ(mii_ethtool_sset(&mii, &c), 0);
	// The mode bits 0x01e0 of 0x0de1 are replaced: 0x0c01 stays, 10 half adds 0x0020 and 100 full
	// 0x0100, giving 0x0d21. Register 0 gains the enable and restart bits: 0x0100 becomes 0x1300.
	std::vector<std::pair<int, int>> want = {{MII_ADVERTISE, 0x0d21}, {MII_BMCR, 0x1300}};
	EXPECT_EQ(m.writes, want) << "register 9 unchanged, not written";
	EXPECT_EQ(mii.advertising, 0x0d21);
	EXPECT_EQ(mii.force_media, 0u);

	m.writes.clear();
	c.advertising = SUPPORTED_10baseT_Half | SUPPORTED_100baseT_Full | SUPPORTED_1000baseT_Full;
	ASSERT_EQ(mii_ethtool_sset(&mii, &c), 0);
	// Dropping 1000 half takes 0x0300 to 0x0200. Register 4 already holds 0x0d21 and is skipped,
	// but register 0 is written even with an equal value, since the write is what restarts
	// negotiation.
	want = {{MII_CTRL1000, 0x0200}, {MII_BMCR, 0x1300}};
	EXPECT_EQ(m.writes, want);
}

TEST_F(MiiLib, sset_forced_speed_and_duplex)
{
	mii.supports_gmii = 1;
	r[MII_BMCR] = 0x3100 | 0x0400; // negotiating at 100 full, isolate set
	ethtool_cmd c = valid_cmd(1000, DUPLEX_HALF, AUTONEG_DISABLE);
	mii.full_duplex = 1;
	ASSERT_EQ(mii_ethtool_sset(&mii, &c), 0);
	// From 0x3500 the negotiation, 100 and full-duplex bits go and the 1000 bit 0x0040 comes in.
	// The isolate bit 0x0400 is not part of the setting and survives, which gives 0x0440.
	std::vector<std::pair<int, int>> want = {{MII_BMCR, 0x0440}};
	EXPECT_EQ(m.writes, want);
	EXPECT_EQ(mii.force_media, 1u);
	EXPECT_EQ(mii.full_duplex, 0u);

	m.writes.clear();
	c = valid_cmd(1000, DUPLEX_HALF, AUTONEG_DISABLE);
	ASSERT_EQ(mii_ethtool_sset(&mii, &c), 0);
	EXPECT_TRUE(m.writes.empty()) << "the same setting again is not written";

	c = valid_cmd(100, DUPLEX_FULL, AUTONEG_DISABLE);
	ASSERT_EQ(mii_ethtool_sset(&mii, &c), 0);
	// The 1000 bit is cleared again: 0x0440 becomes 0x0400 and, with 0x2000 and 0x0100, 0x2500.
	EXPECT_EQ(r[MII_BMCR], 0x2500);
	EXPECT_EQ(mii.full_duplex, 1u);
}

TEST_F(MiiLib, gmii_support_link_and_restart)
{
	const struct {
		u16 bmsr, estatus;
		int want;
	} gmii[] = {{0x0100, 0x3000, 1}, {0x0100, 0x1000, 1}, {0x0100, 0x2000, 1}, {0x0100, 0x0000, 0}, {0x0000, 0x3000, 0}};
	for (const auto &c : gmii) {
		r[MII_BMSR] = c.bmsr;
		r[MII_ESTATUS] = c.estatus;
		EXPECT_EQ(mii_check_gmii_support(&mii), c.want) << c.bmsr << " " << c.estatus;
	}

	r[MII_BMSR] = BMSR_LSTATUS;
	m.link_lost = true; // an old loss latched: the second read counts
	m.status_reads = 0;
	EXPECT_EQ(mii_link_ok(&mii), 1);
	EXPECT_EQ(m.status_reads, 2u);
	r[MII_BMSR] = 0;
	EXPECT_EQ(mii_link_ok(&mii), 0);

	r[MII_BMCR] = 0x0100;
	EXPECT_EQ(mii_nway_restart(&mii), -EINVAL);
	EXPECT_TRUE(m.writes.empty()) << "negotiation off: nothing written";
	r[MII_BMCR] = 0x1100;
	EXPECT_EQ(mii_nway_restart(&mii), 0);
	// The restart bit 0x0200 joins 0x1100.
	std::vector<std::pair<int, int>> want = {{MII_BMCR, 0x1300}};
	EXPECT_EQ(m.writes, want);
}

TEST_F(MiiLib, ioctl_reads_writes_and_tracks_duplex)
{
	mii_ioctl_data d = {};
	m.regs[5][2] = 0x0141;
	d.phy_id = 0xe7; // masked to the interface's 5 bits, then replaced
	// Masked to register 2. Asking for the PHY also reads that register, now from address 5.
	d.reg_num = 0x22;
	ASSERT_EQ(generic_mii_ioctl(&mii, &d, SIOCGMIIPHY, nullptr), 0);
	EXPECT_EQ(d.phy_id, 5);
	EXPECT_EQ(d.val_out, 0x0141);

	m.regs[7][3] = 0x0cc2;
	d = {};
	// Masked to 7 and kept, since this command reads the PHY the caller names.
	d.phy_id = 0x27;
	d.reg_num = 3;
	ASSERT_EQ(generic_mii_ioctl(&mii, &d, SIOCGMIIREG, nullptr), 0);
	EXPECT_EQ(d.phy_id, 7);
	EXPECT_EQ(d.val_out, 0x0cc2);

	// Forcing full duplex on the interface's own PHY.
	unsigned int changed = 7;
	// The 7 in changed is neither of the possible answers, so it shows that the call stores 0 as
	// well as 1.
	d = {};
	d.phy_id = 5;
	d.reg_num = MII_BMCR;
	// The negotiation bit is clear, which counts as forced media, and 0x0100 asks for full duplex.
	d.val_in = 0x2100;
	ASSERT_EQ(generic_mii_ioctl(&mii, &d, SIOCSMIIREG, &changed), 0);
	EXPECT_EQ(changed, 1u);
	EXPECT_EQ(mii.force_media, 1u);
	EXPECT_EQ(mii.full_duplex, 1u);
	EXPECT_EQ(r[MII_BMCR], 0x2100);

	// Negotiation back on: no longer forced, and no forced duplex.
	d.val_in = 0x1100;
	ASSERT_EQ(generic_mii_ioctl(&mii, &d, SIOCSMIIREG, &changed), 0);
	// 0x1100 still carries the full-duplex bit, but with negotiation on it is ignored, so the
	// duplex drops and is reported as changed.
	EXPECT_EQ(changed, 1u);
	EXPECT_EQ(mii.force_media, 0u);
	EXPECT_EQ(mii.full_duplex, 0u);
	ASSERT_EQ(generic_mii_ioctl(&mii, &d, SIOCSMIIREG, &changed), 0);
	EXPECT_EQ(changed, 0u);

	d.reg_num = MII_ADVERTISE;
	d.val_in = 0x01e1;
	ASSERT_EQ(generic_mii_ioctl(&mii, &d, SIOCSMIIREG, nullptr), 0);
	// The advertisement is cached on its way to the PHY; the null pointer shows that the change
	// report is optional.
	EXPECT_EQ(mii.advertising, 0x01e1);

	// Another PHY's control register leaves the interface's flags alone.
	d.phy_id = 9;
	d.reg_num = MII_BMCR;
	// On the interface's own PHY this value would force full duplex; address 9 is not the
	// interface's.
	d.val_in = 0x0100;
	ASSERT_EQ(generic_mii_ioctl(&mii, &d, SIOCSMIIREG, &changed), 0);
	EXPECT_EQ(changed, 0u);
	EXPECT_EQ(mii.force_media, 0u);
	EXPECT_EQ(m.regs[9][MII_BMCR], 0x0100);

	size_t n = m.writes.size();
	EXPECT_EQ(generic_mii_ioctl(&mii, &d, SIOCGIFFLAGS, &changed), -EOPNOTSUPP);
	EXPECT_EQ(m.writes.size(), n);
}

TEST_F(MiiLib, check_media_follows_the_link)
{
	r[MII_BMSR] = BMSR_LSTATUS;
	r[MII_ADVERTISE] = 0x05e1;
	r[MII_LPA] = 0x45e1;
	EXPECT_EQ(mii_check_media(&mii, 1, 1), 1u) << "initial check reports the duplex";
	EXPECT_TRUE(netif_carrier_ok(dev));
	// 0x05e1 and 0x45e1 share 0x0100, so the result is 100 full.
	EXPECT_EQ(mii.full_duplex, 1u);
	EXPECT_EQ(mii.advertising, 0x05e1);
	EXPECT_NE(log().find("<6>eth0: link up, 100Mbps, full-duplex, lpa 0x45E1\n"), std::string::npos) << log();

	fake_printk_clear();
	EXPECT_EQ(mii_check_media(&mii, 1, 0), 0u) << "no change";
	EXPECT_EQ(fake_printk_len, 0u);

	r[MII_BMSR] = 0;
	// The answer tells of a duplex change, not of the link, so a lost link gives 0.
	EXPECT_EQ(mii_check_media(&mii, 1, 0), 0u);
	EXPECT_FALSE(netif_carrier_ok(dev));
	EXPECT_NE(log().find("<6>eth0: link down\n"), std::string::npos) << log();

	// Back up at 10 half: the cached advertisement serves, the duplex
	// changed.
	r[MII_BMSR] = BMSR_LSTATUS;
	// Zero here would leave no common mode. The cached 0x05e1 is used instead and shares 0x0020
	// with the partner's 0x0021: 10 half.
	r[MII_ADVERTISE] = 0;
	r[MII_LPA] = 0x0021;
	fake_printk_clear();
	EXPECT_EQ(mii_check_media(&mii, 0, 0), 1u);
	EXPECT_EQ(mii.full_duplex, 0u);
	EXPECT_EQ(fake_printk_len, 0u) << "not asked to print";

	// Gigabit: register 10 decides.
	netif_carrier_off(dev);
	mii.supports_gmii = 1;
	// The partner's 1000 full bit overrides the 10 half that register 5 still shows.
	r[MII_STAT1000] = 0x0800;
	EXPECT_EQ(mii_check_media(&mii, 1, 0), 1u);
	EXPECT_NE(log().find("link up, 1000Mbps, full-duplex, lpa 0x0021"), std::string::npos) << log();

	mii.force_media = 1;
	r[MII_BMSR] = 0;
	EXPECT_EQ(mii_check_media(&mii, 1, 1), 0u);
	EXPECT_TRUE(netif_carrier_ok(dev)) << "forced media: the carrier is left alone";
}

TEST_F(MiiLib, check_link_sets_the_carrier)
{
	r[MII_BMSR] = 0;
	mii_check_link(&mii);
	EXPECT_FALSE(netif_carrier_ok(dev));
	r[MII_BMSR] = BMSR_LSTATUS;
	mii_check_link(&mii);
	EXPECT_TRUE(netif_carrier_ok(dev));
	// The check follows the link by reading; it never writes to the PHY.
	EXPECT_TRUE(m.writes.empty());
}

} // namespace
