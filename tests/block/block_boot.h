// The booted VFS, driver model and block class the block tests run over,
// made once per program.
#pragma once
#include "../fs_namei/fixture.h"
#include "block_env.h"
#include "kheaders_prep.h"
#include <orvane/device.h>
#include <orvane/genhd.h>
#include <orvane/buffer_head.h>

inline void block_boot()
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	block_boot_once(); // the page records first: the VFS's hashes come from them
	namei_vfs_boot();
	buffer_heads_init();
	driver_model_boot_init();
	ASSERT_EQ(genhd_device_init(), 0);
}
