// A root bus over the configuration-space model and function records
// made by hand for it.
#pragma once
#include <gtest/gtest.h>
#include <memory>
#include <vector>
#include <cstring>
#include "pci_model.h"
#include <orvane/device.h>
#include <orvane/devres.h>
#include <orvane/errno.h>
#include <orvane/ioport.h>
#include <orvane/slab.h>
#include "fake_printk.h"
#include "fake_sched.h"
#include <orvane/jiffies.h>

extern "C" unsigned host_warn_count;

struct pci_fixture : ::testing::Test {
	pci_bus root{};
	std::vector<std::unique_ptr<pci_bus>> buses;
	std::vector<std::unique_ptr<pci_dev>> devs;

	void SetUp() override
	{
		pci_model_reset();
		init_bus(&root, 0, nullptr);
		fake_printk_clear();
	}

	void TearDown() override
	{
		for (auto &d : devs)
			unclaim(d.get());
		for (auto &d : devs) {
			// The records were never registered: only the name to give back.
			kfree(d->dev.kobj.name);
			d->dev.kobj.name = nullptr;
			while (!list_empty(&d->saved_caps)) {
				struct list_head *n = d->saved_caps.next;
				list_del(n);
				kfree(container_of(n, struct pci_cap_save_buffer, node));
			}
		}
	}

	static void init_bus(pci_bus *bus, int nr, pci_dev *self)
	{
		INIT_LIST_HEAD(&bus->devices);
		INIT_LIST_HEAD(&bus->children);
		INIT_LIST_HEAD(&bus->slots);
		bus->ops = &pci_model_ops;
		bus->number = (unsigned char)nr;
		bus->self = self;
	}

	// The record of a modelled function, on bus (the root bus by default).
	pci_dev *dev_for(pci_model_fn *fn, pci_bus *bus = nullptr)
	{
		devs.push_back(std::make_unique<pci_dev>());
		pci_dev *dev = devs.back().get();
		dev->bus = bus ? bus : &root;
		dev->dev_fn = fn->devfn;
		dev->header_type = fn->cfg[PCI_HEADER_TYPE] & 0x7f;
		dev->config_size = fn->ext_space ? 4096 : 256;
		dev->power_state = PCI_POWER_UNKNOWN;
		INIT_LIST_HEAD(&dev->saved_caps);
		INIT_LIST_HEAD(&dev->msi_list);
		device_initialize(&dev->dev);
		EXPECT_EQ(dev_set_name(&dev->dev, "0000:%02x:%02x.%d", dev->bus->number, PCI_SLOT(dev->dev_fn),
				       PCI_FUNC(dev->dev_fn)),
			  0);
		list_add_tail(&dev->bus_link, &dev->bus->devices);
		return dev;
	}

	// A bridge at devfn on the root bus with its secondary bus nr.
	pci_bus *bridge_bus(unsigned int devfn, int nr, pci_model_fn **fnp = nullptr)
	{
		pci_model_fn *fn = pci_model_add(nullptr, devfn, 0x1234, 0x0001, 0x060400, 1);
		fn->cfg[PCI_SECONDARY_BUS] = (uint8_t)nr;
		pci_dev *br = dev_for(fn);
		buses.push_back(std::make_unique<pci_bus>());
		pci_bus *bus = buses.back().get();
		init_bus(bus, nr, br);
		bus->parent = &root;
		br->child_bus = bus;
		if (fnp)
			*fnp = fn;
		return bus;
	}

	// The BARs of dev in the resource tree, as the start-up survey leaves
	// the BARs of a function it found: enabling needs them there.
	static void claim(pci_dev *dev)
	{
		for (int i = 0; i < PCI_STD_RESOURCE_COUNT; i++) {
			struct resource *r = &dev->resources[i];
			if (r->flags & (IORESOURCE_IO | IORESOURCE_MEM))
				ASSERT_EQ(request_resource(r->flags & IORESOURCE_IO ? &ioport_resource : &iomem_resource, r), 0)
				    << "BAR " << i;
		}
	}
	static void unclaim(pci_dev *dev)
	{
		for (struct resource &r : dev->resources)
			if (r.parent)
				release_resource(&r);
	}

	bool logged(const char *text) const { return std::strstr(fake_printk_log, text) != nullptr; }
};

// Each sleep's schedule passes one tick, so the ticks gone by measure how
// long the code slept (msleep(n) takes n + 1).
struct tick_clock {
	u64 start = jiffies_64;
	tick_clock()
	{
		fake_schedule_hook = [] {
			fake_schedules = 0;
			jiffies_64 = jiffies_64 + 1;
			jiffies = (u32)jiffies_64;
		};
	}
	~tick_clock() { fake_schedule_hook = nullptr; }
	u64 slept() const { return jiffies_64 - start; }
};
