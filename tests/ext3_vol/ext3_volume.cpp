#include "ext3_volume.h"
#include "../kthreads/task_support.h"
#include "../sched/fifo_class.h"
#include "host_tasks.h"
#include "../block/block_boot.h"
#include "../fs_namei/fixture.h"
#include "fake_pages.h"
#include <orvane/sched.h>
#include <orvane/kthread.h>

void Ext3Volume::SetUp()
{
	// One run queue and kthreadd for the whole program: the block layer's
	// work queue thread starts at its first boot and serves every test.
	static bool booted;
	if (!booted) {
		booted = true;
		kts::boot_with_kthreadd();
		if (HasFatalFailure())
			return;
		// The VFS on the boot task (its root and cwd are set up there); the
		// block layer's start-up waits for its thread, so it runs in a task.
		fake_pages_setup();
		namei_vfs_boot();
		drive([] { block_boot(); });
	}
	Ext2Volume::SetUp();
}

void Ext3Volume::TearDown()
{
	if (!set_up)
		return;
	if (mounted)
		drive([&] { umount(); });
	// The disk goes while its flusher and the journal thread are idle.
	drive([&] { detach(); });
	Ext2Volume::TearDown();
}

void Ext3Volume::drive(std::function<void()> body) { kts::drive_as_caller(std::move(body), 100000); }

long Ext3Volume::mount_now(const char *options, unsigned long flags)
{
	long r = 0;
	drive([&] { r = mount(options, flags); });
	return r;
}

long Ext3Volume::umount_now()
{
	long r = 0;
	drive([&] { r = umount(); });
	return r;
}

void Ext3Volume::expect_clean(const char *what)
{
	if (mounted)
		ASSERT_EQ(umount_now(), 0) << what << "\n" << log();
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << what << "\n" << out;
}

namespace {
// The run queue and kthreadd the volumes shared go at the program's end.
const auto *scheduler_end = ::testing::AddGlobalTestEnvironment(kts::scheduler_end());
} // namespace
