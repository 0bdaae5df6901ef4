// The rename cookie: the two halves of one move carry the same number, and
// no other move has it until the counter wraps.
#include <orvane/fsnotify.h>
#include <orvane/export.h>

extern "C" {

static atomic_t fsnotify_sync_cookie = ATOMIC_INIT(0);

u32 fsnotify_get_cookie(void) { return (u32)atomic_inc_return(&fsnotify_sync_cookie); }
EXPORT_SYMBOL(fsnotify_get_cookie);

}
