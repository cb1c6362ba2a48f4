; Three tracks on square 1 (starting with track 2): 261.9 Hz, 330.0 Hz, and 392.5 Hz that
; falls silent after 60 frames.
.include "nsf.inc"
NSF_HEADER 3, 2, init, play, "Three tracks", "xchiptoot", "Public domain", 0

.segment "ZEROPAGE"
song:   .res 1
frames: .res 1

.segment "CODE"
init:
    sta song
    tax
    lda #$40
    sta $4017
    lda #$00
    sta frames
    lda #$01
    sta $4015
    lda #$08
    sta $4001
    lda #$BF
    sta $4000
    lda period_lo,x
    sta $4002
    lda period_hi,x
    sta $4003
    rts
play:
    lda song
    cmp #2
    bne done
    lda frames
    cmp #60
    beq done
    inc frames
    cmp #59
    bne done
    lda #$00            ; the third track ends in silence
    sta $4015
done:
    rts

.segment "RODATA"
period_lo: .byte <426, <338, <284
period_hi: .byte >426, >338, >284
