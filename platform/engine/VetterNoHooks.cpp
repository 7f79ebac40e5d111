/*
 * Gives the four vetter hooks empty bodies, so calling any of them does nothing.
 */
#include "VetterHooks.h"

namespace brelvo::vetter_hooks {

void Confined() {}
void RequestTaken() {}
void BeforeAnswer() {}
void Answered() {}

}  // namespace brelvo::vetter_hooks
