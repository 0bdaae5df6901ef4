// Who may use the kernel log: everybody may read it all and ask its size.
#include <orvane/capability.h>
#include <orvane/security.h>
#include <orvane/errno.h>

extern "C" int capability_syslog_check(int type)
{
	if (type == 3 || type == 10)
		return 0;
	return capable(CAP_SYS_ADMIN) ? 0 : -EPERM;
}
