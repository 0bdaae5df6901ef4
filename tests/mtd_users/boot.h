// Once per program: the block layer, the driver model and the mtdblock
// translator the tests run over.
#pragma once
#include "../block/block_boot.h"
#include "../../drivers/mtd/mtdblock.h"

inline void mtd_users_boot()
{
	block_boot();
	static bool registered;
	if (!registered) {
		registered = true;
		ASSERT_EQ(init_mtdblock(), 0);
	}
}
