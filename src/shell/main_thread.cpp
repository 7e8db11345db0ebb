/*
 * Queues a heap copy of the work on the default main context; GLib calls it once, then deletes it
 * through destroy_work.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

namespace taleno::shell {

namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Run once only: the source is removed after the first call.
  return G_SOURCE_REMOVE;
}

void destroy_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void run_on_main(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, run_once, heap, destroy_work);
}

}  // namespace taleno::shell
