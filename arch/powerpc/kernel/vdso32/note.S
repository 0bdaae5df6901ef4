/* The vDSO's note: who made it, and the version its symbols carry. */
	.section .note.Orvane, "a", @note
	.balign 4
	.long	2f - 1f		/* name size */
	.long	4f - 3f		/* description size */
	.long	0		/* type */
1:	.asciz	"Orvane"
2:	.balign 4
3:	.long	0x0002060f	/* 2.6.15 */
4:	.balign 4
