// The version banner. The build passes the release, user, host and build
// number; the compiler and the date are the compiler's own.
#ifndef ORVANE_RELEASE
#define ORVANE_RELEASE "0.0.0"
#endif
#ifndef ORVANE_BUILD_USER
#define ORVANE_BUILD_USER "unknown"
#endif
#ifndef ORVANE_BUILD_HOST
#define ORVANE_BUILD_HOST "unknown"
#endif
#ifndef ORVANE_BUILD_NUMBER
#define ORVANE_BUILD_NUMBER "1"
#endif
#include <orvane/utsname.h>

extern "C" const char orvane_banner[] = "Orvane version " ORVANE_RELEASE " (" ORVANE_BUILD_USER "@" ORVANE_BUILD_HOST
					 ") (" __VERSION__ ") #" ORVANE_BUILD_NUMBER " " __DATE__ " " __TIME__ "\n";

// The two build-time parts of /proc/version.
extern "C" const char orvane_build_identity[] = ORVANE_BUILD_USER "@" ORVANE_BUILD_HOST;
#ifdef __clang__
extern "C" const char orvane_compiler_identity[] = "clang version " __clang_version__;
#else
extern "C" const char orvane_compiler_identity[] = "gcc version " __VERSION__;
#endif

// The initial UTS record: the release and version are the banner's.
extern "C" {
struct uts_namespace init_uts_ns = {
	.name = {
		.sysname = "Orvane",
		.nodename = "(none)",
		.release = ORVANE_RELEASE,
		.version = "#" ORVANE_BUILD_NUMBER " " __DATE__ " " __TIME__,
		.machine = "ppc",
		.domainname = "(none)",
	},
};
}
