// Points in a vetter's work where a test build of it acts as a vetter that its input took over would
// (tests/engine/VetterAttacks.cpp); the vetter itself is built with VetterNoHooks.cpp, where they do
// nothing.
#pragma once

namespace brelvo::vetter_hooks {

void Confined();      // confined, before its greeting
void RequestTaken();  // a request taken, before the rest of it is read
void BeforeAnswer();  // the input read, its answer about to be sent
void Answered();      // its answer sent, before it gives the request's memory back

}  // namespace brelvo::vetter_hooks
