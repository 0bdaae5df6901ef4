// What the block layer's bouncing reads of memory management here: the
// page records' fake has no high memory in use.
extern "C" {
unsigned long totalhigh_pages;
}
