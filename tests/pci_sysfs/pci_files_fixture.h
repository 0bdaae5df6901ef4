// PCI functions on a root bus over the configuration-space model, added
// to the driver model on the PCI bus type, with their sysfs files read
// through a sysfs mount; the bus sits behind a host bridge whose I/O
// ports are a test buffer.
#pragma once
#include "../sysfs/sysfs_fixture.h"
#include <string>
#include <vector>
#include "pci_model.h"
#include "kheaders_prep.h"
#include <orvane/device.h>
#include <orvane/pci.h>
#include "../../drivers/pci/pci-files.h"
#include <asm/pci-bridge.h>

extern "C" {
extern unsigned host_warn_count;
// What the last mapping of frames into a user area asked for.
extern unsigned long fake_remap_addr, fake_remap_pfn, fake_remap_size;
extern u32 fake_remap_prot;
extern int fake_remap_calls;
}


class PciFilesTest : public SysfsTest {
protected:
	struct pci_bus *bus = nullptr;
	struct pcibios_controller hose = {};
	alignas(4) uint8_t ports[0x1000] = {}; // the bridge's I/O space
	std::vector<struct pci_dev *> devs;
	void SetUp() override;
	void TearDown() override;
	// A function at devfn answering in the model, on the bus list and added
	// to the device model the way enumeration adds it (its text files
	// made); its model record in *fn.
	struct pci_dev *add_fn(unsigned int devfn, u16 vendor, u16 device, u32 class_code, u8 header = 0,
			       pci_model_fn **fn = nullptr);
	// The sysfs path of a function's file.
	static std::string path(struct pci_dev *dev, const char *file);
	// The function's files that wait for sysfs to be ready (removed again
	// at the end of the test).
	int add_files(struct pci_dev *dev);
	// Writes text to the file at path in the test's mount: the answer.
	ssize_t store(const std::string &path, const std::string &text);
	std::vector<struct pci_dev *> with_files;
	// Whether dev is still on the bus (not taken away through its files).
	bool on_bus(struct pci_dev *dev) const;
	// A PCI Express capability offering function-level reset; the resets
	// the function was asked for are counted in *flrs.
	static void offer_flr(pci_model_fn *fn, int *flrs);
};
