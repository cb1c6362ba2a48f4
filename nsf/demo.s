; The demo tune: a short four-channel piece in C, for a first listen.
; One row is 8 frames; an intro of 16 rows (128 frames: bass, hi-hat) is followed by a loop of
; 64 rows (512 frames: C, Am, F, G with melody, harmony, bass and drums) that repeats forever.
.include "nsf.inc"
NSF_HEADER 1, 1, init, play, "Chiptoot demo", "xchiptoot", "Public domain", 0

ROW_FRAMES = 8
INTRO_ROWS = 16
ALL_ROWS = 80
HOLD = 0                ; a row byte: 0 holds the note, 1 rests, more is a MIDI note number
REST = 1

.segment "ZEROPAGE"
row:    .res 1
frame:  .res 1

.segment "CODE"
init:
    lda #$40
    sta $4017
    lda #$0F
    sta $4015
    lda #$08            ; sweeps off
    sta $4001
    sta $4005
    lda #$30            ; everything silent until its first note
    sta $4000
    sta $4004
    sta $400C
    lda #$80
    sta $4008
    lda #$00
    sta row
    sta frame
    rts

play:
    lda frame
    bne next_frame
    jsr start_row
next_frame:
    inc frame
    lda frame
    cmp #ROW_FRAMES
    bne done
    lda #0
    sta frame
    inc row
    lda row
    cmp #ALL_ROWS
    bne done
    lda #INTRO_ROWS
    sta row
done:
    rts

start_row:
    ldx row
    lda melody,x        ; square 1: a plucked note with a decaying envelope
    beq harmony_row
    cmp #REST
    bne :+
    lda #$30
    sta $4000
    jmp harmony_row
:   tay
    lda #$83
    sta $4000
    lda period_lo,y
    sta $4002
    lda period_hi,y
    ora #$08
    sta $4003
harmony_row:
    lda harmony,x       ; square 2: a soft held note
    beq bass_row
    cmp #REST
    bne :+
    lda #$30
    sta $4004
    jmp bass_row
:   tay
    lda #$54
    sta $4004
    lda period_lo,y
    sta $4006
    lda period_hi,y
    ora #$08
    sta $4007
bass_row:
    lda bass,x          ; triangle: an octave below the square of the same period
    beq drum_row
    cmp #REST
    bne :+
    lda #$80
    sta $4008
    sta $400B
    jmp drum_row
:   tay
    lda #$FF
    sta $4008
    lda period_lo+12,y
    sta $400A
    lda period_hi+12,y
    ora #$08
    sta $400B
drum_row:
    ldy drums,x
    beq row_done
    lda drum_volume,y
    sta $400C
    lda drum_period,y
    sta $400E
    lda #$08
    sta $400F
row_done:
    rts

.segment "RODATA"
; Drums: 1 hi-hat, 2 snare, 3 kick.
drum_volume: .byte 0, $01, $04, $03
drum_period: .byte 0, $03, $06, $0D
melody:
    .byte 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .byte 76, 0, 79, 0, 84, 0, 79, 0, 76, 0, 79, 0, 81, 0, 79, 0
    .byte 76, 0, 81, 0, 84, 0, 81, 0, 76, 0, 84, 0, 83, 0, 81, 0
    .byte 77, 0, 81, 0, 84, 0, 81, 0, 77, 0, 81, 0, 84, 0, 86, 0
    .byte 86, 0, 83, 0, 79, 0, 83, 0, 86, 0, 0, 0, 83, 0, 1, 0
harmony:
    .byte 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .byte 72, 0, 0, 0, 0, 0, 0, 0, 76, 0, 0, 0, 0, 0, 0, 0
    .byte 72, 0, 0, 0, 0, 0, 0, 0, 76, 0, 0, 0, 0, 0, 0, 0
    .byte 69, 0, 0, 0, 0, 0, 0, 0, 72, 0, 0, 0, 0, 0, 0, 0
    .byte 71, 0, 0, 0, 0, 0, 0, 0, 74, 0, 0, 0, 0, 0, 1, 0
bass:
    .byte 48, 0, 0, 0, 60, 0, 0, 0, 55, 0, 0, 0, 60, 0, 55, 0
    .byte 48, 0, 0, 0, 60, 0, 0, 0, 55, 0, 0, 0, 60, 0, 0, 0
    .byte 45, 0, 0, 0, 57, 0, 0, 0, 52, 0, 0, 0, 57, 0, 0, 0
    .byte 41, 0, 0, 0, 53, 0, 0, 0, 48, 0, 0, 0, 53, 0, 0, 0
    .byte 43, 0, 0, 0, 55, 0, 0, 0, 50, 0, 0, 0, 55, 0, 0, 0
drums:
    .byte 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1
    .byte 3, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 3, 2, 0, 1, 0
    .byte 3, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 3, 2, 0, 1, 0
    .byte 3, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 3, 2, 0, 1, 0
    .byte 3, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 3, 2, 0, 1, 0
period_lo:
    .byte 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255
    .byte 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255
    .byte 255, 241, 127, 19, 173, 77, 243, 157, 76, 0, 184, 116, 52, 248, 191, 137
    .byte 86, 38, 249, 206, 166, 128, 92, 58, 26, 251, 223, 196, 171, 147, 124, 103
    .byte 82, 63, 45, 28, 12, 253, 239, 225, 213, 201, 189, 179, 169, 159, 150, 142
    .byte 134, 126, 119, 112, 106, 100, 94, 89, 84, 79, 75, 70, 66, 63, 59, 56
    .byte 52, 49, 47, 44, 41, 39, 37, 35, 33, 31, 29, 27, 26, 24, 23, 21
    .byte 20, 19, 18, 17, 16, 15, 14, 13, 12, 12, 11, 10, 10, 9, 8, 8
period_hi:
    .byte 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7
    .byte 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7
    .byte 7, 7, 7, 7, 6, 6, 5, 5, 5, 5, 4, 4, 4, 3, 3, 3
    .byte 3, 3, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1
    .byte 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .byte 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .byte 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .byte 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
