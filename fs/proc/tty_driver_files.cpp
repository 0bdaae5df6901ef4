// /proc/tty/driver: each terminal driver's own file. Apart from the tree so
// that registering a driver needs no more of proc than its entries.
#include <orvane/proc_fs.h>
#include <orvane/tty.h>
#include "tty_tree.h"

extern "C" {

struct proc_dir_entry *proc_tty_driver;

void proc_tty_driver_add(struct tty_driver *driver)
{
	if (!driver->driver_name || driver->proc_entry || !driver->ops || !driver->ops->proc_fops)
		return;
	driver->proc_entry = proc_create_data(driver->driver_name, 0, proc_tty_driver, driver->ops->proc_fops, driver);
}

void proc_tty_driver_remove(struct tty_driver *driver)
{
	if (!driver->proc_entry)
		return;
	remove_proc_entry(driver->driver_name, proc_tty_driver);
	driver->proc_entry = nullptr;
}

}
