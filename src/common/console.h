#pragma once

#include <string_view>

namespace rackfs {

// Console lines are written with one write(2) each, so that lines from
// different threads never interleave. The line feed is appended here.
namespace Console {

void Out(std::string_view line);
void Err(std::string_view line);
// Text that brings its own line feeds (libfuse's messages), to standard
// error as one write.
void ErrText(std::string_view text);

// Writes the bytes as they are, going on after a short write or a signal;
// gives up on any other error.
void WriteAll(int fd, std::string_view bytes);
// Writes one whole line (the text plus a line feed) to a descriptor.
void WriteLine(int fd, std::string_view line);

// From here on Out, Err and ErrText never wait for the reader: their lines
// go to a bounded queue (LineQueue) that one thread writes out, in order.
// Also arranges for the queue to be drained at exit(); the daemon's other
// ways out call Drain themselves. Before it, and in the tools, every line
// is written at once by the thread that prints it.
void StartWriter();

// Before the process ends: waits until every line printed so far is
// written, as long as the reader takes them (kDrainStall without progress
// ends the wait). Returns at once without a writer.
void Drain();

}  // namespace Console

}  // namespace rackfs
