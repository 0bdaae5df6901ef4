// The physical-map driver over the chip model: the board's window and
// table become six partitions, a window without chips is refused and
// released, and a device without a table is registered whole.
#include "chips_fixture.h"
#include "mtd_core_standin.h"
#include "fake_module.h"
#include <orvane/mtd/physmap.h>
#include <orvane/platform_device.h>
#include <orvane/ioport.h>
#include <orvane/errno.h>
#include <asm/board_cpld.h>

extern "C" {
extern void *fake_ioremap_base;
extern uint64_t fake_ioremap_phys;
}

namespace {
flash_chip_model *current_model;
}

// The window's accesses go to the model instead of plain memory.
extern "C" bool simple_map_init(struct flash_map *map)
{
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
		chips_boot();
		current_model = &model;
		fake_ioremap_base = model.data.data();
		fake_ioremap_phys = 0xFF000000;
		standin_devices.clear();
		standin_parts.clear();
		standin_parser_calls = 0;
		fake_module_reset();
		fake_printk_clear();
	}
	~physmap_run()
	{
		physmap_exit();
		current_model = nullptr;
		fake_ioremap_base = nullptr;
	}
};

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
	ASSERT_EQ(board_flash_init(), 0);
	physmap_compat_set_window(0xFF000000, 0x1000000, 2, nullptr);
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
	EXPECT_EQ(standin_parser_calls, 2);
	ASSERT_EQ(standin_parts.size(), 6u);
	ASSERT_NE(standin_part_master, nullptr);
	EXPECT_EQ(standin_part_master->size, 0x1000000u);
	EXPECT_STREQ(standin_part_master->name, "physmap-flash.0");
	EXPECT_EQ(standin_part_master->flags & MTD_WRITEABLE, MTD_WRITEABLE);
	EXPECT_STREQ(standin_parts[0].name, "Crashdump");
	EXPECT_STREQ(standin_parts[5].name, "Running Boot Rom");
	EXPECT_EQ(standin_parts[5].mask_flags, MTD_WRITEABLE);
	EXPECT_TRUE(standin_devices.empty());
	// The window is the driver's while it is bound.
	EXPECT_EQ(request_mem_region(0xFF000000, 0x1000000, "other"), nullptr);
	// The probed device reads the chip.
	r.model.data[0x123456] = 0x42;
	uint8_t b = 0;
	size_t done = 0;
	ASSERT_EQ(standin_part_master->read(standin_part_master, 0x123456, 1, &done, &b), 0);
	EXPECT_EQ(b, 0x42);
}

TEST(physmap, without_a_table_the_whole_chip_is_registered)
{
	physmap_run r(board_chip());
	board_window();
	physmap_compat_set_parts(nullptr, 0);
	ASSERT_EQ(physmap_init(), 0);
	ASSERT_EQ(standin_devices.size(), 1u);
	EXPECT_STREQ(standin_devices[0]->name, "physmap-flash.0");
	EXPECT_TRUE(standin_parts.empty());
	physmap_exit();
	EXPECT_TRUE(standin_devices.empty());
}

TEST(physmap, a_window_without_chips_is_refused_and_released)
{
	auto c = board_chip();
	c.absent = true;
	physmap_run r(c);
	board_window();
	ASSERT_EQ(physmap_init(), 0);
	EXPECT_TRUE(logged("physmap-flash physmap-flash.0: map_probe failed"));
	EXPECT_EQ(fake_module_request_count, 3); // the three other probe types
	EXPECT_TRUE(standin_devices.empty());
	EXPECT_TRUE(standin_parts.empty());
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
	EXPECT_TRUE(r.model.writes.empty());
}
