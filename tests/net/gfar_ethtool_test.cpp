// The controller's control surfaces: its ethtool operations, the receive
// filer table and flow hashing, the counter snapshot, the sysfs files and
// the debug dump, on a registered network device whose controller record
// runs over a register buffer; restarts of a running controller over the
// data path's register model.
#include "../net_dev/ndev_fixture.h"
#include "fake_gfar_ctrl.h"
#include "gfar_model.h"
#include "fake_pages.h"
#include <cstring>
#include "fake_printk.h"
#include "kheaders_prep.h"
#include <orvane/ethtool.h>
#include <orvane/etherdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/mutex.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "../../drivers/net/gianfar.h"
#include "../../drivers/net/fsl_pq_mdio.h"

extern "C" {
extern char *log_buf;
extern u32 log_buf_len, log_end;
}

namespace {

// The program's pages are the page records' fake: ready before the VFS and
// the driver model boot.
const int pages_ready = (fake_pages_setup(), 0);

// The kernel log's text from mark on, each message's level in front of its
// lines (the recording console keeps only the start of a long message).
std::string log_from(u32 mark)
{
	// log_end keeps counting up and is masked into a ring buffer, so the buffer length has to be a
	// power of two. Looping until i equals log_end also copes with the counter wrapping. The text
	// is complete only if no more than log_buf_len characters were logged since mark.
	std::string s;
	for (u32 i = mark; i != log_end; i++)
		s += log_buf[i & (log_buf_len - 1)];
	return s;
}

// The PHY's 32 registers behind a bus of the test's own.
struct FakePhyBus {
	// Handed out by address (phy.bus, fsl_pq_mdio_last_bus), so the record must stay in place
	// while a test runs.
	struct mii_bus bus {};
	u16 regs[32] = {};
	// The default -1 matches no register number, so nothing fails until a test picks one.
	int fail_reg = -1; // a register whose access fails
	// Accesses in call order with decimal numbers, noted before the failure check, so a failing
	// access appears here too.
	std::vector<std::string> log;
};
// The bus callbacks ignore the mii_bus they are given and find their registers through this
// pointer, so only one FakePhyBus can be in use at a time. The fixture's SetUp points it at its
// own member.
FakePhyBus *phy_bus;

// A register value is an unsigned 16-bit number widened to int, so it can't be mistaken for the
// negative error.
int phy_bus_read(struct mii_bus *, int addr, int reg)
{
	phy_bus->log.push_back("read:" + std::to_string(addr) + "," + std::to_string(reg));
	return reg == phy_bus->fail_reg ? -EIO : phy_bus->regs[reg & 31];
}
int phy_bus_write(struct mii_bus *, int addr, int reg, u16 val)
{
	phy_bus->log.push_back("write:" + std::to_string(addr) + "," + std::to_string(reg) + "," + std::to_string(val));
	if (reg == phy_bus->fail_reg)
		return -EIO;
	// The mask keeps the index inside the 32 entries. A failing write has already returned, so the
	// old value stays.
	phy_bus->regs[reg & 31] = val;
	return 0;
}

// Setup callback for alloc_netdev_mq: it runs during allocation, before SetUp fills in the private
// record, so it must not depend on anything in there. ether_setup goes first and the test's own
// operation tables are put in after it.
void gfar_test_setup(struct net_device *dev)
{
	ether_setup(dev);
	dev->ethtool_ops = &gfar_ethtool_ops;
	dev->netdev_ops = &ndev_plain_ops;
}

// Fixture for a controller that is down: two queues each way, one group whose registers are the
// plain buffer below, and a PHY that is prepared but not attached. Tests that need the PHY set
// priv->phydev themselves, which lets the others check the answers given without one.
class GfarCtlTest : public NetDevTest {
protected:
	// Stands in for the mapped register block. Aligned because it is accessed as wider words
	// through gfar_read and gfar_write.
	alignas(8) u8 regs[GFAR_REGS_SIZE] = {};
	struct gfar_txq txq[2] = {};
	struct gfar_rxq rxq[2] = {};
	FakePhyBus pbus;
	struct phy_device phy {};
	struct net_device *dev = nullptr;
	struct gfar_ctrl *priv = nullptr;
	struct mii_bus *saved_last_bus = nullptr; // the MDIO tests' bus, if any

	void SetUp() override
	{
		NetDevTest::SetUp();
		saved_last_bus = fsl_pq_mdio_last_bus;
		// Without a registered bus the debug dump must leave the PHY alone. The old pointer is put
		// back in TearDown so that other tests in the program see what they had.
		fsl_pq_mdio_last_bus = nullptr;
		fake_gfar_ctrl_up_calls = fake_gfar_ctrl_down_calls = fake_gfar_ctrl_up_result = 0;
		phy_bus = &pbus;
		pbus.bus.read = phy_bus_read;
		pbus.bus.write = phy_bus_write;
		mutex_init(&pbus.bus.mdio_lock, "test mdio");
		phy.bus = &pbus.bus;
		phy.addr = 3;
		// The coalescing tests rely on this speed: the time unit of 512 ns used in their expected
		// tick counts belongs to gigabit.
		phy.speed = SPEED_1000;

		// The last argument gives the device two transmit queues, matching num_tx_queues below.
		// The private area is sized for struct gfar_ctrl, which netdev_priv then returns.
		dev = alloc_netdev_mq(sizeof(struct gfar_ctrl), "gfar0", gfar_test_setup, 2);
		ASSERT_NE(dev, nullptr);
		priv = (struct gfar_ctrl *)netdev_priv(dev);
		priv->ndev = dev;
		priv->gfargrp[0].regs = regs;
		priv->gfargrp[0].priv = priv;
		priv->num_grps = 1;
		priv->num_tx_queues = priv->num_rx_queues = 2;
		for (int i = 0; i < 2; i++) {
			spin_lock_init(&txq[i].txlock);
			spin_lock_init(&rxq[i].rxlock);
			txq[i].qindex = rxq[i].qindex = (u16)i;
			// The free descriptor count starts equal to the ring size, meaning an empty transmit
			// ring.
			txq[i].tx_ring_size = txq[i].num_txbdfree = rxq[i].rx_ring_size = GFAR_DEFAULT_RING;
			priv->tx_queue[i] = &txq[i];
			priv->rx_queue[i] = &rxq[i];
		}
		spin_lock_init(&priv->bflock);
		priv->rx_buffer_size = GFAR_RXBUF_DEFAULT;
		priv->device_flags = 0x9ff | FSL_GIANFAR_DEV_HAS_BD_STASHING | FSL_GIANFAR_DEV_HAS_BUF_STASHING;
		priv->msg_enable = GFAR_MSG_DEFAULT;
		dev_net_set(dev, &init_net);
		// register_netdevice expects its caller to hold the RTNL lock. It is released before the
		// assertion, so a failed registration doesn't leave it held.
		rtnl_lock();
		int err = register_netdevice(dev);
		rtnl_unlock();
		ASSERT_EQ(err, 0);
		registered.push_back(dev);
		// Must follow the registration: the attribute files live in the device's own directory
		// under /class/net, which exists only from then on.
		gfar_sysfs_create(dev);
		// Drops whatever the setup logged, since several tests compare the whole log with an exact
		// text.
		fake_printk_clear();
	}
	void TearDown() override
	{
		fsl_pq_mdio_last_bus = saved_last_bus;
		NetDevTest::TearDown();
	}

	// The cast only removes the const that this const method puts on the buffer.
	u32 reg(u32 off) const { return gfar_read((u8 *)regs, off); }
	void set_reg(u32 off, u32 v) { gfar_write(regs, off, v); }
	std::string log() const { return fake_printk_log; }

	// The command's other words stay zero, so a test controls exactly the four values the driver
	// is expected to act on.
	struct ethtool_coalesce coalesce(u32 rx_us, u32 rx_frames, u32 tx_us, u32 tx_frames)
	{
		struct ethtool_coalesce ec {};
		ec.cmd = ETHTOOL_SCOALESCE;
		ec.words[ETHTOOL_COAL_RX_USECS] = rx_us;
		ec.words[ETHTOOL_COAL_RX_FRAMES] = rx_frames;
		ec.words[ETHTOOL_COAL_TX_USECS] = tx_us;
		ec.words[ETHTOOL_COAL_TX_FRAMES] = tx_frames;
		return ec;
	}
	int set_rings(u32 rx, u32 tx)
	{
		struct ethtool_ringparam r {};
		r.words[ETHTOOL_RING_RX] = rx;
		r.words[ETHTOOL_RING_TX] = tx;
		return gfar_ethtool_ops.set_ringparam(dev, &r);
	}
	int hash(u32 flow_type, u64 data, u32 cmd = ETHTOOL_SRXFH)
	{
		struct ethtool_rxnfc nfc {};
		nfc.cmd = cmd;
		nfc.flow_type = flow_type;
		nfc.data = data;
		return gfar_ethtool_ops.set_rxnfc(dev, &nfc);
	}

	std::string path(const char *attr) const { return std::string("/class/net/gfar0/") + attr; }
	// Writes through the real file path, so the result is what a user's write would return: the
	// error of a failed open, or otherwise the byte count or error from the attribute's store
	// method.
	ssize_t store(const char *attr, const std::string &text)
	{
		cred_scope scope(true);
		struct file *f = open_file(mnt, path(attr).c_str(), O_WRONLY);
		if (IS_ERR(f))
			return PTR_ERR(f);
		ssize_t r = write_text(f, text);
		fput(f);
		return r;
	}
	std::string show(const char *attr) { return read(path(attr)); }
};

// The cache holds two words per rule, control first and property second: rule 234 has its control
// word at index 468 and its property word at 469.
u32 fcr(u32 i) { return gfar_filer_cache[2 * i]; }
u32 fpr(u32 i) { return gfar_filer_cache[2 * i + 1]; }

TEST_F(GfarCtlTest, driver_info_register_dump_and_message_level)
{
	struct ethtool_drvinfo info {};
	gfar_ethtool_ops.get_drvinfo(dev, &info);
	EXPECT_STREQ(info.driver, "gfar-enet");
	EXPECT_STREQ(info.version, "1.3");
	EXPECT_STREQ(info.fw_version, "N/A");
	EXPECT_STREQ(info.bus_info, "N/A");
	EXPECT_EQ(info.eedump_len, 0u);

	// 4096 bytes are 1024 words, the size of the dump vector below. A longer dump would write past
	// its end.
	ASSERT_EQ(gfar_ethtool_ops.get_regs_len(dev), 4096);
	for (u32 i = 0; i < GFAR_REGS_SIZE / 4; i++)
		set_reg(4 * i, 0xa5000000u | i);
	std::vector<u32> dump(1024);
	struct ethtool_regs hdr {};
	gfar_ethtool_ops.get_regs(dev, &hdr, dump.data());
	EXPECT_EQ(dump[0], 0xa5000000u);
	// Each register holds its own word index, so a dump that is shifted or skips a register shows
	// up: offset 0x500 is word 0x140.
	EXPECT_EQ(dump[0x500 / 4], 0xa5000000u | 0x140);
	EXPECT_EQ(dump[1023], 0xa5000000u | 1023);

	gfar_ethtool_ops.set_msglevel(dev, 0x845);
	EXPECT_EQ(gfar_ethtool_ops.get_msglevel(dev), 0x845u);
	// Slots the table leaves to the generic methods, and the empty ones.
	EXPECT_EQ(gfar_ethtool_ops.get_link, ethtool_op_get_link);
	EXPECT_EQ(gfar_ethtool_ops.set_sg, ethtool_op_set_sg);
	EXPECT_EQ(gfar_ethtool_ops.get_rxnfc, nullptr);
	EXPECT_EQ(gfar_ethtool_ops.get_sg, nullptr);
	EXPECT_EQ(gfar_ethtool_ops.get_extra_stats, gfar_counter_snapshot);
}

TEST_F(GfarCtlTest, settings_need_a_phy_and_report_the_frame_thresholds)
{
	struct ethtool_cmd cmd {};
	EXPECT_EQ(gfar_ethtool_ops.get_settings(dev, &cmd), -ENODEV);
	EXPECT_EQ(gfar_ethtool_ops.set_settings(dev, &cmd), -ENODEV);
	priv->phydev = &phy;
	// The first argument is the frame count and the second the time. Only the counts, 17 and 200,
	// should come back as the packet limits.
	txq[0].txic = mk_ic_value(17, 100);
	rxq[0].rxic = mk_ic_value(200, 5);
	ASSERT_EQ(gfar_ethtool_ops.get_settings(dev, &cmd), 0);
	EXPECT_EQ(cmd.maxtxpkt, 17u);
	EXPECT_EQ(cmd.maxrxpkt, 200u);
	EXPECT_EQ(cmd.speed, SPEED_1000); // the PHY's settings after them
	EXPECT_EQ(cmd.phy_address, 3);
	// The PHY layer judges the new settings: not for its address.
	cmd.phy_address = 4;
	EXPECT_EQ(gfar_ethtool_ops.set_settings(dev, &cmd), -EINVAL);
}

TEST_F(GfarCtlTest, coalescing_set_get_and_limits)
{
	struct ethtool_coalesce ec = coalesce(100, 8, 0, 16);
	// With neither the capability nor a PHY the answer is -EOPNOTSUPP, and with only the
	// capability it is -ENODEV, so the capability is checked first.
	priv->device_flags &= ~FSL_GIANFAR_DEV_HAS_COALESCE;
	EXPECT_EQ(gfar_ethtool_ops.set_coalesce(dev, &ec), -EOPNOTSUPP);
	EXPECT_EQ(gfar_ethtool_ops.get_coalesce(dev, &ec), -EOPNOTSUPP);
	priv->device_flags |= FSL_GIANFAR_DEV_HAS_COALESCE;
	EXPECT_EQ(gfar_ethtool_ops.get_coalesce(dev, &ec), -ENODEV);

	// Frames 0 turn receive coalescing off even when the call fails for
	// lack of a PHY.
	rxq[0].rxcoalescing = rxq[1].rxcoalescing = 1;
	ec = coalesce(100, 0, 0, 0);
	EXPECT_EQ(gfar_ethtool_ops.set_coalesce(dev, &ec), -ENODEV);
	EXPECT_EQ(rxq[0].rxcoalescing, 0);
	EXPECT_EQ(rxq[1].rxcoalescing, 0);
	// Eight frames turn the receive flags back on before the PHY check fails the call, but the
	// interrupt values and the register are still untouched.
	ec = coalesce(100, 8, 0, 0);
	EXPECT_EQ(gfar_ethtool_ops.set_coalesce(dev, &ec), -ENODEV);
	EXPECT_EQ(rxq[1].rxcoalescing, 1);
	EXPECT_EQ(rxq[1].rxic, 0u);
	EXPECT_EQ(reg(GFAR_RXIC), 0u);

	priv->phydev = &phy;
	ec = coalesce(100, 8, 50, 16);
	ASSERT_EQ(gfar_ethtool_ops.set_coalesce(dev, &ec), 0);
	// 100 µs at 512 ns a tick: 196 ticks; 50 µs: 98.
	for (int i = 0; i < 2; i++) {
		// Bit 31 enables coalescing, the frame count starts at bit 21 and the ticks fill the low
		// 16 bits. Ticks are rounded up: 100000 ns / 512 is 195.3, giving 196, and 50000 / 512 is
		// 97.7, giving 98.
		EXPECT_EQ(rxq[i].rxic, 0x80000000u | 8u << 21 | 196u);
		EXPECT_EQ(txq[i].txic, 0x80000000u | 16u << 21 | 98u);
		EXPECT_EQ(rxq[i].rxcoalescing, 1);
		EXPECT_EQ(txq[i].txcoalescing, 1);
	}
	EXPECT_EQ(reg(GFAR_RXIC), 0x80000000u | 8u << 21 | 196u);
	EXPECT_EQ(reg(GFAR_TXIC), 0x80000000u | 16u << 21 | 98u);
	struct ethtool_coalesce got {};
	ASSERT_EQ(gfar_ethtool_ops.get_coalesce(dev, &got), 0);
	// Converting back rounds down and so recovers the setting: 196 ticks are 100352 ns, reported
	// as 100 µs, and 98 ticks are 50176 ns, reported as 50.
	EXPECT_EQ(got.words[ETHTOOL_COAL_RX_USECS], 100u);
	EXPECT_EQ(got.words[ETHTOOL_COAL_RX_FRAMES], 8u);
	EXPECT_EQ(got.words[ETHTOOL_COAL_TX_USECS], 50u);
	EXPECT_EQ(got.words[ETHTOOL_COAL_TX_FRAMES], 16u);
	for (int w : {2, 3, 6, 7, 8, 21})
		EXPECT_EQ(got.words[w], 0u) << w;

	// The limits, each with its message; the registers are left alone.
	const struct {
		u32 rx_us, rx_frames, tx_us, tx_frames;
		const char *message;
	} refused[] = {
		{65536, 8, 50, 16, "<6>Coalescing is limited to 65535 microseconds\n"},
		{100, 256, 50, 16, "<6>Coalescing is limited to 255 frames\n"},
		{100, 8, 65536, 16, "<6>Coalescing is limited to 65535 microseconds\n"},
		{100, 8, 50, 256, "<6>Coalescing is limited to 255 frames\n"},
	};
	for (const auto &c : refused) {
		fake_printk_clear();
		// A marker value: any write to the register by a refused call would replace it.
		set_reg(GFAR_RXIC, 1);
		ec = coalesce(c.rx_us, c.rx_frames, c.tx_us, c.tx_frames);
		EXPECT_EQ(gfar_ethtool_ops.set_coalesce(dev, &ec), -EINVAL);
		EXPECT_EQ(log(), c.message);
		EXPECT_EQ(reg(GFAR_RXIC), 1u);
	}
	// The longest time at gigabit speed is more ticks than the field holds.
	ec = coalesce(65535, 255, 0, 0);
	// 65535 µs is about 127999 ticks. The expected 0xffff shows the time being clamped, since
	// merely cutting it to 16 bits would give 0xf3ff.
	ASSERT_EQ(gfar_ethtool_ops.set_coalesce(dev, &ec), 0);
	EXPECT_EQ(rxq[0].rxic, 0x80000000u | 255u << 21 | 0xffffu);
	EXPECT_EQ(txq[0].txcoalescing, 0);
	EXPECT_EQ(reg(GFAR_TXIC), 0u); // off: cleared only
}

TEST_F(GfarCtlTest, ring_sizes)
{
	struct ethtool_ringparam r {};
	gfar_ethtool_ops.get_ringparam(dev, &r);
	// On a fresh controller the maximum and the current size are the same for every ring kind, so
	// all eight words are 256.
	const u32 want[8] = {256, 256, 256, 256, 256, 256, 256, 256};
	EXPECT_EQ(0, memcmp(r.words, want, sizeof(want)));

	const struct {
		// The upper limit is checked before the power of two, for both rings: 100/512 is refused
		// silently although 100 alone would log the message. Zero counts as not being a power of
		// two.
		u32 rx, tx;
		bool message;
	} refused[] = {{100, 256, true}, {256, 100, true}, {0, 256, true}, {512, 256, false},
		       {256, 512, false}, {100, 512, false}};
	for (const auto &c : refused) {
		fake_printk_clear();
		EXPECT_EQ(set_rings(c.rx, c.tx), -EINVAL) << c.rx << "/" << c.tx;
		// No level of its own: the log's default.
		EXPECT_EQ(log(), c.message ? "<4>gfar0: Ring sizes must be a power of 2\n" : "") << c.rx << "/" << c.tx;
	}
	EXPECT_EQ(rxq[0].rx_ring_size, 256u);

	// Down: only the records change.
	txq[1].num_txbdfree = 3;
	ASSERT_EQ(set_rings(64, 32), 0);
	EXPECT_EQ(fake_gfar_ctrl_down_calls + fake_gfar_ctrl_up_calls, 0);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(rxq[i].rx_ring_size, 64u);
		EXPECT_EQ(txq[i].tx_ring_size, 32u);
		EXPECT_EQ(txq[i].num_txbdfree, 32u);
	}
	gfar_ethtool_ops.get_ringparam(dev, &r);
	EXPECT_EQ(r.words[ETHTOOL_RING_RX], 64u);
	EXPECT_EQ(r.words[ETHTOOL_RING_RX_JUMBO], 64u);
	EXPECT_EQ(r.words[ETHTOOL_RING_TX], 32u);
	EXPECT_EQ(r.words[ETHTOOL_RING_TX_MAX], 256u);
}

// A running controller: what changes its rings or receive framing halts
// the DMA, hands on what was received, goes down, and comes up again
// with the stopped transmit queues woken; the bring-up's result is the
// answer.
class GfarRestartTest : public ::testing::Test {
protected:
	gfar_model *m = nullptr;
	void SetUp() override
	{
		// The model supplies the working rings and registers that a restart needs, which the plain
		// buffer of the other fixture can't offer.
		gfar_model_config cfg;
		cfg.tx_queues = cfg.rx_queues = 2;
		m = gfar_model_create(cfg);
		m->priv->device_flags = 0x9ff;
		// Receiver and transmitter start enabled and the queues stopped, the opposite of what a
		// restart leaves behind, so expect_restarted can't pass by accident.
		gfar_model_set_reg(m, GFAR_MACCFG1, MACCFG1_RX_EN | MACCFG1_TX_EN);
		fake_gfar_ctrl_up_calls = fake_gfar_ctrl_down_calls = fake_gfar_ctrl_up_result = 0;
		netif_tx_stop_all_queues(m->dev);
		// One complete 64-byte frame waits on receive queue 1. It must be harvested before the
		// controller goes down, or it would be lost with the ring.
		ASSERT_TRUE(gfar_model_rx_frame(m, 1, 64, RXBD_LAST));
	}
	void TearDown() override
	{
		// The model frees the rings it made.
		for (unsigned q = 0; q < 2; q++)
			m->priv->rx_queue[q]->rx_ring_size = m->priv->tx_queue[q]->tx_ring_size = 256;
		// The ring test leaves 128 and 16 in the records, so the original sizes have to be back
		// before this call.
		gfar_model_destroy(m);
	}
	void expect_restarted()
	{
		// Both graceful stop bits remain set because the bring-up is a fake that only counts its
		// calls and returns a chosen result.
		EXPECT_EQ(gfar_model_reg(m, GFAR_DMACTRL) & (DMACTRL_GRS | DMACTRL_GTS), (u32)(DMACTRL_GRS | DMACTRL_GTS));
		EXPECT_EQ(gfar_model_reg(m, GFAR_MACCFG1) & (MACCFG1_RX_EN | MACCFG1_TX_EN), 0u);
		EXPECT_EQ(m->priv->rx_queue[1]->rx_packets, 1u); // harvested
		EXPECT_EQ(fake_gfar_ctrl_down_calls, 1);
		EXPECT_EQ(fake_gfar_ctrl_up_calls, 1);
		EXPECT_FALSE(netif_tx_queue_stopped(netdev_get_tx_queue(m->dev, 0)));
		EXPECT_FALSE(netif_tx_queue_stopped(netdev_get_tx_queue(m->dev, 1)));
	}
};

TEST_F(GfarRestartTest, ring_sizes_of_a_running_controller)
{
	// Even a failed bring-up must wake the queues and keep the new sizes, and its error must reach
	// the caller unchanged.
	fake_gfar_ctrl_up_result = -ENOMEM;
	struct ethtool_ringparam r {};
	r.words[ETHTOOL_RING_RX] = 128;
	r.words[ETHTOOL_RING_TX] = 16;
	EXPECT_EQ(gfar_ethtool_ops.set_ringparam(m->dev, &r), -ENOMEM);
	expect_restarted();
	EXPECT_EQ(m->priv->rx_queue[1]->rx_ring_size, 128u);
	EXPECT_EQ(m->priv->tx_queue[1]->tx_ring_size, 16u);
	EXPECT_EQ(m->priv->tx_queue[1]->num_txbdfree, 16u);
}

TEST_F(GfarRestartTest, receive_checksum_of_a_running_controller)
{
	m->priv->rx_csum_enable = 1;
	EXPECT_EQ(gfar_ethtool_ops.set_rx_csum(m->dev, 0), 0);
	expect_restarted();
	EXPECT_EQ(m->priv->rx_csum_enable, 0u);
}

TEST_F(GfarCtlTest, checksum_switches)
{
	priv->rx_csum_enable = 1;
	dev->features = NETIF_F_IP_CSUM | NETIF_F_SG;
	EXPECT_EQ(gfar_ethtool_ops.get_rx_csum(dev), 1u);
	// The transmit getter returns the feature bit itself, not 1, while the receive getter returns
	// the stored flag.
	EXPECT_EQ(gfar_ethtool_ops.get_tx_csum(dev), (u32)NETIF_F_IP_CSUM);
	ASSERT_EQ(gfar_ethtool_ops.set_rx_csum(dev, 0), 0);
	EXPECT_EQ(priv->rx_csum_enable, 0u);
	EXPECT_EQ(fake_gfar_ctrl_down_calls, 0); // down: nothing restarted
	ASSERT_EQ(gfar_ethtool_ops.set_rx_csum(dev, 2), 0); // any non-zero value is on
	EXPECT_EQ(priv->rx_csum_enable, 1u);
	ASSERT_EQ(gfar_ethtool_ops.set_tx_csum(dev, 0), 0);
	// Only the checksum bit may change; scatter-gather stays as it was.
	EXPECT_EQ(dev->features, (u32)NETIF_F_SG);
	ASSERT_EQ(gfar_ethtool_ops.set_tx_csum(dev, 1), 0);
	EXPECT_EQ(dev->features, (u32)(NETIF_F_IP_CSUM | NETIF_F_SG));

	priv->device_flags &= ~FSL_GIANFAR_DEV_HAS_CSUM;
	// The stored flag is on, yet the getter must report 0, because the missing capability
	// overrides it.
	priv->rx_csum_enable = 1;
	EXPECT_EQ(gfar_ethtool_ops.get_rx_csum(dev), 0u);
	EXPECT_EQ(gfar_ethtool_ops.get_tx_csum(dev), 0u);
	EXPECT_EQ(gfar_ethtool_ops.set_rx_csum(dev, 1), -EOPNOTSUPP);
	EXPECT_EQ(gfar_ethtool_ops.set_tx_csum(dev, 0), -EOPNOTSUPP);
	EXPECT_EQ(dev->features, (u32)(NETIF_F_IP_CSUM | NETIF_F_SG));
}

TEST_F(GfarCtlTest, string_sets_and_statistics_order)
{
	// 14 counters kept by the driver followed by 44 read from the hardware. Names and values must
	// use the same order, since user space pairs them by index.
	EXPECT_EQ(gfar_ethtool_ops.get_sset_count(dev, ETH_SS_STATS), 58);
	EXPECT_EQ(gfar_ethtool_ops.get_sset_count(dev, ETH_SS_TEST), -EOPNOTSUPP);
	EXPECT_EQ(gfar_ethtool_ops.get_sset_count(dev, ETH_SS_PRIV_FLAGS), -EOPNOTSUPP);

	// One byte more than 58 names need, as a guard against writing too far.
	std::vector<char> names(58 * ETH_GSTRING_LEN + 1, 'x');
	gfar_ethtool_ops.get_strings(dev, ETH_SS_STATS, (u8 *)names.data());
	auto name = [&](int i) { return std::string(&names[i * ETH_GSTRING_LEN]); };
	EXPECT_EQ(name(0), "rx-dropped-by-kernel");
	EXPECT_EQ(name(12), "rx-skb-missing-errors");
	EXPECT_EQ(name(13), "tx-timeout-errors");
	EXPECT_EQ(name(14), "tx-rx-64-frames");
	EXPECT_EQ(name(14 + 19), "rx-undersize-packets");
	EXPECT_EQ(name(14 + 36), "reserved");
	EXPECT_EQ(name(57), "tx-fragmented-frames");
	EXPECT_EQ(names[58 * ETH_GSTRING_LEN], 'x'); // nothing written beyond

	for (int i = 0; i < GFAR_EXTRA_STATS_LEN; i++)
		priv->extra_stats[i] = 0x100000000ull + i;
	// The top bit is set, so a register widened with its sign would show up as a huge 64-bit
	// value.
	for (int k = 0; k < GFAR_STATS_COUNT; k++)
		set_reg(GFAR_STATS_BASE + 4 * k, 0xf0000000u + k);
	std::vector<u64> stats(58, ~0ull);
	gfar_ethtool_ops.get_ethtool_stats(dev, nullptr, stats.data());
	EXPECT_EQ(stats[0], 0x100000000ull);
	EXPECT_EQ(stats[13], 0x100000000ull + 13);
	EXPECT_EQ(stats[14], 0xf0000000ull);
	EXPECT_EQ(stats[57], 0xf0000000ull + 43);

	// Without the hardware counters only the driver's.
	priv->device_flags &= ~FSL_GIANFAR_DEV_HAS_RMON;
	EXPECT_EQ(gfar_ethtool_ops.get_sset_count(dev, ETH_SS_STATS), 14);
	std::fill(names.begin(), names.end(), 'x');
	gfar_ethtool_ops.get_strings(dev, ETH_SS_STATS, (u8 *)names.data());
	EXPECT_EQ(name(13), "tx-timeout-errors");
	EXPECT_EQ(names[14 * ETH_GSTRING_LEN], 'x');
	std::fill(stats.begin(), stats.end(), ~0ull);
	gfar_ethtool_ops.get_ethtool_stats(dev, nullptr, stats.data());
	EXPECT_EQ(stats[13], 0x100000000ull + 13);
	EXPECT_EQ(stats[14], ~0ull);
}

TEST_F(GfarCtlTest, initial_filer_table)
{
	gfar_filer_init(priv);
	// Rule 255 is the default and six clusters of four rules fill 254 down to 231, so 231 is the
	// lowest rule in use.
	EXPECT_EQ(priv->cur_filer_idx, 231u);
	EXPECT_EQ(fcr(255), 0x20u);
	EXPECT_EQ(fpr(255), 0xffffffffu);
	const u32 classes[] = {0x100, 0x110, 0x120, 0x200, 0x210, 0x220};
	for (int c = 0; c < 6; c++) {
		// Clusters go downwards in steps of four: the first class occupies 254 to 251 and the
		// last, 0x220, occupies 234 to 231.
		u32 top = 254 - 4 * c;
		EXPECT_EQ(fcr(top), 0x200u) << c;
		EXPECT_EQ(fpr(top), 0xffffffffu) << c;
		EXPECT_EQ(fcr(top - 1), 0x60u) << c;
		EXPECT_EQ(fpr(top - 1), 0xffffffffu) << c;
		EXPECT_EQ(fcr(top - 2), 0x281u) << c;
		EXPECT_EQ(fpr(top - 2), classes[c]) << c;
		EXPECT_EQ(fcr(top - 3), 0x80u) << c;
		EXPECT_EQ(fpr(top - 3), classes[c]) << c;
	}
	for (u32 i = 0; i <= 230; i++) {
		EXPECT_EQ(fcr(i), 0x60u) << i;
		EXPECT_EQ(fpr(i), 0xffffffffu) << i;
	}
	// The last rule written reached the hardware through its three registers.
	EXPECT_EQ(reg(GFAR_RQFAR), 230u);
	// The filler rules are written from 0 upwards after the clusters, which is why 230 is the last
	// one.
	EXPECT_EQ(reg(GFAR_RQFCR), 0x60u);
	EXPECT_EQ(reg(GFAR_RQFPR), 0xffffffffu);
}

TEST_F(GfarCtlTest, flow_hash_of_tcp_over_ipv4_on_the_initial_table)
{
	gfar_filer_init(priv);
	std::vector<u32> before(gfar_filer_cache, gfar_filer_cache + MAX_FILER_CACHE_IDX);
	auto old_fcr = [&](u32 i) { return before[2 * i]; };
	auto old_fpr = [&](u32 i) { return before[2 * i + 1]; };

	// Two fields need two hash rules, so every rule below the cluster's end moves down by two and
	// the two lowest, both filler, drop out.
	ASSERT_EQ(hash(TCP_V4_FLOW, RXH_IP_SRC | RXH_IP_DST), 0);
	// The cluster's end gets hash table 0; the hash rules sit below it.
	EXPECT_EQ(fcr(234), 0x20200u);
	EXPECT_EQ(fpr(234), 0xffffffffu);
	EXPECT_EQ(fcr(233), 0x300edu);
	EXPECT_EQ(fcr(232), 0x300ecu);
	EXPECT_EQ(fpr(233), 0xffffffffu);
	EXPECT_EQ(fpr(232), 0xffffffffu);
	// Saved rules 233 down to 2 back at 231 down to 0.
	for (u32 k = 2; k <= 233; k++) {
		EXPECT_EQ(fcr(k - 2), old_fcr(k)) << k;
		EXPECT_EQ(fpr(k - 2), old_fpr(k)) << k;
	}
	EXPECT_EQ(fcr(230), 0x281u); // the parse rule moved two down
	EXPECT_EQ(fpr(230), 0x220u);
	for (u32 i = 235; i <= 255; i++)
		EXPECT_EQ(fcr(i), old_fcr(i)) << i;
	// The saved rules are written back down to the bottom of the table, so the index ends at 0 and
	// the hardware registers hold that last rule, formerly rule 2.
	EXPECT_EQ(priv->cur_filer_idx, 0u);
	EXPECT_EQ(reg(GFAR_RQFAR), 0u);
	EXPECT_EQ(reg(GFAR_RQFCR), old_fcr(2));

	// Hashing the same class again replaces its hash rules in place.
	std::vector<u32> once(gfar_filer_cache, gfar_filer_cache + MAX_FILER_CACHE_IDX);
	// The parse rule now sits at 230 with the old hash rules above it. Had those been saved along
	// with the others, the table would shift by two more rules.
	ASSERT_EQ(hash(TCP_V4_FLOW, RXH_IP_SRC | RXH_IP_DST), 0);
	EXPECT_EQ(std::vector<u32>(gfar_filer_cache, gfar_filer_cache + MAX_FILER_CACHE_IDX), once);
}

TEST_F(GfarCtlTest, flow_hash_rules_in_field_order)
{
	gfar_filer_init(priv);
	// UDP over IPv6: parse rule at 248, cluster end at 250.
	ASSERT_EQ(hash(UDP_V6_FLOW, 0xfe), 0);
	EXPECT_EQ(fcr(250), 0x20200u);
	const u32 want[] = {0x300e3, 0x300e4, 0x300e8, 0x300ed, 0x300ec, 0x300eb, 0x300ef, 0x300ee};
	for (u32 i = 0; i < 8; i++)
		EXPECT_EQ(fcr(249 - i), want[i]) << i;
	EXPECT_EQ(fcr(241), 0x60u); // saved rule 249
	EXPECT_EQ(fcr(240), 0x281u); // the parse rule
	EXPECT_EQ(fpr(240), 0x110u);
}

TEST_F(GfarCtlTest, flow_hash_refusals)
{
	gfar_filer_init(priv);
	std::vector<u32> initial(gfar_filer_cache, gfar_filer_cache + MAX_FILER_CACHE_IDX);
	auto table = [] { return std::vector<u32>(gfar_filer_cache, gfar_filer_cache + MAX_FILER_CACHE_IDX); };

	EXPECT_EQ(hash(TCP_V4_FLOW, 0x30, ETHTOOL_GRXFH), -EINVAL);
	EXPECT_EQ(hash(TCP_V4_FLOW, 0x30, ETHTOOL_SRXCLSRLINS), -EINVAL);
	// These types are refused with -EINVAL and without a message; the group below gets -1 and a
	// message instead.
	for (u32 type : {0u, 4u, 8u, 13u, 0x80000001u})
		EXPECT_EQ(hash(type, 0x30), -EINVAL) << type;
	EXPECT_EQ(log(), "");
	for (u32 type : {3u, 7u, 9u, 10u, 11u, 12u}) {
		fake_printk_clear();
		EXPECT_EQ(hash(type, 0x30), -1) << type;
		EXPECT_EQ(log(), "<3>Right now this class is not supported\n") << type;
	}
	EXPECT_EQ(table(), initial);

	// No parse rule for the class anywhere.
	gfar_filer_cache[2 * 232] = 0x60;
	fake_printk_clear();
	EXPECT_EQ(hash(TCP_V4_FLOW, 0x30), -1);
	EXPECT_EQ(log(), "<3>No parse rule found, \n<3>can't create hash rules\n");
}

TEST_F(GfarCtlTest, flow_hash_stops_at_rule_zero)
{
	// A table whose cluster sits at the bottom: parse rule 1, its end at 3.
	for (u32 i = 0; i <= MAX_FILER_IDX; i++) {
		gfar_filer_cache[2 * i] = 0x60;
		gfar_filer_cache[2 * i + 1] = 0xffffffff;
	}
	// Control 0x281 with property 0x220 is the form the parse rule for TCP over IPv4 has in the
	// initial table; 0x200 at rule 3 closes the cluster.
	gfar_filer_cache[2 * 1] = 0x281;
	gfar_filer_cache[2 * 1 + 1] = 0x220;
	gfar_filer_cache[2 * 3] = 0x200;
	// The cache's last word: an index that ran below rule 0 and wrapped round to the top would
	// disturb it.
	u32 guard = gfar_filer_cache[MAX_FILER_CACHE_IDX - 1];
	// Eight rules are wanted but only 2, 1 and 0 are free below the cluster's end. The call fails,
	// and the rules already written stay.
	EXPECT_EQ(hash(TCP_V4_FLOW, 0xfe), -1);
	// Rules 2 down to 0 got the first three hash rules, nothing beyond.
	EXPECT_EQ(fcr(2), 0x300e3u);
	EXPECT_EQ(fcr(1), 0x300e4u);
	EXPECT_EQ(fcr(0), 0x300e8u);
	EXPECT_EQ(fcr(3), 0x20200u);
	EXPECT_EQ(gfar_filer_cache[MAX_FILER_CACHE_IDX - 1], guard);
	EXPECT_EQ(priv->cur_filer_idx, 0u);
}

TEST_F(GfarCtlTest, counter_snapshot_extends_the_counters)
{
	u32 words[10];
	// A filler the driver wouldn't produce, so the early returns, which still report success, can
	// be seen to leave the buffer alone.
	std::fill(std::begin(words), std::end(words), 0xdeadbeefu);
	ASSERT_EQ(gfar_counter_snapshot(dev, (u8 *)words), 0);
	EXPECT_EQ(words[0], 0xdeadbeefu); // no PHY: nothing written
	priv->phydev = &phy;
	priv->device_flags &= ~FSL_GIANFAR_DEV_HAS_RMON;
	ASSERT_EQ(gfar_counter_snapshot(dev, (u8 *)words), 0);
	EXPECT_EQ(words[0], 0xdeadbeefu);
	priv->device_flags |= FSL_GIANFAR_DEV_HAS_RMON;

	// Only the low 32 bits fit the snapshot's words: this becomes 7 and the transmit counter below
	// becomes 3.
	priv->extra_stats[GFAR_RX_BABR] = 0x100000007ull;
	priv->extra_stats[GFAR_ETH_EBERR] = 9;
	priv->extra_stats[GFAR_TX_BABT] = 0x200000003ull;
	set_reg(GFAR_RXPF, 41);
	set_reg(GFAR_TXPF, 42);
	set_reg(GFAR_TLCL, 43);
	set_reg(GFAR_TNCL, 44);
	set_reg(GFAR_TDFR, 45);
	set_reg(GFAR_RUND, 100);
	set_reg(GFAR_ROVR, 10);
	set_reg(GFAR_RJBR, 5);
	ASSERT_EQ(gfar_counter_snapshot(dev, (u8 *)words), 0);
	// The first word adds two registers, 10 oversize and 5 jabber. The others are single counters,
	// with distinct values so that a swapped pair is noticed.
	const u32 first[10] = {15, 100, 7, 9, 41, 42, 3, 43, 44, 45};
	EXPECT_EQ(0, memcmp(words, first, sizeof(first)));

	// Raw counts below the last ones have wrapped.
	set_reg(GFAR_RUND, 30);
	set_reg(GFAR_ROVR, 2);
	set_reg(GFAR_RJBR, 1);
	ASSERT_EQ(gfar_counter_snapshot(dev, (u8 *)words), 0);
	// The raw counter is 16 bits wide. Going from 100 to 30 means it advanced by 65536 - 70, which
	// is added to the running total of 100.
	EXPECT_EQ(words[1], 100u + 65536 - 70);
	EXPECT_EQ(words[0], 15u + 65536 - 12);
	EXPECT_EQ(priv->rx_undersize_last, 30u);
	// For the first word the last value is the sum of both registers, here 2 + 1, and the wrap is
	// worked out on that sum.
	EXPECT_EQ(priv->rx_oversize_last, 3u);
	// After the controller went down the last raw values are 0 again.
	priv->rx_undersize_last = priv->rx_oversize_last = 0;
	// With the last values at 0, the unchanged registers count in full once more: 30 and 3 are
	// added to the totals.
	ASSERT_EQ(gfar_counter_snapshot(dev, (u8 *)words), 0);
	EXPECT_EQ(words[1], 100u + 65536 - 70 + 30);
	EXPECT_EQ(words[0], 15u + 65536 - 12 + 3);
}

TEST_F(GfarCtlTest, sysfs_defaults_and_bd_stash)
{
	EXPECT_EQ(show("fifo_threshold"), "256\n");
	EXPECT_EQ(show("fifo_starve"), "64\n");
	EXPECT_EQ(show("fifo_starve_off"), "128\n");
	EXPECT_EQ(show("bd_stash"), "off\n");

	const struct {
		const char *text;
		bool on;
	} writes[] = {{"1\n", true}, {"yes\n", true}, {"off\n", false}, {"on\n", true}, {"0\n", false},
		      {"\n", false},  {"o\n", false},  {"on", false}};
	// Every write reports its full length, whatever its effect. The last three texts follow an
	// off, so they show only that none of them turns stashing on.
	for (const auto &w : writes) {
		EXPECT_EQ(store("bd_stash", w.text), (ssize_t)strlen(w.text)) << w.text;
		EXPECT_EQ(priv->bd_stash_en, w.on ? 1u : 0u) << w.text;
		EXPECT_EQ(reg(GFAR_ATTR) & ATTR_BDSTASH, w.on ? ATTR_BDSTASH : 0u) << w.text;
		EXPECT_EQ(show("bd_stash"), w.on ? "on\n" : "off\n") << w.text;
	}
	// Without the capability the write is taken and ignored.
	priv->device_flags &= ~FSL_GIANFAR_DEV_HAS_BD_STASHING;
	EXPECT_EQ(store("bd_stash", "1\n"), 2);
	EXPECT_EQ(priv->bd_stash_en, 0u);
}

TEST_F(GfarCtlTest, sysfs_buffer_stashing)
{
	// Other bits are set in both registers, so the checks also show that a store changes nothing
	// but its own field.
	set_reg(GFAR_ATTRELI, 0xc000c000u);
	set_reg(GFAR_ATTR, ATTR_INIT);
	EXPECT_EQ(store("rx_stash_size", "0x40\n"), 5);
	EXPECT_EQ(show("rx_stash_size"), "64\n");
	// The size goes into the upper half of the register and the index into the lower. A non-zero
	// size also sets the stash bit in the attribute register.
	EXPECT_EQ(reg(GFAR_ATTRELI), 0xc040c000u);
	EXPECT_EQ(reg(GFAR_ATTR), ATTR_INIT | ATTR_BUFSTASH);
	EXPECT_EQ(store("rx_stash_size", "1537\n"), 5); // above the buffer size
	EXPECT_EQ(priv->rx_stash_size, 64u);

	EXPECT_EQ(store("rx_stash_index", "65\n"), 3); // above the stash size
	EXPECT_EQ(priv->rx_stash_index, 0u);
	// 65568 is 65536 + 32. The limit check applies to the value after it is cut to 16 bits, and 32
	// is within the stash size of 64.
	EXPECT_EQ(store("rx_stash_index", "65568\n"), 6); // low 16 bits: 32
	EXPECT_EQ(show("rx_stash_index"), "32\n");
	EXPECT_EQ(reg(GFAR_ATTRELI), 0xc040c020u);

	EXPECT_EQ(store("rx_stash_size", "0\n"), 2);
	// Size 0 clears the size field and the enable bit but keeps the index of 32.
	EXPECT_EQ(reg(GFAR_ATTRELI), 0xc000c020u);
	EXPECT_EQ(reg(GFAR_ATTR), ATTR_INIT);

	priv->device_flags &= ~FSL_GIANFAR_DEV_HAS_BUF_STASHING;
	EXPECT_EQ(store("rx_stash_size", "8\n"), 2);
	EXPECT_EQ(store("rx_stash_index", "0\n"), 2);
	EXPECT_EQ(priv->rx_stash_size, 0u);
	EXPECT_EQ(priv->rx_stash_index, 32u);
}

TEST_F(GfarCtlTest, sysfs_fifo_settings)
{
	const struct {
		const char *attr;
		u32 reg;
	} fifos[] = {{"fifo_threshold", GFAR_FIFO_TX_THR},
		     {"fifo_starve", GFAR_FIFO_TX_STARVE},
		     {"fifo_starve_off", GFAR_FIFO_TX_STARVE_SHUTOFF}};
	for (const auto &f : fifos) {
		// The setting occupies the low nine bits. 0xabcdee00 with 511 becomes 0xabcdefff, and the
		// later 0x20 replaces those nine bits while the upper ones stay.
		set_reg(f.reg, 0xabcdee00u);
		EXPECT_EQ(store(f.attr, "511\n"), 4) << f.attr;
		EXPECT_EQ(reg(f.reg), 0xabcdefffu) << f.attr;
		EXPECT_EQ(show(f.attr), "511\n") << f.attr;
		// Above the limit of 511: the write still returns its full length, and both the register
		// and the stored value remain.
		EXPECT_EQ(store(f.attr, "600\n"), 4) << f.attr; // ignored
		EXPECT_EQ(reg(f.reg), 0xabcdefffu) << f.attr;
		EXPECT_EQ(show(f.attr), "511\n") << f.attr;
		EXPECT_EQ(store(f.attr, "0x20\n"), 5) << f.attr;
		EXPECT_EQ(reg(f.reg), 0xabcdee20u) << f.attr;
	}
}

TEST_F(GfarCtlTest, sysfs_phy_registers)
{
	// The read helper shows a failed read as its error number in angle brackets; 6 is ENXIO, the
	// same answer the write gives.
	EXPECT_EQ(show("phyreg"), "<-6>");
	EXPECT_EQ(store("phyreg", "4 1140"), -ENXIO);
	priv->phydev = &phy;

	EXPECT_EQ(store("phyreg", "4 1140"), 6);
	EXPECT_EQ(pbus.regs[4], 0x1140);
	// Number and value are parsed as hexadecimal, while the log is decimal: 0x1140 is 4416. The 3
	// is the PHY's address.
	EXPECT_EQ(pbus.log.back(), "write:3,4,4416");
	EXPECT_EQ(store("phyreg", "1f:12345\n"), 9); // any separator; low 16 bits
	EXPECT_EQ(pbus.regs[31], 0x2345);
	EXPECT_EQ(store("phyreg", "4"), -EINVAL); // no value after the number
	pbus.fail_reg = 9;
	EXPECT_EQ(store("phyreg", "9 1"), -EIO);

	for (int i = 0; i < 32; i++)
		pbus.regs[i] = (u16)(0x1000 + i);
	pbus.fail_reg = -1;
	EXPECT_EQ(show("phyreg"), "PHY Address 03\n"
				  "1000 1001 1002 1003  1004 1005 1006 1007\n"
				  "1008 1009 100a 100b  100c 100d 100e 100f\n"
				  "1010 1011 1012 1013  1014 1015 1016 1017\n"
				  "1018 1019 101a 101b  101c 101d 101e 101f\n");
	// One failing register makes the whole read fail with EIO instead of giving a partial listing.
	pbus.fail_reg = 17;
	EXPECT_EQ(show("phyreg"), "<-5>");
}

TEST_F(GfarCtlTest, debug_dump)
{
	// Each register holds its own offset, so every printed value tells which register was really
	// read for its label.
	for (u32 i = 0; i < GFAR_REGS_SIZE / 4; i++)
		set_reg(4 * i, 0x10000000u + 4 * i);
	for (int i = 0; i < 32; i++)
		pbus.regs[i] = (u16)(0xb00 + i);
	u32 mark = log_end;
	gfar_dumpreg(dev);
	std::string out = log_from(mark);
	// Position 0 makes sure the heading is the very first thing logged after the mark.
	EXPECT_EQ(out.find("<4>gfar_dumpreg():  net_device "), 0u);
	EXPECT_EQ(out.find("PHYaddr"), std::string::npos); // no PHY
	EXPECT_NE(out.find("<4>tsec id   10000000    intevent    10000010   intmask 10000014   edis    10000018\n"
			   "<4>ecntrl    10000020    minflr      10000024   ptv     10000028   dmactrl 1000002c\n"),
		  std::string::npos);
	EXPECT_NE(out.find("<4>rbifx     10000330    mrblr       10000340   maccfg1 10000500   maccfg2 10000504\n"
			   "<4>ipgifg    10000508    hafdup      1000050c   maxfrm  10000510   ifstat  1000053c\n"
			   "<4>fifocfg   10000a00    attr        10000bf8   attreli 10000bfc\n"),
		  std::string::npos);

	// A PHY but no SoC bus registered: its registers are not read.
	priv->phydev = &phy;
	mark = log_end;
	gfar_dumpreg(dev);
	EXPECT_EQ(log_from(mark).find("PHYaddr"), std::string::npos);
	// An empty log here also means that the accesses counted at the end all belong to the last
	// dump.
	EXPECT_TRUE(pbus.log.empty());

	fsl_pq_mdio_last_bus = &pbus.bus;
	mark = log_end;
	gfar_dumpreg(dev);
	out = log_from(mark);
	EXPECT_NE(out.find("<4>PHYaddr 0003\n<4>CSR(0)    0b00 STATUS(1)    0b01  PHYID(2)    0b02 PHYID(3)   0b03\n"),
		  std::string::npos);
	EXPECT_NE(out.find("<4>LP NPG(8) 0b08 GE-CR(9)     0b09  GE-SR(10)   0b0a\n<4>EX-SR(15) 0b0f PHY-CR(16)"),
		  std::string::npos);
	EXPECT_NE(out.find("<4>EXPHY(27) 0b1b (28)         0b1c  (29)        0b1d (30)       0b1e\n<4>tsec id"),
		  std::string::npos);
	// Registers 0 to 10 and 15 to 30 are read, 11 + 16 accesses; the gap between them is why the
	// twelfth read is register 15.
	EXPECT_EQ(pbus.log.size(), 27u);
	EXPECT_EQ(pbus.log[11], "read:3,15");
}

} // namespace
