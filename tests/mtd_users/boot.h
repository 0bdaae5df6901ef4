// Once per program: the block layer, the driver model, the MTD core and
// the mtdblock translator the tests run over.
#pragma once
#include "../block/block_env.h"
#include "ram_mtd.h"
#include "model_boot.h"
#include <orvane/buffer_head.h>
#include <orvane/genhd.h>
#include "../../drivers/mtd/mtdblock.h"

inline void mtd_users_boot()
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	block_boot_once(); // the page records first: the VFS's hashes come from them
	model_test_boot();
	buffer_heads_init();
	ASSERT_EQ(genhd_device_init(), 0);
	ram_mtd_core_boot();
	ASSERT_EQ(init_mtdblock(), 0);
}
