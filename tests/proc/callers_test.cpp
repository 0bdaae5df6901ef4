// Files other subsystems publish, through the real registry: a mode of 0,
// a null parent, and data that reaches the file's open.
#include "proc_fixture.h"
#include "kheaders_prep.h"
#include <orvane/irq.h>
#include <orvane/irqdesc.h>

namespace {

using ProcCallers = ProcTest;

TEST_F(ProcCallers, InterruptLinesShowTheirOwnCounters)
{
	static bool set_up;
	if (!set_up) {
		set_up = true;
		irq_proc_setup();
	}
	struct irq_chip chip = {};
	struct irq_desc desc = {};
	desc.chip = &chip;
	desc.count = 12;
	desc.unhandled = 3;
	irq_proc_register(77, &desc);
	ASSERT_NE(desc.proc_dir, nullptr);
	struct file_stat st;
	ASSERT_EQ(stat_("irq/77/spurious", &st), 0);
	EXPECT_EQ(st.mode, S_IFREG | 0444);
	EXPECT_EQ(read_file("irq/77/spurious", 7), "count 12\nunhandled 3\nlast_unhandled 0 ms\n");
	remove_proc_entry("irq/77/spurious", nullptr);
	remove_proc_entry("irq/77", nullptr);
	EXPECT_EQ(stat_("irq/77", &st), -ENOENT);
}

TEST_F(ProcCallers, FilesystemsListsEveryType)
{
	ASSERT_EQ(proc_filesystems_init(), 0);
	struct file_stat st;
	ASSERT_EQ(stat_("filesystems", &st), 0);
	EXPECT_EQ(st.mode, S_IFREG | 0444) << "created with mode 0";
	std::string text = read_file("filesystems", 5);
	EXPECT_NE(text.find("nodev\tproc\n"), std::string::npos) << text;
	EXPECT_NE(text.find("nodev\tramfs\n"), std::string::npos) << text;
	remove_proc_entry("filesystems", nullptr);
}

} // namespace
