// The physical-map driver over the chip model: the board's window and
// table become six partitions, a window without chips is refused and
// released, and a device without a table is registered whole.
#include "chips_fixture.h"
#include "ram_mtd.h"
#include "fake_module.h"
#include <orvane/mtd/physmap.h>
#include <orvane/platform_device.h>
#include <orvane/ioport.h>
#include <orvane/errno.h>
#include <asm/board_cpld.h>

extern "C" {
// Runs the physmap driver's init and exit against a chip model in host memory. A physmap_run boots
// the core and publishes its model, the test sets the window and partition table, and physmap_init
// then probes through simple_map_init, which hands the map to that model. The results are read
// from mtd_table, the captured log and the model's bytes. The window has to be set before
// physmap_init.
extern void *fake_ioremap_base;
extern uint64_t fake_ioremap_phys;
}

namespace {
// Non-null only while a physmap_run is alive. simple_map_init takes no model argument, so this is
// how it finds one.
flash_chip_model *current_model;
}

// The window's accesses go to the model instead of plain memory.
extern "C" bool simple_map_init(struct flash_map *map)
{
	// A bank width other than the model's is refused, so a wrongly described window fails to probe
	// instead of misreading the chip.
	if (!current_model || map->bankwidth != current_model->map.bankwidth)
		return false;
	map->read = current_model->map.read;
	map->write = current_model->map.write;
	map->copy_from = current_model->map.copy_from;
	map->copy_to = current_model->map.copy_to;
	map->map_priv = current_model;
	return true;
}

namespace {

struct physmap_run {
	flash_chip_model model;
	explicit physmap_run(const flash_chip_model_config &c) : model(c)
	{
		ram_mtd_core_boot();
		chips_boot();
		// Must be set before the test calls physmap_init, since probing goes through
		// simple_map_init.
		current_model = &model;
		fake_ioremap_base = model.data.data();
		fake_ioremap_phys = 0xFF000000;
		fake_module_reset();
		// Cleared last, so boot messages don't count: one test expects the log to be empty after
		// physmap_init.
		fake_printk_clear();
	}
	~physmap_run()
	{
		// Runs while the model is still alive, even if an ASSERT ended the test early. Tests that
		// already called physmap_exit reach it a second time here.
		physmap_exit();
		current_model = nullptr;
		fake_ioremap_base = nullptr;
	}
};

// One 16 MiB chip: 128 blocks of 0x20000 bytes make 0x1000000, which is 2 to the power of dev_size
// and also the length of the board's window.
flash_chip_model_config board_chip()
{
	flash_chip_model_config c;
	c.dev_size = 24;
	c.regions = {{0x20000, 128}};
	return c;
}

// The real board's window and table, without the CPLD behind the hook.
void board_window()
{
	// A failing ASSERT returns from this helper only; the calling test carries on.
	ASSERT_EQ(board_flash_init(), 0);
	physmap_compat_set_window(0xFF000000, 0x1000000, 2, nullptr);
}

int registered()
{
	int n = 0;
	for (auto *m : mtd_table)
		n += m != nullptr;
	return n;
}

} // namespace

TEST(physmap, the_board_table_becomes_six_partitions)
{
	physmap_run r(board_chip());
	board_window();
	ASSERT_EQ(physmap_init(), 0);
	EXPECT_TRUE(logged("physmap platform flash device: 01000000 at ff000000"));
	EXPECT_TRUE(logged("physmap-flash.0: Found 1 x16 devices at 0x0 in 16-bit bank"));
	EXPECT_TRUE(logged("Using physmap partition information"));
	EXPECT_TRUE(logged("cmdlinepart partition parsing not available"));
	EXPECT_TRUE(logged("RedBoot partition parsing not available"));
	ASSERT_EQ(registered(), 6);
	// In table order the sizes add up to the whole chip: offsets are 0, 0xA00000, 0xC00000,
	// 0xC20000, 0xE00000 and 0xE20000, and the last partition ends at 0x1000000. The chip
	// addresses used further down come from these sums.
	static const struct {
		const char *name;
		u64 size;
	} want[] = {{"Crashdump", 0xA00000},     {"Tally Data", 0x200000}, {"NVRAM Backup", 0x20000},
		    {"Upgrade Boot Rom", 0x1E0000}, {"NVRAM", 0x20000},       {"Running Boot Rom", 0x1E0000}};
	for (int i = 0; i < 6; i++) {
		struct mtd_device *m = mtd_table[i];
		ASSERT_NE(m, nullptr) << i;
		EXPECT_STREQ(m->name, want[i].name);
		EXPECT_EQ(m->size, want[i].size) << want[i].name;
		EXPECT_EQ(m->erasesize, 0x20000u) << want[i].name;
		EXPECT_EQ(m->flags & MTD_WRITEABLE, i == 5 ? 0u : MTD_WRITEABLE) << want[i].name;
	}
	// The window is the driver's while it is bound.
	EXPECT_EQ(request_mem_region(0xFF000000, 0x1000000, "other"), nullptr);
	// A partition reads and programs the chip at its own offset.
	r.model.data[0xE00010] = 0x42;
	uint8_t b = 0;
	size_t done = 0;
	ASSERT_EQ(mtd_table[4]->read(mtd_table[4], 0x10, 1, &done, &b), 0);
	EXPECT_EQ(b, 0x42);
	const uint8_t w[2] = {0x12, 0x34};
	ASSERT_EQ(mtd_table[1]->write(mtd_table[1], 0x100, 2, &done, w), 0);
	EXPECT_EQ(r.model.data[0xA00100], 0x12);
	EXPECT_EQ(r.model.data[0xA00101], 0x34);
	// The read-only partition has to refuse the write before it reaches the chip: 0xE20000 + 0x100
	// still holds the erased value.
	EXPECT_NE(mtd_table[5]->write(mtd_table[5], 0x100, 2, &done, w), 0);
	EXPECT_EQ(r.model.data[0xE20100], 0xFF);
	physmap_exit();
	EXPECT_EQ(registered(), 0);
}

TEST(physmap, without_a_table_the_whole_chip_is_registered)
{
	physmap_run r(board_chip());
	board_window();
	// Has to follow board_window, which installs the board's table; this call takes it away again.
	physmap_compat_set_parts(nullptr, 0);
	ASSERT_EQ(physmap_init(), 0);
	ASSERT_EQ(registered(), 1);
	ASSERT_NE(mtd_table[0], nullptr);
	EXPECT_STREQ(mtd_table[0]->name, "physmap-flash.0");
	EXPECT_EQ(mtd_table[0]->size, 0x1000000u);
	physmap_exit();
	EXPECT_EQ(registered(), 0);
}

TEST(physmap, a_window_without_chips_is_refused_and_released)
{
	auto c = board_chip();
	c.absent = true;
	physmap_run r(c);
	board_window();
	// Init still succeeds, because a failed probe affects the one device and not the driver's
	// registration. The failure shows in the log and in the empty device table.
	ASSERT_EQ(physmap_init(), 0);
	EXPECT_TRUE(logged("physmap-flash physmap-flash.0: map_probe failed"));
	EXPECT_EQ(fake_module_request_count, 3); // the three other probe types
	EXPECT_EQ(registered(), 0);
	// Claiming the same range works only if the failed probe gave it back. It is released again so
	// that later tests can claim it.
	struct resource *res = request_mem_region(0xFF000000, 0x1000000, "other");
	ASSERT_NE(res, nullptr);
	release_mem_region(0xFF000000, 0x1000000);
}

TEST(physmap, a_board_without_flash_publishes_no_device)
{
	physmap_run r(board_chip());
	physmap_compat_set_window(0, 0, 2, nullptr);
	ASSERT_EQ(physmap_init(), 0);
	EXPECT_EQ(fake_printk_len, 0u) << fake_printk_log;
	// No recorded write means that the chip was not even sent a probe command.
	EXPECT_TRUE(r.model.writes.empty());
}
