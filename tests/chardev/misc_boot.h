// Misc devices are class devices: sysfs, the driver model and the misc
// class come first, once for the whole program.
#pragma once
#include <gtest/gtest.h>
#include "kheaders_prep.h"
#include <orvane/device.h>
#include <orvane/miscdevice.h>
#include "model_boot.h"

inline void misc_test_boot()
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	model_test_boot();
	ASSERT_EQ(misc_setup(), 0);
}
