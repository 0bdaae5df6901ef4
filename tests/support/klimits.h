// klimits.h: kept for the tests that include it; see ktypes.h.
#pragma once
#include "ktypes.h"
