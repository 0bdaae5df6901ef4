// Device-tree blobs for tests: compiled by dtc from a fixture file or from
// source text, and a console that captures what printk sends.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// dtc output for the .dts source text; the test fails when dtc does.
std::vector<uint8_t> dtb_from_source(const std::string &dts);
// dtc output for tests/fixtures/dt/NAME of the source tree at root.
std::vector<uint8_t> dtb_from_fixture_in(const std::string &root, const std::string &name);
// The test programs know where the source tree is.
#define dtb_from_fixture(name) dtb_from_fixture_in(ORVANE_SOURCE_DIR, name)

// Everything printk sends to the consoles while one of these lives, at
// every level, with the level prefixes already stripped.
struct printk_capture {
	printk_capture();
	~printk_capture();
	std::string text;
	bool has(const std::string &s) const { return text.find(s) != std::string::npos; }
};
