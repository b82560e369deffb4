#pragma once
// Unlocking what a Secret Service call needs before libsecret makes it, so that a prompt the user
// can see is waited for as long as the user takes, while a keyring that does not answer at all
// still fails within the call's limit.
//
// The service answers Unlock with a prompt object when the user has to act; once the prompt's
// own Prompt call is answered, the prompt is shown, and its Completed signal is awaited without
// a limit. Every other call (the search, the lock state, Unlock, Prompt) has the limit. One
// prompt is raised at a time: calls that need an unlock while one is shown wait for its outcome.
// A prompt whose keyring leaves the bus (the owner of its name goes or changes) ends its call;
// the calls that waited for it go on and may prompt anew.
#include <chrono>
#include <map>
#include <string>

namespace qm::platform {

// Whether a call may raise the unlock prompt: background work never does.
enum class Prompting { Allowed, Refused };

// Unlocks the items whose attributes match, when any of them is locked. With Prompting::Refused
// a locked item throws CredentialStoreLocked instead.
void unlock_items_matching(const std::map<std::string, std::string>& attributes, std::chrono::milliseconds limit,
                           Prompting prompting = Prompting::Allowed);

// Deletes the unlocked items whose attributes match (libsecret's own clear returns its task
// twice when a delete fails); false when there was none. Each call has the limit.
bool delete_items_matching(const std::map<std::string, std::string>& attributes, std::chrono::milliseconds limit);

// Unlocks the default collection (where new items go), when it exists and is locked.
void unlock_default_collection(std::chrono::milliseconds limit);

// The program is ending: every wait for a prompt ends now (its prompt is dismissed), every call
// queued behind one fails, and no prompt is raised any more; each fails with the end's text.
// Returns once the prompts still shown are dismissed, or after two seconds.
void end_unlock_waits();

}  // namespace qm::platform
