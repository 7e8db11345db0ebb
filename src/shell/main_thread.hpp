// Hops work onto the GTK main thread. Called on the main thread, the work
// runs at once; from any other thread it is queued on the default main
// context and the caller goes on.
#pragma once

#include <functional>

namespace taleno::shell {

void run_on_main(std::function<void()> work);

// True on the thread that owns the default main context.
bool on_main_thread();

}  // namespace taleno::shell
