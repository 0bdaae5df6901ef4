// fs/ext3/super.cpp: the superblock, mount options and start-up of ext3.
#include "ext3.h"
