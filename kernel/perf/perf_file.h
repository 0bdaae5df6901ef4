// kernel/perf/perf_file.h: what the open call and the event file share.
#pragma once
#include <orvane/perf_event.h>

extern "C" {
// The caller's attribute record under the size rules and the field checks.
int perf_copy_attr(struct perf_event_attr __user *uattr, struct perf_event_attr *attr);
// The event of an event file; null for any other file or none.
struct perf_event *perf_file_event(struct file *file);
// Sends the event's records to the buffer of the event behind output_fd
// (0 removes the redirection).
int perf_event_set_output(struct perf_event *event, int output_fd);
}
