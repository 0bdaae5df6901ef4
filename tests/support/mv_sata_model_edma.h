// mv_sata_model_edma.h: the EDMA engine of the Marvell adapter model
// (mv_sata_model.h): per channel the request and response rings in memory,
// descriptor (ePRD) tables and single segments, one-at-a-time, tagged and
// native queuing, completion interrupts with coalescing, and the faults a
// test injects: device and transport errors, fatal errors, EDMA halts in
// the middle of a command, hot plug, and response entries the driver must
// refuse (bad tags, answers for a channel with nothing outstanding).
//
// Memory: the model reaches test memory only through bus addresses the
// test maps (mv_sata_model_dma_map, mv_sata_model.h); an address outside
// every mapping is a bus error of the command (dma_errors), never an access.
//
// The engine runs while the channel's EDMA command register has bit 0. It
// takes request entries from its out-index up to the in-index the driver
// writes, decodes them in the generation's format (from the EDMA
// configuration: queue depth, NCQ bit 5, queued bit 9, 128 entries bit 19)
// and runs each at once, or, with `hold`, when the test says so
// (mv_sata_model_edma_complete). A run moves the sectors between the
// port's media and the descriptors' memory and posts a response entry at
// the response in-index, updates the port's response in-pointer (port +
// 0x020 and the HC's byte) and sets the port's response-done bit in the HC
// cause. The HC's coalescing-done bit follows after `count threshold`
// responses (HC + 0x0C; 0 or 1: every response) or `time threshold`
// microseconds (HC + 0x10) of model time after the first one.
//
// Typical use:
//	mv_sata_model_edma_attach(m);
//	mv_sata_model_dma_map(m, 0x10000000, ring_memory, 8192);
//	mv_sata_model_edma_media(m, 0, 0, disk, 64);
//	mv_sata_model_edma_of(m, 0)->hold = 1;
//	... queue commands ...; mv_sata_model_edma_complete(m, 0, 2, 0) ...
#pragma once
#include "mv_sata_model.h"

extern "C" {

enum {
	MV_MODEL_EDMA_QUEUE = 128,
	MV_MODEL_EDMA_LOG = 64,
	MV_MODEL_EDMA_MAPS = 512,
	MV_MODEL_EDMA_INJECT = 16,
	MV_MODEL_EDMA_PRD_MAX = 64,	// entries of one descriptor table
};

// A request entry as the engine read it.
struct mv_model_edma_cmd {
	u32 ring_index;
	u32 host_tag;
	u32 dev_tag;
	u32 port;
	u32 read;
	u8 command;
	u8 device;
	u16 features;		// [15:8] previous
	u16 sector_count;	// [15:8] previous
	u64 lba;
	u32 count;		// sectors moved
	u32 prd_low, prd_high;
	u32 single, byte_count;
	u32 words;		// generation 0/1: command words up to the last one
};

// What happens to a command the engine runs (matched by the order in
// which commands run, counted from 0, or by host tag).
enum {
	MV_MODEL_INJ_RESPONSE = 0,	// answer with `resp_flags`, set `err_cause`
	MV_MODEL_INJ_HALT = 1,		// no answer: set `err_cause`, the engine stops
	MV_MODEL_INJ_NCQ_ERROR = 2,	// the device fails it: no answer for this or
					// any queued command of the port; cause bit 2,
					// port bitmap bit 16 + port, EDMA status 0xC0
};

struct mv_model_edma_inject {
	u32 armed;
	u32 by_tag;		// match host tag `match`, else run number `match`
	u32 match;
	u32 kind;
	u8 resp_flags;
	u8 ata_status;		// 0: 0x50, or 0x51 with resp_flags
	u32 err_cause;
	u32 tag_xor;		// the response's tag differs by this
};

struct mv_model_edma_chan {
	// behaviour
	u32 hold;		// commands wait for mv_sata_model_edma_complete
	u8 *media[16];		// per port-multiplier port
	u32 sectors[16];
	struct mv_model_edma_inject inject[MV_MODEL_EDMA_INJECT];
	// state
	struct mv_model_edma_cmd queue[MV_MODEL_EDMA_QUEUE];	// taken, not answered
	u32 queued;
	u32 req_out;
	u32 resp_in;
	u32 timestamp;
	// what happened
	u32 fetched, runs, responses, dma_errors, bad_entries;
	struct mv_model_edma_cmd log[MV_MODEL_EDMA_LOG];	// commands run, oldest first
	u32 log_count;
};

void mv_sata_model_edma_attach(struct mv_sata_model *m);
void mv_sata_model_edma_detach(struct mv_sata_model *m);
struct mv_model_edma_chan *mv_sata_model_edma_of(struct mv_sata_model *m, u32 channel);
void mv_sata_model_edma_media(struct mv_sata_model *m, u32 channel, u32 port, u8 *media, u32 sectors);
// Arms an injection; returns it for further fields.
struct mv_model_edma_inject *mv_sata_model_edma_inject(struct mv_sata_model *m, u32 channel, u32 kind,
	u32 by_tag, u32 match);
// Runs the held command with host tag host_tag (-1: the oldest); 1 when one ran.
int mv_sata_model_edma_complete(struct mv_sata_model *m, u32 channel, int host_tag);
// Posts a response entry nothing asked for (tag, flags), as a confused chip would.
void mv_sata_model_edma_post(struct mv_sata_model *m, u32 channel, u16 tag, u8 flags);
// Sets bits in the channel's EDMA error cause (hot plug: 0x08 gone, 0x10
// arrived); 0x08 also stops the engine and drops its queue.
void mv_sata_model_edma_raise(struct mv_sata_model *m, u32 channel, u32 cause);

}
