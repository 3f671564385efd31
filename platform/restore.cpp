/*
 * Keeps a mutex-guarded list of clean-up hooks under increasing ids. run_restores() empties the
 * list and calls the hooks newest first, either at exit or when called directly.
 */
#include "restore.h"

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace {

struct Registry {
    std::mutex mutex;
    int next_id = 1;
    std::vector<std::pair<int, std::function<void()>>> hooks;
};

void run_at_exit() { pc::run_restores(); }

Registry& registry() {
    static Registry r;
    // Registered after r is complete, so it runs before r is destroyed.
    static const bool at_exit = (std::atexit(run_at_exit), true);
    (void)at_exit;
    return r;
}

// Creates the registry during static initialisation, which also registers the exit handler before
// main() starts.
const bool kRegistryReady = (registry(), true);

}  // namespace

namespace pc {

int add_restore(std::function<void()> hook) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const int id = r.next_id++;
    r.hooks.emplace_back(id, std::move(hook));
    return id;
}

void remove_restore(int id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.hooks, [id](const auto& entry) { return entry.first == id; });
}

void run_restores() {
    Registry& r = registry();
    std::vector<std::pair<int, std::function<void()>>> hooks;
    {
        std::lock_guard lock(r.mutex);
        // Taking the whole list under the lock and calling the hooks after it is released lets a
        // hook call remove_restore() without deadlock, and a second run finds nothing left to
        // repeat.
        hooks.swap(r.hooks);
    }
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) it->second();
}

}  // namespace pc
