// drivers/net/gianfar.h: the SoC three-speed Ethernet controller, shared by
// its data path (gianfar.cpp), its probe and device methods
// (gianfar_probe.cpp) and its control surfaces (gianfar_ethtool.cpp,
// gianfar_sysfs.cpp). Everything the controller reads by DMA is
// big-endian; registers are 32-bit big-endian at the offsets below from a
// group's (or the controller's) register block.
#pragma once
#include <orvane/types.h>
#include <orvane/spinlock.h>
#include <orvane/irqflags.h>
#include <orvane/skbuff.h>
#include <orvane/netdevice.h>
#include <orvane/workqueue.h>
#include <orvane/irqreturn.h>
#include <orvane/phy.h>
#include <asm/io.h>

#define GFAR_DRIVER_NAME "fsl-gianfar"
#define GFAR_ETHTOOL_NAME "gfar-enet"

#define MAX_TX_QS 8
#define MAX_RX_QS 8
#define MAXGROUPS 2
#define GFAR_DEFAULT_RING 256 // descriptors, and the most a ring may have
#define GFAR_RXBUF_DEFAULT 1536
#define GFAR_RXBUF_ALIGN 64
#define GFAR_FCB_LEN 8
#define GFAR_NAPI_WEIGHT 64
#define GFAR_WATCHDOG_TICKS 1000 // transmit time-out
#define GFAR_HALT_WAIT_US 1000000

// --- registers ---
#define GFAR_TSEC_ID 0x000
#define GFAR_IEVENT 0x010
#define GFAR_IMASK 0x014
#define GFAR_EDIS 0x018
#define GFAR_ECNTRL 0x020
#define GFAR_MINFLR 0x024
#define GFAR_PTV 0x028
#define GFAR_DMACTRL 0x02c
#define GFAR_TBIPA 0x030
#define GFAR_FIFO_TX_THR 0x08c
#define GFAR_FIFO_TX_STARVE 0x098
#define GFAR_FIFO_TX_STARVE_SHUTOFF 0x09c
#define GFAR_TCTRL 0x100
#define GFAR_TSTAT 0x104
#define GFAR_TXIC 0x110
#define GFAR_TQUEUE 0x114
#define GFAR_TBASE(q) (0x204 + 8 * (q))
#define GFAR_RCTRL 0x300
#define GFAR_RSTAT 0x304
#define GFAR_RXIC 0x310
#define GFAR_RQUEUE 0x314
#define GFAR_RIR0 0x318
#define GFAR_RBIFX 0x330
#define GFAR_RQFAR 0x334
#define GFAR_RQFCR 0x338
#define GFAR_RQFPR 0x33c
#define GFAR_MRBLR 0x340
#define GFAR_RBASE(q) (0x404 + 8 * (q))
#define GFAR_MACCFG1 0x500
#define GFAR_MACCFG2 0x504
#define GFAR_IPGIFG 0x508
#define GFAR_HAFDUP 0x50c
#define GFAR_MAXFRM 0x510
#define GFAR_MIIMCFG 0x520
#define GFAR_IFSTAT 0x53c
#define GFAR_MACSTNADDR1 0x540
#define GFAR_MACSTNADDR2 0x544
#define GFAR_MACADDR(n) (0x548 + 8 * ((n) - 1)) // exact-match slot n = 1..15
#define GFAR_STATS_BASE 0x680                   // 44 hardware counters
#define GFAR_STATS_COUNT 44
#define GFAR_STATS_BYTES 192                    // counters cleared on open
#define GFAR_RBCA 0x6ac                         // received broadcasts
#define GFAR_RXPF 0x6b4
#define GFAR_RUND 0x6cc
#define GFAR_ROVR 0x6d0
#define GFAR_RJBR 0x6d8
#define GFAR_TXPF 0x6f0
#define GFAR_TDFR 0x6f4
#define GFAR_TLCL 0x704
#define GFAR_TNCL 0x70c
#define GFAR_CAM1 0x738
#define GFAR_CAM2 0x73c
#define GFAR_IGADDR(i) (0x800 + 4 * (i))
#define GFAR_GADDR(i) (0x880 + 4 * (i))
#define GFAR_FIFOCFG 0xa00
#define GFAR_ATTR 0xbf8
#define GFAR_ATTRELI 0xbfc
#define GFAR_RX_IDLE 0xd1c // erratum A002
#define GFAR_ISRG(g) (0xeb0 + 4 * (g))
#define GFAR_RXIC_Q(q) (0xed0 + 4 * (q))
#define GFAR_TXIC_Q(q) (0xf10 + 4 * (q))
#define GFAR_REGS_SIZE 0x1000

// IEVENT and IMASK.
#define IEVENT_BABR 0x80000000u
#define IEVENT_RXC 0x40000000u
#define IEVENT_BSY 0x20000000u
#define IEVENT_EBERR 0x10000000u
#define IEVENT_GTSC 0x02000000u
#define IEVENT_BABT 0x01000000u
#define IEVENT_TXE 0x00400000u
#define IEVENT_TXB 0x00200000u
#define IEVENT_TXF 0x00100000u
#define IEVENT_LC 0x00040000u
#define IEVENT_CRL 0x00020000u
#define IEVENT_XFUN 0x00010000u
#define IEVENT_RXB0 0x00008000u
#define IEVENT_MAG 0x00000800u
#define IEVENT_GRSC 0x00000100u
#define IEVENT_RXF0 0x00000080u
#define IEVENT_DPE 0x00000002u
#define IEVENT_PERR 0x00000001u
#define IEVENT_RX_MASK 0x20008080u
#define IEVENT_TX_MASK 0x00300000u
#define IEVENT_RTX_MASK 0x20308080u
#define IEVENT_ERR_MASK 0xf5c70803u
#define IMASK_DEFAULT 0xf1710083u
#define IMASK_RTX_DISABLED 0xd1610003u
#define IEVENT_CLEAR_ALL 0xffffffffu

#define DMACTRL_TDSEN 0x80
#define DMACTRL_TBDSEN 0x40
#define DMACTRL_GRS 0x10
#define DMACTRL_GTS 0x08
#define DMACTRL_WWR 0x02
#define DMACTRL_WOP 0x01
#define DMACTRL_INIT 0xc3
#define DMACTRL_INIT_NO_WWR 0xc1

#define TSTAT_CLEAR_THALT(q) (0x80000000u >> (q))
#define RSTAT_CLEAR_RHALT(q) (0x00800000u >> (q))

#define MACCFG1_SOFT_RESET 0x80000000u
#define MACCFG1_RESET_RX_MC 0x00080000u
#define MACCFG1_RX_FLOW 0x20
#define MACCFG1_TX_FLOW 0x10
#define MACCFG1_RX_EN 0x04
#define MACCFG1_TX_EN 0x01
#define MACCFG2_INIT 0x7205
#define MACCFG2_HUGEFRAME_LENGTHCHECK 0x30
#define MACCFG2_IF_MASK 0x300
#define MACCFG2_MII 0x100
#define MACCFG2_GMII 0x200
#define MACCFG2_FULL_DUPLEX 0x001

#define ECNTRL_INIT 0x1000
#define ECNTRL_SGMII 0x02
#define ECNTRL_TBI 0x20
#define ECNTRL_REDUCED_MODE 0x10
#define ECNTRL_REDUCED_MII 0x04
#define ECNTRL_R100 0x08

#define MINFLR_INIT 64
#define TCTRL_VLINS 0x1000
#define TCTRL_INIT_CSUM 0x6000
#define TCTRL_TXSCHED_PRIO 0x0002
#define TQUEUE_EN(q) (0x8000u >> (q))
#define RCTRL_PROM 0x08
#define RCTRL_EMEN 0x02
#define RCTRL_EXTHASH 0x400
#define RCTRL_CHECKSUMMING 0x3c0
#define RCTRL_PRSDEP_INIT 0xc0
#define RCTRL_FILREN 0x1000
#define RCTRL_VLEX 0x2000
#define RCTRL_PAL_SHIFT 16 // padding bytes in bits 16-20
#define RCTRL_TS_ENABLE 0x01000000u
#define RQUEUE_EN(q) (0x00800080u >> (q))
#define RIR0_DEFAULT 0x05397700u
#define ATTR_INIT 0xc0
#define ATTR_BDSTASH 0x800
#define ATTR_BUFSTASH 0x4000
#define ATTRELI_EL_SHIFT 16
#define ATTRELI_EL_MASK 0x3fff0000u
#define ATTRELI_EI_MASK 0x00003fffu

// Coalescing word: enable, frame threshold (bits 21-28), time (bits 0-15).
#define IC_ICEN 0x80000000u
#define IC_ICFT_SHIFT 21
#define IC_ICFT_MAX 255
#define IC_ICTT_MAX 65535
static inline u32 mk_ic_value(u32 frames, u32 ticks) { return IC_ICEN | frames << IC_ICFT_SHIFT | ticks; }

// --- descriptors, as the controller sees them ---
// Transmit status (upper half of the status/length word).
#define TXBD_READY 0x8000
#define TXBD_WRAP 0x2000
#define TXBD_INTERRUPT 0x1000
#define TXBD_LAST 0x0800
#define TXBD_CRC 0x0400
#define TXBD_TOE 0x0002
// The same in the 32-bit status/length word.
#define BD_LFLAG(flags) ((u32)(flags) << 16)
#define BD_LENGTH_MASK 0xffff
#define BD_READY_CRC 0x84000000u
#define BD_LAST_INTERRUPT 0x18000000u
#define BD_READY_LAST_INTERRUPT 0x98000000u

// Receive status.
#define RXBD_EMPTY 0x8000
#define RXBD_WRAP 0x2000
#define RXBD_INTERRUPT 0x1000
#define RXBD_LAST 0x0800
#define RXBD_FIRST 0x0400
#define RXBD_MISS 0x0100
#define RXBD_BROADCAST 0x0080
#define RXBD_MULTICAST 0x0040
#define RXBD_LARGE 0x0020
#define RXBD_NONOCTET 0x0010
#define RXBD_SHORT 0x0008
#define RXBD_CRCERR 0x0004
#define RXBD_OVERRUN 0x0002
#define RXBD_TRUNCATED 0x0001
#define RXBD_ERR 0x003f

// The status/length word is read and written as one 32-bit big-endian word.
struct txbd8 {
	u32 lstatus; // status << 16 | length
	u32 bufPtr;
};
struct rxbd8 {
	u32 lstatus;
	u32 bufPtr;
};
static_assert(sizeof(struct txbd8) == 8 && sizeof(struct rxbd8) == 8);

// Transmit frame control block, in front of the data.
#define TXFCB_VLN 0x80
#define TXFCB_IP 0x40
#define TXFCB_IP6 0x20
#define TXFCB_TUP 0x10
#define TXFCB_UDP 0x08
#define TXFCB_CIP 0x04
#define TXFCB_CTU 0x02
#define TXFCB_NPH 0x01
#define TXFCB_DEFAULT 0x53     // IP|TUP|CTU|NPH: TCP
#define TXFCB_DEFAULT_UDP 0x5b // and UDP
struct txfcb {
	u8 flags;
	u8 ptp;
	u8 l4os;
	u8 l3os;
	u16 phcs;  // big-endian
	u16 vlctl; // big-endian
};
// Receive frame control block, at the start of each receive buffer.
#define RXFCB_VLN 0x8000
#define RXFCB_CIP 0x0800
#define RXFCB_CTU 0x0400
#define RXFCB_EIP 0x0200
#define RXFCB_ETU 0x0100
#define RXFCB_CSUM_MASK 0x0f00
#define RXFCB_CSUM_OK 0x0c00
struct rxfcb {
	u16 flags;
	u8 rq;
	u8 pro;
	u16 reserved;
	u16 vlctl;
};
static_assert(sizeof(struct txfcb) == 8 && sizeof(struct rxfcb) == 8);

// --- controller capabilities and errata ---
#define FSL_GIANFAR_DEV_HAS_GIGABIT 0x001
#define FSL_GIANFAR_DEV_HAS_COALESCE 0x002
#define FSL_GIANFAR_DEV_HAS_RMON 0x004
#define FSL_GIANFAR_DEV_HAS_MULTI_INTR 0x008
#define FSL_GIANFAR_DEV_HAS_CSUM 0x010
#define FSL_GIANFAR_DEV_HAS_VLAN 0x020
#define FSL_GIANFAR_DEV_HAS_EXTENDED_HASH 0x040
#define FSL_GIANFAR_DEV_HAS_PADDING 0x080
#define FSL_GIANFAR_DEV_HAS_MAGIC_PACKET 0x100
#define FSL_GIANFAR_DEV_HAS_BD_STASHING 0x200
#define FSL_GIANFAR_DEV_HAS_BUF_STASHING 0x400
#define FSL_GIANFAR_DEV_HAS_TIMER 0x800

#define GFAR_ERRATA_74 0x001
#define GFAR_ERRATA_76 0x002
#define GFAR_ERRATA_A002 0x004
#define GFAR_ERRATA_FORCE_PHY 0x008
#define GFAR_ERRATA_NO_CSUM_VLAN 0x010
#define GFAR_ERRATA_NO_WWR 0x020
#define GFAR_ERRATA_SMALL_FRAME 0x040
#define GFAR_ERRATA_UNDERRUN_RESET 0x080
#define GFAR_ERRATA_RX_RESET_LINKDOWN 0x100
#define GFAR_ERRATA_NO_TX_FLOW 0x200

// Message-enable bits (msg_enable).
#define GFAR_MSG_LINK 0x004
#define GFAR_MSG_IFUP 0x020
#define GFAR_MSG_RX_ERR 0x040
#define GFAR_MSG_TX_ERR 0x080
#define GFAR_MSG_INTR 0x200
#define GFAR_MSG_RX_STATUS 0x800
#define GFAR_MSG_DEFAULT 0x3f

// The receive filer.
#define MAX_FILER_IDX 255
#define MAX_FILER_CACHE_IDX (2 * (MAX_FILER_IDX + 1))
#define RQFCR_HASHTBL_0 0x00020000u
#define RQFCR_HASH 0x00010000u
#define RQFCR_CLE 0x200
#define RQFCR_AND 0x80
#define RQFCR_CMP_EXACT 0x00
#define RQFCR_CMP_MATCH 0x20
#define RQFCR_CMP_NOMATCH 0x60
#define RQFCR_PID_MASK 0
#define RQFCR_PID_PARSE 1
#define RQFCR_PID_DAH 3
#define RQFCR_PID_DAL 4
#define RQFCR_PID_VID 8
#define RQFCR_PID_L4P 11
#define RQFCR_PID_DIA 12
#define RQFCR_PID_SIA 13
#define RQFCR_PID_DPT 14
#define RQFCR_PID_SPT 15
#define RQFPR_IPV4 0x200
#define RQFPR_IPV6 0x100
#define RQFPR_TCP 0x20
#define RQFPR_UDP 0x10
#define FPR_FILER_MASK 0xffffffffu

// --- software records ---
struct gfar_ctrl;
struct gfar_group;

// Driver counters, in the order of their ethtool names.
enum gfar_extra_stat {
	GFAR_KERNEL_DROPPED,
	GFAR_RX_LARGE,
	GFAR_RX_SHORT,
	GFAR_RX_NONOCTET,
	GFAR_RX_CRCERR,
	GFAR_RX_OVERRUN,
	GFAR_RX_BSY,
	GFAR_RX_BABR,
	GFAR_RX_TRUNC,
	GFAR_ETH_EBERR,
	GFAR_TX_BABT,
	GFAR_TX_UNDERRUN,
	GFAR_RX_SKBMISSING,
	GFAR_TX_TIMEOUTS,
	GFAR_EXTRA_STATS_LEN
};

struct gfar_txq {
	spinlock_t txlock;
	struct skbuff **tx_skbuff; // ring-size slots, in frame order
	u64 tx_bd_dma_base;
	struct txbd8 *tx_bd_base;
	struct txbd8 *cur_tx;   // next to fill
	struct txbd8 *dirty_tx; // first not yet reclaimed
	struct net_device *dev;
	struct gfar_group *grp;
	u16 skb_curtx;   // next slot to fill
	u16 skb_dirtytx; // next slot to reclaim
	u16 qindex;
	unsigned int tx_ring_size;
	unsigned int num_txbdfree;
	u8 txcoalescing;
	u32 txic;
};

struct gfar_rxq {
	spinlock_t rxlock;
	struct skbuff **rx_skbuff;
	u64 rx_bd_dma_base;
	struct rxbd8 *rx_bd_base;
	struct rxbd8 *cur_rx; // next to examine
	struct net_device *dev;
	u16 skb_currx;
	u16 qindex;
	struct gfar_group *grp;
	unsigned int rx_ring_size;
	u32 rx_packets;
	u32 rx_bytes;
	u32 rx_dropped;
	u8 rxcoalescing;
	u32 rxic;
};

struct gfar_group {
	struct napi_context napi;
	struct gfar_ctrl *priv;
	u8 __iomem *regs;
	int grp_id;
	u32 rx_bit_map; // bit q: receive queue q
	u32 tx_bit_map;
	u32 num_rx_queues;
	u32 num_tx_queues;
	u32 rstat; // clears the halt of the group's receive queues
	u32 tstat;
	spinlock_t grplock;
	int interruptTransmit;
	int interruptReceive;
	int interruptError;
	char int_name_tx[IFNAMSIZ + 8];
	char int_name_rx[IFNAMSIZ + 8];
	char int_name_er[IFNAMSIZ + 8];
};

enum gfar_mode { SQ_SG_MODE = 0, MQ_MG_MODE = 1 };

struct gfar_ctrl {
	// Data path.
	unsigned int num_tx_queues;
	unsigned int num_rx_queues;
	unsigned int num_grps;
	enum gfar_mode mode;
	unsigned int total_tx_ring_size;
	unsigned int total_rx_ring_size;
	struct gfar_group gfargrp[MAXGROUPS];
	struct gfar_txq *tx_queue[MAX_TX_QS];
	struct gfar_rxq *rx_queue[MAX_RX_QS];
	unsigned int rx_buffer_size;
	struct skbuff_head rx_recycle; // sent buffers kept for receive
	struct vlan_group *vlgrp;       // never set: there is no VLAN layer
	spinlock_t bflock;
	u32 device_flags; // FSL_GIANFAR_DEV_HAS_*
	u32 errata;       // GFAR_ERRATA_*
	// Single-bit settings.
	unsigned int rx_csum_enable : 1;
	unsigned int extended_hash : 1;
	unsigned int bd_stash_en : 1;
	unsigned int rx_filer_enable : 1;
	unsigned short padding; // receive padding bytes: 0, 2, or 8 with the timer
	struct phy_device *phydev;
	u32 msg_enable;
	struct work reset_task;
	u64 extra_stats[GFAR_EXTRA_STATS_LEN];
	int hwts_rx_en;
	int hwts_tx_en;

	// Configuration.
	struct of_node *node;
	struct net_device *ndev;
	struct platform_device *ofdev;
	unsigned int rx_stash_size;
	unsigned int rx_stash_index;
	u32 cur_filer_idx; // lowest rule of the initial clusters
	u32 __iomem *hash_regs[16];
	int hash_width; // 8 or 9 bits
	unsigned int fifo_threshold;
	unsigned int fifo_starve;
	unsigned int fifo_starve_off;
	enum phy_interface_t interface; // 6 for "rgmii-id", else 0 (from the tree)
	struct of_node *phy_node;
	struct of_node *tbi_node;
	struct mii_bus *mii_bus;
	int oldspeed;
	int oldduplex;
	int oldlink;
	// Counter snapshots for the router's modules: (last raw, running total).
	u32 rx_undersize_last, rx_undersize_total;
	u32 rx_oversize_last, rx_oversize_total;
};

static inline u32 gfar_read(const u8 __iomem *regs, u32 off) { return in_be32((const volatile u32 *)(regs + off)); }
static inline void gfar_write(u8 __iomem *regs, u32 off, u32 val) { out_be32((volatile u32 *)(regs + off), val); }
static inline u8 __iomem *gfar_regs(struct gfar_ctrl *priv) { return priv->gfargrp[0].regs; }

// Every receive (or transmit) queue lock in queue order, interrupts off,
// around a register change the data path could see; released in reverse.
template <bool Rx> struct gfar_queue_locks {
	struct gfar_ctrl *priv;
	irqsave_scope irq_off;
	// Takes a run of locks the analysis cannot name.
	explicit gfar_queue_locks(struct gfar_ctrl *p) NO_THREAD_SAFETY_ANALYSIS : priv(p)
	{
		for (unsigned int i = 0; i < count(); i++)
			spin_lock(lock(i));
	}
	// Releases the run of locks the constructor took.
	~gfar_queue_locks() NO_THREAD_SAFETY_ANALYSIS
	{
		for (unsigned int i = count(); i-- > 0;)
			spin_unlock(lock(i));
	}
	unsigned int count() const { return Rx ? priv->num_rx_queues : priv->num_tx_queues; }
	spinlock_t *lock(unsigned int i) const { return Rx ? &priv->rx_queue[i]->rxlock : &priv->tx_queue[i]->txlock; }
	gfar_queue_locks(const gfar_queue_locks &) = delete;
	gfar_queue_locks &operator=(const gfar_queue_locks &) = delete;
};
using gfar_rx_locks = gfar_queue_locks<true>;
using gfar_tx_locks = gfar_queue_locks<false>;

// Microseconds to controller ticks and back, at the PHY's current speed.
unsigned int gfar_usecs2ticks(struct gfar_ctrl *priv, unsigned int usecs);
unsigned int gfar_ticks2usecs(struct gfar_ctrl *priv, unsigned int ticks);

extern "C" {
struct platform_device;
struct of_node;
struct mii_bus;
struct phy_device;
struct ifreq;

// --- data path (gianfar.cpp) ---
netdev_tx_t gfar_xmit(struct skbuff *skb, struct net_device *dev);
irqreturn_t gfar_irq_rx(int irq, void *grp);
irqreturn_t gfar_irq_tx(int irq, void *grp);
irqreturn_t gfar_irq_err(int irq, void *grp);
irqreturn_t gfar_irq_single(int irq, void *grp);
int gfar_napi_poll(struct napi_context *napi, int budget);
void gfar_coalesce_program(struct gfar_ctrl *priv, u32 tx_mask, u32 rx_mask);
void gfar_dma_start(struct gfar_ctrl *priv);
void gfar_dma_stop(struct gfar_ctrl *priv);
// The halt with every queue lock held, interrupts off.
void gfar_dma_stop_locked(struct gfar_ctrl *priv);
void gfar_tx_stall(struct net_device *dev);
struct net_device_stats *gfar_stats_collect(struct net_device *dev);
void gfar_restart_work(struct work *work);
// Reclaims sent frames: the number reclaimed.
int gfar_tx_reclaim(struct gfar_txq *txq);
// Harvests up to budget received frames: the number of good ones.
int gfar_rx_harvest(struct gfar_rxq *rxq, int budget);
// A receive buffer from the recycle list, else a new one, data aligned
// to 64 bytes; null when none can be had.
struct skbuff *gfar_rxbuf_get(struct gfar_ctrl *priv);
// Maps skb's buffer for the device and arms bd with it.
void gfar_rxbd_arm(struct gfar_rxq *rxq, struct rxbd8 *bd, struct skbuff *skb);

// --- probe and device methods (gianfar_probe.cpp) ---
extern struct platform_driver gfar_driver;
extern const struct netdev_methods gfar_netdev_ops;
int gfar_device_probe(struct platform_device *ofdev);
int gfar_device_remove(struct platform_device *ofdev);
int gfar_open_dev(struct net_device *dev);
void gfar_close_dev(struct net_device *dev);
void gfar_rx_filter_update(struct net_device *dev);
int gfar_mac_addr_set(struct net_device *dev, void *addr);
int gfar_dev_ioctl(struct net_device *dev, struct ifreq *ifr, int cmd);
int gfar_mtu_change(struct net_device *dev, int new_mtu);
void gfar_vlan_register(struct net_device *dev, struct vlan_group *grp);
void gfar_link_change(struct net_device *dev);
// Rings, interrupts and DMA up and down: 0 or a negative error.
int gfar_ctrl_up(struct net_device *dev);
void gfar_ctrl_down(struct net_device *dev);
// Allocates and arms every ring (on open); frees them with their buffers.
int gfar_rings_alloc(struct net_device *dev);
void gfar_rings_free(struct gfar_ctrl *priv);

// --- control surfaces (gianfar_ethtool.cpp, gianfar_sysfs.cpp) ---
extern const struct ethtool_methods gfar_ethtool_ops;
// The shadow of the filer rules, shared by every controller: control
// words at 2i, property words at 2i + 1.
extern u32 gfar_filer_cache[MAX_FILER_CACHE_IDX];
void gfar_filer_init(struct gfar_ctrl *priv);
void gfar_write_filer(struct gfar_ctrl *priv, u32 far, u32 fcr, u32 fpr);
// Fills ten words for the router's modules (ethtool slot 46).
int gfar_counter_snapshot(struct net_device *dev, u8 *buf);
void gfar_sysfs_create(struct net_device *dev);
void gfar_dumpreg(struct net_device *dev);
}
