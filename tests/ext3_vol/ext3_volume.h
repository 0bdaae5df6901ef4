// ext3 volumes mounted whole through the VFS: the ext2 tests' disk and
// tree, with the real scheduler under them so that the journal's commit
// thread runs. Every step that may sleep (mount, file calls, unmount) runs
// in a task through drive().
#pragma once
#include "../ext2/ext2_fixture.h"
#include <functional>

class Ext3Volume : public Ext2Volume {
protected:
	Ext3Volume() { fs_type = "ext3"; }
	void SetUp() override;
	void TearDown() override;
	// Runs body in a task with the test's files, root and credentials, to its end.
	void drive(std::function<void()> body);

	// The same calls as the ext2 fixture's, each in a task.
	long mount_now(const char *options = nullptr, unsigned long flags = 0);
	long umount_now();
	// Unmounts (when mounted), then the host's e2fsck -fn must pass.
	void expect_clean(const char *what);
};
