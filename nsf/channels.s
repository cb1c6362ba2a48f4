; Every 2A03 channel at once, each with its own pitch, so that muting one can be heard:
; square 1 440.4 Hz, square 2 588.7 Hz, triangle 220.2 Hz, noise (broadband), and a DMC loop
; of one byte at rate 0: 4181.7 / 8 = 522.7 Hz.
.include "nsf.inc"
NSF_HEADER 1, 1, init, play, "Channels", "xchiptoot", "Public domain", 0

.segment "CODE"
init:
    lda #$40
    sta $4017           ; no frame IRQ
    lda #$08            ; sweeps off
    sta $4001
    sta $4005
    lda #$BF            ; square 1: duty 50%, constant volume 15, period 253
    sta $4000
    lda #$FD
    sta $4002
    lda #$00
    sta $4003
    lda #$BF            ; square 2: period 189
    sta $4004
    lda #$BD
    sta $4006
    lda #$00
    sta $4007
    lda #$FF            ; triangle: linear counter held, period 253
    sta $4008
    lda #$FD
    sta $400A
    lda #$00
    sta $400B
    lda #$3F            ; noise: constant volume 15, period index 4
    sta $400C
    lda #$04
    sta $400E
    lda #$08
    sta $400F
    lda #$40            ; DMC: loop, rate 0
    sta $4010
    lda #$20
    sta $4011
    lda #<((dmc_sample - $C000) / 64)
    sta $4012
    lda #$00            ; one byte
    sta $4013
    lda #$1F
    sta $4015
    rts
play:
    rts

.segment "DMC"
dmc_sample:
    .byte $F0           ; four steps down, four up
