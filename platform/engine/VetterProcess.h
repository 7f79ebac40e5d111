// One vetter process (VetterMain.cpp), BrelvoEngineVetter beside the library: how it is started, on
// the library's keeper thread (KeeperThread.h), and how it ends.
#pragma once

#include "VetterProtocol.h"

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace brelvo {

struct Vetter {
    pid_t pid = -1;
    int socket = -1;
    int handle = -1;     // a pidfd, readable once it ended; -1 where the kernel has none
    int errors = -1;     // its standard error: a memory file of a fixed size, read once it ended
    pid_t starter = -1;  // a child forked from the starter leaves the vetter alone
    bool collected = false;
};

struct StartedVetter {
    std::optional<Vetter> vetter;
    int code = 0;  // where none was started: 401, or as EndingCode for one that ended before its greeting
};

// Starts a vetter and waits for its greeting.
StartedVetter StartVetter();

// Starts a vetter, whose greeting is then to be read (Greets): a copy of the vetters' template
// (VetterTemplate.h), started first where there is none, else the program itself; none where it
// could not be started.
std::optional<Vetter> SpawnVetter();

// Ends the vetters' template, as the library is released.
void EndVetterTemplate();

// Whether the vetter greeted the library by the deadline.
bool Greets(const Vetter& vetter, vetting::Clock::time_point deadline);

// A vetter's start, before any request's budget runs: generous, for loaded machines.
inline constexpr std::chrono::seconds kStartTime{30};

// How a vetter that ended with a request unanswered (its socket closed) ended, once it has. Killed
// by a SIGKILL the library did not send, as the kernel's OOM killer sends where memory runs short
// around it, it is no fault of the input's: not enough memory was free to check it now (414). A
// crash, SIGSYS from its confinement, SIGXCPU at the end of its processor time: the input is what it
// could not get through (409). One whose socket closed but that lives on is stalled (409). Collects
// the vetter where it ended.
int EndingCode(Vetter& vetter, vetting::Clock::time_point deadline);

// Ends the vetter (SIGKILL) where it has not ended yet.
void Kill(const Vetter& vetter);

// Waits for the vetter to end, collects it and closes its descriptors; what it wrote to its standard
// error goes to this process's, each line marked as the vetter's and escaped so that no byte of it
// controls a terminal.
void Collect(Vetter& vetter);

// Ends the vetter and collects it.
void EndNow(Vetter& vetter);

// For tests: a vetter program to start instead of the one beside the library, when not empty; and a
// call with a vetter's process id as soon as it was started, before its greeting.
extern std::string g_vetterProgramForTests;
extern std::function<void(pid_t vetter)> g_afterVetterStartedForTests;

}  // namespace brelvo
