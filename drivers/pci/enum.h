// drivers/pci/enum.h: what the enumeration files (probe, bus, remove)
// share among themselves.
#pragma once
#include "pci.h"
#include <orvane/printk.h>

// A message about a function: the level, then its driver (or bus) and name.
#define pci_dev_log(level, pdev, fmt, ...) \
	printk(level "%s %s: " fmt, dev_driver_string(&(pdev)->dev), pci_name(pdev), ##__VA_ARGS__)

extern "C" {
// The "pci_bus" class's affinity files, created on each registered bus.
extern struct device_attribute pcibus_attr_cpuaffinity;
extern struct device_attribute pcibus_attr_cpulistaffinity;
}
