/*
 * Starts a holder program with posix_spawn, its standard input and output wired to pipes, and
 * waits for a "ready" line whose remaining words are hex start addresses, kept in starts. end(),
 * called by the destructor or directly, closes both pipe ends, gives the child about a second to
 * exit, then kills and reaps it. After end() has run, pid is -1 and the descriptors are -1, so
 * calling it again does nothing.
 */
#include "holder_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

extern char** environ;

holder_process::holder_process(const std::string& program, const std::vector<std::string>& args)
{
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    // The child keeps only descriptors 0 and 1. With no copy of the write end left in the child,
    // closing in here is what gives the holder end of input.
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends, so a read on out sees end of file once the child exits
    // rather than blocking on a writer that still exists here.
    close(to_child[0]);
    close(from_child[1]);
    in = to_child[1];
    out = from_child[0];
    if (rc != 0) {
        pid = -1;
        throw std::runtime_error("cannot start the holder");
    }
    // Its ready line, within ten seconds; on failure the destructor does
    // not run, so the process is ended here.
    std::string line;
    for (char c; line.find('\n') == std::string::npos;) {
        pollfd p = {out, POLLIN, 0};
        // Reads one byte at a time so nothing past the newline is consumed. Each byte waits up to
        // ten seconds on its own, so the limit applies to every gap between bytes, not to the
        // whole line.
        if (poll(&p, 1, 10000) <= 0 || read(out, &c, 1) != 1) break;
        line += c;
    }
    std::istringstream words(line);
    std::string ready, address;
    words >> ready;
    while (words >> address) starts.push_back(std::stoull(address, nullptr, 16));
    if (ready != "ready" || starts.empty()) {
        end();
        throw std::runtime_error("holder not ready: " + line);
    }
}

holder_process::~holder_process() { end(); }

void holder_process::end()
{
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    in = out = -1;
    if (pid <= 0) return;
    // Checks 100 times, 10 ms apart (about one second), for the holder to exit on its own after
    // losing its input, before SIGKILL.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}
