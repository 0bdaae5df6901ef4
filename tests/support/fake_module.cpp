// Host stand-in for module references and module requests until the
// module loader lands. A test marks a module as going away, reads its
// reference count, and sees every request; a hook can "load" the module.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "fake_module.h"
#include <orvane/module.h>
#include <orvane/errno.h>

extern "C" {
struct fake_module_refs fake_modules[8];
char fake_module_requests[8][64];
int fake_module_request_count;
void (*fake_module_on_request)(const char *name);

static struct fake_module_refs *find(struct module *mod, bool create)
{
	for (auto &m : fake_modules)
		if (m.mod == mod)
			return &m;
	if (create)
		for (auto &m : fake_modules)
			if (!m.mod) {
				m.mod = mod;
				return &m;
			}
	return nullptr;
}

void fake_module_reset(void)
{
	memset(fake_modules, 0, sizeof(fake_modules));
	fake_module_request_count = 0;
	fake_module_on_request = nullptr;
}

void fake_module_set_going(struct module *mod, bool going) { find(mod, true)->going = going; }

int fake_module_refcount(struct module *mod)
{
	struct fake_module_refs *m = find(mod, false);
	return m ? m->refs : 0;
}

bool try_module_get(struct module *mod)
{
	if (!mod)
		return true;
	struct fake_module_refs *m = find(mod, true);
	if (m->going)
		return false;
	m->refs++;
	return true;
}

void module_put(struct module *mod)
{
	if (mod)
		find(mod, true)->refs--;
}

__attribute__((weak)) int __request_module(bool wait, const char *fmt, ...)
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
extern "C" long syscall_delete_module(const char *, unsigned int) { return -ENOSYS; }

// No module list to print in an oops report.
extern "C" __attribute__((weak)) void oops_list_modules(void) {}
