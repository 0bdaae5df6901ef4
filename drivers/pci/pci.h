// drivers/pci/pci.h: what the files of the PCI core share among
// themselves and no driver needs.
#pragma once
#include <orvane/pci.h>
#include <orvane/wait.h>

extern "C" {
struct device_attribute;
struct bus_attribute;

// Configuration cycles of all buses are serialised by this lock; a
// device's user_cfg_blocked changes only under it.
extern spinlock_t pci_config_lock;
extern struct waitqueue_head pci_user_cfg_wait;

// Set-up of a new function, shared with the device-tree scan;
// pci_dev_bus_setup is its part that needs no header read: the device
// model's parent and bus, the channel state, PCI Express and the slot.
int pci_setup_new_dev(struct pci_dev *dev);
void pci_dev_bus_setup(struct pci_dev *dev);
int pci_config_space_bytes(struct pci_dev *dev);
void pci_read_bars(struct pci_dev *dev, int count, int rom);

// The device and bus attributes of pci_bus_type (the sysfs files).
extern struct device_attribute pci_dev_attrs[];
extern struct bus_attribute pci_bus_attrs[];

// MSI state of the PCI core's life cycle.
void pci_msi_init_pci_dev(struct pci_dev *dev);
void pci_msi_shutdown(struct pci_dev *dev);
void pci_msix_shutdown(struct pci_dev *dev);
void msi_remove_pci_irq_vectors(struct pci_dev *dev);

// Start-up state shared between the start-up calls.
extern int pci_proc_ready;
}
