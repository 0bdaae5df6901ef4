// flash_chip_model.h: an Intel-command-set NOR flash answering the common
// flash query, behind a flash_map, for host tests of the chip probe, the
// command set and anything above them (partitions, the character device,
// the block translator, the flash filesystem).
//
// The window holds chip_sets sets of interleave chips side by side on a
// bus of bankwidth bytes; each chip has bankwidth / interleave data bytes
// and its own state machine, lane j of a bus word being bits 8*m*j up of
// its big-endian value (m = bytes per chip). What a chip does:
// - modes: read array (0xFF, also after any unknown command such as 0xF0),
//   read status (0x70; entered by every program, erase and lock command),
//   clear status (0x50), query (0x98: the table below at chip word 0x10
//   on), identifier (0x90: word 0 the maker, 1 the device, block word 2 the
//   block's lock bit);
// - word program (0x40, or 0x41 for command set 0x200) and buffer program
//   (0xE8/0xE9, word count - 1, the words, all inside one buffer-aligned
//   window, then 0xD0): programming only clears bits;
// - block erase (0x20, 0xD0), suspended by 0xB0 (status 0xC0: ready and
//   suspended; array reads, programs and queries allowed meanwhile) and
//   resumed by 0xD0;
// - lock bits per block (0x60 then 0x01 lock, 0xD0 unlock), all set at
//   construction and at power_cycle() when powerup_lock is on;
// - status register: 0x80 ready, 0x40 erase suspended, 0x20 erase error,
//   0x10 program error (both: bad command sequence), 0x08 write enable
//   (Vpp) off, 0x02 locked block. An operation is busy (status bit 7 clear)
//   for the configured number of status reads; stuck keeps it busy.
// Errors leave the array untouched. The map's set_vpp hook is the model's:
// with require_vpp, a program, erase or lock without it fails with 0x08.
// Every bus write is logged (offset, word), so tests can check command
// sequences. The configuration's edit_query hook rewrites the query table
// (bytes per chip word, from address 0) to make bad ones.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>
#include <orvane/mtd/map.h>

struct flash_chip_model_config {
	int bankwidth = 2;
	int interleave = 1;
	int chip_sets = 1;
	uint8_t dev_size = 24; // one chip: 2^n bytes
	// Erase regions of one chip: block size in bytes, number of blocks.
	std::vector<std::pair<uint32_t, uint32_t>> regions = {{0x20000, 128}};
	uint32_t window = 0; // map size; 0: chip_sets sets exactly
	bool mirror = false; // the window repeats the chip sets (undecoded lines)
	bool absent = false; // no chip at all: the window reads absent_word
	uint32_t absent_word = 0;

	uint16_t cmdset = 0x0001;
	uint16_t mfr = 0x0089;
	uint16_t id = 0x0018;
	uint8_t word_typ = 4, buf_typ = 7, erase_typ = 0, word_max = 4, buf_max = 4, erase_max = 4;
	uint8_t buf_shift = 5; // one chip's write buffer: 2^n bytes
	char ext_major = '1', ext_minor = '3';
	uint32_t features = 0x26; // erase suspend, program suspend, instant locking
	uint8_t suspend_cmd = 0x01;
	std::vector<uint8_t> ext_extra; // after the 19 fixed bytes; empty: a plain table of the version
	std::function<void(std::vector<uint8_t> &)> edit_query;

	bool powerup_lock = false;
	bool require_vpp = false;
	int program_polls = 2; // status reads a program stays busy
	int erase_polls = 6;
	int lock_polls = 1;
};

class flash_chip_model {
public:
	explicit flash_chip_model(const flash_chip_model_config &cfg);
	~flash_chip_model();
	flash_chip_model(const flash_chip_model &) = delete;
	flash_chip_model &operator=(const flash_chip_model &) = delete;

	struct flash_map map; // name "flash-model"; virt is the array itself
	std::vector<uint8_t> data; // the array, bus byte order
	std::vector<std::pair<uint32_t, uint32_t>> writes; // every bus write
	int vpp_on = 0, vpp_off = 0; // set_vpp calls
	bool vpp = false;

	// Injected failures: the next N programs (words or buffers) or block
	// erases fail, the erase with erase_fail_status, and change nothing.
	int program_failures = 0;
	int erase_failures = 0;
	uint8_t erase_fail_status = 0x20;
	bool stuck = false; // operations never finish

	uint32_t chip_span() const; // bytes of one set of interleaved chips
	// Lock bit / erase count of the block holding window offset ofs (lane 0).
	bool locked(uint32_t ofs) const;
	int erase_count(uint32_t ofs) const;
	void set_locked(uint32_t ofs, bool on); // every lane
	// Every chip back to read array, operations dropped, power-up locks set.
	void power_cycle();
	// The bus writes whose word equals w (the replicated command), in order.
	std::vector<uint32_t> offsets_of(uint32_t word) const;

	struct chip;
	struct block_ref;

private:
	flash_chip_model_config cfg_;
	std::vector<uint8_t> query_;
	std::vector<chip> chips_;
	uint32_t read(unsigned long ofs);
	void write(uint32_t word, unsigned long ofs);
	static uint32_t map_read_fn(struct flash_map *map, unsigned long ofs);
	static void map_write_fn(struct flash_map *map, uint32_t word, unsigned long ofs);
	static void map_copy_from_fn(struct flash_map *map, void *to, unsigned long from, size_t len);
	static void map_copy_to_fn(struct flash_map *map, unsigned long to, const void *from, size_t len);
	static void set_vpp_fn(struct flash_map *map, int on);
	friend struct model_ops;
};
