// The test board of the programs that run the real block layer without the
// page totals' fake: no high memory (the bounce code asks).
unsigned long totalhigh_pages;
