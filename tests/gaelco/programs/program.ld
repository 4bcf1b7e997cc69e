/* The code where both SH-4s start: 0xA0000000 (P2, uncached). */
ENTRY(_start)
SECTIONS
{
  . = 0xA0000000;
  .text : { *(.text) }
  /DISCARD/ : { *(*) }
}
