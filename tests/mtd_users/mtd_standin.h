// A small stand-in for the device registry and a RAM-backed NOR device,
// for the character device, block translation and mtdblock tests.
#pragma once
#include <cstdint>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/mtd/mtd.h>

// NOR semantics: erase sets 0xFF, programming only clears bits. Every
// operation is counted; the next erase or write can be made to fail.
struct ram_nor {
	struct mtd_device mtd {};
	std::vector<uint8_t> data;
	int reads = 0, writes = 0, erases = 0, syncs = 0;
	std::vector<std::pair<uint64_t, uint64_t>> erased; // (addr, len) of each erase
	int fail_erase = 0;      // the next erases fail while > 0
	bool fail_erase_late = false; // the failure is reported through the state, erase returning 0
	int fail_write = 0;      // the next writes fail while > 0
	size_t write_limit = SIZE_MAX; // a write programs at most this much

	ram_nor(uint64_t size, uint32_t erasesize, uint32_t flags = MTD_CAP_NORFLASH, const char *name = "ram");
	void fill(uint8_t v) { std::fill(data.begin(), data.end(), v); }
};

// The registry: add and remove as the core does (users told under the
// table mutex); 0 on success.
int standin_add(struct ram_nor *dev);
int standin_del(struct ram_nor *dev);
