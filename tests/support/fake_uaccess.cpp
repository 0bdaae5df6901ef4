// Host stand-in for the user-copy accessor: user memory is the test's own,
// and one address can be made to fault. Goes away when the host
// architecture's user-memory model lands.
#include <cstdint>
#include "fake_uaccess.h"

const char *fake_uaccess_fault_at;

extern "C" unsigned long copy_from_user(void *to, const void *from, unsigned long n)
{
	const char *s = static_cast<const char *>(from);
	char *d = static_cast<char *>(to);
	unsigned long done = 0;
	for (; done < n; done++) {
		if (fake_uaccess_fault_at && s + done == fake_uaccess_fault_at)
			break;
		d[done] = s[done];
	}
	return n - done;
}
