// drivers/usb/core/usb_core.h: what the files of the USB core call of one
// another; drivers see include/orvane/usb instead.
#pragma once
#include <orvane/usb/usb.h>
#include <orvane/usb/hcd.h>

struct file;
struct file_operations;
struct inode;
struct usb_hub;

extern "C" {

// The core's name in its messages.
#define USBCORE_NAME "usbcore"

// The host-controller framework and the root hub (hcd.cpp, roothub.cpp).
extern spinlock_t hcd_root_hub_lock;
extern spinlock_t hcd_urb_list_lock;
int usb_rh_urb_enqueue(struct usb_hcd *hcd, struct urb *urb);
int usb_rh_urb_dequeue(struct usb_hcd *hcd, struct urb *urb, int status);
void rh_timer_func(unsigned long data); // the root-hub timer: polls the status

// Device records (usb.cpp).
void usb_device_release(struct device *dev);
int usb_device_uevent(struct device *dev, struct uevent_env *env);
char *usb_device_node_name(struct device *dev, u32 *mode);
int usb_bus_notify(struct notifier *nb, unsigned long action, void *data);
extern int nousb; // the "nousb" boot option, registered by the start-up code

// Configuration descriptors (config.cpp).
int usb_read_configurations(struct usb_device *dev);
void usb_free_configurations(struct usb_device *dev);
void usb_interface_cache_release(struct kref *ref);

// Messages and configuration selection (message.cpp).
void usb_release_interface(struct device *dev);
int usb_interface_uevent(struct device *dev, struct uevent_env *env);
void create_intf_ep_devs(struct usb_interface *intf);
void remove_intf_ep_devs(struct usb_interface *intf);
int usb_get_string_langid(struct usb_device *dev); // reads the language id once

// The driver model (driver.cpp).
int usb_bus_match(struct device *dev, struct driver_desc *drv);
int usb_bus_uevent(struct device *dev, struct uevent_env *env);
// 1 with a copy of the first dynamic id of drv matching intf in *out.
int usb_match_dynid(struct usb_interface *intf, struct usb_driver *drv, struct usb_id_entry *out);
int usb_device_probe(struct device *dev);
int usb_device_unbind(struct device *dev);
int usb_interface_probe(struct device *dev);
int usb_interface_unbind(struct device *dev);
void usb_interface_force_unbind(struct usb_interface *intf);
void usb_interface_rebind(struct usb_interface *intf);

// sysfs (sysfs.cpp, endpoint.cpp).
// An endpoint's "ep_%02x" device; the endpoint record's ep_dev is its dev.
struct usb_endpoint_device {
	struct device dev;
	struct usb_endpoint_descriptor *desc;
	struct usb_device *udev;
};
extern const struct device_kind usb_ep_device_type;
umode_t usb_dev_string_visible(struct kobject *kobj, struct attribute *a, int index);
umode_t usb_intf_assoc_visible(struct kobject *kobj, struct attribute *a, int index);
extern const struct attribute_group *usb_device_groups[];
extern const struct attribute_group *usb_interface_groups[];
int usb_dev_sysfs_add(struct usb_device *dev);
void usb_dev_sysfs_remove(struct usb_device *dev);
int usb_intf_sysfs_add(struct usb_interface *intf);
void usb_intf_sysfs_remove(struct usb_interface *intf);
int usb_ep_dev_add(struct device *parent, struct usb_host_endpoint *endpoint, struct usb_device *udev);
void usb_ep_dev_remove(struct usb_host_endpoint *endpoint);

// The notifier chain, the generic driver and quirks (notify.cpp, generic.cpp,
// quirks.cpp).
void usb_notify_dev_add(struct usb_device *udev);
void usb_notify_dev_remove(struct usb_device *udev);
void usb_notify_bus_add(struct usb_bus *ubus);
void usb_notify_bus_remove(struct usb_bus *ubus);
void usb_quirks_detect(struct usb_device *udev);
int usb_generic_choose_config(struct usb_device *udev);

// The hub driver, enumeration and reset (hub.cpp, hub_port.cpp, reset.cpp).
int usb_hub_start(void);
void usb_hub_exit(void);
int hub_claim_port(struct usb_device *hdev, unsigned port, void *owner);
int hub_release_port(struct usb_device *hdev, unsigned port, void *owner);
void hub_release_all_ports(struct usb_device *hdev, void *owner);
bool usb_device_is_port_owned(struct usb_device *udev);
int usb_add_new_device(struct usb_device *udev);
void usb_disconnect_device(struct usb_device **pdev);
int usb_request_device_removal(struct usb_device *udev);
void usb_ep0_reinit(struct usb_device *udev);
void usb_queued_reset_work(struct work *ws); // an interface's reset_ws

// Start-up and shutdown (usb_init.cpp).
int usb_init(void);
void usb_exit(void);

// Class minors, the devices list, usbfs (file.cpp, devices.cpp, devio.cpp,
// inode.cpp).
int usb_major_init(void);
void usb_major_exit(void);
int usb_minor_open(struct inode *inode, struct file *file);
char *usb_minor_devnode(struct device *dev, u32 *mode);
extern const struct file_operations usb_devlist_fops;
loff_t usb_device_lseek(struct file *file, loff_t offset, int orig);
void usb_devlist_event(void); // wakes the pollers of the devices list
int usb_devio_init(void);
void usb_devio_cleanup(void);
extern struct usb_driver usbfs_intf_driver;
extern const struct file_operations usbdev_file_operations;
int usbfs_init(void);
void usbfs_exit(void);
void usbfs_touch_devices_file(void); // refreshes the "devices" file's times

}
