// include/orvane/dcookies.h: 32-bit cookies that stand for paths, for
// profilers that record samples compactly and name them later.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/syscalls.h>

extern "C" {
struct path;
struct dcookie_client;

// A client, or NULL when the cookie tables cannot be set up.
struct dcookie_client *dcookie_register(void);
void dcookie_unregister(struct dcookie_client *client);
// 0, -EINVAL without a registered client, -ENOMEM.
int get_dcookie(struct path *path, unsigned long *cookie);
// The cookie arrives in two words, high first; its low word is the cookie.
}
