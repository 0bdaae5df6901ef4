// The SoC Ethernet controller's ethtool operations, its receive filer table
// (the initial queue-classification clusters and flow hashing) and the
// counter snapshot the router's modules read.
#include "gianfar.h"
#include <orvane/ethtool.h>
#include <orvane/netdevice.h>
#include <orvane/phy.h>
#include <orvane/irqflags.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/bug.h>

namespace {

// The dump size is in bytes: gfar_reglen reports it and gfar_get_regs fills exactly a quarter as
// many 32-bit words, so both must keep using this one constant.
constexpr int GFAR_REGS_DUMP_BYTES = 4096;
// The driver counters come first in the string set, so a controller without hardware counters can
// hand out just the leading GFAR_EXTRA_STATS_LEN entries of the same table.
constexpr int GFAR_STATS_LEN = GFAR_EXTRA_STATS_LEN + GFAR_STATS_COUNT;

// The driver counters' names, then the hardware counters', as the
// statistics string set hands them out.
constinit const char stat_names[GFAR_STATS_LEN][ETH_GSTRING_LEN] = {
	"rx-dropped-by-kernel",
	"rx-large-frame-errors",
	"rx-short-frame-errors",
	"rx-non-octet-errors",
	"rx-crc-errors",
	"rx-overrun-errors",
	"rx-busy-errors",
	"rx-babbling-errors",
	"rx-truncated-frames",
	"ethernet-bus-error",
	"tx-babbling-errors",
	"tx-underrun-errors",
	"rx-skb-missing-errors",
	"tx-timeout-errors",
	"tx-rx-64-frames",
	"tx-rx-65-127-frames",
	"tx-rx-128-255-frames",
	"tx-rx-256-511-frames",
	"tx-rx-512-1023-frames",
	"tx-rx-1024-1518-frames",
	"tx-rx-1519-1522-good-vlan",
	"rx-bytes",
	"rx-packets",
	"rx-fcs-errors",
	"receive-multicast-packet",
	"receive-broadcast-packet",
	"rx-control-frame-packets",
	"rx-pause-frame-packets",
	"rx-unknown-op-code",
	"rx-alignment-error",
	"rx-frame-length-error",
	"rx-code-error",
	"rx-carrier-sense-error",
	"rx-undersize-packets",
	"rx-oversize-packets",
	"rx-fragmented-frames",
	"rx-jabber-frames",
	"rx-dropped-frames",
	"tx-byte-counter",
	"tx-packets",
	"tx-multicast-packets",
	"tx-broadcast-packets",
	"tx-pause-control-frames",
	"tx-deferral-packets",
	"tx-excessive-deferral-packets",
	"tx-single-collision-packets",
	"tx-multiple-collision-packets",
	"tx-late-collision-packets",
	"tx-excessive-collision-packets",
	"tx-total-collision",
	"reserved",
	"tx-dropped-frames",
	"tx-jabber-frames",
	"tx-fcs-errors",
	"tx-control-frames",
	"tx-oversize-frames",
	"tx-undersize-frames",
	"tx-fragmented-frames",
};

struct gfar_ctrl *ctrl_of(struct net_device *dev) { return (struct gfar_ctrl *)netdev_priv(dev); }
bool has(const struct gfar_ctrl *priv, u32 cap) { return (priv->device_flags & cap) != 0; }
// Takes the frame count out of a coalescing word by shifting the field down and masking with its
// largest value; ic_ticks does the same for the timer field, which sits in the lowest bits and
// needs no shift.
u32 ic_frames(u32 ic) { return (ic >> IC_ICFT_SHIFT) & IC_ICFT_MAX; }
u32 ic_ticks(u32 ic) { return ic & IC_ICTT_MAX; }
// Clearing the lowest set bit leaves zero only for a power of two: 256 & 255 is 0, while 96 & 95
// is 64. Zero is excluded explicitly, so an empty ring size fails too.
bool power_of_2(u32 n) { return n && !(n & (n - 1)); }

// Stops a running controller before its rings or receive framing change:
// the DMA halted with the data path held off, what was received handed
// on, then rings, interrupts and DMA down.
void ctrl_quiesce(struct net_device *dev)
{
	struct gfar_ctrl *priv = ctrl_of(dev);
	// The DMA has to be halted before the harvest below, or the controller could go on filling
	// descriptors while they are drained.
	gfar_dma_stop_locked(priv);
	// The budget is the whole ring, so each queue can be emptied in one pass. The rings are still
	// allocated here; gfar_ctrl_down frees them, together with frames nobody has harvested.
	for (unsigned i = 0; i < priv->num_rx_queues; i++)
		gfar_rx_harvest(priv->rx_queue[i], (int)priv->rx_queue[i]->rx_ring_size);
	gfar_ctrl_down(dev);
}

// Counterpart of ctrl_quiesce: gfar_ctrl_up reallocates the rings from the sizes and flags now
// stored in priv, which is why callers change those between the two calls.
int ctrl_resume(struct net_device *dev)
{
	int err = gfar_ctrl_up(dev);
	netif_tx_wake_all_queues(dev);
	return err;
}

bool if_up(const struct net_device *dev) { return (dev->flags & IFF_UP) != 0; }

int gfar_gsettings(struct net_device *dev, struct ethtool_cmd *cmd)
{
	struct gfar_ctrl *priv = ctrl_of(dev);
	if (!priv->phydev)
		return -ENODEV;
	// Queue 0 speaks for all queues, because gfar_scoalesce stores the same coalescing word in
	// each queue of a direction.
	cmd->maxtxpkt = ic_frames(priv->tx_queue[0]->txic);
	cmd->maxrxpkt = ic_frames(priv->rx_queue[0]->rxic);
	return phy_ethtool_gset(priv->phydev, cmd);
}

int gfar_ssettings(struct net_device *dev, struct ethtool_cmd *cmd)
{
	struct gfar_ctrl *priv = ctrl_of(dev);
	if (!priv->phydev)
		return -ENODEV;
	return phy_ethtool_sset(priv->phydev, cmd);
}

void gfar_gdrvinfo(struct net_device *, struct ethtool_drvinfo *info)
{
	strlcpy(info->driver, GFAR_ETHTOOL_NAME, sizeof(info->driver));
	strlcpy(info->version, "1.3", sizeof(info->version));
	strlcpy(info->fw_version, "N/A", sizeof(info->fw_version));
	strlcpy(info->bus_info, "N/A", sizeof(info->bus_info));
	info->eedump_len = 0;
}

int gfar_reglen(struct net_device *) { return GFAR_REGS_DUMP_BYTES; }

void gfar_get_regs(struct net_device *dev, struct ethtool_regs *, void *regbuf)
{
	u8 __iomem *regs = gfar_regs(ctrl_of(dev));
	u32 *buf = (u32 *)regbuf;
	// Reads 1024 consecutive words, one register access each. The caller's buffer must hold the
	// length that gfar_reglen gives.
	for (int i = 0; i < GFAR_REGS_DUMP_BYTES / 4; i++)
		buf[i] = gfar_read(regs, 4 * i);
}

u32 gfar_get_msglevel(struct net_device *dev) { return ctrl_of(dev)->msg_enable; }
void gfar_set_msglevel(struct net_device *dev, u32 level) { ctrl_of(dev)->msg_enable = level; }

int gfar_gcoalesce(struct net_device *dev, struct ethtool_coalesce *ec)
{
	struct gfar_ctrl *priv = ctrl_of(dev);
	if (!has(priv, FSL_GIANFAR_DEV_HAS_COALESCE))
		return -EOPNOTSUPP;
	if (!priv->phydev)
		return -ENODEV;
	// All words are cleared first, so the parameters not filled in below read as zero rather than
	// as whatever the caller's buffer held.
	for (auto &w : ec->words)
		w = 0;
	u32 rxic = priv->rx_queue[0]->rxic;
	u32 txic = priv->tx_queue[0]->txic;
	// The stored word holds timer ticks, so the time is converted back to microseconds. A value
	// that coalesce_word clamped reads back as the clamped time, not as the time once asked for.
	ec->words[ETHTOOL_COAL_RX_USECS] = gfar_ticks2usecs(priv, ic_ticks(rxic));
	ec->words[ETHTOOL_COAL_RX_FRAMES] = ic_frames(rxic);
	ec->words[ETHTOOL_COAL_TX_USECS] = gfar_ticks2usecs(priv, ic_ticks(txic));
	ec->words[ETHTOOL_COAL_TX_FRAMES] = ic_frames(txic);
	return 0;
}

// The limits of one direction: 0, or -EINVAL with the message.
int coalesce_check(u32 usecs, u32 frames)
{
	// The limit is applied to the microseconds as given, before any conversion to ticks;
	// coalesce_word handles the case where an accepted time still gives too many ticks.
	if (usecs > IC_ICTT_MAX) {
		printk(KERN_INFO "Coalescing is limited to %d microseconds\n", IC_ICTT_MAX);
		return -EINVAL;
	}
	if (frames > IC_ICFT_MAX) {
		printk(KERN_INFO "Coalescing is limited to %d frames\n", IC_ICFT_MAX);
		return -EINVAL;
	}
	return 0;
}

// The coalescing word of one direction. At gigabit speed the longest time
// is more ticks than the 16-bit field holds: it is held at the field's
// largest value rather than spilling into the bits above.
u32 coalesce_word(struct gfar_ctrl *priv, u32 usecs, u32 frames)
{
	u32 ticks = gfar_usecs2ticks(priv, usecs);
	if (ticks > IC_ICTT_MAX)
		ticks = IC_ICTT_MAX;
	return mk_ic_value(frames, ticks);
}

int gfar_scoalesce(struct net_device *dev, struct ethtool_coalesce *ec)
{
	struct gfar_ctrl *priv = ctrl_of(dev);
	if (!has(priv, FSL_GIANFAR_DEV_HAS_COALESCE))
		return -EOPNOTSUPP;
	u32 rx_usecs = ec->words[ETHTOOL_COAL_RX_USECS], rx_frames = ec->words[ETHTOOL_COAL_RX_FRAMES];
	u32 tx_usecs = ec->words[ETHTOOL_COAL_TX_USECS], tx_frames = ec->words[ETHTOOL_COAL_TX_FRAMES];

	// Coalescing needs both a time and a frame count: if either is zero, it is off for that
	// direction. For example, 20 microseconds with 0 frames means no coalescing.
	bool rx_on = rx_usecs && rx_frames;
	for (unsigned i = 0; i < priv->num_rx_queues; i++)
		priv->rx_queue[i]->rxcoalescing = rx_on;
	if (!priv->phydev)
		return -ENODEV;
	int err = coalesce_check(rx_usecs, rx_frames);
	if (err)
		return err;
	for (unsigned i = 0; i < priv->num_rx_queues; i++)
		priv->rx_queue[i]->rxic = coalesce_word(priv, rx_usecs, rx_frames);

	bool tx_on = tx_usecs && tx_frames;
	for (unsigned i = 0; i < priv->num_tx_queues; i++)
		priv->tx_queue[i]->txcoalescing = tx_on;
	err = coalesce_check(tx_usecs, tx_frames);
	if (err)
		return err;
	for (unsigned i = 0; i < priv->num_tx_queues; i++)
		priv->tx_queue[i]->txic = coalesce_word(priv, tx_usecs, tx_frames);

	gfar_coalesce_program(priv, 0xff, 0xff);
	return 0;
}

// There is one receive ring size, so the mini and jumbo entries repeat it, and the maximum for
// each kind is the default size.
void gfar_gringparam(struct net_device *dev, struct ethtool_ringparam *ring)
{
	struct gfar_ctrl *priv = ctrl_of(dev);
	u32 rx = priv->rx_queue[0]->rx_ring_size;
	ring->words[ETHTOOL_RING_RX_MAX] = GFAR_DEFAULT_RING;
	ring->words[ETHTOOL_RING_RX_MINI_MAX] = GFAR_DEFAULT_RING;
	ring->words[ETHTOOL_RING_RX_JUMBO_MAX] = GFAR_DEFAULT_RING;
	ring->words[ETHTOOL_RING_TX_MAX] = GFAR_DEFAULT_RING;
	ring->words[ETHTOOL_RING_RX] = rx;
	ring->words[ETHTOOL_RING_RX_MINI] = rx;
	ring->words[ETHTOOL_RING_RX_JUMBO] = rx;
	ring->words[ETHTOOL_RING_TX] = priv->tx_queue[0]->tx_ring_size;
}

int gfar_sringparam(struct net_device *dev, struct ethtool_ringparam *ring)
{
	struct gfar_ctrl *priv = ctrl_of(dev);
	u32 rx = ring->words[ETHTOOL_RING_RX], tx = ring->words[ETHTOOL_RING_TX];

	// Both sizes are checked before anything is touched, so a refused request leaves a running
	// interface undisturbed.
	if (rx > GFAR_DEFAULT_RING || tx > GFAR_DEFAULT_RING)
		return -EINVAL;
	if (!power_of_2(rx) || !power_of_2(tx)) {
		printk("%s: Ring sizes must be a power of 2\n", dev->name);
		return -EINVAL;
	}
	// The running state is sampled once and decides both the quiesce and the resume. On a stopped
	// interface only the numbers change, and the next open allocates rings from them.
	bool up = if_up(dev);
	if (up)
		ctrl_quiesce(dev);
	// The sizes may change only after ctrl_quiesce: gfar_rings_free walks the old rings by these
	// same fields, and a larger value would take it past their end.
	for (unsigned i = 0; i < priv->num_rx_queues; i++)
		priv->rx_queue[i]->rx_ring_size = rx;
	for (unsigned i = 0; i < priv->num_tx_queues; i++) {
		priv->tx_queue[i]->tx_ring_size = tx;
		// An empty ring has all its descriptors free, so the free count has to follow the new
		// size.
		priv->tx_queue[i]->num_txbdfree = tx;
	}
	return up ? ctrl_resume(dev) : 0;
}

u32 gfar_get_rx_csum(struct net_device *dev)
{
	struct gfar_ctrl *priv = ctrl_of(dev);
	return has(priv, FSL_GIANFAR_DEV_HAS_CSUM) ? priv->rx_csum_enable : 0;
}

int gfar_set_rx_csum(struct net_device *dev, u32 data)
{
	struct gfar_ctrl *priv = ctrl_of(dev);
	if (!has(priv, FSL_GIANFAR_DEV_HAS_CSUM))
		return -EOPNOTSUPP;
	// Receive checksumming changes what precedes the frame in each buffer, so frames received
	// under the old setting are drained first, and gfar_program_mac writes the matching receive
	// control bits on the way up.
	bool up = if_up(dev);
	if (up)
		ctrl_quiesce(dev);
	{
		spin_irqsave_guard g(&priv->bflock);
		// Any non-zero request is stored as 1.
		priv->rx_csum_enable = data != 0;
	}
	return up ? ctrl_resume(dev) : 0;
}

u32 gfar_get_tx_csum(struct net_device *dev)
{
	struct gfar_ctrl *priv = ctrl_of(dev);
	// Returns the feature bit itself, so an enabled state is non-zero but not necessarily 1.
	return has(priv, FSL_GIANFAR_DEV_HAS_CSUM) ? (dev->features & NETIF_F_IP_CSUM) : 0;
}

int gfar_set_tx_csum(struct net_device *dev, u32 data)
{
	struct gfar_ctrl *priv = ctrl_of(dev);
	if (!has(priv, FSL_GIANFAR_DEV_HAS_CSUM))
		return -EOPNOTSUPP;
	// Holding the transmit lock keeps the feature bits from changing while a frame is being
	// queued.
	netif_tx_lock_bh(dev);
	if (data)
		dev->features |= NETIF_F_IP_CSUM;
	else
		dev->features &= ~NETIF_F_IP_CSUM;
	netif_tx_unlock_bh(dev);
	return 0;
}

int gfar_sset_count(struct net_device *dev, int sset)
{
	if (sset != ETH_SS_STATS)
		return -EOPNOTSUPP;
	// The count must agree with what gfar_gstrings copies and gfar_fill_stats writes, since the
	// caller sizes its buffers by it. All three therefore test the same RMON flag.
	return has(ctrl_of(dev), FSL_GIANFAR_DEV_HAS_RMON) ? GFAR_STATS_LEN : GFAR_EXTRA_STATS_LEN;
}

void gfar_gstrings(struct net_device *dev, u32 stringset, u8 *buf)
{
	// An unknown string set gives a negative count, and then nothing is copied.
	int n = gfar_sset_count(dev, (int)stringset);
	if (n > 0)
		memcpy(buf, stat_names, (size_t)n * ETH_GSTRING_LEN);
}

void gfar_fill_stats(struct net_device *dev, struct ethtool_stats *, u64 *buf)
{
	struct gfar_ctrl *priv = ctrl_of(dev);
	// The values go out in the order of stat_names: the driver's own counters first, then the
	// hardware block read register by register, four bytes apart.
	for (int i = 0; i < GFAR_EXTRA_STATS_LEN; i++)
		*buf++ = priv->extra_stats[i];
	if (!has(priv, FSL_GIANFAR_DEV_HAS_RMON))
		return;
	u8 __iomem *regs = gfar_regs(priv);
	for (int i = 0; i < GFAR_STATS_COUNT; i++)
		*buf++ = gfar_read(regs, GFAR_STATS_BASE + 4 * i);
}

// --- the filer ---

u32 &filer_fcr(u32 idx) { return gfar_filer_cache[2 * idx]; }
// The shadow table holds two words per rule, so rule 5 occupies words 10 and 11. Both helpers
// return references, which lets filer_set assign through them.
u32 &filer_fpr(u32 idx) { return gfar_filer_cache[2 * idx + 1]; }

// One rule into the shadow table and the hardware.
void filer_set(struct gfar_ctrl *priv, u32 idx, u32 fcr, u32 fpr)
{
	// Both copies are written together because filer_hash_class finds and saves rules by reading
	// only the shadow table; a rule written to the hardware alone would be invisible to it.
	filer_fcr(idx) = fcr;
	filer_fpr(idx) = fpr;
	gfar_write_filer(priv, idx, fcr, fpr);
}

// The four rules of one class going down from rqfar: the index below them.
u32 filer_cluster(struct gfar_ctrl *priv, u32 rqfar, u32 cls)
{
	// Rules are laid down from the highest index: the cluster's end, a rule that matches nothing,
	// the parse rule that opens the cluster, and the mask rule below it. Starting from 255, they
	// land at 254, 253, 252 and 251, and 251 is returned for the next cluster.
	filer_set(priv, --rqfar, RQFCR_CLE | RQFCR_PID_MASK | RQFCR_CMP_EXACT, FPR_FILER_MASK);
	filer_set(priv, --rqfar, RQFCR_CMP_NOMATCH, FPR_FILER_MASK);
	filer_set(priv, --rqfar, RQFCR_CMP_EXACT | RQFCR_PID_PARSE | RQFCR_CLE | RQFCR_AND, cls);
	filer_set(priv, --rqfar, RQFCR_CMP_EXACT | RQFCR_PID_MASK | RQFCR_AND, cls);
	return rqfar;
}

// The classes of the initial clusters, from rule 254 down.
constexpr u32 filer_classes[] = {RQFPR_IPV6, RQFPR_IPV6 | RQFPR_UDP, RQFPR_IPV6 | RQFPR_TCP,
				 RQFPR_IPV4, RQFPR_IPV4 | RQFPR_UDP, RQFPR_IPV4 | RQFPR_TCP};

// Must stay equal to the control word filer_cluster gives its third rule, because filer_hash_class
// finds a class by comparing the whole word.
constexpr u32 RQFCR_PARSE_ENTRY = RQFCR_CMP_EXACT | RQFCR_PID_PARSE | RQFCR_CLE | RQFCR_AND;
// Hash rules carry the AND flag without the cluster flag. The rebuild recognises earlier hash
// rules by that combination and drops them.
constexpr u32 RQFCR_HASH_RULE = RQFCR_HASHTBL_0 | RQFCR_HASH | RQFCR_AND | RQFCR_CMP_NOMATCH;

// The hash rules of the header fields in data, in the order the
// controller takes them.
constexpr struct {
	// One field may need several rules: the destination MAC address has two, for its high and low
	// parts.
	u32 field;
	u32 pid;
} hash_rules[] = {
	{RXH_L2DA, RQFCR_PID_DAH}, {RXH_L2DA, RQFCR_PID_DAL}, {RXH_VLAN, RQFCR_PID_VID},
	{RXH_IP_SRC, RQFCR_PID_SIA}, {RXH_IP_DST, RQFCR_PID_DIA}, {RXH_L3_PROTO, RQFCR_PID_L4P},
	{RXH_L4_B_0_1, RQFCR_PID_SPT}, {RXH_L4_B_2_3, RQFCR_PID_DPT},
};

// The rules taken out while a class's cluster is rebuilt. Flow-hash
// changes are serialised by the configuration lock, so one set serves.
struct {
	u32 fcr[MAX_FILER_IDX + 1];
	u32 fpr[MAX_FILER_IDX + 1];
	unsigned n;
} filer_saved;

void filer_save(u32 idx)
{
	filer_saved.fcr[filer_saved.n] = filer_fcr(idx);
	filer_saved.fpr[filer_saved.n] = filer_fpr(idx);
	filer_saved.n++;
}

// Rebuilds the hash rules of one class's cluster: true when done. The
// table has room for the hash rules only above rule 0; a table whose
// clusters have moved too low fails, keeping the rules written so far.
bool filer_hash_class(struct gfar_ctrl *priv, u64 data, u32 cls)
{
	u32 i;
	filer_saved.n = 0;
	// Looks for the class's parse rule from rule 0 up, saving every rule passed, the parse rule
	// included. These have to be saved because the new hash rules may grow downwards over them.
	for (i = 0; i <= MAX_FILER_IDX; i++) {
		filer_save(i);
		if (filer_fcr(i) == RQFCR_PARSE_ENTRY && filer_fpr(i) == cls)
			break;
	}
	if (i > MAX_FILER_IDX) {
		printk(KERN_ERR "No parse rule found, ");
		printk(KERN_ERR "can't create hash rules\n");
		return false;
	}
	// Up to the cluster's end: earlier hash rules go, other rules are kept.
	u32 l;
	// In a fresh table the IPv4 TCP parse rule is 232, so the walk saves the no-match rule 233 and
	// stops at the end rule 234. The bound leaves the catch-all rule at MAX_FILER_IDX alone.
	for (l = i + 1; l < MAX_FILER_IDX; l++) {
		u32 fcr = filer_fcr(l);
		if ((fcr & RQFCR_CLE) && !(fcr & RQFCR_AND)) {
			// The end rule is rewritten to select hash table 0, so that the cluster closes on the
			// hash built by the rules placed just below it.
			filer_set(priv, l, RQFCR_CLE | RQFCR_CMP_EXACT | RQFCR_HASHTBL_0 | RQFCR_PID_MASK, FPR_FILER_MASK);
			break;
		}
		if (!(fcr & RQFCR_CLE) && (fcr & RQFCR_AND))
			continue;
		filer_save(l);
	}
	// Writing goes on downwards from just under the end rule. With two fields chosen in a fresh
	// IPv4 TCP cluster, the hash rules take 233 and 232, and the saved no-match, parse and mask
	// rules move to 231, 230 and 229.
	int idx = (int)l - 1;
	priv->cur_filer_idx = (u32)idx;

	for (const auto &r : hash_rules) {
		if (!(data & r.field))
			continue;
		if (idx < 0) {
			priv->cur_filer_idx = 0;
			return false;
		}
		filer_set(priv, (u32)idx--, RQFCR_HASH_RULE | r.pid, FPR_FILER_MASK);
	}
	// The saved rules below the hash rules, the latest first; the first
	// saved (rule 0) stays where it is.
	for (unsigned k = filer_saved.n; k-- > 1 && idx >= 0;) {
		filer_set(priv, (u32)idx, filer_saved.fcr[k], filer_saved.fpr[k]);
		if (idx == 0)
			break;
		idx--;
	}
	priv->cur_filer_idx = idx < 0 ? 0 : (u32)idx;
	return true;
}

int gfar_set_nfc(struct net_device *dev, struct ethtool_rxnfc *cmd)
{
	// Only setting the flow hash is handled. The flow type then selects the same class value that
	// gfar_filer_init put into that class's parse rule, as the search needs an exact match.
	if (cmd->cmd != ETHTOOL_SRXFH)
		return -EINVAL;
	u32 cls;
	switch (cmd->flow_type) {
	case TCP_V4_FLOW: cls = RQFPR_IPV4 | RQFPR_TCP; break;
	case UDP_V4_FLOW: cls = RQFPR_IPV4 | RQFPR_UDP; break;
	case TCP_V6_FLOW: cls = RQFPR_IPV6 | RQFPR_TCP; break;
	case UDP_V6_FLOW: cls = RQFPR_IPV6 | RQFPR_UDP; break;
	case SCTP_V4_FLOW:
	case SCTP_V6_FLOW:
	case AH_V4_FLOW:
	case ESP_V4_FLOW:
	case AH_V6_FLOW:
	case ESP_V6_FLOW:
		printk(KERN_ERR "Right now this class is not supported\n");
		return -1;
	default: return -EINVAL;
	}
	return filer_hash_class(ctrl_of(dev), cmd->data, cls) ? 0 : -1;
}

} // namespace

extern "C" {

// Shadow of the filer rules, two words each. gfar_write_filer does not update it, so changes that
// must be seen by later rebuilds go through filer_set.
u32 gfar_filer_cache[MAX_FILER_CACHE_IDX];

void gfar_write_filer(struct gfar_ctrl *priv, u32 far, u32 fcr, u32 fpr)
{
	u8 __iomem *regs = gfar_regs(priv);
	// The address register selects the rule that the next two writes fill, so it must come first,
	// and the three writes belong together.
	gfar_write(regs, GFAR_RQFAR, far);
	gfar_write(regs, GFAR_RQFCR, fcr);
	gfar_write(regs, GFAR_RQFPR, fpr);
}

void gfar_filer_init(struct gfar_ctrl *priv)
{
	u32 rqfar = MAX_FILER_IDX;
	// The catch-all takes the last index, and the six clusters of four rules go below it. With a
	// last index of 255 they end at 231, which becomes cur_filer_idx.
	filer_set(priv, rqfar, RQFCR_CMP_MATCH, FPR_FILER_MASK); // the catch-all rule
	for (u32 cls : filer_classes)
		rqfar = filer_cluster(priv, rqfar, cls);
	priv->cur_filer_idx = rqfar;
	// Every rule below the clusters is set to match nothing, so no leftover content of the table
	// can take part in classification.
	for (u32 i = 0; i < rqfar; i++)
		filer_set(priv, i, RQFCR_CMP_NOMATCH, FPR_FILER_MASK);
}

int gfar_counter_snapshot(struct net_device *dev, u8 *buf)
{
	struct gfar_ctrl *priv = ctrl_of(dev);
	// Returns 0 here as well, with the caller's buffer untouched, so the return value does not
	// tell whether counters were delivered.
	if (!priv->phydev || !has(priv, FSL_GIANFAR_DEV_HAS_RMON))
		return 0;
	u8 __iomem *regs = gfar_regs(priv);
	// The hardware counters are 16 bits wide here: a raw value below the
	// last one has wrapped once.
	auto extend = [](u32 raw, u32 &last, u32 &total) {
		// If the last value was 65530 and the register now reads 4, the sum is 4 - 65530 + 65536 =
		// 10 new events. More than one wrap between two calls cannot be seen, so the snapshot has
		// to be taken often enough.
		total += raw - last + (raw < last ? 65536u : 0u);
		last = raw;
	};
	extend(gfar_read(regs, GFAR_RUND), priv->rx_undersize_last, priv->rx_undersize_total);
	extend(gfar_read(regs, GFAR_ROVR) + gfar_read(regs, GFAR_RJBR), priv->rx_oversize_last, priv->rx_oversize_total);
	// The order of these ten words is the layout the reader of the buffer depends on. The first
	// two are running totals and the others are the current values.
	const u32 words[10] = {
		priv->rx_oversize_total,
		priv->rx_undersize_total,
		(u32)priv->extra_stats[GFAR_RX_BABR],
		(u32)priv->extra_stats[GFAR_ETH_EBERR],
		gfar_read(regs, GFAR_RXPF),
		gfar_read(regs, GFAR_TXPF),
		(u32)priv->extra_stats[GFAR_TX_BABT],
		gfar_read(regs, GFAR_TLCL),
		gfar_read(regs, GFAR_TNCL),
		gfar_read(regs, GFAR_TDFR),
	};
	// The buffer must hold 40 bytes. Copying bytewise in host order puts no alignment demand on
	// it.
	memcpy(buf, words, sizeof(words));
	return 0;
}

const struct ethtool_methods gfar_ethtool_ops = {
	.get_settings = gfar_gsettings,
	.set_settings = gfar_ssettings,
	.get_drvinfo = gfar_gdrvinfo,
	.get_regs_len = gfar_reglen,
	.get_regs = gfar_get_regs,
	.get_msglevel = gfar_get_msglevel,
	.set_msglevel = gfar_set_msglevel,
	.get_link = ethtool_op_get_link,
	.get_coalesce = gfar_gcoalesce,
	.set_coalesce = gfar_scoalesce,
	.get_ringparam = gfar_gringparam,
	.set_ringparam = gfar_sringparam,
	.get_rx_csum = gfar_get_rx_csum,
	.set_rx_csum = gfar_set_rx_csum,
	.get_tx_csum = gfar_get_tx_csum,
	.set_tx_csum = gfar_set_tx_csum,
	.set_sg = ethtool_op_set_sg,
	.get_strings = gfar_gstrings,
	.get_ethtool_stats = gfar_fill_stats,
	.get_sset_count = gfar_sset_count,
	.set_rxnfc = gfar_set_nfc,
	.get_extra_stats = gfar_counter_snapshot,
};

EXPORT_SYMBOL(gfar_counter_snapshot);
}
