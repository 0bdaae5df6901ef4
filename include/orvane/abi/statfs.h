// include/orvane/abi/statfs.h: the file-system magic numbers statfs reports.
#pragma once

#define TMPFS_MAGIC 0x01021994u
