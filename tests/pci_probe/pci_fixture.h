// What the enumeration and configuration-access tests share: the driver
// model booted once, the PCI bus type and bus class registered and the
// user files ready as the boot leaves them, and a fixture that starts
// every test from an empty model and no root bus.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <cstring>
#include "pci_model.h"
#include "fake_printk.h"
#include "../../drivers/pci/enum.h"
#include "../../drivers/pci/pci-files.h"
#include <orvane/proc_fs.h>
#include <asm/pci-bridge.h>

struct pci_test : ::testing::Test {
	void SetUp() override
	{
		static bool registered = [] {
			bool ok = bus_register(&pci_bus_type) == 0;
			ok = class_register(&pcibus_class) == 0 && ok;
			pci_sysfs_ready = 1;
			// The directory the boot's /proc tree has.
			ok = proc_mkdir("bus", nullptr) && ok;
			return pci_proc_boot_init() == 0 && ok;
		}();
		ASSERT_TRUE(registered);
		pci_model_reset();
		pci_platform_flags = 0;
		fake_printk_clear();
	}
	void TearDown() override
	{
		while (!list_empty(&pci_root_buses)) {
			struct pci_bus *root = list_first_entry(&pci_root_buses, struct pci_bus, node);
			while (!list_empty(&root->devices))
				pci_remove_bus_device(list_first_entry(&root->devices, struct pci_dev, bus_link));
			// The host bridge's own device is the platform's to remove.
			struct device *host = root->bridge;
			pci_remove_bus(root);
			device_unregister(host);
		}
	}
	// A root bus over the model, not yet scanned.
	static struct pci_bus *root(int busnr = 0)
	{
		pci_model_set_root_bus(busnr);
		return pci_create_bus(nullptr, busnr, &pci_model_ops, nullptr);
	}
	static bool logged(const char *text) { return std::strstr(fake_printk_log, text) != nullptr; }
};
