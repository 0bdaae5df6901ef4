// include/orvane/init.h: start-up calls, gathered by level into sections the
// start-up sequence walks in table order.
#pragma once
#include <orvane/compiler.h>
#include <asm/sections.h>

extern "C" typedef int (*initcall_t)(void);

#define __define_initcall(level, fn) \
	static initcall_t __initcall_##fn##level __link_table(".initcall" #level ".init") = fn

#define pure_initcall(fn) __define_initcall(0, fn)
#define core_initcall(fn) __define_initcall(1, fn)
#define postcore_initcall(fn) __define_initcall(2, fn)
#define arch_initcall(fn) __define_initcall(3, fn)
#define subsys_initcall(fn) __define_initcall(4, fn)
#define fs_initcall(fn) __define_initcall(5, fn)
// After every other call of the file-system level.
#define fs_initcall_sync(fn) __define_initcall(5s, fn)
#define rootfs_initcall(fn) __define_initcall(rootfs, fn)
#define device_initcall(fn) __define_initcall(6, fn)
#define late_initcall(fn) __define_initcall(7, fn)
#define early_initcall(fn) __define_initcall(early, fn)
#define console_initcall(fn) static initcall_t __initcall_##fn __link_table(".con_initcall.init") = fn
#define module_init(fn) device_initcall(fn)

// Boot options: (name, handler, early flag) records in ".init.setup". A
// name ending in "=" takes a value; the handler gets the text after the
// name. A normal handler returns non-zero when it consumed the word; an
// early one (run by the early pass only, with the value) returns non-zero
// when the option was malformed.
extern "C" {
struct boot_option {
	const char *name;
	int (*setup_func)(char *value);
	int early;
};
}

#define __setup_param(str, unique_id, fn, early)                       \
	static const char __setup_str_##unique_id[] __initconst = str; \
	__boot_option_entry(__setup_##unique_id, __setup_str_##unique_id, fn, early)

#define __setup(str, fn) __setup_param(str, fn, fn, 0)
#define early_param(str, fn) __setup_param(str, fn, fn, 1)
