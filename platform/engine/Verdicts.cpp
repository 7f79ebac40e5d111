#include "Verdicts.h"

#include "SharedState.h"

#include <list>
#include <map>
#include <mutex>

namespace brelvo::verdicts {
namespace {

// Ordered, not hashed: digests come from files anyone may craft, and no crafted set of them can make
// a look-up slow.
struct Passed {
    std::mutex lock;
    std::list<Digest> byAge;  // most recently used first
    std::map<Digest, std::list<Digest>::iterator> index;
};

Passed& State() { return SharedState<Passed>(); }

}  // namespace

bool HasPassed(const Digest& digest)
{
    Passed& state = State();
    std::lock_guard lock(state.lock);
    const auto found = state.index.find(digest);
    if (found == state.index.end())
        return false;
    state.byAge.splice(state.byAge.begin(), state.byAge, found->second);
    return true;
}

void RememberPassed(const Digest& digest)
{
    Passed& state = State();
    std::lock_guard lock(state.lock);
    if (state.index.count(digest))
        return;
    state.byAge.push_front(digest);
    state.index.emplace(digest, state.byAge.begin());
    if (state.index.size() > kPassedKept) {
        state.index.erase(state.byAge.back());
        state.byAge.pop_back();
    }
}

}  // namespace brelvo::verdicts
