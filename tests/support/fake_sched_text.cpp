// No scheduler text on the host: no address is in it.

extern "C" {
bool addr_in_sched_text(unsigned long) { return false; }
}
