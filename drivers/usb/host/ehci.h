// drivers/usb/host/ehci.h: the USB 2.0 host controller: its registers,
// the descriptors it reads from memory, the driver's controller record and
// the calls between the driver's files. Registers and descriptors are
// little-endian whatever the glue; the conversions happen at each access.
#pragma once
#include <orvane/usb/hcd.h>
#include <orvane/dmapool.h>
#include <orvane/spinlock.h>
#include <orvane/timer.h>
#include <orvane/list.h>
#include <orvane/byteorder.h>
#include <orvane/bitops.h>
#include <orvane/ktime.h>
#include <asm/io.h>

struct device_attribute;

extern "C" {

// Capability registers.
struct ehci_cap_regs {
	u32 hc_capbase; // CAPLENGTH bits 0-7, HCIVERSION bits 16-31
	u32 hcs_params;
	u32 hcc_params;
};

#define HC_LENGTH(p) ((p) & 0xff)
#define HC_VERSION(p) (((p) >> 16) & 0xffff)

#define HCS_DEBUG_PORT(p) (((p) >> 20) & 0xf)
#define HCS_N_CC(p) (((p) >> 12) & 0xf)
#define HCS_N_PCC(p) (((p) >> 8) & 0xf)
#define HCS_PPC(p) ((p) & (1 << 4))
#define HCS_N_PORTS(p) ((p) & 0xf)

#define HCC_64BIT_ADDR(p) ((p) & (1 << 0))
#define HCC_PGM_FRAMELISTLEN(p) ((p) & (1 << 1))
#define HCC_CANPARK(p) ((p) & (1 << 2))
#define HCC_ISOC_CACHE(p) ((p) & (1 << 7))
#define HCC_ISOC_THRES(p) (((p) >> 4) & 0x7)
#define HCC_EXT_CAPS(p) (((p) >> 8) & 0xff)
#define HCC_LPM(p) ((p) & (1 << 17))
#define HCC_PER_PORT_CHANGE_EVENT(p) ((p) & (1 << 18))

// Operational registers.
struct ehci_op_regs {
	u32 command; // 0x00
	u32 status; // 0x04
	u32 intr_enable; // 0x08
	u32 frame_index; // 0x0c
	u32 segment; // 0x10
	u32 frame_list; // 0x14
	u32 async_next; // 0x18
	u32 reserved[9];
	u32 configured_flag; // 0x40
	u32 port_status[15]; // 0x44
};

// USBMODE of controllers with a transaction translator in the root hub;
// it overlaps the range of the tenth port's register.
#define EHCI_USBMODE_OFFSET 0x68
#define USBMODE_CM_MASK 0x3
#define USBMODE_CM_HOST 0x3

// USBCMD
#define CMD_HIRD (0xfu << 24)
#define CMD_PPCEE (1 << 15)
#define CMD_PARK (1 << 11)
#define CMD_PARK_CNT(c) (((c) >> 8) & 3)
#define CMD_LRESET (1 << 7)
#define CMD_IAAD (1 << 6)
#define CMD_ASE (1 << 5)
#define CMD_PSE (1 << 4)
#define CMD_FLS_512 (1 << 2)
#define CMD_FLS_MASK (3 << 2)
#define CMD_RESET (1 << 1)
#define CMD_RUN (1 << 0)

// USBSTS
#define STS_PPCE_MASK 0xffff0000u
#define STS_ASS (1 << 15)
#define STS_PSS (1 << 14)
#define STS_RECL (1 << 13)
#define STS_HALT (1 << 12)
#define STS_IAA (1 << 5)
#define STS_FATAL (1 << 4)
#define STS_FLR (1 << 3)
#define STS_PCD (1 << 2)
#define STS_ERR (1 << 1)
#define STS_INT (1 << 0)

// The interrupts the driver enables and handles.
#define INTR_MASK (STS_IAA | STS_FATAL | STS_PCD | STS_ERR | STS_INT)

#define FLAG_CF (1 << 0)

// PORTSC
#define PORT_TS_MASK (3u << 30)
#define PORT_TS_ULPI (2u << 30)
#define PORT_TS_SERIAL (3u << 30)
#define PORT_PTW (1 << 28)
#define PORT_DEV_ADDR (0x7fu << 25)
#define PORT_SPEED(p) (((p) >> 26) & 3)
#define PORT_SSTS (3 << 23)
#define PORT_WKOC_E (1 << 22)
#define PORT_WKDISC_E (1 << 21)
#define PORT_WKCONN_E (1 << 20)
#define PORT_TEST(t) ((t) << 16)
#define PORT_TEST_MASK (0xf << 16)
#define PORT_OWNER (1 << 13)
#define PORT_POWER (1 << 12)
#define PORT_LINESTATUS(p) (((p) >> 10) & 3)
#define PORT_LS_K 1
#define PORT_LPM (1 << 9)
#define PORT_RESET (1 << 8)
#define PORT_SUSPEND (1 << 7)
#define PORT_RESUME (1 << 6)
#define PORT_OCC (1 << 5)
#define PORT_OC (1 << 4)
#define PORT_PEC (1 << 3)
#define PORT_PE (1 << 2)
#define PORT_CSC (1 << 1)
#define PORT_CONNECT (1 << 0)
#define PORT_RWC_BITS (PORT_CSC | PORT_PEC | PORT_OCC)
#define PORT_WAKE_BITS (PORT_WKOC_E | PORT_WKDISC_E | PORT_WKCONN_E)

// Debug-port registers (found through the PCI capability).
struct ehci_dbg_regs {
	u32 control;
	u32 pids;
	u32 data03;
	u32 data47;
	u32 address;
};
#define DBGP_ENABLED (1 << 28)

// Link pointers: a 32-byte aligned bus address, the type in bits 1-2,
// bit 0 to terminate.
#define Q_TYPE_ITD (0 << 1)
#define Q_TYPE_QH (1 << 1)
#define Q_TYPE_SITD (2 << 1)
#define Q_TYPE_FSTN (3 << 1)
#define Q_NEXT_TYPE(ehci, dma) ((dma) & cpu_to_le32(3 << 1))
#define EHCI_LIST_END(ehci) cpu_to_le32(1)
#define QH_NEXT(ehci, dma) (cpu_to_le32(((u32)(dma)) & ~0x01fu) | cpu_to_le32(Q_TYPE_QH))

// qTD token
#define QTD_TOGGLE (1u << 31)
#define QTD_LENGTH(tok) (((tok) >> 16) & 0x7fff)
#define QTD_IOC (1 << 15)
#define QTD_CERR(tok) (((tok) >> 10) & 0x3)
#define QTD_PID(tok) (((tok) >> 8) & 0x3)
#define QTD_STS_ACTIVE (1 << 7)
#define QTD_STS_HALT (1 << 6)
#define QTD_STS_DBE (1 << 5)
#define QTD_STS_BABBLE (1 << 4)
#define QTD_STS_XACT (1 << 3)
#define QTD_STS_MMF (1 << 2)
#define QTD_STS_STS (1 << 1)
#define QTD_STS_PING (1 << 0)
#define PID_CODE_OUT 0
#define PID_CODE_IN 1
#define PID_CODE_SETUP 2

// At most five pages per qTD.
#define EHCI_QTD_PAGES 5
#define EHCI_QTD_MAX_BYTES (EHCI_QTD_PAGES * 4096)

struct ehci_qtd {
	// hardware words, little-endian
	le32 hw_next;
	le32 hw_alt_next;
	le32 hw_token;
	le32 hw_buf[5];
	le32 hw_buf_hi[5];
	// driver words
	u64 qtd_dma;
	struct list_head qtd_list; // in its queue head's qtds
	struct urb *urb;
	u32 length; // bytes this qTD was filled for
} __attribute__((aligned(32)));

// Endpoint characteristics (info1) and capabilities (info2).
#define QH_CONTROL_EP (1 << 27)
#define QH_HEAD (1 << 15)
#define QH_TOGGLE_CTL (1 << 14)
#define QH_LOW_SPEED (1 << 12)
#define QH_FULL_SPEED (0 << 12)
#define QH_HIGH_SPEED (2 << 12)
#define QH_SMASK 0x000000ff
#define QH_CMASK 0x0000ff00
#define QH_HUBADDR 0x007f0000
#define QH_HUBPORT 0x3f800000
#define QH_MULT 0xc0000000

// The controller's part of a queue head (the pool object).
struct ehci_qh_hw {
	le32 hw_next;
	le32 hw_info1;
	le32 hw_info2;
	le32 hw_current;
	// overlay
	le32 hw_qtd_next;
	le32 hw_alt_next;
	le32 hw_token;
	le32 hw_buf[5];
	le32 hw_buf_hi[5];
} __attribute__((aligned(32)));

struct ehci_qh;
struct ehci_itd;
struct ehci_sitd;
struct ehci_fstn;
struct ehci_iso_stream;
struct ehci_hcd;

// The driver's copy of a hardware link; the link type of the hardware
// word says which member is meant.
union ehci_shadow {
	struct ehci_qh *qh;
	struct ehci_itd *itd;
	struct ehci_sitd *sitd;
	struct ehci_fstn *fstn;
	le32 *hw_next;
	void *ptr;
};

// ehci_qh.state
#define QH_STATE_LINKED 1
#define QH_STATE_UNLINK 2
#define QH_STATE_IDLE 3
#define QH_STATE_UNLINK_WAIT 4
#define QH_STATE_COMPLETING 5

#define QH_FIRST_FRAME_NONE 0xffff

struct ehci_qh {
	struct ehci_qh_hw *hw;
	u64 bus_addr;
	union ehci_shadow next;
	struct list_head qtds; // oldest first
	struct ehci_qtd *dummy_qtd;
	struct ehci_qh *next_unlink;
	struct ehci_hcd *owner;
	unsigned long idle_until;
	u32 refs; // under the controller lock
	u8 rescan_pending;
	u8 state;
	u8 xact_retries;
	u8 period_usecs;
	u8 split_gap;
	u8 csplit_usecs;
	u16 tt_busy_usecs;
	u16 period;
	u16 first_frame;
	struct usb_device *udev;
	unsigned out_dir : 1;
	unsigned tt_clear_pending : 1;
};

// iTD transaction word
#define EHCI_ISOC_ACTIVE (1u << 31)
#define EHCI_ISOC_BUF_ERR (1 << 30)
#define EHCI_ISOC_BABBLE (1 << 29)
#define EHCI_ISOC_XACTERR (1 << 28)
#define EHCI_ITD_LENGTH(tok) (((tok) >> 16) & 0x0fff)
#define EHCI_ITD_IOC (1 << 15)

struct ehci_itd {
	le32 hw_next;
	le32 hw_transaction[8];
	le32 hw_bufp[7];
	le32 hw_bufp_hi[7];
	// driver words
	u64 itd_dma;
	union ehci_shadow itd_next;
	struct urb *urb;
	struct ehci_iso_stream *stream;
	struct list_head itd_list; // in the URB's or the stream's free list
	unsigned slot;
	unsigned next_page;
	int packet_of_uframe[8]; // -1: none
} __attribute__((aligned(32)));

// siTD words
#define SITD_IOC (1u << 31)
#define SITD_PAGE (1 << 30)
#define SITD_LENGTH(x) (((x) >> 16) & 0x3ff)
#define SITD_STS_ACTIVE (1 << 7)
#define SITD_STS_ERR (1 << 6)
#define SITD_STS_DBE (1 << 5)
#define SITD_STS_BABBLE (1 << 4)
#define SITD_STS_XACT (1 << 3)
#define SITD_STS_MMF (1 << 2)
#define SITD_DIR_IN (1u << 31)

struct ehci_sitd {
	le32 hw_next;
	le32 hw_fullspeed_ep;
	le32 hw_uframe;
	le32 hw_results;
	le32 hw_buf[2];
	le32 hw_backpointer;
	le32 hw_buf_hi[2];
	// driver words
	u64 sitd_dma;
	union ehci_shadow sitd_next;
	struct urb *urb;
	struct ehci_iso_stream *stream;
	struct list_head sitd_list;
	unsigned slot;
	unsigned packet;
} __attribute__((aligned(32)));

// A frame-span traversal node; the driver never builds one, but a link
// of that type must be walkable.
struct ehci_fstn {
	le32 hw_next;
	le32 hw_prev;
	u64 fstn_dma;
	union ehci_shadow fstn_next;
} __attribute__((aligned(32)));

// ehci_hcd.timer_actions
#define EHCI_ACTION_IO_WATCHDOG 0
#define EHCI_ACTION_SHRINK 1
#define EHCI_ACTION_ASYNC_OFF 2

#define EHCI_MAX_PORTS 15

struct ehci_hcd {
	struct ehci_cap_regs __iomem *cap_regs;
	struct ehci_op_regs __iomem *op_regs;
	struct ehci_dbg_regs __iomem *dbg_regs;
	u32 hcsparams;
	spinlock_t lock;

	// asynchronous schedule
	struct ehci_qh *async_head;
	struct ehci_qh *dummy_qh;
	struct ehci_qh *unlinking;
	struct ehci_qh *scan_next;
	unsigned in_scan : 1;

	// periodic schedule
	unsigned frame_list_len;
	le32 *frame_list;
	u64 frame_list_bus;
	unsigned iso_threshold;
	union ehci_shadow *shadow;
	int scan_uframe; // -1: periodic schedule off
	unsigned periodic_count;
	struct list_head itd_cache;
	struct list_head sitd_cache;
	unsigned cache_frame;

	// root hub
	unsigned long port_deadline[EHCI_MAX_PORTS];
	unsigned long ports_companion;
	unsigned long ports_suspend_change;
	unsigned long ports_suspended;

	struct dma_pool *pool_qh;
	struct dma_pool *pool_qtd;
	struct dma_pool *pool_itd;
	struct dma_pool *pool_sitd;

	struct timer iaa_timer;
	struct timer io_timer;
	unsigned long timer_actions;

	unsigned place_seed;
	ktime_t periodic_on_time;
	u32 cmd;

	unsigned no_port_suspend : 1;
	unsigned io_watchdog : 1;
	unsigned slow_periodic_enable : 1;
	unsigned amd_pll_quirk : 1;
	unsigned fs_iso_full_frame : 1;
	unsigned dummy_qh_quirk : 1;
	unsigned lpm_capable : 1;
	unsigned ppcd_enabled : 1;
	u8 release_number;
};

static inline struct ehci_hcd *hcd_to_ehci(struct usb_hcd *hcd) { return (struct ehci_hcd *)hcd->hcd_priv; }
static inline struct usb_hcd *ehci_to_hcd(struct ehci_hcd *ehci)
{
	return (struct usb_hcd *)((char *)ehci - offsetof(struct usb_hcd, hcd_priv));
}

// Register access: always a byte-reversed 32-bit access with a barrier
// (ehci-regs.cpp; out of line so that one place owns every access).
u32 ehci_readl(const struct ehci_hcd *ehci, const u32 __iomem *reg);
void ehci_writel(const struct ehci_hcd *ehci, u32 val, u32 __iomem *reg);

// Descriptor words are stored little-endian.
static inline le32 cpu_to_hc32(const struct ehci_hcd *, u32 x) { return cpu_to_le32(x); }
static inline u32 hc32_to_cpu(const struct ehci_hcd *, le32 x) { return le32_to_cpu(x); }
static inline u32 hc32_to_cpup(const struct ehci_hcd *, const le32 *x) { return le32_to_cpu(*x); }

// A message with the controller's driver and device names in front.
#define ehci_printk(level, ehci, fmt, ...)                                                        \
	printk(level "%s %s: " fmt, dev_driver_string(ehci_to_hcd(ehci)->self.controller),       \
	       dev_name(ehci_to_hcd(ehci)->self.controller), ##__VA_ARGS__)

static inline unsigned ehci_n_ports(const struct ehci_hcd *ehci) { return HCS_N_PORTS(ehci->hcsparams); }
static inline u32 __iomem *ehci_usbmode_reg(const struct ehci_hcd *ehci)
{
	return (u32 __iomem *)((u8 __iomem *)ehci->op_regs + EHCI_USBMODE_OFFSET);
}

// Module parameters (ehci-hcd.cpp).
extern int ehci_log2_irq_thresh;
extern unsigned ehci_park;
extern unsigned ehci_hird;
extern bool ehci_ignore_oc;

// Registers and memory (ehci-mem.cpp).
int ehci_wait_reg(struct ehci_hcd *ehci, u32 __iomem *reg, u32 mask, u32 done, int usec);
struct ehci_qtd *ehci_qtd_alloc(struct ehci_hcd *ehci, gfp_t flags);
void ehci_qtd_free(struct ehci_hcd *ehci, struct ehci_qtd *qtd);
// A queue head with one reference and its inactive dummy qTD, or null.
struct ehci_qh *ehci_qh_alloc(struct ehci_hcd *ehci, gfp_t flags);
struct ehci_qh *ehci_qh_get(struct ehci_qh *qh);
// Drops a reference (controller lock held, or the controller not running);
// the last frees the pool object, the dummy qTD and the record.
void ehci_qh_put(struct ehci_qh *qh);

// Life cycle (ehci-hcd.cpp).
int ehci_init_schedules(struct usb_hcd *hcd);
void ehci_free_schedules(struct ehci_hcd *ehci);
int ehci_halt_controller(struct ehci_hcd *ehci);
int ehci_reset_controller(struct ehci_hcd *ehci);
int ehci_wait_reg_or_halt(struct ehci_hcd *ehci, u32 __iomem *reg, u32 mask, u32 done, int usec);
void ehci_quiesce_schedules(struct ehci_hcd *ehci);
int ehci_start(struct usb_hcd *hcd);
void ehci_stop_controller(struct usb_hcd *hcd);
void ehci_shutdown_controller(struct usb_hcd *hcd);
irqreturn_t ehci_interrupt(struct usb_hcd *hcd);
int ehci_frame_number(struct usb_hcd *hcd);
void ehci_scan(struct ehci_hcd *ehci) REQUIRES(ehci->lock);
void ehci_arm_timer(struct ehci_hcd *ehci, unsigned action);
void ehci_io_timer_fn(unsigned long data);
void ehci_iaa_timer_fn(unsigned long data);
int ehci_boot_init(void);
void ehci_exit(void);

// Root hub (ehci-hub.cpp).
int ehci_hub_status(struct usb_hcd *hcd, char *buf);
int ehci_hub_request(struct usb_hcd *hcd, u16 typeReq, u16 wValue, u16 wIndex, char *buf, u16 wLength);
void ehci_give_port(struct usb_hcd *hcd, int port);
int ehci_port_is_companion(struct usb_hcd *hcd, int port);
int ehci_lpm_update(struct usb_hcd *hcd, struct usb_device *udev);
void ehci_power_ports(struct ehci_hcd *ehci, bool on);
int ehci_set_port_owner(struct ehci_hcd *ehci, int portnum, int owner);
extern struct device_attribute ehci_companion_attr;

// qTDs, the asynchronous ring and endpoints (ehci-q.cpp).
int ehci_submit_urb(struct usb_hcd *hcd, struct urb *urb, gfp_t mem_flags);
int ehci_cancel_urb(struct usb_hcd *hcd, struct urb *urb, int status);
void ehci_drop_endpoint(struct usb_hcd *hcd, struct usb_host_endpoint *ep);
void ehci_reset_endpoint_toggle(struct usb_hcd *hcd, struct usb_host_endpoint *ep);
void ehci_tt_clear_done(struct usb_hcd *hcd, struct usb_host_endpoint *ep);
void ehci_start_unlink(struct ehci_hcd *ehci, struct ehci_qh *qh) REQUIRES(ehci->lock);
void ehci_end_unlink(struct ehci_hcd *ehci, struct ehci_qh *qh) REQUIRES(ehci->lock);
void ehci_scan_async(struct ehci_hcd *ehci) REQUIRES(ehci->lock);

// Periodic and isochronous schedules (ehci-sched.cpp, ehci-iso.cpp).
void ehci_scan_periodic(struct ehci_hcd *ehci) REQUIRES(ehci->lock);

// The slots all three front ends share; each names its product and reset.
static constexpr struct usb_hcd_ops ehci_hc_ops(const char *product, int (*reset)(struct usb_hcd *))
{
	struct usb_hcd_ops ops = {};
	ops.description = "ehci_hcd";
	ops.product_desc = product;
	ops.hcd_priv_size = sizeof(struct ehci_hcd);
	ops.irq = ehci_interrupt;
	ops.flags = HCD_MEMORY | HCD_USB2;
	ops.reset = reset;
	ops.start = ehci_start;
	ops.stop = ehci_stop_controller;
	ops.shutdown = ehci_shutdown_controller;
	ops.get_frame_number = ehci_frame_number;
	ops.urb_enqueue = ehci_submit_urb;
	ops.urb_dequeue = ehci_cancel_urb;
	ops.endpoint_disable = ehci_drop_endpoint;
	ops.endpoint_reset = ehci_reset_endpoint_toggle;
	ops.hub_status_data = ehci_hub_status;
	ops.hub_control = ehci_hub_request;
	ops.relinquish_port = ehci_give_port;
	ops.port_handed_over = ehci_port_is_companion;
	ops.clear_tt_buffer_complete = ehci_tt_clear_done;
	return ops;
}

// The operations tables of the three front ends.
extern const struct usb_hcd_ops ehci_soc_hc_driver;
extern const struct usb_hcd_ops ehci_of_hc_driver;
extern const struct usb_hcd_ops ehci_pci_hc_driver;

// Bus glue (ehci-fsl.cpp, ehci-of.cpp, ehci-pci.cpp): registration.
int ehci_soc_register(void);
void ehci_soc_unregister(void);
int ehci_of_register(void);
void ehci_of_unregister(void);
int ehci_pci_register(void);
void ehci_pci_unregister(void);
int ehci_soc_reset(struct usb_hcd *hcd);
int ehci_of_reset(struct usb_hcd *hcd);
int ehci_pci_reset(struct usb_hcd *hcd);
}
