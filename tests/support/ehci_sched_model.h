// A USB 2.0 host controller's schedule walker for host tests: descriptor
// memory in a 32-bit bus window (the DMA pools of the program), and a model
// that runs the queue heads, qTDs, iTDs and siTDs the driver built, asking
// the test's device what each transaction does.
#pragma once
#include <cstdint>
#include <functional>
#include "kheaders_prep.h"
#include "../../drivers/usb/host/ehci.h"

// One transaction the model asks the device about.
struct ehm_xfer {
	char kind; // 'q' qTD, 'i' iTD microframe, 's' siTD
	unsigned dev, ep;
	unsigned pid; // qTD: 0 OUT, 1 IN, 2 SETUP; iTD/siTD: 1 IN, 0 OUT
	unsigned len; // bytes asked for
	unsigned uframe; // iTD: the microframe
};

// What the device does: `done` bytes move; `status` adds qTD/iTD/siTD
// status bits (halt included where wanted); `nak` leaves it active;
// `left` (when >= 0) overrides the remaining count written back.
struct ehm_result {
	unsigned done = 0;
	u32 status = 0;
	bool nak = false;
	int left = -1;
	int cerr = -1; // qTD error counter written back (-1: unchanged)
};

using ehm_device = std::function<ehm_result(const ehm_xfer &)>;

// Bus address <-> memory of the descriptor window.
void *ehm_virt(u32 bus);
// Blocks out of the pools now.
extern int ehm_blocks;

// Runs one queue head's overlay until it idles, halts or NAKs.
void ehm_run_qh(struct ehci_qh_hw *hw, const ehm_device &dev);
// One pass over the asynchronous ring from `head`.
void ehm_run_async(struct ehci_qh *head, const ehm_device &dev);
// Runs every object linked in one frame-list slot.
void ehm_run_frame(struct ehci_hcd *ehci, unsigned frame, const ehm_device &dev);
// Doorbells rung so far (the register accessors of the model).
extern int ehm_doorbells;
