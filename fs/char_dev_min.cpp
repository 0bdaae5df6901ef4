// Before character devices register, no inode points at one, so no open
// file holds a device reference to drop.
#include <orvane/cdev.h>

extern "C" void cdev_drop(struct cdev *) {}
