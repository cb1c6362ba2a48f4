; Loops that contain a repeated section, after a 90-frame intro:
;   song 1: X X X Y, a 243-frame loop (X is 60 frames, Y 63)
;   song 2: X X X X X X Z, a 400-frame loop (Z is 40 frames)
.include "loop.inc"
.include "seq.inc"
TUNE_HEADER 2, $8000, seq_init, seq_tick, "Repeated section"

.macro SECTION_X
    .byte 20, $BF, $A9, $00
    .byte 20, $BE, $8E, $00
    .byte 20, $BD, $7E, $00
.endmacro

.segment "CODE"
seq_songs:
    .word song_1, song_2
song_1:
    .byte 45, $7F, $FD, $00
    .byte 45, $7D, $E0, $00
song_1_loop:
    SECTION_X
    SECTION_X
    SECTION_X
    .byte 30, $BC, $D5, $00
    .byte 33, $BB, $BE, $00
    SEQ_JUMP song_1_loop
song_2:
    .byte 45, $7F, $FD, $00
    .byte 45, $7D, $E0, $00
song_2_loop:
    .repeat 6
    SECTION_X
    .endrepeat
    .byte 40, $BA, $6A, $00
    SEQ_JUMP song_2_loop
