// The MTD core booted over the real driver model and sysfs, with RAM
// flash devices a test registers and the fixture removes again.
#pragma once
#include "../sysfs/sysfs_fixture.h"
#include <string>
#include <vector>
#include "ram_mtd.h"
#include "fake_printk.h"
#include "kheaders_prep.h"
#include <orvane/mtd/mtd.h>
#include <orvane/mtd/partitions.h>
#include <orvane/err.h>
#include <orvane/errno.h>

class MtdTest : public SysfsTest {
protected:
	std::vector<ram_mtd *> devs;

	void SetUp() override
	{
		SysfsTest::SetUp();
		ram_mtd_core_boot();
		fake_printk_clear();
	}
	void TearDown() override
	{
		for (ram_mtd *r : devs) {
			del_mtd_device(&r->mtd);
			ram_mtd_free(r);
		}
		for (int i = 0; i < MAX_MTD_DEVICES; i++)
			EXPECT_EQ(mtd_table[i], nullptr) << "slot " << i << " left behind";
		SysfsTest::TearDown();
	}
	// A registered RAM flash device (the fixture frees it).
	ram_mtd *add(const char *name, u64 size = 0x40000, u32 erasesize = 0x10000)
	{
		ram_mtd *r = ram_mtd_new(name, size, erasesize);
		devs.push_back(r);
		EXPECT_EQ(add_mtd_device(&r->mtd), 0) << name;
		return r;
	}
	static bool logged(const char *text) { return strstr(fake_printk_log, text) != nullptr; }
};
