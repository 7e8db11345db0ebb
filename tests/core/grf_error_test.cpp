#include "core/grf_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

// GCC 12 at -O2 takes the variant inside a GrfError built from its parts as
// possibly uninitialised when it is copied (a false positive of
// -Wmaybe-uninitialized); every variant here is constructed whole.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace taleno {
namespace {

// An archive error's own text already holds its cause's: in the chain every
// text stands once, and the innermost link is still the system's own error.
TEST(GrfErrorChain, EachCauseShowsOnce) {
  struct Case {
    vask::GrfError (*error)();
    std::string chain;
    std::string root;
  };
  const std::string enospc = "No space left on device (os error 28)";
  const Case cases[] = {
      {[] { return vask::GrfError(vask::IoFailure::from_errno(ENOSPC)); }, "io error: " + enospc, enospc},
      {[] { return vask::GrfError(vask::EncoderFailure(vask::IoFailure::from_errno(ENOSPC))); },
       "integer encoder error: io error: " + enospc, enospc},
      {[] { return vask::GrfError(vask::IoFailure::unexpected_eof()); }, "io error: failed to fill whole buffer",
       "failed to fill whole buffer"},
      {[] { return vask::GrfError(vask::IntRangeFailure{}); },
       "int conversion error: number too large to fit in target type", "number too large to fit in target type"},
      {[] { return vask::parsing_error("Failed to parse file table"); },
       "failed to parse archive: Failed to parse file table", "failed to parse archive: Failed to parse file table"},
      {[] { return vask::GrfError(vask::EntryNotFound{}); }, "failed to find file entry", "failed to find file entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chain);
    const Error e = Error("No se pudo escribir data.nuevo").caused_by(to_error(c.error()));
    EXPECT_EQ(e.chain(), "No se pudo escribir data.nuevo: " + c.chain);
    EXPECT_EQ(e.root().message(), c.root);
  }
}

}  // namespace
}  // namespace taleno
