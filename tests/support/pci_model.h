// A configuration-space model of PCI functions behind bridges, for the host
// tests of the PCI layer. Functions sit on the root bus or behind a modelled
// bridge; a function answers on bus B when its bridge's secondary-bus
// register holds B (the root bus is bus 0 unless set otherwise), so a scan
// that renumbers the buses reaches them the way hardware does.
#pragma once
#include <cstdint>
#include <functional>
#include "kheaders_prep.h"
#include <orvane/pci.h>

struct pci_model_fn {
	pci_model_fn *bridge = nullptr; // upstream bridge; none: the root bus
	unsigned int devfn = 0;
	uint8_t cfg[4096] = {};
	uint8_t wmask[4096] = {}; // bits a write may change
	uint8_t w1c[4096] = {};   // bits a write of 1 clears
	uint64_t bar_size[7] = {}; // BARs 0-5 and the ROM; 0: not implemented
	bool ext_space = false;    // answers past 0x100 (else reads all ones)
	int retries = 0;           // reads of the ID answering 0xffff0001 first
	int reads = 0, writes = 0;
	// Called after a write has been applied; may change cfg (say, to
	// model a VPD transfer or a power-state change).
	std::function<void(pci_model_fn &, int where, int size, uint32_t val)> on_write;
	// Called before a read; may change cfg.
	std::function<void(pci_model_fn &, int where, int size)> on_read;

	uint32_t get(int where, int size) const;
	void set(int where, int size, uint32_t val); // raw, ignoring masks
};

// Forget every function; the root bus is bus 0 again.
void pci_model_reset();
// A function with the given IDs, class (24 bits) and header type (the
// multi-function bit included); header type 1 makes a bridge whose bus
// numbers, windows and bridge control are writable.
pci_model_fn *pci_model_add(pci_model_fn *bridge, unsigned int devfn, uint16_t vendor, uint16_t device,
			     uint32_t class_code, uint8_t header_type);
// BAR i: size a power of two; flags the register's low bits (1 I/O;
// 4 64-bit, which takes BAR i+1 too; 8 prefetchable). The ROM is bar 6.
void pci_model_bar(pci_model_fn *fn, int bar, uint64_t size, uint32_t flags);
// Append a capability of len bytes (header included) to the list; answers
// its offset. Extended capabilities (ext = true) go from 0x100 on.
int pci_model_cap(pci_model_fn *fn, uint8_t id, int len, bool ext = false);
void pci_model_set_root_bus(int busnr);
pci_model_fn *pci_model_find(int bus, unsigned int devfn);

// The configuration methods over the model; the counter counts accesses
// to absent functions.
extern struct pci_bus_ops pci_model_ops;
extern int pci_model_absent_reads;
