// Before epoll instances exist no file is watched, so a final release has
// no watch to remove.
#include <orvane/eventpoll.h>

extern "C" void epoll_file_release_watches(struct file *) {}
