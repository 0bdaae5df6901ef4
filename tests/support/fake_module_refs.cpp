// Host stand-in for module references: a test marks a module as going
// away and reads its reference count.
#include <cstring>
#include "fake_module.h"
#include <orvane/module.h>

extern "C" {
// Modules share one table, keyed by pointer: the first get, put or going mark claims a slot, and a
// null mod means a free one.
struct fake_module_refs fake_modules[8];

static struct fake_module_refs *find(struct module *mod, bool create)
{
	for (auto &m : fake_modules)
		if (m.mod == mod)
			return &m;
	// Reading a count passes false, so asking about an unknown module claims nothing and gives 0.
	if (create)
		for (auto &m : fake_modules)
			if (!m.mod) {
				m.mod = mod;
				return &m;
			}
	return nullptr;
}

void fake_module_refs_reset(void) { memset(fake_modules, 0, sizeof(fake_modules)); }

void fake_module_set_going(struct module *mod, bool going) { find(mod, true)->going = going; }

int fake_module_refcount(struct module *mod)
{
	struct fake_module_refs *m = find(mod, false);
	return m ? m->refs : 0;
}

unsigned int module_refcount(struct module *mod) { return mod ? (unsigned)fake_module_refcount(mod) : 0; }

bool try_module_get(struct module *mod)
{
	// Null is built-in code: nothing to pin or count.
	if (!mod)
		return true;
	struct fake_module_refs *m = find(mod, true);
	// Refused before counting, so refs stays unchanged.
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
}
