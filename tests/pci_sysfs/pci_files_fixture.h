// PCI functions on a root bus over the configuration-space model, added
// to the driver model on the PCI bus type, with their sysfs files read
// through a sysfs mount and what the sibling stand-ins were asked to do.
#pragma once
#include "../sysfs/sysfs_fixture.h"
#include <string>
#include <vector>
#include "pci_model.h"
#include "kheaders_prep.h"
#include <orvane/device.h>
#include <orvane/pci.h>
#include "../../drivers/pci/pci-files.h"

extern "C" unsigned host_warn_count;

struct pci_double_log {
	struct map {
		unsigned long pgoff;
		int kind, wc;
	};
	struct port {
		u64 port;
		u32 val;
		size_t size;
	};
	std::vector<map> maps;
	std::vector<port> ports;
	std::vector<uint8_t> rom;
	// removes counts 1 for each removal under the rescan mutex, 100 without.
	int rom_maps = 0, resets = 0, removes = 0, rescans = 0, domain = 0;
	int reset_probe = -25; // -ENOTTY: no reset method
};
extern pci_double_log pci_doubles;

class PciFilesTest : public SysfsTest {
protected:
	struct pci_bus *bus = nullptr;
	std::vector<struct pci_dev *> devs;
	void SetUp() override;
	void TearDown() override;
	// A function at devfn answering in the model and added to the device
	// model (its text files made); its model record in *fn.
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
};
