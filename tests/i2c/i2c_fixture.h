// A model I2C bus for the core's and the clock driver's tests: chips with
// a register file and an address pointer that the first written byte sets,
// behind an adapter that logs every message it carries.
#pragma once
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/i2c.h>
#include <orvane/errno.h>
#include "fake_printk.h"

struct ModelChip {
	u16 addr = 0;
	u8 regs[256] = {};
	u8 ptr = 0;
	// Called before each register read, to change registers under the reader.
	std::function<void(ModelChip &, u8 reg)> on_read;
	// Extra bytes appended after the registers a read returns (PEC).
	bool answer_pec = false;
	bool bad_pec = false;
	int reads = 0;
};

struct LoggedMsg {
	u16 addr, flags;
	std::vector<u8> bytes; // written bytes, or the bytes a read returned
};

struct ModelBus {
	struct i2c_adapter adap {};
	struct i2c_algo_ops algo {};
	std::vector<ModelChip *> chips;
	std::vector<LoggedMsg> log;
	u32 func = 0x0eff0009u;
	int calls = 0;
	int answer = 0; // non-zero: every transfer answers this
	ModelBus();
	ModelChip *chip(u16 addr);
};

// Boots the VFS, the driver model, the RTC class and the I2C core once.
void i2c_test_boot();

class I2cTest : public ::testing::Test {
protected:
	std::vector<ModelBus *> buses;
	void SetUp() override;
	void TearDown() override;
	// A bus registered with i2c_add_adapter (or under nr when nr >= 0).
	ModelBus *add_bus(int nr = -1);
	void del_bus(ModelBus *bus);
	static std::string log() { return std::string(fake_printk_log, fake_printk_len); }
};
