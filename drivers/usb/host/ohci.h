// drivers/usb/host/ohci.h: full- and low-speed host controllers with the
// open register interface: registers, the shared communications area, the
// endpoint and transfer descriptors, the controller record and its byte
// order (chosen per controller: registers and descriptors each big- or
// little-endian).
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/timer.h>
#include <orvane/workqueue.h>
#include <orvane/byteorder.h>
#include <orvane/usb/hcd.h>
#include <orvane/device.h>
#include <orvane/printk.h>
#include <asm/io.h>

extern "C" {

// Register offsets.
#define OHCI_REVISION 0x00
// Offsets are in bytes from the start of the register window. ohci_readl and ohci_writel add them
// to reg_base as they stand, so they must not be scaled.
#define OHCI_CONTROL 0x04
#define OHCI_CMDSTATUS 0x08
#define OHCI_INTRSTATUS 0x0C
#define OHCI_INTRENABLE 0x10
#define OHCI_INTRDISABLE 0x14
#define OHCI_HCCA 0x18
#define OHCI_ED_PERIODCURRENT 0x1C
#define OHCI_ED_CONTROLHEAD 0x20
#define OHCI_ED_CONTROLCURRENT 0x24
#define OHCI_ED_BULKHEAD 0x28
#define OHCI_ED_BULKCURRENT 0x2C
#define OHCI_DONEHEAD 0x30
#define OHCI_FMINTERVAL 0x34
#define OHCI_FMREMAINING 0x38
#define OHCI_FMNUMBER 0x3C
#define OHCI_PERIODICSTART 0x40
#define OHCI_LSTHRESH 0x44
#define OHCI_RH_A 0x48
#define OHCI_RH_B 0x4C
#define OHCI_RH_STATUS 0x50
// Ports count from zero here: port 0 is at 0x54 and port 14, the last that OHCI_MAX_PORTS allows,
// at 0x54 + 56 = 0x8C.
#define OHCI_RH_PORT(n) (0x54 + 4 * (n))
#define OHCI_MAX_PORTS 15

// HcControl.
#define OHCI_CTRL_CBSR 0x003
#define OHCI_CTRL_PLE 0x004
#define OHCI_CTRL_IE 0x008
#define OHCI_CTRL_CLE 0x010
#define OHCI_CTRL_BLE 0x020
#define OHCI_CTRL_HCFS 0x0C0
#define OHCI_CTRL_IR 0x100
#define OHCI_CTRL_RWC 0x200
#define OHCI_CTRL_RWE 0x400
#define OHCI_USB_RESET 0x00
#define OHCI_USB_RESUME 0x40
#define OHCI_USB_OPER 0x80
#define OHCI_USB_SUSPEND 0xC0

// HcCommandStatus.
#define OHCI_HCR 0x01
#define OHCI_CLF 0x02
#define OHCI_BLF 0x04
#define OHCI_OCR 0x08

// Interrupt bits.
#define OHCI_INTR_SO 0x01
#define OHCI_INTR_WDH 0x02
#define OHCI_INTR_SF 0x04
#define OHCI_INTR_RD 0x08
#define OHCI_INTR_UE 0x10
#define OHCI_INTR_FNO 0x20
#define OHCI_INTR_RHSC 0x40
#define OHCI_INTR_OC 0x40000000
#define OHCI_INTR_MIE 0x80000000
// MIE is the master gate, without which none of the other sources raises an interrupt. Start of
// frame (SF) is left out, so code that needs it has to enable it separately.
#define OHCI_INTR_INIT (OHCI_INTR_MIE | OHCI_INTR_RHSC | OHCI_INTR_UE | OHCI_INTR_RD | OHCI_INTR_WDH)

// HcFmInterval.
#define OHCI_FI_MASK 0x3FFF
// The toggle bit has to be flipped whenever a new frame interval is loaded, as that is how the
// controller tells the new value from the old.
#define OHCI_FIT 0x80000000

// HcRhDescriptorA/B.
#define RH_A_NDP 0xFF
#define RH_A_PSM 0x100
#define RH_A_NPS 0x200
#define RH_A_DT 0x400
#define RH_A_OCPM 0x800
#define RH_A_NOCP 0x1000
#define RH_A_POTPGT 0xFF000000
#define RH_B_DR 0x0000FFFF
#define RH_B_PPCM 0xFFFF0000

// HcRhStatus.
#define RH_HS_LPS 0x00000001
#define RH_HS_OCI 0x00000002
#define RH_HS_DRWE 0x00008000
#define RH_HS_LPSC 0x00010000
#define RH_HS_OCIC 0x00020000
#define RH_HS_CRWE 0x80000000

// HcRhPortStatus (reads; writes of the low bits act as commented).
#define RH_PS_CCS 0x00000001 // write: clear port enable
#define RH_PS_PES 0x00000002
#define RH_PS_PSS 0x00000004 // write: set suspend
#define RH_PS_POCI 0x00000008 // write: clear suspend
#define RH_PS_PRS 0x00000010 // write: start reset
#define RH_PS_PPS 0x00000100 // write: set power
#define RH_PS_LSDA 0x00000200 // write: clear power
#define RH_PS_CSC 0x00010000
#define RH_PS_PESC 0x00020000
#define RH_PS_PSSC 0x00040000
#define RH_PS_OCIC 0x00080000
#define RH_PS_PRSC 0x00100000
// The union of the five change bits above, CSC to PRSC, which sit in bits 16 to 20.
#define RH_PS_CHANGES 0x001F0000

// The communications area.
#define OHCI_NUM_INTS 32
// Memory the controller reads and writes by DMA, so the offsets are fixed by hardware: 128 bytes
// of table, 4 of frame number, 4 of done head and 120 reserved make the 256 asserted below. Fields
// hold the descriptor byte order and need the hc32 helpers.
struct ohci_hcca {
	u32 int_table[OHCI_NUM_INTS];
	u32 frame_no; // 16 bits and a pad
	u32 done_head;
	u8 reserved[120];
};
static_assert(sizeof(struct ohci_hcca) == 256);

// ED hw_info.
#define ED_FA_MASK 0x7F
#define ED_OUT 0x00000800
#define ED_IN 0x00001000
#define ED_LOWSPEED 0x00002000
#define ED_SKIP 0x00004000
#define ED_ISO 0x00008000
// Bit 27 lies above the packet size field, in the part of the word the controller ignores, so the
// driver can keep a mark of its own there.
#define ED_DEQUEUE 0x08000000
// hw_head.
#define ED_H 0x01
#define ED_C 0x02
// Descriptors are 32-byte aligned, which leaves the low five bits of a link free for flags. Strip
// them before using hw_head as an address: 0x1043 is descriptor 0x1040 with both ED_H and ED_C
// set.
#define TD_MASK ((u32)~0x1F)

// ED states.
#define ED_IDLE 0
#define ED_UNLINK 1
#define ED_OPER 2

struct ohci_td;

// The controller reads the first four words, so they must stay first, in this order and in
// descriptor byte order. What follows them is for the driver alone.
struct ohci_ed {
	u32 hw_info;
	// The controller works from hw_head up to this address and stops when the two are equal, so
	// the descriptor at the tail itself is not processed.
	u32 hw_tail;
	u32 hw_head;
	u32 hw_next;
	u64 bus_addr;
	struct ohci_td *dummy_td;
	struct ohci_ed *next_ed;
	struct ohci_ed *prev_ed;
	struct list_head td_queue;
	u8 state;
	u8 pipe_type;
	u8 branch;
	u16 interval;
	u16 load;
	u16 last_iso_frame;
	u16 unlink_frame;
};

// TD hw_info.
#define TD_CC 0xF0000000
// Takes a word already converted to CPU order: 0x40000000 gives 4, which is TD_CC_STALL.
#define TD_CC_GET(x) (((x) >> 28) & 0x0F)
#define TD_CC_NOT_ACCESSED 0xF0000000
#define TD_EC 0x0C000000
#define TD_T_DATA0 0x02000000
#define TD_T_DATA1 0x03000000
// With zero in this field the controller takes the data toggle from the endpoint's ED_C bit. The
// two values above override it for one descriptor.
#define TD_T_TOGGLE 0x00000000
#define TD_DI 0x00E00000
// The field is the number of frames the completion interrupt may be delayed, and 7 means no
// interrupt. A value of 6 becomes 0x00C00000.
#define TD_DI_SET(x) (((x) & 0x07) << 21)
#define TD_DP_SETUP 0x00000000
#define TD_DP_OUT 0x00080000
#define TD_DP_IN 0x00100000
#define TD_R 0x00040000
// This bit and TD_ISO below use bits 17 and 16, which the hardware leaves alone in both the
// general and the isochronous descriptor format.
#define TD_DONE 0x00020000
#define TD_ISO 0x00010000
// Meaningful only for isochronous descriptors, since the same bits hold the toggle and error count
// in general ones.
#define TD_FC_GET(x) (((x) >> 24) & 7)

// Isochronous status word.
#define TD_PSW_CC(x) (((x) >> 12) & 0x0F)
#define TD_PSW_SIZE(x) ((x) & 0x03FF)

// Condition codes.
#define TD_CC_NOERROR 0
#define TD_CC_STALL 4
#define TD_DATAUNDERRUN 9
#define TD_NOTACCESSED 15

// As with the endpoint, the leading words are the controller's and their order is fixed. The
// status words must follow hw_be directly, at byte 16, where the isochronous format has them.
struct ohci_td {
	u32 hw_info;
	u32 hw_cbp;
	u32 hw_next;
	u32 hw_be;
	u16 hw_psw[2];
	u8 index;
	struct ohci_ed *ed;
	struct ohci_td *hash_next;
	struct ohci_td *done_next;
	struct urb *urb;
	u64 bus_addr;
	u64 data_addr;
	struct list_head queue_link;
};

// The array at the end has no size of its own, so an allocation must add room for its td_total
// pointers to the size of the structure.
struct ohci_urb_priv {
	struct ohci_ed *ed;
	u16 td_total;
	u16 td_done;
	struct list_head pending_link;
	struct ohci_td *tds[];
};

#define TD_HASH_SIZE 64
// Aligned addresses have five zero low bits, so a plain modulo would reach only buckets 0 and 32.
// Folding in the higher bits spreads them: 0x1040 gives 0x1001 and bucket 1, 0x1060 gives 0x1021
// and bucket 33. The argument is evaluated twice, so it must have no side effects.
#define TD_HASH_FUNC(addr) ((((addr) ^ ((addr) >> 6))) % TD_HASH_SIZE)

// Quirk bits.
#define OHCI_QUIRK_AMD756 0x01
#define OHCI_QUIRK_SUPERIO 0x02
#define OHCI_QUIRK_INITRESET 0x04
#define OHCI_QUIRK_BE_DESC 0x08
#define OHCI_QUIRK_BE_MMIO 0x10
#define OHCI_QUIRK_ZFMICRO 0x20
#define OHCI_QUIRK_NEC 0x40
#define OHCI_QUIRK_HUB_POWER 0x100
#define OHCI_QUIRK_AMD_PLL 0x200
#define OHCI_QUIRK_AMD_PREFETCH 0x400
#define OHCI_QUIRK_SHUTDOWN 0x800

// This record is not allocated by itself. It lives in the private tail of the usb_hcd, whose size
// ohci_hc_ops declares, and the two conversions below depend on that placement.
struct ohci_hcd {
	spinlock_t lock;
	void *reg_base;
	struct ohci_hcca *hcca_area;
	u64 hcca_bus_addr;
	struct ohci_ed *remove_list;
	struct ohci_ed *bulk_tail;
	struct ohci_ed *control_tail;
	struct ohci_ed *int_shadow[OHCI_NUM_INTS];
	struct dma_pool *td_pool;
	struct dma_pool *ed_pool;
	struct ohci_td *td_by_addr[TD_HASH_SIZE];
	struct list_head pending_urbs;
	int port_count;
	int branch_load[OHCI_NUM_INTS];
	u32 control_copy;
	u32 saved_fm_interval;
	// The two byte-order bits are consulted on each register and descriptor access, so they must
	// be set before the first one.
	unsigned long quirks;
	struct work nec_restart_work;
	struct timer zf_watchdog;
	unsigned zf_ed_count;
	struct ohci_ed *zf_suspect_ed;
	unsigned zf_frames_left;
};

static inline struct ohci_hcd *hcd_to_ohci(struct usb_hcd *hcd) { return (struct ohci_hcd *)hcd->hcd_priv; }
// The reverse of hcd_to_ohci by pointer arithmetic. It holds only for the embedded record; a copy
// elsewhere would yield a meaningless pointer. The const of the argument is dropped.
static inline struct usb_hcd *ohci_to_hcd(const struct ohci_hcd *ohci)
{
	return (struct usb_hcd *)((char *)ohci - offsetof(struct usb_hcd, hcd_priv));
}

// Registers, in the controller's order.
static inline u32 ohci_readl(const struct ohci_hcd *ohci, unsigned reg)
{
	volatile u32 *a = (volatile u32 *)((char *)ohci->reg_base + reg);
	return (ohci->quirks & OHCI_QUIRK_BE_MMIO) ? in_be32(a) : in_le32(a);
}
static inline void ohci_writel(const struct ohci_hcd *ohci, u32 val, unsigned reg)
{
	volatile u32 *a = (volatile u32 *)((char *)ohci->reg_base + reg);
	if (ohci->quirks & OHCI_QUIRK_BE_MMIO)
		out_be32(a, val);
	else
		out_le32(a, val);
}

// Descriptor words, in the controller's order.
static inline u32 cpu_to_hc32(const struct ohci_hcd *ohci, u32 x)
{
	// Only the descriptor quirk counts here, not the register one, as a controller may mix the two
	// orders. Words shared by DMA go through this on the way out and hc32_to_cpu on the way back.
	return (ohci->quirks & OHCI_QUIRK_BE_DESC) ? cpu_to_be32(x) : cpu_to_le32(x);
}
static inline u32 hc32_to_cpu(const struct ohci_hcd *ohci, u32 x)
{
	return (ohci->quirks & OHCI_QUIRK_BE_DESC) ? be32_to_cpu(x) : le32_to_cpu(x);
}
static inline u16 cpu_to_hc16(const struct ohci_hcd *ohci, u16 x)
{
	return (ohci->quirks & OHCI_QUIRK_BE_DESC) ? cpu_to_be16(x) : cpu_to_le16(x);
}
static inline u16 hc16_to_cpu(const struct ohci_hcd *ohci, u16 x)
{
	return (ohci->quirks & OHCI_QUIRK_BE_DESC) ? be16_to_cpu(x) : le16_to_cpu(x);
}

// The isochronous status word in use: the second one with big-endian
// descriptors, where the halves of the word are swapped.
static inline u16 *ohci_td_psw(const struct ohci_hcd *ohci, struct ohci_td *td)
{
	return &td->hw_psw[(ohci->quirks & OHCI_QUIRK_BE_DESC) ? 1 : 0];
}

static inline u16 ohci_frame_no(const struct ohci_hcd *ohci)
{
	// The number fills the first two bytes of the word in either order. Read as a little-endian
	// word they are the low half, and the cast drops the pad; big-endian they would be the high
	// half, so the halfword is read directly. Bytes 12 34 00 00 give 0x3412 and 0x1234
	// respectively. The count wraps after 65535.
	if (ohci->quirks & OHCI_QUIRK_BE_DESC)
		return be16_to_cpu(*(const u16 *)&ohci->hcca_area->frame_no);
	return (u16)le32_to_cpu(ohci->hcca_area->frame_no);
}

// Messages carry the driver's and the controller's names.
#define ohci_msg(level, ohci, fmt, ...)                                                           \
	printk(level "%s %s: " fmt, dev_driver_string(ohci_to_hcd(ohci)->self.controller),        \
	       dev_name(ohci_to_hcd(ohci)->self.controller), ##__VA_ARGS__)

extern bool ohci_distrust_firmware;
extern bool ohci_no_handshake;
extern const char ohci_hcd_name[];

// Root-hub registers: all ones means the controller is gone.
u32 ohci_read_rh_a(struct ohci_hcd *ohci);
u32 ohci_read_rh_b(struct ohci_hcd *ohci);
u32 ohci_read_rh_status(struct ohci_hcd *ohci);
u32 ohci_read_port_status(struct ohci_hcd *ohci, int port);

// Descriptors.
struct ohci_td *ohci_td_alloc(struct ohci_hcd *ohci, gfp_t flags);
void ohci_td_free(struct ohci_hcd *ohci, struct ohci_td *td);
struct ohci_td *ohci_td_lookup(struct ohci_hcd *ohci, u32 bus_addr);
void ohci_urb_priv_free(struct ohci_hcd *ohci, struct ohci_urb_priv *priv);

// Schedule, with the lock held.
void ohci_urb_finish(struct ohci_hcd *ohci, struct urb *urb, int status) REQUIRES(ohci->lock);
void ohci_td_retire(struct ohci_hcd *ohci, struct ohci_td *td) REQUIRES(ohci->lock);
void ohci_begin_ed_unlink(struct ohci_hcd *ohci, struct ohci_ed *ed) REQUIRES(ohci->lock);
void ohci_reap_unlinked(struct ohci_hcd *ohci, u16 frame) REQUIRES(ohci->lock);
void ohci_done_list_scan(struct ohci_hcd *ohci) REQUIRES(ohci->lock);
void ohci_zf_watchdog(unsigned long data);
void ohci_zf_frame(struct ohci_hcd *ohci) REQUIRES(ohci->lock);

// Operations.
int ohci_urb_enqueue(struct usb_hcd *hcd, struct urb *urb, gfp_t mem_flags);
int ohci_urb_dequeue(struct usb_hcd *hcd, struct urb *urb, int status);
void ohci_endpoint_disable(struct usb_hcd *hcd, struct usb_host_endpoint *ep);
int ohci_get_frame_number(struct usb_hcd *hcd);

// Life cycle and root hub.
int ohci_init(struct ohci_hcd *ohci);
int ohci_bring_up(struct ohci_hcd *ohci);
void ohci_prepare(struct ohci_hcd *ohci);
void ohci_stop(struct usb_hcd *hcd);
void ohci_shutdown(struct usb_hcd *hcd);
irqreturn_t ohci_irq(struct usb_hcd *hcd);
void ohci_restart(struct work *work);
int ohci_hub_status_data(struct usb_hcd *hcd, char *buf);
int ohci_hub_control(struct usb_hcd *hcd, u16 typeReq, u16 wValue, u16 wIndex, char *buf, u16 wLength);

// Glue.
// The slots both front ends share; each names its product, reset and start.
static constexpr struct usb_hcd_ops ohci_hc_ops(const char *product, int (*reset)(struct usb_hcd *),
						int (*start)(struct usb_hcd *))
{
	// Slots not assigned below stay null.
	struct usb_hcd_ops ops = {};
	ops.description = ohci_hcd_name;
	ops.product_desc = product;
	// Reserves the room behind usb_hcd that hcd_to_ohci hands out as the controller record.
	ops.hcd_priv_size = sizeof(struct ohci_hcd);
	ops.irq = ohci_irq;
	ops.flags = HCD_MEMORY | HCD_USB11;
	ops.reset = reset;
	ops.start = start;
	ops.stop = ohci_stop;
	ops.shutdown = ohci_shutdown;
	ops.get_frame_number = ohci_get_frame_number;
	ops.urb_enqueue = ohci_urb_enqueue;
	ops.urb_dequeue = ohci_urb_dequeue;
	ops.endpoint_disable = ohci_endpoint_disable;
	ops.hub_status_data = ohci_hub_status_data;
	ops.hub_control = ohci_hub_control;
	return ops;
}

extern const struct usb_hcd_ops ohci_of_hc_driver;
extern const struct usb_hcd_ops ohci_pci_hc_driver;
int ohci_of_start(struct usb_hcd *hcd);
int ohci_pci_reset(struct usb_hcd *hcd);
int ohci_pci_start(struct usb_hcd *hcd);
}
