// An adapter record over the register model, as the host layer fills it
// before mv_adapter_init, with the link code's calls recorded.
#pragma once
#include "mv_sata_model.h"
#include "../../drivers/sata/mv_core.h"

struct mv_fixture {
	mv_sata_model *m = nullptr;
	mv_sata_adapter *a = nullptr;

	mv_fixture(u16 device, u8 revision);
	~mv_fixture();
	mv_fixture(const mv_fixture &) = delete;
	mv_fixture &operator=(const mv_fixture &) = delete;

	// Initialise; the log then holds only what follows.
	int init();
	u32 reg(u32 off) const { return mv_sata_model_peek(m, off); }
	u32 writes_total() const;
};

// The link code's side, recorded by the program's wraps.
extern u32 mv_fix_connected;		// bit c: mv_channel_is_device_connected(c) answers 1
extern u32 mv_fix_resets[32];		// channels mv_channel_reset was called for, in order
extern u32 mv_fix_reset_count;
extern u32 mv_fix_events;		// event callback calls
