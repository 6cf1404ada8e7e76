// Implemented by the I/O modules work.
