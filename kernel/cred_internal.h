// kernel/cred_internal.h: what the credential files share.
#pragma once
#include <orvane/cred.h>
#include <orvane/gfp.h>

// A copy of src with usage 1 that holds its own references.
struct cred *cred_copy(const struct cred *src, gfp_t gfp);
