#pragma once
// Unlocking what a Secret Service call needs before libsecret makes it, so that a prompt the user
// can see is waited for as long as the user takes, while a keyring that does not answer at all
// still fails within the call's limit.
//
// The service answers Unlock with a prompt object when the user has to act; once the prompt's
// own Prompt call is answered, the prompt is shown, and its Completed signal is awaited without
// a limit. Every other call (the search, the lock state, Unlock, Prompt) has the limit. One
// prompt is raised at a time: calls that need an unlock while one is shown wait for its outcome.
#include <chrono>
#include <map>
#include <string>

namespace qm::platform {

// Unlocks the items whose attributes match, when any of them is locked.
void unlock_items_matching(const std::map<std::string, std::string>& attributes, std::chrono::milliseconds limit);

// Unlocks the default collection (where new items go), when it exists and is locked.
void unlock_default_collection(std::chrono::milliseconds limit);

// Ends every wait for a prompt now (the program is ending): its prompt is dismissed and its call
// fails. Later calls may prompt again.
void end_unlock_waits();

}  // namespace qm::platform
