// The host layer's test rig (host_env.h).
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include "host_env.h"
#include "mv_sata_model_link.h"
#include "mv_sata_model_edma.h"
#include "fake_sched.h"
#include "fake_workqueue.h"
#include "proc_read.h"
#include "../scsi_scan/scan_fixture.h"
#include "../scsi_scan/scan_threads.h"
#include <orvane/blkdev.h>
#include <orvane/byteorder.h>
#include <orvane/device.h>
#include <orvane/errno.h>
#include <orvane/interrupt.h>
#include <orvane/io_buf.h>
#include <orvane/proc_fs.h>
#include <orvane/fs.h>
#include <orvane/mm.h>
#include <orvane/scatterlist.h>
#include <orvane/scsi/scsi_ioctl.h>
#include <asm/dma-mapping.h>
#include <asm/host-user.h>
#include "../../drivers/scsi/scsi_priv.h"

extern "C" {
// Both are set by the rig's constructor: the base to the model's register window, the physical
// address to 0xC0000000, which is also where resource 0 of the rig's PCI device starts.
extern void *fake_ioremap_base;
extern uint64_t fake_ioremap_phys;
}

// Steers the __wrap_ functions below and records what they saw. Each new rig replaces it whole, so
// a test sets its fields after building the rig and before the probe that reads them.
core_script script;
pci_faults pci;
std::vector<dma_range> dma_ranges;
int dma_skew;

// At most one rig is current. The DMA helpers and the schedule hook reach the model through this
// pointer and skip that work while it is null.
static mv_rig *current_rig;
static irq_handler_t rig_handler;
static void *rig_cookie;
// Only grows, also from one rig to the next, so a bus address that was forgotten is not handed out
// again and a stale one resolves to nothing.
static u64 next_bus = 0x10000000;

// Matches at the start of an entry only. "restart 1" counts both "restart 1 0" and "restart 1 1",
// and would count a channel 10 too, so end the prefix with a space where that matters.
unsigned core_script::calls_named(const char *prefix) const
{
	unsigned n = 0;
	for (const auto &c : calls)
		if (c.rfind(prefix, 0) == 0)
			n++;
	return n;
}

// ---- DMA: bus addresses of the rig's own ----

static u64 dma_register_bus(uint8_t *host, size_t len, bool coherent)
{
	// The low 12 bits follow the host address, so an odd buffer is an odd
	// bus address and an aligned one stays aligned.
	u64 bus = next_bus + ((uintptr_t)host & 0xfff);
	// Steps by at least len + 4096, which covers the largest page offset and leaves a gap. With
	// len 0x200 at offset 0xe01 the range ends at 0x1001 and the step is 0x2000, so two ranges
	// never touch.
	next_bus += (len + 0x1fff) & ~(u64)0xfff;
	dma_ranges.push_back({bus, host, len, coherent});
	return bus;
}

// With the real core the range is also mapped in the adapter model, under the low 32 bits of the
// bus address. The scripted core resolves addresses through dma_host() instead.
static u64 dma_register(uint8_t *host, size_t len, bool coherent)
{
	u64 bus = dma_register_bus(host, len, coherent);
	if (script.real && current_rig && current_rig->m)
		mv_sata_model_dma_map(current_rig->m, (u32)bus, host, (u32)len);
	return bus;
}

static void dma_forget(u64 bus)
{
	if (script.real && current_rig && current_rig->m)
		mv_sata_model_dma_unmap(current_rig->m, (u32)bus);
	// Only the exact start of a range matches; an address inside one leaves the list as it was.
	for (size_t i = 0; i < dma_ranges.size(); i++)
		if (dma_ranges[i].bus == bus) {
			dma_ranges.erase(dma_ranges.begin() + (long)i);
			return;
		}
}

uint8_t *dma_host(u64 bus, size_t len)
{
	// The whole span must lie in one range. For a range of 0x200 bytes at 0x10000000, asking for
	// 0x100 bytes at 0x10000100 gives host + 0x100, while 0x101 bytes there give null.
	for (const auto &r : dma_ranges)
		if (bus >= r.bus && bus + len <= r.bus + r.len)
			return r.host + (bus - r.bus);
	return nullptr;
}

static void *rig_alloc_coherent(struct device *, size_t size, u64 *bus_addr, gfp_t)
{
	// The allocation is rounded up to whole pages for aligned_alloc, but the range is registered
	// with the size asked for, so dma_host() refuses an access to the padding behind it.
	auto *p = (uint8_t *)aligned_alloc(4096, (size + 4095) & ~(size_t)4095);
	if (!p)
		return nullptr;
	memset(p, 0, size);
	*bus_addr = dma_register(p, size, true) + (u64)dma_skew;
	return p;
}

static void rig_free_coherent(struct device *, size_t, void *vaddr, u64 bus_addr)
{
	// The caller holds the address with dma_skew added, while the range is listed without it. The
	// skew must therefore be the same at the allocation and at the free, or the range stays
	// listed.
	dma_forget(bus_addr - (u64)dma_skew);
	free(vaddr);
}

static u64 rig_map_page(struct device *, struct page *page, unsigned long offset, size_t size,
			enum dma_data_direction, unsigned long)
{
	return dma_register((uint8_t *)page_address(page) + offset, size, false);
}

static void rig_unmap_page(struct device *, u64 addr, size_t, enum dma_data_direction, unsigned long)
{
	dma_forget(addr);
}

static int rig_map_sg(struct device *, struct sg_entry *sgl, int nents, enum dma_data_direction, unsigned long)
{
	struct sg_entry *sg = sgl;
	for (int i = 0; i < nents && sg; i++, sg = sg_next(sg)) {
		// Each entry gets a range of its own and none are merged, which is why the count goes back
		// unchanged. The unmap finds the ranges again by the address stored here.
		sg->dma_address = dma_register((uint8_t *)page_address(sg_page(sg)) + sg->offset, sg->length, false);
		sg->dma_length = sg->length;
	}
	return nents;
}

static void rig_unmap_sg(struct device *, struct sg_entry *sgl, int nents, enum dma_data_direction, unsigned long)
{
	struct sg_entry *sg = sgl;
	for (int i = 0; i < nents && sg; i++, sg = sg_next(sg))
		dma_forget(sg->dma_address);
}

static int rig_set_dma_mask(struct device *, u64) { return 0; }

// The constructor hangs this table on the PCI device, so the DMA mappings made for that device go
// through the range list above.
static const struct dma_map_ops rig_dma_ops = {
	.alloc_coherent = rig_alloc_coherent,
	.free_coherent = rig_free_coherent,
	.map_page = rig_map_page,
	.unmap_page = rig_unmap_page,
	.map_sg = rig_map_sg,
	.unmap_sg = rig_unmap_sg,
	.set_dma_mask = rig_set_dma_mask,
};

// ---- the scripted core ----

static bool is_rw(u8 op) { return op == 0x08 || op == 0x0A || op == 0x28 || op == 0x2A; }

static void complete(struct mv_sata_adapter *adapter, mv_scsi_request *req, u32 status, u8 scsi_status = 0)
{
	// The result fields are filled in before the callback, which is where the driver reads them.
	// Callers leave the request alone afterwards, as the callback may have let go of it.
	req->completion_status = status;
	// Overwrites the status that set_sense() stored, so callers that set sense pass 2 here again.
	req->scsi_status = scsi_status;
	req->callback(adapter, req);
}

static void set_sense(mv_scsi_request *req, u8 key, u8 asc)
{
	// Fixed-format sense: the 10 in byte 7 counts the bytes after the first eight, 18 in all. A
	// smaller sense buffer gets just the head, and sense_length tells how much.
	u8 s[18] = {0x70, 0, key, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, asc, 0};
	u32 n = req->sense_buffer_length < 18 ? req->sense_buffer_length : 18;
	memcpy(req->sense, s, n);
	req->sense_length = n;
	req->scsi_status = 2;
}

static void data_in(mv_scsi_request *req, const u8 *bytes, u32 len)
{
	// A reply longer than the buffer is cut, and the count reports what was copied: 36 INQUIRY
	// bytes into a 5-byte buffer transfer 5.
	if (len > req->data_length)
		len = req->data_length;
	memcpy(req->data, bytes, len);
	req->data_transferred = len;
}

// Moves one READ or WRITE through its table or single segment.
static void move_data(mv_scsi_request *req)
{
	// Errors in the table do not fail the request. They clear script.table_ok, which stays false
	// until the test or a new rig sets it again.
	const u8 *cdb = req->cdb;
	u32 lba, count;
	if (cdb[0] == 0x08 || cdb[0] == 0x0A) {
		lba = (u32)(cdb[1] & 0x1f) << 16 | cdb[2] << 8 | cdb[3];
		// In the six-byte commands a count of 0 means 256 sectors; in the ten-byte ones below it
		// means none.
		count = cdb[4] ? cdb[4] : 256;
	} else {
		lba = (u32)cdb[2] << 24 | cdb[3] << 16 | cdb[4] << 8 | cdb[5];
		count = (u32)cdb[7] << 8 | cdb[8];
	}
	bool write = cdb[0] == 0x0A || cdb[0] == 0x2A;
	std::vector<u8> &store = script.store[req->channel];
	// pos runs on from segment to segment. A ten-byte command for 24 sectors at LBA 40 starts at
	// byte 20480 and wants 12288 bytes.
	u64 pos = (u64)lba * 512, want = (u64)count * 512;
	auto move = [&](uint8_t *host, u32 n) {
		// A segment that would run past the disk's end is dropped whole, with pos left where it
		// was. A channel without a disk has an empty store, so any segment fails here.
		if (pos + n > store.size()) {
			script.table_ok = false;
			return;
		}
		if (write)
			memcpy(&store[pos], host, n);
		else
			memcpy(host, &store[pos], n);
		pos += n;
	};
	u64 moved = 0;
	if (req->single_segment) {
		// The byte count is 16 bits wide, so a full 65536 bytes is written as 0. The table entries
		// below follow the same rule.
		u32 n = req->single_byte_count ? req->single_byte_count : 65536;
		uint8_t *host = dma_host(req->prd_low, n);
		// Bus addresses fit in 32 bits under the DMA mask the driver sets, so a high half other
		// than zero is an error even when the low half resolves.
		if (!host || req->prd_high) {
			script.table_ok = false;
			return;
		}
		move(host, n);
		moved = n;
	} else {
		// The table must resolve over its full size, not just the entries in use. If it does not,
		// the loop is skipped, ended stays false and the check after it reports the error.
		auto *table = (struct mv_prd_entry *)dma_host(req->prd_low, MV_IAL_PRD_TABLE_BYTES);
		bool ended = false;
		for (u32 i = 0; table && i < MV_IAL_PRD_ENTRIES && !ended; i++) {
			u32 n = le16_to_cpu(table[i].byte_count) ? le16_to_cpu(table[i].byte_count) : 65536;
			uint8_t *host = dma_host(le32_to_cpu(table[i].addr_low), n);
			// An entry must lie wholly in one mapped range, below 4 GB, with an even address and
			// an even length.
			if (!host || table[i].addr_high || (le32_to_cpu(table[i].addr_low) & 1) || (n & 1)) {
				script.table_ok = false;
				return;
			}
			move(host, n);
			moved += n;
			ended = le16_to_cpu(table[i].flags) & MV_PRD_END;
		}
		// Without an end flag in any of its entries the table has no defined length, even if the
		// bytes add up.
		if (!ended)
			script.table_ok = false;
	}
	// Catches a table that is well formed but too short or too long: three entries of 4096 bytes
	// suit 24 sectors, two or four do not.
	if (moved != want)
		script.table_ok = false;
}

static void fail_all(struct mv_sata_adapter *adapter, u32 c)
{
	// The list is split and stored back before the first callback. A callback may queue another
	// command, and that would change the list under a loop still walking it.
	std::vector<mv_scsi_request *> keep, out;
	for (auto *r : script.outstanding)
		(r->channel == c ? out : keep).push_back(r);
	script.outstanding = keep;
	for (auto *r : out)
		complete(adapter, r, MV_REQ_ABORTED);
}

static void return_pending(struct mv_sata_adapter *adapter, u32 c)
{
	// These requests were held and never started, so they go back as busy, where fail_all() aborts
	// the ones in flight. The split comes first for the same reason as there.
	std::vector<mv_scsi_request *> keep, out;
	for (auto *r : script.pending)
		(r->channel == c ? out : keep).push_back(r);
	script.pending = keep;
	for (auto *r : out)
		complete(adapter, r, MV_REQ_BUSY, MV_SCSI_BUSY);
}

extern "C" {

// The real core, for the programs' tests over the whole driver.
int __real_mv_adapter_start_init(struct mv_sata_adapter *adapter, struct mv_adapter_ext *ext, struct mv_target_table *table);
int __real_mv_adapter_timer_tick(struct mv_adapter_ext *ext, struct mv_target_table *table);
int __real_mv_adapter_isr(struct mv_sata_adapter *adapter);
struct mv_target_table * __real_mv_target_table_init(struct mv_target_table *table, struct mv_sata_adapter *adapter);
int __real_mv_sata_execute_scsi_command(struct mv_scsi_request *req, u32 may_queue);
int __real_mv_sata_passthrough_command(struct mv_sata_adapter *adapter, struct mv_scsi_request *req, void *u1, void *u2);
void __real_mv_channel_restart(struct mv_adapter_ext *ext, u32 channel, struct mv_target_table *table, u32 notify);
void __real_mv_channel_stop(struct mv_adapter_ext *ext, u32 channel, struct mv_target_table *table);
void __real_mv_channel_pm_hotplug(struct mv_adapter_ext *ext, u32 channel, struct mv_target_table *table);
int __real_mv_channel_hard_reset(struct mv_sata_adapter *adapter, u32 channel);
int __real_mv_channel_disable_edma(struct mv_sata_adapter *adapter, u32 channel);
int __real_mv_channel_flush_queue(struct mv_sata_adapter *adapter, u32 channel, u32 no_callbacks);
int __real_mv_channel_config_edma_mode(struct mv_sata_adapter *adapter, u32 channel, u32 mode, u32 depth);

// The __wrap_ and __real_ names belong to the linker's --wrap option: calls to
// mv_adapter_start_init arrive here, and the __real_ name reaches the core's own function.
int __wrap_mv_adapter_start_init(struct mv_sata_adapter *adapter, struct mv_adapter_ext *ext, struct mv_target_table *table)
{
	if (script.real)
		return __real_mv_adapter_start_init(adapter, ext, table);
	script.calls.push_back("start_init");
	ext->adapter = adapter;
	ext->adapter_state = MV_ADAPTER_RUNNING;
	for (u32 c = 0; c < adapter->channel_count; c++) {
		ext->channel_state[c] = script.state[c];
		if (!script.disk[c])
			continue;
		// A channel whose record can't be allocated keeps its scripted state but gets no target
		// and no store; the other channels still come up.
		if (!mv_ial_channel_alloc(adapter, c))
			continue;
		struct mv_sata_channel *ch = adapter->channels[c];
		ch->device_type = MV_DEVICE_ATA;
		ch->edma_mode = script.edma_mode;
		struct mv_target_info *t = &table->entries[c][0];
		t->present = 1;
		memcpy(t->identify.model, "ST3500630AS             ", 24);
		t->identify.flags = MV_ID_LBA48;
		t->identify.capacity = script.disk_sectors;
		// The cast makes the product size_t, so a disk of 4 GB or more does not wrap in 32 bits.
		script.store[c].assign((size_t)script.disk_sectors * 512, 0);
		mv_ial_channel_set_mode(adapter, c, script.edma_mode, script.switching, script.queue_128);
	}
	// Reports while the start call is still running, before the caller has seen start_rc.
	if (script.report_at_start)
		mv_ial_report_targets(adapter, 0, 0, 1);
	return script.start_rc;
}

int __wrap_mv_adapter_timer_tick(struct mv_adapter_ext *ext, struct mv_target_table *table)
{
	if (script.real)
		return __real_mv_adapter_timer_tick(ext, table);
	script.ticks++;
	// Each scripted state is applied by one tick and then set to -1, meaning no change. A test
	// that wants a second step must set next_state again.
	for (u32 c = 0; c < MV_MAX_CHANNELS; c++)
		if (script.next_state[c] >= 0) {
			ext->channel_state[c] = (u32)script.next_state[c];
			script.next_state[c] = -1;
		}
	return 1;
}

int __wrap_mv_adapter_isr(struct mv_sata_adapter *adapter)
{
	if (script.real)
		return __real_mv_adapter_isr(adapter);
	script.isr_runs++;
	// With nothing in flight the script decides whether the interrupt counts as the adapter's, as
	// on a shared line.
	if (script.outstanding.empty())
		return script.isr_claims ? 1 : 0;
	std::vector<mv_scsi_request *> out;
	// The list is emptied before any callback runs, so commands queued by a completion wait for
	// the next interrupt instead of being finished in this pass.
	out.swap(script.outstanding);
	for (auto *r : out) {
		// A status of 0 or more is forced on every request and no data moves. The transfer count
		// then stays at the full length set at queueing, unless rw_transferred is something other
		// than ~0u.
		if (script.rw_status >= 0) {
			if (script.rw_transferred != ~0u)
				r->data_transferred = script.rw_transferred;
			complete(adapter, r, (u32)script.rw_status);
			continue;
		}
		move_data(r);
		// Completes as good even when move_data() found a bad table, so a test must check
		// script.table_ok as well as the result.
		complete(adapter, r, MV_REQ_COMPLETED);
	}
	return 1;
}

struct mv_target_table * __wrap_mv_target_table_init(struct mv_target_table *table, struct mv_sata_adapter *adapter)
{
	if (script.real)
		return __real_mv_target_table_init(table, adapter);
	memset(table, 0, sizeof(*table));
	table->adapter = adapter;
	table->ua_mask = 255;
	// All ports of one channel share that channel's identify buffer.
	for (u32 c = 0; c < MV_MAX_CHANNELS; c++)
		for (u32 t = 0; t < MV_PM_DEVICE_PORTS; t++)
			table->entries[c][t].identify_buffer = table->identify_buffers[c];
	return table;
}

void __real_mv_target_table_run_deferred(struct mv_target_table *table);
void __wrap_mv_target_table_run_deferred(struct mv_target_table *table)
{
	// Counted for the real core too, unlike the ticks and interrupt runs above.
	script.deferred_runs++;
	if (script.real)
		__real_mv_target_table_run_deferred(table);
}

int __wrap_mv_sata_execute_scsi_command(struct mv_scsi_request *req, u32 may_queue)
{
	if (script.real)
		return __real_mv_sata_execute_scsi_command(req, may_queue);
	struct mv_sata_adapter *adapter = req->ext->adapter;
	// Copies at most 16 bytes and clears nothing, so after a shorter command the tail still holds
	// bytes of an earlier one.
	memcpy(script.last_cdb, req->cdb, req->cdb_length < 16 ? req->cdb_length : 16);
	// The return value tells where the request is: 3 held in pending, 1 in flight until an
	// interrupt, 0 already completed, with its callback run before this returns.
	if (script.hold_all && may_queue) {
		script.pending.push_back(req);
		return 3;
	}
	// The target number is checked before it indexes the table. A number out of range, an absent
	// target and a LUN other than 0 all end as no device.
	struct mv_target_info *t = req->target < MV_PM_DEVICE_PORTS ? &req->table->entries[req->channel][req->target]
								    : nullptr;
	if (!t || !t->present || req->lun) {
		complete(adapter, req, MV_REQ_NO_DEVICE);
		return 0;
	}
	u8 op = req->cdb[0];
	if (is_rw(op)) {
		// Assumes a full transfer now; the interrupt lowers it only when rw_transferred is
		// scripted. The data itself moves at the interrupt too, so the buffers must stay mapped
		// until then.
		req->data_transferred = req->data_length;
		script.outstanding.push_back(req);
		return 1;
	}
	switch (op) {
	case 0x00:
		break;
	case 0x12: {
		script.calls.push_back("inquiry " + std::to_string(req->channel) + " " + std::to_string(req->target));
		// Byte 4 counts the bytes after the first five: 31 + 5 = 36. The 28 bytes of text fill the
		// reply from byte 8 to its end.
		u8 inq[36] = {0, 0, 3, 2, 31, 0, 0, 2};
		memcpy(inq + 8, "ATA     ST3500630AS     3.AA", 28);
		data_in(req, inq, req->cdb[4] < 36 ? req->cdb[4] : 36);
		break;
	}
	case 0x25: {
		// The reply carries the last sector's address, not the count, in big-endian order: 0x10000
		// sectors give 00 00 ff ff. The four bytes after it are the 512-byte block size.
		u32 last = script.disk_sectors - 1;
		u8 cap[8] = {(u8)(last >> 24), (u8)(last >> 16), (u8)(last >> 8), (u8)last, 0, 0, 2, 0};
		data_in(req, cap, 8);
		break;
	}
	case 0x1A: {
		// A bare header with no pages: the 3 counts the bytes after itself.
		u8 hdr[4] = {3, 0, 0, 0};
		data_in(req, hdr, 4);
		break;
	}
	case 0x15:
		script.mode_select_data.assign((u8 *)req->data, (u8 *)req->data + req->data_length);
		break;
	default:
		// Sense goes in before the completion, since the callback may read it at once. Key 5 with
		// code 0x20 says the opcode is not supported.
		set_sense(req, 5, 0x20);
		complete(adapter, req, MV_REQ_CHECK_CONDITION, 2);
		return 0;
	}
	complete(adapter, req, MV_REQ_COMPLETED);
	return 0;
}

int __wrap_mv_sata_passthrough_command(struct mv_sata_adapter *adapter, struct mv_scsi_request *req, void *u1, void *u2)
{
	if (script.real)
		return __real_mv_sata_passthrough_command(adapter, req, u1, u2);
	u8 *b = (u8 *)req->data;
	// The first six bytes are saved for the test before a reply can be written to the same buffer.
	script.passthrough_head.assign(b, b + (req->data_length < 6 ? req->data_length : 6));
	// An identify needs room for the 6-byte head plus 512 bytes of data. The reply starts behind
	// the head in a pattern a test can recompute, such as 259 & 0xff = 3 at index 37, and the
	// count leaves the head out.
	if (req->data_length >= 518 && b[0] == 0xEC) {
		for (u32 i = 0; i < 512; i++)
			b[6 + i] = (u8)(i * 7);
		req->data_transferred = 512;
		complete(adapter, req, MV_REQ_COMPLETED);
		return 1;
	}
	set_sense(req, 5, 0);
	complete(adapter, req, MV_REQ_CHECK_CONDITION, 2);
	return 0;
}

void __wrap_mv_channel_restart(struct mv_adapter_ext *ext, u32 channel, struct mv_target_table *table, u32 notify)
{
	if (script.real)
		return __real_mv_channel_restart(ext, channel, table, notify);
	// Logged before the callbacks, so that anything they log comes after it. Both lists are
	// emptied before the state goes back to the start.
	script.calls.push_back("restart " + std::to_string(channel) + " " + std::to_string(notify));
	fail_all(ext->adapter, channel);
	return_pending(ext->adapter, channel);
	ext->channel_state[channel] = MV_CHANNEL_START;
}

void __wrap_mv_channel_stop(struct mv_adapter_ext *ext, u32 channel, struct mv_target_table *table)
{
	if (script.real)
		return __real_mv_channel_stop(ext, channel, table);
	script.calls.push_back("stop " + std::to_string(channel));
	struct mv_sata_adapter *adapter = ext->adapter;
	// The requests are finished while the channel's record still exists; only then is it freed.
	fail_all(adapter, channel);
	return_pending(adapter, channel);
	ext->channel_state[channel] = MV_CHANNEL_NO_DEVICE;
	mv_ial_channel_free(adapter, channel);
	// Gathers the ports that had a device as a bit mask, so ports 0 and 2 give 5. Each is marked
	// absent before the report goes out, and a channel that had none reports nothing.
	u16 known = 0;
	for (u32 t = 0; t < MV_PM_DEVICE_PORTS; t++)
		if (table->entries[channel][t].present) {
			known |= (u16)(1u << t);
			table->entries[channel][t].present = 0;
		}
	if (known)
		mv_ial_report_targets(adapter, channel, known, 0);
}

void __wrap_mv_channel_pm_hotplug(struct mv_adapter_ext *ext, u32 channel, struct mv_target_table *table)
{
	if (script.real)
		return __real_mv_channel_pm_hotplug(ext, channel, table);
	script.calls.push_back("pm_hotplug " + std::to_string(channel));
	// Only a channel that got as far as probing ports is sent back to the start; one in an earlier
	// state goes on as it was.
	if (ext->channel_state[channel] >= MV_CHANNEL_PROBE_PORTS)
		ext->channel_state[channel] = MV_CHANNEL_START;
}

int __wrap_mv_channel_hard_reset(struct mv_sata_adapter *adapter, u32 channel)
{
	if (script.real)
		return __real_mv_channel_hard_reset(adapter, channel);
	script.calls.push_back("hard_reset " + std::to_string(channel));
	// Lets a test take the channel's record away in the middle of a reset, so the caller can't
	// rely on a record it looked up before.
	if (script.drop_record_on_reset)
		mv_ial_channel_free(adapter, channel);
	return script.hard_reset_rc;
}

int __wrap_mv_channel_disable_edma(struct mv_sata_adapter *adapter, u32 channel)
{
	if (script.real)
		return __real_mv_channel_disable_edma(adapter, channel);
	script.calls.push_back("disable_edma " + std::to_string(channel));
	return adapter->channels[channel] ? 1 : 0;
}

int __wrap_mv_channel_flush_queue(struct mv_sata_adapter *adapter, u32 channel, u32 no_callbacks)
{
	if (script.real)
		return __real_mv_channel_flush_queue(adapter, channel, no_callbacks);
	script.calls.push_back("flush " + std::to_string(channel) + " " + std::to_string(no_callbacks));
	if (!adapter->channels[channel])
		return 0;
	// With no_callbacks set, the requests stay in script.outstanding and a later interrupt would
	// still complete them.
	if (!no_callbacks)
		fail_all(adapter, channel);
	return 1;
}

int __wrap_mv_channel_config_edma_mode(struct mv_sata_adapter *adapter, u32 channel, u32 mode, u32 depth)
{
	if (script.real)
		return __real_mv_channel_config_edma_mode(adapter, channel, mode, depth);
	script.calls.push_back("config_edma " + std::to_string(channel) + " " + std::to_string(mode) + " " +
			       std::to_string(depth));
	return 1;
}

// ---- PCI and interrupt services ----

int __wrap_pci_enable_device(struct pci_dev *)
{
	// Counts attempts, failed ones included, unlike the region and interrupt counters below.
	pci.enables++;
	return pci.enable_rc;
}
void __wrap_pci_disable_device(struct pci_dev *) { pci.disables++; }
void __wrap_pci_set_master(struct pci_dev *) {}
struct pci_driver *registered_driver;
const char *registered_name;
int __wrap___pci_register_driver(struct pci_driver *drv, struct module *, const char *mod_name)
{
	registered_driver = drv;
	registered_name = mod_name;
	return 0;
}
void __wrap_pci_unregister_driver(struct pci_driver *drv)
{
	if (registered_driver == drv)
		registered_driver = nullptr;
}
int __wrap_pci_set_dma_mask(struct pci_dev *, u64 mask)
{
	EXPECT_EQ(mask, 0xffffffffull) << "the chip takes 32-bit addresses";
	return 0;
}
int __wrap_pci_set_consistent_dma_mask(struct pci_dev *, u64 mask)
{
	EXPECT_EQ(mask, 0xffffffffull);
	return 0;
}
int __wrap_pci_request_regions(struct pci_dev *, const char *name)
{
	EXPECT_STREQ(name, "duZovu");
	// A refused request is not counted, so regions and releases balance when the driver releases
	// just what it was granted.
	if (pci.regions_rc)
		return pci.regions_rc;
	pci.regions++;
	return 0;
}
void __wrap_pci_release_regions(struct pci_dev *) { pci.releases++; }
int __wrap_request_threaded_irq(unsigned int, irq_handler_t handler, irq_handler_t, unsigned long flags,
				const char *name, void *cookie)
{
	// A refusal leaves no handler behind, so interrupt() has nothing new to call.
	if (pci.irq_rc)
		return pci.irq_rc;
	pci.irqs++;
	pci.irq_flags = flags;
	pci.irq_name = name;
	rig_handler = handler;
	rig_cookie = cookie;
	return 0;
}
void __wrap_free_irq(unsigned int, void *cookie)
{
	// The cookie must be the one given at the request. Clearing the handler makes later
	// interrupt() calls return 0 instead of entering a driver that has let go.
	EXPECT_EQ(cookie, rig_cookie);
	pci.irq_frees++;
	rig_handler = nullptr;
}
int __real_pci_bus_read_config_byte(struct pci_bus *bus, unsigned int devfn, int where, u8 *val);
int __wrap_pci_bus_read_config_byte(struct pci_bus *bus, unsigned int devfn, int where, u8 *val)
{
	if (where == PCI_REVISION_ID && pci.revision_rc)
		return pci.revision_rc;
	return __real_pci_bus_read_config_byte(bus, devfn, where, val);
}
int __real_scsi_add_host_with_dma(struct scsi_host *host, struct device *parent, struct device *dma_dev);
int __wrap_scsi_add_host_with_dma(struct scsi_host *host, struct device *parent, struct device *dma_dev)
{
	// The index counts from 0 and the counter moves on failures too: with add_host_fail_at at 1
	// the first host is added, the second gets -ENOMEM and a third would pass.
	if (pci.add_host_calls++ == pci.add_host_fail_at)
		return -ENOMEM;
	return __real_scsi_add_host_with_dma(host, parent, dma_dev);
}
void __real_scsi_block_requests(struct scsi_host *host);
void __wrap_scsi_block_requests(struct scsi_host *host)
{
	pci.blocks++;
	__real_scsi_block_requests(host);
}
void __real_scsi_unblock_requests(struct scsi_host *host);
void __wrap_scsi_unblock_requests(struct scsi_host *host)
{
	pci.unblocks++;
	__real_scsi_unblock_requests(host);
}

} // extern "C"

// ---- the rig ----

void mv_rig_boot()
{
	scsi_scan_env::up();
	fake_schedule_hook = [] {
		// Another context's work while a command waits: the adapter's
		// interrupt for outstanding requests, else the timer's pass for a
		// host kept blocked.
		if (current_rig && current_rig->probing)
			current_rig->a = (mv_ial_adapter *)pci_get_drvdata(&current_rig->pdev);
		// Tested on every pass, as a is null until the probe has stored its driver data, and again
		// after remove().
		if (current_rig && current_rig->a && script.real) {
			// The chip's time moves on (past the coalescing threshold);
			// its line up is the interrupt, else a host kept blocked
			// waits for the next timer pass, half a second later.
			mv_sata_model_advance(10000);
			if (mv_sata_model_irq(current_rig->m))
				current_rig->interrupt();
			else if (current_rig->any_blocked()) {
				mv_sata_model_advance(500000);
				current_rig->timer();
			}
		} else if (current_rig && current_rig->a) {
			if (!script.outstanding.empty())
				current_rig->interrupt();
			else if (current_rig->any_blocked())
				current_rig->timer();
		}
		// Runs on each pass, after the interrupt or timer, so that requests just finished reach
		// the waiting command.
		blk_completion_softirq(nullptr);
		// A scan thread gets its turn only when the work queue had nothing to run, one thread a
		// pass.
		if (!fake_workqueue_run())
			scan_threads_run_one();
	};
}

mv_rig::mv_rig(u16 device_id, u8 revision, bool real)
{
	mv_rig_boot();
	fake_schedules = 0;
	// Starts from defaults, so no setting leaks in from the test before. The real flag has to be
	// set after this.
	script = core_script();
	script.real = real;
	pci = pci_faults();
	dma_skew = 0;
	m = mv_sata_model_create(device_id, revision);
	if (real && m) {
		mv_sata_model_now_us = 0;
		mv_sata_model_poke(m, MV_RESET_CONFIG, 0);
		// The link model is attached before the EDMA model, and the destructor detaches them in
		// the reverse order.
		mv_sata_model_link_attach(m);
		mv_sata_model_edma_attach(m);
	}
	pci_model_reset();
	bus.ops = &pci_model_ops;
	bus.number = 1;
	pci_model_set_root_bus(1);
	fn = pci_model_add(nullptr, PCI_DEVFN(5, 0), MV_PCI_VENDOR, device_id, 0x010400, 0);
	fn->set(PCI_REVISION_ID, 1, revision);
	pdev.bus = &bus;
	pdev.dev_fn = fn->devfn;
	pdev.vendor_id = MV_PCI_VENDOR;
	pdev.device_id = device_id;
	pdev.revision = revision;
	pdev.irq = 21;
	pdev.resources[0].start = 0xC0000000;
	// A resource's end is its last byte, hence the - 1.
	pdev.resources[0].end = 0xC0000000 + MV_SATA_MODEL_WINDOW - 1;
	fake_ioremap_base = m ? (void *)mv_sata_model_base(m) : nullptr;
	fake_ioremap_phys = 0xC0000000;
	device_initialize(&pdev.dev);
	pdev.dev.archdata.dma_ops = &rig_dma_ops;
	pdev.dev.release = [](struct device *) {}; // the rig owns the record
	// Static, so that each rig in the process gets a device name of its own: mvrig0, mvrig1 and so
	// on.
	static int serial;
	dev_set_name(&pdev.dev, "mvrig%d", serial++);
	EXPECT_EQ(device_add(&pdev.dev), 0);
	// Set last, so the schedule hook and the DMA helpers don't see a rig that is half built.
	current_rig = this;
}

mv_rig::~mv_rig()
{
	if (a && !removed)
		remove();
	// Work still queued runs now, while the device and the model exist.
	fake_workqueue_run();
	device_del(&pdev.dev);
	put_device(&pdev.dev);
	if (m && script.real) {
		mv_sata_model_edma_detach(m);
		mv_sata_model_link_detach(m);
	}
	// Cleared before the model is destroyed, since the hook and the DMA helpers would follow it to
	// m.
	current_rig = nullptr;
	if (m)
		mv_sata_model_destroy(m);
	fake_ioremap_base = nullptr;
}

int mv_rig::probe()
{
	// Seen by the schedule hook while the probe scans.
	probing = true;
	probe_rc = mv_ial_probe(&pdev, nullptr);
	probing = false;
	// Read back after a failed probe as well, so a shows whatever the driver left there.
	a = (mv_ial_adapter *)pci_get_drvdata(&pdev);
	return probe_rc;
}

void mv_rig::remove()
{
	mv_ial_remove(&pdev);
	// Keeps the destructor from removing the device a second time.
	removed = true;
	a = nullptr;
}

struct scsi_device *mv_rig::sdev(u32 c, u32 id)
{
	// The lookup takes a reference that is dropped at once. The pointer returned is borrowed and
	// holds only as long as the host keeps the device, so look it up again after a hot-plug.
	struct scsi_device *d = scsi_device_lookup(shost(c), 0, id, 0);
	if (d)
		scsi_device_put(d);
	return d;
}

int mv_rig::exec(struct scsi_device *dev, std::vector<u8> cdb, enum scsi_data_direction dir, void *buf, unsigned len,
		 u8 *sense, int retries)
{
	// Collects the sense when the caller passes no buffer. No other thread finishes the command:
	// while scsi_execute() waits, the schedule hook raises the interrupts and runs the
	// completions.
	u8 s[SCSI_SENSE_BUFFERSIZE] = {};
	fake_schedules = 0;
	return scsi_execute(dev, cdb.data(), dir, buf, len, sense ? sense : s, 30 * 1000, retries, 0, nullptr);
}

bool mv_rig::any_blocked() const
{
	// Host slots may be empty, for instance while the probe is still adding hosts. The adapter
	// itself must exist; the hook checks that before it asks.
	for (u32 c = 0; c < a->channel_count; c++)
		if (a->hosts[c] && a->hosts[c]->blocked)
			return true;
	return false;
}

int mv_rig::interrupt() { return rig_handler ? rig_handler((int)pdev.irq, rig_cookie) : 0; }

void mv_rig::timer() { mv_ial_timer((unsigned long)a); }

static struct proc_dir_entry *host_entry(struct scsi_host *host)
{
	// The entry is looked for under the driver's proc directory by the host number in decimal.
	// Null means there is no directory or no such child.
	struct proc_dir_entry *dir = host->methods->proc_dir;
	char name[12];
	snprintf(name, sizeof(name), "%u", host->host_number);
	for (struct proc_dir_entry *e = dir ? dir->first_child : nullptr; e; e = e->next)
		if (!strcmp(e->name, name))
			return e;
	return nullptr;
}

std::string mv_rig::proc_read(u32 c, size_t chunk)
{
	struct proc_dir_entry *e = host_entry(shost(c));
	if (!e)
		return "<no entry>";
	auto *of = new proc_open_file(e);
	struct file &file = of->file;
	char *ubuf = (char *)host_user_map(chunk);
	std::string text;
	// Bounded: a file that never reports its end fails the test, not hangs it.
	for (int i = 0; i < 256; i++) {
		// The position lives in the file and carries over, so a small chunk makes the report
		// arrive in pieces through the same buffer.
		ssize_t n = e->file_ops->read(&file, io_buf::user(ubuf), chunk, &file.f_pos);
		// The end of the file and an error both stop the loop, and the text read so far is
		// returned either way.
		if (n <= 0)
			break;
		text.append(ubuf, (size_t)n);
	}
	host_user_unmap();
	delete of;
	return text;
}

long mv_rig::proc_write(u32 c, const std::string &text)
{
	struct proc_dir_entry *e = host_entry(shost(c));
	if (!e)
		return -ENOENT;
	proc_open_file of(e);
	loff_t pos = 0;
	// The whole text goes in one write from position 0, out of kernel memory where proc_read()
	// uses a user mapping. The handler's own result comes back, be it a count or a negative error.
	return e->file_ops->write(&of.file, const_io_buf::kernel(text.data()), text.size(), &pos);
}
