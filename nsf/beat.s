; A tempo gauge: square 1 at 440.4 Hz, sounding for 15 frames, silent for 15 (a cycle of 30
; frames, 0.4992 s at the header's rate).
.include "nsf.inc"
NSF_HEADER 1, 1, init, play, "Beat", "xchiptoot", "Public domain", 0

.segment "ZEROPAGE"
frames: .res 1

.segment "CODE"
init:
    lda #$40
    sta $4017
    lda #$01
    sta $4015
    lda #$08
    sta $4001
    lda #$BF
    sta $4000
    lda #$FD
    sta $4002
    lda #$00
    sta $4003
    sta frames
    rts
play:
    inc frames
    lda frames
    cmp #15
    bne check_on
    lda #$B0            ; volume 0
    sta $4000
    rts
check_on:
    cmp #30
    bne done
    lda #$00
    sta frames
    lda #$BF            ; volume 15
    sta $4000
done:
    rts
