// include/orvane/resource.h: resource limits of the running task.
#pragma once

extern "C" {
// Core-file limit (current and maximum) of the caller set to 0.
void umh_clear_core_limit(void);
}
