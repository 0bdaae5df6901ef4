/* Merges a module's per-export sections (ld -r): the export table and its
   checksums, both sorted by name, so entry i of each belongs to one symbol. */
SECTIONS {
	__ksymtab 0 : { *(SORT(__ksymtab+*)) *(SORT(__ksymtab_gpl+*)) }
	__kcrctab 0 : { *(SORT(__kcrctab+*)) *(SORT(__kcrctab_gpl+*)) }
}
