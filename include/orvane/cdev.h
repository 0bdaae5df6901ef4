// include/orvane/cdev.h: character devices, as far as the life of open
// files meets them.
#pragma once

extern "C" {
struct cdev;

// Drops the reference an open file took on its character device.
void cdev_drop(struct cdev *cdev);
}
