// The channel manager over the adapter model with its links, devices and
// EDMA engine, and the core's real link, taskfile and EDMA code. The host
// layer's services are the program's (wrapped): channel records with their
// rings in mapped memory, the mode set-up as the host layer does it, and a
// record of the reports; the adapter's events are handled as the host
// layer handles them.
#pragma once
#include <gtest/gtest.h>
#include <string.h>
#include <vector>
#include "kheaders_prep.h"
#include "mv_sata_model_link.h"
#include "mv_sata_model_edma.h"
#include <orvane/byteorder.h>
#include "../../drivers/sata/mv_core.h"

struct mgr_report {
	u32 channel;
	u16 removed, added;
};

struct mgr_mode {
	u32 channel, mode, switching, queue_128;
};

struct mgr_fixture {
	mv_sata_model *m = nullptr;
	mv_sata_adapter *a = nullptr;
	mv_adapter_ext ext = {};
	mv_target_table *table = nullptr;
	std::vector<mgr_report> reports;
	std::vector<mgr_mode> modes;
	u32 changed = 0;		// mv_ial_channel_changed calls
	u32 allocs = 0, frees = 0;
	u32 fail_alloc = 0;		// bit c: the next allocation for channel c fails
	u32 passes = 0;

	mgr_fixture(u16 device, u8 revision);
	~mgr_fixture();
	mgr_fixture(const mgr_fixture &) = delete;
	mgr_fixture &operator=(const mgr_fixture &) = delete;

	// The host layer's probe: adapter and table initialised, first pass.
	int start();
	// One timer pass (500 ms of model time first), then the interrupt
	// service for whatever the pass issued.
	void pass();
	// Passes until channel c is in state (at most n); true when it is.
	bool pass_until(u32 c, u32 state, u32 n = 80);
	// The interrupt handler: service while the line is up, then the
	// deferred list.
	void service();
	u32 state(u32 c) const { return ext.channel_state[c]; }
	bool present(u32 c, u32 port) const { return table->entries[c][port].present; }
};

// The request a test hands the SCSI-ATA layer, with its buffers.
struct mgr_request {
	mv_scsi_request req = {};
	u8 cdb[16] = {};
	u8 sense[96] = {};
	u32 done = 0;

	mgr_request(mgr_fixture &f, u8 channel, u8 target, std::initializer_list<u8> bytes);
};

// Memory the model's EDMA engine reaches (1 MB), and the bus address of a
// place in it.
u8 *mgr_data();
u32 mgr_bus(void *p);
