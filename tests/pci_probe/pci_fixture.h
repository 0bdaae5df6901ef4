// What the enumeration and configuration-access tests share: the driver
// model booted once, the PCI bus type and bus class registered, and a
// fixture that starts every test from an empty model and no root bus.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <cstring>
#include "pci_model.h"
#include "fake_printk.h"
#include "../../drivers/pci/enum.h"
#include <asm/pci-bridge.h>

extern std::vector<std::string> pci_hook_log;

struct pci_test : ::testing::Test {
	void SetUp() override
	{
		static bool registered = [] {
			bool ok = bus_register(&pci_bus_type) == 0;
			return class_register(&pcibus_class) == 0 && ok;
		}();
		ASSERT_TRUE(registered);
		pci_model_reset();
		pci_platform_flags = 0;
		pci_hook_log.clear();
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
	static int hook_index(const std::string &entry)
	{
		for (size_t i = 0; i < pci_hook_log.size(); i++)
			if (pci_hook_log[i] == entry)
				return (int)i;
		return -1;
	}
};
