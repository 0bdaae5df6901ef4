// fake_module_notifier.h: control of the host module notifier chain.
#pragma once

extern "C" {
// Calls the listeners with a module event (MODULE_EVENT_COMING, ...).
int fake_module_notify(unsigned long event, void *mod);
}
