// include/orvane/sysctl_instance.h: an entry of a template table made one
// instance's, for tables registered once per device or namespace.
#pragma once
#include <orvane/sysctl.h>

// Every field written once: the template's, with the instance's value and
// handler arguments (no copy of the template first, then a second pass).
static inline void sysctl_entry_instance(struct sysctl_table *to, const struct sysctl_table *from, void *data,
					 void *extra1, void *extra2)
{
	*to = {.number = from->number, .name = from->name, .data = data, .maxlen = from->maxlen, .mode = from->mode,
	       .child = nullptr, .parent = nullptr, .handler = from->handler, .strategy = from->strategy,
	       .extra1 = extra1, .extra2 = extra2};
}
