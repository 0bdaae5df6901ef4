// include/orvane/async.h: start-up work run asynchronously.
#pragma once

extern "C" {
// Waits until every asynchronous call queued so far has run.
void async_synchronize_full(void);
}
