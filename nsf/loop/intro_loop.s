; An intro, then a loop: song 1 has a 150-frame intro and a 237-frame loop, song 2 a 61-frame
; intro and a 120-frame loop.
.include "loop.inc"
.include "seq.inc"
.include "tunes.inc"
TUNE_HEADER 2, $8000, seq_init, seq_tick, "Intro and loop"
