; An expansion-chip voice beside a 2A03 one: VRC6 pulse 1 at 330.0 Hz, square 1 at 440.4 Hz.
.include "nsf.inc"
NSF_HEADER 1, 1, init, play, "VRC6", "xchiptoot", "Public domain", $01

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
    lda #$00            ; VRC6: normal frequency scaling
    sta $9003
    lda #$7F            ; pulse 1: duty 8/16, volume 15, period 338
    sta $9000
    lda #<338
    sta $9001
    lda #$80 | >338
    sta $9002
    rts
play:
    rts
