// The CFI NOR chip model: see flash_chip_model.h.
#include "flash_chip_model.h"
#include <cstring>
#include <cassert>

namespace {
// The mode decides both what a read returns and how the next write is taken. In the SETUP and BUF
// modes a command is half entered, so the next write is its data, count or confirmation and not a
// new command.
enum mode { ARRAY, STATUS, QUERY, ID, PROG_SETUP, ERASE_SETUP, LOCK_SETUP, BUF_COUNT, BUF_DATA, BUF_CONFIRM };
enum op { OP_NONE, OP_PROGRAM, OP_ERASE, OP_LOCK };
constexpr uint8_t SR_READY = 0x80, SR_SUSPENDED = 0x40, SR_ERASE = 0x20, SR_PROG = 0x10, SR_VPP = 0x08,
		  SR_LOCKED = 0x02;
} // namespace

struct flash_chip_model::chip {
	int mode = ARRAY;
	uint8_t status = SR_READY;
	int busy = 0; // status reads left
	int op = OP_NONE;
	uint8_t result = 0; // error bits the running operation ends with
	bool suspended = false;
	int target = -1; // block of the erase or lock
	bool lock_on = false;
	// These values reach the array only when read() counts busy down to 0; a power cycle before
	// that drops them.
	std::vector<std::pair<uint32_t, uint32_t>> pending; // (chip word, lane value) to program
	uint32_t buf_base = 0;
	int buf_left = 0;
	std::vector<bool> locks;
	std::vector<int> erases;
};

namespace {
struct geometry {
	std::vector<std::pair<uint32_t, uint32_t>> blocks; // chip byte offset, size
};
} // namespace

struct model_ops {
	static flash_chip_model *of(struct flash_map *map) { return (flash_chip_model *)map->map_priv; }
};

// The span covers all lanes of a set: dev_size 24 with two interleaved chips gives 0x2000000
// bytes. It has to fit 32 bits.
uint32_t flash_chip_model::chip_span() const { return (uint32_t)((1ull << cfg_.dev_size) * cfg_.interleave); }

namespace {
int chip_bytes(const flash_chip_model_config &c) { return c.bankwidth / c.interleave; }
// A four-byte lane needs its own case, since shifting a 32-bit value by 32 is undefined. Two bytes
// give 0xFFFF.
uint32_t lane_mask(int m) { return m == 4 ? 0xFFFFFFFFu : (1u << (8 * m)) - 1; }

// Spreads the regions into one entry per block, in address order. The default region yields 128
// blocks, the last at chip byte 0xFE0000. The index in this list is the block number used for
// locks and erases.
std::vector<std::pair<uint32_t, uint32_t>> block_list(const flash_chip_model_config &c)
{
	std::vector<std::pair<uint32_t, uint32_t>> b;
	uint32_t off = 0;
	for (auto &r : c.regions)
		for (uint32_t i = 0; i < r.second; i++) {
			b.push_back({off, r.first});
			off += r.first;
		}
	return b;
}

// Takes a byte offset within one chip, not a window offset; -1 means that no region covers it,
// which callers must check before indexing.
int block_at(const flash_chip_model_config &c, uint32_t chip_byte)
{
	auto b = block_list(c);
	for (size_t i = 0; i < b.size(); i++)
		if (chip_byte >= b[i].first && chip_byte < b[i].first + b[i].second)
			return (int)i;
	return -1;
}

// Low byte first: 0x0200 is stored as 00 then 02.
void put16(std::vector<uint8_t> &q, size_t at, uint16_t v)
{
	q[at] = (uint8_t)v;
	q[at + 1] = (uint8_t)(v >> 8);
}
} // namespace

flash_chip_model::flash_chip_model(const flash_chip_model_config &cfg) : cfg_(cfg)
{
	assert(cfg.bankwidth / cfg.interleave >= 1);
	uint32_t span = chip_span();
	// An explicit window may be larger than the chip sets; locate() then decides whether the rest
	// mirrors them or reads as absent.
	uint32_t window = cfg.window ? cfg.window : span * (uint32_t)cfg.chip_sets;
	data.assign(window, 0xFF);

	// The query table of one chip, by chip word address.
	query_.assign(0x100, 0);
	const size_t Q = 0x10, P = 0x40;
	query_[Q] = 'Q';
	query_[Q + 1] = 'R';
	query_[Q + 2] = 'Y';
	put16(query_, Q + 3, cfg.cmdset);
	put16(query_, Q + 5, (uint16_t)P);
	query_[Q + 11] = 0x27;
	query_[Q + 12] = 0x36;
	query_[Q + 15] = cfg.word_typ;
	query_[Q + 16] = cfg.buf_typ;
	query_[Q + 17] = cfg.erase_typ;
	query_[Q + 19] = cfg.word_max;
	query_[Q + 20] = cfg.buf_max;
	query_[Q + 21] = cfg.erase_max;
	query_[Q + 23] = cfg.dev_size;
	put16(query_, Q + 24, chip_bytes(cfg) == 1 ? 0 : chip_bytes(cfg) == 2 ? 1 : 3);
	put16(query_, Q + 26, cfg.buf_shift);
	query_[Q + 28] = (uint8_t)cfg.regions.size();
	// Region entries must end below the extended table at P: 0x30 + 4 * i < 0x40 leaves room for
	// four.
	for (size_t i = 0; i < cfg.regions.size() && Q + 29 + 4 * i + 3 < P; i++) {
		// The low half holds the block count less one, the high half the block size in units of
		// 256 bytes. 128 blocks of 0x20000 give 0x0200007F, stored as 7F 00 00 02.
		uint32_t w = (cfg.regions[i].second - 1) | (cfg.regions[i].first / 256) << 16;
		for (int k = 0; k < 4; k++)
			query_[Q + 29 + 4 * i + k] = (uint8_t)(w >> (8 * k));
	}
	std::vector<uint8_t> ext = {'P', 'R', 'I', (uint8_t)cfg.ext_major, (uint8_t)cfg.ext_minor};
	for (int k = 0; k < 4; k++)
		ext.push_back((uint8_t)(cfg.features >> (8 * k)));
	ext.push_back(cfg.suspend_cmd);
	ext.insert(ext.end(), {0x01, 0x00, 0x33, 0x00, 0x01, 0x80, 0x00, 0x03, 0x03});
	if (!cfg.ext_extra.empty()) {
		ext.insert(ext.end(), cfg.ext_extra.begin(), cfg.ext_extra.end());
	} else {
		// The minor version is a character and the steps add up: '3' appends three zero bytes, '4'
		// eleven.
		if (cfg.ext_minor >= '1')
			ext.insert(ext.end(), {0x00, 0x00});
		if (cfg.ext_minor >= '3')
			ext.push_back(0x00);
		if (cfg.ext_minor >= '4')
			ext.insert(ext.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
	}
	// A long ext_extra can pass the 0x100 entries, so the table grows before the copy.
	if (P + ext.size() > query_.size())
		query_.resize(P + ext.size(), 0);
	std::memcpy(&query_[P], ext.data(), ext.size());
	// Runs last so that the hook can overrule every field. It may also resize the table, as read()
	// checks the size at each access.
	if (cfg.edit_query)
		cfg.edit_query(query_);

	size_t nblocks = block_list(cfg).size();
	chips_.resize((size_t)(cfg.chip_sets * cfg.interleave));
	for (auto &c : chips_) {
		c.locks.assign(nblocks, cfg.powerup_lock);
		c.erases.assign(nblocks, 0);
	}

	std::memset(&map, 0, sizeof(map));
	map.name = "flash-model";
	map.size = window;
	map.phys = 0x10000000;
	map.virt = data.data();
	map.bankwidth = cfg.bankwidth;
	map.set_vpp = set_vpp_fn;
	map.read = map_read_fn;
	map.write = map_write_fn;
	map.copy_from = map_copy_from_fn;
	map.copy_to = map_copy_to_fn;
	// map_priv and virt point into this object, so the model must stay where it is and data must
	// not be reallocated while the map is in use.
	map.map_priv = this;
}

flash_chip_model::~flash_chip_model() = default;

void flash_chip_model::power_cycle()
{
	for (auto &c : chips_) {
		std::vector<bool> locks = c.locks;
		std::vector<int> erases = c.erases;
		// The fresh chip has empty lock and erase vectors, which is why both were saved first.
		// Erase counts survive the cycle; lock bits survive only without powerup_lock.
		c = chip();
		c.locks.assign(locks.size(), cfg_.powerup_lock);
		if (!cfg_.powerup_lock)
			c.locks = locks;
		c.erases = erases;
	}
}

namespace {
struct where {
	int set;
	uint32_t word; // chip word address
	uint32_t base; // bus offset of the set
};
} // namespace

// Splits a window offset into chip set and chip word. With one 16 MiB set on a two-byte bus and
// mirror on, offset 0x1000010 gives set 0, word 8, base 0; without mirror it is refused.
static bool locate(const flash_chip_model_config &cfg, uint32_t span, unsigned long ofs, where *w)
{
	unsigned long s = ofs / span;
	if ((int)s >= cfg.chip_sets) {
		if (!cfg.mirror)
			return false;
		s %= (unsigned long)cfg.chip_sets;
	}
	w->set = (int)s;
	w->word = (uint32_t)((ofs % span) / (unsigned long)cfg.bankwidth);
	w->base = (uint32_t)(s * span);
	return true;
}

uint32_t flash_chip_model::read(unsigned long ofs)
{
	where w;
	if (cfg_.absent || !locate(cfg_, chip_span(), ofs, &w))
		return cfg_.absent_word & map_word_ff(&map);
	const int m = chip_bytes(cfg_);
	const uint32_t mask = lane_mask(m);
	// Built from the located set and not from ofs, so a mirrored offset reaches the same array
	// bytes and an odd one is rounded down to its bus word.
	uint32_t bus_ofs = w.base + w.word * (uint32_t)cfg_.bankwidth;
	uint32_t word = map_word_load(&map, &data[bus_ofs]);
	uint32_t out = 0;
	for (int j = 0; j < cfg_.interleave; j++) {
		chip &c = chips_[(size_t)(w.set * cfg_.interleave + j)];
		uint32_t lane = word >> (8 * m * j) & mask;
		uint32_t v = 0;
		switch (c.mode) {
		case ARRAY:
			v = lane;
			break;
		case QUERY:
			// Words past the end of the table read as 0.
			v = w.word < query_.size() ? query_[w.word] : 0;
			break;
		case ID: {
			// The lock bit sits two chip words into the block: on a two-byte chip, the block at
			// byte 0x20000 answers at word 0x10002.
			int b = block_at(cfg_, w.word * (uint32_t)m);
			auto bl = block_list(cfg_);
			if (w.word == 0)
				v = cfg_.mfr;
			else if (w.word == 1)
				v = cfg_.id;
			else if (b >= 0 && w.word * (uint32_t)m == bl[(size_t)b].first + 2u * (uint32_t)m)
				v = c.locks[(size_t)b] ? 1 : 0;
			break;
		}
		default: // status in every other mode
			// Status reads are the only clock. With busy at 2, the first read returns 0 and the
			// second finishes the operation and returns ready. A suspended or stuck chip does not
			// count down.
			if (c.busy && !c.suspended && !stuck && --c.busy == 0) {
				// the operation finishes now
				for (auto &p : c.pending) {
					uint32_t off = w.base + p.first * (uint32_t)cfg_.bankwidth;
					uint32_t wd = map_word_load(&map, &data[off]);
					uint32_t cur = wd >> (8 * m * j) & mask;
					// Programming can only clear bits: 0xF0 over 0x3C leaves 0x30. The other lanes
					// of the bus word are written back unchanged.
					cur &= p.second;
					wd = (wd & ~(mask << (8 * m * j))) | cur << (8 * m * j);
					map_word_store(&map, wd, &data[off]);
				}
				c.pending.clear();
				// The result includes errors left from earlier operations, so an erase started
				// without a clear status changes nothing and ends with the old error bits. The
				// same holds for a lock below.
				if (c.op == OP_ERASE && !c.result) {
					auto bl = block_list(cfg_);
					auto &blk = bl[(size_t)c.target];
					for (uint32_t cw = blk.first / (uint32_t)m; cw < (blk.first + blk.second) / (uint32_t)m; cw++) {
						uint32_t off = w.base + cw * (uint32_t)cfg_.bankwidth;
						uint32_t wd = map_word_load(&map, &data[off]);
						// Sets only this chip's lane to ones; its neighbours in the bus word have
						// their own erase to finish.
						wd |= mask << (8 * m * j);
						map_word_store(&map, wd, &data[off]);
					}
				}
				if (c.op == OP_LOCK && !c.result)
					c.locks[(size_t)c.target] = c.lock_on;
				c.status = (uint8_t)(SR_READY | c.result);
				c.op = OP_NONE;
			}
			v = c.mode == BUF_COUNT ? SR_READY : c.status;
			break;
		}
		out |= (v & mask) << (8 * m * j);
	}
	return out;
}

void flash_chip_model::write(uint32_t word, unsigned long ofs)
{
	// Logged before any check, so writes to an absent chip or an undecoded offset appear too.
	writes.push_back({(uint32_t)ofs, word});
	where w;
	if (cfg_.absent || !locate(cfg_, chip_span(), ofs, &w))
		return;
	const int m = chip_bytes(cfg_);
	const uint32_t mask = lane_mask(m);
	const uint32_t chip_byte = w.word * (uint32_t)m;
	// Counted in chip words: a 32-byte buffer on a two-byte chip holds 16. Zero means that the
	// chip has no buffer and refuses the buffer commands.
	const uint32_t bufwords = cfg_.buf_shift ? (1u << cfg_.buf_shift) / (uint32_t)m : 0;
	for (int j = 0; j < cfg_.interleave; j++) {
		chip &c = chips_[(size_t)(w.set * cfg_.interleave + j)];
		// Each chip sees just its own lane, so a command meant for the whole set has to be
		// repeated in every lane.
		uint32_t v = word >> (8 * m * j) & mask;
		uint8_t cmd = (uint8_t)v;
		int blk = block_at(cfg_, chip_byte);
		// Start an operation: errors known at once still take one status read.
		// Error bits stay until a clear status, as on the chips.
		auto start = [&](int op, int polls, uint8_t err) {
			// The poll count must be at least 1, because read() never finishes an operation whose
			// busy is 0.
			c.op = op;
			c.result = (uint8_t)(err | (c.status & (SR_ERASE | SR_PROG | SR_VPP | SR_LOCKED)));
			c.busy = err ? 1 : polls;
			c.status = 0;
			c.mode = STATUS;
		};
		auto seq_error = [&]() {
			// Neither op nor suspended is touched, so a suspended erase can still be resumed after
			// a bad sequence.
			c.status = (uint8_t)(SR_READY | SR_ERASE | SR_PROG);
			c.pending.clear();
			c.mode = STATUS;
		};
		auto program_error = [&](int b) -> uint8_t {
			if (b < 0)
				return SR_PROG;
			if (c.locks[(size_t)b])
				return SR_PROG | SR_LOCKED;
			if (cfg_.require_vpp && !vpp)
				return SR_PROG | SR_VPP;
			// Only lane 0 uses up injected failures, so one bus write costs one count however many
			// chips are interleaved; the other lanes still program.
			if (j == 0 && program_failures > 0) {
				program_failures--;
				return SR_PROG;
			}
			return 0;
		};
		switch (c.mode) {
		case PROG_SETUP: {
			uint8_t err = program_error(blk);
			c.pending.clear();
			// Whatever is written after the setup command is data, even when it looks like a
			// command.
			if (!err)
				c.pending.push_back({w.word, v});
			start(OP_PROGRAM, cfg_.program_polls, err);
			continue;
		}
		case ERASE_SETUP: {
			if (cmd != 0xD0 || blk < 0) {
				seq_error();
				continue;
			}
			uint8_t err = 0;
			if (c.locks[(size_t)blk])
				err = SR_ERASE | SR_LOCKED;
			else if (cfg_.require_vpp && !vpp)
				err = SR_ERASE | SR_VPP;
			else if (j == 0 && erase_failures > 0) {
				erase_failures--;
				err = erase_fail_status;
			}
			c.target = blk;
			// Counts each confirmed erase, including those about to fail on a lock, Vpp or an
			// injected error.
			c.erases[(size_t)blk]++;
			start(OP_ERASE, cfg_.erase_polls, err);
			continue;
		}
		case LOCK_SETUP: {
			if ((cmd != 0x01 && cmd != 0xD0) || blk < 0) {
				seq_error();
				continue;
			}
			c.target = blk;
			c.lock_on = cmd == 0x01;
			start(OP_LOCK, cfg_.lock_polls, cfg_.require_vpp && !vpp ? SR_VPP : 0);
			continue;
		}
		case BUF_COUNT:
			// The count is one less than the number of words: with 16 buffer words, 0x0F is
			// accepted and 0x10 refused.
			if (v + 1 > bufwords) {
				seq_error();
				continue;
			}
			c.buf_left = (int)v + 1;
			c.pending.clear();
			c.mode = BUF_DATA;
			continue;
		case BUF_DATA:
			// Data words may come in any order but must stay in the buffer window fixed by the
			// command's address.
			if (w.word < c.buf_base || w.word >= c.buf_base + bufwords) {
				seq_error();
				continue;
			}
			c.pending.push_back({w.word, v});
			if (--c.buf_left == 0)
				c.mode = BUF_CONFIRM;
			continue;
		case BUF_CONFIRM: {
			if (cmd != 0xD0) {
				seq_error();
				continue;
			}
			// The block is taken from the address of this confirming write, not from the data
			// words. A failure drops the whole buffer.
			uint8_t err = program_error(blk);
			if (err)
				c.pending.clear();
			start(OP_PROGRAM, cfg_.program_polls, err);
			continue;
		}
		default:
			break;
		}
		bool running = c.op != OP_NONE && !c.suspended;
		if (running) {
			// A busy chip takes only status reads and suspend.
			if (cmd == 0x70)
				c.mode = STATUS;
			else if (cmd == 0xB0 && c.op == OP_ERASE) {
				// busy keeps its count, so the resumed erase needs only the status reads that were
				// left.
				c.suspended = true;
				c.status = SR_READY | SR_SUSPENDED;
				c.mode = STATUS;
			}
			continue;
		}
		switch (cmd) {
		case 0xFF:
			c.mode = ARRAY;
			break;
		case 0x70:
			c.mode = STATUS;
			break;
		case 0x50:
			// Clearing errors must not hide a suspended erase, so that bit is kept.
			c.status = c.suspended ? SR_READY | SR_SUSPENDED : SR_READY;
			break;
		case 0x90:
			c.mode = ID;
			break;
		case 0x98:
			c.mode = QUERY;
			break;
		case 0x40:
		case 0x10:
		case 0x41:
			if (c.suspended || (cmd == 0x41) != (cfg_.cmdset == 0x0200))
				seq_error();
			else
				c.mode = PROG_SETUP;
			break;
		case 0xE8:
		case 0xE9:
			// A chip with an error pending refuses the buffer.
			if (c.suspended || !bufwords || (cmd == 0xE9) != (cfg_.cmdset == 0x0200) ||
			    (c.status & (SR_ERASE | SR_PROG))) {
				seq_error();
				break;
			}
			// The mask needs a power of two: with 16 words, a command at word 0x13 opens the
			// window at 0x10.
			c.buf_base = w.word & ~(bufwords - 1);
			c.mode = BUF_COUNT;
			break;
		case 0x20:
			if (c.suspended)
				seq_error();
			else
				c.mode = ERASE_SETUP;
			break;
		case 0x60:
			c.mode = LOCK_SETUP;
			break;
		case 0xD0:
			// Without a suspended erase this write has no effect.
			if (c.suspended) {
				c.suspended = false;
				c.status = 0;
				c.mode = STATUS;
			}
			break;
		default: // 0xF0, unlock cycles of other command sets: back to array
			c.mode = ARRAY;
			break;
		}
	}
}

// Dividing by the interleave turns a window offset into a chip byte: with two chips, 0x40000 is
// chip byte 0x20000, block 1 of the default layout. Mirroring is not applied, so the offset must
// lie in a real chip set.
bool flash_chip_model::locked(uint32_t ofs) const
{
	uint32_t span = chip_span();
	int b = block_at(cfg_, (ofs % span) / (uint32_t)cfg_.interleave);
	return b >= 0 && chips_[(size_t)(ofs / span) * (size_t)cfg_.interleave].locks[(size_t)b];
}

int flash_chip_model::erase_count(uint32_t ofs) const
{
	uint32_t span = chip_span();
	int b = block_at(cfg_, (ofs % span) / (uint32_t)cfg_.interleave);
	// An offset in no block gives -1, distinct from a block never erased.
	return b < 0 ? -1 : chips_[(size_t)(ofs / span) * (size_t)cfg_.interleave].erases[(size_t)b];
}

void flash_chip_model::set_locked(uint32_t ofs, bool on)
{
	uint32_t span = chip_span();
	int b = block_at(cfg_, (ofs % span) / (uint32_t)cfg_.interleave);
	for (int j = 0; b >= 0 && j < cfg_.interleave; j++)
		chips_[(size_t)(ofs / span) * (size_t)cfg_.interleave + (size_t)j].locks[(size_t)b] = on;
}

std::vector<uint32_t> flash_chip_model::offsets_of(uint32_t word) const
{
	std::vector<uint32_t> r;
	for (auto &w : writes)
		if (w.second == word)
			r.push_back(w.first);
	return r;
}

uint32_t flash_chip_model::map_read_fn(struct flash_map *map, unsigned long ofs)
{
	return model_ops::of(map)->read(ofs);
}
void flash_chip_model::map_write_fn(struct flash_map *map, uint32_t word, unsigned long ofs)
{
	model_ops::of(map)->write(word, ofs);
}
// Copies read word by word through the chips, as the bus would.
void flash_chip_model::map_copy_from_fn(struct flash_map *map, void *to, unsigned long from, size_t len)
{
	auto *m = model_ops::of(map);
	auto *d = (uint8_t *)to;
	const unsigned long w = (unsigned long)map->bankwidth;
	// The first word may be used in part: from 3 with length 3 on a two-byte bus takes byte 1 of
	// the word at 2, then both bytes of the word at 4. The bus width must be a power of two no
	// larger than b.
	while (len) {
		unsigned long base = from & ~(w - 1);
		uint8_t b[4];
		map_word_store(map, m->read(base), b);
		size_t n = 0;
		for (unsigned long i = from - base; i < w && n < len; i++, n++)
			d[n] = b[i];
		d += n;
		len -= n;
		from += n;
	}
}
void flash_chip_model::map_copy_to_fn(struct flash_map *map, unsigned long to, const void *from, size_t len)
{
	auto *m = model_ops::of(map);
	// Goes straight to the array: no command, no log entry, and bits can turn from 0 to 1. The
	// range must fit in data.
	std::memcpy(&m->data[to], from, len);
}
void flash_chip_model::set_vpp_fn(struct flash_map *map, int on)
{
	auto *m = model_ops::of(map);
	(on ? m->vpp_on : m->vpp_off)++;
	// The last call wins; on and off calls do not nest.
	m->vpp = on != 0;
}
