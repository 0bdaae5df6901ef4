// net/core/dev_core.h: what the device core's start-up calls in its own
// files: the per-namespace statistics files and the device class.
#pragma once

extern "C" {
// /proc/net/dev, softnet_stat and ptype in every namespace (dev_ioctl.cpp).
int dev_proc_init(void);
// The namespace type, its pernet operations and the class "net"
// (net-sysfs.cpp).
int netdev_kobject_init(void);
}
