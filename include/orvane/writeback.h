// include/orvane/writeback.h: dirty-page accounting and write-back.
#pragma once

extern "C" {
void writeback_accounting_init(void);
}
