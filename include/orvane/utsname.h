// include/orvane/utsname.h: the system's names as uname shows them, one
// record per UTS namespace.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/syscalls.h>

#include <orvane/abi/utsname.h>

extern "C" {
struct anon_rwsem;

struct uts_namespace {
	struct new_utsname name;
};

extern struct uts_namespace init_uts_ns;
// The boot's version line.
extern const char orvane_banner[];
// Who built the kernel where ("user@host"), and with which compiler.
extern const char orvane_build_identity[];
extern const char orvane_compiler_identity[];
// Guards every UTS record.
extern struct anon_rwsem uts_rwsem;

// The caller's name record; readers hold uts_rwsem.
struct new_utsname *uts_name_record(void);
int uts_gethostname_copy(char __user *name, int len);
int uts_newuname_copy(struct new_utsname __user *name);
}
