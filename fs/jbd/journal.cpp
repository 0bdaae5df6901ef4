// fs/jbd/journal.cpp: the journal record, its on-disk superblock, the log's
// space and block mapping, and the commit thread.
#include <orvane/jbd.h>
#include "jbd_internal.h"
