// The out-of-memory killer's page-fault entry as a counter, for programs
// that fault pages in without the killer and its task walk.
#pragma once
extern int fake_pagefault_oom_calls;
