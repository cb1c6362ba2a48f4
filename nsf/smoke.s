; One steady square-wave tone (A4 on square 1): the smallest tune that sounds.
.include "nsf.inc"
NSF_HEADER 1, 1, init, play, "Smoke", "xchiptoot", "Public domain", 0

.segment "CODE"
init:
    lda #$0F
    sta $4015           ; enable square 1, square 2, triangle, noise
    lda #$BF            ; duty 50%, constant volume 15
    sta $4000
    lda #$08            ; sweep off, negate (keeps low periods audible)
    sta $4001
    lda #$FD            ; period 253: 1789773 / (16 * 254) = 440.4 Hz
    sta $4002
    lda #$00
    sta $4003
    rts
play:
    rts
