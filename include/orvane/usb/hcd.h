// include/orvane/usb/hcd.h: host controllers: the bus and controller
// records, the controller drivers' operations table, the URB path between
// core and driver, buffer pools, PCI glue and the monitor hooks.
#pragma once
#include <orvane/usb/usb.h>
#include <orvane/bitops.h>
#include <orvane/irqreturn.h>
#include <orvane/timer.h>
#include <orvane/rwsem.h>

struct dma_pool;
struct pci_dev;
struct pci_id_entry;
struct platform_device;
struct usbmon_bus;

extern "C" {

// The bus half of a controller record, held by value as usb_hcd.self. bus_to_hcd depends on that
// embedding, so a usb_bus allocated on its own must not be passed to it.
struct usb_bus {
	struct device *controller;
	int busnum; // 1..63; -1 until registered
	const char *bus_name;
	u8 uses_dma;
	u8 uses_pio_for_control;
	u8 otg_port;
	unsigned is_b_host : 1;
	unsigned b_hnp_enable : 1;
	int sg_tablesize;
	int devnum_next;
	// One bit for each device number from 0 to 127: two longs on a 64-bit build, four on a 32-bit
	// one.
	unsigned long devmap[128 / BITS_PER_LONG];
	struct usb_device *root_hub;
	struct usb_bus *hs_companion;
	struct list_head bus_list; // in usb_bus_list
	int bandwidth_allocated;
	int bandwidth_int_reqs;
	int bandwidth_isoc_reqs;
	struct dentry *usbfs_dentry;
	struct usbmon_bus *mon_bus; // the monitor's record of this bus, or null
	int monitored;
};

// The transaction translator of a high-speed hub, serving its full- and
// low-speed devices.
struct usb_tt {
	struct usb_device *hub; // set when the hub has a TT
	int multi; // one TT per port
	unsigned think_time; // ns
	spinlock_t lock;
	struct list_head clear_list; // pending CLEAR_TT_BUFFER requests
	struct work clear_work;
};

// A CLEAR_TT_BUFFER request waiting for the hub thread's work item.
struct usb_tt_clear {
	// The link of one waiting request. It shares its name with the list head in struct usb_tt, so
	// check which of the two a line of code means.
	struct list_head clear_list;
	unsigned tt;
	u16 devinfo;
	struct usb_hcd *hcd;
	struct usb_host_endpoint *ep;
};

// Atomic bits of usb_hcd.flags.
#define HCD_FLAG_HW_ACCESSIBLE 0
// These are bit numbers for test_bit and its relatives, not masks: HCD_FLAG_POLL_RH is 2 and
// stands for the value 0x4 in flags.
#define HCD_FLAG_SAW_IRQ       1
#define HCD_FLAG_POLL_RH       2
#define HCD_FLAG_POLL_PENDING  3
#define HCD_FLAG_WAKEUP_PENDING 4
#define HCD_FLAG_RH_RUNNING    5
#define HCD_FLAG_DEAD          6

// Controller states.
#define __ACTIVE  0x01
#define __SUSPEND 0x04
#define __TRANSIENT 0x80
#define HC_STATE_HALT 0
#define HC_STATE_RUNNING (__ACTIVE)
// Works out to 0x04 | 0x80 | 0x01 = 0x85. It includes __ACTIVE, so HC_IS_RUNNING is still true for
// a controller that is quiescing and false for HC_STATE_HALT.
#define HC_STATE_QUIESCING (__SUSPEND | __TRANSIENT | __ACTIVE)
#define HC_IS_RUNNING(state) ((state) & __ACTIVE)

#define HCD_BUFFER_POOLS 4

struct usb_hcd_ops;

struct usb_hcd {
	struct usb_bus self;
	struct kref kref;
	const char *product_desc;
	int speed;
	char irq_descr[24];
	struct timer rh_timer;
	struct urb *status_urb;
	// The operations table is reached through a pointer to const, so state that belongs to one
	// controller goes in this record or in hcd_priv, not in the table.
	const struct usb_hcd_ops *driver;
	// Changed with atomic bit operations, unlike the bit-fields that follow. A plain read, change
	// and write of this word could lose a bit set at the same moment elsewhere.
	unsigned long flags;
	// The bit-fields from here to has_tt are neighbours in one memory location, so writing one
	// rewrites the others. Two writers of different fields still have to exclude each other.
	unsigned rh_registered : 1;
	unsigned rh_pollable : 1;
	unsigned msix_enabled : 1;
	unsigned uses_new_polling : 1;
	unsigned wireless : 1;
	unsigned authorized_default : 1;
	unsigned has_tt : 1;
	int irq; // -1: no handler
	void *regs;
	u64 rsrc_start;
	u64 rsrc_len;
	unsigned power_budget; // mA; 0: the hub driver assumes 500
	struct mutex *bandwidth_mutex;
	struct usb_hcd *shared_hcd;
	struct usb_hcd *primary_hcd;
	struct dma_pool *pool[HCD_BUFFER_POOLS];
	int state;
	// The driver's private area, whose size comes from hcd_priv_size. sizeof(struct usb_hcd) does
	// not include it, so an allocation has to add that size, and the array must stay the last
	// member. The alignment lets a driver keep 64-bit fields here on a 32-bit build too.
	unsigned long hcd_priv[] __attribute__((aligned(8)));
};

// Reads the bit at one instant. Nothing here holds it steady, so the answer may be out of date by
// the time the caller acts on it.
#define HCD_HW_ACCESSIBLE(hcd) test_bit(HCD_FLAG_HW_ACCESSIBLE, &(hcd)->flags)
#define HCD_RH_RUNNING(hcd) test_bit(HCD_FLAG_RH_RUNNING, &(hcd)->flags)
#define HCD_DEAD(hcd) test_bit(HCD_FLAG_DEAD, &(hcd)->flags)
#define HCD_POLL_RH(hcd) test_bit(HCD_FLAG_POLL_RH, &(hcd)->flags)

static inline struct usb_bus *hcd_to_bus(struct usb_hcd *hcd) { return &hcd->self; }
// Undoes hcd_to_bus by stepping back from the member to the record around it. There is no check
// that the bus really lies inside a usb_hcd.
static inline struct usb_hcd *bus_to_hcd(struct usb_bus *bus) { return container_of(bus, struct usb_hcd, self); }

// Flags of the operations table.
#define HCD_MEMORY 0x0001 // registers in memory space
#define HCD_LOCAL_MEM 0x0002 // buffers in controller-local memory
#define HCD_USB11 0x0010
#define HCD_USB2  0x0020
#define HCD_USB3  0x0040
// Covers the three generation bits, 0x10 | 0x20 | 0x40. Comparing flags & HCD_MASK with HCD_USB2
// ignores HCD_MEMORY and HCD_LOCAL_MEM, which a comparison of the whole word would not.
#define HCD_MASK  0x0070

// The calls through which the core reaches a controller driver. Nearly every one takes the usb_hcd
// first, which is how one table can serve several controllers.
struct usb_hcd_ops {
	const char *description;
	const char *product_desc;
	// Bytes the driver wants in usb_hcd.hcd_priv, typically the sizeof its own state record.
	size_t hcd_priv_size;
	irqreturn_t (*irq)(struct usb_hcd *hcd);
	int flags;
	int (*reset)(struct usb_hcd *hcd);
	int (*start)(struct usb_hcd *hcd);
	int (*pci_suspend)(struct usb_hcd *hcd);
	int (*pci_resume)(struct usb_hcd *hcd, bool hibernated);
	void (*stop)(struct usb_hcd *hcd);
	void (*shutdown)(struct usb_hcd *hcd);
	int (*get_frame_number)(struct usb_hcd *hcd);
	int (*urb_enqueue)(struct usb_hcd *hcd, struct urb *urb, gfp_t mem_flags);
	int (*urb_dequeue)(struct usb_hcd *hcd, struct urb *urb, int status);
	void (*endpoint_disable)(struct usb_hcd *hcd, struct usb_host_endpoint *ep);
	void (*endpoint_reset)(struct usb_hcd *hcd, struct usb_host_endpoint *ep);
	int (*hub_status_data)(struct usb_hcd *hcd, char *buf);
	// typeReq packs the first two setup bytes into one number, and the other values are plain u16,
	// not the le16 of usb_ctrl_setup. Resetting port 2 is SetPortFeature, 0x2303, with wValue
	// USB_PORT_FEAT_RESET, 4, and wIndex 2, as ports count from 1.
	int (*hub_control)(struct usb_hcd *hcd, u16 typeReq, u16 wValue, u16 wIndex, char *buf, u16 wLength);
	int (*bus_suspend)(struct usb_hcd *hcd);
	int (*bus_resume)(struct usb_hcd *hcd);
	int (*start_port_reset)(struct usb_hcd *hcd, unsigned port_num);
	void (*relinquish_port)(struct usb_hcd *hcd, int port);
	int (*port_handed_over)(struct usb_hcd *hcd, int port);
	void (*clear_tt_buffer_complete)(struct usb_hcd *hcd, struct usb_host_endpoint *ep);
	int (*alloc_dev)(struct usb_hcd *hcd, struct usb_device *udev);
	void (*free_dev)(struct usb_hcd *hcd, struct usb_device *udev);
	int (*alloc_streams)(struct usb_hcd *hcd, struct usb_device *udev, struct usb_host_endpoint **eps,
			     unsigned num_eps, unsigned num_streams, gfp_t mem_flags);
	int (*free_streams)(struct usb_hcd *hcd, struct usb_device *udev, struct usb_host_endpoint **eps,
			    unsigned num_eps, gfp_t mem_flags);
	int (*add_endpoint)(struct usb_hcd *hcd, struct usb_device *udev, struct usb_host_endpoint *ep);
	int (*drop_endpoint)(struct usb_hcd *hcd, struct usb_device *udev, struct usb_host_endpoint *ep);
	int (*check_bandwidth)(struct usb_hcd *hcd, struct usb_device *udev);
	void (*reset_bandwidth)(struct usb_hcd *hcd, struct usb_device *udev);
	int (*address_device)(struct usb_hcd *hcd, struct usb_device *udev);
	int (*update_hub_device)(struct usb_hcd *hcd, struct usb_device *hdev, struct usb_tt *tt,
				 gfp_t mem_flags);
	int (*reset_device)(struct usb_hcd *hcd, struct usb_device *udev);
	int (*update_device)(struct usb_hcd *hcd, struct usb_device *udev);
};

// Which host-controller drivers are registered.
#define USB_UHCI_LOADED 0
// Bit positions in usb_hcds_loaded, as UHCI's 0 shows, since a mask of 0 could mark nothing. OHCI
// is the value 0x2 and EHCI 0x4.
#define USB_OHCI_LOADED 1
#define USB_EHCI_LOADED 2
extern unsigned long usb_hcds_loaded;

// Hooks for watching URB traffic. They return nothing, so a monitor cannot refuse or change the
// outcome of a submission through its result.
struct usb_mon_ops {
	void (*urb_submit)(struct usb_bus *bus, struct urb *urb);
	void (*urb_submit_error)(struct usb_bus *bus, struct urb *urb, int err);
	// The status comes as an argument, so a hook should use it and not count on urb->status being
	// set already.
	void (*urb_complete)(struct usb_bus *bus, struct urb *urb, int status);
};

int usb_mon_register(const struct usb_mon_ops *ops);
// Takes no argument, so the interface has room for one registered monitor at a time.
void usb_mon_deregister(void);

// Controller life.
struct usb_hcd *usb_create_hcd(const struct usb_hcd_ops *driver, struct device *dev, const char *bus_name);
struct usb_hcd *usb_create_shared_hcd(const struct usb_hcd_ops *driver, struct device *dev,
				      const char *bus_name, struct usb_hcd *primary_hcd);
struct usb_hcd *usb_get_hcd(struct usb_hcd *hcd);
// Gives back a reference, such as one from usb_get_hcd. The record is counted by its kref, so a
// caller must not touch hcd after its last put.
void usb_put_hcd(struct usb_hcd *hcd);
int usb_hcd_is_primary_hcd(struct usb_hcd *hcd);
int usb_add_hcd(struct usb_hcd *hcd, unsigned irqnum, unsigned long irqflags);
void usb_remove_hcd(struct usb_hcd *hcd);
void usb_hcd_platform_shutdown(struct platform_device *dev);
void usb_hc_died(struct usb_hcd *hcd);
// The controller arrives as an untyped pointer, so whoever installs this handler must hand over
// the usb_hcd itself as the cookie.
irqreturn_t usb_hcd_irq(int irq, void *__hcd);

// The URB path for controller drivers.
int usb_hcd_link_urb_to_ep(struct usb_hcd *hcd, struct urb *urb);
int usb_hcd_check_unlink_urb(struct usb_hcd *hcd, struct urb *urb, int status);
void usb_hcd_unlink_urb_from_ep(struct usb_hcd *hcd, struct urb *urb);
void usb_hcd_giveback_urb(struct usb_hcd *hcd, struct urb *urb, int status);
void unmap_urb_setup_for_dma(struct usb_hcd *hcd, struct urb *urb);
void unmap_urb_for_dma(struct usb_hcd *hcd, struct urb *urb);
void usb_hcd_poll_rh_status(struct usb_hcd *hcd);

// For the core.
int usb_hcd_submit_urb(struct urb *urb, gfp_t mem_flags);
int usb_hcd_unlink_urb(struct urb *urb, int status);
void usb_hcd_flush_endpoint(struct usb_device *udev, struct usb_host_endpoint *ep);
void usb_hcd_disable_endpoint(struct usb_device *udev, struct usb_host_endpoint *ep);
void usb_hcd_reset_endpoint(struct usb_device *udev, struct usb_host_endpoint *ep);
void usb_hcd_synchronize_unlinks(struct usb_device *udev);
int usb_hcd_alloc_bandwidth(struct usb_device *udev, struct usb_host_config *new_config,
			    struct usb_host_interface *cur_alt, struct usb_host_interface *new_alt);
int usb_hcd_get_frame_number(struct usb_device *udev);
long usb_calc_bus_time(int speed, int is_input, int isoc, int bytecount);
int usb_alloc_streams(struct usb_interface *interface, struct usb_host_endpoint **eps, unsigned num_eps,
		      unsigned num_streams, gfp_t mem_flags);
void usb_free_streams(struct usb_interface *interface, struct usb_host_endpoint **eps, unsigned num_eps,
		      gfp_t mem_flags);

// The root hub's "authorized_default" attribute.
extern const struct attribute_group usb_bus_attr_group;

// Buffer pools.
int usb_hcd_buffers_create(struct usb_hcd *hcd);
void usb_hcd_buffers_destroy(struct usb_hcd *hcd);
// Yields two addresses for one buffer: the return value for the CPU and *dma for the controller.
// Keep both along with the size, because usb_hcd_buffer_free wants all three back.
void *usb_hcd_buffer_alloc(struct usb_bus *bus, size_t size, gfp_t mem_flags, u64 *dma);
void usb_hcd_buffer_free(struct usb_bus *bus, size_t size, void *addr, u64 dma);

// PCI glue: the id entry's driver datum is the usb_hcd_ops table.
int usb_hcd_pci_probe(struct pci_dev *dev, const struct pci_id_entry *id);
void usb_hcd_pci_remove(struct pci_dev *dev);
void usb_hcd_pci_shutdown(struct pci_dev *dev);

// Hub-thread services for controller drivers.
void usb_kick_hub_thread(struct usb_device *hdev);
// Held for reading through every port reset, for writing while EHCI
// switches its ports' ownership from the companions.
extern struct anon_rwsem ehci_cf_port_reset_rwsem;

}
