// drivers/usb/core/hub.h: the hub record and what the hub driver, the port
// enumeration and the device reset share.
#pragma once
#include "usb_core.h"
#include <orvane/bitops.h>
#include <orvane/export.h>
#include <orvane/printk.h>
#include <orvane/rwsem.h>

// Messages with the hub interface's or the device's prefix.
#define hub_printk(level, hub, fmt, ...) \
	printk(level "%s %s: " fmt, dev_driver_string((hub)->intfdev), dev_name((hub)->intfdev), ##__VA_ARGS__)
#define udev_printk(level, udev, fmt, ...) \
	printk(level "%s %s: " fmt, dev_driver_string(&(udev)->dev), dev_name(&(udev)->dev), ##__VA_ARGS__)

extern "C" {

// Port indicator states.
enum {
	INDICATOR_AUTO = 0,
	INDICATOR_CYCLE = 1,
	INDICATOR_GREEN_BLINK = 2,
	INDICATOR_GREEN_BLINK_OFF = 3,
	INDICATOR_AMBER_BLINK = 4,
	INDICATOR_AMBER_BLINK_OFF = 5,
	INDICATOR_ALT_BLINK = 6,
	INDICATOR_ALT_BLINK_OFF = 7,
};

// Indicator selectors (high byte of wIndex of SET_FEATURE(PORT_INDICATOR)).
enum {
	HUB_LED_AUTO = 0,
	HUB_LED_AMBER = 1,
	HUB_LED_GREEN = 2,
	HUB_LED_OFF = 3,
};

// Activation types.
enum hub_activation_type {
	HUB_INIT = 0,
	HUB_INIT2 = 1,
	HUB_INIT3 = 2,
	HUB_POST_RESET = 3,
	HUB_RESUME = 4,
	HUB_RESET_RESUME = 5,
};

enum hub_quiescing_type {
	HUB_DISCONNECT,
	HUB_PRE_RESET,
	HUB_SUSPEND,
};

// Port features and change bits beyond the USB 2.0 set.
#define USB_PORT_FEAT_C_PORT_LINK_STATE 25
#define USB_PORT_FEAT_C_PORT_CONFIG_ERROR 26
#define USB_PORT_FEAT_BH_PORT_RESET 28
#define USB_PORT_FEAT_C_BH_PORT_RESET 29
#define USB_SS_PORT_STAT_POWER 0x0200
#define USB_PORT_STAT_LINK_STATE 0x01e0
#define USB_SS_PORT_LS_SS_INACTIVE 0x00c0
#define USB_PORT_STAT_C_BH_RESET 0x0020
#define USB_PORT_STAT_C_LINK_STATE 0x0040
#define USB_PORT_STAT_C_CONFIG_ERROR 0x0080
#define HUB_SET_DEPTH 12

#define LED_CYCLE_PERIOD 666 // jiffies

struct usb_hub {
	struct device *intfdev;
	struct usb_device *hdev;
	struct kref kref;
	struct urb *urb;
	u8 (*buffer)[8];
	u64 buffer_dma;
	union {
		struct usb_hub_status hub;
		struct usb_port_status port;
	} *status;
	struct mutex status_mutex;
	int error;
	int nerrors;
	struct list_head event_list; // in hub_event_list, under hub_event_lock
	unsigned long event_bits[1];
	unsigned long change_bits[1];
	unsigned long busy_bits[1];
	unsigned long removed_bits[1];
	struct usb_hub_descriptor *descriptor;
	struct usb_tt tt;
	unsigned mA_per_port;
	unsigned limited_power : 1;
	unsigned quiescing : 1;
	unsigned disconnected : 1;
	unsigned has_indicators : 1;
	u8 indicator[USB_MAXCHILDREN];
	struct delayed_work leds;
	struct delayed_work init_work;
	void **port_owners;
};

// Enumeration switches ("usbcore.*").
extern bool blinkenlights;
extern bool old_scheme_first;
extern bool use_both_schemes;
extern int initial_descriptor_timeout;

extern struct mutex usb_address0_mutex;
extern struct list_head hub_event_list;
extern spinlock_t hub_event_lock;
extern struct waitqueue_head khubd_wait;
extern int highspeed_hubs;

// The hub record of a hub device, or null when none is bound.
struct usb_hub *hdev_to_hub(struct usb_device *hdev);
static inline int hub_is_superspeed(struct usb_device *hdev) { return hdev->descriptor.bDeviceProtocol == 3; }

int set_port_feature(struct usb_device *hdev, int port, int feature);
int clear_port_feature(struct usb_device *hdev, int port, int feature);
void set_port_led(struct usb_hub *hub, int port, int selector);
int hub_port_status(struct usb_hub *hub, int port, u16 *status, u16 *change);
unsigned hub_power_on(struct usb_hub *hub, bool wait);
void hub_kick(struct usb_hub *hub);
// Runs every queued hub event: the body of "khubd", which tests call directly.
void hub_events(void);

// Port connection and enumeration (hub_port.cpp).
void hub_port_connect_change(struct usb_hub *hub, int port, u16 portstatus, u16 portchange);
int hub_port_debounce(struct usb_hub *hub, int port);
int hub_port_reset(struct usb_hub *hub, int port, struct usb_device *udev, unsigned delay);
int hub_port_init(struct usb_hub *hub, struct usb_device *udev, int port, int retry_counter);
int hub_port_disable(struct usb_hub *hub, int port, int set_state);
void hub_port_logical_disconnect(struct usb_hub *hub, int port);
int usb_read_device_info(struct usb_device *udev);

// The number of enumeration attempts: two per scheme in use.
static inline int hub_enum_tries(void) { return 2 * (use_both_schemes + 1); }

}
