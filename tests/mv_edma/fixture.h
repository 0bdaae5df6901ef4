// An initialised adapter over the register model with its links, devices
// and EDMA engine; one channel configured by the EDMA code as the channel
// manager leaves it, rings and data in memory the engine reaches through
// bus addresses, and recorders of completions and events.
#pragma once
#include "mv_sata_model_link.h"
#include "mv_sata_model_edma.h"
#include "../../drivers/sata/mv_core.h"
#include <vector>
#include <string>

struct completion {
	u32 channel, status;
	uintptr_t arg;
	u16 flags;
	u32 timestamp;
	mv_ata_regs regs;
};

struct event_rec {
	u32 type, kind, channel;
	bool operator==(const event_rec &o) const { return type == o.type && kind == o.kind && channel == o.channel; }
};

struct edma_fixture {
	static constexpr u32 RING_BUS = 0x10000000;	// per channel + c * 0x2000: request 4096, response 1024
	static constexpr u32 DATA_BUS = 0x20000000;	// descriptor tables and data
	static constexpr u32 DATA_BYTES = 1 << 20;
	static constexpr u32 DISK_SECTORS = 256;

	mv_sata_model *m = nullptr;
	mv_sata_adapter *a = nullptr;
	u8 *rings = nullptr;
	u8 *data = nullptr;
	u32 data_used = 0;
	mv_model_device *disk = nullptr;

	explicit edma_fixture(u16 device = MV_DEV_6081, u8 revision = 9);
	~edma_fixture();
	edma_fixture(const edma_fixture &) = delete;
	edma_fixture &operator=(const edma_fixture &) = delete;

	// Configures channel c over a disk (mode, depth) and enables EDMA.
	mv_sata_channel *open(u32 c, u32 mode = MV_EDMA_MODE_NON_QUEUED, u32 depth = 31);
	mv_sata_channel *ch(u32 c) { return a->channels[c]; }
	mv_model_edma_chan *engine(u32 c) { return mv_sata_model_edma_of(m, c); }

	// Memory in the data area: host pointer and bus address.
	u8 *alloc(u32 bytes, u32 *bus);
	// An EDMA read or write of count sectors at lba through a one-entry
	// descriptor table; buf (if asked) gets the data buffer.
	mv_ata_command edma(u32 write, u64 lba, u16 count, uintptr_t arg, u8 **buf = nullptr, u8 port = 0);
	mv_ata_command taskfile(u8 command, u32 protocol, u16 *buffer, u32 words, uintptr_t arg, u8 port = 0);
	int queue(u32 c, const mv_ata_command &cmd) { return mv_channel_queue_command(a, c, &cmd); }

	// Interrupt service until the line drops (bounded); the number of
	// services that answered 1.
	int service(int max = 50);
	// Interrupt service as time passes until n completions are in (bounded).
	void run_until(size_t n, int max_us = 200000);
	u32 reg(u32 off) const { return mv_sata_model_peek(m, off); }
	u32 port_reg(u32 c, u32 r) const { return mv_channel_base(c) + r; }
	// The disk's sector s, byte i.
	u8 &disk_byte(u32 s, u32 i) { return disk->media[s * 512 + i]; }
};

extern std::vector<completion> completions;
extern std::vector<event_rec> events;
int record_completion(mv_sata_adapter *a, u32 channel, u32 status, void *arg, u16 flags, u32 timestamp,
	mv_ata_regs *regs);
// What the kernel printed since the last clear.
std::string printed();
void clear_printed();
