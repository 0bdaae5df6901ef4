// An initialised adapter over the register model with its links and
// devices, and channel records built as the EDMA code's configure step
// leaves them (that code is not part of these programs).
#pragma once
#include "mv_sata_model_link.h"
#include "../../drivers/sata/mv_core.h"

struct link_fixture {
	mv_sata_model *m = nullptr;
	mv_sata_adapter *a = nullptr;
	mv_sata_channel ch[MV_MAX_CHANNELS] = {};

	explicit link_fixture(u16 device = MV_DEV_6081, u8 revision = 9);
	~link_fixture();
	link_fixture(const link_fixture &) = delete;
	link_fixture &operator=(const link_fixture &) = delete;

	// The channel record of c, now known to the adapter.
	mv_sata_channel *channel(u32 c, u32 device_type = MV_DEVICE_ATA);
	mv_model_link *link(u32 c) { return mv_sata_model_link_of(m, c); }
	// Link reset plus the link-configured mark, and the device's signature
	// wait, as the channel manager's first pass does it.
	void bring_up(u32 c);
	u32 reg(u32 off) const { return mv_sata_model_peek(m, off); }
	// Driver writes to a register since the last clear of the log.
	u32 writes(u32 off) const { return mv_sata_model_writes(m, off); }
	u32 total_writes() const;
	u32 port_reg(u32 c, u32 r) const { return mv_channel_base(c) + r; }
};

// Microseconds since the mark.
struct clock_mark {
	u64 start = mv_sata_model_now_us;
	u64 elapsed() const { return mv_sata_model_now_us - start; }
};
