// Running external programs of the game runtime to completion without
// holding up a task's thread with the wait itself: the program is started on
// the caller's thread and waited for on the blocking pool.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "core/process.hpp"

namespace taleno {

// Starts `command` and waits for it. `description` is a short Spanish verb
// phrase ("descomprimir Wine") used after "No se pudo " in the errors:
// - not started: "No se pudo {description}", the start error as cause;
// - the waiting job died: "El hilo murio", the join failure as cause;
// - the wait failed: the wait error itself;
// - any exit but code 0: "No se pudo {description} ({status text})".
Result<void> run_command(const Command& command, std::string_view description);

// Waits until the Wine server of the prefix has ended ("wineserver -w").
// Never fails: a missing runtime or a failing wait is ignored.
void wait_for_wineserver();

}  // namespace taleno
