// fakes.h: device addresses are not built yet; the address the test names
// stands for what an interface would select.
#pragma once
#include "kheaders_prep.h"
#include <orvane/types.h>

namespace icmpt {
extern __be32 select_addr;
}
