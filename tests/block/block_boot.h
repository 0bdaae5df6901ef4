// The booted VFS, driver model and block class the block tests run over,
// made once per program.
#pragma once
#include "../fs_namei/fixture.h"
#include "block_env.h"
#include "kheaders_prep.h"
#include <orvane/device.h>
#include <orvane/genhd.h>

inline void block_boot()
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	namei_vfs_boot();
	block_boot_once();
	driver_model_boot_init();
	ASSERT_EQ(genhd_device_init(), 0);
}
