// The terminal programs' boot (see tty_boot.h).
#include "tty_boot.h"
#include <gtest/gtest.h>
#include "kheaders_prep.h"
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/tty.h>
#include "../fs_namei/fixture.h"

void tty_test_boot()
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	namei_vfs_boot();
	driver_model_boot_init();
	tty_class = class_create(nullptr, "tty");
	ASSERT_FALSE(IS_ERR(tty_class));
}
