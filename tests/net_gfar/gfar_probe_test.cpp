// The SoC Ethernet controller's probe over small trees and a register
// buffer: nodes refused with their messages and nothing kept, what a good
// node gives (capabilities, queues, groups, registers, messages), the
// errata from the version registers, MTU limits, the receive filters
// against an independent hash, the station address, the link handler's
// register effects, and open and stop with the rings and interrupts.
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include "dt_blob.h"
#include "fake_printk.h"
#include "fake_workqueue.h"
#include "fake_pages.h"
#include "kheaders_prep.h"
#include "../net_core/net_fixture.h"
#include "../../drivers/net/gianfar.h"
#include "../../drivers/net/net_drivers.h"
#include <orvane/of.h>
#include <orvane/of_fdt.h>
#include <orvane/of_device.h>
#include <orvane/of_platform.h>
#include <orvane/of_mdio.h>
#include <orvane/etherdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/slab.h>
#include <orvane/interrupt.h>
#include <asm/board_cpld.h>
#include <asm/host-user.h>
#include <orvane/abi/net_tstamp.h>
#include <orvane/abi/mii.h>
#include "gfar_probe_fakes.h"

// Runs the controller's probe, open, stop, filter and ioctl code against a device tree compiled
// from text and a register block that is plain memory. A tree string becomes a blob, then nodes,
// then a platform device handed straight to the probe; the port helper does this in its
// constructor and undoes it in reverse in its destructor. An open_port also opens the interface
// over a model PHY bus. Register buffer, interrupt table, unmap list, kernel log and tree root are
// globals that a new port resets or takes over, so only one port should exist at a time.
extern "C" int fake_slab_fail_after;

extern "C" {
// The port constructor points these at regs_buf and regs_phys. A mapping of bus address 0x25000
// then lands at regs_buf + 0x1000, which the two-group and driver tests check.
extern void *fake_ioremap_base;
extern uint64_t fake_ioremap_phys;
}

// The interrupt layer of these trees: controller "pic" maps hardware
// number n to 100 + n.
namespace {
// The null test comes first because strcmp needs a node with a name; a lookup without a controller
// simply finds nothing.
bool is_pic(const struct of_node *ctrl) { return ctrl && strcmp(ctrl->name, "pic") == 0; }
// Addresses given to iounmap since the last port was constructed. Tests compare the count with the
// number of register blocks the probe had mapped.
std::vector<void *> unmapped;
// Interrupt number to the name it was requested under. Entries live from request to free, so an
// empty map after a close or a failed open means that nothing leaked.
std::map<unsigned, std::string> irqs_held;
// Zero refuses nothing here, since mapped numbers start at 100.
unsigned irq_refused; // request of this number fails
} // namespace

extern "C" {
struct irq_host *irq_find_host(struct of_node *ctrl)
{
	// Only the address of this byte matters: it gives callers a non-null handle, and nothing reads
	// through it.
	static char host;
	return is_pic(ctrl) ? (struct irq_host *)&host : nullptr;
}
unsigned int irq_create_of_mapping(struct of_node *ctrl, const u32 *cells, unsigned int count)
{
	// The first cell is the hardware number, so <29 2> gives 129. The count is tested before the
	// cell is read, and 0 reports that there is no mapping.
	return is_pic(ctrl) && count ? 100 + cells[0] : 0;
}
void irq_dispose_mapping(unsigned int) {}
void iounmap(volatile void __iomem *addr) { unmapped.push_back((void *)addr); }
int request_threaded_irq(unsigned int irq, irq_handler_t, irq_handler_t, unsigned long, const char *name, void *)
{
	// A number already held is refused as well, so requesting one twice without a free in between
	// shows up as a failed open.
	if (irq == irq_refused || irqs_held.count(irq))
		return -EBUSY;
	// The name is copied into the map, so later comparisons do not depend on the driver's buffer.
	irqs_held[irq] = name;
	return 0;
}
// erase returns how many entries went, so freeing an interrupt that is not held, or freeing it
// twice, fails the test.
void free_irq(unsigned int irq, void *) { EXPECT_EQ(irqs_held.erase(irq), 1u) << irq; }
// The PHYs here are polled: the interrupt layer's other calls never come.
void disable_irq_nosync(unsigned int) { ADD_FAILURE(); }
void enable_irq(unsigned int) { ADD_FAILURE(); }
}

namespace {

// Bus address of the first byte of regs_buf. It has to match the reg property in etsec_props and
// the first queue group of the multi-group trees.
constexpr u32 regs_phys = 0x24000;
alignas(8) u8 regs_buf[0x2000]; // two register blocks

// The buffer holds big-endian words, as the device would. Converting here and in set_reg lets
// tests compare plain values whatever the host's byte order.
u32 reg(u32 off) { return be32_to_cpu(*(u32 *)(regs_buf + off)); }
void set_reg(u32 off, u32 v) { *(u32 *)(regs_buf + off) = cpu_to_be32(v); }

// Properties of a good single-group node. The three interrupts are transmit, receive and error in
// that order, giving 129, 130 and 134. Tests append to this text or edit it with replace(), which
// looks for literal text, so rewording a line here means changing those searches too.
const char *const etsec_props = R"(
		compatible = "gianfar";
		model = "eTSEC";
		reg = <0x24000 0x1000>;
		interrupts = <29 2 30 2 34 2>;
		local-mac-address = [00 04 9f 00 00 01];
		phy-handle = <&phy0>;
)";

// The given text lands inside the ethernet node's braces, so it may hold child nodes as well as
// properties. The node's own one-cell address and size settings are what let a queue-group child
// write reg as <address size>.
std::string tree_with(const std::string &eth_props)
{
	return R"(/dts-v1/;
/ {
	#address-cells = <1>;
	#size-cells = <1>;
	pic: pic { interrupt-controller; #interrupt-cells = <2>; };
	mdio@24520 {
		#address-cells = <1>;
		#size-cells = <0>;
		phy0: ethernet-phy@1 { reg = <1>; };
		tbi0: tbi-phy@11 { reg = <0x11>; };
	};
	ethernet@24000 {
		#address-cells = <1>;
		#size-cells = <1>;
		device_type = "network";
		interrupt-parent = <&pic>;
)" + eth_props + R"(
	};
};
)";
}

// A model bus: the PHY at 1 answers an ID and has link; the TBI PHY at
// 0x11 has none (its writes are recorded); others read all ones.
std::vector<std::pair<int, int>> tbi_writes; // register, value
// Only addresses 1 and 0x11 are treated specially. The TBI PHY's status reads 0, hence no link,
// while its other registers read all ones like an absent device.
int model_read(struct mii_bus *, int addr, int reg)
{
	if (addr == 0x11)
		return reg == MII_BMSR ? 0 : 0xffff;
	if (addr != 1)
		return 0xffff;
	if (reg == MII_PHYSID1)
		return 0x0141;
	if (reg == MII_PHYSID2)
		return 0x0cc2;
	if (reg == MII_BMSR)
		return BMSR_LSTATUS | BMSR_ANEGCOMPLETE | 0x7800;
	return 0;
}
// Writes to the ordinary PHY are accepted and dropped. Only those to the TBI PHY are kept, in
// order, for the SGMII test to compare.
int model_write(struct mii_bus *, int addr, int reg, u16 val)
{
	if (addr == 0x11)
		tbi_writes.push_back({reg, val});
	return 0;
}

// The page records, then the VFS, the driver model and the registry.
void boot()
{
	// A function-local static runs its initialiser once per process, so each test can call boot()
	// without repeating the setup.
	static bool done = [] {
		fake_pages_setup();
		skb_init();
		net_boot_once();
		return true;
	}();
	(void)done;
}

// One node of a tree as a platform device, probed directly (the driver is
// not registered, so the probe's result is the test's to see); removed
// again at the end.
struct port {
	// Members are destroyed after the destructor's body, so the blob is still there while the
	// device and the tree are taken down.
	std::vector<uint8_t> blob;
	// Root of the unflattened tree, released by the destructor with a single kfree.
	of_node *head = nullptr;
	platform_device *pdev = nullptr;
	struct mii_bus *bus = nullptr;
	// The bus keeps a pointer to this array, so it must live as long as the bus does.
	int irqs[PHY_MAX_ADDR];
	// Result of the probe. Zero tells the destructor that there is a bound device to remove, so a
	// test that removes the device itself must store something else here.
	int rc = -1;

	// Builds the tree, resets the shared state, optionally registers the PHY bus, then creates the
	// device and probes it. A failed probe is only recorded in rc, so a test must check rc before
	// calling priv() or dev().
	explicit port(const std::string &eth_props, bool with_bus = false) : blob(dtb_from_source(tree_with(eth_props)))
	{
		boot();
		// Static, so the PHY layer is initialised once however many ports are built.
		static bool phy_ready = phy_init() == 0;
		EXPECT_TRUE(phy_ready);
		EXPECT_EQ(of_fdt_unflatten_tree(blob.data(), &head), 0);
		// The path lookups below take no tree argument; they find nodes through this global, so it
		// must be set before the first node() call.
		allnodes = head;
		// Starting from zeros means that a register value checked later was written for this port
		// and not left by the previous one.
		std::memset(regs_buf, 0, sizeof(regs_buf));
		fake_ioremap_base = regs_buf;
		fake_ioremap_phys = regs_phys;
		unmapped.clear();
		fake_printk_clear();
		if (with_bus) {
			// Registering the bus from its tree node ties the PHYs to their nodes, which lets a
			// phy-handle or tbi-handle find them at open. It is done before the probe so that they
			// exist by then.
			bus = mdiobus_alloc();
			bus->name = "model";
			strcpy(bus->id, "0");
			bus->read = model_read;
			bus->write = model_write;
			bus->irq = irqs;
			EXPECT_EQ(of_mdiobus_register(bus, node("/mdio@24520")), 0);
		}
		pdev = of_platform_device_create(node("/ethernet@24000"), nullptr, &platform_bus);
		EXPECT_NE(pdev, nullptr);
		// A missing device yields a non-zero rc as well, which keeps the destructor from removing
		// it.
		rc = pdev ? gfar_device_probe(pdev) : -ENODEV;
	}
	// Takes things down in the reverse order of the constructor: driver, queued work, device, PHY
	// bus, tree. Each step may still use what the later ones release.
	~port()
	{
		if (rc == 0)
			gfar_device_remove(pdev);
		// Work left in the queue runs now, while the device and the tree still exist.
		fake_workqueue_run();
		if (pdev)
			platform_device_unregister(pdev);
		if (bus) {
			mdiobus_unregister(bus);
			mdiobus_free(bus);
		}
		// Cleared before the free so that the global never points at released nodes.
		allnodes = nullptr;
		kfree(head);
	}
	// A copy would remove the device and free the tree a second time.
	port(const port &) = delete;
	port &operator=(const port &) = delete;

	// The reference is the tree's: it goes with the tree.
	of_node *node(const char *path)
	{
		of_node *np = of_find_node_by_path(path);
		EXPECT_NE(np, nullptr) << path;
		return np;
	}
	// The driver data is set only when the probe succeeds; after a refusal it is null, and dev()
	// would then go through a null pointer.
	gfar_ctrl *priv() { return (gfar_ctrl *)dev_get_drvdata(&pdev->dev); }
	net_device *dev() { return priv()->ndev; }
	// Builds a separate string from the recorded length, so the result stays valid after the log
	// is cleared.
	std::string log() const { return std::string(fake_printk_log, fake_printk_len); }
};

// One bad tree with what the probe must answer. The message is a piece of text to find anywhere in
// the log, not the whole of it.
struct refused_case {
	const char *what;
	std::string props;
	int err;
	const char *message;
	// Register blocks mapped before the refusal, every one of which must be unmapped again: 0 when
	// the node fails before mapping, 2 when both groups were mapped.
	size_t unmaps;
};

// Edits a copy and changes the first match only. Text that is not found fails the expectation, and
// the replace call then throws, so a stale search string cannot pass unnoticed.
std::string replace(std::string s, const std::string &from, const std::string &to)
{
	size_t at = s.find(from);
	EXPECT_NE(at, std::string::npos) << from;
	return s.replace(at, from.size(), to);
}

// Each refusal must leave nothing behind: mapped blocks are unmapped, the driver data is null and
// no eth0 is registered.
TEST(gfar_probe, refuses_bad_nodes_and_keeps_nothing)
{
	const std::string base = etsec_props;
	// This form has no reg or interrupts of its own; both come from queue-group children, so used
	// alone it is the case without groups.
	const std::string mq = R"(
		compatible = "fsl,etsec2";
		model = "eTSEC";
		local-mac-address = [00 04 9f 00 00 01];
)";
	auto qgroup = [&](unsigned addr) {
		char b[160];
		snprintf(b, sizeof(b), "\t\tqueue-group@%x { reg = <0x%x 0x1000>; interrupts = <29 2 30 2 34 2>; };\n",
			 addr, addr);
		return std::string(b);
	};
	// The malformed values differ in kind: [02] is a single byte where a count takes a four-byte
	// cell, and reg = <0x24000> has an address but no size. With three groups the third is refused
	// after two have been mapped, hence two unmaps.
	const refused_case cases[] = {
		{"nine receive queues", base + "fsl,num_rx_queues = <9>;", -EINVAL,
		 "<3>num_rx_qs(=9) greater than MAX_RX_QS(=8)\n<3>Cannot do alloc_etherdev, aborting\n", 0},
		{"nine transmit queues", base + "fsl,num_tx_queues = <9>;", -EINVAL,
		 "<3>num_tx_qs(=9) greater than MAX_TX_QS(=8)\n<3>Cannot do alloc_etherdev, aborting\n", 0},
		{"no receive queue", base + "fsl,num_rx_queues = <0>;", -EINVAL, "at least one", 0},
		{"short queue count", base + "fsl,num_rx_queues = [02];", -EINVAL, "malformed \"fsl,num_rx_queues\"", 0},
		{"no reg", replace(base, "reg = <0x24000 0x1000>;", ""), -ENOMEM, "no register block", 0},
		{"short reg", replace(base, "reg = <0x24000 0x1000>;", "reg = <0x24000>;"), -ENOMEM,
		 "no register block", 0},
		{"no interrupts", replace(base, "interrupts = <29 2 30 2 34 2>;", ""), -EINVAL,
		 "needs transmit, receive and error interrupts", 1},
		{"one interrupt of three", replace(base, "interrupts = <29 2 30 2 34 2>;", "interrupts = <29 2>;"), -EINVAL,
		 "needs transmit, receive and error interrupts", 1},
		{"single-interrupt model without one",
		 replace(replace(base, "interrupts = <29 2 30 2 34 2>;", ""), "\"eTSEC\"", "\"FEC\""), -EINVAL,
		 "no interrupt", 1},
		{"multi-group node without groups", mq, -EINVAL, "no queue group", 0},
		{"three groups", mq + qgroup(0x24000) + qgroup(0x25000) + qgroup(0x24800), -EINVAL,
		 "more than 2 queue groups", 2},
		{"group without interrupts", mq + qgroup(0x24000) + "\t\tqueue-group@25000 { reg = <0x25000 0x1000>; };\n",
		 -EINVAL, "needs transmit, receive and error interrupts", 2},
	};
	// A new port per case clears the log and the unmap list. As rc is non-zero its destructor does
	// not call remove, so the unmaps counted here come from the failed probe alone.
	for (const auto &c : cases) {
		port p(c.props);
		EXPECT_EQ(p.rc, c.err) << c.what;
		EXPECT_NE(p.log().find(c.message), std::string::npos) << c.what << ": " << p.log();
		EXPECT_EQ(unmapped.size(), c.unmaps) << c.what;
		EXPECT_EQ(dev_get_drvdata(&p.pdev->dev), nullptr) << c.what;
		EXPECT_EQ(__dev_get_by_name(&init_net, "eth0"), nullptr) << c.what;
	}
}

TEST(gfar_probe, etsec_node_gives_capabilities_registers_and_messages)
{
	// Two receive queues switch the filer on and make the queue masks below more than a single
	// bit.
	port p(std::string(etsec_props) + "bd-stash; rx-stash-len = <96>; rx-stash-idx = <2>; fsl,num_rx_queues = <2>;");
	ASSERT_EQ(p.rc, 0) << p.log();
	gfar_ctrl *priv = p.priv();
	net_device *dev = p.dev();
	EXPECT_STREQ(dev->name, "eth0");
	// eTSEC's 0x9ff plus both stashing kinds, which the model does not clear.
	EXPECT_EQ(priv->device_flags, 0x9ffu | 0x200 | 0x400);
	EXPECT_EQ(priv->bd_stash_en, 1u);
	EXPECT_EQ(priv->rx_stash_size, 96u);
	EXPECT_EQ(priv->rx_stash_index, 2u);
	EXPECT_EQ(priv->rx_filer_enable, 1u) << "two receive queues";
	EXPECT_EQ(priv->rx_csum_enable, 1u);
	EXPECT_EQ(priv->extended_hash, 1u);
	// Nine hash bits select one of 512 positions, which is 16 registers of 32 bits: the eight
	// IGADDR registers first, then the eight GADDR ones.
	EXPECT_EQ(priv->hash_width, 9);
	EXPECT_EQ((u8 *)priv->hash_regs[0], regs_buf + GFAR_IGADDR(0));
	EXPECT_EQ((u8 *)priv->hash_regs[15], regs_buf + GFAR_GADDR(7));
	EXPECT_EQ(priv->padding, 2);
	EXPECT_EQ(priv->msg_enable, 0x3fu);
	EXPECT_EQ(priv->rx_buffer_size, 1536u);
	EXPECT_EQ(priv->errata, 0u);
	EXPECT_EQ(dev->features & ~NETIF_F_GSO, 0x23u | 0x180) << "the core adds GSO";
	EXPECT_EQ(dev->hard_header_len, ETH_HLEN + 8);
	EXPECT_EQ(dev->mtu, 1500u);
	EXPECT_EQ(dev->watchdog_timeo, 1000);
	EXPECT_EQ(dev->num_tx_queues, 1u);
	EXPECT_FALSE(netif_carrier_ok(dev));
	const u8 mac[ETH_ALEN] = {0x00, 0x04, 0x9f, 0x00, 0x00, 0x01};
	EXPECT_EQ(memcmp(dev->dev_addr, mac, ETH_ALEN), 0);
	EXPECT_TRUE(p.pdev->dev.power.flags & DEVICE_POWER_CAN_WAKEUP);
	EXPECT_EQ(dev->dev.parent, &p.pdev->dev);

	const netdev_methods *ops = dev->netdev_ops;
	EXPECT_EQ(ops->ndo_open, gfar_open_dev);
	EXPECT_EQ(ops->ndo_stop, gfar_close_dev);
	EXPECT_EQ(ops->ndo_start_xmit, gfar_xmit);
	EXPECT_EQ(ops->ndo_set_multicast_list, gfar_rx_filter_update);
	EXPECT_EQ(ops->ndo_set_mac_address, gfar_mac_addr_set);
	EXPECT_EQ(ops->ndo_validate_addr, eth_validate_addr);
	EXPECT_EQ(ops->ndo_do_ioctl, gfar_dev_ioctl);
	EXPECT_EQ(ops->ndo_change_mtu, gfar_mtu_change);
	EXPECT_EQ(ops->ndo_tx_timeout, gfar_tx_stall);
	EXPECT_EQ(ops->ndo_get_stats, gfar_stats_collect);
	EXPECT_EQ(ops->ndo_vlan_rx_register, gfar_vlan_register);
	EXPECT_EQ(ops->ndo_set_rx_mode, nullptr);
	EXPECT_EQ(dev->ethtool_ops, &gfar_ethtool_ops);

	// The reset sequence's end state, and the single group owning both
	// receive queues and the transmit queue.
	EXPECT_EQ(reg(GFAR_MACCFG1), 0x30u);
	EXPECT_EQ(reg(GFAR_MACCFG2), 0x7205u);
	EXPECT_EQ(reg(GFAR_ECNTRL), 0x1000u);
	// Queue q sets 0x80 >> q in both halves of the receive word and 0x8000 >> q in the transmit
	// word. Two receive queues therefore give 0xc0 twice, and one transmit queue 0x8000.
	EXPECT_EQ(reg(GFAR_RQUEUE), 0x00800080u | 0x00400040u);
	EXPECT_EQ(reg(GFAR_TQUEUE), 0x8000u);
	const gfar_group &g = priv->gfargrp[0];
	EXPECT_EQ(priv->num_grps, 1u);
	// The group's status masks follow its queues from the top: 0x00800000 >> q for receive, so
	// queues 0 and 1 give 0x00c00000, and 0x80000000 >> q for transmit.
	EXPECT_EQ(g.rstat, 0x00c00000u);
	EXPECT_EQ(g.tstat, 0x80000000u);
	EXPECT_EQ(g.num_rx_queues, 2u);
	EXPECT_EQ(g.interruptTransmit, 129);
	EXPECT_EQ(g.interruptReceive, 130);
	EXPECT_EQ(g.interruptError, 134);
	EXPECT_STREQ(g.int_name_tx, "eth0_g0_tx");
	EXPECT_STREQ(g.int_name_rx, "eth0_g0_rx");
	EXPECT_STREQ(g.int_name_er, "eth0_g0_er");
	EXPECT_EQ(priv->rx_queue[1]->grp, &priv->gfargrp[0]);
	EXPECT_EQ(priv->tx_queue[0]->num_txbdfree, 256u);
	EXPECT_EQ(priv->total_rx_ring_size, 512u);

	EXPECT_NE(p.log().find("<6>eth0: Gianfar Ethernet Controller Version 1.2, 00:04:9f:00:00:01\n"
			       "<6>eth0: Running with NAPI enabled\n"
			       "<6>eth0: RX BD ring size for Q[0]: 256\n"
			       "<6>eth0: RX BD ring size for Q[1]: 256\n"
			       "<6>eth0: TX BD ring size for Q[0]: 256\n"),
		  std::string::npos)
		<< p.log();
}

// The smaller model is the counterpart of the test above: fewer capabilities, no padding, no room
// for an extra header block, no wakeup.
TEST(gfar_probe, tsec_and_missing_address)
{
	// A malformed address: the port still comes, without one, and cannot
	// be opened until it is given one.
	std::string props = replace(replace(etsec_props, "\"eTSEC\"", "\"TSEC\""), "[00 04 9f 00 00 01]", "[00 04 9f]");
	port p(props + "phy-connection-type = \"rgmii-id\";");
	ASSERT_EQ(p.rc, 0);
	EXPECT_EQ(p.priv()->device_flags, 0x00fu);
	// Eight hash bits cover 256 positions, so eight registers are enough and the table starts at
	// GADDR instead of IGADDR.
	EXPECT_EQ(p.priv()->hash_width, 8);
	EXPECT_EQ((u8 *)p.priv()->hash_regs[0], regs_buf + GFAR_GADDR(0));
	EXPECT_EQ(p.priv()->padding, 0);
	EXPECT_EQ(p.priv()->interface, PHY_INTERFACE_MODE_RGMII_ID);
	EXPECT_EQ(p.dev()->features & ~NETIF_F_GSO, 0u);
	EXPECT_EQ(p.dev()->hard_header_len, ETH_HLEN);
	EXPECT_FALSE(p.pdev->dev.power.flags & DEVICE_POWER_CAN_WAKEUP);
	EXPECT_TRUE(is_zero_ether_addr(p.dev()->dev_addr));
	EXPECT_NE(p.log().find("<4>/ethernet@24000: no valid MAC address\n"), std::string::npos) << p.log();
	rtnl_lock();
	EXPECT_EQ(dev_open(p.dev()), -EADDRNOTAVAIL);
	rtnl_unlock();
}

// Checks how the bit maps in the tree become register masks and per-group queue sets. One group
// brings its own maps and the other takes the defaults.
TEST(gfar_probe, multi_group_node_steers_queues)
{
	port p(R"(
		compatible = "fsl,etsec2";
		model = "eTSEC";
		fsl,num_rx_queues = <4>;
		fsl,num_tx_queues = <4>;
		local-mac-address = [00 04 9f 00 00 02];
		queue-group@24000 { reg = <0x24000 0x1000>; interrupts = <29 2 30 2 34 2>;
			fsl,rx-bit-map = <0xa0>; fsl,tx-bit-map = <0xa0>; };
		queue-group@25000 { reg = <0x25000 0x1000>; interrupts = <35 2 36 2 40 2>; };
	)");
	ASSERT_EQ(p.rc, 0) << p.log();
	gfar_ctrl *priv = p.priv();
	EXPECT_EQ(priv->mode, MQ_MG_MODE);
	ASSERT_EQ(priv->num_grps, 2u);
	EXPECT_EQ(priv->gfargrp[1].regs, regs_buf + 0x1000);
	// Group 0 from its maps (tree bits 7 and 5: queues 0 and 2), group 1
	// from the default 0xAA >> 1 = 0x55: queues 1 and 3.
	EXPECT_EQ(reg(GFAR_ISRG(0)), 0xa0u << 16 | 0xa0u << 24);
	// The receive map sits at bit 16 and the transmit map at bit 24, both in the tree's order,
	// where the top bit of the byte is queue 0.
	EXPECT_EQ(reg(GFAR_ISRG(1)), 0x55u << 16 | 0x55u << 24);
	// The stored map is the tree's byte with its bits reversed, so that queue n is bit n: 0xa0
	// (bits 7 and 5) becomes 0x05, and 0x55 becomes 0xaa.
	EXPECT_EQ(priv->gfargrp[0].rx_bit_map, 0x05u);
	EXPECT_EQ(priv->gfargrp[1].rx_bit_map, 0xaau);
	EXPECT_EQ(priv->gfargrp[0].rstat, 0x00a00000u);
	EXPECT_EQ(priv->rx_queue[2]->grp, &priv->gfargrp[0]);
	EXPECT_EQ(priv->gfargrp[1].rstat, 0x00400000u | 0x00100000u);
	EXPECT_EQ(priv->gfargrp[1].tstat, 0x40000000u | 0x10000000u);
	// The default map names queues 1, 3, 5 and 7, but only four queues exist, so the group counts
	// just 1 and 3.
	EXPECT_EQ(priv->gfargrp[1].num_tx_queues, 2u);
	EXPECT_EQ(priv->rx_queue[3]->grp, &priv->gfargrp[1]);
	EXPECT_EQ(reg(GFAR_RQUEUE), 0x00f000f0u);
	EXPECT_EQ(reg(GFAR_TQUEUE), 0xf000u);
	EXPECT_STREQ(priv->gfargrp[1].int_name_er, "eth0_g1_er");
	EXPECT_EQ(priv->gfargrp[1].interruptError, 140);
	// Removed early so that the unmaps can be counted while the port is in scope. Either outcome
	// stores a non-zero rc, which keeps the destructor from removing the device again.
	p.rc = gfar_device_remove(p.pdev) ? -1 : 1;
	EXPECT_EQ(unmapped.size(), 2u) << "both groups' registers";
}

struct errata_case {
	u32 pvr, svr, errata;
};

TEST(gfar_probe, errata_from_the_version_registers)
{
	// Processor version, system version, expected flags. The masked rows show how models are
	// matched: 0x80b9 without bits 0 and 3 is 0x80b0, and 0x8039 without bit 3 is 0x8031, so they
	// match the same entries as the plain numbers.
	const errata_case cases[] = {
		{0x80210022, 0, 0},                // the emulated board
		{0x80850010, 0x80b00020, 0x007},   // revision 0x20: erratum 74 too
		{0x80850010, 0x80b00010, 0x006},
		{0x80850010, 0x80b90010, 0x006},   // model bits 0 and 3 masked off
		{0x80850010, 0x80a00020, 0},
		{0x80861010, 0x80c50000, 0x007},
		{0x80861010, 0x80d00000, 0},
		{0x80211040, 0x80310010, 0x3f8},   // major 1, minor 0
		{0x80211040, 0x80390021, 0x330},   // bit 3 of the model cleared; minor 1
		{0x80211040, 0x80320020, 0x3f8},
		{0x80211040, 0x80310022, 0},       // minor 2
		{0x80211040, 0x80310030, 0},       // major 3
		{0x80221040, 0x80310010, 0},       // another processor
	};
	u32 saved_pvr = drev_pvr, saved_svr = drev_svr;
	for (const auto &c : cases) {
		// Both values must be in place before the port is built, because the probe reads them
		// while it runs.
		drev_pvr = c.pvr;
		drev_svr = c.svr;
		port p(etsec_props);
		ASSERT_EQ(p.rc, 0);
		gfar_ctrl *priv = p.priv();
		EXPECT_EQ(priv->errata, c.errata) << std::hex << c.pvr << " " << c.svr;
		char msg[80];
		snprintf(msg, sizeof(msg), ": enabled errata workarounds, flags: 0x%x\n", c.errata);
		// Compares two truths: the line must be in the log when there are flags and absent when
		// there are none.
		EXPECT_EQ(p.log().find(msg) != std::string::npos, c.errata != 0) << p.log();
		// Erratum 74 adds 0x30 to the register, the same bits that the MTU test expects for
		// receive buffers above 1536 bytes.
		EXPECT_EQ(reg(GFAR_MACCFG2), c.errata & GFAR_ERRATA_74 ? 0x7235u : 0x7205u);
		EXPECT_EQ(reg(GFAR_MACCFG1), c.errata & GFAR_ERRATA_NO_TX_FLOW ? 0x20u : 0x30u);
		u32 csum_vlan = FSL_GIANFAR_DEV_HAS_CSUM | FSL_GIANFAR_DEV_HAS_VLAN;
		// Checksumming and VLAN support are lost together, and the device's advertised checksum
		// feature has to follow the flags.
		EXPECT_EQ(priv->device_flags & csum_vlan, c.errata & GFAR_ERRATA_NO_CSUM_VLAN ? 0 : csum_vlan);
		EXPECT_EQ(p.dev()->features & NETIF_F_IP_CSUM, c.errata & GFAR_ERRATA_NO_CSUM_VLAN ? 0u : NETIF_F_IP_CSUM);
	}
	drev_pvr = saved_pvr;
	drev_svr = saved_svr;
}

// The frame is the MTU plus 14 bytes of Ethernet header, 8 more with receive checksumming on, plus
// the padding: 1500 + 14 + 8 + 2 = 1524. Frames from 64 to 9600 bytes are accepted, or up to 2400
// with the small-frame erratum.
TEST(gfar_probe, mtu_limits_and_buffer_size)
{
	port p(replace(etsec_props, "\"eTSEC\"", "\"TSEC\""));
	ASSERT_EQ(p.rc, 0);
	gfar_ctrl *priv = p.priv();
	net_device *dev = p.dev();
	struct mtu_case {
		bool fcb;
		unsigned padding;
		u32 errata;
		int mtu, err;
		unsigned bufsize;
	};
	// The buffer is the frame rounded down to a multiple of 512, plus 512. Frame 1535 gives 1024 +
	// 512 = 1536, while 1536 is a multiple already and gives 2048; frame 9600 gives 9216 + 512 =
	// 9728.
	const mtu_case cases[] = {
		{false, 0, 0, 1500, 0, 1536},      // frame 1514
		{true, 2, 0, 1500, 0, 1536},       // frame 1524
		{false, 0, 0, 1521, 0, 1536},      // frame 1535
		{false, 0, 0, 1522, 0, 2048},      // frame 1536: down to 512s, plus 512
		{true, 2, 0, 9586, -EINVAL, 0},    // frame 9610
		{true, 2, 0, 9576, 0, 9728},       // frame 9600
		{false, 0, 0, 49, -EINVAL, 0},     // frame 63
		{false, 0, 0, 50, 0, 512},
		{true, 0, GFAR_ERRATA_SMALL_FRAME, 2400, -EINVAL, 0}, // frame 2422
		{true, 0, GFAR_ERRATA_SMALL_FRAME, 2378, 0, 2560},
	};
	for (const auto &c : cases) {
		// Each case sets the inputs itself, so none depends on the one before. The starting MTU of
		// 1000 is no case's value, so a refused change that still stored its MTU would be seen.
		priv->rx_csum_enable = c.fcb;
		priv->padding = (unsigned short)c.padding;
		priv->errata = c.errata;
		priv->rx_buffer_size = 1536;
		dev->mtu = 1000;
		fake_printk_clear();
		EXPECT_EQ(gfar_mtu_change(dev, c.mtu), c.err) << c.mtu;
		if (c.err) {
			EXPECT_EQ(dev->mtu, 1000u) << c.mtu;
			EXPECT_NE(p.log().find("<3>eth0: Invalid MTU setting\n"), std::string::npos) << p.log();
			continue;
		}
		EXPECT_EQ(dev->mtu, (u32)c.mtu);
		EXPECT_EQ(priv->rx_buffer_size, c.bufsize) << c.mtu;
		EXPECT_EQ(reg(GFAR_MRBLR), c.bufsize);
		EXPECT_EQ(reg(GFAR_MAXFRM), c.bufsize);
		// The bits must also be cleared on the way down: the 512-byte case follows the one with
		// 9728 bytes and expects 0.
		EXPECT_EQ(reg(GFAR_MACCFG2) & 0x30, c.bufsize > 1536 ? 0x30u : 0u) << c.mtu;
	}
}

// The hash of an address computed bit by bit: the reflected CRC-32 with
// all ones to start and no final inversion, then read from the top.
u32 reference_hash_crc(const u8 *a)
{
	u32 crc = 0xffffffff;
	for (int i = 0; i < 6; i++) {
		crc ^= a[i];
		for (int b = 0; b < 8; b++)
			crc = crc & 1 ? (crc >> 1) ^ 0xedb88320 : crc >> 1;
	}
	// Reversing the bits puts the first ones at the top, so the caller can take its index with
	// plain right shifts.
	u32 rev = 0;
	for (int b = 0; b < 32; b++)
		if (crc & (1u << b))
			rev |= 1u << (31 - b);
	return rev;
}

// The top bits of the CRC pick the register and the next five the bit, counted from the most
// significant end. With width 9 the shifts are 28 and 23: leading bits 0011 00010 mean register 3,
// bit 2, value 0x20000000. With width 8 they are 29 and 24. The vector needs 2^(width - 5)
// entries.
void expected_hash(std::vector<u32> &tables, const u8 *a, int width)
{
	u32 crc = reference_hash_crc(a);
	u32 r = crc >> (32 - width + 5), bit = (crc >> (32 - width)) & 31;
	tables[r] |= 0x80000000u >> bit;
}

// Returns the registers in the order that expected_hash numbers them, the IGADDR half first when
// the hash is extended.
std::vector<u32> hash_registers(bool extended)
{
	std::vector<u32> v;
	if (extended)
		for (int i = 0; i < 8; i++)
			v.push_back(reg(GFAR_IGADDR(i)));
	for (int i = 0; i < 8; i++)
		v.push_back(reg(GFAR_GADDR(i)));
	return v;
}

// Runs once with exact-match slots and once without. Of 20 addresses the first 15 on the list take
// slots 1 to 15 in the extended mode and the other 5 are hashed; in the plain mode all 20 are
// hashed.
TEST(gfar_probe, multicast_fills_exact_slots_then_hashes)
{
	for (bool extended : {true, false}) {
		port p(extended ? std::string(etsec_props) : replace(etsec_props, "\"eTSEC\"", "\"TSEC\""));
		ASSERT_EQ(p.rc, 0);
		net_device *dev = p.dev();
		for (int i = 0; i < 20; i++) {
			// The last byte alone makes the addresses distinct, and i * 7 varies the one before
			// it. The removal loop at the end repeats the formula to name the same entries.
			u8 a[ETH_ALEN] = {0x01, 0x00, 0x5e, 0x00, (u8)(i * 7), (u8)(i + 1)};
			ASSERT_EQ(dev_mc_add(dev, a, ETH_ALEN, 0), 0);
		}
		// Stale state the update must clear.
		for (int i = 0; i < 8; i++)
			set_reg(GFAR_GADDR(i), 0xdeadbeef);
		// The extended run must overwrite this slot, and the plain run must leave it exactly as it
		// is.
		set_reg(GFAR_MACADDR(15), 0x12345678);
		gfar_rx_filter_update(dev);

		std::vector<u32> want(extended ? 16 : 8, 0);
		// Starting at 16 puts the plain mode past the last slot, so each address goes to the hash.
		int slot = extended ? 1 : 16;
		// Walks the device's own list, since the order there decides which addresses get a slot
		// and which are hashed.
		for (dev_addr_list *mc = dev->mc_list; mc; mc = mc->next) {
			const u8 *a = mc->da_addr;
			if (slot <= 15) {
				// The address is stored last byte first: 01:00:5e:00:00:01 gives 0x0100005e here
				// and 0x00010000 in the second word.
				EXPECT_EQ(reg(GFAR_MACADDR(slot)), (u32)a[5] << 24 | a[4] << 16 | a[3] << 8 | a[2]) << slot;
				EXPECT_EQ(reg(GFAR_MACADDR(slot) + 4), (u32)a[1] << 24 | a[0] << 16) << slot;
				slot++;
			} else {
				expected_hash(want, a, extended ? 9 : 8);
			}
		}
		EXPECT_EQ(hash_registers(extended), want) << (extended ? "extended" : "plain");
		int bits = 0;
		for (u32 w : want)
			bits += __builtin_popcount(w);
		// An upper bound and not an equality, because two addresses may hash to the same bit.
		EXPECT_LE(bits, extended ? 5 : 20);
		EXPECT_GT(bits, 0);
		if (!extended)
			EXPECT_EQ(reg(GFAR_MACADDR(15)), 0x12345678u) << "no exact match without the extended hash";

		// With both flags set, the promiscuous bit goes on and every hash bit is filled. Clearing
		// the flags must take the promiscuous bit off again.
		dev->flags |= IFF_PROMISC | IFF_ALLMULTI;
		gfar_rx_filter_update(dev);
		EXPECT_EQ(reg(GFAR_RCTRL) & RCTRL_PROM, RCTRL_PROM);
		EXPECT_EQ(hash_registers(extended), std::vector<u32>(extended ? 16 : 8, 0xffffffff));
		dev->flags &= ~(IFF_PROMISC | IFF_ALLMULTI);
		gfar_rx_filter_update(dev);
		EXPECT_EQ(reg(GFAR_RCTRL) & RCTRL_PROM, 0u);
		for (int i = 0; i < 20; i++) {
			u8 a[ETH_ALEN] = {0x01, 0x00, 0x5e, 0x00, (u8)(i * 7), (u8)(i + 1)};
			EXPECT_EQ(dev_mc_delete(dev, a, ETH_ALEN, 0), 0);
		}
	}
}

// A multicast address and the zero address are refused. A good one is stored in the device and in
// the registers, last byte first: 02:11:22:33:44:55 becomes 0x55443322 and 0x11020000.
TEST(gfar_probe, station_address)
{
	port p(etsec_props);
	ASSERT_EQ(p.rc, 0);
	net_device *dev = p.dev();
	struct sockaddr sa = {};
	const u8 multicast[ETH_ALEN] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	memcpy(sa.sa_data, multicast, ETH_ALEN);
	EXPECT_EQ(gfar_mac_addr_set(dev, &sa), -EADDRNOTAVAIL);
	memset(sa.sa_data, 0, ETH_ALEN);
	EXPECT_EQ(gfar_mac_addr_set(dev, &sa), -EADDRNOTAVAIL);
	const u8 mac[ETH_ALEN] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
	memcpy(sa.sa_data, mac, ETH_ALEN);
	EXPECT_EQ(gfar_mac_addr_set(dev, &sa), 0);
	EXPECT_EQ(memcmp(dev->dev_addr, mac, ETH_ALEN), 0);
	EXPECT_EQ(reg(GFAR_MACSTNADDR1), 0x55443322u);
	EXPECT_EQ(reg(GFAR_MACSTNADDR2), 0x11020000u);
}

// An open port over the model bus, closed again at the end.
struct open_port : port {
	// Probes with the model bus and then opens under the rtnl lock. Passing false for open_now
	// leaves a gap between probe and open in which a test can change registers or arm a failure.
	explicit open_port(const std::string &props, bool open_now = true) : port(props, true)
	{
		if (rc || !open_now)
			return;
		rtnl_lock();
		open_rc = dev_open(dev());
		rtnl_unlock();
	}
	// Runs before the base destructor, so the interface is closed before the driver is removed
	// from it.
	~open_port()
	{
		if (rc == 0 && open_rc == 0) {
			rtnl_lock();
			dev_close(dev());
			rtnl_unlock();
		}
	}
	// Zero means that the interface is open and must be closed at the end. A test that opens or
	// closes it by hand has to update this value.
	int open_rc = -1;
};

// Sets the PHY's state by hand and calls the handler directly, then compares the interface mode,
// duplex, speed bit and receiver bits that it leaves in the registers.
TEST(gfar_probe, link_change_programs_the_mac)
{
	open_port p(etsec_props);
	ASSERT_EQ(p.rc, 0);
	ASSERT_EQ(p.open_rc, 0) << p.log();
	gfar_ctrl *priv = p.priv();
	struct phy_device *phy = priv->phydev;
	ASSERT_NE(phy, nullptr);
	struct link_case {
		int link, speed, duplex;
		u32 errata;
		u32 maccfg2_if, fd, r100, maccfg1_rx;
		const char *message; // the PHY layer's own status line says nothing here
	};
	const u32 rx = MACCFG1_RX_EN, rst = MACCFG1_RESET_RX_MC;
	// The rows run in order on one port, and the handler remembers the previous state, so each row
	// is a change from the one above it. An empty message matches any log.
	const link_case cases[] = {
		{1, 1000, 1, 0, MACCFG2_GMII, 1, 0, 0, ""},
		{1, 100, 0, 0, MACCFG2_MII, 0, ECNTRL_R100, 0, ""},
		{1, 10, 1, 0, MACCFG2_MII, 1, 0, 0, ""},
		{1, 2500, 1, 0, MACCFG2_GMII, 1, 0, 0, "<4>eth0: Ack!  Speed (2500) is not 10/100/1000!\n"},
		{0, 0, 0, 0, MACCFG2_GMII, 1, 0, 0, ""},
		{1, 100, 1, GFAR_ERRATA_RX_RESET_LINKDOWN, MACCFG2_MII, 1, ECNTRL_R100, rx, ""},
		{0, 0, 0, GFAR_ERRATA_RX_RESET_LINKDOWN, MACCFG2_MII, 1, ECNTRL_R100, rst, ""},
	};
	for (const auto &c : cases) {
		priv->errata = c.errata;
		// The interface field is cleared first, so the expected mode must come from the handler.
		// For speed 2500 it is preset to GMII instead, to show that an unsupported speed leaves it
		// alone.
		set_reg(GFAR_MACCFG2, (reg(GFAR_MACCFG2) & ~0x300u) | (c.speed == 2500 ? MACCFG2_GMII : 0));
		// Sets the bit that the erratum's handling must clear: the reset bit before a link comes
		// up, receive enable before it goes down. The masked comparison below then sees both the
		// clearing and the setting.
		set_reg(GFAR_MACCFG1, reg(GFAR_MACCFG1) | (c.link ? rst : rx));
		phy->link = c.link;
		phy->speed = c.speed;
		phy->duplex = c.duplex;
		fake_printk_clear();
		gfar_link_change(p.dev());
		if (c.link) {
			EXPECT_EQ(reg(GFAR_MACCFG2) & MACCFG2_IF_MASK, c.maccfg2_if) << c.speed;
			EXPECT_EQ(reg(GFAR_MACCFG2) & MACCFG2_FULL_DUPLEX, c.fd) << c.speed;
			EXPECT_EQ(reg(GFAR_ECNTRL) & ECNTRL_R100, c.r100) << c.speed;
		}
		if (c.errata)
			EXPECT_EQ(reg(GFAR_MACCFG1) & (rx | rst), c.maccfg1_rx) << c.link;
		EXPECT_NE(p.log().find(c.message), std::string::npos) << c.speed << ": " << p.log();
		EXPECT_EQ(priv->oldlink, c.link);
		EXPECT_EQ(priv->oldspeed, c.speed);
	}
	// The same state again changes nothing and says nothing; a forced link
	// is left alone.
	fake_printk_clear();
	// The last row left the link down, so this call finds nothing new.
	gfar_link_change(p.dev());
	EXPECT_EQ(fake_printk_len, 0u);
	phy->forced_link = 1;
	// The link now differs from the remembered state, so oldlink staying 0 shows that the handler
	// stopped at the forced flag.
	phy->link = 1;
	gfar_link_change(p.dev());
	EXPECT_EQ(priv->oldlink, 0);
	phy->forced_link = 0;
}

// The second round builds a new port and must find every count, interrupt and mapping back at its
// start, so anything the first round kept would show.
TEST(gfar_probe, open_and_close_bring_rings_interrupts_and_phy_up_and_down)
{
	for (int round = 0; round < 2; round++) {
		open_port p(std::string(etsec_props) + "fsl,num_rx_queues = <2>;");
		ASSERT_EQ(p.rc, 0);
		ASSERT_EQ(p.open_rc, 0) << p.log();
		gfar_ctrl *priv = p.priv();
		// Two receive queues of 256 buffers each.
		EXPECT_EQ(fake_dma_maps, 512) << "every receive buffer mapped";
		EXPECT_EQ(fake_dma_areas, 1) << "one descriptor area";
		gfar_txq *txq = priv->tx_queue[0];
		gfar_rxq *rxq0 = priv->rx_queue[0], *rxq1 = priv->rx_queue[1];
		ASSERT_NE(txq->tx_bd_base, nullptr);
		// One area, the transmit ring first.
		EXPECT_EQ((u8 *)rxq0->rx_bd_base, (u8 *)txq->tx_bd_base + 256 * 8);
		// The second receive ring follows 256 transmit and 256 receive descriptors of 8 bytes
		// each.
		EXPECT_EQ((u8 *)rxq1->rx_bd_base, (u8 *)txq->tx_bd_base + 512 * 8);
		// The model's bus addresses stay below 0x20000000, so the cast to 32 bits loses nothing.
		EXPECT_EQ(reg(GFAR_TBASE(0)), (u32)txq->tx_bd_dma_base);
		EXPECT_EQ(reg(GFAR_RBASE(0)), (u32)txq->tx_bd_dma_base + 256 * 8);
		EXPECT_EQ(reg(GFAR_RBASE(1)), (u32)txq->tx_bd_dma_base + 512 * 8);
		// The last descriptor carries the wrap flag and nothing else, which sends the controller
		// back to the start of the ring.
		EXPECT_EQ(be32_to_cpu(txq->tx_bd_base[255].lstatus), BD_LFLAG(TXBD_WRAP));
		EXPECT_EQ(txq->num_txbdfree, 256u);
		EXPECT_NE(rxq1->rx_skbuff[255], nullptr);
		// Filer, checksumming, extended hash with exact match, the time
		// stamps' 8 bytes of padding.
		EXPECT_EQ(reg(GFAR_RCTRL), 0x1000u | 0x3c0 | 0x400 | 0x02 | 8u << 16);
		EXPECT_EQ(reg(GFAR_RIR0), 0x05397700u);
		EXPECT_EQ(reg(GFAR_TCTRL), 0x6002u);
		EXPECT_EQ(reg(GFAR_ATTR), 0xc0u);
		EXPECT_EQ(reg(GFAR_MRBLR), 1536u);
		EXPECT_EQ(reg(GFAR_MINFLR), 64u);
		EXPECT_EQ(reg(GFAR_CAM1), 0xffffffffu);
		// The tree's address 00:04:9f:00:00:01, last byte first: 01 00 00 9f, then 04 00 in the
		// upper half of the second register.
		EXPECT_EQ(reg(GFAR_MACSTNADDR1), 0x0100009fu);
		EXPECT_EQ(reg(GFAR_MACSTNADDR2), 0x04000000u);
		EXPECT_EQ(irqs_held, (std::map<unsigned, std::string>{
					     {129, "eth0_g0_tx"}, {130, "eth0_g0_rx"}, {134, "eth0_g0_er"}}));
		ASSERT_NE(priv->phydev, nullptr);
		EXPECT_EQ(priv->phydev->attached_dev, p.dev());
		EXPECT_EQ(priv->phydev->interface, PHY_INTERFACE_MODE_GMII);
		EXPECT_EQ(priv->phydev->supported & ~0x26fu, 0u);
		EXPECT_EQ(priv->phydev->advertising, priv->phydev->supported);
		// Kept because closing clears priv->phydev, while the PHY itself, which belongs to the
		// bus, must be seen to be detached.
		struct phy_device *phy = priv->phydev;

		rtnl_lock();
		dev_close(p.dev());
		rtnl_unlock();
		// Already closed by hand, so the destructor must not close it again.
		p.open_rc = -1;
		EXPECT_TRUE(irqs_held.empty());
		EXPECT_EQ(txq->tx_bd_base, nullptr);
		EXPECT_EQ(rxq1->rx_skbuff, nullptr);
		EXPECT_EQ(priv->phydev, nullptr);
		EXPECT_EQ(phy->attached_dev, nullptr);
		EXPECT_EQ(fake_dma_maps, 0);
		EXPECT_EQ(fake_dma_areas, 0);
	}
}

// Each failing step of the open has to undo the steps before it, leaving no rings, mappings,
// interrupts or attached PHY.
TEST(gfar_probe, open_failures_leave_the_port_down)
{
	{
		// No PHY by handle and no fixed link.
		open_port p(replace(etsec_props, "phy-handle = <&phy0>;", ""));
		ASSERT_EQ(p.rc, 0);
		EXPECT_EQ(p.open_rc, -ENODEV);
		EXPECT_NE(p.log().find("<3>net eth0: could not attach to PHY\n"), std::string::npos) << p.log();
		EXPECT_FALSE(netif_running(p.dev()));
	}
	{
		// An interrupt taken: the rings go again and the PHY is free for
		// the next open.
		irq_refused = 130;
		open_port p(etsec_props);
		// Reset as soon as the constructor's open has failed, so that the second open below can
		// get the same interrupt.
		irq_refused = 0;
		ASSERT_EQ(p.rc, 0);
		EXPECT_EQ(p.open_rc, -EBUSY);
		// Covers the port's other interrupts too: one granted before the refusal must have been
		// given back.
		EXPECT_TRUE(irqs_held.empty());
		EXPECT_EQ(p.priv()->tx_queue[0]->tx_bd_base, nullptr);
		EXPECT_EQ(p.priv()->phydev, nullptr);
		rtnl_lock();
		EXPECT_EQ(dev_open(p.dev()), 0);
		rtnl_unlock();
		// The second open succeeded, so the destructor has to close the port.
		p.open_rc = 0;
	}
	{
		// Receive buffers run out half-way.
		open_port p(etsec_props, false);
		// The port was built without opening it, so the allocation failure armed next hits the
		// open and not the probe.
		ASSERT_EQ(p.rc, 0);
		// Fewer allocations than the 256 buffers of the ring, so the open fails with some buffers
		// already mapped. These must be unmapped for the count below to reach 0.
		fake_slab_fail_after = 100;
		rtnl_lock();
		p.open_rc = dev_open(p.dev());
		rtnl_unlock();
		fake_slab_fail_after = -1;
		EXPECT_EQ(p.open_rc, -ENOMEM);
		EXPECT_NE(p.log().find("<3>eth0: Can't allocate RX buffers\n"), std::string::npos) << p.log();
		EXPECT_EQ(fake_dma_maps, 0);
		EXPECT_EQ(fake_dma_areas, 0);
		EXPECT_TRUE(irqs_held.empty());
		EXPECT_EQ(p.priv()->phydev, nullptr);
		EXPECT_EQ(p.priv()->rx_queue[0]->rx_skbuff, nullptr);
	}
}

// A missing TBI PHY is only reported and the open still succeeds. With one, its setup must reach
// the bus as three writes in this order.
TEST(gfar_probe, sgmii_sets_up_the_tbi_phy_or_says_why_not)
{
	for (bool with_tbi : {false, true}) {
		std::string props = etsec_props;
		if (with_tbi)
			props += "tbi-handle = <&tbi0>;";
		open_port p(props, false);
		ASSERT_EQ(p.rc, 0);
		// Set after the probe, which writes this register itself, and before the open, which takes
		// the interface mode from it.
		set_reg(GFAR_ECNTRL, reg(GFAR_ECNTRL) | ECNTRL_SGMII);
		// Drops whatever was written while the bus was registered, so only the open's own writes
		// are compared.
		tbi_writes.clear();
		rtnl_lock();
		p.open_rc = dev_open(p.dev());
		rtnl_unlock();
		ASSERT_EQ(p.open_rc, 0) << "reported, not fatal";
		EXPECT_EQ(p.priv()->phydev->interface, PHY_INTERFACE_MODE_SGMII);
		if (!with_tbi) {
			EXPECT_NE(p.log().find("<4>net eth0: error: SGMII mode requires that the device tree specify a "
					       "tbi-handle\n"),
				  std::string::npos)
				<< p.log();
			EXPECT_TRUE(tbi_writes.empty());
			continue;
		}
		EXPECT_EQ(tbi_writes, (std::vector<std::pair<int, int>>{{0x11, 0x0020}, {4, 0x01a0}, {0, 0x1340}}));
	}
}

// Goes through the driver's own requests with one page standing for the caller's memory, then
// checks that the PHY's requests are passed on.
TEST(gfar_probe, private_ioctls)
{
	open_port p(etsec_props);
	ASSERT_EQ(p.rc, 0);
	ASSERT_EQ(p.open_rc, 0) << p.log();
	net_device *dev = p.dev();
	gfar_ctrl *priv = p.priv();
	u8 *user = (u8 *)host_user_map(HOST_USER_PAGE);
	struct ifreq ifr = {};
	// The request carries a 32-bit caller address, so it holds the mapped page's base there and
	// not the host pointer in user.
	ifr.ifr_ifru.ifru_data = (u32)HOST_USER_BASE;

	// The broadcast counter, and a caller's bad pointer.
	set_reg(GFAR_RBCA, 1234);
	// Filled with ones first, so the count read back must have been written by the call.
	memset(user, 0xff, 4);
	EXPECT_EQ(gfar_dev_ioctl(dev, &ifr, SIOCGIFRXBCAST), 0);
	u32 count;
	memcpy(&count, user, 4);
	EXPECT_EQ(count, 1234u);
	struct ifreq bad = ifr;
	// Two pages past the base, beyond the single mapped page.
	bad.ifr_ifru.ifru_data = (u32)(HOST_USER_BASE + 2 * HOST_USER_PAGE);
	EXPECT_EQ(gfar_dev_ioctl(dev, &bad, SIOCGIFRXBCAST), -EFAULT);

	// Time stamping: the request's checks, then receive stamps on, which
	// restarts the controller with them.
	struct tscase {
		hwtstamp_config in;
		int err;
	};
	// A non-zero flags word, then an unknown transmit type, then a good request. The good one
	// comes last because the checks after the loop read the state that it leaves.
	const tscase cases[] = {
		{{1, HWTSTAMP_TX_OFF, HWTSTAMP_FILTER_NONE}, -EINVAL},
		{{0, 2, HWTSTAMP_FILTER_NONE}, -ERANGE},
		{{0, HWTSTAMP_TX_ON, 5}, 0},
	};
	for (const auto &c : cases) {
		memcpy(user, &c.in, sizeof(c.in));
		EXPECT_EQ(gfar_dev_ioctl(dev, &ifr, SIOCSHWTSTAMP), c.err) << c.in.tx_type;
	}
	hwtstamp_config out;
	// The answer overwrites the request in the caller's memory. The asked filter 5 comes back
	// widened to all packets.
	memcpy(&out, user, sizeof(out));
	EXPECT_EQ(out.rx_filter, HWTSTAMP_FILTER_ALL);
	EXPECT_EQ(priv->hwts_tx_en, 1);
	EXPECT_EQ(priv->hwts_rx_en, 1);
	EXPECT_EQ(reg(GFAR_RCTRL) & (RCTRL_TS_ENABLE | RCTRL_PRSDEP_INIT), RCTRL_TS_ENABLE | RCTRL_PRSDEP_INIT);
	// One queue of 256 buffers: the restart must have unmapped the old ones before it mapped the
	// new.
	EXPECT_EQ(fake_dma_maps, 256) << "the rings came back once";
	EXPECT_EQ(irqs_held.size(), 3u);
	// Only 4 bytes are left in the page for a request of three 32-bit words.
	bad.ifr_ifru.ifru_data = (u32)(HOST_USER_BASE + HOST_USER_PAGE - 4);
	EXPECT_EQ(gfar_dev_ioctl(dev, &bad, SIOCSHWTSTAMP), -EFAULT) << "the request runs off the caller's memory";

	// The rest goes to the PHY.
	auto *mii = (struct mii_ioctl_data *)&ifr.ifr_ifru;
	// An address that the PHY at 1 does not have, so the reply shows that the call filled it in
	// before it read the register.
	mii->phy_id = 0xffff;
	mii->reg_num = MII_BMSR;
	EXPECT_EQ(gfar_dev_ioctl(dev, &ifr, SIOCGMIIPHY), 0);
	EXPECT_EQ(mii->phy_id, 1);
	EXPECT_EQ(mii->val_out & BMSR_LSTATUS, BMSR_LSTATUS);
	host_user_unmap();
}

// Uses the smaller model, which has no time stamp unit, so switching on either direction is
// refused with a range error and the receive state stays off.
TEST(gfar_probe, ioctls_need_a_running_port_and_the_time_stamp_unit)
{
	port p(replace(etsec_props, "\"eTSEC\"", "\"TSEC\""), true);
	ASSERT_EQ(p.rc, 0);
	u8 *user = (u8 *)host_user_map(HOST_USER_PAGE);
	struct ifreq ifr = {};
	ifr.ifr_ifru.ifru_data = (u32)HOST_USER_BASE;
	EXPECT_EQ(gfar_dev_ioctl(p.dev(), &ifr, SIOCGIFRXBCAST), -EINVAL) << "down";
	rtnl_lock();
	ASSERT_EQ(dev_open(p.dev()), 0);
	rtnl_unlock();
	hwtstamp_config tx_on = {0, HWTSTAMP_TX_ON, HWTSTAMP_FILTER_NONE};
	memcpy(user, &tx_on, sizeof(tx_on));
	EXPECT_EQ(gfar_dev_ioctl(p.dev(), &ifr, SIOCSHWTSTAMP), -ERANGE);
	hwtstamp_config rx_on = {0, HWTSTAMP_TX_OFF, 3};
	memcpy(user, &rx_on, sizeof(rx_on));
	EXPECT_EQ(gfar_dev_ioctl(p.dev(), &ifr, SIOCSHWTSTAMP), -ERANGE);
	EXPECT_EQ(p.priv()->hwts_rx_en, 0);
	// A plain port does not close itself on destruction, so the test has to do it.
	rtnl_lock();
	dev_close(p.dev());
	rtnl_unlock();
	host_user_unmap();
}

// Here the driver is registered and the platform bus does the matching, unlike the direct probes
// above. One node has a single interrupt and is refused, one is good and one is disabled.
TEST(gfar_probe, driver_binds_good_ports_and_skips_bad_ones)
{
	std::vector<uint8_t> blob = dtb_from_source(R"(/dts-v1/;
/ {
	#address-cells = <1>;
	#size-cells = <1>;
	pic: pic { interrupt-controller; #interrupt-cells = <2>; };
	ethernet@24000 {
		device_type = "network"; compatible = "gianfar"; model = "eTSEC";
		reg = <0x24000 0x1000>; interrupt-parent = <&pic>; interrupts = <29 2>;
	};
	ethernet@25000 {
		device_type = "network"; compatible = "gianfar"; model = "eTSEC";
		reg = <0x25000 0x1000>; interrupt-parent = <&pic>; interrupts = <35 2 36 2 40 2>;
		local-mac-address = [00 04 9f 00 00 03];
	};
	ethernet@26000 { device_type = "network"; compatible = "gianfar"; status = "disabled"; };
};
)");
	// The steps of the port helper are repeated by hand, since that helper handles one node and
	// calls the probe itself.
	boot();
	of_node *head = nullptr;
	ASSERT_EQ(of_fdt_unflatten_tree(blob.data(), &head), 0);
	allnodes = head;
	std::memset(regs_buf, 0, sizeof(regs_buf));
	fake_ioremap_base = regs_buf;
	fake_ioremap_phys = regs_phys;
	fake_printk_clear();
	// Registered before the devices exist, so creating each device is what triggers its probe.
	ASSERT_EQ(gfar_driver_init(), 0);
	std::vector<platform_device *> devs;
	for (const char *path : {"/ethernet@24000", "/ethernet@25000", "/ethernet@26000"}) {
		of_node *np = of_find_node_by_path(path);
		platform_device *d = of_platform_device_create(np, nullptr, &platform_bus);
		if (d)
			devs.push_back(d);
	}
	ASSERT_EQ(devs.size(), 2u) << "the disabled node makes no device";
	// A refused probe leaves the device on the bus without driver data.
	EXPECT_EQ(dev_get_drvdata(&devs[0]->dev), nullptr);
	auto *priv = (gfar_ctrl *)dev_get_drvdata(&devs[1]->dev);
	ASSERT_NE(priv, nullptr);
	// The refused port used up no name, so the good one is still the first.
	EXPECT_STREQ(priv->ndev->name, "eth0");
	EXPECT_EQ(priv->gfargrp[0].regs, regs_buf + 0x1000);
	std::string log(fake_printk_log, fake_printk_len);
	EXPECT_NE(log.find("needs transmit, receive and error interrupts"), std::string::npos) << log;
	// Unregistering the driver removes it from the bound device, which must drop the driver data
	// and the network interface while the platform devices remain.
	platform_driver_unregister(&gfar_driver);
	EXPECT_EQ(dev_get_drvdata(&devs[1]->dev), nullptr);
	EXPECT_EQ(__dev_get_by_name(&init_net, "eth0"), nullptr);
	for (platform_device *d : devs)
		platform_device_unregister(d);
	// Runs leftover work before the tree is cleared and freed, as the port's destructor does.
	fake_workqueue_run();
	allnodes = nullptr;
	kfree(head);
}

} // namespace
