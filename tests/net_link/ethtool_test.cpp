// The ethtool dispatcher: rights, begin and complete, the records moved
// through user memory, the offload dependencies and the refusals that
// leave the device as it was.
#include "fixture.h"
#include <orvane/ethtool.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/device.h>
#include <asm/current.h>
#include <asm/host-user.h>
#include <cstdio>

namespace {

const unsigned char mac[ETH_ALEN] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// Counts and results shared by the methods below and the tests. SetUp resets it, which also makes
// begin succeed again.
struct calls {
	int begin_result;
	int begins, completes;
	std::vector<u32> eeprom_chunks;
} rec;

int t_begin(struct net_device *) { rec.begins++; return rec.begin_result; }
void t_complete(struct net_device *) { rec.completes++; }
int t_get_settings(struct net_device *, struct ethtool_cmd *cmd) { cmd->speed = 1000; return 0; }
void t_get_drvinfo(struct net_device *, struct ethtool_drvinfo *info) { std::strcpy(info->driver, "tdrv"); }
int t_eeprom_len(struct net_device *) { return 16384; }
// Each byte is the low half of its absolute EEPROM offset, modulo 256, so a chunk read from or
// copied to the wrong place shows in the data.
int t_get_eeprom(struct net_device *, struct ethtool_eeprom *ee, u8 *data)
{
	rec.eeprom_chunks.push_back(ee->len);
	for (u32 i = 0; i < ee->len; i++)
		data[i] = (u8)(ee->offset + i);
	return 0;
}
int t_set_eeprom(struct net_device *, struct ethtool_eeprom *ee, u8 *data)
{
	rec.eeprom_chunks.push_back(ee->len);
	// Checks the last byte of the chunk against the same pattern. For offset 16 and length 4096
	// that is 4111, or 15 modulo 256. A wrong offset or a stale buffer gives -EIO.
	return data[ee->len - 1] == (u8)(ee->offset + ee->len - 1) ? 0 : -EIO;
}
int t_set_tso(struct net_device *dev, u32 v) { return ethtool_op_set_tso(dev, v); }
// The 3 must agree with the loops in t_stats and t_strings, since the dispatcher learns from here
// how many entries they write.
int t_sset_count(struct net_device *, int sset) { return sset == ETH_SS_STATS ? 3 : -EOPNOTSUPP; }
void t_stats(struct net_device *, struct ethtool_stats *, u64 *data)
{
	for (int i = 0; i < 3; i++)
		data[i] = 100 + i;
}
void t_strings(struct net_device *, u32, u8 *data)
{
	// Names sit in slots of fixed width, so the next one starts ETH_GSTRING_LEN bytes on, however
	// short this one is.
	for (int i = 0; i < 3; i++)
		std::snprintf((char *)data + i * ETH_GSTRING_LEN, ETH_GSTRING_LEN, "counter%d", i);
}

// Methods not set here stay null, and tests rely on that: there is no wake-on-LAN and no self-test
// method, so those commands must be refused.
const struct ethtool_methods t_ops = [] {
	struct ethtool_methods m = {};
	m.get_settings = t_get_settings;
	m.get_drvinfo = t_get_drvinfo;
	m.get_eeprom_len = t_eeprom_len;
	m.get_eeprom = t_get_eeprom;
	m.set_eeprom = t_set_eeprom;
	m.get_sg = ethtool_op_get_sg;
	m.set_sg = ethtool_op_set_sg;
	m.set_tx_csum = ethtool_op_set_tx_csum;
	m.set_tso = t_set_tso;
	m.set_ufo = ethtool_op_set_ufo;
	m.get_rx_csum = ethtool_op_get_rx_csum;
	m.get_sset_count = t_sset_count;
	m.get_ethtool_stats = t_stats;
	m.get_strings = t_strings;
	m.begin = t_begin;
	m.complete = t_complete;
	return m;
}();

// Drives dev_ethtool as an ioctl would: the record lies in mapped user memory, ifr carries the
// device name and the user address, and current->cred decides the rights.
class Ethtool : public NetLink {
protected:
	struct net_namespace *ns = &init_net;
	struct net_device *dev = nullptr;
	struct ifreq ifr = {};
	u8 *user = nullptr;
	struct cred admin = {}, plain = {};
	const struct cred *saved = nullptr;
	void SetUp() override
	{
		NetLink::SetUp();
		dev = make_netdev("eth0", mac);
		dev->ethtool_ops = &t_ops;
		std::memcpy(dev->perm_addr, mac, ETH_ALEN);
		// The dispatcher finds the device by name in the namespace, so unlike in the other tests
		// it has to be registered.
		ASSERT_EQ(register_netdevice(dev), 0);
		std::strcpy(ifr.ifr_name, dev->name);
		// The same memory under two addresses: user is the test's own pointer, HOST_USER_BASE the
		// address the dispatcher is given.
		user = (u8 *)host_user_map(32768);
		ifr.ifr_ifru.ifru_data = HOST_USER_BASE;
		rec = calls();
		admin.cap_effective = CAP_FULL_SET;
		plain.cap_effective = CAP_EMPTY_SET;
		saved = current->cred;
		current->cred = &admin;
		// Registration sends events of its own, which the tests must not count.
		netdev_events().clear();
	}
	void TearDown() override
	{
		// admin and plain are members of the fixture, so current must stop pointing at them before
		// they go.
		current->cred = saved;
		host_user_unmap();
		// This just starts the removal. The device may be freed only after the base has released
		// the lock, so the free comes last here, the reverse of the order in Config.
		unregister_netdevice_queue(dev, nullptr);
		NetLink::TearDown(); // finishes the unregistration
		free_netdev_test(dev);
	}
	// A value command in user memory, dispatched.
	int value_cmd(u32 cmd, u32 data = 0)
	{
		// Every record begins with its command word, so this also serves commands with larger
		// records. The rest of such a record keeps whatever user memory held before.
		struct ethtool_value v = {cmd, data};
		std::memcpy(user, &v, sizeof(v));
		return dev_ethtool(ns, &ifr);
	}
	u32 value_out() { return ((struct ethtool_value *)user)->data; }
};

TEST_F(Ethtool, RightsAndDriverInformation)
{
	current->cred = &plain;
	// Reading the settings needs the capability. The refusal comes before begin, so the driver is
	// not touched.
	EXPECT_EQ(value_cmd(ETHTOOL_GSET), -EPERM);
	EXPECT_EQ(rec.begins, 0);
	// Driver information is open to a caller without rights.
	EXPECT_EQ(value_cmd(ETHTOOL_GDRVINFO), 0);
	auto *info = (struct ethtool_drvinfo *)user;
	EXPECT_EQ(info->cmd, (u32)ETHTOOL_GDRVINFO);
	EXPECT_STREQ(info->driver, "tdrv");
	EXPECT_EQ(info->eedump_len, 16384u);
	// One allowed command gives one begin and one complete; the refused one added nothing.
	EXPECT_EQ(rec.begins, 1);
	EXPECT_EQ(rec.completes, 1);

	current->cred = &admin;
	EXPECT_EQ(value_cmd(ETHTOOL_GSET), 0);
	EXPECT_EQ(((struct ethtool_cmd *)user)->speed, 1000);
}

TEST_F(Ethtool, UnknownCommandsAndMissingDevices)
{
	for (u32 cmd : {0u, 13u, 52u, 0xffffffffu})
		EXPECT_EQ(value_cmd(cmd), -EOPNOTSUPP) << cmd;
	EXPECT_EQ(value_cmd(ETHTOOL_GWOL), -EOPNOTSUPP); // no method
	std::strcpy(ifr.ifr_name, "eth9");
	EXPECT_EQ(value_cmd(ETHTOOL_GDRVINFO), -ENODEV);
	std::strcpy(ifr.ifr_name, dev->name);
	// A device that is registered but not present is answered as if it did not exist.
	clear_bit(__LINK_STATE_PRESENT, &dev->state);
	EXPECT_EQ(value_cmd(ETHTOOL_GDRVINFO), -ENODEV);
	set_bit(__LINK_STATE_PRESENT, &dev->state);
	// The mapping is 32768 bytes long, so this is the first address behind it and already the read
	// of the command word fails.
	ifr.ifr_ifru.ifru_data = HOST_USER_BASE + 32768; // past the mapping
	EXPECT_EQ(dev_ethtool(ns, &ifr), -EFAULT);
	EXPECT_TRUE(netdev_events().empty());
}

TEST_F(Ethtool, BeginFailureStopsEveryCommand)
{
	// The driver's own code is passed through unchanged, and complete is not called for a begin
	// that failed.
	rec.begin_result = -19;
	EXPECT_EQ(value_cmd(ETHTOOL_GDRVINFO), -19);
	EXPECT_EQ(value_cmd(ETHTOOL_SSG, 1), -19);
	EXPECT_EQ(rec.completes, 0);
}

TEST_F(Ethtool, NoMethodsTableAnswersOnlyDriverInformation)
{
	struct device parent = {};
	struct driver_desc drv = {};
	drv.name = "soc-eth";
	parent.init_name = "ffe24000.ethernet";
	parent.driver = &drv;
	// With no methods table, the driver and bus names are taken from the parent device.
	dev->dev.parent = &parent;
	dev->ethtool_ops = nullptr;
	current->cred = &plain;
	EXPECT_EQ(value_cmd(ETHTOOL_GDRVINFO), 0);
	auto *info = (struct ethtool_drvinfo *)user;
	EXPECT_STREQ(info->driver, "soc-eth");
	EXPECT_STREQ(info->bus_info, "ffe24000.ethernet");
	EXPECT_EQ(value_cmd(ETHTOOL_GSG), -EOPNOTSUPP);
	// Without a parent there is nothing left to take a name from, so even driver information is
	// refused.
	dev->dev.parent = nullptr;
	EXPECT_EQ(value_cmd(ETHTOOL_GDRVINFO), -EOPNOTSUPP);
}

TEST_F(Ethtool, OffloadDependencies)
{
	// Scatter-gather needs a checksum offload.
	EXPECT_EQ(value_cmd(ETHTOOL_SSG, 1), -EINVAL);
	EXPECT_EQ(dev->features, 0u);
	EXPECT_TRUE(netdev_events().empty());

	// The order matters: each offload can be switched on only once the one before it is on.
	EXPECT_EQ(value_cmd(ETHTOOL_STXCSUM, 1), 0);
	EXPECT_EQ(value_cmd(ETHTOOL_SSG, 1), 0);
	EXPECT_EQ(value_cmd(ETHTOOL_STSO, 1), 0);
	EXPECT_EQ(dev->features, (u32)(NETIF_F_IP_CSUM | NETIF_F_SG | NETIF_F_TSO));
	// Fragmentation offload needs a hardware checksum too.
	EXPECT_EQ(value_cmd(ETHTOOL_SUFO, 1), -EINVAL);
	// Written straight into the features, past the dispatcher, so no event is sent. The three
	// events are from the three settings that succeeded; the refused ones sent none.
	dev->features |= NETIF_F_HW_CSUM | NETIF_F_UFO;
	EXPECT_EQ(netdev_events(), (std::vector<unsigned long>(3, NETDEV_FEAT_CHANGE)));

	// Transmit checksum off takes scatter-gather, TSO and UFO with it.
	EXPECT_EQ(value_cmd(ETHTOOL_STXCSUM, 0), 0);
	// NETIF_F_HW_CSUM is left out of the mask because the method clears just its own checksum bit.
	// The receive offload below depends on the one that remains.
	EXPECT_EQ(dev->features & (NETIF_F_SG | NETIF_F_TSO | NETIF_F_UFO | NETIF_F_IP_CSUM), 0u);

	EXPECT_EQ(value_cmd(ETHTOOL_SGSO, 1), 0);
	EXPECT_EQ(value_cmd(ETHTOOL_GGSO), 0);
	// The getter returns the feature bit itself, 1 << 11, and not 1; likewise 1 << 14 for receive
	// offload below.
	EXPECT_EQ(value_out(), 2048u);
	EXPECT_EQ(value_cmd(ETHTOOL_GSG), 0);
	EXPECT_EQ(value_out(), 0u);
	// Receive offload needs the receive checksum (HW_CSUM is still on).
	EXPECT_EQ(value_cmd(ETHTOOL_SGRO, 1), 0);
	EXPECT_EQ(value_cmd(ETHTOOL_GGRO), 0);
	EXPECT_EQ(value_out(), 16384u);
	dev->features &= ~NETIF_F_ALL_CSUM;
	// Switching off works without a checksum; only switching on has the condition.
	EXPECT_EQ(value_cmd(ETHTOOL_SGRO, 0), 0);
	EXPECT_EQ(value_cmd(ETHTOOL_SGRO, 1), -EINVAL);
	EXPECT_FALSE(dev->features & NETIF_F_GRO);
}

TEST_F(Ethtool, EepromRangesAndChunks)
{
	auto *ee = (struct ethtool_eeprom *)user;
	// An empty range, one that ends at 17000 behind the 16384 bytes, and one whose sum wraps:
	// 0xfffffff0 + 0x20 is 0x10, which would pass a bare comparison with the size.
	const struct {
		u32 offset, len;
	} bad[] = {{0, 0}, {16000, 1000}, {0xfffffff0u, 0x20}};
	for (auto &b : bad) {
		*ee = {ETHTOOL_GEEPROM, 0, b.offset, b.len};
		EXPECT_EQ(dev_ethtool(ns, &ifr), -EINVAL) << b.offset << "+" << b.len;
	}
	EXPECT_TRUE(rec.eeprom_chunks.empty());

	*ee = {ETHTOOL_GEEPROM, 0, 100, 10000};
	EXPECT_EQ(dev_ethtool(ns, &ifr), 0);
	// 4096 + 4096 + 1808 = 10000; the last chunk is what remains.
	EXPECT_EQ(rec.eeprom_chunks, (std::vector<u32>{4096, 4096, 1808}));
	// The driver sees an offset and a length for each chunk, but the caller gets back those of the
	// whole request.
	EXPECT_EQ(ee->offset, 100u);
	EXPECT_EQ(ee->len, 10000u);
	// The data follows the record of four 32-bit words, at byte 16. The last byte checked below
	// belongs to the third chunk: 10099 modulo 256 is 115.
	EXPECT_EQ(user[16], 100);
	EXPECT_EQ(user[16 + 9999], (u8)(100 + 9999));

	// A write goes in the same chunks, each copied in first.
	rec.eeprom_chunks.clear();
	*ee = {ETHTOOL_SEEPROM, 0, 16, 5000};
	// The pattern t_set_eeprom checks, by absolute offset, so that both chunks, 4096 and 904, must
	// arrive from the right place.
	for (u32 i = 0; i < 5000; i++)
		user[16 + i] = (u8)(16 + i);
	EXPECT_EQ(dev_ethtool(ns, &ifr), 0);
	EXPECT_EQ(rec.eeprom_chunks, (std::vector<u32>{4096, 904}));
	*ee = {ETHTOOL_SEEPROM, 0, 16000, 1000};
	EXPECT_EQ(dev_ethtool(ns, &ifr), -EINVAL);
}

TEST_F(Ethtool, StatisticsAndTheirNames)
{
	auto *st = (struct ethtool_stats *)user;
	*st = {ETHTOOL_GSTATS, 0};
	EXPECT_EQ(dev_ethtool(ns, &ifr), 0);
	EXPECT_EQ(st->n_stats, 3u);
	// The values start behind the two 32-bit words of the record.
	auto *vals = (u64 *)(user + 8);
	EXPECT_EQ(vals[0], 100u);
	EXPECT_EQ(vals[2], 102u);

	auto *gs = (struct ethtool_gstrings *)user;
	*gs = {ETHTOOL_GSTRINGS, ETH_SS_STATS, 0};
	EXPECT_EQ(dev_ethtool(ns, &ifr), 0);
	EXPECT_EQ(gs->len, 3u);
	// The names start behind three 32-bit words, and the third of them is two slots further on.
	EXPECT_STREQ((char *)user + 12 + 2 * ETH_GSTRING_LEN, "counter2");
	*gs = {ETHTOOL_GSTRINGS, ETH_SS_TEST, 0};
	EXPECT_EQ(dev_ethtool(ns, &ifr), -EOPNOTSUPP);
	EXPECT_EQ(value_cmd(ETHTOOL_TEST), -EOPNOTSUPP); // no self-test method

	EXPECT_EQ(value_cmd(ETHTOOL_GDRVINFO), 0);
	auto *info = (struct ethtool_drvinfo *)user;
	EXPECT_EQ(info->n_stats, 3u);
	// t_sset_count answers -EOPNOTSUPP for the self-test set, and that must be reported as zero
	// entries, not as a negative number turned unsigned.
	EXPECT_EQ(info->testinfo_len, 0u);
}

TEST_F(Ethtool, PermanentAddressNeedsRoom)
{
	auto *pa = (struct ethtool_perm_addr *)user;
	*pa = {ETHTOOL_GPERMADDR, 4};
	// The address has 6 bytes and the caller offers room for 4. The size in the record stays as it
	// was given.
	EXPECT_EQ(dev_ethtool(ns, &ifr), -ETOOSMALL);
	EXPECT_EQ(pa->size, 4u);
	*pa = {ETHTOOL_GPERMADDR, 32};
	EXPECT_EQ(dev_ethtool(ns, &ifr), 0);
	// On success size becomes the length of the address, not the room offered.
	EXPECT_EQ(pa->size, 6u);
	EXPECT_EQ(0, std::memcmp(user + 8, mac, ETH_ALEN));
}

TEST_F(Ethtool, DefaultMethods)
{
	// The default methods are called directly here, without the dispatcher, so rights, begin and
	// events play no part.
	EXPECT_EQ(ethtool_op_get_link(dev), 1u);
	set_bit(__LINK_STATE_NOCARRIER, &dev->state);
	EXPECT_EQ(ethtool_op_get_link(dev), 0u);
	ethtool_op_set_tx_ipv6_csum(dev, 1);
	EXPECT_EQ(dev->features, (u32)(NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM));
	EXPECT_EQ(ethtool_op_get_tx_csum(dev), 1u);
	// Clears both bits, so that the exact comparison after the next call sees the hardware
	// checksum alone.
	ethtool_op_set_tx_ipv6_csum(dev, 0);
	ethtool_op_set_tx_hw_csum(dev, 1);
	EXPECT_EQ(dev->features, (u32)NETIF_F_HW_CSUM);
	// Of all the bits asked for, only the LRO flag is taken over; the others are dropped without
	// an error.
	ethtool_op_set_flags(dev, 0xffffffff);
	EXPECT_EQ(ethtool_op_get_flags(dev), (u32)ETH_FLAG_LRO);
	EXPECT_EQ(dev->features, (u32)(NETIF_F_HW_CSUM | NETIF_F_LRO));
	// All the lower bits but not LRO, which is bit 15, so LRO is switched off and the checksum
	// feature stays.
	ethtool_op_set_flags(dev, 0x7fff);
	EXPECT_EQ(dev->features, (u32)NETIF_F_HW_CSUM);
}

} // namespace
