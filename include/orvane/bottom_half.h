// include/orvane/bottom_half.h: sections with bottom halves (softirqs) off.
// The calls are declared once, beside the interrupt-context count they
// change; leaving the last section runs the softirqs that became pending.
#pragma once
#include <orvane/hardirq.h>
