#pragma once
// Removal of device nodes, watched with inotify on their folder: an open
// camera that is not streaming has no stream that could fail, so this is
// how it learns that it was unplugged.
//
// One watch thread for the process, running while anything is watched. The
// callbacks run on it, one at a time, while the watch's lock is held: they
// must return quickly and must not add or remove watches.

#include <functional>
#include <string>

namespace vqcam {

// Calls onRemoved once node (a file name) disappears from folder (deleted or
// moved away). Returns an id for unwatchNode, or 0 when the watch cannot be
// set up (the folder is missing, inotify is unavailable).
int watchNodeRemoval(const std::string& folder, const std::string& node,
                     std::function<void()> onRemoved);
// Ends a watch; once it returns the callback is not running and never runs
// again. Ending the last watch ends the thread.
void unwatchNode(int id);

}  // namespace vqcam
