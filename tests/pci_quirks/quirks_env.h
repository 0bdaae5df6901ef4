// quirks_env.h: the fixup tests' devices over the configuration-space
// model, and what the stand-ins of the other PCI files record.
#pragma once
#include <vector>
#include <string>
#include "pci_model.h"

// Devices the look-ups (pci_get_device, pci_get_slot, ...) find.
extern std::vector<pci_dev *> qenv_devices;
extern std::vector<int> qenv_claims;            // resources claimed
extern std::vector<pci_dev *> qenv_closed_windows;
extern std::vector<size_t> qenv_vpd_limits;
extern int qenv_msi_on;                         // the system's MSI switch
extern int qenv_msi_off_calls;
extern pci_dev *qenv_align_dev;                 // named by "resource_alignment"
extern u64 qenv_align;
