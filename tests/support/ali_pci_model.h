// ali_pci_model.h: the configuration space of an ALi south bridge's IDE
// function (0x10B9:0x5229) with its M1533 ISA bridge (0x10B9:0x1533) and a
// north bridge at 00:00.0, over tests/support/pci_model, for the tests of
// the ALi host driver.
//
// The IDE function's revision, subsystem IDs and cable sense are the
// test's; the cable sense bits (register 0x4A bits 0-1, set for a 40-wire
// cable on that channel) are read-only as on the chip, the rest of
// 0x40-0x7F is writable. The ISA bridge's 0x58, 0x5E and 0x79 read back
// what was written; 0x5E starts with the test's UDMA-capability value. Every
// write to either function is logged in order. One model at a time: making
// one resets pci_model.
#pragma once
#include "pci_model.h"
#include <vector>

struct ali_pci_write {
	int where;
	uint8_t val;
	bool operator==(const ali_pci_write &o) const { return where == o.where && val == o.val; }
};

struct ali_pci_model_cfg {
	uint8_t revision = 0xC4;
	bool isa_bridge = true; // an M1533 is present
	uint8_t isa_5e = 0x12; // bridge register 0x5E (0x12 under mask 0x1E: UDMA capable)
	bool ali_north = true; // the north bridge is an ALi chip
	uint16_t subvendor = 0x10B9, subdevice = 0x5229;
	bool cable40[2] = {false, false};
};

struct ali_pci_model {
	pci_bus bus = {};
	pci_dev ide = {}, isa = {}, north = {};
	pci_model_fn *ide_fn = nullptr, *isa_fn = nullptr, *north_fn = nullptr;
	std::vector<ali_pci_write> ide_writes, isa_writes;

	explicit ali_pci_model(const ali_pci_model_cfg &cfg);
	uint8_t ide_reg(int where) const { return (uint8_t)ide_fn->get(where, 1); }
	uint8_t isa_reg(int where) const { return (uint8_t)isa_fn->get(where, 1); }
	// Writes to the IDE function at one register, in order.
	std::vector<uint8_t> ide_writes_to(int where) const;
};
