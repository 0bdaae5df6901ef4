// Rescans and removals of a live hierarchy: bridges keep their numbers,
// a function removed twice or found again after removal, buses kept by
// the functions on them, and the platform set-up of late functions.
#include "pci_fixture.h"
#include <asm/dma-mapping.h>

namespace {

using live = pci_test;

// A bridge at 00:01.0 with a function behind it, and a function at 00:02.0.
struct bridged {
	pci_model_fn *bridge, *behind, *plain;
	bridged()
	{
		bridge = pci_model_add(nullptr, PCI_DEVFN(1, 0), 0x1000, 0x10, 0x060400, 1);
		bridge->set(PCI_PRIMARY_BUS, 4, 0x00010100);
		behind = pci_model_add(bridge, 0, 0x2000, 1, 0x020000, 0);
		plain = pci_model_add(nullptr, PCI_DEVFN(2, 0), 0x2000, 2, 0x020000, 0);
	}
};

struct pci_dev *fn_at(struct pci_bus *bus, unsigned int devfn)
{
	struct pci_dev *d;
	list_for_each_entry(d, &bus->devices, bus_link) if (d->dev_fn == devfn) return d;
	return nullptr;
}

int refs(struct pci_dev *d) { return atomic_read(&d->dev.kobj.kref.refcount); }

TEST_F(live, a_rescan_leaves_numbered_bridges_as_they_are)
{
	for (unsigned int flags : {0u, (unsigned int)PCI_REASSIGN_ALL_BUS}) {
		TearDown();
		pci_model_reset();
		pci_platform_flags = flags;
		bridged t;
		struct pci_bus *bus = root();
		EXPECT_EQ(pci_scan_child_bus(bus), 1u) << flags;
		pci_bus_add_devices(bus);
		struct pci_bus *child = pci_find_bus(0, 1);
		ASSERT_NE(child, nullptr) << flags;
		struct pci_dev *behind = fn_at(child, 0);

		EXPECT_EQ(pci_rescan_bus(bus), 1u) << flags;
		EXPECT_EQ(t.bridge->get(PCI_PRIMARY_BUS, 4), 0x00010100u) << flags;
		EXPECT_EQ(pci_find_bus(0, 1), child) << flags;
		EXPECT_EQ(pci_find_bus(0, 2), nullptr) << flags;
		EXPECT_EQ(fn_at(child, 0), behind) << flags;
		EXPECT_EQ(child->subordinate, 1) << flags;
		// Behind the live bridge a new function is still found.
		pci_model_add(t.bridge, PCI_DEVFN(3, 0), 0x2000, 3, 0x020000, 0);
		EXPECT_EQ(pci_rescan_bus(bus), 1u) << flags;
		ASSERT_NE(fn_at(child, PCI_DEVFN(3, 0)), nullptr) << flags;
		EXPECT_TRUE(fn_at(child, PCI_DEVFN(3, 0))->added) << flags;
		EXPECT_EQ(t.bridge->get(PCI_PRIMARY_BUS, 4), 0x00010100u) << flags;
	}
}

TEST_F(live, removing_a_function_its_bridge_already_removed_changes_nothing)
{
	bridged t;
	struct pci_bus *bus = root();
	pci_scan_child_bus(bus);
	pci_bus_add_devices(bus);
	struct pci_dev *bridge = fn_at(bus, PCI_DEVFN(1, 0));
	struct pci_dev *behind = pci_dev_get(fn_at(bridge->child_bus, 0));
	ASSERT_NE(behind, nullptr);
	// Both removals were asked for; the bridge's runs first and takes the
	// function with it, the function's holds its own reference.
	pci_remove_bus_device(bridge);
	EXPECT_EQ(refs(behind), 1);
	pci_remove_bus_device(behind);
	EXPECT_EQ(refs(behind), 1);
	// Its bus is gone from the tree, its record stays readable.
	EXPECT_EQ(pci_find_bus(0, 1), nullptr);
	EXPECT_EQ(behind->bus->number, 1);
	EXPECT_STREQ(pci_name(behind), "0000:01:00.0");
	pci_dev_put(behind);
	EXPECT_NE(fn_at(bus, PCI_DEVFN(2, 0)), nullptr);
}

TEST_F(live, a_look_up_from_a_removed_function_starts_over)
{
	bridged t;
	struct pci_bus *bus = root();
	pci_scan_child_bus(bus);
	pci_bus_add_devices(bus);
	struct pci_dev *plain = pci_get_device(0x2000, 2, nullptr);
	ASSERT_NE(plain, nullptr);
	pci_remove_bus_device(plain);
	struct pci_dev *next = pci_get_device(0x2000, PCI_ANY_ID, plain);
	ASSERT_NE(next, nullptr);
	EXPECT_EQ(next->device_id, 1);
	EXPECT_EQ(pci_get_device(0x2000, PCI_ANY_ID, next), nullptr);
}

TEST_F(live, a_function_found_by_a_rescan_gets_the_platform_set_up)
{
	static const struct dma_map_ops ops = {};
	const struct dma_map_ops *saved = get_pci_dma_ops();
	pci_dma_ops_set(&ops);
	bridged t;
	struct pci_bus *bus = root();
	pci_scan_child_bus(bus);
	pci_bus_add_devices(bus);
	struct pci_dev *bridge = fn_at(bus, PCI_DEVFN(1, 0));
	EXPECT_EQ(bridge->dev.archdata.dma_ops, &ops);
	EXPECT_TRUE(logged("bridge 32bit mmio"));
	fake_printk_clear();

	pci_model_add(nullptr, PCI_DEVFN(5, 0), 0x2000, 5, 0x020000, 0);
	pci_model_add(t.bridge, PCI_DEVFN(6, 0), 0x2000, 6, 0x020000, 0);
	pci_rescan_bus(bus);
	struct pci_dev *late = fn_at(bus, PCI_DEVFN(5, 0));
	struct pci_dev *late_behind = fn_at(bridge->child_bus, PCI_DEVFN(6, 0));
	ASSERT_NE(late, nullptr);
	ASSERT_NE(late_behind, nullptr);
	EXPECT_EQ(late->dev.archdata.dma_ops, &ops);
	EXPECT_EQ(late_behind->dev.archdata.dma_ops, &ops);
	// The live bridge's windows were not read again.
	EXPECT_FALSE(logged("bridge 32bit mmio"));
	pci_dma_ops_set(saved);
}

} // namespace
