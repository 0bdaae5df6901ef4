/*
 * Builds a register model with its link and EDMA engine, brings an adapter up on it and drives
 * commands through it for the EDMA tests. A test opens a channel, builds commands with edma or
 * taskfile, queues them, then lets service or run_until advance model time and call the interrupt
 * service. Results come back through two global vectors that the recorders fill. The constructor
 * empties them, so building a second fixture also discards what the first one recorded.
 */
#include <stdlib.h>
#include <string.h>
#include "fixture.h"
#include "mv_sata_adapter_rec.h"
#include "fake_printk.h"
#include <orvane/byteorder.h>

std::vector<completion> completions;
std::vector<event_rec> events;

static int record_event(mv_sata_adapter *, u32 type, u32 kind, u32 channel)
{
	events.push_back({ type, kind, channel });
	return 0;
}

int record_completion(mv_sata_adapter *, u32 channel, u32 status, void *arg, u16 flags, u32 timestamp,
	mv_ata_regs *regs)
{
	completions.push_back({ channel, status, (uintptr_t)arg, flags, timestamp, regs ? *regs : mv_ata_regs{} });
	return 1;
}

std::string printed()
{
	return std::string(fake_printk_log, fake_printk_len);
}

void clear_printed()
{
	fake_printk_clear();
}

edma_fixture::edma_fixture(u16 device, u8 revision)
{
	completions.clear();
	events.clear();
	clear_printed();
	m = mv_sata_model_create(device, revision);
	mv_sata_model_link_attach(m);
	mv_sata_model_edma_attach(m);
	// Each channel has 0x2000 bytes, requests at +0 and responses at +4096, so both rings start on
	// a 4096-byte boundary.
	rings = (u8 *)aligned_alloc(4096, 8 * 0x2000);
	data = (u8 *)aligned_alloc(4096, DATA_BYTES);
	memset(rings, 0, 8 * 0x2000);
	memset(data, 0, DATA_BYTES);
	mv_sata_model_dma_map(m, RING_BUS, rings, 8 * 0x2000);
	mv_sata_model_dma_map(m, DATA_BUS, data, DATA_BYTES);
	a = mv_sata_model_adapter(m, device, revision, record_event);
	// Every response raises the coalescing interrupt at once.
	a->coal_count[0] = a->coal_count[1] = 1;
	mv_adapter_init(a);
}

edma_fixture::~edma_fixture()
{
	for (u32 c = 0; c < MV_MAX_CHANNELS; c++)
		free(a->channels[c]);
	free(a);
	mv_sata_model_edma_detach(m);
	mv_sata_model_link_detach(m);
	// The model goes before the rings and data, which it was given for bus access.
	mv_sata_model_destroy(m);
	free(rings);
	free(data);
}

mv_sata_channel *edma_fixture::open(u32 c, u32 mode, u32 depth)
{
	disk = mv_sata_model_disk(m, c, DISK_SECTORS);
	// 512 * 7 is a multiple of 256, so i * 7 alone would repeat in each sector; adding the sector
	// number tells them apart. Byte 0 of sector 10 is 10, that of sector 11 is 11.
	for (u32 i = 0; i < DISK_SECTORS * 512; i++)
		disk->media[i] = (u8)(i * 7 + i / 512);
	mv_sata_model_edma_media(m, c, 0, disk->media, DISK_SECTORS);
	if (a->generation == MV_GEN0)
		mv_channel_link_reset(a, c);
	else
		mv_channel_link_init(a, c);
	for (int i = 0; i < 1000 && !mv_channel_read_status(a, c, nullptr); i++)
		mv_os_delay_us(a, 1000);

	auto *r = (mv_sata_channel *)calloc(1, sizeof(mv_sata_channel));
	r->channel_number = (u8)c;
	r->req_queue = rings + c * 0x2000;
	r->resp_queue = rings + c * 0x2000 + 4096;
	r->req_bus_low = RING_BUS + c * 0x2000;
	r->resp_bus_low = RING_BUS + c * 0x2000 + 4096;
	a->channels[c] = r;
	if (!mv_channel_configure(a, c))
		return nullptr;
	mv_channel_set_device_type(a, c, MV_DEVICE_ATA);
	if (!mv_channel_config_edma_mode(a, c, mode, depth))
		return nullptr;
	mv_adapter_unmask_interrupts(a);
	if (!mv_channel_enable_edma(a, c))
		return nullptr;
	mv_sata_model_clear_log(m);
	return r;
}

// Rounds the start up to 16 bytes (20 becomes 32) and begins again at the bottom when the area is
// full, so early buffers are overwritten in a long run. A request must fit in DATA_BYTES.
u8 *edma_fixture::alloc(u32 bytes, u32 *bus)
{
	data_used = (data_used + 15) & ~15u;
	if (data_used + bytes > DATA_BYTES)
		data_used = 0;
	u8 *p = data + data_used;
	*bus = DATA_BUS + data_used;
	data_used += bytes;
	return p;
}

mv_ata_command edma_fixture::edma(u32 write, u64 lba, u16 count, uintptr_t arg, u8 **buf, u8 port)
{
	u32 bytes = count * 512u;
	u32 data_bus, prd_bus;
	u8 *p = alloc(bytes, &data_bus);
	auto *prd = (mv_prd_entry *)alloc(MV_PRD_ENTRY_SIZE * 64, &prd_bus);
	memset(prd, 0, MV_PRD_ENTRY_SIZE * 64);
	prd[0].addr_low = cpu_to_le32(data_bus);
	prd[0].byte_count = cpu_to_le16((u16)bytes);
	prd[0].flags = cpu_to_le16(MV_PRD_END);
	if (buf)
		*buf = p;
	mv_ata_command c = {};
	c.taskfile = 0;
	c.port = port;
	c.edma.write = write;
	// 0xABCDE fits in 28 bits and gives 0; 0x10000020 gives 1.
	c.edma.lba48 = lba >> 28 ? 1 : 0;
	c.edma.lba_low32 = (u32)lba;
	c.edma.lba_high16 = (u16)(lba >> 32);
	c.edma.sector_count = count;
	c.edma.prd_low = prd_bus;
	c.edma.callback = record_completion;
	c.edma.arg = (void *)arg;
	return c;
}

mv_ata_command edma_fixture::taskfile(u8 command, u32 protocol, u16 *buffer, u32 words, uintptr_t arg, u8 port)
{
	mv_ata_command c = {};
	c.taskfile = 1;
	c.port = port;
	c.tf.protocol = protocol;
	c.tf.buffer = buffer;
	c.tf.word_count = words;
	c.tf.command = command;
	c.tf.sector_count = words / 256;
	c.tf.device = 0x40;
	c.tf.callback = record_completion;
	c.tf.arg = (void *)arg;
	return c;
}

int edma_fixture::service(int max)
{
	int n = 0;
	for (int i = 0; i < max; i++) {
		mv_sata_model_advance(100);
		if (!mv_sata_model_irq(m))
			break;
		n += mv_adapter_isr(a) == 1;
	}
	return n;
}

// n is the total since the fixture was built, not the number still to come. Unlike service, this
// goes on while the line is low, so work that needs time to pass can finish.
void edma_fixture::run_until(size_t n, int max_us)
{
	for (int t = 0; t < max_us && completions.size() < n; t += 100) {
		mv_sata_model_advance(100);
		if (mv_sata_model_irq(m))
			mv_adapter_isr(a);
	}
}
