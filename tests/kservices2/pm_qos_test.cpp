/*
 * Exercises the quality-of-service targets from two sides: kernel callers that add named
 * requirements, and a process that writes to a device. Requirements of a class fold into one
 * target, the largest for throughput and the smallest for latency, and a notifier hears a new
 * target when it moves. The device side goes through open, write and release, where the write sets
 * a value and the release withdraws it. Each test has to take back its requirements, because the
 * targets are shared state.
 */
#include <gtest/gtest.h>
#include <orvane/pm_qos_params.h>
#include <orvane/miscdevice.h>
#include <orvane/notifier.h>
#include <orvane/fs.h>
#include <orvane/errno.h>
#include <vector>
#include <asm/host-user.h>

namespace {

std::vector<unsigned long> seen;
int record(struct notifier *, unsigned long event, void *)
{
	seen.push_back(event);
	return 0;
}

TEST(pm_qos, targets_fold_requirements_and_notify_on_change)
{
	// The notifier is a local on this test's stack, so it must be unregistered before the test
	// returns.
	struct notifier nb = {record, nullptr, 0};
	seen.clear();
	ASSERT_EQ(pm_qos_add_notifier(PM_QOS_NETWORK_THROUGHPUT, &nb), 0);
	EXPECT_EQ(pm_qos_requirement(PM_QOS_NETWORK_THROUGHPUT), 0);
	ASSERT_EQ(pm_qos_add_requirement(PM_QOS_NETWORK_THROUGHPUT, "a", 100), 0);
	ASSERT_EQ(pm_qos_add_requirement(PM_QOS_NETWORK_THROUGHPUT, "b", 50), 0);
	EXPECT_EQ(pm_qos_requirement(PM_QOS_NETWORK_THROUGHPUT), 100);
	// The largest value wins: max(100, 50) is still 100, so adding "b" sends no second event.
	EXPECT_EQ(seen, (std::vector<unsigned long>{100})) << "50 did not change the target";
	pm_qos_remove_requirement(PM_QOS_NETWORK_THROUGHPUT, "a");
	EXPECT_EQ(pm_qos_requirement(PM_QOS_NETWORK_THROUGHPUT), 50);
	// Absent names change nothing; an update still answers 0.
	EXPECT_EQ(pm_qos_update_requirement(PM_QOS_NETWORK_THROUGHPUT, "nobody", 7), 0);
	pm_qos_remove_requirement(PM_QOS_NETWORK_THROUGHPUT, "nobody");
	EXPECT_EQ(pm_qos_requirement(PM_QOS_NETWORK_THROUGHPUT), 50);
	// The default value makes "b" count as if it asked for nothing, so the target falls from 50 to
	// 0. Removing "b" afterwards moves nothing, which is why the list ends at 100, 50, 0.
	EXPECT_EQ(pm_qos_update_requirement(PM_QOS_NETWORK_THROUGHPUT, "b", PM_QOS_DEFAULT_VALUE), 0);
	EXPECT_EQ(pm_qos_requirement(PM_QOS_NETWORK_THROUGHPUT), 0);
	pm_qos_remove_requirement(PM_QOS_NETWORK_THROUGHPUT, "b");
	EXPECT_EQ(seen, (std::vector<unsigned long>{100, 50, 0}));
	ASSERT_EQ(pm_qos_remove_notifier(PM_QOS_NETWORK_THROUGHPUT, &nb), 0);

	ASSERT_EQ(pm_qos_add_requirement(PM_QOS_NETWORK_LATENCY, "x", 300), 0);
	ASSERT_EQ(pm_qos_add_requirement(PM_QOS_NETWORK_LATENCY, "y", 200), 0);
	// Latency folds the other way: of 300 and 200 the smaller one holds.
	EXPECT_EQ(pm_qos_requirement(PM_QOS_NETWORK_LATENCY), 200);
	pm_qos_remove_requirement(PM_QOS_NETWORK_LATENCY, "x");
	pm_qos_remove_requirement(PM_QOS_NETWORK_LATENCY, "y");
	// With no requirement left, the class answers its own default, which is a huge latency and not
	// 0.
	EXPECT_EQ(pm_qos_requirement(PM_QOS_NETWORK_LATENCY), 2000000000);
	EXPECT_EQ(pm_qos_requirement(PM_QOS_RESERVED), -EINVAL);
}

TEST(pm_qos, a_process_device_write_lowers_the_target_until_close)
{
	ASSERT_EQ(pm_qos_boot_init(), 0);
	struct misc_dev_entry unknown = {200, "x", nullptr, {}};
	struct file f = {};
	struct file bad = {};
	bad.private_data = &unknown;
	EXPECT_EQ(pm_qos_power_fops.open(nullptr, &bad), -EPERM);

	// Find the cpu_dma_latency device: opens of each minor until one
	// moves that class's target.
	s32 *user = (s32 *)host_user_map(HOST_USER_PAGE);
	*user = 10;
	bool found = false;
	// Tries minors 63 down to 56 and stops at the first hit; a minor that belongs to no class
	// fails to open and is skipped.
	for (int minor = 63; minor > 55 && !found; minor--) {
		struct misc_dev_entry probe = {minor, "probe", nullptr, {}};
		f = {};
		f.private_data = &probe;
		if (pm_qos_power_fops.open(nullptr, &f) != 0)
			continue;
		// The value is a four-byte s32, so lengths of 3 and 5 are refused and only 4 is taken.
		EXPECT_EQ(pm_qos_power_fops.write(&f, const_io_buf::user((const char *)user), 3, nullptr), -EINVAL);
		EXPECT_EQ(pm_qos_power_fops.write(&f, const_io_buf::user((const char *)user), 5, nullptr), -EINVAL);
		EXPECT_EQ(pm_qos_power_fops.write(&f, const_io_buf::user((const char *)user), 4, nullptr), 4);
		if (pm_qos_requirement(PM_QOS_CPU_DMA_LATENCY) == 10) {
			found = true;
			pm_qos_power_fops.release(nullptr, &f);
			EXPECT_EQ(pm_qos_requirement(PM_QOS_CPU_DMA_LATENCY), 2000000000);
		} else {
			// Another class was hit; releasing it keeps the written 10 from staying behind in that
			// class.
			pm_qos_power_fops.release(nullptr, &f);
		}
	}
	// A faulting buffer is refused.
	f = {};
	struct misc_dev_entry any = {63, "probe", nullptr, {}};
	f.private_data = &any;
	ASSERT_EQ(pm_qos_power_fops.open(nullptr, &f), 0);
	// Marks the four bytes as faulting only after the open, so the -EFAULT can come only from the
	// write's copy.
	host_user_set_fault((unsigned long)user, 4, 1);
	EXPECT_EQ(pm_qos_power_fops.write(&f, const_io_buf::user((const char *)user), 4, nullptr), -EFAULT);
	pm_qos_power_fops.release(nullptr, &f);
	host_user_unmap();
	EXPECT_TRUE(found);
}

} // namespace
