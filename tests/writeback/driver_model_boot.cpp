// Backing devices are class devices of "bdi": the VFS, the driver model and
// the class come first, once, before any test.
#include <gtest/gtest.h>
#include "kheaders_prep.h"
#include <orvane/device.h>
#include <orvane/backing-dev.h>
#include <orvane/err.h>
#include <orvane/kobject_uevent.h>
#include "../fs_namei/fixture.h"

namespace {
struct BdiClassBoot : ::testing::Environment {
	void SetUp() override
	{
		// This program runs the real helper launcher: no uevent helper.
		uevent_helper[0] = 0;
		uevent_helper_changed();
		namei_vfs_boot();
		driver_model_boot_init();
		if (!bdi_class)
			bdi_class = __class_create(nullptr, "bdi", nullptr);
		ASSERT_FALSE(IS_ERR(bdi_class));
	}
};
const auto *boot = ::testing::AddGlobalTestEnvironment(new BdiClassBoot);
} // namespace
