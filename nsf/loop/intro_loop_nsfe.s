; The tunes of intro_loop.s as an NSFe file whose playlist puts song B first.
.include "loop.inc"
.include "seq.inc"
.include "tunes.inc"
NSFE_HEADER 2, $8000, seq_init, seq_tick, 1, 0
