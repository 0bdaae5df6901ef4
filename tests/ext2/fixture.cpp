/*
 * Shells out to e2fsprogs and keeps two copies of a volume in step: the bytes in memory that tests
 * patch and mount, and the file at image_path that the tools read. Helpers that run a tool on an
 * existing volume save memory to the file first, so patches are seen; those that change the file
 * load it back.
 */
#include <cstdlib>
#include <unistd.h>
#include "ext2_fixture.h"
#include "volume_io.h"
#include "kheaders_prep.h"
#include <orvane/errno.h>
#include "../../fs/ext2/ext2.h"
#include "../../fs/ext3/ext3.h"
#include "../../fs/jbd/jbd_internal.h"

bool e2fsprogs_present()
{
	return access("/usr/sbin/mke2fs", X_OK) == 0 || access("/sbin/mke2fs", X_OK) == 0 ||
	       system("command -v mke2fs >/dev/null 2>&1") == 0;
}

std::string pattern(size_t n, unsigned seed) { return volume_pattern(n, seed); }

void Ext2Volume::SetUp()
{
	// GTEST_SKIP returns from this function only; a derived SetUp carries on and has to check for
	// itself.
	if (!e2fsprogs_present())
		GTEST_SKIP() << "mke2fs is not installed: the volume tests need e2fsprogs";
	VolumeDisk::SetUp();
}

void Ext2Volume::register_types()
{
	ASSERT_EQ(ext2_fs_init(), 0);
	// The cache pointer outlives a single test, so a second creation is avoided.
	if (!journal_head_cache) {
		ASSERT_EQ(journal_caches_init(), 0);
	}
	ASSERT_EQ(ext3_fs_init(), 0);
	// A wall clock past the epoch: a deletion time of 0 means "in use".
	set_test_clock();
	no_flusher();
}

bool Ext2Volume::mkfs(const std::string &options, unsigned size_kb, const std::string &src)
{
	std::string cmd = "mke2fs -q -F -t " + fs_type + " " + options;
	if (!src.empty())
		cmd += " -d '" + src + "'";
	cmd += " '" + image_path + "' " + std::to_string(size_kb) + "k";
	std::string out;
	if (run("rm -f '" + image_path + "'; " + cmd, &out) != 0) {
		ADD_FAILURE() << cmd << ": " << out;
		return false;
	}
	load_image();
	// A size of 2048 must load as 2097152 bytes.
	return image.size() == (size_t)size_kb * 1024;
}

std::string Ext2Volume::debugfs(const std::string &cmd)
{
	save_image();
	std::string out;
	// Only what the command prints: the banner goes to the error stream.
	run("debugfs -R '" + cmd + "' '" + image_path + "' 2>/dev/null", &out);
	return out;
}

void Ext2Volume::debugfs_write(const std::string &cmd)
{
	save_image();
	std::string out;
	EXPECT_EQ(run("debugfs -w -R '" + cmd + "' '" + image_path + "'", &out), 0) << out;
	load_image();
}

int Ext2Volume::fsck(std::string *out)
{
	save_image();
	// -f checks even a volume marked clean; -n changes nothing, so no reload follows.
	return run("e2fsck -fn '" + image_path + "'", out);
}

