// Only built-in code: no module goes away, and there is no list to print.
#include <orvane/module.h>

extern "C" {
bool try_module_get(struct module *) { return true; }
void module_put(struct module *) {}
void oops_list_modules(void) {}
}
