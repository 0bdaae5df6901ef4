// include/orvane/vgaarb.h: the arbiter of the legacy VGA resources. Only one
// display controller at a time may decode the fixed VGA ports and the low
// memory window; the arbiter moves them between devices on request.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>

// Resource bits of every mask below.
#define VGA_RSRC_NONE 0x00
#define VGA_RSRC_LEGACY_IO 0x01
#define VGA_RSRC_LEGACY_MEM 0x02
#define VGA_RSRC_LEGACY_MASK (VGA_RSRC_LEGACY_IO | VGA_RSRC_LEGACY_MEM)
#define VGA_RSRC_NORMAL_IO 0x04
#define VGA_RSRC_NORMAL_MEM 0x08

// Card slots of one open file of the user device.
#define VGA_ARB_MAX_USER_CARDS 16

extern "C" {
struct pci_dev;

// One arbitrated device.
struct vga_arb_record {
	struct list_head list;
	struct pci_dev *pdev;
	unsigned int decodes; // what the device decodes
	unsigned int owns;    // what is routed to it
	unsigned int locks;   // legacy resources locked
	unsigned int io_lock_cnt, mem_lock_cnt;
	unsigned int io_norm_cnt, mem_norm_cnt;
	void *cookie;
	void (*irq_set_state)(void *cookie, bool enable);
	unsigned int (*set_vga_decode)(void *cookie, bool single_vga);
};

// 0 once the resources are owned and locked; -ENODEV, -EINTR. A null
// device means the default device; without one the call succeeds at once.
int vga_get(struct pci_dev *pdev, unsigned int rsrc, int interruptible);
// 0, -EBUSY (another device holds a lock on them) or -ENODEV.
int vga_tryget(struct pci_dev *pdev, unsigned int rsrc);
void vga_put(struct pci_dev *pdev, unsigned int rsrc);
// Records which legacy resources the device decodes.
void vga_set_legacy_decoding(struct pci_dev *pdev, unsigned int decodes);
// 0, or -1 when the device is not arbitrated.
int vga_client_register(struct pci_dev *pdev, void *cookie, void (*irq_set_state)(void *cookie, bool enable),
			unsigned int (*set_vga_decode)(void *cookie, bool single_vga));
// The device that decoded both legacy resources at start-up, or null.
struct pci_dev *vga_default_device(void);
// Start-up: the "vga_arbiter" device, the PCI notifier, the present devices.
int vga_arb_start(void);
}
