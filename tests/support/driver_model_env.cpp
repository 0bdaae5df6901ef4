// For programs whose devices are real sysfs directories: the VFS and the
// driver model are booted once, before any test.
#include <gtest/gtest.h>
#include "kheaders_prep.h"
#include <orvane/device.h>
#include "../fs_namei/fixture.h"

namespace {
struct DriverModelBoot : ::testing::Environment {
	void SetUp() override
	{
		namei_vfs_boot();
		driver_model_boot_init();
	}
};
const auto *boot = ::testing::AddGlobalTestEnvironment(new DriverModelBoot);
} // namespace
