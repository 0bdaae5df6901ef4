// /proc/kmsg over the real log: open needs the syslog right, a
// non-blocking read with nothing unread gives -EAGAIN, poll waits on the
// log's queue and reports new text.
#include <gtest/gtest.h>
#include "proc_info_boot.h"
#include <orvane/fs.h>
#include <orvane/fcntl.h>
#include <orvane/poll.h>
#include <orvane/printk.h>
#include <orvane/cred.h>
#include <orvane/capability.h>
#include <orvane/sched.h>
#include <orvane/errno.h>
#include <asm/host-user.h>
#include <string>

namespace {

// Holds the queue that the last poll handed to its hook. The test clears it first, so a match
// shows that this very poll registered.
struct waitqueue_head *polled_head;
void record_queue(struct file *, struct waitqueue_head *head, struct poll_hook *) { polled_head = head; }

struct KMsg : ::testing::Test {
	// SetUp installs this in init_task, so a test changes what open allows just by editing it.
	struct cred creds = {};
	const struct cred *saved_cred = init_task.cred;
	const struct file_operations *fops = nullptr;
	struct inode inode = {};
	struct file file = {};
	char *user = nullptr;

	void SetUp() override
	{
		proc_info_boot();
		fops = fake_proc_entries["kmsg"].fops;
		creds.cap_effective.cap[0] = 1u << CAP_SYS_ADMIN;
		init_task.cred = &creds;
		user = (char *)host_user_map(HOST_USER_PAGE);
		file.f_flags = O_NONBLOCK;
	}
	void TearDown() override
	{
		host_user_unmap();
		init_task.cred = saved_cred;
	}
	// Reads everything unread.
	std::string drain()
	{
		std::string text;
		// The unread size is asked before each read, so an empty log ends the loop without a read
		// that gives -EAGAIN.
		while (sys_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0) > 0) {
			ssize_t n = fops->read(&file, io_buf::user(user), HOST_USER_PAGE, &file.f_pos);
			if (n <= 0)
				break;
			text.append(user, (size_t)n);
		}
		return text;
	}
};

TEST_F(KMsg, NonBlockingReadAndPoll)
{
	ASSERT_EQ(fops->open(&inode, &file), 0);
	// Text printed before the test may be unread, and it would make the next read succeed.
	drain();
	EXPECT_EQ(fops->read(&file, io_buf::user(user), 100, &file.f_pos), -EAGAIN);

	struct poll_hook hook = {record_queue, POLLIN};
	polled_head = nullptr;
	EXPECT_EQ(fops->poll(&file, &hook), 0u);
	EXPECT_EQ(polled_head, &klog_poll_wait);

	printk(KERN_INFO "kmsg reader sees this\n");
	// Poll leaves the text unread, so drain can still return it; after that read, poll reports 0
	// again.
	EXPECT_EQ(fops->poll(&file, &hook), POLLIN | POLLRDNORM);
	EXPECT_NE(drain().find("kmsg reader sees this\n"), std::string::npos);
	EXPECT_EQ(fops->poll(&file, &hook), 0u);
	EXPECT_EQ(fops->release(&inode, &file), 0);
}

TEST_F(KMsg, OpenNeedsTheLogRight)
{
	// SetUp has already installed creds, so this takes the right away before open checks it.
	creds.cap_effective.cap[0] = 0;
	EXPECT_EQ(fops->open(&inode, &file), -EPERM);
}

} // namespace
