// The public reader/writer semaphore operations: thin entry points into
// the spinlock-based implementation.
#include <orvane/rwsem.h>
#include <orvane/export.h>

extern "C" {
// The capability is the rwsem; the bodies work on its inner state, which carries no annotations.
void anon_down_read(struct anon_rwsem *sem) NO_THREAD_SAFETY_ANALYSIS { __down_read(sem); }
// As above: the inner state is unannotated.
void anon_down_write(struct anon_rwsem *sem) NO_THREAD_SAFETY_ANALYSIS { __down_write_nested(sem, 0); }
// As above: the inner state is unannotated.
void anon_up_read(struct anon_rwsem *sem) NO_THREAD_SAFETY_ANALYSIS { __up_read(sem); }
// As above: the inner state is unannotated.
void anon_up_write(struct anon_rwsem *sem) NO_THREAD_SAFETY_ANALYSIS { __up_write(sem); }
void anon_downgrade_write(struct anon_rwsem *sem) { __downgrade_write(sem); }
// As above: the inner state is unannotated.
int anon_down_read_trylock(struct anon_rwsem *sem) NO_THREAD_SAFETY_ANALYSIS { return __down_read_trylock(sem); }
// As above: the inner state is unannotated.
int anon_down_write_trylock(struct anon_rwsem *sem) NO_THREAD_SAFETY_ANALYSIS { return __down_write_trylock(sem); }
}
EXPORT_SYMBOL(anon_down_read);
EXPORT_SYMBOL(anon_down_write);
EXPORT_SYMBOL(anon_up_read);
EXPORT_SYMBOL(anon_up_write);
EXPORT_SYMBOL(anon_downgrade_write);
EXPORT_SYMBOL(anon_down_read_trylock);
EXPORT_SYMBOL(anon_down_write_trylock);
