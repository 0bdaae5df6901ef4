// fake_module.h: controls of the host module stand-ins (fake_module.cpp,
// fake_module_refs.cpp).
#pragma once

extern "C" {
struct module;
struct fake_module_refs {
	struct module *mod;
	int refs;
	bool going;
};
extern char fake_module_requests[8][64];
extern int fake_module_request_count;
// Called with the module name on each request, to register what it brings.
extern void (*fake_module_on_request)(const char *name);
void fake_module_reset(void);
void fake_module_refs_reset(void);
void fake_module_set_going(struct module *mod, bool going);
int fake_module_refcount(struct module *mod);
}
