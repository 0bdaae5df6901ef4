// Functions of the configuration-space model on a hand-made root bus, a
// platform whose MSI hooks hand out interrupt numbers from 40 on, and
// register windows (an MSI-X table, an MSI block) that ioremap maps.
#pragma once
#include <gtest/gtest.h>
#include <vector>
#include <cstring>
#include "pci_model.h"
#include "fake_printk.h"
#include <orvane/irq.h>
#include <orvane/irqdesc.h>
#include <orvane/slab.h>
#include <orvane/byteorder.h>
#include <orvane/bitops.h>
#include <asm/machdep.h>
#include <asm/pci-bridge.h>
#include "../../drivers/pci/pci.h"

extern "C" unsigned host_warn_count;
inline bool printed(const char *text) { return std::strstr(fake_printk_log, text) != nullptr; }

// A window of device memory: ioremap of [phys, phys + size) gives mem.
struct io_window {
	u64 phys;
	std::vector<u8> mem;
};
extern std::vector<io_window *> io_windows;
extern int io_unmaps;

class msi_env : public ::testing::Test {
protected:
	struct pci_bus bus = {};
	struct pci_dev *dev = nullptr;
	pci_model_fn *fn = nullptr;
	io_window table{0x80000000ull, std::vector<u8>(0x1000)};
	void SetUp() override;
	void TearDown() override;
	// A function at devfn 8 with an MSI capability of the given control bits
	// (answers its offset).
	int add_msi(u16 control);
	// An MSI-X capability with a table of size entries at BAR bir + offset
	// (the BAR, 4 KB at table.phys, is given to the device).
	int add_msix(unsigned int size, int bir, u32 offset);
	// The device record over the model's function (after the capabilities).
	void make_dev();
	u32 cfg(int where, int size) const { return fn->get(where, size); }
	u32 table_word(unsigned int entry, unsigned int off) const
	{
		u32 v;
		std::memcpy(&v, &table.mem[entry * 16 + off], 4);
		return le32_to_cpu(v);
	}
};

// The test platform: every vector gets interrupt 40 + n, message
// (0xfee00000 + n, 0x1, 0x100 + n); fail_setup makes set-up fail.
struct test_platform {
	int setups = 0, teardowns = 0, checks = 0;
	int fail_setup = 0;       // returned by set-up when non-zero
	int partial = -1;         // with fail_setup: how many got an interrupt
	unsigned int next = 40;
};
extern test_platform platform;
void platform_install();
