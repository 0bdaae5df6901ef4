// include/orvane/init.h: start-up calls, gathered by level into sections the
// start-up sequence walks in table order.
#pragma once
#include <orvane/compiler.h>

extern "C" typedef int (*initcall_t)(void);

#ifdef ORVANE_TARGET
#define __define_initcall(level, fn) \
	static initcall_t __initcall_##fn##level __used __section(".initcall" #level ".init") = fn
#else
// The host build runs start-up calls by hand in its tests.
#define __define_initcall(level, fn) static_assert(sizeof(&fn) != 0, "")
#endif

#define pure_initcall(fn) __define_initcall(0, fn)
#define core_initcall(fn) __define_initcall(1, fn)
#define postcore_initcall(fn) __define_initcall(2, fn)
#define arch_initcall(fn) __define_initcall(3, fn)
#define subsys_initcall(fn) __define_initcall(4, fn)
#define fs_initcall(fn) __define_initcall(5, fn)
#define rootfs_initcall(fn) __define_initcall(rootfs, fn)
#define device_initcall(fn) __define_initcall(6, fn)
#define late_initcall(fn) __define_initcall(7, fn)
#define early_initcall(fn) __define_initcall(early, fn)
#ifdef ORVANE_TARGET
#define console_initcall(fn) \
	static initcall_t __initcall_##fn __used __section(".con_initcall.init") = fn
#else
#define console_initcall(fn) static_assert(sizeof(&fn) != 0, "")
#endif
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
extern const struct boot_option __setup_start[], __setup_end[];
}

#ifdef ORVANE_TARGET
#define __setup_param(str, unique_id, fn, early)                                          \
	static const char __setup_str_##unique_id[] __initconst = str;                    \
	static const struct boot_option __setup_##unique_id __used __section(".init.setup") \
		__aligned(4) = { __setup_str_##unique_id, fn, early }
#else
// The host build registers each record from a constructor (the sanitizers
// pad globals, so a section of records would not be an array there).
extern "C" void boot_option_host_register(const struct boot_option *opt);
struct boot_option_registration {
	explicit boot_option_registration(const struct boot_option *opt) { boot_option_host_register(opt); }
};
#define __setup_param(str, unique_id, fn, early)                                         \
	static const struct boot_option __setup_##unique_id = { str, fn, early };        \
	static boot_option_registration __setup_reg_##unique_id(&__setup_##unique_id)
#endif

#define __setup(str, fn) __setup_param(str, fn, fn, 0)
#define early_param(str, fn) __setup_param(str, fn, fn, 1)
