/*
 * Pairs a register model with an adapter record and replaces two link-layer calls with recorders.
 * Those recorders and the event callback report through globals rather than through the fixture.
 * Each constructor zeroes the globals, so a test sets its connection mask after building the
 * fixture, and a second fixture wipes what the first recorded.
 */
#include <stdlib.h>
#include <string.h>
#include "fixture.h"
#include "mv_sata_adapter_rec.h"

u32 mv_fix_connected;
u32 mv_fix_resets[32];
u32 mv_fix_reset_count;
u32 mv_fix_events;

extern "C" {
void __wrap_mv_channel_reset(mv_sata_adapter *, u32 channel)
{
	// Calls past the 32nd are still counted, just not stored.
	if (mv_fix_reset_count < 32)
		mv_fix_resets[mv_fix_reset_count] = channel;
	mv_fix_reset_count++;
}

int __wrap_mv_channel_is_device_connected(mv_sata_adapter *, u32 channel)
{
	return (mv_fix_connected >> channel) & 1;
}
}

static int count_event(mv_sata_adapter *, u32, u32, u32)
{
	mv_fix_events++;
	return 0;
}

mv_fixture::mv_fixture(u16 device, u8 revision)
{
	// A device id the model lacks still gets a window (as a 6081's).
	m = mv_sata_model_create(device, revision);
	if (!m)
		m = mv_sata_model_create(MV_DEV_6081, revision);
	a = mv_sata_model_adapter(m, device, revision, count_event);
	mv_fix_connected = 0;
	mv_fix_reset_count = 0;
	mv_fix_events = 0;
	memset(mv_fix_resets, 0, sizeof(mv_fix_resets));
}

mv_fixture::~mv_fixture()
{
	free(a);
	mv_sata_model_destroy(m);
}

int mv_fixture::init()
{
	int r = mv_adapter_init(a);
	mv_sata_model_clear_log(m);
	return r;
}

u32 mv_fixture::writes_total() const
{
	u32 n = 0;
	for (u32 i = 0; i < m->log_count; i++)
		n += m->log[i].write;
	return n;
}
