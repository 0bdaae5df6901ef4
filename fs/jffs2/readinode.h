// fs/jffs2/readinode.h: the temporary record of one data node while an
// inode is rebuilt lives in nodelist.h, next to the object cache that
// makes it.
#pragma once
#include "nodelist.h"
