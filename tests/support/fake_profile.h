// fake_profile.h: what the profiler stand-in (fake_profile.cpp) was told.
#pragma once

// Hits reported with PROFILE_SLEEP since the test last cleared the count.
extern int fake_profile_sleep_hits;
