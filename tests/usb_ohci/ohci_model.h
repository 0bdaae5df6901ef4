// A register model of an OHCI controller for the driver's tests: a
// register window in the controller's byte order, and a walker that runs
// the control, bulk and periodic lists the driver built, answers each TD
// from a per-endpoint script, and writes the done queue into the HCCA.
// All descriptor and buffer memory comes from an arena below 4 GB, so a
// bus address is the host address.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <vector>
#include <orvane/usb/hcd.h>
#include "../../drivers/usb/host/ohci.h"

struct ModelReply {
	int cc = 0;             // condition code written to the TD
	std::vector<uint8_t> in; // IN data (its size is what arrives)
	int out_take = -1;      // OUT: bytes taken (-1: all)
};

struct OhciModel {
	uint32_t regs[64] = {};
	bool be_regs = false, be_desc = false;
	bool never_reset = false; // HCR never clears
	unsigned nports = 2;
	// Replies per (function address, endpoint number, TD direction):
	// direction 0 SETUP, 1 OUT, 2 IN.
	std::map<unsigned, std::deque<ModelReply>> replies;
	std::vector<uint8_t> out_seen; // every OUT/SETUP byte, in order
	std::vector<uint32_t> td_lens;  // length of each TD processed
	uint32_t pending = 0, enable = 0; // interrupt status and enable sets
	uint32_t done = 0; // done queue not yet written to the HCCA

	static unsigned key(unsigned fa, unsigned ep, unsigned dir) { return fa << 8 | ep << 2 | dir; }
	void reply(unsigned fa, unsigned ep, unsigned dir, ModelReply r) { replies[key(fa, ep, dir)].push_back(r); }

	uint32_t rd(unsigned off) const;
	void wr(unsigned off, uint32_t v);
	uint32_t d32(uint32_t v) const; // descriptor word to CPU
	uint32_t c32(uint32_t v) const; // CPU to descriptor word
	void reset_values();
	// Reacts to the driver's writes (reset, power): run on every busy wait.
	void poll();
	void sync();
	// One frame: walks the lists, retires TDs, writes the done queue.
	void frame();
	void walk_list(uint32_t head, bool periodic);
	bool run_td(uint32_t ed_addr);
	bool run_iso_td(struct ohci_ed *ed, struct ohci_td *td);
};

void *model_dma_alloc(size_t size, size_t align, uint64_t *bus);
extern OhciModel *model;
