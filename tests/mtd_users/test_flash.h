// A RAM flash device (tests/support/ram_mtd.h) registered with the real
// table, plus what these tests also want of it: a sync that is counted and
// writes that silently program less than asked.
#pragma once
#include <cstdint>
#include "ram_mtd.h"

struct test_flash {
	ram_mtd *r;
	struct mtd_device &mtd;
	u8 *data;
	uint64_t size;
	int syncs = 0;
	// A write programs at most this much and still reports success.
	size_t write_limit = SIZE_MAX;

	test_flash(uint64_t size, uint32_t erasesize, uint32_t flags = MTD_CAP_NORFLASH, const char *name = "ram");
	~test_flash();
	test_flash(const test_flash &) = delete;
	test_flash &operator=(const test_flash &) = delete;
	void fill(uint8_t v);
	// add_mtd_device's result (0 on success).
	int add();
	// del_mtd_device's result.
	int del();
	// Clears every injected failure.
	void heal();
};
