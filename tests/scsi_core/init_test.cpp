// The mid-layer's start-up unwinds a failed step. Run in a child process
// so that its caches, class and bus do not meet the other tests'.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include "core_bench.h"
#include "fake_printk.h"
#include <orvane/scsi/scsi_devinfo.h>

extern "C" {
extern int fake_slab_fail_after;
extern void (*fake_slab_on_alloc)(size_t size);
}

namespace {

int startup_with_devinfo_failing()
{
	fake_slab_on_alloc = [](size_t size) {
		if (size == sizeof(struct scsi_devinfo_table))
			fake_slab_fail_after = 0;
	};
	fake_printk_clear();
	int err = scsi_mid_init();
	fake_slab_on_alloc = nullptr;
	fake_slab_fail_after = -1;
	if (err != -ENOMEM)
		return 1;
	if (scsi_sdb_cache)
		return 2;
	if (!strstr(fake_printk_log, "<3>SCSI subsystem failed to initialize, error = 12\n"))
		return 3;
	if (strstr(fake_printk_log, "SCSI subsystem initialized"))
		return 4;
	if (proc_scsi)
		return 5;
	return 0;
}

TEST(ScsiStartup, DeviceInfoFailureUndoesTheEarlierSteps)
{
	EXPECT_EXIT(std::_Exit(startup_with_devinfo_failing()), ::testing::ExitedWithCode(0), "");
}

} // namespace
