// kheaders_prep.h: include after the host's headers and before the kernel's
// in a test. ktypes.h does the work: it lets kernel.h's limits and
// compiler.h's attributes replace the host's without redefinition warnings.
#pragma once
#include "ktypes.h"
