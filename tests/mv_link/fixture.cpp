/*
 * Builds an initialised adapter over the register model and tears it down again. The links are
 * attached before initialisation, and the access log is cleared after set-up and after each
 * bring-up, so the counts tests read are of their own accesses.
 */
#include <stdlib.h>
#include "fixture.h"
#include "mv_sata_adapter_rec.h"

static int no_event(mv_sata_adapter *, u32, u32, u32)
{
	return 0;
}

link_fixture::link_fixture(u16 device, u8 revision)
{
	m = mv_sata_model_create(device, revision);
	mv_sata_model_link_attach(m);
	a = mv_sata_model_adapter(m, device, revision, no_event);
	mv_adapter_init(a);
	mv_sata_model_clear_log(m);
}

link_fixture::~link_fixture()
{
	free(a);
	mv_sata_model_link_detach(m);
	mv_sata_model_destroy(m);
}

mv_sata_channel *link_fixture::channel(u32 c, u32 device_type)
{
	mv_sata_channel *r = &ch[c];
	r->channel_number = c;
	r->adapter = a;
	r->reg_offset = mv_channel_base(c);
	r->sectors_per_drq = 1;
	r->pm_capable = a->generation != MV_GEN0;
	r->device_type = device_type;
	a->channels[c] = r;
	return r;
}

void link_fixture::bring_up(u32 c)
{
	if (!a->channels[c])
		channel(c);
	if (a->generation == MV_GEN0)
		mv_channel_link_reset(a, c);
	else
		mv_channel_link_init(a, c);
	// At most 1000 polls, 1 ms apart; a device still silent then is not reported.
	for (int i = 0; i < 1000 && !mv_channel_read_status(a, c, nullptr); i++)
		mv_os_delay_us(a, 1000);
	mv_sata_model_clear_log(m);
}

u32 link_fixture::total_writes() const
{
	u32 n = 0;
	for (u32 i = 0; i < m->log_count; i++)
		n += m->log[i].write;
	return n;
}
