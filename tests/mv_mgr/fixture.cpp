/*
 * Builds a model adapter with mapped memory and drives the channel manager over it in timed
 * passes. The event handler and the wrapped host-layer calls get no fixture argument, so they find
 * it through one global pointer set by the constructor; only one fixture can be in use at a time.
 * start() must come before any pass, since it initialises the adapter and the table. Each pass
 * then moves the model clock, services interrupts, ticks the manager and services again, while the
 * wrapped calls record what the manager asked for.
 */
#include "fixture.h"
#include "mv_sata_adapter_rec.h"
#include <stdlib.h>

namespace {

mgr_fixture *running;

// The rings of every channel in one area (0x2000 each: request ring, then
// response ring at 0x1000), and one data area, at fixed bus addresses.
constexpr u32 RING_BUS = 0x10000000;
constexpr u32 RING_STRIDE = 0x2000;
constexpr u32 RESP_OFFSET = 0x1000;
constexpr u32 DATA_BUS = 0x40000000;
constexpr u32 DATA_BYTES = 1 << 20;

u8 *ring_area;
u8 *data_area;

int handle_event(mv_sata_adapter *a, u32 type, u32 kind, u32 channel)
{
	mgr_fixture *f = running;
	// As the host layer's event handler does.
	if (type == MV_EVENT_LINK && kind == MV_LINK_CONNECTED) {
		mv_channel_restart(&f->ext, channel, f->table, 0);
	} else if (type == MV_EVENT_LINK && kind == MV_LINK_DISCONNECTED) {
		// The link is read again here, so a disconnect event stops the channel only if the device
		// is still gone.
		if (!mv_channel_is_device_connected(a, channel))
			mv_channel_stop(&f->ext, channel, f->table);
	} else if (type == MV_EVENT_LINK && kind == MV_LINK_PM_NOTIFY) {
		mv_channel_pm_hotplug(&f->ext, channel, f->table);
	} else if (type == MV_EVENT_CHANNEL_ERROR && kind == MV_CHANNEL_STOPPED) {
		mv_channel_hard_reset(a, channel);
		mv_channel_restart(&f->ext, channel, f->table, 1);
	}
	return 1;
}

// The request record sits first in mgr_request.
void request_done(mv_sata_adapter *, mv_scsi_request *req)
{
	reinterpret_cast<mgr_request *>(req)->done++;
}

} // namespace

extern "C" {

int __wrap_mv_ial_channel_alloc(mv_sata_adapter *a, u32 c)
{
	mgr_fixture *f = running;
	if (c >= a->channel_count)
		return 0;
	if (f->fail_alloc & (1u << c)) {
		// One failure per bit: the next attempt for this channel succeeds unless the test sets the
		// bit again.
		f->fail_alloc &= ~(1u << c);
		return 0;
	}
	f->allocs++;
	mv_sata_channel *ch = (mv_sata_channel *)calloc(1, sizeof(*ch));
	ch->channel_number = c;
	// Channel 2, for example, has its request ring at bus address 0x10004000 and its response ring
	// at 0x10005000. The pointers and bus addresses must use the same offsets.
	ch->req_queue = ring_area + RING_STRIDE * c;
	ch->resp_queue = ring_area + RING_STRIDE * c + RESP_OFFSET;
	ch->req_bus_low = RING_BUS + RING_STRIDE * c;
	ch->resp_bus_low = RING_BUS + RING_STRIDE * c + RESP_OFFSET;
	a->channels[c] = ch;
	return 1;
}

void __wrap_mv_ial_channel_free(mv_sata_adapter *a, u32 c)
{
	if (c >= a->channel_count || !a->channels[c])
		return;
	running->frees++;
	free(a->channels[c]);
	a->channels[c] = nullptr;
}

int __wrap_mv_ial_channel_set_mode(mv_sata_adapter *a, u32 c, u32 mode, u32 switching, u32 queue_128)
{
	running->modes.push_back({c, mode, switching, queue_128});
	// Only the mode is passed on to the core; switching and queue_128 are just recorded.
	mv_channel_config_edma_mode(a, c, mode, 31);
	return 1;
}

void __wrap_mv_ial_report_targets(mv_sata_adapter *, u32 c, u16 removed, u16 added)
{
	running->reports.push_back({c, removed, added});
}

void __wrap_mv_ial_channel_changed(mv_sata_adapter *, u32)
{
	running->changed++;
}

} // extern "C"

u8 *mgr_data()
{
	return data_area;
}

u32 mgr_bus(void *p)
{
	return DATA_BUS + (u32)((u8 *)p - data_area);
}

mgr_fixture::mgr_fixture(u16 device, u8 revision)
{
	running = this;
	mv_sata_model_now_us = 0;
	m = mv_sata_model_create(device, revision);
	mv_sata_model_poke(m, MV_RESET_CONFIG, 0);
	mv_sata_model_link_attach(m);
	mv_sata_model_edma_attach(m);
	ring_area = (u8 *)aligned_alloc(4096, RING_STRIDE * MV_MAX_CHANNELS);
	memset(ring_area, 0, RING_STRIDE * MV_MAX_CHANNELS);
	mv_sata_model_dma_map(m, RING_BUS, ring_area, RING_STRIDE * MV_MAX_CHANNELS);
	data_area = (u8 *)aligned_alloc(4096, DATA_BYTES);
	memset(data_area, 0, DATA_BYTES);
	mv_sata_model_dma_map(m, DATA_BUS, data_area, DATA_BYTES);
	a = mv_sata_model_adapter(m, device, revision, handle_event);
	// Holds no valid entries until start() has run mv_target_table_init.
	table = (mv_target_table *)malloc(MV_TARGET_TABLE_BYTES);
}

mgr_fixture::~mgr_fixture()
{
	for (u32 c = 0; c < MV_MAX_CHANNELS; c++)
		free(a->channels[c]);
	free(ring_area);
	free(data_area);
	free(table);
	free(a);
	mv_sata_model_edma_detach(m);
	mv_sata_model_link_detach(m);
	mv_sata_model_destroy(m);
}

int mgr_fixture::start()
{
	if (!mv_adapter_init(a))
		return 0;
	mv_target_table_init(table, a);
	table->ua_mask = 1;
	int r = mv_adapter_start_init(a, &ext, table);
	service();
	return r;
}

void mgr_fixture::service()
{
	// Past the coalescing time threshold.
	mv_sata_model_advance(10000);
	// The limit of 16 rounds keeps a line that stays up from hanging the test.
	for (int i = 0; i < 16 && mv_sata_model_irq(m); i++)
		mv_adapter_isr(a);
	mv_target_table_run_deferred(table);
}

void mgr_fixture::pass()
{
	mv_sata_model_advance(500000);
	// Handles what came due during the 500 ms first, so the tick works on current state.
	service();
	mv_adapter_timer_tick(&ext, table);
	passes++;
	service();
}

bool mgr_fixture::pass_until(u32 c, u32 want, u32 n)
{
	for (u32 i = 0; i < n && state(c) != want; i++)
		pass();
	return state(c) == want;
}

mgr_request::mgr_request(mgr_fixture &f, u8 channel, u8 target, std::initializer_list<u8> bytes)
{
	// The list may hold at most 16 bytes, the size of cdb. The request points into this object, so
	// it must stay in place until the command is done.
	u32 n = 0;
	for (u8 b : bytes)
		cdb[n++] = b;
	req.cdb = cdb;
	req.cdb_length = n;
	req.channel = channel;
	req.target = target;
	req.sense = sense;
	req.sense_buffer_length = sizeof(sense);
	req.callback = request_done;
	req.table = f.table;
	req.ext = &f.ext;
	req.completion_status = 0xDEAD;
}
