// Host stand-in for module requests and the module calls of the system-call
// table: a test sees every request, and a hook can "load" the module.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "fake_module.h"
#include <orvane/module.h>
#include <orvane/errno.h>

extern "C" {
char fake_module_requests[8][64];
int fake_module_request_count;
void (*fake_module_on_request)(const char *name);

void fake_module_reset(void)
{
	fake_module_refs_reset();
	fake_module_request_count = 0;
	fake_module_on_request = nullptr;
}

int __request_module(bool wait, const char *fmt, ...)
{
	char name[64];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(name, sizeof(name), fmt, ap);
	va_end(ap);
	if (fake_module_request_count < 8)
		strcpy(fake_module_requests[fake_module_request_count], name);
	fake_module_request_count++;
	if (fake_module_on_request)
		fake_module_on_request(name);
	return 0;
}
}

// The host has no loadable code: the system-call slots answer as a kernel
// built without module support.
extern "C" long sys_init_module(const void *, unsigned long, const char *) { return -ENOSYS; }
extern "C" long sys_delete_module(const char *, unsigned int) { return -ENOSYS; }

// No module list to print in an oops report.
extern "C" void oops_list_modules(void) {}
