// include/orvane/async.h: functions run asynchronously, each with a 64-bit
// ordering cookie, and waits for everything scheduled before a cookie.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>

typedef u64 async_cookie_t;
typedef void (*async_func_ptr)(void *data, async_cookie_t cookie);

extern "C" {
struct async_call_entry {
	struct list_head list;      // in the pending list or a running list
	async_cookie_t cookie;
	async_func_ptr func;
	void *data;
	struct list_head *running;  // the running list of its domain
};

// The default domain's running list.
extern struct list_head async_running;

async_cookie_t async_schedule(async_func_ptr func, void *data);
// Runs func in a worker; synchronously when workers are not started, no
// entry can be allocated or too many calls are queued.
async_cookie_t async_schedule_domain(async_func_ptr func, void *data, struct list_head *running);
// Waits until every call of the domain with a lower cookie has finished.
void async_synchronize_cookie_domain(async_cookie_t cookie, struct list_head *running);
void async_synchronize_cookie(async_cookie_t cookie);
void async_synchronize_full_domain(struct list_head *running);
// Waits until every asynchronous call queued so far has run.
void async_synchronize_full(void);
// Starts the manager thread; calls run synchronously until then.
int async_boot_init(void);
}
