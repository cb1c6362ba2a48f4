; A bank-switched tune loaded at $8100, its notes in banks 2-4 at $9000 (the header starts with
; bank 2 there). The intro (bank 2) lasts 100 frames; the loop plays bank 3, then bank 4,
; 190 frames in all. Bank 1, where a player that ignores the banks would look, holds other notes.
.include "loop.inc"
.include "seq.inc"
TUNE_HEADER 1, $8100, seq_init, seq_tick, "Bank-switched", 0, 2, 0, 0, 0, 0, 0, 0

.segment "CODE"
seq_songs:
    .word $9000

.segment "BANK1"
    .byte 10, $BF, $40, $01
    SEQ_JUMP $9000

.segment "BANK2"
    .byte 40, $7F, $FD, $00
    .byte 60, $7E, $D5, $00
    SEQ_BANK 3, $9000

.segment "BANK3"
    .byte 50, $BF, $A9, $00
    .byte 40, $BE, $8E, $00
    SEQ_BANK 4, $9000

.segment "BANK4"
    .byte 70, $BD, $7E, $00
    .byte 30, $BC, $6A, $00
    SEQ_BANK 3, $9000
