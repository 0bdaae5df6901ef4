/*
 * Runs the host's FAT tools on a volume that lives in memory, so each tool run is wrapped in a
 * copy to the image file. Helpers that change the volume save the image, run the tool and load the
 * result back; those that only read it just save. Checks made after kernel work therefore need the
 * unmount first, as check_clean does.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include "fat_volume.h"
#include "volume_io.h"
#include "kheaders_prep.h"
#include <orvane/errno.h>
#include "../../fs/fat/fat.h"
#include "../../fs/nls/nls_table.h"

namespace {

bool tools_present()
{
	return access("/usr/sbin/mkfs.fat", X_OK) == 0 && access("/usr/sbin/fsck.fat", X_OK) == 0 &&
	       system("command -v mcopy >/dev/null 2>&1 && command -v mdir >/dev/null 2>&1") == 0;
}

} // namespace

void FatVolume::SetUp()
{
	// The skip returns from here, so the base setup never runs; a derived SetUp must test
	// IsSkipped() before using the disk.
	if (!tools_present())
		GTEST_SKIP() << "dosfstools and mtools are needed for the volume tests";
	VolumeDisk::SetUp();
}

void FatVolume::register_types()
{
	ASSERT_EQ(init_nls_cp437(), 0);
	ASSERT_EQ(init_nls_iso8859_1(), 0);
	ASSERT_EQ(fat_init_caches(), 0);
	ASSERT_EQ(vfat_init_fs(), 0);
	ASSERT_EQ(msdos_init_fs(), 0);
	set_test_clock();
	no_flusher();
}

int FatVolume::run(const std::string &cmd, std::string *out)
{
	// Exported rather than prefixed, so the settings reach both commands when cmd joins two with
	// ';', as mkfs does.
	return volume_run(dir, "export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8; " + cmd, out);
}

bool FatVolume::mkfs(int bits, unsigned size_kb, const std::string &extra)
{
	// With -C mkfs.fat refuses an existing file, hence the rm first.
	std::string cmd = "rm -f '" + image_path + "'; /usr/sbin/mkfs.fat -C -F " + std::to_string(bits) + " " + extra +
			  " '" + image_path + "' " + std::to_string(size_kb);
	std::string out;
	if (run(cmd, &out) != 0) {
		ADD_FAILURE() << cmd << ": " << out;
		return false;
	}
	load_image();
	// mkfs.fat counts 1024-byte blocks: 16384 must give 16777216 bytes.
	return image.size() == (size_t)size_kb * 1024;
}

int FatVolume::fsck(std::string *out)
{
	save_image();
	return run("/usr/sbin/fsck.fat -n '" + image_path + "'", out);
}

void FatVolume::check_clean()
{
	if (mounted) {
		ASSERT_EQ(umount(), 0);
	}
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;
}

void FatVolume::mcopy_in(const std::string &data, const std::string &dos_path)
{
	save_image();
	{
		// The inner scope closes the stream, flushing the data before mcopy reads it.
		std::ofstream f(dir + "/in", std::ios::binary | std::ios::trunc);
		f.write(data.data(), (std::streamsize)data.size());
	}
	std::string out;
	EXPECT_EQ(run("mcopy -i '" + image_path + "' '" + dir + "/in' '::" + dos_path + "'", &out), 0) << out;
	load_image();
}

void FatVolume::mmd(const std::string &dos_path)
{
	save_image();
	std::string out;
	EXPECT_EQ(run("mmd -i '" + image_path + "' '::" + dos_path + "'", &out), 0) << out;
	load_image();
}

std::set<std::string> FatVolume::mtools_paths()
{
	save_image();
	std::string out;
	EXPECT_EQ(run("mdir -/ -b -i '" + image_path + "' ::", &out), 0) << out;
	std::set<std::string> paths;
	std::istringstream in(out);
	std::string line;
	while (std::getline(in, line)) {
		// "::/a/b" is kept as "/a/b"; other output is dropped.
		if (line.rfind("::", 0) == 0)
			paths.insert(line.substr(2));
	}
	return paths;
}

std::string FatVolume::mdir(const std::string &dos_dir)
{
	save_image();
	std::string out;
	EXPECT_EQ(run("mdir -i '" + image_path + "' '::" + dos_dir + "'", &out), 0) << out;
	return out;
}

std::string FatVolume::mtype(const std::string &dos_path, bool *ok)
{
	save_image();
	std::string out;
	int r = run("mcopy -n -i '" + image_path + "' '::" + dos_path + "' '" + dir + "/got'", &out);
	// An empty file also yields "", so only ok tells it from a failure.
	if (ok)
		*ok = r == 0;
	if (r != 0)
		return "";
	std::ifstream f(dir + "/got", std::ios::binary);
	std::stringstream ss;
	ss << f.rdbuf();
	run("rm -f '" + dir + "/got'");
	return ss.str();
}

long FatVolume::umount()
{
	long r = VolumeDisk::umount();
	// After a failed unmount the disk stays attached.
	if (r == 0)
		detach();
	return r;
}
