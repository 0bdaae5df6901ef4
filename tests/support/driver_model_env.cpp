// For programs whose devices are real sysfs directories: the VFS and the
// driver model are booted once, before any test.
#include <gtest/gtest.h>
#include "kheaders_prep.h"
#include <orvane/device.h>
#include "model_boot.h"

namespace {
struct DriverModelBoot : ::testing::Environment {
	void SetUp() override
	{
		model_test_boot();
	}
};
const auto *boot = ::testing::AddGlobalTestEnvironment(new DriverModelBoot);
} // namespace
