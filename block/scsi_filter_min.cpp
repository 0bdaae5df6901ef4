// Until the command filter's table exists: only callers with the raw-I/O
// capability may send pass-through commands on files that do not allow
// everything, which refuses more than the table will, never less.
#include <orvane/blkdev.h>
#include <orvane/capability.h>
#include <orvane/errno.h>

extern "C" int blk_verify_command(const unsigned char *cmd, fmode_t has_write_perm)
{
	(void)cmd;
	(void)has_write_perm;
	return capable(CAP_SYS_RAWIO) ? 0 : -EPERM;
}
