// The EDMA engine of the Marvell adapter model (mv_sata_model_edma.h).
#include "mv_sata_model_edma.h"
#include <orvane/slab.h>
// memset, memcpy: the C library's own serve (the test prelude has them).

namespace {

// Offsets the engine knows; kept apart from the driver's header so that a
// wrong constant there cannot hide in both.
constexpr u32 P_EDMA_CFG = 0x000;
constexpr u32 P_ERR_CAUSE = 0x008;
constexpr u32 P_REQ_BASE_HI = 0x010;
constexpr u32 P_REQ_IN = 0x014;
constexpr u32 P_REQ_OUT = 0x018;
constexpr u32 P_RESP_BASE_HI = 0x01C;
constexpr u32 P_RESP_IN = 0x020;
constexpr u32 P_RESP_OUT = 0x024;
constexpr u32 P_EDMA_CMD = 0x028;
constexpr u32 P_EDMA_STATUS = 0x030;
constexpr u32 P_PORT_BITMAP = 0x348;
constexpr u32 HC_RESP_IN = 0x08;
constexpr u32 HC_COAL_COUNT = 0x0C;
constexpr u32 HC_COAL_TIME = 0x10;
constexpr u32 HC_CAUSE = 0x14;

// A null mem marks a free slot.
struct map {
	u32 bus;
	u32 bytes;
	u8 *mem;
};

// The pending counts and the time of the first pending response are kept per HC, the channels'
// rings and queues per channel.
struct state {
	mv_model_edma_chan ch[8];
	map maps[MV_MODEL_EDMA_MAPS];
	u32 coal_pending[2];
	u64 coal_first[2];
};

// Needs an attached engine, as the callers use the result unchecked.
state *st(mv_sata_model *m) { return (state *)m->edma_state; }

u32 port_reg(mv_sata_model *m, u32 c, u32 r) { return mv_sata_model_peek(m, mv_sata_model_port_base(c) + r); }
void set_port_reg(mv_sata_model *m, u32 c, u32 r, u32 v) { mv_sata_model_poke(m, mv_sata_model_port_base(c) + r, v); }

// Host memory behind [bus, bus + len), or null when no mapping holds it all.
u8 *dma(mv_sata_model *m, u32 bus_high, u32 bus, u32 len)
{
	// Mappings are known by 32-bit bus addresses, so an address with a high half has no memory
	// behind it.
	if (bus_high)
		return nullptr;
	// The sums are 64-bit so that a range near the top cannot wrap: 0xFFFFFFF0 + 0x20 must not
	// look like 0x10.
	for (const map &p : st(m)->maps)
		if (p.mem && bus >= p.bus && (u64)bus + len <= (u64)p.bus + p.bytes)
			return p.mem + (bus - p.bus);
	return nullptr;
}

// Bit 19 of the configuration selects rings of 128 entries instead of 32.
u32 index_mask(mv_sata_model *m, u32 c) { return port_reg(m, c, P_EDMA_CFG) & (1u << 19) ? 127 : 31; }

bool running(mv_sata_model *m, u32 c) { return port_reg(m, c, P_EDMA_CMD) & 1; }

// Working byte by byte makes the ring formats independent of the CPU's byte order and alignment.
u16 le16(const u8 *p) { return (u16)(p[0] | p[1] << 8); }
u32 le32(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
void put16(u8 *p, u16 v) { p[0] = (u8)v; p[1] = (u8)(v >> 8); }
void put32(u8 *p, u32 v) { put16(p, (u16)v); put16(p + 2, (u16)(v >> 16)); }

// Decodes one request entry; false when it cannot be a command.
bool decode(mv_sata_model *m, const u8 *e, mv_model_edma_cmd *k)
{
	memset(k, 0, sizeof(*k));
	k->prd_low = le32(e);
	k->prd_high = le32(e + 4);
	u8 lba[6] = {};
	u8 nsect[2] = {}, feat[2] = {};
	// Generation 2 entries have fixed fields; the older ones carry a list of register writes, at
	// most 11 words in bytes 10 to 31.
	if (m->generation == 2) {
		u32 f = le32(e + 8);
		k->read = f & 1;
		k->dev_tag = (f >> 1) & 0x1F;
		k->port = (f >> 12) & 0xF;
		k->single = (f >> 16) & 1;
		k->host_tag = (f >> 17) & 0x7F;
		k->byte_count = k->single ? le16(e + 12) : 0;
		k->command = e[18];
		feat[0] = e[19];
		lba[0] = e[20];
		lba[1] = e[21];
		lba[2] = e[22];
		k->device = e[23];
		lba[3] = e[24];
		lba[4] = e[25];
		lba[5] = e[26];
		feat[1] = e[27];
		nsect[0] = e[28];
		nsect[1] = e[29];
	} else {
		u16 ctl = le16(e + 8);
		k->read = ctl & 1;
		k->host_tag = (ctl >> 1) & 0x1F;
		k->port = (ctl >> 12) & 0xF;
		// A register written twice holds the previous byte first.
		u8 seen[8] = {};
		bool last = false;
		for (u32 i = 0; i < 11 && !last; i++) {
			// The low byte is the value, bits 8 to 10 the register, bits 11 and 12 must read 2,
			// and bit 15 ends the list: 0x9725 writes 0x25 to register 7 and is the last.
			u16 w = le16(e + 10 + 2 * i);
			u32 r = (w >> 8) & 7;
			u8 v = (u8)w;
			if (((w >> 11) & 3) != 2)
				return false;
			last = w & 0x8000;
			k->words = i + 1;
			// Each row holds the places for the previous and the current byte. Row 0 has none,
			// which is why register 0 is refused before the table is used.
			u8 *dst[8][2] = {
				{}, { &feat[1], &feat[0] }, { &nsect[1], &nsect[0] }, { &lba[3], &lba[0] },
				{ &lba[4], &lba[1] }, { &lba[5], &lba[2] }, { &k->device, &k->device },
				{ &k->command, &k->command },
			};
			if (!r)
				return false;
			// One write is the current byte; a pair is previous, then current.
			if (seen[r]++ == 0) {
				*dst[r][1] = v;
			} else {
				*dst[r][0] = *dst[r][1];
				*dst[r][1] = v;
			}
		}
		if (!last)
			return false;
	}
	k->features = (u16)(feat[1] << 8 | feat[0]);
	k->sector_count = (u16)(nsect[1] << 8 | nsect[0]);
	// These commands take a 48-bit address and 16-bit counts; the others take 28 address bits, the
	// top four from the device byte.
	bool lba48 = k->command == 0x25 || k->command == 0x35 || k->command == 0x26 || k->command == 0x36 ||
		k->command == 0x60 || k->command == 0x61;
	bool queued = k->command == 0x26 || k->command == 0x36 || k->command == 0xC7 || k->command == 0xCC ||
		k->command == 0x60 || k->command == 0x61;
	if (lba48)
		for (int i = 5; i >= 0; i--)
			k->lba = k->lba << 8 | lba[i];
	else
		k->lba = (u64)(k->device & 0xF) << 24 | (u32)lba[2] << 16 | (u32)lba[1] << 8 | lba[0];
	// Queued commands carry their length in the features, and their tag in bits 3 to 7 of the
	// sector count: 0x28 is tag 5. Generation 2 already took the tag from its flags.
	if (queued) {
		k->count = lba48 ? k->features : (u8)k->features;
		if (m->generation != 2)
			k->dev_tag = (k->sector_count & 0xFF) >> 3;
	} else {
		k->count = lba48 ? k->sector_count : (u8)k->sector_count;
	}
	// A count of 0 stands for the largest transfer, not for none.
	if (!k->count)
		k->count = lba48 ? 65536 : 256;
	return true;
}

// Moves the command's sectors between the media and memory; false on a bus
// error (an address nobody mapped, a table without its end).
bool move_data(mv_sata_model *m, mv_model_edma_chan *ch, const mv_model_edma_cmd *k)
{
	u8 *media = ch->media[k->port];
	// Refuses a port without media or a range past its end before a byte moves.
	if (!media || k->lba + k->count > ch->sectors[k->port])
		return false;
	u8 *disk = media + k->lba * 512;
	u64 left = (u64)k->count * 512;
	// Advances the media pointer and the remaining length together, so successive pieces join up.
	auto move = [&](u8 *mem, u32 n) {
		if (k->read)
			memcpy(mem, disk, n);
		else
			memcpy(disk, mem, n);
		disk += n;
		left -= n;
	};
	// Here the address is that of the data itself, not of a table, and the one piece must be
	// exactly the whole transfer.
	if (k->single) {
		u32 n = k->byte_count ? k->byte_count : 65536;
		u8 *mem = dma(m, k->prd_high, k->prd_low, n);
		if (!mem || n != left)
			return false;
		move(mem, n);
		return true;
	}
	// The mapping must cover a table of the full MV_MODEL_EDMA_PRD_MAX entries, even when the
	// command uses fewer.
	const u8 *table = dma(m, k->prd_high, k->prd_low, MV_MODEL_EDMA_PRD_MAX * 16);
	if (!table)
		return false;
	for (u32 i = 0; i < MV_MODEL_EDMA_PRD_MAX; i++) {
		const u8 *d = table + 16 * i;
		u32 n = le16(d + 4) ? le16(d + 4) : 65536;
		// Fails on an entry longer than what is left; pieces moved before it stay moved.
		if (n > left)
			return false;
		u8 *mem = dma(m, le32(d + 8), le32(d), n);
		if (!mem)
			return false;
		move(mem, n);
		// The end mark must fall where the data ends: 4096 bytes as 1024 + 3072 succeed with the
		// mark on the second entry and fail with it on the first.
		if (le16(d + 6) & 0x8000)
			return left == 0;
	}
	return false;
}

void coalesce(mv_sata_model *m, u32 hc)
{
	state *s = st(m);
	u32 base = mv_sata_model_hc_base(hc);
	u32 threshold = mv_sata_model_peek(m, base + HC_COAL_COUNT);
	// The first response of a batch starts the time that hook_tick measures.
	if (!s->coal_pending[hc]++)
		s->coal_first[hc] = mv_sata_model_now_us;
	if (s->coal_pending[hc] >= threshold) {
		// Uses poke because a write through the base rules would clear bits of this cause instead
		// of setting one. A threshold of 0 or 1 raises it at each response.
		mv_sata_model_poke(m, base + HC_CAUSE, mv_sata_model_peek(m, base + HC_CAUSE) | 0x10);
		s->coal_pending[hc] = 0;
	}
}

void post(mv_sata_model *m, u32 c, u16 tag, u8 flags, u8 status)
{
	mv_model_edma_chan *ch = &st(m)->ch[c];
	u32 mask = index_mask(m, c);
	u32 out = port_reg(m, c, P_RESP_OUT);
	// The ring base comes from the response-out register with its index bits removed: 32 entries
	// of 8 bytes leave a base aligned to 256 bytes.
	u32 base_low = out & ~((mask << 3) | 7);
	u8 *e = dma(m, port_reg(m, c, P_RESP_BASE_HI), base_low + 8 * (ch->resp_in & mask), 8);
	// Without memory for the entry the response is lost and the in index stays put.
	if (!e) {
		ch->dma_errors++;
		return;
	}
	put16(e, tag);
	e[2] = flags;
	e[3] = status;
	put32(e + 4, ++ch->timestamp);
	ch->resp_in = (ch->resp_in + 1) & mask;
	ch->responses++;
	// The index and the cause are published after the entry is written, so whoever sees them finds
	// it complete.
	set_port_reg(m, c, P_RESP_IN, base_low | ch->resp_in << 3);
	u32 hc = mv_sata_model_hc_base(c >> 2);
	u32 p = c & 3;
	u32 in = mv_sata_model_peek(m, hc + HC_RESP_IN);
	// One HC word holds a byte per port: channel 6 is port 2 and owns bits 16 to 23.
	mv_sata_model_poke(m, hc + HC_RESP_IN, (in & ~(0xFFu << (8 * p))) | (ch->resp_in & 0xFF) << (8 * p));
	mv_sata_model_poke(m, hc + HC_CAUSE, mv_sata_model_peek(m, hc + HC_CAUSE) | 1u << p);
	coalesce(m, c >> 2);
}

void raise(mv_sata_model *m, u32 c, u32 cause)
{
	set_port_reg(m, c, P_ERR_CAUSE, port_reg(m, c, P_ERR_CAUSE) | cause);
}

void stop_engine(mv_sata_model *m, u32 c)
{
	// Stops the engine through raw storage, so edma_stuck does not hold it back.
	set_port_reg(m, c, P_EDMA_CMD, port_reg(m, c, P_EDMA_CMD) & ~1u);
}

mv_model_edma_inject *matching(mv_model_edma_chan *ch, const mv_model_edma_cmd *k, u32 run)
{
	for (auto &i : ch->inject)
		if (i.armed && (i.by_tag ? i.match == k->host_tag : i.match == run)) {
			// Each injection works once. The record keeps its contents after disarming, so the
			// caller can still read it.
			i.armed = 0;
			return &i;
		}
	return nullptr;
}

// Closes the gap and keeps the order of the rest; i must be below queued.
void drop(mv_model_edma_chan *ch, u32 i)
{
	memmove(&ch->queue[i], &ch->queue[i + 1], sizeof(ch->queue[0]) * (ch->queued - i - 1));
	ch->queued--;
}

// Runs queue entry i: moves its data and answers it, as its injection says.
void run(mv_sata_model *m, u32 c, u32 i)
{
	mv_model_edma_chan *ch = &st(m)->ch[c];
	// A copy, because drop shifts the queue under the entry.
	mv_model_edma_cmd k = ch->queue[i];
	// Runs are numbered from 0 and halted ones count too, so an injection with match 2 meets the
	// third command run.
	u32 n = ch->runs++;
	if (ch->log_count < MV_MODEL_EDMA_LOG)
		ch->log[ch->log_count++] = k;
	mv_model_edma_inject *inj = matching(ch, &k, n);
	if (inj && inj->kind == MV_MODEL_INJ_HALT) {
		// Halted in the middle: the command stays taken and unanswered.
		raise(m, c, inj->err_cause);
		stop_engine(m, c);
		return;
	}
	drop(ch, i);
	// No response is posted on this path. The queue is walked from the back, so that dropping an
	// entry does not shift one still to be checked.
	if (inj && inj->kind == MV_MODEL_INJ_NCQ_ERROR) {
		// The device gives up its whole queue of that port.
		for (u32 j = ch->queued; j-- > 0;)
			if (ch->queue[j].port == k.port)
				drop(ch, j);
		set_port_reg(m, c, P_PORT_BITMAP, port_reg(m, c, P_PORT_BITMAP) | 1u << (16 + k.port));
		// Replaces bits 0 to 4, 6 and 7 and keeps bit 5: tag 3 puts 0xC3 there.
		set_port_reg(m, c, P_EDMA_STATUS, (port_reg(m, c, P_EDMA_STATUS) & ~0xDFu) | 0xC0 | k.dev_tag);
		raise(m, c, 0x04 | inj->err_cause);
		return;
	}
	u8 flags = inj ? inj->resp_flags : 0;
	// An injected flag 0x04 skips the transfer. A transfer that fails still gets a response, with
	// flag 0x08 added.
	if (!(flags & 0x04) && !move_data(m, ch, &k)) {
		ch->dma_errors++;
		flags |= 0x08;
		raise(m, c, 0x200);
	}
	if (inj)
		raise(m, c, inj->err_cause);
	// An injected status wins; otherwise the presence of a flag decides.
	u8 status = inj && inj->ata_status ? inj->ata_status : flags ? 0x51 : 0x50;
	set_port_reg(m, c, P_EDMA_STATUS, (port_reg(m, c, P_EDMA_STATUS) & ~0x1Fu) | k.dev_tag);
	// tag_xor makes the answer name another command: host tag 5 with 2 becomes 7.
	post(m, c, (u16)(k.host_tag ^ (inj ? inj->tag_xor : 0)), flags, status);
}

// Takes the request entries the driver added, and runs them unless held.
void fetch(mv_sata_model *m, u32 c)
{
	mv_model_edma_chan *ch = &st(m)->ch[c];
	// Entries added while the engine is stopped wait in the ring until the command register starts
	// it.
	if (!running(m, c))
		return;
	u32 mask = index_mask(m, c);
	u32 in_reg = port_reg(m, c, P_REQ_IN);
	u32 in = (in_reg >> 5) & mask;
	u32 base_low = in_reg & ~((mask << 5) | 0x1F);
	// Running is tested again each time round because an injected halt can stop the engine in the
	// middle of the ring.
	while ((ch->req_out & mask) != in && running(m, c)) {
		u32 idx = ch->req_out & mask;
		// Moves on before decoding, so a bad entry counts as taken; index 31 of a 32-entry ring
		// goes to 0.
		ch->req_out = (idx + 1) & mask;
		set_port_reg(m, c, P_REQ_OUT, base_low | ch->req_out << 5);
		const u8 *e = dma(m, port_reg(m, c, P_REQ_BASE_HI), base_low + 32 * idx, 32);
		mv_model_edma_cmd k;
		if (!e || !decode(m, e, &k) || ch->queued == MV_MODEL_EDMA_QUEUE) {
			ch->bad_entries++;
			raise(m, c, 0x200);
			stop_engine(m, c);
			return;
		}
		k.ring_index = idx;
		ch->fetched++;
		ch->queue[ch->queued++] = k;
		// A held command stays queued until mv_sata_model_edma_complete runs it.
		if (!ch->hold)
			run(m, c, ch->queued - 1);
	}
}

// After the base applied the register's own rules (EDMA command bits,
// stuck engines), the engine acts on the result.
void hook_after_write(mv_sata_model *m, u32 off, unsigned width, u32 v)
{
	u32 r;
	int ci = mv_sata_model_channel_of(m, off, &r);
	// The engine's own register updates use poke, which calls no hooks, so they do not come back
	// here.
	if (ci < 0 || width != 4)
		return;
	u32 c = (u32)ci;
	mv_model_edma_chan *ch = &st(m)->ch[c];
	u32 mask = index_mask(m, c);
	if (r == P_REQ_OUT) {
		// The driver restarted the ring: what was taken is gone.
		ch->req_out = (v >> 5) & mask;
		ch->queued = 0;
	} else if (r == P_RESP_IN) {
		ch->resp_in = (v >> 3) & mask;
	} else if (r == P_REQ_IN || r == P_EDMA_CMD) {
		// Both a new in index and a start can make work available; after a stop fetch returns at
		// once.
		fetch(m, c);
	}
}

// Forgets the ring positions and queued commands; mappings, media, injections and counters stay.
void hook_reset(mv_sata_model *m)
{
	state *s = st(m);
	for (auto &ch : s->ch) {
		ch.queued = 0;
		ch.req_out = 0;
		ch.resp_in = 0;
	}
	s->coal_pending[0] = s->coal_pending[1] = 0;
}

void hook_tick(mv_sata_model *m, u64 now)
{
	state *s = st(m);
	for (u32 h = 0; h < m->hcs && h < 2; h++) {
		u32 base = mv_sata_model_hc_base(h);
		u32 t = mv_sata_model_peek(m, base + HC_COAL_TIME);
		// The register is compared as microseconds: a batch begun at 100 with a limit of 50 raises
		// the cause at the first tick from 150 on.
		if (s->coal_pending[h] && now - s->coal_first[h] >= t) {
			mv_sata_model_poke(m, base + HC_CAUSE, mv_sata_model_peek(m, base + HC_CAUSE) | 0x10);
			s->coal_pending[h] = 0;
		}
	}
}

} // namespace

extern "C" {

// Calling it again changes nothing. With no read or write hook set, the base rules store each
// access before the engine acts.
void mv_sata_model_edma_attach(mv_sata_model *m)
{
	if (m->edma_state)
		return;
	m->edma_state = kzalloc(sizeof(state), GFP_KERNEL);
	mv_sata_model_hook &h = m->hooks[MV_SATA_MODEL_HOOK_EDMA];
	h.after_write = hook_after_write;
	h.reset = hook_reset;
	h.tick = hook_tick;
}

void mv_sata_model_edma_detach(mv_sata_model *m)
{
	// The hooks go first because they use the state freed next; pointers from
	// mv_sata_model_edma_of end here too.
	m->hooks[MV_SATA_MODEL_HOOK_EDMA] = {};
	kfree(m->edma_state);
	m->edma_state = nullptr;
}

// Null until the engine is attached, or for a channel above 7.
mv_model_edma_chan *mv_sata_model_edma_of(mv_sata_model *m, u32 channel)
{
	return m->edma_state && channel < 8 ? &st(m)->ch[channel] : nullptr;
}

void mv_sata_model_dma_map(mv_sata_model *m, u32 bus, void *memory, u32 bytes)
{
	mv_sata_model_edma_attach(m);
	for (map &p : st(m)->maps)
		if (!p.mem) {
			// The memory remains the caller's and must outlive the mapping.
			p = { bus, bytes, (u8 *)memory };
			return;
		}
}

void mv_sata_model_dma_unmap(mv_sata_model *m, u32 bus)
{
	if (!m->edma_state)
		return;
	// bus must be the exact start of a mapping; an address inside one matches nothing.
	for (map &p : st(m)->maps)
		if (p.mem && p.bus == bus) {
			p = {};
			return;
		}
}

// Needs an attached engine and borrows the media, which must hold sectors * 512 bytes.
void mv_sata_model_edma_media(mv_sata_model *m, u32 channel, u32 port, u8 *media, u32 sectors)
{
	st(m)->ch[channel].media[port & 15] = media;
	st(m)->ch[channel].sectors[port & 15] = sectors;
}

// Returns a cleared, armed record in which the caller sets the error cause, flags, status or tag
// change before the command runs; null when every record is armed.
mv_model_edma_inject *mv_sata_model_edma_inject(mv_sata_model *m, u32 channel, u32 kind, u32 by_tag, u32 match)
{
	for (auto &i : st(m)->ch[channel].inject)
		if (!i.armed) {
			i = {};
			i.armed = 1;
			i.kind = kind;
			i.by_tag = by_tag;
			i.match = match;
			return &i;
		}
	return nullptr;
}

// A negative host_tag takes the oldest command. With tags 4, 7 and 9 queued, asking for 7 runs the
// second entry; 0 means nothing matched.
int mv_sata_model_edma_complete(mv_sata_model *m, u32 channel, int host_tag)
{
	mv_model_edma_chan *ch = &st(m)->ch[channel];
	for (u32 i = 0; i < ch->queued; i++)
		if (host_tag < 0 || ch->queue[i].host_tag == (u32)host_tag) {
			run(m, channel, i);
			return 1;
		}
	return 0;
}

// Posts a response without touching the queue, so it can answer a tag that no command has.
void mv_sata_model_edma_post(mv_sata_model *m, u32 channel, u16 tag, u8 flags)
{
	post(m, channel, tag, flags, flags ? 0x51 : 0x50);
}

void mv_sata_model_edma_raise(mv_sata_model *m, u32 channel, u32 cause)
{
	// Cause bit 0x08 also stops the engine and discards its queue; other causes just add their
	// bits.
	if (cause & 0x08) {
		stop_engine(m, channel);
		st(m)->ch[channel].queued = 0;
	}
	raise(m, channel, cause);
}

}
