/*
 * Renders the library's errors in two forms: display, a sentence for people, and debug, a
 * structured form with quoted messages. GrfError holds one of several error kinds in a variant.
 * message, display and debug dispatch over it through std::visit with an Overloaded set of
 * lambdas. source exposes the lower-level failure that the I/O, encoder and int-conversion kinds
 * wrap. An IoFailure with OS code 0 is a custom failure and shows only its text.
 */
#include "vask/error.hpp"

#include <cstring>
#include <string>

namespace vask {
namespace {

// A message as a quoted, escaped literal for the debug form.
std::string quoted(std::string_view s) {
  // Only quotes and backslashes are escaped: a"b becomes "a\"b", and newlines pass through
  // unchanged.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Inherits every lambda's call operator, so std::visit picks the one that matches the held kind.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets Overloaded{...} deduce its lambda types.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

IoFailure IoFailure::from_errno(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be `buf`.
  const char* text = strerror_r(err, buf, sizeof buf);
  // When the text is in buf, it must be copied before buf goes out of scope.
  return IoFailure(err, text);
}

std::string IoFailure::display() const {
  if (os_code_ == 0) return text_;
  // Code 2 with text T shows as "T (os error 2)".
  return text_ + " (os error " + std::to_string(os_code_) + ")";
}

std::string IoFailure::debug() const {
  if (os_code_ == 0) return "Custom { error: " + quoted(text_) + " }";
  return "Os { code: " + std::to_string(os_code_) + ", message: " + quoted(text_) + " }";
}

std::string EncoderFailure::display() const {
  // Without a wrapped I/O failure, the cause is reported as unknown.
  return io_ ? "io error: " + io_->display() : std::string("unknown encoder error");
}

std::string EncoderFailure::debug() const { return io_ ? "Io(" + io_->debug() + ")" : "Unknown"; }

std::string_view GrfError::message() const {
  // Only the three kinds that carry text return it, as a view into this error; the other kinds
  // give an empty view.
  return std::visit(Overloaded{
                        [](const ParsingError& e) -> std::string_view { return e.message; },
                        [](const InvalidContent& e) -> std::string_view { return e.message; },
                        [](const SerializationError& e) -> std::string_view { return e.message; },
                        [](const auto&) -> std::string_view { return {}; },
                    },
                    v_);
}

std::string GrfError::display() const {
  // There is no catch-all case here or in debug, so adding a kind to the variant fails to compile
  // until both functions handle it.
  return std::visit(Overloaded{
                        [](const IoError& e) { return "io error: " + e.error.display(); },
                        [](const EncodeError& e) { return "integer encoder error: " + e.error.display(); },
                        [](const IntConversionError& e) { return "int conversion error: " + e.error.display(); },
                        [](const ParsingError& e) { return "failed to parse archive: " + e.message; },
                        [](const EntryNotFound&) { return std::string("failed to find file entry"); },
                        [](const InvalidContent& e) { return "failed to read content: " + e.message; },
                        [](const SerializationError& e) { return "failed to serialize data: " + e.message; },
                        [](const DynAllocError&) { return std::string("dyn_alloc error"); },
                    },
                    v_);
}

std::string GrfError::debug() const {
  return std::visit(Overloaded{
                        [](const IoError& e) { return "IoError(" + e.error.debug() + ")"; },
                        [](const EncodeError& e) { return "EncodeError(" + e.error.debug() + ")"; },
                        [](const IntConversionError& e) { return "IntConversionError(" + e.error.debug() + ")"; },
                        [](const ParsingError& e) { return "ParsingError(" + quoted(e.message) + ")"; },
                        [](const EntryNotFound&) { return std::string("EntryNotFound"); },
                        [](const InvalidContent& e) { return "InvalidContent(" + quoted(e.message) + ")"; },
                        [](const SerializationError& e) { return "SerializationError(" + quoted(e.message) + ")"; },
                        [](const DynAllocError&) { return std::string("DynAllocError"); },
                    },
                    v_);
}

const ErrorSource* GrfError::source() const {
  // A pointer into this error; null for kinds that wrap nothing.
  if (auto* e = std::get_if<IoError>(&v_)) return &e->error;
  if (auto* e = std::get_if<EncodeError>(&v_)) return &e->error;
  if (auto* e = std::get_if<IntConversionError>(&v_)) return &e->error;
  return nullptr;
}

// The message is copied into the error.
GrfError parsing_error(std::string_view message) { return GrfError(ParsingError{std::string(message)}); }
GrfError serialization_error(std::string_view message) { return GrfError(SerializationError{std::string(message)}); }

}  // namespace vask
