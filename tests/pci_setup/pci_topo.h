// A hand-built PCI tree over the configuration-space model: bus and device
// records as enumeration leaves them, each device backed by a model
// function, and the root bus decoding two address ranges of its own.
#pragma once
#include <memory>
#include <string>
#include <vector>
#include "pci_model.h"
#include <orvane/ioport.h>

struct pci_topo {
	pci_bus root{};
	resource io{}, mem{};
	std::vector<std::unique_ptr<pci_bus>> buses;
	std::vector<std::unique_ptr<pci_dev>> devs;
	std::vector<std::unique_ptr<std::string>> names;

	// Root windows [io_start, io_end] and [mem_start, mem_end].
	pci_topo(u64 io_start, u64 io_end, u64 mem_start, u64 mem_end);
	~pci_topo();
	// A function on bus (its model function hangs behind the bus's bridge).
	pci_dev *add(pci_bus *bus, unsigned int devfn, uint32_t cls, uint8_t header = 0, uint16_t vendor = 0x1234,
		     uint16_t device = 0x5678);
	pci_model_fn *fn(pci_dev *dev) const;
	// The bridge dev leads to a new bus numbered busnr.
	pci_bus *bridge(pci_dev *dev, int busnr);
	// BAR i of size with the register's low bits (1 I/O, 4 64-bit, 8
	// prefetchable), as enumeration records it: unassigned at 0.
	void bar(pci_dev *dev, int i, u64 size, u32 low);
	// The ROM BAR (register 0x30).
	void rom(pci_dev *dev, u64 size);
	u32 cfg(pci_dev *dev, int where, int size = 4) const;
};
