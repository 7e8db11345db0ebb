// Constants of the GRF header shared by the reader and the builder.
#pragma once

#include <string_view>

namespace vask {

// The two signatures with their NUL, as compared and as written.
inline constexpr std::string_view kMasterOfMagic{"Master of Magic\0", 16};
inline constexpr std::string_view kEventHorizon{"Event Horizon\0", 14};

}  // namespace vask
