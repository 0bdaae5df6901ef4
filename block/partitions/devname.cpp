// block/partitions/devname.cpp: the name of a device number no disk
// claims.
#include <orvane/genhd.h>
#include <orvane/blkdev.h>
#include <orvane/fs.h>
#include <orvane/vsprintf.h>
#include <orvane/export.h>

extern "C" {

const char *__bdevname(u32 dev, char *buf)
{
	snprintf(buf, BDEVNAME_SIZE, "unknown-block(%u,%u)", MAJOR(dev), MINOR(dev));
	return buf;
}
EXPORT_SYMBOL(__bdevname);

}
