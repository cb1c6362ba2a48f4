; Songs whose code misbehaves; a scan of any of them must stay bounded.
;   1: PLAY never returns            2: INIT never returns
;   3: PLAY jumps into I/O space     4: PLAY runs into a JAM opcode
;   5: PLAY jumps through a vector read from open bus
;   6: PLAY writes the DAC in an endless loop
;   7: PLAY breaks (BRK) into a BRK, for ever
; Each first plays a note, so that there is something to hear.
.include "loop.inc"
TUNE_HEADER 7, $8000, init, play, "Hostile"

.segment "ZEROPAGE"
song: .res 1

.segment "CODE"
init:
    sta song
    lda #$01
    sta $4015
    lda #$BF
    sta $4000
    lda #$08
    sta $4001
    lda #$FD
    sta $4002
    lda #$00
    sta $4003
    lda song
    cmp #1
    bne :+
    jmp *
:   rts

play:
    lda song
    asl a
    tax
    lda table+1,x
    pha
    lda table,x
    pha
    rts                 ; to table[song] + 1

table:
    .word forever-1, forever-1, into_io-1, jam-1, open_bus-1, dac-1, brk_storm-1

forever:
    jmp forever
into_io:
    jmp $4020
jam:
    .byte $02
open_bus:
    jmp ($4018)         ; nothing answers there: the vector reads back as $4040
dac:
    inx
    stx $4011
    jmp dac
brk_storm:
    brk
    .byte 0

.segment "VECTORS"
    .word brk_storm, brk_storm, brk_storm
