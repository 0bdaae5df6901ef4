// The vfat name tables' fixture: a directory inode of a bare mount record
// with the built-in code page and I/O character set; the short names "in
// use" in it are the set below (fakes.cpp's fat_scan reads it).
#pragma once
#include <gtest/gtest.h>
#include <set>
#include <string>
#include "fake_module.h"
#include "kheaders_prep.h"
#include "../../fs/fat/fat.h"
#include "../../fs/nls/nls_table.h"
#include <orvane/errno.h>

extern std::set<std::string> vfat_fake_used;

struct VfatNames : ::testing::Test {
	struct superblock sb = {};
	struct inode dir = {};
	struct fat_super_info sbi = {};

	void SetUp() override
	{
		fake_module_reset();
		ASSERT_EQ(init_nls_cp437(), 0);
		ASSERT_EQ(init_nls_iso8859_1(), 0);
		sbi.nls_disk = load_nls("cp437");
		sbi.nls_io = load_nls("iso8859-1");
		ASSERT_NE(sbi.nls_disk, nullptr);
		ASSERT_NE(sbi.nls_io, nullptr);
		sbi.options.shortname = VFAT_SFN_DISPLAY_WINNT | VFAT_SFN_CREATE_WIN95; // "mixed"
		sbi.options.numtail = 1;
		sbi.options.isvfat = 1;
		sb.s_fs_info = &sbi;
		dir.i_sb = &sb;
		vfat_fake_used.clear();
	}
	void TearDown() override
	{
		unload_nls(sbi.nls_disk);
		unload_nls(sbi.nls_io);
		exit_nls_cp437();
		exit_nls_iso8859_1();
		fake_module_reset();
		vfat_fake_used.clear();
	}
};
