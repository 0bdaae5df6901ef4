// asm/module.h (host): modules are never built for the host: no stub
// sections.
#pragma once

#define __MODULE_PLT_SECTIONS static_assert(true, "")
