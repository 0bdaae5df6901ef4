// The SoC Ethernet controller as a network device: the platform driver
// that binds to the tree's nodes, the reading of a node (queues, groups,
// stashing, model, PHY links), the silicon errata, the initial register
// programming, open and stop with the PHY connection, the receive address
// filters, MTU and station-address changes, the link handler and the
// private ioctls. The rings' contents, interrupts and poll are the data
// path's (gianfar.cpp).
#include "gianfar.h"
#include "net_drivers.h"
#include <asm/board_cpld.h>
#include <asm/dma-mapping.h>
#include <asm/time.h>
#include <orvane/of.h>
#include <orvane/of_address.h>
#include <orvane/of_irq.h>
#include <orvane/of_device.h>
#include <orvane/of_mdio.h>
#include <orvane/of_net.h>
#include <orvane/platform_device.h>
#include <orvane/etherdevice.h>
#include <orvane/interrupt.h>
#include <orvane/hardirq.h>
#include <orvane/irqflags.h>
#include <orvane/bitrev.h>
#include <orvane/crc32.h>
#include <orvane/uaccess.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/byteorder.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/abi/net_tstamp.h>
#include <orvane/abi/mii.h>

namespace {

// The TBI PHY of an SGMII link: its control register and clock select,
// and 1000BASE-X full duplex with both pause bits.
constexpr u32 gfar_tbi_con = 0x11;
constexpr u16 gfar_tbicon_clk_select = 0x0020;
constexpr u16 gfar_tbi_advertise = 0x01a0;
constexpr u16 gfar_tbi_bmcr = BMCR_ANENABLE | BMCR_ANRESTART | BMCR_FULLDPLX | BMCR_SPEED1000;

// 10/100 half and full, autoneg, MII.
constexpr u32 gfar_supported = SUPPORTED_10baseT_Half | SUPPORTED_10baseT_Full | SUPPORTED_100baseT_Half |
			       SUPPORTED_100baseT_Full | SUPPORTED_Autoneg | SUPPORTED_MII;

// Slots are numbered from 1 to this value, and gfar_rx_filter_update uses the value plus one to
// mean that no slot is free.
constexpr int gfar_exact_slots = 15;
constexpr int gfar_min_frame = 64;
// These limits apply to the whole frame size worked out in gfar_mtu_change, with header, control
// block and padding, not to the MTU alone.
constexpr int gfar_max_frame = 9600;
constexpr int gfar_max_frame_small = 2400; // with the small-frame erratum
constexpr u32 gfar_msg_drv = 0x001;
constexpr int gfar_vlan_hlen = 4;

bool gfar_has_errata(const struct gfar_ctrl *priv, u32 e) { return priv->errata & e; }

// A receive buffer starts with a frame control block while checksumming,
// VLAN extraction or the time-stamp unit is in use.
bool gfar_uses_fcb(const struct gfar_ctrl *priv)
{
	return priv->vlgrp || priv->rx_csum_enable || (priv->device_flags & FSL_GIANFAR_DEV_HAS_TIMER);
}

// For messages only: the full path when the node has one, else its short name.
const char *gfar_node_name(const struct of_node *np) { return np->full_name ? np->full_name : np->name; }

// A one-cell property: def when absent, -EINVAL in *err when present but
// too short to hold a cell.
u32 gfar_prop_u32(const struct of_node *np, const char *name, u32 def, int *err)
{
	// The property reader reports an absent property as -EINVAL, which is no error here; any other
	// failure means malformed data. *err is written only on failure, so a caller can share one
	// variable across several reads and test it once.
	u32 v = def;
	int rc = of_property_read_u32_array(np, name, &v, 1);
	if (rc == -EINVAL)
		return def;
	if (rc) {
		printk(KERN_ERR "%s: malformed \"%s\"\n", gfar_node_name(np), name);
		*err = -EINVAL;
		return def;
	}
	return v;
}

void gfar_unmap_groups(struct gfar_ctrl *priv)
{
	// num_grps counts the groups whose registers were mapped, so the loop also suits a parse that
	// stopped half way. Setting it to zero afterwards makes a second call do nothing.
	for (unsigned int i = 0; i < priv->num_grps; i++)
		if (priv->gfargrp[i].regs)
			iounmap(priv->gfargrp[i].regs);
	priv->num_grps = 0;
}

void gfar_free_queue_records(struct gfar_ctrl *priv)
{
	// Walks the full arrays rather than the queue counts, because allocation may have stopped
	// anywhere; kfree accepts the null entries.
	for (unsigned int i = 0; i < MAX_TX_QS; i++) {
		kfree(priv->tx_queue[i]);
		priv->tx_queue[i] = nullptr;
	}
	for (unsigned int i = 0; i < MAX_RX_QS; i++) {
		kfree(priv->rx_queue[i]);
		priv->rx_queue[i] = nullptr;
	}
}

// Fills the next free group record from one node: registers, interrupts, back pointer and queue
// maps. On failure it unwinds nothing itself; the probe does that through gfar_unmap_groups.
int gfar_parse_group(struct of_node *np, struct gfar_ctrl *priv, const char *model)
{
	if (priv->num_grps >= MAXGROUPS) {
		printk(KERN_ERR "%s: more than %d queue groups\n", gfar_node_name(priv->node), MAXGROUPS);
		return -EINVAL;
	}
	unsigned int g = priv->num_grps;
	struct gfar_group *grp = &priv->gfargrp[g];
	grp->regs = (u8 __iomem *)of_iomap(np, 0);
	if (!grp->regs) {
		printk(KERN_ERR "%s: no register block\n", gfar_node_name(np));
		return -ENOMEM;
	}
	priv->num_grps++; // from here on the unwinding unmaps it

	grp->interruptTransmit = (int)irq_of_parse_and_map(np, 0);
	// A node with a model other than FEC must supply three interrupts. A FEC, or a node without a
	// model, needs only the first, which then serves every event.
	if (model && strcasecmp(model, "FEC")) {
		grp->interruptReceive = (int)irq_of_parse_and_map(np, 1);
		grp->interruptError = (int)irq_of_parse_and_map(np, 2);
		if (!grp->interruptTransmit || !grp->interruptReceive || !grp->interruptError) {
			printk(KERN_ERR "%s: needs transmit, receive and error interrupts\n", gfar_node_name(np));
			return -EINVAL;
		}
	} else if (!grp->interruptTransmit) {
		// Nothing would ever tell the driver of a frame.
		printk(KERN_ERR "%s: no interrupt\n", gfar_node_name(np));
		return -EINVAL;
	}
	grp->grp_id = (int)g;
	grp->priv = priv;
	spin_lock_init(&grp->grplock);

	int err = 0;
	if (priv->mode == MQ_MG_MODE) {
		// By default the queues alternate between groups. 0xAA has queue 0 in bit 7, so group 0
		// gets queues 0, 2, 4 and 6; group 1 gets 0x55, which is queues 1, 3, 5 and 7.
		grp->rx_bit_map = gfar_prop_u32(np, "fsl,rx-bit-map", 0xAA >> g, &err);
		grp->tx_bit_map = gfar_prop_u32(np, "fsl,tx-bit-map", 0xAA >> g, &err);
	} else {
		// A single group owns all eight possible queues. This map reads the same in either bit
		// order, so the later reversal does not change it.
		grp->rx_bit_map = 0xFF;
		grp->tx_bit_map = 0xFF;
	}
	return err;
}

// The queue groups: the children named "queue-group" of a multi-group
// node, else the node itself.
int gfar_parse_groups(struct of_node *np, struct gfar_ctrl *priv, const char *model)
{
	if (!of_device_is_compatible(np, "fsl,etsec2")) {
		priv->mode = SQ_SG_MODE;
		return gfar_parse_group(np, priv, model);
	}
	priv->mode = MQ_MG_MODE;
	// The iterator drops its reference to the previous child as it takes the next one, so only the
	// early return has to put the current child itself.
	for (struct of_node *child = nullptr; (child = of_get_next_child(np, child)) != nullptr;) {
		if (strcmp(child->name, "queue-group"))
			continue;
		int err = gfar_parse_group(child, priv, model);
		if (err) {
			of_node_put(child);
			return err;
		}
	}
	// Later code uses the first group's registers and hands queues to groups, so a multi-group
	// node without any group is refused.
	if (!priv->num_grps) {
		printk(KERN_ERR "%s: no queue group\n", gfar_node_name(np));
		return -EINVAL;
	}
	return 0;
}

// Each record is stored in priv as soon as it exists, so when a later allocation fails the caller
// can free all of them with gfar_free_queue_records. Zeroed memory also leaves the ring pointers
// null, which gfar_rings_free takes as nothing to free.
int gfar_alloc_queue_records(struct gfar_ctrl *priv, struct net_device *dev)
{
	for (unsigned int i = 0; i < priv->num_tx_queues; i++) {
		struct gfar_txq *txq = (struct gfar_txq *)kzalloc(sizeof(*txq), GFP_KERNEL);
		if (!txq)
			return -ENOMEM;
		priv->tx_queue[i] = txq;
		spin_lock_init(&txq->txlock);
		txq->qindex = (u16)i;
		txq->dev = dev;
		txq->tx_ring_size = GFAR_DEFAULT_RING;
		txq->num_txbdfree = GFAR_DEFAULT_RING;
	}
	for (unsigned int i = 0; i < priv->num_rx_queues; i++) {
		struct gfar_rxq *rxq = (struct gfar_rxq *)kzalloc(sizeof(*rxq), GFP_KERNEL);
		if (!rxq)
			return -ENOMEM;
		priv->rx_queue[i] = rxq;
		spin_lock_init(&rxq->rxlock);
		rxq->qindex = (u16)i;
		rxq->dev = dev;
		rxq->rx_ring_size = GFAR_DEFAULT_RING;
	}
	return 0;
}

// The errata of the silicon, from the processor and system versions.
u32 gfar_errata_for(u32 pvr, u32 svr)
{
	u32 errata = 0;
	// The upper half of the system version identifies the part and the lower half its revision;
	// the masks below ignore the bits in which variants of one part differ.
	u32 hi = svr >> 16, rev = svr & 0xffff;
	bool mpc8313 = pvr == 0x80850010 && (hi & 0xfff6) == 0x80b0;
	bool mpc837x = pvr == 0x80861010 && (hi & 0xfff0) == 0x80c0;
	if ((mpc8313 && rev >= 0x0020) || mpc837x)
		errata |= GFAR_ERRATA_74;
	if (mpc8313 || mpc837x)
		errata |= GFAR_ERRATA_76 | GFAR_ERRATA_A002;

	// Bit 3 is cleared so that both variants of a model compare equal. A low byte of 0x20 is major
	// 2, minor 0 and gets both sets of workarounds; 0x21 gets only the second set.
	u32 model = hi & ~0x0008u, major = (svr >> 4) & 0xf, minor = svr & 0xf;
	if (pvr >> 16 == 0x8021 && (model == 0x8031 || model == 0x8032) && major <= 2) {
		if (minor == 0)
			errata |= GFAR_ERRATA_FORCE_PHY | GFAR_ERRATA_SMALL_FRAME | GFAR_ERRATA_UNDERRUN_RESET;
		if (minor <= 1)
			errata |= GFAR_ERRATA_NO_CSUM_VLAN | GFAR_ERRATA_NO_WWR | GFAR_ERRATA_RX_RESET_LINKDOWN |
				  GFAR_ERRATA_NO_TX_FLOW;
	}
	return errata;
}

void gfar_detect_errata(struct gfar_ctrl *priv)
{
	// Has to run after the model has set device_flags and before the probe derives features from
	// them, since an erratum can take checksumming and VLAN support away again.
	priv->errata = gfar_errata_for(drev_pvr, drev_svr);
	if (priv->errata) {
		struct device *dev = &priv->ofdev->dev;
		printk(KERN_INFO "%s %s: enabled errata workarounds, flags: 0x%x\n", dev_driver_string(dev),
		       dev_name(dev), priv->errata);
	}
	if (gfar_has_errata(priv, GFAR_ERRATA_NO_CSUM_VLAN))
		priv->device_flags &= ~(FSL_GIANFAR_DEV_HAS_CSUM | FSL_GIANFAR_DEV_HAS_VLAN);
}

// Reset the MAC and give it its start-up configuration.
void gfar_mac_reset(struct gfar_ctrl *priv)
{
	u8 __iomem *regs = gfar_regs(priv);
	// The reset bit is held for two microseconds; the next write to the register leaves it out and
	// so ends the reset. The other registers are written only after that.
	gfar_write(regs, GFAR_MACCFG1, MACCFG1_SOFT_RESET);
	udelay(2);
	u32 maccfg1 = MACCFG1_RX_FLOW | MACCFG1_TX_FLOW;
	// With this erratum only receive flow control is turned on.
	if (gfar_has_errata(priv, GFAR_ERRATA_NO_TX_FLOW))
		maccfg1 = MACCFG1_RX_FLOW;
	gfar_write(regs, GFAR_MACCFG1, maccfg1);
	u32 maccfg2 = MACCFG2_INIT;
	if (gfar_has_errata(priv, GFAR_ERRATA_74))
		maccfg2 |= MACCFG2_HUGEFRAME_LENGTHCHECK;
	gfar_write(regs, GFAR_MACCFG2, maccfg2);
	gfar_write(regs, GFAR_ECNTRL, ECNTRL_INIT);
}

// The tree's maps have queue 0 in bit 7; the records have it in bit 0.
void gfar_assign_queues(struct gfar_ctrl *priv)
{
	u8 __iomem *regs = gfar_regs(priv);
	u32 rqueue = 0, tqueue = 0;
	for (unsigned int g = 0; g < priv->num_grps; g++) {
		struct gfar_group *grp = &priv->gfargrp[g];
		// The maps are reversed in place, so calling this twice would undo the conversion. It must
		// also follow the probe's writes of the group registers, which need the maps in the tree's
		// order.
		grp->rx_bit_map = bitrev8((u8)grp->rx_bit_map);
		grp->tx_bit_map = bitrev8((u8)grp->tx_bit_map);
		// Map bits beyond the configured queue count are ignored. With map 0x55 and two receive
		// queues, the group gets queue 0 only.
		for (unsigned int q = 0; q < priv->num_rx_queues; q++) {
			if (!(grp->rx_bit_map & (1u << q)))
				continue;
			priv->rx_queue[q]->grp = grp;
			grp->num_rx_queues++;
			// The restart bits of all queues in the group are gathered once here, so they need not
			// be worked out from the maps again.
			grp->rstat |= RSTAT_CLEAR_RHALT(q);
			rqueue |= RQUEUE_EN(q);
		}
		for (unsigned int q = 0; q < priv->num_tx_queues; q++) {
			if (!(grp->tx_bit_map & (1u << q)))
				continue;
			priv->tx_queue[q]->grp = grp;
			grp->num_tx_queues++;
			grp->tstat |= TSTAT_CLEAR_THALT(q);
			tqueue |= TQUEUE_EN(q);
		}
	}
	// Written once after all groups are done, so the enable registers hold the union of their
	// queues.
	gfar_write(regs, GFAR_RQUEUE, rqueue);
	gfar_write(regs, GFAR_TQUEUE, tqueue);
}

void gfar_name_interrupts(struct gfar_ctrl *priv, struct net_device *dev)
{
	for (unsigned int g = 0; g < priv->num_grps; g++) {
		struct gfar_group *grp = &priv->gfargrp[g];
		// With separate interrupts each group gets three names, such as eth0_g0_tx. With one
		// interrupt the plain device name is kept in the transmit name, which
		// gfar_request_group_irqs then uses.
		if (priv->device_flags & FSL_GIANFAR_DEV_HAS_MULTI_INTR) {
			char digit = (char)('0' + g);
			snprintf(grp->int_name_tx, sizeof(grp->int_name_tx), "%s_g%c_tx", dev->name, digit);
			snprintf(grp->int_name_rx, sizeof(grp->int_name_rx), "%s_g%c_rx", dev->name, digit);
			snprintf(grp->int_name_er, sizeof(grp->int_name_er), "%s_g%c_er", dev->name, digit);
		} else {
			strlcpy(grp->int_name_tx, dev->name, sizeof(grp->int_name_tx));
		}
	}
}

// An address in a MACSTNADDR-style pair: bytes 5..2, then 1..0 in the
// upper half of the second word.
void gfar_write_addr_pair(u8 __iomem *regs, u32 off, const u8 *a)
{
	// For the address 12:34:56:78:9a:bc the first word is 0xbc9a7856 and the second 0x34120000.
	gfar_write(regs, off, (u32)a[5] << 24 | (u32)a[4] << 16 | (u32)a[3] << 8 | a[2]);
	gfar_write(regs, off + 4, (u32)a[1] << 24 | (u32)a[0] << 16);
}

void gfar_clear_exact_slots(u8 __iomem *regs)
{
	static const u8 zero[ETH_ALEN] = {};
	// Counting starts at 1 because slot 0 is not one of the extra exact-match addresses.
	for (int n = 1; n <= gfar_exact_slots; n++)
		gfar_write_addr_pair(regs, GFAR_MACADDR(n), zero);
}

void gfar_write_hash_tables(struct gfar_ctrl *priv, u32 v)
{
	u8 __iomem *regs = gfar_regs(priv);
	// Fills both banks of eight registers: 0 accepts nothing by hash, all ones accepts every hash
	// value.
	for (int i = 0; i < 8; i++) {
		gfar_write(regs, GFAR_IGADDR(i), v);
		gfar_write(regs, GFAR_GADDR(i), v);
	}
}

// The hash takes the top bits of the bit-reversed CRC: the register from
// the highest, the bit (counted from the most significant) from the next 5.
void gfar_hash_addr(struct gfar_ctrl *priv, const u8 *addr)
{
	u32 crc = bitrev32(crc32_le(~0u, addr, ETH_ALEN));
	int width = priv->hash_width;
	// With a width of 9 the top four bits choose among 16 registers, with 8 the top three among 8,
	// matching how the probe fills hash_regs. For example, 0xa5800000 at width 9 gives register 10
	// and bit 11, so the mask is 1 << 20.
	u32 reg = crc >> (32 - width + 5);
	u32 bit = (crc >> (32 - width)) & 31;
	u32 __iomem *hreg = priv->hash_regs[reg];
	// The bit is added to what is already set, so several addresses can share a register. Removing
	// an address means clearing the tables and adding the others again, as gfar_rx_filter_update
	// does.
	out_be32(hreg, in_be32(hreg) | 1u << (31 - bit));
}

// Brings the MAC to a known state on each open: events cleared, interrupts masked, hash tables
// empty and hardware counters at zero, then buffer length and station address loaded from the
// software state.
void gfar_init_mac_registers(struct gfar_ctrl *priv, struct net_device *dev)
{
	u8 __iomem *regs = gfar_regs(priv);
	for (unsigned int g = 0; g < priv->num_grps; g++) {
		gfar_write(priv->gfargrp[g].regs, GFAR_IEVENT, IEVENT_CLEAR_ALL);
		gfar_write(priv->gfargrp[g].regs, GFAR_IMASK, 0);
	}
	gfar_write_hash_tables(priv, 0);
	if (priv->device_flags & FSL_GIANFAR_DEV_HAS_RMON) {
		for (u32 off = 0; off < GFAR_STATS_BYTES; off += 4)
			gfar_write(regs, GFAR_STATS_BASE + off, 0);
		gfar_write(regs, GFAR_CAM1, 0xffffffff);
		gfar_write(regs, GFAR_CAM2, 0xffffffff);
	}
	gfar_write(regs, GFAR_MRBLR, priv->rx_buffer_size);
	gfar_write(regs, GFAR_MINFLR, MINFLR_INIT);
	gfar_write_addr_pair(regs, GFAR_MACSTNADDR1, dev->dev_addr);
}

// Works out the PHY interface from the controller's own control register rather than trusting the
// tree. The tests go from the most specific bit to the plain parallel modes, so their order
// matters.
enum phy_interface_t gfar_interface_mode(struct gfar_ctrl *priv)
{
	u32 ecntrl = gfar_read(gfar_regs(priv), GFAR_ECNTRL);
	if (ecntrl & ECNTRL_SGMII)
		return PHY_INTERFACE_MODE_SGMII;
	if (ecntrl & ECNTRL_TBI)
		return ecntrl & ECNTRL_REDUCED_MODE ? PHY_INTERFACE_MODE_RTBI : PHY_INTERFACE_MODE_TBI;
	if (ecntrl & ECNTRL_REDUCED_MODE) {
		if (ecntrl & ECNTRL_REDUCED_MII)
			return PHY_INTERFACE_MODE_RMII;
		// The register does not tell whether the PHY adds the RGMII delays; only the tree's
		// connection type can, so it is consulted for that one case.
		return priv->interface == PHY_INTERFACE_MODE_RGMII_ID ? PHY_INTERFACE_MODE_RGMII_ID
								     : PHY_INTERFACE_MODE_RGMII;
	}
	return priv->device_flags & FSL_GIANFAR_DEV_HAS_GIGABIT ? PHY_INTERFACE_MODE_GMII : PHY_INTERFACE_MODE_MII;
}

// An SGMII link runs through the controller's TBI PHY: unless it already
// has link, set it to 1000BASE-X and restart its negotiation. Problems
// are reported and the open goes on.
void gfar_configure_serdes(struct gfar_ctrl *priv, struct net_device *dev)
{
	if (!priv->tbi_node) {
		printk(KERN_WARNING "%s %s: error: SGMII mode requires that the device tree specify a tbi-handle\n",
		       dev_driver_string(&dev->dev), dev_name(&dev->dev));
		return;
	}
	struct phy_device *tbi = of_phy_find_device(priv->tbi_node);
	if (!tbi) {
		printk(KERN_ERR "%s %s: error: Could not get TBI device\n", dev_driver_string(&dev->dev),
		       dev_name(&dev->dev));
		return;
	}
	// A negative result is a failed read and not a link, so the set-up below still runs.
	int bmsr = phy_read(tbi, MII_BMSR);
	if (bmsr >= 0 && (bmsr & BMSR_LSTATUS))
		return;
	// The advertisement is written before the control register, because that last write restarts
	// negotiation and must find the new abilities in place.
	phy_write(tbi, gfar_tbi_con, gfar_tbicon_clk_select);
	phy_write(tbi, MII_ADVERTISE, gfar_tbi_advertise);
	phy_write(tbi, MII_BMCR, gfar_tbi_bmcr);
}

int gfar_connect_phy(struct gfar_ctrl *priv, struct net_device *dev)
{
	// Forgetting the previous link state makes the first link report count as a change, so
	// gfar_link_change writes speed and duplex to the MAC afresh.
	priv->oldlink = 0;
	priv->oldspeed = 0;
	priv->oldduplex = DUPLEX_UNKNOWN;
	enum phy_interface_t iface = gfar_interface_mode(priv);

	struct phy_device *phy = of_phy_connect(dev, priv->phy_node, gfar_link_change, 0, iface);
	// A node without a usable PHY handle may still describe a fixed link, so that is tried before
	// giving up.
	if (!phy)
		phy = of_phy_connect_fixed_link(dev, gfar_link_change, iface);
	if (!phy) {
		printk(KERN_ERR "%s %s: could not attach to PHY\n", dev_driver_string(&dev->dev), dev_name(&dev->dev));
		return -ENODEV;
	}
	priv->phydev = phy;
	if (iface == PHY_INTERFACE_MODE_SGMII)
		gfar_configure_serdes(priv, dev);

	u32 mask = gfar_supported;
	if (priv->device_flags & FSL_GIANFAR_DEV_HAS_GIGABIT)
		mask |= SUPPORTED_1000baseT_Full;
	// The PHY's abilities are cut to what the MAC can do, and only then copied to the
	// advertisement, so the link cannot settle on a mode the controller lacks. Gigabit is offered
	// in full duplex only.
	phy->supported &= mask;
	phy->advertising = phy->supported;
	return 0;
}

// Paired with gfar_napi_disable_all: open enables the polls first, and both its failure paths and
// stop disable them exactly once.
void gfar_napi_enable_all(struct gfar_ctrl *priv)
{
	for (unsigned int g = 0; g < priv->num_grps; g++)
		napi_enable(&priv->gfargrp[g].napi);
}

void gfar_napi_disable_all(struct gfar_ctrl *priv)
{
	for (unsigned int g = 0; g < priv->num_grps; g++)
		napi_disable(&priv->gfargrp[g].napi);
}

// The group pointer is the cookie given at request time and must be passed again here. The flag
// has to match the one the interrupts were requested under.
void gfar_free_group_irqs(struct gfar_group *grp, bool multi)
{
	if (multi) {
		free_irq((unsigned int)grp->interruptError, grp);
		free_irq((unsigned int)grp->interruptTransmit, grp);
		free_irq((unsigned int)grp->interruptReceive, grp);
	} else {
		free_irq((unsigned int)grp->interruptTransmit, grp);
	}
}

int gfar_request_one(struct gfar_ctrl *priv, int irq, irq_handler_t handler, const char *name,
		     struct gfar_group *grp)
{
	int err = request_irq((unsigned int)irq, handler, 0, name, grp);
	if (err && (priv->msg_enable & GFAR_MSG_INTR))
		printk(KERN_ERR "%s: Can't get IRQ %d\n", priv->ndev->name, irq);
	return err;
}

// Either all of the group's interrupts are held on return or none are. gfar_ctrl_up relies on this
// and releases only the groups before the one that failed.
int gfar_request_group_irqs(struct gfar_ctrl *priv, struct gfar_group *grp)
{
	if (!(priv->device_flags & FSL_GIANFAR_DEV_HAS_MULTI_INTR))
		return gfar_request_one(priv, grp->interruptTransmit, gfar_irq_single, grp->int_name_tx, grp);
	int err = gfar_request_one(priv, grp->interruptError, gfar_irq_err, grp->int_name_er, grp);
	if (err)
		return err;
	err = gfar_request_one(priv, grp->interruptTransmit, gfar_irq_tx, grp->int_name_tx, grp);
	if (err) {
		free_irq((unsigned int)grp->interruptError, grp);
		return err;
	}
	err = gfar_request_one(priv, grp->interruptReceive, gfar_irq_rx, grp->int_name_rx, grp);
	if (err) {
		free_irq((unsigned int)grp->interruptTransmit, grp);
		free_irq((unsigned int)grp->interruptError, grp);
	}
	return err;
}

void gfar_program_mac(struct gfar_ctrl *priv, struct net_device *dev)
{
	u8 __iomem *regs = gfar_regs(priv);
	// Both control words are built from zero out of the state in priv and dev. Settings such as
	// checksumming or time stamping therefore take effect by changing the field and bringing the
	// controller down and up.
	u32 rctrl = 0, tctrl = 0;
	if (priv->rx_filer_enable) {
		rctrl |= RCTRL_FILREN;
		gfar_write(regs, GFAR_RIR0, RIR0_DEFAULT);
	}
	if (priv->rx_csum_enable)
		rctrl |= RCTRL_CHECKSUMMING;
	if (priv->extended_hash) {
		// Extended hashing gives the individual-address hash registers to the group hash as well,
		// and the exact-match slots are enabled with it, so they are cleared of old addresses
		// first.
		rctrl |= RCTRL_EXTHASH | RCTRL_EMEN;
		gfar_clear_exact_slots(regs);
	}
	// The time-stamp unit puts the receive time in the padding.
	if (priv->device_flags & FSL_GIANFAR_DEV_HAS_TIMER)
		priv->padding = 8;
	// The padding set here must agree with the padding gfar_mtu_change adds when it sizes the
	// receive buffers.
	rctrl |= (u32)priv->padding << RCTRL_PAL_SHIFT;
	if (priv->hwts_rx_en)
		rctrl |= RCTRL_TS_ENABLE | RCTRL_PRSDEP_INIT;
	if (priv->vlgrp) {
		rctrl |= RCTRL_VLEX | RCTRL_PRSDEP_INIT;
		tctrl |= TCTRL_VLINS;
	}
	gfar_write(regs, GFAR_RCTRL, rctrl);
	if (dev->features & NETIF_F_IP_CSUM)
		tctrl |= TCTRL_INIT_CSUM;
	tctrl |= TCTRL_TXSCHED_PRIO;
	gfar_write(regs, GFAR_TCTRL, tctrl);

	gfar_write(regs, GFAR_ATTRELI,
		   ((priv->rx_stash_size << ATTRELI_EL_SHIFT) & ATTRELI_EL_MASK) |
			   (priv->rx_stash_index & ATTRELI_EI_MASK));
	u32 attrs = ATTR_INIT;
	if (priv->bd_stash_en)
		attrs |= ATTR_BDSTASH;
	// Buffer stashing is requested only when the tree gave a non-zero stash length; descriptor
	// stashing depends on its own property.
	if (priv->rx_stash_size)
		attrs |= ATTR_BUFSTASH;
	gfar_write(regs, GFAR_ATTR, attrs);

	gfar_write(regs, GFAR_FIFO_TX_THR, priv->fifo_threshold);
	gfar_write(regs, GFAR_FIFO_TX_STARVE, priv->fifo_starve);
	gfar_write(regs, GFAR_FIFO_TX_STARVE_SHUTOFF, priv->fifo_starve_off);
}

// Restart the controller when a time-stamping change needs another
// receive set-up.
int gfar_restart(struct net_device *dev)
{
	// Everything programmed at start-up is redone, so callers set the new field first. Pending
	// frames are dropped with the rings, and an error leaves the controller down.
	gfar_ctrl_down(dev);
	return gfar_ctrl_up(dev);
}

int gfar_hwtstamp_ioctl(struct net_device *dev, struct ifreq *ifr)
{
	struct gfar_ctrl *priv = (struct gfar_ctrl *)netdev_priv(dev);
	void __user *uptr = (void __user *)(unsigned long)ifr->ifr_ifru.ifru_data;
	struct hwtstamp_config config;
	if (copy_from_user(&config, uptr, sizeof(config)))
		return -EFAULT;
	// No flags are defined for this request here, so any set bit is refused.
	if (config.flags)
		return -EINVAL;
	bool timer = priv->device_flags & FSL_GIANFAR_DEV_HAS_TIMER;
	switch (config.tx_type) {
	case HWTSTAMP_TX_OFF:
		priv->hwts_tx_en = 0;
		break;
	case HWTSTAMP_TX_ON:
		if (!timer)
			return -ERANGE;
		priv->hwts_tx_en = 1;
		break;
	default:
		return -ERANGE;
	}
	int err = 0;
	// A restart costs the link and the queued frames, so it happens only when receive stamping
	// really changes.
	if (config.rx_filter == HWTSTAMP_FILTER_NONE) {
		if (priv->hwts_rx_en) {
			priv->hwts_rx_en = 0;
			err = gfar_restart(dev);
		}
	} else {
		if (!timer)
			return -ERANGE;
		if (!priv->hwts_rx_en) {
			priv->hwts_rx_en = 1;
			err = gfar_restart(dev);
		}
		// Receive stamping is all or nothing, so any narrower filter is widened and the caller
		// learns of it from the structure copied back.
		config.rx_filter = HWTSTAMP_FILTER_ALL;
	}
	if (err)
		return err;
	return copy_to_user(uptr, &config, sizeof(config)) ? -EFAULT : 0;
}

int gfar_rxbcast_ioctl(struct gfar_ctrl *priv, struct ifreq *ifr)
{
	u32 __user *uptr = (u32 __user *)(unsigned long)ifr->ifr_ifru.ifru_data;
	u32 count = 0;
	// Zero is stored first, so on a controller without hardware counters the caller reads 0
	// instead of an untouched variable.
	if (copy_to_user(uptr, &count, sizeof(count)))
		return -EFAULT;
	if (priv->device_flags & FSL_GIANFAR_DEV_HAS_RMON) {
		count = gfar_read(gfar_regs(priv), GFAR_RBCA);
		if (copy_to_user(uptr, &count, sizeof(count)))
			return -EFAULT;
	}
	return 0;
}

const struct of_match_entry gfar_match[] = {
	{.name = "", .type = "network", .compatible = "gianfar", .data = nullptr},
	{.name = "", .type = "", .compatible = "fsl,etsec2", .data = nullptr},
	{},
};

} // namespace

extern "C" {

const struct netdev_methods gfar_netdev_ops = {
	.ndo_open = gfar_open_dev,
	.ndo_stop = gfar_close_dev,
	.ndo_start_xmit = gfar_xmit,
	.ndo_set_multicast_list = gfar_rx_filter_update,
	.ndo_set_mac_address = gfar_mac_addr_set,
	.ndo_validate_addr = eth_validate_addr,
	.ndo_do_ioctl = gfar_dev_ioctl,
	.ndo_change_mtu = gfar_mtu_change,
	.ndo_tx_timeout = gfar_tx_stall,
	.ndo_get_stats = gfar_stats_collect,
	.ndo_vlan_rx_register = gfar_vlan_register,
};

struct platform_driver gfar_driver = {
	.probe = gfar_device_probe,
	.remove = gfar_device_remove,
	.driver = {.name = GFAR_DRIVER_NAME, .of_match_table = gfar_match},
};

// Sets up one controller in an order that later steps rely on: node data, then model flags,
// errata, hardware reset, features, queue assignment and registration. Nothing here starts DMA or
// requests interrupts; that waits for open.
int gfar_device_probe(struct platform_device *ofdev)
{
	struct of_node *np = ofdev->dev.archdata.of_node;
	if (!np || !of_device_is_available(np))
		return -ENODEV;

	int err = 0;
	u32 num_tx_qs = gfar_prop_u32(np, "fsl,num_tx_queues", 1, &err);
	u32 num_rx_qs = gfar_prop_u32(np, "fsl,num_rx_queues", 1, &err);
	// One test covers both reads, since the helper only ever sets err on failure.
	if (err)
		return err;
	if (num_tx_qs > MAX_TX_QS || num_rx_qs > MAX_RX_QS) {
		if (num_tx_qs > MAX_TX_QS)
			printk(KERN_ERR "num_tx_qs(=%d) greater than MAX_TX_QS(=%d)\n", (int)num_tx_qs, MAX_TX_QS);
		else
			printk(KERN_ERR "num_rx_qs(=%d) greater than MAX_RX_QS(=%d)\n", (int)num_rx_qs, MAX_RX_QS);
		printk(KERN_ERR "Cannot do alloc_etherdev, aborting\n");
		return -EINVAL;
	}
	if (!num_tx_qs || !num_rx_qs) {
		printk(KERN_ERR "%s: needs at least one transmit and one receive queue\n", gfar_node_name(np));
		return -EINVAL;
	}

	struct net_device *dev = alloc_etherdev_mq(sizeof(struct gfar_ctrl), num_tx_qs);
	if (!dev)
		return -ENOMEM;
	auto *priv = (struct gfar_ctrl *)netdev_priv(dev);
	priv->ndev = dev;
	priv->ofdev = ofdev;
	priv->node = np;
	priv->num_tx_queues = num_tx_qs;
	priv->num_rx_queues = num_rx_qs;

	const char *model = (const char *)of_get_property(np, "model", nullptr);
	// A failed parse may have mapped some groups already, so it goes to the label that unmaps
	// them, not straight to free_netdev.
	err = gfar_parse_groups(np, priv, model);
	if (err)
		goto fail_groups;
	err = gfar_alloc_queue_records(priv, dev);
	if (err)
		goto fail_queues;

	if (of_find_property(np, "bd-stash", nullptr)) {
		priv->device_flags |= FSL_GIANFAR_DEV_HAS_BD_STASHING;
		priv->bd_stash_en = 1;
	}
	{
		int len = 0, idx_len = 0;
		const void *stash_len = of_get_property(np, "rx-stash-len", &len);
		const void *stash_idx = of_get_property(np, "rx-stash-idx", &idx_len);
		// The length is checked before the read, so a property shorter than one cell leaves the
		// stash value at zero. The unaligned read makes no demand on how the tree data is placed.
		if (stash_len && len >= 4)
			priv->rx_stash_size = get_unaligned_be32(stash_len);
		if (stash_idx && idx_len >= 4)
			priv->rx_stash_index = get_unaligned_be32(stash_idx);
		if (stash_len || stash_idx)
			priv->device_flags |= FSL_GIANFAR_DEV_HAS_BUF_STASHING;
	}

	if (const void *mac = of_get_mac_address(np))
		memcpy(dev->dev_addr, mac, ETH_ALEN);
	else
		// The device comes up only once it is given an address.
		printk(KERN_WARNING "%s: no valid MAC address\n", gfar_node_name(np));

	// Abilities follow from the model name alone. Any other model, or none, gets no flags here and
	// so runs with one interrupt and without hardware counters or checksumming.
	if (model && !strcasecmp(model, "TSEC"))
		priv->device_flags |= FSL_GIANFAR_DEV_HAS_GIGABIT | FSL_GIANFAR_DEV_HAS_COALESCE |
				      FSL_GIANFAR_DEV_HAS_RMON | FSL_GIANFAR_DEV_HAS_MULTI_INTR;
	if (model && !strcasecmp(model, "eTSEC"))
		priv->device_flags |= FSL_GIANFAR_DEV_HAS_GIGABIT | FSL_GIANFAR_DEV_HAS_COALESCE |
				      FSL_GIANFAR_DEV_HAS_RMON | FSL_GIANFAR_DEV_HAS_MULTI_INTR |
				      FSL_GIANFAR_DEV_HAS_CSUM | FSL_GIANFAR_DEV_HAS_VLAN |
				      FSL_GIANFAR_DEV_HAS_EXTENDED_HASH | FSL_GIANFAR_DEV_HAS_PADDING |
				      FSL_GIANFAR_DEV_HAS_MAGIC_PACKET | FSL_GIANFAR_DEV_HAS_TIMER;

	{
		const char *ctype = (const char *)of_get_property(np, "phy-connection-type", nullptr);
		// Only the delayed RGMII type is told apart, because that is the only value
		// gfar_interface_mode looks for; MII stands for everything else.
		priv->interface = ctype && !strcmp(ctype, "rgmii-id") ? PHY_INTERFACE_MODE_RGMII_ID
								     : PHY_INTERFACE_MODE_MII;
	}
	if (of_find_property(np, "fsl,magic-packet", nullptr))
		priv->device_flags |= FSL_GIANFAR_DEV_HAS_MAGIC_PACKET;
	priv->phy_node = of_parse_phandle(np, "phy-handle", 0);
	priv->tbi_node = of_parse_phandle(np, "tbi-handle", 0);

	SET_NETDEV_DEV(dev, &ofdev->dev);
	// Locks, the reset work and the driver data are ready before registration, from which point
	// the device can be opened.
	spin_lock_init(&priv->bflock);
	INIT_WORK(&priv->reset_task, gfar_restart_work);
	dev_set_drvdata(&ofdev->dev, priv);

	gfar_detect_errata(priv);
	// The DMA is halted before the MAC under it is reset, in case something ran the controller
	// before the driver.
	gfar_dma_stop(priv);
	gfar_mac_reset(priv);

	dev->base_addr = (u32)(unsigned long)gfar_regs(priv);
	dev->watchdog_timeo = GFAR_WATCHDOG_TICKS;
	dev->mtu = 1500;
	dev->netdev_ops = &gfar_netdev_ops;
	dev->ethtool_ops = &gfar_ethtool_ops;
	for (unsigned int g = 0; g < priv->num_grps; g++)
		netif_napi_add(dev, &priv->gfargrp[g].napi, gfar_napi_poll, GFAR_NAPI_WEIGHT);

	if (priv->device_flags & FSL_GIANFAR_DEV_HAS_CSUM) {
		priv->rx_csum_enable = 1;
		dev->features |= NETIF_F_SG | NETIF_F_IP_CSUM | NETIF_F_HIGHDMA;
	} else {
		priv->rx_csum_enable = 0;
	}
	if (priv->device_flags & FSL_GIANFAR_DEV_HAS_VLAN)
		dev->features |= NETIF_F_HW_VLAN_TX | NETIF_F_HW_VLAN_RX;
	{
		u8 __iomem *regs = gfar_regs(priv);
		if (priv->device_flags & FSL_GIANFAR_DEV_HAS_EXTENDED_HASH) {
			priv->extended_hash = 1;
			// Nine hash bits address 512 positions: the individual-address registers become
			// entries 0 to 7 and the group registers 8 to 15. Without the extended hash, eight
			// bits cover the 256 positions of the group registers.
			priv->hash_width = 9;
			for (int i = 0; i < 8; i++) {
				priv->hash_regs[i] = (u32 __iomem *)(regs + GFAR_IGADDR(i));
				priv->hash_regs[8 + i] = (u32 __iomem *)(regs + GFAR_GADDR(i));
			}
		} else {
			priv->extended_hash = 0;
			priv->hash_width = 8;
			for (int i = 0; i < 8; i++)
				priv->hash_regs[i] = (u32 __iomem *)(regs + GFAR_GADDR(i));
		}
	}
	priv->padding = priv->device_flags & FSL_GIANFAR_DEV_HAS_PADDING ? 2 : 0;
	// Reserves headroom for the frame control block that is put in front of a frame for
	// checksumming or time stamping.
	if ((dev->features & NETIF_F_IP_CSUM) || (priv->device_flags & FSL_GIANFAR_DEV_HAS_TIMER))
		dev->hard_header_len += GFAR_FCB_LEN;

	// Routes the queues to groups while the maps are still in the tree's bit order, so it has to
	// come before gfar_assign_queues reverses them.
	if (priv->num_grps > 1)
		for (unsigned int g = 0; g < priv->num_grps; g++)
			gfar_write(gfar_regs(priv), GFAR_ISRG(g),
				   priv->gfargrp[g].tx_bit_map << 16 | priv->gfargrp[g].rx_bit_map << 24);
	gfar_assign_queues(priv);

	priv->rx_buffer_size = GFAR_RXBUF_DEFAULT;
	priv->total_tx_ring_size = 0;
	priv->total_rx_ring_size = 0;
	for (unsigned int i = 0; i < priv->num_tx_queues; i++)
		priv->total_tx_ring_size += priv->tx_queue[i]->tx_ring_size;
	for (unsigned int i = 0; i < priv->num_rx_queues; i++)
		priv->total_rx_ring_size += priv->rx_queue[i]->rx_ring_size;
	// The filer is there to choose a receive queue, so it stays off when there is only one.
	if (priv->num_rx_queues > 1)
		priv->rx_filer_enable = 1;
	priv->msg_enable = GFAR_MSG_DEFAULT;
	// The carrier starts off, so the device does not claim a link before the PHY has reported one.
	netif_carrier_off(dev);

	err = register_netdev(dev);
	if (err) {
		printk(KERN_ERR "%s: Cannot register net device, aborting.\n", dev->name);
		goto fail_register;
	}

	if (priv->device_flags & FSL_GIANFAR_DEV_HAS_MAGIC_PACKET)
		ofdev->dev.power.flags |= DEVICE_POWER_CAN_WAKEUP;
	else
		ofdev->dev.power.flags &= ~DEVICE_POWER_CAN_WAKEUP;

	// The interrupt names contain the device name, which is final only after registration.
	gfar_name_interrupts(priv, dev);
	gfar_filer_init(priv);
	gfar_sysfs_create(dev);

	printk(KERN_INFO "%s: Gianfar Ethernet Controller Version 1.2, %pM\n", dev->name, dev->dev_addr);
	printk(KERN_INFO "%s: Running with NAPI enabled\n", dev->name);
	for (unsigned int i = 0; i < priv->num_rx_queues; i++)
		printk(KERN_INFO "%s: RX BD ring size for Q[%d]: %d\n", dev->name, (int)i,
		       (int)priv->rx_queue[i]->rx_ring_size);
	for (unsigned int i = 0; i < priv->num_tx_queues; i++)
		printk(KERN_INFO "%s: TX BD ring size for Q[%d]: %d\n", dev->name, (int)i,
		       (int)priv->tx_queue[i]->tx_ring_size);
	return 0;

// The labels run from the latest failure to the earliest and fall through, so each entry undoes
// its own stage and everything set up before it.
fail_register:
	dev_set_drvdata(&ofdev->dev, nullptr);
	of_node_put(priv->phy_node);
	of_node_put(priv->tbi_node);
fail_queues:
	gfar_free_queue_records(priv);
fail_groups:
	gfar_unmap_groups(priv);
	free_netdev(dev);
	return err;
}

int gfar_device_remove(struct platform_device *ofdev)
{
	auto *priv = (struct gfar_ctrl *)dev_get_drvdata(&ofdev->dev);
	if (!priv)
		return 0;
	of_node_put(priv->phy_node);
	of_node_put(priv->tbi_node);
	dev_set_drvdata(&ofdev->dev, nullptr);
	// Unregistering stops a device that is still open, and stopping uses the registers and queue
	// records. Both therefore have to outlive this call and are released only after it.
	unregister_netdev(priv->ndev);
	gfar_unmap_groups(priv);
	gfar_free_queue_records(priv);
	free_netdev(priv->ndev);
	return 0;
}

int gfar_open_dev(struct net_device *dev)
{
	auto *priv = (struct gfar_ctrl *)netdev_priv(dev);
	gfar_napi_enable_all(priv);
	// The recycle list must be initialised before the rings are built, because gfar_rings_free
	// purges it even when allocation fails.
	skb_queue_head_init(&priv->rx_recycle);
	gfar_init_mac_registers(priv, dev);

	// The PHY is attached before gfar_ctrl_up, which starts it when phydev is set.
	int err = gfar_connect_phy(priv, dev);
	if (err) {
		gfar_napi_disable_all(priv);
		return err;
	}
	if (gfar_has_errata(priv, GFAR_ERRATA_FORCE_PHY))
		genphy_setup_forced(priv->phydev);

	err = gfar_ctrl_up(dev);
	if (err) {
		gfar_napi_disable_all(priv);
		// A PHY left attached would refuse the next open.
		phy_disconnect(priv->phydev);
		priv->phydev = nullptr;
		return err;
	}
	// The queues open last, when rings, interrupts and DMA are all in place to take a frame.
	netif_tx_wake_all_queues(dev);
	return 0;
}

void gfar_close_dev(struct net_device *dev)
{
	auto *priv = (struct gfar_ctrl *)netdev_priv(dev);
	// Polling ends first and the reset work is waited for next, so neither can touch the rings or
	// bring the controller up again while the lines below take it down.
	gfar_napi_disable_all(priv);
	cancel_work_sync(&priv->reset_task);
	gfar_ctrl_down(dev);
	if (priv->phydev)
		phy_disconnect(priv->phydev);
	// Cleared so that code testing phydev, such as gfar_ctrl_down and the ethtool calls, sees that
	// no PHY is attached.
	priv->phydev = nullptr;
	netif_tx_stop_all_queues(dev);
}

// Common way up for open, MTU changes, time-stamping restarts and the ethtool changes. On failure
// it has released its rings and interrupts again, so the caller need not call gfar_ctrl_down.
int gfar_ctrl_up(struct net_device *dev)
{
	auto *priv = (struct gfar_ctrl *)netdev_priv(dev);
	u8 __iomem *regs = gfar_regs(priv);
	for (unsigned int g = 0; g < priv->num_grps; g++)
		gfar_write(priv->gfargrp[g].regs, GFAR_IMASK, 0);

	// The rings come first because their bus addresses go into the base registers below, and the
	// DMA may start only when those point at valid descriptors.
	int err = gfar_rings_alloc(dev);
	if (err)
		return err;
	for (unsigned int i = 0; i < priv->num_tx_queues; i++)
		gfar_write(regs, GFAR_TBASE(i), (u32)priv->tx_queue[i]->tx_bd_dma_base);
	for (unsigned int i = 0; i < priv->num_rx_queues; i++)
		gfar_write(regs, GFAR_RBASE(i), (u32)priv->rx_queue[i]->rx_bd_dma_base);
	gfar_coalesce_program(priv, 0xff, 0xff);
	gfar_program_mac(priv, dev);

	for (unsigned int g = 0; g < priv->num_grps; g++) {
		err = gfar_request_group_irqs(priv, &priv->gfargrp[g]);
		if (err) {
			bool multi = priv->device_flags & FSL_GIANFAR_DEV_HAS_MULTI_INTR;
			// If group 2 fails, this frees groups 1 and 0. The test happens before the decrement,
			// so the unsigned index also stops correctly when group 0 itself failed.
			while (g-- > 0)
				gfar_free_group_irqs(&priv->gfargrp[g], multi);
			gfar_rings_free(priv);
			return err;
		}
	}

	gfar_dma_start(priv);
	if (priv->phydev)
		phy_start(priv->phydev);
	gfar_coalesce_program(priv, 0xff, 0xff);
	return 0;
}

void gfar_ctrl_down(struct net_device *dev)
{
	auto *priv = (struct gfar_ctrl *)netdev_priv(dev);
	// The PHY is stopped first, then the DMA, then the interrupts, and the rings go last: by then
	// neither the hardware nor a handler can still reach a descriptor or buffer.
	if (priv->phydev)
		phy_stop(priv->phydev);
	gfar_dma_stop_locked(priv);
	bool multi = priv->device_flags & FSL_GIANFAR_DEV_HAS_MULTI_INTR;
	for (unsigned int g = 0; g < priv->num_grps; g++)
		gfar_free_group_irqs(&priv->gfargrp[g], multi);
	priv->rx_undersize_last = 0;
	priv->rx_oversize_last = 0;
	gfar_rings_free(priv);
}

int gfar_rings_alloc(struct net_device *dev)
{
	auto *priv = (struct gfar_ctrl *)netdev_priv(dev);
	// The totals are recomputed from the current ring sizes and kept, because gfar_rings_free
	// needs the same byte count to release the area.
	priv->total_tx_ring_size = 0;
	priv->total_rx_ring_size = 0;
	for (unsigned int i = 0; i < priv->num_tx_queues; i++)
		priv->total_tx_ring_size += priv->tx_queue[i]->tx_ring_size;
	for (unsigned int i = 0; i < priv->num_rx_queues; i++)
		priv->total_rx_ring_size += priv->rx_queue[i]->rx_ring_size;

	// All rings share one coherent area, and the size is taken from the transmit descriptor, so
	// both descriptor types must be equally large. With one ring of 256 each way, the area holds
	// 512 descriptors and the receive ring begins at number 256.
	size_t size = (priv->total_tx_ring_size + priv->total_rx_ring_size) * sizeof(struct txbd8);
	u64 bus = 0;
	u8 *area = (u8 *)dma_alloc_coherent(&priv->ofdev->dev, size, &bus, GFP_KERNEL);
	if (!area) {
		if (priv->msg_enable & GFAR_MSG_IFUP)
			printk(KERN_ERR "%s: Could not allocate buffer descriptors!\n", dev->name);
		return -ENOMEM;
	}

	// The transmit rings first, in queue order, then the receive rings.
	for (unsigned int i = 0; i < priv->num_tx_queues; i++) {
		struct gfar_txq *txq = priv->tx_queue[i];
		txq->tx_bd_base = (struct txbd8 *)area;
		txq->tx_bd_dma_base = bus;
		area += txq->tx_ring_size * sizeof(struct txbd8);
		bus += txq->tx_ring_size * sizeof(struct txbd8);
	}
	for (unsigned int i = 0; i < priv->num_rx_queues; i++) {
		struct gfar_rxq *rxq = priv->rx_queue[i];
		rxq->rx_bd_base = (struct rxbd8 *)area;
		rxq->rx_bd_dma_base = bus;
		area += rxq->rx_ring_size * sizeof(struct rxbd8);
		bus += rxq->rx_ring_size * sizeof(struct rxbd8);
	}

	for (unsigned int i = 0; i < priv->num_tx_queues; i++) {
		struct gfar_txq *txq = priv->tx_queue[i];
		txq->tx_skbuff = (struct skbuff **)kzalloc(txq->tx_ring_size * sizeof(struct skbuff *), GFP_KERNEL);
		if (!txq->tx_skbuff) {
			if (priv->msg_enable & GFAR_MSG_IFUP)
				printk(KERN_ERR "%s: Could not allocate tx_skbuff\n", dev->name);
			goto fail;
		}
		txq->skb_curtx = txq->skb_dirtytx = 0;
		txq->num_txbdfree = txq->tx_ring_size;
		txq->cur_tx = txq->dirty_tx = txq->tx_bd_base;
		// All descriptors start empty and not owned by the hardware. Only the last gets the wrap
		// flag, which sends the controller back to the start of the ring.
		for (unsigned int j = 0; j < txq->tx_ring_size; j++) {
			txq->tx_bd_base[j].lstatus = 0;
			txq->tx_bd_base[j].bufPtr = 0;
		}
		txq->tx_bd_base[txq->tx_ring_size - 1].lstatus = cpu_to_be32(BD_LFLAG(TXBD_WRAP));
	}
	for (unsigned int i = 0; i < priv->num_rx_queues; i++) {
		struct gfar_rxq *rxq = priv->rx_queue[i];
		rxq->rx_skbuff = (struct skbuff **)kzalloc(rxq->rx_ring_size * sizeof(struct skbuff *), GFP_KERNEL);
		if (!rxq->rx_skbuff) {
			if (priv->msg_enable & GFAR_MSG_IFUP)
				printk(KERN_ERR "%s: Could not allocate rx_skbuff\n", dev->name);
			goto fail;
		}
		rxq->skb_currx = 0;
		rxq->cur_rx = rxq->rx_bd_base;
		for (unsigned int j = 0; j < rxq->rx_ring_size; j++) {
			struct skbuff *skb = gfar_rxbuf_get(priv);
			if (!skb) {
				if (priv->msg_enable & GFAR_MSG_IFUP)
					printk(KERN_ERR "%s: Can't allocate RX buffers\n", dev->name);
				goto fail;
			}
			// The buffer is recorded before its descriptor is armed, so the failure path finds it
			// in rx_skbuff and can unmap and free it.
			rxq->rx_skbuff[j] = skb;
			gfar_rxbd_arm(rxq, &rxq->rx_bd_base[j], skb);
		}
	}
	return 0;

fail:
	// Copes with a partly built state: queues whose buffer array was never allocated are skipped,
	// and empty slots are passed over.
	gfar_rings_free(priv);
	return -ENOMEM;
}

// Returns all ring memory, the frames still held in it and the recycle list. It may be called
// again, or after a failed allocation, because each pointer is cleared once its memory is gone.
// The DMA must already be stopped.
void gfar_rings_free(struct gfar_ctrl *priv)
{
	struct device *ddev = &priv->ofdev->dev;
	for (unsigned int i = 0; i < priv->num_tx_queues; i++) {
		struct gfar_txq *txq = priv->tx_queue[i];
		if (!txq->tx_skbuff)
			continue;
		// The frames still in flight, oldest first from the reclaim point:
		// the first descriptor holds the linear part (of a time-stamped
		// frame only its FCB, the data descriptor after it the rest), the
		// following ones the fragments.
		unsigned int ring = txq->tx_ring_size;
		// Frames and descriptors are counted separately, since a frame takes one slot but several
		// descriptors. In a ring of 256, a frame with three fragments starting at descriptor 254
		// also uses 255, 0 and 1, and the next frame starts at 2.
		unsigned int bd = (unsigned int)(txq->dirty_tx - txq->tx_bd_base);
		for (unsigned int n = 0, slot = txq->skb_dirtytx; n < ring; n++, slot = (slot + 1) % ring) {
			struct skbuff *skb = txq->tx_skbuff[slot];
			if (!skb)
				break;
			struct txbd8 *first = &txq->tx_bd_base[bd];
			// The length has to be read before the status word is cleared, as both share one
			// field.
			u32 len = be32_to_cpu(first->lstatus) & BD_LENGTH_MASK;
			first->lstatus = 0;
			bd = (bd + 1) % ring;
			if (skb_shinfo(skb)->tx_flags & SKBTX_IN_PROGRESS) {
				len += be32_to_cpu(txq->tx_bd_base[bd].lstatus) & BD_LENGTH_MASK;
				txq->tx_bd_base[bd].lstatus = 0;
				bd = (bd + 1) % ring;
			}
			dma_unmap_single(ddev, be32_to_cpu(first->bufPtr), len, DMA_TO_DEVICE);
			for (unsigned int k = 0; k < skb_shinfo(skb)->nr_frags; k++, bd = (bd + 1) % ring) {
				struct txbd8 *frag = &txq->tx_bd_base[bd];
				dma_unmap_page(ddev, be32_to_cpu(frag->bufPtr), be32_to_cpu(frag->lstatus) & BD_LENGTH_MASK,
					       DMA_TO_DEVICE);
				frag->lstatus = 0;
			}
			dev_kfree_skb_any(skb);
			txq->tx_skbuff[slot] = nullptr;
		}
		kfree(txq->tx_skbuff);
		txq->tx_skbuff = nullptr;
	}
	for (unsigned int i = 0; i < priv->num_rx_queues; i++) {
		struct gfar_rxq *rxq = priv->rx_queue[i];
		if (!rxq->rx_skbuff)
			continue;
		for (unsigned int j = 0; j < rxq->rx_ring_size; j++) {
			struct rxbd8 *bd = &rxq->rx_bd_base[j];
			struct skbuff *skb = rxq->rx_skbuff[j];
			if (skb) {
				// Unmapping uses the current rx_buffer_size, so that field may change only while
				// no rings exist; gfar_mtu_change takes the controller down before it stores a new
				// size.
				dma_unmap_single(ddev, be32_to_cpu(bd->bufPtr), priv->rx_buffer_size, DMA_FROM_DEVICE);
				dev_kfree_skb_any(skb);
				rxq->rx_skbuff[j] = nullptr;
			}
			bd->lstatus = 0;
			bd->bufPtr = 0;
		}
		kfree(rxq->rx_skbuff);
		rxq->rx_skbuff = nullptr;
	}
	// Queue 0's transmit ring begins the shared area, so its two addresses free every ring at
	// once. The other queues merely have their pointers cleared.
	if (priv->num_tx_queues && priv->tx_queue[0]->tx_bd_base) {
		size_t size = (priv->total_tx_ring_size + priv->total_rx_ring_size) * sizeof(struct txbd8);
		dma_free_coherent(ddev, size, priv->tx_queue[0]->tx_bd_base, priv->tx_queue[0]->tx_bd_dma_base);
		for (unsigned int i = 0; i < priv->num_tx_queues; i++)
			priv->tx_queue[i]->tx_bd_base = nullptr;
		for (unsigned int i = 0; i < priv->num_rx_queues; i++)
			priv->rx_queue[i]->rx_bd_base = nullptr;
	}
	skb_queue_purge(&priv->rx_recycle);
}

void gfar_link_change(struct net_device *dev)
{
	auto *priv = (struct gfar_ctrl *)netdev_priv(dev);
	struct phy_device *phydev = priv->phydev;
	// The handler is registered before gfar_connect_phy stores phydev, so it can find none yet. A
	// forced link is left as it was set.
	if (!phydev || phydev->forced_link)
		return;
	u8 __iomem *regs = gfar_regs(priv);
	bool changed = false;
	{
		// The transmit locks are held so that no frame is queued while duplex and speed are being
		// switched.
		gfar_tx_locks held(priv);
		if (phydev->link) {
			u32 maccfg2 = gfar_read(regs, GFAR_MACCFG2);
			u32 ecntrl = gfar_read(regs, GFAR_ECNTRL);
			// Only differences from the last applied state alter the register values, and they
			// also decide whether a status line is printed.
			if (phydev->duplex != priv->oldduplex) {
				changed = true;
				if (phydev->duplex)
					maccfg2 |= MACCFG2_FULL_DUPLEX;
				else
					maccfg2 &= ~MACCFG2_FULL_DUPLEX;
				priv->oldduplex = phydev->duplex;
			}
			if (phydev->speed != priv->oldspeed) {
				changed = true;
				switch (phydev->speed) {
				case SPEED_1000:
					// Gigabit uses the byte-wide interface mode. 10 and 100 share the nibble-wide
					// one and are told apart by the R100 bit alone.
					maccfg2 = (maccfg2 & ~MACCFG2_IF_MASK) | MACCFG2_GMII;
					ecntrl &= ~ECNTRL_R100;
					break;
				case SPEED_100:
				case SPEED_10:
					maccfg2 = (maccfg2 & ~MACCFG2_IF_MASK) | MACCFG2_MII;
					if (phydev->speed == SPEED_100)
						ecntrl |= ECNTRL_R100;
					else
						ecntrl &= ~ECNTRL_R100;
					break;
				default:
					if (priv->msg_enable & GFAR_MSG_LINK)
						printk(KERN_WARNING "%s: Ack!  Speed (%d) is not 10/100/1000!\n", dev->name,
						       phydev->speed);
					break;
				}
				// An unsupported speed is recorded too, so the warning appears once per change and
				// not on every report.
				priv->oldspeed = phydev->speed;
			}
			gfar_write(regs, GFAR_MACCFG2, maccfg2);
			gfar_write(regs, GFAR_ECNTRL, ecntrl);
			if (gfar_has_errata(priv, GFAR_ERRATA_RX_RESET_LINKDOWN)) {
				// With this erratum the receive MAC control block is held in reset while the link
				// is down. Here the reset is lifted and the receiver enabled again.
				u32 maccfg1 = gfar_read(regs, GFAR_MACCFG1) & ~(MACCFG1_RESET_RX_MC | MACCFG1_RX_EN);
				gfar_write(regs, GFAR_MACCFG1, maccfg1 | MACCFG1_RX_EN);
			}
			if (!priv->oldlink) {
				changed = true;
				priv->oldlink = 1;
			}
		} else if (priv->oldlink) {
			changed = true;
			// The remembered speed and duplex are forgotten along with the link, so the next
			// link-up programs both even if they come back the same.
			priv->oldlink = 0;
			priv->oldspeed = 0;
			priv->oldduplex = DUPLEX_UNKNOWN;
			if (gfar_has_errata(priv, GFAR_ERRATA_RX_RESET_LINKDOWN)) {
				u32 maccfg1 = gfar_read(regs, GFAR_MACCFG1) & ~(MACCFG1_RESET_RX_MC | MACCFG1_RX_EN);
				gfar_write(regs, GFAR_MACCFG1, maccfg1 | MACCFG1_RESET_RX_MC);
			}
		}
	}
	// Printed after the locks are dropped, as a console line need not hold up transmission.
	if (changed && (priv->msg_enable & GFAR_MSG_LINK))
		phy_print_status(phydev);
}

void gfar_rx_filter_update(struct net_device *dev)
{
	auto *priv = (struct gfar_ctrl *)netdev_priv(dev);
	u8 __iomem *regs = gfar_regs(priv);
	u32 rctrl = gfar_read(regs, GFAR_RCTRL);
	if (dev->flags & IFF_PROMISC)
		rctrl |= RCTRL_PROM;
	else
		rctrl &= ~RCTRL_PROM;
	gfar_write(regs, GFAR_RCTRL, rctrl);

	// All ones in the hash tables lets every multicast address through, so the list need not be
	// walked.
	if (dev->flags & IFF_ALLMULTI) {
		gfar_write_hash_tables(priv, 0xffffffff);
		return;
	}
	// The filters are rebuilt from empty each time, since a hash bit may stand for several
	// addresses and cannot be withdrawn for one of them.
	gfar_write_hash_tables(priv, 0);
	int slot = gfar_exact_slots + 1; // none free
	if (priv->extended_hash) {
		gfar_clear_exact_slots(regs);
		slot = 1;
	}
	for (struct dev_addr_list *mc = dev->mc_list; mc && dev->mc_count; mc = mc->next) {
		// With extended hashing the first 15 addresses get exact slots and the rest are hashed: 20
		// addresses give 15 exact and 5 hashed. Hashed entries may also admit other addresses with
		// the same hash.
		if (slot <= gfar_exact_slots)
			gfar_write_addr_pair(regs, GFAR_MACADDR(slot++), mc->da_addr);
		else
			gfar_hash_addr(priv, mc->da_addr);
	}
}

int gfar_mac_addr_set(struct net_device *dev, void *addr)
{
	auto *priv = (struct gfar_ctrl *)netdev_priv(dev);
	const u8 *a = (const u8 *)((struct sockaddr *)addr)->sa_data;
	// The address is checked before it is copied, so a refused one leaves the current address in
	// place.
	if (!is_valid_ether_addr(a))
		return -EADDRNOTAVAIL;
	memcpy(dev->dev_addr, a, ETH_ALEN);
	u8 __iomem *regs = gfar_regs(priv);
	if (!netif_running(dev)) {
		gfar_write_addr_pair(regs, GFAR_MACSTNADDR1, dev->dev_addr);
		return 0;
	}
	netif_tx_lock_bh(dev);
	spin_lock(&dev->addr_list_lock);
	// The address spans two registers, so the DMA is paused while they are written; otherwise a
	// frame could be matched against half of the old address and half of the new. The transmit and
	// address-list locks keep senders and filter updates out meanwhile.
	gfar_dma_stop(priv);
	gfar_write_addr_pair(regs, GFAR_MACSTNADDR1, dev->dev_addr);
	gfar_dma_start(priv);
	spin_unlock(&dev->addr_list_lock);
	netif_tx_unlock_bh(dev);
	return 0;
}

int gfar_mtu_change(struct net_device *dev, int new_mtu)
{
	auto *priv = (struct gfar_ctrl *)netdev_priv(dev);
	// Adds up everything that lands in a receive buffer besides the payload, as the buffer must
	// hold the frame with its header, VLAN tag, control block and padding.
	int frame_size = new_mtu + ETH_HLEN;
	if (priv->vlgrp)
		frame_size += gfar_vlan_hlen;
	if (gfar_uses_fcb(priv))
		frame_size += GFAR_FCB_LEN;
	frame_size += priv->padding;
	int max = gfar_has_errata(priv, GFAR_ERRATA_SMALL_FRAME) ? gfar_max_frame_small : gfar_max_frame;
	if (new_mtu < 0 || frame_size < gfar_min_frame || frame_size > max) {
		if (priv->msg_enable & gfar_msg_drv)
			printk(KERN_ERR "%s: Invalid MTU setting\n", dev->name);
		return -EINVAL;
	}

	// Rounds up to the next multiple of 512 strictly above the frame size. An MTU of 1500 with
	// only the 14-byte header gives 1514 and so 1536, while a frame of exactly 1536 gets 2048.
	unsigned int size = ((unsigned int)frame_size & ~(512u - 1)) + 512;
	// Rings are rebuilt only when the buffer size really changes. Going from 1500 to 1400 without
	// extras stays at 1536 and does not interrupt traffic.
	bool restart = size != priv->rx_buffer_size && netif_running(dev);
	if (restart)
		gfar_ctrl_down(dev);
	priv->rx_buffer_size = size;
	dev->mtu = (u32)new_mtu;

	u8 __iomem *regs = gfar_regs(priv);
	gfar_write(regs, GFAR_MRBLR, size);
	gfar_write(regs, GFAR_MAXFRM, size);
	u32 maccfg2 = gfar_read(regs, GFAR_MACCFG2);
	// Frames longer than the default buffer need the huge-frame setting, and erratum 74 requires
	// it at any size, as in gfar_mac_reset.
	if (size > GFAR_RXBUF_DEFAULT || gfar_has_errata(priv, GFAR_ERRATA_74))
		maccfg2 |= MACCFG2_HUGEFRAME_LENGTHCHECK;
	else
		maccfg2 &= ~MACCFG2_HUGEFRAME_LENGTHCHECK;
	gfar_write(regs, GFAR_MACCFG2, maccfg2);

	return restart ? gfar_ctrl_up(dev) : 0;
}

// Turns VLAN tag insertion and extraction on when a group is given and off when it is null. The
// MTU is then applied again at its present value, because the buffer needs have changed.
void gfar_vlan_register(struct net_device *dev, struct vlan_group *grp)
{
	auto *priv = (struct gfar_ctrl *)netdev_priv(dev);
	u8 __iomem *regs = gfar_regs(priv);
	{
		// The receive locks keep vlgrp and the extraction bit in step for the receive path; a
		// frame handled between the two changes would be parsed under the wrong layout.
		gfar_rx_locks held(priv);
		priv->vlgrp = grp;
		u32 tctrl = gfar_read(regs, GFAR_TCTRL);
		u32 rctrl = gfar_read(regs, GFAR_RCTRL);
		if (grp) {
			tctrl |= TCTRL_VLINS;
			rctrl |= RCTRL_VLEX | RCTRL_PRSDEP_INIT;
		} else {
			tctrl &= ~TCTRL_VLINS;
			rctrl &= ~(RCTRL_VLEX | RCTRL_PRSDEP_INIT);
			if (rctrl & 0x300) // checksum checking still needs the parser
				rctrl |= RCTRL_PRSDEP_INIT;
		}
		gfar_write(regs, GFAR_TCTRL, tctrl);
		gfar_write(regs, GFAR_RCTRL, rctrl);
	}
	(void)gfar_mtu_change(dev, (int)dev->mtu); // the frame control block may come or go
}

int gfar_dev_ioctl(struct net_device *dev, struct ifreq *ifr, int cmd)
{
	auto *priv = (struct gfar_ctrl *)netdev_priv(dev);
	// Every request needs a running device. The time-stamping and broadcast-count requests come
	// before the PHY test because they do not use the PHY; anything else is passed to it.
	if (!netif_running(dev))
		return -EINVAL;
	if (cmd == SIOCSHWTSTAMP)
		return gfar_hwtstamp_ioctl(dev, ifr);
	if (cmd == SIOCGIFRXBCAST)
		return gfar_rxbcast_ioctl(priv, ifr);
	if (!priv->phydev)
		return -ENODEV;
	return phy_mii_ioctl(priv->phydev, (struct mii_ioctl_data *)&ifr->ifr_ifru, cmd);
}

int gfar_driver_init(void) { return platform_driver_register(&gfar_driver); }

}

EXPORT_SYMBOL(gfar_driver);
