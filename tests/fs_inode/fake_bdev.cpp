/*
 * Keeps test devices in maps, by name for opening and by device pointer for names, read-only marks
 * and open counts. Adding a device fills in its fields and gives it an inode tied to the shared
 * queue; an exclusive open then finds it by name, checks mode and holder, and records the claim
 * until the matching last close. Tests read the two global counters to see whether opens were
 * balanced and syncs were issued.
 */
#include "fake_bdev.h"
#include <orvane/fs.h>
#include <orvane/err.h>
#include <orvane/backing-dev.h>
#include <map>
#include <string>
#include <cstring>

static std::map<std::string, struct bdev *> devices;
static std::map<struct bdev *, int> open_count;
static std::map<struct bdev *, std::string> names;
static std::map<struct bdev *, int> read_only;
// The devices' own inodes: a few at a time, reused round the ring.
static struct inode bd_inodes[8];
// Counts on across fake_bdev_reset. The ninth device added gets the slot of the first, so no more
// than eight devices can have distinct inodes at a time.
static unsigned next_inode;
int fake_bdev_opens, fake_bdev_syncs;
// The device queues' backing device.
static struct backing_dev_info queue_bdi = {"queue", 32, 0, 0};

void fake_bdev_add(struct bdev *bdev, const char *name, u32 dev, u32 block_size)
{
	*bdev = {};
	bdev->bd_dev = dev;
	bdev->bd_block_size = block_size;
	// The device's own inode carries the queue's backing device.
	struct inode *bd_inode = &bd_inodes[next_inode++ % 8];
	std::memset((void *)bd_inode, 0, sizeof(*bd_inode));
	bd_inode->i_mapping = &bd_inode->i_data;
	bd_inode->i_data.backing_dev_info = &queue_bdi;
	bdev->bd_inode = bd_inode;
	mutex_init(&bdev->bd_fsfreeze_mutex, "bd_fsfreeze_mutex");
	INIT_LIST_HEAD(&bdev->bd_inodes);
	names[bdev] = name;
	read_only[bdev] = 0;
	devices[name] = bdev;
}

void fake_bdev_reset(void)
{
	devices.clear();
	names.clear();
	read_only.clear();
	open_count.clear();
	fake_bdev_opens = fake_bdev_syncs = 0;
}

void fake_bdev_set_ro(struct bdev *bdev, int ro) { read_only[bdev] = ro; }

extern "C" {
constinit const struct file_operations def_blk_fops = {};
void bdev_cache_boot_init(void) {}

void bdev_inode_detach(struct inode *inode)
{
	list_del_init(&inode->i_devices);
	inode->i_bdev = nullptr;
}

// An unknown name is refused first, then writing to a read-only device, then a claim by a
// different holder. The same holder may open again, and each open adds to the count.
struct bdev *open_bdev_exclusive(const char *path, u32 mode, void *holder)
{
	auto it = devices.find(path);
	if (it == devices.end())
		return (struct bdev *)ERR_PTR(-ENOENT);
	struct bdev *b = it->second;
	if ((mode & FM_WRITE) && read_only[b])
		return (struct bdev *)ERR_PTR(-EACCES);
	if (b->bd_holder && b->bd_holder != holder)
		return (struct bdev *)ERR_PTR(-EBUSY);
	b->bd_holder = holder;
	open_count[b]++;
	fake_bdev_opens++;
	return b;
}

void close_bdev_exclusive(struct bdev *bdev, u32 mode)
{
	fake_bdev_opens--;
	// The claim ends with the last close: after two opens by one holder, the first close leaves
	// bd_holder set.
	if (--open_count[bdev] == 0)
		bdev->bd_holder = nullptr;
}

int bdev_read_only(struct bdev *bdev) { return bdev ? read_only[bdev] : 0; }

// The device takes any size: the test devices have no queue.
int set_blocksize(struct bdev *bdev, int size)
{
	bdev->bd_block_size = (u32)size;
	return 0;
}

int sync_blockdev(struct bdev *) { return fake_bdev_syncs++, 0; }

const char *bdevname(struct bdev *bdev, char *buf)
{
	// buf must have room for 32 bytes; a longer name is cut to 31 characters and the NUL.
	std::snprintf(buf, 32, "%s", names[bdev].c_str());
	return buf;
}
}
