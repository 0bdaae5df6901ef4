// The high-resolution tick's device for programs without the tick device
// code: there is none.
struct clock_event_device;

void hrtimer_device_event_clear(clock_event_device *) {}
clock_event_device *hrtimer_tick_device(void) { return nullptr; }
