// model_boot.h: the VFS of the path-walk tests (with the character-device
// map and sysfs) and the driver model, booted once in a program whoever
// asks first (a program's own boot, driver_model_env's).
#pragma once
#include "kheaders_prep.h"
#include <orvane/device.h>
#include "../fs_namei/fixture.h"

inline void model_test_boot()
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	namei_vfs_boot();
	driver_model_boot_init();
}
