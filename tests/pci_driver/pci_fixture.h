// A root bus over the configuration-space model whose functions the tests
// add to the PCI bus type by hand, the way enumeration adds them.
#pragma once
#include <gtest/gtest.h>
#include <functional>
#include "pci_model.h"
#include "kheaders_prep.h"
#include <orvane/pci.h>

struct pci_bench {
	static struct pci_bus root;
	// The VFS, the driver model and the "pci" bus, once.
	static void boot();
	// A model function with these IDs and a device record read from it,
	// added to the bus (a reference held by the bus list).
	static struct pci_dev *add(unsigned int devfn, u16 vendor, u16 device, u32 class_code, u16 subvendor = 0,
				   u16 subdevice = 0, pci_model_fn **fn = nullptr,
				   const std::function<void(struct pci_dev *)> &prepare = nullptr);
	// Taken off the bus and out of the driver model.
	static void remove(struct pci_dev *dev);
	static int refs(struct pci_dev *dev) { return atomic_read(&dev->dev.kobj.kref.refcount); }
};
