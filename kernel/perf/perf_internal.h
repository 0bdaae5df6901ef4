// kernel/perf/perf_internal.h: what the files of the event core share
// beyond the interface of include/orvane/perf_event.h.
#pragma once
#include <orvane/perf_event.h>

// Context lock held.
void perf_ctx_add_event(struct perf_event *event, struct perf_context *ctx);
void perf_ctx_del_event(struct perf_event *event, struct perf_context *ctx);
void perf_ctx_mark_active(struct perf_context *ctx);
bool perf_ctx_is_current(struct perf_context *ctx, struct perf_cpu_state *cpuctx);
