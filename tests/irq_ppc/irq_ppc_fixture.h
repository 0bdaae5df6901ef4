// Fresh virtual-number tables, descriptors and hosts for every test, an
// expanded device tree, and a register model of the MPIC in host memory.
#pragma once
#include <vector>
#include <string>
#include "ktypes.h"
#include "dt_blob.h"
#include "fake_printk.h"
#undef __always_inline
#include <orvane/of.h>
#include <orvane/of_fdt.h>
#include <orvane/slab.h>
#include <orvane/irq.h>
#include <orvane/irqdesc.h>
#include <orvane/interrupt.h>
#include <orvane/errno.h>
#include <orvane/radix-tree.h>
#include <asm/irq.h>
#include <asm/mpic.h>
#include <asm/machdep.h>
#include <asm/pgtable.h>
#include <asm/ptrace.h>
#include <cstring>

extern "C" unsigned host_warn_count;

inline bool printed(const char *text) { return std::strstr(fake_printk_log, text) != nullptr; }
extern "C" struct machdep_calls ppc_md;

// Windows handed out by the test's ioremap: (physical address, size).
struct mapped_window {
	u64 phys;
	unsigned long size;
};
extern std::vector<mapped_window> mapped_windows;
extern u8 *regs_model;        // the register block
extern u64 regs_model_phys;   // its physical address
constexpr u64 MPIC_PHYS = 0xfe0040000ull;
constexpr size_t MPIC_SPAN = 0x40000;

class virq_env : public ::testing::Test {
protected:
	std::vector<uint8_t> blob;
	of_node *tree = nullptr;

	void SetUp() override;
	void TearDown() override;
	void load_tree(const char *dts)
	{
		blob = dtb_from_source(dts);
		ASSERT_EQ(of_fdt_unflatten_tree(blob.data(), &tree), 0);
		allnodes = tree;
	}
};

// One MPIC register model; registers are big-endian, as on the board.
class mpic_model : public virq_env {
protected:
	std::vector<u8> regs = std::vector<u8>(MPIC_SPAN);
	u32 rd(u32 off) const { return __builtin_bswap32(*(const u32 *)&regs[off]); }
	void wr(u32 off, u32 v) { *(u32 *)&regs[off] = __builtin_bswap32(v); }
	static u32 src(u32 s) { return 0x10000 + s * 0x20; }
	void SetUp() override
	{
		virq_env::SetUp();
		regs_model = regs.data();
		regs_model_phys = MPIC_PHYS;
		wr(0x1000, 0x00c30002); // feature reporting, as the board's reads
		wr(0x0, 0x00400402);    // block revision 1
	}
	void TearDown() override
	{
		virq_env::TearDown();
		regs_model = nullptr;
	}
};

extern const char *const board_tree;
