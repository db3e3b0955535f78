// What the files of the HTTP server share with each other and with its tests.
#pragma once

#include <functional>

namespace twk {

// A job does its work and returns what is left to do once its thread counts
// as free again. Handing a reply back may bring the connection's next
// request at once, and that request must find this thread free rather than
// start another.
using WorkerJob = std::function<std::function<void()>()>;

// Runs `job` on one of the threads that are kept for a while and reused, so
// a burst of short requests does not pay for a new thread each, and a
// handler that blocks (a search, an export) never delays another: a job that
// finds no free thread gets a new one. There are thus never more threads
// than jobs that once ran at the same time, and a thread left idle for 30 s
// ends. False when the job gets no thread: none is free and the system
// refuses a new one.
bool runOnWorker(WorkerJob job);

}  // namespace twk
