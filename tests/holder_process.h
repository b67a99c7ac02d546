// A process that holds a library mapped (tests/process_holder.cpp), for the
// tests that read a running process: started with its arguments, ready once
// it has printed its start addresses, and ended by its pid on every path
// (its input closed, then killed if it lingers) when this goes out of scope.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct holder_process {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::vector<uint64_t> starts;  // from its "ready" line
    // program: the holder's path. Throws when it does not get ready within
    // ten seconds.
    holder_process(const std::string& program, const std::vector<std::string>& args);
    ~holder_process();
    holder_process(const holder_process&) = delete;
    holder_process& operator=(const holder_process&) = delete;
    std::string maps() const { return "/proc/" + std::to_string(pid) + "/maps"; }
    uint64_t start() const { return starts[0]; }
    // Ends it now (its input closed, then killed if it lingers), reaped:
    // for a test that needs it gone in the middle of a run.
    void end();
};
