// drivers/usb/core/usb_init.cpp: the USB core's start-up and shutdown: the
// order in which it registers its bus, drivers and files, and the boot option "nousb".
#include "usb_core.h"
#include <orvane/debugfs.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/moduleparam.h>
#include <orvane/notifier.h>
#include <orvane/printk.h>

extern "C" {

// The variable and usb_disabled live with the device records.
module_param_named(nousb, "nousb", nousb, bool, 0444);

// Null before usb_debugfs_init succeeds, and null again after a failure or the cleanup.
struct dentry *usb_debug_root;
static struct dentry *usb_debug_devices;

static struct notifier usb_bus_nb = {
	.notifier_call = usb_bus_notify,
};

// Covers both ways debugfs reports failure, a null pointer and an error pointer.
static bool debugfs_missing(struct dentry *d) { return !d || IS_ERR(d); }

// All or nothing: if the file cannot be made, the directory is removed again, so usb_init can
// return at once without a cleanup of its own.
static int usb_debugfs_init(void)
{
	usb_debug_root = debugfs_create_dir("usb", nullptr);
	if (debugfs_missing(usb_debug_root)) {
		usb_debug_root = nullptr;
		return -ENOENT;
	}
	usb_debug_devices = debugfs_create_file("devices", 0444, usb_debug_root, nullptr, &usb_devlist_fops);
	if (debugfs_missing(usb_debug_devices)) {
		usb_debug_devices = nullptr;
		debugfs_remove(usb_debug_root);
		usb_debug_root = nullptr;
		return -ENOENT;
	}
	return 0;
}

static void usb_debugfs_cleanup(void)
{
	// The file goes before the directory that holds it.
	debugfs_remove(usb_debug_devices);
	usb_debug_devices = nullptr;
	debugfs_remove(usb_debug_root);
	usb_debug_root = nullptr;
}

// Each step that fails jumps to the label that undoes the steps before it, and its error is
// returned. With "nousb" it reports success although nothing is registered.
int usb_init(void)
{
	int retval;

	if (nousb) {
		printk(KERN_INFO "%s: USB support disabled\n", USBCORE_NAME);
		return 0;
	}
	retval = usb_debugfs_init();
	if (retval)
		return retval;
	retval = bus_register(&usbcore_bus_type);
	if (retval)
		goto bus_register_failed;
	// Comes before the hub driver starts, so that devices found from then on have their sysfs
	// files added by usb_bus_notify.
	retval = bus_register_notifier(&usbcore_bus_type, &usb_bus_nb);
	if (retval)
		goto bus_notifier_failed;
	retval = usb_major_init();
	if (retval)
		goto major_init_failed;
	retval = usb_register_driver(&usbfs_intf_driver, nullptr, USBCORE_NAME);
	if (retval)
		goto driver_register_failed;
	retval = usb_devio_init();
	if (retval)
		goto usb_devio_init_failed;
	retval = usbfs_init();
	if (retval)
		goto fs_init_failed;
	retval = usb_hub_start();
	if (retval)
		goto hub_init_failed;
	retval = usb_register_device_driver(&usb_generic_dev_driver, nullptr);
	if (!retval)
		return 0;

	// The labels fall through in reverse order of the set-up. If usbfs_init fails, control enters
	// at fs_init_failed, skipping the hub and usbfs, and undoes the device files, the usbfs
	// driver, the major, the notifier, the bus and debugfs.
	usb_hub_exit();
hub_init_failed:
	usbfs_exit();
fs_init_failed:
	usb_devio_cleanup();
usb_devio_init_failed:
	usb_deregister(&usbfs_intf_driver);
driver_register_failed:
	usb_major_exit();
major_init_failed:
	bus_unregister_notifier(&usbcore_bus_type, &usb_bus_nb);
bus_notifier_failed:
	bus_unregister(&usbcore_bus_type);
bus_register_failed:
	usb_debugfs_cleanup();
	return retval;
}
subsys_initcall(usb_init);

void usb_exit(void)
{
	// Matches the early return in usb_init: with "nousb" there is nothing to undo.
	if (nousb)
		return;
	usb_deregister_device_driver(&usb_generic_dev_driver);
	usb_major_exit();
	usbfs_exit();
	usb_deregister(&usbfs_intf_driver);
	usb_devio_cleanup();
	usb_hub_exit();
	bus_unregister_notifier(&usbcore_bus_type, &usb_bus_nb);
	bus_unregister(&usbcore_bus_type);
	usb_debugfs_cleanup();
}

}
