// asm/sections.h (host): the test link gathers no start-up calls, checks or
// exports (the tests call what they need themselves), so such a record is
// an unused one the compiler drops. Boot options are registered at run time
// instead: the sanitizers pad globals, so a section of records would not
// be an array here.
#pragma once
#include <orvane/compiler.h>

#define __link_table(sec) __maybe_unused

extern "C" {
struct boot_option;
void boot_option_host_register(const struct boot_option *opt);
}
struct boot_option_registration {
	explicit boot_option_registration(const struct boot_option *opt) { boot_option_host_register(opt); }
};
#define __boot_option_entry(id, name, fn, early)                 \
	static const struct boot_option id = { name, fn, early }; \
	static boot_option_registration id##_reg(&id)

// The host linker bounds a section named like an identifier by itself.
#define __lock_text __section("lock_text")
extern "C" char __start_lock_text[], __stop_lock_text[];
#define __lock_text_start __start_lock_text
#define __lock_text_end __stop_lock_text
