// cred_scope.h: runs a test body with every capability or with none.
#pragma once
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/sched.h>

// Runs the body with every capability or none. The credentials live for
// the program: files opened under them keep a reference past the scope.
struct cred_scope {
	const struct cred *saved;
	explicit cred_scope(bool admin)
	{
		static struct cred with = [] {
			struct cred c {};
			atomic_set(&c.usage, 1 << 20);
			c.cap_effective = CAP_FULL_SET;
			return c;
		}();
		static struct cred without = [] {
			struct cred c {};
			atomic_set(&c.usage, 1 << 20);
			c.cap_effective = CAP_EMPTY_SET;
			return c;
		}();
		saved = current->cred;
		current->cred = admin ? &with : &without;
	}
	~cred_scope() { current->cred = saved; }
};
