// Bad inodes: every operation fails with -EIO, and the inode leaves the
// hash so that the next lookup reads it afresh.
#include "testfs.h"
#include "fake_sched.h"
#include <orvane/err.h>
#include <orvane/namei.h>

namespace {

// Every test starts from reset scheduler and filesystem fakes and a super block of its own.
// TearDown frees that super block, so a test drops the inodes it made before it ends.
struct bad_inode : ::testing::Test {
	struct superblock *sb = nullptr;
	void SetUp() override
	{
		fake_sched_reset();
		testfs_reset();
		sb = testfs_hand_sb();
	}
	void TearDown() override { testfs_hand_sb_free(sb); }
};

TEST_F(bad_inode, conversion_keeps_size_links_and_owner)
{
	struct inode *inode = iget_locked(sb, 3);
	// iget_locked hands out a new inode still locked; it is unlocked here because the conversion
	// is tried on an inode already in use.
	unlock_new_inode(inode);
	// A directory mode is set so that the check for plain S_IFREG proves that both the type and
	// the 0755 bits are replaced.
	inode->i_mode = S_IFDIR | 0755;
	inode->i_size = 4096;
	inode->i_nlink = 2;
	inode->i_uid = 1000;
	// An access time of its own makes the later comparison meaningful: the stamps have to be
	// rewritten for atime and mtime to agree. The checks compare the stamps with each other, not
	// with a clock value.
	inode->i_atime = {1, 2};
	EXPECT_EQ(is_bad_inode(inode), 0);
	make_bad_inode(inode);
	EXPECT_EQ(is_bad_inode(inode), 1);
	EXPECT_EQ(inode->i_mode, S_IFREG);
	EXPECT_TRUE(hlist_unhashed(&inode->i_hash));
	EXPECT_EQ(inode->i_size, 4096);
	EXPECT_EQ(inode->i_nlink, 2u);
	EXPECT_EQ(inode->i_uid, 1000u);
	EXPECT_EQ(inode->i_atime.tv_sec, inode->i_mtime.tv_sec);
	EXPECT_EQ(inode->i_ctime.tv_nsec, inode->i_mtime.tv_nsec);
	EXPECT_EQ(inode->i_fop, &bad_inode_fops);
	// The lookup misses although the test still holds a reference, because the conversion took the
	// inode out of the hash.
	EXPECT_EQ(ilookup(sb, 3), nullptr);
	inode->i_nlink = 0;
	iput(inode);
}

TEST_F(bad_inode, every_operation_fails_with_eio)
{
	const struct inode_operations *i = &bad_inode_iops;
	const struct file_operations *f = &bad_inode_fops;
	// Null arguments suffice because each handler returns its error without looking at them; one
	// that followed a pointer would crash the test.
	EXPECT_EQ(i->create(nullptr, nullptr, 0, nullptr), -EIO);
	// lookup returns a pointer, so the error is encoded in it and PTR_ERR turns it back into a
	// number.
	EXPECT_EQ(PTR_ERR(i->lookup(nullptr, nullptr, nullptr)), -EIO);
	EXPECT_EQ(i->link(nullptr, nullptr, nullptr), -EIO);
	EXPECT_EQ(i->unlink(nullptr, nullptr), -EIO);
	EXPECT_EQ(i->symlink(nullptr, nullptr, "x"), -EIO);
	EXPECT_EQ(i->mkdir(nullptr, nullptr, 0), -EIO);
	EXPECT_EQ(i->rmdir(nullptr, nullptr), -EIO);
	EXPECT_EQ(i->mknod(nullptr, nullptr, 0, 0), -EIO);
	EXPECT_EQ(i->rename(nullptr, nullptr, nullptr, nullptr), -EIO);
	EXPECT_EQ(i->readlink(nullptr, nullptr, 0), -EIO);
	EXPECT_EQ(i->permission(nullptr, 0), -EIO);
	EXPECT_EQ(i->setattr(nullptr, nullptr), -EIO);
	EXPECT_EQ(i->getattr(nullptr, nullptr, nullptr), -EIO);
	EXPECT_EQ(i->setxattr(nullptr, "a", nullptr, 0, 0), -EIO);
	EXPECT_EQ(i->getxattr(nullptr, "a", nullptr, 0), -EIO);
	EXPECT_EQ(i->listxattr(nullptr, nullptr, 0), -EIO);
	EXPECT_EQ(i->removexattr(nullptr, "a"), -EIO);
	// These hooks stay null instead of getting a failing handler, so code that calls them has to
	// test for null first.
	EXPECT_FALSE(i->follow_link || i->put_link || i->truncate || i->check_acl || i->truncate_range ||
		     i->fallocate || i->fiemap);

	EXPECT_EQ(f->owner, nullptr);
	EXPECT_EQ(f->llseek(nullptr, 0, 0), -EIO);
	EXPECT_EQ(f->read(nullptr, io_buf::user(nullptr), 1, nullptr), -EIO);
	EXPECT_EQ(f->write(nullptr, const_io_buf::user(nullptr), 1, nullptr), -EIO);
	EXPECT_EQ(f->aio_read(nullptr, nullptr, 0, 0), -EIO);
	EXPECT_EQ(f->aio_write(nullptr, nullptr, 0, 0), -EIO);
	EXPECT_EQ(f->readdir(nullptr, nullptr, nullptr), -EIO);
	EXPECT_EQ(f->poll(nullptr, nullptr), 0x8u); // the error event, not a number
	EXPECT_EQ(f->ioctl(nullptr, nullptr, 0, 0), -EIO);
	EXPECT_EQ(f->unlocked_ioctl(nullptr, 0, 0), -EIO);
	EXPECT_EQ(f->compat_ioctl(nullptr, 0, 0), -EIO);
	EXPECT_EQ(f->mmap(nullptr, nullptr), -EIO);
	EXPECT_EQ(f->open(nullptr, nullptr), -EIO);
	EXPECT_EQ(f->flush(nullptr, nullptr), -EIO);
	EXPECT_EQ(f->release(nullptr, nullptr), -EIO);
	EXPECT_EQ(f->fsync(nullptr, nullptr, 0), -EIO);
	EXPECT_EQ(f->aio_fsync(nullptr, 0), -EIO);
	EXPECT_EQ(f->fasync(0, nullptr, 0), -EIO);
	EXPECT_EQ(f->lock(nullptr, 0, nullptr), -EIO);
	EXPECT_EQ(f->sendpage(nullptr, nullptr, 0, 0, nullptr, 0), -EIO);
	// The error comes back as an address; the cast to long makes it the negative number again.
	EXPECT_EQ((long)f->get_unmapped_area(nullptr, 0, 0, 0, 0), -EIO);
	EXPECT_EQ(f->check_flags(0), -EIO);
	EXPECT_EQ(f->flock(nullptr, 0, nullptr), -EIO);
	EXPECT_EQ(f->splice_write(nullptr, nullptr, nullptr, 0, 0), -EIO);
	EXPECT_EQ(f->splice_read(nullptr, nullptr, nullptr, 0, 0), -EIO);
	EXPECT_EQ(f->setlease, nullptr);
}

TEST_F(bad_inode, after_a_failed_read_the_next_lookup_reads_the_inode_again)
{
	struct inode *inode = iget_locked(sb, 4);
	ASSERT_EQ(inode->i_state, IST_NEW | IST_LOCK);
	// This drops the only reference. The inode is already unhashed, so it is freed although
	// i_nlink was not set to 0, and the pointer must not be used afterwards.
	iget_failed(inode);
	// The failed inode had no other user: it is gone.
	EXPECT_EQ(testfs.destroy, 1);
	// The address is not compared with the old one, since the allocator may hand out the same
	// memory again. The state and the cleared bad mark show that it is a new inode.
	struct inode *again = iget_locked(sb, 4);
	ASSERT_NE(again, nullptr);
	EXPECT_EQ(again->i_state, IST_NEW | IST_LOCK);
	EXPECT_EQ(is_bad_inode(again), 0);
	unlock_new_inode(again);
	again->i_nlink = 0;
	iput(again);
}

TEST_F(bad_inode, a_waiter_on_a_failed_inode_gets_the_bad_inode)
{
	struct inode *inode = iget_locked(sb, 5);
	struct inode *waiter;
	// The hook runs when the second lookup goes to sleep on the locked inode, and plays the task
	// whose read fails.
	fake_schedule_hook = [&] { iget_failed(inode); };
	waiter = iget_locked(sb, 5);
	// The lookup took its reference before sleeping, so the put inside iget_failed was not the
	// last one and the inode survives, now bad.
	EXPECT_EQ(waiter, inode);
	EXPECT_EQ(is_bad_inode(waiter), 1);
	// Every access check on it fails, so nothing can open it.
	EXPECT_EQ(inode_permission(waiter, ACCESS_READ), -EIO);
	waiter->i_nlink = 0;
	iput(waiter);
}

} // namespace
