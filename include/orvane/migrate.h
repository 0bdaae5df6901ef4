// include/orvane/migrate.h: moving in-use pages to other frames while
// their mappings stay.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>

extern "C" {
struct page;
struct address_space;

// Hands out the frame a page moves to, or null. It may point *result at
// an int that receives the outcome: 0 or the new page's node, else the error.
typedef struct page *(*migrate_new_page_fn)(struct page *page, unsigned long private_word, int **result);

// Moves every page of an isolated list: 0, the pages not moved, or
// -ENOMEM. The pages left go back on their LRU lists.
int pages_migrate_list(struct list_head *from, migrate_new_page_fn get_new, unsigned long private_word);
// Puts every page of the list back on its LRU list: the count put back.
int isolated_pages_putback(struct list_head *list);
int migration_prepare(void);

// Address-space migration operations: 0, -EAGAIN or -EIO.
int migrate_page(struct address_space *mapping, struct page *newpage, struct page *page);
int buffer_migrate_page(struct address_space *mapping, struct page *newpage, struct page *page);
int fail_migrate_page(struct address_space *mapping, struct page *newpage, struct page *page);

// The steps, for the operations above and their tests.
int migration_slot_switch(struct address_space *mapping, struct page *newpage, struct page *page);
void migration_copy_page(struct page *newpage, struct page *page);
void migration_entries_replace(struct page *old, struct page *page);
}
