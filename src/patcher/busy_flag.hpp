// Clears the busy flag of AppState when a run's task ends, however it ends.
#pragma once

#include "config/app_state.hpp"
#include "core/app_handle.hpp"

namespace taleno {

class BusyFlagRelease {
 public:
  explicit BusyFlagRelease(AppHandle& app) : app_(app) {}
  ~BusyFlagRelease() { app_.state().actualizacion_en_marcha.store(false); }
  BusyFlagRelease(const BusyFlagRelease&) = delete;
  BusyFlagRelease& operator=(const BusyFlagRelease&) = delete;

 private:
  AppHandle& app_;
};

}  // namespace taleno
