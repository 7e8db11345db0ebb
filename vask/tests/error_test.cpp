/*
 * Checks the archive library's error type across its variants: tag index, display text, debug text
 * and the chain of sources. The chain is built the way the application prints it, by joining each
 * link's display. Each variant's texts are fixed strings that callers and other tests compare
 * exactly. A short-read error and the accessors message, get_if and source are also covered.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "vask/error.hpp"

using namespace vask;

namespace {

// The application's chain display: each link's text joined by ": ".
std::string chain(const ErrorSource& e) {
  std::string out = e.display();
  // Follows source() until it returns null, so the result has one link for each level of wrapping.
  for (const ErrorSource* s = e.source(); s != nullptr; s = s->source()) out += ": " + s->display();
  return out;
}

}  // namespace

TEST(GrfError, DisplayDebugSourceOfEveryVariant) {
  struct Case {
    GrfError error;
    std::size_t tag;
    std::string display;
    std::string debug;
    std::string chain;
  };
  // A wrapped error's own source repeats the inner text. The encoder case has three links:
  // encoder, I/O error, OS message.
  const Case cases[] = {
      {IoFailure::from_errno(ENOENT), 0, "io error: No such file or directory (os error 2)",
       "IoError(Os { code: 2, message: \"No such file or directory\" })",
       "io error: No such file or directory (os error 2): No such file or directory (os error 2)"},
      {EncoderFailure(IoFailure::from_errno(ENOSPC)), 1,
       "integer encoder error: io error: No space left on device (os error 28)",
       "EncodeError(Io(Os { code: 28, message: \"No space left on device\" }))",
       "integer encoder error: io error: No space left on device (os error 28): io error: No space left on device "
       "(os error 28): No space left on device (os error 28)"},
      {IntRangeFailure{}, 2, "int conversion error: number too large to fit in target type",
       "IntConversionError(TryFromIntError(()))",
       "int conversion error: number too large to fit in target type: number too large to fit in target type"},
      {parsing_error("Failed to parse \"x\""), 3, "failed to parse archive: Failed to parse \"x\"",
       "ParsingError(\"Failed to parse \\\"x\\\"\")", "failed to parse archive: Failed to parse \"x\""},
      {GrfError(EntryNotFound{}), 4, "failed to find file entry", "EntryNotFound", "failed to find file entry"},
      {GrfError(InvalidContent{"bad"}), 5, "failed to read content: bad", "InvalidContent(\"bad\")",
       "failed to read content: bad"},
      {serialization_error("Encoding failed"), 6, "failed to serialize data: Encoding failed",
       "SerializationError(\"Encoding failed\")", "failed to serialize data: Encoding failed"},
      {GrfError(DynAllocError{}), 7, "dyn_alloc error", "DynAllocError", "dyn_alloc error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    // The tag values run 0 to 7 in variant order, so reordering the variants changes them.
    EXPECT_EQ(c.error.tag(), c.tag);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(to_string(c.error), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(chain(c.error), c.chain);
  }
}

TEST(GrfError, ShortReadAndMessages) {
  // A short read carries no OS error, so its code reads 0 and its text is a fixed message.
  GrfError e = IoFailure::unexpected_eof();
  EXPECT_EQ(e.display(), "io error: failed to fill whole buffer");
  EXPECT_TRUE(e.is<IoError>());
  EXPECT_EQ(e.get_if<IoError>()->error.os_code(), 0);
  EXPECT_EQ(parsing_error("Archive is malformed").message(), "Archive is malformed");
  // A variant without text gives an empty message, not its display string.
  EXPECT_EQ(GrfError(EntryNotFound{}).message(), "");
  EXPECT_EQ(GrfError(DynAllocError{}).source(), nullptr);
}
